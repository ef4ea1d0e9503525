// Attribute reading: C_GetAttributeValue.
#include "core/objects/DataHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/Records.h"
#include "core/token/ResultCodes.h"
#include "core/token/TokenHandle.h"
#include "module/cryptoki/AttributeReaders.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/sessions/SessionManager.h"

extern "C" {

// Reads the attributes of one object through a session that may be read-only; the object's class
// decides whether a login is needed before any value is handed out.
P11_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount)
{
    EntryLock lock;
    const char* const kFn = "C_GetAttributeValue";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    _entrySession stSession;
    ENTRY_RETURN(RequireObjectSession(kFn, pSessions, hSession, EntryAccess::kReadOnly, &stSession));
    CK_ULONG ulClass = 0;
    void* pObject = nullptr;
    // The token maps the handle to its class and object pointer; any nonzero result is reported as
    // CKR_OBJECT_HANDLE_INVALID.
    ENTRY_CHECK(kFn, "GetObjectHandleByObjectHandle",
                stSession.pTokenHandle->GetObjectHandleByObjectHandle(hObject, &ulClass, &pObject) == 0,
                CKR_OBJECT_HANDLE_INVALID);
    if (ulClass == CKO_PRIVATE_KEY) {
        ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user log in if CKO_PRIVATE_KEY"));
    }
    // The cast relies on the class from the lookup; a secret key needs a login only when it is
    // marked private, and no class other than these three is checked for login here.
    if (ulClass == CKO_SECRET_KEY && static_cast<SymKeyHandle*>(pObject)->m_bIsPrivate) {
        ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user log in if CKO_SECRET_KEY"));
    }
    // Handles are predictable: a private data object is read after login only.
    if (ulClass == CKO_DATA && (static_cast<DataHandle*>(pObject)->m_ulFlags & OBJ_FLAG_PRIVATE) != 0) {
        ENTRY_RETURN(RequireLogin(kFn, stSession, "Check user log in if CKO_DATA"));
    }
    // Every attribute of the template is answered even after one fails; the first failure code is
    // returned.
    return GetObjectAttributes(ulClass, pObject, pTemplate, ulCount);
}

}  // extern "C"
