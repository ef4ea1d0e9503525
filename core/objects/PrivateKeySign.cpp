// Signing with a private key object: a finished digest (SignData) or data
// digested first (SignHash).  SM2 signatures leave as DER SEQUENCE
// { INTEGER r, INTEGER s } in minimal form, which strict verifiers need.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/encoding/NodeEx.h"
#include "core/objects/HashHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/token/Asn1Integer.h"
#include "core/trace/TraceStep.h"

namespace {

// This capacity covers the worst-case DER size. Each INTEGER of a 32-byte half takes at most tag +
// length + 33 content bytes = 35, which is the 32 bytes plus a leading zero when the high bit is
// set. The SEQUENCE header adds 2, so 2 + 35 + 35 = 72.
constexpr int kSM2SignatureCapacity = 72;
constexpr int kSM2HalfSize = 32;
// The public key is X || Y; SignHash passes the first 32 bytes as X and the next 32 as Y.
constexpr int kSM2PublicKeySize = 64;

// r || s as DER, into the caller's buffer of at least 72 bytes.
RESULT EncodeSM2Signature(const char* pszFunction, const uint8_t* pbyRS, uint8_t* pbySignature, int* pnSignatureLen)
{
    uint8_t* pbyR = nullptr;
    int nR = 0;
    // r is the first 32 bytes of the raw signature, and s the next 32.
    RESULT ulResult = ComposeASN1Integer(pbyRS, kSM2HalfSize, &pbyR, &nR);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "ASN1Encode for signature R(INTEGER)", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedR(pbyR);
    uint8_t* pbyS = nullptr;
    int nS = 0;
    ulResult = ComposeASN1Integer(pbyRS + kSM2HalfSize, kSM2HalfSize, &pbyS, &nS);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "ASN1Encode for signature S(INTEGER)", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedS(pbyS);
    // This holds two INTEGERs of at most 35 bytes each, for 70 bytes of SEQUENCE content.
    uint8_t abyContent[2 * (kSM2HalfSize + 3)];
    memcpy(abyContent, pbyR, static_cast<size_t>(nR));
    memcpy(abyContent + nR, pbyS, static_cast<size_t>(nS));
    uint8_t* pbySequence = nullptr;
    int nSequence = 0;
    ulResult = ASN1Encode(0x30, abyContent, nR + nS, &pbySequence, &nSequence);
    // The encoded sequence must fit in the 72 bytes that CheckSignRequest required of the caller's
    // buffer. The encoder's buffer is freed on this path as well.
    if (ulResult != 0 || nSequence > kSM2SignatureCapacity) {
        delete[] pbySequence;
        return TraceStepFailed(pszFunction, "ASN1Encode for signature r|s(SEQUENCE)",
                               ulResult != 0 ? ulResult : E_FAIL);
    }
    memcpy(pbySignature, pbySequence, static_cast<size_t>(nSequence));
    delete[] pbySequence;
    *pnSignatureLen = nSequence;
    return 0;
}

}  // namespace

// This validates the key type against the algorithm and checks the caller's buffer. RSA needs at
// least modulus bytes, so a 2048-bit key needs 256. SM2 always needs 72, whatever length the
// encoding ends up having. The capacity is returned as an int.
RESULT PrivateKeyHandle::CheckSignRequest(const char* pszFunction, uint8_t* pbySignature, long* pnSignatureLen,
                                          int* pnCapacity) const
{
    if (m_nKeyType != KEY_TYPE_RSA && m_nKeyType != KEY_TYPE_SM2) {
        return TraceStepFailed(pszFunction, "Check m_nKeyType", NTE_BAD_ALGID);
    }
    if (pbySignature == nullptr || pnSignatureLen == nullptr) {
        return TraceStepFailed(pszFunction, "Check pbySignature", ERROR_INVALID_PARAMETER);
    }
    if (*pnSignatureLen < 0) {
        return TraceStepFailed(pszFunction, "Check nSignatureLen", ERROR_INVALID_PARAMETER);
    }
    // A long capacity above INT_MAX is clamped to INT_MAX; checks against it still pass because
    // they only need a minimum.
    const int nCapacity = static_cast<int>(std::min<long>(*pnSignatureLen, INT_MAX));
    if (m_nKeyType == KEY_TYPE_RSA) {
        if (!IsRSA()) {
            return TraceStepFailed(pszFunction, "Check AlgID", NTE_BAD_ALGID);
        }
        if (nCapacity < m_nModulusBits / 8) {
            return TraceStepFailed(pszFunction, "Check buffer size", E_FAIL);
        }
    } else {
        if (!IsSM2()) {
            return TraceStepFailed(pszFunction, "Check AlgID", NTE_BAD_ALGID);
        }
        if (nCapacity < kSM2SignatureCapacity) {
            return TraceStepFailed(pszFunction, "Check buffer size", E_FAIL);
        }
    }
    *pnCapacity = nCapacity;
    return 0;
}

