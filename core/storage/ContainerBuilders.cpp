// The objects a container hands out for its stored items: private key,
// public key and certificate of a key pair, and the data object.  Each is
// built from what the file holds now (re-read first when the reload flag
// is set) and linked to this container; the caller owns it.
#include <cstring>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/storage/Container.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// The algorithm type objects are initialised with for a pair; 0 when key
// spec or container algorithm is unknown (the label names which).
uint32_t PairType(int nKeySpec, uint64_t uAlgrithm, const char** ppszFailLabel)
{
    switch (nKeySpec) {
    case AT_KEYEXCHANGE:
        if (uAlgrithm == KEY_TYPE_RSA || uAlgrithm == KEY_TYPE_SM2) {
            return uAlgrithm == KEY_TYPE_RSA ? 1u : CALG_SM2_KEYX;
        }
        *ppszFailLabel = "Switch m_uAlgrithm(AT_KEYEXCHANGE)";
        return 0;
    case AT_SIGNATURE:
        if (uAlgrithm == KEY_TYPE_RSA || uAlgrithm == KEY_TYPE_SM2) {
            return uAlgrithm == KEY_TYPE_RSA ? 2u : CALG_SM2_SIGN;
        }
        *ppszFailLabel = "Switch m_uAlgrithm(AT_SIGNATURE)";
        return 0;
    default:
        *ppszFailLabel = "Switch nType";
        return 0;
    }
}

long TextBytes(const char* pszText)
{
    return pszText == nullptr ? 0 : static_cast<long>(strlen(pszText));
}

// Key size of a pair: 256 for SM2, the modulus bits of a present RSA key,
// else 0.
RESULT PairBits(const char* pszFunction, uint64_t uAlgrithm, const _CRYPTOAPI_BLOB& stPublicKey, int* pnBits)
{
    if (uAlgrithm == KEY_TYPE_SM2) {
        TRACE(QYRA_LOG_INFO, "SM2 nPubKeySize is 256");
        *pnBits = 256;
        return 0;
    }
    if (stPublicKey.pbData == nullptr || stPublicKey.cbData == 0) {
        *pnBits = 0;
        return 0;
    }
    int nModulusSize = 0;
    RESULT ulResult =
        Cipher::GetRSAPublicKeyLength(stPublicKey.pbData, static_cast<int>(stPublicKey.cbData), &nModulusSize);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "Cipher::GetRSAPublicKeyLength", ulResult);
    }
    *pnBits = nModulusSize * 8;
    return 0;
}

}  // namespace

RESULT Container::GetPriKeyHandle(int nKeySpec, bool bIsToken, PrivateKeyHandle** ppPriKeyHandle)
{
    const char* const kFn = "Container::GetPriKeyHandle";
    if (ppPriKeyHandle == nullptr) {
        return TraceStepFailed(kFn, "Check ppPriKeyHandle", ERROR_INVALID_PARAMETER);
    }
    if (m_bIsDataFile) {
        return TraceStepFailed(kFn, "Check m_bIsDataFile == true", E_FAIL);
    }
    if (RESULT r = Refresh(kFn)) {
        return r;
    }
    const char* pszFailLabel = nullptr;
    const uint32_t uType = PairType(nKeySpec, m_uAlgrithm, &pszFailLabel);
    if (uType == 0) {
        return TraceStepFailed(kFn, pszFailLabel, CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<PrivateKeyHandle> pKey(new (std::nothrow) PrivateKeyHandle(bIsToken));
    if (!pKey) {
        return TraceStepFailed(kFn, "New PrivateKeyHandle", E_FAIL);
    }
    RESULT ulResult = pKey->InitKeyHandle(uType);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "InitKeyHandle", ulResult);
    }
    const _keyPairInfo& stPair = nKeySpec == AT_SIGNATURE ? m_stSigatureKey : m_stExchangeKey;
    pKey->m_ulFlags = stPair.uPriKeyFlags;
    if (stPair.PrivateKey.pbData != nullptr && stPair.PrivateKey.cbData != 0) {
        ulResult = pKey->SetData(stPair.PrivateKey.pbData, stPair.PrivateKey.cbData);
    }
    if (ulResult == 0) {
        ulResult = pKey->SetLabel(reinterpret_cast<const uint8_t*>(stPair.pszPriKeyLabel),
                                  TextBytes(stPair.pszPriKeyLabel));
    }
    if (ulResult == 0) {
        ulResult = pKey->SetCKID(stPair.PriKeyCKID.pbData, stPair.PriKeyCKID.pbData == nullptr ? 0 : stPair.PriKeyCKID.cbData);
    }
    if (ulResult == 0) {
        ulResult = PairBits(kFn, m_uAlgrithm, stPair.PublicKey, &pKey->m_nModulusBits);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Copy pair", ulResult);
    }
    pKey->m_pContainer = this;
    *ppPriKeyHandle = pKey.release();
    TraceStepSuccess(kFn, "Build object");
    return 0;
}

