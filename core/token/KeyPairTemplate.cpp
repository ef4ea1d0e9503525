// The public and private key templates of a key pair to generate or
// unwrap: one walk, with the attributes each side accepts.
#include <cstring>
#include <new>
#include <utility>

#include "core/token/CkIDRule.h"
#include "core/token/PublicExponent.h"
#include "core/token/Records.h"
#include "core/token/TemplateAttribute.h"
#include "core/token/TemplateReaders.h"
#include "core/token/VendorDefines.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Used when a public RSA template leaves ulPublicExponent at 0 after the walk.
constexpr CK_ULONG kRsaExponentDefault = 65537;
// SM2 keys have a fixed size. CKA_SM2_BITS_LENGTH must equal it, and a public SM2 template is
// given this size whatever else it contains.
constexpr CK_ULONG kSm2Bits = 256;

// The flag bit of an attribute the side accepts as a flag, else 0.
unsigned long FlagBitOf(CK_ATTRIBUTE_TYPE ulType, bool bPublic)
{
    // The two sides differ. For example, CKA_ENCRYPT is a flag on the public side but returns 0 on
    // the private side, where it then falls through and is refused as unsupported.
    if (bPublic) {
        switch (ulType) {
        case CKA_ENCRYPT: return OBJ_FLAG_ENCRYPT;
        case CKA_WRAP: return OBJ_FLAG_WRAP;
        case CKA_VERIFY: return OBJ_FLAG_VERIFY;
        case CKA_VERIFY_RECOVER: return OBJ_FLAG_VERIFY_RECOVER;
        case CKA_DERIVE: return OBJ_FLAG_DERIVE;
        case CKA_LOCAL: return OBJ_FLAG_LOCAL;
        case CKA_MODIFIABLE: return OBJ_FLAG_MODIFIABLE;
        default: return 0;
        }
    }
    switch (ulType) {
    case CKA_SENSITIVE: return OBJ_FLAG_SENSITIVE;
    case CKA_DECRYPT: return OBJ_FLAG_DECRYPT;
    case CKA_UNWRAP: return OBJ_FLAG_UNWRAP;
    case CKA_SIGN: return OBJ_FLAG_SIGN;
    case CKA_SIGN_RECOVER: return OBJ_FLAG_SIGN_RECOVER;
    case CKA_DERIVE: return OBJ_FLAG_DERIVE;
    case CKA_EXTRACTABLE: return OBJ_FLAG_EXTRACTABLE;
    case CKA_LOCAL: return OBJ_FLAG_LOCAL;
    case CKA_NEVER_EXTRACTABLE: return OBJ_FLAG_NEVER_EXTRACTABLE;
    case CKA_ALWAYS_SENSITIVE: return OBJ_FLAG_ALWAYS_SENSITIVE;
    case CKA_MODIFIABLE: return OBJ_FLAG_MODIFIABLE;
    default: return 0;
    }
}

bool IsIgnored(CK_ATTRIBUTE_TYPE ulType, bool bPublic)
{
    // Ignored types are also left out of the repeat check in ReadKeyPairTemplate.
    // CKA_SM2_BITS_LENGTH is ignored only on the private side; the public side checks its value.
    if (ulType == CKA_SUBJECT || ulType == CKA_SM2_CURVE_NAME) {
        return true;
    }
    return !bPublic && (ulType == CKA_SECONDARY_AUTH || ulType == CKA_AUTH_PIN_FLAGS ||
                        ulType == CKA_SM2_BITS_LENGTH);
}

// Records which required attributes have appeared, for the checks that follow the walk.
struct _walkState {
    bool bClassSeen = false;
    bool bCkIDSeen = false;
    bool bModulusBitsSeen = false;
};

