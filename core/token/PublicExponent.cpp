/*
 * Turns a CKA_PUBLIC_EXPONENT byte string into a number, refusing values that are too long, even
 * or below 3.
 */
#include "core/token/PublicExponent.h"

#include "core/trace/TraceStep.h"

namespace {
constexpr CK_ULONG kMaxValueLen = 8;
constexpr CK_ULONG kMaxSignificantLen = 4;
}  // namespace

RESULT ReadPublicExponent(const void* pValue, CK_ULONG ulValueLen, CK_ULONG* pulExponent)
{
    const char* const kFn = "ReadPublicExponent";
    if (pValue == nullptr || pulExponent == nullptr) {
        return TraceStepFailed(kFn, "Check CKA_PUBLIC_EXPONENT value not null", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (ulValueLen > kMaxValueLen) {
        return TraceStepFailed(kFn, "Check CKA_PUBLIC_EXPONENT value size", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    const unsigned char* pbyValue = static_cast<const unsigned char*>(pValue);
    CK_ULONG ulStart = 0;
    // Skips leading zero bytes, so they count only against the 8-byte total. For example, 00 01 00
    // 01 starts at index 1 and leaves 3 significant bytes.
    while (ulStart < ulValueLen && pbyValue[ulStart] == 0) {
        ++ulStart;
    }
    // With at most 4 significant bytes, the shift loop cannot overflow even a 32-bit CK_ULONG.
    if (ulValueLen - ulStart > kMaxSignificantLen) {
        return TraceStepFailed(kFn, "Check CKA_PUBLIC_EXPONENT value size", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    CK_ULONG ulExponent = 0;
    for (CK_ULONG i = ulStart; i < ulValueLen; ++i) {
        ulExponent = (ulExponent << 8) | pbyValue[i];
    }
    // An empty or all-zero value arrives here as 0 and fails. The bytes 01 00 01 give 65537, which
    // is odd and at least 3, so they pass.
    if (ulExponent < 3 || (ulExponent & 1) == 0) {
        return TraceStepFailed(kFn, "Check CKA_PUBLIC_EXPONENT value", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    *pulExponent = ulExponent;
    return 0;
}
