// Construction, creation and opening of tokens, the token info string and
// the small queries.
#include "core/token/TokenHandle.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/HashHandle.h"
#include "core/storage/FileSimple.h"
#include "core/storage/NewBlock.h"
#include "core/storage/ProtectData.h"
#include "core/storage/StoragePath.h"
#include "core/storage/TokenFolderLock.h"
#include "core/storage/UserInfo.h"
#include "core/token/Pkcs11Text.h"
#include "core/token/TokenGlobalData.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// The key set folder, made a folder if something else or nothing is there.
RESULT PrepareKeySetFolder(const char* pszFunction, std::string& strKeySetPath)
{
    // The buffer from GetRealKeySetPath is copied into strKeySetPath and freed at once.
    char* pszKeySetPath = nullptr;
    RESULT ulResult = GetRealKeySetPath(&pszKeySetPath);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetRealKeySetPath", ulResult);
    }
    strKeySetPath = pszKeySetPath;
    delete[] pszKeySetPath;
    bool bIsDirectory = false;
    // A file rather than a folder at the key set path is deleted so that the folder can be made in
    // its place.
    if (IsFileOrDirectoryExist(strKeySetPath.c_str(), &bIsDirectory) && !bIsDirectory) {
        ulResult = DeleteFile(strKeySetPath.c_str());
        if (ulResult != 0) {
            return TraceStepFailed(pszFunction, "DeleteFile", ulResult);
        }
    }
    if (!IsFileOrDirectoryExist(strKeySetPath.c_str())) {
        ulResult = CreateDirectories(strKeySetPath.c_str());
        if (ulResult != 0) {
            return TraceStepFailed(pszFunction, "CreateDirectories", ulResult);
        }
    }
    return 0;
}

}  // namespace

// True for a nonempty name equal to TOKEN_FILE_NAME or to a leading part of it; a longer name is
// false, even one that starts with it. The folder scan uses it to skip the token file.
bool IsTokenFileEntryName(const char* pszName)
{
    const size_t nLen = strlen(pszName);
    return nLen != 0 && nLen <= strlen(TOKEN_FILE_NAME) &&
           strncmp(pszName, TOKEN_FILE_NAME, nLen) == 0;
}

// The token folder must already be inside the key set folder.
RESULT TokenHandle::CheckTokenFolder(const char* pszFunction, const char* pszLabel,
                                     const char* pszTokenName)
{
    char* pszKeySetPath = nullptr;
    RESULT ulResult = GetRealKeySetPath(&pszKeySetPath);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetRealKeySetPath", ulResult);
    }
    // The key set path is freed before the result is acted on, so both exits release it.
    const bool bFound = CheckFileOrDirectoryExistInDirectory(pszKeySetPath, pszTokenName);
    delete[] pszKeySetPath;
    if (!bFound) {
        return TraceStepFailed(pszFunction, pszLabel, E_FAIL);
    }
    return 0;
}

// Every buffer starts zeroed; label, manufacturer and model then come from TokenGlobalData, the
// serial stays zero here, and the name is cut at MAX_PATH_LEN - 1 characters so the zeroed tail
// keeps it terminated.
TokenHandle::TokenHandle(unsigned long ulSlotID, const char* pszTokenName)
    : m_szTokenName{},
      m_byTokenLabel{},
      m_byManufacturerID{},
      m_byTokenModel{},
      m_bySerialNumber{},
      m_ulFlags(TOKEN_DEFAULT_FLAGS),
      m_ulMaxFileCount(TOKEN_MIN_MAX_FILE_COUNT),
      m_ulCurrentFileCount(0),
      m_ulCurrentPINCount(TOKEN_PIN_TRIES),
      m_ulSlotID(ulSlotID),
      m_pSessionHandle(nullptr),
      m_stEncryptedPIN{0, nullptr},
      m_bPINNotVerified(true)
{
    SetPkcs11UTF8Char(m_byTokenLabel, TOKEN_LABEL_LEN, TokenGlobalData::GetTokenLabel());
    SetPkcs11UTF8Char(m_byManufacturerID, TOKEN_MANUFACTURER_LEN,
                      TokenGlobalData::GetManufacturerID());
    SetPkcs11UTF8Char(m_byTokenModel, TOKEN_MODEL_LEN, TokenGlobalData::GetTokenModel());
    if (pszTokenName != nullptr) {
        strncpy(m_szTokenName, pszTokenName, MAX_PATH_LEN - 1);
    }
}

// Held keys are dropped first, then the verifier and every table entry.
TokenHandle::~TokenHandle()
{
    DropHeldKeys();
    ReleaseVerifier();
    ReleaseContainerObjects();
}

