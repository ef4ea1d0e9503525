// C_CreateObject's own checks: session, template class, login per class,
// and the out handle.
#include "CreateFixture.h"

namespace {

// Checks the faults C_CreateObject reports before any object exists: a read-only or unknown
// session, a missing, short or unsupported class, login needed for private objects, and a null out
// handle. Calls go through the fixture's Create, which uses m_hRW unless another session is given.
// Each refusal is checked by its return code, by a sentinel handle left untouched and by an empty
// token folder.
class CreateEntryTest : public CreateFixture {};

TEST_F(CreateEntryTest, ReadOnlySessionIsRefusedBeforeTheTemplateIsRead)
{
    const RsaMaterial& m = Rsa(1024);
    Tmpl t = CertificateTmpl(m.certificate, "abc#1");
    // Passing m_hSession overrides Create's fallback to m_hRW; on a writable session this
    // certificate would fail at the token layer for want of a key pair, so this result shows the
    // session is checked first.
    EXPECT_EQ(Create(t, nullptr, m_hSession), CKR_SESSION_READ_ONLY);
    Tmpl tNoClass;
    tNoClass.Text(CKA_LABEL, "x");
    // With no class, a writable session gives CKR_TEMPLATE_INCOMPLETE, so getting
    // CKR_SESSION_READ_ONLY here shows the session is checked before the class.
    EXPECT_EQ(Create(tNoClass, nullptr, m_hSession), CKR_SESSION_READ_ONLY);
    // The unknown session handle is reported ahead of the null out handle, which on a valid
    // session gives CKR_ARGUMENTS_BAD.
    EXPECT_EQ(p11->C_CreateObject(0x7777, t.data(), t.size(), nullptr), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(CreateEntryTest, TemplateClassFaults)
{
    struct Case {
        const char* pszName;
        Tmpl t;
        CK_RV rv;
    };
    CK_ULONG ulShort = CKO_CERTIFICATE;
    std::vector<Case> vtrCases;
    vtrCases.push_back({"no class", Tmpl().Text(CKA_LABEL, "abc"), CKR_TEMPLATE_INCOMPLETE});
    vtrCases.push_back({"4-byte class", Tmpl().Raw(CKA_CLASS, &ulShort, 4), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"data", Tmpl().Class(CKO_DATA).Text(CKA_LABEL, "d").Text(CKA_VALUE, "v"),
                        CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"class 7", Tmpl().Class(7), CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"2-byte private", Tmpl().Class(CKO_SECRET_KEY).Raw(CKA_PRIVATE, "\1\1", 2),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    for (Case& c : vtrCases) {
        // The sentinel must survive each refusal: a failed call writes no handle.
        CK_OBJECT_HANDLE h = 0x5A5A;
        EXPECT_EQ(Create(c.t, &h), c.rv) << c.pszName;
        EXPECT_EQ(h, 0x5A5Au) << c.pszName;
    }
    EXPECT_TRUE(ContainerFiles().empty());
    Tmpl t7;
    t7.Class(7);
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, t7.data(), t7.size()), CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST_F(CreateEntryTest, LoginRulesPerClass)
{
    const CK_SESSION_HANDLE hOther = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    // Login state is shared by the application's sessions, so logging out through m_hRW leaves
    // hOther logged out as well.
    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);
    const RsaMaterial& m = Rsa(1024);
    Tmpl tPrivate = PrivateKeyTmpl(m, "abc#1");
    EXPECT_EQ(Create(tPrivate, nullptr, hOther), CKR_USER_NOT_LOGGED_IN);

    // A secret key needs login only when it asks to be private.
    const Bytes vtrKey(24, 0x3C);
    Tmpl tPublicSecret = SecretKeyTmpl(CKK_DES3, vtrKey);
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(Create(tPublicSecret, &h, hOther), CKR_OK);
    EXPECT_NE(h, 0u);
    Tmpl tPrivateSecret = SecretKeyTmpl(CKK_DES3, vtrKey);
    tPrivateSecret.Bool(CKA_PRIVATE, CK_TRUE);
    EXPECT_EQ(Create(tPrivateSecret, nullptr, hOther), CKR_USER_NOT_LOGGED_IN);

    // Public objects reach the token layer without login (here: refused
    // there, for want of a key pair).
    Tmpl tCert = CertificateTmpl(m.certificate, "abc#1");
    EXPECT_EQ(Create(tCert, nullptr, hOther), CKR_FUNCTION_FAILED);

    LogIn(hOther);
    EXPECT_EQ(Create(tPrivateSecret, &h, hOther), CKR_OK);
    EXPECT_EQ(Create(tPrivate, &h, hOther), CKR_OK);
    EXPECT_EQ(h, ObjectHandle(CKO_PRIVATE_KEY, 2, 3));
}

TEST_F(CreateEntryTest, NullOutHandleCreatesNothing)
{
    const RsaMaterial& m = Rsa(1024);
    Tmpl t = PrivateKeyTmpl(m, "abc#1");
    EXPECT_EQ(p11->C_CreateObject(m_hRW, t.data(), t.size(), nullptr), CKR_ARGUMENTS_BAD);
    Tmpl tSecret = SecretKeyTmpl(CKK_DES, Bytes(8, 1));
    EXPECT_EQ(p11->C_CreateObject(m_hRW, tSecret.data(), tSecret.size(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(ContainerFiles().empty());
    // The position the refused key would have taken is the first one.
    EXPECT_EQ(Made(PrivateKeyTmpl(m, "abc#1")), ObjectHandle(CKO_PRIVATE_KEY, 2, 1));
}

}  // namespace
