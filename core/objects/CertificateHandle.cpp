// The certificate object itself: its fields, and writing it to, importing
// it into and exporting it from its container.
#include "core/objects/CertificateHandle.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/encoding/Base64.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerWriteRollback.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Blob lengths are 32-bit and the container takes int sizes.
bool IsBlobLength(long nSize)
{
    // Zero and negative sizes are refused, as is anything that would not survive the cast to int.
    return nSize > 0 && nSize <= INT_MAX;
}

// A new copy of nSize bytes, or an empty blob for none. False when memory
// runs out; stBlob is then untouched.
bool ReplaceBlob(_CRYPTOAPI_BLOB& stBlob, const unsigned char* pbyData, long nSize)
{
    // The new block is built before the old one is freed, so on allocation failure the blob still
    // holds its previous contents. Any nSize of 0 or less gives a null, zero-length blob.
    uint8_t* pbyCopy = nullptr;
    if (nSize > 0) {
        pbyCopy = new (std::nothrow) uint8_t[static_cast<size_t>(nSize)];
        if (pbyCopy == nullptr) {
            return false;
        }
        memcpy(pbyCopy, pbyData, static_cast<size_t>(nSize));
    }
    delete[] stBlob.pbData;
    stBlob.pbData = pbyCopy;
    stBlob.cbData = static_cast<uint32_t>(nSize > 0 ? nSize : 0);
    return true;
}

bool HasZeroByte(const _CRYPTOAPI_BLOB& stBlob)
{
    // A null blob never counts as holding a zero byte.
    return stBlob.pbData != nullptr && memchr(stBlob.pbData, 0, stBlob.cbData) != nullptr;
}

// Blob contents as WriteFileInfo takes them: null and 0 for none.
const unsigned char* BlobData(const _CRYPTOAPI_BLOB& stBlob)
{
    return stBlob.cbData != 0 ? stBlob.pbData : nullptr;
}

int BlobSize(const _CRYPTOAPI_BLOB& stBlob)
{
    // A null pointer gives 0 even if cbData is not 0, so a size is never passed without data.
    return stBlob.pbData != nullptr ? static_cast<int>(stBlob.cbData) : 0;
}

}  // namespace

CertificateHandle::CertificateHandle(bool bIsToken) : m_bIsToken(bIsToken) {}

CertificateHandle::~CertificateHandle()
{
    // The container may already be gone: only the object's own blocks.
    delete[] m_stCertificate.pbData;
    delete[] m_stLabel.pbData;
    delete[] m_stCKID.pbData;
}

RESULT CertificateHandle::InitCertificate(uint32_t uType)
{
    // Plain 1 and 2 are accepted beside the RSA algorithm ids. An unsupported id leaves m_uKeySpec
    // and m_nKeyType unchanged.
    switch (uType) {
    case 1:
    case CALG_RSA_KEYX:
        m_uKeySpec = AT_KEYEXCHANGE;
        m_nKeyType = KEY_TYPE_RSA;
        return 0;
    case 2:
    case CALG_RSA_SIGN:
        m_uKeySpec = AT_SIGNATURE;
        m_nKeyType = KEY_TYPE_RSA;
        return 0;
    case CALG_SM2_SIGN:
        m_uKeySpec = AT_SIGNATURE;
        m_nKeyType = KEY_TYPE_SM2;
        return 0;
    case CALG_SM2_KEYX:
        m_uKeySpec = AT_KEYEXCHANGE;
        m_nKeyType = KEY_TYPE_SM2;
        return 0;
    default:
        return TraceStepFailed("CertificateHandle::InitCertificate", "Unsupported algorithm", ERROR_NOT_SUPPORTED);
    }
}

RESULT CertificateHandle::SetData(const unsigned char* pbyCertData, long nCertDataSize)
{
    static const char* const kFn = "CertificateHandle::SetData";
    if (pbyCertData == nullptr) {
        return TraceStepFailed(kFn, "Check pbyCertData", ERROR_INVALID_PARAMETER);
    }
    // A failed check or allocation leaves the previous certificate in place.
    if (!IsBlobLength(nCertDataSize)) {
        return TraceStepFailed(kFn, "Check nCertDataSize", ERROR_INVALID_PARAMETER);
    }
    if (!ReplaceBlob(m_stCertificate, pbyCertData, nCertDataSize)) {
        return TraceStepFailed(kFn, "new", E_FAIL);
    }
    return 0;
}

