// SM2 encryption (GB/T 32918.4) in the token's form C1 || C3 || C2.
#include <climits>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherHeldKey.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/crypto/CipherSm2Der.h"
#include "core/crypto/CipherSm2Pkey.h"

using namespace CipherPkey;
using CipherSm2Der::kC1Size;
using CipherSm2Der::kC3Size;
using CipherSm2Pkey::kScalarSize;

namespace {

// Bytes of a raw ciphertext besides the message, namely C1 plus C3. A raw ciphertext of N bytes
// therefore carries N − kOverhead bytes of plain text.
constexpr size_t kOverhead = kC1Size + kC3Size;

// One decryption attempt of the library DER form into exactly nPlainSize
// bytes.
bool DecryptDer(EVP_PKEY* pKey, const Bytes& der, size_t nPlainSize, Bytes& plain)
{
    // A fresh context is made for each attempt, so a failed first layout leaves no state behind
    // for the second.
    PkeyCtxPtr pCtx = NewKeyCtx(pKey);
    if (!pCtx || EVP_PKEY_decrypt_init(pCtx.get()) != 1 || !plain.Allocate(nPlainSize)) {
        return false;
    }
    // The buffer is sized to the expected plain length up front. A decryption reporting any other
    // length counts as failure, and the buffer is dropped.
    size_t nOutSize = plain.Size();
    if (EVP_PKEY_decrypt(pCtx.get(), plain.Data(), &nOutSize, der.Data(), der.Size()) != 1 ||
        nOutSize != nPlainSize) {
        plain.Reset();
        return false;
    }
    return true;
}

// Both orders of the pieces with a key in the library's hands (null:
// refused as the library's failure); the length is already checked.
RESULT DecryptWithKey(const char* pszFunction, EVP_PKEY* pKey, const unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                      unsigned char** ppbyPlainData, int* pnPlainDataSize)
{
    // The subtraction cannot wrap, because both callers check that the size exceeds kOverhead. At
    // least one plain byte remains.
    const size_t nPlainSize = static_cast<size_t>(nEncryptedDataSize) - kOverhead;
    const unsigned char* pbyC1 = pbyEncryptedData;
    Bytes der;
    Bytes plain;
    // The stored order C1 || C3 || C2 first, then C1 || C2 || C3.
    bool bDecrypted =
        pKey && CipherSm2Der::RawToDer(pbyC1, pbyC1 + kC1Size, pbyC1 + kOverhead, nPlainSize, der) &&
        DecryptDer(pKey, der, nPlainSize, plain);
    // The second layout is tried only if the first failed. The pieces are passed as C1, C3 and C2
    // start pointers, so here C2 begins right after C1 and C3 follows nPlainSize bytes later. For
    // 100 plain bytes, C2 is at kC1Size and C3 at kC1Size + 100.
    if (pKey && !bDecrypted) {
        bDecrypted = CipherSm2Der::RawToDer(pbyC1, pbyC1 + kC1Size + nPlainSize, pbyC1 + kC1Size, nPlainSize, der) &&
                     DecryptDer(pKey, der, nPlainSize, plain);
    }
    // A null key, both layouts failing, or a wrong plain length all end here with NTE_FAIL.
    if (RESULT r = TraceStepCheck(pszFunction, "_SM2_decrypt", bDecrypted, NTE_FAIL)) {
        return r;
    }
    // The plain text reaches the caller only after a full-length decryption.
    plain.HandOut(ppbyPlainData, pnPlainDataSize);
    return 0;
}

}  // namespace

