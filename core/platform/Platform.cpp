/*
 * Answers questions about the current user and machine: home and data directories, login and full
 * name, a machine ID, and fresh UUIDs. Each answer first checks for an override installed with
 * SetPlatformOverrides, read under g_overridesMutex. Without one it falls back to the environment,
 * the effective user's passwd entry, or small system files. Failures are traced and returned as
 * E_FAIL. A missing machine ID instead gives an empty string, and a missing full name gives the
 * login name.
 */
#include "core/platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "core/platform/PlatformOverrides.h"
#include "core/platform/UniqueFd.h"
#include "core/trace/TraceStep.h"

namespace {

std::mutex g_overridesMutex;
_platformOverrides g_overrides;

// Returns a copy of the chosen field, taken while the lock is held, so the caller never reads
// g_overrides during a concurrent SetPlatformOverrides; an empty optional means no override.
std::optional<std::string> OverrideOf(std::optional<std::string> _platformOverrides::*pMember)
{
    std::lock_guard<std::mutex> lock(g_overridesMutex);
    return g_overrides.*pMember;
}

// The effective user's passwd entry, copied out of the reentrant call.
struct _passwdEntry {
    std::string strName;
    std::string strGecos;
    std::string strHome;
};

bool LookUpPasswdEntry(_passwdEntry& stEntry)
{
    long nHint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when it has no limit; 16384 is then the first size.
    size_t nSize = nHint > 0 ? static_cast<size_t>(nHint) : 16384;
    for (int nTry = 0; nTry < 8; ++nTry) {
        std::vector<char> vtrBuffer(nSize);
        struct passwd stPwd;
        struct passwd* pResult = nullptr;
        int nErr = getpwuid_r(geteuid(), &stPwd, vtrBuffer.data(), vtrBuffer.size(), &pResult);
        // ERANGE doubles the buffer: starting from 16384, the eighth try uses 16384 * 2^7 =
        // 2097152 bytes. An EINTR also uses up one of the eight tries.
        if (nErr == ERANGE) {
            nSize *= 2;
            continue;
        }
        if (nErr == EINTR) {
            continue;
        }
        // A UID with no entry (pResult null with nErr 0) fails just like an error does.
        if (nErr != 0 || pResult == nullptr) {
            return false;
        }
        // The strings are copied out here because stPwd points into vtrBuffer, which is freed at
        // the end of this iteration.
        stEntry.strName = stPwd.pw_name ? stPwd.pw_name : "";
        stEntry.strGecos = stPwd.pw_gecos ? stPwd.pw_gecos : "";
        stEntry.strHome = stPwd.pw_dir ? stPwd.pw_dir : "";
        return true;
    }
    return false;
}

std::string Trim(const std::string& strText)
{
    const char* pszBlank = " \t\r\n\v\f";
    size_t nFirst = strText.find_first_not_of(pszBlank);
    // All-blank text trims to an empty string, which callers treat as absent.
    if (nFirst == std::string::npos) {
        return std::string();
    }
    size_t nLast = strText.find_last_not_of(pszBlank);
    return strText.substr(nFirst, nLast - nFirst + 1);
}

std::string ReadSmallFile(const char* pszPath)
{
    constexpr size_t kMaxBytes = 4096;
    int nOpened;
    do {
        nOpened = open(pszPath, O_RDONLY | O_CLOEXEC);
    } while (nOpened < 0 && errno == EINTR);
    UniqueFd fd(nOpened);
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (!fd.IsOpen()) {
        return std::string();
    }
    std::string strContent;
    char szChunk[512];
    // The limit is checked before each read, so the content can pass 4096 by up to 511 bytes, e.g.
    // 3840 + 512 = 4352, and is cut back below.
    while (strContent.size() < kMaxBytes) {
        ssize_t nRead = read(fd.Get(), szChunk, sizeof(szChunk));
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead <= 0) {
            break;
        }
        strContent.append(szChunk, static_cast<size_t>(nRead));
    }
    if (strContent.size() > kMaxBytes) {
        strContent.resize(kMaxBytes);
    }
    return strContent;
}

}  // namespace

void SetPlatformOverrides(const _platformOverrides& stOverrides)
{
    std::lock_guard<std::mutex> lock(g_overridesMutex);
    g_overrides = stOverrides;
}

void ResetPlatformOverrides()
{
    std::lock_guard<std::mutex> lock(g_overridesMutex);
    g_overrides = _platformOverrides();
}

