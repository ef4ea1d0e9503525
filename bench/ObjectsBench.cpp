// The key objects' own work, each next to the same work done directly with
// OpenSSL: a secret key's 3DES-CBC encryption of 8 KiB (init, update,
// final) and a public key's verification of a signature over 1 KiB of data
// (digest included): SM2 with Z, RSA-2048 with SHA-256.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/crypto/Cipher.h"
#include "core/objects/HashHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/Records.h"

namespace {

using Buf = std::vector<unsigned char>;

// Benchmarks a symmetric key object's 3DES encryption and two public key objects' verification
// against OpenSSL. For each operation there are three rows: the object, OpenSSL redoing per call
// the setup the object does, and OpenSSL with that setup done once. Two lazily built static
// fixtures, Sym() and Verify(), make the keys, inputs and signatures on first use and share them
// with every benchmark. Signatures come from the core's Cipher functions, so the OpenSSL side
// checks them independently. Every step is checked through Require, which throws instead of
// recording a skip. kSm2Id is the SM2 identity handed to OpenSSL with an explicit length of 16.
const char kSm2Id[] = "1234567812345678";

void Require(bool bOk, const char* pszWhat)
{
    // A failure in a fixture constructor or a loop propagates as an exception instead of producing
    // a timing.
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// ---- 3DES-CBC ---------------------------------------------------------------

struct SymFixture {
    // Fixed byte patterns: 24 bytes is a three-key 3DES key, and 8 bytes is the DES block and IV
    // size.
    Buf key = Buf(24, 0x4B);
    Buf iv = Buf(8, 0x1F);
    Buf plain = Buf(8192, 0x61);
    // The 16 spare bytes leave room for the padding block: 8192 bytes of plaintext with block
    // padding encrypt to 8200.
    Buf out = Buf(8192 + 16);
    SymKeyHandle symKey;
    // Fetched and created once for the held variant; the constructor checks both for null.
    EVP_CIPHER* pCipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();

    SymFixture()
    {
        // Each SymKeyHandle call returns 0 on success; && stops at the first non-zero return, and
        // one message covers all three.
        Require(symKey.InitKeyHandle(CALG_3DES, 1) == 0 && symKey.SetData(key.data(), 24) == 0 &&
                    symKey.SetIV(iv.data(), 8) == 0,
                "3DES key");
        Require(pCipher != nullptr && pCtx != nullptr, "3DES cipher");
    }
};

SymFixture& Sym()
{
    // Built on the first call to Sym(), which comes before any timed loop, and shared by every
    // 3DES benchmark after that.
    static SymFixture fixture;
    return fixture;
}

void BM_ObjectDes3Encrypt(benchmark::State& state)
{
    SymFixture& f = Sym();
    for (auto _ : state) {
        // nUpdate carries the buffer capacity in and the bytes written out. The final call writes
        // at out plus that count, so the two outputs sit end to end in one buffer.
        long nUpdate = static_cast<long>(f.out.size());
        long nFinal = 8;
        Require(f.symKey.SymEncryptInit() == 0 &&
                    f.symKey.SymEncryptUpdate(f.plain.data(), 8192, f.out.data(), &nUpdate) == 0 &&
                    f.symKey.SymEncryptFinal(f.out.data() + nUpdate, &nFinal, true) == 0,
                "encrypt");
        benchmark::DoNotOptimize(f.out.data());
    }
}

// bHeld: cipher and context are made once; otherwise on every call, as the
// key object does.
template <bool bHeld>
void BM_OsslDes3Encrypt(benchmark::State& state)
{
    SymFixture& f = Sym();
    for (auto _ : state) {
        // bHeld is a template constant, so the held instantiation never fetches or allocates
        // inside the loop.
        EVP_CIPHER* pCipher = bHeld ? f.pCipher : EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
        EVP_CIPHER_CTX* pCtx = bHeld ? f.pCtx : EVP_CIPHER_CTX_new();
        int nUpdate = 0;
        int nFinal = 0;
        // EVP_EncryptInit_ex2 on an existing context resets it with the key and IV, which lets the
        // held variant reuse one context. With 8192 bytes, a whole number of blocks, the update
        // writes all 8192 and the final writes the 8-byte padding block at out+8192.
        Require(EVP_EncryptInit_ex2(pCtx, pCipher, f.key.data(), f.iv.data(), nullptr) == 1 &&
                    EVP_EncryptUpdate(pCtx, f.out.data(), &nUpdate, f.plain.data(), 8192) == 1 &&
                    EVP_EncryptFinal_ex(pCtx, f.out.data() + nUpdate, &nFinal) == 1,
                "encrypt");
        // Only objects made in this pass are freed; the held ones live in the fixture for the
        // whole process.
        if (!bHeld) {
            EVP_CIPHER_CTX_free(pCtx);
            EVP_CIPHER_free(pCipher);
        }
        benchmark::DoNotOptimize(f.out.data());
    }
}

// ---- public key verification -------------------------------------------------

EVP_PKEY* OsslRsaPublicFromDer(const Buf& der)
{
    EVP_PKEY* pKey = nullptr;
    // "type-specific" with RSA selects a bare PKCS#1 RSAPublicKey DER rather than a
    // SubjectPublicKeyInfo, so rsaPub must be in that form for the decode to succeed.
    OSSL_DECODER_CTX* pCtx = OSSL_DECODER_CTX_new_for_pkey(&pKey, "DER", "type-specific", "RSA",
                                                           EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    const unsigned char* pbyData = der.data();
    size_t nSize = der.size();
    Require(OSSL_DECODER_from_data(pCtx, &pbyData, &nSize) == 1, "decode RSA key");
    OSSL_DECODER_CTX_free(pCtx);
    return pKey;
}

// Builds an SM2 public key from 64 raw bytes of X followed by Y; xy must hold at least 64 bytes.
EVP_PKEY* OsslSm2PublicFromXY(const Buf& xy)
{
    OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
    // Byte 0 becomes the uncompressed-point tag 0x04 and the rest is zeroed; the copy then fills
    // bytes 1 to 64, giving the 65-byte encoding OpenSSL expects.
    unsigned char abyPoint[65] = {0x04};
    memcpy(abyPoint + 1, xy.data(), 64);
    OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
    OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pKey = nullptr;
    Require(EVP_PKEY_fromdata_init(pCtx) == 1 && EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_PUBLIC_KEY, pParams) == 1,
            "SM2 OpenSSL key");
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuilder);
    return pKey;
}

// Everything verification needs, built once: both key pairs from Cipher, their public halves as
// OpenSSL keys and as key objects, and one signature per algorithm over message.
struct VerifyFixture {
    Buf message = Buf(1024, 0x62);
    PublicKeyHandle rsaKey{false};
    PublicKeyHandle sm2Key{false};
    Buf rsaPub;
    Buf sm2XY;
    EVP_PKEY* pRsaKey = nullptr;  // public halves, held by OpenSSL
    EVP_PKEY* pSm2Key = nullptr;
    Buf rsaSignature;
    Buf sm2Signature;  // DER, as the token's signer and OpenSSL hand it out

