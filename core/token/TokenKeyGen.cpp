// Key pair generation from a public and a private key template into the
// key container the CKA_ID names.
//
// Everything that can be checked is checked before anything is made: the
// mechanism and the key type, the container's kind, token flag and
// algorithm, the free slot, the table position.  The pair is then
// generated, sealed and written with its flags, labels and CKA_IDs in one
// saving write; on failure a container the call made goes again (file,
// entry, count) and an existing one is put back as it was.
#include <cstring>
#include <memory>
#include <utility>

#include "core/crypto/SecretMemory.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/token/CreateSlot.h"
#include "core/token/CreateTemplate.h"
#include "core/token/TemplateReaders.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// The key type and container algorithm a generation mechanism makes.
bool MechanismKey(CK_MECHANISM_TYPE ulMechanism, CK_KEY_TYPE* pulKeyType, uint64_t* puAlgorithm)
{
    if (ulMechanism == CKM_RSA_PKCS_KEY_PAIR_GEN) {
        *pulKeyType = CKK_RSA;
        *puAlgorithm = KEY_TYPE_RSA;
        return true;
    }
    if (ulMechanism == CKM_SM2_KEY_PAIR_GEN) {
        *pulKeyType = CKK_SM2;
        *puAlgorithm = KEY_TYPE_SM2;
        return true;
    }
    return false;
}

// Label and CKA_ID of one template, as attributes for the field writes.
struct _pairNames {
    CK_ATTRIBUTE stLabel;
    CK_ATTRIBUTE stID;
    _createTemplate stTemplate;

    explicit _pairNames(const _keyPairTemplateInfo& stInfo)
        : stLabel{CKA_LABEL, stInfo.pbyLabel.get(), stInfo.ulLabelLength},
          stID{CKA_ID, stInfo.pszCkID.get(), stInfo.pszCkID ? strlen(stInfo.pszCkID.get()) : 0}
    {
        stTemplate.pLabel = stInfo.pbyLabel ? &stLabel : nullptr;
        stTemplate.pID = &stID;
    }
};

template <class T>
RESULT NameObject(T& object, const _pairNames& stNames)
{
    RESULT ulResult = object.SetLabel(CreateBytes(stNames.stTemplate.pLabel), CreateLength(stNames.stTemplate.pLabel));
    if (ulResult == 0) {
        ulResult = object.SetCKID(CreateBytes(&stNames.stID), CreateLength(&stNames.stID));
    }
    return ulResult;
}

// Whether the file (re-read when another object or process may have
// changed it) holds the item; one that cannot be read counts as held.
bool HasStoredItem(Container& container, int nKeySpec, int nType)
{
    unsigned char* pbyItem = nullptr;
    int nSize = 0;
    const RESULT ulResult = container.ReadFileInfo(nKeySpec, &pbyItem, &nSize, nType);
    std::unique_ptr<unsigned char[]> pbyOwned(pbyItem);
    return ulResult != 0 || (pbyItem != nullptr && nSize > 0);
}

