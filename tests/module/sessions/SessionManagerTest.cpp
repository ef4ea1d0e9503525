// The session layer on its own: a real slot table and token in a
// throwaway home, a clock the tests move, and a PIN prompt that must not be
// reached unless a test expects it.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/Cipher.h"
#include "core/token/DeviceHandle.h"
#include "core/token/PinCallback.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenHandle.h"
#include "module/sessions/SessionClock.h"
#include "module/sessions/SessionHandleID.h"
#include "module/sessions/SessionManager.h"
#include "support/TempHome.h"
#include "support/TokenFiles.h"

namespace {

// Read by the session layer through SetSessionClock. Cases only add offsets to it and never reset
// it.
time_t g_tNow = 1700000000;
time_t FakeClock() { return g_tNow; }

// Reset in each SetUp; counts calls of GetUserPIN_callback.
int g_nPrompts = 0;

const unsigned char kDefaultPIN[] = "908172";
// A sentinel PIN. SentinelPINUnderTheDefaultPINStrategy shows it logs in without a prompt under
// certificate PIN strategy 1 and is refused after a prompt under strategy 0.
const unsigned char kSentinel[] = {0x01, 0x08, '5', '0', '7', '3', '9', '1', '6', '2'};

}  // namespace

// Defined with C linkage as the PIN prompt the token code calls. It counts each call and returns
// -1, which Login reports as CKR_CANCEL.
extern "C" int GetUserPIN_callback(int, int, int, int, char**)
{
    ++g_nPrompts;
    return -1;
}

namespace {

class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home.Enter();
        PushModuleSettings();
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        ASSERT_EQ(m_device.InitDevice(), 0u);
        SetSessionClock(FakeClock);
        g_nPrompts = 0;
    }
    void TearDown() override
    {
        // The manager goes first, while the fake clock and the cipher layer it may use are still
        // in place.
        m_pManager.reset();
        SetSessionClock(nullptr);
        Cipher::CipherUninitialize();
        m_home.Leave();
    }

    CK_SESSION_HANDLE Open(CK_FLAGS ulFlags = CKF_SERIAL_SESSION | CKF_RW_SESSION)
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(m_pManager->CreateSession(1, ulFlags, &h), 0u);
        return h;
    }
    // The login state as GetSessionInfo reports it.
    bool LoggedIn(CK_SESSION_HANDLE h)
    {
        CK_SLOT_ID ulSlot = 0;
        CK_FLAGS ulFlags = 0;
        bool bLogin = false;
        EXPECT_EQ(m_pManager->GetSessionInfo(h, &ulSlot, &ulFlags, &bLogin), 0u);
        return bLogin;
    }
    // Starts as all ones so that a call which writes nothing cannot pass as a count of zero.
    CK_ULONG Count(CK_FLAGS ulMask, CK_SLOT_ID ulSlot = 1)
    {
        CK_ULONG ul = ~CK_ULONG(0);
        EXPECT_EQ(m_pManager->GetSessionCount(ulSlot, ulMask, &ul), 0u);
        return ul;
    }

    TempHome m_home;
    DeviceHandle m_device;
    std::unique_ptr<SessionManager> m_pManager = std::make_unique<SessionManager>(&m_device);
};

