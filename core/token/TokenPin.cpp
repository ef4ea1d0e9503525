// PIN verification, the retry counter and PIN changes.
//
// Every check re-reads the token file under the token folder's lock,
// writes the count less one before the PIN is tried and writes the full
// count back only for a right PIN.  A try is therefore never made without
// being counted, and processes guessing at once share one counter.
#include <cstdlib>
#include <cstring>

#include "core/crypto/SecretMemory.h"
#include "core/storage/ProtectData.h"
#include "core/storage/TokenFolderLock.h"
#include "core/token/PinCallback.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

constexpr uint32_t CKF_USER_PIN_TO_BE_CHANGED_BIT = 0x00080000;
constexpr uint32_t CKF_USER_PIN_INITIALIZED_BIT = 0x00000008;

bool PINLengthInRange(size_t nLen)
{
    return nLen >= static_cast<size_t>(TOKEN_PIN_MIN_LEN) &&
           nLen <= static_cast<size_t>(TOKEN_PIN_MAX_LEN);
}

}  // namespace

// SpendTry lowers the in-memory try count and writes the token file at once. If the write fails,
// the count goes back up, so memory never shows a spent try that the file does not hold. Callers
// treat a non-zero result as "do not try the PIN".
RESULT TokenHandle::SpendTry()
{
    --m_ulCurrentPINCount;
    RESULT ulResult = GenerateTokenFile();
    if (ulResult != 0) {
        ++m_ulCurrentPINCount;
    }
    return ulResult;
}

// RestoreTries sets the count back to TOKEN_PIN_TRIES and writes it. If the write fails, the
// earlier count is put back, so memory keeps matching the file. For example, with 5 tries and 2
// left, memory stays at 2 when the write fails.
RESULT TokenHandle::RestoreTries()
{
    const uint32_t ulSpent = m_ulCurrentPINCount;
    m_ulCurrentPINCount = TOKEN_PIN_TRIES;
    RESULT ulResult = GenerateTokenFile();
    if (ulResult != 0) {
        m_ulCurrentPINCount = ulSpent;
    }
    return ulResult;
}

// OpenVerifier decrypts the stored verifier with the PIN. NotOpened means the decryption itself
// failed. Differs means it decrypted but was not the expected info text. Matches needs exactly
// TOKEN_INFO_LEN bytes equal to what BuildInfo produced.
TokenHandle::VerifierState TokenHandle::OpenVerifier(const char* pszPIN,
                                                     const SecretText& stInfo) const
{
    uint8_t* pbyPlain = nullptr;
    int nPlainLen = 0;
    if (AcquireProtectData(m_stEncryptedPIN.pbData, static_cast<long>(m_stEncryptedPIN.cbData),
                           pszPIN, &pbyPlain, &nPlainLen) != 0) {
        return VerifierState::NotOpened;
    }
    // Valid padding alone is no proof: a wrong key passes it now and then.
    const bool bMatches = nPlainLen == TOKEN_INFO_LEN &&
                          stInfo.Length() == static_cast<size_t>(TOKEN_INFO_LEN) &&
                          CipherConstantTimeEqual(pbyPlain, stInfo.Get(), TOKEN_INFO_LEN);
    // The plaintext is wiped before it is freed. A negative length from a failed call is clamped
    // to 0, so no huge size reaches the wipe.
    CipherSecureZero(pbyPlain, static_cast<size_t>(nPlainLen > 0 ? nPlainLen : 0));
    delete[] pbyPlain;
    return bMatches ? VerifierState::Matches : VerifierState::Differs;
}

// ReloadForPINCheck reloads the token file and refuses two cases: a locked PIN (no tries left) and
// an empty verifier (no PIN installed). The caller is expected to hold the folder lock already, so
// these checks see what the next write will overwrite.
RESULT TokenHandle::ReloadForPINCheck(const char* pszFunction)
{
    RESULT ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(pszFunction, "ParseTokenFile", ulResult);
    }
    if (m_ulCurrentPINCount == 0) {
        return TraceStepFailed(pszFunction, "Check PIN locked", CKR_PIN_LOCKED);
    }
    if (m_stEncryptedPIN.cbData == 0) {
        return TraceStepFailed(pszFunction, "Check m_stEncryptedPIN.cbData", NTE_BAD_DATA);
    }
    return 0;
}

