/*
 * Presents the node tree to Qt's views as one column: each index carries its CertManagerNode
 * pointer, the top level holds only the root at row 0, and parent() is answered from the node's
 * stored parent and row. Rebuild wraps the re-listing in a model reset, so views drop every old
 * index before nodes are freed or replaced.
 */
#include "manager/KeySetModel.h"

#include "manager/KeySetTree.h"
#include "manager/ManagerIcons.h"

KeySetModel::KeySetModel(QObject* pParent)
    : QAbstractItemModel(pParent),
      m_pKeysetImage(KeysetIcon()),
      m_pKeyImage(KeyIcon()),
      m_pContainerImage(ContainerIcon()),
      m_pRSACertImage(RSACertIcon()),
      m_pSM2CertImage(SM2CertIcon())
{
    // The listing result is kept for LastListingResult even when no root could be built.
    m_pRootNode = GetRootNode(&m_ulListing);
}

KeySetModel::~KeySetModel() = default;

RESULT KeySetModel::Rebuild()
{
    beginResetModel();
    // Without a root the whole tree is built again; with one it is updated in place, so the root
    // pointer stays the same.
    if (!m_pRootNode) {
        m_pRootNode = GetRootNode(&m_ulListing);
    } else {
        m_ulListing = UpdateRootNode(m_pRootNode.get());
    }
    endResetModel();
    return m_ulListing;
}

CertManagerNode* KeySetModel::NodeFromIndex(const QModelIndex& index) const
{
    // An index from another model would carry a pointer that is not a node, so it is refused.
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    return static_cast<CertManagerNode*>(index.internalPointer());
}

QIcon KeySetModel::IconForNode(const CertManagerNode& node) const
{
    switch (node.m_nType) {
    case NODE_TYPE_KEYSET:
        return m_pKeysetImage;
    case NODE_TYPE_TOKEN:
        return m_pKeyImage;
    case NODE_TYPE_CONTAINER:
        return m_pContainerImage;
    case NODE_TYPE_CERTIFICATE:
        if (node.m_nCertType == CERT_TYPE_RSA) {
            return m_pRSACertImage;
        }
        if (node.m_nCertType == CERT_TYPE_SM2) {
            return m_pSM2CertImage;
        }
        // A certificate without a family gets no icon.
        return QIcon();
    default:
        return QIcon();
    }
}

QModelIndex KeySetModel::index(int nRow, int nColumn, const QModelIndex& parent) const
{
    if (nColumn != 0 || nRow < 0) {
        return QModelIndex();
    }
    if (!parent.isValid()) {
        // Only row 0 exists at top level, and none without a root.
        if (nRow != 0 || !m_pRootNode) {
            return QModelIndex();
        }
        return createIndex(0, 0, m_pRootNode.get());
    }
    CertManagerNode* pParent = NodeFromIndex(parent);
    CertManagerNode* pChild = pParent != nullptr ? pParent->ChildAtIndex(nRow) : nullptr;
    return pChild != nullptr ? createIndex(nRow, 0, pChild) : QModelIndex();
}

QModelIndex KeySetModel::parent(const QModelIndex& child) const
{
    CertManagerNode* pNode = NodeFromIndex(child);
    if (pNode == nullptr || pNode->m_pParent == nullptr) {
        return QModelIndex();
    }
    CertManagerNode* pParent = pNode->m_pParent;
    // The root has no parent and sits at row 0; any other parent reports its own m_nRow, e.g. a
    // token at row 1 under the root.
    return createIndex(pParent->m_pParent != nullptr ? pParent->m_nRow : 0, 0, pParent);
}

int KeySetModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return m_pRootNode ? 1 : 0;
    }
    // Only column 0 has children.
    if (parent.column() != 0) {
        return 0;
    }
    CertManagerNode* pNode = NodeFromIndex(parent);
    return pNode != nullptr ? pNode->ChildrenCount() : 0;
}

int KeySetModel::columnCount(const QModelIndex& /*parent*/) const
{
    return 1;
}

bool KeySetModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return m_pRootNode != nullptr;
    }
    CertManagerNode* pNode = NodeFromIndex(parent);
    // Certificate nodes never show an expander.
    return pNode != nullptr && pNode->IsNodeExpandable();
}

QVariant KeySetModel::data(const QModelIndex& index, int nRole) const
{
    CertManagerNode* pNode = NodeFromIndex(index);
    if (pNode == nullptr) {
        return QVariant();
    }
    if (nRole == Qt::DisplayRole) {
        return pNode->m_strName;
    }
    if (nRole == Qt::DecorationRole) {
        QIcon icon = IconForNode(*pNode);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    return QVariant();
}

Qt::ItemFlags KeySetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Items are selectable but never editable.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