// The container of the pair's name: an existing one must be a key
// container of the templates' token flag whose algorithm is the
// mechanism's (or not set yet, or empty) and whose slot of the key spec is
// free, in its objects and its file; else one is made.
RESULT OpenPairSlot(const char* kFn, TokenHandle& token, const char* pszName, int nKeySpec, bool bIsToken,
                    uint64_t uAlgorithm, _createSlot* pstSlot)
{
    _createSlot stSlot;
    stSlot.nKeySpec = nKeySpec;
    stSlot.bIsToken = bIsToken;
    CK_ULONG ulPosition = 0;
    if (token.bIsContainerExists(pszName, &ulPosition)) {
        TraceStepSuccess(kFn, "Get exist Container");
        _containerObjectInfo& stEntry = token.m_vtrContainerObjectSet[ulPosition];
        Container* pContainer = stEntry.pContainerHandle.get();
        if (pContainer->m_bIsDataFile) {
            return TraceStepFailed(kFn, "Check container holds keys", CKR_TEMPLATE_INCONSISTENT);
        }
        // A token pair in a session container would never reach the disk;
        // a session pair in a token container would be saved by the next
        // write.
        if (pContainer->m_bIsToken != bIsToken) {
            return TraceStepFailed(kFn, "Check token flag match container", CKR_TEMPLATE_INCONSISTENT);
        }
        const bool bPublicTaken = nKeySpec == AT_SIGNATURE ? static_cast<bool>(stEntry.pSignPubKeyHandle)
                                                           : static_cast<bool>(stEntry.pExchangePubKeyHandle);
        const bool bPrivateTaken = nKeySpec == AT_SIGNATURE ? static_cast<bool>(stEntry.pSignPriKeyHandle)
                                                            : static_cast<bool>(stEntry.pExchangePriKeyHandle);
        if (bPublicTaken || HasStoredItem(*pContainer, nKeySpec, KEYINFOID_PUBLICKEY)) {
            return TraceStepFailed(kFn, "Check pubKey valid", CKR_FUNCTION_FAILED);
        }
        if (bPrivateTaken || HasStoredItem(*pContainer, nKeySpec, KEYINFOID_PRIVATEKEY)) {
            return TraceStepFailed(kFn, "Check priKey valid", CKR_FUNCTION_FAILED);
        }
        const bool bAdopts = pContainer->m_uAlgrithm == 0 || pContainer->IsEmptyContainer();
        if (!bAdopts && pContainer->m_uAlgrithm != uAlgorithm) {
            return TraceStepFailed(kFn, "Check key type match container", CKR_TEMPLATE_INCONSISTENT);
        }
        stSlot.pContainer = pContainer;
        stSlot.ulPosition = ulPosition;
        *pstSlot = stSlot;
        return 0;
    }
    // Handles carry a 16-bit position: a further entry would take the
    // handle of another.
    if (token.m_vtrContainerObjectSet.size() >= OBJECT_TABLE_MAX_ENTRIES) {
        return TraceStepFailed(kFn, "Check object table size", CKR_DEVICE_MEMORY);
    }
    if (token.CreateContainer(pszName, false, bIsToken, uAlgorithm) == nullptr) {
        return TraceStepFailed(kFn, "CreateContainer", ERROR_FILE_NOT_FOUND);
    }
    if (!token.bIsContainerExists(pszName, &ulPosition)) {
        return TraceStepFailed(kFn, "Check pszContainerName exist", CKR_FUNCTION_FAILED);
    }
    stSlot.pContainer = token.m_vtrContainerObjectSet[ulPosition].pContainerHandle.get();
    stSlot.ulPosition = ulPosition;
    stSlot.bCreated = true;
    *pstSlot = stSlot;
    return 0;
}

