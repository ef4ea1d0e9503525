// Subject and serial number DER of a certificate through Cipher, which
// decodes the certificate on every call (a search by subject does so once
// per candidate), next to the same with OpenSSL directly: decoded from its
// DER on every call, and already held decoded.
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/crypto/Cipher.h"

namespace {

using Buf = std::vector<unsigned char>;

// Throws std::runtime_error with pszWhat as its message. Every setup step and every timed call in
// this file goes through it, so no failure passes unnoticed.
void Require(bool bOk, const char* pszWhat)
{
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// A self-signed SM2 certificate with a four-entry subject, as DER.
struct CertFixture {
    // The certificate's DER. Every Cipher call and every non-held OpenSSL call decodes it again.
    Buf der;
    // It is decoded once from der when the fixture is built, so the held benchmarks skip d2i_X509
    // entirely.
    X509* pX509 = nullptr;  // the same certificate, held by OpenSSL

    // Each step's result is chained into bOk, so one Require reports any failure. The key,
    // certificate and name are freed once the DER is copied out, and the held copy is then decoded
    // from that same DER. Both sides therefore work on identical bytes.
    CertFixture()
    {
        // A new SM2 key is made on each run, so the signature bytes change from run to run. The
        // subject and serial number do not.
        EVP_PKEY* pKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        X509* pCert = X509_new();
        X509_NAME* pName = X509_NAME_new();
        // Version value 2 is X.509 v3, since the field counts from zero. The serial is a small
        // fixed integer, so its DER stays only a few bytes long.
        bool bOk = pKey != nullptr && pCert != nullptr && pName != nullptr && X509_set_version(pCert, 2) == 1 &&
                   ASN1_INTEGER_set(X509_get_serialNumber(pCert), 0x9A) == 1;
        const char* const apszEntries[][2] = {{"C", "CN"}, {"O", "Example"}, {"OU", "Unit"}, {"CN", "Alice"}};
        for (const auto& entry : apszEntries) {
            // A length of -1 makes OpenSSL take the string's own length. Position -1 appends, so
            // the entries keep the array's order.
            bOk = bOk && X509_NAME_add_entry_by_txt(pName, entry[0], MBSTRING_UTF8,
                                                    reinterpret_cast<const unsigned char*>(entry[1]), -1, -1, 0) == 1;
        }
        // The issuer equals the subject, and the certificate is signed with its own key under SM3,
        // so it is self-signed. Validity runs from now for 365 days.
        bOk = bOk && X509_set_subject_name(pCert, pName) == 1 && X509_set_issuer_name(pCert, pName) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(pCert), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(pCert), 365L * 24 * 3600) != nullptr &&
              X509_set_pubkey(pCert, pKey) == 1 && X509_sign(pCert, pKey, EVP_sm3()) > 0;
        Require(bOk, "SM2 certificate");
        // Given a null output pointer, i2d_X509 allocates the buffer itself, which is why the
        // buffer is released with OPENSSL_free after copying.
        unsigned char* pbyDer = nullptr;
        const int nDer = i2d_X509(pCert, &pbyDer);
        Require(nDer > 0, "i2d_X509");
        der.assign(pbyDer, pbyDer + nDer);
        OPENSSL_free(pbyDer);
        X509_NAME_free(pName);
        X509_free(pCert);
        EVP_PKEY_free(pKey);
        // d2i_X509 advances the cursor it is given, so a copy of der.data() is passed rather than
        // anything der holds.
        const unsigned char* pbyCursor = der.data();
        pX509 = d2i_X509(nullptr, &pbyCursor, static_cast<long>(der.size()));
        Require(pX509 != nullptr, "d2i_X509");
    }
};

// The fixture is built once, on first use. Each benchmark calls this before its loop, so key
// generation and signing stay outside the timing.
CertFixture& Cert()
{
    static CertFixture fixture;
    return fixture;
}

// Encodes pValue with an i2d-style function into a buffer OpenSSL allocates, keeps the result
// alive for the optimiser, then frees it. This is the OpenSSL counterpart of the DER copy Cipher
// returns.
template <class T>
void EncodeDirect(int (*pfnEncode)(const T*, unsigned char**), const T* pValue)
{
    unsigned char* pbyOut = nullptr;
    const int nSize = pfnEncode(pValue, &pbyOut);
    Require(nSize > 0, "encode");
    benchmark::DoNotOptimize(pbyOut);
    OPENSSL_free(pbyOut);
}

void BM_CipherCertSubject(benchmark::State& state)
{
    CertFixture& f = Cert();
    for (auto _ : state) {
        unsigned char* pbySubject = nullptr;
        int nSize = 0;
        Require(Cipher::GetASN1SubjectFromCert(f.der.data(), static_cast<long>(f.der.size()), &pbySubject, &nSize) ==
                    0,
                "subject");
        benchmark::DoNotOptimize(pbySubject);
        // Cipher's buffer is released with delete[] inside the loop, so allocation and release
        // count on this side just as OPENSSL_free does in EncodeDirect.
        delete[] pbySubject;
    }
}

// bHeld: the certificate is held decoded; otherwise it is decoded from its
// DER first.
template <bool bHeld>
void BM_OsslCertSubject(benchmark::State& state)
{
    CertFixture& f = Cert();
    for (auto _ : state) {
        // The cursor is reset every iteration because d2i_X509 moves it past the certificate.
        const unsigned char* pbyCursor = f.der.data();
        X509* pX509 = bHeld ? f.pX509 : d2i_X509(nullptr, &pbyCursor, static_cast<long>(f.der.size()));
        Require(pX509 != nullptr, "d2i_X509");
        // X509_get_subject_name returns the name inside the certificate rather than a copy, so
        // only the certificate is freed afterwards.
        EncodeDirect(i2d_X509_NAME, static_cast<const X509_NAME*>(X509_get_subject_name(pX509)));
        if (!bHeld) {
            X509_free(pX509);
        }
    }
}

void BM_CipherCertSerial(benchmark::State& state)
{
    CertFixture& f = Cert();
    for (auto _ : state) {
        unsigned char* pbySerial = nullptr;
        int nSize = 0;
        Require(Cipher::GetASN1SerialNumberFromCert(f.der.data(), static_cast<long>(f.der.size()), &pbySerial,
                                                    &nSize) == 0,
                "serial");
        benchmark::DoNotOptimize(pbySerial);
        delete[] pbySerial;
    }
}

template <bool bHeld>
void BM_OsslCertSerial(benchmark::State& state)
{
    CertFixture& f = Cert();
    for (auto _ : state) {
        const unsigned char* pbyCursor = f.der.data();
        X509* pX509 = bHeld ? f.pX509 : d2i_X509(nullptr, &pbyCursor, static_cast<long>(f.der.size()));
        Require(pX509 != nullptr, "d2i_X509");
        // X509_get0_serialNumber likewise returns the certificate's own integer, with nothing
        // extra to free.
        EncodeDirect(i2d_ASN1_INTEGER, X509_get0_serialNumber(pX509));
        if (!bHeld) {
            X509_free(pX509);
        }
    }
}

}  // namespace

// Registers three benchmarks whose names share the text after the slash. BenchMain's reporter
// groups rows by that text, and the prefix picks the column.
#define TESSERA_CERT_BENCH(cipherFn, opensslFn, name)                                            \
    BENCHMARK(cipherFn)->Name("Cipher/" name)->Unit(benchmark::kMicrosecond);                     \
    BENCHMARK(opensslFn<false>)->Name("OpenSSL/" name)->Unit(benchmark::kMicrosecond);            \
    BENCHMARK(opensslFn<true>)->Name("OpenSSL-held/" name)->Unit(benchmark::kMicrosecond)

TESSERA_CERT_BENCH(BM_CipherCertSubject, BM_OsslCertSubject, "SM2 cert subject DER");
TESSERA_CERT_BENCH(BM_CipherCertSerial, BM_OsslCertSerial, "SM2 cert serial DER");
