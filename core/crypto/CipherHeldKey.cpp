// Keys opened into the library once and kept for repeated use: private
// keys for signing and decryption, public keys for verification.
#include "core/crypto/CipherHeldKey.h"

#include <initializer_list>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherRsaPkey.h"
#include "core/crypto/CipherSm2Pkey.h"

using namespace CipherPkey;

namespace {

// On success the record takes the key and *ppHeldKey is set. If allocation fails, pKey is
// destroyed on return, freeing the decoded key, and *ppHeldKey stays untouched. For SM2,
// nModulusSize stays 0 because the decoders ignore it.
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

// Each entry pairs a trace label with a result that the caller has already computed. Every
// condition is evaluated when the list is built, but only reported here in order.
struct HoldCheck {
    const char* pszLabel;
    bool bPassed;
};

// What every Hold function does: its argument checks in order (each
// refusal ERROR_INVALID_PARAMETER), then the key decoded, then handed out.
// The decoder runs only once every check passed.
template <typename Decode>
RESULT HoldDecoded(const char* pszFunction, std::initializer_list<HoldCheck> lstChecks, const char* pszDecodeLabel,
                   RESULT ulDecodeFailure, bool bIsRSA, CipherHeldKey** ppHeldKey, Decode decode)
{
    // The first failed check returns, and later entries are never traced. With both pbyPrivateKey
    // and ppHeldKey null, only "Check pbyPrivateKey" is reported.
    for (const HoldCheck& stCheck : lstChecks) {
        if (RESULT r = TraceStepCheck(pszFunction, stCheck.pszLabel, stCheck.bPassed, ERROR_INVALID_PARAMETER)) {
            return r;
        }
    }
    int nModulusSize = 0;
    // The decoder writes the RSA modulus size in bytes through the pointer. A null key is reported
    // with ulDecodeFailure rather than ERROR_INVALID_PARAMETER.
    PkeyPtr pKey = decode(&nModulusSize);
    if (RESULT r = TraceStepCheck(pszFunction, pszDecodeLabel, pKey != nullptr, ulDecodeFailure)) {
        return r;
    }
    return HandOutHeld(pszFunction, std::move(pKey), bIsRSA, nModulusSize, ppHeldKey);
}

}  // namespace

RESULT Cipher::HoldRSAPrivateKey(const unsigned char* pbyPrivateKey, int nPrivateKeySize, CipherHeldKey** ppHeldKey)
{
    return HoldDecoded(__func__,
                       {{"Check pbyPrivateKey", IsInput(pbyPrivateKey, nPrivateKeySize)},
                        {"Check ppHeldKey", ppHeldKey != nullptr}},
                       "d2i_RSAPrivateKey", NTE_FAIL, true, ppHeldKey, [&](int* pnModulusSize) {
                           return CipherRsaPkey::PrivateFromDer(pbyPrivateKey, nPrivateKeySize, pnModulusSize);
                       });
}

RESULT Cipher::HoldSM2PrivateKey(const unsigned char* pbyPrivateKey, int nPrivateKeySize, CipherHeldKey** ppHeldKey)
{
    // The private key is a raw scalar of exactly kScalarSize bytes, not DER. Any other size is
    // refused before decoding.
    return HoldDecoded(__func__,
                       {{"Check pbyPrivateKey", pbyPrivateKey != nullptr},
                        {"Check ppHeldKey", ppHeldKey != nullptr},
                        {"Check private key size", nPrivateKeySize == static_cast<int>(CipherSm2Pkey::kScalarSize)}},
                       "_SM2_Bytes2BN(d)", NTE_FAIL, false, ppHeldKey,
                       [&](int*) { return CipherSm2Pkey::PrivateFromScalar(pbyPrivateKey); });
}

RESULT Cipher::HoldRSAPublicKey(const unsigned char* pbyPublicKey, int nPublicKeySize, CipherHeldKey** ppHeldKey)
{
    return HoldDecoded(__func__,
                       {{"Check pbyPublicKey", IsInput(pbyPublicKey, nPublicKeySize)},
                        {"Check ppHeldKey", ppHeldKey != nullptr}},
                       "d2i_RSAPublicKey", NTE_FAIL, true, ppHeldKey, [&](int* pnModulusSize) {
                           return CipherRsaPkey::PublicFromDer(pbyPublicKey, nPublicKeySize, pnModulusSize);
                       });
}

RESULT Cipher::HoldSM2PublicKey(const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize, CipherHeldKey** ppHeldKey)
{
    // X||Y must be exactly kPointSize bytes; X is read from the start and Y from offset
    // kScalarSize. A point that fails to decode gives NTE_BAD_KEY, where the other Hold functions
    // give NTE_FAIL.
    return HoldDecoded(__func__,
                       {{"Check pbyPublicKeyXY", pbyPublicKeyXY != nullptr},
                        {"Check ppHeldKey", ppHeldKey != nullptr},
                        {"Check nPublicKeyXYSize", nPublicKeyXYSize == static_cast<int>(CipherSm2Pkey::kPointSize)}},
                       "EC_POINT_oct2point", NTE_BAD_KEY, false, ppHeldKey, [&](int*) {
                           return CipherSm2Pkey::PublicFromPoint(pbyPublicKeyXY,
                                                                 pbyPublicKeyXY + CipherSm2Pkey::kScalarSize);
                       });
}

// Deleting runs CipherHeldKey's destructor, whose PkeyPtr frees the library key. A null pHeldKey
// is a no-op.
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
    // An RSA key with a 256-byte modulus reports 2048. An SM2 key always reports kScalarSize * 8,
    // whatever it holds.
    return pHeldKey->bIsRSA ? pHeldKey->nModulusSize * 8 : static_cast<int>(CipherSm2Pkey::kScalarSize) * 8;
}
