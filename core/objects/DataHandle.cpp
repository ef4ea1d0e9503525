/*
 * DataHandle holds a data object's value, label, OID and application text in blocks of its own. It
 * moves them to and from a data-file Container that its owner places in m_pContainer. The setters
 * change only the object; ImportData writes the value to the container, ExportData reads it back,
 * and SynToContainer writes every field. These three container methods refuse to run unless
 * m_pContainer is a data container. ImportData and SynToContainer wrap their writes in a
 * ContainerRollback and commit only after every write returns 0.
 */
#include "core/objects/DataHandle.h"

#include <cstring>
#include <memory>

#include "core/objects/ObjectBytes.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/trace/TraceStep.h"

namespace {

// Data containers keep their fields in the exchange slot's place; the key
// usage is not read for them.
constexpr int kDataKeyUsage = 0;

// A null container counts as not a data container. The container methods then fail with E_FAIL
// instead of reaching through a missing pointer.
bool IsDataContainer(const Container* pContainer)
{
    return pContainer != nullptr && pContainer->m_bIsDataFile;
}

}  // namespace

DataHandle::DataHandle(bool bIsToken) : m_bIsToken(bIsToken) {}

DataHandle::~DataHandle()
{
    // A private data object's value is as secret as a key.
    ReleaseObjectBytes(m_stData, true);
    ReleaseObjectBytes(m_stLabel);
    ReleaseObjectBytes(m_stOID);
    delete[] m_pszApplication;
}

