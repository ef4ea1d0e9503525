/*
 * Decides whether one object passes one template attribute. MatchSearchAttribute switches on the
 * rule's match kind and compares the value against the borrowed views in _searchObject through
 * helpers for byte strings, flag bits, key types, certificate DER fields, RSA key parts and SM2
 * coordinates. Value sizes are checked beforehand by the template check, so the fixed-width
 * readers SearchUlongValue and SearchBoolValue are used here without further checks. Fields taken
 * from a certificate or public key are held in a unique_ptr array and freed on return. A failure
 * to obtain them is traced and counts as no match.
 */
#include "core/token/SearchMatch.h"

#include <cstring>
#include <memory>

#include "core/objects/CertificateHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/token/SearchTemplate.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"

namespace {

constexpr char kSm2CurveName[] = "ChinaSM2Curve";
// The name's length without its terminator, 13 bytes, which is the exact size the template check
// demands for the private key curve name.
constexpr size_t kSm2CurveNameLen = sizeof(kSm2CurveName) - 1;
// An SM2 public value is stored as X then Y, each 32 bytes, 64 in all.
constexpr size_t kSm2CoordinateLen = 32;
constexpr CK_ULONG kSm2Bits = 256;

// The lengths must be equal. A zero length matches without memcmp, so an empty value with a null
// pointer is never dereferenced.
bool BytesEqual(const void* pbyStored, size_t nStored, const CK_ATTRIBUTE& stAttribute)
{
    if (stAttribute.ulValueLen != nStored) {
        return false;
    }
    return nStored == 0 || memcmp(pbyStored, stAttribute.pValue, nStored) == 0;
}

// A missing blob, or one without data, counts as empty and matches only a zero-length value.
bool BlobEquals(const _CRYPTOAPI_BLOB* pstBlob, const CK_ATTRIBUTE& stAttribute)
{
    if (pstBlob == nullptr || pstBlob->pbData == nullptr) {
        return stAttribute.ulValueLen == 0;
    }
    return BytesEqual(pstBlob->pbData, pstBlob->cbData, stAttribute);
}

// 0 or 1 against the object's bit; any other byte matches nothing.
bool FlagMatches(uint64_t ulFlags, unsigned long ulBit, CK_BBOOL byValue)
{
    if (byValue == CK_FALSE) {
        return (ulFlags & ulBit) == 0;
    }
    if (byValue == CK_TRUE) {
        return (ulFlags & ulBit) != 0;
    }
    return false;
}

// The stored application text starts with the value's bytes.
bool ApplicationMatches(const char* pszApplication, const CK_ATTRIBUTE& stAttribute)
{
    // A null text is treated as the empty string, which only a zero-length value matches.
    const size_t nStored = pszApplication == nullptr ? 0 : strlen(pszApplication);
    if (stAttribute.ulValueLen > nStored) {
        return false;
    }
    // This is a prefix test. For example, stored "myapp" is matched by a 2-byte value "my", and a
    // zero-length value matches any object.
    return stAttribute.ulValueLen == 0 || memcmp(pszApplication, stAttribute.pValue, stAttribute.ulValueLen) == 0;
}

bool KeyTypeMatches(const _searchObject& stObject, CK_KEY_TYPE ulKeyType)
{
    // Secret keys are told apart by their CALG id and key pairs by their key family. CKK_DES3
    // matches only CALG_3DES, not CALG_3DES_112.
    if (stObject.ulClass == CKO_SECRET_KEY) {
        switch (ulKeyType) {
        case CKK_DES:
            return stObject.uAlgID == CALG_DES;
        case CKK_DES3:
            return stObject.uAlgID == CALG_3DES;
        case CKK_RC4:
            return stObject.uAlgID == CALG_RC4;
        default:
            return false;
        }
    }
    if (ulKeyType == CKK_RSA) {
        return stObject.nKeyType == KEY_TYPE_RSA;
    }
    if (ulKeyType == CKK_SM2) {
        return stObject.nKeyType == KEY_TYPE_SM2;
    }
    return false;
}

using CertField = RESULT (*)(const unsigned char*, long, unsigned char**, int*);

// One DER field of the stored certificate against the value; a certificate
// the field cannot be taken from matches nothing.
bool CertificateFieldMatches(const char* pszFunction, const char* pszLabel, CertField pfnField,
                             const _searchObject& stObject, const CK_ATTRIBUTE& stAttribute)
{
    const _CRYPTOAPI_BLOB* pstCert = stObject.pValue;
    if (pstCert == nullptr || pstCert->pbData == nullptr || pstCert->cbData == 0) {
        return false;
    }
    unsigned char* pbyField = nullptr;
    int nField = 0;
    // Each extractor takes the DER as a long length and reports the field through an out pointer
    // and an int length.
    RESULT ulResult = pfnField(pstCert->pbData, static_cast<long>(pstCert->cbData), &pbyField, &nField);
    // Ownership is taken before the result is checked, so the field is freed on the failure path
    // too.
    std::unique_ptr<unsigned char[]> pbyOwned(pbyField);
    // A negative length with a success code is traced as CKR_GENERAL_ERROR so that the trace never
    // shows 0.
    if (ulResult != 0 || nField < 0) {
        TraceStepFailed(pszFunction, pszLabel, ulResult != 0 ? ulResult : CKR_GENERAL_ERROR);
        return false;
    }
    return BytesEqual(pbyField, static_cast<size_t>(nField), stAttribute);
}

using PublicKeyPart = RESULT (PublicKeyHandle::*)(uint8_t**, int*);

// The modulus or exponent of an RSA public key against the value; SM2 keys
// and keys whose part cannot be read match nothing.
bool PublicKeyPartMatches(const char* pszFunction, const char* pszLabel, PublicKeyPart pfnPart,
                          const _searchObject& stObject, const CK_ATTRIBUTE& stAttribute)
{
    if (stObject.nKeyType != KEY_TYPE_RSA || stObject.pPublicKeyObject == nullptr) {
        return false;
    }
    uint8_t* pbyPart = nullptr;
    int nPart = 0;
    // Calls the chosen getter, modulus or exponent, on the stored public key object.
    RESULT ulResult = (stObject.pPublicKeyObject->*pfnPart)(&pbyPart, &nPart);
    std::unique_ptr<uint8_t[]> pbyOwned(pbyPart);
    if (ulResult != 0 || nPart < 0) {
        TraceStepFailed(pszFunction, pszLabel, ulResult != 0 ? ulResult : CKR_GENERAL_ERROR);
        return false;
    }
    return BytesEqual(pbyPart, static_cast<size_t>(nPart), stAttribute);
}

// X (nOffset 0) or Y (nOffset 32) of a stored 64-byte SM2 public value
// against a value of exactly 32 bytes.
bool Sm2CoordinateMatches(const _searchObject& stObject, size_t nOffset, const CK_ATTRIBUTE& stAttribute)
{
    const _CRYPTOAPI_BLOB* pstKey = stObject.pPublicKey;
    // The stored key must be exactly 64 bytes. Any other size makes both coordinates unmatchable
    // rather than reading out of bounds.
    if (stObject.nKeyType != KEY_TYPE_SM2 || pstKey == nullptr || pstKey->pbData == nullptr ||
        pstKey->cbData != 2 * kSm2CoordinateLen) {
        return false;
    }
    // For Y, nOffset 32 compares bytes 32 to 63. The value must also be exactly 32 bytes long.
    return BytesEqual(pstKey->pbData + nOffset, kSm2CoordinateLen, stAttribute);
}

}  // namespace

