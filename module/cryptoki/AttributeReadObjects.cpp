// Attribute readers of certificates, secret keys and data objects.
#include <cstring>
#include <memory>

#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/Records.h"
#include "module/cryptoki/AttributeReaders.h"

namespace {

// A secret key answers these booleans from its flag word; CKA_PRIVATE is not among them and comes
// from m_bIsPrivate instead.
constexpr unsigned long kSymKeyFlags = OBJ_FLAG_SENSITIVE | OBJ_FLAG_ENCRYPT | OBJ_FLAG_DECRYPT | OBJ_FLAG_WRAP |
                                       OBJ_FLAG_UNWRAP | OBJ_FLAG_SIGN | OBJ_FLAG_VERIFY | OBJ_FLAG_DERIVE |
                                       OBJ_FLAG_EXTRACTABLE | OBJ_FLAG_LOCAL | OBJ_FLAG_NEVER_EXTRACTABLE |
                                       OBJ_FLAG_ALWAYS_SENSITIVE | OBJ_FLAG_MODIFIABLE;

using CertField = RESULT (*)(const unsigned char*, long, unsigned char**, int*);

// A DER field taken from the certificate, released on every path.
void AnswerCertField(AttributeAnswer& answer, const CertificateHandle& cert, CertField pfnField,
                     const char* pszEmptyLabel, const char* pszFailLabel)
{
    // An empty certificate fails before any parsing with CKR_OBJECT_HANDLE_INVALID; a parse
    // failure is CKR_FUNCTION_FAILED.
    if (cert.m_stCertificate.pbData == nullptr || cert.m_stCertificate.cbData == 0) {
        answer.Fail(pszEmptyLabel, CKR_OBJECT_HANDLE_INVALID);
        return;
    }
    unsigned char* pbyField = nullptr;
    int nFieldSize = 0;
    const RESULT ulResult = pfnField(cert.m_stCertificate.pbData, cert.m_stCertificate.cbData, &pbyField, &nFieldSize);
    // Owned before the result is checked, so a buffer handed back together with a failure code is
    // freed too.
    std::unique_ptr<unsigned char[]> pbyOwned(pbyField);
    if (ulResult != 0 || pbyField == nullptr || nFieldSize <= 0) {
        answer.Fail(pszFailLabel, CKR_FUNCTION_FAILED);
        return;
    }
    answer.Bytes(pbyField, static_cast<CK_ULONG>(nFieldSize));
}

void AnswerCertificate(AttributeAnswer& answer, const CertificateHandle& cert)
{
    // Certificates have no flag-word pass: only CKA_TRUSTED and CKA_MODIFIABLE are read from
    // m_ulFlags, and every type without a case is refused.
    switch (answer.Type()) {
    case CKA_CLASS: answer.Ulong(CKO_CERTIFICATE); return;
    case CKA_TOKEN: answer.Bool(cert.m_bIsToken); return;
    // Always false, matching C_GetAttributeValue, which asks no login for certificates.
    case CKA_PRIVATE: answer.Bool(false); return;
    case CKA_LABEL: answer.Bytes(cert.m_stLabel.pbData, cert.m_stLabel.cbData); return;
    case CKA_ID: answer.Bytes(cert.m_stCKID.pbData, cert.m_stCKID.cbData); return;
    // Every certificate is reported as X.509, whatever it holds.
    case CKA_CERTIFICATE_TYPE: answer.Ulong(CKC_X_509); return;
    case CKA_TRUSTED: answer.Bool((cert.m_ulFlags & OBJ_FLAG_TRUSTED) != 0); return;
    case CKA_MODIFIABLE: answer.Bool((cert.m_ulFlags & OBJ_FLAG_MODIFIABLE) != 0); return;
    case CKA_VALUE:
        if (cert.m_stCertificate.pbData == nullptr || cert.m_stCertificate.cbData == 0) {
            answer.Fail("Check m_stCertificate(CKA_VALUE)", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
        // The whole stored encoding is answered as it is, without parsing.
        answer.Bytes(cert.m_stCertificate.pbData, cert.m_stCertificate.cbData);
        return;
    case CKA_ISSUER:
        // The member getters are used as plain CertField pointers, which the language allows only
        // for static members.
        AnswerCertField(answer, cert, &CertificateHandle::GetASN1IssuerFromCert, "Check m_stCertificate(CKA_ISSUER)",
                        "GetIssuerFromCert");
        return;
    case CKA_SERIAL_NUMBER:
        AnswerCertField(answer, cert, &CertificateHandle::GetASN1SerialNumberFromCert,
                        "Check m_stCertificate(CKA_SERIAL_NUMBER)", "GetSerialNumberFromCert");
        return;
    case CKA_SUBJECT:
        AnswerCertField(answer, cert, &CertificateHandle::GetASN1SubjectFromCert,
                        "Check m_stCertificate(CKA_SUBJECT)", "GetSubjectFromCert");
        return;
    default:
        answer.Fail("Unsupport attribute type", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
}

void AnswerSymKey(AttributeAnswer& answer, const SymKeyHandle& key)
{
    const unsigned long ulBit = AttributeFlagBit(answer.Type());
    // As with keys, flag attributes are answered first and never reach the switch.
    if (ulBit != 0 && (kSymKeyFlags & ulBit) != 0) {
        answer.Bool((key.m_ulFlags & ulBit) != 0);
        return;
    }
    switch (answer.Type()) {
    case CKA_CLASS: answer.Ulong(CKO_SECRET_KEY); return;
    // Secret keys are session objects.
    case CKA_TOKEN: answer.Bool(false); return;
    // The same field C_GetAttributeValue checks before letting a session without login read this
    // key.
    case CKA_PRIVATE: answer.Bool(key.m_bIsPrivate); return;
    case CKA_LABEL: answer.Bytes(key.m_stLabel.pbData, key.m_stLabel.cbData); return;
    case CKA_ID: answer.Bytes(key.m_stCKID.pbData, key.m_stCKID.cbData); return;
    case CKA_VALUE:
        // A sensitive key's value never leaves the token in clear.
        if ((key.m_ulFlags & OBJ_FLAG_SENSITIVE) != 0) {
            answer.Fail("Check CKA_SENSITIVE(CKA_VALUE)", CKR_ATTRIBUTE_SENSITIVE);
            return;
        }
        // Only reached when OBJ_FLAG_SENSITIVE is clear; the stored key bytes are answered as they
        // are.
        answer.Bytes(key.m_stSymKey.pbData, key.m_stSymKey.cbData);
        return;
    case CKA_KEY_TYPE:
        // Only the three algorithm ids shown map to a key type; any other id is reported as an
        // unreadable object.
        switch (key.m_uAlgID) {
        case CALG_DES: answer.Ulong(CKK_DES); return;
        case CALG_RC4: answer.Ulong(CKK_RC4); return;
        case CALG_3DES: answer.Ulong(CKK_DES3); return;
        default:
            answer.Fail("Only support CALG_DES, CALG_3DES and CALG_RC4", CKR_OBJECT_HANDLE_INVALID);
            return;
        }
    default:
        // Unlike the other readers, a type without a case is skipped with length 0 rather than
        // refused.
        answer.Skip();
        return;
    }
}

// Data objects have no flag-word pass; CKA_PRIVATE and CKA_MODIFIABLE are read from m_ulFlags
// directly.
void AnswerData(AttributeAnswer& answer, const DataHandle& data)
{
    switch (answer.Type()) {
    case CKA_CLASS: answer.Ulong(CKO_DATA); return;
    case CKA_TOKEN: answer.Bool(data.m_bIsToken); return;
    // Read from the same OBJ_FLAG_PRIVATE bit C_GetAttributeValue checks before reading a data
    // object without login.
    case CKA_PRIVATE: answer.Bool((data.m_ulFlags & OBJ_FLAG_PRIVATE) != 0); return;
    case CKA_LABEL: answer.Bytes(data.m_stLabel.pbData, data.m_stLabel.cbData); return;
    case CKA_APPLICATION:
        // The application string is answered without its terminating NUL; a null pointer gives
        // length 0.
        answer.Bytes(data.m_pszApplication,
                     data.m_pszApplication == nullptr ? 0 : strlen(data.m_pszApplication));
        return;
    case CKA_VALUE: answer.Bytes(data.m_stData.pbData, data.m_stData.cbData); return;
    case CKA_OBJECT_ID: answer.Bytes(data.m_stOID.pbData, data.m_stOID.cbData); return;
    case CKA_MODIFIABLE: answer.Bool((data.m_ulFlags & OBJ_FLAG_MODIFIABLE) != 0); return;
    default:
        answer.Fail("Unsupport attribute type", CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
}

}  // namespace

// Each of these wrappers walks the whole template with its class's answer function and returns the
// first failure code, or CKR_OK.
CK_RV GetCertificateAttribute(CertificateHandle& cert, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    return AnswerTemplate("GetCertificateAttribute", &AnswerCertificate, cert, pTemplate, ulCount);
}

CK_RV GetSymKeyAttribute(SymKeyHandle& key, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    return AnswerTemplate("GetSymKeyAttribute", &AnswerSymKey, key, pTemplate, ulCount);
}

CK_RV GetDataAttribute(DataHandle& data, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    return AnswerTemplate("GetDataAttribute", &AnswerData, data, pTemplate, ulCount);
}
