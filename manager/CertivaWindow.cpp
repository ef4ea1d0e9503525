/*
 * Shows the key set tree from KeySetModel, enables one action button per selected node type, and
 * routes every prompt and message through ManagerUi. Each action copies what it needs from the
 * selected node before any dialog, works through the token core, and deletion then rebuilds the
 * tree so it matches the files on disk. The core is started in the constructor before the model
 * lists the key set.
 */
#include "manager/CertivaWindow.h"

#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/crypto/SecretMemory.h"
#include "core/storage/Container.h"
#include "core/storage/TokenFolderLock.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"
#include "manager/CertManagerNode.h"
#include "manager/CertificateFacts.h"
#include "manager/KeySetModel.h"
#include "manager/ManagerIcons.h"
#include "manager/ManagerStartup.h"
#include "manager/ManagerTexts.h"
#include "manager/ManagerUi.h"

namespace {

// A malloc'd PIN from the dialog: wiped and freed on every path.
class DialogPIN {
public:
    DialogPIN() = default;
    // Zeroes the bytes up to the terminator before freeing; a null pointer, as after a cancelled
    // or never-called dialog, skips both.
    ~DialogPIN()
    {
        if (m_pszText != nullptr) {
            CipherSecureZero(m_pszText, std::strlen(m_pszText));
            std::free(m_pszText);
        }
    }
    DialogPIN(const DialogPIN&) = delete;
    DialogPIN& operator=(const DialogPIN&) = delete;
    // Hands the dialog the place to store its buffer; the destructor then owns whatever was stored
    // there.
    char** Out() { return &m_pszText; }
    const char* Get() const { return m_pszText; }

private:
    char* m_pszText = nullptr;
};

// The object name is fixed Latin-1 text, while the caption comes from the translated table.
QPushButton* NewButton(const char* pszKey, const char* pszObjectName, QWidget* pParent)
{
    auto* pButton = new QPushButton(ManagerText(pszKey), pParent);
    pButton->setObjectName(QString::fromLatin1(pszObjectName));
    return pButton;
}

}  // namespace

RESULT RemoveContainerLocked(const char* pszTokenName, const char* pszContainerName)
{
    static const char* const kFn = "CertivaWindow::clickDeleteContainer";
    // The lock lives until return, so the removal happens while the token folder is held; a failed
    // lock stops before any file is touched.
    TokenFolderLock lock;
    RESULT ulResult = lock.LockToken(pszTokenName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "TokenFolderLock", ulResult);
    }
    ulResult = Container::RemoveContainerFile(pszTokenName, pszContainerName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "RemoveContainerFile", ulResult);
    }
    TraceStepSuccess(kFn, "RemoveContainerFile");
    return 0;
}

