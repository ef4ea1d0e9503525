/*
 * Keeps one slot's session records in a vector where a record's position is its session number
 * minus one, together with the slot's login flag and its token. CreateSession appends records, and
 * CloseSession only marks them inactive, so numbers are not reused until CloseAllSession empties
 * the vector; TakeBackSession can remove only the newest record. Each session-management call goes
 * through Active, which ends a login idle past the timeout before refreshing the time. Every path
 * that clears the login also has the token drop its held keys.
 */
#include "module/sessions/SessionHandle.h"

#include <cstring>

#include "core/objects/HashHandle.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionClock.h"

namespace {

// The 10 bytes before PROMPT_SENTINEL_PIN's terminator.
constexpr long kSentinelLength = sizeof(PROMPT_SENTINEL_PIN) - 1;

}  // namespace

// Accepts exactly the sentinel's length or one more. With one more, memcmp also compares the
// terminator, since the constant's sizeof covers it: 10 bytes match the text alone, 11 need a
// trailing zero byte, and 12 are refused.
bool IsPromptSentinelPIN(const unsigned char* pbyPIN, long nPINLength)
{
    if (pbyPIN == nullptr) {
        return false;
    }
    if (nPINLength != kSentinelLength && nPINLength != kSentinelLength + 1) {
        return false;
    }
    return memcmp(pbyPIN, PROMPT_SENTINEL_PIN, static_cast<size_t>(nPINLength)) == 0;
}

// m_szTokenName starts zero-filled and strncpy copies at most MAX_PATH_LEN - 1 bytes, so the last
// byte stays zero and the name is always terminated, even when it is cut short or pszTokenName is
// null.
SessionHandle::SessionHandle(unsigned long ulSlotID, const char* pszTokenName)
    : m_ulSlotID(ulSlotID),
      m_szTokenName{},
      m_pTokenHandle(nullptr),
      m_bLogin(0),
      m_tLastActive(SessionNow()),
      m_ulOpenSessionCount(0)
{
    if (pszTokenName != nullptr) {
        strncpy(m_szTokenName, pszTokenName, MAX_PATH_LEN - 1);
    }
    m_pTokenHandle = TokenHandle::CreateRegisteredTokenHandle(ulSlotID, m_szTokenName);
    // On failure the object keeps a null token; SessionManager checks GetTokenHandle and deletes
    // such an object.
    if (m_pTokenHandle == nullptr) {
        TraceStepFailed("SessionHandle", "CreateRegisteredTokenHandle", E_FAIL);
        return;
    }
    // The token gets a back pointer to this handle, which owns the token and deletes it in the
    // destructor.
    m_pTokenHandle->m_pSessionHandle = this;
}

SessionHandle::~SessionHandle()
{
    // Records already released by CloseSession had their pointers nulled then, so the earlier
    // pointers are not freed a second time here.
    for (_sessionInfo& stRecord : m_vtrSessionInfo) {
        ReleaseSessionRecord(stRecord);
    }
    delete m_pTokenHandle;
}

// Each pointer is nulled right after its release, so a later call on the same record (CloseSession
// followed by the destructor) does not free it again.
void SessionHandle::ReleaseSessionRecord(_sessionInfo& stRecord)
{
    delete stRecord.pHashHandle;
    stRecord.pHashHandle = nullptr;
    delete stRecord.pSignHashHandle;
    stRecord.pSignHashHandle = nullptr;
    ReleaseSessionSearchInfo(stRecord.pstSearchInfo);
    stRecord.pstSearchInfo = nullptr;
    ReleaseSessionCipherInfo(stRecord.pstEncryptInfo);
    stRecord.pstEncryptInfo = nullptr;
    ReleaseSessionCipherInfo(stRecord.pstDecryptInfo);
    stRecord.pstDecryptInfo = nullptr;
}

void SessionHandle::DropHeldKeys()
{
    // Keys the token holds open serve the login only.
    if (m_pTokenHandle != nullptr) {
        m_pTokenHandle->DropHeldKeys();
    }
}

