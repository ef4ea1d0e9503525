// The key set tree as an item model: one column, the root node as the
// single top-level row.  Every rebuild is a model reset, so no view keeps
// an index into freed nodes.
#pragma once

#include <memory>

#include <QAbstractItemModel>
#include <QIcon>

#include "core/token/ResultCodes.h"
#include "manager/CertManagerNode.h"

class KeySetModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit KeySetModel(QObject* pParent = nullptr);
    ~KeySetModel() override;

    // Re-reads the key set; builds the root when there is none.  Returns
    // the listing's code.
    RESULT Rebuild();
    RESULT LastListingResult() const { return m_ulListing; }

    CertManagerNode* NodeFromIndex(const QModelIndex& index) const;
    CertManagerNode* RootNode() const { return m_pRootNode.get(); }
    // The icon of a node: by type, certificates by family.
    QIcon IconForNode(const CertManagerNode& node) const;

    QModelIndex index(int nRow, int nColumn, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::unique_ptr<CertManagerNode> m_pRootNode;
    RESULT m_ulListing = 0;
    QIcon m_pKeysetImage;
    QIcon m_pKeyImage;
    QIcon m_pContainerImage;
    QIcon m_pRSACertImage;
    QIcon m_pSM2CertImage;
};
