// RSA and SM2 through the module: public-key encryption, private-key
// decryption, their length reports and the keys init accepts.
#include <cstring>

#include "CryptFixture.h"
#include "core/storage/Container.h"

namespace {

// Looks up the exchange pairs of both containers once after Start; tests that need the signature
// pairs find those themselves.
class KeyPairCryptTest : public CryptFixture {
protected:
    // pfnBeforeStart is passed through so that a test can rewrite container fields before
    // C_Initialize; a fatal failure in Start stops Load before the lookups.
    void Load(void (*pfnBeforeStart)() = nullptr)
    {
        Start(pfnBeforeStart);
        ASSERT_FALSE(HasFatalFailure());
        m_hRsaPub = KeyObject(CKO_PUBLIC_KEY, "rsa#2");
        m_hRsaPri = KeyObject(CKO_PRIVATE_KEY, "rsa#2");
        m_hSm2Pub = KeyObject(CKO_PUBLIC_KEY, "sm2#2");
        m_hSm2Pri = KeyObject(CKO_PRIVATE_KEY, "sm2#2");
    }

    CK_OBJECT_HANDLE m_hRsaPub = 0;
    CK_OBJECT_HANDLE m_hRsaPri = 0;
    CK_OBJECT_HANDLE m_hSm2Pub = 0;
    CK_OBJECT_HANDLE m_hSm2Pri = 0;
};

TEST_F(KeyPairCryptTest, RsaPkcs1PadsUpToTheModulusLessEleven)
{
    Load();
    const Bytes vtrMessage = FromText("thirty-two bytes of a session k!");
    ASSERT_EQ(vtrMessage.size(), 32u);
    Bytes vtrCipher;
    ASSERT_EQ(EncryptAll(m_hRsaPub, Mech(CKM_RSA_PKCS), vtrMessage, &vtrCipher), CKR_OK);
    // 128 bytes: one block of the 1024-bit modulus that the 117/118 limits below also assume.
    EXPECT_EQ(vtrCipher.size(), 128u);
    Bytes vtrAgain;
    ASSERT_EQ(EncryptAll(m_hRsaPub, Mech(CKM_RSA_PKCS), vtrMessage, &vtrAgain), CKR_OK);
    EXPECT_NE(vtrAgain, vtrCipher) << "PKCS#1 v1.5 padding is random";
    Bytes vtrPlain;
    ASSERT_EQ(DecryptAll(m_hRsaPri, Mech(CKM_RSA_PKCS), vtrCipher, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, vtrMessage);

    // 117 bytes fill a 1024-bit block; 118 do not fit.
    Bytes vtrLongest(117, 0x7E);
    ASSERT_EQ(EncryptAll(m_hRsaPub, Mech(CKM_RSA_PKCS), vtrLongest, &vtrCipher), CKR_OK);
    ASSERT_EQ(DecryptAll(m_hRsaPri, Mech(CKM_RSA_PKCS), vtrCipher, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, vtrLongest);
    // 118 exceeds 128 - 11 = 117, so it is refused with CKR_DATA_LEN_RANGE; a full 128-byte input
    // is refused the same way.
    EXPECT_EQ(EncryptAll(m_hRsaPub, Mech(CKM_RSA_PKCS), Bytes(118, 0x7E), &vtrCipher), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(EncryptAll(m_hRsaPub, Mech(CKM_RSA_PKCS), Bytes(128, 0x01), &vtrCipher), CKR_DATA_LEN_RANGE);
}

TEST_F(KeyPairCryptTest, LengthQueriesSufficeAndAShortBufferGetsTheLengthNeeded)
{
    Load();
    CK_MECHANISM stRsa = Mech(CKM_RSA_PKCS);
    Bytes vtrMessage(32, 0x33);
    CK_ULONG ulLen = 0;
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stRsa, m_hRsaPub), CKR_OK);
    ASSERT_EQ(p11->C_Encrypt(m_hSession, vtrMessage.data(), vtrMessage.size(), nullptr, &ulLen), CKR_OK);
    // The query gives the exact ciphertext length, so a 128-byte buffer is enough.
    EXPECT_EQ(ulLen, 128u);
    Bytes vtrCipher(128, 0);
    ulLen = 127;
    EXPECT_EQ(p11->C_Encrypt(m_hSession, vtrMessage.data(), vtrMessage.size(), vtrCipher.data(), &ulLen),
              CKR_BUFFER_TOO_SMALL);
    // The short buffer fails but writes back the needed 128, and the retry with that length
    // succeeds, so the operation survived the too-small call.
    EXPECT_EQ(ulLen, 128u);
    ASSERT_EQ(p11->C_Encrypt(m_hSession, vtrMessage.data(), vtrMessage.size(), vtrCipher.data(), &ulLen), CKR_OK);

    // The private key reports its modulus length and 8 more.
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stRsa, m_hRsaPri), CKR_OK);
    ASSERT_EQ(p11->C_Decrypt(m_hSession, vtrCipher.data(), vtrCipher.size(), nullptr, &ulLen), CKR_OK);
    // 128 + 8 = 136, an upper bound rather than the plaintext length.
    EXPECT_EQ(ulLen, 136u);
    Bytes vtrPlain(136, 0);
    ulLen = 31;
    EXPECT_EQ(p11->C_Decrypt(m_hSession, vtrCipher.data(), vtrCipher.size(), vtrPlain.data(), &ulLen),
              CKR_BUFFER_TOO_SMALL);
    // With 31 offered, the reply is the real plaintext length of 32, not the 136 estimate, so a
    // retry sized from it fits exactly.
    EXPECT_EQ(ulLen, 32u);
    ASSERT_EQ(p11->C_Decrypt(m_hSession, vtrCipher.data(), vtrCipher.size(), vtrPlain.data(), &ulLen), CKR_OK);
    // Trims the unused tail of the 136-byte buffer down to the 32 bytes written.
    vtrPlain.resize(ulLen);
    EXPECT_EQ(vtrPlain, vtrMessage);
}

