// The module as the benchmarks drive it: the seam build loaded with dlopen
// on a throwaway home whose default token holds an RSA-2048 and an SM2 key,
// each written as a signature pair ("rsa#1", "sm2#1") and an exchange pair
// ("rsa#2", "sm2#2") the way the container builders store them, logged in
// on a read/write session with tracing off, and the same keys held by
// OpenSSL for the other side of each ratio.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <p11-kit/pkcs11.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"

namespace bench_module {

using Buf = std::vector<unsigned char>;

// The token name under which the containers are written. The keys are later found through the
// module's own session, so it must name the token the module opens on slot 1.
const char kToken[] = "QYRAPkcs11DefaultKey";
// The user PIN. Its length, 6, is passed as a literal to C_Login and CheckPIN, so it must stay six
// characters.
const char kPIN[] = "908172";

using AddSecretKeyFn = CK_RV (*)(CK_SESSION_HANDLE, uint32_t, const uint8_t*, CK_ULONG, CK_ULONG, CK_OBJECT_HANDLE*);

inline void Require(bool bOk, const char* pszWhat)
{
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// Decodes the type-specific, that is PKCS#1, RSA private key DER into a new EVP_PKEY, which the
// caller frees. A decoder context is made and freed on each call, and that cost is part of the
// non-held OpenSSL timing.
inline EVP_PKEY* DecodeRsaPrivate(const Buf& der)
{
    EVP_PKEY* pKey = nullptr;
    OSSL_DECODER_CTX* pCtx =
        OSSL_DECODER_CTX_new_for_pkey(&pKey, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
    const unsigned char* pbyData = der.data();
    size_t nSize = der.size();
    const bool bOk = OSSL_DECODER_from_data(pCtx, &pbyData, &nSize) == 1;
    OSSL_DECODER_CTX_free(pCtx);
    Require(bOk, "decode RSA key");
    return pKey;
}

// An SM2 key from X || Y, with d when given.
inline EVP_PKEY* Sm2Key(const Buf& xy, const Buf* pvtrD)
{
    OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    // The public key is the SEC1 uncompressed point, 0x04 followed by X and Y. xy must therefore
    // hold at least 64 bytes.
    unsigned char abyPoint[65] = {0x04};
    memcpy(abyPoint + 1, xy.data(), 64);
    OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
    // d is read as exactly 32 big-endian bytes, and BN_clear_free wipes it once the key is built.
    BIGNUM* pD = pvtrD != nullptr ? BN_bin2bn(pvtrD->data(), 32, nullptr) : nullptr;
    if (pD != nullptr) {
        OSSL_PARAM_BLD_push_BN(pBuilder, OSSL_PKEY_PARAM_PRIV_KEY, pD);
    }
    OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pKey = nullptr;
    // With d the key is imported as a key pair, and without it as a public key only.
    const bool bOk = EVP_PKEY_fromdata_init(pCtx) == 1 &&
                     EVP_PKEY_fromdata(pCtx, &pKey, pvtrD != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                       pParams) == 1;
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuilder);
    BN_clear_free(pD);
    Require(bOk, "SM2 OpenSSL key");
    return pKey;
}

// Encrypts in two steps. The first call, with a null output, returns the maximum length. The
// second sets the real length, which is why out is resized twice. RSA uses OpenSSL's default
// PKCS#1 v1.5 padding, which the module later decrypts with CKM_RSA_PKCS.
inline Buf PkeyEncrypt(EVP_PKEY* pKey, const Buf& in)
{
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pKey, nullptr);
    size_t nOut = 0;
    Buf out;
    bool bOk = EVP_PKEY_encrypt_init(pCtx) == 1 && EVP_PKEY_encrypt(pCtx, nullptr, &nOut, in.data(), in.size()) == 1;
    if (bOk) {
        out.resize(nOut);
        bOk = EVP_PKEY_encrypt(pCtx, out.data(), &nOut, in.data(), in.size()) == 1;
        out.resize(nOut);
    }
    EVP_PKEY_CTX_free(pCtx);
    Require(bOk, "OpenSSL encrypt");
    return out;
}

// Makes no size query. out must already be large enough, for example 256 bytes for an RSA-2048
// block, and the returned value is the plaintext length written into it.
inline size_t PkeyDecrypt(EVP_PKEY* pKey, const Buf& in, Buf& out)
{
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pKey, nullptr);
    size_t nOut = out.size();
    const bool bOk = EVP_PKEY_decrypt_init(pCtx) == 1 &&
                     EVP_PKEY_decrypt(pCtx, out.data(), &nOut, in.data(), in.size()) == 1;
    EVP_PKEY_CTX_free(pCtx);
    Require(bOk, "OpenSSL decrypt");
    return nOut;
}

