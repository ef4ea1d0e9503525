/*
 * Routes slot-level and handle-based calls to the SessionHandle of the right slot. It owns a
 * vector of SessionHandle pointers, at most one per slot, found by a linear search on the slot ID.
 * A slot's SessionHandle is made on its first CreateSession and lives until the manager is
 * destroyed; CloseAllSession only empties its records. Handle-based calls split the handle, find
 * the slot's SessionHandle and let it check the session number. The device handle is held but
 * never deleted here; it validates slots and supplies token names.
 */
#include "module/sessions/SessionManager.h"

#include <memory>
#include <new>

#include "core/token/DeviceHandle.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionHandle.h"
#include "module/sessions/SessionHandleID.h"

SessionManager::SessionManager(DeviceHandle* pDeviceHandle) : m_pDeviceHandle(pDeviceHandle) {}

SessionManager::~SessionManager()
{
    for (SessionHandle* pSessionHandle : m_vtrSessionHandleSet) {
        delete pSessionHandle;
    }
    m_vtrSessionHandleSet.clear();
}

// Slot 0 is refused outright. Any other slot passes only when a device handle is present and its
// bIsSlotInvalid returns true for that slot.
RESULT SessionManager::CheckSlotID(const char* pszFunction, CK_SLOT_ID ulSlotID)
{
    if (ulSlotID == 0) {
        return TraceStepFailed(pszFunction, "Check ulSlotID(1)", CKR_SLOT_ID_INVALID);
    }
    if (m_pDeviceHandle == nullptr || !m_pDeviceHandle->bIsSlotInvalid(ulSlotID)) {
        return TraceStepFailed(pszFunction, "Check ulSlotID(2)", CKR_SLOT_ID_INVALID);
    }
    return 0;
}

// *pnIndex is written only on success. Slot 0 and slots beyond 16 bits are refused before the
// search, so a handle whose slot half is 0 never finds a SessionHandle.
bool SessionManager::IsSessionHandleExistBySlot(CK_SLOT_ID ulSlotID, size_t* pnIndex)
{
    if (ulSlotID == 0 || ulSlotID > SESSION_SLOT_ID_MAX) {
        TraceStepFailed("IsSessionHandleExistBySlot", "ulSlotID > 0xFFFF or <= 0", CKR_SLOT_ID_INVALID);
        return false;
    }
    for (size_t i = 0; i < m_vtrSessionHandleSet.size(); ++i) {
        if (m_vtrSessionHandleSet[i]->GetSlotID() == ulSlotID) {
            *pnIndex = i;
            return true;
        }
    }
    return false;
}

bool SessionManager::IsSessionHandleExist(CK_SESSION_HANDLE hSession, size_t* pnIndex)
{
    unsigned long ulSlotID = 0;
    unsigned long ulSessionID = 0;
    if (GetSlotAndSessionFromSessionHandleID(hSession, &ulSlotID, &ulSessionID) != 0) {
        return false;
    }
    // An empty set gets its own trace before the slot search, which would fail anyway.
    if (m_vtrSessionHandleSet.empty()) {
        TraceStepFailed("IsSessionHandleExist", "m_vtrSessionHandleSet.size is 0",
                        CKR_SESSION_HANDLE_INVALID);
        return false;
    }
    return IsSessionHandleExistBySlot(ulSlotID, pnIndex);
}

