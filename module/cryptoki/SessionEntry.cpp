// Session, login and random-number entry points.
#include <cstdint>

#include "core/storage/Container.h"
#include "core/token/ClientProfile.h"
#include "core/token/ResultCodes.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLimits.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/sessions/SessionManager.h"

namespace {

CK_STATE SessionState(CK_FLAGS ulFlags, bool bLogin)
{
    if ((ulFlags & CKF_RW_SESSION) != 0) {
        return bLogin ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    }
    return bLogin ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
}

// The checks of both random functions: a buffer and its length, then a
// session, which must be read/write unless the standard client profile is
// in effect.
CK_RV RequireRandomCall(const char* kFn, CK_SESSION_HANDLE hSession, const CK_BYTE* pbyData,
                        const char* pszDataLabel, CK_ULONG ulLength, const char* pszLengthLabel)
{
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, pszDataLabel, pbyData != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, pszLengthLabel, ulLength != 0 && IsEntryLength(ulLength), CKR_ARGUMENTS_BAD);
    _entrySession stSession;
    return RequireCryptoSession(kFn, pSessions, hSession, EntryLogin::kNotNeeded, &stSession);
}

}  // namespace

extern "C" {

P11_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                               CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession)
{
    EntryLock lock;
    const char* const kFn = "C_OpenSession";
    // The standard client profile takes them (NSS always passes both) and
    // never calls Notify: the token has no events to report.
    ENTRY_CHECK(kFn, "Don't support callback notify",
                (pApplication == nullptr && Notify == nullptr) || IsStandardProfile(), CKR_FUNCTION_FAILED);
    ENTRY_CHECK(kFn, "Check CKF_SERIAL_SESSION flag", (flags & CKF_SERIAL_SESSION) != 0, CKR_FUNCTION_FAILED);
    // Nowhere to put the handle: refused before a session is opened that
    // nobody could close.
    ENTRY_CHECK(kFn, "Check phSession", phSession != nullptr, CKR_ARGUMENTS_BAD);
    DeviceHandle* pDevice = nullptr;
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionSlot(kFn, slotID, &pDevice, &pSessions));
    CK_SESSION_HANDLE hSession = 0;
    ENTRY_RETURN(EntryResult(kFn, "CreateSession", pSessions->CreateSession(slotID, flags, &hSession)));
    *phSession = hSession;
    return CKR_OK;
}

P11_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    EntryLock lock;
    const char* const kFn = "C_CloseSession";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    return EntryResult(kFn, "CloseSession", pSessions->CloseSession(hSession));
}

P11_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    EntryLock lock;
    const char* const kFn = "C_CloseAllSessions";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    return EntryResult(kFn, "CloseSession", pSessions->CloseAllSession(slotID));
}

P11_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    EntryLock lock;
    const char* const kFn = "C_GetSessionInfo";
    // Checked before the session layer refreshes the slot's activity time.
    ENTRY_CHECK(kFn, "Check pInfo", pInfo != nullptr, CKR_ARGUMENTS_BAD);
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, &stSession));
    CK_SESSION_INFO stInfo = {};
    stInfo.slotID = stSession.ulSlotID;
    stInfo.state = SessionState(stSession.ulFlags, stSession.bLogin);
    stInfo.flags = stSession.ulFlags;
    stInfo.ulDeviceError = 0;
    *pInfo = stInfo;
    return CKR_OK;
}

P11_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                         CK_ULONG ulPinLen)
{
    EntryLock lock;
    const char* const kFn = "C_Login";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    // There is no security officer: only the user logs in.
    ENTRY_CHECK(kFn, "Check userType", userType == CKU_USER, CKR_FUNCTION_FAILED);
    ENTRY_CHECK(kFn, "Check pPin", pPin != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulPinLen", ulPinLen != 0, CKR_ARGUMENTS_BAD);
    // A length beyond 32 bits must not be cut into a small one that would
    // check the PIN's first bytes only; saturated, it is out of range below.
    const long nPinLen = ulPinLen > INT32_MAX ? INT32_MAX : static_cast<long>(ulPinLen);
    return EntryResult(kFn, "Login", pSessions->Login(hSession, pPin, nPinLen));
}

P11_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    EntryLock lock;
    const char* const kFn = "C_Logout";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    return EntryResult(kFn, "Login", pSessions->Logout(hSession));
}

P11_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen)
{
    EntryLock lock;
    const char* const kFn = "C_SeedRandom";
    ENTRY_RETURN(RequireRandomCall(kFn, hSession, pSeed, "Check pSeed", ulSeedLen, "Check ulSeedLen"));
    return EntryCheck(kFn, "SetRandomSeed", Container::SetRandomSeed(pSeed, ulSeedLen) == 0, CKR_FUNCTION_FAILED);
}

P11_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen)
{
    EntryLock lock;
    const char* const kFn = "C_GenerateRandom";
    ENTRY_RETURN(
        RequireRandomCall(kFn, hSession, pRandomData, "Check RandomData", ulRandomLen, "Check ulRandomLen"));
    return EntryCheck(kFn, "GetRandomData", Container::GetRandomData(pRandomData, ulRandomLen) == 0,
                      CKR_FUNCTION_FAILED);
}

}  // extern "C"
