// Texts by key: both translations hold every key the manager uses, a key
// without a text shows itself, and the language follows the PIN prompt's
// locale rule.
#include <cstdlib>

#include <QApplication>

#include "ManagerFixture.h"
#include "core/platform/ChineseLocale.h"
#include "manager/ManagerTexts.h"

namespace {

// TearDown removes LC_ALL and installs English again, so later tests in the same process see
// English texts.
class TextsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("LC_ALL");
        InstallManagerTranslation(*qApp, false);
    }
};

TEST_F(TextsTest, EveryKeyInBothLanguagesAndAMissingKeyShowsItself)
{
    const char* apszKeys[] = {"OKButtonTitle", "YESButtonTitle", "NOButtonTitle", "DeleteContainer",
                              "ConfirmDeleteContainer", "DeleteContainerSuccess", "DeleteContainerFailed",
                              "ModifyPIN", "GetPINInfoFailed", "PINLocked", "ModifyPINSuccess", "ModifyPINFailed",
                              "LeftTimes", "OrgKeySetName", "NoDevice", "KeysetName", "PINLeftTimes",
                              "OldPINLengthError", "NewPINLengthError", "NewPINAndRepeatPINNotEqual"};
    for (bool bChinese : {false, true}) {
        ASSERT_TRUE(InstallManagerTranslation(*qApp, bChinese));
        for (const char* pszKey : apszKeys) {
            // A key that has a text shows something other than itself, because a missing key comes
            // back unchanged, as the NoSuchKey check shows.
            EXPECT_NE(ManagerText(pszKey), QString::fromLatin1(pszKey)) << pszKey << (bChinese ? " zh_CN" : " en");
        }
        EXPECT_EQ(ManagerText("NoSuchKey"), "NoSuchKey");
    }
    // The loop ends with the Chinese translation installed, so the OK title is the Chinese one
    // here.
    EXPECT_EQ(ManagerText("OKButtonTitle"), QString::fromUtf8("确定"));
}

TEST_F(TextsTest, LanguageByTheSharedLocaleRule)
{
    const struct {
        const char* pszLocale;
        const char* pszOK;
    } aCases[] = {{"zh_CN.UTF-8", "确定"}, {"zh_TW.UTF-8", "OK"}, {"en_US.UTF-8", "OK"}};
    for (const auto& t : aCases) {
        // The 1 overwrites the value that the previous case set.
        setenv("LC_ALL", t.pszLocale, 1);
        // With no language argument the locale decides: only zh_CN gets Chinese, while zh_TW, like
        // en_US, gets English.
        ASSERT_TRUE(InstallManagerTranslation(*qApp));
        EXPECT_EQ(ManagerText("OKButtonTitle"), QString::fromUtf8(t.pszOK)) << t.pszLocale;
    }
}

}  // namespace
