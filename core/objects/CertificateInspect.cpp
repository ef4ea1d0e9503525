// The certificate helpers of CertificateHandle: checked wrappers over the
// certificate functions of Cipher, and validity as local-time text.
#include <climits>
#include <ctime>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/objects/CertificateHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// Room for the local-time text and its terminator. strftime returns 0 when the text does not fit,
// and LocalTimeText turns that into a failure. The format gives 19 characters for a four-digit
// year, so this size leaves a wide margin.
constexpr size_t kTimeTextSize = 260;

// Shared input check for every public method in this file. A null certificate pointer fails, and
// so does a size of zero or below or one above INT_MAX. Each failure returns
// ERROR_INVALID_PARAMETER, traced under the caller's name. A result of 0 means the certificate may
// be handed to Cipher.
RESULT CheckCert(const char* pszFunction, const unsigned char* pbyCertData, long nCertDataSize)
{
    if (pbyCertData == nullptr) {
        return TraceStepFailed(pszFunction, "Check pbyCertData", ERROR_INVALID_PARAMETER);
    }
    // The upper bound keeps every accepted long size within int range, so a size of 2^31 is
    // refused.
    if (nCertDataSize <= 0 || nCertDataSize > INT_MAX) {
        return TraceStepFailed(pszFunction, "Check nCertDataSize", ERROR_INVALID_PARAMETER);
    }
    return 0;
}

// Output check for methods with a single out-parameter, where only null is refused. The pointer is
// taken as void, so one overload serves bool, int and char** outputs alike.
RESULT CheckOut(const char* pszFunction, const void* pOut)
{
    if (pOut == nullptr) {
        return TraceStepFailed(pszFunction, "Check out pointer", ERROR_INVALID_PARAMETER);
    }
    return 0;
}

// Variant for outputs that come as a buffer pointer plus a size pointer. Both must be non-null,
// and either one missing fails under the same trace label.
RESULT CheckOut(const char* pszFunction, const void* pOut, const int* pnOutSize)
{
    if (pOut == nullptr || pnOutSize == nullptr) {
        return TraceStepFailed(pszFunction, "Check out pointer", ERROR_INVALID_PARAMETER);
    }
    return 0;
}

// The result of a Cipher call, traced as one step.
RESULT Step(const char* pszFunction, const char* pszLabel, RESULT ulResult)
{
    // A nonzero Cipher result is traced as failed, and whatever TraceStepFailed returns for it
    // goes back to the caller. On 0 a success line is traced instead, so each Cipher call leaves
    // one outcome line under the public method's name.
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, pszLabel, ulResult);
    }
    TraceStepSuccess(pszFunction, pszLabel);
    return 0;
}

// A time value as local time, "%Y-%m-%d,%H:%M:%S", in a new block.
RESULT LocalTimeText(const char* pszFunction, long tTime, char** ppszText)
{
    // The seconds value from Cipher is converted to time_t as is and broken down in the host's
    // local time zone. The same certificate therefore gives different text on hosts in different
    // zones. localtime_r fills a struct owned by this call rather than a shared static one.
    const time_t tValue = static_cast<time_t>(tTime);
    struct tm stLocal = {};
    if (localtime_r(&tValue, &stLocal) == nullptr) {
        return TraceStepFailed(pszFunction, "localtime", E_FAIL);
    }
    // The block is zero-filled and held by unique_ptr, so each failure path below frees it. Only
    // on success is ownership released to *ppszText, and since it came from new[], it is freed
    // with delete[].
    std::unique_ptr<char[]> pszText(new (std::nothrow) char[kTimeTextSize]());
    if (!pszText) {
        return TraceStepFailed(pszFunction, "new", E_FAIL);
    }
    if (strftime(pszText.get(), kTimeTextSize, "%Y-%m-%d,%H:%M:%S", &stLocal) == 0) {
        return TraceStepFailed(pszFunction, "strftime", E_FAIL);
    }
    *ppszText = pszText.release();
    return 0;
}

}  // namespace

