// The change-PIN dialog: lengths in UTF-8 bytes, the repetition, what it
// hands back, and the ways to cancel.
#include <cstdlib>
#include <cstring>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ManagerFixture.h"
#include "ScriptedUi.h"
#include "manager/ModifyPINDialog.h"

namespace {

// Each test hands this ScriptedUi to the dialogs it builds, so every alert a dialog raises is
// recorded in m_ui.m_vtrAlerts instead of opening a message box, and the test reads the titles and
// messages back from there.
class ModifyPINDialogTest : public ::testing::Test {
protected:
    // Fills the fields and clicks OK.
    void Enter(ModifyPINDialog& dialog, const QString& strOld, const QString& strNew, const QString& strRepeat)
    {
        // The fields are filled with setText rather than typed, so strings a keyboard cannot
        // produce, such as the one holding QChar(0), reach the dialog unchanged.
        dialog.m_pOriginalText->setText(strOld);
        dialog.m_pNewText->setText(strNew);
        dialog.m_pRepeatNewText->setText(strRepeat);
        // The button is found by its object name "OKButton"; if the dialog named it differently,
        // findChild would return null and the click would go nowhere.
        QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    }

    // Shared by every case of a looping test, which is why the loops clear m_vtrAlerts before each
    // new dialog.
    ScriptedUi m_ui;
};

// Plain copies of the two PINs, so Take can free the returned C strings right away and the test
// can compare them afterwards.
struct _pins {
    std::string strOld;
    std::string strNew;
};

// Returns true and fills stPins only when the dialog hands back both PINs. On refusal it also
// checks that both out pointers, which start null, are still null, so a refused dialog has handed
// nothing back.
bool Take(const ModifyPINDialog& dialog, _pins& stPins)
{
    char* pszOld = nullptr;
    char* pszNew = nullptr;
    if (!dialog.GetOldAndNewPIN(&pszOld, &pszNew)) {
        EXPECT_EQ(pszOld, nullptr);
        EXPECT_EQ(pszNew, nullptr);
        return false;
    }
    // The strings are copied before being released with std::free, the same way ScriptedUi's
    // malloc copies are released; the caller owns them.
    stPins = {pszOld, pszNew};
    std::free(pszOld);
    std::free(pszNew);
    return true;
}

// Lengths are bytes, as the core, C_Login and the PIN prompt count them.
TEST_F(ModifyPINDialogTest, LengthsAreUtf8BytesAndTheRepetitionMustMatch)
{
    // Nine characters and nine bytes, which is inside 6 to 16, yet the table expects both the old
    // and the new PIN to be refused with the length message, so an embedded NUL fails the length
    // check.
    const QString strNul = QStringLiteral("1234") + QChar(0) + QStringLiteral("5678");
    // One byte past the upper bound of 16.
    const QString str17 = QStringLiteral("12345678901234567");
    const QString strChinese6 = QStringLiteral("密码密码密码");  // 6 characters, 18 bytes
    const QString strAccents5 = QStringLiteral("ééééé");       // 5 characters, 10 bytes
    const struct {
        const char* pszCase;
        QString strOld;
        QString strNew;
        QString strRepeat;
        const char* pszAlert;  // null: accepted
    } aCases[] = {
        {"old PIN of 5 bytes", "12345", "12345678", "12345678", "The old PIN must be 6 to 16 bytes long."},
        {"old PIN of 18 bytes in 6 characters", strChinese6, "12345678", "12345678",
         "The old PIN must be 6 to 16 bytes long."},
        {"old PIN holding a NUL", strNul, "12345678", "12345678", "The old PIN must be 6 to 16 bytes long."},
        {"new PIN of 17 bytes", "123456", str17, str17, "The new PIN must be 6 to 16 bytes long."},
        {"new PIN holding a NUL", "123456", strNul, strNul, "The new PIN must be 6 to 16 bytes long."},
        {"repetition differing in one character", "123456", "abcdefgh", "abcdefgX",
         "The new PIN and its repetition differ."},
        {"new PIN of 10 bytes in 5 characters", "123456", strAccents5, strAccents5, nullptr},
        {"16 bytes each, new equal to old", "1234567890123456", "1234567890123456", "1234567890123456", nullptr},
    };
    // Each case gets a fresh dialog and an empty alert list, so the size check of 1 counts only
    // this case's alert.
    for (const auto& t : aCases) {
        m_ui.m_vtrAlerts.clear();
        ModifyPINDialog dialog(m_ui, 5);
        // The dialog is shown so that isVisible tells whether OK closed it (accepted) or left it
        // open (refused).
        dialog.show();
        Enter(dialog, t.strOld, t.strNew, t.strRepeat);
        _pins stPins;
        if (t.pszAlert != nullptr) {
            ASSERT_EQ(m_ui.m_vtrAlerts.size(), 1u) << t.pszCase;
            EXPECT_EQ(m_ui.m_vtrAlerts[0].strTitle, "Change PIN") << t.pszCase;
            EXPECT_EQ(m_ui.m_vtrAlerts[0].strMessage, t.pszAlert) << t.pszCase;
            // A refused entry leaves the dialog open with its fields in place, and GetOldAndNewPIN
            // still hands back nothing.
            EXPECT_TRUE(dialog.isVisible()) << t.pszCase << ": stays open for correction";
            EXPECT_FALSE(Take(dialog, stPins)) << t.pszCase;
        } else {
            EXPECT_TRUE(m_ui.m_vtrAlerts.empty()) << t.pszCase;
            EXPECT_FALSE(dialog.isVisible()) << t.pszCase;
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << t.pszCase;
            ASSERT_TRUE(Take(dialog, stPins)) << t.pszCase;
            // toStdString gives UTF-8, so the five accented characters compare as ten bytes: the
            // dialog returns the PINs as UTF-8 bytes, not as characters.
            EXPECT_EQ(stPins.strOld, t.strOld.toStdString()) << t.pszCase;
            EXPECT_EQ(stPins.strNew, t.strNew.toStdString()) << t.pszCase;
            // After an accepted OK, all three fields are empty even though the PINs were already
            // taken, so the texts are not left behind in the closed widget.
            EXPECT_TRUE(dialog.m_pOriginalText->text().isEmpty()) << t.pszCase << ": fields cleared on close";
            EXPECT_TRUE(dialog.m_pNewText->text().isEmpty()) << t.pszCase;
            EXPECT_TRUE(dialog.m_pRepeatNewText->text().isEmpty()) << t.pszCase;
        }
    }
}

// The number passed to the constructor is shown in the tries-left label, and all three fields echo
// as passwords.
TEST_F(ModifyPINDialogTest, TriesLeftAndPasswordFields)
{
    ModifyPINDialog dialog(m_ui, 4);
    EXPECT_EQ(dialog.m_pPINInfo->text(), "Attempts left: 4");
    EXPECT_EQ(dialog.windowTitle(), "Change PIN");
    for (QLineEdit* pField : {dialog.m_pOriginalText, dialog.m_pNewText, dialog.m_pRepeatNewText}) {
        EXPECT_EQ(pField->echoMode(), QLineEdit::Password);
    }
}

// Cancel, Esc and the close button all answer NO, also after an OK that
// an input error stopped.
TEST_F(ModifyPINDialogTest, EveryWayOutButOKCancels)
{
    // Each exit is tried after a failed OK, so the dialog is known to stay usable after an alert
    // and still cancel cleanly.
    const struct {
        const char* pszCase;
        std::function<void(ModifyPINDialog&)> fnLeave;
    } aCases[] = {
        {"Cancel",
         [](ModifyPINDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("CancelButton"), Qt::LeftButton); }},
        {"Esc", [](ModifyPINDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close button", [](ModifyPINDialog& d) { d.close(); }},
    };
    for (const auto& t : aCases) {
        ModifyPINDialog dialog(m_ui, 6);
        dialog.show();
        // The repetition differs in its last character, so this OK is refused and the dialog must
        // still be open (checked on the next line).
        Enter(dialog, "123456", "12345678", "1234567X");
        ASSERT_TRUE(dialog.isVisible()) << t.pszCase;
        // The repetition now matches, so an OK would succeed; leaving by any other way must still
        // answer NO even though the fields are valid.
        dialog.m_pRepeatNewText->setText("12345678");
        t.fnLeave(dialog);
        EXPECT_FALSE(dialog.isVisible()) << t.pszCase;
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << t.pszCase;
        // Non-null markers that are never dereferenced; they show whether GetOldAndNewPIN writes
        // to its out pointers when the dialog was cancelled.
        char* pszOld = reinterpret_cast<char*>(0x1);
        char* pszNew = reinterpret_cast<char*>(0x2);
        EXPECT_FALSE(dialog.GetOldAndNewPIN(&pszOld, &pszNew)) << t.pszCase;
        EXPECT_EQ(pszOld, reinterpret_cast<char*>(0x1)) << t.pszCase << ": out pointers untouched";
        EXPECT_EQ(pszNew, reinterpret_cast<char*>(0x2)) << t.pszCase;
        // The new-PIN field is cleared on a cancel as well as on an accept.
        EXPECT_TRUE(dialog.m_pNewText->text().isEmpty()) << t.pszCase;
    }
}

}  // namespace
