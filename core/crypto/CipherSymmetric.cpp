// Secret-key ciphers of the secret-key objects: DES, two- and three-key
// triple DES and RC4, plus key derivation from bytes.
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherLibCtx.h"
#include "core/crypto/CipherOwners.h"
#include "core/crypto/CipherSteps.h"
#include "core/token/Records.h"

namespace {
constexpr int kModeCount = 4;  // 1 CBC, 2 ECB, 3 OFB, 4 CFB with 64-bit feedback

// Indexed by mode − 1: mode 1 gives the CBC name and mode 4 the CFB name.
const char* const kDesNames[kModeCount] = {"DES-CBC", "DES-ECB", "DES-OFB", "DES-CFB"};
const char* const kDes3Names[kModeCount] = {"DES-EDE3-CBC", "DES-EDE3-ECB", "DES-EDE3-OFB",
                                            "DES-EDE3-CFB"};
// Two-key triple DES, using the EDE names.
const char* const kDes2Names[kModeCount] = {"DES-EDE-CBC", "DES-EDE-ECB", "DES-EDE-OFB",
                                            "DES-EDE-CFB"};

// RC4 is matched before the mode check, so any nMode works for it. For the others, CALG_3DES with
// mode 2 gives DES-EDE3-ECB, and mode 0 or 5 gives null.
const char* SymCipherName(uint32_t ulAlgId, int nMode)
{
    if (ulAlgId == CALG_RC4) {
        return "RC4";
    }
    if (nMode < 1 || nMode > kModeCount) {
        return nullptr;
    }
    switch (ulAlgId) {
    case CALG_DES: return kDesNames[nMode - 1];
    case CALG_3DES: return kDes3Names[nMode - 1];
    case CALG_3DES_112: return kDes2Names[nMode - 1];
    default: return nullptr;
    }
}

RESULT SymInit(bool bEncrypt, void** ppCipherCtx, uint32_t ulAlgId, int nMode,
               const uint8_t* pbyKey, const uint8_t* pbyIV)
{
    const char* const kFn = bEncrypt ? "Cipher::SymEncryptInit" : "Cipher::SymDecryptInit";
    const char* const kInitLabel = bEncrypt ? "EVP_EncryptInit_ex" : "EVP_DecryptInit_ex";
    if (ppCipherCtx == nullptr) {
        return TraceStepFailed(kFn, "Check ppCipherCtx", ERROR_INVALID_PARAMETER);
    }
    if (pbyKey == nullptr) {
        return TraceStepFailed(kFn, "Check pKey", ERROR_INVALID_PARAMETER);
    }
    // The context stays owned here until init succeeds, so every earlier return frees it.
    CipherCtxPtr pCtx(EVP_CIPHER_CTX_new());
    if (!pCtx) {
        return TraceStepFailed(kFn, "EVP_CIPHER_CTX_new", NTE_NO_MEMORY);
    }
    // Null for an unknown algorithm or mode as well as a failed fetch; both are reported as an
    // init failure.
    CipherEvpCipherPtr pCipher(Cipher::EVPSymEnc(ulAlgId, nMode));
    if (!pCipher) {
        return TraceStepFailed(kFn, kInitLabel, NTE_FAIL);
    }
    // A missing IV is an all-zero one, as a fresh context always had.
    const uint8_t byZeroIV[EVP_MAX_IV_LENGTH] = {0};
    const uint8_t* pbyUseIV = pbyIV;
    // ECB modes and RC4 report an IV length of 0, so for them a null IV is passed on unchanged.
    if (pbyUseIV == nullptr && EVP_CIPHER_get_iv_length(pCipher.get()) > 0) {
        pbyUseIV = byZeroIV;
    }
    if (EVP_CipherInit_ex2(pCtx.get(), pCipher.get(), pbyKey, pbyUseIV, bEncrypt ? 1 : 0,
                           nullptr) != 1) {
        return TraceStepFailed(kFn, kInitLabel, NTE_FAIL);
    }
    TraceStepSuccess(kFn, kInitLabel);
    *ppCipherCtx = pCtx.release();
    return 0;
}

RESULT SymUpdate(bool bEncrypt, void* pCipherCtx, const uint8_t* pbySourceData,
                 long nSourceDataLen, uint8_t* pbyOutData, int& nOutDataLen)
{
    const char* const kFn = bEncrypt ? "Cipher::SymEncryptUpdate" : "Cipher::SymDecryptUpdate";
    const char* const kLabel = bEncrypt ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate";
    if (pCipherCtx == nullptr) {
        return TraceStepFailed(kFn, "Check pCipherCtx", ERROR_INVALID_PARAMETER);
    }
    if (pbySourceData == nullptr) {
        return TraceStepFailed(kFn, "Check pSourceData", ERROR_INVALID_PARAMETER);
    }
    if (pbyOutData == nullptr) {
        return TraceStepFailed(kFn, "Check pOutData", ERROR_INVALID_PARAMETER);
    }
    // The length must fit the int the library takes, and negative values are refused too.
    if (!CipherFitsInt(nSourceDataLen)) {
        return TraceStepFailed(kFn, "Check nSourceDataLen", ERROR_INVALID_PARAMETER);
    }
    int nOut = 0;
    // pbyOutData needs room for the input length plus up to one block, since bytes buffered by
    // earlier calls may be released here.
    if (EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(pCipherCtx), pbyOutData, &nOut,
                         pbySourceData, static_cast<int>(nSourceDataLen)) != 1) {
        return TraceStepFailed(kFn, kLabel, NTE_FAIL);
    }
    TraceStepSuccess(kFn, kLabel);
    // The out length is written only on success.
    nOutDataLen = nOut;
    return 0;
}