// The signature length starts as the capacity. RSASignHash treats it as in/out, while the SM2 path
// replaces it with the DER length. *pnSignatureLen is written only on success.
RESULT PrivateKeyHandle::SignDigest(const char* pszFunction, const CipherHeldKey* pKey, uint32_t uAlgID,
                                    const uint8_t* pbyHashData, int nHashDataLen, uint8_t* pbySignature,
                                    int nCapacity, long* pnSignatureLen)
{
    int nSignatureLen = nCapacity;
    if (m_nKeyType == KEY_TYPE_RSA) {
        RESULT ulResult =
            Cipher::RSASignHash(pKey, uAlgID, pbyHashData, nHashDataLen, pbySignature, &nSignatureLen);
        if (ulResult != 0) {
            return TraceStepFailed(pszFunction, "Cipher::RSASignHash", ulResult);
        }
    } else {
        // SM2SignHash writes raw r || s, 64 bytes, which is then re-encoded as DER into the
        // caller's buffer.
        uint8_t abyRS[2 * kSM2HalfSize];
        int nRS = 0;
        RESULT ulResult = Cipher::SM2SignHash(pKey, pbyHashData, nHashDataLen, abyRS, &nRS);
        if (ulResult != 0) {
            return TraceStepFailed(pszFunction, "Cipher::SM2SignHash", ulResult);
        }
        ulResult = EncodeSM2Signature(pszFunction, abyRS, pbySignature, &nSignatureLen);
        if (ulResult != 0) {
            return ulResult;
        }
    }
    *pnSignatureLen = nSignatureLen;
    TraceStepSuccess(pszFunction, "Sign");
    return 0;
}

// The input is already a digest and is signed without hashing. stKey lives until return, so a key
// that was opened without being held stays valid through SignDigest.
RESULT PrivateKeyHandle::SignData(uint32_t uAlgID, const uint8_t* pbyHashData, long nHashDataLen,
                                  uint8_t* pbySignature, long* pnSignatureLen)
{
    const char* const kFn = "PrivateKeyHandle::SignData";
    int nCapacity = 0;
    if (RESULT r = CheckSignRequest(kFn, pbySignature, pnSignatureLen, &nCapacity)) {
        return r;
    }
    // An empty digest is refused, unlike the empty message that SignHash accepts.
    if (pbyHashData == nullptr || nHashDataLen <= 0 || nHashDataLen > INT_MAX) {
        return TraceStepFailed(kFn, "Check pbyHashData", ERROR_INVALID_PARAMETER);
    }
    KeyForCall stKey;
    if (RESULT r = AcquireKey(kFn, "DecryptPrivateKey for sign data", true, nullptr, stKey)) {
        return r;
    }
    return SignDigest(kFn, stKey.pKey, uAlgID, pbyHashData, static_cast<int>(nHashDataLen), pbySignature, nCapacity,
                      pnSignatureLen);
}

