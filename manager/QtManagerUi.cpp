/*
 * Implements ManagerUi with modal Qt dialogs made on the stack, each running its own event loop
 * until it closes. PrepareBox gives both message boxes the same title, plain-text message and
 * window modality. AskOldAndNewPIN passes this object to the PIN dialog, so that dialog's input
 * errors show up as this object's alerts.
 */
#include "manager/QtManagerUi.h"

#include <QMessageBox>
#include <QPushButton>

#include "manager/ManagerTexts.h"
#include "manager/ModifyPINDialog.h"
#include "manager/ViewCertDialog.h"

namespace {

// Names, DNs and messages are data, never markup: Qt would otherwise guess
// rich text and render a label such as <img src=...>.
void PrepareBox(QMessageBox& box, QWidget* pParent, const QString& strTitle, const QString& strMessage)
{
    box.setWindowTitle(strTitle);
    box.setTextFormat(Qt::PlainText);
    box.setText(strMessage);
    // Without a parent the box keeps exec's default modality.
    if (pParent != nullptr) {
        box.setWindowModality(Qt::WindowModal);
    }
}

}  // namespace

void QtManagerUi::ShowAlert(QWidget* pParent, const QString& strTitle, const QString& strMessage)
{
    QMessageBox box(pParent);
    PrepareBox(box, pParent, strTitle, strMessage);
    box.setIcon(QMessageBox::Information);
    QPushButton* pOK = box.addButton(ManagerText("OKButtonTitle"), QMessageBox::AcceptRole);
    box.setDefaultButton(pOK);
    // OK is also the escape button, so Esc closes the alert just as OK does.
    box.setEscapeButton(pOK);
    box.exec();
}

bool QtManagerUi::Confirm(QWidget* pParent, const QString& strTitle, const QString& strMessage)
{
    QMessageBox box(pParent);
    PrepareBox(box, pParent, strTitle, strMessage);
    box.setIcon(QMessageBox::Question);
    QPushButton* pYes = box.addButton(ManagerText("YESButtonTitle"), QMessageBox::YesRole);
    QPushButton* pNo = box.addButton(ManagerText("NOButtonTitle"), QMessageBox::NoRole);
    // No is both default and escape, so Enter, Esc or closing the box never count as yes.
    box.setDefaultButton(pNo);
    box.setEscapeButton(pNo);
    box.exec();
    // Only an actual click on YES returns true; closing the box any other way returns false.
    return box.clickedButton() == pYes;
}

bool QtManagerUi::AskOldAndNewPIN(QWidget* pParent, long nLeftTimes, char** ppszOldPIN, char** ppszNewPIN)
{
    ModifyPINDialog dialog(*this, nLeftTimes, pParent);
    dialog.ShowModalWindowFromParent();
    // The dialog is still alive here, so its buffers can be copied out before its destructor wipes
    // them.
    return dialog.GetOldAndNewPIN(ppszOldPIN, ppszNewPIN);
}

void QtManagerUi::ShowCertificate(QWidget* pParent, const _certificateTexts& stTexts)
{
    ViewCertDialog dialog(stTexts, pParent);
    dialog.ShowModalWindowFromParent();
}
