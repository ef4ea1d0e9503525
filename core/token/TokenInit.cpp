// Re-initialisation of a token (C_InitToken).
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/crypto/SecretMemory.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/storage/TokenFolderLock.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// Deletes every file of the token folder but the token file; folders stay
// and failures to delete are let be.
RESULT DeleteContainerFiles(const char* pszFunction, const char* pszTokenName)
{
    char* pszTokenPath = nullptr;
    RESULT ulResult = GetRealTokenPath(pszTokenName, &pszTokenPath);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetRealTokenPath", ulResult);
    }
    std::vector<_fileInfo> vtrEntries;
    ulResult = EnumDirectory(pszTokenPath, vtrEntries);
    if (ulResult != 0) {
        delete[] pszTokenPath;
        return TraceStepFailed(pszFunction, "EnumDirectory", ulResult);
    }
    for (const _fileInfo& stEntry : vtrEntries) {
        // Subfolders are not entered, and the token file stays for GenerateTokenFile to rewrite.
        if (stEntry.bIsDirectory || IsTokenFileEntryName(stEntry.szFileName)) {
            continue;
        }
        char szEntryPath[MAX_PATH_LEN] = {0};
        const int nLen =
            snprintf(szEntryPath, sizeof(szEntryPath), "%s/%s", pszTokenPath, stEntry.szFileName);
        // A path too long for the buffer is skipped, so a truncated path never names another file.
        if (nLen > 0 && nLen < MAX_PATH_LEN) {
            DeleteFile(szEntryPath);
        }
    }
    delete[] pszTokenPath;
    return 0;
}

}  // namespace

RESULT TokenHandle::InitToken(const unsigned char* pbyPIN, long nPINLength,
                              const unsigned char* pbyLabel)
{
    const char* const kFn = "TokenHandle::InitToken";
    if (pbyPIN == nullptr) {
        return TraceStepFailed(kFn, "Check InitToken", CKR_ARGUMENTS_BAD);
    }
    // Both bounds are inclusive: a length of TOKEN_PIN_MAX_LEN passes and one more fails with
    // CKR_PIN_LEN_RANGE.
    if (nPINLength < TOKEN_PIN_MIN_LEN || nPINLength > TOKEN_PIN_MAX_LEN) {
        return TraceStepFailed(kFn, "Check nPINLength", CKR_PIN_LEN_RANGE);
    }
    if (pbyLabel == nullptr) {
        return TraceStepFailed(kFn, "Check pbyLabel", CKR_ARGUMENTS_BAD);
    }
    // Whatever the outcome, no key opened before re-initialisation stays.
    DropHeldKeys();
    // Loads the try counter and stored verifier the checks below read; only results
    // TokenParseFailed reports stop the call.
    RESULT ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(kFn, "ParseTokenFile", ulResult);
    }
    // No tries left means the token is locked, and even the right PIN cannot re-initialise it.
    if (m_ulCurrentPINCount == 0) {
        return TraceStepFailed(kFn, "Check m_ulCurrentPINCount", CKR_PIN_LOCKED);
    }
    if (m_stEncryptedPIN.cbData == 0) {
        return TraceStepFailed(kFn, "Check m_stEncryptedPIN.cbData", NTE_BAD_DATA);
    }

    // The new verifier is sealed under the PIN just verified: the one typed
    // into the prompt for the sentinel, else the one given.
    SecretText stPIN;
    // The sentinel needs a length of exactly sizeof the array with every byte equal; anything else
    // is checked as a PIN.
    if (nPINLength == static_cast<long>(sizeof(PROMPT_SENTINEL_PIN)) &&
        memcmp(pbyPIN, PROMPT_SENTINEL_PIN, sizeof(PROMPT_SENTINEL_PIN)) == 0) {
        ulResult = CheckPINByPrompt(true, false, &stPIN);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "CheckPIN with UI", ulResult);
        }
    } else {
        ulResult = CheckPIN(pbyPIN, nPINLength);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "CheckPIN with pin", ulResult);
        }
        // The caller's PIN need not be terminated, so it is copied with its explicit length into
        // memory SecretText holds.
        if (!stPIN.Assign(reinterpret_cast<const char*>(pbyPIN), static_cast<size_t>(nPINLength))) {
            return TraceStepFailed(kFn, "Copy PIN", CKR_HOST_MEMORY);
        }
    }

    // The lock lasts until return, covering the re-read, the new PIN, the deletions and the final
    // write.
    TokenFolderLock stLock;
    ulResult = stLock.LockToken(m_szTokenName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "LockToken", ulResult);
    }
    // Re-read under the lock so the rewrite starts from what another process may have changed
    // since the first parse.
    ulResult = ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(kFn, "ParseTokenFile", ulResult);
    }
    SecretText stInfo;
    ulResult = BuildInfo(stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GenerateInfo", ulResult);
    }
    // The new PIN is installed before any container file is deleted, so a failure here returns
    // with containers still on disk.
    ulResult = InstallNewPIN(stPIN.Get(), stInfo);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CreateProtectData", ulResult);
    }
    // Exactly TOKEN_LABEL_LEN bytes are copied, so the caller's label must be at least that long.
    memcpy(m_byTokenLabel, pbyLabel, TOKEN_LABEL_LEN);

    ulResult = DeleteContainerFiles(kFn, m_szTokenName);
    if (ulResult != 0) {
        return ulResult;
    }
    // The file limit and in-memory containers are reset before the token file is generated from
    // that state.
    m_ulMaxFileCount = TOKEN_MIN_MAX_FILE_COUNT;
    ReleaseContainerObjects();
    ulResult = GenerateTokenFile();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GenerateTokenFile", ulResult);
    }
    TraceStepSuccess(kFn, "GenerateTokenFile");
    return 0;
}