// Null or empty values are refused before ReplaceObjectBytes runs, so a held value stays when a
// new one is rejected. The true flag treats the value as secret, as the destructor does.
RESULT DataHandle::SetData(const uint8_t* pbyData, long nDataSize)
{
    static const char* const kFn = "DataHandle::SetData";
    if (pbyData == nullptr) {
        return TraceStepFailed(kFn, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    if (nDataSize <= 0) {
        return TraceStepFailed(kFn, "Check nDataSize", ERROR_INVALID_PARAMETER);
    }
    return ReplaceObjectBytes(kFn, m_stData, pbyData, nDataSize, true);
}

RESULT DataHandle::GetData(uint8_t** ppbyData, int* pnDataSize)
{
    return HandOutObjectBytes("DataHandle::GetData", "Check m_stData", m_stData, ppbyData, pnDataSize);
}

bool DataHandle::bIsValid() const
{
    return m_stData.pbData != nullptr && m_stData.cbData != 0;
}

// Label and OID get no checks of their own here and no true flag; they go straight to
// ReplaceObjectBytes.
RESULT DataHandle::SetLabel(const uint8_t* pbyLabel, long nLabelSize)
{
    return ReplaceObjectBytes("DataHandle::SetLabel", m_stLabel, pbyLabel, nLabelSize);
}

RESULT DataHandle::SetOID(const uint8_t* pbyOID, long nOIDSize)
{
    return ReplaceObjectBytes("DataHandle::SetOID", m_stOID, pbyOID, nOIDSize);
}

RESULT DataHandle::SetApplication(const uint8_t* pbyApplication, long nApplicationSize)
{
    static const char* const kFn = "DataHandle::SetApplication";
    // Null is allowed only with size 0, which clears the application. For example, the 3 bytes
    // "abc" become a 4-byte block ending in a terminator.
    if (!LengthFitsInt(nApplicationSize) || (pbyApplication == nullptr && nApplicationSize != 0)) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    const size_t nSize = static_cast<size_t>(nApplicationSize);
    if (nSize != 0 && memchr(pbyApplication, 0, nSize) != nullptr) {
        return TraceStepFailed(kFn, "Check application has no zero byte", ERROR_INVALID_PARAMETER);
    }
    // The new text is built before the old one is deleted, so a refused or failed call leaves
    // m_pszApplication as it was.
    char* pszText = nullptr;
    if (nSize != 0) {
        pszText = new (std::nothrow) char[nSize + 1];
        if (pszText == nullptr) {
            return TraceStepFailed(kFn, "New buffer", E_FAIL);
        }
        memcpy(pszText, pbyApplication, nSize);
        pszText[nSize] = '\0';
    }
    delete[] m_pszApplication;
    m_pszApplication = pszText;
    return 0;
}

RESULT DataHandle::ImportData(const uint8_t* pbyData, long nDataSize)
{
    static const char* const kFn = "DataHandle::ImportData";
    if (pbyData == nullptr) {
        return TraceStepFailed(kFn, "check pbyData", ERROR_INVALID_PARAMETER);
    }
    if (nDataSize <= 0 || !LengthFitsInt(nDataSize)) {
        return TraceStepFailed(kFn, "check nDataSize", ERROR_INVALID_PARAMETER);
    }
    if (!IsDataContainer(m_pContainer)) {
        return TraceStepFailed(kFn, "Check m_pContainer->m_bIsDataFile is true", E_FAIL);
    }
    // The object's copy is made first, so nothing can fail after the write.
    _CRYPTOAPI_BLOB stCopy = {0, nullptr};
    RESULT ulResult = ReplaceObjectBytes(kFn, stCopy, pbyData, nDataSize);
    if (ulResult != 0) {
        return ulResult;
    }
    // Begin must succeed before the write. If it fails, the copy is released and Begin's result is
    // returned without a trace line here. m_bIsToken is passed in the argument where
    // SynToContainer passes its save flag, so only token objects are saved by this write.
    ContainerRollback rollback(*m_pContainer);
    ulResult = rollback.Begin();
    if (ulResult == 0) {
        ulResult = m_pContainer->WriteFileInfo(kDataKeyUsage, pbyData, static_cast<int>(nDataSize), DATAINFOID_VALUE,
                                               m_bIsToken);
        if (ulResult != 0) {
            TraceStepFailed(kFn, "WriteDataInfo(Data value)", ulResult);
        }
    }
    if (ulResult != 0) {
        ReleaseObjectBytes(stCopy, true);
        return ulResult;
    }
    // Only after Commit does the object take the copy, releasing the value it held before.
    rollback.Commit();
    ReleaseObjectBytes(m_stData, true);
    m_stData = stCopy;
    TraceStepSuccess(kFn, "WriteDataInfo(Data value)");
    return 0;
}

RESULT DataHandle::ExportData(uint8_t** ppbyData, int* pnDataSize)
{
    static const char* const kFn = "DataHandle::ExportData";
    if (ppbyData == nullptr) {
        return TraceStepFailed(kFn, "check ppbyData", ERROR_INVALID_PARAMETER);
    }
    if (pnDataSize == nullptr) {
        return TraceStepFailed(kFn, "check pnDataSize", ERROR_INVALID_PARAMETER);
    }
    if (!IsDataContainer(m_pContainer)) {
        return TraceStepFailed(kFn, "Check m_pContainer->m_bIsDataFile is true", E_FAIL);
    }
    unsigned char* pbyValue = nullptr;
    int nValueSize = 0;
    // From here the read block is held by unique_ptr, so every early return frees it. A null or
    // empty value counts as a failure.
    RESULT ulResult = m_pContainer->ReadFileInfo(kDataKeyUsage, &pbyValue, &nValueSize, DATAINFOID_VALUE);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadkeyInfo", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedValue(pbyValue);
    if (pbyValue == nullptr || nValueSize <= 0) {
        return TraceStepFailed(kFn, "Check data value", E_FAIL);
    }
    _CRYPTOAPI_BLOB stCopy = {0, nullptr};
    ulResult = ReplaceObjectBytes(kFn, stCopy, pbyValue, nValueSize);
    if (ulResult != 0) {
        // When the object's copy cannot be made, the read value is wiped before unique_ptr frees
        // it.
        CipherSecureZero(pbyValue, static_cast<size_t>(nValueSize));
        return ulResult;
    }
    // The caller gets the block that was read, while the object keeps its own separate copy.
    ReleaseObjectBytes(m_stData, true);
    m_stData = stCopy;
    *ppbyData = pbyOwnedValue.release();
    *pnDataSize = nValueSize;
    TraceStepSuccess(kFn, "ReadkeyInfo");
    return 0;
}

RESULT DataHandle::SynToContainer()
{
    static const char* const kFn = "DataHandle::SynToContainer";
    // Only token objects are written here; a session object is refused with CKR_FUNCTION_FAILED.
    if (!m_bIsToken) {
        return TraceStepFailed(kFn, "Check m_bIsToken", CKR_FUNCTION_FAILED);
    }
    if (!IsDataContainer(m_pContainer)) {
        return TraceStepFailed(kFn, "Check m_pContainer->m_bIsDataFile is true", E_FAIL);
    }
    // A container without a value counts as empty: its object could be
    // neither found nor destroyed.
    if (!bIsValid()) {
        return TraceStepFailed(kFn, "Check m_stData", ERROR_INVALID_PARAMETER);
    }
    // Each size is cast to int for WriteFileInfo, so anything above INT32_MAX is refused before
    // the rollback starts.
    if (m_stLabel.cbData > INT32_MAX || m_stOID.cbData > INT32_MAX || m_stData.cbData > INT32_MAX) {
        return TraceStepFailed(kFn, "Check field size", ERROR_INVALID_PARAMETER);
    }
    const size_t nApplicationLen = m_pszApplication == nullptr ? 0 : strlen(m_pszApplication);
    if (nApplicationLen > INT32_MAX) {
        return TraceStepFailed(kFn, "Check application size", ERROR_INVALID_PARAMETER);
    }
    ContainerRollback rollback(*m_pContainer);
    RESULT ulResult = rollback.Begin();
    if (ulResult != 0) {
        return ulResult;
    }
    // The flag word is written as the 8 raw bytes of this local copy, in host byte order.
    const uint64_t ulFlags = m_ulFlags;
    const struct {
        const uint8_t* pbyData;
        int nSize;
        int nType;
        const char* pszLabel;
    } aFields[] = {
        {BytesOrNull(m_stLabel), static_cast<int>(m_stLabel.cbData), DATAINFOID_LABEL, "WriteKeyInfo(Data LABEL)"},
        {reinterpret_cast<const uint8_t*>(&ulFlags), 8, DATAINFOID_FLAG, "WriteKeyInfo(Data FLAG)"},
        {nApplicationLen == 0 ? nullptr : reinterpret_cast<const uint8_t*>(m_pszApplication),
         static_cast<int>(nApplicationLen), DATAINFOID_APPLICATION, "WriteKeyInfo(Data application)"},
        {BytesOrNull(m_stOID), static_cast<int>(m_stOID.cbData), DATAINFOID_OID, "WriteKeyInfo(Data OID)"},
        {m_stData.pbData, static_cast<int>(m_stData.cbData), DATAINFOID_VALUE, "WriteKeyInfo(Data Value)"},
    };
    for (const auto& stField : aFields) {
        // Only the last write saves, and with it all the ones before.
        const bool bFlush = stField.nType == DATAINFOID_VALUE;
        // A failing write returns before Commit, so none of this sync's writes is committed.
        ulResult = m_pContainer->WriteFileInfo(kDataKeyUsage, stField.pbyData, stField.nSize, stField.nType, bFlush);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, stField.pszLabel, ulResult);
        }
    }
    rollback.Commit();
    TraceStepSuccess(kFn, "WriteKeyInfo(Data Value)");
    return 0;
}
