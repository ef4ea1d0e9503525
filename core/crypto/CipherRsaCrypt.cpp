// RSA public-key encryption and private-key decryption with a caller-chosen
// padding type.
#include <openssl/rsa.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherHeldKey.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/crypto/CipherRsaPkey.h"

using namespace CipherPkey;

namespace {

// Shared by all four entry points. It checks only that the input pointer is non-null with a
// non-negative size, that both output pointers are set, and that the padding is non-negative.
// Whether that padding value is valid is left to the library, which then fails inside Transform
// with NTE_BAD_LEN.
RESULT CheckCryptArguments(const char* pszFunction, const unsigned char* pbyInput, int nInputSize,
                           unsigned char** ppbyOutput, int* pnOutputSize, int nPaddingType)
{
    // An empty input is the library's to judge (it fits no padding type).
    if (RESULT r = TraceStepCheck(pszFunction, "Check pbyPlainData", pbyInput != nullptr && nInputSize >= 0,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(pszFunction, "Check ppbyEncryptedData", ppbyOutput != nullptr && pnOutputSize != nullptr,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    return TraceStepCheck(pszFunction, "Check nPadingType", nPaddingType >= 0, ERROR_INVALID_PARAMETER);
}

// One library pass with the key: encryption or decryption into a buffer of
// the modulus length, handed out with the length the library reports.
RESULT Transform(const char* pszFunction, EVP_PKEY* pKey, int nModulusSize, bool bEncrypt,
                 const unsigned char* pbyInput, int nInputSize, unsigned char** ppbyOutput, int* pnOutputSize,
                 int nPaddingType)
{
    // The modulus size comes from key parsing or from the held key. A size of zero or less would
    // give an empty output buffer, so it is refused as NTE_BAD_LEN.
    if (RESULT r = TraceStepCheck(pszFunction, "RSA_size", nModulusSize > 0, NTE_BAD_LEN)) {
        return r;
    }
    Bytes output;
    // RSA output never exceeds the modulus, so one modulus-sized buffer serves both directions; a
    // 2048-bit key gives 256 bytes.
    if (!output.Allocate(static_cast<size_t>(nModulusSize))) {
        return TraceStepCheck(pszFunction, "new", false, NTE_NO_MEMORY);
    }
    // In-out length: the library reads it as the capacity and overwrites it with the bytes
    // written. With PKCS#1 padding, decrypting a 256-byte block reports only the recovered
    // plaintext length.
    size_t nOutputSize = output.Size();
    PkeyCtxPtr pCtx = NewKeyCtx(pKey);
    bool bDone = pCtx != nullptr;
    if (bDone) {
        // The padding can only be set after the matching init, so the order of these two calls is
        // required.
        bDone = (bEncrypt ? EVP_PKEY_encrypt_init(pCtx.get()) : EVP_PKEY_decrypt_init(pCtx.get())) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(pCtx.get(), nPaddingType) == 1;
    }
    if (bDone) {
        const size_t nIn = static_cast<size_t>(nInputSize);
        // The extra bound keeps Shrink from being asked to grow the buffer if the library reported
        // more than it was given.
        bDone = (bEncrypt ? EVP_PKEY_encrypt(pCtx.get(), output.Data(), &nOutputSize, pbyInput, nIn)
                          : EVP_PKEY_decrypt(pCtx.get(), output.Data(), &nOutputSize, pbyInput, nIn)) == 1 &&
                nOutputSize <= output.Size();
    }
    // Failures in context creation, init, padding and the operation itself all map to NTE_BAD_LEN
    // under one label per direction.
    if (RESULT r = TraceStepCheck(pszFunction, bEncrypt ? "RSA_public_encrypt" : "RSA_private_decrypt", bDone, NTE_BAD_LEN)) {
        return r;
    }
    // Trims to the reported length before handing the buffer and its size to the caller's
    // out-parameters; nothing is handed out on any earlier failure.
    output.Shrink(nOutputSize);
    output.HandOut(ppbyOutput, pnOutputSize);
    return 0;
}

}  // namespace

RESULT Cipher::RSAEncrypt(const unsigned char* pbyPublicKey, int nPublicKeySize, const unsigned char* pbyPlainData,
                          int nPlainDataSize, unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize,
                          int nPaddingType)
{
    // __func__ gives only the unqualified name, so both RSAEncrypt overloads trace under the same
    // label. The held-key overload uses an explicit string instead.
    const char* const kFn = __func__;
    if (RESULT r = CheckCryptArguments(kFn, pbyPlainData, nPlainDataSize, ppbyEncryptedData, pnEncryptedDataSize,
                                       nPaddingType)) {
        return r;
    }
    // Arguments are checked before the key, so a bad output pointer is reported even when the key
    // is also bad.
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPublicKey", IsInput(pbyPublicKey, nPublicKeySize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    int nModulusSize = 0;
    // The parse also reports the modulus size, which sets Transform's buffer length.
    PkeyPtr pKey = CipherRsaPkey::PublicFromDer(pbyPublicKey, nPublicKeySize, &nModulusSize);
    if (RESULT r = TraceStepCheck(kFn, "d2i_RSAPublicKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return Transform(kFn, pKey.get(), nModulusSize, true, pbyPlainData, nPlainDataSize, ppbyEncryptedData,
                     pnEncryptedDataSize, nPaddingType);
}

// Builds a PKCS#1 public key from n and e, parses it back, then encrypts as the DER overload does.
// An error from the construction is returned as its own result code.
RESULT Cipher::RSAEncrypt(const unsigned char* pbyN, int nNSize, const unsigned char* pbyE, int nESize,
                          const unsigned char* pbyPlainData, int nPlainDataSize, unsigned char** ppbyEncryptedData,
                          int* pnEncryptedDataSize, int nPaddingType)
{
    const char* const kFn = __func__;
    if (RESULT r = CheckCryptArguments(kFn, pbyPlainData, nPlainDataSize, ppbyEncryptedData, pnEncryptedDataSize,
                                       nPaddingType)) {
        return r;
    }
    unsigned char* pbyPublicKey = nullptr;
    int nPublicKeySize = 0;
    if (RESULT r = ConstructRSAPublicKeyData(pbyN, nNSize, pbyE, nESize, &pbyPublicKey, &nPublicKeySize)) {
        return TraceStepCheck(kFn, "ConstructRSAPublicKeyData", false, r);
    }
    Bytes publicKey;
    // Adopt puts the constructed DER under publicKey, and the parse below reads it from there.
    publicKey.Adopt(pbyPublicKey, static_cast<size_t>(nPublicKeySize));
    int nModulusSize = 0;
    PkeyPtr pKey = CipherRsaPkey::PublicFromDer(publicKey.Data(), nPublicKeySize, &nModulusSize);
    if (RESULT r = TraceStepCheck(kFn, "d2i_RSAPublicKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return Transform(kFn, pKey.get(), nModulusSize, true, pbyPlainData, nPlainDataSize, ppbyEncryptedData,
                     pnEncryptedDataSize, nPaddingType);
}

RESULT Cipher::RSADecrypt(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                          const unsigned char* pbyEncryptedData, int nEncryptedDataSize, unsigned char** ppbyPlainData,
                          int* pnPlainDataSize, int nPaddingType)
{
    const char* const kFn = __func__;
    if (RESULT r = CheckCryptArguments(kFn, pbyEncryptedData, nEncryptedDataSize, ppbyPlainData, pnPlainDataSize,
                                       nPaddingType)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPrivateKey", IsInput(pbyPrivateKey, nPrivateKeySize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    int nModulusSize = 0;
    // Same flow as encryption, with the private key's modulus size sizing the plaintext buffer.
    PkeyPtr pKey = CipherRsaPkey::PrivateFromDer(pbyPrivateKey, nPrivateKeySize, &nModulusSize);
    if (RESULT r = TraceStepCheck(kFn, "d2i_RSAPrivateKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return Transform(kFn, pKey.get(), nModulusSize, false, pbyEncryptedData, nEncryptedDataSize, ppbyPlainData,
                     pnPlainDataSize, nPaddingType);
}

RESULT Cipher::RSADecrypt(const CipherHeldKey* pHeldKey, const unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                          unsigned char** ppbyPlainData, int* pnPlainDataSize, int nPaddingType)
{
    const char* F = "Cipher::RSADecrypt(held)";
    if (RESULT r = CheckCryptArguments(F, pbyEncryptedData, nEncryptedDataSize, ppbyPlainData, pnPlainDataSize,
                                       nPaddingType)) {
        return r;
    }
    // Uses the key and modulus size already held, so no parsing happens. A held key that is not
    // RSA is rejected as an invalid parameter.
    if (RESULT r = TraceStepCheck(F, "Check pHeldKey", pHeldKey != nullptr && pHeldKey->bIsRSA, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    return Transform(F, pHeldKey->pKey.get(), pHeldKey->nModulusSize, false, pbyEncryptedData, nEncryptedDataSize,
                     ppbyPlainData, pnPlainDataSize, nPaddingType);
}
