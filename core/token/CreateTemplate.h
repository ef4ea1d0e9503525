// What an object creation takes from its template.  The walk checks every
// attribute against the rules of the object's class before anything is
// made, and keeps pointers to the caller's values instead of copies, so no
// key part or secret value is duplicated by it.
#pragma once

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

struct _createTemplate {
    CK_BBOOL byToken = 0xFF;    // 0xFF: no CKA_TOKEN
    CK_BBOOL byPrivate = 0xFF;  // 0xFF: no CKA_PRIVATE
    CK_ULONG ulFlags = 0;       // OBJ_FLAG_ bits asked for
    // Values in the caller's template (null when absent); lengths checked.
    const CK_ATTRIBUTE* pLabel = nullptr;
    const CK_ATTRIBUTE* pID = nullptr;
    const CK_ATTRIBUTE* pValue = nullptr;
    const CK_ATTRIBUTE* pApplication = nullptr;
    const CK_ATTRIBUTE* pObjectID = nullptr;
    const CK_ATTRIBUTE* pModulus = nullptr;
    const CK_ATTRIBUTE* pPublicExponent = nullptr;
    const CK_ATTRIBUTE* pPrivateExponent = nullptr;
    const CK_ATTRIBUTE* pPrime1 = nullptr;
    const CK_ATTRIBUTE* pPrime2 = nullptr;
    const CK_ATTRIBUTE* pExponent1 = nullptr;
    const CK_ATTRIBUTE* pExponent2 = nullptr;
    const CK_ATTRIBUTE* pCoefficient = nullptr;
    const CK_ATTRIBUTE* pSm2X = nullptr;
    const CK_ATTRIBUTE* pSm2Y = nullptr;
};

// Walks the template of an object of ulClass (ulKeyType for keys) by the
// rules of that class: 0x12 for an attribute the class does not take (or a
// certificate type other than X.509), 0xD1 for an RSA attribute of an SM2
// public key and the reverse, 0x13 for a value of the wrong size, a length
// beyond what any object stores, a contradicting CKA_PRIVATE, a key label
// holding a zero byte, or CKA_TOKEN true on a secret key (session objects
// only).  On failure *pstTemplate is unspecified.
RESULT ReadCreateTemplate(const char* pszFunction, CK_OBJECT_CLASS ulClass, CK_KEY_TYPE ulKeyType,
                          const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, _createTemplate* pstTemplate);

// The argument checks every object creation starts with: a template of at
// least one attribute and the handle's out-argument, else 7.
RESULT CheckCreateArguments(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                            const CK_OBJECT_HANDLE* phObject);

// An attribute's value as bytes, and its length as the int the stores take
// (checked by ReadCreateTemplate to fit).
inline const unsigned char* CreateBytes(const CK_ATTRIBUTE* pAttribute)
{
    return pAttribute == nullptr || pAttribute->ulValueLen == 0 ? nullptr
                                                                 : static_cast<const unsigned char*>(pAttribute->pValue);
}
inline int CreateLength(const CK_ATTRIBUTE* pAttribute)
{
    return pAttribute == nullptr || pAttribute->pValue == nullptr ? 0 : static_cast<int>(pAttribute->ulValueLen);
}
