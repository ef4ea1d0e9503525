// Signatures made by private key objects, judged by the openssl tool and
// the library's own verification.
#include <climits>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "KeyFixture.h"
#include "core/crypto/Cipher.h"
#include "core/objects/HashHandle.h"

namespace {

// The 16-byte ASCII identity that Z is computed from. VerifiesWithZ passes its length as 16, and
// the openssl command line names the same value as distid.
const char kDistId[] = "1234567812345678";

// One-shot SHA-256, always 32 bytes.
Bytes Sha256(const Bytes& v)
{
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(v.data(), v.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

EVP_PKEY* Sm2PublicKey(const Bytes& vtrXY)
{
    // Turns the 64-byte X || Y into the uncompressed point 0x04 || X || Y (65 bytes) and builds an
    // SM2 public key from it through OpenSSL's fromdata interface. If fromdata fails, null is
    // returned, which the batch test checks. The caller frees the key with EVP_PKEY_free.
    unsigned char abyPoint[65] = {0x04};
    memcpy(abyPoint + 1, vtrXY.data(), 64);
    OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
    OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pKey = nullptr;
    EVP_PKEY_fromdata_init(pCtx);
    EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_PUBLIC_KEY, pParams);
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuilder);
    return pKey;
}

// SM2 with SM3 and the default identity, as strict verifiers check it.
bool VerifiesWithZ(EVP_PKEY* pKey, const Bytes& vtrData, const Bytes& vtrSignature)
{
    // The identity is set on a key context, which is attached to the digest context before
    // DigestVerifyInit. The verify then computes Z from the identity and the key and checks SM3(Z
    // || data). The attached context stays the caller's to free, which is why EVP_PKEY_CTX_free is
    // called separately.
    EVP_MD_CTX* pMdCtx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pKey, nullptr);
    EVP_PKEY_CTX_set1_id(pCtx, kDistId, 16);
    EVP_MD_CTX_set_pkey_ctx(pMdCtx, pCtx);
    const bool bOk = EVP_DigestVerifyInit(pMdCtx, nullptr, EVP_sm3(), nullptr, pKey) == 1 &&
                     EVP_DigestVerify(pMdCtx, vtrSignature.data(), vtrSignature.size(), vtrData.data(),
                                      vtrData.size()) == 1;
    EVP_MD_CTX_free(pMdCtx);
    EVP_PKEY_CTX_free(pCtx);
    return bOk;
}

// Both INTEGERs of a DER SM2 signature in minimal form.
bool IntegersMinimal(const Bytes& v)
{
    // The outer SEQUENCE must use a one-byte length equal to the rest of the buffer. SM2
    // signatures are at most 72 bytes, so short form is the only form expected.
    if (v.size() < 2 || v[0] != 0x30 || v[1] != v.size() - 2) {
        return false;
    }
    size_t nAt = 2;
    for (int i = 0; i < 2; ++i) {
        // Each INTEGER needs tag 0x02, a non-zero short-form length, and content that lies inside
        // the buffer.
        if (nAt + 2 > v.size() || v[nAt] != 0x02) {
            return false;
        }
        const size_t nLen = v[nAt + 1];
        const uint8_t* p = v.data() + nAt + 2;
        if (nLen == 0 || nAt + 2 + nLen > v.size()) {
            return false;
        }
        // A leading 0x00 is allowed only in front of a byte with its top bit set. So 00 80 passes
        // and 00 7F is a needless zero, while a first byte of 0x80 or more without the zero reads
        // as negative.
        if (nLen > 1 && p[0] == 0x00 && (p[1] & 0x80) == 0) {
            return false;  // needless leading zero
        }
        if ((p[0] & 0x80) != 0) {
            return false;  // negative
        }
        nAt += 2 + nLen;
    }
    // Any bytes left after the second INTEGER fail the check.
    return nAt == v.size();
}

class PrivateKeySignTest : public KeyFixture {
protected:
    // The buffer is always 512 bytes. nCapacity is only the length the call is told, and the
    // vector is cut to the length that SignHash reports.
    Bytes SignHash(PrivateKeyHandle* pKey, uint32_t uAlgID, const Bytes& vtrData, bool bUseZ, long nCapacity = 512)
    {
        Bytes vtrSignature(512);
        long nLen = nCapacity;
        EXPECT_EQ(pKey->SignHash(uAlgID, vtrData.data(), static_cast<long>(vtrData.size()), vtrSignature.data(), &nLen,
                                 bUseZ),
                  0u);
        vtrSignature.resize(static_cast<size_t>(nLen));
        return vtrSignature;
    }
};