TEST_F(KeyPairCryptTest, Sm2LengthsAreExactBothWays)
{
    Load();
    for (size_t nSize : {1u, 32u, 1024u}) {
        SCOPED_TRACE(nSize);
        Bytes vtrMessage(nSize, static_cast<uint8_t>(nSize));
        Bytes vtrCipher;
        // Sized from the query alone, as PyKCS11 does.
        ASSERT_EQ(EncryptAll(m_hSm2Pub, Mech(CKM_SM2_CRYPT), vtrMessage, &vtrCipher), CKR_OK);
        // At each size the ciphertext is the message plus 96 bytes: 97, 128 and 1120.
        EXPECT_EQ(vtrCipher.size(), nSize + 96);
        Bytes vtrPlain;
        ASSERT_EQ(DecryptAll(m_hSm2Pri, Mech(CKM_SM2_CRYPT), vtrCipher, &vtrPlain), CKR_OK);
        EXPECT_EQ(vtrPlain, vtrMessage);
    }
    CK_MECHANISM stSm2 = Mech(CKM_SM2_CRYPT);
    Bytes vtrMessage(20, 0x20);
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stSm2, m_hSm2Pub), CKR_OK);
    Bytes vtrCipher(200, 0);
    // 20 + 96 = 116, so offering 115 gets CKR_BUFFER_TOO_SMALL with 116 written back, and the
    // retry gives exactly 116.
    CK_ULONG ulLen = 115;
    EXPECT_EQ(p11->C_Encrypt(m_hSession, vtrMessage.data(), vtrMessage.size(), vtrCipher.data(), &ulLen),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ulLen, 116u);
    ASSERT_EQ(p11->C_Encrypt(m_hSession, vtrMessage.data(), vtrMessage.size(), vtrCipher.data(), &ulLen), CKR_OK);
    EXPECT_EQ(ulLen, 116u);
}

