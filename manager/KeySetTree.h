// Builds the key set tree from the core's listing of the key set.
#pragma once

#include <memory>

#include "core/token/ResultCodes.h"
#include "manager/CertManagerNode.h"

// A new root with its subtree; it exists also when the listing fails (then
// without children).  *pulListing, when given, receives the listing's code.
std::unique_ptr<CertManagerNode> GetRootNode(RESULT* pulListing = nullptr);
// Rebuilds the root's subtree in place: 0x57 for a null root, otherwise the
// listing's code (the root is then left without children).
RESULT UpdateRootNode(CertManagerNode* pRoot);
// The key set caption: "NoDevice" without tokens after a good listing, the
// token count otherwise; after a failed listing the key set's name alone
// (a failure is not the absence of tokens).
void UpdateRootNodeName(CertManagerNode& root, RESULT ulListing);