// A default token in a throwaway home with the RSA-2048 and the SM2 key as
// signature and exchange pairs, and the module initialised on it with a
// logged-in read/write session.
struct ModuleFixture {
    std::string strHome;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE hSession = 0;
    // The #2 pairs (hRsaPri, hSm2Pri, hSm2Pub) serve encryption and decryption. The #1 handles are
    // the signature pairs.
    CK_OBJECT_HANDLE hRsaPri = 0;
    CK_OBJECT_HANDLE hSm2Pri = 0;
    CK_OBJECT_HANDLE hSm2Pub = 0;
    CK_OBJECT_HANDLE hDes3 = 0;
    CK_OBJECT_HANDLE hRsaSignPri = 0;
    CK_OBJECT_HANDLE hRsaSignPub = 0;
    CK_OBJECT_HANDLE hSm2SignPri = 0;
    CK_OBJECT_HANDLE hSm2SignPub = 0;
    // rsaPriv is the PKCS#1 DER Cipher produced, sm2D the 32-byte private scalar, and sm2XY the 64
    // bytes of X then Y.
    Buf rsaPriv, sm2D, sm2XY;
    EVP_PKEY* pOsslRsa = nullptr;
    EVP_PKEY* pOsslSm2 = nullptr;
    EVP_PKEY* pOsslSm2Pub = nullptr;
    Buf message = Buf(32, 0x61);
    Buf kib = Buf(1024, 0x62);
    Buf eightKib = Buf(8192, 0x63);
    Buf des3Key = Buf(24, 0x4B);
    Buf des3IV = Buf(8, 0x17);
    // sm2Cipher comes from Cipher and sm2CipherDer from OpenSSL. They are kept apart because each
    // side decrypts the form its own encryptor produced.
    Buf rsaCipher, sm2Cipher, sm2CipherDer;

