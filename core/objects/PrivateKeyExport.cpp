// Component export of a private key object (no caller in the module; kept
// for completeness).  The key is opened from its seal for this call only.
#include <cstring>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/trace/TraceStep.h"

namespace {

// An SM2 private scalar d and each public coordinate are 32 bytes; the point X || Y is 64.
constexpr int kSM2ScalarSize = 32;
constexpr int kSM2PointSize = 64;

// The key's plain bytes, opened from its seal for the caller's call only.
RESULT OpenForExport(const char* kFn, PrivateKeyHandle& stKey, SecretBlock& stClearKey)
{
    // Opens m_stEncryptedPrivateKey with bShowUI and bRetry both false, so no prompt is shown and
    // no retry is made. The clear bytes are adopted by the caller's SecretBlock, so they live only
    // as long as that block, within the export call.
    uint8_t* pbyPlain = nullptr;
    int nPlain = 0;
    RESULT ulResult =
        stKey.DecryptPrivateKey(stKey.m_stEncryptedPrivateKey.pbData, stKey.m_stEncryptedPrivateKey.cbData,
                                &pbyPlain, &nPlain, false, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "DecryptPrivateKey", ulResult);
    }
    stClearKey.Adopt(pbyPlain, nPlain);
    return 0;
}

}  // namespace

RESULT PrivateKeyHandle::ExportRSAPrivateKey(uint8_t** ppbyN, int* pnNSize, uint8_t** ppbyE, int* pnESize,
                                             uint8_t** ppbyP, int* pnPSize, uint8_t** ppbyQ, int* pnQSize,
                                             uint8_t** ppbyDmp1, int* pnDmp1Size, uint8_t** ppbyDmq1,
                                             int* pnDmq1Size, uint8_t** ppbyIqmp, int* pnIqmpSize, uint8_t** ppbyD,
                                             int* pnDSize)
{
    const char* const kFn = "PrivateKeyHandle::ExportRSAPrivateKey";
    if (!IsRSA()) {
        return TraceStepFailed(kFn, "Check key algorithm", NTE_BAD_KEY);
    }
    SecretBlock stClearKey;
    // On failure OpenForExport has already traced the step, so its code is passed through as is.
    RESULT ulResult = OpenForExport(kFn, *this, stClearKey);
    if (ulResult != 0) {
        return ulResult;
    }
    // The library parses the clear PKCS#1 bytes into the caller's blocks. stClearKey keeps its own
    // bytes and releases them on return.
    ulResult = Cipher::GetRSAPrivateKeyParameter(stClearKey.Get(), stClearKey.Size(), ppbyN, pnNSize, ppbyE, pnESize,
                                                 ppbyP, pnPSize, ppbyQ, pnQSize, ppbyDmp1, pnDmp1Size, ppbyDmq1,
                                                 pnDmq1Size, ppbyIqmp, pnIqmpSize, ppbyD, pnDSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Cipher::GetRSAPrivateKeyParameter", ulResult);
    }
    return 0;
}

RESULT PrivateKeyHandle::ExportSM2PrivateKey(uint8_t** ppbyX, int* pnXSize, uint8_t** ppbyY, int* pnYSize,
                                             uint8_t** ppbyD, int* pnDSize)
{
    const char* const kFn = "PrivateKeyHandle::ExportSM2PrivateKey";
    if (ppbyX == nullptr || pnXSize == nullptr || ppbyY == nullptr || pnYSize == nullptr || ppbyD == nullptr ||
        pnDSize == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    if (!IsSM2()) {
        return TraceStepFailed(kFn, "Check key algorithm", NTE_BAD_KEY);
    }
    SecretBlock stClearKey;
    RESULT ulResult = OpenForExport(kFn, *this, stClearKey);
    if (ulResult != 0) {
        return ulResult;
    }
    // A clear SM2 key must be exactly the 32-byte d. Anything else is refused with NTE_BAD_KEY
    // before any block is handed out.
    if (stClearKey.Size() != kSM2ScalarSize) {
        return TraceStepFailed(kFn, "Check private key length", NTE_BAD_KEY);
    }
    uint8_t* pbyPublicKey = nullptr;
    int nPublicKey = 0;
    ulResult = GetPublicKey(&pbyPublicKey, &nPublicKey);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetPublicKey", ulResult);
    }
    // Owned at once, so the container's block is freed on every later return, including the size
    // check just below.
    std::unique_ptr<uint8_t[]> pbyOwnedPublicKey(pbyPublicKey);
    // A missing key or any size other than 64 fails with E_FAIL, since X and Y could not be cut
    // from it.
    if (pbyPublicKey == nullptr || nPublicKey != kSM2PointSize) {
        return TraceStepFailed(kFn, "Check public key length", E_FAIL);
    }
    // Three blocks of their own: a caller releases each one.
    std::unique_ptr<uint8_t[]> pbyX(new (std::nothrow) uint8_t[kSM2ScalarSize]);
    std::unique_ptr<uint8_t[]> pbyY(new (std::nothrow) uint8_t[kSM2ScalarSize]);
    // If either allocation fails, both unique_ptrs free whatever was allocated, and nothing has
    // been written to the out parameters.
    if (!pbyX || !pbyY) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    // X and Y are cut from the 64-byte point: bytes 0 to 31 become X, and bytes 32 to 63 become Y.
    memcpy(pbyX.get(), pbyPublicKey, kSM2ScalarSize);
    memcpy(pbyY.get(), pbyPublicKey + kSM2ScalarSize, kSM2ScalarSize);
    *ppbyX = pbyX.release();
    *pnXSize = kSM2ScalarSize;
    *ppbyY = pbyY.release();
    *pnYSize = kSM2ScalarSize;
    *pnDSize = stClearKey.Size();
    *ppbyD = stClearKey.Release();
    TraceStepSuccess(kFn, "Export");
    return 0;
}
