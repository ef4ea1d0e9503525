// Making, opening and removing containers.
#include <memory>
#include <new>

#include "core/storage/Container.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/storage/TokenFolderLock.h"
#include "core/storage/UserInfo.h"
#include "core/trace/TraceStep.h"

namespace {

// The container's file path, which also proves both names usable: a token
// name of one path component, a container name of 1 to 258 bytes, a path
// that fits.
RESULT ContainerPath(const char* pszFunction, const char* pszKeyName, const char* pszContainerName,
                     std::unique_ptr<char[]>& pszPath)
{
    // Both names are checked for null here, because GetContainerPathName is relied on only for
    // lengths and path fit.
    if (pszKeyName == nullptr) {
        return TraceStepFailed(pszFunction, "Check pszKeyName", ERROR_INVALID_PARAMETER);
    }
    if (pszContainerName == nullptr) {
        return TraceStepFailed(pszFunction, "Check pszContainerName", ERROR_INVALID_PARAMETER);
    }
    char* pszPathName = nullptr;
    // The path is built only to prove that the names fit; callers that do not need it still call
    // this first, so bad names are refused before anything is made or deleted.
    RESULT ulResult = Container::GetContainerPathName(pszKeyName, pszContainerName, &pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetContainerPathName", ulResult);
    }
    // The path block is now owned by the caller's unique_ptr and freed with delete[].
    pszPath.reset(pszPathName);
    return 0;
}

// Writes a new token container's first file.  Under the token folder's
// lock, so no other object's save of the same name can come in between
// the check and the write.
RESULT WriteFirstFile(const char* pszFunction, Container& container, const char* pszPathName)
{
    char* pszTokenPath = nullptr;
    // The token folder path is freed right after use, on success and failure alike.
    RESULT ulResult = GetRealTokenPath(container.m_szKeyName, &pszTokenPath);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetRealTokenPath", ulResult);
    }
    // The folder must be there to be locked.
    ulResult = CreateDirectories(pszTokenPath);
    delete[] pszTokenPath;
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "CreateDirectories", ulResult);
    }
    // The lock spans the existence check and the write, so no other save can create the file in
    // between.
    TokenFolderLock lock;
    ulResult = lock.LockToken(container.m_szKeyName);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "TokenFolderLock", ulResult);
    }
    // Another container of this name holds keys or data: keep them.
    if (IsFileOrDirectoryExist(pszPathName)) {
        return TraceStepFailed(pszFunction, "Check container file exists", ERROR_FILE_EXISTS);
    }
    // The freshly constructed object holds only its names and settings, so this writes an empty
    // container file.
    ulResult = container.GenerateContainerFile();
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GenerateContainerFile", ulResult);
    }
    return 0;
}

Container* CreateNew(const char* pszFunction, const char* pszKeyName, const char* pszContainerName,
                     bool bIsDataFile, bool bIsToken, uint64_t uAlgrithm)
{
    // A generated name is owned here and freed on every return; the Container constructor copies
    // the name, so the object does not depend on it.
    std::unique_ptr<char[]> pszGUID;
    if (pszContainerName == nullptr) {
        char* pszNewName = nullptr;
        RESULT ulResult = CreateGUIDString(&pszNewName);
        if (ulResult != 0) {
            TraceStepFailed(pszFunction, "CreateGUIDString", ulResult);
            return nullptr;
        }
        pszGUID.reset(pszNewName);
        pszContainerName = pszNewName;
    }
    std::unique_ptr<char[]> pszPathName;
    // Names and path are validated before the object is constructed, so refused names allocate
    // nothing.
    if (ContainerPath(pszFunction, pszKeyName, pszContainerName, pszPathName) != 0) {
        return nullptr;
    }
    std::unique_ptr<Container> pContainer(
        new (std::nothrow) Container(pszKeyName, pszContainerName, bIsDataFile, bIsToken, uAlgrithm));
    if (!pContainer) {
        TraceStepFailed(pszFunction, "new Container", E_FAIL);
        return nullptr;
    }
    // Only token containers get a file now; the others exist in memory alone until something saves
    // them.
    if (bIsToken && WriteFirstFile(pszFunction, *pContainer, pszPathName.get()) != 0) {
        return nullptr;
    }
    TraceStepSuccess(pszFunction, "Create container");
    return pContainer.release();
}

}  // namespace

