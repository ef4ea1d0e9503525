// What a certificate is for: its key usage as a key spec, and its type (RSA
// or SM2) by its own signature algorithm.
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherCert.h"
#include "core/token/Records.h"
#include "core/trace/TraceStep.h"

namespace {

// These are the type codes that GetX509CertType writes. The value 0 is kept for "unrecognized":
// CertTypeOfSignature returns it, and GetX509CertType turns it into E_FAIL.
constexpr int kCertTypeRsa = 1;
constexpr int kCertTypeSm2 = 2;

// The signature algorithms the token knows; MD5 and SHA-224 are not among
// them, whatever the key.
int CertTypeOfSignature(int nSignatureNid)
{
    // The choice rests on the algorithm that signed the certificate (its signature NID), not on
    // the subject key's algorithm. A certificate signed with sha256WithRSAEncryption gives 1, and
    // one signed with SM2-with-SM3 gives 2.
    switch (nSignatureNid) {
    case NID_sha1WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
        return kCertTypeRsa;
    case NID_SM2_with_SM3:
        return kCertTypeSm2;
    default:
        return 0;
    }
}

}  // namespace

RESULT Cipher::CheckX509KeyUsage(X509* pX509, unsigned int uKeyUsage, bool bAll)
{
    static const char* const kFn = "Cipher::CheckX509KeyUsage";
    CipherCert::ErrorMark mark;
    if (pX509 == nullptr) {
        return TraceStepFailed(kFn, "Check pX509", ERROR_INVALID_PARAMETER);
    }
    // Purpose -1 only fills the certificate's cached extension data. X509_get_extension_flags and
    // X509_get_key_usage below read that cache, so this call must come first.
    if (X509_check_purpose(pX509, -1, 0) != 1) {
        return TraceStepFailed(kFn, "X509_check_purpose fill data", E_FAIL);
    }
    // Without the extension the library answers "everything allowed".
    if ((X509_get_extension_flags(pX509) & EXFLAG_KUSAGE) == 0) {
        return TraceStepFailed(kFn, "pX509->ex_flags & EXFLAG_KUSAGE", E_FAIL);
    }
    const uint32_t uAllowed = X509_get_key_usage(pX509);
    // With uKeyUsage = digitalSignature|keyEncipherment, a certificate with only digitalSignature
    // passes when bAll is false and fails when bAll is true. A uKeyUsage of 0 always passes with
    // bAll true (0 == 0) and always fails with bAll false.
    const bool bMatch = bAll ? (uAllowed & uKeyUsage) == uKeyUsage : (uAllowed & uKeyUsage) != 0;
    return TraceStepCheck(kFn, "Check x509 key usage", bMatch, E_FAIL);
}

RESULT Cipher::GetCertUsage(const unsigned char* pbyCertData, long nCertDataSize, int* pnKeySpec)
{
    static const char* const kFn = "Cipher::GetCertUsage";
    CipherCert::ErrorMark mark;
    if (pnKeySpec == nullptr) {
        return TraceStepFailed(kFn, "Check pnKeySpec", ERROR_INVALID_PARAMETER);
    }
    CipherCert::X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    // A certificate for both signing and encipherment is a signature one.
    if (CheckX509KeyUsage(pX509.get(), KU_DIGITAL_SIGNATURE, false) == 0) {
        *pnKeySpec = AT_SIGNATURE;
        return 0;
    }
    // This is reached only when digitalSignature is not granted. A certificate with no key usage
    // extension fails both checks and ends in E_FAIL below.
    if (CheckX509KeyUsage(pX509.get(), KU_KEY_ENCIPHERMENT, false) == 0) {
        *pnKeySpec = AT_KEYEXCHANGE;
        return 0;
    }
    return TraceStepFailed(kFn, "Check KU_KEY_ENCIPHERMENT", E_FAIL);
}

RESULT Cipher::GetX509CertType(X509* pX509, int* pnCertType)
{
    static const char* const kFn = "Cipher::GetX509CertType";
    CipherCert::ErrorMark mark;
    if (pX509 == nullptr || pnCertType == nullptr) {
        return TraceStepFailed(kFn, "Check pX509", ERROR_INVALID_PARAMETER);
    }
    // Any signature algorithm outside the switch (an MD5-signed RSA certificate, for example)
    // gives 0 here.
    const int nCertType = CertTypeOfSignature(X509_get_signature_nid(pX509));
    if (nCertType == 0) {
        return TraceStepFailed(kFn, "Unsupported certificate signature algorithm", E_FAIL);
    }
    *pnCertType = nCertType;
    return 0;
}

RESULT Cipher::CheckCertIsRSA(const unsigned char* pbyCertData, long nCertDataSize, bool* pbIsRSA)
{
    static const char* const kFn = "Cipher::CheckCertIsRSA";
    CipherCert::ErrorMark mark;
    if (pbIsRSA == nullptr) {
        return TraceStepFailed(kFn, "Check pbIsRSA", ERROR_INVALID_PARAMETER);
    }
    CipherCert::X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    int nCertType = 0;
    if (RESULT ulResult = GetX509CertType(pX509.get(), &nCertType)) {
        return TraceStepFailed(kFn, "GetX509CertType", ulResult);
    }
    *pbIsRSA = nCertType == kCertTypeRsa;
    return 0;
}
