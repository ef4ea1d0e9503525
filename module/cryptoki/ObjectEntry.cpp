// Object entry points: creation, destruction, search, key generation and unwrapping.
// Session objects made here are recorded with the session that made them,
// which takes them along when it closes.
#include "core/objects/DataHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/ClientProfile.h"
#include "core/token/ResultCodes.h"
#include "core/token/TokenHandle.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLimits.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/cryptoki/EntryTemplate.h"
#include "module/sessions/SessionHandleID.h"
#include "module/sessions/SessionManager.h"

namespace {

// A session object just handed out belongs to the session that made it.
void KeepSessionObject(TokenHandle& token, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    // Both IDs start at 0 and are filled only by a decode that returns 0. The slot ID is decoded
    // but not used.
    unsigned long ulSlotID = 0;
    unsigned long ulSessionID = 0;
    // When the handle does not decode, no owner is set and the entry point still returns CKR_OK.
    if (GetSlotAndSessionFromSessionHandleID(hSession, &ulSlotID, &ulSessionID) == 0) {
        token.SetSessionObjectOwner(hObject, ulSessionID);
    }
}

// Whether destroying the object needs the slot logged in: private keys,
// and data and secret-key objects marked private.  Handles are
// predictable, so without this any program could delete private keys.
bool DestroyNeedsLogin(TokenHandle& token, CK_OBJECT_HANDLE hObject)
{
    CK_ULONG ulClass = 0;
    void* pObject = nullptr;
    // An unknown handle or a null object yields false, so no login is asked for and
    // token.DestroyObject alone decides the result for that handle.
    if (token.GetObjectHandleByObjectHandle(hObject, &ulClass, &pObject) != 0 || pObject == nullptr) {
        return false;
    }
    // The class reported by GetObjectHandleByObjectHandle decides how pObject is cast, so the two
    // must agree for the casts below to read the right type.
    switch (ulClass) {
    case CKO_PRIVATE_KEY: return true;
    case CKO_DATA: return (static_cast<DataHandle*>(pObject)->m_ulFlags & OBJ_FLAG_PRIVATE) != 0;
    case CKO_SECRET_KEY: return static_cast<SymKeyHandle*>(pObject)->m_bIsPrivate;
    // Certificates, public keys and any other class are destroyed without login.
    default: return false;
    }
}

}  // namespace

