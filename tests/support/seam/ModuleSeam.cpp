// Test hooks of the seam module (the module's own objects plus these two
// functions): secret keys appended to a session's token as key creation
// appends them, and an object entry emptied as a destruction in another
// session empties it. Declared for the tests in support/SeamModule.h.
#include <cstdint>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "core/objects/SymKeyHandle.h"
#include "core/token/TokenHandle.h"
#include "module/cryptoki/GlobalData.h"
#include "module/sessions/SessionManager.h"

namespace {

TokenHandle* SessionToken(CK_SESSION_HANDLE hSession)
{
    SessionManager* pSessions = GlobalData::GetGlobalSessionManager();
    return pSessions != nullptr ? pSessions->GetTokenHandleBySessionHandleID(hSession) : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) CK_RV TesseraSeamAddSecretKey(CK_SESSION_HANDLE hSession, uint32_t uAlgID,
                                                                     const uint8_t* pbyKey, CK_ULONG ulKeyLen,
                                                                     CK_ULONG ulFlags, CK_OBJECT_HANDLE* phKey)
{
    TokenHandle* pToken = SessionToken(hSession);
    if (pToken == nullptr || phKey == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    TokenObjectPtr<SymKeyHandle> pKey(new SymKeyHandle());
    if (pKey->InitKeyHandle(uAlgID, 1) != 0 || pKey->SetData(pbyKey, static_cast<long>(ulKeyLen)) != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    pKey->m_ulFlags = ulFlags;
    _containerObjectInfo stEntry;
    stEntry.pSymKeyHandle = std::move(pKey);
    stEntry.bIsSymKey = true;
    pToken->m_vtrContainerObjectSet.push_back(std::move(stEntry));
    return pToken->ConstructObjectHandleID(OBJECT_CLASS_SECRET_KEY, 0, pToken->m_vtrContainerObjectSet.size(), phKey);
}

__attribute__((visibility("default"))) CK_RV TesseraSeamEmptyObject(CK_SESSION_HANDLE hSession,
                                                                    CK_OBJECT_HANDLE hObject)
{
    TokenHandle* pToken = SessionToken(hSession);
    if (pToken == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    return pToken->EmptyObjectEntry(hObject & 0xFFFF);
}

}  // extern "C"
