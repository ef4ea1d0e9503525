// Unwrapping: a new exchange key pair that arrives encrypted under this
// object's own exchange key replaces the pair of its key spec.
//
// Everything is checked and sealed before the container is touched, and a
// failed save puts both fields back: a public key that does not match the
// stored private key must never reach the file, where it would break
// certificate matching, SM2's Z value and every signature check.
#include <climits>
#include <cstring>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/encoding/NodeEx.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/storage/Container.h"
#include "core/trace/TraceStep.h"

namespace {

constexpr int kSM2PointSize = 64;
constexpr int kSM2ScalarSize = 32;
constexpr int kSM2KeyPairSize = kSM2PointSize + kSM2ScalarSize;
constexpr int k3DESKeySize = 24;
// Cipher's ECB mode; 3DES-ECB with PKCS#7 padding wraps the PKCS#1 key.
constexpr int kModeECB = 2;
constexpr int kDESBlockSize = 8;

// A field of the container as it was before the import.
struct SavedField {
    std::unique_ptr<uint8_t[]> pbyData;
    int nSize = 0;
};

RESULT SaveField(Container& container, int nKeySpec, int nType, SavedField& stSaved)
{
    unsigned char* pbyData = nullptr;
    int nSize = 0;
    RESULT ulResult = container.ReadFileInfo(nKeySpec, &pbyData, &nSize, nType);
    if (ulResult != 0) {
        return ulResult;
    }
    stSaved.pbyData.reset(pbyData);
    stSaved.nSize = pbyData != nullptr ? nSize : 0;
    return 0;
}

// 3DES-ECB decryption of the wrapped key, the padding removed.
RESULT Decrypt3DES(const char* pszFunction, const uint8_t* pbyKey, const uint8_t* pbyData, int nDataSize,
                   SecretBlock& stPlain)
{
    void* pCtx = nullptr;
    RESULT ulResult = Cipher::SymDecryptInit(&pCtx, CALG_3DES, kModeECB, pbyKey, nullptr);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SymDecryptInit", ulResult);
    }
    struct CtxRelease {
        void* p;
        ~CtxRelease() { Cipher::SymEvpDestroy(p); }
    } stCtx{pCtx};
    // Update writes up to one block more than it is given, Final one block.
    const int nCapacity = nDataSize + kDESBlockSize;
    SecretBlock stOut;
    stOut.Adopt(new (std::nothrow) uint8_t[static_cast<size_t>(nCapacity)], nCapacity);
    if (stOut.Get() == nullptr) {
        return TraceStepFailed(pszFunction, "New buffer", E_FAIL);
    }
    int nUpdated = 0;
    ulResult = Cipher::SymDecryptUpdate(pCtx, pbyData, nDataSize, stOut.Get(), nUpdated);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SymDecryptUpdate", ulResult);
    }
    int nFinal = 0;
    ulResult = Cipher::SymDecryptFinal(pCtx, stOut.Get() + nUpdated, nFinal);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SymDecryptFinal", ulResult);
    }
    const int nPlain = nUpdated + nFinal;
    if (nPlain <= 0) {
        return TraceStepFailed(pszFunction, "Check private key length", NTE_BAD_DATA);
    }
    uint8_t* pbyPlain = new (std::nothrow) uint8_t[static_cast<size_t>(nPlain)];
    if (pbyPlain == nullptr) {
        return TraceStepFailed(pszFunction, "New buffer", E_FAIL);
    }
    memcpy(pbyPlain, stOut.Get(), static_cast<size_t>(nPlain));
    stPlain.Adopt(pbyPlain, nPlain);
    return 0;
}

}  // namespace

RESULT PrivateKeyHandle::StoreKeyPair(const char* pszFunction, const uint8_t* pbyPublicKey, int nPublicKeySize,
                                      const uint8_t* pbySealedKey, int nSealedKeySize)
{
    if (m_pContainer == nullptr) {
        return TraceStepFailed(pszFunction, "Check m_pContainer", E_FAIL);
    }
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    SavedField stOldPublic;
    SavedField stOldSealed;
    RESULT ulResult = SaveField(*m_pContainer, nKeySpec, KEYINFOID_PUBLICKEY, stOldPublic);
    if (ulResult == 0) {
        ulResult = SaveField(*m_pContainer, nKeySpec, KEYINFOID_PRIVATEKEY, stOldSealed);
    }
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "ReadFileInfo", ulResult);
    }
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, pbyPublicKey, nPublicKeySize, KEYINFOID_PUBLICKEY, false);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "WriteKeyInfo(PublicKey)", ulResult);
    }
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, pbySealedKey, nSealedKeySize, KEYINFOID_PRIVATEKEY, m_bIsToken);
    if (ulResult != 0) {
        // Both fields back as they were, so a later save of any field
        // writes the old, matching pair.
        m_pContainer->WriteFileInfo(nKeySpec, stOldPublic.pbyData.get(), stOldPublic.nSize, KEYINFOID_PUBLICKEY,
                                    false);
        m_pContainer->WriteFileInfo(nKeySpec, stOldSealed.pbyData.get(), stOldSealed.nSize, KEYINFOID_PRIVATEKEY,
                                    false);
        return TraceStepFailed(pszFunction, "WriteKeyInfo(PrivateKey)", ulResult);
    }
    return 0;
}

