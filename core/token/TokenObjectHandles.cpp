// Object handles and object access on the token's object table.
//
// A handle is (slot & 0xFF) << 24 | class << 20 | spec << 16 | position,
// the position 1-based.  Entries are never moved or removed, only emptied
// in place, so a handle keeps naming the same entry for the life of this
// object.  Entries are always addressed by position: the table is a vector
// that moves when it grows, so no reference into it is kept across an
// append.
#include <cstring>
#include <memory>
#include <new>

#include "core/storage/Container.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/storage/TokenFolderLock.h"
#include "core/storage/UserInfo.h"
#include "core/token/CkIDRule.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Classes are numbered below this count; the 4-bit class field of a handle could hold up to 15, so
// both encoding and decoding reject 5 to 15.
constexpr CK_ULONG kObjectTypeCount = 5;
// Keeps a handle to 32 bits even where CK_ULONG is 64 bits wide; decoding rejects anything above
// it.
constexpr CK_ULONG kHandleMask = 0xFFFFFFFFUL;

// Certificates and public and private keys exist once per key spec in an entry, so their handles
// need a valid spec; secret-key and data handles do not.
bool IsKeyPairClass(CK_ULONG ulObjectType)
{
    return ulObjectType == OBJECT_CLASS_CERTIFICATE || ulObjectType == OBJECT_CLASS_PUBLIC_KEY ||
           ulObjectType == OBJECT_CLASS_PRIVATE_KEY;
}

bool IsKeySpec(CK_ULONG ulObjectSpec)
{
    return ulObjectSpec == AT_SIGNATURE || ulObjectSpec == AT_KEYEXCHANGE;
}

// The member of an entry for a key-pair class and spec.
void* KeyPairMember(const _containerObjectInfo& stEntry, CK_ULONG ulObjectType, CK_ULONG ulObjectSpec)
{
    // Any spec other than AT_SIGNATURE picks the exchange member, so callers check the spec first.
    const bool bSign = ulObjectSpec == AT_SIGNATURE;
    // Classes other than certificate and public key fall to the private-key members; the callers
    // here reach this only after secret-key and data classes are handled.
    switch (ulObjectType) {
    case OBJECT_CLASS_CERTIFICATE:
        return bSign ? static_cast<void*>(stEntry.pSignCertHandle.get())
                     : static_cast<void*>(stEntry.pExchangeCertHandle.get());
    case OBJECT_CLASS_PUBLIC_KEY:
        return bSign ? static_cast<void*>(stEntry.pSignPubKeyHandle.get())
                     : static_cast<void*>(stEntry.pExchangePubKeyHandle.get());
    default:
        return bSign ? static_cast<void*>(stEntry.pSignPriKeyHandle.get())
                     : static_cast<void*>(stEntry.pExchangePriKeyHandle.get());
    }
}

// Gives the member name for the log line written when KeyPairMember returns null.
const char* MissingMemberText(CK_ULONG ulObjectType, CK_ULONG ulObjectSpec)
{
    const bool bSign = ulObjectSpec == AT_SIGNATURE;
    if (ulObjectType == OBJECT_CLASS_CERTIFICATE) {
        return bSign ? "pSignCertHandle is NULL" : "pExchangeCertHandle is NULL";
    }
    return bSign ? "pSignPriKeyHandle is NULL" : "pExchangePriKeyHandle is NULL";
}

}  // namespace