RESULT SessionManager::CheckSessionHandleInvalid(CK_SESSION_HANDLE hSession, size_t* pnIndex)
{
    if (!IsSessionHandleExist(hSession, pnIndex)) {
        return TraceStepFailed("CheckSessionHandleInvalid", "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    // The low 16 bits are the session number; the SessionHandle refuses 0, numbers beyond its
    // records and closed sessions.
    return m_vtrSessionHandleSet[*pnIndex]->CheckSessionInvalid(hSession & 0xFFFF);
}

RESULT SessionManager::CreateSession(CK_SLOT_ID ulSlotID, CK_FLAGS ulFlags, CK_SESSION_HANDLE* phSession)
{
    const char* const kFn = "CreateSession";
    if (phSession == nullptr) {
        return TraceStepFailed(kFn, "Check phSession", ERROR_INVALID_PARAMETER);
    }
    if (RESULT ulResult = CheckSlotID(kFn, ulSlotID); ulResult != 0) {
        return ulResult;
    }

    size_t nIndex = 0;
    if (!IsSessionHandleExistBySlot(ulSlotID, &nIndex)) {
        char* pszRawName = nullptr;
        if (m_pDeviceHandle->GetTokenNameBySlotID(ulSlotID, &pszRawName) != 0) {
            return TraceStepFailed(kFn, "GetTokenNameBySlotID", CKR_SLOT_ID_INVALID);
        }
        // The name is freed with delete[] when this scope ends, on every path; the SessionHandle
        // keeps its own copy in a fixed buffer.
        std::unique_ptr<char[]> pszTokenName(pszRawName);
        // The new object is held in a unique_ptr until it is known to be good, so the failure
        // return deletes it. release() then hands ownership to the vector, whose pointers the
        // destructor deletes.
        std::unique_ptr<SessionHandle> pSessionHandle(
            new (std::nothrow) SessionHandle(ulSlotID, pszTokenName.get()));
        // A slot whose token does not load gets no SessionHandle at all.
        if (!pSessionHandle || pSessionHandle->GetTokenHandle() == nullptr) {
            return TraceStepFailed(kFn, "new SessionHandle", CKR_HOST_MEMORY);
        }
        m_vtrSessionHandleSet.push_back(pSessionHandle.release());
        nIndex = m_vtrSessionHandleSet.size() - 1;
        TraceStepSuccess(kFn, "new SessionHandle");
    }
    // An existing SessionHandle is reused, together with the token it loaded with its first
    // session.
    SessionHandle* pSessionHandle = m_vtrSessionHandleSet[nIndex];

    unsigned long ulSessionID = 0;
    if (RESULT ulResult = pSessionHandle->CreateSession(ulFlags, &ulSessionID); ulResult != 0) {
        return TraceStepFailed(kFn, "SessionHandle::CreateSession", ulResult);
    }
    CK_SESSION_HANDLE hSession = 0;
    // This fails once the slot's numbers pass 0xFFFF, since they keep growing until
    // CloseAllSession: session 65536, for example, cannot be packed.
    if (RESULT ulResult = ConstructSessionHandleID(ulSlotID, ulSessionID, &hSession); ulResult != 0) {
        // The number cannot be handed out: the record must not linger as
        // an open session nobody can close.
        pSessionHandle->TakeBackSession(ulSessionID);
        return TraceStepFailed(kFn, "ConstructSessionHandleID", ulResult);
    }
    *phSession = hSession;
    TraceStepSuccess(kFn, "ConstructSessionHandleID");
    return 0;
}

RESULT SessionManager::CloseSession(CK_SESSION_HANDLE hSession)
{
    const char* const kFn = "CloseSession";
    unsigned long ulSlotID = 0;
    unsigned long ulSessionID = 0;
    // The handle is split here to get the session number, and split again inside
    // IsSessionHandleExist to find the slot.
    if (RESULT ulResult = GetSlotAndSessionFromSessionHandleID(hSession, &ulSlotID, &ulSessionID);
        ulResult != 0) {
        return TraceStepFailed(kFn, "Check ulSessionHandleID", ulResult);
    }
    size_t nIndex = 0;
    if (!IsSessionHandleExist(hSession, &nIndex)) {
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    // The SessionHandle itself refuses number 0, unknown numbers and sessions that are already
    // closed.
    if (RESULT ulResult = m_vtrSessionHandleSet[nIndex]->CloseSession(ulSessionID); ulResult != 0) {
        return TraceStepFailed(kFn, "SessionHandle::CloseSession", ulResult);
    }
    TraceStepSuccess(kFn, "SessionHandle::CloseSession");
    return 0;
}

RESULT SessionManager::CloseAllSession(CK_SLOT_ID ulSlotID)
{
    const char* const kFn = "CloseAllSession";
    if (RESULT ulResult = CheckSlotID(kFn, ulSlotID); ulResult != 0) {
        return ulResult;
    }
    size_t nIndex = 0;
    // A valid slot that never had a session has no SessionHandle, so it is refused with
    // CKR_SLOT_ID_INVALID.
    if (!IsSessionHandleExistBySlot(ulSlotID, &nIndex)) {
        return TraceStepFailed(kFn, "IsSessionHandleExistBySlot", CKR_SLOT_ID_INVALID);
    }
    RESULT ulResult = m_vtrSessionHandleSet[nIndex]->CloseAllSession();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SessionHandle::CloseAllSession", ulResult);
    }
    TraceStepSuccess(kFn, "SessionHandle::CloseAllSession");
    return 0;
}

RESULT SessionManager::GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SLOT_ID* pulSlotID, CK_FLAGS* pulFlags,
                                      bool* pbLogin)
{
    const char* const kFn = "GetSessionInfo";
    if (pulSlotID == nullptr || pulFlags == nullptr || pbLogin == nullptr) {
        return TraceStepFailed(kFn, "Check pulSlotID, pulFlags and pbLogin", ERROR_INVALID_PARAMETER);
    }
    size_t nIndex = 0;
    // Any failure, a closed session included, is reported to the caller as an invalid handle.
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    CK_FLAGS ulFlags = 0;
    bool bLogin = false;
    if (m_vtrSessionHandleSet[nIndex]->GetSessionInfo(hSession & 0xFFFF, &ulFlags, &bLogin) != 0) {
        return TraceStepFailed(kFn, "SessionHandle::GetSessionInfo", CKR_SESSION_HANDLE_INVALID);
    }
    *pulSlotID = (hSession >> 16) & 0xFFFF;
    *pulFlags = ulFlags;
    *pbLogin = bLogin;
    TraceStepSuccess(kFn, "SessionHandle::GetSessionInfo");
    return 0;
}

RESULT SessionManager::GetSessionCount(CK_SLOT_ID ulSlotID, CK_FLAGS ulMask, CK_ULONG* pulCount)
{
    const char* const kFn = "GetSessionCount";
    if (pulCount == nullptr) {
        return TraceStepFailed(kFn, "Check pulCount", ERROR_INVALID_PARAMETER);
    }
    if (RESULT ulResult = CheckSlotID(kFn, ulSlotID); ulResult != 0) {
        return ulResult;
    }
    // A valid slot without a SessionHandle has no sessions yet, so it reports 0 instead of
    // failing.
    size_t nIndex = 0;
    *pulCount = IsSessionHandleExistBySlot(ulSlotID, &nIndex)
                    ? m_vtrSessionHandleSet[nIndex]->GetSessionCount(ulMask)
                    : 0;
    return 0;
}

RESULT SessionManager::Login(CK_SESSION_HANDLE hSession, const unsigned char* pbyUserPIN, long nUserPINLength)
{
    const char* const kFn = "Login";
    if (pbyUserPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pbyUserPIN", CKR_ARGUMENTS_BAD);
    }
    if (nUserPINLength <= 0) {
        return TraceStepFailed(kFn, "Check nUserPINLength", CKR_ARGUMENTS_BAD);
    }
    size_t nIndex = 0;
    // The login belongs to the whole slot: every session of the slot sees the resulting state.
    if (RESULT ulResult = CheckSessionHandleInvalid(hSession, &nIndex); ulResult != 0) {
        return TraceStepFailed(kFn, "CheckSessionHandleInvalid", ulResult);
    }
    if (RESULT ulResult = m_vtrSessionHandleSet[nIndex]->Login(pbyUserPIN, nUserPINLength); ulResult != 0) {
        return TraceStepFailed(kFn, "SessionHandle::Login", ulResult);
    }
    TraceStepSuccess(kFn, "SessionHandle::Login");
    return 0;
}

RESULT SessionManager::Logout(CK_SESSION_HANDLE hSession)
{
    const char* const kFn = "Logout";
    size_t nIndex = 0;
    if (RESULT ulResult = CheckSessionHandleInvalid(hSession, &nIndex); ulResult != 0) {
        return TraceStepFailed(kFn, "CheckSessionHandleInvalid", ulResult);
    }
    SessionHandle* pSessionHandle = m_vtrSessionHandleSet[nIndex];
    // IsLogin reads the flag without calling Active, so a login that has idled past the timeout
    // still passes here and is then cleared by Logout.
    if (!pSessionHandle->IsLogin()) {
        return TraceStepFailed(kFn, "Check user login", CKR_USER_NOT_LOGGED_IN);
    }
    RESULT ulResult = pSessionHandle->Logout();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SessionHandle::Logout", ulResult);
    }
    TraceStepSuccess(kFn, "SessionHandle::Logout");
    return 0;
}

TokenHandle* SessionManager::GetTokenHandleBySessionHandleID(CK_SESSION_HANDLE hSession)
{
    size_t nIndex = 0;
    // Returns null for a bad or closed handle; the returned token stays owned by its
    // SessionHandle.
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {
        TraceStepFailed("GetTokenHandleBySessionHandleID", "CheckSessionHandleInvalid",
                        CKR_SESSION_HANDLE_INVALID);
        return nullptr;
    }
    return m_vtrSessionHandleSet[nIndex]->GetTokenHandle();
}