RESULT PlatformGetHomeDirectory(std::string& strHome)
{
    // An override is used even when it holds an empty string.
    if (auto optHome = OverrideOf(&_platformOverrides::strHomeDirectory)) {
        strHome = *optHome;
        return 0;
    }
    const char* pszHome = getenv("HOME");
    // An empty HOME counts as unset.
    if (pszHome != nullptr && pszHome[0] != '\0') {
        strHome = pszHome;
        return 0;
    }
    _passwdEntry stEntry;
    if (!LookUpPasswdEntry(stEntry) || stEntry.strHome.empty()) {
        TraceStepFailed(__func__, "getpwuid_r", E_FAIL);
        return E_FAIL;
    }
    strHome = stEntry.strHome;
    return 0;
}

RESULT PlatformGetDataDirectory(std::string& strData)
{
    if (auto optData = OverrideOf(&_platformOverrides::strDataDirectory)) {
        strData = *optData;
        return 0;
    }
    // A relative XDG_DATA_HOME is invalid and ignored, as the base
    // directory convention asks.
    const char* pszXdg = getenv("XDG_DATA_HOME");
    if (pszXdg != nullptr && pszXdg[0] == '/') {
        strData = pszXdg;
        return 0;
    }
    std::string strHome;
    RESULT ulResult = PlatformGetHomeDirectory(strHome);
    if (ulResult != 0) {
        return ulResult;
    }
    // Example: HOME=/home/u gives /home/u/.local/share.
    strData = strHome + "/.local/share";
    return 0;
}

RESULT PlatformGetLoginName(std::string& strLogin)
{
    if (auto optLogin = OverrideOf(&_platformOverrides::strLoginName)) {
        strLogin = *optLogin;
        return 0;
    }
    _passwdEntry stEntry;
    if (!LookUpPasswdEntry(stEntry) || stEntry.strName.empty()) {
        TraceStepFailed(__func__, "getpwuid_r", E_FAIL);
        return E_FAIL;
    }
    strLogin = stEntry.strName;
    return 0;
}

std::string PlatformFullNameFromGecos(const char* pszGecos, const std::string& strLogin)
{
    if (pszGecos == nullptr) {
        return strLogin;
    }
    // Only the first comma-separated GECOS field counts: "Full Name,Room,Phone" gives "Full Name",
    // and an empty first field gives the login name.
    std::string strName(pszGecos, strcspn(pszGecos, ","));
    return strName.empty() ? strLogin : strName;
}

RESULT PlatformGetFullUserName(std::string& strFullName)
{
    if (auto optFull = OverrideOf(&_platformOverrides::strFullUserName)) {
        strFullName = *optFull;
        return 0;
    }
    std::string strLogin;
    RESULT ulResult = PlatformGetLoginName(strLogin);
    if (ulResult != 0) {
        return ulResult;
    }
    _passwdEntry stEntry;
    // Here a failed lookup is no error: the login name, which may itself come from an override,
    // stands in for the full name.
    if (!LookUpPasswdEntry(stEntry)) {
        strFullName = strLogin;
        return 0;
    }
    strFullName = PlatformFullNameFromGecos(stEntry.strGecos.c_str(), strLogin);
    return 0;
}

std::string PlatformReadFirstMachineId(std::initializer_list<const char*> lstPaths)
{
    for (const char* pszPath : lstPaths) {
        if (pszPath == nullptr) {
            continue;
        }
        // A null path is skipped, and a file holding only blanks is passed over like a missing
        // one, so the next path is tried.
        std::string strId = Trim(ReadSmallFile(pszPath));
        if (!strId.empty()) {
            return strId;
        }
    }
    return std::string();
}

void PlatformGetMachineIdentity(_machineIdentity& stIdentity)
{
    auto optUUID = OverrideOf(&_platformOverrides::strPlatformUUID);
    stIdentity.strPlatformUUID = optUUID
        ? *optUUID
        : PlatformReadFirstMachineId({"/etc/machine-id", "/var/lib/dbus/machine-id"});
    auto optSerial = OverrideOf(&_platformOverrides::strSerialNumber);
    // The serial number has no system source here: without an override it is empty.
    stIdentity.strSerialNumber = optSerial ? *optSerial : std::string();
}

RESULT PlatformGenerateUUID(std::string& strUUID)
{
    uuid_t abyUUID;
    // 36 characters of text form plus the NUL; zero-filled, so a buffer left unwritten reads as
    // empty and fails the check below.
    char szText[37] = {0};
    uuid_generate(abyUUID);
    uuid_unparse(abyUUID, szText);
    if (szText[0] == '\0') {
        TraceStepFailed(__func__, "uuid_unparse", E_FAIL);
        return E_FAIL;
    }
    strUUID = szText;
    return 0;
}
