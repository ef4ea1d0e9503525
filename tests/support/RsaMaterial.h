// RSA key material as clients send it (components big-endian without
// leading zeros, the public key as PKCS#1 RSAPublicKey DER), read from an
// OpenSSL key; and DER encoding of OpenSSL objects. Failures throw.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

using Bytes = std::vector<uint8_t>;

struct RsaMaterial {
    Bytes n, e, d, p, q, dmp1, dmq1, iqmp;
    Bytes publicDer;     // PKCS#1 RSAPublicKey, as the token stores it
    Bytes certificate;   // DER, self-signed
    Bytes subject, issuer, serial;  // DER Name, Name, INTEGER
};

// The key's components and public key; the certificate fields stay empty.
RsaMaterial RsaMaterialOf(EVP_PKEY* pKey);

// The DER of pObject by an i2d_* function.
template <class T, class F>
Bytes EncodeDer(T* pObject, F pfnEncode)
{
    const int nLen = pfnEncode(pObject, nullptr);
    if (nLen <= 0) {
        throw std::runtime_error("encode");
    }
    Bytes v(static_cast<size_t>(nLen));
    unsigned char* p = v.data();
    pfnEncode(pObject, &p);
    return v;
}
