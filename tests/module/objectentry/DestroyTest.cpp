// C_DestroyObject: login rules, what leaves the file, when the container
// goes, and what it leaves to other handles and other writers.
#include "ObjectEntryFixture.h"

namespace {

class DestroyTest : public ObjectEntryFixture {
protected:
    std::vector<KeySetContainer> KeySet() const override
    {
        return {{"abc", KEY_TYPE_RSA, true, true, true}, {"sm2box", KEY_TYPE_SM2, false, true, true}};
    }
};

// Handles are predictable: without login no program may delete private
// keys or private secret keys.  Public objects need no login.
TEST_F(DestroyTest, PrivateObjectsNeedLogin)
{
    const Handles vtrPrivate = FindByID(CKO_PRIVATE_KEY, "abc#1");
    ASSERT_EQ(vtrPrivate.size(), 1u);
    Tmpl tSecret;
    tSecret.Class(CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_DES3).Bytes(CKA_VALUE, Bytes(24, 0x31));
    tSecret.Bool(CKA_PRIVATE, CK_TRUE);
    CK_OBJECT_HANDLE hSecret = 0;
    ASSERT_EQ(p11->C_CreateObject(m_hRW, tSecret.data(), tSecret.size(), &hSecret), CKR_OK);
    const Handles vtrCert = FindByID(CKO_CERTIFICATE, "abc#1");
    ASSERT_EQ(vtrCert.size(), 1u);
    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);

    EXPECT_EQ(p11->C_DestroyObject(m_hRW, vtrPrivate[0]), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hSecret), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_DestroyObject(m_hSession, vtrCert[0]), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, vtrCert[0]), CKR_OK);
    std::unique_ptr<Container> pStored = StoredContainer("abc");
    ASSERT_TRUE(pStored);
    EXPECT_FALSE(pStored->bIsValid(1, AT_SIGNATURE));
    EXPECT_TRUE(pStored->bIsValid(3, AT_SIGNATURE));
    LogIn(m_hRW);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, vtrPrivate[0]), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hSecret), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hSecret), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, 0x01FF0001), CKR_OBJECT_HANDLE_INVALID);
}

// The last object takes the container's file and its count along; the
// handles of another container keep working.
TEST_F(DestroyTest, LastObjectRemovesTheContainer)
{
    Handles vtrObjects;
    for (CK_OBJECT_CLASS ulClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
        const Handles v = FindByID(ulClass, "sm2box#2");
        ASSERT_EQ(v.size(), 1u);
        vtrObjects.push_back(v[0]);
    }
    const Handles vtrOther = FindByID(CKO_PUBLIC_KEY, "abc#2");
    ASSERT_EQ(vtrOther.size(), 1u);
    const Bytes vtrOtherModulus = Value(vtrOther[0], CKA_MODULUS);
    const uint32_t uCount = StoredContainerCount();
    for (size_t i = 0; i < vtrObjects.size(); ++i) {
        EXPECT_EQ(ContainerBytes("sm2box").empty(), false) << i;
        EXPECT_EQ(p11->C_DestroyObject(m_hRW, vtrObjects[i]), CKR_OK) << i;
    }
    EXPECT_TRUE(ContainerBytes("sm2box").empty());
    EXPECT_EQ(StoredContainerCount(), uCount - 1);
    EXPECT_EQ(Value(vtrOther[0], CKA_MODULUS), vtrOtherModulus);
    for (CK_OBJECT_HANDLE h : vtrObjects) {
        EXPECT_EQ(ReadResult(h), CKR_OBJECT_HANDLE_INVALID);
    }
}

// The count in the token file follows generate/destroy cycles; it used to
// only grow until generation failed.
TEST_F(DestroyTest, GenerateDestroyCyclesKeepTheCount)
{
    const uint32_t uCount = StoredContainerCount();
    for (int i = 0; i < 3; ++i) {
        CK_OBJECT_HANDLE hPublic = 0;
        CK_OBJECT_HANDLE hPrivate = 0;
        GeneratePair(CKK_SM2, "cycle#2", &hPublic, &hPrivate);
        EXPECT_EQ(StoredContainerCount(), uCount + 1);
        EXPECT_EQ(p11->C_DestroyObject(m_hRW, hPrivate), CKR_OK);
        EXPECT_EQ(p11->C_DestroyObject(m_hRW, hPublic), CKR_OK);
        EXPECT_EQ(StoredContainerCount(), uCount);
        EXPECT_TRUE(ContainerBytes("cycle").empty());
    }
}

// Whether the container is empty is decided on its file: a pair another
// writer put into it after this module read it stays, with the file.
TEST_F(DestroyTest, PairWrittenMeanwhileKeepsTheFile)
{
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    GeneratePair(CKK_SM2, "K#2", &hPublic, &hPrivate);
    {
        // Another process writes a signature public key into K.
        std::unique_ptr<Container> pOther = StoredContainer("K");
        ASSERT_TRUE(pOther);
        const TestPair stPair = NewSm2Pair();
        ASSERT_EQ(pOther->WriteFileInfo(AT_SIGNATURE, stPair.vtrPublic.data(), 64, KEYINFOID_PUBLICKEY, true), 0u);
    }
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hPrivate), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hPublic), CKR_OK);
    std::unique_ptr<Container> pStored = StoredContainer("K");
    ASSERT_TRUE(pStored);
    EXPECT_TRUE(pStored->bIsValid(2, AT_SIGNATURE));
    EXPECT_FALSE(pStored->bIsValid(2, AT_KEYEXCHANGE));
    EXPECT_FALSE(pStored->bIsValid(3, AT_KEYEXCHANGE));
}

}  // namespace
