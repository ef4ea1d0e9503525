// The key set tree: its shape and captions from one listing, names that
// are bytes, certificate captions, and listings that fail.
#include <filesystem>
#include <fstream>

#include <QSignalSpy>
#include <QTreeView>

#include "ManagerFixture.h"
#include "manager/CertCaption.h"
#include "manager/KeySetModel.h"
#include "manager/KeySetTree.h"
#include "manager/NodeName.h"

namespace {

namespace fs = std::filesystem;

// Each test starts in the throwaway home that ManagerFixture enters. Only tests that need tokens
// call BuildKeySet.
class KeySetTreeTest : public ManagerFixture {};

TEST_F(KeySetTreeTest, ShapeFromOneListing)
{
    ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    // Starts nonzero so the assertion proves GetRootNode wrote the listing result back, rather
    // than leaving the value untouched.
    RESULT ulListing = 1;
    std::unique_ptr<CertManagerNode> pRoot = GetRootNode(&ulListing);
    ASSERT_EQ(ulListing, 0u);
    EXPECT_EQ(pRoot->m_nType, NODE_TYPE_KEYSET);
    // The count comes from the two tokens BuildKeySet makes, kDefaultToken and kSecondToken,
    // giving "2 token(s)".
    EXPECT_EQ(pRoot->m_strName, "Velmoray Key Set : 2 token(s)");
    // The key set node belongs to no token, so its token bytes stay empty. Token and container
    // nodes carry their token's name.
    EXPECT_TRUE(pRoot->m_baTokenName.isEmpty());
    ASSERT_EQ(ChildNames(pRoot.get()), (std::vector<QString>{kDefaultToken, kSecondToken}));

    CertManagerNode* pToken = pRoot->ChildAtIndex(0);
    EXPECT_EQ(pToken->m_nType, NODE_TYPE_TOKEN);
    EXPECT_EQ(pToken->m_baTokenName, QByteArray(kDefaultToken));
    EXPECT_EQ(pToken->m_pParent, pRoot.get());
    // The data container is not shown; the listing orders by file name.
    std::vector<QString> vtrContainers = ChildNames(pToken);
    // Sorted because the shown order follows file names, not captions. BuildKeySet also makes a
    // fifth container, "Data", which must not appear because it is a data container.
    std::sort(vtrContainers.begin(), vtrContainers.end());
    EXPECT_EQ(vtrContainers, (std::vector<QString>{"0xA1B2", "Both", "No certificate", "RSA signer"}));
    // Each container's m_nRow equals its index under the token. Model indexes are built from that
    // row.
    for (int i = 0; i < pToken->ChildrenCount(); ++i) {
        EXPECT_EQ(pToken->ChildAtIndex(i)->m_nRow, i);
        EXPECT_EQ(pToken->ChildAtIndex(i)->m_baTokenName, QByteArray(kDefaultToken));
    }

    // Signature slot first; without keyUsage the word is the slot's.
    CertManagerNode* pBoth = FindNode(pRoot.get(), "Both");
    // sm2NoKeyUsage sits in the signature slot and is captioned from that slot. sm2Exchange sits
    // in the exchange slot and is captioned from its keyEncipherment usage.
    EXPECT_EQ(ChildNames(pBoth), (std::vector<QString>{"SM2(256)-Signature", "SM2(256)-Exchange"}));
    EXPECT_TRUE(pBoth->IsNodeExpandable());
    const CertManagerNode* pCert = pBoth->ChildAtIndex(1);
    EXPECT_EQ(pCert->m_nType, NODE_TYPE_CERTIFICATE);
    EXPECT_EQ(pCert->m_nCertType, CERT_TYPE_SM2);
    EXPECT_EQ(pCert->m_nKeyLength, 256);
    EXPECT_FALSE(pCert->IsNodeExpandable());
    // The node keeps the certificate's bytes unchanged: they must equal what MakeContainer wrote.
    EXPECT_EQ(Bytes(pCert->CertData(), pCert->CertData() + pCert->CertDataSize()), FixtureCerts().sm2Exchange);

    EXPECT_EQ(ChildNames(FindNode(pRoot.get(), "RSA signer")), std::vector<QString>{"RSA(1024)-Signature"});
    // A container without certificates has no children, so it is a leaf.
    EXPECT_FALSE(FindNode(pRoot.get(), "No certificate")->IsNodeExpandable());
    EXPECT_FALSE(pRoot->ChildAtIndex(1)->IsNodeExpandable()) << "a token without containers is a leaf";
    // Indexes past the last token or below zero give nullptr instead of failing.
    EXPECT_EQ(pRoot->ChildAtIndex(5), nullptr);
    EXPECT_EQ(pRoot->ChildAtIndex(-1), nullptr);

    // The binary name is kept as bytes for the core.
    const CertManagerNode* pBinary = FindNode(pRoot.get(), "0xA1B2");
    // The raw bytes of kBinaryName are kept in m_baName; "0xA1B2" is only the caption.
    EXPECT_EQ(pBinary->m_baName, QByteArray(kBinaryName.data(), 2));
}

// The family comes from the certificate's own key and the word from its
// key usage, else from its slot; a certificate that does not parse shows
// the word alone.
TEST_F(KeySetTreeTest, CertificateCaptions)
{
    const _fixtureCerts& c = FixtureCerts();
    // Five bytes that do not parse as a certificate.
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The slot decides the word only when the certificate has no keyUsage. For example,
    // rsa1024Sign is read from the exchange slot yet shows "Signature", because its keyUsage is
    // digitalSignature.
    const struct {
        const char* pszCase;
        const Bytes& cert;
        int nSlot;
        const char* pszCaption;
        int nCertType;
        int nKeyLength;
    } aCases[] = {
        {"RSA-1024 signing", c.rsa1024Sign, AT_KEYEXCHANGE, "RSA(1024)-Signature", CERT_TYPE_RSA, 1024},
        {"SM2 encipherment", c.sm2Exchange, AT_SIGNATURE, "SM2(256)-Exchange", CERT_TYPE_SM2, 256},
        {"SM2 without keyUsage, signature slot", c.sm2NoKeyUsage, AT_SIGNATURE, "SM2(256)-Signature", CERT_TYPE_SM2,
         256},
        {"SM2 without keyUsage, exchange slot", c.sm2NoKeyUsage, AT_KEYEXCHANGE, "SM2(256)-Exchange", CERT_TYPE_SM2,
         256},
        {"RSA key issued by an SM2 authority", c.rsa2048BySm2, AT_SIGNATURE, "RSA(2048)-Exchange", CERT_TYPE_RSA, 2048},
        {"not a certificate", garbage, AT_KEYEXCHANGE, "Exchange", CERT_TYPE_UNKNOWN, 0},
    };
    for (const auto& t : aCases) {
        // rsa2048BySm2 checks that the family and length come from the subject key (RSA, 2048) and
        // not from the SM2 issuer. garbage gives CERT_TYPE_UNKNOWN, length 0 and just "Exchange".
        const _certCaption stCaption = GetCertInfo(t.cert.data(), static_cast<uint32_t>(t.cert.size()), t.nSlot);
        EXPECT_EQ(stCaption.strCaption, t.pszCaption) << t.pszCase;
        EXPECT_EQ(stCaption.nCertType, t.nCertType) << t.pszCase;
        EXPECT_EQ(stCaption.nKeyLength, t.nKeyLength) << t.pszCase;
    }
}

TEST_F(KeySetTreeTest, NamesShownAsTextOnlyWhenTheyAreText)
{
    // Text that is printable UTF-8 is shown as it is. Control bytes (0x01, 0x7F, tab), a
    // zero-width space, a byte order mark and an overlong sequence instead become "0x" plus
    // uppercase hex of every byte. For example, "ab\x7F" is 61 62 7F, shown as "0x61627F".
    const struct {
        QByteArray baName;
        const char* pszShown;
    } aCases[] = {
        {"Alice", "Alice"},
        {"\xE5\xAF\x86\xE9\x92\xA5", "密钥"},
        {QByteArray("\x01", 1), "0x01"},
        {"\xA1\xB2", "0xA1B2"},
        {"ab\x7F", "0x61627F"},
        {"\xE2\x80\x8Bzero width", "0xE2808B7A65726F207769647468"},
        {"\xEF\xBB\xBFmark", "0xEFBBBF6D61726B"},
        {"\xC0\xAF", "0xC0AF"},
        {"tab\there", "0x7461620968657265"},
    };
    for (const auto& t : aCases) {
        // The failure message prints the name in hex so the failing case can be told apart.
        EXPECT_EQ(NodeDisplayName(t.baName), QString::fromUtf8(t.pszShown)) << t.baName.toHex().constData();
    }
}

TEST_F(KeySetTreeTest, EmptyKeySetSaysNoDevice)
{
    // No BuildKeySet here, so the listing finds no tokens and the caption says "no token".
    std::unique_ptr<CertManagerNode> pRoot = GetRootNode();
    EXPECT_EQ(pRoot->m_strName, "Velmoray Key Set : no token");
    EXPECT_EQ(pRoot->ChildrenCount(), 0);
    // A null root is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(UpdateRootNode(nullptr), ERROR_INVALID_PARAMETER);
}

// A listing that fails is not an empty key set, and the next good one
// rebuilds the tree: the root exists either way.
TEST_F(KeySetTreeTest, FailedListingLeavesARootThatRefreshFills)
{
    const std::string strKeySet = KeySetPath();
    fs::create_directories(fs::path(strKeySet).parent_path());
    // A plain file where the key set folder belongs makes the listing fail.
    std::ofstream(strKeySet) << "not a folder";

    KeySetModel model;
    // The model lists on construction and keeps the nonzero error from that failed listing.
    EXPECT_NE(model.LastListingResult(), 0u);
    ASSERT_NE(model.RootNode(), nullptr);
    // A failed listing shows the bare caption, unlike "no token". The root is still the single top
    // row and has no children.
    EXPECT_EQ(model.RootNode()->m_strName, "Velmoray Key Set");
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

    fs::remove(strKeySet);
    ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    // The spy is made just before Rebuild so exactly the one reset it causes is counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(model.Rebuild(), 0u);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.RootNode()->m_strName, "Velmoray Key Set : 2 token(s)");
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);
}

