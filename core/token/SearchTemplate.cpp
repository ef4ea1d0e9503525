/*
 * Holds, for each object class, the table of attributes a search template may carry, how each
 * one's size must look and how it is matched. The tables are indexed by object class 0 to 4, which
 * equal the PKCS#11 CKO_DATA to CKO_SECRET_KEY values. CheckSearchTemplate validates every
 * attribute of a template before any object is compared: the type must be known and not refused,
 * the pointer and length must agree, the length must be bounded and the size must suit the rule.
 * It returns the first failure, traced under that rule's label. FindSearchRule returns the same
 * rule entry that MatchSearchAttribute later receives, so a template that passed can be read with
 * SearchUlongValue and SearchBoolValue without further checks.
 */
#include "core/token/SearchTemplate.h"

#include <cstring>
#include <iterator>

#include "core/token/Records.h"
#include "core/token/TemplateAttribute.h"
#include "core/token/VendorDefines.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

using M = SearchMatch;
using S = SearchSize;

// Builds a one-byte boolean rule that compares the value against one bit of the object's flag
// word.
constexpr _searchRule Flag(CK_ATTRIBUTE_TYPE ulType, unsigned long ulBit, const char* pszLabel)
{
    return {ulType, M::Flag, S::Bool, ulBit, pszLabel};
}

// Refusals with a label of their own: the private key finder names the
// public components it cannot compare.
constexpr _searchRule NotForPrivateKey(CK_ATTRIBUTE_TYPE ulType, const char* pszLabel)
{
    // The size class is Any because CheckSearchTemplate rejects a Refused rule before it checks
    // the size. The label is what gets traced.
    return {ulType, M::Refused, S::Any, 0, pszLabel};
}

constexpr _searchRule kClass = {CKA_CLASS, M::Class, S::Ulong, 0, "Check CKA_CLASS value"};
constexpr _searchRule kLabel = {CKA_LABEL, M::Label, S::Any, 0, "Check CKA_LABEL value"};
constexpr _searchRule kId = {CKA_ID, M::Id, S::Any, 0, "Check CKA_ID value"};
constexpr _searchRule kTokenEqual = {CKA_TOKEN, M::Token, S::Bool, 0, "Check CKA_TOKEN value length"};
// Shared by data, certificate and public key searches. Asking for CKA_PRIVATE true there finds
// nothing, whatever the object holds.
constexpr _searchRule kPublicPrivate = {CKA_PRIVATE, M::PrivateUnlessSet, S::Bool, 0,
                                        "Check CKA_PRIVATE value length"};
constexpr _searchRule kModifiable = Flag(CKA_MODIFIABLE, OBJ_FLAG_MODIFIABLE, "Check CKA_MODIFIABLE value length");
constexpr _searchRule kKeyType = {CKA_KEY_TYPE, M::KeyType, S::Ulong, 0, "Check CKA_KEY_TYPE value length"};
// A subject is accepted in any size and matches every key object; it filters nothing.
constexpr _searchRule kSubjectAny = {CKA_SUBJECT, M::Any, S::Any, 0, "Check CKA_SUBJECT value"};
// Both key finders trace a badly sized SM2 size under this label.
constexpr const char* kSm2SizeLabel = "Check CKA_ALWAYS_SENSITIVE value length";

// Data objects. Labels, values and object ids are compared as exact byte strings, and the
// application as a prefix.
constexpr _searchRule kDataRules[] = {
    kClass,
    kTokenEqual,
    kPublicPrivate,
    kLabel,
    {CKA_APPLICATION, M::Application, S::Any, 0, "Check CKA_APPLICATION value"},
    {CKA_VALUE, M::Value, S::Any, 0, "Check CKA_VALUE value"},
    {CKA_OBJECT_ID, M::ObjectId, S::Any, 0, "Check CKA_OBJECT_ID value"},
    kModifiable,
};

// The certificate type uses UlongAtLeast, so a value shorter than a CK_ULONG is reported as
// CKR_BUFFER_TOO_SMALL rather than an invalid value.
constexpr _searchRule kCertificateRules[] = {
    kClass,
    kTokenEqual,
    kPublicPrivate,
    kLabel,
    {CKA_VALUE, M::Value, S::Any, 0, "Check CKA_VALUE value"},
    {CKA_CERTIFICATE_TYPE, M::CertificateType, S::UlongAtLeast, 0, "Check CKA_CERTIFICATE_TYPE value length"},
    {CKA_ISSUER, M::Issuer, S::Any, 0, "Check CKA_ISSUER value"},
    {CKA_SERIAL_NUMBER, M::SerialNumber, S::Any, 0, "Check CKA_SERIAL_NUMBER value"},
    {CKA_SUBJECT, M::Subject, S::Any, 0, "Check CKA_SUBJECT value"},
    Flag(CKA_TRUSTED, OBJ_FLAG_TRUSTED, "Check CKA_TRUSTED value length"),
    kId,
    kModifiable,
};

