// RSA keys and signatures in a host that made an engine its default for
// RSA key methods, as `openssl -engine pkcs11` does with libp11: the
// token's keys must still come from the private library context.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "core/crypto/Cipher.h"
#include "core/token/Records.h"

namespace {

EVP_PKEY_METHOD* g_pHostRsaMethod = nullptr;

// The engine's RSA key method: a copy of the built-in one, like libp11's,
// which has no way to build keys from parameters.
int HostPkeyMethods(ENGINE*, EVP_PKEY_METHOD** ppMethod, const int** ppNids, int nNid)
{
    static const int kNids[] = {EVP_PKEY_RSA};
    if (ppMethod == nullptr) {
        *ppNids = kNids;
        return 1;
    }
    *ppMethod = nNid == EVP_PKEY_RSA ? g_pHostRsaMethod : nullptr;
    return *ppMethod != nullptr ? 1 : 0;
}

bool MakeHostEngineDefault()
{
    g_pHostRsaMethod = EVP_PKEY_meth_new(EVP_PKEY_RSA, 0);
    const EVP_PKEY_METHOD* pBuiltIn = EVP_PKEY_meth_find(EVP_PKEY_RSA);
    if (g_pHostRsaMethod == nullptr || pBuiltIn == nullptr) {
        return false;
    }
    EVP_PKEY_meth_copy(g_pHostRsaMethod, pBuiltIn);
    ENGINE* pEngine = ENGINE_new();
    return pEngine != nullptr && ENGINE_set_id(pEngine, "host") == 1 && ENGINE_set_name(pEngine, "host") == 1 &&
           ENGINE_set_pkey_meths(pEngine, HostPkeyMethods) == 1 && ENGINE_set_default_pkey_meths(pEngine) == 1;
}

// The exit code names the step that failed.
int SignWithHostEngine()
{
    if (!MakeHostEngineDefault() || Cipher::CipherInitialize() != 0) {
        return 2;
    }
    unsigned char* pbyPrivate = nullptr;
    unsigned char* pbyPublic = nullptr;
    int nPrivate = 0;
    int nPublic = 0;
    if (Cipher::GenerateRSAKeyPair(1024, 65537, &pbyPrivate, &nPrivate, &pbyPublic, &nPublic) != 0) {
        return 3;
    }
    std::unique_ptr<unsigned char[]> pOwnedPrivate(pbyPrivate);
    std::unique_ptr<unsigned char[]> pOwnedPublic(pbyPublic);
    unsigned char byHash[32] = {1, 2, 3};
    unsigned char bySignature[128] = {0};
    int nSignature = sizeof(bySignature);
    if (Cipher::RSASignHash(pbyPrivate, nPrivate, CALG_SHA_256, byHash, sizeof(byHash), bySignature, &nSignature) !=
        0) {
        return 4;
    }
    if (Cipher::RSAVerifySignature(pbyPublic, nPublic, CALG_SHA_256, byHash, sizeof(byHash), bySignature,
                                   nSignature) != 0) {
        return 5;
    }
    return 0;
}

// Run in a process of its own: the engine stays the host's default.
TEST(HostEngineTest, RsaKeysSignAndVerifyWithAnEngineAsTheHostsDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit: the engine stays the default to the end, and neither OpenSSL's
    // clean-up nor a leak checker runs over the host's own engine.
    EXPECT_EXIT(_exit(SignWithHostEngine()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