CertivaWindow::CertivaWindow(ManagerUi& ui, QWidget* pParent) : QMainWindow(pParent), m_ui(ui)
{
    // Started before the model is created, because KeySetModel's constructor already lists the key
    // set.
    StartManagerCore();
    setWindowTitle(ManagerText("CertivaTitle"));
    setWindowIcon(KeysetIcon());

    m_pModel = new KeySetModel(this);
    m_nsCertView = new QTreeView(this);
    m_nsCertView->setObjectName(QStringLiteral("CertificateColumn"));
    m_nsCertView->setModel(m_pModel);
    m_nsCertView->setHeaderHidden(true);
    m_nsCertView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_nsCertView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Double-click is left to doubleClickNode, which opens certificates, instead of toggling
    // expansion.
    m_nsCertView->setExpandsOnDoubleClick(false);
    m_nsCertView->setIconSize(QSize(20, 20));

    m_btnRefresh = NewButton("RefreshButtonTitle", "Refresh", this);
    m_btnViewCert = NewButton("ViewCertButtonTitle", "ViewCert", this);
    m_btnDeleteContainer = NewButton("DeleteContainerButtonTitle", "DeleteContainer", this);
    m_btnModifyPIN = NewButton("ModifyPINButtonTitle", "ModifyPIN", this);

    auto* pButtons = new QHBoxLayout;
    pButtons->addWidget(m_btnRefresh);
    pButtons->addStretch(1);
    pButtons->addWidget(m_btnViewCert);
    pButtons->addWidget(m_btnDeleteContainer);
    pButtons->addWidget(m_btnModifyPIN);
    auto* pCentral = new QWidget(this);
    auto* pLayout = new QVBoxLayout(pCentral);
    pLayout->addWidget(m_nsCertView);
    pLayout->addLayout(pButtons);
    setCentralWidget(pCentral);

    connect(m_btnRefresh, &QPushButton::clicked, this, &CertivaWindow::clickRefresh);
    connect(m_btnViewCert, &QPushButton::clicked, this, &CertivaWindow::clickViewCert);
    connect(m_btnDeleteContainer, &QPushButton::clicked, this, &CertivaWindow::clickDeleteContainer);
    connect(m_btnModifyPIN, &QPushButton::clicked, this, &CertivaWindow::clickModifyPIN);
    connect(m_nsCertView, &QTreeView::doubleClicked, this, &CertivaWindow::doubleClickNode);
    connect(m_nsCertView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CertivaWindow::SelectionChanged);

    m_nsCertView->expandAll();
    // With nothing selected yet, only Refresh starts enabled.
    ApplyButtonStates(nullptr);
    ShowListingState();
    resize(520, 420);
}

CertivaWindow::~CertivaWindow() = default;

CertManagerNode* CertivaWindow::SelectedNode() const
{
    const QModelIndexList vtrRows = m_nsCertView->selectionModel()->selectedRows();
    if (vtrRows.isEmpty()) {
        return nullptr;
    }
    return m_pModel->NodeFromIndex(vtrRows.first());
}

void CertivaWindow::ApplyButtonStates(const CertManagerNode* pNode)
{
    // -1 matches no node type, so every type-specific button is disabled when nothing is selected.
    const int64_t nType = pNode != nullptr ? pNode->m_nType : -1;
    m_btnModifyPIN->setEnabled(nType == NODE_TYPE_TOKEN);
    m_btnViewCert->setEnabled(nType == NODE_TYPE_CERTIFICATE);
    m_btnDeleteContainer->setEnabled(nType == NODE_TYPE_CONTAINER);
    m_btnRefresh->setEnabled(true);
}

void CertivaWindow::SelectionChanged()
{
    ApplyButtonStates(SelectedNode());
}

void CertivaWindow::ShowListingState()
{
    const RESULT ulListing = m_pModel->LastListingResult();
    if (ulListing != 0) {
        // A failed listing shows the text with the code as eight lowercase hex digits, e.g. a
        // result of 0x1a gives "... (0x0000001a)".
        statusBar()->showMessage(
            QStringLiteral("%1 (0x%2)").arg(ManagerText("ListKeySetFailed")).arg(ulListing, 8, 16, QLatin1Char('0')));
    } else {
        statusBar()->clearMessage();
    }
}

void CertivaWindow::RebuildTree()
{
    // A model reset collapses the view and drops the selection, hence the expansion and button
    // reset after it.
    m_pModel->Rebuild();
    m_nsCertView->expandAll();
    ApplyButtonStates(nullptr);
    ShowListingState();
}

void CertivaWindow::clickRefresh()
{
    RebuildTree();
}

void CertivaWindow::ShowCertificateOf(const CertManagerNode& node)
{
    // The texts are made before the window opens; nothing of the node is
    // used once it is open.
    const _certificateTexts stTexts = GetCertificateTexts(node.CertData(), node.CertDataSize());
    m_ui.ShowCertificate(this, stTexts);
}

void CertivaWindow::clickViewCert()
{
    const CertManagerNode* pNode = SelectedNode();
    // Checked again because the slot is public and may run with any selection.
    if (pNode == nullptr || pNode->m_nType != NODE_TYPE_CERTIFICATE) {
        return;
    }
    ShowCertificateOf(*pNode);
}

