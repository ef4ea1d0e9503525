// One node of the key set tree: the key set (root), a token, a key
// container or a certificate.  A node owns its children and, for a
// certificate, the certificate bytes; it knows its parent and its row
// there, which the view's model needs to walk upwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

enum CertManagerNodeType : int64_t {
    NODE_TYPE_KEYSET = 0,
    NODE_TYPE_TOKEN = 1,
    NODE_TYPE_CONTAINER = 2,
    NODE_TYPE_CERTIFICATE = 3,
};

// certType of a certificate node.  A certificate whose key is neither RSA
// nor SM2, or that does not parse, has no family.
constexpr int CERT_TYPE_RSA = 0;
constexpr int CERT_TYPE_SM2 = 1;
constexpr int CERT_TYPE_UNKNOWN = -1;

class CertManagerNode {
public:
    explicit CertManagerNode(int64_t nType);
    virtual ~CertManagerNode();
    CertManagerNode(const CertManagerNode&) = delete;
    CertManagerNode& operator=(const CertManagerNode&) = delete;

    // Appends a child and makes this node its parent; returns it.
    CertManagerNode* AppendChild(std::unique_ptr<CertManagerNode> pChild);
    int ChildrenCount() const { return static_cast<int>(m_vtrChildren.size()); }
    // Null when the index is out of range.
    CertManagerNode* ChildAtIndex(int nIndex) const;
    // Types 0, 1 and 2 with at least one child.
    bool IsNodeExpandable() const;
    // Drops the children (and with them their certificate bytes) and this
    // node's certificate bytes.
    void Clear();

    // Takes over an array-new certificate block.
    void AdoptCertificate(unsigned char* pbyData, uint32_t nDataSize);
    const unsigned char* CertData() const { return m_pbyCertData.get(); }
    uint32_t CertDataSize() const { return m_nCertDataSize; }

    int64_t m_nType;
    // The text shown in the tree.
    QString m_strName;
    // Token and container nodes: the name as the key set holds it, bytes
    // for every core call (it may not survive a trip through QString).
    QByteArray m_baName;
    // The token the node belongs to, as bytes; empty for the root.
    QByteArray m_baTokenName;
    CertManagerNode* m_pParent = nullptr;
    // The node's position among its parent's children.
    int m_nRow = 0;
    int m_nCertType = CERT_TYPE_UNKNOWN;
    int m_nKeyLength = 0;

private:
    std::vector<std::unique_ptr<CertManagerNode>> m_vtrChildren;
    std::unique_ptr<unsigned char[]> m_pbyCertData;
    uint32_t m_nCertDataSize = 0;
};
