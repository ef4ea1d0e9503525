/*
 * Builds the key material the creation tests feed to the module, using OpenSSL 3 directly: RSA
 * keys with a self-signed X.509 certificate and its DER subject, issuer and serial, and SM2 public
 * points split into X and Y. Rsa and Sm2 cache each result in a function-local static map, so the
 * same arguments always return the same key, and the returned reference stays valid because
 * std::map does not move its elements.
 */
#include "CreateMaterial.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

RsaMaterial MakeRsa(int nBits, const std::string& strCN)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pKey(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(nBits)), &EVP_PKEY_free);
    if (!pKey) {
        throw std::runtime_error("keygen");
    }
    RsaMaterial m = RsaMaterialOf(pKey.get());

    std::unique_ptr<X509, decltype(&X509_free)> pCert(X509_new(), &X509_free);
    X509_set_version(pCert.get(), 2);
    // Serial is 0x1234 plus the key size, e.g. 0x1634 for 1024 bits, so keys of equal size share a
    // serial.
    ASN1_INTEGER_set(X509_get_serialNumber(pCert.get()), 0x1234 + nBits);
    X509_gmtime_adj(X509_getm_notBefore(pCert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(pCert.get()), 365L * 24 * 3600);
    X509_set_pubkey(pCert.get(), pKey.get());
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    if (!strCN.empty()) {
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(strCN.c_str()),
                                   -1, -1, 0);
    }
    // Issuer set to the subject and signed with the key itself: self-signed.
    X509_set_issuer_name(pCert.get(), pName);
    if (X509_sign(pCert.get(), pKey.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("sign");
    }
    // Subject, issuer and serial are encoded from the finished certificate, so they match the
    // fields a reader takes from its DER bytes.
    m.certificate = EncodeDer(pCert.get(), i2d_X509);
    m.subject = EncodeDer(X509_get_subject_name(pCert.get()), i2d_X509_NAME);
    m.issuer = EncodeDer(X509_get_issuer_name(pCert.get()), i2d_X509_NAME);
    m.serial = EncodeDer(X509_get_serialNumber(pCert.get()), i2d_ASN1_INTEGER);
    return m;
}

}  // namespace

const RsaMaterial& Rsa(int nBits, const std::string& strCN, int nIndex)
{
    static std::map<std::tuple<int, std::string, int>, RsaMaterial> mapKeys;
    // nIndex is only part of the cache key: MakeRsa ignores it, so a different index yields a
    // distinct key for otherwise equal arguments.
    const auto key = std::make_tuple(nBits, strCN, nIndex);
    auto it = mapKeys.find(key);
    if (it == mapKeys.end()) {
        it = mapKeys.emplace(key, MakeRsa(nBits, strCN)).first;
    }
    return it->second;
}

const Sm2Material& Sm2(int nIndex)
{
    static std::map<int, Sm2Material> mapKeys;
    auto it = mapKeys.find(nIndex);
    if (it == mapKeys.end()) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"),
                                                                 &EVP_PKEY_free);
        unsigned char byPoint[65] = {0};
        size_t nPoint = 0;
        // The public key is read as an uncompressed point of 65 bytes, 0x04 then 32 bytes of X and
        // 32 of Y; any other length is refused.
        if (!pKey || EVP_PKEY_get_octet_string_param(pKey.get(), OSSL_PKEY_PARAM_PUB_KEY, byPoint, sizeof(byPoint),
                                                     &nPoint) != 1 ||
            nPoint != 65) {
            throw std::runtime_error("sm2");
        }
        Sm2Material m;
        // Byte 0 is the point-format prefix, so X is bytes 1 to 32 and Y bytes 33 to 64.
        m.x.assign(byPoint + 1, byPoint + 33);
        m.y.assign(byPoint + 33, byPoint + 65);
        it = mapKeys.emplace(nIndex, m).first;
    }
    return it->second;
}