bool MatchSearchAttribute(const char* pszFunction, const _searchRule& stRule, const CK_ATTRIBUTE& stAttribute,
                          const _searchObject& stObject)
{
    switch (stRule.eMatch) {
    case SearchMatch::Any:
        return true;
    case SearchMatch::Class:
        return SearchUlongValue(stAttribute) == stObject.ulClass;
    case SearchMatch::Token:
        // The object's flag is mapped to CK_TRUE or CK_FALSE, so any other byte in the value
        // matches nothing.
        return SearchBoolValue(stAttribute) == (stObject.bIsToken ? CK_TRUE : CK_FALSE);
    case SearchMatch::PrivateUnlessSet:
        // This ignores the object: CK_FALSE, or any byte other than CK_TRUE, passes every object,
        // and CK_TRUE passes none.
        return SearchBoolValue(stAttribute) != CK_TRUE;
    case SearchMatch::PrivateOnlySet:
        // This also ignores the object: only CK_TRUE passes, and then it passes every object that
        // is checked.
        return SearchBoolValue(stAttribute) == CK_TRUE;
    case SearchMatch::PrivateEqual:
        return SearchBoolValue(stAttribute) == (stObject.bIsPrivate ? CK_TRUE : CK_FALSE);
    case SearchMatch::Label:
        return BlobEquals(stObject.pLabel, stAttribute);
    case SearchMatch::Application:
        return ApplicationMatches(stObject.pszApplication, stAttribute);
    case SearchMatch::Value:
        return BlobEquals(stObject.pValue, stAttribute);
    case SearchMatch::ObjectId:
        return BlobEquals(stObject.pObjectID, stAttribute);
    case SearchMatch::CertificateType:
        // Compares only the value with CKC_X_509; every certificate object is taken to be X.509. A
        // longer value is allowed, and only its first CK_ULONG is read.
        return SearchUlongValue(stAttribute) == CKC_X_509;
    case SearchMatch::Issuer:
        return CertificateFieldMatches(pszFunction, "GetASN1IssuerFromCert", CertificateHandle::GetASN1IssuerFromCert,
                                       stObject, stAttribute);
    case SearchMatch::SerialNumber:
        return CertificateFieldMatches(pszFunction, "GetASN1SerialNumberFromCert",
                                       CertificateHandle::GetASN1SerialNumberFromCert, stObject, stAttribute);
    case SearchMatch::Subject:
        return CertificateFieldMatches(pszFunction, "GetASN1SubjectFromCert",
                                       CertificateHandle::GetASN1SubjectFromCert, stObject, stAttribute);
    case SearchMatch::Id:
        return BlobEquals(stObject.pCkID, stAttribute);
    case SearchMatch::KeyType:
        return KeyTypeMatches(stObject, SearchUlongValue(stAttribute));
    case SearchMatch::Flag:
        return FlagMatches(stObject.ulFlags, stRule.ulFlagBit, SearchBoolValue(stAttribute));
    case SearchMatch::Modulus:
        return PublicKeyPartMatches(pszFunction, "GetRSAPublicKeyModulus", &PublicKeyHandle::GetRSAPublicKeyModulus,
                                    stObject, stAttribute);
    case SearchMatch::PublicExponent:
        return PublicKeyPartMatches(pszFunction, "GetRSAPublicExponent", &PublicKeyHandle::GetRSAPublicExponent,
                                    stObject, stAttribute);
    case SearchMatch::ModulusBits:
        // Applies only to RSA keys; an SM2 key never matches a modulus size.
        return stObject.nKeyType == KEY_TYPE_RSA &&
               SearchUlongValue(stAttribute) == static_cast<CK_ULONG>(stObject.nModulusBits);
    case SearchMatch::CurveName:
        // Every SM2 key reports the same fixed curve name, so this only tests that the value
        // equals it byte for byte.
        return stObject.nKeyType == KEY_TYPE_SM2 && BytesEqual(kSm2CurveName, kSm2CurveNameLen, stAttribute);
    case SearchMatch::Sm2X:
        return Sm2CoordinateMatches(stObject, 0, stAttribute);
    case SearchMatch::Sm2Y:
        return Sm2CoordinateMatches(stObject, kSm2CoordinateLen, stAttribute);
    case SearchMatch::Sm2BitsLength:
        // Every SM2 key is 256 bits, so the value decides the match for all SM2 keys alike.
        return stObject.nKeyType == KEY_TYPE_SM2 && SearchUlongValue(stAttribute) == kSm2Bits;
    case SearchMatch::Refused:
        // The template check refuses these types before matching, so this is reached only if that
        // check was bypassed.
        return false;
    }
    // Covers a match kind outside the listed enumerators.
    return false;
}