TEST_F(KeyPairCryptTest, AFailedDecryptionEndsTheOperation)
{
    Load();
    Bytes vtrPlain;
    // Inputs of a plausible size that do not decrypt give CKR_DATA_INVALID for both RSA and SM2.
    EXPECT_EQ(DecryptAll(m_hRsaPri, Mech(CKM_RSA_PKCS), Bytes(128, 0x05), &vtrPlain), CKR_DATA_INVALID);
    EXPECT_EQ(DecryptAll(m_hSm2Pri, Mech(CKM_SM2_CRYPT), Bytes(120, 0x05), &vtrPlain), CKR_DATA_INVALID);
    Bytes vtrCipher;
    // The new inits inside EncryptAll and DecryptAll succeeding shows that the failed decryptions
    // ended their operations rather than leaving them active.
    ASSERT_EQ(EncryptAll(m_hRsaPub, Mech(CKM_RSA_PKCS), Bytes{1, 2, 3}, &vtrCipher), CKR_OK);
    ASSERT_EQ(DecryptAll(m_hRsaPri, Mech(CKM_RSA_PKCS), vtrCipher, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, (Bytes{1, 2, 3}));
}

TEST_F(KeyPairCryptTest, KeyPairsAreSinglePartOnly)
{
    Load();
    CK_MECHANISM stRsa = Mech(CKM_RSA_PKCS);
    Bytes vtrIn(16, 1);
    Bytes vtrOut(256, 0);
    CK_ULONG ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stRsa, m_hRsaPub), CKR_OK);
    // A multi-part call on an RSA key fails: encryption gives CKR_OBJECT_HANDLE_INVALID and
    // decryption gives CKR_FUNCTION_FAILED.
    EXPECT_EQ(p11->C_EncryptUpdate(m_hSession, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ulLen),
              CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stRsa, m_hRsaPri), CKR_OK);
    EXPECT_EQ(p11->C_DecryptUpdate(m_hSession, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ulLen),
              CKR_FUNCTION_FAILED);
    // Both ended: new inits start.
    EXPECT_EQ(p11->C_EncryptInit(m_hSession, &stRsa, m_hRsaPub), CKR_OK);
    EXPECT_EQ(p11->C_DecryptInit(m_hSession, &stRsa, m_hRsaPri), CKR_OK);
}

// The signature pairs of both containers allowed to encrypt and decrypt.
void SignaturePairsMayEncrypt()
{
    // The flag words are copied as 4 raw bytes in host byte order; the public key adds ENCRYPT to
    // VERIFY, and the private key adds DECRYPT to its sign flags.
    const uint32_t uPub = OBJ_FLAG_VERIFY | OBJ_FLAG_ENCRYPT;
    const uint32_t uPri = OBJ_FLAG_PRIVATE | OBJ_FLAG_SENSITIVE | OBJ_FLAG_SIGN | OBJ_FLAG_DECRYPT;
    Bytes vtrPub(4), vtrPri(4);
    memcpy(vtrPub.data(), &uPub, 4);
    memcpy(vtrPri.data(), &uPri, 4);
    // Only the AT_SIGNATURE entries change; the exchange pairs keep the flags written with the key
    // set.
    for (const char* pszName : {"rsa", "sm2"}) {
        OverwriteContainerField(pszName, AT_SIGNATURE, KEYINFOID_PUBLICKEY_FLAG, vtrPub);
        OverwriteContainerField(pszName, AT_SIGNATURE, KEYINFOID_PRIVATEKEY_FLAG, vtrPri);
    }
}

