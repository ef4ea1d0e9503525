// Signing and decryption through a private key object of a token whose PIN
// is verified, next to the same digest and OpenSSL call with a key OpenSSL
// holds. "first" opens the key from its seal on every call (the token info
// string, the SM3 KDF, SM4, the key set-up); "repeat" uses the key the
// object holds, as every call after the first does.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "core/crypto/Cipher.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"

// The benchmark never prompts: the token's PIN is verified up front.
extern "C" int GetUserPIN_callback(int, int, int, int, char**) { return -1; }

namespace {

using Buf = std::vector<unsigned char>;

// Benchmarks a token's private key objects, which sign and decrypt, against OpenSSL calls on the
// same keys. The single Fixture, built on first use by F(), creates the token in a temporary HOME
// and verifies its PIN. It also generates RSA-2048 and SM2 pairs and seals each private key with
// CreateProtectData under the token's info string. It stores each sealed key in a new container
// and builds a key object from the sealed bytes. It also prepares the ciphertexts the decrypt rows
// need. Each object benchmark is built twice: with bFirstUse the held key is dropped before every
// call, so the unseal is timed. kToken names the token and its directory, and kPIN is checked with
// length 6.
const char kToken[] = "QYRAPkcs11DefaultKey";
const char kPIN[] = "908172";
const char kSm2Id[] = "1234567812345678";

void Require(bool bOk, const char* pszWhat)
{
    // A failure throws out of the fixture or the benchmark instead of being recorded as a skip.
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// Decodes a type-specific DER RSA key pair, so the private bytes from GenerateRSAKeyPair must be a
// PKCS#1 RSAPrivateKey for this to succeed.
EVP_PKEY* OsslRsaPrivate(const Buf& der)
{
    EVP_PKEY* pKey = nullptr;
    OSSL_DECODER_CTX* pCtx =
        OSSL_DECODER_CTX_new_for_pkey(&pKey, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
    const unsigned char* pbyData = der.data();
    size_t nSize = der.size();
    Require(OSSL_DECODER_from_data(pCtx, &pbyData, &nSize) == 1, "decode RSA key");
    OSSL_DECODER_CTX_free(pCtx);
    return pKey;
}

// Builds an SM2 key pair from a 32-byte big-endian private scalar d and 64 bytes of X followed by
// Y, the same point layout the public-key builders use.
EVP_PKEY* OsslSm2Pair(const Buf& d, const Buf& xy)
{
    OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    unsigned char abyPoint[65] = {0x04};
    memcpy(abyPoint + 1, xy.data(), 64);
    OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
    BIGNUM* pD = BN_bin2bn(d.data(), 32, nullptr);
    OSSL_PARAM_BLD_push_BN(pBuilder, OSSL_PKEY_PARAM_PRIV_KEY, pD);
    OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pKey = nullptr;
    Require(EVP_PKEY_fromdata_init(pCtx) == 1 && EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_KEYPAIR, pParams) == 1,
            "SM2 OpenSSL key");
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuilder);
    // The builder reads pD at OSSL_PARAM_BLD_to_param, so it is wiped and freed only after that
    // call.
    BN_clear_free(pD);
    return pKey;
}

// A token in a throwaway home, its PIN verified, with an RSA-2048 and an
// SM2 container holding one exchange pair each, stored as the token stores
// them; the same keys held by OpenSSL.
struct Fixture {
    std::string strHome;
    std::unique_ptr<TokenHandle> pToken;
    // Both key objects are owned by the container entries pushed into the token's set in Store, so
    // these borrowed pointers stay valid only while pToken lives.
    PrivateKeyHandle* pRsaKey = nullptr;
    PrivateKeyHandle* pSm2Key = nullptr;
    EVP_PKEY* pOsslRsa = nullptr;
    EVP_PKEY* pOsslSm2 = nullptr;
    Buf message = Buf(1024, 0x61);
    Buf rsaCipher;   // 32 bytes, PKCS#1 v1.5
    Buf sm2Cipher;   // 32 bytes, C1 || C3 || C2
    // The same 32 plaintext bytes encrypted by OpenSSL into its DER-encoded SM2 ciphertext, which
    // is the form EVP_PKEY_decrypt parses; the key object decrypts sm2Cipher instead.
    Buf sm2CipherDer;