// Generates the pair into the container's memory and writes both keys
// with flags, labels and CKA_IDs, the last write saving a token
// container.  On failure the container is as it was.
RESULT FillPair(const char* kFn, const _createSlot& stSlot, uint64_t uAlgorithm, const _keyPairTemplateInfo& stPublic,
                const _keyPairTemplateInfo& stPrivate, std::unique_ptr<PublicKeyHandle>& pPublicKey,
                std::unique_ptr<PrivateKeyHandle>& pPrivateKey)
{
    Container& container = *stSlot.pContainer;
    ContainerRollback stRollback(container);
    RESULT ulResult = stRollback.Begin();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ContainerRollback", ulResult);
    }
    if (!container.SetKeySetAlgorithm(uAlgorithm)) {
        return TraceStepFailed(kFn, "SetKeySetAlgorithm", CKR_TEMPLATE_INCONSISTENT);
    }
    // The objects only: the fields are written below, all in one save.
    PublicKeyHandle* pPublicRaw = nullptr;
    PrivateKeyHandle* pPrivateRaw = nullptr;
    ulResult = container.GenerateKeyPair(static_cast<int>(stPublic.ulModulusBits), stSlot.nKeySpec,
                                         static_cast<uint32_t>(stPublic.ulPublicExponent), stPublic.ulFlags, false,
                                         stPrivate.ulFlags, false, &pPublicRaw, &pPrivateRaw);
    pPublicKey.reset(pPublicRaw);
    pPrivateKey.reset(pPrivateRaw);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "pContainer GenerateKeyPair", CKR_FUNCTION_FAILED);
    }
    const _pairNames stPublicNames(stPublic);
    const _pairNames stPrivateNames(stPrivate);
    if (CreateLength(&stPublicNames.stID) == 0 || CreateLength(&stPrivateNames.stID) == 0) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    if (NameObject(*pPublicKey, stPublicNames) != 0 || NameObject(*pPrivateKey, stPrivateNames) != 0) {
        return TraceStepFailed(kFn, "Set label and CKA_ID", CKR_HOST_MEMORY);
    }
    pPublicKey->m_bIsToken = stSlot.bIsToken;
    pPrivateKey->m_bIsToken = stSlot.bIsToken;

    uint8_t* pbyPublic = nullptr;
    int nPublic = 0;
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    ulResult = pPublicKey->GetData(&pbyPublic, &nPublic);
    std::unique_ptr<uint8_t[]> pbyOwnedPublic(pbyPublic);
    if (ulResult == 0) {
        ulResult = pPrivateKey->GetData(&pbySealed, &nSealed);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedSealed(pbySealed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetData", ulResult);
    }
    // The public half unsaved, then the private half, whose value write
    // saves a token container with everything before it.
    _createSlot stUnsaved = stSlot;
    stUnsaved.bIsToken = false;
    static const _itemFields kPublicFields = {KEYINFOID_PUBLICKEY_FLAG, KEYINFOID_PUBLICKEY_LABEL,
                                              KEYINFOID_PUBLICKEY_CKID, KEYINFOID_PUBLICKEY};
    static const _itemFields kPrivateFields = {KEYINFOID_PRIVATEKEY_FLAG, KEYINFOID_PRIVATEKEY_LABEL,
                                               KEYINFOID_PRIVATEKEY_CKID, KEYINFOID_PRIVATEKEY};
    ulResult = WriteItemFields(kFn, container, stUnsaved, kPublicFields, pPublicKey->m_ulFlags,
                               stPublicNames.stTemplate, pbyPublic, nPublic);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "pPubKey->SynToContainer", CKR_FUNCTION_FAILED);
    }
    ulResult = WriteItemFields(kFn, container, stSlot, kPrivateFields, pPrivateKey->m_ulFlags,
                               stPrivateNames.stTemplate, pbySealed, nSealed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "pPrivateKey->SynToContainer", CKR_FUNCTION_FAILED);
    }
    stRollback.Commit();
    return 0;
}

}  // namespace

