// C_Encrypt and C_Decrypt through the loaded module, as an application
// calls them (init and the single-part call, the buffer sized beforehand),
// next to the same work done directly with OpenSSL: "OpenSSL/<op>" from the
// stored key form on every call, "OpenSSL-held/<op>" with a key OpenSSL
// holds. The module is the seam build (the module's own objects and a hook
// that adds secret keys, which C_CreateObject cannot make yet). A
// private-key call re-reads the token file to check that the key it holds
// may still be used; the first call after login unseals the key.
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
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"

namespace {

using Buf = std::vector<unsigned char>;

const char kToken[] = "QYRAPkcs11DefaultKey";
const char kPIN[] = "908172";

using AddSecretKeyFn = CK_RV (*)(CK_SESSION_HANDLE, uint32_t, const uint8_t*, CK_ULONG, CK_ULONG, CK_OBJECT_HANDLE*);

void Require(bool bOk, const char* pszWhat)
{
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

EVP_PKEY* DecodeRsaPrivate(const Buf& der)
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
EVP_PKEY* Sm2Key(const Buf& xy, const Buf* pvtrD)
{
    OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    unsigned char abyPoint[65] = {0x04};
    memcpy(abyPoint + 1, xy.data(), 64);
    OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
    BIGNUM* pD = pvtrD != nullptr ? BN_bin2bn(pvtrD->data(), 32, nullptr) : nullptr;
    if (pD != nullptr) {
        OSSL_PARAM_BLD_push_BN(pBuilder, OSSL_PKEY_PARAM_PRIV_KEY, pD);
    }
    OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pKey = nullptr;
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

Buf PkeyEncrypt(EVP_PKEY* pKey, const Buf& in)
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

size_t PkeyDecrypt(EVP_PKEY* pKey, const Buf& in, Buf& out)
{
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pKey, nullptr);
    size_t nOut = out.size();
    const bool bOk = EVP_PKEY_decrypt_init(pCtx) == 1 &&
                     EVP_PKEY_decrypt(pCtx, out.data(), &nOut, in.data(), in.size()) == 1;
    EVP_PKEY_CTX_free(pCtx);
    Require(bOk, "OpenSSL decrypt");
    return nOut;
}

// A default token in a throwaway home with an RSA-2048 and an SM2 exchange
// pair written the way the container builders store them, and the module
// initialised on it with a logged-in read/write session.
struct ModuleFixture {
    std::string strHome;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE hSession = 0;
    CK_OBJECT_HANDLE hRsaPri = 0;
    CK_OBJECT_HANDLE hSm2Pri = 0;
    CK_OBJECT_HANDLE hSm2Pub = 0;
    CK_OBJECT_HANDLE hDes3 = 0;
    Buf rsaPriv, sm2D, sm2XY;
    EVP_PKEY* pOsslRsa = nullptr;
    EVP_PKEY* pOsslSm2 = nullptr;
    EVP_PKEY* pOsslSm2Pub = nullptr;
    Buf message = Buf(32, 0x61);
    Buf kib = Buf(1024, 0x62);
    Buf eightKib = Buf(8192, 0x63);
    Buf des3Key = Buf(24, 0x4B);
    Buf des3IV = Buf(8, 0x17);
    Buf rsaCipher, sm2Cipher, sm2CipherDer;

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
        Require(pfnAddSecretKey(hSession, CALG_3DES, des3Key.data(), des3Key.size(), 0x60, &hDes3) == CKR_OK,
                "secret key");
        pOsslRsa = DecodeRsaPrivate(rsaPriv);
        pOsslSm2 = Sm2Key(sm2XY, &sm2D);
        pOsslSm2Pub = Sm2Key(sm2XY, nullptr);
        rsaCipher = PkeyEncrypt(pOsslRsa, message);
        sm2CipherDer = PkeyEncrypt(pOsslSm2Pub, message);
        unsigned char* pbyCipher = nullptr;
        int nCipher = 0;
        Require(Cipher::SM2Encrypt(message.data(), 32, sm2XY.data(), 32, sm2XY.data() + 32, 32, &pbyCipher,
                                   &nCipher) == 0,
                "SM2 encrypt");
        sm2Cipher.assign(pbyCipher, pbyCipher + nCipher);
        delete[] pbyCipher;
    }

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

    void WriteKeys()
    {
        TokenGlobalData::SetImportCertStrategy(1);
        TokenGlobalData::SetCertPinCodeStrategy(0);
        TokenGlobalData::SetTokenLabel("QYRA P11 V3.0");
        TokenGlobalData::SetManufacturerID("QYRA Co., Ltd");
        TokenGlobalData::SetTokenModel("QYRA P11 V3.0");
        TokenGlobalData::SetDefaultPIN(kPIN);
        TokenGlobalData::SetP11KeySetFolderName("KeySet_Velmoray");
        TokenGlobalData::SetP11DefaultTokenName(kToken);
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
        delete Container::CreateNewContainer(kToken, "rsa", true, KEY_TYPE_RSA);
        delete Container::CreateNewContainer(kToken, "sm2", true, KEY_TYPE_SM2);
        std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
        Require(pToken != nullptr && pToken->CheckPIN(kPIN, 6) == 0, "token");
        for (_containerObjectInfo& stEntry : pToken->m_vtrContainerObjectSet) {
            Container* pContainer = stEntry.pContainerHandle.get();
            const bool bRsa = strcmp(pContainer->m_szContainerName, "rsa") == 0;
            WritePair(*pToken, *pContainer, bRsa ? "rsa" : "sm2", bRsa ? CALG_RSA_KEYX : CALG_SM2_KEYX,
                      bRsa ? rsaPriv : sm2D, bRsa ? rsaPub : sm2XY);
        }
    }

    static void WritePair(TokenHandle& token, Container& container, const std::string& strName, uint32_t uAlgID,
                          const Buf& priv, const Buf& pub)
    {
        char* pszInfo = nullptr;
        Require(token.GetRealPIN(&pszInfo, false, false) == 0, "token info");
        uint8_t* pbySealed = nullptr;
        int nSealed = 0;
        const RESULT ulSealed =
            CreateProtectData(priv.data(), static_cast<long>(priv.size()), pszInfo, &pbySealed, &nSealed);
        CipherSecureZero(pszInfo, strlen(pszInfo));
        delete[] pszInfo;
        Require(ulSealed == 0, "seal");
        const uint32_t uPriFlags = 0x4 | 0x10 | 0x40 | 0x100;
        const uint32_t uPubFlags = 0x20 | 0x80;
        const std::string strCkID = strName + "#2";
        auto Write = [&](const void* pData, size_t nSize, int nType, bool bFlush) {
            Require(container.WriteFileInfo(AT_KEYEXCHANGE, static_cast<const unsigned char*>(pData),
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

ModuleFixture& M()
{
    static ModuleFixture fixture;
    return fixture;
}

void ModuleCall(benchmark::State& state, bool bEncrypt, CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Buf& in,
                size_t nOut)
{
    ModuleFixture& f = M();
    Buf input = in;
    Buf out(nOut);
    for (auto _ : state) {
        CK_ULONG ulLen = out.size();
        const CK_RV rvInit = bEncrypt ? f.p11->C_EncryptInit(f.hSession, &stMech, hKey)
                                      : f.p11->C_DecryptInit(f.hSession, &stMech, hKey);
        const CK_RV rv = bEncrypt ? f.p11->C_Encrypt(f.hSession, input.data(), input.size(), out.data(), &ulLen)
                                  : f.p11->C_Decrypt(f.hSession, input.data(), input.size(), out.data(), &ulLen);
        if (rvInit != CKR_OK || rv != CKR_OK) {
            state.SkipWithError("module call failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void ModuleDecryptRsa(benchmark::State& state)
{
    ModuleCall(state, false, M().hRsaPri, {CKM_RSA_PKCS, nullptr, 0}, M().rsaCipher, 264);
}
void OpensslDecryptRsa(benchmark::State& state)
{
    Buf out(256);
    for (auto _ : state) {
        EVP_PKEY* pKey = DecodeRsaPrivate(M().rsaPriv);
        benchmark::DoNotOptimize(PkeyDecrypt(pKey, M().rsaCipher, out));
        EVP_PKEY_free(pKey);
    }
}
void OpensslHeldDecryptRsa(benchmark::State& state)
{
    Buf out(256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PkeyDecrypt(M().pOsslRsa, M().rsaCipher, out));
    }
}

void ModuleDecryptSm2(benchmark::State& state)
{
    ModuleCall(state, false, M().hSm2Pri, {CKM_SM2_CRYPT, nullptr, 0}, M().sm2Cipher, 32);
}
void OpensslDecryptSm2(benchmark::State& state)
{
    Buf out(64);
    for (auto _ : state) {
        EVP_PKEY* pKey = Sm2Key(M().sm2XY, &M().sm2D);
        benchmark::DoNotOptimize(PkeyDecrypt(pKey, M().sm2CipherDer, out));
        EVP_PKEY_free(pKey);
    }
}
void OpensslHeldDecryptSm2(benchmark::State& state)
{
    Buf out(64);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PkeyDecrypt(M().pOsslSm2, M().sm2CipherDer, out));
    }
}

void ModuleEncryptSm2(benchmark::State& state)
{
    ModuleCall(state, true, M().hSm2Pub, {CKM_SM2_CRYPT, nullptr, 0}, M().kib, 1024 + 96);
}
void OpensslEncryptSm2(benchmark::State& state)
{
    for (auto _ : state) {
        EVP_PKEY* pKey = Sm2Key(M().sm2XY, nullptr);
        benchmark::DoNotOptimize(PkeyEncrypt(pKey, M().kib));
        EVP_PKEY_free(pKey);
    }
}
void OpensslHeldEncryptSm2(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(PkeyEncrypt(M().pOsslSm2Pub, M().kib));
    }
}

void ModuleEncryptDes3(benchmark::State& state)
{
    CK_MECHANISM stMech = {CKM_DES3_CBC, M().des3IV.data(), M().des3IV.size()};
    ModuleCall(state, true, M().hDes3, stMech, M().eightKib, 8192 + 8);
}
void Des3Cbc(benchmark::State& state, bool bHeld)
{
    Buf out(8192 + 8);
    EVP_CIPHER* pHeldCipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX* pHeldCtx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        EVP_CIPHER* pCipher = bHeld ? pHeldCipher : EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
        EVP_CIPHER_CTX* pCtx = bHeld ? pHeldCtx : EVP_CIPHER_CTX_new();
        int nOut = 0;
        int nLast = 0;
        const bool bOk =
            EVP_EncryptInit_ex2(pCtx, pCipher, M().des3Key.data(), M().des3IV.data(), nullptr) == 1 &&
            EVP_EncryptUpdate(pCtx, out.data(), &nOut, M().eightKib.data(), 8192) == 1 &&
            EVP_EncryptFinal_ex(pCtx, out.data() + nOut, &nLast) == 1;
        if (!bHeld) {
            EVP_CIPHER_CTX_free(pCtx);
            EVP_CIPHER_free(pCipher);
        }
        if (!bOk) {
            state.SkipWithError("OpenSSL DES3");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(pHeldCtx);
    EVP_CIPHER_free(pHeldCipher);
}
void OpensslEncryptDes3(benchmark::State& state)
{
    Des3Cbc(state, false);
}
void OpensslHeldEncryptDes3(benchmark::State& state)
{
    Des3Cbc(state, true);
}

}  // namespace

// "Cipher/" is the product's side of the ratio table: here the module.
BENCHMARK(ModuleDecryptRsa)->Name("Cipher/C_Decrypt RSA-2048");
BENCHMARK(OpensslDecryptRsa)->Name("OpenSSL/C_Decrypt RSA-2048");
BENCHMARK(OpensslHeldDecryptRsa)->Name("OpenSSL-held/C_Decrypt RSA-2048");
BENCHMARK(ModuleDecryptSm2)->Name("Cipher/C_Decrypt SM2");
BENCHMARK(OpensslDecryptSm2)->Name("OpenSSL/C_Decrypt SM2");
BENCHMARK(OpensslHeldDecryptSm2)->Name("OpenSSL-held/C_Decrypt SM2");
BENCHMARK(ModuleEncryptSm2)->Name("Cipher/C_Encrypt SM2 1KiB");
BENCHMARK(OpensslEncryptSm2)->Name("OpenSSL/C_Encrypt SM2 1KiB");
BENCHMARK(OpensslHeldEncryptSm2)->Name("OpenSSL-held/C_Encrypt SM2 1KiB");
BENCHMARK(ModuleEncryptDes3)->Name("Cipher/C_Encrypt DES3-CBC 8KiB");
BENCHMARK(OpensslEncryptDes3)->Name("OpenSSL/C_Encrypt DES3-CBC 8KiB");
BENCHMARK(OpensslHeldEncryptDes3)->Name("OpenSSL-held/C_Encrypt DES3-CBC 8KiB");