// Leaves an empty verifier behind, so calling it twice does no harm.
void TokenHandle::ReleaseVerifier()
{
    delete[] m_stEncryptedPIN.pbData;
    m_stEncryptedPIN.pbData = nullptr;
    m_stEncryptedPIN.cbData = 0;
}

// Each entry is cleared through ClearContainerObject before the table is emptied.
void TokenHandle::ReleaseContainerObjects()
{
    for (_containerObjectInfo& stEntry : m_vtrContainerObjectSet) {
        ClearContainerObject(stEntry);
    }
    m_vtrContainerObjectSet.clear();
}

// Makes a new token: a generated name when none is given, a verifier sealed with the default PIN
// over the info string, a random serial, and a token file written under the folder lock unless one
// already exists. Returns null on any failure.
TokenHandle* TokenHandle::CreateNewTokenHandle(unsigned long ulSlotID, const char* pszTokenName)
{
    const char* const kFn = "TokenHandle::CreateNewTokenHandle";
    std::unique_ptr<char[]> pszGeneratedName;
    if (pszTokenName == nullptr) {
        char* pszGUID = nullptr;
        RESULT ulResult = CreateGUIDString(&pszGUID);
        if (ulResult != 0) {
            TraceStepFailed(kFn, "CreateGUIDString", ulResult);
            return nullptr;
        }
        // The GUID string is owned here and lives until return, which covers the constructor's
        // copy of the name.
        pszGeneratedName.reset(pszGUID);
        pszTokenName = pszGeneratedName.get();
    }
    std::string strKeySetPath;
    if (PrepareKeySetFolder(kFn, strKeySetPath) != 0) {
        return nullptr;
    }
    // Fails unless the token name is found in the key set folder.
    if (CheckTokenFolder(kFn, "CheckFileOrDirectoryExistInDirectory", pszTokenName) != 0) {
        return nullptr;
    }

    TokenHandle* pToken = new (std::nothrow) TokenHandle(ulSlotID, pszTokenName);
    if (pToken == nullptr) {
        TraceStepFailed(kFn, "new TokenHandle", CKR_HOST_MEMORY);
        return nullptr;
    }
    SecretText stInfo;
    RESULT ulResult = pToken->BuildInfo(stInfo);
    if (ulResult == 0) {
        // The verifier is sealed only when the info string was built.
        ulResult = pToken->SealVerifier(TokenGlobalData::GetDefaultPIN(), stInfo);
    }
    if (ulResult == 0) {
        ulResult = Cipher::GenRandomDataByTimeSeed(pToken->m_bySerialNumber, TOKEN_SERIAL_LEN);
        if (ulResult != 0) {
            TraceStepFailed(kFn, "Cipher::GenRandomDataByTimeSeed", ulResult);
        }
    }
    if (ulResult == 0) {
        TokenFolderLock stLock;
        ulResult = stLock.LockToken(pToken->m_szTokenName);
        if (ulResult == 0 && pToken->HasTokenFile()) {
            // Another process made the token since the caller found none
            // (applications started together on a new account): keep
            // that one, with whatever was already done with it.
            TRACE(QYRA_LOG_INFO, "%s - token file made meanwhile, kept", kFn);
            ulResult = pToken->ParseTokenFile(nullptr);
            // Only results that TokenParseFailed rejects make the call fail; any other result of
            // reading the existing file counts as success.
            ulResult = TokenParseFailed(ulResult) ? ulResult : 0;
        } else if (ulResult == 0) {
            ulResult = pToken->GenerateTokenFile();
        }
        if (ulResult != 0) {
            TraceStepFailed(kFn, "GenerateTokenFile", ulResult);
        }
    }
    if (ulResult != 0) {
        // The half-built token is deleted on every failure, so no handle is left behind.
        delete pToken;
        return nullptr;
    }
    TraceStepSuccess(kFn, "GenerateTokenFile");
    return pToken;
}

