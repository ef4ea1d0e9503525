// C_GenerateKeyPair through the loaded module (libtessera.so) as an
// application calls it, token pairs written to disk with their flags,
// labels and CKA_IDs, next to EVP_PKEY_keygen of the same key:
// "OpenSSL/<op>" with a key generation context made for each key,
// "OpenSSL-held/<op>" with one made once. The RSA-2048 and SM2 rows time
// the generation alone (the pair is destroyed outside the timing, so the
// token never fills up); the cycle row times generation and destruction of
// an SM2 pair together.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include "core/token/VendorDefines.h"

namespace {

// The user PIN. Its length, 6, is passed to C_Login as a separate literal, so the two must change
// together.
const char kPIN[] = "908172";

// Throws std::runtime_error with pszWhat, so a failed setup step stops construction instead of
// leaving a half-made module.
void Require(bool bOk, const char* pszWhat)
{
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// The module on a fresh default token in a throwaway home, with a
// logged-in read/write session.
struct KeyGenModule {
    // The module's function table. Every PKCS#11 call in this file goes through it.
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE hSession = 0;

    // HOME is replaced and XDG_DATA_HOME cleared before dlopen and C_Initialize, so the module
    // sees the throwaway home from its first call.
    KeyGenModule()
    {
        char szTemplate[] = "/tmp/tessera-keygen-bench.XXXXXX";
        Require(mkdtemp(szTemplate) != nullptr, "mkdtemp");
        setenv("HOME", szTemplate, 1);
        unsetenv("XDG_DATA_HOME");
        // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than
        // mid-run. RTLD_LOCAL keeps the module's symbols out of the global namespace.
        void* hModule = dlopen(TESSERA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        Require(hModule != nullptr, "dlopen");
        auto pfnList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(hModule, "C_GetFunctionList"));
        Require(pfnList != nullptr && pfnList(&p11) == CKR_OK, "function list");
        Require(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
        // PKCS#11 requires CKF_SERIAL_SESSION. CKF_RW_SESSION is needed because the generated
        // pairs are token objects (CKA_TOKEN true).
        Require(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession) == CKR_OK,
                "C_OpenSession");
        // A user login is needed because the private key is generated with CKA_PRIVATE true.
        Require(p11->C_Login(hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPIN)), 6) ==
                    CKR_OK,
                "C_Login");
    }

    // One token pair of the CKA_ID "bench#2".
    CK_RV Generate(bool bRsa, CK_OBJECT_HANDLE* phPublic, CK_OBJECT_HANDLE* phPrivate)
    {
        // These locals outlive the C_GenerateKeyPair call, which reads the templates that point
        // into them.
        CK_OBJECT_CLASS ulPublic = CKO_PUBLIC_KEY;
        CK_OBJECT_CLASS ulPrivate = CKO_PRIVATE_KEY;
        CK_KEY_TYPE ulKeyType = bRsa ? CKK_RSA : CKK_SM2;
        CK_BBOOL byTrue = CK_TRUE;
        // Only RSA reads this. The public template is passed with 7 entries for RSA and 6 for SM2,
        // so CKA_MODULUS_BITS, the last entry, is left out for SM2.
        CK_ULONG ulBits = 2048;
        // The CKA_ID length 7 and the label length 5 are the string lengths without the
        // terminator. Changing either string means changing its count in both templates.
        char szID[] = "bench#2";
        char szLabel[] = "bench";
        CK_ATTRIBUTE aPublic[] = {{CKA_CLASS, &ulPublic, sizeof(ulPublic)},
                                  {CKA_KEY_TYPE, &ulKeyType, sizeof(ulKeyType)},
                                  {CKA_TOKEN, &byTrue, 1},
                                  {CKA_VERIFY, &byTrue, 1},
                                  {CKA_ID, szID, 7},
                                  {CKA_LABEL, szLabel, 5},
                                  {CKA_MODULUS_BITS, &ulBits, sizeof(ulBits)}};
        CK_ATTRIBUTE aPrivate[] = {{CKA_CLASS, &ulPrivate, sizeof(ulPrivate)},
                                   {CKA_KEY_TYPE, &ulKeyType, sizeof(ulKeyType)},
                                   {CKA_TOKEN, &byTrue, 1},
                                   {CKA_PRIVATE, &byTrue, 1},
                                   {CKA_SIGN, &byTrue, 1},
                                   {CKA_ID, szID, 7},
                                   {CKA_LABEL, szLabel, 5}};
        CK_MECHANISM stMech = {bRsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
        return p11->C_GenerateKeyPair(hSession, &stMech, aPublic, bRsa ? 7 : 6, aPrivate, 7, phPublic, phPrivate);
    }
    // Destroys the private key first and the public key only if that succeeded. The first failing
    // return value is returned.
    CK_RV Destroy(CK_OBJECT_HANDLE hPublic, CK_OBJECT_HANDLE hPrivate)
    {
        const CK_RV rv = p11->C_DestroyObject(hSession, hPrivate);
        return rv != CKR_OK ? rv : p11->C_DestroyObject(hSession, hPublic);
    }
};

// Built once, on first use, and shared by every module benchmark, so they all run on one token and
// one session.
KeyGenModule& K()
{
    static KeyGenModule module;
    return module;
}

// Every iteration generates a pair with the same CKA_ID and destroys it before the next one, so
// the token holds at most one bench pair at a time. With bTimeDestroy false, the timer is paused
// around the destruction, so only generation is measured.
void ModuleGenerate(benchmark::State& state, bool bRsa, bool bTimeDestroy)
{
    KeyGenModule& k = K();
    for (auto _ : state) {
        CK_OBJECT_HANDLE hPublic = 0;
        CK_OBJECT_HANDLE hPrivate = 0;
        if (k.Generate(bRsa, &hPublic, &hPrivate) != CKR_OK) {
            state.SkipWithError("C_GenerateKeyPair failed");
            return;
        }
        if (!bTimeDestroy) {
            state.PauseTiming();
        }
        const CK_RV rv = k.Destroy(hPublic, hPrivate);
        if (!bTimeDestroy) {
            state.ResumeTiming();
        }
        if (rv != CKR_OK) {
            state.SkipWithError("C_DestroyObject failed");
            return;
        }
    }
}

// Makes a key generation context by algorithm name. RSA is set to 2048 bits to match the module's
// CKA_MODULUS_BITS, and SM2 needs no parameter.
EVP_PKEY_CTX* NewKeygenContext(bool bRsa)
{
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, bRsa ? "RSA" : "SM2", nullptr);
    Require(pCtx != nullptr && EVP_PKEY_keygen_init(pCtx) == 1, "keygen init");
    if (bRsa) {
        Require(EVP_PKEY_CTX_set_rsa_keygen_bits(pCtx, 2048) == 1, "keygen bits");
    }
    return pCtx;
}

