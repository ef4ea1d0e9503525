// Creation of secret keys (session objects in entries of their own) and of
// data objects (one data container each, named by the digest of label and
// application).
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "core/objects/DataHandle.h"
#include "core/objects/HashHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/token/CreateSlot.h"
#include "core/token/CreateTemplate.h"
#include "core/token/TemplateReaders.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// Mode given to InitKeyHandle for every secret key created here.
constexpr int kSymKeyMode = 1;     // CBC until an operation sets another
// Spec passed to ConstructObjectHandleID for every secret key handle made here.
constexpr int kSymKeySpec = 2;
constexpr int kDataNameLen = 40;   // SHA-1 as hex

// Maps a template key type to the algorithm id for SymKeyHandle; any other type yields 0, which
// CreateSymKeyObjectByAttributes refuses as unsupported.
uint32_t SymAlgorithm(CK_KEY_TYPE ulKeyType)
{
    switch (ulKeyType) {
    case CKK_RC4: return CALG_RC4;
    case CKK_DES: return CALG_DES;
    case CKK_DES3: return CALG_3DES;
    default: return 0;
    }
}

// The data container's name: SHA-1 of the composed label and application
// as 40 lower-case hex digits.
RESULT DataContainerName(const char* kFn, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, char* pszName)
{
    CK_ULONG ulClass = 0;
    unsigned char* pbyComposed = nullptr;
    CK_ULONG ulComposedLen = 0;
    RESULT ulResult =
        ComposeDataContainerNameFromAttributeList(pTemplate, ulCount, &ulClass, &pbyComposed, &ulComposedLen);
    // The composed buffer is owned from here, so it is freed on the failure return below as well
    // as on success.
    std::unique_ptr<unsigned char[]> pbyOwned(pbyComposed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ComposeDataContainerNameFromAttributeList", ulResult);
    }
    uint8_t* pbyDigest = nullptr;
    int nDigestLen = 0;
    ulResult = HashHandle::HashData(CALG_SHA1, nullptr, nullptr, false, pbyComposed,
                                    static_cast<long>(ulComposedLen), &pbyDigest, &nDigestLen);
    std::unique_ptr<uint8_t[]> pbyOwnedDigest(pbyDigest);
    // The digest must be exactly 20 bytes so that its hex form fills the 40 characters of the
    // caller's 41-byte buffer; a successful hash of any other length is reported as
    // CKR_FUNCTION_FAILED.
    if (ulResult != 0 || nDigestLen * 2 != kDataNameLen) {
        return TraceStepFailed(kFn, "HashData", ulResult != 0 ? ulResult : CKR_FUNCTION_FAILED);
    }
    for (int i = 0; i < nDigestLen; ++i) {
        // Each byte becomes two digits at offset 2*i, so a byte 0x0a gives "0a"; a size of 3 also
        // writes a terminator, which the next pair overwrites, so after the last byte the
        // terminator sits at index 40.
        snprintf(pszName + i * 2, 3, "%02x", pbyDigest[i]);
    }
    return 0;
}

// Builds the data object for an already chosen container into pData and, for token objects, writes
// it to the container; pData owns the handle from GetDataHandle on, even when a later step fails,
// so the caller decides whether to keep it.
RESULT FillDataObject(const char* kFn, Container& container, bool bIsToken, const _createTemplate& stTemplate,
                      std::unique_ptr<DataHandle>& pData)
{
    DataHandle* pBuilt = nullptr;
    RESULT ulResult = container.GetDataHandle(bIsToken, &pBuilt);
    pData.reset(pBuilt);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetDataHandle", ulResult);
    }
    // Template flags are kept, and the private flag is added only when byPrivate is exactly
    // CK_TRUE.
    pData->m_ulFlags = stTemplate.ulFlags | (stTemplate.byPrivate == CK_TRUE ? OBJ_FLAG_PRIVATE : 0);
    ulResult = pData->SetData(CreateBytes(stTemplate.pValue), CreateLength(stTemplate.pValue));
    if (ulResult == 0) {
        ulResult = pData->SetLabel(CreateBytes(stTemplate.pLabel), CreateLength(stTemplate.pLabel));
    }
    if (ulResult == 0) {
        ulResult = pData->SetApplication(CreateBytes(stTemplate.pApplication), CreateLength(stTemplate.pApplication));
    }
    if (ulResult == 0) {
        ulResult = pData->SetOID(CreateBytes(stTemplate.pObjectID), CreateLength(stTemplate.pObjectID));
    }
    if (ulResult != 0) {
        // Once one setter fails the later ones are skipped, and the failure is reported as
        // CKR_ATTRIBUTE_VALUE_INVALID whatever the setter returned.
        return TraceStepFailed(kFn, "Set data object", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // A session object lives in the table only.
    if (bIsToken) {
        ulResult = pData->SynToContainer();
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "SynToContainer", ulResult);
        }
    }
    return 0;
}

}  // namespace

