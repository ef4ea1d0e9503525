// The objects a container hands out for its stored items: private key,
// public key and certificate of a key pair, and the data object.  Each is
// built from what the file holds now (re-read first when the reload flag
// is set) and linked to this container; the caller owns it.
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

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
    // An RSA pair's type is the number 1 for the exchange pair and 2 for the signature pair; an
    // SM2 pair takes the matching SM2 constant. Any other key spec or container algorithm yields 0
    // and names the failing step through the label, which the caller then traces.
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

// Length without the NUL, as the Set calls take it; a null text counts as 0 bytes.
long TextBytes(const char* pszText)
{
    return pszText == nullptr ? 0 : static_cast<long>(strlen(pszText));
}

// Key size of a pair: 256 for SM2, the modulus bits of a present RSA key,
// else 0.
RESULT PairBits(const char* pszFunction, uint64_t uAlgrithm, const _CRYPTOAPI_BLOB& stPublicKey, int* pnBits)
{
    // SM2 keys are always reported as 256 bits, without looking at the stored public key.
    if (uAlgrithm == KEY_TYPE_SM2) {
        TRACE(QYRA_LOG_INFO, "SM2 nPubKeySize is 256");
        *pnBits = 256;
        return 0;
    }
    // No stored public key yields 0 bits and success, so an RSA object can still be built before
    // its public key has been written.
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

// What the object of one class of a pair is built from, and the labels of
// its steps.
struct _pairObjectFields {
    // Pointers to members let one template read the flags, value, label and CKID of whichever pair
    // the key spec selects, so the three object classes share a single build path.
    const char* pszFunction;
    const char* pszCheckLabel;
    const char* pszNewLabel;
    uint32_t _keyPairInfo::*puFlags;
    _CRYPTOAPI_BLOB _keyPairInfo::*pValue;
    char* _keyPairInfo::*pszLabel;
    _CRYPTOAPI_BLOB _keyPairInfo::*pCKID;
};

// The private key object is built from the sealed private key blob, as stored.
constexpr _pairObjectFields kPriKeyFields = {"Container::GetPriKeyHandle", "Check ppPriKeyHandle",
                                             "New PrivateKeyHandle",       &_keyPairInfo::uPriKeyFlags,
                                             &_keyPairInfo::PrivateKey,    &_keyPairInfo::pszPriKeyLabel,
                                             &_keyPairInfo::PriKeyCKID};
constexpr _pairObjectFields kPubKeyFields = {"Container::GetPubKeyHandle", "Check ppPubKeyHandle",
                                             "New PublicKeyHandle",        &_keyPairInfo::uPubKeyFlags,
                                             &_keyPairInfo::PublicKey,     &_keyPairInfo::pszPubKeyLabel,
                                             &_keyPairInfo::PubKeyCKID};
constexpr _pairObjectFields kCertFields = {"Container::GetCertHandle", "Check ppCertHandle",
                                           "New CertificateHandle",    &_keyPairInfo::uCertFlags,
                                           &_keyPairInfo::Certificate, &_keyPairInfo::pszCertLabel,
                                           &_keyPairInfo::CertCKID};

// Certificates are initialised through InitCertificate; the template below covers the two key
// classes, which use InitKeyHandle.
RESULT InitPairObject(const char* pszFunction, CertificateHandle& stCert, uint32_t uType)
{
    const RESULT ulResult = stCert.InitCertificate(uType);
    return ulResult != 0 ? TraceStepFailed(pszFunction, "InitCertificate", ulResult) : 0;
}

template <class T>
RESULT InitPairObject(const char* pszFunction, T& stKey, uint32_t uType)
{
    const RESULT ulResult = stKey.InitKeyHandle(uType);
    return ulResult != 0 ? TraceStepFailed(pszFunction, "InitKeyHandle", ulResult) : 0;
}

// The object of one class of the key spec's pair, built from what the
// container holds once refresh (the container's private re-read, passed in
// by the member that calls) has run.
template <class T, class RefreshFn>
RESULT BuildPairObject(Container& container, const _pairObjectFields& stFields, int nKeySpec, bool bIsToken,
                       RefreshFn refresh, T** ppObject)
{
    const char* const kFn = stFields.pszFunction;
    // The checks run in this order so that a bad argument or a data container fails before the
    // file is re-read.
    if (ppObject == nullptr) {
        return TraceStepFailed(kFn, stFields.pszCheckLabel, ERROR_INVALID_PARAMETER);
    }
    if (container.m_bIsDataFile) {
        return TraceStepFailed(kFn, "Check m_bIsDataFile == true", E_FAIL);
    }
    // Re-reading before any field is read means the object reflects what other objects or
    // processes saved, unless this container holds unsaved changes.
    if (RESULT r = refresh(kFn)) {
        return r;
    }
    const char* pszFailLabel = nullptr;
    // The type is checked before allocating, so an unknown key spec or algorithm costs no object.
    const uint32_t uType = PairType(nKeySpec, container.m_uAlgrithm, &pszFailLabel);
    if (uType == 0) {
        return TraceStepFailed(kFn, pszFailLabel, CKR_FUNCTION_FAILED);
    }
    // The unique_ptr frees the half-built object on every failure return below, and *ppObject is
    // only written on success.
    std::unique_ptr<T> pObject(new (std::nothrow) T(bIsToken));
    if (!pObject) {
        return TraceStepFailed(kFn, stFields.pszNewLabel, E_FAIL);
    }
    RESULT ulResult = InitPairObject(kFn, *pObject, uType);
    if (ulResult != 0) {
        return ulResult;
    }
    // PairType has already rejected key specs other than the two, so anything not AT_SIGNATURE
    // here is the exchange pair.
    const _keyPairInfo& stPair =
        nKeySpec == AT_SIGNATURE ? container.m_stSigatureKey : container.m_stExchangeKey;
    const _CRYPTOAPI_BLOB& stValue = stPair.*stFields.pValue;
    const _CRYPTOAPI_BLOB& stCKID = stPair.*stFields.pCKID;
    const char* pszLabel = stPair.*stFields.pszLabel;
    pObject->m_ulFlags = stPair.*stFields.puFlags;
    // An absent or empty value is not passed, leaving the object without data; label and CKID are
    // passed even when absent, as null with size 0.
    if (stValue.pbData != nullptr && stValue.cbData != 0) {
        ulResult = pObject->SetData(stValue.pbData, stValue.cbData);
    }
    if (ulResult == 0) {
        ulResult = pObject->SetLabel(reinterpret_cast<const uint8_t*>(pszLabel), TextBytes(pszLabel));
    }
    if (ulResult == 0) {
        ulResult = pObject->SetCKID(stCKID.pbData, stCKID.pbData == nullptr ? 0 : stCKID.cbData);
    }
    // Certificates carry no key size, and key objects take theirs from the pair's public key, even
    // for a private key.
    if constexpr (!std::is_same_v<T, CertificateHandle>) {
        if (ulResult == 0) {
            ulResult = PairBits(kFn, container.m_uAlgrithm, stPair.PublicKey, &pObject->m_nModulusBits);
        }
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Copy pair", ulResult);
    }
    if constexpr (std::is_same_v<T, PublicKeyHandle>) {
        // A public key object takes the container's token flag instead of keeping only the
        // bIsToken argument it was constructed with.
        pObject->m_bIsToken = container.m_bIsToken;
    }
    // The object points back to this container, so the container must outlive the objects it hands
    // out.
    pObject->m_pContainer = &container;
    *ppObject = pObject.release();
    TraceStepSuccess(kFn, "Build object");
    return 0;
}

}  // namespace

