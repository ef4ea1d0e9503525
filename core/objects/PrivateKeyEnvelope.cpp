// The RSA unwrap envelope and the PKCS#1 key inside it.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/encoding/NodeEx.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/trace/TraceStep.h"

namespace {

// A decoded tree; the root comes back even from a failed decode.
using NodePtr = std::unique_ptr<NodeEx>;

// Every length passes the long-to-int range check here, so a size above INT_MAX is refused before
// the decoder sees it. The root is adopted by pRoot before the result is looked at, so a partial
// tree from a failed decode is freed on every return path. A zero result with no root still counts
// as failure and is reported as E_FAIL.
RESULT Decode(const char* pszFunction, const char* pszLabel, const uint8_t* pbyData, long nDataSize, NodePtr& pRoot)
{
    if (pbyData == nullptr || nDataSize <= 0 || nDataSize > INT_MAX) {
        return TraceStepFailed(pszFunction, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    NodeEx* pNode = nullptr;
    RESULT ulResult = DecodeASN1MemoryEx(pbyData, static_cast<uint64_t>(nDataSize), &pNode);
    pRoot.reset(pNode);
    if (ulResult != 0 || !pRoot) {
        return TraceStepFailed(pszFunction, pszLabel, ulResult != 0 ? ulResult : E_FAIL);
    }
    return 0;
}

// True only for a non-empty value whose length fits in int. This makes the static_cast<int> of
// valueLength in the callers exact and keeps the copy below from asking for a zero-size block.
bool HasContent(const NodeEx* pNode)
{
    return pNode->GetValue() != nullptr && pNode->valueLength != 0 && pNode->valueLength <= INT_MAX;
}

// Precondition: HasContent(pNode) held, so valueLength is between 1 and INT_MAX. The out
// parameters are written only when the copy succeeds.
RESULT CopyContent(const NodeEx* pNode, uint8_t** ppbyOut, int* pnOutSize)
{
    uint8_t* pbyCopy = new (std::nothrow) uint8_t[pNode->valueLength];
    if (pbyCopy == nullptr) {
        return E_FAIL;
    }
    memcpy(pbyCopy, pNode->GetValue(), pNode->valueLength);
    *ppbyOut = pbyCopy;
    *pnOutSize = static_cast<int>(pNode->valueLength);
    return 0;
}

// Positions of the components among the children of RSAPrivateKey.
enum { kVersion, kN, kE, kD, kP, kQ, kDmp1, kDmq1, kIqmp, kComponents };

}  // namespace

RESULT GetRSAPriKeyInfoFormASN1(const uint8_t* pbyData, long nDataSize, uint8_t** ppbyEncryptedSessionKey,
                                int* pnEncryptedSessionKeySize, uint8_t** ppbyEncryptedPriKey,
                                int* pnEncryptedPriKeySize)
{
    const char* const kFn = "GetRSAPriKeyInfoFormASN1";
    if (ppbyEncryptedSessionKey == nullptr || pnEncryptedSessionKeySize == nullptr || ppbyEncryptedPriKey == nullptr ||
        pnEncryptedPriKeySize == nullptr) {
        return TraceStepFailed(kFn, "Check out parameters", ERROR_INVALID_PARAMETER);
    }
    NodePtr pRoot;
    if (RESULT r = Decode(kFn, "DecodeASN1MemoryEx for encrypt private key", pbyData, nDataSize, pRoot)) {
        return r;
    }
    // Exactly five children are required. Only the fourth (index 3, the encrypted session key) and
    // the fifth (index 4, the encrypted private key) are used; the first three are not examined.
    if (pRoot->children.size() != 5) {
        return TraceStepFailed(kFn, "Check encrypted private key struct", E_FAIL);
    }
    const NodeEx* pSessionKey = pRoot->children[3];
    const NodeEx* pPrivateKey = pRoot->children[4];
    if (!HasContent(pSessionKey) || !HasContent(pPrivateKey)) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    uint8_t* pbySessionKey = nullptr;
    int nSessionKey = 0;
    if (CopyContent(pSessionKey, &pbySessionKey, &nSessionKey) != 0) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    // The first copy is owned here so that a failed second allocation frees it. Both out pairs are
    // written together only after both copies exist.
    std::unique_ptr<uint8_t[]> pbyOwnedSessionKey(pbySessionKey);
    uint8_t* pbyPrivateKey = nullptr;
    int nPrivateKey = 0;
    if (CopyContent(pPrivateKey, &pbyPrivateKey, &nPrivateKey) != 0) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    *ppbyEncryptedSessionKey = pbyOwnedSessionKey.release();
    *pnEncryptedSessionKeySize = nSessionKey;
    *ppbyEncryptedPriKey = pbyPrivateKey;
    *pnEncryptedPriKeySize = nPrivateKey;
    TraceStepSuccess(kFn, "Split envelope");
    return 0;
}

RESULT ConstructRSAKeyPairFromP1PriKey(const uint8_t* pbyP1PriKey, long nP1PriKeySize, uint8_t** ppbyPriKey,
                                       int* pnPriKeySize, uint8_t** ppbyPubKey, int* pnPubKeySize)
{
    const char* const kFn = "ConstructRSAKeyPairFromP1PriKey";
    if (ppbyPriKey == nullptr || pnPriKeySize == nullptr || ppbyPubKey == nullptr || pnPubKeySize == nullptr) {
        return TraceStepFailed(kFn, "Check out parameters", ERROR_INVALID_PARAMETER);
    }
    NodePtr pRoot;
    if (RESULT r = Decode(kFn, "DecodeASN1MemoryEx for pkcs#1 private key", pbyP1PriKey, nP1PriKeySize, pRoot)) {
        return r;
    }
    // At least the nine RSAPrivateKey fields must be present; children beyond kIqmp are accepted
    // and ignored.
    if (pRoot->children.size() < kComponents) {
        return TraceStepFailed(kFn, "Check pkcs#1 private key struct", ERROR_INVALID_PARAMETER);
    }
    const uint8_t* apbyPart[kComponents] = {};
    int anPart[kComponents] = {};
    // The loop starts at kN, so the version field is neither checked nor used. Each part points
    // into the decoded tree, so apbyPart stays valid only while pRoot lives.
    for (int i = kN; i < kComponents; ++i) {
        const NodeEx* pNode = pRoot->children[static_cast<size_t>(i)];
        if (!HasContent(pNode)) {
            return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
        }
        apbyPart[i] = pNode->GetValue();
        anPart[i] = static_cast<int>(pNode->valueLength);
    }
    // The exponent must fit the uint32_t assembled below, so it may be four bytes at most. For
    // example, 01 00 01 (three bytes) passes, and a five-byte value is refused.
    if (anPart[kE] > 4) {
        return TraceStepFailed(kFn, "Check E value > MAX(int)", NTE_BAD_KEY);
    }
    uint8_t* pbyPriKey = nullptr;
    int nPriKey = 0;
    RESULT ulResult = Cipher::ConstructRSAPrivateKeyData(
        apbyPart[kN], anPart[kN], apbyPart[kE], anPart[kE], apbyPart[kP], anPart[kP], apbyPart[kQ], anPart[kQ],
        apbyPart[kDmp1], anPart[kDmp1], apbyPart[kDmq1], anPart[kDmq1], apbyPart[kIqmp], anPart[kIqmp],
        apbyPart[kD], anPart[kD], &pbyPriKey, &nPriKey);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Cipher::ConstructRSAPrivateKeyData", ulResult);
    }
    // Adopted at once, so the private key block is released by stPriKey rather than left behind if
    // building the public key fails.
    SecretBlock stPriKey;
    stPriKey.Adopt(pbyPriKey, nPriKey);
    uint8_t* pbyPubKey = nullptr;
    int nPubKey = 0;
    uint32_t uExponent = 0;
    // Big-endian bytes are folded into an integer. For 01 00 01 the value goes 0x01, then 0x0100,
    // then 0x010001 = 65537.
    for (int i = 0; i < anPart[kE]; ++i) {
        uExponent = (uExponent << 8) | apbyPart[kE][i];
    }
    ulResult = PublicKeyHandle::ConstructRSAPublicKey(apbyPart[kN], anPart[kN], uExponent, &pbyPubKey, &nPubKey, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ConstructRSAPublicKey", ulResult);
    }
    *pnPriKeySize = stPriKey.Size();
    *ppbyPriKey = stPriKey.Release();
    *ppbyPubKey = pbyPubKey;
    *pnPubKeySize = nPubKey;
    TraceStepSuccess(kFn, "ConstructRSAKeyPairFromP1");
    return 0;
}
