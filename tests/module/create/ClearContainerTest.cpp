// The import strategy: a certificate that completes its container removes
// the other containers whose certificate has the same subject, emptying
// their entries in place so that every other handle keeps its object.
#include "CreateFixture.h"

namespace {

class ClearContainerTest : public CreateFixture {
protected:
    CK_RV ReadLabel(CK_OBJECT_HANDLE h, std::string* pstrLabel)
    {
        Bytes v;
        const CK_RV rv = Read(h, CKA_LABEL, &v);
        pstrLabel->assign(v.begin(), v.end());
        return rv;
    }
};

TEST_F(ClearContainerTest, SameSubjectIgnoringCaseRemovesOlderContainersOnly)
{
    MakePair(Rsa(1024, "Alice Example"), "first#2", "first");
    MakePair(Rsa(1024, "Bob Example"), "keep#1", "keep");
    MakePair(Rsa(1024, "Bob Example"), "keep#2", "keep");
    ASSERT_EQ(ContainerFiles().size(), 2u);
    const CK_OBJECT_HANDLE hFirstCert = ObjectHandle(CKO_CERTIFICATE, 1, 1);
    const CK_OBJECT_HANDLE hFirstPri = ObjectHandle(CKO_PRIVATE_KEY, 1, 1);
    const CK_OBJECT_HANDLE hKeepSignPri = ObjectHandle(CKO_PRIVATE_KEY, 2, 2);
    const CK_OBJECT_HANDLE hKeepCert = ObjectHandle(CKO_CERTIFICATE, 1, 2);
    EXPECT_EQ(Label(hFirstCert), "first");

    // Completing "second" with a certificate of the same subject in other
    // letter case removes "first": its file, its objects, its handles.
    MakePair(Rsa(1024, "ALICE example"), "second#2", "second");
    std::string strLabel;
    EXPECT_EQ(ReadLabel(hFirstCert, &strLabel), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(ReadLabel(hFirstPri, &strLabel), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(ContainerFiles().size(), 2u);
    EXPECT_EQ(StoredContainerCount(), 2u);
    // Handles the application holds for later entries name the same
    // objects as before: the signing key is still "keep"'s.
    EXPECT_EQ(Label(hKeepSignPri), "keep");
    EXPECT_EQ(Label(hKeepCert), "keep");
    EXPECT_EQ(Label(ObjectHandle(CKO_CERTIFICATE, 1, 3)), "second");
    // No position moved: the next container is the fourth.
    EXPECT_EQ(Made(PrivateKeyTmpl(Rsa(1024, "Carol"), "third#1", "third")), ObjectHandle(CKO_PRIVATE_KEY, 2, 4));

    // The removal is on disk: a new instance lists "keep" and "second" only.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    m_hSession = Open();
    Tmpl t;
    t.Class(CKO_CERTIFICATE);
    EXPECT_EQ(FindAll(t).size(), 3u);
    Tmpl tFirst;
    tFirst.Class(CKO_CERTIFICATE).Text(CKA_ID, "first#2");
    EXPECT_TRUE(FindAll(tFirst).empty());
}

TEST_F(ClearContainerTest, CertificatesWithoutSubjectNeverMatch)
{
    MakePair(Rsa(1024, ""), "e1#2", "e1");
    MakePair(Rsa(1024, "", 1), "e2#2", "e2");
    EXPECT_EQ(ContainerFiles().size(), 2u);
    EXPECT_EQ(Label(ObjectHandle(CKO_CERTIFICATE, 1, 1)), "e1");
    EXPECT_EQ(Label(ObjectHandle(CKO_PRIVATE_KEY, 1, 1)), "e1");
    EXPECT_EQ(Label(ObjectHandle(CKO_CERTIFICATE, 1, 2)), "e2");
}

TEST_F(ClearContainerTest, SignaturePairOnlyNeverClears)
{
    // A container whose exchange pair is incomplete is not complete: its
    // certificate removes nothing.
    MakePair(Rsa(1024, "Dana"), "d1#2", "d1");
    MakePair(Rsa(1024, "Dana", 1), "d2#1", "d2");
    EXPECT_EQ(ContainerFiles().size(), 2u);
    EXPECT_EQ(Label(ObjectHandle(CKO_CERTIFICATE, 1, 1)), "d1");
}

}  // namespace
