// Session objects (CKA_TOKEN false pairs, secret keys) end with the session
// that made them, and all of them at C_CloseAllSessions; no other handle
// moves.
#include "ObjectEntryFixture.h"

namespace {

class SessionObjectsTest : public ObjectEntryFixture {
protected:
    CK_OBJECT_HANDLE MakeSecretKey(CK_SESSION_HANDLE h)
    {
        Tmpl t;
        t.Class(CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_DES3).Bytes(CKA_VALUE, Bytes(24, 0x42));
        CK_OBJECT_HANDLE hKey = 0;
        EXPECT_EQ(p11->C_CreateObject(h, t.data(), t.size(), &hKey), CKR_OK);
        return hKey;
    }
};

TEST_F(SessionObjectsTest, ObjectsGoWithTheSessionThatMadeThem)
{
    const CK_SESSION_HANDLE hOther = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_OBJECT_HANDLE hTokenPublic = 0;
    GeneratePair(CKK_SM2, "T#2", &hTokenPublic);
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    GeneratePair(CKK_SM2, "S#2", &hPublic, &hPrivate, CK_FALSE, hOther);
    const CK_OBJECT_HANDLE hSecret = MakeSecretKey(hOther);
    const CK_OBJECT_HANDLE hKept = MakeSecretKey(m_hRW);
    // Usable from every session while their session is open.
    EXPECT_EQ(ReadResult(hPrivate), CKR_OK);
    EXPECT_EQ(ReadResult(hSecret), CKR_OK);

    ASSERT_EQ(p11->C_CloseSession(hOther), CKR_OK);
    for (CK_OBJECT_HANDLE h : {hPublic, hPrivate, hSecret}) {
        EXPECT_EQ(ReadResult(h), CKR_OBJECT_HANDLE_INVALID) << std::hex << h;
        EXPECT_EQ(p11->C_DestroyObject(m_hRW, h), CKR_OBJECT_HANDLE_INVALID) << std::hex << h;
    }
    Tmpl tFind;
    tFind.Class(CKO_PRIVATE_KEY).Text(CKA_ID, "S#2");
    EXPECT_TRUE(FindAll(tFind, 10, m_hRW).empty());
    EXPECT_EQ(ReadResult(hTokenPublic), CKR_OK);
    EXPECT_EQ(ReadResult(hKept), CKR_OK);
    // The container name is free again.
    GeneratePair(CKK_SM2, "S#2", nullptr, nullptr, CK_FALSE);

    ASSERT_EQ(p11->C_CloseAllSessions(1), CKR_OK);
    m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    LogIn(m_hRW);
    EXPECT_EQ(ReadResult(hKept), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_TRUE(FindAll(tFind, 10, m_hRW).empty());
    // Token objects stay.
    EXPECT_EQ(FindByID(CKO_PRIVATE_KEY, "T#2").size(), 1u);
}

}  // namespace
