// C_InitToken through the loaded module: argument checks before anything
// changes, the PIN reaching the token layer, the re-initialised token.
#include <cstring>
#include <filesystem>
#include <string>

#include "SlotsFixture.h"

namespace {

class InitTokenTest : public SlotsFixture {
protected:
    void SetUp() override
    {
        // The base SetUp runs first. After C_Initialize, one empty data container file, c0, is
        // placed in the default token's folder for the tests to watch.
        SlotsFixture::SetUp();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        MakeContainerFiles(kDefaultToken, 1);
        // The label is blank-padded to the full 32 bytes with no terminator, the same form as the
        // label in CK_TOKEN_INFO.
        memset(m_byLabel, ' ', sizeof(m_byLabel));
        memcpy(m_byLabel, "Renamed", 7);
    }
    size_t ContainerFileCount() const
    {
        // Counts every entry in the folder except .config, including any sub-folders.
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(TokenFolder(kDefaultToken))) {
            n += entry.path().filename() != ".config";
        }
        return n;
    }

    CK_UTF8CHAR m_byLabel[32];
};

TEST_F(InitTokenTest, RefusedArgumentsChangeNothing)
{
    // The array is 18 bytes with the terminator; the case lengths pick how many of its bytes are
    // passed.
    CK_UTF8CHAR byPIN[] = "90817290817290817";  // 17 bytes
    const struct {
        const char* pszWhat;
        bool bNullPIN;
        CK_ULONG ulLen;
        bool bNullLabel;
        CK_RV rvExpected;
    } kCases[] = {
        {"no PIN", true, 6, false, CKR_ARGUMENTS_BAD},
        {"5 bytes", false, 5, false, CKR_PIN_LEN_RANGE},
        {"17 bytes", false, 17, false, CKR_PIN_LEN_RANGE},
        {"0 bytes", false, 0, false, CKR_PIN_LEN_RANGE},
        {"no label", false, 6, true, CKR_ARGUMENTS_BAD},
    };
    // Each refused case is checked against this snapshot of the token file and the single
    // container file, so a refusal must change nothing on disk.
    const Bytes vtrConfig = ConfigOf(kDefaultToken);
    for (const auto& stCase : kCases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(p11->C_InitToken(1, stCase.bNullPIN ? nullptr : byPIN, stCase.ulLen,
                                   stCase.bNullLabel ? nullptr : m_byLabel),
                  stCase.rvExpected);
        EXPECT_EQ(ConfigOf(kDefaultToken), vtrConfig);
        EXPECT_EQ(ContainerFileCount(), 1u);
    }
}

TEST_F(InitTokenTest, PINsOf6And16BytesReachTheTokenLayer)
{
    // A wrong 16-byte PIN is tried, and counted, by the token.
    CK_UTF8CHAR byWrong[] = "0123456789abcdef";
    // A 16-byte PIN is within range, so it reaches the token and fails there. The field at
    // kPINCountAt then reads 5, and the container file is kept.
    EXPECT_EQ(p11->C_InitToken(1, byWrong, 16, m_byLabel), CKR_FUNCTION_FAILED);
    EXPECT_EQ(ConfigNumber(kDefaultToken, kPINCountAt), 5u);
    EXPECT_EQ(ContainerFileCount(), 1u);

    CK_UTF8CHAR byRight[] = "908172";
    ASSERT_EQ(p11->C_InitToken(1, byRight, 6, m_byLabel), CKR_OK);
    // A successful C_InitToken deletes the container file, so the free memory is back to the full
    // 1024 * 1024.
    EXPECT_EQ(ContainerFileCount(), 0u);
    // After the right PIN the same field reads 6.
    EXPECT_EQ(ConfigNumber(kDefaultToken, kPINCountAt), 6u);
    CK_TOKEN_INFO info;
    ASSERT_EQ(p11->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Field(m_byLabel, 32));
    EXPECT_EQ(info.flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
    EXPECT_EQ(info.ulFreePublicMemory, 1024u * 1024u);
}

}  // namespace

namespace {

// Open sessions show in the token info, and C_InitToken waits until the
// slot has none: it would delete container files under running sessions.
TEST_F(InitTokenTest, OpenSessionsAreCountedAndBlockInitToken)
{
    CK_SESSION_HANDLE hReadOnly = 0;
    CK_SESSION_HANDLE hReadWrite = 0;
    ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &hReadOnly), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hReadWrite), CKR_OK);

    CK_TOKEN_INFO info;
    ASSERT_EQ(p11->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 2u);
    EXPECT_EQ(info.ulRwSessionCount, 1u);

    CK_UTF8CHAR byPIN[] = "908172";
    // Two open sessions block initialisation, and the container file stays.
    EXPECT_EQ(p11->C_InitToken(1, byPIN, 6, m_byLabel), CKR_SESSION_EXISTS);
    EXPECT_EQ(ContainerFileCount(), 1u);

    ASSERT_EQ(p11->C_CloseSession(hReadOnly), CKR_OK);
    ASSERT_EQ(p11->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 1u);
    EXPECT_EQ(info.ulRwSessionCount, 1u);
    // One session still open is enough to block.
    EXPECT_EQ(p11->C_InitToken(1, byPIN, 6, m_byLabel), CKR_SESSION_EXISTS);

    ASSERT_EQ(p11->C_CloseAllSessions(1), CKR_OK);
    // Once C_CloseAllSessions has closed the slot's remaining sessions, initialisation goes ahead
    // and removes the container file.
    EXPECT_EQ(p11->C_InitToken(1, byPIN, 6, m_byLabel), CKR_OK);
    EXPECT_EQ(ContainerFileCount(), 0u);
}

}  // namespace
