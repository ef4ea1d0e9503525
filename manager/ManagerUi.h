// Everything the main window asks the user goes through this interface:
// the real one shows message boxes and dialogs, tests record the texts
// and script the answers.
#pragma once

#include <QString>

#include "manager/CertificateFacts.h"

class QWidget;

class ManagerUi {
public:
    virtual ~ManagerUi() = default;

    // A message with one OK button.
    virtual void ShowAlert(QWidget* pParent, const QString& strTitle, const QString& strMessage) = 0;
    // A question answered YES (true) or NO; NO is the default and Esc.
    virtual bool Confirm(QWidget* pParent, const QString& strTitle, const QString& strMessage) = 0;
    // The change-PIN dialog.  True with malloc'd copies of the old and the
    // new PIN, which the caller wipes and frees; false when cancelled (the
    // out pointers untouched).
    virtual bool AskOldAndNewPIN(QWidget* pParent, long nLeftTimes, char** ppszOldPIN, char** ppszNewPIN) = 0;
    // The certificate window; returns when it has closed.
    virtual void ShowCertificate(QWidget* pParent, const _certificateTexts& stTexts) = 0;
};