RESULT TokenHandle::GenerateKeyPairByAttributes(const CK_MECHANISM* pMechanism, const CK_ATTRIBUTE* pPublicKeyTemplate,
                                                CK_ULONG ulPublicKeyAttributeCount,
                                                const CK_ATTRIBUTE* pPrivateKeyTemplate,
                                                CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE* phPublicKey,
                                                CK_OBJECT_HANDLE* phPrivateKey)
{
    const char* const kFn = "TokenHandle::GenerateKeyPairByAttributes";
    if (pMechanism == nullptr || phPublicKey == nullptr || phPrivateKey == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    CK_KEY_TYPE ulMechanismKeyType = 0;
    uint64_t uAlgorithm = 0;
    if (!MechanismKey(pMechanism->mechanism, &ulMechanismKeyType, &uAlgorithm)) {
        return TraceStepFailed(kFn, "Check pMechanism->mechanism", CKR_MECHANISM_INVALID);
    }
    _keyPairTemplateInfo stPublic;
    _keyPairTemplateInfo stPrivate;
    RESULT ulResult = GetPubKeyInfoFromAttributeList(pPublicKeyTemplate, ulPublicKeyAttributeCount, &stPublic);
    if (ulResult == 0) {
        ulResult = GetPriKeyInfoFromAttributeList(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, &stPrivate);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetKeyInfoFromAttributeList", ulResult);
    }
    if (!stPublic.pszCkID || !stPrivate.pszCkID || !stPublic.pszContainerName) {
        return TraceStepFailed(kFn, "Check ckID", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (RESULT r = TraceStepCheck(kFn, "Check ulPubKeySpec and ulPriKeySpec equal",
                                  stPublic.ulKeySpec == stPrivate.ulKeySpec, CKR_TEMPLATE_INCOMPLETE)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pubKey and PriKey KEY TYPE", stPublic.ulKeyType == stPrivate.ulKeyType,
                                  CKR_TEMPLATE_INCONSISTENT)) {
        return r;
    }
    // The mechanism decides what is made: an SM2 template under the RSA
    // mechanism would ask for a 256-bit RSA key, the reverse for SM2 keys
    // reported with an RSA size.
    if (RESULT r = TraceStepCheck(kFn, "Check KEY TYPE match pMechanism->mechanism",
                                  stPublic.ulKeyType == ulMechanismKeyType, CKR_TEMPLATE_INCONSISTENT)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pubKey and priKey Token", stPublic.byToken == stPrivate.byToken,
                                  CKR_TEMPLATE_INCONSISTENT)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check PubKey and Prikey CKID",
                                  strcmp(stPublic.pszCkID.get(), stPrivate.pszCkID.get()) == 0,
                                  CKR_TEMPLATE_INCOMPLETE)) {
        return r;
    }
    // The sealing secret before anything is written: a prompt that fails
    // leaves nothing behind.
    {
        char* pszSecret = nullptr;
        ulResult = GetRealPIN(&pszSecret, false, false);
        SecretText stSecret;
        stSecret.Adopt(pszSecret);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "GetRealPIN", ulResult);
        }
    }
    const int nKeySpec = static_cast<int>(stPublic.ulKeySpec);
    _createSlot stSlot;
    ulResult = OpenPairSlot(kFn, *this, stPublic.pszContainerName.get(), nKeySpec, stPublic.byToken != CK_FALSE,
                            uAlgorithm, &stSlot);
    if (ulResult != 0) {
        return ulResult;
    }
    // The handles first: once the pair is written nothing may fail.
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    ulResult = ConstructObjectHandleID(CKO_PUBLIC_KEY, stPublic.ulKeySpec, stSlot.ulPosition + 1, &hPublic);
    if (ulResult == 0) {
        ulResult = ConstructObjectHandleID(CKO_PRIVATE_KEY, stPublic.ulKeySpec, stSlot.ulPosition + 1, &hPrivate);
    }
    if (ulResult != 0) {
        ReleaseCreateSlot(*this, stSlot);
        return TraceStepFailed(kFn, "ConstructObjectHandleID", CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<PublicKeyHandle> pPublicKey;
    std::unique_ptr<PrivateKeyHandle> pPrivateKey;
    ulResult = FillPair(kFn, stSlot, uAlgorithm, stPublic, stPrivate, pPublicKey, pPrivateKey);
    if (ulResult != 0) {
        // The objects go before a container made for them.
        pPublicKey.reset();
        pPrivateKey.reset();
        ReleaseCreateSlot(*this, stSlot);
        return ulResult;
    }
    _containerObjectInfo& stEntry = m_vtrContainerObjectSet[stSlot.ulPosition];
    const bool bSign = nKeySpec == AT_SIGNATURE;
    const unsigned int uPublicFlags = static_cast<unsigned int>(pPublicKey->m_ulFlags);
    const unsigned int uPrivateFlags = static_cast<unsigned int>(pPrivateKey->m_ulFlags);
    if (bSign) {
        TRACE(QYRA_LOG_INFO, "AT_SIGNATURE PublicKey nFlags is 0x%08X", uPublicFlags);
        TRACE(QYRA_LOG_INFO, "AT_SIGNATURE PrivateKey nFlags is 0x%08X", uPrivateFlags);
    } else {
        TRACE(QYRA_LOG_INFO, "AT_KEYEXCHANGE PublicKey nFlags is 0x%08X", uPublicFlags);
        TRACE(QYRA_LOG_INFO, "AT_KEYEXCHANGE PrivateKey nFlags is 0x%08X", uPrivateFlags);
    }
    (bSign ? stEntry.pSignPubKeyHandle : stEntry.pExchangePubKeyHandle).reset(pPublicKey.release());
    (bSign ? stEntry.pSignPriKeyHandle : stEntry.pExchangePriKeyHandle).reset(pPrivateKey.release());
    *phPublicKey = hPublic;
    *phPrivateKey = hPrivate;
    TraceStepSuccess(kFn, "GenerateKeyPair");
    return 0;
}
