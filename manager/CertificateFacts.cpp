/*
 * Wraps the CertificateHandle readers: result codes become a bool or empty text, and output
 * parameters are written only on success. Blocks allocated by the core are released here.
 */
#include "manager/CertificateFacts.h"

#include <memory>

#include "core/objects/CertificateHandle.h"
#include "core/token/Records.h"

namespace {

// The text of a helper that succeeded, else empty; the block is released.
QString TakeText(RESULT ulResult, char* pszText)
{
    // Owned before the result is checked, so a block handed back alongside a failure is still
    // released.
    std::unique_ptr<char[]> pOwned(pszText);
    return ulResult == 0 && pszText != nullptr ? QString::fromUtf8(pszText) : QString();
}

}  // namespace

bool GetCertRSAKeyBits(const unsigned char* pbyCert, uint32_t nCertSize, int* pnBits)
{
    int nBits = 0;
    // A successful call that reports zero or fewer bits counts as not RSA.
    if (CertificateHandle::GetRSACertKeyBitSize(pbyCert, nCertSize, &nBits) != 0 || nBits <= 0) {
        return false;
    }
    *pnBits = nBits;
    return true;
}

bool IsSM2CertKey(const unsigned char* pbyCert, uint32_t nCertSize)
{
    unsigned char* pbyXY = nullptr;
    int nXYSize = 0;
    // Only the result matters; the point bytes are dropped at once.
    RESULT ulResult = CertificateHandle::GetPublicKeyFromCert(KEY_TYPE_SM2, pbyCert, nCertSize, &pbyXY, &nXYSize);
    delete[] pbyXY;
    return ulResult == 0;
}

bool GetCertKeySpec(const unsigned char* pbyCert, uint32_t nCertSize, int* pnKeySpec)
{
    int nKeySpec = 0;
    // Any nonzero result leaves *pnKeySpec as the caller set it.
    if (CertificateHandle::GetCertUsage(pbyCert, nCertSize, &nKeySpec) != 0) {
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
    RESULT ulResult = CertificateHandle::GetCertSubjectDN(pbyCert, nCertSize, &pszText, &nLength);
    stTexts.strSubjectDN = TakeText(ulResult, pszText);
    // Reset before every call so that a call failing without writing it does not pass TakeText the
    // block already freed after the previous call, which would free it a second time.
    pszText = nullptr;
    ulResult = CertificateHandle::GetCertIssuerDN(pbyCert, nCertSize, &pszText, &nLength);
    stTexts.strIssuerDN = TakeText(ulResult, pszText);
    pszText = nullptr;
    ulResult = CertificateHandle::GetCertSerialNumber(pbyCert, nCertSize, &pszText);
    stTexts.strSerialNO = TakeText(ulResult, pszText);
    pszText = nullptr;
    ulResult = CertificateHandle::GetCertNotBefore(pbyCert, nCertSize, &pszText);
    stTexts.strValidFrom = TakeText(ulResult, pszText);
    pszText = nullptr;
    ulResult = CertificateHandle::GetCertNotAfter(pbyCert, nCertSize, &pszText);
    stTexts.strValidTo = TakeText(ulResult, pszText);
    return stTexts;
}
