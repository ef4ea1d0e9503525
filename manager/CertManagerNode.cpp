/*
 * Ownership runs downward through unique_ptr, and each child's parent and row are stamped on it as
 * it is appended, so the model finds an index's parent without searching; Clear frees the whole
 * subtree below.
 */
#include "manager/CertManagerNode.h"

#include <utility>

CertManagerNode::CertManagerNode(int64_t nType) : m_nType(nType) {}

CertManagerNode::~CertManagerNode() = default;

CertManagerNode* CertManagerNode::AppendChild(std::unique_ptr<CertManagerNode> pChild)
{
    pChild->m_pParent = this;
    // Read before push_back, so the first child gets row 0.
    pChild->m_nRow = ChildrenCount();
    m_vtrChildren.push_back(std::move(pChild));
    return m_vtrChildren.back().get();
}

CertManagerNode* CertManagerNode::ChildAtIndex(int nIndex) const
{
    if (nIndex < 0 || nIndex >= ChildrenCount()) {
        return nullptr;
    }
    return m_vtrChildren[static_cast<size_t>(nIndex)].get();
}

bool CertManagerNode::IsNodeExpandable() const
{
    return m_nType != NODE_TYPE_CERTIFICATE && !m_vtrChildren.empty();
}

void CertManagerNode::Clear()
{
    m_vtrChildren.clear();
    m_pbyCertData.reset();
    m_nCertDataSize = 0;
}

void CertManagerNode::AdoptCertificate(unsigned char* pbyData, uint32_t nDataSize)
{
    m_pbyCertData.reset(pbyData);
    // A null block records size 0.
    m_nCertDataSize = pbyData != nullptr ? nDataSize : 0;
}