RESULT CertificateHandle::GetData(unsigned char** ppbyCertData, int* pnCertDataSize)
{
    static const char* const kFn = "CertificateHandle::GetData";
    if (ppbyCertData == nullptr || pnCertDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyCertData", ERROR_INVALID_PARAMETER);
    }
    // Fails while no certificate is held; the caller receives its own copy to release with
    // delete[].
    if (!bIsValid()) {
        return TraceStepFailed(kFn, "Check m_stCertificate", E_FAIL);
    }
    unsigned char* pbyCopy = new (std::nothrow) unsigned char[m_stCertificate.cbData];
    if (pbyCopy == nullptr) {
        return TraceStepFailed(kFn, "new", E_FAIL);
    }
    memcpy(pbyCopy, m_stCertificate.pbData, m_stCertificate.cbData);
    *ppbyCertData = pbyCopy;
    *pnCertDataSize = static_cast<int>(m_stCertificate.cbData);
    return 0;
}

bool CertificateHandle::bIsValid()
{
    return m_stCertificate.pbData != nullptr && m_stCertificate.cbData != 0;
}

RESULT CertificateHandle::SetLabel(const unsigned char* pbyLabel, long nLabelSize)
{
    static const char* const kFn = "CertificateHandle::SetLabel";
    // A null pointer must come with length 0 and the reverse. So (null, 0) clears the label, while
    // (pointer, 0) and (null, 5) are refused.
    if ((pbyLabel == nullptr) != (nLabelSize == 0) || nLabelSize < 0 || nLabelSize > INT_MAX) {
        return TraceStepFailed(kFn, "Check pbyLabel and nLabelSize", ERROR_INVALID_PARAMETER);
    }
    if (pbyLabel != nullptr && memchr(pbyLabel, 0, static_cast<size_t>(nLabelSize)) != nullptr) {
        return TraceStepFailed(kFn, "Check label has no zero byte", ERROR_INVALID_PARAMETER);
    }
    if (!ReplaceBlob(m_stLabel, pbyLabel, nLabelSize)) {
        return TraceStepFailed(kFn, "new", E_FAIL);
    }
    return 0;
}

RESULT CertificateHandle::SetCKID(const unsigned char* pbyCKID, long nCKIDSize)
{
    static const char* const kFn = "CertificateHandle::SetCKID";
    // Same pairing rule as SetLabel, but a CKA_ID may hold zero bytes.
    if ((pbyCKID == nullptr) != (nCKIDSize == 0) || nCKIDSize < 0 || nCKIDSize > INT_MAX) {
        return TraceStepFailed(kFn, "Check pbyCKID and nCKIDSize", ERROR_INVALID_PARAMETER);
    }
    if (!ReplaceBlob(m_stCKID, pbyCKID, nCKIDSize)) {
        return TraceStepFailed(kFn, "new", E_FAIL);
    }
    return 0;
}

RESULT CertificateHandle::SynToContainer()
{
    static const char* const kFn = "CertificateHandle::SynToContainer";
    if (!m_bIsToken) {
        return TraceStepFailed(kFn, "Check m_bIsToken", CKR_FUNCTION_FAILED);
    }
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", CKR_FUNCTION_FAILED);
    }
    // A label set past SetLabel would be stored cut at its zero byte.
    if (HasZeroByte(m_stLabel)) {
        return TraceStepFailed(kFn, "Check label has no zero byte", ERROR_INVALID_PARAMETER);
    }
    // Every return between Arm and Keep leaves the rollback armed.
    ContainerWriteRollback rollback;
    if (RESULT ulResult = rollback.Arm(m_pContainer)) {
        return TraceStepFailed(kFn, "Arm rollback", ulResult);
    }
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    // The container keeps the low half of the flag word.
    const uint32_t uFlags = static_cast<uint32_t>(m_ulFlags);
    // The order matters: only the final certificate write passes true. The three earlier writes
    // pass false.
    RESULT ulResult = m_pContainer->WriteFileInfo(nKeySpec, reinterpret_cast<const unsigned char*>(&uFlags),
                                                  sizeof(uFlags), KEYINFOID_CERTIFICATE_FLAG, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(Certificate Flag)", ulResult);
    }
    // An empty label or CKA_ID is written as null with size 0.
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, BlobData(m_stLabel), BlobSize(m_stLabel),
                                           KEYINFOID_CERTIFICATE_LABEL, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(Certificate Label)", ulResult);
    }
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, BlobData(m_stCKID), BlobSize(m_stCKID),
                                           KEYINFOID_CERTIFICATE_CKID, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(Certificate CKID)", ulResult);
    }
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, BlobData(m_stCertificate), BlobSize(m_stCertificate),
                                           KEYINFOID_CERTIFICATE, true);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(Certificate value)", ulResult);
    }
    rollback.Keep();
    TraceStepSuccess(kFn, "WriteKeyInfo(Certificate value)");
    return 0;
}