RESULT PrivateKeyHandle::ImportEncyptedPrivateKey(const uint8_t* pbyData, long nDataSize, int* pnKeyBits)
{
    const char* const kFn = "PrivateKeyHandle::ImportEncyptedPrivateKey";
    if (pbyData == nullptr || pnKeyBits == nullptr) {
        return TraceStepFailed(kFn, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    if (nDataSize <= 0 || nDataSize > INT_MAX) {
        return TraceStepFailed(kFn, "Check nDataSize", ERROR_INVALID_PARAMETER);
    }
    if (m_uAlgID != CALG_RSA_KEYX && m_uAlgID != CALG_SM2_KEYX) {
        return TraceStepFailed(kFn, "Check the algid is KEY_EXCHANGE", NTE_NOT_SUPPORTED);
    }
    if (m_uAlgID == CALG_RSA_KEYX) {
        int nKeyBits = 0;
        RESULT ulResult = ImportRSAEncryPrivateKey(pbyData, nDataSize, &nKeyBits);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "ImportRSAEncryPrivateKey", ulResult);
        }
        *pnKeyBits = nKeyBits;
        return 0;
    }
    NodeEx* pNode = nullptr;
    RESULT ulResult = DecodeASN1MemoryEx(pbyData, static_cast<uint64_t>(nDataSize), &pNode);
    std::unique_ptr<NodeEx> pRoot(pNode);
    if (ulResult != 0 || !pRoot) {
        return TraceStepFailed(kFn, "DecodeASN1MemoryEx for SM2 private key", ulResult != 0 ? ulResult : E_FAIL);
    }
    if (!pRoot->children.empty()) {
        return TraceStepFailed(kFn, "Check SM2 PrivateKey data struct", E_FAIL);
    }
    if (pRoot->GetValue() == nullptr || pRoot->valueLength == 0) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    ulResult = ImportSM2PrivateKey(pRoot->GetValue(), static_cast<long>(pRoot->valueLength));
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ImportSM2PrivateKey", ulResult);
    }
    *pnKeyBits = 256;
    return 0;
}

RESULT PrivateKeyHandle::ImportSM2PrivateKey(const uint8_t* pbyData, long nDataSize)
{
    const char* const kFn = "PrivateKeyHandle::ImportSM2PrivateKey";
    if (m_uAlgID != CALG_SM2_KEYX) {
        return TraceStepFailed(kFn, "Check the algid is CALG_SM2_KEYX", NTE_NOT_SUPPORTED);
    }
    uint8_t* pbyPlain = nullptr;
    int nPlain = 0;
    char* pszSecret = nullptr;
    RESULT ulResult = AsymDecrypt(pbyData, nDataSize, &pbyPlain, &nPlain, &pszSecret);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "AsymDecrypt", ulResult);
    }
    SecretBlock stPlain;
    stPlain.Adopt(pbyPlain, nPlain);
    SecretText stSecret;
    stSecret.Adopt(pszSecret);
    // X || Y || d exactly; anything else is not a key pair of this curve.
    if (stPlain.Size() != kSM2KeyPairSize) {
        return TraceStepFailed(kFn, "Check SM2 key pair length", NTE_BAD_DATA);
    }
    const uint8_t* pbyPoint = stPlain.Get();
    const uint8_t* pbyScalar = stPlain.Get() + kSM2PointSize;
    ulResult = Cipher::CheckSM2KeyPair(pbyScalar, kSM2ScalarSize, pbyPoint, kSM2PointSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Check X || Y = d * G", ulResult);
    }
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    ulResult = EncryptPrivateKeyByPIN(pbyScalar, kSM2ScalarSize, &pbySealed, &nSealed, stSecret.Get());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CrateProtectData", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedSealed(pbySealed);
    ulResult = StoreKeyPair(kFn, pbyPoint, kSM2PointSize, pbySealed, nSealed);
    if (ulResult != 0) {
        return ulResult;
    }
    ulResult = SetData(pbySealed, nSealed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SetData", ulResult);
    }
    m_nModulusBits = 256;
    TraceStepSuccess(kFn, "WriteKeyInfo(PrivateKey)");
    return 0;
}

