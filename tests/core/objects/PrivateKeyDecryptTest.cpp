// Decryption by private key objects of what the openssl tool encrypted, and
// the one answer every bad RSA padding gets.
#include <climits>
#include <memory>

#include <openssl/rand.h>

#include "KeyFixture.h"
#include "core/crypto/Cipher.h"
#include "core/encoding/NodeEx.h"

namespace {

// The library's SM2 ciphertext, SEQUENCE { x1, y1, C3, C2 }, as
// C1 || C3 || C2 with x1 and y1 left-padded to 32 bytes.
Bytes Sm2DerToRaw(const Bytes& vtrDer)
{
    // Parses the tool's DER ciphertext into a node tree and hands the root to a unique_ptr at
    // once, so the tree is freed on every way out of the function, including after a failed
    // EXPECT.
    NodeEx* pRoot = nullptr;
    EXPECT_EQ(DecodeASN1MemoryEx(vtrDer.data(), vtrDer.size(), &pRoot), 0u);
    std::unique_ptr<NodeEx> pOwned(pRoot);
    EXPECT_EQ(pRoot->children.size(), 4u);
    Bytes vtrRaw;
    // Children 0 and 1 are the INTEGERs x1 and y1. DER puts a 0x00 in front when the top bit is
    // set and drops leading zero bytes, so each value is trimmed to at most 32 bytes and then
    // left-padded to exactly 32. A 33-byte x1 starting with 00 loses that byte, and a 31-byte y1
    // gains one zero. C1 comes out as 64 bytes with no point prefix.
    for (int i = 0; i < 2; ++i) {
        const NodeEx* pNode = pRoot->children[static_cast<size_t>(i)];
        Bytes v(pNode->GetValue(), pNode->GetValue() + pNode->valueLength);
        while (v.size() > 32 && v[0] == 0) {
            v.erase(v.begin());
        }
        vtrRaw.insert(vtrRaw.end(), 32 - v.size(), 0);
        vtrRaw.insert(vtrRaw.end(), v.begin(), v.end());
    }
    // Children 2 and 3, the OCTET STRINGs C3 and C2, are copied as they are, giving 64 + 32 +
    // message length bytes.
    for (int i : {2, 3}) {
        const NodeEx* pNode = pRoot->children[static_cast<size_t>(i)];
        vtrRaw.insert(vtrRaw.end(), pNode->GetValue(), pNode->GetValue() + pNode->valueLength);
    }
    return vtrRaw;
}

class PrivateKeyDecryptTest : public KeyFixture {
protected:
    // Wraps AsymDecrypt so that every test also checks the failure contract. On success the
    // array-new block is copied out and freed. On failure the out pointer must still be null and
    // the length still the -1 sentinel, so a refused decryption writes neither out-parameter.
    RESULT Decrypt(PrivateKeyHandle* pKey, const Bytes& vtrCipher, Bytes& vtrPlain)
    {
        uint8_t* pbyPlain = nullptr;
        int nPlain = -1;
        const RESULT ulResult =
            pKey->AsymDecrypt(vtrCipher.data(), static_cast<long>(vtrCipher.size()), &pbyPlain, &nPlain);
        if (ulResult == 0) {
            vtrPlain.assign(pbyPlain, pbyPlain + nPlain);
            delete[] pbyPlain;
        } else {
            EXPECT_EQ(pbyPlain, nullptr);
            EXPECT_EQ(nPlain, -1);
        }
        return ulResult;
    }
};

TEST_F(PrivateKeyDecryptTest, OpensRsaCiphertextsOfTheOpensslTool)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    const ClearPair stPair = MakePair(KEY_TYPE_RSA, 1);
    StorePair(pContainer, AT_KEYEXCHANGE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    WriteRsaPublicPem(stPair.pub, Scratch("pub.pem"));
    // The sizes are one byte, a middle size, and 245 = 256 - 11, the largest message that PKCS#1
    // v1.5 padding fits into the 256-byte blocks these tests use.
    for (size_t nSize : {1u, 24u, 245u}) {
        Bytes vtrMessage(nSize);
        RAND_bytes(vtrMessage.data(), static_cast<int>(nSize));
        WriteFile(Scratch("m"), vtrMessage);
        ASSERT_TRUE(RunTool("openssl pkeyutl -encrypt -pubin -inkey " + Scratch("pub.pem") +
                        " -pkeyopt rsa_padding_mode:pkcs1 -in " + Scratch("m") + " -out " + Scratch("c")));
        Bytes vtrPlain;
        ASSERT_EQ(Decrypt(pKey, ReadFile(Scratch("c")), vtrPlain), 0u);
        EXPECT_EQ(vtrPlain, vtrMessage);
    }
}

TEST_F(PrivateKeyDecryptTest, EveryBadRsaPaddingGivesOneCode)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    const ClearPair stPair = MakePair(KEY_TYPE_RSA, 1);
    StorePair(pContainer, AT_KEYEXCHANGE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    // Encryption blocks made by hand and encrypted raw.
    auto Block = [](uint8_t byType, size_t nPadding, size_t nMessage) {
        // Builds 00, the type byte, nPadding bytes of 0x5A, a 00 separator and nMessage bytes of
        // 0x11, then inserts more 0x5A right after the type byte to reach 256. Block(0x02, 8, 16)
        // is 27 bytes before the fill, so 229 bytes are inserted and the padding string ends up
        // 237 bytes long.
        Bytes v = {0x00, byType};
        v.insert(v.end(), nPadding, 0x5A);
        v.push_back(0x00);
        v.insert(v.end(), nMessage, 0x11);
        v.insert(v.begin() + 2, 256 - v.size(), 0x5A);  // pad up to the modulus length
        return v;
    };
    struct Case {
        const char* pszName;
        Bytes vtrBlock;
        RESULT ulExpected;
    } aCases[] = {
        {"good", Block(0x02, 8, 16), 0},
        {"second byte 0x01", Block(0x01, 8, 16), NTE_BAD_KEY},
        {"padding string of 7", Bytes(), NTE_BAD_KEY},
        {"padding without a message", Block(0x02, 8, 0), NTE_BAD_KEY},
        {"no separator", Bytes(), NTE_BAD_KEY},
    };
    // 00 02, seven non-zero bytes, 00, then the message fills the rest.
    aCases[2].vtrBlock = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 0x00};
    // Case 2 has only seven padding bytes before its separator, one under the PKCS#1 minimum of
    // eight; the 0x33 fill becomes its message.
    aCases[2].vtrBlock.resize(256, 0x33);
    aCases[4].vtrBlock = {0x00, 0x02};
    // Case 4 follows 00 02 with 254 bytes of 0x44, so there is no zero separator anywhere. The
    // case "padding without a message" instead puts the separator in the last byte, which leaves
    // an empty message.
    aCases[4].vtrBlock.resize(256, 0x44);
    for (const Case& c : aCases) {
        // Every block must be exactly the modulus length. Every case except "good" must fail with
        // the same NTE_BAD_KEY.
        ASSERT_EQ(c.vtrBlock.size(), 256u) << c.pszName;
        unsigned char* pbyCipher = nullptr;
        int nCipher = 0;
        ASSERT_EQ(Cipher::RSAEncrypt(stPair.pub.data(), static_cast<int>(stPair.pub.size()), c.vtrBlock.data(), 256,
                                     &pbyCipher, &nCipher, 3),
                  0u);
        Bytes vtrCipher(pbyCipher, pbyCipher + nCipher);
        delete[] pbyCipher;
        Bytes vtrPlain;
        EXPECT_EQ(Decrypt(pKey, vtrCipher, vtrPlain), c.ulExpected) << c.pszName;
    }
}

