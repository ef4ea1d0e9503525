#include "manager/CertificateFacts.h"

#include <ctime>
#include <memory>

#include "core/crypto/Cipher.h"

namespace {

QString TakeText(char* pszText)
{
    std::unique_ptr<char[]> pOwned(pszText);
    return pszText != nullptr ? QString::fromUtf8(pszText) : QString();
}

QString LocalTimeText(RESULT ulResult, long tTime)
{
    if (ulResult != 0) {
        return QString();
    }
    const time_t tValue = static_cast<time_t>(tTime);
    struct tm stLocal = {};
    char szText[64] = {0};
    if (localtime_r(&tValue, &stLocal) == nullptr || strftime(szText, sizeof(szText), "%Y-%m-%d,%H:%M:%S", &stLocal) == 0) {
        return QString();
    }
    return QString::fromLatin1(szText);
}

}  // namespace

bool GetCertRSAKeyBits(const unsigned char* pbyCert, uint32_t nCertSize, int* pnBits)
{
    int nBytes = 0;
    if (Cipher::GetPublicKeyLengthFromRSACert(pbyCert, nCertSize, &nBytes) != 0 || nBytes <= 0) {
        return false;
    }
    *pnBits = nBytes * 8;
    return true;
}

bool IsSM2CertKey(const unsigned char* pbyCert, uint32_t nCertSize)
{
    unsigned char* pbyXY = nullptr;
    int nXYSize = 0;
    RESULT ulResult = Cipher::GetPublicKeyXYFromSM2Cert(pbyCert, nCertSize, &pbyXY, &nXYSize);
    delete[] pbyXY;
    return ulResult == 0;
}

bool GetCertKeySpec(const unsigned char* pbyCert, uint32_t nCertSize, int* pnKeySpec)
{
    int nKeySpec = 0;
    if (Cipher::GetCertUsage(pbyCert, nCertSize, &nKeySpec) != 0) {
        return false;
    }
    *pnKeySpec = nKeySpec;
    return true;
}

_certificateTexts GetCertificateTexts(const unsigned char* pbyCert, uint32_t nCertSize)
{
    _certificateTexts stTexts;
    char* pszText = nullptr;
    int nLength = 0;
    if (Cipher::GetSubjectDNFromCert(pbyCert, nCertSize, &pszText, &nLength) == 0) {
        stTexts.strSubjectDN = TakeText(pszText);
    }
    pszText = nullptr;
    if (Cipher::GetIssurerDNFromCert(pbyCert, nCertSize, &pszText, &nLength) == 0) {
        stTexts.strIssuerDN = TakeText(pszText);
    }
    pszText = nullptr;
    if (Cipher::GetSerialNumberFromCert(pbyCert, nCertSize, &pszText) == 0) {
        stTexts.strSerialNO = TakeText(pszText);
    }
    long tTime = 0;
    RESULT ulResult = Cipher::GetCertNotBefore(pbyCert, nCertSize, &tTime);
    stTexts.strValidFrom = LocalTimeText(ulResult, tTime);
    tTime = 0;
    ulResult = Cipher::GetCertNotAfter(pbyCert, nCertSize, &tTime);
    stTexts.strValidTo = LocalTimeText(ulResult, tTime);
    return stTexts;
}
