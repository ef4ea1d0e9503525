// Unwrapping into an exchange key pair: envelopes built with the openssl
// tool import, and a refused or failed import leaves the pair as it was, in
// memory and on disk.
#include <cstring>
#include <fstream>

#include "KeyFixture.h"
#include "core/crypto/Cipher.h"
#include "core/storage/FileSimple.h"

namespace {

// These 48 hex digits give 24 bytes. They serve as the -K key of openssl enc -des-ede3 and,
// through FromHex, as the plaintext encrypted to the exchange key, so the envelope carries the key
// that wrapped the private key.
const char kSessionKeyHex[] = "0123456789abcdeffedcba987654321089abcdef01234567";

// Installed as the write-file hook, it makes every save fail with E_FAIL.
RESULT FailWrites(const char*, const char*) { return E_FAIL; }

// Takes two hex digits per byte. A trailing odd digit is dropped because the loop needs i + 1 <
// size, so "0a1" gives {0x0a}. A pair that is not hex makes std::stoi throw.
Bytes FromHex(const std::string& s)
{
    Bytes v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return v;
}

class PrivateKeyImportTest : public KeyFixture {
protected:
    // Reads the container's public-key field for a key spec. When no block comes back, the length
    // is ignored and the result is empty. The block is allocated with array new, so it is freed
    // with delete[].
    Bytes PublicKeyOf(Container* pContainer, int nKeySpec)
    {
        unsigned char* pby = nullptr;
        int n = 0;
        EXPECT_EQ(pContainer->ReadFileInfo(nKeySpec, &pby, &n, KEYINFOID_PUBLICKEY), 0u);
        Bytes v(pby, pby + (pby != nullptr ? n : 0));
        delete[] pby;
        return v;
    }

    // An SM2 envelope: OCTET STRING of X || Y || d encrypted to the public
    // key, C1 || C3 || C2.
    Bytes Sm2Envelope(const Bytes& vtrExchangePublic, const Bytes& vtrPlain)
    {
        // SM2Encrypt takes the public key as X, the first 32 bytes, and Y, the next 32.
        unsigned char* pbyCipher = nullptr;
        int nCipher = 0;
        EXPECT_EQ(Cipher::SM2Encrypt(vtrPlain.data(), static_cast<int>(vtrPlain.size()), vtrExchangePublic.data(), 32,
                                     vtrExchangePublic.data() + 32, 32, &pbyCipher, &nCipher),
                  0u);
        // Wraps the ciphertext in a DER OCTET STRING with a long-form length: 0x04, 0x81, then one
        // length byte. That form requires nCipher to be between 128 and 255.
        Bytes v(3 + static_cast<size_t>(nCipher));
        v[0] = 0x04;
        v[1] = 0x81;
        v[2] = static_cast<uint8_t>(nCipher);
        memcpy(v.data() + 3, pbyCipher, static_cast<size_t>(nCipher));
        delete[] pbyCipher;
        return v;
    }