// Every public method below runs in this order: certificate check, output check, then one Cipher
// call traced through Step. Nothing reaches Cipher unless both checks return 0. The content and
// ownership of the outputs come from the Cipher function that fills them.
RESULT CertificateHandle::GetASN1IssuerFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                                unsigned char** ppbyIssuer, int* pnIssuerSize)
{
    static const char* const kFn = "CertificateHandle::GetASN1IssuerFromCert";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppbyIssuer, pnIssuerSize)) {
        return ulResult;
    }
    return Step(kFn, "GetASN1IssuerFromCert",
                Cipher::GetASN1IssuerFromCert(pbyCertData, nCertDataSize, ppbyIssuer, pnIssuerSize));
}

RESULT CertificateHandle::GetASN1SubjectFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                                 unsigned char** ppbySubject, int* pnSubjectSize)
{
    static const char* const kFn = "CertificateHandle::GetASN1SubjectFromCert";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppbySubject, pnSubjectSize)) {
        return ulResult;
    }
    return Step(kFn, "GetASN1SubjectFromCert",
                Cipher::GetASN1SubjectFromCert(pbyCertData, nCertDataSize, ppbySubject, pnSubjectSize));
}

RESULT CertificateHandle::GetASN1SerialNumberFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                                      unsigned char** ppbySerialNumber, int* pnSerialNumberSize)
{
    static const char* const kFn = "CertificateHandle::GetASN1SerialNumberFromCert";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppbySerialNumber, pnSerialNumberSize)) {
        return ulResult;
    }
    return Step(kFn, "GetASN1SerialNumberFromCert",
                Cipher::GetASN1SerialNumberFromCert(pbyCertData, nCertDataSize, ppbySerialNumber,
                                                    pnSerialNumberSize));
}

RESULT CertificateHandle::GetCertSubjectCN(const unsigned char* pbyCertData, long nCertDataSize,
                                           char** ppszSubjectCN, int* pnSubjectCNLen)
{
    static const char* const kFn = "CertificateHandle::GetCertSubjectCN";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppszSubjectCN, pnSubjectCNLen)) {
        return ulResult;
    }
    return Step(kFn, "GetCertSubjectCN",
                Cipher::GetCertSubjectCN(pbyCertData, nCertDataSize, ppszSubjectCN, pnSubjectCNLen));
}

RESULT CertificateHandle::GetCertSubjectDN(const unsigned char* pbyCertData, long nCertDataSize,
                                           char** ppszSubjectDN, int* pnSubjectDNLen)
{
    static const char* const kFn = "CertificateHandle::GetCertSubjectDN";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppszSubjectDN, pnSubjectDNLen)) {
        return ulResult;
    }
    // The trace label names the Cipher function, GetSubjectDNFromCert, rather than this method.
    return Step(kFn, "GetSubjectDNFromCert",
                Cipher::GetSubjectDNFromCert(pbyCertData, nCertDataSize, ppszSubjectDN, pnSubjectDNLen));
}

RESULT CertificateHandle::GetCertIssuerDN(const unsigned char* pbyCertData, long nCertDataSize,
                                          char** ppszIssuerDN, int* pnIssuerDNLen)
{
    static const char* const kFn = "CertificateHandle::GetCertIssuerDN";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppszIssuerDN, pnIssuerDNLen)) {
        return ulResult;
    }
    // The trace label and the call both use Cipher's name GetIssurerDNFromCert as it stands.
    return Step(kFn, "GetIssurerDNFromCert",
                Cipher::GetIssurerDNFromCert(pbyCertData, nCertDataSize, ppszIssuerDN, pnIssuerDNLen));
}

// Only a text pointer comes back, with no length. MatchValue in the match code measures it with
// strlen.
RESULT CertificateHandle::GetCertSerialNumber(const unsigned char* pbyCertData, long nCertDataSize,
                                              char** ppszSerialNumber)
{
    static const char* const kFn = "CertificateHandle::GetCertSerialNumber";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppszSerialNumber)) {
        return ulResult;
    }
    return Step(kFn, "GetSerialNumberFromCert",
                Cipher::GetSerialNumberFromCert(pbyCertData, nCertDataSize, ppszSerialNumber));
}

// The usage value is whatever Cipher::GetCertUsage writes into *pnKeySpec; nothing here maps or
// checks it.
RESULT CertificateHandle::GetCertUsage(const unsigned char* pbyCertData, long nCertDataSize, int* pnKeySpec)
{
    static const char* const kFn = "CertificateHandle::GetCertUsage";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, pnKeySpec)) {
        return ulResult;
    }
    return Step(kFn, "GetCertUsage", Cipher::GetCertUsage(pbyCertData, nCertDataSize, pnKeySpec));
}

