// Running digests: MD5, SHA-1, SHA-256, SHA-512, SM3 (optionally over the
// SM2 Z value) and the MD5-and-SHA-1 pair.
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherLibCtx.h"
#include "core/crypto/CipherOwners.h"
#include "core/crypto/CipherSm2Z.h"
#include "core/crypto/CipherSteps.h"
#include "core/token/Records.h"

namespace {
// These are the MD5 and SHA-1 output sizes. HashEvpFinal lays the pair out as MD5 then SHA-1, 16 +
// 20 = 36 bytes, with SHA-1 starting at offset 16.
constexpr int kMd5Len = 16;
constexpr int kSha1Len = 20;

// The context of CALG_SSL3_SHAMD5: both digests fed the same data.
struct ShaMd5Context {
    // Both contexts are owned by this record and freed by its destructor. The destructor also runs
    // when InitShaMd5 fails part-way, and when HashEvpDestroy deletes the record.
    EVP_MD_CTX* pMd5 = nullptr;
    EVP_MD_CTX* pSha1 = nullptr;
    ~ShaMd5Context()
    {
        EVP_MD_CTX_free(pMd5);
        EVP_MD_CTX_free(pSha1);
    }
};

const char* DigestName(uint32_t ulAlgId)
{
    // Only these five algorithms map to a name. Any other ulAlgId, CALG_SSL3_SHAMD5 included,
    // gives nullptr, so X_EVP_md returns null and HashEvpInit fails with NTE_BAD_ALGID. SHA384 is
    // kept by CipherFetchMd but is not reachable from here.
    switch (ulAlgId) {
    case CALG_MD5: return "MD5";
    case CALG_SHA1: return "SHA1";
    case CALG_SHA_256: return "SHA256";
    case CALG_SHA_512: return "SHA512";
    case CALG_SM3: return "SM3";
    default: return nullptr;
    }
}

// The record is handed to the caller only after both digests are initialized. Any earlier return
// lets unique_ptr delete it, freeing whichever contexts were already made. Its trace steps are
// logged under HashEvpInit, its only caller.
RESULT InitShaMd5(void** ppHashCtx)
{
    const char* const kFn = "Cipher::HashEvpInit";
    std::unique_ptr<ShaMd5Context> pRecord(new (std::nothrow) ShaMd5Context);
    if (!pRecord) {
        return TraceStepFailed(kFn, "EVP_MD_CTX_create for SSL3_SHA_MD5 md5", NTE_NO_MEMORY);
    }
    pRecord->pMd5 = EVP_MD_CTX_new();
    if (pRecord->pMd5 == nullptr) {
        return TraceStepFailed(kFn, "EVP_MD_CTX_create for SSL3_SHA_MD5 md5", NTE_NO_MEMORY);
    }
    CipherMdPtr pMd5 = CipherFetchMd("MD5");
    if (!pMd5 || EVP_DigestInit_ex2(pRecord->pMd5, pMd5.get(), nullptr) != 1) {
        return TraceStepFailed(kFn, "EVP_DigestInit CALG_SSL3_SHAMD5 md5", NTE_BAD_ALGID);
    }
    pRecord->pSha1 = EVP_MD_CTX_new();
    if (pRecord->pSha1 == nullptr) {
        return TraceStepFailed(kFn, "EVP_MD_CTX_create for SSL3_SHA_MD5 sha1", NTE_NO_MEMORY);
    }
    CipherMdPtr pSha1 = CipherFetchMd("SHA1");
    if (!pSha1 || EVP_DigestInit_ex2(pRecord->pSha1, pSha1.get(), nullptr) != 1) {
        return TraceStepFailed(kFn, "EVP_DigestInit CALG_SSL3_SHAMD5 sha", NTE_BAD_ALGID);
    }
    TraceStepSuccess(kFn, "EVP_DigestInit CALG_SSL3_SHAMD5");
    *ppHashCtx = pRecord.release();
    return 0;
}
}  // namespace

CipherMdPtr CipherFetchMd(const char* pszName)
{
    // Each digest the tokens use is fetched from the context once and kept
    // for the life of the process; callers get a reference of their own.
    // A fetch is a locked name look-up that costs about as much as the
    // digest of a few KiB.
    static const char* const kKept[] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512", "SM3"};
    // There is one slot per kept name, null until first fetched. A kept EVP_MD holds one reference
    // that is never released.
    static std::atomic<EVP_MD*> s_apKept[std::size(kKept)];
    OSSL_LIB_CTX* pLibCtx = CipherLibCtx();
    // A null name, or a library context that could not be made, yields nullptr.
    if (pLibCtx == nullptr || pszName == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < std::size(kKept); ++i) {
        if (strcmp(kKept[i], pszName) != 0) {
            continue;
        }
        // The acquire load pairs with the acq_rel exchange below. A thread that sees a non-null
        // slot therefore sees a fully fetched EVP_MD.
        EVP_MD* pMd = s_apKept[i].load(std::memory_order_acquire);
        if (pMd == nullptr) {
            EVP_MD* pFetched = EVP_MD_fetch(pLibCtx, pszName, nullptr);
            if (pFetched == nullptr) {
                return nullptr;
            }
            // Another thread may have kept one first: then this one goes.
            if (s_apKept[i].compare_exchange_strong(pMd, pFetched, std::memory_order_acq_rel)) {
                pMd = pFetched;
            } else {
                EVP_MD_free(pFetched);
            }
        }
        // Each caller receives an extra reference on top of the kept one. Releasing the returned
        // pointer therefore never frees the kept object.
        return EVP_MD_up_ref(pMd) == 1 ? CipherMdPtr(pMd) : nullptr;
    }
    // A name outside the list, such as "SHA224", is fetched fresh on every call. The caller then
    // owns the only reference.
    return CipherMdPtr(EVP_MD_fetch(pLibCtx, pszName, nullptr));
}

