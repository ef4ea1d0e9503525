/*
 * Strips the DER prefix from a DigestInfo to get at its digest. A fixed table pairs each accepted
 * total length with a prefix and an algorithm id. The function walks the table in order, and the
 * first row whose length and prefix both match decides the result. The digest is copied into a new
 * array that the caller then owns and must free with delete[]. Every other outcome leaves the
 * out-arguments unwritten.
 */
#include "module/sessions/SessionDigestInfo.h"

#include <cstring>
#include <new>

#include "core/token/Records.h"
#include "core/trace/TraceStep.h"

namespace {

constexpr uint32_t kAlgIdSha384 = 0x800D;

// One accepted encoding: the exact total length, the bytes it must start with, and the algorithm
// id reported for it. ulTotalSize minus nPrefixSize is the digest length.
struct DigestInfoForm {
    CK_ULONG ulTotalSize;
    const uint8_t* pbyPrefix;
    size_t nPrefixSize;
    uint32_t uAlgID;
};

const uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                              0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                               0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kSha384Prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Lengths are exact per row. For SHA-256, 51 total minus a 19-byte prefix leaves a 32-byte digest;
// for MD5, 34 minus 18 leaves 16. No two rows share a total length, so at most one row can match.
const DigestInfoForm g_aForms[] = {
    {34, kMd5Prefix, sizeof(kMd5Prefix), CALG_MD5},
    {35, kSha1Prefix, sizeof(kSha1Prefix), CALG_SHA1},
    {51, kSha256Prefix, sizeof(kSha256Prefix), CALG_SHA_256},
    {67, kSha384Prefix, sizeof(kSha384Prefix), kAlgIdSha384},
    {83, kSha512Prefix, sizeof(kSha512Prefix), CALG_SHA_512},
};

}  // namespace

RESULT GetDataAndHashFromSrcData(const uint8_t* pbySrcData, CK_ULONG ulSrcDataSize, uint8_t** ppbyHashData,
                                 int* pnHashDataSize, uint32_t* pulHashAlg)
{
    const char* const kFn = "GetDataAndHashFromSrcData";
    if (pbySrcData == nullptr) {
        return TraceStepFailed(kFn, "Check pbySrcData", CKR_ARGUMENTS_BAD);
    }
    if (ulSrcDataSize == 0) {
        return TraceStepFailed(kFn, "Check nSrcDataSize", CKR_ARGUMENTS_BAD);
    }
    if (ppbyHashData == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyHashData", CKR_ARGUMENTS_BAD);
    }
    if (pnHashDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check pnHashDataSize", CKR_ARGUMENTS_BAD);
    }
    if (pulHashAlg == nullptr) {
        return TraceStepFailed(kFn, "Check pulHashAlg", CKR_ARGUMENTS_BAD);
    }
    for (const DigestInfoForm& stForm : g_aForms) {
        // The length test runs first, so memcmp only reads nPrefixSize bytes of a buffer already
        // known to be longer than that.
        if (ulSrcDataSize != stForm.ulTotalSize || memcmp(pbySrcData, stForm.pbyPrefix, stForm.nPrefixSize) != 0) {
            continue;
        }
        const size_t nHashSize = stForm.ulTotalSize - stForm.nPrefixSize;
        // nothrow new returns null instead of throwing, so a failed allocation turns into
        // CKR_HOST_MEMORY rather than an exception.
        uint8_t* pbyHash = new (std::nothrow) uint8_t[nHashSize];
        if (pbyHash == nullptr) {
            return TraceStepFailed(kFn, "new hash data", CKR_HOST_MEMORY);
        }
        memcpy(pbyHash, pbySrcData + stForm.nPrefixSize, nHashSize);
        *ppbyHashData = pbyHash;
        *pnHashDataSize = static_cast<int>(nHashSize);
        *pulHashAlg = stForm.uAlgID;
        return 0;
    }
    // Reached when no row matched, including a buffer of the right length with a wrong prefix.
    return TraceStepFailed(kFn, "Check pbySrcData", CKR_DATA_INVALID);
}