RESULT CertificateHandle::ImportCertificate(const unsigned char* pbyCertData, long nCertDataSize)
{
    static const char* const kFn = "CertificateHandle::ImportCertificate";
    if (pbyCertData == nullptr) {
        return TraceStepFailed(kFn, "check pbyCertData", ERROR_INVALID_PARAMETER);
    }
    if (!IsBlobLength(nCertDataSize)) {
        return TraceStepFailed(kFn, "check nCertDataSize", ERROR_INVALID_PARAMETER);
    }
    // Both checks pass only after a successful InitCertificate.
    if (m_uKeySpec != AT_KEYEXCHANGE && m_uKeySpec != AT_SIGNATURE) {
        return TraceStepFailed(kFn, "ImportPublicKeyCert", NTE_BAD_TYPE);
    }
    if (m_nKeyType != KEY_TYPE_RSA && m_nKeyType != KEY_TYPE_SM2) {
        return TraceStepFailed(kFn, "GetKeySetAlgorithm", NTE_BAD_ALGID);
    }
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", CKR_FUNCTION_FAILED);
    }
    // Only the certificate's own DER is kept: PEM text, or bytes after
    // the certificate, are not what CKA_VALUE hands out.
    unsigned char* pbyDer = nullptr;
    int nDerSize = 0;
    // From here on each block is owned by a unique_ptr, so every early return frees what was
    // allocated so far.
    RESULT ulResult = Cipher::ConvertCertDataToDer(pbyCertData, nCertDataSize, &pbyDer, &nDerSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ConvertCertDataToDer", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedDer(pbyDer);

    unsigned char* pbyCertPubKey = nullptr;
    int nCertPubKeySize = 0;
    // The key is extracted in the form chosen by m_nKeyType, so it can be compared byte for byte
    // with the container's stored key.
    ulResult = GetPublicKeyFromCert(m_nKeyType, pbyDer, nDerSize, &pbyCertPubKey, &nCertPubKeySize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetPublicKeyFromCert(import cert)", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedCertPubKey(pbyCertPubKey);

    const int nKeySpec = static_cast<int>(m_uKeySpec);
    // An empty field leaves the out arguments as they are.
    unsigned char* pbyContainerPubKey = nullptr;
    int nContainerPubKeySize = 0;
    ulResult = m_pContainer->ReadFileInfo(nKeySpec, &pbyContainerPubKey, &nContainerPubKeySize,
                                          KEYINFOID_PUBLICKEY);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadKeyInfo(Pubkey)", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedContainerPubKey(pbyContainerPubKey);
    TRACE(QYRA_LOG_INFO, "nImportCertPubKeySize: %d, nContainerPubKeySize: %d", nCertPubKeySize,
          nContainerPubKeySize);
    // A missing or empty container key, or a length mismatch, is refused before memcmp runs, so
    // memcmp only compares equal lengths.
    if (pbyContainerPubKey == nullptr || nContainerPubKeySize == 0 || nContainerPubKeySize != nCertPubKeySize ||
        memcmp(pbyContainerPubKey, pbyCertPubKey, static_cast<size_t>(nCertPubKeySize)) != 0) {
        return TraceStepFailed(kFn, "key information is error", NTE_BAD_DATA);
    }

    // The object's copy is made first, so nothing can fail once the
    // container holds the certificate.
    _CRYPTOAPI_BLOB stNewCertificate = {0, nullptr};
    if (!ReplaceBlob(stNewCertificate, pbyDer, nDerSize)) {
        return TraceStepFailed(kFn, "SetData", E_FAIL);
    }
    // The unique_ptr owns the new copy until it is moved into m_stCertificate, so a failed arm or
    // write frees it.
    std::unique_ptr<unsigned char[]> pbyOwnedNew(stNewCertificate.pbData);
    ContainerWriteRollback rollback;
    ulResult = rollback.Arm(m_pContainer);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Arm rollback", ulResult);
    }
    // m_bIsToken is passed as this write's final argument.
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, pbyDer, nDerSize, KEYINFOID_CERTIFICATE, m_bIsToken);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(Cert)", ulResult);
    }
    // The object's copy is swapped in only after Keep, so a failure leaves both the container and
    // the object unchanged.
    rollback.Keep();
    delete[] m_stCertificate.pbData;
    m_stCertificate.pbData = pbyOwnedNew.release();
    m_stCertificate.cbData = stNewCertificate.cbData;
    TraceStepSuccess(kFn, "WriteKeyInfo(Cert)");
    return 0;
}

