// The private key object itself: its algorithm, its sealed bytes, the
// container's public key of its key spec and copies of the object.
#include "core/objects/PrivateKeyHandle.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/ObjectBytes.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// All three blobs are wiped before they are freed, label and CKA_ID included. The blob is then
// left empty with a null pointer.
void ReleaseOwnedBlob(_CRYPTOAPI_BLOB& stBlob)
{
    CipherSecureZero(stBlob.pbData, stBlob.cbData);
    delete[] stBlob.pbData;
    stBlob = {0, nullptr};
}

// The blob becomes a copy of the bytes; false (blob unchanged) when out of
// memory.
bool CopyIntoBlob(_CRYPTOAPI_BLOB& stBlob, const uint8_t* pbyData, size_t nSize)
{
    // The new block is made before the old one is released, so on allocation failure the blob
    // keeps its old bytes. A size of 0 leaves an empty blob with a null pointer.
    uint8_t* pbyCopy = nullptr;
    if (nSize != 0) {
        pbyCopy = new (std::nothrow) uint8_t[nSize];
        if (pbyCopy == nullptr) {
            return false;
        }
        memcpy(pbyCopy, pbyData, nSize);
    }
    ReleaseOwnedBlob(stBlob);
    stBlob.pbData = pbyCopy;
    stBlob.cbData = static_cast<uint32_t>(nSize);
    return true;
}

}  // namespace

PrivateKeyHandle::PrivateKeyHandle(bool bIsToken) : m_bIsToken(bIsToken) {}

PrivateKeyHandle::~PrivateKeyHandle()
{
    // Only the token link is touched here: the container may be gone.
    DropHeldKey();
    ReleaseOwnedBlob(m_stLabel);
    ReleaseOwnedBlob(m_stCKID);
    ReleaseOwnedBlob(m_stEncryptedPrivateKey);
}

// Only pOwned, the key opened for this call alone, is released; pKey is not released here.
PrivateKeyHandle::KeyForCall::~KeyForCall()
{
    Cipher::ReleaseHeldKey(pOwned);
}

void PrivateKeyHandle::DropHeldKey()
{
    // The object is unregistered from the token before the key is released, so the token keeps no
    // pointer to this object once it is gone.
    if (m_pHeldKeyToken != nullptr) {
        m_pHeldKeyToken->ForgetHeldKey(this);
    }
    ReleaseHeldKey();
}

void PrivateKeyHandle::ReleaseHeldKey()
{
    // Both pointers are cleared, so HoldsOpenKey turns false and a later DropHeldKey does not
    // reach the token again.
    Cipher::ReleaseHeldKey(m_pHeldKey);
    m_pHeldKey = nullptr;
    m_pHeldKeyToken = nullptr;
}

RESULT PrivateKeyHandle::InitKeyHandle(uint32_t uType)
{
    const char* const kFn = "PrivateKeyHandle::InitKeyHandle";
    // The short codes 1 and 2 select the same RSA settings as their CALG values. All three fields
    // are set only in a matching case, so the default leaves the object as it was.
    switch (uType) {
    case 1:
    case CALG_RSA_KEYX:
        m_uAlgID = CALG_RSA_KEYX;
        m_uKeySpec = AT_KEYEXCHANGE;
        m_nKeyType = KEY_TYPE_RSA;
        break;
    case 2:
    case CALG_RSA_SIGN:
        m_uAlgID = CALG_RSA_SIGN;
        m_uKeySpec = AT_SIGNATURE;
        m_nKeyType = KEY_TYPE_RSA;
        break;
    case CALG_SM2_SIGN:
        m_uAlgID = CALG_SM2_SIGN;
        m_uKeySpec = AT_SIGNATURE;
        m_nKeyType = KEY_TYPE_SM2;
        break;
    case CALG_SM2_KEYX:
        m_uAlgID = CALG_SM2_KEYX;
        m_uKeySpec = AT_KEYEXCHANGE;
        m_nKeyType = KEY_TYPE_SM2;
        break;
    default:
        return TraceStepFailed(kFn, "Unsupported algorithm", ERROR_NOT_SUPPORTED);
    }
    TraceStepSuccess(kFn, "Init algorithm");
    return 0;
}

RESULT PrivateKeyHandle::SetData(const uint8_t* pbyEncryptedPriKey, long nEncryptedPriKeySize)
{
    const char* const kFn = "PrivateKeyHandle::SetData";
    if (pbyEncryptedPriKey == nullptr) {
        return TraceStepFailed(kFn, "Check pbyEncryptedPriKey", ERROR_INVALID_PARAMETER);
    }
    if (nEncryptedPriKeySize <= 0 || nEncryptedPriKeySize > INT_MAX) {
        return TraceStepFailed(kFn, "Check nEncryptedPriKeySize", ERROR_INVALID_PARAMETER);
    }
    // The copy is made before the held key is dropped. If the copy fails, the old sealed bytes and
    // the key opened from them still match.
    if (!CopyIntoBlob(m_stEncryptedPrivateKey, pbyEncryptedPriKey, static_cast<size_t>(nEncryptedPriKeySize))) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    // The held key belongs to the bytes just replaced.
    DropHeldKey();
    TraceStepSuccess(kFn, "Copy data");
    return 0;
}

