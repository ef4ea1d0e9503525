// Keys held by the library between operations, and the pair checks run
// before a key from outside is stored.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "PkeyTestUtil.h"
#include "core/crypto/Cipher.h"
#include "core/token/Records.h"

namespace {

// Lets a unique_ptr return held keys through Cipher::ReleaseHeldKey, which RefusesWhatIsNoKey
// shows also accepts null.
struct HeldKeyRelease {
    void operator()(CipherHeldKey* p) const { Cipher::ReleaseHeldKey(p); }
};
using HeldKeyPtr = std::unique_ptr<CipherHeldKey, HeldKeyRelease>;

// Takes a DER RSA private key. On failure the EXPECT records it and the returned pointer holds
// null, which the tests then assert against.
HeldKeyPtr HoldRsa(const Buf& priv)
{
    CipherHeldKey* p = nullptr;
    EXPECT_EQ(Cipher::HoldRSAPrivateKey(priv.data(), static_cast<int>(priv.size()), &p), 0u);
    return HeldKeyPtr(p);
}

// d is the raw SM2 private scalar; RefusesWhatIsNoKey shows that any length other than 32 is
// refused.
HeldKeyPtr HoldSm2(const Buf& d)
{
    CipherHeldKey* p = nullptr;
    EXPECT_EQ(Cipher::HoldSM2PrivateKey(d.data(), static_cast<int>(d.size()), &p), 0u);
    return HeldKeyPtr(p);
}

class HeldKeyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Cipher::CipherInitialize(), 0u); }
    void TearDown() override { Cipher::CipherUninitialize(); }
};

TEST_F(HeldKeyTest, RsaHeldKeySignsAndDecryptsLikeTheStoredForm)
{
    const RsaPair pair = CipherRsaPair(2048);
    HeldKeyPtr pKey = HoldRsa(pair.priv);
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(Cipher::HeldKeyBits(pKey.get()), 2048);
    const Buf hash = OsslDigest("SHA256", BufOf("held"));
    // A 2048-bit modulus gives 256-byte signatures.
    Buf fromHeld(256);
    Buf fromDer(256);
    int nHeld = 256;
    int nDer = 256;
    // The same hash is signed once through the held key and once through the DER overload.
    ASSERT_EQ(Cipher::RSASignHash(pKey.get(), CALG_SHA_256, hash.data(), 32, fromHeld.data(), &nHeld), 0u);
    ASSERT_EQ(Cipher::RSASignHash(pair.priv.data(), static_cast<int>(pair.priv.size()), CALG_SHA_256, hash.data(), 32,
                                  fromDer.data(), &nDer),
              0u);
    EXPECT_EQ(fromHeld, fromDer) << "PKCS#1 v1.5 signatures are deterministic";
    // 255 is one byte short of the 256 the signature needs, so the size check must refuse it.
    nHeld = 255;
    EXPECT_EQ(Cipher::RSASignHash(pKey.get(), CALG_SHA_256, hash.data(), 32, fromHeld.data(), &nHeld),
              ERROR_INVALID_PARAMETER);

    unsigned char* pbyCipher = nullptr;
    int nCipher = 0;
    ASSERT_EQ(Cipher::RSAEncrypt(pair.pub.data(), static_cast<int>(pair.pub.size()), hash.data(), 32, &pbyCipher,
                                 &nCipher, 1),
              0u);
    const Buf cipher = TakeBuf(pbyCipher, nCipher);
    unsigned char* pbyPlain = nullptr;
    int nPlain = 0;
    // Decrypting with the held key must give back the 32-byte hash that was encrypted with the
    // public DER.
    ASSERT_EQ(Cipher::RSADecrypt(pKey.get(), cipher.data(), nCipher, &pbyPlain, &nPlain, 1), 0u);
    EXPECT_EQ(TakeBuf(pbyPlain, nPlain), hash);
}

TEST_F(HeldKeyTest, Sm2HeldKeySignsAndDecrypts)
{
    const Sm2Pair pair = CipherSm2Pair();
    HeldKeyPtr pKey = HoldSm2(pair.d);
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(Cipher::HeldKeyBits(pKey.get()), 256);
    const Buf e = OsslSm3(BufOf("e"));
    // r and s take 32 bytes each, and nRS receives the length written.
    Buf rs(64);
    int nRS = 0;
    ASSERT_EQ(Cipher::SM2SignHash(pKey.get(), e.data(), 32, rs.data(), &nRS), 0u);
    // The signature is checked against the 64-byte public X || Y of the same pair, not against the
    // held key.
    EXPECT_EQ(Cipher::SM2VerifySignature(e.data(), 32, pair.xy.data(), 64, rs.data(), 64, true), 0u);

    const Buf message = BufOf("to the held key");
    unsigned char* pbyCipher = nullptr;
    int nCipher = 0;
    // The public point goes in as X at xy[0] and Y at xy[32], 32 bytes each.
    ASSERT_EQ(Cipher::SM2Encrypt(message.data(), static_cast<int>(message.size()), pair.xy.data(), 32,
                                 pair.xy.data() + 32, 32, &pbyCipher, &nCipher),
              0u);
    const Buf cipher = TakeBuf(pbyCipher, nCipher);
    unsigned char* pbyPlain = nullptr;
    int nPlain = 0;
    ASSERT_EQ(Cipher::SM2Decrypt(pKey.get(), cipher.data(), nCipher, &pbyPlain, &nPlain), 0u);
    EXPECT_EQ(TakeBuf(pbyPlain, nPlain), message);

    // Keys are not interchangeable across families.
    EXPECT_EQ(Cipher::RSASignHash(pKey.get(), CALG_SHA_256, e.data(), 32, rs.data(), &nRS), ERROR_INVALID_PARAMETER);
}