// Secret keys get no container: the new table entry holds only the SymKeyHandle with bIsSymKey
// set, and the returned handle encodes the entry's 1-based position.
RESULT TokenHandle::CreateSymKeyObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                   CK_OBJECT_HANDLE* pulObjectHandleID)
{
    const char* const kFn = "TokenHandle::CreateSymKeyObjectByAttributes";
    RESULT ulResult = CheckCreateArguments(kFn, pTemplate, ulCount, pulObjectHandleID);
    if (ulResult != 0) {
        return ulResult;
    }
    // Handles carry a 16-bit position: entry 65537 would get the handle of
    // entry 1.
    if (m_vtrContainerObjectSet.size() >= OBJECT_TABLE_MAX_ENTRIES) {
        return TraceStepFailed(kFn, "Check object table size", CKR_DEVICE_MEMORY);
    }
    CK_ULONG ulClass = 0;
    CK_ULONG ulKeyType = 0;
    ulResult = GetKeyInfoFromAttributeList(pTemplate, ulCount, &ulClass, nullptr, &ulKeyType);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetKeyInfoFromAttributeList", ulResult);
    }
    const uint32_t uAlgorithm = SymAlgorithm(ulKeyType);
    // A class other than secret key and a key type outside RC4, DES and 3DES both end here.
    if (ulClass != CKO_SECRET_KEY || uAlgorithm == 0) {
        return TraceStepFailed(kFn, "Only support des 3des rc4", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    _createTemplate stTemplate;
    ulResult = ReadCreateTemplate(kFn, CKO_SECRET_KEY, ulKeyType, pTemplate, ulCount, &stTemplate);
    if (ulResult != 0) {
        return ulResult;
    }
    // An empty or missing value would leave the key without material, so the template counts as
    // incomplete.
    if (CreateLength(stTemplate.pValue) == 0) {
        return TraceStepFailed(kFn, "Check pbyKeyValue and nKeyValueSize", CKR_TEMPLATE_INCOMPLETE);
    }
    std::unique_ptr<SymKeyHandle> pKey(new (std::nothrow) SymKeyHandle());
    if (!pKey) {
        return TraceStepFailed(kFn, "New SymKeyHandle", CKR_HOST_MEMORY);
    }
    ulResult = pKey->InitKeyHandle(uAlgorithm, kSymKeyMode);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "InitKeyHandle", ulResult);
    }
    // The key's own copy is the only one; it wipes it on release.
    ulResult = pKey->SetData(CreateBytes(stTemplate.pValue), CreateLength(stTemplate.pValue));
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "pSymKey->SetData", CKR_FUNCTION_FAILED);
    }
    ulResult = pKey->SetLabel(CreateBytes(stTemplate.pLabel), CreateLength(stTemplate.pLabel));
    if (ulResult == 0) {
        ulResult = pKey->SetCKID(CreateBytes(stTemplate.pID), CreateLength(stTemplate.pID));
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Set label and CKA_ID", CKR_FUNCTION_FAILED);
    }
    // Flags and privacy go straight to the handle; unlike data objects, no private bit is folded
    // into the flags.
    pKey->m_ulFlags = stTemplate.ulFlags;
    pKey->m_bIsPrivate = stTemplate.byPrivate == CK_TRUE;

    // The entry is appended before the handle is built because the handle takes the table size,
    // which is then the new entry's 1-based position: in an empty table the key sits at index 0
    // and its handle is built from 1.
    m_vtrContainerObjectSet.emplace_back();
    _containerObjectInfo& stEntry = m_vtrContainerObjectSet.back();
    stEntry.pSymKeyHandle.reset(pKey.release());
    stEntry.bIsSymKey = true;
    CK_OBJECT_HANDLE hObject = 0;
    ulResult = ConstructObjectHandleID(CKO_SECRET_KEY, kSymKeySpec, m_vtrContainerObjectSet.size(), &hObject);
    if (ulResult != 0) {
        // Dropping the entry also releases the key, which the entry owns since the release above.
        m_vtrContainerObjectSet.pop_back();
        return ulResult;
    }
    *pulObjectHandleID = hObject;
    TraceStepSuccess(kFn, "Create secret key");
    return 0;
}

