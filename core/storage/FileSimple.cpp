/*
 * Wraps POSIX file calls for the storage layer: capped whole-file reads, writes that either
 * replace a file through a temporary and a rename or append in place, deletes, folder creation,
 * sorted listings and existence checks. A replace writes and syncs a temporary in the same folder,
 * runs an optional process-wide hook, renames it over the target and syncs the folder; files a
 * crash leaves behind are removed by RemoveReplaceLeftovers by name. Writes and deletes refuse a
 * path whose own folder is a symbolic link.
 */
#include "core/storage/FileSimple.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/UniqueFd.h"
#include "core/storage/StoragePath.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Both are reduced by the umask: kFileMode applies when AppendFile creates a file, kFolderMode to
// each folder CreateDirectories makes.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Atomic so SetWriteFileSimpleHook can store it while another thread's ReplaceFile loads it; each
// replace loads it once.
std::atomic<PFN_WRITE_FILE_SIMPLE_HOOK> g_pfnWriteHook{nullptr};

RESULT ErrnoOrFail(int nErrno)
{
    return nErrno != 0 ? static_cast<RESULT>(nErrno) : E_FAIL;
}

struct DirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};

int OpenRetrying(const char* pszPath, int nFlags, mode_t nMode = 0)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs the process starts with exec; nMode only
        // counts when nFlags holds O_CREAT.
        fd = open(pszPath, nFlags | O_CLOEXEC, nMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Transfers exactly nSize bytes or fails; EINTR is retried.
bool WriteAll(int fd, const unsigned char* pbyData, size_t nSize)
{
    size_t nDone = 0;
    while (nDone < nSize) {
        ssize_t nWritten = write(fd, pbyData + nDone, nSize - nDone);
        if (nWritten < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes for a nonzero request fails instead of looping forever; with nSize 0
        // the loop never runs and the call succeeds.
        if (nWritten <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(nWritten);
    }
    return true;
}

bool ReadAll(int fd, unsigned char* pbyData, size_t nSize)
{
    size_t nDone = 0;
    while (nDone < nSize) {
        ssize_t nRead = read(fd, pbyData + nDone, nSize - nDone);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        // 0 here is end of file before nSize bytes, as when the file shrank after its size was
        // read, and counts as failure.
        if (nRead <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(nRead);
    }
    return true;
}

int CloseChecked(int fd)
{
    // Linux releases the descriptor even when close reports EINTR, so a
    // retry could close someone else's; EINTR is not an error here.
    if (close(fd) != 0 && errno != EINTR) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

// Makes a rename durable; a failure only weakens durability, the new
// content is already in place.
void SyncFolder(const std::string& strFolder)
{
    UniqueFd fd(OpenRetrying(strFolder.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd.IsOpen()) {
        fsync(fd.Get());
    }
}

// True when the folder that holds the path is a symbolic link: writing or
// deleting there would change files outside the key set that someone
// planted the link to.  Folders further up may be links.
bool IsInLinkedFolder(const std::string& strPath)
{
    const size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos) {
        return false;
    }
    // For "/keys/c1/a.dat" this looks at "/keys/c1"; for "/a.dat" the folder is empty and the
    // answer is false.
    std::string strFolder = strPath.substr(0, nSlash);
    // "folder/" would resolve the link: look at "folder" itself.
    while (strFolder.size() > 1 && strFolder.back() == '/') {
        strFolder.pop_back();
    }
    struct stat stInfo;
    return !strFolder.empty() && lstat(strFolder.c_str(), &stInfo) == 0 && S_ISLNK(stInfo.st_mode);
}

RESULT ReplaceFile(const char* pszFilePath, const unsigned char* pbyData, unsigned int nDataSize)
{
    const char* const kFn = "WriteFileSimple";
    std::string strPath(pszFilePath);
    // strFolder keeps its trailing slash: "/keys/c1/a.dat" gives "/keys/c1/" and "a.dat"; with no
    // slash the folder synced is "." and the temporary gets no prefix.
    size_t nSlash = strPath.rfind('/');
    std::string strFolder = nSlash == std::string::npos ? std::string(".") : strPath.substr(0, nSlash + 1);
    std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    if (strName.empty()) {
        return TraceStepFailed(kFn, "Check pszFilePath", ERROR_INVALID_PARAMETER);
    }
    if (IsInLinkedFolder(strPath)) {
        return TraceStepFailed(kFn, "Check folder is not a link", E_FAIL);
    }
    // The temporary name stays within NAME_MAX however long the file's is.
    std::string strTemp = (nSlash == std::string::npos ? std::string() : strFolder) + "." +
                          strName.substr(0, 200) + ".XXXXXX";

    // mkostemp creates the file 0600, whatever the umask.
    int fd = mkostemp(strTemp.data(), O_CLOEXEC);
    // mkostemp has replaced XXXXXX in strTemp with the name it created, and rename and unlink
    // below use that name.
    if (fd < 0) {
        return TraceStepFailed(kFn, "open file", ErrnoOrFail(errno));
    }
    UniqueFd ownedFd(fd);
    RESULT ulResult = 0;
    const char* pszLabel = nullptr;
    // The data is written and synced before the rename makes it visible, or a crash could leave
    // the file's name on empty or partial content; the close is checked so an error reported only
    // there still fails.
    if (!WriteAll(fd, pbyData, nDataSize)) {
        ulResult = CKR_GENERAL_ERROR;
        pszLabel = "write file";
    } else if (fsync(fd) != 0) {
        ulResult = ErrnoOrFail(errno);
        pszLabel = "fsync file";
    } else {
        int nCloseErr = CloseChecked(ownedFd.Release());
        if (nCloseErr != 0) {
            ulResult = ErrnoOrFail(nCloseErr);
            pszLabel = "close file";
        }
    }
    if (ulResult == 0) {
        // The hook sees the complete, closed temporary and the target before the rename; a nonzero
        // result abandons the replace and leaves the target as it was.
        if (PFN_WRITE_FILE_SIMPLE_HOOK pfnHook = g_pfnWriteHook.load()) {
            ulResult = pfnHook(strTemp.c_str(), pszFilePath);
            pszLabel = "write hook";
        }
    }
    // rename moves the name over in one step, so readers see either the whole old content or the
    // whole new one.
    if (ulResult == 0 && rename(strTemp.c_str(), pszFilePath) != 0) {
        ulResult = ErrnoOrFail(errno);
        pszLabel = "rename file";
    }
    if (ulResult != 0) {
        // Every failure after mkostemp removes the temporary; only a crash leaves one for
        // RemoveReplaceLeftovers.
        unlink(strTemp.c_str());
        return TraceStepFailed(kFn, pszLabel, ulResult);
    }
    SyncFolder(strFolder);
    return 0;
}

// Creates the file if needed, else adds to its end; unlike ReplaceFile nothing is synced, and a
// write that fails partway can leave part of the data appended.
RESULT AppendFile(const char* pszFilePath, const unsigned char* pbyData, unsigned int nDataSize)
{
    const char* const kFn = "WriteFileSimple";
    if (IsInLinkedFolder(pszFilePath)) {
        return TraceStepFailed(kFn, "Check folder is not a link", E_FAIL);
    }
    // A link in the file's place is not followed either.
    UniqueFd fd(OpenRetrying(pszFilePath, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, kFileMode));
    if (fd.Get() < 0) {
        return TraceStepFailed(kFn, "open file", ErrnoOrFail(errno));
    }
    if (!WriteAll(fd.Get(), pbyData, nDataSize)) {
        return TraceStepFailed(kFn, "write file", CKR_GENERAL_ERROR);
    }
    int nCloseErr = CloseChecked(fd.Release());
    if (nCloseErr != 0) {
        return TraceStepFailed(kFn, "close file", ErrnoOrFail(nCloseErr));
    }
    return 0;
}

bool IsPathComponent(const std::string& strPart)
{
    // Rejects the empty part made by "a//b" or a leading or trailing slash, and "." and "..", so a
    // name cannot climb out of the folder or repeat a level.
    return !strPart.empty() && strPart != "." && strPart != "..";
}

}  // namespace

bool IsReplaceLeftoverName(const char* pszName)
{
    // Matches names shaped like ReplaceFile's temporaries, by name only: a dot, at least one
    // character, a dot and six letters or digits; for ".a.dat.Ab12Cd" (13 characters) position 6
    // must be '.' and positions 7 to 12 are checked.
    constexpr size_t kSuffixLen = 7;  // "." and the six characters of mkostemp
    if (pszName == nullptr || pszName[0] != '.') {
        return false;
    }
    const size_t nLen = strlen(pszName);
    if (nLen < kSuffixLen + 2 || pszName[nLen - kSuffixLen] != '.') {
        return false;
    }
    for (size_t i = nLen - kSuffixLen + 1; i < nLen; ++i) {
        const char c = pszName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

void RemoveReplaceLeftovers(const char* pszFolder)
{
    if (pszFolder == nullptr) {
        return;
    }
    std::unique_ptr<DIR, DirCloser> pDir(opendir(pszFolder));
    if (!pDir) {
        // A null or unopenable folder is ignored, and a readdir error ends the scan like its end.
        return;
    }
    for (;;) {
        struct dirent* pEntry = readdir(pDir.get());
        if (pEntry == nullptr) {
            break;
        }
        if (!IsReplaceLeftoverName(pEntry->d_name)) {
            continue;
        }
        struct stat stEntry;
        // Checked without following links and only regular files go, so a link or folder with a
        // matching name stays; a failed unlink is skipped silently.
        if (fstatat(dirfd(pDir.get()), pEntry->d_name, &stEntry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(stEntry.st_mode) && unlinkat(dirfd(pDir.get()), pEntry->d_name, 0) == 0) {
            TRACE(QYRA_LOG_INFO, "%s - removed leftover %s", __func__, pEntry->d_name);
        }
    }
}

void SetWriteFileSimpleHook(PFN_WRITE_FILE_SIMPLE_HOOK pfnHook)
{
    // A null hook turns the step off, since ReplaceFile calls only a non-null one.
    g_pfnWriteHook.store(pfnHook);
}

// On success *ppbyData is a new[] buffer the caller frees with delete[], and *pnDataSize its
// length; neither is written on failure.
RESULT ReadFileSimple(const char* pszFilePathName, unsigned int nMaxSize, unsigned char** ppbyData,
                      unsigned int* pnDataSize)
{
    if (pszFilePathName == nullptr) {
        return TraceStepFailed(__func__, "Check pszFilePathName", ERROR_INVALID_PARAMETER);
    }
    if (ppbyData == nullptr || pnDataSize == nullptr) {
        return TraceStepFailed(__func__, "Check ppbyData", ERROR_INVALID_PARAMETER);
    }
    TRACE(QYRA_LOG_INFO, "pszFilePathName is %s", pszFilePathName);
    if (access(pszFilePathName, F_OK) != 0) {
        return TraceStepFailed(__func__, "Check pszFilePathName exist", E_FAIL);
    }
    UniqueFd fd(OpenRetrying(pszFilePathName, O_RDONLY));
    if (fd.Get() < 0) {
        return TraceStepFailed(__func__, "open file", ErrnoOrFail(errno));
    }
    struct stat stInfo;
    if (fstat(fd.Get(), &stInfo) != 0) {
        return TraceStepFailed(__func__, "fstat file", ErrnoOrFail(errno));
    }
    if (!S_ISREG(stInfo.st_mode)) {
        return TraceStepFailed(__func__, "Check regular file", E_FAIL);
    }
    // A file of exactly nMaxSize bytes is accepted; one byte more fails.
    if (stInfo.st_size > static_cast<off_t>(nMaxSize)) {
        return TraceStepFailed(__func__, "Check file size", E_FAIL);
    }
    // An empty file is an error, so a successful read returns at least one byte.
    if (stInfo.st_size == 0) {
        return TraceStepFailed(__func__, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    size_t nSize = static_cast<size_t>(stInfo.st_size);
    std::unique_ptr<unsigned char[]> pbyBuffer(new (std::nothrow) unsigned char[nSize]());
    if (!pbyBuffer) {
        return TraceStepFailed(__func__, "New buffer", E_FAIL);
    }
    if (lseek(fd.Get(), 0, SEEK_SET) < 0) {
        return TraceStepFailed(__func__, "lseek file", ErrnoOrFail(errno));
    }
    // A file that grew since fstat yields only its first nSize bytes; one that shrank fails.
    if (!ReadAll(fd.Get(), pbyBuffer.get(), nSize)) {
        return TraceStepFailed(__func__, "read file", CKR_GENERAL_ERROR);
    }
    *ppbyData = pbyBuffer.release();
    *pnDataSize = static_cast<unsigned int>(nSize);
    TraceStepSuccess(__func__, "read file");
    return 0;
}

RESULT WriteFileSimple(const char* pszFilePath, const unsigned char* pbyData, unsigned int nDataSize,
                       bool bTruncate)
{
    if (pszFilePath == nullptr || pszFilePath[0] == '\0') {
        return TraceStepFailed(__func__, "Check pszFilePath", ERROR_INVALID_PARAMETER);
    }
    if (pbyData == nullptr && nDataSize != 0) {
        return TraceStepFailed(__func__, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    TRACE(QYRA_LOG_INFO, "pszFilePath is %s", pszFilePath);
    static const unsigned char byNothing = 0;
    // An empty write still needs a valid pointer; with size 0 a replace leaves an empty file and
    // an append only creates the file if it is missing.
    const unsigned char* pbyBytes = pbyData != nullptr ? pbyData : &byNothing;
    // bTruncate picks replacing the whole file through a temporary over appending to it in place.
    RESULT ulResult = bTruncate ? ReplaceFile(pszFilePath, pbyBytes, nDataSize)
                                : AppendFile(pszFilePath, pbyBytes, nDataSize);
    if (ulResult == 0) {
        TraceStepSuccess(__func__, "write file");
    }
    return ulResult;
}

RESULT DeleteFile(const char* pszFilePath)
{
    if (pszFilePath == nullptr) {
        return TraceStepFailed(__func__, "Check pszFilePath", ERROR_INVALID_PARAMETER);
    }
    struct stat stInfo;
    // lstat looks at a link itself, so a link in the path's last place is removed, not its target.
    if (lstat(pszFilePath, &stInfo) != 0) {
        // Only a file that is not there is removed; a path that cannot be
        // looked at (a loop, a name too long, no search right) may still
        // name one.
        if (errno != ENOENT) {
            return TraceStepFailed(__func__, "lstat", E_FAIL);
        }
        TRACE(QYRA_LOG_INFO, "%s - File not exist, success", __func__);
        return 0;
    }
    if (S_ISDIR(stInfo.st_mode)) {
        return TraceStepFailed(__func__, "Check pszFilePath is not directory", ERROR_INVALID_PARAMETER);
    }
    if (IsInLinkedFolder(pszFilePath)) {
        return TraceStepFailed(__func__, "Check folder is not a link", E_FAIL);
    }
    // A file removed by someone else between lstat and unlink still counts as deleted.
    if (unlink(pszFilePath) != 0 && errno != ENOENT) {
        return TraceStepFailed(__func__, "removeItemAtPath", E_FAIL);
    }
    TraceStepSuccess(__func__, "removeItemAtPath");
    return 0;
}

RESULT CreateDirectories(const char* pszDirectoryPath)
{
    if (pszDirectoryPath == nullptr) {
        return TraceStepFailed(__func__, "Check pszDirectoryPath", ERROR_INVALID_PARAMETER);
    }
    char* pszExpanded = nullptr;
    if (GetRealPath(pszDirectoryPath, &pszExpanded) != 0) {
        return TraceStepFailed(__func__, "get pnsDirectoryPath", E_FAIL);
    }
    std::string strPath(pszExpanded);
    delete[] pszExpanded;

    struct stat stInfo;
    // stat follows links, and any existing entry, even a regular file, ends the call with success.
    if (stat(strPath.c_str(), &stInfo) == 0) {
        TRACE(QYRA_LOG_INFO, "%s - File exists (2) no need to create", __func__);
        return 0;
    }
    // Each missing level is made 0700; levels that exist keep their mode.
    size_t nPos = 0;
    while (nPos < strPath.size()) {
        // For "/k/c1" the levels are "/k" and "/k/c1"; the search starts one past nPos so a
        // leading slash never yields the root alone, and in "k//c1" the level "k/" is skipped.
        size_t nNext = strPath.find('/', nPos + 1);
        if (nNext == std::string::npos) {
            nNext = strPath.size();
        }
        std::string strLevel = strPath.substr(0, nNext);
        nPos = nNext;
        if (strLevel.empty() || strLevel.back() == '/') {
            continue;
        }
        if (mkdir(strLevel.c_str(), kFolderMode) == 0) {
            continue;
        }
        int nErr = errno;
        // An existing level is accepted only if it is a folder or a link to one; EEXIST for a file
        // fails the call.
        if (nErr == EEXIST && stat(strLevel.c_str(), &stInfo) == 0 && S_ISDIR(stInfo.st_mode)) {
            continue;
        }
        TRACE(QYRA_LOG_ERROR, "%s - mkdir %s: errno %d", __func__, strLevel.c_str(), nErr);
        return TraceStepFailed(__func__, "createDirectoryAtPath(1)", E_FAIL);
    }
    TraceStepSuccess(__func__, "createDirectoryAtPath(1)");
    return 0;
}

RESULT EnumDirectory(const char* pszDirectory, std::vector<_fileInfo>& vtrFileList)
{
    if (pszDirectory == nullptr) {
        return TraceStepFailed(__func__, "Check pszDirectory", ERROR_INVALID_PARAMETER);
    }
    bool bIsDirectory = false;
    char* pszExpanded = nullptr;
    if (GetRealPath(pszDirectory, &pszExpanded) != 0) {
        return TraceStepFailed(__func__, "Check directory exist", E_FAIL);
    }
    std::string strFolder(pszExpanded);
    delete[] pszExpanded;
    if (!IsFileOrDirectoryExist(strFolder.c_str(), &bIsDirectory) || !bIsDirectory) {
        return TraceStepFailed(__func__, "Check directory exist", E_FAIL);
    }
    std::unique_ptr<DIR, DirCloser> pDir(opendir(strFolder.c_str()));
    if (!pDir) {
        return TraceStepFailed(__func__, "list directory", E_FAIL);
    }
    // Entries gather in a local list so vtrFileList, which is appended to and never cleared, is
    // unchanged on failure.
    std::vector<_fileInfo> vtrEntries;
    for (;;) {
        // readdir returns null both at the end and on error; only errno tells them apart, so it is
        // cleared first.
        errno = 0;
        struct dirent* pEntry = readdir(pDir.get());
        if (pEntry == nullptr) {
            if (errno != 0) {
                return TraceStepFailed(__func__, "list directory", E_FAIL);
            }
            break;
        }
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) {
            continue;
        }
        _fileInfo stInfo;
        memset(&stInfo, 0, sizeof(stInfo));
        // Names longer than the field are cut, and the zeroed struct keeps the copy terminated.
        strncpy(stInfo.szFileName, pEntry->d_name, sizeof(stInfo.szFileName) - 1);
        // Asked relative to the open folder, so no entry path is built that
        // could be cut into another one.
        struct stat stEntry;
        // A link to a folder, or an entry fstatat cannot read, is listed as not a folder.
        stInfo.bIsDirectory = fstatat(dirfd(pDir.get()), pEntry->d_name, &stEntry, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(stEntry.st_mode);
        vtrEntries.push_back(stInfo);
    }
    // Bytewise name order: the file system's own order changes as folders
    // are added, and slot numbers follow this listing.
    std::sort(vtrEntries.begin(), vtrEntries.end(), [](const _fileInfo& a, const _fileInfo& b) {
        return strcmp(a.szFileName, b.szFileName) < 0;
    });
    vtrFileList.insert(vtrFileList.end(), vtrEntries.begin(), vtrEntries.end());
    TraceStepSuccess(__func__, "list directory");
    return 0;
}

bool IsFileOrDirectoryExist(const char* pszPath, bool* pbIsDirectory)
{
    if (pszPath == nullptr) {
        return false;
    }
    char* pszExpanded = nullptr;
    if (GetRealPath(pszPath, &pszExpanded) != 0) {
        return false;
    }
    struct stat stInfo;
    // stat follows links, so a dangling link counts as missing; *pbIsDirectory is false whenever
    // the path is missing.
    bool bExists = stat(pszExpanded, &stInfo) == 0;
    delete[] pszExpanded;
    if (pbIsDirectory != nullptr) {
        *pbIsDirectory = bExists && S_ISDIR(stInfo.st_mode);
    }
    return bExists;
}

bool CheckFileOrDirectoryExistInDirectory(const char* pszDirectory, const char* pszName)
{
    if (pszDirectory == nullptr || pszName == nullptr) {
        return false;
    }
    struct stat stInfo;
    if (stat(pszDirectory, &stInfo) != 0 || !S_ISDIR(stInfo.st_mode)) {
        TraceStepFailed(__func__, "Check directory exist", E_FAIL);
        return false;
    }
    char* pszExpanded = nullptr;
    if (GetRealPath(pszDirectory, &pszExpanded) != 0) {
        return false;
    }
    std::string strPath(pszExpanded);
    delete[] pszExpanded;

    // Same answer as walking the whole tree and comparing relative paths,
    // without listing every file: each level of the name must be a real
    // folder (a walk does not enter links), the last must exist.
    std::string strName(pszName);
    // For folder "/keys" and name "c1/a.dat", "/keys/c1" must be a real folder and
    // "/keys/c1/a.dat" must exist as any type, a link included; "../x", "c1/" and "/a.dat" fail on
    // an empty or dot part.
    size_t nStart = 0;
    for (;;) {
        size_t nSlash = strName.find('/', nStart);
        std::string strPart = strName.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart);
        if (!IsPathComponent(strPart)) {
            break;
        }
        strPath += "/" + strPart;
        if (lstat(strPath.c_str(), &stInfo) != 0) {
            break;
        }
        if (nSlash == std::string::npos) {
            return true;
        }
        if (!S_ISDIR(stInfo.st_mode)) {
            break;
        }
        nStart = nSlash + 1;
    }
    TraceStepFailed(__func__, "Check searched file name", E_FAIL);
    return false;
}