// This hashes the data with uAlgID and then signs the digest. For SM3 with bUseZ, the hash also
// takes the public key through stHash.Init, as the SM2 Z value.
RESULT PrivateKeyHandle::SignHash(uint32_t uAlgID, const uint8_t* pbyData, long nDataLen, uint8_t* pbySignature,
                                  long* pnSignatureLen, bool bUseZ)
{
    const char* const kFn = "PrivateKeyHandle::SignHash";
    int nCapacity = 0;
    if (RESULT r = CheckSignRequest(kFn, pbySignature, pnSignatureLen, &nCapacity)) {
        return r;
    }
    // Empty data is a message too.
    if ((pbyData == nullptr && nDataLen != 0) || nDataLen < 0 || nDataLen > INT_MAX) {
        return TraceStepFailed(kFn, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    KeyForCall stKey;
    if (RESULT r = AcquireKey(kFn, "DecryptPrivateKey for sign hash", true, nullptr, stKey)) {
        return r;
    }
    HashHandle stHash;
    RESULT ulResult = 0;
    if (uAlgID == CALG_SM3 && bUseZ) {
        uint8_t* pbyPublicKey = nullptr;
        int nPublicKeySize = 0;
        ulResult = GetPublicKey(&pbyPublicKey, &nPublicKeySize);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "GetPublicKey", ulResult);
        }
        std::unique_ptr<uint8_t[]> pbyOwnedPublicKey(pbyPublicKey);
        // The Z value needs exactly X || Y. Any other length from GetPublicKey is refused.
        if (pbyPublicKey == nullptr || nPublicKeySize != kSM2PublicKeySize) {
            return TraceStepFailed(kFn, "Check pbyPublicKey and nPublicKeySize", E_FAIL);
        }
        ulResult = stHash.Init(uAlgID, pbyPublicKey, pbyPublicKey + kSM2HalfSize, true);
    } else {
        ulResult = stHash.Init(uAlgID);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Hash init", ulResult);
    }
    // Empty data still gets a valid pointer, so Update sees length 0 with non-null input.
    static const uint8_t kEmpty = 0;
    ulResult = stHash.Update(pbyData != nullptr ? pbyData : &kEmpty, nDataLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Hash Update", ulResult);
    }
    ulResult = stHash.Final();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Hash Final", ulResult);
    }
    // The digest bytes and length come from stHash's members after Final.
    return SignDigest(kFn, stKey.pKey, uAlgID, stHash.m_pbyHashData, stHash.nHashLen, pbySignature, nCapacity,
                      pnSignatureLen);
}

// Cheaper sources are tried first. SM2 is always 72. For RSA, the held key's bits come first, then
// the cached modulus bits, then the stored public key, and only last is the private key opened.
// For example, 2048 bits give 256.
RESULT PrivateKeyHandle::GetSignatureCapacity(int* pnCapacity)
{
    const char* const kFn = "PrivateKeyHandle::GetSignatureCapacity";
    if (pnCapacity == nullptr) {
        return TraceStepFailed(kFn, "Check pnCapacity", ERROR_INVALID_PARAMETER);
    }
    if (m_nKeyType == KEY_TYPE_SM2) {
        *pnCapacity = kSM2SignatureCapacity;
        return 0;
    }
    if (m_nKeyType != KEY_TYPE_RSA) {
        return TraceStepFailed(kFn, "Check m_nKeyType", NTE_BAD_ALGID);
    }
    if (m_pHeldKey != nullptr) {
        *pnCapacity = Cipher::HeldKeyBits(m_pHeldKey) / 8;
        return 0;
    }
    if (m_nModulusBits > 0) {
        *pnCapacity = m_nModulusBits / 8;
        return 0;
    }
    // Any failure reading or measuring the public key is not returned; it only moves on to the
    // next source.
    uint8_t* pbyPublicKey = nullptr;
    int nPublicKeySize = 0;
    int nModulusSize = 0;
    if (GetPublicKey(&pbyPublicKey, &nPublicKeySize) == 0 && pbyPublicKey != nullptr) {
        std::unique_ptr<uint8_t[]> pbyOwnedPublicKey(pbyPublicKey);
        if (Cipher::GetRSAPublicKeyLength(pbyPublicKey, nPublicKeySize, &nModulusSize) == 0 && nModulusSize > 0) {
            *pnCapacity = nModulusSize;
            return 0;
        }
    }
    // The last resort opens the seal, which needs the secret from the container. The held key is
    // used instead when the token still allows it.
    KeyForCall stKey;
    if (RESULT r = AcquireKey(kFn, "DecryptPrivateKey for signature size", true, nullptr, stKey)) {
        return r;
    }
    nModulusSize = Cipher::HeldKeyBits(stKey.pKey) / 8;
    if (nModulusSize <= 0) {
        return TraceStepFailed(kFn, "HeldKeyBits", NTE_BAD_KEY);
    }
    *pnCapacity = nModulusSize;
    return 0;
}