RESULT Container::GetPubKeyHandle(int nKeySpec, bool bIsToken, PublicKeyHandle** ppPubKeyHandle)
{
    const char* const kFn = "Container::GetPubKeyHandle";
    if (ppPubKeyHandle == nullptr) {
        return TraceStepFailed(kFn, "Check ppPubKeyHandle", ERROR_INVALID_PARAMETER);
    }
    if (m_bIsDataFile) {
        return TraceStepFailed(kFn, "Check m_bIsDataFile == true", E_FAIL);
    }
    if (RESULT r = Refresh(kFn)) {
        return r;
    }
    const char* pszFailLabel = nullptr;
    const uint32_t uType = PairType(nKeySpec, m_uAlgrithm, &pszFailLabel);
    if (uType == 0) {
        return TraceStepFailed(kFn, pszFailLabel, CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<PublicKeyHandle> pKey(new (std::nothrow) PublicKeyHandle(bIsToken));
    if (!pKey) {
        return TraceStepFailed(kFn, "New PublicKeyHandle", E_FAIL);
    }
    RESULT ulResult = pKey->InitKeyHandle(uType);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "InitKeyHandle", ulResult);
    }
    const _keyPairInfo& stPair = nKeySpec == AT_SIGNATURE ? m_stSigatureKey : m_stExchangeKey;
    pKey->m_ulFlags = stPair.uPubKeyFlags;
    if (stPair.PublicKey.pbData != nullptr && stPair.PublicKey.cbData != 0) {
        ulResult = pKey->SetData(stPair.PublicKey.pbData, stPair.PublicKey.cbData);
    }
    if (ulResult == 0) {
        ulResult = pKey->SetLabel(reinterpret_cast<const uint8_t*>(stPair.pszPubKeyLabel),
                                  TextBytes(stPair.pszPubKeyLabel));
    }
    if (ulResult == 0) {
        ulResult = pKey->SetCKID(stPair.PubKeyCKID.pbData, stPair.PubKeyCKID.pbData == nullptr ? 0 : stPair.PubKeyCKID.cbData);
    }
    if (ulResult == 0) {
        ulResult = PairBits(kFn, m_uAlgrithm, stPair.PublicKey, &pKey->m_nModulusBits);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Copy pair", ulResult);
    }
    pKey->m_bIsToken = m_bIsToken;
    pKey->m_pContainer = this;
    *ppPubKeyHandle = pKey.release();
    TraceStepSuccess(kFn, "Build object");
    return 0;
}

RESULT Container::GetCertHandle(int nKeySpec, bool bIsToken, CertificateHandle** ppCertHandle)
{
    const char* const kFn = "Container::GetCertHandle";
    if (ppCertHandle == nullptr) {
        return TraceStepFailed(kFn, "Check ppCertHandle", ERROR_INVALID_PARAMETER);
    }
    if (m_bIsDataFile) {
        return TraceStepFailed(kFn, "Check m_bIsDataFile == true", E_FAIL);
    }
    if (RESULT r = Refresh(kFn)) {
        return r;
    }
    const char* pszFailLabel = nullptr;
    const uint32_t uType = PairType(nKeySpec, m_uAlgrithm, &pszFailLabel);
    if (uType == 0) {
        return TraceStepFailed(kFn, pszFailLabel, CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<CertificateHandle> pCert(new (std::nothrow) CertificateHandle(bIsToken));
    if (!pCert) {
        return TraceStepFailed(kFn, "New CertificateHandle", E_FAIL);
    }
    RESULT ulResult = pCert->InitCertificate(uType);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "InitCertificate", ulResult);
    }
    const _keyPairInfo& stPair = nKeySpec == AT_SIGNATURE ? m_stSigatureKey : m_stExchangeKey;
    pCert->m_ulFlags = stPair.uCertFlags;
    if (stPair.Certificate.pbData != nullptr && stPair.Certificate.cbData != 0) {
        ulResult = pCert->SetData(stPair.Certificate.pbData, stPair.Certificate.cbData);
    }
    if (ulResult == 0) {
        ulResult = pCert->SetLabel(reinterpret_cast<const unsigned char*>(stPair.pszCertLabel),
                                   TextBytes(stPair.pszCertLabel));
    }
    if (ulResult == 0) {
        ulResult = pCert->SetCKID(stPair.CertCKID.pbData, stPair.CertCKID.pbData == nullptr ? 0 : stPair.CertCKID.cbData);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Copy pair", ulResult);
    }
    pCert->m_pContainer = this;
    *ppCertHandle = pCert.release();
    TraceStepSuccess(kFn, "Build object");
    return 0;
}

RESULT Container::GetDataHandle(bool bIsToken, DataHandle** ppDataHandle)
{
    const char* const kFn = "Container::GetDataHandle";
    if (ppDataHandle == nullptr) {
        return TraceStepFailed(kFn, "Check DataHandle", ERROR_INVALID_PARAMETER);
    }
    if (!m_bIsDataFile) {
        return TraceStepFailed(kFn, "Check m_bIsDataFile == false", E_FAIL);
    }
    if (RESULT r = Refresh(kFn)) {
        return r;
    }
    std::unique_ptr<DataHandle> pData(new (std::nothrow) DataHandle(bIsToken));
    if (!pData) {
        return TraceStepFailed(kFn, "New DataHandle", E_FAIL);
    }
    pData->m_ulFlags = m_ulDataFlags;
    RESULT ulResult = pData->SetApplication(reinterpret_cast<const uint8_t*>(m_pszDataApplication),
                                            TextBytes(m_pszDataApplication));
    if (ulResult == 0) {
        ulResult = pData->SetLabel(m_stDataLabel.pbData, m_stDataLabel.pbData == nullptr ? 0 : m_stDataLabel.cbData);
    }
    if (ulResult == 0) {
        ulResult = pData->SetOID(m_stDataOID.pbData, m_stDataOID.pbData == nullptr ? 0 : m_stDataOID.cbData);
    }
    if (ulResult == 0 && m_stDataValue.pbData != nullptr && m_stDataValue.cbData != 0) {
        ulResult = pData->SetData(m_stDataValue.pbData, m_stDataValue.cbData);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Copy data", ulResult);
    }
    pData->m_pContainer = this;
    *ppDataHandle = pData.release();
    TraceStepSuccess(kFn, "Build object");
    return 0;
}
