// The change-PIN dialog: the old PIN and the new one twice, in password
// fields, with the tries left.  OK checks the lengths in UTF-8 bytes (the
// unit of the core, C_Login and the PIN prompt) and the repetition before
// it hands the PINs back; Esc, the close button and Cancel cancel.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class ManagerUi;

// Bytes a PIN buffer holds, terminator included.
constexpr int MODIFY_PIN_BUFFER_SIZE = 128;

class ModifyPINDialog : public QDialog {
    Q_OBJECT

public:
    // Input errors are reported through ui.
    ModifyPINDialog(ManagerUi& ui, long nLeftTimes, QWidget* pParent = nullptr);
    ~ModifyPINDialog() override;

    // Window-modal on the parent; returns when the dialog has closed.
    void ShowModalWindowFromParent();
    // False when the user cancelled (out pointers untouched); true with
    // malloc'd copies of both PINs, which the caller wipes and frees.
    bool GetOldAndNewPIN(char** ppszOldPIN, char** ppszNewPIN) const;

    QLineEdit* m_pOriginalText;
    QLineEdit* m_pNewText;
    QLineEdit* m_pRepeatNewText;
    QLabel* m_pPINInfo;

public slots:
    void ClickOK();
    void ClickCancel();
    // Esc and the window's close button end here too.
    void reject() override;
    void done(int nResult) override;

private:
    void WipeBuffers();

    ManagerUi& m_ui;
    char m_szOldPIN[MODIFY_PIN_BUFFER_SIZE];
    char m_szNewPIN[MODIFY_PIN_BUFFER_SIZE];
    bool m_bClickOK = false;
    long m_nLeftTimes;
};
