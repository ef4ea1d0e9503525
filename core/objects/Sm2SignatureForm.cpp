#include "core/objects/Sm2SignatureForm.h"

#include <cstring>

namespace {

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagInteger = 0x02;
constexpr size_t kCoordinateSize = 32;
// 32 magnitude bytes and one zero byte in front.
constexpr size_t kMaxIntegerContent = kCoordinateSize + 1;

// Reads a short-form tag and length at pbyCursor; every element of a
// signature is shorter than 128 bytes, so the long form never applies.
bool ReadHeader(const uint8_t*& pbyCursor, const uint8_t* pbyEnd, uint8_t byTag, size_t& nContentSize)
{
    if (pbyEnd - pbyCursor < 2 || pbyCursor[0] != byTag || (pbyCursor[1] & 0x80) != 0) {
        return false;
    }
    nContentSize = pbyCursor[1];
    pbyCursor += 2;
    return static_cast<size_t>(pbyEnd - pbyCursor) >= nContentSize;
}

// One INTEGER into a 32-byte big-endian field.
bool ReadCoordinate(const uint8_t*& pbyCursor, const uint8_t* pbyEnd, uint8_t* pbyField)
{
    size_t nContentSize = 0;
    if (!ReadHeader(pbyCursor, pbyEnd, kTagInteger, nContentSize)) {
        return false;
    }
    // Empty content and negative numbers are no coordinates.
    if (nContentSize == 0 || nContentSize > kMaxIntegerContent || (pbyCursor[0] & 0x80) != 0) {
        return false;
    }
    const uint8_t* pbyMagnitude = pbyCursor;
    size_t nMagnitudeSize = nContentSize;
    while (nMagnitudeSize > 0 && pbyMagnitude[0] == 0) {
        ++pbyMagnitude;
        --nMagnitudeSize;
    }
    if (nMagnitudeSize > kCoordinateSize) {
        return false;
    }
    memset(pbyField, 0, kCoordinateSize - nMagnitudeSize);
    memcpy(pbyField + kCoordinateSize - nMagnitudeSize, pbyMagnitude, nMagnitudeSize);
    pbyCursor += nContentSize;
    return true;
}

}  // namespace

bool Sm2SignatureToRaw(const uint8_t* pbySignature, size_t nSignatureSize, uint8_t abyRaw[SM2_RAW_SIGNATURE_SIZE])
{
    if (pbySignature == nullptr) {
        return false;
    }
    if (nSignatureSize == SM2_RAW_SIGNATURE_SIZE) {
        memcpy(abyRaw, pbySignature, SM2_RAW_SIGNATURE_SIZE);
        return true;
    }
    const uint8_t* pbyCursor = pbySignature;
    const uint8_t* const pbyEnd = pbySignature + nSignatureSize;
    size_t nSequenceSize = 0;
    if (!ReadHeader(pbyCursor, pbyEnd, kTagSequence, nSequenceSize) || pbyCursor + nSequenceSize != pbyEnd) {
        return false;
    }
    uint8_t abyParsed[SM2_RAW_SIGNATURE_SIZE];
    if (!ReadCoordinate(pbyCursor, pbyEnd, abyParsed) ||
        !ReadCoordinate(pbyCursor, pbyEnd, abyParsed + kCoordinateSize) || pbyCursor != pbyEnd) {
        return false;
    }
    memcpy(abyRaw, abyParsed, SM2_RAW_SIGNATURE_SIZE);
    return true;
}
