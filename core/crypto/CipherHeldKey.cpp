// Keys opened into the library once and kept for repeated use: private
// keys for signing and decryption, public keys for verification.
#include "core/crypto/CipherHeldKey.h"

#include <new>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherRsaPkey.h"
#include "core/crypto/CipherSm2Pkey.h"

using namespace CipherPkey;

namespace {

RESULT HandOutHeld(const char* pszFunction, PkeyPtr pKey, bool bIsRSA, int nModulusSize,
                   CipherHeldKey** ppHeldKey)
{
    CipherHeldKey* pHeld = new (std::nothrow) CipherHeldKey;
    if (pHeld == nullptr) {
        return TraceStepFailed(pszFunction, "new", NTE_NO_MEMORY);
    }
    pHeld->pKey = std::move(pKey);
    pHeld->bIsRSA = bIsRSA;
    pHeld->nModulusSize = nModulusSize;
    *ppHeldKey = pHeld;
    return 0;
}

}  // namespace

RESULT Cipher::HoldRSAPrivateKey(const unsigned char* pbyPrivateKey, int nPrivateKeySize, CipherHeldKey** ppHeldKey)
{
    const char* F = __func__;
    if (RESULT r = TraceStepCheck(F, "Check pbyPrivateKey", IsInput(pbyPrivateKey, nPrivateKeySize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check ppHeldKey", ppHeldKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    int nModulusSize = 0;
    PkeyPtr pKey = CipherRsaPkey::PrivateFromDer(pbyPrivateKey, nPrivateKeySize, &nModulusSize);
    if (RESULT r = TraceStepCheck(F, "d2i_RSAPrivateKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return HandOutHeld(F, std::move(pKey), true, nModulusSize, ppHeldKey);
}

RESULT Cipher::HoldSM2PrivateKey(const unsigned char* pbyPrivateKey, int nPrivateKeySize, CipherHeldKey** ppHeldKey)
{
    const char* F = __func__;
    if (RESULT r = TraceStepCheck(F, "Check pbyPrivateKey", pbyPrivateKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check ppHeldKey", ppHeldKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check private key size",
                                  nPrivateKeySize == static_cast<int>(CipherSm2Pkey::kScalarSize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    PkeyPtr pKey = CipherSm2Pkey::PrivateFromScalar(pbyPrivateKey);
    if (RESULT r = TraceStepCheck(F, "_SM2_Bytes2BN(d)", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return HandOutHeld(F, std::move(pKey), false, 0, ppHeldKey);
}

RESULT Cipher::HoldRSAPublicKey(const unsigned char* pbyPublicKey, int nPublicKeySize, CipherHeldKey** ppHeldKey)
{
    const char* F = __func__;
    if (RESULT r = TraceStepCheck(F, "Check pbyPublicKey", IsInput(pbyPublicKey, nPublicKeySize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check ppHeldKey", ppHeldKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    int nModulusSize = 0;
    PkeyPtr pKey = CipherRsaPkey::PublicFromDer(pbyPublicKey, nPublicKeySize, &nModulusSize);
    if (RESULT r = TraceStepCheck(F, "d2i_RSAPublicKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return HandOutHeld(F, std::move(pKey), true, nModulusSize, ppHeldKey);
}

RESULT Cipher::HoldSM2PublicKey(const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize, CipherHeldKey** ppHeldKey)
{
    const char* F = __func__;
    if (RESULT r = TraceStepCheck(F, "Check pbyPublicKeyXY", pbyPublicKeyXY != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check ppHeldKey", ppHeldKey != nullptr, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check nPublicKeyXYSize",
                                  nPublicKeyXYSize == static_cast<int>(CipherSm2Pkey::kPointSize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    PkeyPtr pKey = CipherSm2Pkey::PublicFromPoint(pbyPublicKeyXY, pbyPublicKeyXY + CipherSm2Pkey::kScalarSize);
    if (RESULT r = TraceStepCheck(F, "EC_POINT_oct2point", pKey != nullptr, NTE_BAD_KEY)) {
        return r;
    }
    return HandOutHeld(F, std::move(pKey), false, 0, ppHeldKey);
}

void Cipher::ReleaseHeldKey(CipherHeldKey* pHeldKey)
{
    // The library clears private key numbers when it frees the key.
    delete pHeldKey;
}

int Cipher::HeldKeyBits(const CipherHeldKey* pHeldKey)
{
    if (pHeldKey == nullptr) {
        return 0;
    }
    return pHeldKey->bIsRSA ? pHeldKey->nModulusSize * 8 : static_cast<int>(CipherSm2Pkey::kScalarSize) * 8;
}
