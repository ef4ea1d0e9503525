// Field-level access to a container: the identifiers of WriteFileInfo and
// ReadFileInfo, the reload before access and the saving write.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/storage/Container.h"
#include "core/storage/ContainerBlocks.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/storage/TokenFolderLock.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Reads and writes single container fields by identifier. FindField maps a key usage and
// identifier to a FieldRef that points into a container's own fields; ApplyField stores through
// it, and ReadFileInfo copies out of it. Reads and unflushed writes first re-read the file when
// m_bReload is set, and unflushed writes on a token container are recorded in m_vtrUnsavedFields.
// A flushed write on a token container goes through FlushField. FlushField locks the token folder,
// parses the file into a copy, replays the recorded writes and then this one, writes the copy, and
// only then swaps it in.
enum class FieldKind { None, Number, Flag64, Text, Blob };

// Where one field identifier of a container lives.
struct FieldRef {
    // eKind tells which one of the pointers below is set; the others stay null.
    FieldKind eKind = FieldKind::None;
    uint32_t* puNumber = nullptr;
    uint64_t* puFlag = nullptr;
    char** ppszText = nullptr;
    _CRYPTOAPI_BLOB* pBlob = nullptr;
};

// The returned reference points into the container, so it is valid only while that container
// lives.
FieldRef Number(uint32_t& uValue)
{
    FieldRef stRef;
    stRef.eKind = FieldKind::Number;
    stRef.puNumber = &uValue;
    return stRef;
}

FieldRef Text(char*& pszText)
{
    FieldRef stRef;
    stRef.eKind = FieldKind::Text;
    stRef.ppszText = &pszText;
    return stRef;
}

FieldRef Blob(_CRYPTOAPI_BLOB& stBlob)
{
    FieldRef stRef;
    stRef.eKind = FieldKind::Blob;
    stRef.pBlob = &stBlob;
    return stRef;
}

// A data container accepts only data identifiers. For a key container, any usage other than
// AT_SIGNATURE selects the exchange pair; for example, usage 7 reads the exchange pair.
FieldRef FindField(Container& container, int nKeyUsage, int nType)
{
    if (container.m_bIsDataFile) {
        switch (nType) {
        case DATAINFOID_APPLICATION: return Text(container.m_pszDataApplication);
        case DATAINFOID_OID: return Blob(container.m_stDataOID);
        case DATAINFOID_VALUE: return Blob(container.m_stDataValue);
        case DATAINFOID_LABEL: return Blob(container.m_stDataLabel);
        case DATAINFOID_FLAG: {
            FieldRef stRef;
            stRef.eKind = FieldKind::Flag64;
            stRef.puFlag = &container.m_ulDataFlags;
            return stRef;
        }
        // A None kind tells callers the identifier is not supported for this container.
        default: return FieldRef();
        }
    }
    _keyPairInfo& stPair = nKeyUsage == AT_SIGNATURE ? container.m_stSigatureKey : container.m_stExchangeKey;
    switch (nType) {
    case KEYINFOID_ALGORITHM: return Number(stPair.uAlgorithm);
    case KEYINFOID_PRIVATEKEY: return Blob(stPair.PrivateKey);
    case KEYINFOID_PUBLICKEY: return Blob(stPair.PublicKey);
    case KEYINFOID_CERTIFICATE: return Blob(stPair.Certificate);
    case KEYINFOID_PRIVATEKEY_FLAG: return Number(stPair.uPriKeyFlags);
    case KEYINFOID_PUBLICKEY_FLAG: return Number(stPair.uPubKeyFlags);
    case KEYINFOID_CERTIFICATE_FLAG: return Number(stPair.uCertFlags);
    case KEYINFOID_PRIVATEKEY_LABEL: return Text(stPair.pszPriKeyLabel);
    case KEYINFOID_PUBLICKEY_LABEL: return Text(stPair.pszPubKeyLabel);
    case KEYINFOID_CERTIFICATE_LABEL: return Text(stPair.pszCertLabel);
    case KEYINFOID_PRIVATEKEY_CKID: return Blob(stPair.PriKeyCKID);
    case KEYINFOID_PUBLICKEY_CKID: return Blob(stPair.PubKeyCKID);
    case KEYINFOID_CERTIFICATE_CKID: return Blob(stPair.CertCKID);
    default: return FieldRef();
    }
}

