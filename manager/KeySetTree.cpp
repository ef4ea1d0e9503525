/*
 * Turns the core's key set listing into a node tree. The root holds one token node per listed
 * token, each token one container node per container, and each container up to two certificate
 * children, signature first and then exchange. UpdateRootNode empties the root, lists, builds the
 * subtree and then sets the caption from the listing's code. GetRootNode does the same for a
 * freshly made root. The listing lives in a KeyContextList for the length of UpdateRootNode, so
 * certificate bytes are moved out of it into nodes before it is released.
 */
#include "manager/KeySetTree.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/token/DeviceHandle.h"
#include "core/token/Records.h"
#include "core/trace/TraceStep.h"
#include "manager/CertCaption.h"
#include "manager/ManagerTexts.h"
#include "manager/NodeName.h"

namespace {

// Releases the listing on every path, whatever it holds.
class KeyContextList {
public:
    KeyContextList() = default;
    // Whatever GetAllKeyContext put into the vector is handed back when the list leaves scope,
    // after a failed listing as well as after a good one.
    ~KeyContextList() { DeviceHandle::ClearAllKeyContext(m_vtrList); }
    KeyContextList(const KeyContextList&) = delete;
    KeyContextList& operator=(const KeyContextList&) = delete;
    std::vector<_KEY_CONTEXT>& Get() { return m_vtrList; }

private:
    std::vector<_KEY_CONTEXT> m_vtrList;
};

QByteArray FieldBytes(const char* pszField)
{
    // strnlen stops at the first NUL or after MAX_PATH_LEN - 1 bytes, so a name field without a
    // terminator is read no further than that, and a name with an embedded NUL is cut there.
    return QByteArray(pszField, static_cast<int>(strnlen(pszField, MAX_PATH_LEN - 1)));
}

// The certificate bytes move from the listing into the node.
void AddCertificate(CertManagerNode& container, const QByteArray& baTokenName, _CRYPTOAPI_BLOB& stBlob,
                    int nSlotKeySpec)
{
    // An empty slot adds no node, so a container ends up with zero, one or two certificate
    // children.
    if (stBlob.pbData == nullptr || stBlob.cbData == 0) {
        return;
    }
    auto pNode = std::make_unique<CertManagerNode>(NODE_TYPE_CERTIFICATE);
    pNode->m_baTokenName = baTokenName;
    pNode->AdoptCertificate(stBlob.pbData, stBlob.cbData);
    // The blob is emptied once the node has adopted the bytes, so the listing no longer points at
    // data the node now owns.
    stBlob = {0, nullptr};
    // The caption is read from the node's copy because the blob was just emptied.
    const _certCaption stCaption = GetCertInfo(pNode->CertData(), pNode->CertDataSize(), nSlotKeySpec);
    pNode->m_strName = stCaption.strCaption;
    pNode->m_nCertType = stCaption.nCertType;
    pNode->m_nKeyLength = stCaption.nKeyLength;
    container.AppendChild(std::move(pNode));
}

void AddToken(CertManagerNode& root, _KEY_CONTEXT& stToken)
{
    auto pToken = std::make_unique<CertManagerNode>(NODE_TYPE_TOKEN);
    pToken->m_baName = FieldBytes(stToken.szTokenName);
    // A token's token name is its own name, so token and container nodes carry the same field for
    // addressing the token.
    pToken->m_baTokenName = pToken->m_baName;
    pToken->m_strName = NodeDisplayName(pToken->m_baName);
    for (_CONTAINER_CONTEXT& stContainer : stToken.vtrContainers) {
        auto pContainer = std::make_unique<CertManagerNode>(NODE_TYPE_CONTAINER);
        pContainer->m_baName = FieldBytes(stContainer.szContainerName);
        // A container's token name comes from its own record, not from the parent token node.
        pContainer->m_baTokenName = FieldBytes(stContainer.szTokenName);
        pContainer->m_strName = NodeDisplayName(pContainer->m_baName);
        AddCertificate(*pContainer, pContainer->m_baTokenName, stContainer.stSignCert, AT_SIGNATURE);
        AddCertificate(*pContainer, pContainer->m_baTokenName, stContainer.stExchangeCert, AT_KEYEXCHANGE);
        pToken->AppendChild(std::move(pContainer));
    }
    root.AppendChild(std::move(pToken));
}

}  // namespace

void UpdateRootNodeName(CertManagerNode& root, RESULT ulListing)
{
    const QString strKeySet = ManagerText("OrgKeySetName");
    // A failed listing shows the key set name alone. A good one shows either "NoDevice" or the
    // token count, for example "name : 2 ..." for two tokens.
    if (ulListing != 0) {
        root.m_strName = strKeySet;
    } else if (root.ChildrenCount() == 0) {
        root.m_strName = QStringLiteral("%1 : %2").arg(strKeySet, ManagerText("NoDevice"));
    } else {
        root.m_strName = QStringLiteral("%1 : %2 %3")
                             .arg(strKeySet, QString::number(root.ChildrenCount()), ManagerText("KeysetName"));
    }
}

RESULT UpdateRootNode(CertManagerNode* pRoot)
{
    static const char* const kFn = "CertManagerNode::updateRootNode";
    if (pRoot == nullptr) {
        return TraceStepFailed(kFn, "Check root", ERROR_INVALID_PARAMETER);
    }
    // Clearing first means a failed listing leaves the root without children instead of keeping
    // stale ones.
    pRoot->Clear();
    KeyContextList listing;
    RESULT ulResult = DeviceHandle::GetAllKeyContext(listing.Get());
    if (ulResult != 0) {
        TraceStepFailed(kFn, "GetAllKeyContext", ulResult);
    } else {
        TraceStepSuccess(kFn, "GetAllKeyContext");
        for (_KEY_CONTEXT& stToken : listing.Get()) {
            AddToken(*pRoot, stToken);
        }
    }
    // The caption is set on both paths, so it always reflects the latest listing's code.
    UpdateRootNodeName(*pRoot, ulResult);
    return ulResult;
}

std::unique_ptr<CertManagerNode> GetRootNode(RESULT* pulListing)
{
    auto pRoot = std::make_unique<CertManagerNode>(NODE_TYPE_KEYSET);
    RESULT ulResult = UpdateRootNode(pRoot.get());
    // The code goes out only through the optional pointer; the root is returned either way.
    if (pulListing != nullptr) {
        *pulListing = ulResult;
    }
    return pRoot;
}