TEST_F(HeldKeyTest, RefusesWhatIsNoKey)
{
    CipherHeldKey* p = nullptr;
    const Buf zero(32, 0);
    // A zero scalar is no valid SM2 private key, so the 32-byte length passes and building the key
    // fails with NTE_FAIL. With 31 bytes the length check fails first.
    EXPECT_EQ(Cipher::HoldSM2PrivateKey(zero.data(), 32, &p), NTE_FAIL);
    EXPECT_EQ(Cipher::HoldSM2PrivateKey(zero.data(), 31, &p), ERROR_INVALID_PARAMETER);
    const Buf junk = BufOf("not a DER key");
    EXPECT_EQ(Cipher::HoldRSAPrivateKey(junk.data(), static_cast<int>(junk.size()), &p), NTE_FAIL);
    // No refused call wrote the output pointer.
    EXPECT_EQ(p, nullptr);
    // Releasing null must simply return.
    Cipher::ReleaseHeldKey(nullptr);
}

TEST_F(HeldKeyTest, Sm2PairCheck)
{
    const Sm2Pair pair = CipherSm2Pair();
    const Sm2Pair other = CipherSm2Pair();
    EXPECT_EQ(Cipher::CheckSM2KeyPair(pair.d.data(), 32, pair.xy.data(), 64), 0u);
    // A well-formed point that belongs to another pair is refused with NTE_BAD_DATA, not with an
    // argument error.
    EXPECT_EQ(Cipher::CheckSM2KeyPair(pair.d.data(), 32, other.xy.data(), 64), NTE_BAD_DATA);
    Buf swapped = pair.xy;
    // Exchanging X and Y makes a different 64-byte value, which must not pass as this pair's
    // public key.
    std::swap_ranges(swapped.begin(), swapped.begin() + 32, swapped.begin() + 32);
    EXPECT_EQ(Cipher::CheckSM2KeyPair(pair.d.data(), 32, swapped.data(), 64), NTE_BAD_DATA);
    // The lengths must be exactly 32 and 64; one byte short is an argument error, not a mismatch.
    EXPECT_EQ(Cipher::CheckSM2KeyPair(pair.d.data(), 31, pair.xy.data(), 64), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::CheckSM2KeyPair(pair.d.data(), 32, pair.xy.data(), 63), ERROR_INVALID_PARAMETER);
}

TEST_F(HeldKeyTest, RsaPairwiseCheck)
{
    const RsaPair pair = CipherRsaPair(1024);
    EXPECT_EQ(Cipher::CheckRSAKeyPair(pair.priv.data(), static_cast<int>(pair.priv.size())), 0u);
    // Another key's d beside this key's n, e, p, q and CRT values.
    const RsaPair other = CipherRsaPair(1024);
    unsigned char* apby[8] = {};
    int an[8] = {};
    // The eighth output is d, as the later call that asks only for the last pair shows. The first
    // seven values are kept for rebuilding.
    ASSERT_EQ(Cipher::GetRSAPrivateKeyParameter(pair.priv.data(), static_cast<int>(pair.priv.size()), &apby[0], &an[0],
                                                &apby[1], &an[1], &apby[2], &an[2], &apby[3], &an[3], &apby[4], &an[4],
                                                &apby[5], &an[5], &apby[6], &an[6], &apby[7], &an[7]),
              0u);
    unsigned char* pbyD = nullptr;
    int nD = 0;
    ASSERT_EQ(Cipher::GetRSAPrivateKeyParameter(other.priv.data(), static_cast<int>(other.priv.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, &pbyD, &nD),
              0u);
    unsigned char* pbyMixed = nullptr;
    int nMixed = 0;
    // Rebuilds a DER key from this pair's first seven values and the other key's d. The structure
    // stays well formed, but d does not belong to n and e.
    ASSERT_EQ(Cipher::ConstructRSAPrivateKeyData(apby[0], an[0], apby[1], an[1], apby[2], an[2], apby[3], an[3],
                                                 apby[4], an[4], apby[5], an[5], apby[6], an[6], pbyD, nD, &pbyMixed,
                                                 &nMixed),
              0u);
    const Buf mixed = TakeBuf(pbyMixed, nMixed);
    EXPECT_EQ(Cipher::CheckRSAKeyPair(mixed.data(), static_cast<int>(mixed.size())), NTE_BAD_DATA);
    // All eight outputs, this pair's own d included, are the caller's to free.
    for (unsigned char* p : apby) {
        delete[] p;
    }
    delete[] pbyD;
    const Buf junk = BufOf("junk");
    // Input that is no DER key at all gives NTE_BAD_DATA here, where HoldRSAPrivateKey gives
    // NTE_FAIL.
    EXPECT_EQ(Cipher::CheckRSAKeyPair(junk.data(), 4), NTE_BAD_DATA);
}

}  // namespace