RESULT TokenHandle::PromptForPIN(const char* pszFunction, int nMode, SecretText& stPIN)
{
    char* pszPIN = nullptr;
    // The callback is told the mode (0 for the first ask, 1 after a wrong PIN), the tries still
    // left and the allowed length range. It fills pszPIN with a buffer that is later released with
    // free.
    const int nResult = GetUserPIN_callback(nMode, static_cast<int>(m_ulCurrentPINCount),
                                            static_cast<int>(TOKEN_PIN_MIN_LEN),
                                            static_cast<int>(TOKEN_PIN_MAX_LEN), &pszPIN);
    // Only 0 hands over a PIN; whatever else came back in the pointer is
    // not ours to read or free.
    if (nResult != 0) {
        // A result of -2 from the callback is reported as a locked PIN; any other non-zero result
        // counts as the user cancelling.
        return TraceStepFailed(pszFunction, "Check user Cancesl PIN",
                      nResult == -2 ? CKR_PIN_LOCKED : CKR_CANCEL);
    }
    if (pszPIN == nullptr) {
        return TraceStepFailed(pszFunction, "Check pszPIN", CKR_CANCEL);
    }
    const size_t nLen = strlen(pszPIN);
    const bool bCopied = stPIN.Assign(pszPIN, nLen);
    // The callback's buffer is wiped and freed whether or not the copy worked, so no clear-text
    // PIN is left behind on either path.
    CipherSecureZero(pszPIN, nLen);
    free(pszPIN);
    if (!bCopied) {
        return TraceStepFailed(pszFunction, "Copy PIN", CKR_HOST_MEMORY);
    }
    return 0;
}

// BeginPINTry must run in this order: drop held keys, lock, reload, build the info text, spend a
// try, mark the PIN unverified. Only the caller that gets 0 here may call OpenVerifier. The spent
// try stays on disk unless the caller later calls RestoreTries.
RESULT TokenHandle::BeginPINTry(const char* pszFunction, TokenFolderLock& stLock, SecretText& stInfo)
{
    // A PIN try questions the verified PIN: keys opened under it go first.
    DropHeldKeys();
    RESULT ulResult = stLock.LockToken(m_szTokenName);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "LockToken", ulResult);
    }
    ulResult = ReloadForPINCheck(pszFunction);
    if (ulResult != 0) {
        return ulResult;
    }
    // BuildInfo yields the plaintext that a correct PIN must decrypt the verifier to; OpenVerifier
    // compares against it.
    ulResult = BuildInfo(stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GenerateInfo", ulResult);
    }
    // Unless the spent try is on disk the PIN is not tried at all.
    if (SpendTry() != 0) {
        return TraceStepFailed(pszFunction, "GenerateTokenFile", CKR_PIN_INVALID);
    }
    // The PIN is marked unverified before the try is made. Any exit before a match therefore
    // leaves the token unverified.
    m_bPINNotVerified = true;
    return 0;
}