    VerifyFixture()
    {
        unsigned char* pbyPriv = nullptr;
        unsigned char* pbyPub = nullptr;
        int nPriv = 0;
        int nPub = 0;
        Require(Cipher::GenerateRSAKeyPair(2048, 65537, &pbyPriv, &nPriv, &pbyPub, &nPub) == 0, "RSA key");
        Buf rsaPriv(pbyPriv, pbyPriv + nPriv);
        rsaPub.assign(pbyPub, pbyPub + nPub);
        // Cipher's output buffers are released with delete[], and the same two pointers are reused
        // for the SM2 pair. The private halves stay in locals that go out of scope when the
        // constructor ends.
        delete[] pbyPriv;
        delete[] pbyPub;
        Require(Cipher::GenerateSM2KeyPair(&pbyPriv, &nPriv, &pbyPub, &nPub) == 0, "SM2 key");
        Buf sm2D(pbyPriv, pbyPriv + nPriv);
        sm2XY.assign(pbyPub, pbyPub + nPub);
        delete[] pbyPriv;
        delete[] pbyPub;

        pRsaKey = OsslRsaPublicFromDer(rsaPub);
        pSm2Key = OsslSm2PublicFromXY(sm2XY);

        // Signed with Cipher, so the OpenSSL side checks them independently.
        uint8_t* pbyHash = nullptr;
        int nHash = 0;
        // This call passes no public key and false, giving a plain SHA-256 of the 1024-byte
        // message; RSASignHash signs that hash into 256 bytes, the RSA-2048 modulus size.
        Require(HashHandle::HashData(CALG_SHA_256, nullptr, nullptr, false, message.data(), 1024, &pbyHash, &nHash) ==
                    0,
                "SHA-256");
        rsaSignature.resize(256);
        int nSignature = 256;
        Require(Cipher::RSASignHash(rsaPriv.data(), static_cast<int>(rsaPriv.size()), CALG_SHA_256, pbyHash, nHash,
                                    rsaSignature.data(), &nSignature) == 0,
                "RSA sign");
        delete[] pbyHash;
        // Unlike the RSA call, this passes the public X and Y halves and true, giving the SM3 hash
        // that covers Z, which is the value SM2 signs.
        Require(HashHandle::HashData(CALG_SM3, sm2XY.data(), sm2XY.data() + 32, true, message.data(), 1024, &pbyHash,
                                     &nHash) == 0,
                "SM3 with Z");
        // The signer writes r followed by s, 32 bytes each, which the split at offset 32 below
        // relies on.
        Buf raw(64);
        int nRaw = 0;
        Require(Cipher::SM2SignHash(sm2D.data(), 32, pbyHash, nHash, raw.data(), &nRaw) == 0, "SM2 sign");
        delete[] pbyHash;
        // The raw pair is re-encoded as a DER ECDSA signature, the form both OpenSSL and
        // VerifyHash take. ECDSA_SIG_set0 takes ownership of both BIGNUMs, so freeing pSig frees
        // them too.
        ECDSA_SIG* pSig = ECDSA_SIG_new();
        ECDSA_SIG_set0(pSig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
        unsigned char* pbyDer = nullptr;
        // Given a null output pointer, i2d allocates the DER buffer itself, so it is released with
        // OPENSSL_free.
        const int nDer = i2d_ECDSA_SIG(pSig, &pbyDer);
        sm2Signature.assign(pbyDer, pbyDer + nDer);
        OPENSSL_free(pbyDer);
        ECDSA_SIG_free(pSig);

        // The key objects get only public bytes, the RSA DER and the 64-byte X and Y, as the
        // stored forms they work from.
        Require(rsaKey.InitKeyHandle(CALG_RSA_SIGN) == 0 &&
                    rsaKey.SetData(rsaPub.data(), static_cast<long>(rsaPub.size())) == 0 &&
                    sm2Key.InitKeyHandle(CALG_SM2_SIGN) == 0 && sm2Key.SetData(sm2XY.data(), 64) == 0,
                "public key objects");
    }
};

VerifyFixture& Verify()
{
    static VerifyFixture fixture;
    return fixture;
}

void BM_ObjectSm2VerifyWithZ(benchmark::State& state)
{
    VerifyFixture& f = Verify();
    for (auto _ : state) {
        // The whole 1 KiB message is passed, not a hash, so each sample includes the SM3 digest
        // over Z as well as the signature check.
        Require(f.sm2Key.VerifyHash(CALG_SM3, f.message.data(), 1024, f.sm2Signature.data(),
                                    static_cast<long>(f.sm2Signature.size()), true) == 0,
                "verify");
    }
}

// bHeld: the key is held by OpenSSL; otherwise it is built from its stored
// form on every call, as the key object does.
template <bool bHeld>
void BM_OsslSm2VerifyWithZ(benchmark::State& state)
{
    VerifyFixture& f = Verify();
    for (auto _ : state) {
        // In the per-call variant, rebuilding the key from X and Y falls inside the timed loop.
        EVP_PKEY* pKey = bHeld ? f.pSm2Key : OsslSm2PublicFromXY(f.sm2XY);
        EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pKeyCtx = nullptr;
        // EVP_DigestVerifyInit_ex returns the key context owned by pCtx, so the identity is set on
        // it after init and it is freed with pCtx, not separately.
        Require(EVP_DigestVerifyInit_ex(pCtx, &pKeyCtx, "SM3", nullptr, nullptr, pKey, nullptr) == 1 &&
                    EVP_PKEY_CTX_set1_id(pKeyCtx, kSm2Id, 16) == 1 &&
                    EVP_DigestVerify(pCtx, f.sm2Signature.data(), f.sm2Signature.size(), f.message.data(), 1024) == 1,
                "verify");
        EVP_MD_CTX_free(pCtx);
        if (!bHeld) {
            EVP_PKEY_free(pKey);
        }
    }
}

void BM_ObjectRsaVerify(benchmark::State& state)
{
    VerifyFixture& f = Verify();
    for (auto _ : state) {
        // The last argument is false here and true for SM2; 256 is the RSA-2048 signature length.
        Require(f.rsaKey.VerifyHash(CALG_SHA_256, f.message.data(), 1024, f.rsaSignature.data(), 256, false) == 0,
                "verify");
    }
}

// Follows the same held or per-call split as the SM2 variant, decoding the DER public key on every
// pass when not held.
template <bool bHeld>
void BM_OsslRsaVerify(benchmark::State& state)
{
    VerifyFixture& f = Verify();
    for (auto _ : state) {
        EVP_PKEY* pKey = bHeld ? f.pRsaKey : OsslRsaPublicFromDer(f.rsaPub);
        EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
        Require(EVP_DigestVerifyInit_ex(pCtx, nullptr, "SHA256", nullptr, nullptr, pKey, nullptr) == 1 &&
                    EVP_DigestVerify(pCtx, f.rsaSignature.data(), 256, f.message.data(), 1024) == 1,
                "verify");
        EVP_MD_CTX_free(pCtx);
        if (!bHeld) {
            EVP_PKEY_free(pKey);
        }
    }
}

}  // namespace

// Registers three rows per operation under one shared name with the prefixes Cipher/, OpenSSL/ for
// per-call setup and OpenSSL-held/ for setup done once, all reported in microseconds.
#define TESSERA_OBJECT_BENCH(objectFn, opensslFn, name)                                          \
    BENCHMARK(objectFn)->Name("Cipher/" name)->Unit(benchmark::kMicrosecond);                     \
    BENCHMARK(opensslFn<false>)->Name("OpenSSL/" name)->Unit(benchmark::kMicrosecond);            \
    BENCHMARK(opensslFn<true>)->Name("OpenSSL-held/" name)->Unit(benchmark::kMicrosecond)

TESSERA_OBJECT_BENCH(BM_ObjectDes3Encrypt, BM_OsslDes3Encrypt, "SymKeyHandle 3DES-CBC enc 8 KiB");
TESSERA_OBJECT_BENCH(BM_ObjectSm2VerifyWithZ, BM_OsslSm2VerifyWithZ, "PublicKeyHandle SM2 verify Z");
TESSERA_OBJECT_BENCH(BM_ObjectRsaVerify, BM_OsslRsaVerify, "PublicKeyHandle RSA2048 verify");