// Public keys. The RSA entries (modulus, exponent, bits) and the SM2 entries (curve, X, Y, bits)
// each match only keys of their own family.
constexpr _searchRule kPublicKeyRules[] = {
    kClass,
    kTokenEqual,
    kPublicPrivate,
    kLabel,
    kSubjectAny,
    kId,
    kKeyType,
    Flag(CKA_ENCRYPT, OBJ_FLAG_ENCRYPT, "Check CKA_ENCRYPT value length"),
    Flag(CKA_WRAP, OBJ_FLAG_WRAP, "Check CKA_WRAP value length"),
    Flag(CKA_VERIFY, OBJ_FLAG_VERIFY, "Check CKA_VERIFY value length"),
    Flag(CKA_VERIFY_RECOVER, OBJ_FLAG_VERIFY_RECOVER, "Check CKA_VERIFY_RECOVER value length"),
    Flag(CKA_DERIVE, OBJ_FLAG_DERIVE, "Check CKA_DERIVE value length"),
    Flag(CKA_LOCAL, OBJ_FLAG_LOCAL, "Check CKA_LOCAL value length"),
    kModifiable,
    {CKA_MODULUS, M::Modulus, S::Any, 0, "Check CKA_MODULUS value"},
    {CKA_PUBLIC_EXPONENT, M::PublicExponent, S::Any, 0, "Check CKA_PUBLIC_EXPONENT value"},
    {CKA_MODULUS_BITS, M::ModulusBits, S::UlongAtLeast, 0, "Check CKA_MODULUS_BITS value length"},
    {CKA_SM2_CURVE_NAME, M::CurveName, S::Any, 0, "Check CKA_SM2_CURVE_NAME value"},
    {CKA_SM2_X, M::Sm2X, S::Any, 0, "Check CKA_SM2_X value"},
    {CKA_SM2_Y, M::Sm2Y, S::Any, 0, "Check CKA_SM2_Y value"},
    {CKA_SM2_BITS_LENGTH, M::Sm2BitsLength, S::Ulong, 0, kSm2SizeLabel},
};

// Private keys match only when CKA_PRIVATE is true. Their public and private components are listed
// so that they are refused with a specific label instead of being reported as unknown types.
constexpr _searchRule kPrivateKeyRules[] = {
    kClass,
    kTokenEqual,
    {CKA_PRIVATE, M::PrivateOnlySet, S::Bool, 0, "Check CKA_PRIVATE value length"},
    kLabel,
    kSubjectAny,
    kId,
    kKeyType,
    Flag(CKA_SENSITIVE, OBJ_FLAG_SENSITIVE, "Check CKA_SENSITIVE value length"),
    Flag(CKA_DECRYPT, OBJ_FLAG_DECRYPT, "Check CKA_DECRYPT value length"),
    Flag(CKA_UNWRAP, OBJ_FLAG_UNWRAP, "Check CKA_UNWRAP value length"),
    Flag(CKA_SIGN, OBJ_FLAG_SIGN, "Check CKA_SIGN value length"),
    Flag(CKA_SIGN_RECOVER, OBJ_FLAG_SIGN_RECOVER, "Check CKA_SIGN_RECOVER value length"),
    Flag(CKA_DERIVE, OBJ_FLAG_DERIVE, "Check CKA_DERIVE value length"),
    Flag(CKA_LOCAL, OBJ_FLAG_LOCAL, "Check CKA_LOCAL value length"),
    Flag(CKA_EXTRACTABLE, OBJ_FLAG_EXTRACTABLE, "Check CKA_EXTRACTABLE value length"),
    Flag(CKA_NEVER_EXTRACTABLE, OBJ_FLAG_NEVER_EXTRACTABLE, "Check CKA_NEVER_EXTRACTABLE value length"),
    Flag(CKA_ALWAYS_SENSITIVE, OBJ_FLAG_ALWAYS_SENSITIVE, "Check CKA_ALWAYS_SENSITIVE value length"),
    kModifiable,
    NotForPrivateKey(CKA_MODULUS, "Not support find(PriKey) by CKA_MODULUS"),
    NotForPrivateKey(CKA_PUBLIC_EXPONENT, "Not support find(PriKey) by CKA_PUBLIC_EXPONENT"),
    NotForPrivateKey(CKA_PRIVATE_EXPONENT, "Not support find(PriKey) by CKA_PRIVATE_EXPONENT"),
    NotForPrivateKey(CKA_PRIME_1, "Not support find(PriKey) by CKA_PRIME_1"),
    NotForPrivateKey(CKA_PRIME_2, "Not support find(PriKey) by CKA_PRIME_2"),
    NotForPrivateKey(CKA_EXPONENT_1, "Not support find(PriKey) by CKA_EXPONENT_1"),
    NotForPrivateKey(CKA_EXPONENT_2, "Not support find(PriKey) by CKA_EXPONENT_2"),
    NotForPrivateKey(CKA_COEFFICIENT, "Not support find(PriKey) by CKA_COEFFICIENT"),
    NotForPrivateKey(CKA_SM2_X, "Not support find(PriKey) by CKA_SM2_X"),
    NotForPrivateKey(CKA_SM2_Y, "Not support find(PriKey) by CKA_SM2_Y"),
    NotForPrivateKey(CKA_SM2_D, "Not support find(PriKey) by CKA_SM2_Y"),
    {CKA_SM2_CURVE_NAME, M::CurveName, S::CurveName, 0, kSm2SizeLabel},
    {CKA_SM2_BITS_LENGTH, M::Sm2BitsLength, S::Ulong, 0, kSm2SizeLabel},
    {CKA_SECONDARY_AUTH, M::Any, S::Any, 0, "Check CKA_SECONDARY_AUTH value"},
    {CKA_AUTH_PIN_FLAGS, M::Any, S::Any, 0, "Check CKA_AUTH_PIN_FLAGS value"},
};