// PromptAndVerify asks, tries and, when bRetry is set, asks again until the PIN matches, the user
// cancels, or the tries run out. Each round spends a try on disk before checking. With 3 tries
// left and two wrong PINs, the third prompt shows 1 try left.
RESULT TokenHandle::PromptAndVerify(const char* pszFunction, bool bRetry, SecretText* pKeptPIN)
{
    int nMode = 0;
    for (;;) {
        SecretText stPIN;
        // The prompt runs before the lock is taken, so no other process is kept out of the token
        // folder while the user types.
        RESULT ulResult = PromptForPIN(pszFunction, nMode, stPIN);
        if (ulResult != 0) {
            return ulResult;
        }
        // The file may have changed while the prompt was open.
        TokenFolderLock stLock;
        SecretText stInfo;
        ulResult = BeginPINTry(pszFunction, stLock, stInfo);
        if (ulResult != 0) {
            return ulResult;
        }
        // Only Matches resets the count; both NotOpened and Differs leave the spent try in place.
        if (OpenVerifier(stPIN.Get(), stInfo) == VerifierState::Matches) {
            if (RestoreTries() != 0) {
                return TraceStepFailed(pszFunction, "GenerateTokenFile", CKR_PIN_INVALID);
            }
            m_bPINNotVerified = false;
            if (pKeptPIN != nullptr) {
                // The typed PIN moves into pKeptPIN only after a full match and a successful write
                // of the reset count.
                pKeptPIN->Adopt(stPIN.Release());
            }
            TraceStepSuccess(pszFunction, "AcquireProtectData");
            return 0;
        }
        // The lock is dropped before the count check and the next prompt, so the next round
        // reloads the file and sees tries spent by other processes.
        stLock.Unlock();
        if (m_ulCurrentPINCount == 0) {
            return TraceStepFailed(pszFunction, "Check PIN locked", CKR_PIN_LOCKED);
        }
        if (!bRetry) {
            return TraceStepFailed(pszFunction, "AcquireProtectData", CKR_PIN_INCORRECT);
        }
        TraceStepFailed(pszFunction, "AcquireProtectData", CKR_PIN_INCORRECT);
        // From now on the callback is asked in mode 1, the re-ask after a wrong PIN.
        nMode = 1;
    }
}

// CheckPINByPrompt first checks, without the lock, that the file parses and tries remain. It can
// then answer from the cached verified state before showing any UI. BeginPINTry repeats these
// checks under the lock.
RESULT TokenHandle::CheckPINByPrompt(bool bShowUI, bool bRetry, SecretText* pKeptPIN)
{
    const char* const kFn = "TokenHandle::CheckPIN";
    RESULT ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(kFn, "ParseTokenFile", ulResult);
    }
    if (m_ulCurrentPINCount == 0) {
        return TraceStepFailed(kFn, "Check PIN locked", CKR_PIN_LOCKED);
    }
    // With no UI asked for and the PIN already verified, the call succeeds without a try or a
    // prompt.
    if (!bShowUI && !m_bPINNotVerified) {
        TraceStepSuccess(kFn, "Check PIN verified");
        return 0;
    }
    return PromptAndVerify(kFn, bRetry, pKeptPIN);
}

RESULT TokenHandle::CheckPIN(bool bShowUI, bool bRetry)
{
    return CheckPINByPrompt(bShowUI, bRetry, nullptr);
}

RESULT TokenHandle::CheckPIN(const char* pszPIN, long nPINLength)
{
    return CheckPIN(reinterpret_cast<const unsigned char*>(pszPIN), nPINLength);
}

// CheckPIN checks a caller-supplied PIN once, without a prompt or retry. A wrong PIN leaves one
// try spent and the token marked unverified.
RESULT TokenHandle::CheckPIN(const unsigned char* pbyPIN, long nPINLength)
{
    const char* const kFn = "TokenHandle::CheckPIN";
    if (pbyPIN == nullptr) {
        return TraceStepFailed(kFn, "Check InitToken", CKR_ARGUMENTS_BAD);
    }
    // nPINLength is compared as a signed value, so a negative length is caught by the lower bound
    // as well.
    if (nPINLength < TOKEN_PIN_MIN_LEN || nPINLength > TOKEN_PIN_MAX_LEN) {
        return TraceStepFailed(kFn, "Check nPINLength", CKR_PIN_LEN_RANGE);
    }
    // A zero byte would cut the text short and test another PIN.
    if (memchr(pbyPIN, 0, static_cast<size_t>(nPINLength)) != nullptr) {
        return TraceStepFailed(kFn, "Check PIN characters", CKR_PIN_INVALID);
    }
    SecretText stPIN;
    if (!stPIN.Assign(reinterpret_cast<const char*>(pbyPIN), static_cast<size_t>(nPINLength))) {
        return TraceStepFailed(kFn, "Copy PIN", CKR_HOST_MEMORY);
    }

    TokenFolderLock stLock;
    SecretText stInfo;
    RESULT ulResult = BeginPINTry(kFn, stLock, stInfo);
    if (ulResult != 0) {
        return ulResult;
    }
    if (OpenVerifier(stPIN.Get(), stInfo) != VerifierState::Matches) {
        return TraceStepFailed(kFn, "AcquireProtectData", CKR_PIN_INCORRECT);
    }
    // The verified flag is cleared only once the full count is on disk.
    if (RestoreTries() != 0) {
        return TraceStepFailed(kFn, "GenerateTokenFile", CKR_PIN_INCORRECT);
    }
    m_bPINNotVerified = false;
    TraceStepSuccess(kFn, "AcquireProtectData");
    return 0;
}