    // The RSA envelope made with the openssl tool alone.
    Bytes RsaEnvelope(const std::string& strExchangePem, const std::string& strKeyDer)
    {
        // Writes the raw session key, then encrypts the DER key file with it as DES-EDE3. The
        // -nosalt option keeps the output as plain ciphertext with no salt header.
        WriteFile(Scratch("sk"), FromHex(kSessionKeyHex));
        EXPECT_TRUE(RunTool("openssl enc -des-ede3 -K " + std::string(kSessionKeyHex) + " -nosalt -in " + strKeyDer +
                        " -out " + Scratch("wrapped")));
        // The session key file is encrypted to the exchange public key with pkeyutl's default RSA
        // padding, PKCS#1 v1.5.
        EXPECT_TRUE(RunTool("openssl pkeyutl -encrypt -pubin -inkey " + strExchangePem + " -in " + Scratch("sk") +
                        " -out " + Scratch("esk")));
        // From this config, asn1parse -genconf builds SEQUENCE { INTEGER 1, OID, UTF8String
        // "unwrap", OCTET STRING encrypted session key, OCTET STRING wrapped key }, and the HEX
        // form takes each file as hex digits. The temporary ofstream is flushed and closed at the
        // end of this statement, before asn1parse reads the file.
        std::ofstream(Scratch("env.cnf")) << "asn1=SEQUENCE:env\n[env]\nversion=INTEGER:1\n"
                                          << "alg=OID:1.2.840.113549.3.7\nlabel=UTF8:unwrap\n"
                                          << "sessionkey=FORMAT:HEX,OCTETSTRING:" << Hex(ReadFile(Scratch("esk")))
                                          << "\nkey=FORMAT:HEX,OCTETSTRING:" << Hex(ReadFile(Scratch("wrapped")))
                                          << "\n";
        EXPECT_TRUE(RunTool("openssl asn1parse -genconf " + Scratch("env.cnf") + " -noout -out " + Scratch("env.der")));
        return ReadFile(Scratch("env.der"));
    }
};

TEST_F(PrivateKeyImportTest, RsaEnvelopeOfTheOpensslToolImports)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    const ClearPair stExchange = MakePair(KEY_TYPE_RSA, 1);
    StorePair(pContainer, AT_KEYEXCHANGE, stExchange);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    WriteRsaPublicPem(stExchange.pub, Scratch("exch.pem"));
    ASSERT_TRUE(RunTool("openssl genrsa -out " + Scratch("new.pem") + " 2048"));
    // The option -traditional writes the PKCS#1 RSAPrivateKey DER that gets wrapped. The next
    // command writes, with -RSAPublicKey_out, the PKCS#1 public key DER that the container's
    // public field must equal after import.
    ASSERT_TRUE(RunTool("openssl rsa -in " + Scratch("new.pem") + " -traditional -outform DER -out " + Scratch("new.der")));
    ASSERT_TRUE(RunTool("openssl rsa -in " + Scratch("new.pem") + " -RSAPublicKey_out -outform DER -out " +
                    Scratch("newpub.der")));
    const Bytes vtrEnvelope = RsaEnvelope(Scratch("exch.pem"), Scratch("new.der"));

    int nBits = 0;
    // A successful import reports the modulus size through nBits, updates m_nModulusBits and
    // replaces the container's exchange public key.
    ASSERT_EQ(pKey->ImportEncyptedPrivateKey(vtrEnvelope.data(), static_cast<long>(vtrEnvelope.size()), &nBits), 0u);
    EXPECT_EQ(nBits, 2048);
    EXPECT_EQ(pKey->m_nModulusBits, 2048);
    EXPECT_EQ(PublicKeyOf(pContainer, AT_KEYEXCHANGE), ReadFile(Scratch("newpub.der")));

    // What reached the disk, read by a fresh object.
    std::unique_ptr<Container> pReread(
        Container::CreateRegisteredContaierByRealPath(kToken, ContainerPath(pContainer).c_str(), true));
    // A fresh object opened by real path parses the file anew, so its exchange public key shows
    // what the import saved, not what is held in memory.
    ASSERT_NE(pReread, nullptr);
    EXPECT_EQ(Bytes(pReread->m_stExchangeKey.PublicKey.pbData,
                    pReread->m_stExchangeKey.PublicKey.pbData + pReread->m_stExchangeKey.PublicKey.cbData),
              ReadFile(Scratch("newpub.der")));

    // The imported key signs, and the signature verifies under the new key.
    const Bytes vtrData(64, 'q');
    WriteFile(Scratch("data"), vtrData);
    Bytes vtrSignature(256);
    long nLen = 256;
    // The 256 bytes match the 2048-bit modulus. A signature made with the imported key must verify
    // under the public key that openssl derives from new.pem.
    ASSERT_EQ(pKey->SignHash(CALG_SHA_256, vtrData.data(), 64, vtrSignature.data(), &nLen, false), 0u);
    WriteFile(Scratch("sig"), vtrSignature);
    EXPECT_TRUE(RunTool("openssl rsa -in " + Scratch("new.pem") + " -pubout -out " + Scratch("newpub.pem")));
    EXPECT_TRUE(RunTool("openssl dgst -sha256 -verify " + Scratch("newpub.pem") + " -signature " + Scratch("sig") + " " +
                    Scratch("data")));
}

