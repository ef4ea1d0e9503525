/*
 * Checks the hash handle against the digests of "abc", and against an SM3-with-Z reference built
 * here from OpenSSL's SM2 curve. It tests the one-shot HashData and the Init, Update and Final
 * sequence, along with Duplicate, DuplicateContext, SetData and DestroyContext. The refusal codes
 * for bad arguments are covered, as is the state rule: after Final, both Final and Update fail
 * until a new Init. SetUp initializes Cipher and TearDown uninitializes it around each test.
 */
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "core/crypto/Cipher.h"
#include "core/objects/HashHandle.h"
#include "core/token/Records.h"
#include "support/TestBytes.h"

namespace {
// Views a C string's characters as unsigned bytes.
const uint8_t* TextBytes(const char* psz)
{
    return reinterpret_cast<const uint8_t*>(psz);
}

// X || Y of an SM2 public key whose X begins with a zero byte (the point
// need not be on the curve for the digest).
const std::vector<uint8_t> kPubKey = [] {
    // v[i] is i*7 modulo 256, e.g. v[36] = 252 and v[37] = 3. The first 32 bytes are X, which
    // therefore starts with v[0] = 0.
    std::vector<uint8_t> v(64);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<uint8_t>(i * 7);
    }
    return v;
}();

// SM3(Z || message) computed here from the curve of OpenSSL, with the
// default identity: Z = SM3(ENTL || ID || a || b || xG || yG || X || Y).
std::string ReferenceSm3WithZ(const std::vector<uint8_t>& vtrXY, const std::string& strMessage)
{
    // Both objects are owned with their free functions, so every return path releases them.
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> pGroup(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> pBnCtx(BN_CTX_new(), BN_CTX_free);
    if (!pGroup || !pBnCtx) {
        return "<no SM2 curve>";
    }
    // The BIGNUMs are borrowed from the context frame until BN_CTX_end. Once BN_CTX_get fails,
    // later calls also return null, so checking only pGy covers all five.
    BN_CTX_start(pBnCtx.get());
    BIGNUM* pP = BN_CTX_get(pBnCtx.get());
    BIGNUM* pA = BN_CTX_get(pBnCtx.get());
    BIGNUM* pB = BN_CTX_get(pBnCtx.get());
    BIGNUM* pGx = BN_CTX_get(pBnCtx.get());
    BIGNUM* pGy = BN_CTX_get(pBnCtx.get());
    // ENTL is the identity length in bits as two big-endian bytes: 16 characters times 8 is 128.
    std::vector<uint8_t> vtrZInput = {0x00, 0x80};  // ENTL: 128 bits
    const std::string strId = "1234567812345678";
    vtrZInput.insert(vtrZInput.end(), strId.begin(), strId.end());
    bool bOk = pGy != nullptr && EC_GROUP_get_curve(pGroup.get(), pP, pA, pB, pBnCtx.get()) == 1 &&
               EC_POINT_get_affine_coordinates(pGroup.get(), EC_GROUP_get0_generator(pGroup.get()), pGx, pGy,
                                               pBnCtx.get()) == 1;
    // p is only filled because EC_GROUP_get_curve demands it; Z takes a, b and the generator. Each
    // value is padded to 32 big-endian bytes so leading zeros are kept. The input is 2 + 16 + 4*32
    // + 64 = 210 bytes.
    for (const BIGNUM* pValue : {pA, pB, pGx, pGy}) {
        uint8_t by[32];
        bOk = bOk && BN_bn2binpad(pValue, by, sizeof(by)) == 32;
        vtrZInput.insert(vtrZInput.end(), by, by + sizeof(by));
    }
    // This ends the frame, which invalidates the BIGNUMs; their bytes are already copied into
    // vtrZInput.
    BN_CTX_end(pBnCtx.get());
    if (!bOk) {
        return "<no SM2 curve>";
    }
    vtrZInput.insert(vtrZInput.end(), vtrXY.begin(), vtrXY.end());
    uint8_t byZ[32];
    unsigned int nLen = 0;
    // Z is the SM3 digest of the 210 bytes; the result is SM3(Z || message), returned as hex.
    EVP_Digest(vtrZInput.data(), vtrZInput.size(), byZ, &nLen, EVP_sm3(), nullptr);
    std::vector<uint8_t> vtrE(byZ, byZ + sizeof(byZ));
    vtrE.insert(vtrE.end(), strMessage.begin(), strMessage.end());
    uint8_t byE[32];
    EVP_Digest(vtrE.data(), vtrE.size(), byE, &nLen, EVP_sm3(), nullptr);
    return ToHex(byE, sizeof(byE));
}

class HashHandleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Cipher::CipherInitialize(), 0u); }
    void TearDown() override { Cipher::CipherUninitialize(); }

    // X is the first 32 bytes of kPubKey and Y the next 32, used only when bUseZ is set. The
    // digest is freed with delete[], and an empty string is returned when none came back.
    static std::string OneShot(uint32_t ulAlgId, bool bUseZ, const char* pszText)
    {
        uint8_t* pbyDigest = nullptr;
        int nLen = 0;
        EXPECT_EQ(HashHandle::HashData(ulAlgId, kPubKey.data(), kPubKey.data() + 32, bUseZ,
                                       TextBytes(pszText), static_cast<long>(strlen(pszText)),
                                       &pbyDigest, &nLen),
                  0u);
        std::string strHex = pbyDigest ? ToHex(pbyDigest, static_cast<size_t>(nLen)) : "";
        delete[] pbyDigest;
        return strHex;
    }
};

