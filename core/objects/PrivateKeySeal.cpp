// Opening and sealing private keys under the token info string.
#include <climits>

#include "core/crypto/SecretMemory.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/trace/TraceStep.h"

namespace {

// Zero and negative lengths fail as well as those above INT_MAX: 0 fails, 1 passes, and INT_MAX
// passes.
bool FitsInt(long nLength)
{
    return nLength > 0 && nLength <= INT_MAX;
}

// The common argument checks of the four seal functions.
RESULT CheckSealArguments(const char* pszFunction, const uint8_t* pbyIn, long nInLen, uint8_t** ppbyOut,
                          int* pnOutLen, const char* pszInLabel, const char* pszLenLabel, const char* pszOutLabel,
                          const char* pszOutLenLabel)
{
    // The checks run in this fixed order, and only the first failure is traced with the caller's
    // label. No output is written on failure.
    if (pbyIn == nullptr) {
        return TraceStepFailed(pszFunction, pszInLabel, ERROR_INVALID_PARAMETER);
    }
    if (!FitsInt(nInLen)) {
        return TraceStepFailed(pszFunction, pszLenLabel, ERROR_INVALID_PARAMETER);
    }
    if (ppbyOut == nullptr) {
        return TraceStepFailed(pszFunction, pszOutLabel, ERROR_INVALID_PARAMETER);
    }
    if (pnOutLen == nullptr) {
        return TraceStepFailed(pszFunction, pszOutLenLabel, ERROR_INVALID_PARAMETER);
    }
    return 0;
}

}  // namespace

// This asks the container for the secret string, passing bShowUI and bRetry through unchanged. The
// string handed back through ppszUserPIN belongs to the caller.
RESULT PrivateKeyHandle::GetUserPin(char** ppszUserPIN, bool bShowUI, bool bRetry)
{
    const char* const kFn = "PrivateKeyHandle::GetUserPin";
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", CKR_FUNCTION_FAILED);
    }
    if (ppszUserPIN == nullptr) {
        return TraceStepFailed(kFn, "Check ppszUserPIN", ERROR_INVALID_PARAMETER);
    }
    // The container's own result is kept in the trace and returned as is.
    RESULT ulResult = m_pContainer->GetRealPIN(ppszUserPIN, bShowUI, bRetry);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "m_pContainer->GetRealPIN", ulResult);
    }
    TraceStepSuccess(kFn, "m_pContainer->GetRealPIN");
    return 0;
}

// This fetches the secret from the container, opens the seal with it and hands out the plaintext.
// If ppszUserPIN is given, the secret is handed out too, so the caller can seal again with it. The
// outputs are written only on success.
RESULT PrivateKeyHandle::DecryptPrivateKey(const uint8_t* pybEncryptedData, long nEncryptedLen,
                                           uint8_t** ppbyPlainData, int* pnPlainDataLen, bool bShowUI, bool bRetry,
                                           char** ppszUserPIN)
{
    const char* const kFn = "PrivateKeyHandle::DecryptPrivateKey";
    if (RESULT r = CheckSealArguments(kFn, pybEncryptedData, nEncryptedLen, ppbyPlainData, pnPlainDataLen,
                                      "Check pybEncryptedData", "Check nEncryptedLen", "Check ppbyPlainData",
                                      "Check pnPlainDataLen")) {
        return r;
    }
    SecretText stSecret;
    char* pszSecret = nullptr;
    // The result of GetUserPin is traced by GetUserPin itself; this function reports only E_FAIL.
    if (GetUserPin(&pszSecret, bShowUI, bRetry) != 0) {
        return TraceStepFailed(kFn, "GetUserPin for encrypted private key", E_FAIL);
    }
    // Once adopted, the secret is released on every return unless it is handed out below.
    stSecret.Adopt(pszSecret);
    uint8_t* pbyPlain = nullptr;
    int nPlainLen = 0;
    RESULT ulResult = AcquireProtectData(pybEncryptedData, nEncryptedLen, stSecret.Get(), &pbyPlain, &nPlainLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "AcquireProtectData for encrypted private key", ulResult);
    }
    *ppbyPlainData = pbyPlain;
    *pnPlainDataLen = nPlainLen;
    // Release passes ownership of the secret to the caller. Without ppszUserPIN, stSecret disposes
    // of it at return.
    if (ppszUserPIN != nullptr) {
        *ppszUserPIN = stSecret.Release();
    }
    TraceStepSuccess(kFn, "AcquireProtectData for encrypted private key");
    return 0;
}

