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
#include <new>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/encoding/NodeEx.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/trace/TraceStep.h"

namespace {

// The public point is X || Y at 32 bytes each; the decrypted SM2 pair puts these 64 bytes first
// and the 32-byte scalar d after them, so a valid pair is 64 + 32 = 96 bytes.
constexpr int kSM2PointSize = 64;
constexpr int kSM2ScalarSize = 32;
constexpr int kSM2KeyPairSize = kSM2PointSize + kSM2ScalarSize;
// The unwrapped session key must be exactly this long; the RSA import rejects any other length
// before any 3DES work begins.
constexpr int k3DESKeySize = 24;
// ECB; 3DES-ECB with PKCS#7 padding wraps the PKCS#1 key.
constexpr int kModeECB = 2;
// This sizes the one block of headroom in the decryption buffer.
constexpr int kDESBlockSize = 8;

// 3DES-ECB decryption of the wrapped key, the padding removed.  A
// decryption context (an encryption one would encrypt the part again), and
// the final block fetched too: Update alone holds the last one back.
RESULT Decrypt3DES(const char* pszFunction, const uint8_t* pbyKey, const uint8_t* pbyData, int nDataSize,
                   SecretBlock& stPlain)
{
    // The session key lives only in this local handle and goes when the function returns, on
    // success or failure alike.
    SymKeyHandle stSessionKey;
    RESULT ulResult = stSessionKey.InitKeyHandle(CALG_3DES, kModeECB);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "InitKeyHandle(CALG_3DES)", ulResult);
    }
    ulResult = stSessionKey.SetData(pbyKey, k3DESKeySize);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SetData", ulResult);
    }
    ulResult = stSessionKey.SymDecryptInit();
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SymDecryptInit", ulResult);
    }
    // The buffer holds the whole ciphertext plus one block, so neither Update nor Final can run
    // past it. For example, 1216 wrapped bytes give a 1224-byte buffer.
    const int nCapacity = nDataSize + kDESBlockSize;
    SecretBlock stOut;
    stOut.Adopt(new (std::nothrow) uint8_t[static_cast<size_t>(nCapacity)], nCapacity);
    if (stOut.Get() == nullptr) {
        return TraceStepFailed(pszFunction, "New buffer", E_FAIL);
    }
    // This is in/out: it enters as the room available and comes back as the bytes Update wrote.
    long nUpdated = nCapacity;
    ulResult = stSessionKey.SymDecryptUpdate(pbyData, nDataSize, stOut.Get(), &nUpdated);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SymDecryptUpdate", ulResult);
    }
    // Final writes directly after Update's output and may use only the room that is left. For
    // example, if Update wrote 1208 of 1224 bytes, Final gets 16.
    long nFinal = nCapacity - nUpdated;
    ulResult = stSessionKey.SymDecryptFinal(stOut.Get() + nUpdated, &nFinal);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "SymDecryptFinal", ulResult);
    }
    const long nPlain = nUpdated + nFinal;
    // A total of zero means every byte was padding. A total above the buffer cannot have been
    // written into it. Both cases are treated as bad data.
    if (nPlain <= 0 || nPlain > nCapacity) {
        return TraceStepFailed(pszFunction, "Check private key length", NTE_BAD_DATA);
    }
    // The result is copied into a buffer of exactly the plaintext size, so stPlain.Size() is the
    // key length and not the padded capacity. The oversized working buffer stays with stOut.
    uint8_t* pbyPlain = new (std::nothrow) uint8_t[static_cast<size_t>(nPlain)];
    if (pbyPlain == nullptr) {
        return TraceStepFailed(pszFunction, "New buffer", E_FAIL);
    }
    memcpy(pbyPlain, stOut.Get(), static_cast<size_t>(nPlain));
    stPlain.Adopt(pbyPlain, static_cast<int>(nPlain));
    return 0;
}

}  // namespace

// This writes the public key and then the sealed private key under this object's key spec. It
// needs a container and a spec of AT_SIGNATURE or AT_KEYEXCHANGE, and it traces its own failures,
// so callers return its result unchanged.
RESULT PrivateKeyHandle::StoreKeyPair(const char* pszFunction, const uint8_t* pbyPublicKey, int nPublicKeySize,
                                      const uint8_t* pbySealedKey, int nSealedKeySize)
{
    if (m_pContainer == nullptr) {
        return TraceStepFailed(pszFunction, "Check m_pContainer", E_FAIL);
    }
    if (m_uKeySpec != AT_SIGNATURE && m_uKeySpec != AT_KEYEXCHANGE) {
        return TraceStepFailed(pszFunction, "Check key spec", NTE_BAD_TYPE);
    }
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    // Unless both writes succeed, the container goes back to the old pair,
    // unsaved changes included, so a later save cannot write half of it.
    ContainerRollback stRollback(*m_pContainer);
    // If Begin fails, nothing has been written yet, so the function returns with the container as
    // it was.
    RESULT ulResult = stRollback.Begin();
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "ContainerRollback", ulResult);
    }
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, pbyPublicKey, nPublicKeySize, KEYINFOID_PUBLICKEY, false);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "WriteKeyInfo(PublicKey)", ulResult);
    }
    // Only the private key write passes m_bIsToken; the public key write above always passes
    // false.
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, pbySealedKey, nSealedKeySize, KEYINFOID_PRIVATEKEY, m_bIsToken);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "WriteKeyInfo(PrivateKey)", ulResult);
    }
    // Commit is reached only after both writes return 0. Every earlier return leaves the restore
    // to stRollback.
    stRollback.Commit();
    return 0;
}