// Parent and index agree at every level, icons follow type and family.
TEST_F(KeySetTreeTest, ModelWalksUpAndDown)
{
    ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    KeySetModel model;
    // The model has a single top row, the root, and a single column; other positions give invalid
    // indexes.
    const QModelIndex root = model.index(0, 0);
    EXPECT_FALSE(model.parent(root).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    int nCertificates = 0;
    // std::function lets the lambda call itself. It checks every row below root: parent matches,
    // the caption is the display text, nothing is editable, certificates have no children, and
    // each row has an icon.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int nRow = 0; nRow < model.rowCount(parent); ++nRow) {
            const QModelIndex child = model.index(nRow, 0, parent);
            ASSERT_TRUE(child.isValid());
            EXPECT_EQ(model.parent(child), parent);
            const CertManagerNode* pNode = model.NodeFromIndex(child);
            EXPECT_EQ(model.data(child).toString(), pNode->m_strName);
            EXPECT_FALSE(model.flags(child) & Qt::ItemIsEditable);
            if (pNode->m_nType == NODE_TYPE_CERTIFICATE) {
                ++nCertificates;
                EXPECT_FALSE(model.hasChildren(child));
            }
            EXPECT_FALSE(model.data(child, Qt::DecorationRole).isNull()) << pNode->m_strName.toStdString();
            walk(child);
        }
    };
    walk(root);
    // Three certificates: two under "Both" and one under "RSA signer".
    EXPECT_EQ(nCertificates, 3);
    const QIcon rsa = model.IconForNode(*FindNode(model.RootNode(), "RSA(1024)-Signature"));
    const QIcon sm2 = model.IconForNode(*FindNode(model.RootNode(), "SM2(256)-Exchange"));
    ASSERT_FALSE(rsa.pixmap(16).isNull());
    ASSERT_FALSE(sm2.pixmap(16).isNull());
    // The icons are compared by rendered image: RSA and SM2 must look different.
    EXPECT_NE(rsa.pixmap(16).toImage(), sm2.pixmap(16).toImage());
}

}  // namespace