TEST_F(PrivateKeySignTest, RsaSignaturesOfBothKeySpecsVerifyWithOpenssl)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    const ClearPair stSign = MakePair(KEY_TYPE_RSA, 0);
    const ClearPair stExchange = MakePair(KEY_TYPE_RSA, 1);
    StorePair(pContainer, AT_SIGNATURE, stSign);
    StorePair(pContainer, AT_KEYEXCHANGE, stExchange);
    const Bytes vtrData(3000, 'd');
    WriteFile(Scratch("data"), vtrData);
    for (int nKeySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
        PrivateKeyHandle* pKey = AttachKey(pContainer, nKeySpec);
        const ClearPair& stPair = nKeySpec == AT_SIGNATURE ? stSign : stExchange;
        WriteRsaPublicPem(stPair.pub, Scratch("pub.pem"));

        // SignHash hashes the 3000 bytes with SHA-256 itself. The tool then checks the result as a
        // PKCS#1 v1.5 SHA-256 signature of the same file.
        WriteFile(Scratch("sig"), SignHash(pKey, CALG_SHA_256, vtrData, false));
        EXPECT_TRUE(RunTool("openssl dgst -sha256 -verify " + Scratch("pub.pem") + " -signature " + Scratch("sig") + " " +
                        Scratch("data")));

        // The same through a given digest.
        const Bytes vtrDigest = Sha256(vtrData);
        Bytes vtrSignature(256);
        long nLen = 256;
        // SignData takes the ready 32-byte digest instead. It must give a 256-byte signature that
        // the tool accepts for the same data.
        ASSERT_EQ(pKey->SignData(CALG_SHA_256, vtrDigest.data(), 32, vtrSignature.data(), &nLen), 0u);
        EXPECT_EQ(nLen, 256);
        WriteFile(Scratch("sig"), vtrSignature);
        EXPECT_TRUE(RunTool("openssl dgst -sha256 -verify " + Scratch("pub.pem") + " -signature " + Scratch("sig") + " " +
                        Scratch("data")));
    }
    // None of the signings raised a PIN prompt.
    EXPECT_EQ(PinPrompt::Calls(), 0);
}

TEST_F(PrivateKeySignTest, Sm2SignaturesOfBothKeySpecsVerifyWithOpenssl)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const Bytes vtrData(777, 'm');
    WriteFile(Scratch("data"), vtrData);
    for (int nKeySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
        const ClearPair stPair = MakePair(KEY_TYPE_SM2);
        StorePair(pContainer, nKeySpec, stPair);
        PrivateKeyHandle* pKey = AttachKey(pContainer, nKeySpec);
        WriteSm2PublicPem(stPair.pub, Scratch("sm2pub.pem"));
        // bUseZ true pairs with -rawin -digest sm3 and distid. The tool hashes Z || data itself,
        // so both sides must compute the same Z.
        WriteFile(Scratch("sig"), SignHash(pKey, CALG_SM3, vtrData, true));
        EXPECT_TRUE(RunTool("openssl pkeyutl -verify -pubin -inkey " + Scratch("sm2pub.pem") +
                        " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + Scratch("data") + " -sigfile " +
                        Scratch("sig")));
    }
}

TEST_F(PrivateKeySignTest, Sm2BatchVerifiesAndEveryIntegerIsMinimal)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stPair = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    EVP_PKEY* pPublic = Sm2PublicKey(stPair.pub);
    ASSERT_NE(pPublic, nullptr);
    const Bytes vtrData = {'b', 'a', 't', 'c', 'h'};
    int nShort = 0;
    // Makes 2000 signatures, each checked for minimal DER and verified with Z. Two full 32-byte
    // integers without sign padding make 2 + 34 + 34 = 70 bytes, so a signature below 70 needs an
    // integer stored in fewer bytes. nShort > 0 shows that such short values occurred and were
    // encoded minimally.
    for (int i = 0; i < 2000; ++i) {
        const Bytes vtrSignature = SignHash(pKey, CALG_SM3, vtrData, true);
        ASSERT_TRUE(IntegersMinimal(vtrSignature)) << Hex(vtrSignature);
        ASSERT_TRUE(VerifiesWithZ(pPublic, vtrData, vtrSignature)) << Hex(vtrSignature);
        nShort += vtrSignature.size() < 70 ? 1 : 0;
    }
    EVP_PKEY_free(pPublic);
    // r or s below 2^248 turns up about once in 128 signatures.
    EXPECT_GT(nShort, 0);
}

TEST_F(PrivateKeySignTest, Sm2WithoutZSignsTheSm3OfTheDataAlone)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stPair = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    const Bytes vtrData(100, 'z');
    const Bytes vtrSignature = SignHash(pKey, CALG_SM3, vtrData, false);

    // Verify e = SM3(data) directly, without Z.
    Bytes vtrE(32);
    unsigned int n = 0;
    // EVP_PKEY_verify on an SM2 key checks the signature against the given 32 bytes as the digest,
    // with no Z step. That check must pass and the Z-based check must fail, which shows that bUseZ
    // false signs SM3(data) alone.
    EVP_Digest(vtrData.data(), vtrData.size(), vtrE.data(), &n, EVP_sm3(), nullptr);
    EVP_PKEY* pPublic = Sm2PublicKey(stPair.pub);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pPublic, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(pCtx), 1);
    EXPECT_EQ(EVP_PKEY_verify(pCtx, vtrSignature.data(), vtrSignature.size(), vtrE.data(), 32), 1);
    EVP_PKEY_CTX_free(pCtx);
    EXPECT_FALSE(VerifiesWithZ(pPublic, vtrData, vtrSignature));
    EVP_PKEY_free(pPublic);
}