// Opens an existing token: reads its file, loads one table entry per container file in the token
// folder, then rewrites the file with the loaded count under the lock.
TokenHandle* TokenHandle::CreateRegisteredTokenHandle(unsigned long ulSlotID,
                                                      const char* pszTokenName)
{
    const char* const kFn = "TokenHandle::CreateRegisteredTokenHandle";
    if (pszTokenName == nullptr) {
        TraceStepFailed(kFn, "Check pszTokenName", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (CheckTokenFolder(kFn, "CheckFileOrDirectoryExistInDirectory", pszTokenName) != 0) {
        return nullptr;
    }
    std::unique_ptr<TokenHandle> pToken(new (std::nothrow) TokenHandle(ulSlotID, pszTokenName));
    if (!pToken) {
        TraceStepFailed(kFn, "new TokenHandle", CKR_HOST_MEMORY);
        return nullptr;
    }
    RESULT ulResult = pToken->ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        TraceStepFailed(kFn, "ParseTokenFile", ulResult);
        return nullptr;
    }

    char* pszRawPath = nullptr;
    std::vector<_fileInfo> vtrEntries;
    ulResult = GetRealTokenPath(pToken->m_szTokenName, &pszRawPath);
    // The path buffer is owned from here, so every return below frees it.
    std::unique_ptr<char[]> pszTokenPath(pszRawPath);
    if (ulResult == 0) {
        ulResult = EnumDirectory(pszTokenPath.get(), vtrEntries);
    }
    if (ulResult != 0) {
        TraceStepFailed(kFn, "EnumDirectory", ulResult);
        return nullptr;
    }

    uint32_t ulLoaded = 0;
    uint32_t ulCandidates = 0;
    for (const _fileInfo& stEntry : vtrEntries) {
        // Handles address at most OBJECT_TABLE_MAX_ENTRIES entries.
        if (ulLoaded >= pToken->m_ulMaxFileCount ||
            pToken->m_vtrContainerObjectSet.size() >= OBJECT_TABLE_MAX_ENTRIES) {
            break;
        }
        // Folders, the token file and leftovers of an interrupted replace are not containers.
        if (stEntry.bIsDirectory || IsTokenFileEntryName(stEntry.szFileName) ||
            IsReplaceLeftoverName(stEntry.szFileName)) {
            continue;
        }
        ++ulCandidates;
        char szEntryPath[MAX_PATH_LEN] = {0};
        const int nLen =
            snprintf(szEntryPath, sizeof(szEntryPath), "%s/%s", pszTokenPath.get(), stEntry.szFileName);
        if (nLen < 0 || nLen >= MAX_PATH_LEN) {
            // Entries whose full path would not fit are skipped, as are those OpenContainerEntry
            // cannot open.
            continue;
        }
        Container* pContainer = pToken->OpenContainerEntry(szEntryPath);
        if (pContainer == nullptr) {
            continue;
        }
        // The new entry holds only its container; no objects are put into it here.
        _containerObjectInfo stObject{};
        stObject.pContainerHandle.reset(pContainer);
        pToken->m_vtrContainerObjectSet.push_back(std::move(stObject));
        ++ulLoaded;
    }
    TRACE(QYRA_LOG_INFO, "%s - %u candidate entries, %u containers loaded", kFn,
          static_cast<unsigned>(ulCandidates), static_cast<unsigned>(ulLoaded));

    // The scan can take long: re-read under the lock and change nothing but
    // the container count, so a PIN try or change made meanwhile stays.
    {
        TokenFolderLock stLock;
        ulResult = stLock.LockToken(pToken->m_szTokenName);
        if (ulResult == 0) {
            ulResult = pToken->ParseTokenFile(nullptr);
            ulResult = TokenParseFailed(ulResult) ? ulResult : 0;
        }
        if (ulResult == 0) {
            // The count written is the number loaded by this scan, not the one that was stored.
            pToken->m_ulCurrentFileCount = ulLoaded;
            ulResult = pToken->GenerateTokenFile();
        }
        // A writer killed between its temporary file and the rename leaves
        // the file behind; under the lock no write of the folder is running.
        if (ulResult == 0) {
            RemoveReplaceLeftovers(pszTokenPath.get());
        }
    }
    if (ulResult != 0) {
        TraceStepFailed(kFn, "GenerateTokenFile", ulResult);
        return nullptr;
    }
    TraceStepSuccess(kFn, "GenerateTokenFile");
    return pToken.release();
}

// lstat does not follow a final link, so a link whose target is missing still counts as an
// existing token file; failing to get the token path gives false.
bool TokenHandle::HasTokenFile() const
{
    char* pszTokenPath = nullptr;
    if (GetRealTokenPath(m_szTokenName, &pszTokenPath) != 0) {
        return false;
    }
    const std::string strFile = std::string(pszTokenPath) + "/" + TOKEN_FILE_NAME;
    delete[] pszTokenPath;
    struct stat stInfo;
    return lstat(strFile.c_str(), &stInfo) == 0;
}

// The info string moves into stInfo only on success.
RESULT TokenHandle::BuildInfo(SecretText& stInfo)
{
    char* pszInfo = nullptr;
    RESULT ulResult = GenerateInfo(&pszInfo);
    if (ulResult == 0) {
        stInfo.Adopt(pszInfo);
    }
    return ulResult;
}

// The user name followed by the token name is hashed with CALG_SSL3_SHAMD5 and written as
// lower-case hex, which must be exactly TOKEN_INFO_LEN characters; on every path after hashing,
// the digest is wiped before it is freed.
RESULT TokenHandle::GenerateInfo(char** ppszInfo)
{
    const char* const kFn = "TokenHandle::GenerateInfo";
    if (ppszInfo == nullptr) {
        return TraceStepFailed(kFn, "Check ppszInfo", ERROR_INVALID_PARAMETER);
    }
    if (m_szTokenName[0] == '\0') {
        return TraceStepFailed(kFn, "Check m_szTokenName", E_FAIL);
    }
    char* pszUserName = nullptr;
    if (GetUserName(&pszUserName) != 0) {
        return TraceStepFailed(kFn, "GetUserName", E_FAIL);
    }
    std::string strInput(pszUserName);
    // The user name buffer is freed as soon as it has been copied.
    delete[] pszUserName;
    strInput += m_szTokenName;

    uint8_t* pbyDigest = nullptr;
    int nDigestLen = 0;
    RESULT ulResult = HashHandle::HashData(CALG_SSL3_SHAMD5, nullptr, nullptr, false,
                                           reinterpret_cast<const uint8_t*>(strInput.data()),
                                           static_cast<long>(strInput.size()), &pbyDigest,
                                           &nDigestLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashData", ulResult);
    }
    if (nDigestLen * 2 != TOKEN_INFO_LEN) {
        CipherSecureZero(pbyDigest, static_cast<size_t>(nDigestLen > 0 ? nDigestLen : 0));
        delete[] pbyDigest;
        return TraceStepFailed(kFn, "Check digest length", NTE_BAD_UID);
    }
    char* pszInfo = new (std::nothrow) char[MAX_PATH_LEN]();
    if (pszInfo == nullptr) {
        CipherSecureZero(pbyDigest, static_cast<size_t>(nDigestLen));
        delete[] pbyDigest;
        return TraceStepFailed(kFn, "New info buffer", CKR_HOST_MEMORY);
    }
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < static_cast<size_t>(nDigestLen); ++i) {
        // High nibble first: a byte 0xa7 gives 'a' then '7'.
        pszInfo[2 * i] = kDigits[pbyDigest[i] >> 4];
        pszInfo[2 * i + 1] = kDigits[pbyDigest[i] & 0x0F];
    }
    CipherSecureZero(pbyDigest, static_cast<size_t>(nDigestLen));
    delete[] pbyDigest;
    *ppszInfo = pszInfo;
    TraceStepSuccess(kFn, "HashData");
    return 0;
}