void SessionHandle::Active()
{
    // Example: last activity at t=1000 and now t=2800 differ by 1800 seconds, which is enough to
    // end the login. The time is refreshed in either case, so a slot kept busy never times out.
    const time_t tNow = SessionNow();
    // A clock set backwards gives a negative difference: that only delays
    // the timeout.
    if (difftime(tNow, m_tLastActive) >= SESSION_IDLE_TIMEOUT_SECONDS) {
        if (m_bLogin != 0) {
            TraceStepSuccess("Active", "idle timeout, logged out");
        }
        // The flag is cleared and held keys are dropped even when no login was active; the trace
        // is written only when a login actually ended.
        m_bLogin = 0;
        DropHeldKeys();
    }
    m_tLastActive = tNow;
}

RESULT SessionHandle::CreateSession(CK_FLAGS ulFlags, unsigned long* pulSessionID)
{
    const char* const kFn = "CreateSession";
    if (pulSessionID == nullptr) {
        return TraceStepFailed(kFn, "Check pulSessionID", ERROR_INVALID_PARAMETER);
    }
    // The limit counts open sessions, not records. Closed records stay in the vector, so it can
    // hold more than 64 entries.
    if (m_ulOpenSessionCount >= MAX_SESSION_COUNT) {
        return TraceStepFailed(kFn, "Check session count", CKR_SESSION_COUNT);
    }
    _sessionInfo stRecord = {};
    // Numbers follow the vector size. With 3 records, one of them closed, the next session is
    // number 4 and sits at index 3.
    stRecord.ulSessionID = m_vtrSessionInfo.size() + 1;
    stRecord.ulFlags = ulFlags;
    stRecord.bActive = 1;
    m_vtrSessionInfo.push_back(stRecord);
    ++m_ulOpenSessionCount;
    // Active runs after the record is added, so opening a session after a long idle ends the old
    // login.
    Active();
    *pulSessionID = stRecord.ulSessionID;
    TraceStepSuccess(kFn, "Add session");
    return 0;
}

void SessionHandle::TakeBackSession(unsigned long ulSessionID)
{
    // Only the newest record can be taken back; any other number is ignored, because removing it
    // would shift every later index.
    if (m_vtrSessionInfo.empty() || m_vtrSessionInfo.back().ulSessionID != ulSessionID) {
        return;
    }
    _sessionInfo& stRecord = m_vtrSessionInfo.back();
    // The guard keeps the unsigned count from wrapping below zero.
    if (stRecord.bActive != 0 && m_ulOpenSessionCount > 0) {
        --m_ulOpenSessionCount;
    }
    ReleaseSessionRecord(stRecord);
    m_vtrSessionInfo.pop_back();
}

RESULT SessionHandle::CheckSessionInvalid(unsigned long ulSessionID) const
{
    const char* const kFn = "CheckSessionInvalid";
    // Number 0 is never handed out. Number N is looked up at index N - 1, but only after checking
    // that N lies within the vector.
    if (ulSessionID == 0) {
        return TraceStepFailed(kFn, "Check ulSessionID(1)", CKR_SESSION_HANDLE_INVALID);
    }
    if (ulSessionID > m_vtrSessionInfo.size()) {
        return TraceStepFailed(kFn, "Check ulSessionID(2)", CKR_SESSION_HANDLE_INVALID);
    }
    if (m_vtrSessionInfo[ulSessionID - 1].bActive == 0) {
        return TraceStepFailed(kFn, "Check session active", CKR_SESSION_CLOSED);
    }
    return 0;
}

