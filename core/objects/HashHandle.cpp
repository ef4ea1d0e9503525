/*
 * HashHandle keeps one Cipher hash context together with its algorithm id, the digest length and a
 * digest buffer of that length. Init must come first: it picks the algorithm, allocates the buffer
 * and starts the context. Update feeds data, and Final writes the digest into the buffer and sets
 * m_bFinal, after which Update and Final are refused. SetData installs a digest directly,
 * Duplicate and DuplicateContext copy state into another handle, and HashData hashes in one shot
 * on a temporary context.
 */
#include "core/objects/HashHandle.h"

#include <cstring>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/token/Records.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {}  // namespace

// Gives the digest size in bytes for each supported algorithm. A result of 0 marks an unsupported
// id, and that is how Init and HashData reject it. CALG_SSL3_SHAMD5 gives 36, the MD5 and SHA-1
// lengths together (16 + 20).
int HashHandle::HashLength(uint32_t ulAlgId)
{
    switch (ulAlgId) {
    case CALG_MD5: return 16;
    case CALG_SHA1: return 20;
    case CALG_SSL3_SHAMD5: return 36;
    case CALG_SHA_256: return 32;
    case CALG_SHA_512: return 64;
    case CALG_SM3: return 32;
    default: return 0;
    }
}

HashHandle::~HashHandle()
{
    TRACE(QYRA_LOG_INFO, "HashHandle invoked ~HashHandle()");
    Cipher::HashEvpDestroy(m_pHashCtx, m_ulAlgId);
    delete[] m_pbyHashData;
}

RESULT HashHandle::Init(uint32_t ulAlgId, const uint8_t* pbyPubKeyX, const uint8_t* pbyPubKeyY,
                        bool bUseZ)
{
    const char* const kFn = "HashHandle::Init";
    TRACE(QYRA_LOG_INFO, "algid %d", static_cast<int>(ulAlgId));
    const int nLen = HashLength(ulAlgId);
    if (nLen == 0) {
        return TraceStepFailed(kFn, "nonsupport algid", NTE_BAD_ALGID);
    }
    // The buffer is made before any state changes. An unsupported id or a failed allocation
    // therefore leaves the handle's earlier context and digest intact.
    uint8_t* pbyResult = new (std::nothrow) uint8_t[nLen]();
    if (pbyResult == nullptr) {
        return TraceStepFailed(kFn, "new hash data", NTE_NO_MEMORY);
    }
    // The old context is destroyed under the old algorithm id, before that id is replaced.
    Cipher::HashEvpDestroy(m_pHashCtx, m_ulAlgId);
    m_pHashCtx = nullptr;
    delete[] m_pbyHashData;
    m_pbyHashData = pbyResult;
    m_ulAlgId = ulAlgId;
    nHashLen = nLen;
    m_bFinal = false;

    const RESULT ulResult =
        Cipher::HashEvpInit(&m_pHashCtx, ulAlgId, pbyPubKeyX, pbyPubKeyY, bUseZ);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashEvpInit", ulResult);
    }
    TraceStepSuccess(kFn, "HashEvpInit");
    return 0;
}

RESULT HashHandle::Update(const uint8_t* pbyData, long nDataLen)
{
    const char* const kFn = "HashHandle::Update";
    // A null pointer is refused even with a length of 0, while 0 bytes behind a valid pointer are
    // passed on.
    if (pbyData == nullptr || nDataLen < 0) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // A finished context takes no more data.
    if (m_bFinal) {
        return TraceStepFailed(kFn, "Hash state is final", NTE_BAD_HASH_STATE);
    }
    const RESULT ulResult = Cipher::HashEvpUpdate(m_pHashCtx, m_ulAlgId, pbyData, nDataLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashEvpUpdate", ulResult);
    }
    TraceStepSuccess(kFn, "HashEvpUpdate");
    return 0;
}

RESULT HashHandle::Final()
{
    const char* const kFn = "HashHandle::Final";
    if (m_bFinal) {
        return TraceStepFailed(kFn, "Hash state is final", NTE_BAD_HASH_STATE);
    }
    uint8_t* pbyDigest = nullptr;
    int nDigestLen = 0;
    const RESULT ulResult = Cipher::HashEvpFinal(m_pHashCtx, m_ulAlgId, &pbyDigest, nDigestLen);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashEvpFinal", ulResult);
    }
    // m_bFinal is set as soon as HashEvpFinal succeeds, before the length check, so a rejected
    // digest still leaves the context finished. For example, a SHA-256 handle expects 32 bytes,
    // and any other length fails with NTE_BAD_UID.
    m_bFinal = true;
    if (nDigestLen != nHashLen || m_pbyHashData == nullptr) {
        delete[] pbyDigest;
        return TraceStepFailed(kFn, "Check hash data length", NTE_BAD_UID);
    }
    memcpy(m_pbyHashData, pbyDigest, nHashLen);
    delete[] pbyDigest;
    TraceStepSuccess(kFn, "HashEvpFinal");
    return 0;
}

