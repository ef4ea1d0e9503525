// C_UnwrapKey: a key pair sent encrypted under the token's exchange key
// replaces that pair; a bad envelope changes nothing, on disk or in memory.
#include <climits>

#include "ObjectEntryFixture.h"

namespace {

class UnwrapTest : public ObjectEntryFixture {
protected:
    std::vector<KeySetContainer> KeySet() const override
    {
        return {{"abc", KEY_TYPE_RSA, false, true, false}, {"sm2box", KEY_TYPE_SM2, false, true, false}};
    }
    Tmpl UnwrapTmpl(const std::string& strID, CK_BBOOL byToken = CK_TRUE, const std::string& strLabel = "unwrapped")
    {
        Tmpl t;
        t.Class(CKO_PRIVATE_KEY).Bool(CKA_TOKEN, byToken).Bool(CKA_PRIVATE, CK_TRUE).Bool(CKA_DECRYPT, CK_TRUE);
        t.Text(CKA_ID, strID).Text(CKA_LABEL, strLabel);
        return t;
    }
    Bytes Sm2ExchangeKey() const { return Written("sm2box").stExchange.vtrPublicKey; }
    Bytes RsaExchangeKey() const { return Written("abc").stExchange.vtrPublicKey; }
};

TEST_F(UnwrapTest, Sm2PairReplacesTheExchangePair)
{
    const Handles vtrPublic = FindByID(CKO_PUBLIC_KEY, "sm2box#2");
    ASSERT_EQ(vtrPublic.size(), 1u);
    const Handles vtrPrivate = FindByID(CKO_PRIVATE_KEY, "sm2box#2");
    ASSERT_EQ(vtrPrivate.size(), 1u);
    const TestPair stNew = NewSm2Pair();
    Tmpl t = UnwrapTmpl("sm2box#2", CK_FALSE);
    CK_OBJECT_HANDLE hKey = 0;
    ASSERT_EQ(Unwrap(CKM_SM2_CRYPT, Sm2Envelope(Sm2ExchangeKey(), Sm2Plain(stNew)), t, &hKey), CKR_OK);
    // The same entry as before.
    EXPECT_EQ(hKey, vtrPrivate[0]);
    // The loaded public key object follows the new key.
    const Bytes vtrX = Value(vtrPublic[0], CKA_SM2_X);
    EXPECT_EQ(vtrX, Bytes(stNew.vtrPublic.begin(), stNew.vtrPublic.begin() + 32));
    // The container decides: a token container is written at once, even
    // for a template that says CKA_TOKEN false.
    std::unique_ptr<Container> pStored = StoredContainer("sm2box");
    ASSERT_TRUE(pStored);
    EXPECT_EQ(Bytes(pStored->m_stExchangeKey.PublicKey.pbData,
                    pStored->m_stExchangeKey.PublicKey.pbData + pStored->m_stExchangeKey.PublicKey.cbData),
              stNew.vtrPublic);
    // The new private key decrypts what is encrypted to the new public key.
    Bytes vtrPlain = BytesOf("to the new key");
    unsigned char* pbyCipher = nullptr;
    int nCipher = 0;
    ASSERT_EQ(Cipher::SM2Encrypt(vtrPlain.data(), static_cast<int>(vtrPlain.size()), stNew.vtrPublic.data(), 32,
                                 stNew.vtrPublic.data() + 32, 32, &pbyCipher, &nCipher),
              0u);
    Bytes vtrCipher(pbyCipher, pbyCipher + nCipher);
    delete[] pbyCipher;
    CK_MECHANISM mech = {CKM_SM2_CRYPT, nullptr, 0};
    ASSERT_EQ(p11->C_DecryptInit(m_hRW, &mech, hKey), CKR_OK);
    Bytes vtrBack(vtrCipher.size());
    CK_ULONG ulBack = vtrBack.size();
    ASSERT_EQ(p11->C_Decrypt(m_hRW, vtrCipher.data(), vtrCipher.size(), vtrBack.data(), &ulBack), CKR_OK);
    vtrBack.resize(ulBack);
    EXPECT_EQ(vtrBack, vtrPlain);
}

// An RSA pair of another size: the public key object, loaded before, and
// without a label in the file, reports the new key and its size.
TEST_F(UnwrapTest, RsaPairOfAnotherSizeUpdatesThePublicKeyObject)
{
    Damage("abc", AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY_LABEL, {});
    ASSERT_FALSE(HasFatalFailure());
    m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    LogIn(m_hRW);
    const Handles vtrPublic = FindByID(CKO_PUBLIC_KEY, "abc#2");
    ASSERT_EQ(vtrPublic.size(), 1u);
    EXPECT_EQ(UlongValue(vtrPublic[0], CKA_MODULUS_BITS), 1024u);
    const TestPair stNew = NewRsaPair(2048);
    Tmpl t = UnwrapTmpl("abc#2");
    CK_OBJECT_HANDLE hKey = 0;
    ASSERT_EQ(Unwrap(CKM_RSA_PKCS, RsaEnvelope(RsaExchangeKey(), stNew.vtrPrivate), t, &hKey), CKR_OK);
    EXPECT_EQ(UlongValue(vtrPublic[0], CKA_MODULUS_BITS), 2048u);
    std::unique_ptr<Container> pStored = StoredContainer("abc");
    ASSERT_TRUE(pStored);
    EXPECT_EQ(Bytes(pStored->m_stExchangeKey.PublicKey.pbData,
                    pStored->m_stExchangeKey.PublicKey.pbData + pStored->m_stExchangeKey.PublicKey.cbData),
              stNew.vtrPublic);
    const Bytes vtrLabel = Value(hKey, CKA_LABEL);
    EXPECT_EQ(std::string(vtrLabel.begin(), vtrLabel.end()), "unwrapped");
}

// An envelope that gives no key pair of the exchange key is refused with
// 0x110 and changes nothing: not the file, not the objects, and no unsaved
// field reaches the disk with the next write.
TEST_F(UnwrapTest, BadEnvelopesChangeNothing)
{
    const Handles vtrPublic = FindByID(CKO_PUBLIC_KEY, "sm2box#2");
    ASSERT_EQ(vtrPublic.size(), 1u);
    const Bytes vtrX = Value(vtrPublic[0], CKA_SM2_X);
    const Bytes vtrStored = ContainerBytes("sm2box");
    const TestPair stNew = NewSm2Pair();
    const TestPair stOther = NewSm2Pair();
    Bytes vtrShort = Sm2Plain(stNew);
    vtrShort.pop_back();
    Bytes vtrLong = Sm2Plain(stNew);
    vtrLong.push_back(0);
    Bytes vtrMismatch = stNew.vtrPublic;
    vtrMismatch.insert(vtrMismatch.end(), stOther.vtrPrivate.begin(), stOther.vtrPrivate.end());
    Bytes vtrZero = stNew.vtrPublic;
    vtrZero.insert(vtrZero.end(), 32, 0);
    // n - 1 of the SM2 curve: no usable key.
    Bytes vtrNMinus1 = stNew.vtrPublic;
    const Bytes vtrN1 = FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    vtrNMinus1.insert(vtrNMinus1.end(), vtrN1.begin(), vtrN1.end());
    struct Case {
        const char* pszName;
        Bytes vtrWrapped;
    };
    const Case aCases[] = {
        {"95 bytes", Sm2Envelope(Sm2ExchangeKey(), vtrShort)},
        {"97 bytes", Sm2Envelope(Sm2ExchangeKey(), vtrLong)},
        {"X || Y not d * G", Sm2Envelope(Sm2ExchangeKey(), vtrMismatch)},
        {"d = 0", Sm2Envelope(Sm2ExchangeKey(), vtrZero)},
        {"d = n - 1", Sm2Envelope(Sm2ExchangeKey(), vtrNMinus1)},
        {"to another key", Sm2Envelope(stOther.vtrPublic, Sm2Plain(stNew))},
        {"not DER", Bytes(120, 0x04)},
    };
    for (const Case& c : aCases) {
        Tmpl t = UnwrapTmpl("sm2box#2");
        CK_OBJECT_HANDLE hKey = 0x99;
        EXPECT_EQ(Unwrap(CKM_SM2_CRYPT, c.vtrWrapped, t, &hKey), CKR_WRAPPED_KEY_INVALID) << c.pszName;
        EXPECT_EQ(hKey, 0x99u) << c.pszName;
        EXPECT_EQ(ContainerBytes("sm2box"), vtrStored) << c.pszName;
        EXPECT_EQ(Value(vtrPublic[0], CKA_SM2_X), vtrX) << c.pszName;
    }
    // The next saving write into the container stores the old exchange key.
    GeneratePair(CKK_SM2, "sm2box#1");
    std::unique_ptr<Container> pStored = StoredContainer("sm2box");
    ASSERT_TRUE(pStored);
    EXPECT_EQ(Bytes(pStored->m_stExchangeKey.PublicKey.pbData,
                    pStored->m_stExchangeKey.PublicKey.pbData + pStored->m_stExchangeKey.PublicKey.cbData),
              Sm2ExchangeKey());
    // The old key still decrypts: the slot kept its pair.
    const TestPair stAgain = NewSm2Pair();
    Tmpl t = UnwrapTmpl("sm2box#2");
    EXPECT_EQ(Unwrap(CKM_SM2_CRYPT, Sm2Envelope(Sm2ExchangeKey(), Sm2Plain(stAgain)), t), CKR_OK);
}

TEST_F(UnwrapTest, ArgumentAndContainerFaults)
{
    Bytes vtrWrapped = Sm2Envelope(Sm2ExchangeKey(), Sm2Plain(NewSm2Pair()));
    Tmpl t = UnwrapTmpl("sm2box#2");
    CK_MECHANISM mech = {CKM_SM2_CRYPT, nullptr, 0};
    CK_OBJECT_HANDLE hKey = 0x99;
    // 64 bits kept: 0x100000010 would be read as 16 bytes.
    EXPECT_EQ(p11->C_UnwrapKey(m_hRW, &mech, 0, vtrWrapped.data(), 0x100000010UL, t.data(), t.size(), &hKey),
              CKR_WRAPPED_KEY_LEN_RANGE);
    EXPECT_EQ(p11->C_UnwrapKey(m_hRW, &mech, 0, vtrWrapped.data(), static_cast<CK_ULONG>(INT_MAX) + 1, t.data(),
                               t.size(), &hKey),
              CKR_WRAPPED_KEY_LEN_RANGE);
    Tmpl tMissing = UnwrapTmpl("nobox#2");
    EXPECT_EQ(Unwrap(CKM_SM2_CRYPT, vtrWrapped, tMissing, &hKey), CKR_FUNCTION_FAILED);
    EXPECT_EQ(Unwrap(CKM_SM3, vtrWrapped, t, &hKey), CKR_MECHANISM_INVALID);
    // A secret-key template (what pkcs11-tool --unwrap sends).
    Tmpl tSecret;
    tSecret.Class(CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_DES3).Text(CKA_ID, "sm2box#2");
    EXPECT_EQ(Unwrap(CKM_SM2_CRYPT, vtrWrapped, tSecret, &hKey), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(hKey, 0x99u);
}

}  // namespace
