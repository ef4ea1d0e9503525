// Destruction of one object: a secret key leaves its entry; a key,
// certificate or data object is cleared in its container (saved at once
// for token objects) and released, and a container left empty goes with
// its file.  Whether a token container is empty is decided on its file,
// re-read under the token folder's lock, so a pair another object or
// process wrote into it meanwhile is never deleted with it.
#include <memory>

#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/TokenFolderLock.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// The container field, the member and the labels of one destroyable
// object of a key or data container.
struct _destroyItem {
    int nType;
    const char* pszMissingLabel;
    const char* pszWriteLabel;
};

bool ItemOf(CK_ULONG ulObjectType, CK_ULONG ulObjectSpec, _destroyItem* pstItem)
{
    const bool bSign = ulObjectSpec == AT_SIGNATURE;
    switch (ulObjectType) {
    case OBJECT_CLASS_DATA:
        *pstItem = {DATAINFOID_VALUE, "Check pData is not NULL", "WriteFileInfo clear data."};
        return true;
    case OBJECT_CLASS_CERTIFICATE:
        *pstItem = bSign ? _destroyItem{KEYINFOID_CERTIFICATE, "Check certificate(AT_SIGNATURE) is NULL",
                                        "WriteFileInfo clear clear certificate(AT_SIGNATURE)"}
                         : _destroyItem{KEYINFOID_CERTIFICATE, "Check cert(AT_KEYEXCHANGE) is NULL",
                                        "WriteFileInfo clear cert(AT_KEYEXCHANGE)"};
        return true;
    case OBJECT_CLASS_PUBLIC_KEY:
        *pstItem = bSign ? _destroyItem{KEYINFOID_PUBLICKEY, "Check public keye(AT_SIGNATURE) is NULL",
                                        "WriteFileInfo clear public keye(AT_SIGNATURE)"}
                         : _destroyItem{KEYINFOID_PUBLICKEY, "Check public key(AT_KEYEXCHANGE) is NULL",
                                        "WriteFileInfo clear public key(AT_KEYEXCHANGE)"};
        return true;
    case OBJECT_CLASS_PRIVATE_KEY:
        *pstItem = {KEYINFOID_PRIVATEKEY, "Check private key is NULL", "WriteFileInfo clear privatekey"};
        return true;
    default:
        return false;
    }
}

bool MemberLoaded(const _containerObjectInfo& stEntry, CK_ULONG ulObjectType, bool bSign)
{
    switch (ulObjectType) {
    case OBJECT_CLASS_DATA: return static_cast<bool>(stEntry.pDataHandle);
    case OBJECT_CLASS_CERTIFICATE: return bSign ? static_cast<bool>(stEntry.pSignCertHandle)
                                                : static_cast<bool>(stEntry.pExchangeCertHandle);
    case OBJECT_CLASS_PUBLIC_KEY: return bSign ? static_cast<bool>(stEntry.pSignPubKeyHandle)
                                               : static_cast<bool>(stEntry.pExchangePubKeyHandle);
    default: return bSign ? static_cast<bool>(stEntry.pSignPriKeyHandle)
                          : static_cast<bool>(stEntry.pExchangePriKeyHandle);
    }
}

void ReleaseMember(_containerObjectInfo& stEntry, CK_ULONG ulObjectType, bool bSign)
{
    switch (ulObjectType) {
    case OBJECT_CLASS_DATA: stEntry.pDataHandle.reset(); break;
    case OBJECT_CLASS_CERTIFICATE: (bSign ? stEntry.pSignCertHandle : stEntry.pExchangeCertHandle).reset(); break;
    case OBJECT_CLASS_PUBLIC_KEY: (bSign ? stEntry.pSignPubKeyHandle : stEntry.pExchangePubKeyHandle).reset(); break;
    default: (bSign ? stEntry.pSignPriKeyHandle : stEntry.pExchangePriKeyHandle).reset(); break;
    }
}

bool HasMembers(const _containerObjectInfo& stEntry)
{
    return stEntry.pDataHandle || stEntry.pSignPubKeyHandle || stEntry.pSignPriKeyHandle || stEntry.pSignCertHandle ||
           stEntry.pExchangePubKeyHandle || stEntry.pExchangePriKeyHandle || stEntry.pExchangeCertHandle;
}

}  // namespace