RESULT TokenHandle::ConstructObjectHandleID(CK_ULONG ulObjectType, CK_ULONG ulObjectSpec,
                                            CK_ULONG ulObjectID, CK_OBJECT_HANDLE* pulObjectHandleID)
{
    const char* const kFn = "TokenHandle::ConstructObjectHandleID";
    if (pulObjectHandleID == nullptr) {
        return TraceStepFailed(kFn, "Check pulObjectHandleID", ERROR_INVALID_PARAMETER);
    }
    if (ulObjectType >= kObjectTypeCount) {
        return TraceStepFailed(kFn, "Check ulObjectType", CKR_OBJECT_HANDLE_INVALID);
    }
    // Secret-key and data classes pass with any spec up to 15; only key-pair classes need
    // AT_SIGNATURE or AT_KEYEXCHANGE.
    if (IsKeyPairClass(ulObjectType) && !IsKeySpec(ulObjectSpec)) {
        return TraceStepFailed(kFn, "Check ulObjectSpec", CKR_OBJECT_HANDLE_INVALID);
    }
    // A spec of 16 or more would spill into the class field.
    if (ulObjectSpec > 0xF) {
        return TraceStepFailed(kFn, "Check ulObjectSpec", CKR_OBJECT_HANDLE_INVALID);
    }
    // The position is 1-based: table index i gets ID i + 1, so 0 is never a valid position, and
    // only entries already in the table can be named.
    if (ulObjectID == 0 || ulObjectID > OBJECT_TABLE_MAX_ENTRIES || ulObjectID > m_vtrContainerObjectSet.size()) {
        return TraceStepFailed(kFn, "Check ulObjectID", CKR_OBJECT_HANDLE_INVALID);
    }
    *pulObjectHandleID = (((m_ulSlotID & 0xFF) << 24) | (ulObjectType << 20) | (ulObjectSpec << 16) |
                          ulObjectID) &
                         kHandleMask;
    // Worked example: slot 1, class 3, spec 2 and position 5 give 0x01000000 | 0x00300000 |
    // 0x00020000 | 5 = 0x01320005; only the low 8 bits of the slot are kept.
    return 0;
}

RESULT TokenHandle::GetObjectInfoFromObjectHandleID(CK_OBJECT_HANDLE ulObjectHandleID,
                                                    CK_ULONG* pulSlotID, CK_ULONG* pulObjectType,
                                                    CK_ULONG* pulObjectSpec, CK_ULONG* pulObjectID)
{
    const char* const kFn = "TokenHandle::GetObjectInfoFromObjectHandleID";
    // Checked in 64 bits: a value above 32 bits must not be cut to a valid one.
    if (ulObjectHandleID == 0 || ulObjectHandleID > kHandleMask) {
        return TraceStepFailed(kFn, "Check ulObjectHandleID", CKR_OBJECT_HANDLE_INVALID);
    }
    // The handle is tested before the output pointers, so a zero handle reports
    // CKR_OBJECT_HANDLE_INVALID even when outputs are null.
    if (pulSlotID == nullptr) {
        return TraceStepFailed(kFn, "Check pulSlotID", ERROR_INVALID_PARAMETER);
    }
    if (pulObjectType == nullptr) {
        return TraceStepFailed(kFn, "Check pulObjectType", ERROR_INVALID_PARAMETER);
    }
    if (pulObjectSpec == nullptr) {
        return TraceStepFailed(kFn, "Check pulObjectSpec", ERROR_INVALID_PARAMETER);
    }
    if (pulObjectID == nullptr) {
        return TraceStepFailed(kFn, "Check pulObjectID", ERROR_INVALID_PARAMETER);
    }
    // Decoding mirrors ConstructObjectHandleID: 0x01320005 gives slot 1, class 3, spec 2 and
    // position 5.
    const CK_ULONG ulSlot = (ulObjectHandleID >> 24) & 0xFF;
    const CK_ULONG ulType = (ulObjectHandleID >> 20) & 0xF;
    const CK_ULONG ulSpec = (ulObjectHandleID >> 16) & 0xF;
    const CK_ULONG ulID = ulObjectHandleID & 0xFFFF;
    if (ulType >= kObjectTypeCount) {
        return TraceStepFailed(kFn, "Check ulObjectType of ulObjecthandleID", CKR_OBJECT_HANDLE_INVALID);
    }
    if (IsKeyPairClass(ulType) && !IsKeySpec(ulSpec)) {
        return TraceStepFailed(kFn, "Check ulObjectSpec of ulObjecthandleID", CKR_OBJECT_HANDLE_INVALID);
    }
    // The position is bounded by the current table size only; the slot is not compared here and
    // the entry may have been emptied, both of which bIsObjectHandleIDValid tests.
    if (ulID == 0 || ulID > m_vtrContainerObjectSet.size()) {
        return TraceStepFailed(kFn, "Check ulObjectID of ulObjecthandleID", CKR_OBJECT_HANDLE_INVALID);
    }
    *pulSlotID = ulSlot;
    *pulObjectType = ulType;
    *pulObjectSpec = ulSpec;
    *pulObjectID = ulID;
    return 0;
}