TEST_F(KeyPairCryptTest, InitTakesOnlyKeysTheKeyObjectsCanUse)
{
    // The signature keys now carry encrypt and decrypt flags, yet the cases below still expect
    // CKR_KEY_FUNCTION_NOT_PERMITTED for them.
    Load(SignaturePairsMayEncrypt);
    ASSERT_FALSE(HasFatalFailure());
    const CK_OBJECT_HANDLE hSm2SignPub = KeyObject(CKO_PUBLIC_KEY, "sm2#1");
    const CK_OBJECT_HANDLE hSm2SignPri = KeyObject(CKO_PRIVATE_KEY, "sm2#1");
    const CK_OBJECT_HANDLE hRsaSignPub = KeyObject(CKO_PUBLIC_KEY, "rsa#1");
    const CK_OBJECT_HANDLE hSecret = SecretKey(CALG_3DES, kDes3Key);
    struct Case {
        const char* pszName;
        bool bEncrypt;
        CK_OBJECT_HANDLE hKey;
        CK_MECHANISM_TYPE ulMech;
        CK_RV rv;
    };
    // Mechanism and key-type mismatches give CKR_MECHANISM_INVALID, the wrong key class for the
    // direction gives CKR_KEY_TYPE_INCONSISTENT, and only the exchange keys used in their own
    // direction succeed.
    const Case aCases[] = {
        {"SM2 signature public key", true, hSm2SignPub, CKM_SM2_CRYPT, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"SM2 signature private key", false, hSm2SignPri, CKM_SM2_CRYPT, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"RSA signature public key", true, hRsaSignPub, CKM_RSA_PKCS, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"SM2 mechanism, RSA key", true, m_hRsaPub, CKM_SM2_CRYPT, CKR_MECHANISM_INVALID},
        {"RSA mechanism, SM2 key", false, m_hSm2Pri, CKM_RSA_PKCS, CKR_MECHANISM_INVALID},
        {"secret-key mechanism, RSA key", true, m_hRsaPub, CKM_DES3_CBC, CKR_MECHANISM_INVALID},
        {"SM2 mechanism, secret key", false, hSecret, CKM_SM2_CRYPT, CKR_MECHANISM_INVALID},
        {"encrypting with a private key", true, m_hRsaPri, CKM_RSA_PKCS, CKR_KEY_TYPE_INCONSISTENT},
        {"decrypting with a public key", false, m_hSm2Pub, CKM_SM2_CRYPT, CKR_KEY_TYPE_INCONSISTENT},
        {"public key lacks CKA_DECRYPT", true, m_hSm2Pri, CKM_SM2_CRYPT, CKR_KEY_TYPE_INCONSISTENT},
        {"SM2 exchange public key", true, m_hSm2Pub, CKM_SM2_CRYPT, CKR_OK},
        {"RSA exchange private key", false, m_hRsaPri, CKM_RSA_PKCS, CKR_OK},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Each case opens and closes its own session, so an init that succeeds leaves no active
        // operation behind for the next case.
        const CK_SESSION_HANDLE h = Open();
        CK_MECHANISM stMech = Mech(c.ulMech);
        EXPECT_EQ(c.bEncrypt ? p11->C_EncryptInit(h, &stMech, c.hKey) : p11->C_DecryptInit(h, &stMech, c.hKey), c.rv);
        EXPECT_EQ(p11->C_CloseSession(h), CKR_OK);
    }
}

}  // namespace

namespace {

void RsaExchangePublicKeyGone()
{
    // Writes an empty value into the RSA exchange pair's public key field before C_Initialize.
    OverwriteContainerField("rsa", AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY, {});
}

TEST_F(KeyPairCryptTest, AnRsaKeyOfUnknownSizeReportsTheCiphertextLength)
{
    Start(RsaExchangePublicKeyGone);
    ASSERT_FALSE(HasFatalFailure());
    const CK_OBJECT_HANDLE hPri = KeyObject(CKO_PRIVATE_KEY, "rsa#2");
    CK_MECHANISM stRsa = Mech(CKM_RSA_PKCS);
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stRsa, hPri), CKR_OK);
    Bytes vtrCipher(128, 0x01);
    CK_ULONG ulLen = 0;
    ASSERT_EQ(p11->C_Decrypt(m_hSession, vtrCipher.data(), vtrCipher.size(), nullptr, &ulLen), CKR_OK);
    // The query reports 128, the ciphertext length, instead of the 136 (modulus plus 8) seen when
    // the public key is present.
    EXPECT_EQ(ulLen, 128u);
}

}  // namespace
