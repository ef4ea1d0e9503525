/*
 * Loads the PIN prompt library, resolves its GetUserPIN and getLocalizedString entry points, and
 * points its prompt at a scripted fake pinentry that logs inside the test home. Tests set the
 * replies with Script, call the prompt through Ask, then read the logged protocol lines back
 * through Lines or Arguments. SetUp must run before any of these, because it fills the function
 * pointers and the log path.
 */
#include "PinVeilFixture.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <dlfcn.h>
#include <sys/wait.h>

#include "support/FakePinentry.h"

void PinVeilFixture::SetUp()
{
    m_home.Enter();
    // RTLD_NOW makes unresolved symbols fail here rather than at the first call, and RTLD_LOCAL
    // keeps the library's symbols out of the global namespace.
    m_hLibrary = dlopen(TESSERA_PINVEIL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_hLibrary, nullptr) << dlerror();
    GetUserPIN = reinterpret_cast<GetUserPINFunc>(dlsym(m_hLibrary, "GetUserPIN"));
    getLocalizedString =
        reinterpret_cast<GetLocalizedStringFunc>(dlsym(m_hLibrary, "getLocalizedString"));
    ASSERT_NE(GetUserPIN, nullptr);
    ASSERT_NE(getLocalizedString, nullptr);

    m_strLog = m_home.Path() + "/pinentry.log";
    UseFakePinentry(m_strLog);
}

void PinVeilFixture::TearDown()
{
    // A failed ASSERT in SetUp returns early and can leave the handle null, so dlclose runs only
    // on a loaded library.
    if (m_hLibrary != nullptr) {
        dlclose(m_hLibrary);
    }
    m_home.Leave();
}

void PinVeilFixture::Script(const std::string& strReplies, const std::string& strStart)
{
    ScriptFakePinentry(m_strLog, strReplies, strStart);
}

int PinVeilFixture::Ask(int nInitState, int nLeftTimes, char** ppszPIN, int nMin, int nMax)
{
    int nResult = GetUserPIN(nInitState, nLeftTimes, nMin, nMax, ppszPIN);
    // errno is cleared first so that a stale ECHILD cannot satisfy the check below. waitpid with
    // -1 and WNOHANG fails with ECHILD only when this process has no children at all, so both
    // checks pass only if the prompt's child was reaped before GetUserPIN returned.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process is left behind";
    EXPECT_EQ(errno, ECHILD);
    return nResult;
}

std::vector<std::string> PinVeilFixture::Lines() const
{
    return FakePinentryLog(m_strLog);
}

std::vector<std::string> PinVeilFixture::Arguments(const char* pszCommand) const
{
    // The trailing space keeps a longer command that shares the prefix from matching. For example,
    // "SETDESC Enter%20PIN" yields "Enter PIN", while a bare "SETDESC" line yields an empty
    // argument.
    std::string strPrefix = std::string(pszCommand) + " ";
    std::vector<std::string> vtrArguments;
    for (const std::string& strLine : Lines()) {
        if (strLine == pszCommand) {
            vtrArguments.push_back("");
        } else if (strLine.rfind(strPrefix, 0) == 0) {
            vtrArguments.push_back(PercentDecoded(strLine.substr(strPrefix.size())));
        }
    }
    return vtrArguments;
}

std::string PercentDecoded(const std::string& strText)
{
    std::string strOut;
    for (size_t i = 0; i < strText.size(); ++i) {
        // A '%' needs two characters after it to be decoded, so "a%20b" becomes "a b" while a
        // trailing "%4" is copied unchanged.
        if (strText[i] == '%' && i + 2 < strText.size()) {
            strOut += static_cast<char>(std::stoi(strText.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            strOut += strText[i];
        }
    }
    return strOut;
}

bool IsAscii(const std::string& strText)
{
    for (unsigned char c : strText) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}
