/*
 * Runs one secret-key encryption or decryption in parts over a cipher context of its own.
 * StartSessionCipher makes that context and the _SessionCipherInfo record that holds it, with the
 * direction and block size. The two length functions predict exact output from ullFedBytes alone,
 * before any bytes go in. SessionCipherUpdate feeds a part and advances ullFedBytes only on
 * success, and SessionCipherFinal emits what was held back. A caller asks the length, checks its
 * buffer, then feeds.
 */
#include "module/sessions/SessionCipher.h"

#include <new>

#include "core/crypto/Cipher.h"
#include "core/objects/SymKeyHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// Output of all updates once ullFed bytes went in.
unsigned long long EmittedAfter(const _SessionCipherInfo& stInfo, unsigned long long ullFed)
{
    const unsigned long long ullBlock = stInfo.ulBlockBytes;
    // A block of 1 byte is a stream cipher such as RC4: every byte fed comes straight out.
    if (ullBlock <= 1) {
        return ullFed;
    }
    if (stInfo.bEncrypt != 0) {
        // Encryption emits whole blocks only. With 8-byte blocks and 13 bytes fed, 8 come out and
        // 5 wait.
        return ullFed / ullBlock * ullBlock;
    }
    // Decryption keeps the last complete block for the final step.
    return ullFed == 0 ? 0 : (ullFed - 1) / ullBlock * ullBlock;
}

}  // namespace

RESULT StartSessionCipher(const char* kFn, bool bEncrypt, const SymKeyHandle& stKey, int nMode,
                          const uint8_t* pbyIV, _SessionCipherInfo** ppstInfo)
{
    // The cipher reads as many key bytes as the algorithm takes.
    if (!stKey.bIsValid() || stKey.m_stSymKey.cbData != static_cast<uint32_t>(stKey.m_nModulusBits / 8)) {
        return TraceStepFailed(kFn, "Check key bytes", NTE_BAD_KEY);
    }
    void* pCtx = nullptr;
    const RESULT ulResult =
        bEncrypt ? Cipher::SymEncryptInit(&pCtx, stKey.m_uAlgID, nMode, stKey.m_stSymKey.pbData, pbyIV)
                 : Cipher::SymDecryptInit(&pCtx, stKey.m_uAlgID, nMode, stKey.m_stSymKey.pbData, pbyIV);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "Cipher::SymEncryptInit" : "Cipher::SymDecryptInit", ulResult);
    }
    // If the record cannot be made, the context just created is destroyed, so nothing is left
    // behind.
    _SessionCipherInfo* pstInfo = new (std::nothrow) _SessionCipherInfo{};
    if (pstInfo == nullptr) {
        Cipher::SymEvpDestroy(pCtx);
        return TraceStepFailed(kFn, "new _SessionCipherInfo", CKR_HOST_MEMORY);
    }
    pstInfo->pCipherCtx = pCtx;
    pstInfo->bEncrypt = bEncrypt ? 1 : 0;
    // Only 64-bit block keys, the DES family, get an 8-byte block. Every other key is treated as a
    // stream.
    pstInfo->ulBlockBytes = stKey.m_nBlockBits == 64 ? 8 : 1;
    *ppstInfo = pstInfo;
    return 0;
}

unsigned long long SessionCipherUpdateLength(const _SessionCipherInfo& stInfo, unsigned long long ullPartLen)
{
    // This is the difference of two totals. Decrypting 16 bytes as the first part gives
    // EmittedAfter(16) - EmittedAfter(0) = 8 - 0 = 8, with one block held back.
    return EmittedAfter(stInfo, stInfo.ullFedBytes + ullPartLen) - EmittedAfter(stInfo, stInfo.ullFedBytes);
}

unsigned long long SessionCipherFinalLength(const _SessionCipherInfo& stInfo)
{
    return stInfo.ulBlockBytes > 1 ? stInfo.ulBlockBytes : 0;
}

RESULT SessionCipherUpdate(const char* kFn, _SessionCipherInfo& stInfo, const uint8_t* pbyPart, long nPartLen,
                           uint8_t* pbyOut, long* pnOutLen)
{
    // The cipher may emit up to one block more than the part it takes, so the capacity must reach
    // nPartLen + 8.
    if (nPartLen < 0 || *pnOutLen < nPartLen + 8) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    int nOut = 0;
    const RESULT ulResult = stInfo.bEncrypt != 0
                                ? Cipher::SymEncryptUpdate(stInfo.pCipherCtx, pbyPart, nPartLen, pbyOut, nOut)
                                : Cipher::SymDecryptUpdate(stInfo.pCipherCtx, pbyPart, nPartLen, pbyOut, nOut);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, stInfo.bEncrypt != 0 ? "SymEncryptUpdate" : "SymDecryptUpdate", ulResult);
    }
    // Counted only after the cipher accepted the part. A failed update leaves the length
    // predictions unchanged.
    stInfo.ullFedBytes += static_cast<unsigned long long>(nPartLen);
    *pnOutLen = nOut;
    return 0;
}

RESULT SessionCipherFinal(const char* kFn, _SessionCipherInfo& stInfo, uint8_t* pbyOut, long* pnOutLen)
{
    // The final step emits at most one 8-byte block.
    if (*pnOutLen < 8) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    int nOut = 0;
    const RESULT ulResult = stInfo.bEncrypt != 0 ? Cipher::SymEncryptFinal(stInfo.pCipherCtx, pbyOut, nOut)
                                                 : Cipher::SymDecryptFinal(stInfo.pCipherCtx, pbyOut, nOut);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, stInfo.bEncrypt != 0 ? "SymEncryptFinal" : "SymDecryptFinal", ulResult);
    }
    *pnOutLen = nOut;
    return 0;
}
