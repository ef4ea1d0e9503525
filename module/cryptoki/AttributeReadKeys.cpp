// Attribute readers of public and private keys.  A private key hands out
// no key material and no public value.
#include <cstring>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/token/ClientProfile.h"
#include "core/token/Records.h"
#include "core/token/VendorDefines.h"
#include "core/trace/QyraLog.h"
#include "module/cryptoki/AttributeReaders.h"

namespace {

// Answered for CKA_SM2_BITS_LENGTH of any SM2 key, public or private, without looking at the key
// itself.
constexpr CK_ULONG kSm2Bits = 256;
// An SM2 public value is read as X followed by Y, each kSm2CoordinateLen bytes: X is bytes 0 to 31
// and Y is bytes 32 to 63, so any other length is refused.
constexpr uint32_t kSm2PublicValueLen = 64;
constexpr CK_ULONG kSm2CoordinateLen = 32;

// A public key answers these booleans from its flag word; a flag-bit attribute not listed here
// falls through to the switch and, having no case there, is refused with
// CKR_ATTRIBUTE_TYPE_INVALID.
constexpr unsigned long kPublicKeyFlags = OBJ_FLAG_ENCRYPT | OBJ_FLAG_WRAP | OBJ_FLAG_VERIFY |
                                          OBJ_FLAG_VERIFY_RECOVER | OBJ_FLAG_DERIVE | OBJ_FLAG_LOCAL |
                                          OBJ_FLAG_MODIFIABLE;
// The private set lacks ENCRYPT, WRAP, VERIFY and VERIFY_RECOVER, and the public set lacks
// SENSITIVE, DECRYPT, UNWRAP, SIGN and the extractability bits, so each class refuses the other's
// usage attributes.
constexpr unsigned long kPrivateKeyFlags = OBJ_FLAG_SENSITIVE | OBJ_FLAG_DECRYPT | OBJ_FLAG_UNWRAP | OBJ_FLAG_SIGN |
                                           OBJ_FLAG_DERIVE | OBJ_FLAG_EXTRACTABLE | OBJ_FLAG_LOCAL |
                                           OBJ_FLAG_NEVER_EXTRACTABLE | OBJ_FLAG_ALWAYS_SENSITIVE |
                                           OBJ_FLAG_MODIFIABLE;

// CKK_ value of a key family; false for an unknown one.
bool KeyTypeOf(int nKeyType, CK_KEY_TYPE* pulKeyType)
{
    // Only the RSA and SM2 families map; callers answer CKR_OBJECT_HANDLE_INVALID for any other,
    // and pulKeyType is left untouched then.
    if (nKeyType == KEY_TYPE_RSA) {
        *pulKeyType = CKK_RSA;
        return true;
    }
    if (nKeyType == KEY_TYPE_SM2) {
        *pulKeyType = CKK_SM2;
        return true;
    }
    return false;
}

// An RSA component of a public key, or 0x82 when it cannot be read.
void AnswerRsaPart(AttributeAnswer& answer, PublicKeyHandle& key, bool bModulus)
{
    uint8_t* pbyPart = nullptr;
    int nPartSize = 0;
    const RESULT ulResult = bModulus ? key.GetRSAPublicKeyModulus(&pbyPart, &nPartSize)
                                     : key.GetRSAPublicExponent(&pbyPart, &nPartSize);
    // The buffer is owned before the result is checked, so it is freed with delete[] on the
    // failure path as well; Bytes is called while it is still alive.
    std::unique_ptr<uint8_t[]> pbyOwned(pbyPart);
    // A nonzero result, a null buffer or a size of zero or less all count as an unreadable object,
    // not as a missing attribute.
    if (ulResult != 0 || pbyPart == nullptr || nPartSize <= 0) {
        answer.Fail(bModulus ? "GetRSAPublicKeyModulus" : "GetRSAPublicExponent", CKR_OBJECT_HANDLE_INVALID);
        return;
    }
    answer.Bytes(pbyPart, static_cast<CK_ULONG>(nPartSize));
}

// The standard client profile: CKA_MODULUS or CKA_PUBLIC_EXPONENT of an
// RSA private key, read from its container's public key of the same spec
// (clients that hold only the private key's handle build the public key
// from them). Nothing private is read.
void AnswerPrivateRsaPart(AttributeAnswer& answer, PrivateKeyHandle& key, bool bModulus)
{
    uint8_t* pbyPublicKey = nullptr;
    int nPublicKeySize = 0;
    // The container's public key blob is parsed here; unlike the public key reader, failures are
    // reported as CKR_ATTRIBUTE_TYPE_INVALID, as if the attribute did not exist.
    const RESULT ulRead = key.GetPublicKey(&pbyPublicKey, &nPublicKeySize);
    std::unique_ptr<uint8_t[]> pbyOwnedKey(pbyPublicKey);
    if (ulRead != 0 || pbyPublicKey == nullptr || nPublicKeySize <= 0) {
        answer.Fail("GetPublicKey", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
    unsigned char* pbyPart = nullptr;
    int nPartSize = 0;
    // Selector 1 asks for the modulus and 2 for the public exponent; the part is a separate buffer
    // freed by pbyOwnedPart, while pbyOwnedKey frees the blob.
    const RESULT ulPart =
        Cipher::GetRSAPublicKeyParameter(pbyPublicKey, nPublicKeySize, bModulus ? 1 : 2, &pbyPart, &nPartSize);
    std::unique_ptr<unsigned char[]> pbyOwnedPart(pbyPart);
    if (ulPart != 0 || pbyPart == nullptr || nPartSize <= 0) {
        answer.Fail("GetRSAPublicKeyParameter", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
    answer.Bytes(pbyPart, static_cast<CK_ULONG>(nPartSize));
}

void AnswerPublic(AttributeAnswer& answer, PublicKeyHandle& key)
{
    // Each requested type is traced before it is answered, which the private key reader does not
    // do.
    TRACE(QYRA_LOG_INFO, "pTemplate[ulTempCount].type is 0x%08lX", answer.Type());
    const bool bRSA = key.m_nKeyType == KEY_TYPE_RSA;
    const bool bSM2 = key.m_nKeyType == KEY_TYPE_SM2;
    const unsigned long ulBit = AttributeFlagBit(answer.Type());
    // Flag attributes are answered before the switch, so a type whose bit is in kPublicKeyFlags
    // never reaches a case below.
    if (ulBit != 0 && (kPublicKeyFlags & ulBit) != 0) {
        answer.Bool((key.m_ulFlags & ulBit) != 0);
        return;
    }
    switch (answer.Type()) {
    case CKA_CLASS: answer.Ulong(CKO_PUBLIC_KEY); return;
    case CKA_TOKEN: answer.Bool(key.m_bIsToken); return;
    // Public keys are never private: creation refuses it and search never
    // hides them before login.
    case CKA_PRIVATE: answer.Bool(false); return;
    case CKA_LABEL: answer.Bytes(key.m_stLabel.pbData, key.m_stLabel.cbData); return;
    case CKA_ID: answer.Bytes(key.m_stCKID.pbData, key.m_stCKID.cbData); return;
    // Skip answers length 0, so a subject is reported as empty rather than refused.
    case CKA_SUBJECT: answer.Skip(); return;
    case CKA_KEY_TYPE: {
        CK_KEY_TYPE ulKeyType = 0;
        if (!KeyTypeOf(key.m_nKeyType, &ulKeyType)) {
            answer.Fail("Check pPublicKey->m_nKeyType", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        answer.Ulong(ulKeyType);
        return;
    }
    case CKA_MODULUS:
    case CKA_PUBLIC_EXPONENT:
        // An SM2 key asked for an RSA part gets CKR_OBJECT_HANDLE_INVALID, whereas the private key
        // reader answers such requests with CKR_ATTRIBUTE_TYPE_INVALID.
        if (!bRSA) {
            answer.Fail(answer.Type() == CKA_MODULUS ? "Check is pPublicKey->m_nKeyType(CKA_MODULUS)"
                                                     : "Check is pPublicKey->m_nKeyType(CKA_PUBLIC_EXPONENT)",
                        CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        AnswerRsaPart(answer, key, answer.Type() == CKA_MODULUS);
        return;
    case CKA_MODULUS_BITS:
        if (!bRSA) {
            answer.Fail("Check is pPublicKey->m_nKeyType(CKA_MODULUS_BITS)", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        answer.Ulong(static_cast<CK_ULONG>(key.m_nModulusBits));
        return;
    case CKA_SM2_CURVE_NAME:
    case CKA_SM2_BITS_LENGTH:
        if (!bSM2) {
            answer.Fail("Check is pPublicKey->m_nKeyType(SM2)", CKR_OBJECT_HANDLE_INVALID);
        } else if (answer.Type() == CKA_SM2_CURVE_NAME) {
            // sizeof counts the terminating NUL, so subtracting 1 answers the 13 characters of the
            // name without it.
            answer.Bytes(SM2_CURVE_NAME, sizeof(SM2_CURVE_NAME) - 1);
        } else {
            answer.Ulong(kSm2Bits);
        }
        return;
    case CKA_SM2_X:
    case CKA_SM2_Y:
        if (!bSM2) {
            answer.Fail("Check is pPublicKey->m_nKeyType(CKA_SM2_X/Y)", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        // A damaged container may hold a value of another length.
        if (key.m_stPublicKey.pbData == nullptr || key.m_stPublicKey.cbData != kSm2PublicValueLen) {
            answer.Fail("Check SM2 public value length", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        // For CKA_SM2_Y the offset is 32, so the answer is the last 32 of the 64 bytes; CKA_SM2_X
        // starts at offset 0.
        answer.Bytes(key.m_stPublicKey.pbData + (answer.Type() == CKA_SM2_X ? 0 : kSm2CoordinateLen),
                     kSm2CoordinateLen);
        return;
    default:
        answer.Fail("Unsupport attribute type", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
}

// Unlike AnswerPublic, no trace of the requested type is written; flag attributes from
// kPrivateKeyFlags are answered first, as there.
void AnswerPrivate(AttributeAnswer& answer, PrivateKeyHandle& key)
{
    const bool bSM2 = key.m_nKeyType == KEY_TYPE_SM2;
    const unsigned long ulBit = AttributeFlagBit(answer.Type());
    if (ulBit != 0 && (kPrivateKeyFlags & ulBit) != 0) {
        answer.Bool((key.m_ulFlags & ulBit) != 0);
        return;
    }
    switch (answer.Type()) {
    case CKA_CLASS: answer.Ulong(CKO_PRIVATE_KEY); return;
    case CKA_TOKEN: answer.Bool(key.m_bIsToken); return;
    // Always true, whatever the flag word holds, which matches C_GetAttributeValue requiring a
    // login for every private key.
    case CKA_PRIVATE: answer.Bool(true); return;
    case CKA_LABEL: answer.Bytes(key.m_stLabel.pbData, key.m_stLabel.cbData); return;
    case CKA_ID: answer.Bytes(key.m_stCKID.pbData, key.m_stCKID.cbData); return;
    // These types are answered with length 0 instead of being refused.
    case CKA_SUBJECT:
    case CKA_SIGN_RECOVER:
    case CKA_SECONDARY_AUTH:
    case CKA_AUTH_PIN_FLAGS:
        answer.Skip();
        return;
    case CKA_KEY_TYPE: {
        CK_KEY_TYPE ulKeyType = 0;
        if (!KeyTypeOf(key.m_nKeyType, &ulKeyType)) {
            answer.Fail("Check pPrivateKey->m_nKeyType", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        answer.Ulong(ulKeyType);
        return;
    }
    case CKA_MODULUS:
    case CKA_PUBLIC_EXPONENT:
        // Only an RSA key under the standard client profile reads these; in any other profile they
        // are refused like the secret components below.
        if (key.m_nKeyType == KEY_TYPE_RSA && IsStandardProfile()) {
            AnswerPrivateRsaPart(answer, key, answer.Type() == CKA_MODULUS);
            return;
        }
        answer.Fail(bSM2 ? "Check is rsa for RSA component" : "Unsupport get private key RSA component",
                    CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
        // Secret RSA components are refused for every key type; only the trace label tells an SM2
        // key from an RSA one.
        answer.Fail(bSM2 ? "Check is rsa for RSA component" : "Unsupport get private key RSA component",
                    CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    case CKA_SM2_X:
    case CKA_SM2_Y:
    case CKA_SM2_D:
        answer.Fail("Unsupport get private key SM2 component", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    case CKA_SM2_CURVE_NAME:
        if (!bSM2) {
            answer.Fail("Check is rsa for CKA_SM2_CURVE_NAME", CKR_ATTRIBUTE_TYPE_INVALID);
            return;
        }
        answer.Bytes(SM2_CURVE_NAME, sizeof(SM2_CURVE_NAME) - 1);
        return;
    case CKA_SM2_BITS_LENGTH:
        if (!bSM2) {
            answer.Fail("Check is rsa for CKA_SM2_BITS_LENGTH", CKR_ATTRIBUTE_TYPE_INVALID);
            return;
        }
        answer.Ulong(kSm2Bits);
        return;
    default:
        answer.Fail("Unsupport attribute type", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
}

}  // namespace

// Answers every attribute of the template from the public key and returns the first failure code,
// or CKR_OK.
CK_RV GetPubkeyAttribute(PublicKeyHandle& key, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    return AnswerTemplate("GetPubkeyAttribute", &AnswerPublic, key, pTemplate, ulCount);
}

CK_RV GetPrikeyAttribute(PrivateKeyHandle& key, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    return AnswerTemplate("GetPrikeyAttribute", &AnswerPrivate, key, pTemplate, ulCount);
}
