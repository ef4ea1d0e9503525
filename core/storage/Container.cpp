/*
 * Holds the in-memory form of one container: a signature key pair and an exchange key pair, each
 * with labels, CKID blobs, key blobs and certificate, plus data-object fields and the key and
 * container names. Constructors start every field empty. CopyFieldsFrom copies another object's
 * fields, SwapFields exchanges them with an object that was reloaded or saved, and ReleaseFields
 * frees them. GetLegalContainerName and GetContainerPathName turn a container name into a file
 * name built from its SHA-1 hex digest, placed under the token's real path.
 */
#include "core/storage/Container.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/objects/HashHandle.h"
#include "core/storage/ContainerBlocks.h"
#include "core/storage/StoragePath.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Zeroing leaves every pointer null and every size and flag 0, so the pair owns nothing.
void EmptyKeyPair(_keyPairInfo& stPair, uint32_t uKeySpec)
{
    memset(&stPair, 0, sizeof(stPair));
    stPair.uKeySpec = uKeySpec;
}

// Frees the owned texts and blobs; the numeric fields and uKeySpec are left as they are.
void ReleaseKeyPair(_keyPairInfo& stPair)
{
    ReleaseText(stPair.pszPriKeyLabel);
    ReleaseText(stPair.pszPubKeyLabel);
    ReleaseText(stPair.pszCertLabel);
    ReleaseBlob(stPair.PriKeyCKID);
    ReleaseBlob(stPair.PubKeyCKID);
    ReleaseBlob(stPair.CertCKID);
    ReleaseBlob(stPair.PrivateKey);
    ReleaseBlob(stPair.PublicKey);
    ReleaseBlob(stPair.Certificate);
}

bool CopyText(char*& pszTo, const char* pszFrom)
{
    return ReplaceText(pszTo, reinterpret_cast<const unsigned char*>(pszFrom), TextLength(pszFrom));
}

bool CopyBlob(_CRYPTOAPI_BLOB& stTo, const _CRYPTOAPI_BLOB& stFrom)
{
    // A null pointer counts as empty, whatever cbData says.
    return ReplaceBlob(stTo, stFrom.pbData, stFrom.pbData == nullptr ? 0 : stFrom.cbData);
}

bool SameBlob(const _CRYPTOAPI_BLOB& stLeft, const _CRYPTOAPI_BLOB& stRight)
{
    // Null and zero-length blobs compare equal, e.g. {5, nullptr} equals {0, p}; memcmp runs only
    // when both share a non-zero length.
    const uint32_t nLeft = stLeft.pbData == nullptr ? 0 : stLeft.cbData;
    const uint32_t nRight = stRight.pbData == nullptr ? 0 : stRight.cbData;
    return nLeft == nRight && (nLeft == 0 || memcmp(stLeft.pbData, stRight.pbData, nLeft) == 0);
}

// stTo must own nothing yet.
bool CopyKeyPair(_keyPairInfo& stTo, const _keyPairInfo& stFrom)
{
    stTo.uAlgorithm = stFrom.uAlgorithm;
    stTo.uSize = stFrom.uSize;
    stTo.uKeySpec = stFrom.uKeySpec;
    stTo.uPriKeyFlags = stFrom.uPriKeyFlags;
    stTo.uPubKeyFlags = stFrom.uPubKeyFlags;
    stTo.uCertFlags = stFrom.uCertFlags;
    // The && chain stops at the first failed copy. Fields copied before it stay owned by stTo, and
    // the rest stay empty.
    return CopyText(stTo.pszPriKeyLabel, stFrom.pszPriKeyLabel) &&
           CopyText(stTo.pszPubKeyLabel, stFrom.pszPubKeyLabel) &&
           CopyText(stTo.pszCertLabel, stFrom.pszCertLabel) && CopyBlob(stTo.PriKeyCKID, stFrom.PriKeyCKID) &&
           CopyBlob(stTo.PubKeyCKID, stFrom.PubKeyCKID) && CopyBlob(stTo.CertCKID, stFrom.CertCKID) &&
           CopyBlob(stTo.PrivateKey, stFrom.PrivateKey) && CopyBlob(stTo.PublicKey, stFrom.PublicKey) &&
           CopyBlob(stTo.Certificate, stFrom.Certificate);
}

