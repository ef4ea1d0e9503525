// The main window: the key set tree and four buttons (Refresh, View
// certificate, Delete container, Change PIN).  What the user is told or
// asked goes through a ManagerUi.
#pragma once

#include <QMainWindow>

#include "core/token/ResultCodes.h"

class CertManagerNode;
class KeySetModel;
class ManagerUi;
class QModelIndex;
class QPushButton;
class QTreeView;

class CertivaWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit CertivaWindow(ManagerUi& ui, QWidget* pParent = nullptr);
    ~CertivaWindow() override;

    KeySetModel* Model() const { return m_pModel; }
    // The node of the selected row, or null.
    CertManagerNode* SelectedNode() const;

    QTreeView* m_nsCertView;
    QPushButton* m_btnModifyPIN;
    QPushButton* m_btnViewCert;
    QPushButton* m_btnRefresh;
    QPushButton* m_btnDeleteContainer;

public slots:
    void clickRefresh();
    void clickViewCert();
    void doubleClickNode(const QModelIndex& index);
    void clickDeleteContainer();
    void clickModifyPIN();

private slots:
    void SelectionChanged();

private:
    // Rebuilds the tree, expands it all and sets the buttons as for no
    // selection (a model reset clears the selection without telling).
    void RebuildTree();
    void ApplyButtonStates(const CertManagerNode* pNode);
    void ShowListingState();
    void ShowCertificateOf(const CertManagerNode& node);

    ManagerUi& m_ui;
    KeySetModel* m_pModel;
};

// Deletes a container's file under its token folder's lock, so that no
// saving write of another process brings it back in between.
RESULT RemoveContainerLocked(const char* pszTokenName, const char* pszContainerName);