// InstallNewPIN seals a new verifier under pszPIN for stInfo and resets the flags and count in
// memory only. The caller must hold the lock and then call GenerateTokenFile to make them last.
RESULT TokenHandle::InstallNewPIN(const char* pszPIN, const SecretText& stInfo)
{
    RESULT ulResult = SealVerifier(pszPIN, stInfo);
    if (ulResult != 0) {
        return ulResult;
    }
    // The user PIN stays initialised; only the request to change it is met.
    m_ulFlags &= ~CKF_USER_PIN_TO_BE_CHANGED_BIT;
    // A new PIN starts with the full number of tries.
    m_ulCurrentPINCount = TOKEN_PIN_TRIES;
    return 0;
}

// GetRealPIN checks the parse and the lock state, builds the info text and, when asked or when not
// yet verified, runs the prompt loop. On success *ppszUserPIN takes what BuildInfo produced,
// released from stInfo.
RESULT TokenHandle::GetRealPIN(char** ppszUserPIN, bool bShowUI, bool bRetry)
{
    const char* const kFn = "TokenHandle::GetRealPIN";
    if (ppszUserPIN == nullptr) {
        return TraceStepFailed(kFn, "Check ppszUserPIN", ERROR_INVALID_PARAMETER);
    }
    RESULT ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(kFn, "ParseTokenFile", ulResult);
    }
    if (m_ulCurrentPINCount == 0) {
        return TraceStepFailed(kFn, "Check PIN locked", CKR_PIN_LOCKED);
    }
    SecretText stInfo;
    ulResult = BuildInfo(stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GenerateInfo", ulResult);
    }
    // The info text is built before any prompt, so a BuildInfo failure is reported without
    // spending a try.
    if (bShowUI || m_bPINNotVerified) {
        ulResult = PromptAndVerify(kFn, bRetry, nullptr);
        if (ulResult != 0) {
            return ulResult;
        }
    }
    *ppszUserPIN = stInfo.Release();
    TraceStepSuccess(kFn, "GenerateInfo");
    return 0;
}

// ReplacePIN spends a try, checks the old PIN against the verifier, installs the new one, and
// writes everything in one GenerateTokenFile. A wrong old PIN keeps the spent try. A failed
// install gives the tries back, since the old PIN did match.
RESULT TokenHandle::ReplacePIN(const char* pszFunction, const char* pszOldPIN,
                               const char* pszNewPIN, bool bMarkNotVerified)
{
    DropHeldKeys();
    TokenFolderLock stLock;
    RESULT ulResult = stLock.LockToken(m_szTokenName);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "LockToken", ulResult);
    }
    ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(pszFunction, "ParseTokenFile", ulResult);
    }
    // Here the empty verifier is checked before the try count, unlike in ReloadForPINCheck; either
    // failure leaves the file untouched.
    if (m_stEncryptedPIN.cbData == 0) {
        return TraceStepFailed(pszFunction, "Check m_stEncryptedPIN.cbData", NTE_BAD_DATA);
    }
    if (m_ulCurrentPINCount == 0) {
        return TraceStepFailed(pszFunction, "Check m_ulCurrentPINCount <= 0", CKR_PIN_LOCKED);
    }
    SecretText stInfo;
    ulResult = BuildInfo(stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GenerateInfo", ulResult);
    }
    // The try is on disk before the old PIN is tested, as in BeginPINTry.
    ulResult = SpendTry();
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GenerateTokenFile", ulResult);
    }
    if (bMarkNotVerified) {
        m_bPINNotVerified = true;
    }
    switch (OpenVerifier(pszOldPIN, stInfo)) {
    case VerifierState::NotOpened:
        return TraceStepFailed(pszFunction, "Modify PIN old PIN incorect", CKR_PIN_INCORRECT);
    case VerifierState::Differs:
        // Another token name or full name than the verifier was made for, or
        // a wrong PIN whose padding happened to be valid.
        return TraceStepFailed(pszFunction, "Check pszInfo", CKR_PIN_INVALID);
    case VerifierState::Matches:
        break;
    }
    // The new verifier, the cleared change request and the full count go to disk together in the
    // write below.
    ulResult = InstallNewPIN(pszNewPIN, stInfo);
    if (ulResult != 0) {
        RestoreTries();
        return TraceStepFailed(pszFunction, "CreateProtectData", ulResult);
    }
    ulResult = GenerateTokenFile();
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GenerateTokenFile", ulResult);
    }
    TraceStepSuccess(pszFunction, "GenerateTokenFile");
    return 0;
}