// True only if the handle decodes, belongs to this slot and the member its class names is present
// in the entry.
bool TokenHandle::bIsObjectHandleIDValid(CK_OBJECT_HANDLE ulObjectHandleID)
{
    const char* const kFn = "TokenHandle::bIsObjectHandleIDValid";
    CK_ULONG ulSlot = 0;
    CK_ULONG ulType = 0;
    CK_ULONG ulSpec = 0;
    CK_ULONG ulID = 0;
    if (GetObjectInfoFromObjectHandleID(ulObjectHandleID, &ulSlot, &ulType, &ulSpec, &ulID) != 0) {
        return false;
    }
    // A handle of another slot's token would otherwise reach the object at
    // the same position here.
    if (ulSlot != (m_ulSlotID & 0xFF)) {
        TRACE(QYRA_LOG_ERROR, "%s - slot field %lu is not this token's", kFn, ulSlot);
        return false;
    }
    // Decoding has bounded ulID to 1..size, so ulID - 1 is a valid index.
    const _containerObjectInfo& stEntry = m_vtrContainerObjectSet[ulID - 1];
    // Secret keys are tested before the container, so a secret-key entry needs no container
    // handle.
    if (ulType == OBJECT_CLASS_SECRET_KEY) {
        if (!stEntry.pSymKeyHandle) {
            TRACE(QYRA_LOG_ERROR, "%s - pSymKeyHandle is NULL", kFn);
            return false;
        }
        return true;
    }
    // Data objects and key-pair objects both need the entry's container to be present as well as
    // their own member.
    if (!stEntry.pContainerHandle) {
        TRACE(QYRA_LOG_ERROR, "%s - pContainerHandle is NULL", kFn);
        return false;
    }
    if (ulType == OBJECT_CLASS_DATA) {
        if (!stEntry.pDataHandle) {
            TRACE(QYRA_LOG_ERROR, "%s - pDataHandle is NULL", kFn);
            return false;
        }
        return true;
    }
    if (!IsKeySpec(ulSpec)) {
        TRACE(QYRA_LOG_ERROR, "%s - ulObjectSpec is not AT_SIGNATURE or AT_KEYEXCHANGE, not supported", kFn);
        return false;
    }
    if (KeyPairMember(stEntry, ulType, ulSpec) == nullptr) {
        TRACE(QYRA_LOG_ERROR, "%s - %s", kFn, MissingMemberText(ulType, ulSpec));
        return false;
    }
    return true;
}