    // The order matters. A first C_Initialize/C_Finalize creates the default token, WriteKeys
    // writes the containers while the module is finalised, and a second C_Initialize opens the
    // token with those keys already on disk for Find to locate.
    ModuleFixture()
    {
        char szTemplate[] = "/tmp/tessera-crypt-bench.XXXXXX";
        Require(mkdtemp(szTemplate) != nullptr, "mkdtemp");
        strHome = szTemplate;
        setenv("HOME", strHome.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        void* hModule = dlopen(TESSERA_SEAM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        Require(hModule != nullptr, "dlopen");
        auto pfnList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(hModule, "C_GetFunctionList"));
        // The seam hook that adds secret keys, looked up by name next to C_GetFunctionList.
        auto pfnAddSecretKey = reinterpret_cast<AddSecretKeyFn>(dlsym(hModule, "TesseraSeamAddSecretKey"));
        Require(pfnList != nullptr && pfnAddSecretKey != nullptr && pfnList(&p11) == CKR_OK, "function list");
        // The module makes the default token.
        Require(p11->C_Initialize(nullptr) == CKR_OK && p11->C_Finalize(nullptr) == CKR_OK, "default token");
        WriteKeys();
        Require(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
        Require(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession) == CKR_OK,
                "C_OpenSession");
        Require(p11->C_Login(hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPIN)), 6) ==
                    CKR_OK,
                "C_Login");
        hRsaPri = Find(CKO_PRIVATE_KEY, "rsa#2");
        hSm2Pri = Find(CKO_PRIVATE_KEY, "sm2#2");
        hSm2Pub = Find(CKO_PUBLIC_KEY, "sm2#2");
        hRsaSignPri = Find(CKO_PRIVATE_KEY, "rsa#1");
        hRsaSignPub = Find(CKO_PUBLIC_KEY, "rsa#1");
        hSm2SignPri = Find(CKO_PRIVATE_KEY, "sm2#1");
        hSm2SignPub = Find(CKO_PUBLIC_KEY, "sm2#1");
        Require(pfnAddSecretKey(hSession, CALG_3DES, des3Key.data(), des3Key.size(), 0x60, &hDes3) == CKR_OK,
                "secret key");
        pOsslRsa = DecodeRsaPrivate(rsaPriv);
        pOsslSm2 = Sm2Key(sm2XY, &sm2D);
        pOsslSm2Pub = Sm2Key(sm2XY, nullptr);
        // The OpenSSL ciphertexts are made once, here, with the held keys. The module's decrypt
        // benchmarks decrypt these same bytes.
        rsaCipher = PkeyEncrypt(pOsslRsa, message);
        sm2CipherDer = PkeyEncrypt(pOsslSm2Pub, message);
        unsigned char* pbyCipher = nullptr;
        int nCipher = 0;
        // Cipher::SM2Encrypt takes X and Y as the two 32-byte halves of sm2XY. Its new[] buffer is
        // deleted once it has been copied.
        Require(Cipher::SM2Encrypt(message.data(), 32, sm2XY.data(), 32, sm2XY.data() + 32, 32, &pbyCipher,
                                   &nCipher) == 0,
                "SM2 encrypt");
        sm2Cipher.assign(pbyCipher, pbyCipher + nCipher);
        delete[] pbyCipher;
    }

    // Matches on class and CKA_ID, with the ID length taken as strlen, so no terminator. It asks
    // for a single handle, and a count of zero fails Require with the CKA_ID as the message.
    CK_OBJECT_HANDLE Find(CK_OBJECT_CLASS ulClass, const char* pszCkID)
    {
        CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                    {CKA_ID, const_cast<char*>(pszCkID), strlen(pszCkID)}};
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG ulCount = 0;
        Require(p11->C_FindObjectsInit(hSession, aTemplate, 2) == CKR_OK &&
                    p11->C_FindObjects(hSession, &h, 1, &ulCount) == CKR_OK &&
                    p11->C_FindObjectsFinal(hSession) == CKR_OK && ulCount == 1,
                pszCkID);
        return h;
    }

    // Writes the keys straight through the storage classes while the module is finalised. One RSA
    // key and one SM2 key are generated, and each is written twice, so rsa#1 and rsa#2 hold the
    // same key material, as do sm2#1 and sm2#2.
    void WriteKeys()
    {
        TokenGlobalData::SetImportCertStrategy(1);
        TokenGlobalData::SetCertPinCodeStrategy(0);
        PushTokenIdentity();
        Require(Cipher::CipherInitialize() == 0, "CipherInitialize");
        unsigned char* pbyPriv = nullptr;
        unsigned char* pbyPub = nullptr;
        int nPriv = 0;
        int nPub = 0;
        Require(Cipher::GenerateRSAKeyPair(2048, 65537, &pbyPriv, &nPriv, &pbyPub, &nPub) == 0, "RSA key");
        rsaPriv.assign(pbyPriv, pbyPriv + nPriv);
        Buf rsaPub(pbyPub, pbyPub + nPub);
        delete[] pbyPriv;
        delete[] pbyPub;
        Require(Cipher::GenerateSM2KeyPair(&pbyPriv, &nPriv, &pbyPub, &nPub) == 0, "SM2 key");
        sm2D.assign(pbyPriv, pbyPriv + nPriv);
        sm2XY.assign(pbyPub, pbyPub + nPub);
        delete[] pbyPriv;
        delete[] pbyPub;
        // The returned Container is deleted at once. The containers are reached again below
        // through the token handle's container set.
        delete Container::CreateNewContainer(kToken, "rsa", true, KEY_TYPE_RSA);
        delete Container::CreateNewContainer(kToken, "sm2", true, KEY_TYPE_SM2);
        std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
        Require(pToken != nullptr && pToken->CheckPIN(kPIN, 6) == 0, "token");
        // The key type is chosen by container name alone. Any container not named rsa gets the SM2
        // material.
        for (_containerObjectInfo& stEntry : pToken->m_vtrContainerObjectSet) {
            Container* pContainer = stEntry.pContainerHandle.get();
            const bool bRsa = strcmp(pContainer->m_szContainerName, "rsa") == 0;
            for (int nKeySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
                WritePair(*pToken, *pContainer, bRsa ? "rsa" : "sm2", nKeySpec, bRsa ? rsaPriv : sm2D,
                          bRsa ? rsaPub : sm2XY);
            }
        }
    }

    // Seals the private key with the token information from GetRealPIN, then writes every field of
    // one key spec. Only the last write, the public key, passes bFlush true.
    static void WritePair(TokenHandle& token, Container& container, const std::string& strName, int nKeySpec,
                          const Buf& priv, const Buf& pub)
    {
        const bool bRsa = strName == "rsa";
        const bool bSign = nKeySpec == AT_SIGNATURE;
        // For example, rsa with AT_KEYEXCHANGE gives CALG_RSA_KEYX and the CKA_ID rsa#2, the pair
        // Find later returns for hRsaPri.
        const uint32_t uAlgID = bRsa ? (bSign ? CALG_RSA_SIGN : CALG_RSA_KEYX) : (bSign ? CALG_SM2_SIGN : CALG_SM2_KEYX);
        char* pszInfo = nullptr;
        Require(token.GetRealPIN(&pszInfo, false, false) == 0, "token info");
        uint8_t* pbySealed = nullptr;
        int nSealed = 0;
        const RESULT ulSealed =
            CreateProtectData(priv.data(), static_cast<long>(priv.size()), pszInfo, &pbySealed, &nSealed);
        // The token information is wiped and freed as soon as sealing is done, before the result
        // is even checked.
        CipherSecureZero(pszInfo, strlen(pszInfo));
        delete[] pszInfo;
        Require(ulSealed == 0, "seal");
        // Private, sensitive and sign or decrypt and unwrap; verify or
        // encrypt and wrap.
        const uint32_t uPriFlags = bSign ? 0x4 | 0x10 | 0x200 : 0x4 | 0x10 | 0x40 | 0x100;
        const uint32_t uPubFlags = bSign ? 0x800 : 0x20 | 0x80;
        // #1 marks the signature pair and #2 the exchange pair. Find in the constructor relies on
        // exactly these IDs.
        const std::string strCkID = strName + (bSign ? "#1" : "#2");
        auto Write = [&](const void* pData, size_t nSize, int nType, bool bFlush) {
            Require(container.WriteFileInfo(nKeySpec, static_cast<const unsigned char*>(pData),
                                            static_cast<int>(nSize), nType, bFlush) == 0,
                    "write field");
        };
        Write(&uAlgID, 4, KEYINFOID_ALGORITHM, false);
        Write(&uPriFlags, 4, KEYINFOID_PRIVATEKEY_FLAG, false);
        Write(&uPubFlags, 4, KEYINFOID_PUBLICKEY_FLAG, false);
        Write(strName.data(), strName.size(), KEYINFOID_PRIVATEKEY_LABEL, false);
        Write(strName.data(), strName.size(), KEYINFOID_PUBLICKEY_LABEL, false);
        Write(strCkID.data(), strCkID.size(), KEYINFOID_PRIVATEKEY_CKID, false);
        Write(strCkID.data(), strCkID.size(), KEYINFOID_PUBLICKEY_CKID, false);
        Write(pbySealed, static_cast<size_t>(nSealed), KEYINFOID_PRIVATEKEY, false);
        Write(pub.data(), pub.size(), KEYINFOID_PUBLICKEY, true);
        delete[] pbySealed;
    }
};

// The fixture is built once, on first use, and shared by every benchmark that includes this
// header, so all of them use one token, one session and the same keys and ciphertexts.
inline ModuleFixture& M()
{
    static ModuleFixture fixture;
    return fixture;
}

}  // namespace bench_module