RESULT HashHandle::SetData(const uint8_t* pbyHashData)
{
    const char* const kFn = "HashHandle::SetData";
    if (pbyHashData == nullptr || m_pbyHashData == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // Copies nHashLen bytes, so pbyHashData must hold the algorithm's full digest length, such as
    // 20 for CALG_SHA1. The handle then counts as final and takes no Update.
    memcpy(m_pbyHashData, pbyHashData, nHashLen);
    m_bFinal = true;
    return 0;
}

RESULT HashHandle::Duplicate(HashHandle* pOther)
{
    const char* const kFn = "HashHandle::Duplicate";
    if (pOther == nullptr || pOther == this || m_pHashCtx == nullptr ||
        m_pbyHashData == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // The copy gets a context of its own of this algorithm, whatever it held
    // before, so its context always has the form its id says.
    void* pNewCtx = nullptr;
    RESULT ulResult = Cipher::HashEvpInit(&pNewCtx, m_ulAlgId, nullptr, nullptr, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashEvpInit", ulResult);
    }
    // A finished source is not duplicated. The copy keeps the fresh context and receives only the
    // digest and the final flag.
    if (!m_bFinal) {
        ulResult = Cipher::HashEvpDuplicate(m_pHashCtx, pNewCtx, m_ulAlgId);
        if (ulResult != 0) {
            Cipher::HashEvpDestroy(pNewCtx, m_ulAlgId);
            return TraceStepFailed(kFn, "HashEvpDuplicate", ulResult);
        }
    }
    // Everything the copy needs is made before pOther is touched, so any failure leaves pOther
    // unchanged. Its old context is then destroyed under its own algorithm id.
    uint8_t* pbyResult = new (std::nothrow) uint8_t[nHashLen];
    if (pbyResult == nullptr) {
        Cipher::HashEvpDestroy(pNewCtx, m_ulAlgId);
        return TraceStepFailed(kFn, "new hash data", NTE_NO_MEMORY);
    }
    memcpy(pbyResult, m_pbyHashData, nHashLen);

    Cipher::HashEvpDestroy(pOther->m_pHashCtx, pOther->m_ulAlgId);
    delete[] pOther->m_pbyHashData;
    pOther->m_pHashCtx = pNewCtx;
    pOther->m_ulAlgId = m_ulAlgId;
    pOther->nHashLen = nHashLen;
    pOther->m_pbyHashData = pbyResult;
    pOther->m_bFinal = m_bFinal;
    TraceStepSuccess(kFn, "HashEvpDuplicate");
    return 0;
}

RESULT HashHandle::DestroyContext(void* pHashCtx)
{
    const char* const kFn = "HashHandle::DestroyContext";
    if (pHashCtx == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    Cipher::HashEvpDestroy(pHashCtx, m_ulAlgId);
    // Clearing the member when it matches keeps the destructor and Init from destroying the same
    // context again.
    if (pHashCtx == m_pHashCtx) {
        m_pHashCtx = nullptr;
    }
    return 0;
}

RESULT HashHandle::DuplicateContext(HashHandle* pOther)
{
    const char* const kFn = "HashHandle::DuplicateContext";
    if (pOther == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // Contexts of different algorithms differ in form.
    if (pOther->m_ulAlgId != m_ulAlgId) {
        return TraceStepFailed(kFn, "Check algid", NTE_BAD_ALGID);
    }
    // Unlike Duplicate, this copies into pOther's existing context and changes no other field of
    // pOther.
    const RESULT ulResult = Cipher::HashEvpDuplicate(m_pHashCtx, pOther->m_pHashCtx, m_ulAlgId);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashEvpDuplicate", ulResult);
    }
    return 0;
}

RESULT HashHandle::HashData(uint32_t ulAlgId, const uint8_t* pbyPubKeyX,
                            const uint8_t* pbyPubKeyY, bool bUseZ, const uint8_t* pbyData,
                            long nDataLen, uint8_t** ppbyHashData, int* pnHashLen)
{
    const char* const kFn = "HashHandle::HashData";
    if (pbyData == nullptr) {
        return TraceStepFailed(kFn, "Check pData", ERROR_INVALID_PARAMETER);
    }
    // Unlike Update, this refuses an empty input.
    if (nDataLen <= 0) {
        return TraceStepFailed(kFn, "Check nDataLen", ERROR_INVALID_PARAMETER);
    }
    if (ppbyHashData == nullptr || pnHashLen == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyHashData", ERROR_INVALID_PARAMETER);
    }
    const int nExpected = HashLength(ulAlgId);
    if (nExpected == 0) {
        return TraceStepFailed(kFn, "nonsupport algid", NTE_BAD_ALGID);
    }
    void* pCtx = nullptr;
    RESULT ulResult = Cipher::HashEvpInit(&pCtx, ulAlgId, pbyPubKeyX, pbyPubKeyY, bUseZ);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "HashEvpInit", ulResult);
    }
    uint8_t* pbyDigest = nullptr;
    int nDigestLen = 0;
    ulResult = Cipher::HashEvpUpdate(pCtx, ulAlgId, pbyData, nDataLen);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "HashEvpUpdate", ulResult);
    } else {
        ulResult = Cipher::HashEvpFinal(pCtx, ulAlgId, &pbyDigest, nDigestLen);
        if (ulResult != 0) {
            TraceStepFailed(kFn, "HashEvpFinal", ulResult);
        } else if (nDigestLen != nExpected) {
            delete[] pbyDigest;
            ulResult = TraceStepFailed(kFn, "Check hash data length", NTE_BAD_UID);
        }
    }
    // The temporary context is destroyed on every path after a successful HashEvpInit. On success
    // the caller takes the digest block from HashEvpFinal along with its length.
    Cipher::HashEvpDestroy(pCtx, ulAlgId);
    if (ulResult != 0) {
        return ulResult;
    }
    *ppbyHashData = pbyDigest;
    *pnHashLen = nDigestLen;
    return 0;
}