RESULT TokenHandle::GetObjectHandleByObjectHandle(CK_OBJECT_HANDLE ulObjectHandleID,
                                                  CK_ULONG* pulObjectType, void** ppObjectHandle)
{
    const char* const kFn = "TokenHandle::GetObjectHandleByObjectHandle";
    if (ppObjectHandle == nullptr) {
        return TraceStepFailed(kFn, "Check ppObjectHandle", ERROR_INVALID_PARAMETER);
    }
    if (pulObjectType == nullptr) {
        return TraceStepFailed(kFn, "Check pulObjectType", ERROR_INVALID_PARAMETER);
    }
    // After this check the member the handle names is known to be non-null, so a successful call
    // returns a non-null object pointer.
    if (!bIsObjectHandleIDValid(ulObjectHandleID)) {
        return TraceStepFailed(kFn, "Check bIsObjectHandleIDInvalid", CKR_OBJECT_HANDLE_INVALID);
    }
    CK_ULONG ulSlot = 0;
    CK_ULONG ulType = 0;
    CK_ULONG ulSpec = 0;
    CK_ULONG ulID = 0;
    // Decoded again because the validity test keeps the fields to itself; it has already succeeded
    // once for the same handle.
    const RESULT ulResult = GetObjectInfoFromObjectHandleID(ulObjectHandleID, &ulSlot, &ulType, &ulSpec, &ulID);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetObjectInfoFromObjectHandleID", ulResult);
    }
    if (IsKeyPairClass(ulType) && !IsKeySpec(ulSpec)) {
        return TraceStepFailed(kFn, "Check ulObjectSpec failed", CKR_OBJECT_HANDLE_INVALID);
    }
    const _containerObjectInfo& stEntry = m_vtrContainerObjectSet[ulID - 1];
    // The pointer comes from the entry's owning member by get(), so the entry keeps ownership and
    // the caller must not free it; it stays valid until the entry is emptied or released.
    void* pObject = nullptr;
    if (ulType == OBJECT_CLASS_SECRET_KEY) {
        pObject = stEntry.pSymKeyHandle.get();
    } else if (ulType == OBJECT_CLASS_DATA) {
        pObject = stEntry.pDataHandle.get();
    } else {
        pObject = KeyPairMember(stEntry, ulType, ulSpec);
    }
    *pulObjectType = ulType;
    *ppObjectHandle = pObject;
    TraceStepSuccess(kFn, "Get object");
    return 0;
}

// ulObjectID is the 1-based handle position, as decoded from a handle, not a table index.
RESULT TokenHandle::EmptyObjectEntry(CK_ULONG ulObjectID)
{
    if (ulObjectID == 0 || ulObjectID > m_vtrContainerObjectSet.size()) {
        return TraceStepFailed("TokenHandle::EmptyObjectEntry", "Check ulObjectID", CKR_OBJECT_HANDLE_INVALID);
    }
    ClearContainerObject(m_vtrContainerObjectSet[ulObjectID - 1]);
    return 0;
}

// Returns the 0-based table index through pulPosition, so callers building a handle pass that
// index plus one.
bool TokenHandle::bIsContainerExists(const char* pszContainerName, CK_ULONG* pulPosition)
{
    if (pszContainerName == nullptr) {
        return false;
    }
    for (size_t i = 0; i < m_vtrContainerObjectSet.size(); ++i) {
        const _containerObjectInfo& stEntry = m_vtrContainerObjectSet[i];
        // Secret-key and emptied entries are skipped; the first container whose name matches
        // exactly wins.
        if (stEntry.bIsSymKey || !stEntry.pContainerHandle) {
            continue;
        }
        if (strcmp(stEntry.pContainerHandle->m_szContainerName, pszContainerName) == 0) {
            if (pulPosition != nullptr) {
                *pulPosition = i;
            }
            return true;
        }
    }
    return false;
}