RESULT SymFinal(bool bEncrypt, void* pCipherCtx, uint8_t* pbyOutData, int& nOutDataLen)
{
    const char* const kFn = bEncrypt ? "Cipher::SymEncryptFinal" : "Cipher::SymDecryptFinal";
    const char* const kLabel = bEncrypt ? "EVP_EncryptFinal_ex" : "EVP_DecryptFinal_ex";
    if (pCipherCtx == nullptr) {
        return TraceStepFailed(kFn, "Check pCipherCtx", ERROR_INVALID_PARAMETER);
    }
    if (pbyOutData == nullptr) {
        return TraceStepFailed(kFn, "Check pOutData", ERROR_INVALID_PARAMETER);
    }
    int nOut = 0;
    // With padding on, encryption in CBC or ECB writes the last padded block, 8 bytes for these
    // DES ciphers. Decryption strips the padding and fails if it is malformed. The stream modes
    // and RC4 write nothing here.
    if (EVP_CipherFinal_ex(static_cast<EVP_CIPHER_CTX*>(pCipherCtx), pbyOutData, &nOut) != 1) {
        return TraceStepFailed(kFn, kLabel, NTE_FAIL);
    }
    TraceStepSuccess(kFn, kLabel);
    nOutDataLen = nOut;
    return 0;
}
}  // namespace

// The returned cipher is owned by the caller and must be freed. It is null for an unknown
// algorithm or mode, or when no library context is available.
EVP_CIPHER* Cipher::EVPSymEnc(uint32_t ulAlgId, int nMode)
{
    const char* pszName = SymCipherName(ulAlgId, nMode);
    OSSL_LIB_CTX* pLibCtx = CipherLibCtx();
    if (pszName == nullptr || pLibCtx == nullptr) {
        return nullptr;
    }
    return EVP_CIPHER_fetch(pLibCtx, pszName, nullptr);
}

RESULT Cipher::SymEncryptInit(void** ppCipherCtx, uint32_t ulAlgId, int nMode,
                              const uint8_t* pbyKey, const uint8_t* pbyIV)
{
    return SymInit(true, ppCipherCtx, ulAlgId, nMode, pbyKey, pbyIV);
}

RESULT Cipher::SymDecryptInit(void** ppCipherCtx, uint32_t ulAlgId, int nMode,
                              const uint8_t* pbyKey, const uint8_t* pbyIV)
{
    return SymInit(false, ppCipherCtx, ulAlgId, nMode, pbyKey, pbyIV);
}

RESULT Cipher::SymEncryptUpdate(void* pCipherCtx, const uint8_t* pbySourceData,
                                long nSourceDataLen, uint8_t* pbyOutData, int& nOutDataLen)
{
    return SymUpdate(true, pCipherCtx, pbySourceData, nSourceDataLen, pbyOutData, nOutDataLen);
}

RESULT Cipher::SymDecryptUpdate(void* pCipherCtx, const uint8_t* pbySourceData,
                                long nSourceDataLen, uint8_t* pbyOutData, int& nOutDataLen)
{
    return SymUpdate(false, pCipherCtx, pbySourceData, nSourceDataLen, pbyOutData, nOutDataLen);
}

