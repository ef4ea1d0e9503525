// What the manager reads from a certificate: the key family and size, the
// usage as a key spec, and the five texts of the certificate window.  Each
// call parses the bytes afresh; a value that cannot be read is absent (or
// empty text), never an error to the user.
#pragma once

#include <cstdint>

#include <QString>

struct _certificateTexts {
    QString strSubjectDN;
    QString strIssuerDN;
    QString strSerialNO;
    QString strValidFrom;  // local time, "%Y-%m-%d,%H:%M:%S"
    QString strValidTo;
};

// The RSA modulus size in bits; false when the key is not RSA or the
// certificate does not parse.
bool GetCertRSAKeyBits(const unsigned char* pbyCert, uint32_t nCertSize, int* pnBits);
// True when the certificate's key is an SM2 key.
bool IsSM2CertKey(const unsigned char* pbyCert, uint32_t nCertSize);
// AT_SIGNATURE or AT_KEYEXCHANGE from the key usage extension; false
// without a usable one.
bool GetCertKeySpec(const unsigned char* pbyCert, uint32_t nCertSize, int* pnKeySpec);
_certificateTexts GetCertificateTexts(const unsigned char* pbyCert, uint32_t nCertSize);