// A number takes exactly its own width: reading more or fewer bytes than
// the caller has would read past its data or store a value never given.
bool SizeFits(FieldKind eKind, int nDataSize)
{
    switch (eKind) {
    case FieldKind::Number: return nDataSize == 4;
    case FieldKind::Flag64: return nDataSize == 8;
    // Text and blob fields take any size, including 0.
    default: return true;
    }
}

RESULT NewCopy(const void* pData, size_t nSize, unsigned char** ppbCopy)
{
    // The caller owns the copy and frees it with delete[]. On failure, *ppbCopy is left untouched.
    unsigned char* pbCopy = new (std::nothrow) unsigned char[nSize];
    if (pbCopy == nullptr) {
        return E_FAIL;
    }
    memcpy(pbCopy, pData, nSize);
    *ppbCopy = pbCopy;
    return 0;
}

}  // namespace

// Writes into either this object or a copy being prepared for saving. The identifier and size are
// checked again because replayed writes also come through here.
RESULT Container::ApplyField(Container& target, int nKeyUsage, const unsigned char* pbData, int nDataSize,
                             int nType)
{
    const char* const kFn = "Container::WriteFileInfo";
    FieldRef stField = FindField(target, nKeyUsage, nType);
    if (stField.eKind == FieldKind::None) {
        return TraceStepFailed(kFn, "Check data type", ERROR_NOT_SUPPORTED);
    }
    if (!SizeFits(stField.eKind, nDataSize)) {
        return TraceStepFailed(kFn, "Check nDataSize", ERROR_INVALID_PARAMETER);
    }
    bool bStored = true;
    switch (stField.eKind) {
    // pbData is not null here, because WriteFileInfo refuses a null pointer with a non-zero size
    // and a number needs exactly 4 bytes.
    case FieldKind::Number: memcpy(stField.puNumber, pbData, 4); break;
    case FieldKind::Flag64: memcpy(stField.puFlag, pbData, 8); break;
    case FieldKind::Text: bStored = ReplaceText(*stField.ppszText, pbData, static_cast<size_t>(nDataSize)); break;
    case FieldKind::Blob: bStored = ReplaceBlob(*stField.pBlob, pbData, static_cast<size_t>(nDataSize)); break;
    case FieldKind::None: break;
    }
    if (!bStored) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    return 0;
}

// True only for a private key write that differs from the held key. Example: an old 32-byte key
// and an identical new one give false, and null replacing a key gives true.
bool Container::ChangesSealedKey(int nKeyUsage, const unsigned char* pbData, int nDataSize, int nType) const
{
    if (m_bIsDataFile || nType != KEYINFOID_PRIVATEKEY) {
        return false;
    }
    const _CRYPTOAPI_BLOB& stSealed = nKeyUsage == AT_SIGNATURE ? m_stSigatureKey.PrivateKey : m_stExchangeKey.PrivateKey;
    const size_t nOld = stSealed.pbData == nullptr ? 0 : stSealed.cbData;
    const size_t nNew = pbData == nullptr ? 0 : static_cast<size_t>(nDataSize);
    return nOld != nNew || (nOld != 0 && memcmp(stSealed.pbData, pbData, nOld) != 0);
}

// The bytes are copied into the record, so the caller may free its buffer afterwards. Null data is
// kept as an empty vector, which FlushField turns back into null.
void Container::RememberUnsaved(int nKeyUsage, const unsigned char* pbData, int nDataSize, int nType)
{
    // Only a token container is ever saved, so only its changes need
    // replaying.
    if (!m_bIsToken) {
        return;
    }
    _unsavedField stField{nKeyUsage, nType, {}};
    if (pbData != nullptr) {
        stField.vtrData.assign(pbData, pbData + nDataSize);
    }
    m_vtrUnsavedFields.push_back(std::move(stField));
}

RESULT Container::ReloadIfNeeded(const char* pszFilePath)
{
    // With the flag clear or no file on disk yet, memory is kept as it is.
    if (!m_bReload || !IsFileOrDirectoryExist(pszFilePath)) {
        return 0;
    }
    RESULT ulResult = ParseContainerFileByRealPath(pszFilePath);
    if (ulResult == 0) {
        // Memory now is what the file holds.
        m_vtrUnsavedFields.clear();
    }
    return ulResult;
}

// pszFunction names the caller in the trace of any failure.
RESULT Container::Refresh(const char* pszFunction)
{
    // Only a token container has a file another object may have changed.
    if (!m_bReload || !m_bIsToken) {
        return 0;
    }
    char* pszPathName = nullptr;
    RESULT ulResult = GetContainerPathName(m_szKeyName, m_szContainerName, &pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetContainerPathName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedPathName(pszPathName);
    ulResult = ReloadIfNeeded(pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "ParseContainerFile", ulResult);
    }
    return 0;
}