TEST_F(HashHandleTest, HashDataGivesTheDigestOfEachId)
{
    // Each row holds the expected digest of "abc". The CALG_SSL3_SHAMD5 row is the MD5 row
    // followed by the SHA-1 row.
    const struct {
        uint32_t ulAlgId;
        const char* pszDigest;
    } cases[] = {
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CALG_SSL3_SHAMD5,
         "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CALG_SHA_512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {CALG_SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ulAlgId);
        EXPECT_EQ(OneShot(c.ulAlgId, false, "abc"), c.pszDigest);
        // HashLength counts bytes, half the hex length, e.g. 36 for the combined MD5 and SHA-1.
        EXPECT_EQ(HashHandle::HashLength(c.ulAlgId) * 2, static_cast<int>(strlen(c.pszDigest)));
    }
    // With Z: SM3 over Z || message, and a leading zero in X is no obstacle.
    ASSERT_EQ(kPubKey[0], 0);
    EXPECT_EQ(OneShot(CALG_SM3, true, "abc"), ReferenceSm3WithZ(kPubKey, "abc"));
}

TEST_F(HashHandleTest, HashDataRefusesBadArguments)
{
    uint8_t* pbyDigest = nullptr;
    // nLen starts at -3 so the test can see that no refused call writes the length. A null, zero,
    // negative or above-INT_MAX input, or a null output pointer, gives ERROR_INVALID_PARAMETER;
    // IDs without a digest give NTE_BAD_ALGID.
    int nLen = -3;
    const struct {
        uint32_t ulAlgId;
        const uint8_t* pbyData;
        long nDataLen;
        uint8_t** ppbyOut;
        RESULT ulExpected;
    } cases[] = {
        {CALG_SHA1, nullptr, 3, &pbyDigest, ERROR_INVALID_PARAMETER},
        {CALG_SHA1, TextBytes("abc"), 0, &pbyDigest, ERROR_INVALID_PARAMETER},
        {CALG_SHA1, TextBytes("abc"), -1, &pbyDigest, ERROR_INVALID_PARAMETER},
        {CALG_SHA1, TextBytes("abc"), static_cast<long>(INT_MAX) + 1, &pbyDigest,
         ERROR_INVALID_PARAMETER},
        {CALG_SHA1, TextBytes("abc"), 3, nullptr, ERROR_INVALID_PARAMETER},
        {0x800D, TextBytes("abc"), 3, &pbyDigest, NTE_BAD_ALGID},
        {CALG_DES, TextBytes("abc"), 3, &pbyDigest, NTE_BAD_ALGID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ulAlgId << " " << c.nDataLen);
        // The key coordinates are null here; they are not needed without Z.
        EXPECT_EQ(HashHandle::HashData(c.ulAlgId, nullptr, nullptr, false, c.pbyData, c.nDataLen,
                                       c.ppbyOut, &nLen),
                  c.ulExpected);
    }
    // SM3 with Z needs both coordinates.
    EXPECT_EQ(HashHandle::HashData(CALG_SM3, nullptr, kPubKey.data(), true, TextBytes("abc"), 3,
                                   &pbyDigest, &nLen),
              ERROR_INVALID_PARAMETER);
    // No refused call allocated a digest.
    EXPECT_EQ(pbyDigest, nullptr);
    EXPECT_EQ(nLen, -3);
}

TEST_F(HashHandleTest, InitRefusesIdsWithoutDigest)
{
    for (uint32_t ulAlgId : {0x800Du, 0u, 0x8001u, CALG_RC4, CALG_RSA_SIGN}) {
        SCOPED_TRACE(testing::Message() << std::hex << ulAlgId);
        HashHandle hash;
        EXPECT_EQ(hash.Init(ulAlgId), NTE_BAD_ALGID);
        // A refused Init leaves no digest context behind.
        EXPECT_EQ(hash.m_pHashCtx, nullptr);
    }
}