// Copies a name into a 260-byte field; longer names are cut to 259 bytes,
// a length no name check accepts, so a cut name never names another file.
void CopyName(char* pszField, const char* pszName)
{
    // Filling with zeros first keeps the field NUL-terminated, since at most MAX_PATH_LEN - 1
    // bytes are copied.
    memset(pszField, 0, MAX_PATH_LEN);
    if (pszName != nullptr) {
        memcpy(pszField, pszName, strnlen(pszName, MAX_PATH_LEN - 1));
    }
}

}  // namespace

Container::Container()
{
    // Each pair carries its key spec even while empty.
    EmptyKeyPair(m_stSigatureKey, AT_SIGNATURE);
    EmptyKeyPair(m_stExchangeKey, AT_KEYEXCHANGE);
    m_stDataValue = {0, nullptr};
    m_stDataOID = {0, nullptr};
    m_stDataLabel = {0, nullptr};
    memset(m_szKeyName, 0, sizeof(m_szKeyName));
    memset(m_szContainerName, 0, sizeof(m_szContainerName));
}

Container::Container(const char* pszKeyName, const char* pszContainerName, bool bIsDataFile, bool bIsToken,
                     uint64_t uAlgrithm)
    : Container()
{
    // The names are copied, so the caller's strings may go after construction.
    CopyName(m_szKeyName, pszKeyName);
    CopyName(m_szContainerName, pszContainerName);
    TRACE(QYRA_LOG_INFO, "Key name : [%s]", m_szKeyName);
    TRACE(QYRA_LOG_INFO, "Container name: [%s]", m_szContainerName);
    m_bIsDataFile = bIsDataFile;
    m_bIsToken = bIsToken;
    m_uAlgrithm = uAlgrithm;
}

Container::~Container()
{
    ReleaseFields();
}

void Container::ReleaseFields()
{
    ReleaseKeyPair(m_stSigatureKey);
    ReleaseKeyPair(m_stExchangeKey);
    ReleaseBlob(m_stDataValue);
    ReleaseBlob(m_stDataOID);
    ReleaseBlob(m_stDataLabel);
    ReleaseText(m_pszDataApplication);
}

// Everything the file holds, plus the names; this object must own nothing.
RESULT Container::CopyFieldsFrom(const Container& other)
{
    m_uAlgrithm = other.m_uAlgrithm;
    m_ulDataFlags = other.m_ulDataFlags;
    m_bIsDataFile = other.m_bIsDataFile;
    m_bIsToken = other.m_bIsToken;
    memcpy(m_szKeyName, other.m_szKeyName, sizeof(m_szKeyName));
    memcpy(m_szContainerName, other.m_szContainerName, sizeof(m_szContainerName));
    // On a failed copy, the fields already copied stay in this object, and the destructor's
    // ReleaseFields frees them.
    bool bCopied = CopyKeyPair(m_stSigatureKey, other.m_stSigatureKey) &&
                   CopyKeyPair(m_stExchangeKey, other.m_stExchangeKey) &&
                   CopyBlob(m_stDataValue, other.m_stDataValue) && CopyBlob(m_stDataOID, other.m_stDataOID) &&
                   CopyBlob(m_stDataLabel, other.m_stDataLabel) &&
                   CopyText(m_pszDataApplication, other.m_pszDataApplication);
    if (!bCopied) {
        return TraceStepFailed("Container::CopyFieldsFrom", "New buffer", E_FAIL);
    }
    return 0;
}

// Exchanges what the file holds; token link, token name, reload state and
// unsaved changes stay with each object.
void Container::SwapFields(Container& other)
{
    // A reload or save that brings another sealed key (another process's
    // new pair, say) ends the hold on the one this object had.
    const bool bSealedChanged = !SameBlob(m_stSigatureKey.PrivateKey, other.m_stSigatureKey.PrivateKey) ||
                                !SameBlob(m_stExchangeKey.PrivateKey, other.m_stExchangeKey.PrivateKey);
    // m_szKeyName and m_bIsToken are not swapped, while m_szContainerName is.
    std::swap(m_uAlgrithm, other.m_uAlgrithm);
    std::swap(m_ulDataFlags, other.m_ulDataFlags);
    std::swap(m_bIsDataFile, other.m_bIsDataFile);
    std::swap(m_stSigatureKey, other.m_stSigatureKey);
    std::swap(m_stExchangeKey, other.m_stExchangeKey);
    std::swap(m_stDataValue, other.m_stDataValue);
    std::swap(m_stDataOID, other.m_stDataOID);
    std::swap(m_stDataLabel, other.m_stDataLabel);
    std::swap(m_pszDataApplication, other.m_pszDataApplication);
    std::swap(m_szContainerName, other.m_szContainerName);
    // The comparison ran before the swap; DropHeldKeys runs after it, once this object holds the
    // new fields.
    if (bSealedChanged) {
        DropHeldKeys();
    }
}

