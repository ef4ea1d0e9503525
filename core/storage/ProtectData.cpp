/*
 * Seals and opens data under a pass built from this machine's identity and a PIN. GetUserInfo
 * joins the platform UUID, serial number and login name into one new text. ProtectData puts that
 * text, a '#' and the PIN together and gives the pass to the SM4 PIN cipher in the chosen
 * direction. CreateProtectData encrypts and AcquireProtectData decrypts, so opening needs a pass
 * built from the same identity text and the same PIN. The identity and pass are held in SecretText
 * or wiped before return.
 */
#include "core/storage/ProtectData.h"

#include <cstring>
#include <new>
#include <string>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/platform/Platform.h"
#include "core/trace/TraceStep.h"

namespace {

// Zeroes the characters first, so the secret does not stay in the string's buffer after clear.
void WipeString(std::string& strText)
{
    CipherSecureZero(strText.data(), strText.size());
    strText.clear();
}

// Builds the pass string and runs the cipher in one direction.
RESULT ProtectData(bool bSeal, const uint8_t* pbyDataIn, long nDataInSize, const char* pszPIN,
                   uint8_t** ppbyDataOut, int* pnDataOutSize)
{
    // The trace label is the public entry point's name, so a failure reads as CreateProtectData or
    // AcquireProtectData.
    const char* const kFn = bSeal ? "CreateProtectData" : "AcquireProtectData";
    if (pbyDataIn == nullptr) {
        return TraceStepFailed(kFn, "Check pbyDataIn", ERROR_INVALID_PARAMETER);
    }
    // A zero or negative size is refused, so empty input never reaches the cipher.
    if (nDataInSize <= 0) {
        return TraceStepFailed(kFn, "Check nDataInSize", ERROR_INVALID_PARAMETER);
    }
    if (pszPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pszPIN", ERROR_INVALID_PARAMETER);
    }
    if (ppbyDataOut == nullptr || pnDataOutSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyDataOut", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "Check parameter");

    SecretText stIdentity;
    char* pszIdentity = nullptr;
    RESULT ulResult = GetUserInfo(&pszIdentity);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetUserInfo", ulResult);
    }
    // The identity block goes to a SecretText here, so the early returns below need no release by
    // hand.
    stIdentity.Adopt(pszIdentity);
    TraceStepSuccess(kFn, "GetUserInfo");

    const size_t nPINLen = strlen(pszPIN);
    // The pass is identity, '#', PIN: identity "AB" with PIN "1234" needs 2 + 1 + 4 = 7 characters
    // and an 8-byte block.
    const size_t nPassLen = stIdentity.Length() + 1 + nPINLen;
    SecretText stPass;
    char* pszPass = new (std::nothrow) char[nPassLen + 1]();
    if (pszPass == nullptr) {
        return TraceStepFailed(kFn, "New pass string", E_FAIL);
    }
    stPass.Adopt(pszPass);
    memcpy(pszPass, stIdentity.Get(), stIdentity.Length());
    pszPass[stIdentity.Length()] = '#';
    // The block was zeroed, so its last byte terminates the text.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    memcpy(pszPass + stIdentity.Length() + 1, pszPIN, nPINLen);
    // Once copied into the pass, the identity is no longer needed and is cleared before ciphering.
    stIdentity.Clear();

    uint8_t* pbyOut = nullptr;
    int nOutLen = 0;
    ulResult = bSeal ? Cipher::SM4EncryptByPin(pbyDataIn, nDataInSize, stPass.Get(), &pbyOut,
                                               &nOutLen)
                     : Cipher::SM4DecryptByPin(pbyDataIn, nDataInSize, stPass.Get(), &pbyOut,
                                               &nOutLen);
    const char* const pszCipherLabel =
        bSeal ? "Cipher::SM4EncryptByPin" : "Cipher::SM4DecryptByPin";
    // On failure the output parameters are left untouched.
    if (ulResult != 0) {
        return TraceStepFailed(kFn, pszCipherLabel, ulResult);
    }
    TraceStepSuccess(kFn, pszCipherLabel);
    *ppbyDataOut = pbyOut;
    *pnDataOutSize = nOutLen;
    return 0;
}

}  // namespace

// Concatenates UUID, serial number and login name with no separator into a new zero-terminated
// block for the caller; parts of 36, 10 and 5 bytes give a 52-byte block.
RESULT GetUserInfo(char** ppszUserInfo)
{
    if (ppszUserInfo == nullptr) {
        return TraceStepFailed(__func__, "Check ppszUserInfo", ERROR_INVALID_PARAMETER);
    }
    _machineIdentity stMachine;
    PlatformGetMachineIdentity(stMachine);
    std::string strLogin;
    // A failed login lookup gives an empty part, not an error.
    if (PlatformGetLoginName(strLogin) != 0) {
        // Left out like any part the platform does not deliver.
        strLogin.clear();
    }
    const size_t nLen =
        stMachine.strPlatformUUID.size() + stMachine.strSerialNumber.size() + strLogin.size();
    char* pszInfo = new (std::nothrow) char[nLen + 1]();
    if (pszInfo != nullptr) {
        char* pszAt = pszInfo;
        for (const std::string* pPart :
             {&stMachine.strPlatformUUID, &stMachine.strSerialNumber, &strLogin}) {
            memcpy(pszAt, pPart->data(), pPart->size());
            pszAt += pPart->size();
        }
    }
    // The parts are wiped whether or not the block could be made.
    WipeString(stMachine.strPlatformUUID);
    WipeString(stMachine.strSerialNumber);
    WipeString(strLogin);
    // The output parameter is set only on success.
    if (pszInfo == nullptr) {
        return TraceStepFailed(__func__, "New user info", ERROR_INVALID_PARAMETER);
    }
    *ppszUserInfo = pszInfo;
    return 0;
}

RESULT CreateProtectData(const uint8_t* pbyDataIn, long nDataInSize, const char* pszPIN,
                         uint8_t** ppbyDataOut, int* pnDataOutSize)
{
    return ProtectData(true, pbyDataIn, nDataInSize, pszPIN, ppbyDataOut, pnDataOutSize);
}

RESULT AcquireProtectData(const uint8_t* pbyDataIn, long nDataInSize, const char* pszPIN,
                          uint8_t** ppbyDataOut, int* pnDataOutSize)
{
    return ProtectData(false, pbyDataIn, nDataInSize, pszPIN, ppbyDataOut, pnDataOutSize);
}