RESULT Cipher::SymEncryptFinal(void* pCipherCtx, uint8_t* pbyOutData, int& nOutDataLen)
{
    return SymFinal(true, pCipherCtx, pbyOutData, nOutDataLen);
}

RESULT Cipher::SymDecryptFinal(void* pCipherCtx, uint8_t* pbyOutData, int& nOutDataLen)
{
    return SymFinal(false, pCipherCtx, pbyOutData, nOutDataLen);
}

// EVP_CIPHER_CTX_free accepts null, so destroying a context that was never made does nothing; the
// call returns 0 in every case.
RESULT Cipher::SymEvpDestroy(void* pCipherCtx)
{
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(pCipherCtx));
    return 0;
}

RESULT Cipher::GenerateSYMKey(uint32_t ulAlgId, int nMode, const uint8_t* pbyData, long nDataLen,
                              uint8_t** ppbyKey, int* pnKeyLen, uint8_t** ppbyIV, int* pnIVLen)
{
    const char* const kFn = "Cipher::GenerateSYMKey";
    if (pbyData == nullptr) {
        return TraceStepFailed(kFn, "check pData", ERROR_INVALID_PARAMETER);
    }
    // The data must be non-empty and its length must fit an int.
    if (nDataLen <= 0 || !CipherFitsInt(nDataLen)) {
        return TraceStepFailed(kFn, "check nDataLen", ERROR_INVALID_PARAMETER);
    }
    if (ppbyKey == nullptr || pnKeyLen == nullptr || ppbyIV == nullptr || pnIVLen == nullptr) {
        return TraceStepFailed(kFn, "check out parameters", ERROR_INVALID_PARAMETER);
    }
    CipherEvpCipherPtr pCipher(EVPSymEnc(ulAlgId, nMode));
    CipherMdPtr pMd5 = CipherFetchMd("MD5");
    if (!pCipher || !pMd5) {
        return TraceStepFailed(kFn, "EVP_BytesToKey", NTE_FAIL);
    }
    uint8_t byKey[EVP_MAX_KEY_LENGTH] = {0};
    uint8_t byIV[EVP_MAX_IV_LENGTH] = {0};
    const int nKeyLen = EVP_CIPHER_get_key_length(pCipher.get());
    const int nIVLen = EVP_CIPHER_get_iv_length(pCipher.get());
    RESULT ulResult = 0;
    uint8_t* pbyKey = nullptr;
    uint8_t* pbyIV = nullptr;
    // Uses MD5 with no salt and one round, so the same data always yields the same key and IV.
    // Success returns the key length, so any other value, or a cipher reporting no key, counts as
    // failure.
    if (EVP_BytesToKey(pCipher.get(), pMd5.get(), nullptr, pbyData, static_cast<int>(nDataLen), 1,
                       byKey, byIV) != nKeyLen ||
        nKeyLen <= 0) {
        ulResult = TraceStepFailed(kFn, "EVP_BytesToKey", NTE_FAIL);
    } else {
        pbyKey = new (std::nothrow) uint8_t[nKeyLen];
        // Ciphers without an IV, such as the ECB modes and RC4, get a null IV pointer and a length
        // of 0.
        pbyIV = nIVLen > 0 ? new (std::nothrow) uint8_t[nIVLen] : nullptr;
        if (pbyKey == nullptr || (nIVLen > 0 && pbyIV == nullptr)) {
            delete[] pbyKey;
            delete[] pbyIV;
            ulResult = TraceStepFailed(kFn, "new key and iv", NTE_NO_MEMORY);
        }
    }
    // Both buffers pass to the caller, who frees them with delete[].
    if (ulResult == 0) {
        TraceStepSuccess(kFn, "EVP_BytesToKey");
        memcpy(pbyKey, byKey, nKeyLen);
        if (nIVLen > 0) {
            memcpy(pbyIV, byIV, nIVLen);
        }
        *ppbyKey = pbyKey;
        *pnKeyLen = nKeyLen;
        *ppbyIV = pbyIV;
        *pnIVLen = nIVLen;
    }
    // The stack copies are wiped on every path, success or failure.
    OPENSSL_cleanse(byKey, sizeof(byKey));
    OPENSSL_cleanse(byIV, sizeof(byIV));
    return ulResult;
}