// Saves this change together with the unsaved ones on top of what the
// file holds now, under the token's lock, so that a change another
// process saved in between is kept.
RESULT Container::FlushField(const char* pszFilePath, int nKeyUsage, const unsigned char* pbData, int nDataSize,
                             int nType)
{
    const char* const kFn = "Container::WriteFileInfo";
    char* pszTokenPath = nullptr;
    RESULT ulResult = GetRealTokenPath(m_szKeyName, &pszTokenPath);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetRealTokenPath", ulResult);
    }
    // The folder must be there to be locked.
    ulResult = CreateDirectories(pszTokenPath);
    // The lock is declared before the parse and write so that it lives across them.
    TokenFolderLock lock;
    if (ulResult == 0) {
        // Locking is tried only when the folder could be created; either failure is reported as a
        // lock failure.
        ulResult = lock.LockFolder(pszTokenPath);
    }
    delete[] pszTokenPath;
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "TokenFolderLock", ulResult);
    }

    Container fresh;
    // The copy starts from memory, so when no file exists yet the saved file is built from memory
    // plus the replayed writes.
    ulResult = fresh.CopyFieldsFrom(*this);
    if (ulResult != 0) {
        return ulResult;
    }
    if (IsFileOrDirectoryExist(pszFilePath)) {
        ulResult = fresh.ParseFileInto(pszFilePath);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "ParseContainerFile", ulResult);
        }
    } else if (m_bFileSeen) {
        // Deleted since this object last saw it (the lock keeps it so while
        // we look): writing now would bring it back, private key included.
        return TraceStepFailed(kFn, "Check container file", NTE_BAD_KEYSET);
    }
    // The recorded writes are replayed in order, before this one, so a later write to the same
    // field wins.
    for (const _unsavedField& stField : m_vtrUnsavedFields) {
        ulResult = ApplyField(fresh, stField.nKeyUsage, stField.vtrData.empty() ? nullptr : stField.vtrData.data(),
                              static_cast<int>(stField.vtrData.size()), stField.nType);
        if (ulResult != 0) {
            return ulResult;
        }
    }
    ulResult = ApplyField(fresh, nKeyUsage, pbData, nDataSize, nType);
    if (ulResult != 0) {
        return ulResult;
    }
    ulResult = fresh.GenerateContainerFile();
    if (ulResult != 0) {
        // The copy failed to save, but a changed private key still releases any keys held from the
        // old one.
        if (ChangesSealedKey(nKeyUsage, pbData, nDataSize, nType)) {
            DropHeldKeys();
        }
        // As an unsaved write: kept in memory while the reload flag stays
        // clear, dropped by the next re-read otherwise.
        if (ApplyField(*this, nKeyUsage, pbData, nDataSize, nType) == 0 && !m_bReload) {
            RememberUnsaved(nKeyUsage, pbData, nDataSize, nType);
        }
        return TraceStepFailed(kFn, "GenerateContainerFile", ulResult);
    }
    // On success, memory becomes what was saved, nothing remains unsaved, and the next access
    // re-reads the file.
    SwapFields(fresh);
    m_vtrUnsavedFields.clear();
    m_bReload = true;
    m_bFileSeen = true;
    return 0;
}

