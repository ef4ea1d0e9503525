/*
 * Fills one CK_ATTRIBUTE in the PKCS#11 two-call style. With a null pValue only the length is
 * reported; with a buffer the value is copied when it fits. When it does not fit, the length
 * becomes CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL is recorded. Fail keeps only the
 * first error of a template in *m_prvFirst, so later attributes are still answered.
 * GetObjectAttributes checks its arguments and hands the template to the reader for the object's
 * class.
 */
#include <cstdio>
#include <cstring>

#include "core/token/Records.h"
#include "module/cryptoki/AttributeReaders.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryLimits.h"

void AttributeAnswer::Bytes(const void* pValue, CK_ULONG ulLen)
{
    // A null buffer is a size query: only the needed length is returned.
    if (m_stAttribute.pValue == nullptr) {
        m_stAttribute.ulValueLen = ulLen;
        return;
    }
    // For example, an 8-byte CK_ULONG into a 4-byte buffer fails here, and no bytes are copied.
    if (m_stAttribute.ulValueLen < ulLen) {
        char szLabel[64] = {0};
        // The label carries the attribute type in hex, so the trace names the attribute that
        // failed.
        snprintf(szLabel, sizeof(szLabel), "Check attribute 0x%08lX length", m_stAttribute.type);
        Fail(szLabel, CKR_BUFFER_TOO_SMALL);
        return;
    }
    // For a zero length nothing is copied, and only the length is set.
    if (ulLen != 0) {
        memcpy(m_stAttribute.pValue, pValue, ulLen);
    }
    m_stAttribute.ulValueLen = ulLen;
}

void AttributeAnswer::Ulong(CK_ULONG ulValue)
{
    Bytes(&ulValue, sizeof(ulValue));
}

void AttributeAnswer::Bool(bool bValue)
{
    const CK_BBOOL byValue = bValue ? CK_TRUE : CK_FALSE;
    Bytes(&byValue, sizeof(byValue));
}

void AttributeAnswer::Skip()
{
    // Skip reports the attribute as present with an empty value, not as an error.
    m_stAttribute.ulValueLen = 0;
}

void AttributeAnswer::Fail(const char* pszLabel, CK_RV rv)
{
    m_stAttribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    EntryFail(m_pszFunction, pszLabel, rv);
    // Only the first failure is kept, so later failures in the same template do not replace the
    // code the caller gets back.
    if (*m_prvFirst == CKR_OK) {
        *m_prvFirst = rv;
    }
}

unsigned long AttributeFlagBit(CK_ATTRIBUTE_TYPE ulType)
{
    switch (ulType) {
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
    // Attributes not backed by an object flag map to 0.
    default: return 0;
    }
}

CK_RV GetObjectAttributes(CK_OBJECT_CLASS ulClass, void* pObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    const char* const kFn = "GetObjectAttributes";
    ENTRY_CHECK(kFn, "Check pObject", pObject != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pTemplate", pTemplate != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulCount", IsEntryLength(ulCount), CKR_ARGUMENTS_BAD);
    switch (ulClass) {
    case CKO_DATA:
        // pObject is cast by class, so the caller must pass a handle of the type that matches
        // ulClass.
        return GetDataAttribute(*static_cast<DataHandle*>(pObject), pTemplate, ulCount);
    case CKO_CERTIFICATE:
        return GetCertificateAttribute(*static_cast<CertificateHandle*>(pObject), pTemplate, ulCount);
    case CKO_PUBLIC_KEY:
        return GetPubkeyAttribute(*static_cast<PublicKeyHandle*>(pObject), pTemplate, ulCount);
    case CKO_PRIVATE_KEY:
        return GetPrikeyAttribute(*static_cast<PrivateKeyHandle*>(pObject), pTemplate, ulCount);
    case CKO_SECRET_KEY:
        return GetSymKeyAttribute(*static_cast<SymKeyHandle*>(pObject), pTemplate, ulCount);
    default:
        return EntryFail(kFn, "Only support CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE and CKO_SECRET_KEY",
                         CKR_ATTRIBUTE_TYPE_INVALID);
    }
}