RESULT SessionHandle::CloseSession(unsigned long ulSessionID)
{
    const char* const kFn = "CloseSession";
    if (ulSessionID == 0) {
        return TraceStepFailed(kFn, "Check ulSessionID(1)", CKR_SESSION_HANDLE_INVALID);
    }
    if (ulSessionID > m_vtrSessionInfo.size()) {
        return TraceStepFailed(kFn, "Check ulSessionID(2)", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    if (stRecord.bActive == 0) {
        return TraceStepFailed(kFn, "Check session closed", CKR_SESSION_CLOSED);
    }
    // What the session ran goes with it: nothing can use it again.
    ReleaseSessionRecord(stRecord);
    ReleaseSessionObjects(ulSessionID);
    // The record stays in the vector as an inactive entry. This keeps later numbers aligned with
    // their indexes and makes a second close report CKR_SESSION_CLOSED.
    stRecord.bActive = 0;
    --m_ulOpenSessionCount;
    Active();
    TraceStepSuccess(kFn, "Close session");
    return 0;
}

RESULT SessionHandle::CloseAllSession()
{
    for (_sessionInfo& stRecord : m_vtrSessionInfo) {
        ReleaseSessionRecord(stRecord);
    }
    // After the clear, the next CreateSession hands out number 1 again.
    m_vtrSessionInfo.clear();
    // 0 asks for the session objects of every session; the single-session path above never passes
    // 0, because number 0 is refused earlier.
    ReleaseSessionObjects(0);
    m_ulOpenSessionCount = 0;
    Active();
    m_bLogin = 0;
    DropHeldKeys();
    TraceStepSuccess("CloseAllSession", "Close all sessions");
    return 0;
}

RESULT SessionHandle::GetSessionInfo(unsigned long ulSessionID, CK_FLAGS* pulFlags, bool* pbLogin)
{
    const char* const kFn = "GetSessionInfo";
    if (pulFlags == nullptr || pbLogin == nullptr) {
        return TraceStepFailed(kFn, "Check pulFlags and pbLogin", ERROR_INVALID_PARAMETER);
    }
    if (ulSessionID == 0) {
        return TraceStepFailed(kFn, "Check ulSessionID(1)", CKR_SESSION_HANDLE_INVALID);
    }
    if (ulSessionID > m_vtrSessionInfo.size()) {
        return TraceStepFailed(kFn, "Check ulSessionID(2)", CKR_SESSION_HANDLE_INVALID);
    }
    const _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    if (stRecord.bActive == 0) {
        return TraceStepFailed(kFn, "Check session active", CKR_SESSION_CLOSED);
    }
    *pulFlags = stRecord.ulFlags;
    *pbLogin = m_bLogin != 0;
    Active();
    return 0;
}

// A mask of 0 matches every open session; a mask with one bit set counts only the sessions that
// have that bit.
unsigned long SessionHandle::GetSessionCount(CK_FLAGS ulMask) const
{
    unsigned long ulCount = 0;
    for (const _sessionInfo& stRecord : m_vtrSessionInfo) {
        if (stRecord.bActive != 0 && (stRecord.ulFlags & ulMask) == ulMask) {
            ++ulCount;
        }
    }
    return ulCount;
}

RESULT SessionHandle::Login(const unsigned char* pbyPIN, long nPINLength)
{
    const char* const kFn = "Login";
    if (pbyPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pbyPIN", CKR_ARGUMENTS_BAD);
    }
    if (nPINLength <= 0) {
        return TraceStepFailed(kFn, "Check nPINLength", CKR_ARGUMENTS_BAD);
    }
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check m_pTokenHandle", E_FAIL);
    }
    RESULT ulResult = 0;
    // The sentinel never reaches the token as a PIN. When the strategy is 1 the configured default
    // PIN is checked instead; otherwise the token's CheckPIN(true, false) is called.
    if (IsPromptSentinelPIN(pbyPIN, nPINLength)) {
        if (TokenGlobalData::GetCertPinCodeStrategy() == 1) {
            const char* pszDefaultPIN = TokenGlobalData::GetDefaultPIN();
            ulResult = m_pTokenHandle->CheckPIN(pszDefaultPIN, static_cast<long>(strlen(pszDefaultPIN)));
            if (ulResult != 0) {
                return TraceStepFailed(kFn, "m_pTokenHandle->CheckPIN with default Pin", ulResult);
            }
        } else {
            ulResult = m_pTokenHandle->CheckPIN(true, false);
            if (ulResult != 0) {
                return TraceStepFailed(kFn, "m_pTokenHandle->CheckPIN with UI", ulResult);
            }
        }
    } else {
        ulResult = m_pTokenHandle->CheckPIN(pbyPIN, nPINLength);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "m_pTokenHandle->CheckPIN with pin", ulResult);
        }
    }
    // Active runs before the flag is set, so an idle timeout it detects cannot undo this fresh
    // login.
    Active();
    m_bLogin = 1;
    TraceStepSuccess(kFn, "m_pTokenHandle->CheckPIN");
    return 0;
}

RESULT SessionHandle::Logout()
{
    // The flag and held keys are cleared unconditionally after Active, so a second logout also
    // succeeds at this level.
    Active();
    m_bLogin = 0;
    DropHeldKeys();
    TraceStepSuccess("Logout", "Logout");
    return 0;
}