RESULT Container::GetLegalContainerName(const char* pszContainerName, char** ppszLegalName)
{
    const char* const kFn = "Container::GetLegalContainerName";
    if (pszContainerName == nullptr || ppszLegalName == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // strnlen stops at CONTAINER_NAME_MAX_LEN + 1, so an over-long name is measured as too long
    // without being read further.
    size_t nNameLen = strnlen(pszContainerName, CONTAINER_NAME_MAX_LEN + 1);
    if (nNameLen == 0 || nNameLen > static_cast<size_t>(CONTAINER_NAME_MAX_LEN)) {
        return TraceStepFailed(kFn, "Check pszContainerName", ERROR_INVALID_PARAMETER);
    }
    uint8_t* pbyDigest = nullptr;
    int nDigestLen = 0;
    // The digest covers the name bytes without the terminating NUL.
    RESULT ulResult = HashHandle::HashData(CALG_SHA1, nullptr, nullptr, false,
                                           reinterpret_cast<const uint8_t*>(pszContainerName),
                                           static_cast<long>(nNameLen), &pbyDigest, &nDigestLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashData", ulResult);
    }
    // From here the digest block is owned and freed with delete[] on every return below.
    std::unique_ptr<uint8_t[]> pbyOwnedDigest(pbyDigest);
    // SHA-1 gives 20 bytes, which become 40 hex characters plus a NUL in the MAX_PATH_LEN buffer.
    if (nDigestLen != 20) {
        return TraceStepFailed(kFn, "Check hash data length", NTE_BAD_UID);
    }
    char* pszLegalName = new (std::nothrow) char[MAX_PATH_LEN]();
    if (pszLegalName == nullptr) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    for (int i = 0; i < nDigestLen; ++i) {
        // Each call writes two hex digits and a NUL that the next call overwrites. Byte 0x0a
        // becomes "0a", so the result uses only 0-9 and a-f, whatever characters the name had.
        snprintf(pszLegalName + 2 * static_cast<size_t>(i), 3, "%02x", pbyDigest[i]);
    }
    *ppszLegalName = pszLegalName;
    TraceStepSuccess(kFn, "HashData");
    return 0;
}

RESULT Container::GetContainerPathName(const char* pszKeyName, const char* pszContainerName,
                                       char** ppszPathName)
{
    const char* const kFn = "Container::GetContainerPathName";
    if (pszKeyName == nullptr || pszContainerName == nullptr || ppszPathName == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    char* pszTokenPath = nullptr;
    RESULT ulResult = GetRealTokenPath(pszKeyName, &pszTokenPath);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetRealTokenPath", ulResult);
    }
    // The token path block is freed with delete[] on every later return.
    std::unique_ptr<char[]> pszOwnedTokenPath(pszTokenPath);
    char* pszLegalName = nullptr;
    ulResult = GetLegalContainerName(pszContainerName, &pszLegalName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetLegalContainerName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedLegalName(pszLegalName);
    // Example: token path T gives "T/" followed by the 40 hex digits.
    char* pszPathName = new (std::nothrow) char[MAX_PATH_LEN + 1]();
    if (pszPathName == nullptr) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    int nLength = snprintf(pszPathName, MAX_PATH_LEN + 1, "%s/%s", pszTokenPath, pszLegalName);
    // A path of MAX_PATH_LEN characters or more is refused. snprintf returns the full length even
    // when it cuts, so a truncated path is caught too.
    if (nLength < 0 || nLength >= MAX_PATH_LEN) {
        delete[] pszPathName;
        return TraceStepFailed(kFn, "Check path length", E_FAIL);
    }
    *ppszPathName = pszPathName;
    TraceStepSuccess(kFn, "GetLegalContainerName");
    return 0;
}
