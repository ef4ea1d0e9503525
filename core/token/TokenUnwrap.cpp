// Unwrapping: a key pair that arrives encrypted under a container's own
// exchange key replaces the container's pair of the CKA_ID's key spec.
//
// The call works on a private key object of its own, built from the
// container, and writes the new pair, the template's flags and label in
// one saving write (token containers; session containers keep them in
// memory).  Only then do the entry's objects take the new state, the public
// key object included.  On failure the container, its unsaved fields, its
// file and the entry's objects are as they were.
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/token/EntryObjects.h"
#include "core/token/TemplateReaders.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"

namespace {

// Imports the envelope into the working object and writes the flags and
// label it takes from the template, all unsaved.  Inside the caller's
// rollback.
RESULT ImportPair(const char* kFn, Container& container, PrivateKeyHandle& key, const uint8_t* pbyWrapped,
                  long nWrapped, const _keyPairTemplateInfo& stTemplate)
{
    // The import writes unsaved; the caller's last write saves it all.
    key.m_bIsToken = false;
    int nKeyBits = 0;
    RESULT ulResult = key.ImportEncyptedPrivateKey(pbyWrapped, nWrapped, &nKeyBits);
    // The container decides what the object is.
    key.m_bIsToken = container.m_bIsToken;
    if (ulResult != 0) {
        // The envelope did not give a key pair of this exchange key.
        return TraceStepFailed(kFn, "pPrivateKey->ImportEncyptedPrivateKey", CKR_WRAPPED_KEY_INVALID);
    }
    key.m_ulFlags = stTemplate.ulFlags;
    if (stTemplate.pbyLabel) {
        ulResult = key.SetLabel(stTemplate.pbyLabel.get(), static_cast<long>(stTemplate.ulLabelLength));
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "SetLabel", CKR_HOST_MEMORY);
        }
    }
    const int nKeySpec = static_cast<int>(key.m_uKeySpec);
    const uint32_t uFlags = static_cast<uint32_t>(key.m_ulFlags);
    ulResult = container.WriteFileInfo(nKeySpec, reinterpret_cast<const unsigned char*>(&uFlags), sizeof(uFlags),
                                       KEYINFOID_PRIVATEKEY_FLAG, false);
    if (ulResult == 0 && key.m_stLabel.cbData != 0) {
        ulResult = container.WriteFileInfo(nKeySpec, key.m_stLabel.pbData, static_cast<int>(key.m_stLabel.cbData),
                                           KEYINFOID_PRIVATEKEY_LABEL, false);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "pPrivateKey->SynToContainer", CKR_FUNCTION_FAILED);
    }
    return 0;
}

}  // namespace

RESULT TokenHandle::UnWrapKey(const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE /*hUnwrappingKey*/,
                              const CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, const CK_ATTRIBUTE* pTemplate,
                              CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey)
{
    const char* const kFn = "TokenHandle::UnWrapKey";
    if (pMechanism == nullptr || pWrappedKey == nullptr || phKey == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    if (pMechanism->mechanism != CKM_RSA_PKCS && pMechanism->mechanism != CKM_SM2_CRYPT) {
        return TraceStepFailed(kFn, "pMechanism->mechanism", CKR_MECHANISM_INVALID);
    }
    // The import takes the length as an int: it is checked in 64 bits.
    if (ulWrappedKeyLen == 0 || ulWrappedKeyLen > static_cast<CK_ULONG>(INT_MAX)) {
        return TraceStepFailed(kFn, "Check ulWrappedKeyLen", CKR_WRAPPED_KEY_LEN_RANGE);
    }
    _keyPairTemplateInfo stTemplate;
    RESULT ulResult = GetPriKeyInfoFromAttributeList(pTemplate, ulAttributeCount, &stTemplate);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetPriKeyInfoFromAttributeList", ulResult);
    }
    if (!stTemplate.pszContainerName) {
        return TraceStepFailed(kFn, "Check ckID", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    CK_ULONG ulPosition = 0;
    if (!bIsContainerExists(stTemplate.pszContainerName.get(), &ulPosition) ||
        m_vtrContainerObjectSet[ulPosition].pContainerHandle->m_bIsDataFile) {
        return TraceStepFailed(kFn, "Check pszContainerName not exist", CKR_FUNCTION_FAILED);
    }
    const int nKeySpec = static_cast<int>(stTemplate.ulKeySpec);
    CK_OBJECT_HANDLE hKey = 0;
    ulResult = ConstructObjectHandleID(CKO_PRIVATE_KEY, stTemplate.ulKeySpec, ulPosition + 1, &hKey);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ConstructObjectHandleID", CKR_FUNCTION_FAILED);
    }
    Container& container = *m_vtrContainerObjectSet[ulPosition].pContainerHandle;
    // A working object as the container holds the key now; the entry's
    // objects change only once everything is written.
    PrivateKeyHandle* pBuilt = nullptr;
    ulResult = container.GetPriKeyHandle(nKeySpec, container.m_bIsToken, &pBuilt);
    std::unique_ptr<PrivateKeyHandle> pKey(pBuilt);
    if (ulResult != 0 || !pKey->bIsValid()) {
        return TraceStepFailed(kFn, "pContainer->GetPriKeyHandle", CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<PublicKeyHandle> pPublic;
    {
        ContainerRollback stRollback(container);
        ulResult = stRollback.Begin();
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "ContainerRollback", ulResult);
        }
        // The import takes the whole envelope: its length fits an int.
        ulResult = ImportPair(kFn, container, *pKey, pWrappedKey, static_cast<long>(ulWrappedKeyLen), stTemplate);
        if (ulResult != 0) {
            return ulResult;
        }
        // A loaded public key object is built again from what is now
        // stored: the new key, its size, a missing label read as empty.
        _containerObjectInfo& stEntry = m_vtrContainerObjectSet[ulPosition];
        if (Member<PublicKeyHandle>(stEntry, nKeySpec)) {
            PublicKeyHandle* pPublicBuilt = nullptr;
            ulResult = container.GetPubKeyHandle(nKeySpec, container.m_bIsToken, &pPublicBuilt);
            pPublic.reset(pPublicBuilt);
            if (ulResult != 0) {
                return TraceStepFailed(kFn, "pPubKey->SynToKey", CKR_FUNCTION_FAILED);
            }
        }
        // Last, the save of a token container with everything before it.
        ulResult = container.WriteFileInfo(nKeySpec, pKey->m_stEncryptedPrivateKey.pbData,
                                           static_cast<int>(pKey->m_stEncryptedPrivateKey.cbData),
                                           KEYINFOID_PRIVATEKEY, container.m_bIsToken);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "pPrivateKey->SynToContainer", CKR_FUNCTION_FAILED);
        }
        stRollback.Commit();
    }
    _containerObjectInfo& stEntry = m_vtrContainerObjectSet[ulPosition];
    Install(Member<PrivateKeyHandle>(stEntry, nKeySpec), std::move(pKey));
    if (pPublic) {
        Install(Member<PublicKeyHandle>(stEntry, nKeySpec), std::move(pPublic));
    }
    *phKey = hKey;
    TraceStepSuccess(kFn, "UnWrapKey");
    return 0;
}
