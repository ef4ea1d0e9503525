// The real message boxes and dialogs, driven as a user would: plain-text
// messages, buttons titled from the keys, the certificate window's rows.
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "ManagerFixture.h"
#include "manager/CertivaWindow.h"
#include "manager/KeySetModel.h"
#include "manager/ModifyPINDialog.h"
#include "manager/QtManagerUi.h"
#include "manager/ViewCertDialog.h"

namespace {

// The first visible top-level widget of that type, once it shows.
template <class T>
T* WaitForTopLevel()
{
    // Polls up to 200 times with 10 ms waits, about two seconds in all. qWait runs the event loop,
    // so a dialog that opens meanwhile gets shown. Returns null if no visible widget of type T
    // appears.
    for (int i = 0; i < 200; ++i) {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<T*>(pWidget); p != nullptr && p->isVisible()) {
                return p;
            }
        }
        QTest::qWait(10);
    }
    return nullptr;
}

// Runs fnAct on the next visible T from inside the modal loop that is
// about to start.
template <class T>
void WhenShown(std::function<void(T*)> fnAct)
{
    // The click that opens a modal dialog does not return until that dialog closes. A zero-delay
    // timer queues fnAct, which is captured by value so it outlives this frame, to run from inside
    // that modal loop once it starts processing events.
    QTimer::singleShot(0, [fnAct] { fnAct(WaitForTopLevel<T>()); });
}

// Looks the button up by its visible text, so a match also shows that the buttons carry the titles
// from the text keys. Returns null when no button has that text.
QPushButton* ButtonTitled(QMessageBox* pBox, const QString& strTitle)
{
    for (QAbstractButton* pButton : pBox->buttons()) {
        if (pButton->text() == strTitle) {
            return qobject_cast<QPushButton*>(pButton);
        }
    }
    return nullptr;
}

class RealDialogsTest : public ManagerFixture {
protected:
    // Collects the row of every node that has a parent, from the node up to the root, then
    // descends model indexes by those rows starting at index(0,0). So the model's top row stands
    // for RootNode, and for example a token that is its first child is reached by the path {0}.
    void Select(CertivaWindow& window, const QString& strName)
    {
        CertManagerNode* pNode = FindNode(window.Model()->RootNode(), strName);
        ASSERT_NE(pNode, nullptr);
        std::vector<int> vtrRows;
        for (CertManagerNode* p = pNode; p->m_pParent != nullptr; p = p->m_pParent) {
            vtrRows.insert(vtrRows.begin(), p->m_nRow);
        }
        QModelIndex index = window.Model()->index(0, 0);
        for (int nRow : vtrRows) {
            index = window.Model()->index(nRow, 0, index);
        }
        // ClearAndSelect leaves this one row selected; the window's buttons act on the selection.
        window.m_nsCertView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }

    // The real UI, so real QMessageBox and dialog windows open and must be answered by the queued
    // handlers.
    QtManagerUi m_ui;
};

TEST_F(RealDialogsTest, DeleteConfirmationAndResultArePlainTextWithKeyedButtons)
{
    // The container's name is HTML markup. It must appear literally in the question, which only
    // happens if the box shows plain text.
    const std::string strMarkup = "<img src=x><b>bold</b>";
    ASSERT_NO_FATAL_FAILURE(MakeToken(kDefaultToken));
    ASSERT_NO_FATAL_FAILURE(MakeContainer(kDefaultToken, strMarkup, KEY_TYPE_RSA, {}, {}));
    CertivaWindow window(m_ui);
    window.show();
    Select(window, QString::fromStdString(strMarkup));

    QString strQuestion;
    // Both formats start as RichText, so reading PlainText afterwards shows that the boxes
    // themselves were set to plain text.
    Qt::TextFormat eQuestionFormat = Qt::RichText;
    QString strResult;
    Qt::TextFormat eResultFormat = Qt::RichText;
    // Runs inside the confirmation's modal loop. It arms the second handler before clicking Yes,
    // because the result alert opens its own modal loop inside that same click and would otherwise
    // wait forever.
    WhenShown<QMessageBox>([&](QMessageBox* pBox) {
        ASSERT_NE(pBox, nullptr);
        strQuestion = pBox->text();
        eQuestionFormat = pBox->textFormat();
        EXPECT_EQ(pBox->windowTitle(), "Delete Container");
        // No is the default button, so Enter alone does not delete.
        EXPECT_EQ(pBox->defaultButton(), ButtonTitled(pBox, "No"));
        // The result alert comes after YES, inside the same action.
        WhenShown<QMessageBox>([&](QMessageBox* pResult) {
            ASSERT_NE(pResult, nullptr);
            strResult = pResult->text();
            eResultFormat = pResult->textFormat();
            QTest::mouseClick(ButtonTitled(pResult, "OK"), Qt::LeftButton);
        });
        QTest::mouseClick(ButtonTitled(pBox, "Yes"), Qt::LeftButton);
    });
    // The click returns only after both boxes have been answered by the handlers above.
    QTest::mouseClick(window.m_btnDeleteContainer, Qt::LeftButton);

    // The question is the key's text followed directly by the raw name, markup included.
    EXPECT_EQ(strQuestion,
              QString::fromStdString("Delete this key container and its keys and certificates:" + strMarkup));
    EXPECT_EQ(eQuestionFormat, Qt::PlainText);
    EXPECT_EQ(strResult, "The key container has been deleted.");
    EXPECT_EQ(eResultFormat, Qt::PlainText);
    // The deletion really took place: the first token under the root has no containers left.
    EXPECT_EQ(window.Model()->RootNode()->ChildAtIndex(0)->ChildrenCount(), 0);
}