// CreateProtectData seals the info string with pszPIN; the old verifier is released only after
// sealing succeeded, so a failure keeps it.
RESULT TokenHandle::SealVerifier(const char* pszPIN, const SecretText& stInfo)
{
    uint8_t* pbySealed = nullptr;
    int nSealedLen = 0;
    RESULT ulResult =
        CreateProtectData(reinterpret_cast<const uint8_t*>(stInfo.Get()),
                          static_cast<long>(stInfo.Length()), pszPIN, &pbySealed, &nSealedLen);
    if (ulResult != 0) {
        return TraceStepFailed("TokenHandle::SealVerifier", "CreateProtectData", ulResult);
    }
    ReleaseVerifier();
    m_stEncryptedPIN.pbData = pbySealed;
    m_stEncryptedPIN.cbData = static_cast<uint32_t>(nSealedLen);
    return 0;
}

RESULT TokenHandle::GetTokenName(char** ppszTokenName)
{
    if (ppszTokenName == nullptr) {
        return TraceStepFailed("TokenHandle::GetTokenName", "Check ppszTokenName", ERROR_INVALID_PARAMETER);
    }
    return HandOutText("TokenHandle::GetTokenName", m_szTokenName, ppszTokenName);
}

// Reads the remaining PIN tries of any named token from its file through a temporary handle,
// leaving this handle untouched; ParseTokenFile has already capped the count at TOKEN_PIN_TRIES.
RESULT TokenHandle::GetPINInfo(const char* pszTokenName, int* pnLeftTime)
{
    const char* const kFn = "TokenHandle::GetPINInfo";
    if (pszTokenName == nullptr || pnLeftTime == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    RESULT ulResult = CheckTokenFolder(kFn, "CheckFileExistInDirectory", pszTokenName);
    if (ulResult != 0) {
        return ulResult;
    }
    // The slot number is only stored by the constructor; reading the file does not use it.
    TokenHandle stToken(1, pszTokenName);
    ulResult = stToken.ParseTokenFile(nullptr);
    if (TokenParseFailed(ulResult)) {
        return TraceStepFailed(kFn, "ParseTokenFile", ulResult);
    }
    *pnLeftTime = static_cast<int>(stToken.m_ulCurrentPINCount);
    return 0;
}