EVP_MD* Cipher::X_EVP_md(uint32_t ulAlgId)
{
    const char* pszName = DigestName(ulAlgId);
    // The raw pointer carries one reference that the caller must release; HashEvpInit wraps it in
    // CipherMdPtr to do so.
    return pszName == nullptr ? nullptr : CipherFetchMd(pszName).release();
}

RESULT Cipher::HashEvpInit(void** ppHashCtx, uint32_t ulAlgId, const uint8_t* pbyPubKeyX,
                           const uint8_t* pbyPubKeyY, bool bUseZ)
{
    const char* const kFn = "Cipher::HashEvpInit";
    if (ppHashCtx == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "Check parameter");
    // For this algorithm the handle is a ShaMd5Context, not an EVP_MD_CTX. Every later Update,
    // Final, Duplicate and Destroy call must pass the same ulAlgId so the void* is cast to the
    // right type.
    if (ulAlgId == CALG_SSL3_SHAMD5) {
        return InitShaMd5(ppHashCtx);
    }

    CipherMdCtxPtr pCtx(EVP_MD_CTX_new());
    if (!pCtx) {
        return TraceStepFailed(kFn, "EVP_MD_CTX_create", NTE_NO_MEMORY);
    }
    CipherMdPtr pMd(X_EVP_md(ulAlgId));
    if (!pMd || EVP_DigestInit_ex2(pCtx.get(), pMd.get(), nullptr) != 1) {
        return TraceStepFailed(kFn, "EVP_DigestInit", NTE_BAD_ALGID);
    }
    TraceStepSuccess(kFn, "EVP_DigestInit");

    // The key pointers are read only for SM3 with bUseZ. For any other algorithm, or with bUseZ
    // false, they are ignored and may be null.
    if (ulAlgId == CALG_SM3 && bUseZ) {
        if (pbyPubKeyX == nullptr) {
            return TraceStepFailed(kFn, "Check pubkey X", ERROR_INVALID_PARAMETER);
        }
        if (pbyPubKeyY == nullptr) {
            return TraceStepFailed(kFn, "Check pubkey Y", ERROR_INVALID_PARAMETER);
        }
        // Coordinates are fixed-width: a leading zero byte is part of the
        // value, so every key gets its Z.
        uint8_t byZ[SM2_Z_LEN] = {0};
        // Z is fed at Init, before any caller data, so the final digest is SM3(Z || message).
        if (!CipherSm2DefaultZ(pbyPubKeyX, pbyPubKeyY, byZ)) {
            return TraceStepFailed(kFn, "_SM2_CalculateDefaultZValue", NTE_FAIL);
        }
        TraceStepSuccess(kFn, "_SM2_CalculateDefaultZValue");
        if (EVP_DigestUpdate(pCtx.get(), byZ, sizeof(byZ)) != 1) {
            return TraceStepFailed(kFn, "EVP_DigestUpdate", NTE_FAIL);
        }
        TraceStepSuccess(kFn, "EVP_DigestUpdate");
    }
    *ppHashCtx = pCtx.release();
    return 0;
}

RESULT Cipher::HashEvpUpdate(void* pHashCtx, uint32_t ulAlgId, const uint8_t* pbyData,
                             long nDataLen)
{
    const char* const kFn = "Cipher::HashEvpUpdate";
    if (pHashCtx == nullptr) {
        return TraceStepFailed(kFn, "Check pHashCtx", ERROR_INVALID_PARAMETER);
    }
    if (!CipherFitsInt(nDataLen)) {
        return TraceStepFailed(kFn, "Check nDataLen", ERROR_INVALID_PARAMETER);
    }
    // Null data is refused even when nDataLen is 0.
    if (pbyData == nullptr) {
        return TraceStepFailed(kFn, "Check pData", ERROR_INVALID_PARAMETER);
    }
    const size_t nLen = static_cast<size_t>(nDataLen);
    if (ulAlgId == CALG_SSL3_SHAMD5) {
        auto* pRecord = static_cast<ShaMd5Context*>(pHashCtx);
        // Both digests see the identical byte stream, so the 36-byte result is MD5(M) || SHA1(M).
        if (EVP_DigestUpdate(pRecord->pMd5, pbyData, nLen) != 1 ||
            EVP_DigestUpdate(pRecord->pSha1, pbyData, nLen) != 1) {
            return TraceStepFailed(kFn, "EVP_DigestUpdate", ERROR_INVALID_PARAMETER);
        }
    } else if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(pHashCtx), pbyData, nLen) != 1) {
        return TraceStepFailed(kFn, "EVP_DigestUpdate", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "EVP_DigestUpdate");
    return 0;
}

