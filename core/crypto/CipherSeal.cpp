// SM4-CBC sealing of data, directly under a key block or under a PIN text.
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherLibCtx.h"
#include "core/crypto/CipherOwners.h"
#include "core/crypto/CipherSm3Kdf.h"
#include "core/crypto/CipherSteps.h"

namespace {
// Length of one SM4 block; the SM4 key and the IV are each this long, so the key block splits into
// two such pieces.
constexpr int kSm4Block = 16;
// The PIN path derives exactly this many bytes. Callers passing their own key block must give at
// least this many, and any bytes beyond it are ignored.
constexpr int kKeyBlockLen = 32;  // IV, then key

// Runs SM4-CBC over the whole input into a new zeroed buffer of nOutSize.
RESULT Sm4Cbc(bool bEncrypt, const char* pszFunction, const uint8_t* pbyData, int nDataLen,
              const uint8_t* pbyKeyBlock, int nOutSize, uint8_t** ppbyOutData, int* pnOutDataLen)
{
    // These labels are used only for the trace. The one EVP_Cipher* call path serves both
    // directions, chosen by the enc flag given at init.
    const char* const kInit = bEncrypt ? "EVP_EncryptInit_ex" : "EVP_DecryptInit_ex";
    const char* const kUpdate = bEncrypt ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate";
    const char* const kFinal = bEncrypt ? "EVP_EncryptFinal_ex" : "EVP_DecryptFinal_ex";

    OSSL_LIB_CTX* pLibCtx = CipherLibCtx();
    // A missing library context or a failed fetch leaves pSm4 null. That is reported as an init
    // failure below, after the context has been made.
    CipherEvpCipherPtr pSm4(pLibCtx ? EVP_CIPHER_fetch(pLibCtx, "SM4-CBC", nullptr) : nullptr);
    CipherCtxPtr pCtx(EVP_CIPHER_CTX_new());
    if (!pCtx) {
        return TraceStepFailed(pszFunction, "EVP_CIPHER_CTX_new", NTE_NO_MEMORY);
    }
    // The key is read from offset 16 and the IV from offset 0, 16 bytes each. bEncrypt picks the
    // direction, and the default PKCS padding stays on.
    if (!pSm4 || EVP_CipherInit_ex2(pCtx.get(), pSm4.get(), pbyKeyBlock + kSm4Block, pbyKeyBlock,
                                    bEncrypt ? 1 : 0, nullptr) != 1) {
        return TraceStepFailed(pszFunction, kInit, NTE_FAIL);
    }
    // The buffer is zero-filled and sized by the caller. It must hold the update output plus one
    // final block, which the two callers compute from nDataLen.
    uint8_t* pbyOut = new (std::nothrow) uint8_t[nOutSize]();
    if (pbyOut == nullptr) {
        return TraceStepFailed(pszFunction, "Check buffer size", NTE_NO_MEMORY);
    }
    RESULT ulResult = 0;
    int nUpdateLen = 0;
    int nFinalLen = 0;
    // Update is skipped for empty input. Encrypting 0 bytes therefore still yields one 16-byte
    // padding block from Final, and decrypting 0 bytes leaves the outcome to Final.
    if (nDataLen > 0 &&
        EVP_CipherUpdate(pCtx.get(), pbyOut, &nUpdateLen, pbyData, nDataLen) != 1) {
        ulResult = TraceStepFailed(pszFunction, kUpdate, NTE_FAIL);
    } else if (EVP_CipherFinal_ex(pCtx.get(), pbyOut + nUpdateLen, &nFinalLen) != 1) {
        ulResult = TraceStepFailed(pszFunction, kFinal, NTE_FAIL);
    }
    // On any failure the partial output is wiped and freed, and the out parameters are left
    // untouched.
    if (ulResult != 0) {
        OPENSSL_cleanse(pbyOut, nOutSize);
        delete[] pbyOut;
        return ulResult;
    }
    // The buffer passes to the caller, who frees it with delete[]. When decrypting, the reported
    // length is less than the buffer size.
    TraceStepSuccess(pszFunction, kFinal);
    *ppbyOutData = pbyOut;
    *pnOutDataLen = nUpdateLen + nFinalLen;
    return 0;
}

RESULT CheckCbcArguments(const char* pszFunction, const uint8_t* pbyData, long nDataLen,
                         const uint8_t* pbyKeyBlock, int nKeyBlockLen, uint8_t** ppbyOutData,
                         int* pnOutDataLen)
{
    // A null data pointer is accepted only together with a zero length, which means empty input.
    if (pbyData == nullptr && nDataLen != 0) {
        return TraceStepFailed(pszFunction, "Check pData", ERROR_INVALID_PARAMETER);
    }
    // Only the first 32 bytes of a longer key block are used.
    if (pbyKeyBlock == nullptr || nKeyBlockLen < kKeyBlockLen) {
        return TraceStepFailed(pszFunction, "Check pKey", ERROR_INVALID_PARAMETER);
    }
    if (ppbyOutData == nullptr || pnOutDataLen == nullptr) {
        return TraceStepFailed(pszFunction, "Check ppOutData", ERROR_INVALID_PARAMETER);
    }
    return 0;
}

RESULT SealByPin(bool bEncrypt, const uint8_t* pbyData, long nDataLen, const uint8_t* pbyPIN,
                 long nPINLen, uint8_t** ppbyOutData, int* pnOutDataLen)
{
    const char* const kFn = bEncrypt ? "Cipher::SM4EncryptByPin" : "Cipher::SM4DecryptByPin";
    if (pbyPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pPIN", ERROR_INVALID_PARAMETER);
    }
    // The length must fit an int, and negative lengths are refused here too.
    if (!CipherFitsInt(nPINLen)) {
        return TraceStepFailed(kFn, "Check nPINLen", ERROR_INVALID_PARAMETER);
    }
    // Derived from the PIN by the SM3-based KDF. The first 16 bytes serve as the IV and the next
    // 16 as the SM4 key.
    uint8_t byKeyBlock[kKeyBlockLen] = {0};
    if (!CipherSm3Kdf(pbyPIN, static_cast<size_t>(nPINLen), byKeyBlock, sizeof(byKeyBlock))) {
        return TraceStepFailed(kFn, "_SM2_KDF", NTE_FAIL);
    }
    TraceStepSuccess(kFn, "_SM2_KDF");
    // The derived block goes through the public CBC entry points, so their argument and
    // buffer-size checks apply to the data as well.
    const RESULT ulResult =
        bEncrypt ? Cipher::SM4_Encrypt_CBC(pbyData, nDataLen, byKeyBlock, kKeyBlockLen,
                                           ppbyOutData, pnOutDataLen)
                 : Cipher::SM4_Decrypt_CBC(pbyData, nDataLen, byKeyBlock, kKeyBlockLen,
                                           ppbyOutData, pnOutDataLen);
    // The block is wiped before the result is inspected, so the derived key does not outlive the
    // call on either path.
    OPENSSL_cleanse(byKeyBlock, sizeof(byKeyBlock));
    const char* const kCbc = bEncrypt ? "SM4_Encrypt_CBC" : "SM4_Decrypt_CBC";
    // A CBC failure is passed up with its own code rather than a generic one.
    if (ulResult != 0) {
        return TraceStepFailed(kFn, kCbc, ulResult);
    }
    TraceStepSuccess(kFn, kCbc);
    return 0;
}
}  // namespace

