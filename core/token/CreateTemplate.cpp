/*
 * Walks a creation template attribute by attribute and fills a _createTemplate with what the
 * object's class accepts. ReadCreateTemplate drives the walk and sends each attribute to ReadOne.
 * ReadOne drops the attributes IsIgnored names, sets flag bits for booleans that FlagBit and
 * ClassFlags allow together, handles the common attributes itself and passes the remaining key
 * attributes to ReadKeyPart. Byte values are checked by CheckBytes and kept as pointers into the
 * caller's template, so the filled struct is usable only while that template lives. Every refusal
 * goes through Refuse or TraceStepFailed, and the first refusal ends the walk.
 */
#include "core/token/CreateTemplate.h"

#include <cstdio>
#include <cstring>

#include "core/token/Records.h"
#include "core/token/TemplateAttribute.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"

namespace {

// SM2 public key coordinates must each be exactly this many bytes, the size of a 256-bit field
// element; ReadKeyPart refuses any other length for CKA_SM2_X and CKA_SM2_Y.
constexpr CK_ULONG kSm2CoordinateLen = 32;

// The flag-word bit of a boolean attribute; 0 for other types.
CK_ULONG FlagBit(CK_ATTRIBUTE_TYPE ulType)
{
    // Returning 0 tells ReadOne the type is not a flag, so the attribute goes on to ReadOne's
    // switch instead.
    switch (ulType) {
    case CKA_TRUSTED: return OBJ_FLAG_TRUSTED;
    case CKA_SENSITIVE: return OBJ_FLAG_SENSITIVE;
    case CKA_ENCRYPT: return OBJ_FLAG_ENCRYPT;
    case CKA_DECRYPT: return OBJ_FLAG_DECRYPT;
    case CKA_WRAP: return OBJ_FLAG_WRAP;
    case CKA_UNWRAP: return OBJ_FLAG_UNWRAP;
    case CKA_SIGN: return OBJ_FLAG_SIGN;
    case CKA_SIGN_RECOVER: return OBJ_FLAG_SIGN_RECOVER;
    case CKA_VERIFY: return OBJ_FLAG_VERIFY;
    case CKA_VERIFY_RECOVER: return OBJ_FLAG_VERIFY_RECOVER;
    case CKA_DERIVE: return OBJ_FLAG_DERIVE;
    case CKA_EXTRACTABLE: return OBJ_FLAG_EXTRACTABLE;
    case CKA_LOCAL: return OBJ_FLAG_LOCAL;
    case CKA_NEVER_EXTRACTABLE: return OBJ_FLAG_NEVER_EXTRACTABLE;
    case CKA_ALWAYS_SENSITIVE: return OBJ_FLAG_ALWAYS_SENSITIVE;
    case CKA_MODIFIABLE: return OBJ_FLAG_MODIFIABLE;
    default: return 0;
    }
}

// The flag bits each class takes from its template.
CK_ULONG ClassFlags(CK_OBJECT_CLASS ulClass)
{
    // A flag attribute outside its class's mask is not refused here; ReadOne then treats it as an
    // ordinary attribute. For example, CKA_SIGN on a public key goes to ReadKeyPart and is refused
    // there as unsupported.
    switch (ulClass) {
    case CKO_CERTIFICATE:
        return OBJ_FLAG_TRUSTED | OBJ_FLAG_MODIFIABLE;
    case CKO_PUBLIC_KEY:
        return OBJ_FLAG_ENCRYPT | OBJ_FLAG_WRAP | OBJ_FLAG_VERIFY | OBJ_FLAG_VERIFY_RECOVER | OBJ_FLAG_DERIVE |
               OBJ_FLAG_LOCAL | OBJ_FLAG_MODIFIABLE;
    case CKO_PRIVATE_KEY:
        return OBJ_FLAG_SENSITIVE | OBJ_FLAG_DECRYPT | OBJ_FLAG_UNWRAP | OBJ_FLAG_SIGN | OBJ_FLAG_SIGN_RECOVER |
               OBJ_FLAG_DERIVE | OBJ_FLAG_EXTRACTABLE | OBJ_FLAG_LOCAL | OBJ_FLAG_NEVER_EXTRACTABLE |
               OBJ_FLAG_ALWAYS_SENSITIVE | OBJ_FLAG_MODIFIABLE;
    case CKO_SECRET_KEY:
        return OBJ_FLAG_SENSITIVE | OBJ_FLAG_ENCRYPT | OBJ_FLAG_DECRYPT | OBJ_FLAG_WRAP | OBJ_FLAG_UNWRAP |
               OBJ_FLAG_SIGN | OBJ_FLAG_VERIFY | OBJ_FLAG_DERIVE | OBJ_FLAG_EXTRACTABLE | OBJ_FLAG_LOCAL |
               OBJ_FLAG_NEVER_EXTRACTABLE | OBJ_FLAG_ALWAYS_SENSITIVE | OBJ_FLAG_MODIFIABLE;
    case CKO_DATA:
        return OBJ_FLAG_MODIFIABLE;
    default:
        return 0;
    }
}

// Attributes a class accepts and does not act on.
bool IsIgnored(CK_OBJECT_CLASS ulClass, CK_ATTRIBUTE_TYPE ulType)
{
    // CKA_CLASS is skipped for every class, since ReadCreateTemplate already receives the class as
    // ulClass.
    if (ulType == CKA_CLASS) {
        return true;
    }
    switch (ulClass) {
    case CKO_CERTIFICATE:
        return ulType == CKA_ISSUER || ulType == CKA_SERIAL_NUMBER || ulType == CKA_SUBJECT;
    // Public keys skip CKA_KEY_TYPE because ulKeyType comes in as an argument; the SM2 curve and
    // size attributes are accepted without being checked.
    case CKO_PUBLIC_KEY:
        return ulType == CKA_KEY_TYPE || ulType == CKA_SUBJECT || ulType == CKA_SM2_CURVE_NAME ||
               ulType == CKA_SM2_BITS_LENGTH;
    case CKO_PRIVATE_KEY:
        // The size was taken from CKA_MODULUS_BITS before the walk.
        return ulType == CKA_SUBJECT || ulType == CKA_SECONDARY_AUTH || ulType == CKA_AUTH_PIN_FLAGS ||
               ulType == CKA_MODULUS_BITS;
    // Secret keys also skip CKA_KEY_TYPE. Data objects and unknown classes skip nothing beyond
    // CKA_CLASS.
    case CKO_SECRET_KEY:
        return ulType == CKA_KEY_TYPE;
    default:
        return false;
    }
}

// Builds a trace label from the attribute's name, what failed and its type in hex, then reports
// ulResult through TraceStepFailed and returns what that call gives back. snprintf cuts the label
// at 127 characters.
RESULT Refuse(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, const char* pszWhat, RESULT ulResult)
{
    char szLabel[128] = {0};
    snprintf(szLabel, sizeof(szLabel), "Check template %s %s (type 0x%08lX)",
             TemplateAttributeName(stAttribute.type), pszWhat, stAttribute.type);
    return TraceStepFailed(pszFunction, szLabel, ulResult);
}

// A byte value: null only when empty, never longer than a store takes.
RESULT CheckBytes(const char* pszFunction, const CK_ATTRIBUTE& stAttribute)
{
    // The size limit is checked first, so an oversized value is refused as too large even when its
    // pointer is null.
    if (stAttribute.ulValueLen > TEMPLATE_VALUE_MAX_LEN) {
        return Refuse(pszFunction, stAttribute, "value size", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // A zero length passes with a null or a non-null pointer; both count as an empty value.
    if (stAttribute.pValue == nullptr && stAttribute.ulValueLen != 0) {
        return Refuse(pszFunction, stAttribute, "value not null", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    return 0;
}

// Points *ppKept at the caller's attribute itself, not at a copy, and only when the check passes;
// on failure *ppKept keeps its earlier value. When an attribute repeats, the last one accepted is
// the one kept.
RESULT KeepBytes(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, const CK_ATTRIBUTE** ppKept)
{
    const RESULT ulResult = CheckBytes(pszFunction, stAttribute);
    if (ulResult == 0) {
        *ppKept = &stAttribute;
    }
    return ulResult;
}

// CKA_PRIVATE of each class: certificates and public keys are never
// private, private keys always; secret keys and data objects keep it.
RESULT ReadPrivate(const char* pszFunction, CK_OBJECT_CLASS ulClass, const CK_ATTRIBUTE& stAttribute,
                   _createTemplate* pst)
{
    // The value is read into a local first, so pst->byPrivate is set only after the class rule
    // holds; secret keys and data objects accept either value.
    CK_BBOOL byPrivate = CK_FALSE;
    RESULT ulResult = ReadBoolAttribute(pszFunction, stAttribute, &byPrivate);
    if (ulResult != 0) {
        return ulResult;
    }
    if ((ulClass == CKO_CERTIFICATE || ulClass == CKO_PUBLIC_KEY) && byPrivate != CK_FALSE) {
        return TraceStepFailed(pszFunction, "Check bIsPrivate is false", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (ulClass == CKO_PRIVATE_KEY && byPrivate != CK_TRUE) {
        return TraceStepFailed(pszFunction, "Check bIsPrivate is true", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    pst->byPrivate = byPrivate;
    return 0;
}

// Handles the key attributes ReadOne does not: RSA components for both key classes, and SM2
// coordinates for public keys only. A public key refuses anything else. A private key sends other
// types to the component table below, which refuses types it does not list unless their value is
// empty.
RESULT ReadKeyPart(const char* pszFunction, CK_OBJECT_CLASS ulClass, CK_KEY_TYPE ulKeyType,
                   const CK_ATTRIBUTE& stAttribute, _createTemplate* pst)
{
    const bool bPublic = ulClass == CKO_PUBLIC_KEY;
    switch (stAttribute.type) {
    case CKA_MODULUS:
    case CKA_PUBLIC_EXPONENT:
    case CKA_MODULUS_BITS:
        // The RSA attributes are tied to ulKeyType only for public keys. For private keys,
        // IsIgnored drops CKA_MODULUS_BITS before it gets here, and the other two go on to the
        // length checks.
        if (bPublic && ulKeyType != CKK_RSA) {
            return Refuse(pszFunction, stAttribute, "for an RSA key only", CKR_TEMPLATE_INCONSISTENT);
        }
        break;
    case CKA_SM2_X:
    case CKA_SM2_Y:
        if (!bPublic) {
            return Refuse(pszFunction, stAttribute, "unsupported", CKR_ATTRIBUTE_TYPE_INVALID);
        }
        if (ulKeyType != CKK_SM2) {
            return Refuse(pszFunction, stAttribute, "for an SM2 key only", CKR_TEMPLATE_INCONSISTENT);
        }
        // Coordinates do not go through CheckBytes: the exact 32-byte length already bounds them,
        // and a null pointer is refused outright.
        if (stAttribute.pValue == nullptr || stAttribute.ulValueLen != kSm2CoordinateLen) {
            return Refuse(pszFunction, stAttribute, "value size", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        *(stAttribute.type == CKA_SM2_X ? &pst->pSm2X : &pst->pSm2Y) = &stAttribute;
        // The coordinate is stored, and it never reaches the RSA component table.
        return 0;
    default:
        if (bPublic) {
            return Refuse(pszFunction, stAttribute, "unsupported", CKR_ATTRIBUTE_TYPE_INVALID);
        }
        break;
    }
    // For a public RSA key the size is only checked to be a readable ulong; the value read is
    // dropped and nothing in *pst records it.
    if (stAttribute.type == CKA_MODULUS_BITS) {
        CK_ULONG ulBits = 0;
        return ReadUlongAttribute(pszFunction, stAttribute, &ulBits);
    }
    // Components are read as given; an empty one counts as absent.
    if (stAttribute.ulValueLen > TEMPLATE_MODULUS_MAX_LEN) {
        // A component must fit within TEMPLATE_MODULUS_MAX_LEN as well as the general limit that
        // CheckBytes applies next.
        return Refuse(pszFunction, stAttribute, "value size", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    RESULT ulResult = CheckBytes(pszFunction, stAttribute);
    // An empty component returns success without setting its pointer, so CKA_MODULUS with length 0
    // leaves pModulus null.
    if (ulResult != 0 || stAttribute.ulValueLen == 0) {
        return ulResult;
    }
    const CK_ATTRIBUTE** ppKept = nullptr;
    switch (stAttribute.type) {
    case CKA_MODULUS: ppKept = &pst->pModulus; break;
    case CKA_PUBLIC_EXPONENT: ppKept = &pst->pPublicExponent; break;
    case CKA_PRIVATE_EXPONENT: ppKept = &pst->pPrivateExponent; break;
    case CKA_PRIME_1: ppKept = &pst->pPrime1; break;
    case CKA_PRIME_2: ppKept = &pst->pPrime2; break;
    case CKA_EXPONENT_1: ppKept = &pst->pExponent1; break;
    case CKA_EXPONENT_2: ppKept = &pst->pExponent2; break;
    case CKA_COEFFICIENT: ppKept = &pst->pCoefficient; break;
    default:
        return Refuse(pszFunction, stAttribute, "unsupported", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    *ppKept = &stAttribute;
    return 0;
}

// Order matters. Ignored attributes are dropped before the flag test, and flags are tested before
// the switch, so a type listed by IsIgnored is never read or refused.
RESULT ReadOne(const char* pszFunction, CK_OBJECT_CLASS ulClass, CK_KEY_TYPE ulKeyType,
               const CK_ATTRIBUTE& stAttribute, _createTemplate* pst)
{
    if (IsIgnored(ulClass, stAttribute.type)) {
        return 0;
    }
    const CK_ULONG ulBit = FlagBit(stAttribute.type);
    // Only an exact CK_TRUE sets the bit, and false never clears one, so a flag that is given true
    // once stays set even if it repeats as false.
    if (ulBit != 0 && (ClassFlags(ulClass) & ulBit) != 0) {
        CK_BBOOL byValue = CK_FALSE;
        RESULT ulResult = ReadBoolAttribute(pszFunction, stAttribute, &byValue);
        if (ulResult == 0 && byValue == CK_TRUE) {
            pst->ulFlags |= ulBit;
        }
        return ulResult;
    }
    // Certificates and both key classes count as key containers here; the label rule below applies
    // only to them.
    const bool bKeyContainer = ulClass == CKO_CERTIFICATE || ulClass == CKO_PUBLIC_KEY || ulClass == CKO_PRIVATE_KEY;
    switch (stAttribute.type) {
    case CKA_TOKEN: {
        RESULT ulResult = ReadBoolAttribute(pszFunction, stAttribute, &pst->byToken);
        // Secret keys live in the session only: a token key would be
        // reported made and be gone when the module unloads.
        if (ulResult == 0 && ulClass == CKO_SECRET_KEY && pst->byToken != CK_FALSE) {
            ulResult = TraceStepFailed(pszFunction, "Check secret key is not a token object",
                                       CKR_ATTRIBUTE_VALUE_INVALID);
        }
        return ulResult;
    }
    case CKA_PRIVATE:
        return ReadPrivate(pszFunction, ulClass, stAttribute, pst);
    case CKA_LABEL: {
        RESULT ulResult = KeepBytes(pszFunction, stAttribute, &pst->pLabel);
        // Key containers keep labels as text: a zero byte would cut it.
        if (ulResult == 0 && bKeyContainer && stAttribute.ulValueLen != 0 &&
            memchr(stAttribute.pValue, 0, stAttribute.ulValueLen) != nullptr) {
            ulResult = Refuse(pszFunction, stAttribute, "holds a zero byte", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        return ulResult;
    }
    case CKA_ID:
        // Data objects do not take CKA_ID; the break leads to the unsupported refusal at the end.
        if (ulClass == CKO_DATA) {
            break;
        }
        return KeepBytes(pszFunction, stAttribute, &pst->pID);
    case CKA_VALUE:
        // Only certificates, secret keys and data objects carry CKA_VALUE. On either key-pair
        // class it is refused as unsupported rather than passed to ReadKeyPart.
        if (ulClass != CKO_CERTIFICATE && ulClass != CKO_SECRET_KEY && ulClass != CKO_DATA) {
            break;
        }
        return KeepBytes(pszFunction, stAttribute, &pst->pValue);
    case CKA_APPLICATION:
    case CKA_OBJECT_ID:
        if (ulClass != CKO_DATA) {
            break;
        }
        return KeepBytes(pszFunction, stAttribute,
                         stAttribute.type == CKA_APPLICATION ? &pst->pApplication : &pst->pObjectID);
    // Only X.509 certificates pass, and the certificate type itself is not stored; any other type
    // is refused with CKR_ATTRIBUTE_TYPE_INVALID.
    case CKA_CERTIFICATE_TYPE: {
        if (ulClass != CKO_CERTIFICATE) {
            break;
        }
        CK_ULONG ulCertType = 0;
        RESULT ulResult = ReadUlongAttribute(pszFunction, stAttribute, &ulCertType);
        if (ulResult == 0 && ulCertType != CKC_X_509) {
            ulResult = TraceStepFailed(pszFunction, "Check ulCertType is CKC_X_509", CKR_ATTRIBUTE_TYPE_INVALID);
        }
        return ulResult;
    }
    case CKA_KEY_TYPE: {
        // IsIgnored drops CKA_KEY_TYPE for public and secret keys, so only private keys,
        // certificates and data objects reach this case. Certificates and data objects are
        // refused, and a private key must be RSA.
        if (ulClass != CKO_PRIVATE_KEY) {
            break;
        }
        CK_ULONG ulType = 0;
        RESULT ulResult = ReadUlongAttribute(pszFunction, stAttribute, &ulType);
        if (ulResult == 0 && ulType != CKK_RSA) {
            ulResult = TraceStepFailed(pszFunction, "Check ulKeyType is CKK_RSA", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        return ulResult;
    }
    default:
        // Unlisted types reach ReadKeyPart only for the two key-pair classes; every other class
        // refuses them.
        if (ulClass == CKO_PUBLIC_KEY || ulClass == CKO_PRIVATE_KEY) {
            return ReadKeyPart(pszFunction, ulClass, ulKeyType, stAttribute, pst);
        }
        break;
    }
    return Refuse(pszFunction, stAttribute, "unsupported", CKR_ATTRIBUTE_TYPE_INVALID);
}

}  // namespace

// Reads into a local struct that starts from the header defaults (0xFF booleans, null pointers, no
// flags) and copies it out only after all ulCount attributes pass, so *pstTemplate is left
// untouched on failure. A count of 0 is accepted here and yields the defaults;
// CheckCreateArguments is the check that refuses an empty template.
RESULT ReadCreateTemplate(const char* pszFunction, CK_OBJECT_CLASS ulClass, CK_KEY_TYPE ulKeyType,
                          const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, _createTemplate* pstTemplate)
{
    if (pTemplate == nullptr || pstTemplate == nullptr) {
        return TraceStepFailed(pszFunction, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    _createTemplate stRead;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const RESULT ulResult = ReadOne(pszFunction, ulClass, ulKeyType, pTemplate[i], &stRead);
        if (ulResult != 0) {
            return ulResult;
        }
    }
    *pstTemplate = stRead;
    return 0;
}

// Checks run in a fixed order (pointer, count, then the handle out-argument), and the first one
// missing is reported. phObject is only tested for null and is never written.
RESULT CheckCreateArguments(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                            const CK_OBJECT_HANDLE* phObject)
{
    if (pTemplate == nullptr) {
        return TraceStepFailed(pszFunction, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (ulCount == 0) {
        return TraceStepFailed(pszFunction, "Check ulCount", CKR_ARGUMENTS_BAD);
    }
    if (phObject == nullptr) {
        return TraceStepFailed(pszFunction, "Check pulObjectHandleID", CKR_ARGUMENTS_BAD);
    }
    return 0;
}
