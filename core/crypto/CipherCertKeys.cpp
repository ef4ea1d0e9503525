// The subject public key of a certificate, in the encodings the containers
// store: PKCS#1 RSAPublicKey DER for RSA, X || Y for SM2.
#include <cstring>

#include <openssl/core_names.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherCert.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/crypto/CipherRsaDer.h"
#include "core/crypto/CipherSm2Pkey.h"

using CipherCert::X509Ptr;
using CipherPkey::BnPtr;
using CipherPkey::Bytes;

namespace {

// n and e of an RSA key as minimal big-endian bytes.
bool ReadRsaPublic(EVP_PKEY* pKey, Bytes& n, Bytes& e)
{
    if (!EVP_PKEY_is_a(pKey, "RSA")) {
        return false;
    }
    BIGNUM* pRawN = nullptr;
    BIGNUM* pRawE = nullptr;
    const bool bN = EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_RSA_N, &pRawN) == 1;
    BnPtr pN(pRawN);
    const bool bE = EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_RSA_E, &pRawE) == 1;
    BnPtr pE(pRawE);
    return bN && bE && CipherPkey::BnToBytes(pN.get(), n) && CipherPkey::BnToBytes(pE.get(), e) &&
           n.Size() != 0 && e.Size() != 0;
}

// An SM2 key is a provider key of its own type; an EC key on the SM2 curve
// is taken too, any other curve is not.
bool IsSm2Key(EVP_PKEY* pKey)
{
    if (EVP_PKEY_is_a(pKey, "SM2")) {
        return true;
    }
    char szGroup[32] = {0};
    return EVP_PKEY_is_a(pKey, "EC") &&
           EVP_PKEY_get_utf8_string_param(pKey, OSSL_PKEY_PARAM_GROUP_NAME, szGroup, sizeof(szGroup), nullptr) == 1 &&
           strcmp(szGroup, "SM2") == 0;
}

}  // namespace

RESULT Cipher::GetPublicKeyFromRSACert(const unsigned char* pbyCertData, long nCertDataSize,
                                       unsigned char** ppbyPublicKey, int* pnPublicKeySize)
{
    static const char* const kFn = "Cipher::GetPublicKeyFromRSACert";
    CipherCert::ErrorMark mark;
    if (ppbyPublicKey == nullptr || pnPublicKeySize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyPublicKey", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, NTE_BAD_DATA, pX509)) {
        return ulResult;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(pX509.get());
    if (pKey == nullptr) {
        return TraceStepFailed(kFn, "X509_get_pubkey", NTE_BAD_DATA);
    }
    Bytes n;
    Bytes e;
    if (!ReadRsaPublic(pKey, n, e)) {
        return TraceStepFailed(kFn, "EVP_PKEY_get1_RSA", NTE_BAD_KEY);
    }
    const CipherRsaDer::Span aParts[CipherRsaDer::kPublicCount] = {
        CipherRsaDer::Magnitude(n.Data(), n.Size()), CipherRsaDer::Magnitude(e.Data(), e.Size())};
    Bytes der;
    if (!CipherRsaDer::EncodePublicKey(aParts, der)) {
        return TraceStepFailed(kFn, "i2d_RSAPublicKey", NTE_BAD_KEY);
    }
    TraceStepSuccess(kFn, "i2d_RSAPublicKey");
    der.HandOut(ppbyPublicKey, pnPublicKeySize);
    return 0;
}

RESULT Cipher::GetPublicKeyLengthFromRSACert(const unsigned char* pbyCertData, long nCertDataSize,
                                             int* pnModulusSize)
{
    static const char* const kFn = "Cipher::GetPublicKeyLengthFromRSACert";
    CipherCert::ErrorMark mark;
    if (pnModulusSize == nullptr) {
        return TraceStepFailed(kFn, "Check pnPublicKeyLength", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(pX509.get());
    if (pKey == nullptr) {
        return TraceStepFailed(kFn, "X509_get_pubkey", NTE_BAD_DATA);
    }
    Bytes n;
    Bytes e;
    if (!ReadRsaPublic(pKey, n, e)) {
        return TraceStepFailed(kFn, "EVP_PKEY_get1_RSA", NTE_BAD_KEY);
    }
    TraceStepSuccess(kFn, "RSA_size");
    *pnModulusSize = static_cast<int>(n.Size());
    return 0;
}

RESULT Cipher::GetPublicKeyXYFromSM2Cert(const unsigned char* pbyCertData, long nCertDataSize,
                                         unsigned char** ppbyPublicKeyXY, int* pnPublicKeyXYSize)
{
    static const char* const kFn = "Cipher::GetPublicKeyXYFromSM2Cert";
    constexpr int kCoordinateSize = static_cast<int>(CipherSm2Pkey::kScalarSize);
    CipherCert::ErrorMark mark;
    if (ppbyPublicKeyXY == nullptr || pnPublicKeyXYSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyPublicKeyXY", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, NTE_FAIL, pX509)) {
        return ulResult;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(pX509.get());
    if (pKey == nullptr || !IsSm2Key(pKey)) {
        return TraceStepFailed(kFn, "EC_KEY_get0_public_key", NTE_FAIL);
    }
    // The affine coordinates, whatever point form the certificate carries.
    BIGNUM* pRawX = nullptr;
    BIGNUM* pRawY = nullptr;
    const bool bX = EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_EC_PUB_X, &pRawX) == 1;
    BnPtr pX(pRawX);
    const bool bY = EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_EC_PUB_Y, &pRawY) == 1;
    BnPtr pY(pRawY);
    if (!bX || !bY) {
        return TraceStepFailed(kFn, "EC_POINT_get_affine_coordinates", NTE_FAIL);
    }
    Bytes xy;
    if (!xy.Allocate(2 * static_cast<size_t>(kCoordinateSize))) {
        return TraceStepFailed(kFn, "new", NTE_NO_MEMORY);
    }
    if (BN_bn2binpad(pX.get(), xy.Data(), kCoordinateSize) != kCoordinateSize ||
        BN_bn2binpad(pY.get(), xy.Data() + kCoordinateSize, kCoordinateSize) != kCoordinateSize) {
        return TraceStepFailed(kFn, "Check coordinate size", E_FAIL);
    }
    TraceStepSuccess(kFn, "EC_POINT_get_affine_coordinates");
    xy.HandOut(ppbyPublicKeyXY, pnPublicKeyXYSize);
    return 0;
}