RESULT Cipher::SM4_Encrypt_CBC(const uint8_t* pbyData, long nDataLen, const uint8_t* pbyKeyBlock,
                               int nKeyBlockLen, uint8_t** ppbyOutData, int* pnOutDataLen)
{
    const char* const kFn = "Cipher::SM4_Encrypt_CBC";
    RESULT ulResult = CheckCbcArguments(kFn, pbyData, nDataLen, pbyKeyBlock, nKeyBlockLen,
                                        ppbyOutData, pnOutDataLen);
    if (ulResult != 0) {
        return ulResult;
    }
    // Padding always adds 1 to 16 bytes; the result must still fit an int.
    const long nOutSize =
        CipherFitsInt(nDataLen) ? (nDataLen / kSm4Block) * kSm4Block + kSm4Block : 0;
    // Worked sizes: 20 bytes give (20/16)*16+16 = 32, 32 bytes give 48 (a full padding block), and
    // 0 bytes give 16. A negative length becomes 0 and is refused, and a length near INT_MAX
    // overflows the int range and is refused.
    if (nOutSize <= 0 || !CipherFitsInt(nOutSize)) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "Check buffer size");
    return Sm4Cbc(true, kFn, pbyData, static_cast<int>(nDataLen), pbyKeyBlock,
                  static_cast<int>(nOutSize), ppbyOutData, pnOutDataLen);
}

