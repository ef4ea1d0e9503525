// Matching one object against a search template: the object seen through
// the few fields a search compares, whatever its class.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "core/token/Records.h"

class PublicKeyHandle;
struct _searchRule;

// Borrowed views into one object; a null blob or text is an empty one.
struct _searchObject {
    CK_OBJECT_CLASS ulClass = 0;
    bool bIsToken = false;
    uint64_t ulFlags = 0;
    // Secret keys: their own CKA_PRIVATE.
    bool bIsPrivate = false;
    const _CRYPTOAPI_BLOB* pLabel = nullptr;
    const _CRYPTOAPI_BLOB* pCkID = nullptr;
    // Data value, certificate DER or secret key value.
    const _CRYPTOAPI_BLOB* pValue = nullptr;
    const _CRYPTOAPI_BLOB* pObjectID = nullptr;
    const char* pszApplication = nullptr;
    // Key pairs: KEY_TYPE_RSA or KEY_TYPE_SM2; secret keys: their CALG_ id.
    int nKeyType = 0;
    uint32_t uAlgID = 0;
    int nModulusBits = 0;
    // Public keys: the object, and its key as stored (RSA PKCS#1 DER or
    // SM2 X || Y).
    PublicKeyHandle* pPublicKeyObject = nullptr;
    const _CRYPTOAPI_BLOB* pPublicKey = nullptr;
};

// Whether the object passes the attribute under its rule (the value's size
// already checked against the rule).  A stored field that cannot be read
// is traced under pszFunction and does not match.
bool MatchSearchAttribute(const char* pszFunction, const _searchRule& stRule, const CK_ATTRIBUTE& stAttribute,
                          const _searchObject& stObject);
