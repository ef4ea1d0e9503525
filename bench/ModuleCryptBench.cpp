// C_Encrypt and C_Decrypt through the loaded module, as an application
// calls them (init and the single-part call, the buffer sized beforehand),
// next to the same work done directly with OpenSSL: "OpenSSL/<op>" from the
// stored key form on every call, "OpenSSL-held/<op>" with a key OpenSSL
// holds. The module is the seam build (the module's own objects and a hook
// that adds secret keys, which C_CreateObject cannot make yet). A
// private-key call re-reads the token file to check that the key it holds
// may still be used; the first call after login unseals the key.
#include "ModuleBenchFixture.h"

namespace {

using namespace bench_module;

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