// With bHeld, one context is made before the loop and reused. Otherwise each iteration makes and
// frees its own context, so that cost is timed. A failure breaks rather than returns, so the held
// context is still freed after the loop.
void OpensslGenerate(benchmark::State& state, bool bRsa, bool bHeld)
{
    EVP_PKEY_CTX* pHeld = bHeld ? NewKeygenContext(bRsa) : nullptr;
    for (auto _ : state) {
        EVP_PKEY_CTX* pCtx = bHeld ? pHeld : NewKeygenContext(bRsa);
        EVP_PKEY* pKey = nullptr;
        const bool bOk = EVP_PKEY_keygen(pCtx, &pKey) == 1;
        EVP_PKEY_free(pKey);
        if (!bHeld) {
            EVP_PKEY_CTX_free(pCtx);
        }
        if (!bOk) {
            state.SkipWithError("EVP_PKEY_keygen failed");
            break;
        }
    }
    // OpenSSL's free functions accept null, so the non-held case, where pHeld is null, needs no
    // check.
    EVP_PKEY_CTX_free(pHeld);
}

// BENCHMARK takes a function of the State alone, so these wrappers fix the RSA, held and
// destroy-timing flags.
void ModuleRsa(benchmark::State& state) { ModuleGenerate(state, true, false); }
void OpensslRsa(benchmark::State& state) { OpensslGenerate(state, true, false); }
void OpensslHeldRsa(benchmark::State& state) { OpensslGenerate(state, true, true); }
void ModuleSm2(benchmark::State& state) { ModuleGenerate(state, false, false); }
void OpensslSm2(benchmark::State& state) { OpensslGenerate(state, false, false); }
void OpensslHeldSm2(benchmark::State& state) { OpensslGenerate(state, false, true); }
void ModuleSm2Cycle(benchmark::State& state) { ModuleGenerate(state, false, true); }

}  // namespace

// "Cipher/" is the product's side of the ratio table: here the module.
BENCHMARK(ModuleRsa)->Name("Cipher/C_GenerateKeyPair RSA-2048")->Unit(benchmark::kMillisecond);
// The RSA rows report in milliseconds and the others in the default unit. BenchMain converts every
// time through the unit's multiplier, so mixing units leaves the ratios unchanged.
BENCHMARK(OpensslRsa)->Name("OpenSSL/C_GenerateKeyPair RSA-2048")->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslHeldRsa)->Name("OpenSSL-held/C_GenerateKeyPair RSA-2048")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleSm2)->Name("Cipher/C_GenerateKeyPair SM2");
BENCHMARK(OpensslSm2)->Name("OpenSSL/C_GenerateKeyPair SM2");
BENCHMARK(OpensslHeldSm2)->Name("OpenSSL-held/C_GenerateKeyPair SM2");
BENCHMARK(ModuleSm2Cycle)->Name("Cipher/SM2 generate+destroy cycle");
// The cycle row's OpenSSL sides reuse plain SM2 generation, in which the in-memory key is freed
// inside the loop.
BENCHMARK(OpensslSm2)->Name("OpenSSL/SM2 generate+destroy cycle");
BENCHMARK(OpensslHeldSm2)->Name("OpenSSL-held/SM2 generate+destroy cycle");
