/*
 * Shows certificate texts in a read-only two-column table, one row per property, with the value
 * cells selectable. A copy action works through the copy shortcut and through the table's context
 * menu; CopySelection writes the selected cells to the clipboard. OK accepts the dialog.
 */
#include "manager/ViewCertDialog.h"

#include <iterator>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "manager/ManagerTexts.h"

ViewCertDialog::ViewCertDialog(const _certificateTexts& stTexts, QWidget* pParent) : QDialog(pParent)
{
    setWindowTitle(ManagerText("ViewCertTitle"));
    // The property labels stay in English; only the column headers and buttons go through
    // ManagerText.
    const std::pair<const char*, QString> aRows[] = {
        {"Subject DN", stTexts.strSubjectDN},
        {"Issuer DN", stTexts.strIssuerDN},
        {"Serial Number", stTexts.strSerialNO},
        {"Not Valid Before", stTexts.strValidFrom},
        {"Not Valid After", stTexts.strValidTo},
    };
    // The row count follows the array, five rows here, so adding an entry adds a row.
    m_pView = new QTableWidget(static_cast<int>(std::size(aRows)), 2, this);
    m_pView->setObjectName(QStringLiteral("CertDetail"));
    m_pView->setHorizontalHeaderLabels({ManagerText("PropertyColumnTitle"), ManagerText("ValueColumnTitle")});
    m_pView->verticalHeader()->hide();
    m_pView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pView->setWordWrap(false);
    int nRow = 0;
    for (const auto& [pszProperty, strValue] : aRows) {
        auto* pProperty = new QTableWidgetItem(QString::fromLatin1(pszProperty));
        // Leaving out Qt::ItemIsEditable keeps the cells read-only, alongside NoEditTriggers.
        pProperty->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* pValue = new QTableWidgetItem(strValue);
        pValue->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // With word wrap off a long DN is cut off in the cell, so the tooltip carries the full
        // value.
        pValue->setToolTip(strValue);
        m_pView->setItem(nRow, 0, pProperty);
        m_pView->setItem(nRow, 1, pValue);
        ++nRow;
    }
    m_pView->resizeColumnToContents(0);
    // Column 0 fits the labels and column 1 takes the rest of the width.
    m_pView->horizontalHeader()->setStretchLastSection(true);

    auto* pCopy = new QAction(this);
    pCopy->setShortcut(QKeySequence::Copy);
    // The shortcut fires while focus is in the table or any of its children.
    pCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(pCopy, &QAction::triggered, this, &ViewCertDialog::CopySelection);
    m_pView->addAction(pCopy);
    // With ActionsContextMenu the right-click menu lists the copy action.
    m_pView->setContextMenuPolicy(Qt::ActionsContextMenu);
    pCopy->setText(ManagerText("CopyTitle"));

    auto* pButtons = new QDialogButtonBox(this);
    QPushButton* pOK = pButtons->addButton(ManagerText("OKButtonTitle"), QDialogButtonBox::AcceptRole);
    pOK->setObjectName(QStringLiteral("OKButton"));
    pOK->setDefault(true);
    connect(pOK, &QPushButton::clicked, this, &ViewCertDialog::ClickOK);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pView);
    pLayout->addWidget(pButtons);
    resize(560, 260);
}

void ViewCertDialog::ShowModalWindowFromParent()
{
    if (parentWidget() != nullptr) {
        setWindowModality(Qt::WindowModal);
    }
    exec();
}

void ViewCertDialog::ClickOK()
{
    accept();
}

void ViewCertDialog::CopySelection()
{
    QStringList vtrLines;
    // Cells are collected row by row, left to right. Selecting both cells of the Subject row and
    // the value cell of the Issuer row gives three lines: "Subject DN", the subject value and the
    // issuer value.
    for (int nRow = 0; nRow < m_pView->rowCount(); ++nRow) {
        for (int nColumn = 0; nColumn < m_pView->columnCount(); ++nColumn) {
            QTableWidgetItem* pItem = m_pView->item(nRow, nColumn);
            if (pItem != nullptr && pItem->isSelected()) {
                vtrLines << pItem->text();
            }
        }
    }
    // With nothing selected the clipboard keeps its contents.
    if (!vtrLines.isEmpty()) {
        QApplication::clipboard()->setText(vtrLines.join(QLatin1Char('\n')));
    }
}
