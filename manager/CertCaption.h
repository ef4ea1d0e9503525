// The caption, family and key size of a certificate node.
//
// The family is the certificate's own key (RSA when its modulus size can
// be read, SM2 when its key is an SM2 point), not the issuer's signature
// algorithm: an RSA key certified by an SM2 authority is "RSA(2048)-...".
// The usage word comes from the key usage extension; without a usable one
// it is the word of the slot the certificate sits in.  A certificate whose
// key cannot be read shows the word alone.
#pragma once

#include <cstdint>

#include <QString>

struct _certCaption {
    QString strCaption;
    int nCertType;   // CERT_TYPE_RSA, CERT_TYPE_SM2 or CERT_TYPE_UNKNOWN
    int nKeyLength;  // bits; 0 without a family
};

// nSlotKeySpec: AT_SIGNATURE or AT_KEYEXCHANGE, the slot the certificate
// was listed in.
_certCaption GetCertInfo(const unsigned char* pbyCert, uint32_t nCertSize, int nSlotKeySpec);
