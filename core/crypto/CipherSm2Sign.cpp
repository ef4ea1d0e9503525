// SM2 signatures (GB/T 32918.2) over a prepared 32-byte e, as r || s.
#include "core/crypto/Cipher.h"
#include "core/crypto/CipherHeldKey.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/crypto/CipherSm2Pkey.h"

using namespace CipherPkey;
using CipherSm2Pkey::kPointSize;
using CipherSm2Pkey::kScalarSize;

namespace {

// The exact e length demanded by every sign and verify call.
constexpr size_t kHashSize = 32;
// r followed by s, each left-padded to 32 bytes.
constexpr size_t kSignatureSize = 64;
// SEQUENCE of two INTEGERs of at most 33 content bytes each.
constexpr size_t kMaxDerSignatureSize = 72;

// Signs e with a key in the library's hands (null: refused as the
// library's failure).
RESULT SignWithKey(const char* pszFunction, EVP_PKEY* pKey, const unsigned char* pbyRawHashData,
                   unsigned char* pbySM2RawSignatureRS, int* pnSM2RawSignatureRSSize)
{
    // A null key yields a null context, and the sign step then reports failure.
    PkeyCtxPtr pCtx = NewKeyCtx(pKey);
    unsigned char abyDer[kMaxDerSignatureSize];
    size_t nDerSize = sizeof(abyDer);
    // The library signs the 32 bytes as e; it does not hash them again.
    bool bSigned = pCtx && EVP_PKEY_sign_init(pCtx.get()) == 1 &&
                   EVP_PKEY_sign(pCtx.get(), abyDer, &nDerSize, pbyRawHashData, kHashSize) == 1;
    // Filled only from a parsed DER signature: r goes into the first 32 bytes and s into the last
    // 32. A value needing more than 32 bytes makes BN_bn2binpad return -1, and signing fails.
    unsigned char abySignature[kSignatureSize];
    if (bSigned) {
        const unsigned char* pbyCursor = abyDer;
        EcdsaSigPtr pSignature(d2i_ECDSA_SIG(nullptr, &pbyCursor, static_cast<long>(nDerSize)));
        bSigned = pSignature &&
                  BN_bn2binpad(ECDSA_SIG_get0_r(pSignature.get()), abySignature, 32) == 32 &&
                  BN_bn2binpad(ECDSA_SIG_get0_s(pSignature.get()), abySignature + 32, 32) == 32;
    }
    if (RESULT r = TraceStepCheck(pszFunction, "_SM2_sign_ex", bSigned, NTE_FAIL)) {
        return r;
    }
    // The caller's buffer must hold 64 bytes. Its size is not passed in; the length out-parameter
    // only reports what was written.
    memcpy(pbySM2RawSignatureRS, abySignature, kSignatureSize);
    *pnSM2RawSignatureRSSize = static_cast<int>(kSignatureSize);
    return 0;
}

// The checks on a verification's inputs, with or without a held key.
RESULT CheckVerifyInputs(const char* pszFunction, const unsigned char* pbyRawHashData, int nRawHashSize,
                         const unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize)
{
    if (RESULT r = TraceStepCheck(pszFunction, "Check pbyRawHashData", pbyRawHashData != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(pszFunction, "Check pbyRawSignatureRS", pbyRawSignatureRS != nullptr,
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(pszFunction, "Check nRawHashSize", nRawHashSize == static_cast<int>(kHashSize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // Requiring exactly 64 bytes keeps the split at offset 32 in VerifyWithKey within the
    // signature.
    return TraceStepCheck(pszFunction, "Check nRawSignatureRSSize",
                          nRawSignatureRSSize == static_cast<int>(kSignatureSize), ERROR_INVALID_PARAMETER);
}

// Verifies r || s over e with a key in the library's hands (null: does not
// verify).
RESULT VerifyWithKey(const char* pszFunction, EVP_PKEY* pKey, const unsigned char* pbyRawHashData,
                     const unsigned char* pbyRawSignatureRS)
{
    // r and s are rebuilt from the raw halves. BN_bin2bn drops leading zero bytes, so left-padded
    // values round-trip.
    EcdsaSigPtr pSignature(ECDSA_SIG_new());
    BnPtr pR(BN_bin2bn(pbyRawSignatureRS, 32, nullptr));
    BnPtr pS(BN_bin2bn(pbyRawSignatureRS + 32, 32, nullptr));
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so the owners release them
    // only then. On failure the owners still free them.
    bool bVerified = pKey && pSignature && pR && pS && ECDSA_SIG_set0(pSignature.get(), pR.get(), pS.get()) == 1;
    if (bVerified) {
        static_cast<void>(pR.release());  // now owned by the signature
        static_cast<void>(pS.release());
    }
    unsigned char abyDer[kMaxDerSignatureSize];
    unsigned char* pbyCursor = abyDer;
    // The DER length is measured first, so the encoding never runs past the 72-byte stack buffer.
    bVerified = bVerified && i2d_ECDSA_SIG(pSignature.get(), nullptr) <= static_cast<int>(sizeof(abyDer));
    const int nDerSize = bVerified ? i2d_ECDSA_SIG(pSignature.get(), &pbyCursor) : 0;
    // No context is made once a step has failed. Every failure, including a null key, ends as
    // NTE_BAD_SIGNATURE rather than a parameter error.
    PkeyCtxPtr pCtx = NewKeyCtx(bVerified ? pKey : nullptr);
    bVerified = nDerSize > 0 && pCtx && EVP_PKEY_verify_init(pCtx.get()) == 1 &&
                EVP_PKEY_verify(pCtx.get(), abyDer, static_cast<size_t>(nDerSize), pbyRawHashData, kHashSize) == 1;
    return TraceStepCheck(pszFunction, "_SM2_verify_ex", bVerified, NTE_BAD_SIGNATURE);
}

}  // namespace

RESULT Cipher::SM2SignHash(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                           const unsigned char* pbyRawHashData, int nRawHashSize,
                           unsigned char* pbySM2RawSignatureRS, int* pnSM2RawSignatureRSSize)
{
    const char* const kFn = __func__;
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPrivateKey", pbyPrivateKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyRawHashData", pbyRawHashData != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check ppbySM2RawSignatureRS",
                        pbySM2RawSignatureRS != nullptr && pnSM2RawSignatureRSSize != nullptr,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check private key size", nPrivateKeySize == static_cast<int>(kScalarSize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check hash size", nRawHashSize == static_cast<int>(kHashSize), ERROR_INVALID_PARAMETER)) {
        return r;
    }

    PkeyPtr pKey = CipherSm2Pkey::PrivateFromScalar(pbyPrivateKey);
    return SignWithKey(kFn, pKey.get(), pbyRawHashData, pbySM2RawSignatureRS, pnSM2RawSignatureRSSize);
}

RESULT Cipher::SM2VerifySignature(const unsigned char* pbyRawHashData, int nRawHashSize,
                                  const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize,
                                  const unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                                  bool bUsePublicKey)
{
    const char* const kFn = __func__;
    if (RESULT r = CheckVerifyInputs(kFn, pbyRawHashData, nRawHashSize, pbyRawSignatureRS, nRawSignatureRSSize)) {
        return r;
    }
    // Without the signer's public key there is nothing to verify against.
    if (RESULT r = TraceStepCheck(kFn, "Check bUsePublicKey", bUsePublicKey, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPublicKeyXY", pbyPublicKeyXY != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check nPublicKeyXYSize", nPublicKeyXYSize == static_cast<int>(kPointSize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // X is the first kScalarSize bytes of the point, and Y is the rest.
    PkeyPtr pKey = CipherSm2Pkey::PublicFromPoint(pbyPublicKeyXY, pbyPublicKeyXY + kScalarSize);
    return VerifyWithKey(kFn, pKey.get(), pbyRawHashData, pbyRawSignatureRS);
}

RESULT Cipher::SM2VerifySignature(const CipherHeldKey* pHeldKey, const unsigned char* pbyRawHashData,
                                  int nRawHashSize, const unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize)
{
    const char* const kFn = "Cipher::SM2VerifySignature(held)";
    // The held key is checked before the other inputs, so a bad key is reported first.
    if (RESULT r = TraceStepCheck(kFn, "Check pHeldKey", pHeldKey != nullptr && !pHeldKey->bIsRSA, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = CheckVerifyInputs(kFn, pbyRawHashData, nRawHashSize, pbyRawSignatureRS, nRawSignatureRSSize)) {
        return r;
    }
    return VerifyWithKey(kFn, pHeldKey->pKey.get(), pbyRawHashData, pbyRawSignatureRS);
}

// There is no key-size check here, because the key is already held by the library.
RESULT Cipher::SM2SignHash(const CipherHeldKey* pHeldKey, const unsigned char* pbyRawHashData, int nRawHashSize,
                           unsigned char* pbySM2RawSignatureRS, int* pnSM2RawSignatureRSSize)
{
    const char* const kFn = "Cipher::SM2SignHash(held)";
    if (RESULT r = TraceStepCheck(kFn, "Check pHeldKey", pHeldKey != nullptr && !pHeldKey->bIsRSA, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyRawHashData", pbyRawHashData != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check ppbySM2RawSignatureRS",
                                  pbySM2RawSignatureRS != nullptr && pnSM2RawSignatureRSSize != nullptr,
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check hash size", nRawHashSize == static_cast<int>(kHashSize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    return SignWithKey(kFn, pHeldKey->pKey.get(), pbyRawHashData, pbySM2RawSignatureRS, pnSM2RawSignatureRSSize);
}