// This dispatches on the object's algorithm. The RSA path passes the whole input to
// ImportRSAEncryPrivateKey. The SM2 path first decodes a single ASN.1 element and imports its
// value bytes. *pnKeyBits is written only on success.
RESULT PrivateKeyHandle::ImportEncyptedPrivateKey(const uint8_t* pbyData, long nDataSize, int* pnKeyBits)
{
    const char* const kFn = "PrivateKeyHandle::ImportEncyptedPrivateKey";
    if (pbyData == nullptr || pnKeyBits == nullptr) {
        return TraceStepFailed(kFn, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    // The long length is limited to INT_MAX because the SM2 path narrows the value to int-sized
    // buffers further on.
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
    // Ownership of the decoded tree is taken before the result is checked, so a partly built tree
    // is freed on the failure path too.
    std::unique_ptr<NodeEx> pRoot(pNode);
    if (ulResult != 0 || !pRoot) {
        return TraceStepFailed(kFn, "DecodeASN1MemoryEx for SM2 private key", ulResult != 0 ? ulResult : E_FAIL);
    }
    // The input must be one primitive element. A constructed element, meaning one with children,
    // is refused rather than searched.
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

// This decrypts the wrapped pair with this object's own exchange key and checks it, then seals
// only the scalar. The point is stored as the public key and the sealed scalar as the private key,
// and finally the object's in-memory sealed data is replaced.
RESULT PrivateKeyHandle::ImportSM2PrivateKey(const uint8_t* pbyData, long nDataSize)
{
    const char* const kFn = "PrivateKeyHandle::ImportSM2PrivateKey";
    if (m_uAlgID != CALG_SM2_KEYX) {
        return TraceStepFailed(kFn, "Check the algid is CALG_SM2_KEYX", NTE_NOT_SUPPORTED);
    }
    uint8_t* pbyPlain = nullptr;
    int nPlain = 0;
    char* pszSecret = nullptr;
    // AsymDecrypt also returns the secret string it used. The same secret seals the new scalar
    // below.
    RESULT ulResult = AsymDecrypt(pbyData, nDataSize, &pbyPlain, &nPlain, &pszSecret);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "AsymDecrypt", ulResult);
    }
    SecretBlock stPlain;
    // Both outputs are adopted before the length check, so they are released on every return path
    // from here on.
    stPlain.Adopt(pbyPlain, nPlain);
    SecretText stSecret;
    stSecret.Adopt(pszSecret);
    // X || Y || d exactly; anything else is not a key pair of this curve.
    if (stPlain.Size() != kSM2KeyPairSize) {
        return TraceStepFailed(kFn, "Check SM2 key pair length", NTE_BAD_DATA);
    }
    const uint8_t* pbyPoint = stPlain.Get();
    const uint8_t* pbyScalar = stPlain.Get() + kSM2PointSize;
    // The pair is checked before anything is sealed or written, so a point that is not d * G never
    // reaches the container.
    ulResult = Cipher::CheckSM2KeyPair(pbyScalar, kSM2ScalarSize, pbyPoint, kSM2PointSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Check X || Y = d * G", ulResult);
    }
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    // Only the 32-byte scalar d is sealed; the 64-byte point stays in the clear as the public key.
    ulResult = EncryptPrivateKeyByPIN(pbyScalar, kSM2ScalarSize, &pbySealed, &nSealed, stSecret.Get());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CrateProtectData", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedSealed(pbySealed);
    ulResult = StoreKeyPair(kFn, pbyPoint, kSM2PointSize, pbySealed, nSealed);
    if (ulResult != 0) {
        return ulResult;
    }
    // SetData runs only after StoreKeyPair has committed, so the object takes the new sealed key
    // only once the container holds the matching pair.
    ulResult = SetData(pbySealed, nSealed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SetData", ulResult);
    }
    m_nModulusBits = 256;
    TraceStepSuccess(kFn, "WriteKeyInfo(PrivateKey)");
    return 0;
}

// The input holds two wrapped parts. The session key is unwrapped with this object's exchange key,
// and the private key is unwrapped with 3DES-ECB under that session key into PKCS#1 form. From
// there the flow matches the SM2 import: build the pair, check it, seal it under the returned
// secret, store it, then SetData.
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
    // Both parsed parts are owned from here, so every later return frees them.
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
    // Any length other than 24 bytes is refused here, before Decrypt3DES reads 24 bytes from this
    // buffer.
    if (stSessionKey.Size() != k3DESKeySize) {
        return TraceStepFailed(kFn, "Check session key length", NTE_BAD_KEY);
    }
    SecretBlock stP1Key;
    ulResult = Decrypt3DES(kFn, stSessionKey.Get(), pbyWrappedKey, nWrappedKey, stP1Key);
    if (ulResult != 0) {
        return ulResult;
    }
    // The session key is cleared right after its only use instead of waiting for the end of the
    // function.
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
    // The PKCS#1 form is cleared once the private and public blobs have been built from it.
    stP1Key.Clear();
    // Parts that do not belong together would be sealed for good.
    ulResult = Cipher::CheckRSAKeyPair(stPriKey.Get(), stPriKey.Size());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Check RSA key pair", ulResult);
    }
    int nModulusSize = 0;
    // The length comes back in bytes; it is multiplied by 8 further down, so 256 bytes become 2048
    // bits.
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
    // The clear private blob is wiped once sealed, before any container write takes place.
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
