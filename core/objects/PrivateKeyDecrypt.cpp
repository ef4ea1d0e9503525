// Decryption with a private key object.
//
// RSA uses the library's PKCS#1 v1.5 decryption: the padding is checked
// there, in constant time, and every way a block can fail it (wrong type
// byte, a padding string under 8 bytes, no separator, no message) gives
// the one code NTE_BAD_KEY.  Two codes, or a hand-made check with early
// exits, would tell an attacker which of his forged blocks came close.
#include <climits>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/trace/TraceStep.h"

namespace {

// Cipher's padding type for PKCS#1 v1.5 encryption blocks.
constexpr int kPkcs1Padding = 1;

}  // namespace

RESULT PrivateKeyHandle::AsymDecrypt(const uint8_t* pbyEncryptedData, long nEncryptedDataSize,
                                     uint8_t** ppbyPlainData, int* pnPlainDataSize, char** ppszUserPIN)
{
    const char* const kFn = "PrivateKeyHandle::AsymDecrypt";
    if (pbyEncryptedData == nullptr) {
        return TraceStepFailed(kFn, "Check pbyEncryptedData", ERROR_INVALID_PARAMETER);
    }
    if (ppbyPlainData == nullptr || pnPlainDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyPlainData", ERROR_INVALID_PARAMETER);
    }
    if (nEncryptedDataSize <= 0 || nEncryptedDataSize > INT_MAX) {
        return TraceStepFailed(kFn, "Check nEncryptedDataSize", ERROR_INVALID_PARAMETER);
    }
    const bool bSM2 = m_uAlgID == CALG_SM2_KEYX;
    if (!bSM2 && !IsRSA()) {
        return TraceStepFailed(kFn, "Check private key length = 0", NTE_BAD_KEY);
    }
    SecretText stSecret;
    KeyForCall stKey;
    if (RESULT r = AcquireKey(kFn, "DecryptPrivateKey for decrypt", false, ppszUserPIN != nullptr ? &stSecret : nullptr,
                              stKey)) {
        return r;
    }
    const int nEncryptedSize = static_cast<int>(nEncryptedDataSize);
    uint8_t* pbyPlain = nullptr;
    int nPlainSize = 0;
    SecretBlock stPlain;
    if (bSM2) {
        RESULT ulResult = Cipher::SM2Decrypt(stKey.pKey, pbyEncryptedData, nEncryptedSize, &pbyPlain, &nPlainSize);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "Cipher::SM2Decrypt", ulResult);
        }
        stPlain.Adopt(pbyPlain, nPlainSize);
    } else {
        RESULT ulResult =
            Cipher::RSADecrypt(stKey.pKey, pbyEncryptedData, nEncryptedSize, &pbyPlain, &nPlainSize, kPkcs1Padding);
        stPlain.Adopt(pbyPlain, nPlainSize);
        // A block of padding alone carries no message: as bad as any other.
        if (ulResult != 0 || stPlain.Size() == 0) {
            return TraceStepFailed(kFn, "Check data padding", NTE_BAD_KEY);
        }
    }
    *pnPlainDataSize = stPlain.Size();
    *ppbyPlainData = stPlain.Release();
    if (ppszUserPIN != nullptr) {
        *ppszUserPIN = stSecret.Release();
    }
    TraceStepSuccess(kFn, "Decrypt");
    return 0;
}