    Fixture()
    {
        char szTemplate[] = "/tmp/tessera-bench.XXXXXX";
        // mkdtemp replaces the six X characters in place, so szTemplate then holds the new
        // directory's path.
        Require(mkdtemp(szTemplate) != nullptr, "mkdtemp");
        strHome = szTemplate;
        // HOME is overwritten and XDG_DATA_HOME is removed before any token call, so token storage
        // falls under the temporary .local/share. This changes the environment for the whole
        // process.
        setenv("HOME", strHome.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        PushTokenIdentity();
        Require(Cipher::CipherInitialize() == 0, "CipherInitialize");
        std::filesystem::create_directories(strHome + "/.local/share/QYRA/PKCS11/KeySet_Velmoray/" + kToken);
        // The handle from CreateNewTokenHandle is deleted at once; only the registered handle
        // opened next is kept.
        delete TokenHandle::CreateNewTokenHandle(1, kToken);
        pToken.reset(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
        // The PIN is verified here so that later key operations do not ask for one; if one is
        // requested, the stub callback returns -1.
        Require(pToken != nullptr && pToken->CheckPIN(kPIN, 6) == 0, "token");

        unsigned char* pbyPriv = nullptr;
        unsigned char* pbyPub = nullptr;
        int nPriv = 0;
        int nPub = 0;
        Require(Cipher::GenerateRSAKeyPair(2048, 65537, &pbyPriv, &nPriv, &pbyPub, &nPub) == 0, "RSA key");
        Buf rsaPriv(pbyPriv, pbyPriv + nPriv);
        Buf rsaPub(pbyPub, pbyPub + nPub);
        delete[] pbyPriv;
        delete[] pbyPub;
        Require(Cipher::GenerateSM2KeyPair(&pbyPriv, &nPriv, &pbyPub, &nPub) == 0, "SM2 key");
        Buf sm2D(pbyPriv, pbyPriv + nPriv);
        Buf sm2XY(pbyPub, pbyPub + nPub);
        delete[] pbyPriv;
        delete[] pbyPub;

        pRsaKey = Store("rsa", KEY_TYPE_RSA, CALG_RSA_KEYX, 2048, rsaPriv, rsaPub);
        // The SM2 private value is 32 bytes, which OsslSm2Pair relies on.
        pSm2Key = Store("sm2", KEY_TYPE_SM2, CALG_SM2_KEYX, 256, sm2D, sm2XY);
        pOsslRsa = OsslRsaPrivate(rsaPriv);
        pOsslSm2 = OsslSm2Pair(sm2D, sm2XY);

        unsigned char* pbyCipher = nullptr;
        int nCipher = 0;
        // Encrypts the first 32 bytes of message with the public key; the final 1 is passed as it
        // stands.
        Require(Cipher::RSAEncrypt(rsaPub.data(), static_cast<int>(rsaPub.size()), message.data(), 32, &pbyCipher,
                                   &nCipher, 1) == 0,
                "RSA encrypt");
        rsaCipher.assign(pbyCipher, pbyCipher + nCipher);
        delete[] pbyCipher;
        // X and Y are passed as separate 32-byte halves of sm2XY.
        Require(Cipher::SM2Encrypt(message.data(), 32, sm2XY.data(), 32, sm2XY.data() + 32, 32, &pbyCipher,
                                   &nCipher) == 0,
                "SM2 encrypt");
        sm2Cipher.assign(pbyCipher, pbyCipher + nCipher);
        delete[] pbyCipher;
        EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pOsslSm2, nullptr);
        size_t nDer = 0;
        // The first call, with a null output, only reports a size; the resize after the real
        // encryption trims to the length actually written.
        Require(EVP_PKEY_encrypt_init(pCtx) == 1 &&
                    EVP_PKEY_encrypt(pCtx, nullptr, &nDer, message.data(), 32) == 1,
                "SM2 DER size");
        sm2CipherDer.resize(nDer);
        Require(EVP_PKEY_encrypt(pCtx, sm2CipherDer.data(), &nDer, message.data(), 32) == 1, "SM2 DER encrypt");
        sm2CipherDer.resize(nDer);
        EVP_PKEY_CTX_free(pCtx);
    }

    // Teardown order: the OpenSSL keys, then the token with its containers and key objects, then
    // Cipher's teardown, then the directory. The error_code keeps remove_all from throwing in the
    // destructor.
    ~Fixture()
    {
        EVP_PKEY_free(pOsslRsa);
        EVP_PKEY_free(pOsslSm2);
        pToken.reset();
        Cipher::CipherUninitialize();
        std::error_code ec;
        std::filesystem::remove_all(strHome, ec);
    }

    // Seals priv under the token info string and writes the public and sealed private bytes to a
    // new container as its exchange pair. It then builds a key object from the sealed bytes, so
    // the object must unseal before its first use. Ownership of the container and the key passes
    // to the token's container set, and the returned pointer is borrowed.
    PrivateKeyHandle* Store(const char* pszName, uint64_t uAlgorithm, uint32_t uAlgID, int nBits, const Buf& priv,
                            const Buf& pub)
    {
        Container* pContainer = Container::CreateNewContainer(kToken, pszName, true, uAlgorithm);
        Require(pContainer != nullptr, "container");
        // The container is linked to the token before its files are written.
        pContainer->m_pTokenHandle = pToken.get();
        char* pszInfo = nullptr;
        Require(pToken->GetRealPIN(&pszInfo, false, false) == 0, "token info");
        uint8_t* pbySealed = nullptr;
        int nSealed = 0;
        Require(CreateProtectData(priv.data(), static_cast<long>(priv.size()), pszInfo, &pbySealed, &nSealed) == 0,
                "seal");
        // The info string is zeroed and freed as soon as the seal exists.
        memset(pszInfo, 0, strlen(pszInfo));
        delete[] pszInfo;
        Require(pContainer->WriteFileInfo(AT_KEYEXCHANGE, pub.data(), static_cast<int>(pub.size()),
                                          KEYINFOID_PUBLICKEY, false) == 0 &&
                    pContainer->WriteFileInfo(AT_KEYEXCHANGE, pbySealed, nSealed, KEYINFOID_PRIVATEKEY, true) == 0,
                "store pair");
        auto* pKey = new PrivateKeyHandle(true);
        Require(pKey->InitKeyHandle(uAlgID) == 0 && pKey->SetData(pbySealed, nSealed) == 0, "key object");
        delete[] pbySealed;
        pKey->m_pContainer = pContainer;
        // Set directly: 2048 for the RSA key and 256 for the SM2 key.
        pKey->m_nModulusBits = nBits;
        _containerObjectInfo stEntry;
        stEntry.pContainerHandle.reset(pContainer);
        stEntry.pExchangePriKeyHandle.reset(pKey);
        pToken->m_vtrContainerObjectSet.push_back(std::move(stEntry));
        return pKey;
    }
};

Fixture& F()
{
    static Fixture fixture;
    return fixture;
}

// ---- through the private key object ---------------------------------------

template <bool bFirstUse>
void BM_ObjectRsaSign(benchmark::State& state)
{
    Fixture& f = F();
    Buf signature(256);
    for (auto _ : state) {
        if (bFirstUse) {
            // Dropping the held key forces SignHash to open it from its seal again on every pass.
            // With bFirstUse false, only the first pass of the whole run unseals.
            f.pRsaKey->DropHeldKey();
        }
        // In and out: capacity in, signature length out, so it is reset on every pass.
        long nLen = 256;
        Require(f.pRsaKey->SignHash(CALG_SHA_256, f.message.data(), static_cast<long>(f.message.size()),
                                    signature.data(), &nLen, false) == 0,
                "RSA SignHash");
        benchmark::DoNotOptimize(signature.data());
    }
}

template <bool bFirstUse>
void BM_ObjectSm2Sign(benchmark::State& state)
{
    Fixture& f = F();
    // 72 bytes is the largest DER SM2 signature: two INTEGER fields of at most 35 bytes each plus
    // a 2-byte sequence header.
    Buf signature(72);
    for (auto _ : state) {
        if (bFirstUse) {
            f.pSm2Key->DropHeldKey();
        }
        long nLen = 72;
        Require(f.pSm2Key->SignHash(CALG_SM3, f.message.data(), static_cast<long>(f.message.size()),
                                    signature.data(), &nLen, true) == 0,
                "SM2 SignHash");
        benchmark::DoNotOptimize(signature.data());
    }
}

template <bool bFirstUse>
void BM_ObjectRsaDecrypt(benchmark::State& state)
{
    Fixture& f = F();
    for (auto _ : state) {
        if (bFirstUse) {
            f.pRsaKey->DropHeldKey();
        }
        uint8_t* pbyPlain = nullptr;
        int nPlain = 0;
        Require(f.pRsaKey->AsymDecrypt(f.rsaCipher.data(), static_cast<long>(f.rsaCipher.size()), &pbyPlain,
                                       &nPlain) == 0,
                "RSA AsymDecrypt");
        // AsymDecrypt's output is wiped before delete[], so the decrypted bytes are not left in
        // freed memory.
        memset(pbyPlain, 0, static_cast<size_t>(nPlain));
        delete[] pbyPlain;
    }
}

template <bool bFirstUse>
void BM_ObjectSm2Decrypt(benchmark::State& state)
{
    Fixture& f = F();
    for (auto _ : state) {
        if (bFirstUse) {
            f.pSm2Key->DropHeldKey();
        }
        uint8_t* pbyPlain = nullptr;
        int nPlain = 0;
        Require(f.pSm2Key->AsymDecrypt(f.sm2Cipher.data(), static_cast<long>(f.sm2Cipher.size()), &pbyPlain,
                                       &nPlain) == 0,
                "SM2 AsymDecrypt");
        memset(pbyPlain, 0, static_cast<size_t>(nPlain));
        delete[] pbyPlain;
    }
}

// ---- the same digest and call with a key OpenSSL holds ---------------------

void BM_HeldRsaSign(benchmark::State& state)
{
    Fixture& f = F();
    Buf signature(256);
    for (auto _ : state) {
        EVP_MD_CTX* pMdCtx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pCtx = nullptr;
        size_t nSize = signature.size();
        // EVP_DigestSignInit returns the key context owned by pMdCtx, so the padding is set on it
        // and it is freed with pMdCtx.
        Require(EVP_DigestSignInit(pMdCtx, &pCtx, EVP_sha256(), nullptr, f.pOsslRsa) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_DigestSign(pMdCtx, signature.data(), &nSize, f.message.data(), f.message.size()) == 1,
                "OpenSSL RSA sign");
        EVP_MD_CTX_free(pMdCtx);
        benchmark::DoNotOptimize(signature.data());
    }
}

void BM_HeldSm2Sign(benchmark::State& state)
{
    Fixture& f = F();
    Buf signature(72);
    for (auto _ : state) {
        EVP_MD_CTX* pMdCtx = EVP_MD_CTX_new();
        // Here the caller makes the key context so the identity can be set before init;
        // set_pkey_ctx leaves ownership with the caller, hence the separate free after pMdCtx.
        EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(f.pOsslSm2, nullptr);
        EVP_PKEY_CTX_set1_id(pCtx, kSm2Id, 16);
        EVP_MD_CTX_set_pkey_ctx(pMdCtx, pCtx);
        size_t nSize = signature.size();
        Require(EVP_DigestSignInit(pMdCtx, nullptr, EVP_sm3(), nullptr, f.pOsslSm2) == 1 &&
                    EVP_DigestSign(pMdCtx, signature.data(), &nSize, f.message.data(), f.message.size()) == 1,
                "OpenSSL SM2 sign");
        EVP_MD_CTX_free(pMdCtx);
        EVP_PKEY_CTX_free(pCtx);
        benchmark::DoNotOptimize(signature.data());
    }
}

void BM_HeldRsaDecrypt(benchmark::State& state)
{
    Fixture& f = F();
    Buf plain(256);
    for (auto _ : state) {
        // A fresh context, init and padding setup on every pass; plain is 256 bytes, the RSA-2048
        // modulus size, which covers the output room decryption needs.
        EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(f.pOsslRsa, nullptr);
        size_t nSize = plain.size();
        Require(EVP_PKEY_decrypt_init(pCtx) == 1 && EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(pCtx, plain.data(), &nSize, f.rsaCipher.data(), f.rsaCipher.size()) == 1,
                "OpenSSL RSA decrypt");
        EVP_PKEY_CTX_free(pCtx);
        benchmark::DoNotOptimize(plain.data());
    }
}

void BM_HeldSm2Decrypt(benchmark::State& state)
{
    Fixture& f = F();
    // 64 bytes holds the 32-byte plaintext; the fixture's DER ciphertext is used because OpenSSL's
    // SM2 decrypt parses that encoding.
    Buf plain(64);
    for (auto _ : state) {
        EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(f.pOsslSm2, nullptr);
        size_t nSize = plain.size();
        Require(EVP_PKEY_decrypt_init(pCtx) == 1 &&
                    EVP_PKEY_decrypt(pCtx, plain.data(), &nSize, f.sm2CipherDer.data(), f.sm2CipherDer.size()) == 1,
                "OpenSSL SM2 decrypt");
        EVP_PKEY_CTX_free(pCtx);
        benchmark::DoNotOptimize(plain.data());
    }
}

}  // namespace

// Each row: the object's call ("Cipher/") against the held-key call
// ("OpenSSL-held/"); there is no stored-form column for these rows.
#define TESSERA_OBJECT_BENCH(objectFn, heldFn, name)                                                        \
    BENCHMARK(objectFn<true>)->Name("Cipher/" name " first")->Unit(benchmark::kMicrosecond);               \
    BENCHMARK(heldFn)->Name("OpenSSL-held/" name " first")->Unit(benchmark::kMicrosecond);                 \
    BENCHMARK(objectFn<false>)->Name("Cipher/" name " repeat")->Unit(benchmark::kMicrosecond);             \
    BENCHMARK(heldFn)->Name("OpenSSL-held/" name " repeat")->Unit(benchmark::kMicrosecond)

// The macro registers heldFn twice, under "first" and under "repeat"; both rows run identical
// code, so each Cipher row has a neighbour with the same suffix.
TESSERA_OBJECT_BENCH(BM_ObjectRsaSign, BM_HeldRsaSign, "key RSA2048 SignHash SHA-256 1 KiB");
TESSERA_OBJECT_BENCH(BM_ObjectSm2Sign, BM_HeldSm2Sign, "key SM2 SignHash SM3+Z 1 KiB");
TESSERA_OBJECT_BENCH(BM_ObjectRsaDecrypt, BM_HeldRsaDecrypt, "key RSA2048 AsymDecrypt");
TESSERA_OBJECT_BENCH(BM_ObjectSm2Decrypt, BM_HeldSm2Decrypt, "key SM2 AsymDecrypt");
