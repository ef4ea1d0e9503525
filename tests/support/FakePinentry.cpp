/*
 * Sets the environment that makes the prompt run the fake-pinentry script, tells the script its
 * replies and start mode, and reads back what it logged; children inherit these variables.
 */
#include "support/FakePinentry.h"

#include <cstdlib>
#include <fstream>

void UseFakePinentry(const std::string& strLogPath)
{
    setenv("PINVEIL_PINENTRY", TESSERA_SOURCE_DIR "/tests/pinprompt/fake-pinentry", 1);
    setenv("FAKE_PINENTRY_LOG", strLogPath.c_str(), 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed for LANG=C to decide
    // the locale.
    for (const char* pszName : {"LC_ALL", "LC_MESSAGES", "GPG_TTY", "DISPLAY", "TERM"}) {
        unsetenv(pszName);
    }
    setenv("LANG", "C", 1);
    ScriptFakePinentry(strLogPath, "");
}

void ScriptFakePinentry(const std::string& strLogPath, const std::string& strReplies, const std::string& strStart)
{
    setenv("FAKE_PINENTRY_REPLIES", strReplies.c_str(), 1);
    setenv("FAKE_PINENTRY_START", strStart.c_str(), 1);
    // The temporary stream is opened with trunc and closed at once, which creates or empties the
    // log so each script starts from no lines.
    std::ofstream(strLogPath, std::ios::trunc);
}

std::vector<std::string> FakePinentryLog(const std::string& strLogPath)
{
    std::vector<std::string> vtrLines;
    std::ifstream file(strLogPath);
    for (std::string strLine; std::getline(file, strLine);) {
        vtrLines.push_back(strLine);
    }
    return vtrLines;
}
