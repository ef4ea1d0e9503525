// Sessions in both profiles: notification arguments at C_OpenSession, and
// cryptographic calls and random numbers in read-only sessions.
#include "ProfileFixture.h"

namespace {

// Each test here runs twice, once with GetParam() "design" and once with "standard" (see the
// instantiation at the end), and Standard() picks which result the test expects.
class ProfileSessionTest : public BothProfiles {};

// Shared by every test in the file, so the test that reads it resets it to 0 before counting.
int g_nNotifyCalls = 0;

CK_RV CountNotify(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR)
{
    ++g_nNotifyCalls;
    return CKR_OK;
}

TEST_P(ProfileSessionTest, OpenSessionWithApplicationAndNotify)
{
    StartIn(GetParam());
    g_nNotifyCalls = 0;
    int nApplication = 0;
    CK_SESSION_HANDLE h = 0;
    // In the standard profile C_OpenSession accepts an application pointer and a Notify callback
    // together or either one alone; the token's own profile refuses all three forms with
    // CKR_FUNCTION_FAILED.
    const CK_RV rvExpected = Standard() ? CKR_OK : CKR_FUNCTION_FAILED;
    EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, &nApplication, &CountNotify, &h), rvExpected);
    EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, &CountNotify, &h), rvExpected);
    EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, &nApplication, nullptr, &h), rvExpected);
    // The serial flag is still required.
    EXPECT_EQ(p11->C_OpenSession(1, CKF_RW_SESSION, &nApplication, &CountNotify, &h), CKR_FUNCTION_FAILED);
    // h holds the session from the last accepted call; logged in through it, a private-key search
    // finds 5 keys (2 from "abc", 1 from "sm2box", 2 from "both").
    if (Standard()) {
        // A session opened so works as any other, and Notify is never called.
        LogIn(h);
        Tmpl t;
        t.Class(CKO_PRIVATE_KEY);
        EXPECT_EQ(FindAll(t, 10, h).size(), 5U);
        EXPECT_EQ(p11->C_CloseSession(h), CKR_OK);
    }
    // Checked in both profiles: opening, login, search and close never made the module call
    // CountNotify.
    EXPECT_EQ(g_nNotifyCalls, 0);
}

TEST_P(ProfileSessionTest, RandomInReadOnlySession)
{
    StartIn(GetParam());
    uint8_t byRandom[32] = {0};
    uint8_t bySeed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // m_hSession is read-only because Start opens it with CKF_SERIAL_SESSION alone; the design
    // profile refuses random generation and seeding there, while the standard profile allows both.
    const CK_RV rvExpected = Standard() ? CKR_OK : CKR_SESSION_READ_ONLY;
    EXPECT_EQ(p11->C_GenerateRandom(m_hSession, byRandom, sizeof(byRandom)), rvExpected);
    EXPECT_EQ(p11->C_SeedRandom(m_hSession, bySeed, sizeof(bySeed)), rvExpected);
    if (Standard()) {
        // The buffer starts as 32 zero bytes, so a different result shows the call wrote into it.
        EXPECT_NE(std::vector<uint8_t>(byRandom, byRandom + 32), std::vector<uint8_t>(32, 0));
    }
    // Argument and session checks stay as they were.
    EXPECT_EQ(p11->C_GenerateRandom(m_hSession, byRandom, 0), CKR_ARGUMENTS_BAD);
    // With a zero length the design profile answers CKR_ARGUMENTS_BAD rather than
    // CKR_SESSION_READ_ONLY, so arguments are checked before the session's mode; handle 0 is never
    // a session.
    EXPECT_EQ(p11->C_GenerateRandom(0, byRandom, sizeof(byRandom)), CKR_SESSION_HANDLE_INVALID);
}

TEST_P(ProfileSessionTest, EncryptionAndDecryptionInReadOnlySession)
{
    StartIn(GetParam());
    LogIn(m_hSession);
    // "abc#2" is the exchange pair of the RSA container "abc", so CKM_RSA_PKCS applies to both of
    // its keys.
    const CK_OBJECT_HANDLE hPublic = Object(CKO_PUBLIC_KEY, "abc#2");
    const CK_OBJECT_HANDLE hPrivate = Object(CKO_PRIVATE_KEY, "abc#2");
    CK_MECHANISM stMechanism = {CKM_RSA_PKCS, nullptr, 0};
    if (!Standard()) {
        // In the design profile both inits are refused on the read-only session, even though it is
        // logged in.
        EXPECT_EQ(p11->C_EncryptInit(m_hSession, &stMechanism, hPublic), CKR_SESSION_READ_ONLY);
        EXPECT_EQ(p11->C_DecryptInit(m_hSession, &stMechanism, hPrivate), CKR_SESSION_READ_ONLY);
        return;
    }
    uint8_t byPlain[] = "read-only session";
    // 512 bytes holds one RSA block of the largest key size the standard profile reports for
    // CKM_RSA_PKCS, 4096 bits.
    uint8_t byCipher[512] = {0};
    CK_ULONG ulCipherLen = sizeof(byCipher);
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stMechanism, hPublic), CKR_OK);
    ASSERT_EQ(p11->C_Encrypt(m_hSession, byPlain, sizeof(byPlain), byCipher, &ulCipherLen), CKR_OK);
    uint8_t byBack[512] = {0};
    CK_ULONG ulBackLen = sizeof(byBack);
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stMechanism, hPrivate), CKR_OK);
    ASSERT_EQ(p11->C_Decrypt(m_hSession, byCipher, ulCipherLen, byBack, &ulBackLen), CKR_OK);
    // sizeof(byPlain) includes the trailing NUL, so the round trip must return all 18 bytes, NUL
    // included.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(byBack), ulBackLen),
              std::string(reinterpret_cast<char*>(byPlain), sizeof(byPlain)));
    // Login is still required.
    EXPECT_EQ(p11->C_Logout(m_hSession), CKR_OK);
    EXPECT_EQ(p11->C_EncryptInit(m_hSession, &stMechanism, hPublic), CKR_USER_NOT_LOGGED_IN);
}

TEST_P(ProfileSessionTest, ChangesToTheTokenStayReadWrite)
{
    StartIn(GetParam());
    LogIn(m_hSession);
    CK_OBJECT_CLASS ulClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE stTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}};
    CK_OBJECT_HANDLE hObject = 0;
    // Only reads and cryptographic calls are opened up: creating an object in a read-only session
    // is refused in both profiles, even when logged in.
    EXPECT_EQ(p11->C_CreateObject(m_hSession, stTemplate, 1, &hObject), CKR_SESSION_READ_ONLY);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileSessionTest, ::testing::Values("design", "standard"));

}  // namespace