RESULT Cipher::HashEvpFinal(void* pHashCtx, uint32_t ulAlgId, uint8_t** ppbyHashData,
                            int& nHashLen)
{
    const char* const kFn = "Cipher::HashEvpFinal";
    if (pHashCtx == nullptr) {
        return TraceStepFailed(kFn, "Check pHashCtx", ERROR_INVALID_PARAMETER);
    }
    if (ppbyHashData == nullptr) {
        return TraceStepFailed(kFn, "Check ppHashData", ERROR_INVALID_PARAMETER);
    }
    // EVP_MAX_MD_SIZE (64) fits SHA-512's 64 bytes and the 36 bytes of the pair.
    uint8_t byDigest[EVP_MAX_MD_SIZE] = {0};
    unsigned int nLen = 0;
    if (ulAlgId == CALG_SSL3_SHAMD5) {
        auto* pRecord = static_cast<ShaMd5Context*>(pHashCtx);
        unsigned int nMd5Len = 0;
        unsigned int nSha1Len = 0;
        // The length checks keep the layout exact. SHA-1 is written at byteDigest + 16, so a
        // different MD5 length would misplace it.
        if (EVP_DigestFinal_ex(pRecord->pMd5, byDigest, &nMd5Len) != 1 || nMd5Len != kMd5Len ||
            EVP_DigestFinal_ex(pRecord->pSha1, byDigest + kMd5Len, &nSha1Len) != 1 ||
            nSha1Len != kSha1Len) {
            return TraceStepFailed(kFn, "EVP_DigestFinal", ERROR_INVALID_PARAMETER);
        }
        nLen = kMd5Len + kSha1Len;
    } else {
        // The context is finished but still allocated. HashEvpDestroy, called with the same
        // ulAlgId, must still release it.
        if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(pHashCtx), byDigest, &nLen) != 1) {
            return TraceStepFailed(kFn, "EVP_DigestFinal", ERROR_INVALID_PARAMETER);
        }
        if (nLen == 0) {
            return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
        }
    }
    TraceStepSuccess(kFn, "EVP_DigestFinal");
    // The caller owns the array-new'd result and frees it with delete[]. Running out of memory is
    // reported as ERROR_INVALID_PARAMETER.
    uint8_t* pbyOut = new (std::nothrow) uint8_t[nLen];
    if (pbyOut == nullptr) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    memcpy(pbyOut, byDigest, nLen);
    *ppbyHashData = pbyOut;
    // nLen is at most 64, so the cast cannot overflow.
    nHashLen = static_cast<int>(nLen);
    return 0;
}

RESULT Cipher::HashEvpDuplicate(void* pInHashCtx, void* pOutHashCtx, uint32_t ulAlgId)
{
    const char* const kFn = "Cipher::HashEvpDuplicate";
    if (pInHashCtx == nullptr) {
        return TraceStepFailed(kFn, "Check pInHashCtx", ERROR_INVALID_PARAMETER);
    }
    if (pOutHashCtx == nullptr) {
        return TraceStepFailed(kFn, "Check pOutHashCtx", ERROR_INVALID_PARAMETER);
    }
    bool bCopied = false;
    // No record is allocated here. pOut must already be a ShaMd5Context built by HashEvpInit,
    // because its two contexts are overwritten with copies of the input's state.
    if (ulAlgId == CALG_SSL3_SHAMD5) {
        auto* pIn = static_cast<ShaMd5Context*>(pInHashCtx);
        auto* pOut = static_cast<ShaMd5Context*>(pOutHashCtx);
        bCopied = EVP_MD_CTX_copy_ex(pOut->pMd5, pIn->pMd5) == 1 &&
                  EVP_MD_CTX_copy_ex(pOut->pSha1, pIn->pSha1) == 1;
    } else {
        // The output must be an existing EVP_MD_CTX. After the copy, finishing one context leaves
        // the other free to keep hashing.
        bCopied = EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(pOutHashCtx),
                                     static_cast<EVP_MD_CTX*>(pInHashCtx)) == 1;
    }
    if (!bCopied) {
        return TraceStepFailed(kFn, "EVP_MD_CTX_copy", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "EVP_MD_CTX_copy");
    return 0;
}

// A null handle is a no-op. ulAlgId chooses between delete and EVP_MD_CTX_free, so it must match
// the value given at HashEvpInit.
RESULT Cipher::HashEvpDestroy(void* pHashCtx, uint32_t ulAlgId)
{
    if (pHashCtx == nullptr) {
        return 0;
    }
    if (ulAlgId == CALG_SSL3_SHAMD5) {
        delete static_cast<ShaMd5Context*>(pHashCtx);
    } else {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(pHashCtx));
    }
    return 0;
}
