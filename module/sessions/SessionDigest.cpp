// The digest operation of a session: one running digest per session, made
// at init and released when the operation ends or the session closes.
// Signing keeps a digest of its own, so the two never meet.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/objects/HashHandle.h"
#include "core/token/Records.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionHandle.h"
#include "module/sessions/SessionManager.h"
#include "module/sessions/SessionSteps.h"

// A view onto one session record's digest state and hash object: both fields are references, so
// every write through a copy of this struct lands in the record itself, and a copy stays valid
// only while that record stays in place.
struct SessionHandle::DigestOperation {
    unsigned long& ulState;
    HashHandle*& pHash;

    // A digest runs as long as it has its object.
    bool IsRunning() const { return pHash != nullptr; }
    // Deleting the object and clearing the pointer makes IsRunning false again, which is what lets
    // DigestInit start a new digest on this session.
    void Finish()
    {
        delete pHash;
        pHash = nullptr;
        ulState = SESSION_OP_FINISHED;
    }
};

namespace {

using DigestOperation = SessionHandle::DigestOperation;

constexpr uint32_t kAlgIdSha384 = 0x800D;

// Pairs a PKCS#11 digest mechanism with the algorithm id that DigestInit hands to
// HashHandle::Init.
struct DigestMechanism {
    CK_MECHANISM_TYPE ulMechanism;
    uint32_t uAlgID;
};

// DigestInit scans these six entries in order; each mechanism appears once, so at most one entry
// can match.
const DigestMechanism g_aDigestMechanisms[] = {
    {CKM_MD5, CALG_MD5},         {CKM_SHA_1, CALG_SHA1},     {CKM_SHA256, CALG_SHA_256},
    {CKM_SHA384, kAlgIdSha384},  {CKM_SHA512, CALG_SHA_512}, {CKM_SM3, CALG_SM3},
};

// The digest calls' first checks: a digest object, the state, not yet
// finished.
RESULT CheckDigestCall(const char* kFn, const DigestOperation& stOp, std::initializer_list<unsigned long> lstStates,
                       bool bFinishedAllowed)
{
    // The checks run in this order, so a session with no hash object reports not-initialized even
    // when its state would also fail.
    if (stOp.pHash == nullptr) {
        return TraceStepFailed(kFn, "Check pHashHanle is not NULL", CKR_OPERATION_NOT_INITIALIZED);
    }
    if (!InStates(stOp.ulState, lstStates)) {
        return TraceStepFailed(kFn, "Check ulHashState", CKR_OPERATION_ACTIVE);
    }
    // Only DigestFinal passes true, because it may be called again on a digest it already finished
    // after a length query or a short buffer.
    if (!bFinishedAllowed && stOp.pHash->m_bFinal) {
        return TraceStepFailed(kFn, "Check pHashHandle->m_bFinal", CKR_OPERATION_NOT_INITIALIZED);
    }
    return 0;
}

// Copies the finished digest out and ends the operation; a length query
// keeps it (state 4), a short buffer reports the length.
RESULT HandOutDigest(const char* kFn, DigestOperation& stOp, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)
{
    const CK_ULONG ulDigestLen = static_cast<CK_ULONG>(stOp.pHash->nHashLen);
    // A null buffer is a length query: the hash object and its finished value stay, and state 4
    // lets DigestFinal accept the next call.
    if (pDigest == nullptr) {
        *pulDigestLen = ulDigestLen;
        stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
        return 0;
    }
    // For example, SHA-256 gives nHashLen 32, so a 20-byte buffer fails here while the hash object
    // stays in place for a retry.
    if (*pulDigestLen < ulDigestLen) {
        return TooSmall(kFn, "Check *pulDigestLen", ulDigestLen, pulDigestLen);
    }
    memcpy(pDigest, stOp.pHash->m_pbyHashData, ulDigestLen);
    *pulDigestLen = ulDigestLen;
    // The copy is complete, so the hash object is freed and the session returns to finished.
    stOp.Finish();
    return 0;
}

}  // namespace