TEST_F(PrivateKeyImportTest, RsaKeyWhosePartsDoNotBelongTogetherIsRefused)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    const ClearPair stExchange = MakePair(KEY_TYPE_RSA, 1);
    StorePair(pContainer, AT_KEYEXCHANGE, stExchange);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    WriteRsaPublicPem(stExchange.pub, Scratch("exch.pem"));
    // The other pool key with its d swapped for this one's: n, e, p, q stay.
    unsigned char* apby[8] = {};
    int an[8] = {};
    const ClearPair stOther = MakePair(KEY_TYPE_RSA, 0);
    // The first call fetches all eight components of the other pool key into apby and an as
    // array-new blocks. The second call passes null for all but the eighth pair, so it fetches
    // only that component of the exchange key.
    ASSERT_EQ(Cipher::GetRSAPrivateKeyParameter(stOther.priv.data(), static_cast<int>(stOther.priv.size()), &apby[0],
                                                &an[0], &apby[1], &an[1], &apby[2], &an[2], &apby[3], &an[3], &apby[4],
                                                &an[4], &apby[5], &an[5], &apby[6], &an[6], &apby[7], &an[7]),
              0u);
    unsigned char* pbyD = nullptr;
    int nD = 0;
    ASSERT_EQ(Cipher::GetRSAPrivateKeyParameter(stExchange.priv.data(), static_cast<int>(stExchange.priv.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pbyD, &nD),
              0u);
    unsigned char* pbyMixed = nullptr;
    int nMixed = 0;
    // Builds a DER private key from the other key's first seven components and the exchange key's
    // eighth, so the parts no longer match. Every block is freed once the DER is in mixed.der.
    ASSERT_EQ(Cipher::ConstructRSAPrivateKeyData(apby[0], an[0], apby[1], an[1], apby[2], an[2], apby[3], an[3],
                                                 apby[4], an[4], apby[5], an[5], apby[6], an[6], pbyD, nD, &pbyMixed,
                                                 &nMixed),
              0u);
    WriteFile(Scratch("mixed.der"), Bytes(pbyMixed, pbyMixed + nMixed));
    for (unsigned char* p : apby) {
        delete[] p;
    }
    delete[] pbyD;
    delete[] pbyMixed;

    const Bytes vtrEnvelope = RsaEnvelope(Scratch("exch.pem"), Scratch("mixed.der"));
    // Takes a byte copy of the whole container file; a refused import must leave the file and the
    // public key field exactly as they were.
    const Bytes vtrFileBefore = ReadFile(ContainerPath(pContainer));
    int nBits = 0;
    EXPECT_EQ(pKey->ImportEncyptedPrivateKey(vtrEnvelope.data(), static_cast<long>(vtrEnvelope.size()), &nBits),
              NTE_BAD_DATA);
    EXPECT_EQ(ReadFile(ContainerPath(pContainer)), vtrFileBefore);
    EXPECT_EQ(PublicKeyOf(pContainer, AT_KEYEXCHANGE), stExchange.pub);
}

TEST_F(PrivateKeyImportTest, Sm2EnvelopeImportsAndBadTextsLeaveTheFileAsItWas)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stExchange = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_KEYEXCHANGE, stExchange);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    const Bytes vtrFileBefore = ReadFile(ContainerPath(pContainer));

    const ClearPair stNew = MakePair(KEY_TYPE_SM2);
    Bytes vtrText = stNew.pub;
    vtrText.insert(vtrText.end(), stNew.priv.begin(), stNew.priv.end());
    // The good text is X || Y || d of the new pair. There are two bad texts: that text minus its
    // last byte, and another pair's X || Y followed by the new d, which is a point that does not
    // belong to d.
    Bytes vtrWrongPoint = MakePair(KEY_TYPE_SM2).pub;
    vtrWrongPoint.insert(vtrWrongPoint.end(), stNew.priv.begin(), stNew.priv.end());
    int nBits = 0;
    for (const Bytes& vtrBad : {Bytes(vtrText.begin(), vtrText.end() - 1), vtrWrongPoint}) {
        const Bytes vtrEnvelope = Sm2Envelope(stExchange.pub, vtrBad);
        EXPECT_EQ(pKey->ImportEncyptedPrivateKey(vtrEnvelope.data(), static_cast<long>(vtrEnvelope.size()), &nBits),
                  NTE_BAD_DATA);
        EXPECT_EQ(ReadFile(ContainerPath(pContainer)), vtrFileBefore);
        EXPECT_EQ(PublicKeyOf(pContainer, AT_KEYEXCHANGE), stExchange.pub);
    }

    const Bytes vtrEnvelope = Sm2Envelope(stExchange.pub, vtrText);
    ASSERT_EQ(pKey->ImportEncyptedPrivateKey(vtrEnvelope.data(), static_cast<long>(vtrEnvelope.size()), &nBits), 0u);
    EXPECT_EQ(nBits, 256);
    EXPECT_EQ(PublicKeyOf(pContainer, AT_KEYEXCHANGE), stNew.pub);
    // The sealed record opens, under the token info string, to the new d.
    std::unique_ptr<Container> pReread(
        Container::CreateRegisteredContaierByRealPath(kToken, ContainerPath(pContainer).c_str(), true));
    ASSERT_NE(pReread, nullptr);
    uint8_t* pbyClear = nullptr;
    int nClear = 0;
    // DecryptPrivateKeyByPIN opens the reread sealed record with the token info string as the
    // secret. The clear block is allocated with array new and must equal the new pair's d.
    ASSERT_EQ(PrivateKeyHandle::DecryptPrivateKeyByPIN(pReread->m_stExchangeKey.PrivateKey.pbData,
                                                       pReread->m_stExchangeKey.PrivateKey.cbData, &pbyClear, &nClear,
                                                       TokenInfo().c_str()),
              0u);
    EXPECT_EQ(Bytes(pbyClear, pbyClear + nClear), stNew.priv);
    delete[] pbyClear;
}

