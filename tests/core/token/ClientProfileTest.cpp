/*
 * Tests how LoadClientProfile chooses between the standard profile and the token's own, as read
 * back through IsStandardProfile. The choice comes first from TESSERA_PROFILE and otherwise from
 * tessera/tessera.conf, found under an absolute XDG_CONFIG_HOME or else under ~/.config. The file
 * is used only when it is owner-writable alone and is not a link. The loaded choice is
 * process-wide state, so each test loads again after changing the environment or the file, and
 * TearDown reloads once more after putting the variables back.
 */
#include "core/token/ClientProfile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TempHome.h"

namespace {

// A throwaway HOME without TESSERA_PROFILE or XDG_CONFIG_HOME; each test
// writes the configuration it needs and loads the profile.
class ClientProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home.Enter();
        SaveAndUnset("TESSERA_PROFILE", m_strOldProfile, m_bHadProfile);
        SaveAndUnset("XDG_CONFIG_HOME", m_strOldXdg, m_bHadXdg);
    }
    void TearDown() override
    {
        // The variables are restored before the reload, so LoadClientProfile sees the environment
        // the test program started with.
        Restore("TESSERA_PROFILE", m_strOldProfile, m_bHadProfile);
        Restore("XDG_CONFIG_HOME", m_strOldXdg, m_bHadXdg);
        // The next test of the program starts from the default.
        LoadClientProfile();
        m_home.Leave();
    }

    // Writes <folder>/tessera/tessera.conf with the mode given.
    std::string WriteConfig(const std::string& strFolder, const std::string& strText, mode_t nMode = 0600)
    {
        std::filesystem::create_directories(strFolder + "/tessera");
        std::string strPath = strFolder + "/tessera/tessera.conf";
        std::ofstream(strPath) << strText;
        // The mode is set after writing, because the stream created the file under the process
        // umask. This mode decides whether the loader accepts the file.
        chmod(strPath.c_str(), nMode);
        return strPath;
    }
    std::string DefaultConfigFolder() const { return m_home.Path() + "/.config"; }

    static void SaveAndUnset(const char* pszName, std::string& strOld, bool& bHad)
    {
        const char* pszValue = getenv(pszName);
        bHad = pszValue != nullptr;
        // bHad tells an unset variable from one set to an empty string, so Restore unsets it
        // instead of setting "".
        strOld = bHad ? pszValue : "";
        unsetenv(pszName);
    }
    static void Restore(const char* pszName, const std::string& strOld, bool bHad)
    {
        if (bHad) setenv(pszName, strOld.c_str(), 1); else unsetenv(pszName);
    }

    TempHome m_home;
    std::string m_strOldProfile, m_strOldXdg;
    bool m_bHadProfile = false, m_bHadXdg = false;
};

TEST_F(ClientProfileTest, WithoutVariableOrFileTheTokensOwnProfileHolds)
{
    LoadClientProfile();
    EXPECT_FALSE(IsStandardProfile());
}

TEST_F(ClientProfileTest, VariableChoosesAndUnknownValuesMeanTheTokensOwn)
{
    const struct {
        const char* pszValue;
        bool bStandard;
    } cases[] = {{"standard", true}, {"design", false}, {"Standard", false}, {"std", false}, {"standard2", false}};
    for (const auto& c : cases) {
        // Loading "standard" first means each case starts from the standard profile, so a false
        // result proves that the value switched it off.
        setenv("TESSERA_PROFILE", "standard", 1);
        LoadClientProfile();
        setenv("TESSERA_PROFILE", c.pszValue, 1);
        LoadClientProfile();
        EXPECT_EQ(IsStandardProfile(), c.bStandard) << c.pszValue;
    }
}

TEST_F(ClientProfileTest, VariableWinsOverTheFile)
{
    WriteConfig(DefaultConfigFolder(), "profile = standard\n");
    setenv("TESSERA_PROFILE", "design", 1);
    LoadClientProfile();
    EXPECT_FALSE(IsStandardProfile());
}

TEST_F(ClientProfileTest, FileLinesChoose)
{
    // Spaces, tabs and a trailing \r around the key and value are ignored. A # line is a comment.
    // The value must be "standard" exactly, and when the key appears twice the last line counts.
    const struct {
        const char* pszText;
        bool bStandard;
    } cases[] = {
        {"profile = standard\n", true},
        {"profile=standard", true},
        {"# a comment\n\n  profile =\tstandard  \r\n", true},
        {"profile = standard\nprofile = design\n", false},
        {"profile = design\nprofile = standard\n", true},
        {"# profile = standard\n", false},
        {"profile = fast\n", false},
        {"other = standard\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Each case rewrites the same file with the default mode 0600, which the loader accepts.
        WriteConfig(DefaultConfigFolder(), c.pszText);
        LoadClientProfile();
        EXPECT_EQ(IsStandardProfile(), c.bStandard) << c.pszText;
    }
}

TEST_F(ClientProfileTest, XdgConfigHomeNamesTheFolderWhenAbsolute)
{
    std::string strXdg = m_home.Path() + "/xdg";
    WriteConfig(strXdg, "profile = standard\n");
    setenv("XDG_CONFIG_HOME", strXdg.c_str(), 1);
    LoadClientProfile();
    EXPECT_TRUE(IsStandardProfile());

    // The default folder is not read when XDG_CONFIG_HOME names another.
    WriteConfig(strXdg, "profile = design\n");
    WriteConfig(DefaultConfigFolder(), "profile = standard\n");
    LoadClientProfile();
    EXPECT_FALSE(IsStandardProfile());

    // A relative XDG_CONFIG_HOME is invalid and ignored.
    setenv("XDG_CONFIG_HOME", "xdg", 1);
    LoadClientProfile();
    EXPECT_TRUE(IsStandardProfile());
}

TEST_F(ClientProfileTest, FileWritableByOthersOrALinkIsIgnored)
{
    // Only the group write bit (0020) is extra here; the owner bits alone would be accepted.
    std::string strPath = WriteConfig(DefaultConfigFolder(), "profile = standard\n", 0620);
    LoadClientProfile();
    EXPECT_FALSE(IsStandardProfile()) << "group-writable";
    chmod(strPath.c_str(), 0602);
    LoadClientProfile();
    EXPECT_FALSE(IsStandardProfile()) << "writable by others";

    std::string strTarget = m_home.Path() + "/elsewhere.conf";
    std::filesystem::rename(strPath, strTarget);
    chmod(strTarget.c_str(), 0600);
    // The target has the accepted 0600 mode, so only the link itself can make the loader refuse
    // it.
    std::filesystem::create_symlink(strTarget, strPath);
    LoadClientProfile();
    EXPECT_FALSE(IsStandardProfile()) << "symbolic link";
}

}  // namespace