TEST_F(HashHandleTest, FinalTwiceKeepsTheFirstDigest)
{
    HashHandle hash;
    ASSERT_EQ(hash.Init(CALG_SHA1), 0u);
    ASSERT_EQ(hash.Update(TextBytes("abc"), 3), 0u);
    ASSERT_EQ(hash.Final(), 0u);
    EXPECT_TRUE(hash.m_bFinal);
    // After Final, both a second Final and a further Update report NTE_BAD_HASH_STATE, and the
    // stored SHA-1 digest is unchanged.
    EXPECT_EQ(hash.Final(), NTE_BAD_HASH_STATE);
    EXPECT_EQ(hash.Update(TextBytes("more"), 4), NTE_BAD_HASH_STATE);
    EXPECT_EQ(ToHex(hash.m_pbyHashData, static_cast<size_t>(hash.nHashLen)), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // A new Init starts over.
    ASSERT_EQ(hash.Init(CALG_MD5), 0u);
    // Init clears m_bFinal and sets the length for the new algorithm: 16 bytes for MD5.
    EXPECT_FALSE(hash.m_bFinal);
    EXPECT_EQ(hash.nHashLen, 16);
    ASSERT_EQ(hash.Update(TextBytes("abc"), 3), 0u);
    ASSERT_EQ(hash.Final(), 0u);
    EXPECT_EQ(ToHex(hash.m_pbyHashData, static_cast<size_t>(hash.nHashLen)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(HashHandleTest, UpdateChecksItsArguments)
{
    HashHandle hash;
    // Before Init, Update reports an invalid parameter rather than a bad state.
    EXPECT_EQ(hash.Update(TextBytes("abc"), 3), ERROR_INVALID_PARAMETER);  // not started
    ASSERT_EQ(hash.Init(CALG_SHA_256), 0u);
    EXPECT_EQ(hash.Update(nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(hash.Update(TextBytes("abc"), -1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(hash.Update(TextBytes("abc"), static_cast<long>(INT_MAX) + 1), ERROR_INVALID_PARAMETER);
    // A zero-length Update is accepted and adds nothing: the result is SHA-256 of "abc" alone.
    EXPECT_EQ(hash.Update(TextBytes("abc"), 0), 0u);
    ASSERT_EQ(hash.Update(TextBytes("abc"), 3), 0u);
    ASSERT_EQ(hash.Final(), 0u);
    EXPECT_EQ(ToHex(hash.m_pbyHashData, static_cast<size_t>(hash.nHashLen)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(HashHandleTest, DuplicateRunsAnIndependentCopy)
{
    const struct {
        uint32_t ulAlgId;
        bool bUseZ;
    } cases[] = {{CALG_MD5, false},     {CALG_SHA1, false},    {CALG_SSL3_SHAMD5, false},
                 {CALG_SHA_256, false}, {CALG_SHA_512, false}, {CALG_SM3, false},
                 {CALG_SM3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ulAlgId << " Z " << c.bUseZ);
        HashHandle original;
        // The copy held another digest before; it is replaced.
        HashHandle copy;
        // The copy starts with a different algorithm (SHA-512 for the SSL3_SHAMD5 case,
        // SSL3_SHAMD5 otherwise), so Duplicate must replace its algorithm, length and context.
        ASSERT_EQ(copy.Init(c.ulAlgId == CALG_SSL3_SHAMD5 ? CALG_SHA_512 : CALG_SSL3_SHAMD5), 0u);
        ASSERT_EQ(original.Init(c.ulAlgId, kPubKey.data(), kPubKey.data() + 32, c.bUseZ), 0u);
        ASSERT_EQ(original.Update(TextBytes("ab"), 2), 0u);
        // The copy is taken after "ab". Each side then gets a different last byte, so the original
        // must give the digest of "abc" and the copy that of "abx", which shows that the two share
        // no context.
        ASSERT_EQ(original.Duplicate(&copy), 0u);
        EXPECT_EQ(copy.m_ulAlgId, c.ulAlgId);
        EXPECT_EQ(copy.nHashLen, original.nHashLen);
        ASSERT_EQ(original.Update(TextBytes("c"), 1), 0u);
        ASSERT_EQ(copy.Update(TextBytes("x"), 1), 0u);
        ASSERT_EQ(original.Final(), 0u);
        ASSERT_EQ(copy.Final(), 0u);
        EXPECT_EQ(ToHex(original.m_pbyHashData, static_cast<size_t>(original.nHashLen)),
                  OneShot(c.ulAlgId, c.bUseZ, "abc"));
        EXPECT_EQ(ToHex(copy.m_pbyHashData, static_cast<size_t>(copy.nHashLen)), OneShot(c.ulAlgId, c.bUseZ, "abx"));
    }
}

TEST_F(HashHandleTest, DuplicateOfAFinishedDigestIsFinished)
{
    HashHandle original;
    HashHandle copy;
    ASSERT_EQ(original.Init(CALG_SHA1), 0u);
    ASSERT_EQ(original.Update(TextBytes("abc"), 3), 0u);
    ASSERT_EQ(original.Final(), 0u);
    // Duplicating a finished digest copies both the digest and the finished state, so the copy
    // refuses Final.
    ASSERT_EQ(original.Duplicate(&copy), 0u);
    EXPECT_TRUE(copy.m_bFinal);
    EXPECT_EQ(ToHex(copy.m_pbyHashData, static_cast<size_t>(copy.nHashLen)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(copy.Final(), NTE_BAD_HASH_STATE);

    HashHandle unstarted;
    // An unstarted source or a null target is refused.
    EXPECT_EQ(unstarted.Duplicate(&copy), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(original.Duplicate(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(HashHandleTest, DuplicateContextNeedsTheSameAlgorithm)
{
    HashHandle source;
    HashHandle sameAlg;
    HashHandle otherAlg;
    ASSERT_EQ(source.Init(CALG_SSL3_SHAMD5), 0u);
    ASSERT_EQ(sameAlg.Init(CALG_SSL3_SHAMD5), 0u);
    ASSERT_EQ(otherAlg.Init(CALG_SHA1), 0u);
    ASSERT_EQ(source.Update(TextBytes("abc"), 3), 0u);
    // DuplicateContext copies only the running context into a handle already initialized with the
    // same algorithm; a different algorithm gives NTE_BAD_ALGID.
    EXPECT_EQ(source.DuplicateContext(&otherAlg), NTE_BAD_ALGID);
    EXPECT_EQ(source.DuplicateContext(nullptr), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(source.DuplicateContext(&sameAlg), 0u);
    // sameAlg had no Update of its own, yet it finishes with the digest of "abc".
    ASSERT_EQ(sameAlg.Final(), 0u);
    EXPECT_EQ(ToHex(sameAlg.m_pbyHashData, static_cast<size_t>(sameAlg.nHashLen)),
              OneShot(CALG_SSL3_SHAMD5, false, "abc"));
}

TEST_F(HashHandleTest, SetDataMarksTheDigestFinished)
{
    HashHandle hash;
    // SetData takes no length, so the test supplies 20 bytes, the SHA-1 digest length.
    const std::vector<uint8_t> vtrDigest(20, 0xAB);
    // Refused before Init; a null digest is also refused and does not mark the digest finished.
    EXPECT_EQ(hash.SetData(vtrDigest.data()), ERROR_INVALID_PARAMETER);  // not started
    ASSERT_EQ(hash.Init(CALG_SHA1), 0u);
    EXPECT_EQ(hash.SetData(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(hash.m_bFinal);
    ASSERT_EQ(hash.SetData(vtrDigest.data()), 0u);
    EXPECT_TRUE(hash.m_bFinal);
    EXPECT_EQ(std::vector<uint8_t>(hash.m_pbyHashData, hash.m_pbyHashData + 20), vtrDigest);
    // A digest given through SetData counts as finished, so Final is refused.
    EXPECT_EQ(hash.Final(), NTE_BAD_HASH_STATE);
}

TEST_F(HashHandleTest, DestroyContextReleasesOnce)
{
    HashHandle hash;
    ASSERT_EQ(hash.Init(CALG_SSL3_SHAMD5), 0u);
    // A null context is refused and the handle's own context is kept.
    EXPECT_EQ(hash.DestroyContext(nullptr), ERROR_INVALID_PARAMETER);
    // Destroying the handle's own context clears m_pHashCtx.
    ASSERT_EQ(hash.DestroyContext(hash.m_pHashCtx), 0u);
    EXPECT_EQ(hash.m_pHashCtx, nullptr);
    // Without a context nothing more is digested; the destructor does not
    // release the context a second time.
    EXPECT_EQ(hash.Update(TextBytes("abc"), 3), ERROR_INVALID_PARAMETER);
    // With no context, Final also reports an invalid parameter.
    EXPECT_EQ(hash.Final(), ERROR_INVALID_PARAMETER);
}
}  // namespace