RESULT PrivateKeyHandle::GetData(uint8_t** ppbyEncryptedPriKey, int* pnEncryptedPriKeySize)
{
    const char* const kFn = "PrivateKeyHandle::GetData";
    if (ppbyEncryptedPriKey == nullptr || pnEncryptedPriKeySize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyEncryptedPriKey", ERROR_INVALID_PARAMETER);
    }
    if (!bIsValid()) {
        return TraceStepFailed(kFn, "Check m_stEncryptedPrivateKey", E_FAIL);
    }
    // bIsValid ensures cbData is non-zero, and SetData caps it at INT_MAX, so the int size handed
    // out is exact.
    uint8_t* pbyCopy = new (std::nothrow) uint8_t[m_stEncryptedPrivateKey.cbData];
    if (pbyCopy == nullptr) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    memcpy(pbyCopy, m_stEncryptedPrivateKey.pbData, m_stEncryptedPrivateKey.cbData);
    *ppbyEncryptedPriKey = pbyCopy;
    *pnEncryptedPriKeySize = static_cast<int>(m_stEncryptedPrivateKey.cbData);
    return 0;
}

RESULT PrivateKeyHandle::SetLabel(const uint8_t* pbyLabel, long nLabelSize)
{
    // No wipe is asked for, so the old label is freed unwiped; a zero length clears the field.
    return ReplaceObjectBytes("PrivateKeyHandle::SetLabel", m_stLabel, pbyLabel, nLabelSize);
}

RESULT PrivateKeyHandle::SetCKID(const uint8_t* pbyCKID, long nCKIDSize)
{
    return ReplaceObjectBytes("PrivateKeyHandle::SetCKID", m_stCKID, pbyCKID, nCKIDSize);
}

bool PrivateKeyHandle::bIsValid() const
{
    return m_stEncryptedPrivateKey.pbData != nullptr && m_stEncryptedPrivateKey.cbData != 0;
}

RESULT PrivateKeyHandle::GetPublicKey(uint8_t** ppbyPublicKey, int* pnPublicKeySize)
{
    const char* const kFn = "PrivateKeyHandle::GetPublicKey";
    if (ppbyPublicKey == nullptr || pnPublicKeySize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyPublicKey", ERROR_INVALID_PARAMETER);
    }
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", E_FAIL);
    }
    unsigned char* pbyPublicKey = nullptr;
    int nPublicKeySize = 0;
    // The key spec picks which of the container's key pairs is read. The block is handed to the
    // caller as it came from the container, and a null block is reported with size 0.
    RESULT ulResult = m_pContainer->ReadFileInfo(static_cast<int>(m_uKeySpec), &pbyPublicKey, &nPublicKeySize,
                                                 KEYINFOID_PUBLICKEY);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo(PublicKey)", ulResult);
    }
    *ppbyPublicKey = pbyPublicKey;
    *pnPublicKeySize = pbyPublicKey != nullptr ? nPublicKeySize : 0;
    return 0;
}

RESULT PrivateKeyHandle::DuplicatePrivateKey(bool bIsToken, PrivateKeyHandle** ppNewKey)
{
    const char* const kFn = "PrivateKeyHandle::DuplicatePrivateKey";
    if (ppNewKey == nullptr) {
        return TraceStepFailed(kFn, "Check ppNewKey", ERROR_INVALID_PARAMETER);
    }
    // Held by unique_ptr, so every failure below deletes the half-built copy.
    std::unique_ptr<PrivateKeyHandle> pNewKey(new (std::nothrow) PrivateKeyHandle(bIsToken));
    if (!pNewKey) {
        return TraceStepFailed(kFn, "New PrivateKeyHandle", E_FAIL);
    }
    // An algorithm of 0 means InitKeyHandle was never called; passing it on would fail with
    // ERROR_NOT_SUPPORTED, so the copy is left without one.
    if (m_uAlgID != 0) {
        RESULT ulResult = pNewKey->InitKeyHandle(m_uAlgID);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "InitKeyHandle", ulResult);
        }
    }
    pNewKey->m_pContainer = m_pContainer;
    pNewKey->m_nModulusBits = m_nModulusBits;
    if (bIsValid()) {
        // The new object gets its own copy of the sealed bytes and holds no opened key, so it
        // opens its own on first use.
        RESULT ulResult = pNewKey->SetData(m_stEncryptedPrivateKey.pbData, m_stEncryptedPrivateKey.cbData);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "SetData", ulResult);
        }
    }
    *ppNewKey = pNewKey.release();
    TraceStepSuccess(kFn, "Copy key");
    return 0;
}
