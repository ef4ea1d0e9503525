// Validity times of a certificate as exact UTC instants, and the machine's
// current offset from UTC.
#include <ctime>

#include <openssl/asn1.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherCert.h"
#include "core/trace/TraceStep.h"

namespace {

// timegm answers -1 for failure and for the second before the epoch alike.
bool IsSecondBeforeEpoch(const struct tm& stTime)
{
    // tm_year counts from 1900 and tm_mon from 0, so 69 and 11 mean December 1969: 1969-12-31
    // 23:59:59 UTC, whose time value is -1.
    return stTime.tm_year == 69 && stTime.tm_mon == 11 && stTime.tm_mday == 31 && stTime.tm_hour == 23 &&
           stTime.tm_min == 59 && stTime.tm_sec == 59;
}

RESULT CertTime(const char* pszFunction, bool bNotAfter, const unsigned char* pbyCertData, long nCertDataSize,
                long* ptUTCTime)
{
    CipherCert::ErrorMark mark;
    // The certificate bytes are checked before ptUTCTime, so a bad buffer is the error traced even
    // when the output pointer is null too.
    if (RESULT ulResult = CipherCert::CheckInput(pszFunction, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    if (ptUTCTime == nullptr) {
        return TraceStepFailed(pszFunction, bNotAfter ? "Check ptNotAfterInUTC" : "Check ptNotBeforeInUTC",
                               ERROR_INVALID_PARAMETER);
    }
    CipherCert::X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(pszFunction, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    const ASN1_TIME* pTime = bNotAfter ? X509_get0_notAfter(pX509.get()) : X509_get0_notBefore(pX509.get());
    if (pTime == nullptr) {
        return TraceStepFailed(pszFunction, bNotAfter ? "X509_get_notAfter" : "X509_get_notBefore", E_FAIL);
    }
    long tUTCTime = 0;
    // The inner call traces its own step; its result code is the one traced and returned here.
    if (RESULT ulResult = Cipher::ASN1_TIME_To_UTCTime(pTime, &tUTCTime)) {
        return TraceStepFailed(pszFunction, "ASN1_TIME_To_UTCTime", ulResult);
    }
    *ptUTCTime = tUTCTime;
    return 0;
}

}  // namespace

RESULT Cipher::GetLocalTimeOffsetSecondsFromUTC(long* plOffsetSeconds)
{
    static const char* const kFn = "Cipher::GetLocalTimeOffsetSecondsFromUTC";
    if (plOffsetSeconds == nullptr) {
        return TraceStepFailed(kFn, "Check plOffsetSeconds", ERROR_INVALID_PARAMETER);
    }
    const time_t tNow = time(nullptr);
    if (tNow == static_cast<time_t>(-1)) {
        return TraceStepFailed(kFn, "time", E_FAIL);
    }
    struct tm stLocal = {};
    // localtime_r fills the caller's struct, so no shared static buffer is touched; tm_gmtoff is
    // seconds east of UTC, 28800 for UTC+8, and follows daylight saving at the current time.
    if (localtime_r(&tNow, &stLocal) == nullptr) {
        return TraceStepFailed(kFn, "localtime", E_FAIL);
    }
    *plOffsetSeconds = stLocal.tm_gmtoff;
    return 0;
}

RESULT Cipher::ASN1_TIME_To_UTCTime(const ASN1_TIME* pTime, long* ptUTCTime)
{
    static const char* const kFn = "Cipher::ASN1_TIME_To_UTCTime";
    CipherCert::ErrorMark mark;
    // The library reads a null time as "now".
    if (pTime == nullptr || ptUTCTime == nullptr) {
        return TraceStepFailed(kFn, "Check pTime", ERROR_INVALID_PARAMETER);
    }
    const int nType = ASN1_STRING_type(pTime);
    // Only the two ASN.1 time types are read; any other string type is refused before parsing.
    if (nType != V_ASN1_UTCTIME && nType != V_ASN1_GENERALIZEDTIME) {
        return TraceStepFailed(kFn, "Check ASN1TIME format.", E_FAIL);
    }
    // Checks every digit and range, takes "Z", +hhmm and -hhmm (applied
    // here), fractions and the 1950-2049 window of UTCTime.
    struct tm stTime = {};
    if (ASN1_TIME_to_tm(pTime, &stTime) != 1) {
        return TraceStepFailed(kFn, "Check ASN1TIME format.", E_FAIL);
    }
    // timegm reads the fields as UTC, so the host's time zone plays no part; 700101000000Z gives
    // 0.
    const time_t tUTCTime = timegm(&stTime);
    // -1 is a failure except for that one valid second.
    if (tUTCTime == static_cast<time_t>(-1) && !IsSecondBeforeEpoch(stTime)) {
        return TraceStepFailed(kFn, "timegm", E_FAIL);
    }
    *ptUTCTime = static_cast<long>(tUTCTime);
    return 0;
}

RESULT Cipher::GetCertNotBefore(const unsigned char* pbyCertData, long nCertDataSize, long* ptNotBeforeInUTC)
{
    return CertTime("Cipher::GetCertNotBefore", false, pbyCertData, nCertDataSize, ptNotBeforeInUTC);
}

RESULT Cipher::GetCertNotAfter(const unsigned char* pbyCertData, long nCertDataSize, long* ptNotAfterInUTC)
{
    return CertTime("Cipher::GetCertNotAfter", true, pbyCertData, nCertDataSize, ptNotAfterInUTC);
}