RESULT Cipher::SM2Encrypt(const unsigned char* pbyPlainData, int nPlainDataSize, const unsigned char* pbyPubKeyX,
                          int nPubKeyXSize, const unsigned char* pbyPubKeyY, int nPubKeyYSize,
                          unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize)
{
    const char* const kFn = __func__;
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPlainData", pbyPlainData != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPubKeyX", pbyPubKeyX != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPubKeyY", pbyPubKeyY != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check ppbyEncryptedData", ppbyEncryptedData != nullptr && pnEncryptedDataSize != nullptr,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // The public key comes as two separate coordinates, X and Y, each exactly kScalarSize bytes.
    if (RESULT r = TraceStepCheck(kFn, "Check nPubKeyXSize", nPubKeyXSize == static_cast<int>(kScalarSize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check nPubKeyYSize", nPubKeyYSize == static_cast<int>(kScalarSize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // The library does not end for an empty message, and the result length
    // must stay an int.
    if (RESULT r = TraceStepCheck(kFn, "Check nPlainDataSize",
                        nPlainDataSize > 0 && nPlainDataSize <= INT_MAX - static_cast<int>(kOverhead),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }

    // A failed key build leaves a null key and context. The chained checks below then report the
    // encryption step as failed.
    PkeyPtr pKey = CipherSm2Pkey::PublicFromPoint(pbyPubKeyX, pbyPubKeyY);
    PkeyCtxPtr pCtx = NewKeyCtx(pKey.get());
    const size_t nPlainSize = static_cast<size_t>(nPlainDataSize);
    size_t nDerSize = 0;
    // The first call, with a null output, asks the library for the largest DER size. The second
    // call fills the buffer and resets nDerSize to the bytes actually written.
    bool bEncrypted = pCtx && EVP_PKEY_encrypt_init(pCtx.get()) == 1 &&
                      EVP_PKEY_encrypt(pCtx.get(), nullptr, &nDerSize, pbyPlainData, nPlainSize) == 1;
    Bytes der;
    bEncrypted = bEncrypted && der.Allocate(nDerSize) &&
                 EVP_PKEY_encrypt(pCtx.get(), der.Data(), &nDerSize, pbyPlainData, nPlainSize) == 1;
    Bytes raw;
    // The library's DER ciphertext is reshaped into raw C1 || C3 || C2. Its length must be exactly
    // the plain length plus kOverhead, or the result is refused.
    bEncrypted = bEncrypted && nDerSize <= der.Size() && CipherSm2Der::DerToRaw(der.Data(), nDerSize, raw) &&
                 raw.Size() == nPlainSize + kOverhead;
    if (RESULT r = TraceStepCheck(kFn, "_SM2_encrypt", bEncrypted, NTE_FAIL)) {
        return r;
    }
    // The caller receives only the raw form; the DER buffer is released with its owner.
    raw.HandOut(ppbyEncryptedData, pnEncryptedDataSize);
    return 0;
}

RESULT Cipher::SM2Decrypt(const unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                          const unsigned char* pbyPrivateKey, int nPrivateKeySize, unsigned char** ppbyPlainData,
                          int* pnPlainDataSize)
{
    const char* const kFn = __func__;
    // Negative sizes are refused here, before the size_t cast in the length check below could turn
    // them into huge values.
    if (RESULT r = TraceStepCheck(kFn, "Check pbyEncryptedData", pbyEncryptedData != nullptr && nEncryptedDataSize >= 0,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPrivateKey", pbyPrivateKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check ppbyPlainData", ppbyPlainData != nullptr && pnPlainDataSize != nullptr,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check nPrivateKeySize", nPrivateKeySize == static_cast<int>(kScalarSize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // At least one byte of C2 must follow C1 and C3.
    if (RESULT r = TraceStepCheck(kFn, "Check buffer size", static_cast<size_t>(nEncryptedDataSize) > kOverhead,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }

    // If no key can be built from the scalar, the null key is reported by DecryptWithKey as the
    // decrypt step failing.
    PkeyPtr pKey = CipherSm2Pkey::PrivateFromScalar(pbyPrivateKey);
    return DecryptWithKey(kFn, pKey.get(), pbyEncryptedData, nEncryptedDataSize, ppbyPlainData, pnPlainDataSize);
}

RESULT Cipher::SM2Decrypt(const CipherHeldKey* pHeldKey, const unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                          unsigned char** ppbyPlainData, int* pnPlainDataSize)
{
    const char* const kFn = "Cipher::SM2Decrypt(held)";
    if (RESULT r = TraceStepCheck(kFn, "Check pbyEncryptedData", pbyEncryptedData != nullptr && nEncryptedDataSize >= 0,
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // Held keys flagged as RSA are refused, so only a non-RSA held key reaches the SM2 library
    // calls.
    if (RESULT r = TraceStepCheck(kFn, "Check pHeldKey", pHeldKey != nullptr && !pHeldKey->bIsRSA, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check ppbyPlainData", ppbyPlainData != nullptr && pnPlainDataSize != nullptr,
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check buffer size", static_cast<size_t>(nEncryptedDataSize) > kOverhead,
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // The held key stays owned by pHeldKey, and only its raw pointer is lent for this call.
    return DecryptWithKey(kFn, pHeldKey->pKey.get(), pbyEncryptedData, nEncryptedDataSize, ppbyPlainData,
                          pnPlainDataSize);
}