RESULT Container::GetPriKeyHandle(int nKeySpec, bool bIsToken, PrivateKeyHandle** ppPriKeyHandle)
{
    return BuildPairObject(
        *this, kPriKeyFields, nKeySpec, bIsToken,
        [this](const char* pszFunction) { return Refresh(pszFunction); }, ppPriKeyHandle);
}

RESULT Container::GetPubKeyHandle(int nKeySpec, bool bIsToken, PublicKeyHandle** ppPubKeyHandle)
{
    return BuildPairObject(
        *this, kPubKeyFields, nKeySpec, bIsToken,
        [this](const char* pszFunction) { return Refresh(pszFunction); }, ppPubKeyHandle);
}

RESULT Container::GetCertHandle(int nKeySpec, bool bIsToken, CertificateHandle** ppCertHandle)
{
    return BuildPairObject(
        *this, kCertFields, nKeySpec, bIsToken,
        [this](const char* pszFunction) { return Refresh(pszFunction); }, ppCertHandle);
}

RESULT Container::GetDataHandle(bool bIsToken, DataHandle** ppDataHandle)
{
    const char* const kFn = "Container::GetDataHandle";
    // The checks mirror BuildPairObject, but here a key container is refused instead.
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
    // The full 64-bit flags are copied, although the file keeps only the low half.
    pData->m_ulFlags = m_ulDataFlags;
    // The application is passed without its NUL, and an absent one as null with size 0.
    RESULT ulResult = pData->SetApplication(reinterpret_cast<const uint8_t*>(m_pszDataApplication),
                                            TextBytes(m_pszDataApplication));
    if (ulResult == 0) {
        ulResult = pData->SetLabel(m_stDataLabel.pbData, m_stDataLabel.pbData == nullptr ? 0 : m_stDataLabel.cbData);
    }
    if (ulResult == 0) {
        ulResult = pData->SetOID(m_stDataOID.pbData, m_stDataOID.pbData == nullptr ? 0 : m_stDataOID.cbData);
    }
    // As with key values, an absent or empty data value is left unset, not copied as empty.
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
