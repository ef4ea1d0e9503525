/*
 * Keeps a lazily filled, process-wide cache of RSA keys and the certificates signed by them, plus
 * helpers for RSA encryption and hex text. Pool generates a key the first time its slot is asked
 * for and keeps the OpenSSL key next to the material exported from it. PoolKey hands out that
 * material, while PoolCertificate signs with the same OpenSSL key and caches the DER per slot and
 * subject. Both caches are function-local statics, so a process forked after they are filled
 * inherits the same keys and certificates.
 */
#include "KeyPool.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The OpenSSL key, kept for signing certificates, next to the material derived from it once.
struct Pooled {
    PkeyPtr pKey;
    RsaMaterial m;
};

Pooled& Pool(int nIndex)
{
    static std::map<int, Pooled> mapKeys;
    // Slot example: index 6 gives slot 2, so indices 2 and 6 share one key.
    const int nSlot = nIndex % kPoolKeys;
    auto it = mapKeys.find(nSlot);
    if (it != mapKeys.end()) {
        return it->second;
    }
    Pooled stKey;
    stKey.pKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    if (!stKey.pKey) {
        throw std::runtime_error("keygen");
    }
    stKey.m = RsaMaterialOf(stKey.pKey.get());
    // std::map never moves its elements on insert, so references handed out earlier stay valid as
    // later slots are added.
    return mapKeys.emplace(nSlot, std::move(stKey)).first->second;
}

}  // namespace

const RsaMaterial& PoolKey(int nIndex)
{
    return Pool(nIndex).m;
}

Bytes PoolCertificate(int nIndex, const std::string& strCN)
{
    // Keyed by slot, not raw index, so PoolCertificate(6, "x") and PoolCertificate(2, "x") return
    // the same bytes.
    static std::map<std::pair<int, std::string>, Bytes> mapCerts;
    const auto key = std::make_pair(nIndex % kPoolKeys, strCN);
    auto it = mapCerts.find(key);
    if (it != mapCerts.end()) {
        return it->second;
    }
    // The certificate carries the public half of the key that also signs it, which makes it
    // self-signed.
    EVP_PKEY* pKey = Pool(nIndex).pKey.get();
    std::unique_ptr<X509, decltype(&X509_free)> pCert(X509_new(), &X509_free);
    // Version value 2 is how X.509 v3 is encoded.
    X509_set_version(pCert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert.get()), 0x5151);
    ASN1_TIME_set_string(X509_getm_notBefore(pCert.get()), "20260101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(pCert.get()), "20360101000000Z");
    X509_set_pubkey(pCert.get(), pKey);
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(strCN.c_str()),
                               -1, -1, 0);
    // The issuer is the subject just built, matching the self-signature.
    X509_set_issuer_name(pCert.get(), pName);
    if (X509_sign(pCert.get(), pKey, EVP_sha256()) <= 0) {
        throw std::runtime_error("sign");
    }
    // The cached DER is returned by value, so callers each get their own Bytes.
    return mapCerts.emplace(key, EncodeDer(pCert.get(), i2d_X509)).first->second;
}

Bytes RsaEncrypt(const RsaMaterial& key, const Bytes& vtrPlain)
{
    const unsigned char* p = key.publicDer.data();
    // publicDer is parsed as an RSA public key; a parse failure gives an empty result, which no
    // successful encryption produces.
    PkeyPtr pKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key.publicDer.size())));
    if (!pKey) {
        return Bytes();
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pCtx(EVP_PKEY_CTX_new(pKey.get(), nullptr),
                                                                     &EVP_PKEY_CTX_free);
    size_t nOut = 0;
    // The first call, with a null output buffer, only reports the largest output size.
    if (!pCtx || EVP_PKEY_encrypt_init(pCtx.get()) != 1 ||
        EVP_PKEY_encrypt(pCtx.get(), nullptr, &nOut, vtrPlain.data(), vtrPlain.size()) != 1) {
        return Bytes();
    }
    Bytes vtrOut(nOut);
    if (EVP_PKEY_encrypt(pCtx.get(), vtrOut.data(), &nOut, vtrPlain.data(), vtrPlain.size()) != 1) {
        return Bytes();
    }
    // Shrinks to the length the second call actually wrote.
    vtrOut.resize(nOut);
    return vtrOut;
}

std::string HexText(const Bytes& vtr, bool bUpper)
{
    const char* pszDigits = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string str;
    // High nibble first: byte 0x3A gives "3a", or "3A" in upper case; no bytes give an empty
    // string.
    for (uint8_t by : vtr) {
        str += pszDigits[by >> 4];
        str += pszDigits[by & 0x0F];
    }
    return str;
}