TEST_F(PrivateKeyImportTest, FailedSaveLeavesTheOldPublicKeyForTheNextSave)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stExchange = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_KEYEXCHANGE, stExchange);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    const ClearPair stNew = MakePair(KEY_TYPE_SM2);
    Bytes vtrText = stNew.pub;
    vtrText.insert(vtrText.end(), stNew.priv.begin(), stNew.priv.end());
    const Bytes vtrEnvelope = Sm2Envelope(stExchange.pub, vtrText);
    // A snapshot of the object's sealed exchange key before the import, compared after the failed
    // save.
    const Bytes vtrSealedBefore(pKey->m_stEncryptedPrivateKey.pbData,
                                pKey->m_stEncryptedPrivateKey.pbData + pKey->m_stEncryptedPrivateKey.cbData);

    // Every write fails while the hook is set, so the import's save fails. The hook is cleared
    // right after, so the label save below reaches the disk.
    SetWriteFileSimpleHook(FailWrites);
    int nBits = 0;
    EXPECT_NE(pKey->ImportEncyptedPrivateKey(vtrEnvelope.data(), static_cast<long>(vtrEnvelope.size()), &nBits), 0u);
    SetWriteFileSimpleHook(nullptr);
    EXPECT_EQ(PublicKeyOf(pContainer, AT_KEYEXCHANGE), stExchange.pub);
    EXPECT_EQ(Bytes(pKey->m_stEncryptedPrivateKey.pbData,
                    pKey->m_stEncryptedPrivateKey.pbData + pKey->m_stEncryptedPrivateKey.cbData),
              vtrSealedBefore);

    // A later saved write of any field puts the old, matching pair on disk.
    const char szLabel[] = "label";
    // Saving any field writes the container as held in memory. The reread therefore shows whether
    // the failed import left a new public key or sealed record behind; both must still be the old
    // pair's.
    ASSERT_EQ(pContainer->WriteFileInfo(AT_KEYEXCHANGE, reinterpret_cast<const unsigned char*>(szLabel), 5,
                                        KEYINFOID_PUBLICKEY_LABEL, true),
              0u);
    std::unique_ptr<Container> pReread(
        Container::CreateRegisteredContaierByRealPath(kToken, ContainerPath(pContainer).c_str(), true));
    ASSERT_NE(pReread, nullptr);
    const _CRYPTOAPI_BLOB& stPublic = pReread->m_stExchangeKey.PublicKey;
    EXPECT_EQ(Bytes(stPublic.pbData, stPublic.pbData + stPublic.cbData), stExchange.pub);
    const _CRYPTOAPI_BLOB& stSealed = pReread->m_stExchangeKey.PrivateKey;
    EXPECT_EQ(Bytes(stSealed.pbData, stSealed.pbData + stSealed.cbData), vtrSealedBefore);
}

TEST_F(PrivateKeyImportTest, OnlyExchangeKeysImport)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_SM2));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    // A short OCTET STRING of two zero bytes. The key was stored as AT_SIGNATURE, so the call
    // gives NTE_NOT_SUPPORTED, while a negative length or null data gives ERROR_INVALID_PARAMETER.
    const uint8_t aby[4] = {0x04, 0x02, 0x00, 0x00};
    int nBits = 0;
    EXPECT_EQ(pKey->ImportEncyptedPrivateKey(aby, 4, &nBits), NTE_NOT_SUPPORTED);
    EXPECT_EQ(pKey->ImportEncyptedPrivateKey(aby, -4, &nBits), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->ImportEncyptedPrivateKey(nullptr, 4, &nBits), ERROR_INVALID_PARAMETER);
}

}  // namespace
