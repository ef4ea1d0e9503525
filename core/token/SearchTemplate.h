// What an object search may ask, per object class: which attributes each
// class's finder matches, how, and which value sizes it takes.
//
// The session checks a search template against its class's table when the
// search starts, so a template the finder cannot use is refused there and
// never surfaces in the middle of a search.  The finders look their rules
// up in the same table.
#pragma once

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

// How one template attribute is compared with an object.
enum class SearchMatch {
    Any,             // accepted, matches every object
    Class,           // the object's class
    Token,           // the object's token byte
    PrivateUnlessSet,  // the object is never private: matches unless the value is 1
    PrivateOnlySet,    // the object is always private: matches only when the value is 1
    PrivateEqual,    // the object's own private byte
    Label,
    Application,     // the stored application text starts with the value
    Value,           // data value, certificate DER or secret key value
    ObjectId,
    CertificateType, // CKC_X_509
    Issuer,
    SerialNumber,
    Subject,
    Id,
    KeyType,
    Flag,            // 0: the object's bit clear, 1: set; any other value rejects
    Modulus,
    PublicExponent,
    ModulusBits,
    CurveName,
    Sm2X,
    Sm2Y,
    Sm2BitsLength,
    Refused,         // known, but not a search attribute of this class (0x12)
};

// Value sizes a rule takes.
enum class SearchSize {
    Any,          // any length, 0 included (an empty value to match)
    Bool,         // exactly 1 byte, else 0x13
    Ulong,        // exactly 8 bytes, else 0x13
    UlongAtLeast, // 8 bytes or more, else 0x150; the first 8 are compared
    CurveName,    // exactly 13 bytes, else 0x13
};

struct _searchRule {
    CK_ATTRIBUTE_TYPE ulType;
    SearchMatch eMatch;
    SearchSize eSize;
    // SearchMatch::Flag: the bit of the object's flag word.
    unsigned long ulFlagBit;
    // Traced when the value's size is refused, or for Refused the refusal.
    const char* pszLabel;
};

// The rule of the class's finder for the attribute; null when the finder
// does not know it (and for a class above CKO_SECRET_KEY).
const _searchRule* FindSearchRule(CK_OBJECT_CLASS ulObjectClass, CK_ATTRIBUTE_TYPE ulType);

// Every attribute known to the class's finder and of a size it takes: 0x12
// for an attribute it does not handle (or a class above CKO_SECRET_KEY),
// 0x13 for a badly sized or absent value, 0x150 for a short
// CKA_CERTIFICATE_TYPE or CKA_MODULUS_BITS.  A value of length 0 is an empty
// value, not an absent one.
RESULT CheckSearchTemplate(const char* pszFunction, CK_OBJECT_CLASS ulObjectClass, const CK_ATTRIBUTE* pTemplate,
                           CK_ULONG ulCount);

// The 8 bytes of a CK_ULONG value (its size already checked).
CK_ULONG SearchUlongValue(const CK_ATTRIBUTE& stAttribute);
// The byte of a CK_BBOOL value (its size already checked).
CK_BBOOL SearchBoolValue(const CK_ATTRIBUTE& stAttribute);