RESULT CertificateHandle::ImportBase64Certificate(const char* pszBase64CertData, long nBase64CertDataSize)
{
    static const char* const kFn = "CertificateHandle::ImportBase64Certificate";
    if (pszBase64CertData == nullptr) {
        return TraceStepFailed(kFn, "check pszBase64CertData", ERROR_INVALID_PARAMETER);
    }
    if (!IsBlobLength(nBase64CertDataSize)) {
        return TraceStepFailed(kFn, "check nBase64CertDataSize", ERROR_INVALID_PARAMETER);
    }
    unsigned char* pbyCert = nullptr;
    int nCertSize = 0;
    // The cast cannot lose bits because IsBlobLength has already bounded the size.
    RESULT ulResult = Base64DecodeEx(reinterpret_cast<const unsigned char*>(pszBase64CertData),
                                     static_cast<int>(nBase64CertDataSize), &pbyCert, nCertSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Base64DecodeEx for base64 cert", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedCert(pbyCert);
    // ImportCertificate keeps its own copies, so the decoded block is freed when this returns.
    return ImportCertificate(pbyCert, nCertSize);
}

RESULT CertificateHandle::ExportCertificate(unsigned char** ppbyCertData, int* pnCertDataSize)
{
    static const char* const kFn = "CertificateHandle::ExportCertificate";
    if (ppbyCertData == nullptr || pnCertDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyCertData", ERROR_INVALID_PARAMETER);
    }
    if (m_uKeySpec != AT_KEYEXCHANGE && m_uKeySpec != AT_SIGNATURE) {
        return TraceStepFailed(kFn, "check Key usage", NTE_BAD_TYPE);
    }
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", CKR_FUNCTION_FAILED);
    }
    unsigned char* pbyCert = nullptr;
    int nCertSize = 0;
    // An empty certificate field leaves pbyCert null and nCertSize 0, which SetData then refuses.
    RESULT ulResult = m_pContainer->ReadFileInfo(static_cast<int>(m_uKeySpec), &pbyCert, &nCertSize,
                                                 KEYINFOID_CERTIFICATE);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadkeyInfo", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedCert(pbyCert);
    // Refreshes the object's copy, so m_stCertificate matches what the container holds.
    ulResult = SetData(pbyCert, nCertSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SetData", ulResult);
    }
    *ppbyCertData = pbyOwnedCert.release();
    *pnCertDataSize = nCertSize;
    return 0;
}

RESULT CertificateHandle::ExportBase64Certificate(char** ppszBase64CertData, int* pnBase64CertDataSize)
{
    static const char* const kFn = "CertificateHandle::ExportBase64Certificate";
    if (ppszBase64CertData == nullptr || pnBase64CertDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppszBase64CertData", ERROR_INVALID_PARAMETER);
    }
    unsigned char* pbyCert = nullptr;
    int nCertSize = 0;
    RESULT ulResult = ExportCertificate(&pbyCert, &nCertSize);
    if (ulResult != 0) {
        // The error has already been traced inside ExportCertificate.
        return ulResult;
    }
    std::unique_ptr<unsigned char[]> pbyOwnedCert(pbyCert);
    unsigned char* pbyText = nullptr;
    int nTextLen = 0;
    // Flags 0 give padding and CR LF line breaks. The returned text is followed by a NUL from
    // Base64EncodeEx's extra byte.
    ulResult = Base64EncodeEx(pbyCert, nCertSize, &pbyText, nTextLen, 0);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Base64EncodeEx for cert", ulResult);
    }
    *ppszBase64CertData = reinterpret_cast<char*>(pbyText);
    *pnBase64CertDataSize = nTextLen;
    return 0;
}