RESULT Container::WriteFileInfo(int nKeyUsage, const unsigned char* pbData, int nDataSize, int nType, bool bFlush)
{
    const char* const kFn = "Container::WriteFileInfo";
    TRACE(QYRA_LOG_INFO, "Key usage: %d | Data size: %d | Type: %d | Flush: %d", nKeyUsage, nDataSize, nType,
          bFlush ? 1 : 0);
    // Data and size must agree: null with 0 clears the field and a pointer with 5 stores 5 bytes,
    // while a pointer with 0 or null with 3 is refused.
    if (nDataSize < 0 || (pbData != nullptr && nDataSize == 0) || (pbData == nullptr && nDataSize != 0)) {
        return TraceStepFailed(kFn, "Check pbData and nDataSize", ERROR_INVALID_PARAMETER);
    }
    // A key container must hold an RSA or SM2 algorithm before any field is written.
    if (!m_bIsDataFile && m_uAlgrithm != KEY_TYPE_RSA && m_uAlgrithm != KEY_TYPE_SM2) {
        return TraceStepFailed(kFn, "Check container algorithm type", NTE_BAD_ALGID);
    }
    // Refused before anything is read or locked.
    FieldRef stField = FindField(*this, nKeyUsage, nType);
    if (stField.eKind == FieldKind::None) {
        return TraceStepFailed(kFn, "Check data type", ERROR_NOT_SUPPORTED);
    }
    if (!SizeFits(stField.eKind, nDataSize)) {
        return TraceStepFailed(kFn, "Check nDataSize", ERROR_INVALID_PARAMETER);
    }
    char* pszPathName = nullptr;
    RESULT ulResult = GetContainerPathName(m_szKeyName, m_szContainerName, &pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetContainerPathName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedPathName(pszPathName);

    // A flushed write to a token container is handled entirely by FlushField.
    if (bFlush && m_bIsToken) {
        ulResult = FlushField(pszPathName, nKeyUsage, pbData, nDataSize, nType);
        if (ulResult == 0) {
            TraceStepSuccess(kFn, "GenerateContainerFile");
        }
        return ulResult;
    }
    // Otherwise the write lands in memory, after any pending re-read, so it is not overwritten by
    // the file afterwards.
    ulResult = ReloadIfNeeded(pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ParseContainerFile", ulResult);
    }
    if (ChangesSealedKey(nKeyUsage, pbData, nDataSize, nType)) {
        DropHeldKeys();
    }
    ulResult = ApplyField(*this, nKeyUsage, pbData, nDataSize, nType);
    if (ulResult != 0) {
        return ulResult;
    }
    if (bFlush) {
        m_vtrUnsavedFields.clear();
    } else {
        RememberUnsaved(nKeyUsage, pbData, nDataSize, nType);
    }
    // After an unflushed write the flag is false, so later reads keep the memory changes instead
    // of re-reading the file over them.
    m_bReload = bFlush;
    TraceStepSuccess(kFn, "Store data");
    return 0;
}

// On success the caller owns the returned copy.
RESULT Container::ReadFileInfo(int nKeyUsage, unsigned char** ppbData, int* pnDataSize, int nType)
{
    const char* const kFn = "Container::ReadFileInfo";
    TRACE(QYRA_LOG_INFO, "Key usage: %d | Type: %d", nKeyUsage, nType);
    if (ppbData == nullptr || pnDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbData", ERROR_INVALID_PARAMETER);
    }
    char* pszPathName = nullptr;
    RESULT ulResult = GetContainerPathName(m_szKeyName, m_szContainerName, &pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetContainerPathName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedPathName(pszPathName);
    ulResult = ReloadIfNeeded(pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ParseContainerFile", ulResult);
    }

    // Unlike WriteFileInfo, the identifier is checked only after any reload.
    FieldRef stField = FindField(*this, nKeyUsage, nType);
    unsigned char* pbCopy = nullptr;
    size_t nSize = 0;
    switch (stField.eKind) {
    case FieldKind::None:
        return TraceStepFailed(kFn, m_bIsDataFile ? "Check data type" : "Invalid data type", ERROR_NOT_SUPPORTED);
    case FieldKind::Number:
        nSize = 4;
        ulResult = NewCopy(stField.puNumber, nSize, &pbCopy);
        break;
    case FieldKind::Flag64:
        nSize = 8;
        ulResult = NewCopy(stField.puFlag, nSize, &pbCopy);
        break;
    case FieldKind::Text: {
        const char* pszText = *stField.ppszText;
        size_t nLength = TextLength(pszText);
        if (nLength == 0) {
            // A data container's missing text comes back as null with size 0, while an empty but
            // present text is copied as its single NUL.
            if (m_bIsDataFile && pszText == nullptr) {
                *ppbData = nullptr;
                *pnDataSize = 0;
                return 0;
            }
            // For a key container an empty label returns success without setting either output.
            if (!m_bIsDataFile) {
                return 0;
            }
        }
        nSize = nLength + 1;
        ulResult = NewCopy(pszText, nSize, &pbCopy);
        break;
    }
    case FieldKind::Blob:
        // An empty blob sets the size to 0 but leaves *ppbData as the caller passed it.
        if (stField.pBlob->pbData == nullptr || stField.pBlob->cbData == 0) {
            *pnDataSize = 0;
            return 0;
        }
        nSize = stField.pBlob->cbData;
        ulResult = NewCopy(stField.pBlob->pbData, nSize, &pbCopy);
        break;
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "New buffer", ulResult);
    }
    *ppbData = pbCopy;
    *pnDataSize = static_cast<int>(nSize);
    TraceStepSuccess(kFn, "Copy data");
    return 0;
}
