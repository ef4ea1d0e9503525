/*
 * Locks a token folder by opening it read-only and taking flock on that descriptor. The descriptor
 * is kept in m_stFolderFd, so the lock lasts until Unlock resets it or the object is destroyed.
 * LockToken resolves the token name to its folder path and hands it to LockFolder.
 */
#include "core/storage/TokenFolderLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/platform/UniqueFd.h"
#include "core/storage/StoragePath.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

TokenFolderLock::~TokenFolderLock()
{
    Unlock();
}

RESULT TokenFolderLock::LockToken(const char* pszTokenName, bool bExclusive)
{
    char* pszTokenPath = nullptr;
    RESULT ulResult = GetRealTokenPath(pszTokenName, &pszTokenPath);
    if (ulResult != 0) {
        TraceStepFailed("TokenFolderLock::LockToken", "GetRealTokenPath", ulResult);
        return ulResult;
    }
    ulResult = LockFolder(pszTokenPath, bExclusive);
    // The path block is freed whether or not the lock was taken.
    delete[] pszTokenPath;
    return ulResult;
}

RESULT TokenFolderLock::LockFolder(const char* pszFolderPath, bool bExclusive)
{
    const char* const kFn = "TokenFolderLock::LockFolder";
    // An object holds at most one lock; a call while a descriptor is open is refused rather than
    // replacing it.
    if (pszFolderPath == nullptr || m_stFolderFd.IsOpen()) {
        TraceStepFailed(kFn, "Check pszFolderPath", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    int nOpened;
    do {
        nOpened = open(pszFolderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (nOpened < 0 && errno == EINTR);
    // fd closes the descriptor on every failing return below, so a failed call holds nothing.
    UniqueFd fd(nOpened);
    if (!fd.IsOpen()) {
        TRACE(QYRA_LOG_ERROR, "%s - open %s: errno %d", kFn, pszFolderPath, errno);
        TraceStepFailed(kFn, "open folder", E_FAIL);
        return E_FAIL;
    }
    int nResult;
    do {
        // flock waits for other holders; both open and flock are retried when a signal interrupts
        // them.
        nResult = flock(fd.Get(), bExclusive ? LOCK_EX : LOCK_SH);
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0) {
        TRACE(QYRA_LOG_ERROR, "%s - flock: errno %d", kFn, errno);
        TraceStepFailed(kFn, "flock folder", E_FAIL);
        return E_FAIL;
    }
    // Stored only after flock succeeded, so IsLocked being true means the lock is held.
    m_stFolderFd = std::move(fd);
    TraceStepSuccess(kFn, "flock folder");
    return 0;
}

void TokenFolderLock::Unlock()
{
    m_stFolderFd.Reset();
}