RESULT FeedSessionDigest(const char* kFn, HashHandle& stHash, const CK_BYTE* pbyData, CK_ULONG ulDataLen)
{
    // Data goes to Update in pieces of at most INT_MAX bytes, because Update takes a long length.
    // For example, INT_MAX + 10 bytes become one INT_MAX piece, then a 10-byte piece. A zero
    // length calls Update never and returns 0.
    CK_ULONG ulDone = 0;
    while (ulDone < ulDataLen) {
        const CK_ULONG ulPiece = std::min<CK_ULONG>(ulDataLen - ulDone, INT_MAX);
        if (stHash.Update(pbyData + ulDone, static_cast<long>(ulPiece)) != 0) {
            // Pieces fed before the failure stay inside the hash object.
            return TraceStepFailed(kFn, "pHashHandle->Update", CKR_FUNCTION_FAILED);
        }
        ulDone += ulPiece;
    }
    return 0;
}

SessionHandle::DigestOperation SessionHandle::DigestOp(unsigned long ulSessionID)
{
    // Session ids start at 1, so id 1 is element 0. Every caller runs CheckSessionInvalid before
    // this lookup.
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    return DigestOperation{stRecord.ulHashState, stRecord.pHashHandle};
}

RESULT SessionHandle::DigestInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism)
{
    static const char* const kFn = "DigestInit";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    DigestOperation stOp = DigestOp(ulSessionID);
    // A hash object kept by a length query or a short buffer still counts as running, so init is
    // refused until that digest is handed out.
    if (stOp.IsRunning()) {
        return TraceStepFailed(kFn, "Check pHashHanle is NULL", CKR_OPERATION_ACTIVE);
    }
    if (pMechanism == nullptr) {
        return TraceStepFailed(kFn, "Check pMechanism", CKR_ARGUMENTS_BAD);
    }
    const DigestMechanism* pFound = nullptr;
    for (const DigestMechanism& stMechanism : g_aDigestMechanisms) {
        if (stMechanism.ulMechanism == pMechanism->mechanism) {
            pFound = &stMechanism;
        }
    }
    if (pFound == nullptr) {
        return TraceStepFailed(kFn, "Check hash mechanism success", CKR_MECHANISM_INVALID);
    }
    // The unique_ptr frees the object on any failed step below. The record receives it only after
    // Init succeeds, so it never holds an uninitialized hash.
    std::unique_ptr<HashHandle> pHash(new (std::nothrow) HashHandle);
    if (!pHash) {
        return TraceStepFailed(kFn, "new HashHandle", CKR_HOST_MEMORY);
    }
    if (pHash->Init(pFound->uAlgID) != 0) {
        return TraceStepFailed(kFn, "pHashHandle->Init", CKR_FUNCTION_FAILED);
    }
    stOp.pHash = pHash.release();
    stOp.ulState = SESSION_OP_INITIALIZED;
    TraceStepSuccess(kFn, kFn);
    return 0;
}

