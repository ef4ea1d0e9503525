/*
 * Checks and reads single PKCS#11 template attributes for the template readers. Each check refuses
 * before it touches the value. A null pointer or a length outside its bounds ends in
 * AttributeFailed, which builds a label such as "Check template CKA_ID value size" and passes it
 * with the result code to TraceStepFailed. CheckRepeatedAttribute uses SameValue to compare an
 * attribute with the earlier entries of its type.
 */
#include "core/token/TemplateAttribute.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"

namespace {

RESULT AttributeFailed(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, const char* pszWhat,
                       RESULT ulResult)
{
    // 128 bytes hold the longest label that these names and descriptions make. snprintf would cut
    // a longer label rather than overrun the buffer.
    char szLabel[128] = {0};
    snprintf(szLabel, sizeof(szLabel), "Check template %s %s", TemplateAttributeName(stAttribute.type),
             pszWhat);
    return TraceStepFailed(pszFunction, szLabel, ulResult);
}

bool SameValue(const CK_ATTRIBUTE& stA, const CK_ATTRIBUTE& stB)
{
    if (stA.ulValueLen != stB.ulValueLen) {
        return false;
    }
    // Equal lengths with one null pointer count as different values; two null pointers count as
    // the same value.
    if (stA.pValue == nullptr || stB.pValue == nullptr) {
        return stA.pValue == stB.pValue;
    }
    // Values this long were refused when read; never compare beyond them.
    if (stA.ulValueLen > TEMPLATE_VALUE_MAX_LEN) {
        // So an equal-length pair over the cap counts as different, and a repeated over-long
        // attribute is refused as inconsistent before its length is ever checked.
        return false;
    }
    return memcmp(stA.pValue, stB.pValue, stA.ulValueLen) == 0;
}

}  // namespace

const char* TemplateAttributeName(CK_ATTRIBUTE_TYPE ulType)
{
    switch (ulType) {
    case CKA_CLASS: return "CKA_CLASS";
    case CKA_TOKEN: return "CKA_TOKEN";
    case CKA_PRIVATE: return "CKA_PRIVATE";
    case CKA_LABEL: return "CKA_LABEL";
    case CKA_APPLICATION: return "CKA_APPLICATION";
    case CKA_KEY_TYPE: return "CKA_KEY_TYPE";
    case CKA_ID: return "CKA_ID";
    case CKA_SENSITIVE: return "CKA_SENSITIVE";
    case CKA_ENCRYPT: return "CKA_ENCRYPT";
    case CKA_DECRYPT: return "CKA_DECRYPT";
    case CKA_WRAP: return "CKA_WRAP";
    case CKA_UNWRAP: return "CKA_UNWRAP";
    case CKA_SIGN: return "CKA_SIGN";
    case CKA_SIGN_RECOVER: return "CKA_SIGN_RECOVER";
    case CKA_VERIFY: return "CKA_VERIFY";
    case CKA_VERIFY_RECOVER: return "CKA_VERIFY_RECOVER";
    case CKA_DERIVE: return "CKA_DERIVE";
    case CKA_MODULUS: return "CKA_MODULUS";
    case CKA_MODULUS_BITS: return "CKA_MODULUS_BITS";
    case CKA_PUBLIC_EXPONENT: return "CKA_PUBLIC_EXPONENT";
    case CKA_EXTRACTABLE: return "CKA_EXTRACTABLE";
    case CKA_LOCAL: return "CKA_LOCAL";
    case CKA_NEVER_EXTRACTABLE: return "CKA_NEVER_EXTRACTABLE";
    case CKA_ALWAYS_SENSITIVE: return "CKA_ALWAYS_SENSITIVE";
    case CKA_MODIFIABLE: return "CKA_MODIFIABLE";
    case CKA_SM2_BITS_LENGTH: return "CKA_SM2_BITS_LENGTH";
    // Unlisted types, such as CKA_CERTIFICATE_TYPE, give labels like "Check template attribute
    // value size".
    default: return "attribute";
    }
}

RESULT ReadUlongAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, CK_ULONG* pulValue)
{
    if (stAttribute.pValue == nullptr) {
        return AttributeFailed(pszFunction, stAttribute, "value not null", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (stAttribute.ulValueLen != sizeof(CK_ULONG)) {
        return AttributeFailed(pszFunction, stAttribute, "value size", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // memcpy rather than a cast, so pValue needs no CK_ULONG alignment. *pulValue is left
    // untouched when either check fails.
    memcpy(pulValue, stAttribute.pValue, sizeof(CK_ULONG));
    return 0;
}

RESULT ReadBoolAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, CK_BBOOL* pbyValue)
{
    if (stAttribute.pValue == nullptr) {
        return AttributeFailed(pszFunction, stAttribute, "value not null", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (stAttribute.ulValueLen != sizeof(CK_BBOOL)) {
        return AttributeFailed(pszFunction, stAttribute, "value length", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    *pbyValue = *static_cast<const CK_BBOOL*>(stAttribute.pValue);
    return 0;
}

RESULT CheckValueAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, CK_ULONG ulMinLen)
{
    if (stAttribute.pValue == nullptr) {
        return AttributeFailed(pszFunction, stAttribute, "value not null", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // A ulMinLen of 0 lets an empty value pass but still needs a non-null pointer. The upper bound
    // also caps the size of any later allocation.
    if (stAttribute.ulValueLen < ulMinLen || stAttribute.ulValueLen > TEMPLATE_VALUE_MAX_LEN) {
        return AttributeFailed(pszFunction, stAttribute, "value size", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    return 0;
}

RESULT CopyAttributeText(const char* pszFunction, const CK_ATTRIBUTE& stAttribute,
                         std::unique_ptr<char[]>& pszText, size_t* pnTextLen)
{
    const RESULT ulResult = CheckValueAttribute(pszFunction, stAttribute, 0);
    if (ulResult != 0) {
        return ulResult;
    }
    // strnlen stops at the value's length, so an unterminated value is read no further. A value
    // "abc\0xyz" of length 7 gives nLen 3 and the copy "abc".
    const size_t nLen = strnlen(static_cast<const char*>(stAttribute.pValue), stAttribute.ulValueLen);
    std::unique_ptr<char[]> pszCopy(new (std::nothrow) char[nLen + 1]);
    if (!pszCopy) {
        return AttributeFailed(pszFunction, stAttribute, "value copy", CKR_HOST_MEMORY);
    }
    memcpy(pszCopy.get(), stAttribute.pValue, nLen);
    pszCopy[nLen] = '\0';
    // pszText is replaced only here, on success; any failure leaves it holding what it held
    // before.
    pszText = std::move(pszCopy);
    *pnTextLen = nLen;
    return 0;
}

RESULT CheckRepeatedAttribute(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulIndex)
{
    // Each entry is compared with every earlier entry of its type, so with three equal CKA_LABEL
    // entries the third passes against both. Different lengths, or a single null value, count as
    // different.
    for (CK_ULONG i = 0; i < ulIndex; ++i) {
        if (pTemplate[i].type == pTemplate[ulIndex].type && !SameValue(pTemplate[i], pTemplate[ulIndex])) {
            return AttributeFailed(pszFunction, pTemplate[ulIndex], "repeated with another value",
                                   CKR_TEMPLATE_INCONSISTENT);
        }
    }
    return 0;
}