RESULT ReadOneAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, bool bPublic,
                        _keyPairTemplateInfo& stInfo, _walkState& stState)
{
    const char* const kFn = pszFunction;
    RESULT ulResult = 0;
    // Any nonzero CK_BBOOL sets the bit; a false value leaves whatever is already set.
    const unsigned long ulFlagBit = FlagBitOf(stAttribute.type, bPublic);
    if (ulFlagBit != 0) {
        CK_BBOOL byValue = 0;
        ulResult = ReadBoolAttribute(kFn, stAttribute, &byValue);
        if (ulResult == 0 && byValue != 0) {
            stInfo.ulFlags |= ulFlagBit;
        }
        return ulResult;
    }
    switch (stAttribute.type) {
    case CKA_CLASS: {
        CK_ULONG ulClass = 0;
        ulResult = ReadUlongAttribute(kFn, stAttribute, &ulClass);
        // The class must match the side: CKO_PUBLIC_KEY for the public template, CKO_PRIVATE_KEY
        // for the private one.
        const CK_ULONG ulWanted = bPublic ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
        if (ulResult == 0 && ulClass != ulWanted) {
            ulResult = TraceStepFailed(kFn, "Check template CKA_CLASS value", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        stState.bClassSeen = true;
        return ulResult;
    }
    case CKA_TOKEN:
        return ReadBoolAttribute(kFn, stAttribute, &stInfo.byToken);
    case CKA_PRIVATE: {
        // The value is only checked against the side and is not stored: a public key must say
        // false, a private key true.
        CK_BBOOL byPrivate = 0;
        ulResult = ReadBoolAttribute(kFn, stAttribute, &byPrivate);
        if (ulResult == 0 && bPublic && byPrivate != CK_FALSE) {
            ulResult = TraceStepFailed(kFn, "Check bIsPrivate is false", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        if (ulResult == 0 && !bPublic && byPrivate != CK_TRUE) {
            ulResult = TraceStepFailed(kFn, "Check bIsPrivate is true", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        return ulResult;
    }
    case CKA_LABEL: {
        ulResult = CheckValueAttribute(kFn, stAttribute, 1);
        if (ulResult != 0) {
            return ulResult;
        }
        // The label is copied, so stInfo stays valid once the caller's template is gone; a later
        // label replaces the earlier copy.
        std::unique_ptr<unsigned char[]> pbyLabel(new (std::nothrow) unsigned char[stAttribute.ulValueLen]);
        if (!pbyLabel) {
            return TraceStepFailed(kFn, "New label", CKR_HOST_MEMORY);
        }
        memcpy(pbyLabel.get(), stAttribute.pValue, stAttribute.ulValueLen);
        stInfo.pbyLabel = std::move(pbyLabel);
        stInfo.ulLabelLength = stAttribute.ulValueLen;
        return 0;
    }
    case CKA_KEY_TYPE:
        return ReadUlongAttribute(kFn, stAttribute, &stInfo.ulKeyType);
    case CKA_ID: {
        ulResult = CheckValueAttribute(kFn, stAttribute, 2);
        std::unique_ptr<char[]> pszText;
        size_t nLen = 0;
        if (ulResult == 0) {
            ulResult = CopyAttributeText(kFn, stAttribute, pszText, &nLen);
        }
        // The CKA_ID text must be at least two characters long; KeySpecOfCkID then decides the key
        // spec from it.
        if (ulResult == 0 && nLen < 2) {
            ulResult = TraceStepFailed(kFn, "Check template CKA_ID text", ERROR_INVALID_PARAMETER);
        }
        if (ulResult != 0) {
            return ulResult;
        }
        stState.bCkIDSeen = true;
        stInfo.ulKeySpec = KeySpecOfCkID(pszText.get(), nLen);
        // The old container name is dropped first, so a CKA_ID that yields no key spec leaves no
        // name behind.
        stInfo.pszContainerName.reset();
        if (stInfo.ulKeySpec != 0) {
            // The container name is the text without its last two characters. Example: nLen 8
            // gives a 7-byte buffer holding the first 6 characters and a terminator.
            std::unique_ptr<char[]> pszName(new (std::nothrow) char[nLen - 1]);
            if (!pszName) {
                return TraceStepFailed(kFn, "New container name", CKR_HOST_MEMORY);
            }
            memcpy(pszName.get(), pszText.get(), nLen - 2);
            pszName[nLen - 2] = '\0';
            stInfo.pszContainerName = std::move(pszName);
        }
        // stInfo also keeps the full CKA_ID text.
        stInfo.pszCkID = std::move(pszText);
        return 0;
    }
    default:
        break;
    }
    // Size and exponent are read only on the public side. On the private side these types go on to
    // IsIgnored, and all except CKA_SM2_BITS_LENGTH are refused.
    if (bPublic) {
        switch (stAttribute.type) {
        case CKA_MODULUS_BITS: {
            CK_ULONG ulBits = 0;
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulBits);
            // Only 1024, 2048 and 4096 bits are accepted for RSA.
            if (ulResult == 0 && ulBits != 1024 && ulBits != 2048 && ulBits != 4096) {
                ulResult = TraceStepFailed(kFn, "Check template CKA_MODULUS_BITS value",
                                           CKR_ATTRIBUTE_VALUE_INVALID);
            }
            if (ulResult == 0) {
                stInfo.ulModulusBits = ulBits;
                stState.bModulusBitsSeen = true;
            }
            return ulResult;
        }
        case CKA_SM2_BITS_LENGTH: {
            CK_ULONG ulBits = 0;
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulBits);
            if (ulResult == 0 && ulBits != kSm2Bits) {
                ulResult = TraceStepFailed(kFn, "Check template CKA_SM2_BITS_LENGTH value",
                                           CKR_ATTRIBUTE_VALUE_INVALID);
            }
            if (ulResult == 0) {
                // The SM2 size is stored as the modulus size and marks the size as seen, just as
                // CKA_MODULUS_BITS does.
                stInfo.ulModulusBits = kSm2Bits;
                stState.bModulusBitsSeen = true;
            }
            return ulResult;
        }
        case CKA_PUBLIC_EXPONENT:
            // ReadPublicExponent's result is returned as it is, with no trace step here.
            return ReadPublicExponent(stAttribute.pValue, stAttribute.ulValueLen, &stInfo.ulPublicExponent);
        default:
            break;
        }
    }
    if (IsIgnored(stAttribute.type, bPublic)) {
        return 0;
    }
    TRACE(QYRA_LOG_ERROR, "%s - pTemplate[ulTempCount].type is %08lX", kFn, stAttribute.type);
    return TraceStepFailed(kFn, "Unsupport attribute type", CKR_ATTRIBUTE_TYPE_INVALID);
}

RESULT ReadKeyPairTemplate(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                           bool bPublic, _keyPairTemplateInfo* pstInfo)
{
    const char* const kFn = pszFunction;
    // An empty template is refused as incomplete before the pointers are checked, so a null
    // template with a count of 0 gets CKR_TEMPLATE_INCOMPLETE.
    if (ulCount == 0) {
        return TraceStepFailed(kFn, "Check ulCount", CKR_TEMPLATE_INCOMPLETE);
    }
    if (pTemplate == nullptr) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (pstInfo == nullptr) {
        return TraceStepFailed(kFn, "Check pstInfo", CKR_ARGUMENTS_BAD);
    }
    // The walk fills a local and moves it into *pstInfo only after every check passes, so the
    // caller's struct is untouched on failure.
    _keyPairTemplateInfo stInfo;
    _walkState stState;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        // A repeat with another value is refused before either is used.
        RESULT ulResult =
            IsIgnored(pTemplate[i].type, bPublic) ? 0 : CheckRepeatedAttribute(kFn, pTemplate, i);
        if (ulResult == 0) {
            ulResult = ReadOneAttribute(kFn, pTemplate[i], bPublic, stInfo, stState);
        }
        if (ulResult != 0) {
            return ulResult;
        }
    }
    // After the walk, CKA_CLASS and CKA_ID are required, the CKA_ID must yield a key spec, and the
    // key type must be RSA or SM2.
    if (!stState.bClassSeen) {
        return TraceStepFailed(kFn, "Chekc CKA_CLASS", CKR_TEMPLATE_INCOMPLETE);
    }
    if (!stState.bCkIDSeen) {
        return TraceStepFailed(kFn, "Check CKID", CKR_TEMPLATE_INCOMPLETE);
    }
    if (stInfo.ulKeySpec == 0) {
        return TraceStepFailed(kFn, "Check CKID #1 or #2", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (stInfo.ulKeyType != CKK_RSA && stInfo.ulKeyType != CKK_SM2) {
        return TraceStepFailed(kFn, "Check CKA_KEY_TYPE", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // A public SM2 template always ends with 256 bits and exponent 0, overriding the template. A
    // public RSA template needs CKA_MODULUS_BITS and gets 65537 when no exponent was set. The
    // private side has no size or exponent rules.
    if (bPublic) {
        if (stInfo.ulKeyType == CKK_SM2) {
            stInfo.ulModulusBits = kSm2Bits;
            stInfo.ulPublicExponent = 0;
        } else {
            if (!stState.bModulusBitsSeen) {
                return TraceStepFailed(kFn, "Check CKA_MODULUS_BITS", CKR_TEMPLATE_INCOMPLETE);
            }
            if (stInfo.ulPublicExponent == 0) {
                stInfo.ulPublicExponent = kRsaExponentDefault;
            }
        }
    }
    *pstInfo = std::move(stInfo);
    TraceStepSuccess(kFn, "Check template");
    return 0;
}

}  // namespace

// Reads the public template of a key pair, with the function name as the trace label.
RESULT GetPubKeyInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                      _keyPairTemplateInfo* pstInfo)
{
    return ReadKeyPairTemplate("GetPubKeyInfoFromAttributeList", pTemplate, ulCount, true, pstInfo);
}

// Reads the private template through the same walk, using the private side's rules.
RESULT GetPriKeyInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                      _keyPairTemplateInfo* pstInfo)
{
    return ReadKeyPairTemplate("GetPriKeyInfoFromAttributeList", pTemplate, ulCount, false, pstInfo);
}