RESULT PrivateKeyHandle::ImportRSAEncryPrivateKey(const uint8_t* pbyData, long nDataSize, int* pnKeyBits)
{
    const char* const kFn = "PrivateKeyHandle::ImportRSAEncryPrivateKey";
    if (pnKeyBits == nullptr) {
        return TraceStepFailed(kFn, "Check pnKeyBits", ERROR_INVALID_PARAMETER);
    }
    if (m_uAlgID != CALG_RSA_KEYX) {
        return TraceStepFailed(kFn, "Check the algid is CALG_RSA_KEYX", NTE_NOT_SUPPORTED);
    }
    uint8_t* pbyWrappedSessionKey = nullptr;
    int nWrappedSessionKey = 0;
    uint8_t* pbyWrappedKey = nullptr;
    int nWrappedKey = 0;
    RESULT ulResult = GetRSAPriKeyInfoFormASN1(pbyData, nDataSize, &pbyWrappedSessionKey, &nWrappedSessionKey,
                                               &pbyWrappedKey, &nWrappedKey);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetRSAPriKeyInfoFormASN1", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedWrappedSessionKey(pbyWrappedSessionKey);
    std::unique_ptr<uint8_t[]> pbyOwnedWrappedKey(pbyWrappedKey);

    uint8_t* pbySessionKey = nullptr;
    int nSessionKey = 0;
    char* pszSecret = nullptr;
    ulResult = AsymDecrypt(pbyWrappedSessionKey, nWrappedSessionKey, &pbySessionKey, &nSessionKey, &pszSecret);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "AsymDecrypt", ulResult);
    }
    SecretBlock stSessionKey;
    stSessionKey.Adopt(pbySessionKey, nSessionKey);
    SecretText stSecret;
    stSecret.Adopt(pszSecret);
    if (stSessionKey.Size() != k3DESKeySize) {
        return TraceStepFailed(kFn, "Check session key length", NTE_BAD_KEY);
    }
    SecretBlock stP1Key;
    ulResult = Decrypt3DES(kFn, stSessionKey.Get(), pbyWrappedKey, nWrappedKey, stP1Key);
    if (ulResult != 0) {
        return ulResult;
    }
    stSessionKey.Clear();

    uint8_t* pbyPriKey = nullptr;
    int nPriKey = 0;
    uint8_t* pbyPubKey = nullptr;
    int nPubKey = 0;
    ulResult = ConstructRSAKeyPairFromP1PriKey(stP1Key.Get(), stP1Key.Size(), &pbyPriKey, &nPriKey, &pbyPubKey,
                                               &nPubKey);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ConstructRSAKeyPairFromP1", ulResult);
    }
    SecretBlock stPriKey;
    stPriKey.Adopt(pbyPriKey, nPriKey);
    std::unique_ptr<uint8_t[]> pbyOwnedPubKey(pbyPubKey);
    stP1Key.Clear();
    // Parts that do not belong together would be sealed for good.
    ulResult = Cipher::CheckRSAKeyPair(stPriKey.Get(), stPriKey.Size());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Check RSA key pair", ulResult);
    }
    int nModulusSize = 0;
    ulResult = Cipher::GetRSAPublicKeyLength(pbyPubKey, nPubKey, &nModulusSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Cipher::GetRSAPublicKeyLength", ulResult);
    }
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    ulResult = EncryptPrivateKeyByPIN(stPriKey.Get(), stPriKey.Size(), &pbySealed, &nSealed, stSecret.Get());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CreateProtectData", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedSealed(pbySealed);
    stPriKey.Clear();
    ulResult = StoreKeyPair(kFn, pbyPubKey, nPubKey, pbySealed, nSealed);
    if (ulResult != 0) {
        return ulResult;
    }
    ulResult = SetData(pbySealed, nSealed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SetData", ulResult);
    }
    m_nModulusBits = nModulusSize * 8;
    *pnKeyBits = m_nModulusBits;
    TraceStepSuccess(kFn, "WriteKeyInfo(PrivateKey)");
    return 0;
}
