// Byte blocks of the key and data objects: lengths that arrive from
// PKCS#11, copies in array-new blocks, and the blobs an object owns.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/crypto/SecretMemory.h"
#include "core/token/Records.h"
#include "core/token/ResultCodes.h"
#include "core/trace/TraceStep.h"

// A length from PKCS#11 arrives as long; it is narrowed to int only after
// this check, so 0x100000010 never becomes 16.
inline bool LengthFitsInt(long nLength)
{
    return nLength >= 0 && nLength <= INT_MAX;
}

// The bytes in a new block; null when out of memory.
inline uint8_t* NewByteCopy(const uint8_t* pbyData, size_t nSize)
{
    uint8_t* pbyCopy = new (std::nothrow) uint8_t[nSize == 0 ? 1 : nSize];
    if (pbyCopy != nullptr && nSize != 0) {
        memcpy(pbyCopy, pbyData, nSize);
    }
    return pbyCopy;
}

// Releases a blob's block, wiped first when it held a secret.
inline void ReleaseObjectBytes(_CRYPTOAPI_BLOB& stBlob, bool bWipe = false)
{
    if (bWipe && stBlob.pbData != nullptr) {
        CipherSecureZero(stBlob.pbData, stBlob.cbData);
    }
    delete[] stBlob.pbData;
    stBlob = {0, nullptr};
}

// The blob becomes a copy of nSize bytes (empty for 0).  0x57 for a
// length that is negative, above INT_MAX or without bytes; the blob is
// then unchanged.
inline RESULT ReplaceObjectBytes(const char* pszFunction, _CRYPTOAPI_BLOB& stBlob, const uint8_t* pbyData,
                                 long nSize, bool bWipe = false)
{
    if (!LengthFitsInt(nSize) || (pbyData == nullptr && nSize != 0)) {
        return TraceStepFailed(pszFunction, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    uint8_t* pbyCopy = nullptr;
    if (nSize != 0) {
        pbyCopy = NewByteCopy(pbyData, static_cast<size_t>(nSize));
        if (pbyCopy == nullptr) {
            return TraceStepFailed(pszFunction, "New buffer", E_FAIL);
        }
    }
    ReleaseObjectBytes(stBlob, bWipe);
    stBlob = {static_cast<uint32_t>(nSize), pbyCopy};
    return 0;
}

// A copy of a non-empty blob handed out in a new block.
inline RESULT HandOutObjectBytes(const char* pszFunction, const char* pszEmptyLabel, const _CRYPTOAPI_BLOB& stBlob,
                                 uint8_t** ppbyData, int* pnDataSize)
{
    if (ppbyData == nullptr || pnDataSize == nullptr) {
        return TraceStepFailed(pszFunction, "Check out parameters", ERROR_INVALID_PARAMETER);
    }
    if (stBlob.pbData == nullptr || stBlob.cbData == 0) {
        return TraceStepFailed(pszFunction, pszEmptyLabel, E_FAIL);
    }
    uint8_t* pbyCopy = NewByteCopy(stBlob.pbData, stBlob.cbData);
    if (pbyCopy == nullptr) {
        return TraceStepFailed(pszFunction, "New buffer", E_FAIL);
    }
    *ppbyData = pbyCopy;
    *pnDataSize = static_cast<int>(stBlob.cbData);
    return 0;
}

// A blob's bytes for a field write: null for an empty blob.
inline const uint8_t* BytesOrNull(const _CRYPTOAPI_BLOB& stBlob)
{
    return stBlob.cbData == 0 ? nullptr : stBlob.pbData;
}
