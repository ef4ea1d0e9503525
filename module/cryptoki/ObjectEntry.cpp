// Object entry points: creation, destruction, search, key generation and unwrapping.
// Destruction, key generation and unwrapping are not offered yet: each
// answers CKR_FUNCTION_NOT_SUPPORTED.
#include "core/token/ClientProfile.h"
#include "core/token/ResultCodes.h"
#include "core/token/TokenHandle.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/cryptoki/EntryTemplate.h"
#include "module/sessions/SessionManager.h"

extern "C" {

P11_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject)
{
    EntryLock lock;
    const char* const kFn = "C_CreateObject";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    ENTRY_RETURN(RequireObjectSession(kFn, pSessions, hSession, EntryAccess::kReadWrite, &stSession));
    CK_OBJECT_CLASS ulClass = 0;
    ENTRY_RETURN(GetAttributeTypeFromAttributeList(pTemplate, ulCount, &ulClass));
    CK_BBOOL bIsPrivate = CK_FALSE;
    ENTRY_RETURN(GetIsPrivateFromAttributeList(pTemplate, ulCount, &bIsPrivate));
    TokenHandle& token = *stSession.pTokenHandle;
    // The token layer refuses a null phObject and writes it on success only.
    switch (ulClass) {
    case CKO_DATA:
        return EntryFail(kFn, "Unsupport CKO_DATA now", CKR_ATTRIBUTE_TYPE_INVALID);
    case CKO_CERTIFICATE:
        ENTRY_RETURN(EntryResult(kFn, "CreateCertificateObjectByAttributes",
                                 token.CreateCertificateObjectByAttributes(pTemplate, ulCount, phObject)));
        break;
    case CKO_PUBLIC_KEY:
        ENTRY_RETURN(EntryResult(kFn, "CreatePublicKeyObjectByAttributes",
                                 token.CreatePublicKeyObjectByAttributes(pTemplate, ulCount, phObject)));
        break;
    case CKO_PRIVATE_KEY:
        ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user login state"));
        ENTRY_RETURN(EntryResult(kFn, "CreatePrivateKeyObjectByAttributes",
                                 token.CreatePrivateKeyObjectByAttributes(pTemplate, ulCount, phObject)));
        break;
    case CKO_SECRET_KEY:
        if (bIsPrivate == CK_TRUE) {
            ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user login state"));
        }
        ENTRY_RETURN(EntryResult(kFn, "CreateSymKeyObjectByAttributes",
                                 token.CreateSymKeyObjectByAttributes(pTemplate, ulCount, phObject)));
        break;
    default:
        return EntryFail(kFn, "Check ulObjectType", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    return CKR_OK;
}

P11_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    EntryLock lock;
    const char* const kFn = "C_FindObjectsInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    ENTRY_RETURN(RequireObjectSession(kFn, pSessions, hSession, EntryAccess::kReadOnly, &stSession));
    // The standard client profile searches every class the session may see
    // for a template without a class, and nothing for a class the token
    // has no objects of; both need no login.
    SearchScope eScope = SearchScope::kTemplateClass;
    if (IsStandardProfile()) {
        ENTRY_RETURN(GetStandardSearchScope(pTemplate, ulCount, &eScope));
    }
    if (eScope == SearchScope::kTemplateClass) {
        CK_OBJECT_CLASS ulClass = 0;
        ENTRY_RETURN(GetAttributeTypeFromAttributeList(pTemplate, ulCount, &ulClass));
        CK_BBOOL bIsPrivate = CK_FALSE;
        ENTRY_RETURN(GetIsPrivateFromAttributeList(pTemplate, ulCount, &bIsPrivate));
        ENTRY_CHECK(kFn, "Check ulObjectType", ulClass <= CKO_SECRET_KEY, CKR_ATTRIBUTE_TYPE_INVALID);
        ENTRY_CHECK(kFn, "Unsupport CKO_DATA now", ulClass != CKO_DATA, CKR_ATTRIBUTE_TYPE_INVALID);
        if (ulClass == CKO_PRIVATE_KEY || (ulClass == CKO_SECRET_KEY && bIsPrivate == CK_TRUE)) {
            ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user login state"));
        }
    }
    return EntryResult(kFn, "FindObjectInit", pSessions->FindObjectInit(hSession, pTemplate, ulCount, eScope));
}

P11_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount)
{
    EntryLock lock;
    const char* const kFn = "C_FindObjects";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check ulMaxObjectCount", ulMaxObjectCount != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulObjectCount", pulObjectCount != nullptr, CKR_ARGUMENTS_BAD);
    _entrySession stSession;
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, &stSession));
    // Whatever the session layer refuses reaches the caller as a bad
    // session; template faults are refused by C_FindObjectsInit already.
    CK_ULONG ulFound = 0;
    ENTRY_CHECK(kFn, "FindObjects", pSessions->FindObjects(hSession, phObject, ulMaxObjectCount, &ulFound) == 0,
                CKR_SESSION_HANDLE_INVALID);
    *pulObjectCount = ulFound;
    return CKR_OK;
}

P11_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    EntryLock lock;
    const char* const kFn = "C_FindObjectsFinal";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, &stSession));
    ENTRY_CHECK(kFn, "FindObjectsFinal", pSessions->FindObjectsFinal(hSession) == 0, CKR_SESSION_HANDLE_INVALID);
    return CKR_OK;
}

P11_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // extern "C"