// DataContainerName ties one label and application pair to one container name; an existing empty
// container of that name is reused, otherwise a new one is made, and the object is filled inside a
// ContainerRollback.
RESULT TokenHandle::CreateDataObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                 CK_OBJECT_HANDLE* pulObjectHandleID)
{
    const char* const kFn = "TokenHandle::CreateDataObjectByAttributes";
    RESULT ulResult = CheckCreateArguments(kFn, pTemplate, ulCount, pulObjectHandleID);
    if (ulResult != 0) {
        return ulResult;
    }
    // 40 hex digits plus terminator, filled by DataContainerName.
    char szName[kDataNameLen + 1] = {0};
    ulResult = DataContainerName(kFn, pTemplate, ulCount, szName);
    if (ulResult != 0) {
        return ulResult;
    }
    _createTemplate stTemplate;
    ulResult = ReadCreateTemplate(kFn, CKO_DATA, 0, pTemplate, ulCount, &stTemplate);
    if (ulResult != 0) {
        return ulResult;
    }
    // A data container without a value counts as empty: its object could
    // be neither found nor destroyed.
    if (CreateLength(stTemplate.pValue) == 0) {
        return TraceStepFailed(kFn, "Check data value", CKR_TEMPLATE_INCOMPLETE);
    }
    _createSlot stSlot;
    // Anything other than an explicit CK_FALSE makes a token object.
    stSlot.bIsToken = stTemplate.byToken != CK_FALSE;
    Container* pContainer = nullptr;
    if (bIsContainerExists(szName, &stSlot.ulPosition)) {
        // A data container without value is what a creation cut short by a
        // crash leaves on disk: the same object may be created into it.
        _containerObjectInfo& stEntry = m_vtrContainerObjectSet[stSlot.ulPosition];
        pContainer = stEntry.pContainerHandle.get();
        // Reuse needs a data container that is empty, has no loaded data object and matches the
        // requested token or session kind; anything else means the name is already taken.
        if (!pContainer->m_bIsDataFile || !pContainer->IsEmptyContainer() || stEntry.pDataHandle ||
            pContainer->m_bIsToken != stSlot.bIsToken) {
            return TraceStepFailed(kFn, "Check pszContainerName exists(1)", CKR_FUNCTION_FAILED);
        }
    } else {
        // Only a new container adds an entry, so the table limit is checked on this branch alone.
        if (m_vtrContainerObjectSet.size() >= OBJECT_TABLE_MAX_ENTRIES) {
            return TraceStepFailed(kFn, "Check object table size", CKR_DEVICE_MEMORY);
        }
        pContainer = CreateContainer(szName, true, stSlot.bIsToken, 0);
        if (pContainer == nullptr) {
            return TraceStepFailed(kFn, "TokenHandle CreateContainer", ERROR_FILE_NOT_FOUND);
        }
        // The lookup is repeated to learn the position CreateContainer gave the new entry.
        if (!bIsContainerExists(szName, &stSlot.ulPosition)) {
            return TraceStepFailed(kFn, "Check pszContainerName exists(2)", CKR_FUNCTION_FAILED);
        }
        // Marks the container as made by this call rather than reused, for ReleaseCreateSlot.
        stSlot.bCreated = true;
    }
    stSlot.pContainer = pContainer;
    CK_OBJECT_HANDLE hObject = 0;
    std::unique_ptr<DataHandle> pData;
    // The handle carries position + 1, the same 1-based numbering as secret keys.
    ulResult = ConstructObjectHandleID(CKO_DATA, 0, stSlot.ulPosition + 1, &hObject);
    if (ulResult == 0) {
        // A reused container is left as it was when the call fails.
        ContainerRollback stRollback(*pContainer);
        ulResult = stRollback.Begin();
        if (ulResult == 0) {
            ulResult = FillDataObject(kFn, *pContainer, stSlot.bIsToken, stTemplate, pData);
        }
        if (ulResult == 0) {
            // Commit is reached only after both Begin and FillDataObject succeeded.
            stRollback.Commit();
        }
    }
    if (ulResult != 0) {
        ReleaseCreateSlot(*this, stSlot);
        return ulResult;
    }
    // The entry takes the data handle only after every step succeeded, so a failed call leaves no
    // data handle in it.
    m_vtrContainerObjectSet[stSlot.ulPosition].pDataHandle.reset(pData.release());
    *pulObjectHandleID = hObject;
    TraceStepSuccess(kFn, "Create data object");
    return 0;
}
