// The real dialogs: window-modal message boxes with plain-text messages
// and buttons titled from the text keys, the change-PIN dialog and the
// certificate window.
#pragma once

#include "manager/ManagerUi.h"

class QtManagerUi : public ManagerUi {
public:
    void ShowAlert(QWidget* pParent, const QString& strTitle, const QString& strMessage) override;
    bool Confirm(QWidget* pParent, const QString& strTitle, const QString& strMessage) override;
    bool AskOldAndNewPIN(QWidget* pParent, long nLeftTimes, char** ppszOldPIN, char** ppszNewPIN) override;
    void ShowCertificate(QWidget* pParent, const _certificateTexts& stTexts) override;
};