// A handle is slot << 16 | number, and both must be 1 to 0xFFFF. Slot 2, number 3 gives
// 0x00020003. A value out of range is refused with CKR_SLOT_ID_INVALID, and h stays 0.
TEST(SessionHandleIDTest, LayoutAndLimits)
{
    struct Case {
        unsigned long ulSlot;
        unsigned long ulNumber;
        RESULT ulExpected;
        CK_SESSION_HANDLE hExpected;
    };
    const std::vector<Case> cases = {
        {1, 1, 0, 0x00010001},
        {2, 3, 0, 0x00020003},
        {0xFFFF, 0xFFFF, 0, 0xFFFFFFFF},
        {0, 1, CKR_SLOT_ID_INVALID, 0},
        {0x10000, 1, CKR_SLOT_ID_INVALID, 0},
        {1, 0, CKR_SLOT_ID_INVALID, 0},
        {1, 0x10000, CKR_SLOT_ID_INVALID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ulSlot) + "/" + std::to_string(c.ulNumber));
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(ConstructSessionHandleID(c.ulSlot, c.ulNumber, &h), c.ulExpected);
        EXPECT_EQ(h, c.hExpected);
    }

    unsigned long ulSlot = 7;
    unsigned long ulNumber = 7;
    // Handle 0 is refused, and neither output is written: ulSlot keeps its 7.
    EXPECT_EQ(GetSlotAndSessionFromSessionHandleID(0, &ulSlot, &ulNumber), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(ulSlot, 7u);
    // A handle never has bits above 31: one that has is not cut down to
    // the session it would otherwise name.
    EXPECT_EQ(GetSlotAndSessionFromSessionHandleID(0x1234500020003, &ulSlot, &ulNumber), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(ulSlot, 7u);
    // 0x20003 splits into slot 2 and session number 3.
    EXPECT_EQ(GetSlotAndSessionFromSessionHandleID(0x20003, &ulSlot, &ulNumber), 0u);
    EXPECT_EQ(ulSlot, 2u);
    EXPECT_EQ(ulNumber, 3u);
}

// Each case logs in on h and then runs its steps. Two reports follow: the first may still show the
// old login, and the second shows the timeout. Info on the other session refreshes the idle time:
// 1000 plus 1000 stays logged in. Counting does not: 1000 plus 800 reaches 1800. Opening a session
// after 1800 s logs out before any report.
TEST_F(SessionManagerTest, IdleTimeoutReportsTheOldStateOnce)
{
    enum class Call { None, Info, Count, Open, CloseOther };
    struct Step {
        long nAdvance;
        Call eCall;
    };
    struct Case {
        const char* pszWhat;
        std::vector<Step> vtrSteps;
        bool bFirstReport;
        bool bSecondReport;
    };
    const std::vector<Case> cases = {
        {"idle 1799 s", {{1799, Call::None}}, true, true},
        {"idle 1800 s", {{1800, Call::None}}, true, false},
        {"idle a day", {{86400, Call::None}}, true, false},
        {"clock set back", {{-3600, Call::None}}, true, true},
        {"session info refreshes", {{1000, Call::Info}, {1000, Call::None}}, true, true},
        {"closing another session refreshes", {{1000, Call::CloseOther}, {1000, Call::None}}, true, true},
        {"counting does not refresh", {{1000, Call::Count}, {800, Call::None}}, true, false},
        {"opening after the idle time logs out at once", {{1800, Call::Open}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // A fresh manager per case, so no session or login carries over.
        m_pManager = std::make_unique<SessionManager>(&m_device);
        const CK_SESSION_HANDLE h = Open();
        const CK_SESSION_HANDLE hOther = Open();
        ASSERT_EQ(m_pManager->Login(h, kDefaultPIN, 6), 0u);
        for (const Step& s : c.vtrSteps) {
            g_tNow += s.nAdvance;
            switch (s.eCall) {
            case Call::None:
                break;
            case Call::Info:
                EXPECT_TRUE(LoggedIn(hOther));
                break;
            case Call::Count:
                EXPECT_EQ(Count(0), 2u);
                break;
            case Call::Open:
                Open();
                break;
            case Call::CloseOther:
                EXPECT_EQ(m_pManager->CloseSession(hOther), 0u);
                break;
            }
        }
        EXPECT_EQ(LoggedIn(h), c.bFirstReport);
        EXPECT_EQ(LoggedIn(h), c.bSecondReport);
    }
}

TEST_F(SessionManagerTest, LoginStateOutlivesPINStateAndTheReverse)
{
    const CK_SESSION_HANDLE h = Open();
    TokenHandle* pToken = m_pManager->GetTokenHandleBySessionHandleID(h);
    ASSERT_NE(pToken, nullptr);
    // Both sessions of slot 1 share one TokenHandle, so its PIN state is per slot.
    EXPECT_EQ(m_pManager->GetTokenHandleBySessionHandleID(Open()), pToken) << "one token per slot";
    EXPECT_TRUE(pToken->m_bPINNotVerified);
    ASSERT_EQ(m_pManager->Login(h, kDefaultPIN, 6), 0u);
    EXPECT_FALSE(pToken->m_bPINNotVerified);
    // Logout, the idle timeout and close-all end the login only: private
    // keys of the slot's token stay usable without a new prompt.
    ASSERT_EQ(m_pManager->Logout(h), 0u);
    // A second logout finds no login and is refused.
    EXPECT_EQ(m_pManager->Logout(h), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(m_pManager->Login(h, kDefaultPIN, 6), 0u);
    g_tNow += 1800;
    EXPECT_TRUE(LoggedIn(h));
    EXPECT_FALSE(LoggedIn(h));
    // Closing all sessions leaves the token's PIN verified. Afterwards h maps to no token.
    ASSERT_EQ(m_pManager->CloseAllSession(1), 0u);
    EXPECT_FALSE(pToken->m_bPINNotVerified);
    EXPECT_EQ(m_pManager->GetTokenHandleBySessionHandleID(h), nullptr);
}

TEST_F(SessionManagerTest, SessionNumbersRunOutAtSixteenBits)
{
    const CK_SESSION_HANDLE hKept = Open();
    CK_SESSION_HANDLE h = 0;
    // Numbers 2 to 0xFFFF are each opened and closed again. Closed numbers are never handed out
    // again, so the last is 0x0001FFFF.
    for (unsigned long n = 2; n <= 0xFFFF; ++n) {
        h = Open();
        ASSERT_EQ(m_pManager->CloseSession(h), 0u);
    }
    EXPECT_EQ(h, 0x0001FFFFu);
    // Past 0xFFFF every open is refused with CKR_SLOT_ID_INVALID, though only one session is open,
    // and h is left at 0.
    for (int i = 0; i < 3; ++i) {
        CK_SESSION_HANDLE hRefused = 0;
        EXPECT_EQ(m_pManager->CreateSession(1, CKF_SERIAL_SESSION, &hRefused), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(hRefused, 0u);
    }
    // The refused ones left no open record behind.
    EXPECT_EQ(Count(0), 1u);
    // LoggedIn also expects GetSessionInfo to succeed, which shows hKept is still open.
    EXPECT_FALSE(LoggedIn(hKept)) << "the kept session is still open";
    ASSERT_EQ(m_pManager->CloseAllSession(1), 0u);
    // Closing every session of the slot starts numbering again from 1.
    EXPECT_EQ(Open(), 0x00010001u);
}

TEST_F(SessionManagerTest, SessionCountsByMask)
{
    EXPECT_EQ(Count(0), 0u) << "a slot without sessions";
    CK_ULONG ul = 5;
    // Slots 0 and 2 are refused, and ul keeps its 5. This home has only slot 1.
    EXPECT_EQ(m_pManager->GetSessionCount(0, 0, &ul), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(m_pManager->GetSessionCount(2, 0, &ul), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(ul, 5u);

    Open(CKF_SERIAL_SESSION);
    Open(CKF_SERIAL_SESSION);
    Open();
    const CK_SESSION_HANDLE hRW = Open();
    Open();
    ASSERT_EQ(m_pManager->CloseSession(hRW), 0u);
    // After opening two read-only and three read-write sessions and closing one read-write, 4
    // remain. A session counts when its flags hold every bit of the mask: mask 0 gives all 4,
    // CKF_RW_SESSION gives 2, CKF_SERIAL_SESSION gives 4, and the extra 0x100 bit gives 0.
    EXPECT_EQ(Count(0), 4u);
    EXPECT_EQ(Count(CKF_RW_SESSION), 2u);
    EXPECT_EQ(Count(CKF_SERIAL_SESSION), 4u);
    EXPECT_EQ(Count(CKF_RW_SESSION | 0x100), 0u);
}

TEST_F(SessionManagerTest, SentinelPINUnderTheDefaultPINStrategy)
{
    // Under certificate PIN strategy 1 the sentinel logs in without calling the PIN prompt.
    TokenGlobalData::SetCertPinCodeStrategy(1);
    const CK_SESSION_HANDLE h = Open();
    EXPECT_EQ(m_pManager->Login(h, kSentinel, sizeof(kSentinel)), 0u);
    EXPECT_EQ(g_nPrompts, 0);
    EXPECT_TRUE(LoggedIn(h));

    TokenGlobalData::SetCertPinCodeStrategy(0);
    ASSERT_EQ(m_pManager->Logout(h), 0u);
    // Under strategy 0 the same bytes lead to one prompt, whose -1 makes Login fail with
    // CKR_CANCEL.
    EXPECT_EQ(m_pManager->Login(h, kSentinel, sizeof(kSentinel)), CKR_CANCEL);
    EXPECT_EQ(g_nPrompts, 1);
    EXPECT_FALSE(LoggedIn(h));
}

}  // namespace
