/*
 * Reads each RSA component of an OpenSSL key as a big-endian byte string without leading zeros,
 * and the public key as PKCS#1 DER; a parameter the key lacks throws with the parameter's name.
 */
#include "RsaMaterial.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

namespace {

Bytes BnBytes(EVP_PKEY* pKey, const char* pszParam)
{
    BIGNUM* pBn = nullptr;
    if (EVP_PKEY_get_bn_param(pKey, pszParam, &pBn) != 1) {
        throw std::runtime_error(pszParam);
    }
    // BN_num_bytes gives the minimal length, so a zero value would yield an empty vector.
    Bytes v(static_cast<size_t>(BN_num_bytes(pBn)));
    BN_bn2bin(pBn, v.data());
    BN_free(pBn);
    return v;
}

}  // namespace

RsaMaterial RsaMaterialOf(EVP_PKEY* pKey)
{
    RsaMaterial m;
    m.n = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_N);
    m.e = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_E);
    m.d = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_D);
    m.p = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_FACTOR1);
    m.q = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    m.dmp1 = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    m.dmq1 = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    m.iqmp = BnBytes(pKey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    m.publicDer = EncodeDer(pKey, i2d_PublicKey);
    return m;
}