extern "C" {

P11_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject)
{
    EntryLock lock;
    const char* const kFn = "C_CreateObject";
    SessionManager* pSessions = nullptr;
    // The session manager is checked first, so an uninitialised module answers 0x190 before any
    // argument or session check.
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    // Creation needs a read/write session (0xB5 otherwise) and the session's token, which the
    // switch below uses through stSession.pTokenHandle.
    ENTRY_RETURN(RequireObjectSession(kFn, pSessions, hSession, EntryAccess::kReadWrite, &stSession));
    CK_OBJECT_CLASS ulClass = 0;
    // Template faults are found here, after the session checks. A null template or a count of 0
    // therefore gives 0x7 only to a valid read/write session; any other session gets its session
    // error first.
    ENTRY_RETURN(GetAttributeTypeFromAttributeList(pTemplate, ulCount, &ulClass));
    CK_BBOOL bIsPrivate = CK_FALSE;
    // This is parsed for every class but read only in the secret-key branch.
    ENTRY_RETURN(GetIsPrivateFromAttributeList(pTemplate, ulCount, &bIsPrivate));
    TokenHandle& token = *stSession.pTokenHandle;
    // The token layer refuses a null phObject and writes it on success only.
    switch (ulClass) {
    // Data objects are refused before any token call.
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
        // Private keys always need the slot logged in; certificates and public keys never do.
        ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user login state"));
        ENTRY_RETURN(EntryResult(kFn, "CreatePrivateKeyObjectByAttributes",
                                 token.CreatePrivateKeyObjectByAttributes(pTemplate, ulCount, phObject)));
        break;
    case CKO_SECRET_KEY:
        // Only a CKA_PRIVATE byte of exactly 1 asks for login. A value of 0, a missing attribute
        // or any other byte lets a logged-out session create the key.
        if (bIsPrivate == CK_TRUE) {
            ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user login state"));
        }
        ENTRY_RETURN(EntryResult(kFn, "CreateSymKeyObjectByAttributes",
                                 token.CreateSymKeyObjectByAttributes(pTemplate, ulCount, phObject)));
        break;
    default:
        // Any class outside the four handled ones gets CKR_ATTRIBUTE_TYPE_INVALID, the same code
        // as data objects.
        return EntryFail(kFn, "Check ulObjectType", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    // This line is reached only after one of the create calls succeeded, since every failure
    // returns above. *phObject then holds the new handle, and each created object is passed to
    // KeepSessionObject.
    KeepSessionObject(token, hSession, *phObject);
    return CKR_OK;
}

P11_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    EntryLock lock;
    const char* const kFn = "C_DestroyObject";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    // Destruction needs a read/write session even for objects that need no login.
    ENTRY_RETURN(RequireObjectSession(kFn, pSessions, hSession, EntryAccess::kReadWrite, &stSession));
    TokenHandle& token = *stSession.pTokenHandle;
    // The object is looked up before it is destroyed, so the login test sees its class and its
    // private marking.
    if (DestroyNeedsLogin(token, hObject)) {
        ENTRY_RETURN(RequireLogin(kFn, stSession));
    }
    // The token's result for the destroy is returned widened, and 0 becomes CKR_OK.
    return EntryResult(kFn, "DestroyObject", token.DestroyObject(hObject));
}

P11_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    EntryLock lock;
    const char* const kFn = "C_FindObjectsInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    // A read-only session may start a search.
    ENTRY_RETURN(RequireObjectSession(kFn, pSessions, hSession, EntryAccess::kReadOnly, &stSession));
    // The standard client profile searches every class the session may see
    // for a template without a class, and nothing for a class the token
    // has no objects of; both need no login.
    SearchScope eScope = SearchScope::kTemplateClass;
    // Outside the standard profile eScope stays kTemplateClass, so the template must name a class.
    if (IsStandardProfile()) {
        ENTRY_RETURN(GetStandardSearchScope(pTemplate, ulCount, &eScope));
    }
    // Example: a template with CKA_CLASS = CKO_SECRET_KEY and CKA_PRIVATE = 1 passes both class
    // checks and then needs login, while CKO_CERTIFICATE needs none.
    if (eScope == SearchScope::kTemplateClass) {
        CK_OBJECT_CLASS ulClass = 0;
        ENTRY_RETURN(GetAttributeTypeFromAttributeList(pTemplate, ulCount, &ulClass));
        CK_BBOOL bIsPrivate = CK_FALSE;
        ENTRY_RETURN(GetIsPrivateFromAttributeList(pTemplate, ulCount, &bIsPrivate));
        // In the standard profile a class above CKO_SECRET_KEY never reaches this check, because
        // its scope is kNothing. In the other profile it is refused here.
        ENTRY_CHECK(kFn, "Check ulObjectType", ulClass <= CKO_SECRET_KEY, CKR_ATTRIBUTE_TYPE_INVALID);
        // CKO_DATA (0) passes the range test, so it has to be refused separately.
        ENTRY_CHECK(kFn, "Unsupport CKO_DATA now", ulClass != CKO_DATA, CKR_ATTRIBUTE_TYPE_INVALID);
        if (ulClass == CKO_PRIVATE_KEY || (ulClass == CKO_SECRET_KEY && bIsPrivate == CK_TRUE)) {
            ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user login state"));
        }
    }
    // The session layer receives the scope together with the template and count.
    return EntryResult(kFn, "FindObjectInit", pSessions->FindObjectInit(hSession, pTemplate, ulCount, eScope));
}

