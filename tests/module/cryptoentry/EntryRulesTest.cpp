// The entry points' own checks, in their order: module, arguments,
// session, login, read/write flag.
#include "CryptFixture.h"

namespace {

// Adds nothing to CryptFixture; the test calls Start itself so that it can first call entry points
// before C_Initialize has run.
class EntryRulesTest : public CryptFixture {};

TEST_F(EntryRulesTest, ArgumentsSessionLoginAndReadWriteFlag)
{
    CK_MECHANISM stMech = Mech(CKM_DES3_CBC);
    Bytes vtrIn(16, 1);
    Bytes vtrOut(64, 0);
    CK_ULONG ulLen = vtrOut.size();
    // Before Start, even arbitrary handles are refused as not initialized, since the module check
    // comes first.
    EXPECT_EQ(p11->C_EncryptInit(1, &stMech, 1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_DecryptFinal(1, nullptr, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    Start();
    ASSERT_FALSE(HasFatalFailure());
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    const CK_SESSION_HANDLE h = m_hSession;
    EXPECT_EQ(p11->C_EncryptInit(h, nullptr, hKey), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_DecryptInit(h, nullptr, hKey), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(p11->C_EncryptInit(h, &stMech, hKey), CKR_OK);
    // Zero length, null input and a null length pointer each give CKR_ARGUMENTS_BAD while the
    // encrypt operation begun above stays open.
    EXPECT_EQ(p11->C_Encrypt(h, vtrIn.data(), 0, vtrOut.data(), &ulLen), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Encrypt(h, nullptr, 16, vtrOut.data(), &ulLen), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Encrypt(h, vtrIn.data(), 16, vtrOut.data(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_EncryptUpdate(h, vtrIn.data(), 0, vtrOut.data(), &ulLen), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_EncryptFinal(h, vtrOut.data(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_DecryptFinal(h, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Decrypt(h, vtrIn.data(), 0, nullptr, &ulLen), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_DecryptUpdate(h, nullptr, 8, nullptr, &ulLen), CKR_ARGUMENTS_BAD);
    // An argument refused at the entry leaves the operation as it was.
    ulLen = 0;
    EXPECT_EQ(p11->C_Encrypt(h, vtrIn.data(), 16, nullptr, &ulLen), CKR_OK);
    // 24 is the 16 input bytes plus one 8-byte DES block.
    EXPECT_EQ(ulLen, 24u);

    // Handle 0 and a handle never opened are both refused as invalid sessions.
    EXPECT_EQ(p11->C_EncryptInit(0, &stMech, hKey), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_Decrypt(0x00010063, vtrIn.data(), 16, nullptr, &ulLen), CKR_SESSION_HANDLE_INVALID);

    // Read-only, logged in: 0xB5. Logged out, read/write: 0x101.
    const CK_SESSION_HANDLE hReadOnly = Open(CKF_SERIAL_SESSION);
    EXPECT_EQ(p11->C_EncryptInit(hReadOnly, &stMech, hKey), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_DecryptFinal(hReadOnly, nullptr, &ulLen), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(p11->C_Logout(h), CKR_OK);
    // After logout, the read-only session also reports not logged in rather than read-only, so the
    // login check runs before the read/write flag check.
    EXPECT_EQ(p11->C_EncryptInit(h, &stMech, hKey), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_DecryptInit(hReadOnly, &stMech, hKey), CKR_USER_NOT_LOGGED_IN);
    // The encrypt operation left open earlier is refused the same way once logged out.
    EXPECT_EQ(p11->C_Encrypt(h, vtrIn.data(), 16, nullptr, &ulLen), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
