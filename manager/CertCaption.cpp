/*
 * Captions a certificate node by fixing the usage word first, then trying the RSA reader and the
 * SM2 check in that order; the first that succeeds sets the family and size.
 */
#include "manager/CertCaption.h"

#include "core/token/Records.h"
#include "manager/CertManagerNode.h"
#include "manager/CertificateFacts.h"

namespace {

const char* UsageWord(int nKeySpec)
{
    // Any value other than AT_SIGNATURE reads "Exchange".
    return nKeySpec == AT_SIGNATURE ? "Signature" : "Exchange";
}

}  // namespace

_certCaption GetCertInfo(const unsigned char* pbyCert, uint32_t nCertSize, int nSlotKeySpec)
{
    int nKeySpec = nSlotKeySpec;
    int nUsage = 0;
    // A readable usage wins over the slot: a certificate in the exchange slot whose usage reads
    // AT_SIGNATURE ends in "-Signature".
    if (GetCertKeySpec(pbyCert, nCertSize, &nUsage)) {
        nKeySpec = nUsage;
    }
    const QString strWord = QString::fromLatin1(UsageWord(nKeySpec));

    int nBits = 0;
    if (GetCertRSAKeyBits(pbyCert, nCertSize, &nBits)) {
        return {QStringLiteral("RSA(%1)-").arg(nBits) + strWord, CERT_TYPE_RSA, nBits};
    }
    if (IsSM2CertKey(pbyCert, nCertSize)) {
        return {QStringLiteral("SM2(256)-") + strWord, CERT_TYPE_SM2, 256};
    }
    return {strWord, CERT_TYPE_UNKNOWN, 0};
}