P11_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount)
{
    EntryLock lock;
    const char* const kFn = "C_FindObjects";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    // A maximum of 0 is refused before the session is read.
    ENTRY_CHECK(kFn, "Check ulMaxObjectCount", ulMaxObjectCount != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulObjectCount", pulObjectCount != nullptr, CKR_ARGUMENTS_BAD);
    _entrySession stSession;
    // Only the session info is checked; a search continues without the read/write flag or the
    // token.
    ENTRY_RETURN(RequireSessionInfo(kFn, pSessions, hSession, &stSession));
    // Whatever the session layer refuses reaches the caller as a bad
    // session; template faults are refused by C_FindObjectsInit already.
    CK_ULONG ulFound = 0;
    // Any nonzero result of FindObjects becomes 0xB3, and the count is written only when the call
    // returned 0.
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
    // As in C_FindObjects, every refusal from the session layer is reported as 0xB3.
    ENTRY_CHECK(kFn, "FindObjectsFinal", pSessions->FindObjectsFinal(hSession) == 0, CKR_SESSION_HANDLE_INVALID);
    return CKR_OK;
}

P11_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                   CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                   CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    EntryLock lock;
    const char* const kFn = "C_GenerateKeyPair";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    // All argument checks run before the session is read, so a null output pointer gives 0x7 even
    // for a closed session.
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pPublicKeyTemplate", pPublicKeyTemplate != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulPublicKeyAttributeCount",
                ulPublicKeyAttributeCount != 0 && IsEntryLength(ulPublicKeyAttributeCount), CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pPrivateKeyTemplate", pPrivateKeyTemplate != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulPrivateKeyAttributeCount",
                ulPrivateKeyAttributeCount != 0 && IsEntryLength(ulPrivateKeyAttributeCount), CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check phPublicKey", phPublicKey != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check phPrivateKey", phPrivateKey != nullptr, CKR_ARGUMENTS_BAD);
    _entrySession stSession;
    // Login is checked before the read/write flag, and the token is then fetched in a separate
    // step.
    ENTRY_RETURN(RequireReadWriteSession(kFn, pSessions, hSession, EntryLogin::kNeeded, &stSession));
    ENTRY_RETURN(RequireSessionToken(kFn, pSessions, hSession, &stSession));
    TokenHandle& token = *stSession.pTokenHandle;
    // Both handles or neither: the token layer writes them together on
    // success only.
    ENTRY_RETURN(EntryResult(kFn, "GenerateKeyPairByAttributes",
                             token.GenerateKeyPairByAttributes(pMechanism, pPublicKeyTemplate,
                                                               ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                                                               ulPrivateKeyAttributeCount, phPublicKey,
                                                               phPrivateKey)));
    // Only the private key is recorded with the session; the public key handle written to
    // *phPublicKey is not passed to KeepSessionObject.
    KeepSessionObject(token, hSession, *phPrivateKey);
    return CKR_OK;
}

P11_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                             CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
    EntryLock lock;
    const char* const kFn = "C_UnwrapKey";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pWrappedKey", pWrappedKey != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulWrappedKeyLen", ulWrappedKeyLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pTemplate", pTemplate != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulAttributeCount", ulAttributeCount != 0 && IsEntryLength(ulAttributeCount),
                CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check phKey", phKey != nullptr, CKR_ARGUMENTS_BAD);
    _entrySession stSession;
    // Same session order as key pair generation: info, login, read/write flag, then the token.
    ENTRY_RETURN(RequireReadWriteSession(kFn, pSessions, hSession, EntryLogin::kNeeded, &stSession));
    ENTRY_RETURN(RequireSessionToken(kFn, pSessions, hSession, &stSession));
    TokenHandle& token = *stSession.pTokenHandle;
    ENTRY_RETURN(EntryResult(kFn, "UnWrapKey",
                             token.UnWrapKey(pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                                             ulAttributeCount, phKey)));
    // This line is reached only after UnWrapKey returned 0, so *phKey holds the new key's handle.
    KeepSessionObject(token, hSession, *phKey);
    return CKR_OK;
}

}  // extern "C"
