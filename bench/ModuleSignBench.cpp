// C_Sign, C_Verify and C_Digest through the loaded module, as an
// application calls them (init and the single-part call, the buffer sized
// beforehand), next to the same work done directly with OpenSSL with the
// key it holds and the digest it fetched once ("OpenSSL-held/<op>"): RSA-2048
// with SHA-256 and SM2 with SM3 over Z, over 1 KiB; SHA-256 and SM3 digests
// of 8 KiB. The "rate" column is OpenSSL's time over the module's.
#include "ModuleBenchFixture.h"

namespace {

using namespace bench_module;

// Times PKCS#11 sign, verify and digest calls made through the module's function list against
// matching OpenSSL EVP calls on keys OpenSSL already holds. Each registered wrapper takes a key
// handle or EVP_PKEY from the shared fixture returned by M(), plus a mechanism or digest name. It
// hands them to a generic loop: ModuleSign, ModuleVerify and ModuleDigest on the module side, and
// OpensslSign, OpensslVerify and OpensslDigest on the OpenSSL side. Both verification rows check a
// signature the module produced once through ModuleSignature, so both sides see the same bytes.
// kWithZ is the one-byte SM2 mechanism parameter, and its static storage keeps the pointer in
// Sm2Mech valid.
constexpr unsigned char kWithZ = 1;

// Every iteration repeats C_SignInit before C_Sign, because a completed single-part C_Sign ends
// the signing operation on the session, so the init cost is part of each sample. On the first
// failure the benchmark is marked skipped and left, so an error never turns into a timing.
void ModuleSign(benchmark::State& state, CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech)
{
    ModuleFixture& f = M();
    Buf input = f.kib;
    Buf out(512);
    for (auto _ : state) {
        // Reset on every pass: C_Sign takes ulLen as the buffer capacity, 512 bytes, which is
        // above a 256-byte RSA-2048 signature, and overwrites it with the length written.
        CK_ULONG ulLen = out.size();
        if (f.p11->C_SignInit(f.hSession, &stMech, hKey) != CKR_OK ||
            f.p11->C_Sign(f.hSession, input.data(), input.size(), out.data(), &ulLen) != CKR_OK) {
            state.SkipWithError("module sign failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The signature the module makes, for its verification benchmark.
Buf ModuleSignature(CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech)
{
    ModuleFixture& f = M();
    Buf input = f.kib;
    Buf out(512);
    CK_ULONG ulLen = out.size();
    Require(f.p11->C_SignInit(f.hSession, &stMech, hKey) == CKR_OK &&
                f.p11->C_Sign(f.hSession, input.data(), input.size(), out.data(), &ulLen) == CKR_OK,
            "module signature");
    // Trimmed to the length C_Sign reported, so the verify loops pass exactly the signature bytes
    // and not the unused tail of the 512-byte buffer.
    out.resize(ulLen);
    return out;
}

// Checks the same fixed signature on every pass, running C_VerifyInit again each time for the same
// reason ModuleSign re-inits; a failed check skips the benchmark.
void ModuleVerify(benchmark::State& state, CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Buf& signature)
{
    ModuleFixture& f = M();
    Buf input = f.kib;
    Buf sig = signature;
    for (auto _ : state) {
        if (f.p11->C_VerifyInit(f.hSession, &stMech, hKey) != CKR_OK ||
            f.p11->C_Verify(f.hSession, input.data(), input.size(), sig.data(), sig.size()) != CKR_OK) {
            state.SkipWithError("module verify failed");
            return;
        }
    }
}

// An EVP_MD_CTX set up for one signature or verification; SM2 with the
// default identity, so its digest covers Z.
EVP_MD_CTX* StartDigestSign(EVP_PKEY* pKey, EVP_MD* pMd, bool bSm2, bool bSign, EVP_PKEY_CTX** ppKeyCtx)
{
    // For SM2 the key context carrying the identity is attached before the init call, so the init
    // uses it instead of making its own. EVP_MD_CTX_set_pkey_ctx keeps ownership with the caller,
    // which is why *ppKeyCtx is returned and freed after the digest context.
    EVP_MD_CTX* pMdCtx = EVP_MD_CTX_new();
    *ppKeyCtx = nullptr;
    if (bSm2) {
        // Passed with an explicit length of 16, so the string's terminating null is not part of
        // the identity.
        static const char kId[] = "1234567812345678";
        *ppKeyCtx = EVP_PKEY_CTX_new(pKey, nullptr);
        EVP_PKEY_CTX_set1_id(*ppKeyCtx, kId, 16);
        EVP_MD_CTX_set_pkey_ctx(pMdCtx, *ppKeyCtx);
    }
    const int nOk = bSign ? EVP_DigestSignInit(pMdCtx, nullptr, pMd, nullptr, pKey)
                          : EVP_DigestVerifyInit(pMdCtx, nullptr, pMd, nullptr, pKey);
    Require(nOk == 1, "EVP_DigestSignInit");
    return pMdCtx;
}

// The digest is fetched once outside the loop, but the digest and key contexts are built and freed
// on every pass. Each sample therefore covers context setup plus one one-shot EVP_DigestSign.
void OpensslSign(benchmark::State& state, EVP_PKEY* pKey, const char* pszMd, bool bSm2)
{
    EVP_MD* pMd = EVP_MD_fetch(nullptr, pszMd, nullptr);
    Buf out(512);
    for (auto _ : state) {
        EVP_PKEY_CTX* pKeyCtx = nullptr;
        EVP_MD_CTX* pMdCtx = StartDigestSign(pKey, pMd, bSm2, true, &pKeyCtx);
        // EVP_DigestSign reads nLen as the buffer size and overwrites it with the signature
        // length, so it is reset on every pass.
        size_t nLen = out.size();
        const bool bOk = EVP_DigestSign(pMdCtx, out.data(), &nLen, M().kib.data(), M().kib.size()) == 1;
        // Both contexts are freed before bOk is tested, so a failing pass leaks nothing, and break
        // rather than return lets pMd be freed after the loop.
        EVP_MD_CTX_free(pMdCtx);
        EVP_PKEY_CTX_free(pKeyCtx);
        if (!bOk) {
            state.SkipWithError("OpenSSL sign failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_MD_free(pMd);
}

// Checks the module-made signature with OpenSSL, so a passing run also shows that an independent
// verifier accepts the module's output.
void OpensslVerify(benchmark::State& state, EVP_PKEY* pKey, const char* pszMd, bool bSm2, const Buf& signature)
{
    EVP_MD* pMd = EVP_MD_fetch(nullptr, pszMd, nullptr);
    for (auto _ : state) {
        EVP_PKEY_CTX* pKeyCtx = nullptr;
        EVP_MD_CTX* pMdCtx = StartDigestSign(pKey, pMd, bSm2, false, &pKeyCtx);
        const bool bOk = EVP_DigestVerify(pMdCtx, signature.data(), signature.size(), M().kib.data(),
                                          M().kib.size()) == 1;
        EVP_MD_CTX_free(pMdCtx);
        EVP_PKEY_CTX_free(pKeyCtx);
        if (!bOk) {
            state.SkipWithError("OpenSSL verify failed");
            break;
        }
    }
    EVP_MD_free(pMd);
}

void ModuleDigest(benchmark::State& state, CK_MECHANISM_TYPE ulMech)
{
    ModuleFixture& f = M();
    Buf input = f.eightKib;
    Buf out(64);
    // Digest mechanisms take no parameter, hence the null pointer and zero length; the 64-byte
    // output buffer holds the 32-byte SHA-256 and SM3 results.
    CK_MECHANISM stMech = {ulMech, nullptr, 0};
    for (auto _ : state) {
        CK_ULONG ulLen = out.size();
        if (f.p11->C_DigestInit(f.hSession, &stMech) != CKR_OK ||
            f.p11->C_Digest(f.hSession, input.data(), input.size(), out.data(), &ulLen) != CKR_OK) {
            state.SkipWithError("module digest failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void OpensslDigest(benchmark::State& state, const char* pszMd)
{
    EVP_MD* pMd = EVP_MD_fetch(nullptr, pszMd, nullptr);
    // EVP_MAX_MD_SIZE fits any fetched digest, and the one-shot EVP_Digest builds and frees its
    // own context on every pass.
    unsigned char abyOut[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int nLen = 0;
        EVP_Digest(M().eightKib.data(), M().eightKib.size(), abyOut, &nLen, pMd, nullptr);
        benchmark::DoNotOptimize(abyOut);
    }
    EVP_MD_free(pMd);
}

// The digest is done inside the module under this mechanism, so the benchmarks pass the raw 1 KiB
// rather than a hash.
CK_MECHANISM RsaMech()
{
    return {CKM_SHA256_RSA_PKCS, nullptr, 0};
}
CK_MECHANISM Sm2Mech()
{
    return {CKM_SM2_SM3_SIGN, const_cast<unsigned char*>(&kWithZ), 1};
}

void ModuleSignRsa(benchmark::State& state)
{
    ModuleSign(state, M().hRsaSignPri, RsaMech());
}
void OpensslSignRsa(benchmark::State& state)
{
    OpensslSign(state, M().pOsslRsa, "SHA256", false);
}
void ModuleSignSm2(benchmark::State& state)
{
    ModuleSign(state, M().hSm2SignPri, Sm2Mech());
}
void OpensslSignSm2(benchmark::State& state)
{
    OpensslSign(state, M().pOsslSm2, "SM3", true);
}
void ModuleVerifyRsa(benchmark::State& state)
{
    // As a function-local static, this is signed once on the first run of this benchmark and
    // reused by later repetitions; each verify function holds its own copy.
    static const Buf signature = ModuleSignature(M().hRsaSignPri, RsaMech());
    ModuleVerify(state, M().hRsaSignPub, RsaMech(), signature);
}
void OpensslVerifyRsa(benchmark::State& state)
{
    static const Buf signature = ModuleSignature(M().hRsaSignPri, RsaMech());
    OpensslVerify(state, M().pOsslRsa, "SHA256", false, signature);
}
void ModuleVerifySm2(benchmark::State& state)
{
    static const Buf signature = ModuleSignature(M().hSm2SignPri, Sm2Mech());
    ModuleVerify(state, M().hSm2SignPub, Sm2Mech(), signature);
}
void OpensslVerifySm2(benchmark::State& state)
{
    static const Buf signature = ModuleSignature(M().hSm2SignPri, Sm2Mech());
    // Verification uses the public-only key pOsslSm2Pub, while OpenSSL signing uses pOsslSm2.
    OpensslVerify(state, M().pOsslSm2Pub, "SM3", true, signature);
}
void ModuleDigestSha256(benchmark::State& state)
{
    ModuleDigest(state, CKM_SHA256);
}
void OpensslDigestSha256(benchmark::State& state)
{
    OpensslDigest(state, "SHA256");
}
void ModuleDigestSm3(benchmark::State& state)
{
    ModuleDigest(state, CKM_SM3);
}
void OpensslDigestSm3(benchmark::State& state)
{
    OpensslDigest(state, "SM3");
}

}  // namespace

// Only the held side: the ratio table lists these with their rate.
BENCHMARK(ModuleSignRsa)->Name("Cipher/C_Sign RSA-2048 SHA256 1KiB");
// Each module row is followed by its OpenSSL-held counterpart with the same name after the prefix.
BENCHMARK(OpensslSignRsa)->Name("OpenSSL-held/C_Sign RSA-2048 SHA256 1KiB");
BENCHMARK(ModuleSignSm2)->Name("Cipher/C_Sign SM2-SM3 Z 1KiB");
BENCHMARK(OpensslSignSm2)->Name("OpenSSL-held/C_Sign SM2-SM3 Z 1KiB");
BENCHMARK(ModuleVerifyRsa)->Name("Cipher/C_Verify RSA-2048 SHA256 1KiB");
BENCHMARK(OpensslVerifyRsa)->Name("OpenSSL-held/C_Verify RSA-2048 SHA256 1KiB");
BENCHMARK(ModuleVerifySm2)->Name("Cipher/C_Verify SM2-SM3 Z 1KiB");
BENCHMARK(OpensslVerifySm2)->Name("OpenSSL-held/C_Verify SM2-SM3 Z 1KiB");
BENCHMARK(ModuleDigestSha256)->Name("Cipher/C_Digest SHA-256 8KiB");
BENCHMARK(OpensslDigestSha256)->Name("OpenSSL-held/C_Digest SHA-256 8KiB");
BENCHMARK(ModuleDigestSm3)->Name("Cipher/C_Digest SM3 8KiB");
BENCHMARK(OpensslDigestSm3)->Name("OpenSSL-held/C_Digest SM3 8KiB");
