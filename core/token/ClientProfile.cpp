#include "core/token/ClientProfile.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/platform/Platform.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceConfigFile.h"

namespace {

const char* const kProfileVariable = "TESSERA_PROFILE";
const char* const kConfigFile = "/tessera/tessera.conf";

// Read by the entry points of every thread; written only by C_Initialize.
std::atomic<bool> g_bStandardProfile{false};

enum class ProfileChoice { kNone, kDesign, kStandard, kUnknown };

std::string_view Trim(std::string_view sv)
{
    const char* const kBlanks = " \t\r";
    size_t nStart = sv.find_first_not_of(kBlanks);
    if (nStart == std::string_view::npos) {
        return {};
    }
    size_t nEnd = sv.find_last_not_of(kBlanks);
    return sv.substr(nStart, nEnd - nStart + 1);
}

ProfileChoice ChoiceOf(std::string_view svValue)
{
    if (svValue == "standard") {
        return ProfileChoice::kStandard;
    }
    if (svValue == "design") {
        return ProfileChoice::kDesign;
    }
    return ProfileChoice::kUnknown;
}

// The last "profile = value" line of the file decides; other keys and
// lines starting with '#' are for other uses.
ProfileChoice ChoiceOfConfig(const std::string& strContent, std::string& strValue)
{
    ProfileChoice eChoice = ProfileChoice::kNone;
    std::string_view svRest(strContent);
    while (!svRest.empty()) {
        size_t nEnd = svRest.find('\n');
        std::string_view svLine = Trim(svRest.substr(0, nEnd));
        svRest = nEnd == std::string_view::npos ? std::string_view() : svRest.substr(nEnd + 1);
        size_t nEqual = svLine.find('=');
        if (svLine.empty() || svLine.front() == '#' || nEqual == std::string_view::npos) {
            continue;
        }
        if (Trim(svLine.substr(0, nEqual)) != "profile") {
            continue;
        }
        std::string_view svValue = Trim(svLine.substr(nEqual + 1));
        strValue.assign(svValue);
        eChoice = ChoiceOf(svValue);
    }
    return eChoice;
}

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; empty without a home.
std::string ConfigFilePath()
{
    const char* pszXdg = secure_getenv("XDG_CONFIG_HOME");
    if (pszXdg != nullptr && pszXdg[0] == '/') {
        return std::string(pszXdg) + kConfigFile;
    }
    std::string strHome;
    if (PlatformGetHomeDirectory(strHome) != 0) {
        return {};
    }
    return strHome + "/.config" + kConfigFile;
}

}  // namespace

void LoadClientProfile()
{
    static const char* const kFn = "LoadClientProfile";
    ProfileChoice eChoice = ProfileChoice::kNone;
    std::string strValue;
    std::string strSource;
    // secure_getenv: a set-user-ID host never lets its caller choose.
    if (const char* pszValue = secure_getenv(kProfileVariable); pszValue != nullptr && pszValue[0] != '\0') {
        strValue = pszValue;
        strSource = kProfileVariable;
        eChoice = ChoiceOf(Trim(strValue));
    } else if (std::string strPath = ConfigFilePath(); !strPath.empty()) {
        // The configuration file check of the trace facade: a file someone
        // else could have planted or changed counts as no file.
        std::string strContent;
        if (LoadTraceConfigFile(strPath.c_str(), strContent) == TraceConfigStatus::Loaded) {
            strSource = strPath;
            eChoice = ChoiceOfConfig(strContent, strValue);
        }
    }
    if (eChoice == ProfileChoice::kUnknown) {
        TRACE(QYRA_LOG_WARN, "%s - unknown profile \"%.64s\" in %s, using design", kFn, strValue.c_str(),
              strSource.c_str());
    }
    const bool bStandard = eChoice == ProfileChoice::kStandard;
    g_bStandardProfile.store(bStandard);
    TRACE(QYRA_LOG_INFO, "%s - profile %s (%s)", kFn, bStandard ? "standard" : "design",
          strSource.empty() ? "default" : strSource.c_str());
}

bool IsStandardProfile()
{
    return g_bStandardProfile.load();
}