Container* TokenHandle::CreateContainer(const char* pszContainerName, bool bIsDataFile, bool bIsToken,
                                        uint64_t uAlgorithmType)
{
    const char* const kFn = "TokenHandle::CreateContainer";
    // The table cap is checked before any file is touched, so a full table leaves the token folder
    // unchanged.
    if (m_vtrContainerObjectSet.size() >= OBJECT_TABLE_MAX_ENTRIES) {
        TraceStepFailed(kFn, "Check object table size", CKR_DEVICE_MEMORY);
        return nullptr;
    }
    // The token file is re-read so the file counts compared next are current; some parse results
    // TokenParseFailed accepts do not stop the call.
    RESULT ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        TraceStepFailed(kFn, "ParseTokenFile", ulResult);
        return nullptr;
    }
    // The count is checked here and again under the lock below, since another process may add a
    // container while the file is being created.
    if (m_ulCurrentFileCount >= m_ulMaxFileCount) {
        TraceStepFailed(kFn, "Check file count", CKR_DEVICE_MEMORY);
        return nullptr;
    }
    char* pszTokenPathBlock = nullptr;
    ulResult = GetRealTokenPath(m_szTokenName, &pszTokenPathBlock);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "GetRealTokenPath", ulResult);
        return nullptr;
    }
    std::unique_ptr<char[]> pszTokenPath(pszTokenPathBlock);

    std::unique_ptr<char[]> pszName;
    // Without a name, a generated GUID string names the container.
    if (pszContainerName == nullptr) {
        char* pszGUID = nullptr;
        ulResult = CreateGUIDString(&pszGUID);
        if (ulResult != 0) {
            TraceStepFailed(kFn, "CreateGUIDString", ulResult);
            return nullptr;
        }
        pszName.reset(pszGUID);
    } else {
        const size_t nLen = strlen(pszContainerName);
        pszName.reset(new (std::nothrow) char[nLen + 1]);
        if (!pszName) {
            TraceStepFailed(kFn, "New container name", CKR_HOST_MEMORY);
            return nullptr;
        }
        memcpy(pszName.get(), pszContainerName, nLen + 1);
    }
    char* pszLegalBlock = nullptr;
    // Existence is tested with the name GetLegalContainerName derives, as found in the token
    // folder; any file or folder already there fails the call.
    ulResult = Container::GetLegalContainerName(pszName.get(), &pszLegalBlock);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "GetLegalContainerName", ulResult);
        return nullptr;
    }
    std::unique_ptr<char[]> pszLegalName(pszLegalBlock);
    if (CheckFileOrDirectoryExistInDirectory(pszTokenPath.get(), pszLegalName.get())) {
        TraceStepFailed(kFn, "CheckFileExistInDirectory", E_FAIL);
        return nullptr;
    }

    // Room for the entry first, so that nothing can fail once the token
    // file counts the container.
    m_vtrContainerObjectSet.reserve(m_vtrContainerObjectSet.size() + 1);
    // A token container's file is written here, under the folder lock,
    // which is released again before the count is updated below.
    Container* pNew = bIsDataFile ? Container::CreateNewDataContainer(m_szTokenName, pszName.get(), bIsToken)
                                  : Container::CreateNewContainer(m_szTokenName, pszName.get(), bIsToken, 0);
    if (pNew == nullptr) {
        TraceStepFailed(kFn, "CreateNewContainer", E_FAIL);
        return nullptr;
    }
    TokenObjectPtr<Container> pContainer(pNew);
    pContainer->m_pTokenHandle = this;
    // Algorithm 0 leaves the container unbound, so key-pair generation may later set any algorithm
    // on it.
    pContainer->m_uAlgrithm = uAlgorithmType;

    if (bIsToken) {
        // Creating the file took time: re-read under the lock and change
        // nothing but the count, so a PIN try or change made meanwhile by
        // another process stays.  On failure the new file goes again.
        TokenFolderLock stLock;
        ulResult = stLock.LockToken(m_szTokenName);
        if (ulResult == 0) {
            ulResult = ParseTokenFile(nullptr);
            // Parse results TokenParseFailed does not treat as failure are turned into 0 so the
            // write below proceeds.
            ulResult = TokenParseFailed(ulResult) ? ulResult : 0;
        }
        if (ulResult == 0 && m_ulCurrentFileCount >= m_ulMaxFileCount) {
            ulResult = TraceStepFailed(kFn, "Check file count", CKR_DEVICE_MEMORY);
        }
        if (ulResult == 0) {
            // The count read from disk is restored if the write fails, so memory keeps matching
            // the token file.
            const uint32_t ulCountRead = m_ulCurrentFileCount;
            ++m_ulCurrentFileCount;
            ulResult = GenerateTokenFile();
            if (ulResult != 0) {
                m_ulCurrentFileCount = ulCountRead;
            }
        }
        if (ulResult != 0) {
            TraceStepFailed(kFn, "GenerateTokenFile", ulResult);
            // The container file just written is removed so the folder matches the unchanged
            // count.
            Container::RemoveContainerFile(m_szTokenName, pszName.get());
            return nullptr;
        }
    } else {
        // Session containers count in memory only.
        ++m_ulCurrentFileCount;
    }
    _containerObjectInfo stEntry{};
    stEntry.pContainerHandle = std::move(pContainer);
    // The entry is appended, so its index is the old table size and its handle position that size
    // plus one.
    m_vtrContainerObjectSet.push_back(std::move(stEntry));
    TraceStepSuccess(kFn, "CreateNewContainer");
    return m_vtrContainerObjectSet.back().pContainerHandle.get();
}

