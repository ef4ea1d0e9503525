// PKCS#1 v1.5 signatures over finished digests.
#include <openssl/rsa.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherHeldKey.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/crypto/CipherRsaPkey.h"
#include "core/token/Records.h"

using namespace CipherPkey;

namespace {

// The algorithm ID this table uses for SHA-384; no CALG_ name for it is used here.
constexpr uint32_t kAlgIdSha384 = 0x800D;

// PKCS#1 v1.5 type 1 needs 0x00 0x01, eight 0xFF bytes at least and 0x00
// in front of the encoded digest.
constexpr size_t kPkcs1Overhead = 11;

// One supported digest for signing: its expected hash length, the DigestInfo prefix length, and
// whether it may also be verified.
struct DigestRule {
    uint32_t uAlgID;
    const char* pszDigestName;  // null: the bare digest is signed, no DigestInfo
    size_t nHashSize;
    size_t nDigestInfoPrefix;   // DER bytes in front of the digest in its DigestInfo
    bool bVerifiable;
};

// The DigestInfo prefixes are 18 bytes for MD5, 15 for SHA-1 and 19 for the SHA-2 family.
// CALG_SSL3_SHAMD5 signs a bare 36-byte hash with no DigestInfo, and it is sign-only.
const DigestRule g_aDigestRules[] = {
    {CALG_MD5, "MD5", 16, 18, true},
    {CALG_SHA1, "SHA1", 20, 15, true},
    {CALG_SSL3_SHAMD5, nullptr, 36, 0, false},
    {CALG_SHA_256, "SHA256", 32, 19, true},
    {kAlgIdSha384, "SHA384", 48, 19, true},
    {CALG_SHA_512, "SHA512", 64, 19, true},
};

// A linear search; an unknown ID returns null, which callers report as NTE_BAD_ALGID.
const DigestRule* FindDigestRule(uint32_t uAlgID)
{
    for (const DigestRule& rule : g_aDigestRules) {
        if (rule.uAlgID == uAlgID) {
            return &rule;
        }
    }
    return nullptr;
}

// The smallest modulus in bytes that can hold the padded block. For example, SHA-256 needs 19 + 32
// + 11 = 62 bytes, SHA-512 needs 94, so a 64-byte modulus cannot sign it, and the bare SHA-MD5
// hash needs 47.
size_t MinModulusSize(const DigestRule& rule)
{
    return rule.nDigestInfoPrefix + rule.nHashSize + kPkcs1Overhead;
}

// PKCS#1 v1.5 padding, with the DigestInfo of the rule's digest if it has one.
bool SetUpPadding(EVP_PKEY_CTX* pCtx, const DigestRule& rule, MdPtr& pMd)
{
    // The padding is set before the digest, so a rule with no digest name ends up as plain PKCS#1
    // type 1 over the raw hash.
    if (EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    if (rule.pszDigestName == nullptr) {
        return true;
    }
    // Fetched into the caller's pMd, which stays in scope through the sign or verify call that
    // follows.
    pMd = FetchMd(rule.pszDigestName);
    return pMd && EVP_PKEY_CTX_set_signature_md(pCtx, pMd.get()) == 1;
}

// The rule must exist and be verifiable, and the hash must have exactly the rule's length. Any
// library failure, a mismatched signature included, returns NTE_BAD_SIGNATURE.
RESULT VerifyWithKey(const char* pszFunction, EVP_PKEY* pKey, uint32_t uAlgID, const unsigned char* pbyHashData,
                     int nHashSize, const unsigned char* pbySignature, int nSignatureSize)
{
    const DigestRule* pRule = FindDigestRule(uAlgID);
    if (RESULT r = TraceStepCheck(pszFunction, "Unsupported hash algorithm", pRule != nullptr && pRule->bVerifiable,
                        NTE_BAD_ALGID)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(pszFunction, "Check hash size", static_cast<size_t>(nHashSize) == pRule->nHashSize,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    PkeyCtxPtr pCtx = NewKeyCtx(pKey);
    MdPtr pMd;
    const bool bVerified = pCtx && EVP_PKEY_verify_init(pCtx.get()) == 1 && SetUpPadding(pCtx.get(), *pRule, pMd) &&
                           EVP_PKEY_verify(pCtx.get(), pbySignature, static_cast<size_t>(nSignatureSize),
                                           pbyHashData, static_cast<size_t>(nHashSize)) == 1;
    return TraceStepCheck(pszFunction, "RSA_verify", bVerified, NTE_BAD_SIGNATURE);
}

// The steps after the key is in the library's hands.
RESULT SignWithKey(const char* pszFunction, EVP_PKEY* pKey, int nModulusSize, uint32_t uAlgID, const unsigned char* pbyHashData,
                   int nHashSize, unsigned char* pbySignature, int* pnSignatureSize)
{
    // *pnSignatureSize is in-out: the caller's buffer capacity on entry and the signature length
    // on success.
    const DigestRule* pRule = FindDigestRule(uAlgID);
    if (RESULT r = TraceStepCheck(pszFunction, "Unsupported hash algorithm", pRule != nullptr, NTE_BAD_ALGID)) {
        return r;
    }
    // A capacity of zero or less is reported as NTE_BAD_KEY under the RSA_size label.
    if (RESULT r = TraceStepCheck(pszFunction, "RSA_size", *pnSignatureSize > 0, NTE_BAD_KEY)) {
        return r;
    }
    // The library writes a whole modulus-sized block.
    if (RESULT r = TraceStepCheck(pszFunction, "Check buffer size", *pnSignatureSize >= nModulusSize, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    // Refuses keys too small for the padded digest, for example a 64-byte modulus with SHA-512,
    // which needs 94.
    if (RESULT r = TraceStepCheck(pszFunction, "Check key size", static_cast<size_t>(nModulusSize) >= MinModulusSize(*pRule),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(pszFunction, "Check hash size", static_cast<size_t>(nHashSize) == pRule->nHashSize,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }

    Bytes signature;
    if (!signature.Allocate(static_cast<size_t>(nModulusSize))) {
        return TraceStepCheck(pszFunction, "new", false, NTE_NO_MEMORY);
    }
    size_t nSignatureSize = signature.Size();
    PkeyCtxPtr pCtx = NewKeyCtx(pKey);
    MdPtr pMd;
    // The result must fill the whole modulus-sized buffer; a shorter signature counts as failure.
    const bool bSigned = pCtx && EVP_PKEY_sign_init(pCtx.get()) == 1 && SetUpPadding(pCtx.get(), *pRule, pMd) &&
                         EVP_PKEY_sign(pCtx.get(), signature.Data(), &nSignatureSize, pbyHashData,
                                       static_cast<size_t>(nHashSize)) == 1 &&
                         nSignatureSize == signature.Size();
    if (RESULT r = TraceStepCheck(pszFunction, pRule->pszDigestName == nullptr ? "RSA_private_encrypt" : "RSA_sign", bSigned,
                        NTE_FAIL)) {
        return r;
    }
    // Copied only after success, so on failure the caller's buffer and *pnSignatureSize stay as
    // they were.
    memcpy(pbySignature, signature.Data(), nSignatureSize);
    *pnSignatureSize = static_cast<int>(nSignatureSize);
    return 0;
}

// Both the hash and the signature must be present with a positive size; their lengths are checked
// against the rule later.
RESULT CheckVerifyInputs(const char* pszFunction, const unsigned char* pbyHashData, int nHashSize,
                         const unsigned char* pbySignature, int nSignatureSize)
{
    if (RESULT r = TraceStepCheck(pszFunction, "Check pbyHashData", IsInput(pbyHashData, nHashSize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    return TraceStepCheck(pszFunction, "Check pbySignature", IsInput(pbySignature, nSignatureSize), ERROR_INVALID_PARAMETER);
}

}  // namespace

RESULT Cipher::RSASignHash(const unsigned char* pbyPrivateKey, int nPrivateKeySize, uint32_t uAlgID,
                           const unsigned char* pbyHashData, int nHashSize, unsigned char* pbySignature,
                           int* pnSignatureSize)
{
    // The key is parsed only after the hash and the output buffer have been checked.
    const char* const kFn = __func__;
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPrivateKey", IsInput(pbyPrivateKey, nPrivateKeySize),
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyHashData", IsInput(pbyHashData, nHashSize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbySignature", pbySignature != nullptr && pnSignatureSize != nullptr,
                        ERROR_INVALID_PARAMETER)) {
        return r;
    }
    int nModulusSize = 0;
    PkeyPtr pKey = CipherRsaPkey::PrivateFromDer(pbyPrivateKey, nPrivateKeySize, &nModulusSize);
    if (RESULT r = TraceStepCheck(kFn, "d2i_RSAPrivateKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return SignWithKey(kFn, pKey.get(), nModulusSize, uAlgID, pbyHashData, nHashSize, pbySignature, pnSignatureSize);
}

RESULT Cipher::RSAVerifySignature(const unsigned char* pbyPublicKey, int nPublicKeySize, uint32_t uAlgID,
                                  const unsigned char* pbyHashData, int nHashSize, const unsigned char* pbySignature,
                                  int nSignatureSize)
{
    const char* const kFn = __func__;
    if (RESULT r = TraceStepCheck(kFn, "Check pbyPublicKey", IsInput(pbyPublicKey, nPublicKeySize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = CheckVerifyInputs(kFn, pbyHashData, nHashSize, pbySignature, nSignatureSize)) {
        return r;
    }
    // A null modulus out-pointer, since verification does not size any buffer.
    PkeyPtr pKey = CipherRsaPkey::PublicFromDer(pbyPublicKey, nPublicKeySize, nullptr);
    if (RESULT r = TraceStepCheck(kFn, "d2i_RSAPublicKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return VerifyWithKey(kFn, pKey.get(), uAlgID, pbyHashData, nHashSize, pbySignature, nSignatureSize);
}

// Builds the key straight from the n and e spans with no DER round trip. Empty magnitudes are
// refused before the key is built.
RESULT Cipher::RSAVerifySignature(const unsigned char* pbyN, int nNSize, const unsigned char* pbyE, int nESize,
                                  uint32_t uAlgID, const unsigned char* pbyHashData, int nHashSize,
                                  const unsigned char* pbySignature, int nSignatureSize)
{
    const char* const kFn = __func__;
    if (RESULT r = TraceStepCheck(kFn, "Check pbyN", IsInput(pbyN, nNSize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyE", IsInput(pbyE, nESize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = CheckVerifyInputs(kFn, pbyHashData, nHashSize, pbySignature, nSignatureSize)) {
        return r;
    }
    const CipherRsaDer::Span aParts[CipherRsaDer::kPublicCount] = {
        CipherRsaDer::Magnitude(pbyN, static_cast<size_t>(nNSize)),
        CipherRsaDer::Magnitude(pbyE, static_cast<size_t>(nESize)),
    };
    if (RESULT r = TraceStepCheck(kFn, "BN_bin2bn(n)", aParts[CipherRsaDer::kPubN].nSize != 0, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "BN_bin2bn(e)", aParts[CipherRsaDer::kPubE].nSize != 0, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    PkeyPtr pKey = CipherRsaPkey::PublicFromParts(aParts);
    if (RESULT r = TraceStepCheck(kFn, "d2i_RSAPublicKey", pKey != nullptr, NTE_FAIL)) {
        return r;
    }
    return VerifyWithKey(kFn, pKey.get(), uAlgID, pbyHashData, nHashSize, pbySignature, nSignatureSize);
}

RESULT Cipher::RSASignHash(const CipherHeldKey* pHeldKey, uint32_t uAlgID, const unsigned char* pbyHashData,
                           int nHashSize, unsigned char* pbySignature, int* pnSignatureSize)
{
    const char* const kFn = "Cipher::RSASignHash(held)";
    // Signs with the held key and its stored modulus size, skipping the parse. A held key that is
    // not RSA is rejected.
    if (RESULT r = TraceStepCheck(kFn, "Check pHeldKey", pHeldKey != nullptr && pHeldKey->bIsRSA, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbyHashData", IsInput(pbyHashData, nHashSize), ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = TraceStepCheck(kFn, "Check pbySignature", pbySignature != nullptr && pnSignatureSize != nullptr,
                                  ERROR_INVALID_PARAMETER)) {
        return r;
    }
    return SignWithKey(kFn, pHeldKey->pKey.get(), pHeldKey->nModulusSize, uAlgID, pbyHashData, nHashSize, pbySignature,
                       pnSignatureSize);
}

RESULT Cipher::RSAVerifySignature(const CipherHeldKey* pHeldKey, uint32_t uAlgID, const unsigned char* pbyHashData,
                                  int nHashSize, const unsigned char* pbySignature, int nSignatureSize)
{
    const char* const kFn = "Cipher::RSAVerifySignature(held)";
    // Verifies with the held key, using the same checks and error codes as the DER and component
    // overloads.
    if (RESULT r = TraceStepCheck(kFn, "Check pHeldKey", pHeldKey != nullptr && pHeldKey->bIsRSA, ERROR_INVALID_PARAMETER)) {
        return r;
    }
    if (RESULT r = CheckVerifyInputs(kFn, pbyHashData, nHashSize, pbySignature, nSignatureSize)) {
        return r;
    }
    return VerifyWithKey(kFn, pHeldKey->pKey.get(), uAlgID, pbyHashData, nHashSize, pbySignature, nSignatureSize);
}
