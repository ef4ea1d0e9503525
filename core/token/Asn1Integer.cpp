/*
 * Builds a DER INTEGER from unsigned big-endian bytes. Leading zero bytes are skipped, one 0x00 is
 * placed in front when the first kept byte has its top bit set, and the content goes to ASN1Encode
 * with tag 0x02.
 */
#include "core/token/Asn1Integer.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/encoding/NodeEx.h"
#include "core/trace/TraceStep.h"

RESULT ComposeASN1Integer(const unsigned char* pbyData, long nDataSize, unsigned char** ppbyEncodedData,
                          int* pnEncodedDataSize)
{
    const char* const kFn = "ComposeASN1Integer";
    if (pbyData == nullptr) {
        return TraceStepFailed(kFn, "Check pbyData", ERROR_INVALID_PARAMETER);
    }
    // One byte is added at most, and the encoder takes an int.
    if (nDataSize <= 0 || nDataSize >= INT_MAX) {
        return TraceStepFailed(kFn, "Check nDataSize", ERROR_INVALID_PARAMETER);
    }
    if (ppbyEncodedData == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyEncodedData", ERROR_INVALID_PARAMETER);
    }
    if (pnEncodedDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check pnEncodedDataSize", ERROR_INVALID_PARAMETER);
    }
    // DER allows no leading zero byte unless the next one has its top bit
    // set; strict decoders refuse the value otherwise.
    size_t nStart = 0;
    const size_t nSize = static_cast<size_t>(nDataSize);
    // The loop stops before the last byte, so an all-zero input keeps one byte: 00 00 gives nStart
    // 1 and content 00.
    while (nStart + 1 < nSize && pbyData[nStart] == 0x00) {
        ++nStart;
    }
    // For 00 80, nStart is 1 and bPad true, so the content is 00 80, two bytes.
    const bool bPad = (pbyData[nStart] & 0x80) != 0;
    const size_t nContentSize = nSize - nStart + (bPad ? 1 : 0);
    std::unique_ptr<unsigned char[]> pbyContent(new (std::nothrow) unsigned char[nContentSize]);
    if (!pbyContent) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    // Written every time; without padding the memcpy below overwrites it. nContentSize is at least
    // 1, so index 0 exists.
    pbyContent[0] = 0x00;
    memcpy(pbyContent.get() + (bPad ? 1 : 0), pbyData + nStart, nSize - nStart);
    unsigned char* pbyEncoded = nullptr;
    int nEncodedSize = 0;
    // nContentSize is at most nDataSize + 1, which the size check keeps within INT_MAX; pbyContent
    // is freed on return.
    RESULT ulResult = ASN1Encode(0x02, pbyContent.get(), static_cast<int>(nContentSize), &pbyEncoded, &nEncodedSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ASN1Encode", ulResult);
    }
    *ppbyEncodedData = pbyEncoded;
    *pnEncodedDataSize = nEncodedSize;
    TraceStepSuccess(kFn, "ASN1Encode");
    return 0;
}