Container* Container::CreateNewContainer(const char* pszKeyName, const char* pszContainerName, bool bIsToken,
                                         uint64_t uAlgrithm)
{
    return CreateNew("Container::CreateNewContainer", pszKeyName, pszContainerName, false, bIsToken, uAlgrithm);
}

Container* Container::CreateNewDataContainer(const char* pszKeyName, const char* pszContainerName, bool bIsToken)
{
    return CreateNew("Container::CreateNewDataContainer", pszKeyName, pszContainerName, true, bIsToken, 0);
}

Container* Container::CreateRegisteredContainer(const char* pszKeyName, const char* pszContainerName,
                                                bool bIsToken)
{
    const char* const kFn = "Container::CreateRegisteredContainer";
    std::unique_ptr<char[]> pszPathName;
    if (ContainerPath(kFn, pszKeyName, pszContainerName, pszPathName) != 0) {
        return nullptr;
    }
    // The kind is a placeholder: parsing sets whether this is a data container and which algorithm
    // it uses.
    std::unique_ptr<Container> pContainer(
        new (std::nothrow) Container(pszKeyName, pszContainerName, false, bIsToken, 0));
    if (!pContainer) {
        TraceStepFailed(kFn, "new Container", E_FAIL);
        return nullptr;
    }
    // The path already computed is parsed directly; the container's own name lookup would rebuild
    // the same path.
    RESULT ulResult = pContainer->ParseContainerFileByRealPath(pszPathName.get());
    if (ulResult != 0) {
        TraceStepFailed(kFn, "ParseContainerFile", ulResult);
        return nullptr;
    }
    TraceStepSuccess(kFn, "ParseContainerFile");
    return pContainer.release();
}

Container* Container::CreateRegisteredContaierByRealPath(const char* pszKeyName,
                                                         const char* pszContainerFileRealPath, bool bIsToken)
{
    const char* const kFn = "Container::CreateRegisteredContaierByRealPath";
    if (pszKeyName == nullptr) {
        TraceStepFailed(kFn, "Check pszKeyName", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (pszContainerFileRealPath == nullptr) {
        TraceStepFailed(kFn, "Check pszContainerFileRealPath", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null container name leaves the name empty until the parse takes it from the file.
    std::unique_ptr<Container> pContainer(new (std::nothrow) Container(pszKeyName, nullptr, false, bIsToken, 0));
    if (!pContainer) {
        TraceStepFailed(kFn, "new Container", E_FAIL);
        return nullptr;
    }
    RESULT ulResult = pContainer->ParseContainerFileByRealPath(pszContainerFileRealPath);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "ParseContainerFileByRealPath", ulResult);
        return nullptr;
    }
    TraceStepSuccess(kFn, "ParseContainerFileByRealPath");
    return pContainer.release();
}

bool Container::IsRegisteredContainer(const char* pszKeyName, const char* pszContainerName)
{
    // A full open and parse proves that the file is usable, not just present; the object is freed
    // at once.
    std::unique_ptr<Container> pContainer(CreateRegisteredContainer(pszKeyName, pszContainerName, false));
    return pContainer != nullptr;
}

RESULT Container::RemoveContainerFile(const char* pszKeyName, const char* pszContainerName)
{
    const char* const kFn = "Container::RemoveContainerFile";
    std::unique_ptr<char[]> pszPathName;
    RESULT ulResult = ContainerPath(kFn, pszKeyName, pszContainerName, pszPathName);
    if (ulResult != 0) {
        return ulResult;
    }
    // The path is removed as computed, and no lock is taken; an object that already read the file
    // then fails its next saving write instead of recreating the file.
    ulResult = DeleteFile(pszPathName.get());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "DeleteFile for containerPathName", ulResult);
    }
    TraceStepSuccess(kFn, "DeleteFile for containerPathName");
    return 0;
}

bool Container::UnregisterContainer(const char* pszKeyName, const char* pszContainerName)
{
    // The result code is dropped; only success or failure remains.
    return RemoveContainerFile(pszKeyName, pszContainerName) == 0;
}