RESULT SessionHandle::Digest(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                             CK_ULONG* pulDigestLen)
{
    static const char* const kFn = "Digest";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    DigestOperation stOp = DigestOp(ulSessionID);
    // Only a fresh digest or one with a pending length query is accepted; once DigestUpdate has
    // run, a single-part Digest is refused.
    RESULT ulResult =
        CheckDigestCall(kFn, stOp, {SESSION_OP_INITIALIZED, SESSION_OP_FINAL_LENGTH_ASKED}, false);
    // pData must be non-null even when ulDataLen is 0.
    if (ulResult == 0 && (pData == nullptr || pulDigestLen == nullptr)) {
        ulResult = TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    if (ulResult == 0) {
        const CK_ULONG ulDigestLen = static_cast<CK_ULONG>(stOp.pHash->nHashLen);
        // The length is answered before any data is fed, so the repeated call hashes the data
        // exactly once.
        if (pDigest == nullptr) {
            *pulDigestLen = ulDigestLen;
            stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
            return 0;
        }
        // A short buffer returns before feeding, so a retry with a larger buffer starts from the
        // same unhashed state.
        if (*pulDigestLen < ulDigestLen) {
            return TooSmall(kFn, "Check *pulDigestLen", ulDigestLen, pulDigestLen);
        }
        ulResult = FeedSessionDigest(kFn, *stOp.pHash, pData, ulDataLen);
    }
    if (ulResult == 0 && stOp.pHash->Final() != 0) {
        ulResult = TraceStepFailed(kFn, "pHashHandle->Final", CKR_FUNCTION_FAILED);
    }
    if (ulResult == 0) {
        // By here the buffer is non-null and large enough, so this copies the digest and finishes
        // the operation.
        ulResult = HandOutDigest(kFn, stOp, pDigest, pulDigestLen);
    }
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::DigestUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    static const char* const kFn = "DigestUpdate";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    DigestOperation stOp = DigestOp(ulSessionID);
    // A pending length query (state 4) blocks further parts.
    RESULT ulResult = CheckDigestCall(kFn, stOp, {SESSION_OP_INITIALIZED, SESSION_OP_UPDATED}, false);
    if (ulResult == 0 && pPart == nullptr) {
        ulResult = TraceStepFailed(kFn, "Check pPart", CKR_ARGUMENTS_BAD);
    }
    if (ulResult == 0) {
        ulResult = FeedSessionDigest(kFn, *stOp.pHash, pPart, ulPartLen);
    }
    if (ulResult == 0) {
        // Moving to the updated state is what DigestFinal requires; a digest that was only
        // initialized is refused there.
        stOp.ulState = SESSION_OP_UPDATED;
    }
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::DigestFinal(unsigned long ulSessionID, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)
{
    static const char* const kFn = "DigestFinal";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    DigestOperation stOp = DigestOp(ulSessionID);
    RESULT ulResult = CheckDigestCall(kFn, stOp, {SESSION_OP_UPDATED, SESSION_OP_FINAL_LENGTH_ASKED}, true);
    if (ulResult == 0 && pulDigestLen == nullptr) {
        ulResult = TraceStepFailed(kFn, "Check pulDigestLen", CKR_ARGUMENTS_BAD);
    }
    // Finished once: a length query or a short buffer keeps the value for
    // the next call.
    if (ulResult == 0 && !stOp.pHash->m_bFinal && stOp.pHash->Final() != 0) {
        ulResult = TraceStepFailed(kFn, "pHashHandle->Final", CKR_FUNCTION_FAILED);
    }
    if (ulResult == 0) {
        // Each call that reaches this point has a finished hash, whether Final ran just now or in
        // an earlier call.
        ulResult = HandOutDigest(kFn, stOp, pDigest, pulDigestLen);
    }
    return EndOnFailure(stOp, ulResult);
}

// ---- the session manager's forwarders ------------------------------------

RESULT SessionManager::DigestInit(CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism)
{
    // Only the low 16 bits of the handle reach SessionHandle as the session id, so handle
    // 0x00030005 selects session 5.
    FORWARD_TO_SESSION("DigestInit", DigestInit(hSession & 0xFFFF, pMechanism));
}

RESULT SessionManager::Digest(CK_SESSION_HANDLE hSession, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                              CK_ULONG* pulDigestLen)
{
    FORWARD_TO_SESSION("Digest", Digest(hSession & 0xFFFF, pData, ulDataLen, pDigest, pulDigestLen));
}

RESULT SessionManager::DigestUpdate(CK_SESSION_HANDLE hSession, const CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    FORWARD_TO_SESSION("DigestUpdate", DigestUpdate(hSession & 0xFFFF, pPart, ulPartLen));
}

RESULT SessionManager::DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)
{
    FORWARD_TO_SESSION("DigestFinal", DigestFinal(hSession & 0xFFFF, pDigest, pulDigestLen));
}
