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

// Two BIGNUM parameters of a key, both asked for; false unless both are
// there.
bool ReadBnParams(EVP_PKEY* pKey, const char* pszFirst, const char* pszSecond, BnPtr& pFirst, BnPtr& pSecond)
{
    // Both reads are attempted and both results adopted even when the first fails, so any BIGNUM
    // the library returns is freed by the BnPtr holding it.
    BIGNUM* pRawFirst = nullptr;
    BIGNUM* pRawSecond = nullptr;
    const bool bFirst = EVP_PKEY_get_bn_param(pKey, pszFirst, &pRawFirst) == 1;
    pFirst.reset(pRawFirst);
    const bool bSecond = EVP_PKEY_get_bn_param(pKey, pszSecond, &pRawSecond) == 1;
    pSecond.reset(pRawSecond);
    return bFirst && bSecond;
}

// n and e of an RSA key as minimal big-endian bytes.
bool ReadRsaPublic(EVP_PKEY* pKey, Bytes& n, Bytes& e)
{
    // Any key the library does not identify as RSA is refused before its parameters are asked for.
    if (!EVP_PKEY_is_a(pKey, "RSA")) {
        return false;
    }
    BnPtr pN;
    BnPtr pE;
    // An empty byte form for n or e is refused as well, so callers get two non-empty magnitudes.
    return ReadBnParams(pKey, OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, pN, pE) &&
           CipherPkey::BnToBytes(pN.get(), n) && CipherPkey::BnToBytes(pE.get(), e) && n.Size() != 0 &&
           e.Size() != 0;
}

// n and e of a certificate's RSA key; ulDecodeFailure is the code for a
// certificate that does not decode.
RESULT ReadCertRsaPublic(const char* pszFunction, const unsigned char* pbyCertData, long nCertDataSize,
                         RESULT ulDecodeFailure, Bytes& n, Bytes& e)
{
    X509Ptr pX509;
    if (RESULT ulResult =
            CipherCert::CheckAndDecode(pszFunction, pbyCertData, nCertDataSize, ulDecodeFailure, pX509)) {
        return ulResult;
    }
    // The key is borrowed from the certificate: it must not be freed and lives only as long as
    // pX509.
    EVP_PKEY* pKey = X509_get0_pubkey(pX509.get());
    if (pKey == nullptr) {
        return TraceStepFailed(pszFunction, "X509_get_pubkey", NTE_BAD_DATA);
    }
    if (!ReadRsaPublic(pKey, n, e)) {
        return TraceStepFailed(pszFunction, "EVP_PKEY_get1_RSA", NTE_BAD_KEY);
    }
    return 0;
}

// An SM2 key is a provider key of its own type; an EC key on the SM2 curve
// is taken too, any other curve is not.
bool IsSm2Key(EVP_PKEY* pKey)
{
    if (EVP_PKEY_is_a(pKey, "SM2")) {
        return true;
    }
    // A group name longer than the 31 characters this buffer holds makes the read fail, so such a
    // key is refused rather than compared cut short.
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
    Bytes n;
    Bytes e;
    if (RESULT ulResult = ReadCertRsaPublic(kFn, pbyCertData, nCertDataSize, NTE_BAD_DATA, n, e)) {
        return ulResult;
    }
    // n comes before e, the field order of the PKCS#1 RSAPublicKey sequence.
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
    Bytes n;
    Bytes e;
    // Here E_FAIL is the code for a certificate that does not decode, where the DER key function
    // above uses NTE_BAD_DATA.
    if (RESULT ulResult = ReadCertRsaPublic(kFn, pbyCertData, nCertDataSize, E_FAIL, n, e)) {
        return ulResult;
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
    // A missing key, or one that is neither SM2 nor EC on the SM2 curve, ends here.
    if (pKey == nullptr || !IsSm2Key(pKey)) {
        return TraceStepFailed(kFn, "EC_KEY_get0_public_key", NTE_FAIL);
    }
    // The affine coordinates, whatever point form the certificate carries.
    BnPtr pX;
    BnPtr pY;
    if (!ReadBnParams(pKey, OSSL_PKEY_PARAM_EC_PUB_X, OSSL_PKEY_PARAM_EC_PUB_Y, pX, pY)) {
        return TraceStepFailed(kFn, "EC_POINT_get_affine_coordinates", NTE_FAIL);
    }
    Bytes xy;
    // Room for X then Y, each exactly kCoordinateSize bytes.
    if (!xy.Allocate(2 * static_cast<size_t>(kCoordinateSize))) {
        return TraceStepFailed(kFn, "new", NTE_NO_MEMORY);
    }
    // BN_bn2binpad left-pads with zeros, so a coordinate one byte shorter than kCoordinateSize
    // gets one leading zero byte; a coordinate too long for the width gives -1 and is refused.
    if (BN_bn2binpad(pX.get(), xy.Data(), kCoordinateSize) != kCoordinateSize ||
        BN_bn2binpad(pY.get(), xy.Data() + kCoordinateSize, kCoordinateSize) != kCoordinateSize) {
        return TraceStepFailed(kFn, "Check coordinate size", E_FAIL);
    }
    TraceStepSuccess(kFn, "EC_POINT_get_affine_coordinates");
    // What is handed out is X then Y, each padded to kCoordinateSize.
    xy.HandOut(ppbyPublicKeyXY, pnPublicKeyXYSize);
    return 0;
}
