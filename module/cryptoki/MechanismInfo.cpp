/*
 * Answers C_GetMechanismInfo from a fixed table of 21 rows. Each row pairs a mechanism type with
 * the CK_MECHANISM_INFO reported for it: minimum key size, maximum key size and flags.
 * FindMechanismInfo scans the table in order and copies out the first row whose type matches.
 */
#include "module/cryptoki/MechanismInfo.h"

#include "core/token/VendorDefines.h"

namespace {

// One table entry; stInfo is copied out whole.
struct _mechanismInfoRow {
    CK_MECHANISM_TYPE ulType;
    CK_MECHANISM_INFO stInfo;
};

// RSA moduli of 1024, 2048 and 4096 bits; SM2 keys of 256 bits. DES and
// triple DES keys in bytes (8; 16 or 24), RC4 keys in bits (128 only), as
// PKCS#11 counts them. Digests take no key.
constexpr CK_ULONG kRsaMinBits = 1024;
constexpr CK_ULONG kRsaMaxBits = 4096;
constexpr CK_ULONG kSm2Bits = 256;
constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kEncryptDecrypt = CKF_ENCRYPT | CKF_DECRYPT;

// Each type appears once, so the row order does not change any lookup.
constexpr _mechanismInfoRow kMechanismInfo[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {kRsaMinBits, kRsaMaxBits, CKF_GENERATE_KEY_PAIR}},
    {CKM_RSA_PKCS, {kRsaMinBits, kRsaMaxBits, kEncryptDecrypt | kSignVerify | CKF_UNWRAP}},
    {CKM_MD5_RSA_PKCS, {kRsaMinBits, kRsaMaxBits, kSignVerify}},
    {CKM_SHA1_RSA_PKCS, {kRsaMinBits, kRsaMaxBits, kSignVerify}},
    {CKM_SHA256_RSA_PKCS, {kRsaMinBits, kRsaMaxBits, kSignVerify}},
    {CKM_SHA512_RSA_PKCS, {kRsaMinBits, kRsaMaxBits, kSignVerify}},
    {CKM_RC4, {128, 128, kEncryptDecrypt}},
    {CKM_DES_ECB, {8, 8, kEncryptDecrypt}},
    {CKM_DES_CBC, {8, 8, kEncryptDecrypt}},
    {CKM_DES3_ECB, {16, 24, kEncryptDecrypt}},
    {CKM_DES3_CBC, {16, 24, kEncryptDecrypt}},
    {CKM_MD5, {0, 0, CKF_DIGEST}},
    {CKM_SHA_1, {0, 0, CKF_DIGEST}},
    {CKM_SHA256, {0, 0, CKF_DIGEST}},
    {CKM_SHA384, {0, 0, CKF_DIGEST}},
    {CKM_SHA512, {0, 0, CKF_DIGEST}},
    {CKM_SM2_CRYPT, {kSm2Bits, kSm2Bits, kEncryptDecrypt | CKF_UNWRAP}},
    {CKM_SM2_SIGN, {kSm2Bits, kSm2Bits, kSignVerify}},
    {CKM_SM2_SM3_SIGN, {kSm2Bits, kSm2Bits, kSignVerify}},
    {CKM_SM3, {0, 0, CKF_DIGEST}},
    {CKM_SM2_KEY_PAIR_GEN, {kSm2Bits, kSm2Bits, CKF_GENERATE_KEY_PAIR}},
};

}  // namespace

// Example: CKM_SHA256_RSA_PKCS yields {1024, 4096, CKF_SIGN | CKF_VERIFY}, while
// CKM_SHA384_RSA_PKCS is not listed and returns false.
bool FindMechanismInfo(CK_MECHANISM_TYPE ulType, CK_MECHANISM_INFO* pInfo)
{
    for (const _mechanismInfoRow& stRow : kMechanismInfo) {
        if (stRow.ulType == ulType) {
            *pInfo = stRow.stInfo;
            return true;
        }
    }
    // pInfo is left untouched when no row matches. On a match it is written without a null test,
    // so callers must pass a valid pointer.
    return false;
}