TEST_F(PrivateKeyDecryptTest, OpensSm2CiphertextsInBothOrders)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stPair = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_KEYEXCHANGE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    WriteSm2PublicPem(stPair.pub, Scratch("sm2pub.pem"));
    const Bytes vtrMessage = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'x'};
    WriteFile(Scratch("m"), vtrMessage);
    ASSERT_TRUE(RunTool("openssl pkeyutl -encrypt -pubin -inkey " + Scratch("sm2pub.pem") + " -in " + Scratch("m") +
                    " -out " + Scratch("c")));
    const Bytes vtrRaw = Sm2DerToRaw(ReadFile(Scratch("c")));
    // 96 is the 64 bytes of C1 plus the 32-byte C3, so the 8-byte message makes 104 bytes.
    ASSERT_EQ(vtrRaw.size(), vtrMessage.size() + 96);
    Bytes vtrPlain;
    ASSERT_EQ(Decrypt(pKey, vtrRaw, vtrPlain), 0u);
    EXPECT_EQ(vtrPlain, vtrMessage);

    // Moves C2 ahead of C3 to build C1 || C2 || C3: bytes 0..64, then 96..end, then 64..96. The
    // key must open this order too.
    Bytes vtrC1C2C3(vtrRaw.begin(), vtrRaw.begin() + 64);
    vtrC1C2C3.insert(vtrC1C2C3.end(), vtrRaw.begin() + 96, vtrRaw.end());
    vtrC1C2C3.insert(vtrC1C2C3.end(), vtrRaw.begin() + 64, vtrRaw.begin() + 96);
    vtrPlain.clear();
    ASSERT_EQ(Decrypt(pKey, vtrC1C2C3, vtrPlain), 0u);
    EXPECT_EQ(vtrPlain, vtrMessage);

    Bytes vtrTampered = vtrRaw;
    // In C1 || C3 || C2 the last byte belongs to C2, so flipping its low bit must make decryption
    // fail with NTE_FAIL.
    vtrTampered.back() ^= 1;
    EXPECT_EQ(Decrypt(pKey, vtrTampered, vtrPlain), NTE_FAIL);
}

TEST_F(PrivateKeyDecryptTest, ArgumentChecks)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_KEYEXCHANGE, MakePair(KEY_TYPE_SM2));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    uint8_t aby[100] = {};
    uint8_t* pbyPlain = nullptr;
    int nPlain = 0;
    EXPECT_EQ(pKey->AsymDecrypt(nullptr, 100, &pbyPlain, &nPlain), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->AsymDecrypt(aby, 0, &pbyPlain, &nPlain), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->AsymDecrypt(aby, -100, &pbyPlain, &nPlain), ERROR_INVALID_PARAMETER);
    // INT_MAX + 1 is refused rather than narrowed to int. After all five refusals, pbyPlain is
    // still null.
    EXPECT_EQ(pKey->AsymDecrypt(aby, static_cast<long>(INT_MAX) + 1, &pbyPlain, &nPlain), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->AsymDecrypt(aby, 100, nullptr, &nPlain), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pbyPlain, nullptr);
}

}  // namespace
