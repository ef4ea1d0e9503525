// Random bytes from the generator of the private library context.
#include <cstdint>
#include <ctime>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherLibCtx.h"
#include "core/crypto/CipherSteps.h"

namespace {
// The context's primary generator; its children (the one RAND_bytes_ex
// draws from) reseed from it.
EVP_RAND_CTX* PrimaryGenerator()
{
    // A null library context gives a null generator, and every caller below treats that as failure
    // instead of falling back to the default context.
    OSSL_LIB_CTX* pLibCtx = CipherLibCtx();
    return pLibCtx == nullptr ? nullptr : RAND_get0_primary(pLibCtx);
}

// Mixes bytes into the pool as additional input, claiming no entropy for
// them (RAND_seed does the same on the default context).
bool MixIntoPool(const void* pSeed, size_t nSeedLen)
{
    EVP_RAND_CTX* pPrimary = PrimaryGenerator();
    // Strength 0 and no prediction resistance. The seed goes in only as additional input, so it
    // changes the state without counting as entropy. The call succeeds only when the reseed
    // returns 1.
    return pPrimary != nullptr &&
           EVP_RAND_reseed(pPrimary, 0, nullptr, 0, static_cast<const unsigned char*>(pSeed),
                           nSeedLen) == 1;
}

// True only when the primary generator exists and reports the READY state. The trace labels keep
// the name RAND_status for this check.
bool PoolReady()
{
    EVP_RAND_CTX* pPrimary = PrimaryGenerator();
    return pPrimary != nullptr && EVP_RAND_get_state(pPrimary) == EVP_RAND_STATE_READY;
}

// Readiness is checked before drawing, so an uninstantiated or errored generator fails with
// ERROR_INVALID_PARAMETER and the buffer is left alone. The size_t cast depends on the caller
// having passed CheckRequest, which keeps the length positive.
RESULT FillFromPool(const char* pszFunction, uint8_t* pbRandomData, long nRandomDataLen)
{
    if (!PoolReady()) {
        return TraceStepFailed(pszFunction, "RAND_status", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(pszFunction, "RAND_status");
    if (RAND_bytes_ex(CipherLibCtx(), pbRandomData, static_cast<size_t>(nRandomDataLen), 0) != 1) {
        return TraceStepFailed(pszFunction, "RAND_bytes", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(pszFunction, "RAND_bytes");
    return 0;
}

// Rejects a null buffer and any length that is zero, negative or refused by CipherFitsInt. For
// example, 0 and -5 both fail at the length check.
RESULT CheckRequest(const char* pszFunction, const uint8_t* pbRandomData, long nRandomDataLen)
{
    if (pbRandomData == nullptr) {
        return TraceStepFailed(pszFunction, "Check pbRandomData", ERROR_INVALID_PARAMETER);
    }
    if (nRandomDataLen <= 0 || !CipherFitsInt(nRandomDataLen)) {
        return TraceStepFailed(pszFunction, "Check nRandomDataLen", ERROR_INVALID_PARAMETER);
    }
    return 0;
}
}  // namespace

RESULT Cipher::GenRandomDataByTimeSeed(uint8_t* pbRandomData, long nRandomDataLen)
{
    const char* const kFn = "Cipher::GenRandomDataByTimeSeed";
    RESULT ulResult = CheckRequest(kFn, pbRandomData, nRandomDataLen);
    if (ulResult != 0) {
        return ulResult;
    }
    // The current time in seconds is mixed in before each draw. Because the reseed claims zero
    // entropy, it adds input but never stands in for the generator's own seeding.
    const int64_t llNow = static_cast<int64_t>(time(nullptr));
    if (!MixIntoPool(&llNow, sizeof(llNow))) {
        return TraceStepFailed(kFn, "RAND_seed", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "RAND_seed");
    return FillFromPool(kFn, pbRandomData, nRandomDataLen);
}

// Checks the seed the way CheckRequest checks buffers, mixes it in, then confirms the generator is
// still ready. No random bytes are drawn here.
RESULT Cipher::SetRandomSeed(const uint8_t* pbySeedData, long nSeedDataSize)
{
    const char* const kFn = "Cipher::SetRandomSeed";
    if (pbySeedData == nullptr) {
        return TraceStepFailed(kFn, "Check pbySeedData", ERROR_INVALID_PARAMETER);
    }
    if (nSeedDataSize <= 0 || !CipherFitsInt(nSeedDataSize)) {
        return TraceStepFailed(kFn, "Check nSeedDataSize", ERROR_INVALID_PARAMETER);
    }
    if (!MixIntoPool(pbySeedData, static_cast<size_t>(nSeedDataSize))) {
        return TraceStepFailed(kFn, "RAND_seed", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "RAND_seed");
    if (!PoolReady()) {
        return TraceStepFailed(kFn, "RAND_status", ERROR_INVALID_PARAMETER);
    }
    TraceStepSuccess(kFn, "RAND_status");
    return 0;
}

RESULT Cipher::GetRandomData(uint8_t* pbRandomData, long nRandomDataLen)
{
    const char* const kFn = "Cipher::GetRandomData";
    RESULT ulResult = CheckRequest(kFn, pbRandomData, nRandomDataLen);
    if (ulResult != 0) {
        return ulResult;
    }
    // Draws directly, without mixing anything in first.
    return FillFromPool(kFn, pbRandomData, nRandomDataLen);
}
