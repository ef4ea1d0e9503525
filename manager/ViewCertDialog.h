// The certificate window: five rows (Subject DN, Issuer DN, Serial Number,
// Not Valid Before, Not Valid After) whose values can be selected and
// copied.  RSA certificates open it too.
#pragma once

#include <QDialog>

#include "manager/CertificateFacts.h"

class QTableWidget;

class ViewCertDialog : public QDialog {
    Q_OBJECT

public:
    ViewCertDialog(const _certificateTexts& stTexts, QWidget* pParent = nullptr);

    // Window-modal on the parent; returns when the window has closed.
    void ShowModalWindowFromParent();

    QTableWidget* m_pView;

public slots:
    void ClickOK();
    // The selected values, one per line, to the clipboard.
    void CopySelection();
};