RESULT TokenHandle::DestroyObject(CK_OBJECT_HANDLE ulObjectHandleID)
{
    const char* const kFn = "TokenHandle::DestroyObject";
    if (!bIsObjectHandleIDValid(ulObjectHandleID)) {
        return TraceStepFailed(kFn, "Check bIsObjectHandleIDInvalid", CKR_OBJECT_HANDLE_INVALID);
    }
    CK_ULONG ulSlot = 0;
    CK_ULONG ulType = 0;
    CK_ULONG ulSpec = 0;
    CK_ULONG ulID = 0;
    RESULT ulResult = GetObjectInfoFromObjectHandleID(ulObjectHandleID, &ulSlot, &ulType, &ulSpec, &ulID);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetObjectInfoFromObjectHandleID", ulResult);
    }
    const CK_ULONG ulPosition = ulID - 1;
    _containerObjectInfo& stEntry = m_vtrContainerObjectSet[ulPosition];
    if (ulType == OBJECT_CLASS_SECRET_KEY) {
        if (!stEntry.bIsSymKey) {
            return TraceStepFailed(kFn, "Check is symKey", CKR_OBJECT_HANDLE_INVALID);
        }
        ClearContainerObject(stEntry);
        TraceStepSuccess(kFn, "Destroy symKey");
        return 0;
    }
    if (ulType != OBJECT_CLASS_DATA && ulSpec != AT_SIGNATURE && ulSpec != AT_KEYEXCHANGE) {
        return TraceStepFailed(kFn, "Check ulObjectSpec", CKR_OBJECT_HANDLE_INVALID);
    }
    if (stEntry.bIsSymKey) {
        return TraceStepFailed(kFn, "Check is not symKey", CKR_OBJECT_HANDLE_INVALID);
    }
    Container* pContainer = stEntry.pContainerHandle.get();
    if (pContainer == nullptr) {
        return TraceStepFailed(kFn, "CreateRegisteredContainer", CKR_OBJECT_HANDLE_INVALID);
    }
    _destroyItem stItem = {};
    if (!ItemOf(ulType, ulSpec, &stItem)) {
        return TraceStepFailed(kFn, "Check ulObjectType", CKR_OBJECT_HANDLE_INVALID);
    }
    const bool bSign = ulSpec == AT_SIGNATURE;
    if (!MemberLoaded(stEntry, ulType, bSign)) {
        return TraceStepFailed(kFn, stItem.pszMissingLabel, CKR_OBJECT_HANDLE_INVALID);
    }
    // Session objects live in memory only: their container is cleared there.
    const int nKeyUsage = ulType == OBJECT_CLASS_DATA ? 0 : static_cast<int>(ulSpec);
    ulResult = pContainer->WriteFileInfo(nKeyUsage, nullptr, 0, stItem.nType, pContainer->m_bIsToken);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, stItem.pszWriteLabel, CKR_FUNCTION_FAILED);
    }
    if (ulType == OBJECT_CLASS_PRIVATE_KEY) {
        DropHeldKeys(pContainer);
    }
    ReleaseMember(stEntry, ulType, bSign);

    // A session container is empty when no object is left in it; a token
    // container when its file, read now under the lock, holds nothing.
    if (!pContainer->m_bIsToken) {
        if (!HasMembers(stEntry) && pContainer->IsEmptyContainer()) {
            TRACE(QYRA_LOG_INFO, "pContainer is Empty");
            ReleaseContainerEntry(ulPosition);
        }
        TraceStepSuccess(kFn, "Destroy object");
        return 0;
    }
    bool bRemoved = false;
    {
        TokenFolderLock stLock;
        ulResult = stLock.LockToken(m_szTokenName);
        if (ulResult == 0) {
            pContainer->m_bReload = true;
            ulResult = pContainer->ParseContainerFile(nullptr);
        }
        if (ulResult == 0 && pContainer->IsEmptyContainer()) {
            TRACE(QYRA_LOG_INFO, "pContainer is Empty");
            if (!Container::UnregisterContainer(m_szTokenName, pContainer->m_szContainerName)) {
                return TraceStepFailed(kFn, "UnregisterContainer", CKR_FUNCTION_FAILED);
            }
            bRemoved = true;
        }
    }
    // The object is gone from the file either way; a container that could
    // not be re-read stays for the next opening of the token to look at.
    if (bRemoved) {
        ReleaseContainerEntry(ulPosition);
    }
    TraceStepSuccess(kFn, "Destroy object");
    return 0;
}