// Finds a container whose file already exists in the token folder and whose entry is already in
// the table; nothing is created.
Container* TokenHandle::CreateRegisteredContainer(const char* pszContainerName, bool /*bUnused*/)
{
    const char* const kFn = "TokenHandle::CreateRegisteredContainer";
    if (pszContainerName == nullptr) {
        TraceStepFailed(kFn, "Check pszContainerName", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (m_ulCurrentFileCount > m_ulMaxFileCount) {
        TraceStepFailed(kFn, "Check file count", CKR_DEVICE_MEMORY);
        return nullptr;
    }
    char* pszTokenPathBlock = nullptr;
    RESULT ulResult = GetRealTokenPath(m_szTokenName, &pszTokenPathBlock);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "GetRealTokenPath", ulResult);
        return nullptr;
    }
    std::unique_ptr<char[]> pszTokenPath(pszTokenPathBlock);
    char* pszLegalBlock = nullptr;
    ulResult = Container::GetLegalContainerName(pszContainerName, &pszLegalBlock);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "GetLegalContainerName", ulResult);
        return nullptr;
    }
    std::unique_ptr<char[]> pszLegalName(pszLegalBlock);
    // Here the file must already exist, the reverse of the test in CreateContainer.
    if (!CheckFileOrDirectoryExistInDirectory(pszTokenPath.get(), pszLegalName.get())) {
        TraceStepFailed(kFn, "CheckFileExistInDirectory", E_FAIL);
        return nullptr;
    }
    // Names compare whole: a request for "abcdef" must not get "abc".
    CK_ULONG ulPosition = 0;
    if (!bIsContainerExists(pszContainerName, &ulPosition)) {
        TraceStepFailed(kFn, "Check get pstContainer", E_FAIL);
        return nullptr;
    }
    Container* pContainer = m_vtrContainerObjectSet[ulPosition].pContainerHandle.get();
    // The back-pointer is set to this token on every call.
    pContainer->m_pTokenHandle = this;
    TraceStepSuccess(kFn, "Check get pstContainer");
    return pContainer;
}

RESULT TokenHandle::GetContainerNameByCkID(_CRYPTOAPI_BLOB stCkID, char** ppszContainerName,
                                           CK_ULONG* pulObjectSpec)
{
    const char* const kFn = "TokenHandle::GetContainerNameByCkID";
    if (ppszContainerName == nullptr || pulObjectSpec == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    // More than two bytes are required, since the last two characters of the ID are not part of
    // the name.
    if (stCkID.cbData <= 2 || stCkID.pbData == nullptr) {
        return TraceStepFailed(kFn, "Check ckID data", CKR_TEMPLATE_INCOMPLETE);
    }
    const char* pszText = reinterpret_cast<const char*>(stCkID.pbData);
    // strnlen keeps the scan within cbData, since the ID bytes need not end in a NUL.
    const size_t nLength = strnlen(pszText, stCkID.cbData);
    // A spec of 0 means KeySpecOfCkID did not accept the ID text.
    const CK_ULONG ulSpec = KeySpecOfCkID(pszText, nLength);
    if (ulSpec == 0) {
        return TraceStepFailed(kFn, "Check ckID value", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // The name is the ID text without its last two characters: an 8-character ID gives a
    // 6-character name in a 7-byte buffer, owned by the caller and freed with delete[].
    char* pszName = new (std::nothrow) char[nLength - 1];
    if (pszName == nullptr) {
        return TraceStepFailed(kFn, "New container name", CKR_HOST_MEMORY);
    }
    memcpy(pszName, pszText, nLength - 2);
    pszName[nLength - 2] = '\0';
    *ppszContainerName = pszName;
    *pulObjectSpec = ulSpec;
    TraceStepSuccess(kFn, "Check ckID value");
    return 0;
}