// *pbIsRSA is written only by the Cipher call. On failure this method returns the error without
// setting the flag itself.
RESULT CertificateHandle::CheckCertTypeIsRSA(const unsigned char* pbyCertData, long nCertDataSize, bool* pbIsRSA)
{
    static const char* const kFn = "CertificateHandle::CheckCertTypeIsRSA";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, pbIsRSA)) {
        return ulResult;
    }
    return Step(kFn, "CheckCertIsRSA", Cipher::CheckCertIsRSA(pbyCertData, nCertDataSize, pbIsRSA));
}

RESULT CertificateHandle::GetRSACertKeyBitSize(const unsigned char* pbyCertData, long nCertDataSize,
                                               int* pnBitSize)
{
    static const char* const kFn = "CertificateHandle::GetRSACertKeyBitSize";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, pnBitSize)) {
        return ulResult;
    }
    // The local starts at 0 and is read only after the Cipher call succeeds. The reported length
    // is multiplied by 8, so 256 gives 2048. *pnBitSize is left untouched when the call fails.
    int nModulusSize = 0;
    if (RESULT ulResult = Step(kFn, "GetPublicKeyLengthFromRSACert",
                               Cipher::GetPublicKeyLengthFromRSACert(pbyCertData, nCertDataSize, &nModulusSize))) {
        return ulResult;
    }
    *pnBitSize = nModulusSize * 8;
    return 0;
}

RESULT CertificateHandle::GetCertNotBefore(const unsigned char* pbyCertData, long nCertDataSize,
                                           char** ppszNotBefore)
{
    static const char* const kFn = "CertificateHandle::GetCertNotBefore";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppszNotBefore)) {
        return ulResult;
    }
    // The seconds value is used only when the Cipher call succeeds. The call can still fail after
    // a success trace for the Cipher step, if LocalTimeText cannot break down or format the time.
    long tNotBefore = 0;
    if (RESULT ulResult =
            Step(kFn, "GetCertNotBefore", Cipher::GetCertNotBefore(pbyCertData, nCertDataSize, &tNotBefore))) {
        return ulResult;
    }
    return LocalTimeText(kFn, tNotBefore, ppszNotBefore);
}

RESULT CertificateHandle::GetCertNotAfter(const unsigned char* pbyCertData, long nCertDataSize,
                                          char** ppszNotAfter)
{
    static const char* const kFn = "CertificateHandle::GetCertNotAfter";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppszNotAfter)) {
        return ulResult;
    }
    // Same path as GetCertNotBefore, applied to the end of the validity period.
    long tNotAfter = 0;
    if (RESULT ulResult =
            Step(kFn, "GetCertNotAfter", Cipher::GetCertNotAfter(pbyCertData, nCertDataSize, &tNotAfter))) {
        return ulResult;
    }
    return LocalTimeText(kFn, tNotAfter, ppszNotAfter);
}

RESULT CertificateHandle::GetPublicKeyFromCert(int nKeyType, const unsigned char* pbyCertData, long nCertDataSize,
                                               unsigned char** ppbyPublicKey, int* pnPublicKeySize)
{
    static const char* const kFn = "CertificateHandle::GetPublicKeyFromCert";
    if (RESULT ulResult = CheckCert(kFn, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckOut(kFn, ppbyPublicKey, pnPublicKeySize)) {
        return ulResult;
    }
    // Only KEY_TYPE_RSA selects the RSA path. Every other key type, known or not, is read as an
    // SM2 certificate public key in X and Y form.
    if (nKeyType == KEY_TYPE_RSA) {
        return Step(kFn, "GetPublicKeyFromRSACert",
                    Cipher::GetPublicKeyFromRSACert(pbyCertData, nCertDataSize, ppbyPublicKey, pnPublicKeySize));
    }
    return Step(kFn, "GetPublicKeyXYFromSM2Cert",
                Cipher::GetPublicKeyXYFromSM2Cert(pbyCertData, nCertDataSize, ppbyPublicKey, pnPublicKeySize));
}