// Secret keys. CKA_TOKEN must be one byte but matches every object, and CKA_PRIVATE is compared
// with the key's own setting.
constexpr _searchRule kSecretKeyRules[] = {
    kClass,
    {CKA_TOKEN, M::Any, S::Bool, 0, "Check CKA_TOKEN value length"},
    {CKA_PRIVATE, M::PrivateEqual, S::Bool, 0, "Check CKA_PRIVATE value length"},
    kLabel,
    {CKA_VALUE, M::Value, S::Any, 0, "Check CKA_VALUE value"},
    kId,
    kKeyType,
    Flag(CKA_SENSITIVE, OBJ_FLAG_SENSITIVE, "Check CKA_LOCAL value length"),
    Flag(CKA_ENCRYPT, OBJ_FLAG_ENCRYPT, "Check CKA_ENCRYPT value length"),
    Flag(CKA_DECRYPT, OBJ_FLAG_DECRYPT, "Check CKA_DECRYPT value length"),
    Flag(CKA_WRAP, OBJ_FLAG_WRAP, "Check CKA_WRAP value length"),
    Flag(CKA_UNWRAP, OBJ_FLAG_UNWRAP, "Check CKA_UNWRAP value length"),
    Flag(CKA_SIGN, OBJ_FLAG_SIGN, "Check CKA_SIGN value length"),
    Flag(CKA_VERIFY, OBJ_FLAG_VERIFY, "Check CKA_VERIFY value length"),
    Flag(CKA_DERIVE, OBJ_FLAG_DERIVE, "Check CKA_DERIVE value length"),
    Flag(CKA_LOCAL, OBJ_FLAG_LOCAL, "Check CKA_LOCAL value length"),
    Flag(CKA_EXTRACTABLE, OBJ_FLAG_EXTRACTABLE, "Check CKA_EXTRACTABLE value length"),
    Flag(CKA_NEVER_EXTRACTABLE, OBJ_FLAG_NEVER_EXTRACTABLE, "Check CKA_NEVER_EXTRACTABLE value length"),
    Flag(CKA_ALWAYS_SENSITIVE, OBJ_FLAG_ALWAYS_SENSITIVE, "Check CKA_ALWAYS_SENSITIVE value length"),
    kModifiable,
};

// One class's rule table: its first entry and the number of entries.
struct _classRules {
    const _searchRule* pRules;
    size_t nCount;
};

// Takes the count from the array type, so it cannot drift from the table.
template <size_t N>
constexpr _classRules RulesOf(const _searchRule (&rules)[N])
{
    return {rules, N};
}

// Indexed by object class.
constexpr _classRules kRulesByClass[] = {
    RulesOf(kDataRules),       RulesOf(kCertificateRules), RulesOf(kPublicKeyRules),
    RulesOf(kPrivateKeyRules), RulesOf(kSecretKeyRules),
};

