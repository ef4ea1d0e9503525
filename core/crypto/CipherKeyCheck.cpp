// Whether the parts of a private key belong together, before such a key is
// stored: a key from outside that fails here would sign and decrypt wrongly
// (or not at all) and never match its certificate.
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/crypto/CipherRsaPkey.h"
#include "core/crypto/CipherSm2Pkey.h"

using namespace CipherPkey;
using CipherSm2Pkey::kPointSize;
using CipherSm2Pkey::kScalarSize;

namespace {

struct GroupFree { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct PointFree { void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); } };
struct BnCtxFree { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };

// d * G as X || Y, 32 bytes each.
bool PublicPointOf(const unsigned char* pbyD, unsigned char* pbyXY)
{
    std::unique_ptr<EC_GROUP, GroupFree> pGroup(EC_GROUP_new_by_curve_name_ex(CipherLibCtx(), nullptr, NID_sm2));
    std::unique_ptr<BN_CTX, BnCtxFree> pBnCtx(BN_CTX_secure_new_ex(CipherLibCtx()));
    SecretBnPtr pD = BnFromBytes(pbyD, kScalarSize);
    BnPtr pX(BN_new());
    BnPtr pY(BN_new());
    if (!pGroup || !pBnCtx || !pD || !pX || !pY) {
        return false;
    }
    std::unique_ptr<EC_POINT, PointFree> pPoint(EC_POINT_new(pGroup.get()));
    return pPoint && EC_POINT_mul(pGroup.get(), pPoint.get(), pD.get(), nullptr, nullptr, pBnCtx.get()) == 1 &&
           EC_POINT_get_affine_coordinates(pGroup.get(), pPoint.get(), pX.get(), pY.get(), pBnCtx.get()) == 1 &&
           BN_bn2binpad(pX.get(), pbyXY, kScalarSize) == static_cast<int>(kScalarSize) &&
           BN_bn2binpad(pY.get(), pbyXY + kScalarSize, kScalarSize) == static_cast<int>(kScalarSize);
}

}  // namespace

RESULT Cipher::CheckRSAKeyPair(const unsigned char* pbyPrivateKey, int nPrivateKeySize)
{
    const char* F = __func__;
    if (RESULT r = TraceStepCheck(F, "Check pbyPrivateKey", IsInput(pbyPrivateKey, nPrivateKeySize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    PkeyPtr pKey = CipherRsaPkey::PrivateFromDer(pbyPrivateKey, nPrivateKeySize, nullptr);
    if (RESULT r = TraceStepCheck(F, "d2i_RSAPrivateKey", pKey != nullptr, NTE_BAD_DATA)) {
        return r;
    }
    // The library's pairwise check: p and q prime, n = p * q, d * e = 1
    // modulo lcm(p - 1, q - 1), and the CRT values derived from them.
    PkeyCtxPtr pCtx = NewKeyCtx(pKey.get());
    const bool bMatches = pCtx && EVP_PKEY_pairwise_check(pCtx.get()) == 1;
    return TraceStepCheck(F, "EVP_PKEY_pairwise_check", bMatches, NTE_BAD_DATA);
}

RESULT Cipher::CheckSM2KeyPair(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                               const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize)
{
    const char* F = __func__;
    if (RESULT r = TraceStepCheck(F, "Check pbyPrivateKey",
                                  pbyPrivateKey != nullptr && nPrivateKeySize == static_cast<int>(kScalarSize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(F, "Check pbyPublicKeyXY",
                                  pbyPublicKeyXY != nullptr && nPublicKeyXYSize == static_cast<int>(kPointSize),
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // A scalar that cannot sign is no key, whatever the point.
    if (RESULT r = TraceStepCheck(F, "Check d", CipherSm2Pkey::IsUsableScalar(pbyPrivateKey), NTE_BAD_DATA)) {
        return r;
    }
    unsigned char abyXY[kPointSize];
    const bool bDerived = PublicPointOf(pbyPrivateKey, abyXY);
    if (RESULT r = TraceStepCheck(F, "EC_POINT_mul", bDerived, NTE_FAIL)) {
        return r;
    }
    const bool bMatches = CRYPTO_memcmp(abyXY, pbyPublicKeyXY, kPointSize) == 0;
    return TraceStepCheck(F, "Check X || Y = d * G", bMatches, NTE_BAD_DATA);
}