void CertivaWindow::doubleClickNode(const QModelIndex& index)
{
    const CertManagerNode* pNode = m_pModel->NodeFromIndex(index);
    if (pNode == nullptr || pNode->m_nType != NODE_TYPE_CERTIFICATE) {
        return;
    }
    ShowCertificateOf(*pNode);
}

void CertivaWindow::clickDeleteContainer()
{
    const QString strTitle = ManagerText("DeleteContainer");
    const CertManagerNode* pNode = SelectedNode();
    if (pNode != nullptr && pNode->m_nType == NODE_TYPE_CONTAINER) {
        // Copies: the confirmation runs an event loop that may rebuild the
        // tree and free the node.
        const QByteArray baTokenName = pNode->m_baTokenName;
        const QByteArray baContainerName = pNode->m_baName;
        const QString strShownName = pNode->m_strName;
        // Nulled so nothing below can reach the node after the confirmation's event loop.
        pNode = nullptr;
        const QString strQuestion = QStringLiteral("%1:%2").arg(ManagerText("ConfirmDeleteContainer"), strShownName);
        if (m_ui.Confirm(this, strTitle, strQuestion)) {
            // The byte names are passed, not the shown QString, so the core gets each name exactly
            // as it was listed.
            const RESULT ulResult = RemoveContainerLocked(baTokenName.constData(), baContainerName.constData());
            m_ui.ShowAlert(this, strTitle,
                           ManagerText(ulResult == 0 ? "DeleteContainerSuccess" : "DeleteContainerFailed"));
        }
    }
    // Runs on every path, also after a cancel or a non-container selection, so the tree is read
    // again from disk.
    RebuildTree();
}

void CertivaWindow::clickModifyPIN()
{
    const QString strTitle = ManagerText("ModifyPIN");
    const CertManagerNode* pNode = SelectedNode();
    if (pNode == nullptr || pNode->m_nType != NODE_TYPE_TOKEN) {
        return;
    }
    // Copied before any dialog, as with deletion, so the node may go away during the prompts.
    const QByteArray baTokenName = pNode->m_baTokenName;
    pNode = nullptr;

    int nLeftTimes = 0;
    // The tries left are read before asking, so a locked token is refused without showing the PIN
    // dialog.
    if (TokenHandle::GetPINInfo(baTokenName.constData(), &nLeftTimes) != 0) {
        m_ui.ShowAlert(this, strTitle, ManagerText("GetPINInfoFailed"));
        return;
    }
    if (nLeftTimes < 1) {
        m_ui.ShowAlert(this, strTitle, ManagerText("PINLocked"));
        return;
    }
    // Declared before the dialog so both PINs are wiped and freed on every return below, including
    // a cancel.
    DialogPIN stOldPIN;
    DialogPIN stNewPIN;
    if (!m_ui.AskOldAndNewPIN(this, nLeftTimes, stOldPIN.Out(), stNewPIN.Out())) {
        return;
    }
    if (TokenHandle::ChangePIN(baTokenName.constData(), stOldPIN.Get(), stNewPIN.Get()) == 0) {
        m_ui.ShowAlert(this, strTitle, ManagerText("ModifyPINSuccess"));
        return;
    }
    // After a failed change the count is read again so the message shows the tries left now; e.g.
    // 3 before a wrong old PIN may have become 2.
    if (TokenHandle::GetPINInfo(baTokenName.constData(), &nLeftTimes) != 0) {
        m_ui.ShowAlert(this, strTitle, ManagerText("ModifyPINFailed"));
        return;
    }
    const QString strMessage = QStringLiteral("%1 %2 : %3!")
                                   .arg(ManagerText("ModifyPINFailed"), ManagerText("LeftTimes"),
                                        QString::number(nLeftTimes));
    m_ui.ShowAlert(this, strTitle, strMessage);
}