TEST_F(RealDialogsTest, EscInTheRealChangePINDialogCancels)
{
    ASSERT_NO_FATAL_FAILURE(MakeToken(kDefaultToken));
    CertivaWindow window(m_ui);
    window.show();
    Select(window, kDefaultToken);
    bool bSawDialog = false;
    WhenShown<ModifyPINDialog>([&](ModifyPINDialog* pDialog) {
        ASSERT_NE(pDialog, nullptr);
        bSawDialog = true;
        // A freshly made token reports six attempts left.
        EXPECT_EQ(pDialog->m_pPINInfo->text(), "Attempts left: 6");
        pDialog->m_pOriginalText->setText("908172");
        pDialog->m_pNewText->setText("24681357");
        pDialog->m_pRepeatNewText->setText("24681357");
        // Esc is pressed with valid, matching PINs in the fields, so only the way out decides the
        // result.
        QTest::keyClick(pDialog, Qt::Key_Escape);
    });
    QTest::mouseClick(window.m_btnModifyPIN, Qt::LeftButton);
    EXPECT_TRUE(bSawDialog);
    // WaitForTopLevel polls for about two seconds and must find no message box: a cancel raises
    // neither a success nor a failure alert.
    EXPECT_EQ(WaitForTopLevel<QMessageBox>(), nullptr) << "no alert after a cancel";
}

TEST_F(RealDialogsTest, CertificateWindowListsFiveRowsToCopy)
{
    ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    CertivaWindow window(m_ui);
    window.show();
    // The signature certificate of the "RSA signer" container in the fixture key set.
    Select(window, "RSA(1024)-Signature");
    std::vector<std::pair<QString, QString>> vtrRows;
    QString strCopied;
    WhenShown<ViewCertDialog>([&](ViewCertDialog* pDialog) {
        ASSERT_NE(pDialog, nullptr);
        QTableWidget* pTable = pDialog->m_pView;
        for (int nRow = 0; nRow < pTable->rowCount(); ++nRow) {
            vtrRows.emplace_back(pTable->item(nRow, 0)->text(), pTable->item(nRow, 1)->text());
            // Value cells can be selected and copied but not edited.
            EXPECT_FALSE(pTable->item(nRow, 1)->flags() & Qt::ItemIsEditable);
        }
        // Ctrl+C on the current cell, which is the Subject DN value in row 0, must put exactly
        // that cell's text on the clipboard.
        pTable->setCurrentCell(0, 1);
        QTest::keyClick(pTable, Qt::Key_C, Qt::ControlModifier);
        strCopied = QApplication::clipboard()->text();
        QTest::mouseClick(pDialog->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    });
    QTest::mouseClick(window.m_btnViewCert, Qt::LeftButton);
    ASSERT_EQ(vtrRows.size(), 5u);
    const char* apszProperties[] = {"Subject DN", "Issuer DN", "Serial Number", "Not Valid Before",
                                    "Not Valid After"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(vtrRows[i].first, apszProperties[i]);
        EXPECT_FALSE(vtrRows[i].second.isEmpty()) << apszProperties[i];
    }
    // The subject is written as comma-separated attribute=value pairs in the order they appear in
    // the fixture certificate.
    EXPECT_EQ(vtrRows[0].second, "CN=Bob RSA, O=Velmoray");
    EXPECT_EQ(strCopied, "CN=Bob RSA, O=Velmoray");
}

}  // namespace