// ChangePIN works on a token given by name. It checks that the token's folder exists and then runs
// ReplacePIN on a fresh TokenHandle for it, marking that handle unverified.
RESULT TokenHandle::ChangePIN(const char* pszTokenName, const char* pszOldPIN,
                              const char* pszNewPIN)
{
    const char* const kFn = "TokenHandle::ChangePIN";
    if (pszTokenName == nullptr || pszOldPIN == nullptr || pszNewPIN == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // A new PIN that no login would accept locks the keys away for good.
    if (!PINLengthInRange(strlen(pszNewPIN))) {
        return TraceStepFailed(kFn, "Check pszNewPIN length", CKR_PIN_LEN_RANGE);
    }
    // CheckTokenFolder returns its own traced result, so it is passed on as it stands.
    RESULT ulResult = CheckTokenFolder(kFn, "CheckFileExistInDirectory", pszTokenName);
    if (ulResult != 0) {
        return ulResult;
    }
    TokenHandle stToken(1, pszTokenName);
    return stToken.ReplacePIN(kFn, pszOldPIN, pszNewPIN, true);
}

// ModifyPIN runs ReplacePIN on this handle and leaves its verified state as it was.
RESULT TokenHandle::ModifyPIN(const char* pszOldPIN, const char* pszNewPIN)
{
    const char* const kFn = "TokenHandle::ModifyPIN";
    if (pszOldPIN == nullptr || pszNewPIN == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    if (!PINLengthInRange(strlen(pszNewPIN))) {
        return TraceStepFailed(kFn, "Check pszNewPIN length", CKR_PIN_LEN_RANGE);
    }
    return ReplacePIN(kFn, pszOldPIN, pszNewPIN, false);
}

// SetPIN installs the first user PIN. No old PIN is tried and no try is spent, and it fails once
// the initialised bit is set.
RESULT TokenHandle::SetPIN(char* pszUserPIN)
{
    const char* const kFn = "TokenHandle::SetPIN";
    if (pszUserPIN == nullptr) {
        return TraceStepFailed(kFn, "Check pszUserPIN", ERROR_INVALID_PARAMETER);
    }
    SecretText stPIN;
    stPIN.Adopt(pszUserPIN);
    if (!PINLengthInRange(stPIN.Length())) {
        return TraceStepFailed(kFn, "Check pszUserPIN length", CKR_PIN_LEN_RANGE);
    }
    // Keys held under any earlier state are dropped before the file is locked and rewritten, as in
    // ReplacePIN.
    DropHeldKeys();
    TokenFolderLock stLock;
    RESULT ulResult = stLock.LockToken(m_szTokenName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "LockToken", ulResult);
    }
    ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(kFn, "ParseTokenFile", ulResult);
    }
    // Once a user PIN is initialised, a new one can only come through ModifyPIN or ChangePIN,
    // which test the old PIN.
    if ((m_ulFlags & CKF_USER_PIN_INITIALIZED_BIT) != 0) {
        return TraceStepFailed(kFn, "Check PIN initilize", E_FAIL);
    }
    SecretText stInfo;
    ulResult = BuildInfo(stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GenerateInfo", ulResult);
    }
    ulResult = InstallNewPIN(stPIN.Get(), stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CreateProtectData", ulResult);
    }
    // A fresh PIN still needs a login: the handle is marked unverified before the file is written.
    m_bPINNotVerified = true;
    ulResult = GenerateTokenFile();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GenerateTokenFile", ulResult);
    }
    return 0;
}