// 0 when the value's size suits the rule.
RESULT CheckRuleSize(const char* pszFunction, const _searchRule& stRule, const CK_ATTRIBUTE& stAttribute)
{
    // Reports 0 or the traced failure, so the caller simply passes a nonzero result on.
    switch (stRule.eSize) {
    case S::Any:
        return 0;
    case S::Bool:
        return TraceStepCheck(pszFunction, stRule.pszLabel, stAttribute.ulValueLen == sizeof(CK_BBOOL),
                              CKR_ATTRIBUTE_VALUE_INVALID);
    case S::Ulong:
        return TraceStepCheck(pszFunction, stRule.pszLabel, stAttribute.ulValueLen == sizeof(CK_ULONG),
                              CKR_ATTRIBUTE_VALUE_INVALID);
    case S::UlongAtLeast:
        return TraceStepCheck(pszFunction, stRule.pszLabel, stAttribute.ulValueLen >= sizeof(CK_ULONG),
                              CKR_BUFFER_TOO_SMALL);
    case S::CurveName:
        // 13 is the byte length of the SM2 curve name compared in the match step.
        return TraceStepCheck(pszFunction, stRule.pszLabel, stAttribute.ulValueLen == 13,
                              CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // Reached only for a size class outside the listed enumerators.
    return TraceStepFailed(pszFunction, stRule.pszLabel, CKR_ATTRIBUTE_VALUE_INVALID);
}

}  // namespace

// Runs a linear search in the class's table and returns the first entry with the type. It returns
// null for an unknown class or a type the class does not list.
const _searchRule* FindSearchRule(CK_OBJECT_CLASS ulObjectClass, CK_ATTRIBUTE_TYPE ulType)
{
    // Class values of 5 or more have no table.
    if (ulObjectClass >= std::size(kRulesByClass)) {
        return nullptr;
    }
    const _classRules& stClass = kRulesByClass[ulObjectClass];
    for (size_t i = 0; i < stClass.nCount; ++i) {
        if (stClass.pRules[i].ulType == ulType) {
            return &stClass.pRules[i];
        }
    }
    return nullptr;
}

RESULT CheckSearchTemplate(const char* pszFunction, CK_OBJECT_CLASS ulObjectClass, const CK_ATTRIBUTE* pTemplate,
                           CK_ULONG ulCount)
{
    // Checks the class first, so the index into kRulesByClass below is always in range.
    if (ulObjectClass >= std::size(kRulesByClass)) {
        return TraceStepFailed(pszFunction, "Check ulObjectType", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    // A null template with a count of 0 is an empty template and passes with no checks.
    if (pTemplate == nullptr && ulCount != 0) {
        return TraceStepFailed(pszFunction, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    // Stops at the first attribute that fails, so later attributes are not checked.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& stAttribute = pTemplate[i];
        const _searchRule* pRule = FindSearchRule(ulObjectClass, stAttribute.type);
        if (pRule == nullptr) {
            // Logs the index and the type in hex before returning, because the traced step label
            // does not name the attribute.
            TRACE(QYRA_LOG_ERROR, "%s - pTemplate[%lu].type is %08lX", pszFunction, static_cast<unsigned long>(i),
                  static_cast<unsigned long>(stAttribute.type));
            return TraceStepFailed(pszFunction, "Unsupport attribute type", CKR_ATTRIBUTE_TYPE_INVALID);
        }
        if (pRule->eMatch == M::Refused) {
            return TraceStepFailed(pszFunction, pRule->pszLabel, CKR_ATTRIBUTE_TYPE_INVALID);
        }
        // Length 0 is an empty value; a length without bytes is no value.
        if (stAttribute.pValue == nullptr && stAttribute.ulValueLen != 0) {
            return TraceStepFailed(pszFunction, pRule->pszLabel, CKR_ATTRIBUTE_VALUE_INVALID);
        }
        // The search keeps a copy of every value: a length no attribute
        // has would copy far past the caller's bytes.
        if (stAttribute.ulValueLen > TEMPLATE_VALUE_MAX_LEN) {
            return TraceStepFailed(pszFunction, pRule->pszLabel, CKR_ATTRIBUTE_VALUE_INVALID);
        }
        // The size check runs last, after the pointer and bound checks, so its fixed-length tests
        // are applied only to a value that exists.
        if (RESULT ulResult = CheckRuleSize(pszFunction, *pRule, stAttribute); ulResult != 0) {
            return ulResult;
        }
    }
    return 0;
}

// Copies sizeof(CK_ULONG) bytes into a local value, so the caller's buffer needs no alignment. Its
// size must already have been checked to be at least that many bytes.
CK_ULONG SearchUlongValue(const CK_ATTRIBUTE& stAttribute)
{
    CK_ULONG ulValue = 0;
    memcpy(&ulValue, stAttribute.pValue, sizeof(ulValue));
    return ulValue;
}

// Reads the single byte that the Bool size check guarantees is present.
CK_BBOOL SearchBoolValue(const CK_ATTRIBUTE& stAttribute)
{
    return *static_cast<const CK_BBOOL*>(stAttribute.pValue);
}