RESULT Cipher::SM4_Decrypt_CBC(const uint8_t* pbyData, long nDataLen, const uint8_t* pbyKeyBlock,
                               int nKeyBlockLen, uint8_t** ppbyOutData, int* pnOutDataLen)
{
    const char* const kFn = "Cipher::SM4_Decrypt_CBC";
    RESULT ulResult = CheckCbcArguments(kFn, pbyData, nDataLen, pbyKeyBlock, nKeyBlockLen,
                                        ppbyOutData, pnOutDataLen);
    if (ulResult != 0) {
        return ulResult;
    }
    // Decryption output never exceeds the input. The extra block only gives Final room, so 32
    // input bytes get a 48-byte buffer.
    const long nOutSize = CipherFitsInt(nDataLen) ? nDataLen + kSm4Block : 0;
    if (nOutSize <= 0 || !CipherFitsInt(nOutSize)) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "Check buffer size");
    return Sm4Cbc(false, kFn, pbyData, static_cast<int>(nDataLen), pbyKeyBlock,
                  static_cast<int>(nOutSize), ppbyOutData, pnOutDataLen);
}

RESULT Cipher::SM4EncryptByPin(const uint8_t* pbyData, long nDataLen, const char* pszPIN,
                               uint8_t** ppbyOutData, int* pnOutDataLen)
{
    // The PIN length is taken with strlen. The terminating zero is not part of the KDF input, and
    // this form cannot carry a PIN containing zero bytes.
    if (pszPIN == nullptr) {
        return TraceStepFailed("Cipher::SM4EncryptByPin", "Check pszPIN", ERROR_INVALID_PARAMETER);
    }
    return SealByPin(true, pbyData, nDataLen, reinterpret_cast<const uint8_t*>(pszPIN),
                     static_cast<long>(strlen(pszPIN)), ppbyOutData, pnOutDataLen);
}

RESULT Cipher::SM4DecryptByPin(const uint8_t* pbyData, long nDataLen, const char* pszPIN,
                               uint8_t** ppbyOutData, int* pnOutDataLen)
{
    if (pszPIN == nullptr) {
        return TraceStepFailed("Cipher::SM4DecryptByPin", "Check pszPIN", ERROR_INVALID_PARAMETER);
    }
    return SealByPin(false, pbyData, nDataLen, reinterpret_cast<const uint8_t*>(pszPIN),
                     static_cast<long>(strlen(pszPIN)), ppbyOutData, pnOutDataLen);
}

// Byte form of the PIN, for PINs that may hold any bytes, with an explicit length.
RESULT Cipher::SM4EncryptByPin(const uint8_t* pbyData, long nDataLen, const uint8_t* pbyPIN,
                               long nPINLen, uint8_t** ppbyOutData, int* pnOutDataLen)
{
    return SealByPin(true, pbyData, nDataLen, pbyPIN, nPINLen, ppbyOutData, pnOutDataLen);
}

RESULT Cipher::SM4DecryptByPin(const uint8_t* pbyData, long nDataLen, const uint8_t* pbyPIN,
                               long nPINLen, uint8_t** ppbyOutData, int* pnOutDataLen)
{
    return SealByPin(false, pbyData, nDataLen, pbyPIN, nPINLen, ppbyOutData, pnOutDataLen);
}
