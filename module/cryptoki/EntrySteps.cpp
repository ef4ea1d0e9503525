/*
 * Shared guard steps of the entry points. Each step fetches or reads one thing (the global session
 * manager, the slot table, a slot, a session's info or its token) and reports it as one traced
 * EntryCheck, so a failing step returns the code the entry point passes on. The combined steps
 * chain single steps with ENTRY_RETURN and stop at the first failure, so their order decides which
 * code a caller sees when several checks would fail. All session facts go into one _entrySession
 * that the caller owns and reads after the step has passed.
 */
#include "module/cryptoki/EntrySteps.h"

#include "core/token/ClientProfile.h"
#include "core/token/DeviceHandle.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/GlobalData.h"
#include "module/sessions/SessionManager.h"

// The pointer is stored before the check, so on failure the caller's variable holds null rather
// than an older value.
CK_RV RequireSessionManager(const char* kFn, SessionManager** ppSessions)
{
    *ppSessions = GlobalData::GetGlobalSessionManager();
    return EntryCheck(kFn, "Check globalSessionManager", *ppSessions != nullptr,
                      CKR_CRYPTOKI_NOT_INITIALIZED);
}

CK_RV RequireDevice(const char* kFn, const char* pszLabel, DeviceHandle** ppDevice)
{
    *ppDevice = GlobalData::GetGlobalDeviceHandle();
    return EntryCheck(kFn, pszLabel, *ppDevice != nullptr, CKR_CRYPTOKI_NOT_INITIALIZED);
}

CK_RV RequireSlot(const char* kFn, DeviceHandle* pDevice, CK_SLOT_ID slotID)
{
    return EntryCheck(kFn, "Check slotID", pDevice->bIsSlotInvalid(slotID), CKR_SLOT_ID_INVALID);
}

CK_RV RequireSessionSlot(const char* kFn, CK_SLOT_ID slotID, DeviceHandle** ppDevice,
                         SessionManager** ppSessions)
{
    // The device comes first, the manager second and the slot last: an uninitialised module
    // answers 0x190 before any slot is looked at. RequireSlot can dereference *ppDevice only
    // because RequireDevice has passed.
    ENTRY_RETURN(RequireDevice(kFn, "Check globalDeviceHandle", ppDevice));
    ENTRY_RETURN(RequireSessionManager(kFn, ppSessions));
    return RequireSlot(kFn, *ppDevice, slotID);
}

CK_RV RequireSessionInfo(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                         _entrySession* pSession)
{
    // GetSessionInfo writes slot, flags and login state straight into the caller's record, and any
    // nonzero result counts as a failure.
    RESULT ulResult =
        pSessions->GetSessionInfo(hSession, &pSession->ulSlotID, &pSession->ulFlags, &pSession->bLogin);
    return EntryCheck(kFn, "GetSessionInfo", ulResult == 0, CKR_SESSION_HANDLE_INVALID);
}

CK_RV RequireReadWrite(const char* kFn, const _entrySession& stSession)
{
    return EntryCheck(kFn, "Check session rw attribute", (stSession.ulFlags & CKF_RW_SESSION) != 0,
                      CKR_SESSION_READ_ONLY);
}

CK_RV RequireLogin(const char* kFn, const _entrySession& stSession, const char* pszLabel)
{
    return EntryCheck(kFn, pszLabel, stSession.bLogin, CKR_USER_NOT_LOGGED_IN);
}

CK_RV RequireSessionToken(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                          _entrySession* pSession)
{
    // The pointer is written even when it is null, so a failed lookup leaves pTokenHandle null in
    // the record.
    pSession->pTokenHandle = pSessions->GetTokenHandleBySessionHandleID(hSession);
    return EntryCheck(kFn, "GetTokenHandleBySessionHandleID", pSession->pTokenHandle != nullptr,
                      CKR_SESSION_HANDLE_INVALID);
}

CK_RV RequireObjectSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                           EntryAccess eAccess, _entrySession* pSession)
{
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, pSession));
    // Read-only access skips the flag test, so a search may run in a read-only session.
    if (eAccess == EntryAccess::kReadWrite) {
        ENTRY_RETURN(RequireReadWrite(kFn, *pSession));
    }
    return RequireSessionToken(kFn, pSessions, hSession, pSession);
}

CK_RV RequireReadWriteSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                              EntryLogin eLogin, _entrySession* pSession)
{
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, pSession));
    // Login is checked before the read/write flag, so a logged-out read-only session gets 0x101,
    // not 0xB5.
    if (eLogin == EntryLogin::kNeeded) {
        ENTRY_RETURN(RequireLogin(kFn, *pSession));
    }
    return RequireReadWrite(kFn, *pSession);
}

CK_RV RequireCryptoSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                           EntryLogin eLogin, _entrySession* pSession)
{
    // Outside the standard profile these calls also need a read/write session.
    if (!IsStandardProfile()) {
        return RequireReadWriteSession(kFn, pSessions, hSession, eLogin, pSession);
    }
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, pSession));
    if (eLogin == EntryLogin::kNeeded) {
        ENTRY_RETURN(RequireLogin(kFn, *pSession));
    }
    // This path never looks up the token, so pTokenHandle keeps whatever the caller put there.
    return CKR_OK;
}