TEST_F(PrivateKeySignTest, CapacityAndLengthRules)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_SM2));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    uint8_t abyData[8] = {};
    uint8_t abySignature[80] = {};
    struct Case {
        long nDataLen;
        long nCapacity;
        RESULT ulExpected;
    } aCases[] = {
        {8, 71, E_FAIL},                          // below 72, nothing signed
        {8, -1, ERROR_INVALID_PARAMETER},         // a negative count
        {-8, 72, ERROR_INVALID_PARAMETER},        // a negative data length
        {static_cast<long>(INT_MAX) + 1, 72, ERROR_INVALID_PARAMETER},  // never narrowed
        {8, static_cast<long>(INT_MAX) + 5, 0},   // a large capacity is just large
        {8, 72, 0},
    };
    // Failing cases must leave nLen at the given capacity. A success may be anywhere from 8 bytes,
    // the smallest DER with two one-byte INTEGERs (2 + 3 + 3), up to 72. The 80-byte buffer covers
    // 72 bytes even when the stated capacity is far larger.
    for (const Case& c : aCases) {
        long nLen = c.nCapacity;
        EXPECT_EQ(pKey->SignHash(CALG_SM3, abyData, c.nDataLen, abySignature, &nLen, true), c.ulExpected)
            << c.nDataLen << " " << c.nCapacity;
        if (c.ulExpected != 0) {
            EXPECT_EQ(nLen, c.nCapacity);
        } else {
            EXPECT_GE(nLen, 8);
            EXPECT_LE(nLen, 72);
        }
    }
    // A 32-byte value for SignData, and the algorithm rules.
    long nLen = 72;
    // SignData requires a 32-byte digest, so 8 bytes with SM3 are refused. m_nKeyType is then
    // overwritten to reach the RSA branch and a key type of 0, and both answer NTE_BAD_ALGID here.
    EXPECT_EQ(pKey->SignData(CALG_SM3, abyData, 8, abySignature, &nLen), ERROR_INVALID_PARAMETER);
    pKey->m_nKeyType = KEY_TYPE_RSA;
    EXPECT_EQ(pKey->SignData(CALG_SHA_256, abyData, 8, abySignature, &nLen), NTE_BAD_ALGID);
    pKey->m_nKeyType = 0;
    EXPECT_EQ(pKey->SignData(CALG_SHA_256, abyData, 8, abySignature, &nLen), NTE_BAD_ALGID);
}

TEST_F(PrivateKeySignTest, RsaBufferBelowTheModulusIsRefusedBeforeSigning)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_RSA));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    Bytes vtrDigest(32, 1);
    Bytes vtrSignature(256);
    // 255 is one short of the 256-byte modulus, so the call fails with E_FAIL. HoldsOpenKey
    // staying false shows that the sealed key was not opened for this call.
    long nLen = 255;
    EXPECT_EQ(pKey->SignData(CALG_SHA_256, vtrDigest.data(), 32, vtrSignature.data(), &nLen), E_FAIL);
    EXPECT_FALSE(pKey->HoldsOpenKey());
    nLen = 256;
    // An RSA key does not accept SM3.
    EXPECT_EQ(pKey->SignData(CALG_SM3, vtrDigest.data(), 32, vtrSignature.data(), &nLen), NTE_BAD_ALGID);
}

TEST_F(PrivateKeySignTest, WithoutAVerifiedPinTheKeyStaysShut)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_SM2));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    // With the PIN marked unverified, signing raises the prompt once. A null answer fails with
    // E_FAIL, leaves nLen unchanged and leaves no key held.
    m_pToken->m_bPINNotVerified = true;
    PinPrompt::Answer(nullptr);
    uint8_t abyData[4] = {};
    uint8_t abySignature[72];
    long nLen = 72;
    EXPECT_EQ(pKey->SignHash(CALG_SM3, abyData, 4, abySignature, &nLen, true), E_FAIL);
    EXPECT_EQ(PinPrompt::Calls(), 1);
    EXPECT_EQ(nLen, 72);
    EXPECT_FALSE(pKey->HoldsOpenKey());

    // The prompt's right PIN opens it (and the key is held from then on).
    PinPrompt::Answer(kDefaultPIN);
    // Given the default PIN, the prompt opens the key, and the object keeps it.
    EXPECT_EQ(pKey->SignHash(CALG_SM3, abyData, 4, abySignature, &nLen, true), 0u);
    EXPECT_EQ(PinPrompt::Calls(), 1);
    EXPECT_TRUE(pKey->HoldsOpenKey());
}

}  // namespace
