// Reading object attributes (C_GetAttributeValue): the reader of each
// object class and the rules every reader follows.
//
// Every attribute of the template is handled, whatever happens to the
// others.  One the class answers gets its value (or, with a null pValue,
// only its length); one it skips gets length 0; one it refuses, one whose
// buffer is too short and a sensitive value get length
// CK_UNAVAILABLE_INFORMATION and their code (0x12, 0x150, 0x11, or the
// code of a value that cannot be read).  The first such code in template
// order is returned once all attributes are done.
#pragma once

#include <type_traits>

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

class CertificateHandle;
class DataHandle;
class PrivateKeyHandle;
class PublicKeyHandle;
class SymKeyHandle;

// The walk's state: the code to return, kept from the first failure.
class AttributeAnswer {
public:
    AttributeAnswer(const char* pszFunction, CK_ATTRIBUTE& stAttribute, CK_RV* prvFirst)
        : m_pszFunction(pszFunction), m_stAttribute(stAttribute), m_prvFirst(prvFirst)
    {
    }
    CK_ATTRIBUTE_TYPE Type() const { return m_stAttribute.type; }
    void Bytes(const void* pValue, CK_ULONG ulLen);
    void Ulong(CK_ULONG ulValue);
    void Bool(bool bValue);
    void Skip();
    // Length CK_UNAVAILABLE_INFORMATION and rv remembered, traced under
    // pszLabel.
    void Fail(const char* pszLabel, CK_RV rv);

private:
    const char* m_pszFunction;
    CK_ATTRIBUTE& m_stAttribute;
    CK_RV* m_prvFirst;
};

// Every reader's walk: one AttributeAnswer per attribute of the template,
// traced under pszFunction and answered by pfnAnswer from the object.
template <typename Object>
CK_RV AnswerTemplate(const char* pszFunction, void (*pfnAnswer)(AttributeAnswer&, Object&),
                     std::type_identity_t<Object>& object, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        AttributeAnswer answer(pszFunction, pTemplate[i], &rv);
        pfnAnswer(answer, object);
    }
    return rv;
}

// Hands the template to the reader of the class: 0x7 for a null object or
// template, 0x12 for a class above 4.
CK_RV GetObjectAttributes(CK_OBJECT_CLASS ulClass, void* pObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);

CK_RV GetDataAttribute(DataHandle& data, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
CK_RV GetCertificateAttribute(CertificateHandle& cert, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
CK_RV GetPubkeyAttribute(PublicKeyHandle& key, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
CK_RV GetPrikeyAttribute(PrivateKeyHandle& key, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
CK_RV GetSymKeyAttribute(SymKeyHandle& key, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);

// Shared by the readers: the flag-word bit of a boolean attribute (0 for
// other types), and the text of the SM2 curve name.
unsigned long AttributeFlagBit(CK_ATTRIBUTE_TYPE ulType);
inline constexpr char SM2_CURVE_NAME[] = "ChinaSM2Curve";