// This mirrors DecryptPrivateKey but seals instead of opening. The secret comes from the container
// in the same way and is optionally returned.
RESULT PrivateKeyHandle::EncryptPrivateKey(const uint8_t* pbyPlainData, long nPlainDataLen,
                                           uint8_t** ppbyEncryptedData, int* pnEncryptedDataLen, bool bShowUI,
                                           bool bRetry, char** ppszUserPIN)
{
    const char* const kFn = "PrivateKeyHandle::EncryptPrivateKey";
    if (RESULT r = CheckSealArguments(kFn, pbyPlainData, nPlainDataLen, ppbyEncryptedData, pnEncryptedDataLen,
                                      "Check pbyPlainData", "Check nPlainDataLen", "Check ppbyEncryptedData",
                                      "Check pnEncryptedDataLen")) {
        return r;
    }
    SecretText stSecret;
    char* pszSecret = nullptr;
    if (GetUserPin(&pszSecret, bShowUI, bRetry) != 0) {
        return TraceStepFailed(kFn, "GetUserPin for plain private key", E_FAIL);
    }
    stSecret.Adopt(pszSecret);
    uint8_t* pbySealed = nullptr;
    int nSealedLen = 0;
    RESULT ulResult = CreateProtectData(pbyPlainData, nPlainDataLen, stSecret.Get(), &pbySealed, &nSealedLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CreateProtectData for plain private key", ulResult);
    }
    *ppbyEncryptedData = pbySealed;
    *pnEncryptedDataLen = nSealedLen;
    if (ppszUserPIN != nullptr) {
        *ppszUserPIN = stSecret.Release();
    }
    TraceStepSuccess(kFn, "CreateProtectData for plain private key");
    return 0;
}

// The caller supplies the secret, so the container is not asked. The outputs go directly to
// AcquireProtectData instead of through locals.
RESULT PrivateKeyHandle::DecryptPrivateKeyByPIN(const uint8_t* pybEncryptedData, long nEncryptedLen,
                                                uint8_t** ppbyPlainData, int* pnPlainDataLen, const char* pszUserPIN)
{
    const char* const kFn = "PrivateKeyHandle::DecryptPrivateKeyByPIN";
    if (RESULT r = CheckSealArguments(kFn, pybEncryptedData, nEncryptedLen, ppbyPlainData, pnPlainDataLen,
                                      "Check pybEncryptedData", "Check nEncryptedLen", "Check ppbyPlainData",
                                      "Check pnPlainDataLen")) {
        return r;
    }
    if (pszUserPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pszUserPIN", ERROR_INVALID_PARAMETER);
    }
    RESULT ulResult = AcquireProtectData(pybEncryptedData, nEncryptedLen, pszUserPIN, ppbyPlainData, pnPlainDataLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetPK1SourceByUserPin", ulResult);
    }
    return 0;
}

// Both import paths use this function with the secret that AsymDecrypt returned.
RESULT PrivateKeyHandle::EncryptPrivateKeyByPIN(const uint8_t* pbyPlainData, long nPlainDataLen,
                                                uint8_t** ppbyEncryptedData, int* pnEncryptedDataLen,
                                                const char* pszUserPIN)
{
    const char* const kFn = "PrivateKeyHandle::EncryptPrivateKeyByPIN";
    if (RESULT r = CheckSealArguments(kFn, pbyPlainData, nPlainDataLen, ppbyEncryptedData, pnEncryptedDataLen,
                                      "Check pbyPlainData", "Check nPlainDataLen", "Check ppbyEncryptedData",
                                      "Check pnEncryptedDataLen")) {
        return r;
    }
    if (pszUserPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pszUserPIN", ERROR_INVALID_PARAMETER);
    }
    RESULT ulResult = CreateProtectData(pbyPlainData, nPlainDataLen, pszUserPIN, ppbyEncryptedData, pnEncryptedDataLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CrateProtectData", ulResult);
    }
    return 0;
}
