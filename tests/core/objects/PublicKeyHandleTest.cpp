/*
 * Checks PublicKeyHandle against the openssl command line and against Cipher. It covers SM2 and
 * RSA signature verification in raw and DER forms, encryption that openssl can decrypt, reading
 * the RSA modulus and exponent and rebuilding the key from them, refusal of lengths above INT_MAX,
 * and saving to and reloading from a container. SetUpTestSuite generates the keys once into a
 * per-process temporary folder. It publishes them through g_pKeys, which every test reads and
 * TearDownTestSuite frees. Hand-written DER helpers build the signature and ciphertext encodings
 * other signers produce. PublicKeySyncTest adds a fresh container for each test and a helper that
 * binds a labelled key to it.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include "ObjectTestTools.h"
#include "core/objects/HashHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/storage/Container.h"

namespace {

// ---- DER pieces built by hand, the way other signers and the library lay
// them out ---------------------------------------------------------------

Bytes DerElement(uint8_t byTag, const Bytes& vtrContent)
{
    // The short length form is used for content under 0x80 bytes; otherwise 0x81 is followed by
    // one length byte, so content must stay under 256 bytes. For example, 70 bytes give 30 46 …,
    // and 130 bytes give 30 81 82 ….
    Bytes vtrOut{byTag};
    if (vtrContent.size() < 0x80) {
        vtrOut.push_back(static_cast<uint8_t>(vtrContent.size()));
    } else {
        vtrOut.push_back(0x81);
        vtrOut.push_back(static_cast<uint8_t>(vtrContent.size()));
    }
    vtrOut.insert(vtrOut.end(), vtrContent.begin(), vtrContent.end());
    return vtrOut;
}

Bytes Concat(Bytes vtrLeft, const Bytes& vtrRight)
{
    vtrLeft.insert(vtrLeft.end(), vtrRight.begin(), vtrRight.end());
    return vtrLeft;
}

Bytes Slice(const Bytes& vtrData, size_t nFrom, size_t nSize)
{
    // The caller keeps nFrom + nSize within vtrData; nothing here checks it.
    return Bytes(vtrData.begin() + static_cast<long>(nFrom), vtrData.begin() + static_cast<long>(nFrom + nSize));
}

// An unsigned INTEGER in minimal DER.
Bytes MinimalInteger(Bytes vtrValue)
{
    // Leading zero bytes are dropped only while the next byte keeps the top bit clear, so the
    // value stays positive. A zero is then added if the top bit is set. Examples: 00 00 7F becomes
    // 7F, 00 80 stays 00 80, and 80 becomes 00 80. The input must not be empty.
    while (vtrValue.size() > 1 && vtrValue[0] == 0 && vtrValue[1] < 0x80) {
        vtrValue.erase(vtrValue.begin());
    }
    if (vtrValue[0] >= 0x80) {
        vtrValue.insert(vtrValue.begin(), 0);
    }
    return DerElement(0x02, vtrValue);
}

// r || s from the library's DER signature.
Bytes SignatureDerToRaw(const Bytes& vtrDer)
{
    const unsigned char* pbyCursor = vtrDer.data();
    // If parsing fails, pSig is null, the expectation records a failure, and the result stays 64
    // zero bytes.
    ECDSA_SIG* pSig = d2i_ECDSA_SIG(nullptr, &pbyCursor, static_cast<long>(vtrDer.size()));
    Bytes vtrRaw(64);
    EXPECT_NE(pSig, nullptr);
    if (pSig != nullptr) {
        // Each value is left-padded to 32 bytes, so a short r or s keeps its place in r || s.
        BN_bn2binpad(ECDSA_SIG_get0_r(pSig), vtrRaw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(pSig), vtrRaw.data() + 32, 32);
        ECDSA_SIG_free(pSig);
    }
    return vtrRaw;
}

Bytes SignatureRawToDer(const Bytes& vtrRaw)
{
    return DerElement(0x30, Concat(MinimalInteger(Slice(vtrRaw, 0, 32)), MinimalInteger(Slice(vtrRaw, 32, 32))));
}

// The library's SM2 ciphertext DER from C1 || C3 || C2.
Bytes Sm2CipherRawToDer(const Bytes& vtrRaw)
{
    // C1 is taken as two 32-byte coordinates, which become two INTEGERs. C3 is the next 32 bytes
    // and C2 is the rest, each as an OCTET STRING, all inside one SEQUENCE.
    Bytes vtrContent = Concat(MinimalInteger(Slice(vtrRaw, 0, 32)), MinimalInteger(Slice(vtrRaw, 32, 32)));
    vtrContent = Concat(vtrContent, DerElement(0x04, Slice(vtrRaw, 64, 32)));
    vtrContent = Concat(vtrContent, DerElement(0x04, Slice(vtrRaw, 96, vtrRaw.size() - 96)));
    return DerElement(0x30, vtrContent);
}

const uint8_t* U8(const std::string& str)
{
    return reinterpret_cast<const uint8_t*>(str.data());
}

// The handle's length parameters are long, so sizes are passed through this.
long Len(const Bytes& vtr)
{
    return static_cast<long>(vtr.size());
}

// ---- keys made once by the openssl command line --------------------------

struct SuiteKeys {
    // The folder name includes the process id, so concurrent runs use separate folders.
    std::string strDir;
    Bytes vtrSm2XY;    // X || Y of sm2.key
    Bytes vtrRsaPub;   // PKCS#1 RSAPublicKey of rsa.key
    std::string Path(const std::string& strName) const { return strDir + "/" + strName; }
};
// Set only by SetUpTestSuite and freed by TearDownTestSuite; every test relies on the keys already
// being there.
SuiteKeys* g_pKeys = nullptr;

class PublicKeyHandleTest : public ObjectFixture {
protected:
    static void SetUpTestSuite()
    {
        g_pKeys = new SuiteKeys();
        g_pKeys->strDir = (std::filesystem::temp_directory_path() / ("tessera-pubkey-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(g_pKeys->strDir);
        const SuiteKeys& k = *g_pKeys;
        // A failing ASSERT here returns from SetUpTestSuite early, so g_pKeys keeps whatever was
        // filled in up to that point.
        ASSERT_TRUE(Shell("openssl genpkey -algorithm SM2 -out '" + k.Path("sm2.key") + "' 2>/dev/null"));
        ASSERT_TRUE(Shell("openssl pkey -in '" + k.Path("sm2.key") + "' -pubout -outform DER -out '" +
                          k.Path("sm2.pub.der") + "'"));
        ASSERT_TRUE(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + k.Path("rsa.key") +
                          "' 2>/dev/null"));
        // -RSAPublicKey_out writes the PKCS#1 RSAPublicKey, which is the form the RSA handles are
        // given through SetData and the form ConstructRSAPublicKey is compared with.
        ASSERT_TRUE(Shell("openssl rsa -in '" + k.Path("rsa.key") + "' -RSAPublicKey_out -outform DER -out '" +
                          k.Path("rsa.pub.der") + "' 2>/dev/null"));
        // The PEM SubjectPublicKeyInfo is only used to let openssl print the modulus.
        ASSERT_TRUE(Shell("openssl rsa -in '" + k.Path("rsa.key") + "' -pubout -out '" + k.Path("rsa.pub.pem") +
                          "' 2>/dev/null"));
        const Bytes vtrSpki = ReadBytes(k.Path("sm2.pub.der"));
        ASSERT_GE(vtrSpki.size(), 65u);
        // The SubjectPublicKeyInfo ends with the uncompressed point 04 || X || Y, so its last 64
        // bytes are X || Y. The size check makes sure the marker byte fits in front.
        g_pKeys->vtrSm2XY = Slice(vtrSpki, vtrSpki.size() - 64, 64);
        g_pKeys->vtrRsaPub = ReadBytes(k.Path("rsa.pub.der"));
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(g_pKeys->strDir);
        delete g_pKeys;
        g_pKeys = nullptr;
    }

    // Builds a token handle (true) of the given algorithm holding the key bytes. EXPECT rather
    // than ASSERT lets it return the handle even after a failure.
    static std::unique_ptr<PublicKeyHandle> Key(uint32_t uType, const Bytes& vtrKey)
    {
        auto pKey = std::make_unique<PublicKeyHandle>(true);
        EXPECT_EQ(pKey->InitKeyHandle(uType), 0u);
        EXPECT_EQ(pKey->SetData(vtrKey.data(), Len(vtrKey)), 0u);
        return pKey;
    }

    // Data in the scratch folder, its path.
    std::string DataFile(const Bytes& vtrData)
    {
        const std::string strPath = InScratch("data.bin");
        WriteBytes(strPath, vtrData);
        return strPath;
    }

    // What `openssl <command> -out <file> [<input file>]` wrote.
    Bytes OpensslOut(const std::string& strCommand, const std::string& strInputFile = "")
    {
        const std::string strOut = InScratch("openssl.out");
        // The old output is removed first, so a failed command cannot leave earlier bytes to be
        // read as its result.
        std::filesystem::remove(strOut);
        std::string strLine = "openssl " + strCommand + " -out '" + strOut + "'";
        if (!strInputFile.empty()) {
            strLine += " '" + strInputFile + "'";
        }
        EXPECT_TRUE(Shell(strLine)) << strLine;
        return ReadBytes(strOut);
    }
};

const Bytes kData = BytesOf("The data an SM2 or RSA signature was made over, 64 bytes long!!");

TEST_F(PublicKeyHandleTest, Sm2VerifyHashTakesOpensslDerAndRawAndRefusesEveryChangedByte)
{
    const std::string strData = DataFile(kData);
    // openssl hashes Z with the given distinguishing ID, so the verifications with Z below succeed
    // only if VerifyHash builds Z with the same ID.
    const Bytes vtrDer = OpensslOut("dgst -sm3 -sign '" + g_pKeys->Path("sm2.key") +
                                    "' -sigopt distid:1234567812345678", strData);
    const Bytes vtrRaw = SignatureDerToRaw(vtrDer);
    auto pKey = Key(CALG_SM2_SIGN, g_pKeys->vtrSm2XY);

    for (const Bytes* pSignature : {&vtrDer, &vtrRaw}) {
        SCOPED_TRACE(pSignature == &vtrDer ? "DER" : "raw");
        EXPECT_EQ(pKey->VerifyHash(CALG_SM3, kData.data(), Len(kData), pSignature->data(), Len(*pSignature), true), 0u);
        // The lowest bit of every byte is flipped in turn, in both encodings, and each changed
        // signature must be refused.
        for (size_t i = 0; i < pSignature->size(); ++i) {
            Bytes vtrChanged = *pSignature;
            vtrChanged[i] ^= 0x01;
            EXPECT_EQ(pKey->VerifyHash(CALG_SM3, kData.data(), Len(kData), vtrChanged.data(), Len(vtrChanged), true),
                      NTE_BAD_SIGNATURE)
                << "byte " << i;
        }
    }
    const Bytes vtrOtherData = BytesOf("other data");
    EXPECT_EQ(pKey->VerifyHash(CALG_SM3, vtrOtherData.data(), Len(vtrOtherData), vtrDer.data(), Len(vtrDer), true),
              NTE_BAD_SIGNATURE);
}

// The private key hands out DER, Cipher signs r || s: both verify, and so
// do the forms other signers write; anything else is a bad signature.
TEST_F(PublicKeyHandleTest, Sm2VerifyDataTakesTheSignatureForms)
{
    uint8_t* pbyD = nullptr;
    uint8_t* pbyXY = nullptr;
    int nD = 0;
    int nXY = 0;
    ASSERT_EQ(Cipher::GenerateSM2KeyPair(&pbyD, &nD, &pbyXY, &nXY), 0u);
    const Bytes vtrD = TakeBlock(pbyD, nD);
    const Bytes vtrXY = TakeBlock(pbyXY, nXY);
    uint8_t* pbyHash = nullptr;
    int nHash = 0;
    // A plain SM3 digest e of kData, with no Z, which the later VerifyHash calls confirm.
    ASSERT_EQ(HashHandle::HashData(CALG_SM3, nullptr, nullptr, false, kData.data(), Len(kData), &pbyHash, &nHash), 0u);
    const Bytes vtrE = TakeBlock(pbyHash, nHash);
    // A signature whose r needs no zero byte in front, so that one is
    // needless.
    Bytes vtrRaw(64);
    // Signing repeats until r's top byte is below 0x80. Only then is a leading 00 in r's INTEGER
    // unneeded, and the padded form below tests that a non-minimal encoding is still accepted.
    do {
        int nRaw = 0;
        ASSERT_EQ(Cipher::SM2SignHash(vtrD.data(), 32, vtrE.data(), 32, vtrRaw.data(), &nRaw), 0u);
    } while (vtrRaw[0] >= 0x80);

    const Bytes vtrR = Slice(vtrRaw, 0, 32);
    const Bytes vtrS = Slice(vtrRaw, 32, 32);
    const Bytes vtrPaddedR = DerElement(0x02, Concat(Bytes{0x00}, vtrR));
    struct Form {
        const char* pszName;
        Bytes vtrSignature;
        RESULT ulExpected;
    };
    const Form kForms[] = {
        {"raw", vtrRaw, 0},
        {"minimal DER", SignatureRawToDer(vtrRaw), 0},
        {"DER with a needless zero byte", DerElement(0x30, Concat(vtrPaddedR, MinimalInteger(vtrS))), 0},
        {"DER and a trailing byte", Concat(SignatureRawToDer(vtrRaw), Bytes{0x00}), NTE_BAD_SIGNATURE},
        {"DER with three INTEGERs",
         DerElement(0x30, Concat(Concat(MinimalInteger(vtrR), MinimalInteger(vtrS)), MinimalInteger(Bytes{1}))),
         NTE_BAD_SIGNATURE},
        {"DER with a negative INTEGER", DerElement(0x30, Concat(DerElement(0x02, Concat(Bytes{0xFF}, vtrR)),
                                                                MinimalInteger(vtrS))),
         NTE_BAD_SIGNATURE},
        {"DER with 33 magnitude bytes", DerElement(0x30, Concat(DerElement(0x02, Concat(Bytes{0x01}, vtrR)),
                                                                MinimalInteger(vtrS))),
         NTE_BAD_SIGNATURE},
        {"63 raw bytes", Slice(vtrRaw, 0, 63), NTE_BAD_SIGNATURE},
        {"65 raw bytes", Concat(vtrRaw, Bytes{0}), NTE_BAD_SIGNATURE},
    };
    // A key-exchange SM2 key verifies as well.
    auto pKey = Key(CALG_SM2_KEYX, vtrXY);
    for (const Form& form : kForms) {
        EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrE.data(), Len(vtrE), form.vtrSignature.data(),
                                   Len(form.vtrSignature)),
                  form.ulExpected)
            << form.pszName;
    }
    // The same signature through the digest of the data, without Z; with Z
    // it is another digest.
    EXPECT_EQ(pKey->VerifyHash(CALG_SM3, kData.data(), Len(kData), vtrRaw.data(), 64, false), 0u);
    EXPECT_EQ(pKey->VerifyHash(CALG_SM3, kData.data(), Len(kData), vtrRaw.data(), 64, true), NTE_BAD_SIGNATURE);
}

// The key decoded for verification is kept between calls: new public key
// bytes must be the ones verified against from the next call on.
TEST_F(PublicKeyHandleTest, NewKeyBytesAreVerifiedAgainstFromTheNextCall)
{
    struct Pair {
        Bytes vtrD;
        Bytes vtrXY;
        Bytes vtrSignature;
    };
    uint8_t* pbyHash = nullptr;
    int nHash = 0;
    ASSERT_EQ(HashHandle::HashData(CALG_SM3, nullptr, nullptr, false, kData.data(), Len(kData), &pbyHash, &nHash), 0u);
    const Bytes vtrE = TakeBlock(pbyHash, nHash);
    // Two independent key pairs, each signing the same e.
    Pair aPairs[2];
    for (Pair& pair : aPairs) {
        uint8_t* pbyD = nullptr;
        uint8_t* pbyXY = nullptr;
        int nD = 0;
        int nXY = 0;
        ASSERT_EQ(Cipher::GenerateSM2KeyPair(&pbyD, &nD, &pbyXY, &nXY), 0u);
        pair.vtrD = TakeBlock(pbyD, nD);
        pair.vtrXY = TakeBlock(pbyXY, nXY);
        pair.vtrSignature.resize(64);
        int nRaw = 0;
        ASSERT_EQ(Cipher::SM2SignHash(pair.vtrD.data(), 32, vtrE.data(), 32, pair.vtrSignature.data(), &nRaw), 0u);
    }
    auto pKey = Key(CALG_SM2_SIGN, aPairs[0].vtrXY);
    // Switching 0, 1 and back to 0 shows the kept key is replaced in both directions. Each time
    // only the current pair's signature verifies.
    for (const Pair* pNow : {&aPairs[0], &aPairs[1], &aPairs[0]}) {
        ASSERT_EQ(pKey->SetData(pNow->vtrXY.data(), Len(pNow->vtrXY)), 0u);
        for (const Pair& pair : aPairs) {
            EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrE.data(), 32, pair.vtrSignature.data(), 64),
                      &pair == pNow ? 0u : NTE_BAD_SIGNATURE);
        }
    }
    // A point off the curve verifies nothing, and the right key after it
    // does again.
    Bytes vtrOffCurve = aPairs[1].vtrXY;
    // SetData accepts the altered Y, but verification then refuses. Setting the right key
    // afterwards makes it verify again.
    vtrOffCurve[63] ^= 0x01;
    ASSERT_EQ(pKey->SetData(vtrOffCurve.data(), Len(vtrOffCurve)), 0u);
    EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrE.data(), 32, aPairs[1].vtrSignature.data(), 64), NTE_BAD_SIGNATURE);
    ASSERT_EQ(pKey->SetData(aPairs[1].vtrXY.data(), Len(aPairs[1].vtrXY)), 0u);
    EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrE.data(), 32, aPairs[1].vtrSignature.data(), 64), 0u);
}

TEST_F(PublicKeyHandleTest, AnSm2KeyOfAnotherLengthIsNeverRead)
{
    // 63 bytes: every operation refuses with NTE_BAD_KEY before reading the key.
    const Bytes vtrShort = Slice(g_pKeys->vtrSm2XY, 0, 63);
    auto pKey = Key(CALG_SM2_KEYX, vtrShort);
    const Bytes vtrSignature(64, 0x11);
    const Bytes vtrE(32, 0x22);
    EXPECT_EQ(pKey->VerifyHash(CALG_SM3, kData.data(), Len(kData), vtrSignature.data(), 64, true), NTE_BAD_KEY);
    EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrE.data(), 32, vtrSignature.data(), 64), NTE_BAD_KEY);
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    EXPECT_EQ(pKey->AsymEncrypt(kData.data(), 16, &pbyOut, &nOut), NTE_BAD_KEY);
    // On refusal no output block is handed out.
    EXPECT_EQ(pbyOut, nullptr);
}

TEST_F(PublicKeyHandleTest, RsaKeysVerifyPkcs1Signatures)
{
    const std::string strData = DataFile(kData);
    const std::string strKey = g_pKeys->Path("rsa.key");
    const Bytes vtrSha256Sig = OpensslOut("dgst -sha256 -sign '" + strKey + "'", strData);
    auto pKey = Key(CALG_RSA_SIGN, g_pKeys->vtrRsaPub);
    EXPECT_EQ(pKey->VerifyHash(CALG_SHA_256, kData.data(), Len(kData), vtrSha256Sig.data(), Len(vtrSha256Sig), false),
              0u);
    // Sampling every 17th byte spreads the flips over the whole 256-byte signature.
    for (size_t i = 0; i < vtrSha256Sig.size(); i += 17) {
        Bytes vtrChanged = vtrSha256Sig;
        vtrChanged[i] ^= 0x01;
        EXPECT_EQ(pKey->VerifyHash(CALG_SHA_256, kData.data(), Len(kData), vtrChanged.data(), Len(vtrChanged), false),
                  NTE_BAD_SIGNATURE)
            << "byte " << i;
    }

    // A SHA-384 digest as the session takes it out of a DigestInfo.
    const Bytes vtrSha384 = OpensslOut("dgst -sha384 -binary", strData);
    const Bytes vtrSha384Sig = OpensslOut("dgst -sha384 -sign '" + strKey + "'", strData);
    // A bare 48-byte digest verifies under this algorithm id. With CALG_SHA_512, the same 48 bytes
    // are refused as an invalid parameter.
    EXPECT_EQ(pKey->VerifyData(0x800D, vtrSha384.data(), Len(vtrSha384), vtrSha384Sig.data(), Len(vtrSha384Sig)), 0u);
    EXPECT_EQ(pKey->VerifyData(CALG_SHA_512, vtrSha384.data(), Len(vtrSha384), vtrSha384Sig.data(),
                               Len(vtrSha384Sig)),
              ERROR_INVALID_PARAMETER);

    // SM3 and Z belong to SM2.
    EXPECT_EQ(pKey->VerifyHash(CALG_SM3, kData.data(), Len(kData), vtrSha256Sig.data(), Len(vtrSha256Sig), false),
              NTE_BAD_ALGID);
    EXPECT_EQ(pKey->VerifyHash(CALG_SHA_256, kData.data(), Len(kData), vtrSha256Sig.data(), Len(vtrSha256Sig), true),
              NTE_BAD_ALGID);
    EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrSha384.data(), 32, vtrSha256Sig.data(), Len(vtrSha256Sig)),
              NTE_BAD_ALGID);

    // A handle that was never initialised has no algorithm, so it answers NTE_BAD_ALGID.
    PublicKeyHandle none(true);
    EXPECT_EQ(none.VerifyData(CALG_SHA_256, vtrSha384.data(), 32, vtrSha256Sig.data(), 256), NTE_BAD_ALGID);
}

TEST_F(PublicKeyHandleTest, Sm2EncryptionOpensWithOpenssl)
{
    const Bytes vtrPlain = BytesOf("sixteen bytes!!!");
    auto pKey = Key(CALG_SM2_KEYX, g_pKeys->vtrSm2XY);
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    ASSERT_EQ(pKey->AsymEncrypt(vtrPlain.data(), Len(vtrPlain), &pbyOut, &nOut), 0u);
    const Bytes vtrCipher = TakeBlock(pbyOut, nOut);
    // 112 = 64 bytes of C1 + 32 bytes of C3 + 16 bytes of C2 for the 16-byte plaintext.
    ASSERT_EQ(vtrCipher.size(), 112u);
    const std::string strCipher = InScratch("sm2.ct");
    WriteBytes(strCipher, Sm2CipherRawToDer(vtrCipher));
    EXPECT_EQ(OpensslOut("pkeyutl -decrypt -inkey '" + g_pKeys->Path("sm2.key") + "' -in '" + strCipher + "'"),
              vtrPlain);
}

TEST_F(PublicKeyHandleTest, RsaEncryptionIsPkcs1Type2)
{
    auto pKey = Key(CALG_RSA_KEYX, g_pKeys->vtrRsaPub);
    const Bytes vtrPlain(32, 0x5C);
    Bytes vtrCiphers[2];
    for (Bytes& vtrCipher : vtrCiphers) {
        uint8_t* pbyOut = nullptr;
        int nOut = 0;
        ASSERT_EQ(pKey->AsymEncrypt(vtrPlain.data(), Len(vtrPlain), &pbyOut, &nOut), 0u);
        vtrCipher = TakeBlock(pbyOut, nOut);
        ASSERT_EQ(vtrCipher.size(), 256u);
        const std::string strCipher = InScratch("rsa.ct");
        WriteBytes(strCipher, vtrCipher);
        EXPECT_EQ(OpensslOut("pkeyutl -decrypt -inkey '" + g_pKeys->Path("rsa.key") + "' -in '" + strCipher + "'"),
                  vtrPlain);
    }
    // Padding is random, so encrypting the same plaintext twice gives different ciphertexts.
    EXPECT_NE(vtrCiphers[0], vtrCiphers[1]);

    // 245 = 256 - 11, the most a 2048-bit key takes under PKCS#1 type 2 padding; one byte more
    // gives NTE_BAD_LEN.
    const Bytes vtrLongest(245, 0x33);
    const Bytes vtrTooLong(246, 0x33);
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    ASSERT_EQ(pKey->AsymEncrypt(vtrLongest.data(), Len(vtrLongest), &pbyOut, &nOut), 0u);
    delete[] pbyOut;
    pbyOut = nullptr;
    EXPECT_EQ(pKey->AsymEncrypt(vtrTooLong.data(), Len(vtrTooLong), &pbyOut, &nOut), NTE_BAD_LEN);
    EXPECT_EQ(pbyOut, nullptr);
    // A length above INT_MAX is refused rather than narrowed.
    EXPECT_EQ(pKey->AsymEncrypt(vtrPlain.data(), kLengthAboveIntMax, &pbyOut, &nOut), ERROR_INVALID_PARAMETER);

    auto pSignKey = Key(CALG_RSA_SIGN, g_pKeys->vtrRsaPub);
    // A signing key refuses to encrypt.
    EXPECT_EQ(pSignKey->AsymEncrypt(vtrPlain.data(), Len(vtrPlain), &pbyOut, &nOut), NTE_BAD_ALGID);
}

TEST_F(PublicKeyHandleTest, ModulusAndExponentOfAnRsaKey)
{
    const Bytes vtrText =
        OpensslOut("rsa -pubin -in '" + g_pKeys->Path("rsa.pub.pem") + "' -noout -modulus");
    std::string strModulus(vtrText.begin(), vtrText.end());
    ASSERT_EQ(strModulus.rfind("Modulus=", 0), 0u);
    // openssl prints "Modulus=" and then 512 upper-case hex digits. Taking 512 characters after
    // the prefix drops the newline, and lower case matches ToHex.
    strModulus = strModulus.substr(8, 512);
    for (char& c : strModulus) {
        c = static_cast<char>(tolower(c));
    }

    auto pKey = Key(CALG_RSA_SIGN, g_pKeys->vtrRsaPub);
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    ASSERT_EQ(pKey->GetRSAPublicKeyModulus(&pbyOut, &nOut), 0u);
    const Bytes vtrModulus = TakeBlock(pbyOut, nOut);
    EXPECT_EQ(ToHex(vtrModulus), strModulus);
    ASSERT_EQ(pKey->GetRSAPublicExponent(&pbyOut, &nOut), 0u);
    // 01 00 01 is 65537 in big-endian form.
    EXPECT_EQ(ToHex(TakeBlock(pbyOut, nOut)), "010001");

    // Rebuilt from its parts, in either byte order; the caller's modulus
    // stays as it was given.
    ASSERT_EQ(PublicKeyHandle::ConstructRSAPublicKey(vtrModulus.data(), Len(vtrModulus), 65537, &pbyOut, &nOut, false),
              0u);
    EXPECT_EQ(TakeBlock(pbyOut, nOut), g_pKeys->vtrRsaPub);
    const Bytes vtrReversed(vtrModulus.rbegin(), vtrModulus.rend());
    Bytes vtrCallers = vtrReversed;
    // With true, both the modulus and the exponent are read in reverse byte order. 65537 is the
    // four bytes 00 01 00 01, reversed to 01 00 01 00, which is 0x01000100. The same RSAPublicKey
    // comes out.
    ASSERT_EQ(PublicKeyHandle::ConstructRSAPublicKey(vtrCallers.data(), Len(vtrCallers), 0x01000100, &pbyOut, &nOut,
                                                     true),
              0u);
    EXPECT_EQ(TakeBlock(pbyOut, nOut), g_pKeys->vtrRsaPub);
    // The reversal works on a copy; the caller's buffer is left as given.
    EXPECT_EQ(vtrCallers, vtrReversed);

    auto pSm2 = Key(CALG_SM2_SIGN, g_pKeys->vtrSm2XY);
    // An SM2 key has no RSA modulus or exponent.
    EXPECT_EQ(pSm2->GetRSAPublicKeyModulus(&pbyOut, &nOut), NTE_BAD_KEY);
    EXPECT_EQ(pSm2->GetRSAPublicExponent(&pbyOut, &nOut), NTE_BAD_KEY);
}

TEST_F(PublicKeyHandleTest, LengthsAboveIntMaxAreRefusedNotNarrowed)
{
    auto pKey = Key(CALG_SM2_SIGN, g_pKeys->vtrSm2XY);
    const Bytes vtrBlock(64, 0x01);
    // 0x100000020 would narrow to 0x20, which is 32, and 0x100000040 to 64. Both are refused
    // instead of being read as those sizes.
    EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrBlock.data(), 0x100000020L, vtrBlock.data(), 64), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->VerifyData(CALG_SM3, vtrBlock.data(), 32, vtrBlock.data(), 0x100000040L), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->VerifyHash(CALG_SM3, vtrBlock.data(), kLengthAboveIntMax, vtrBlock.data(), 64, true),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pKey->SetData(vtrBlock.data(), 0x100000040L), ERROR_INVALID_PARAMETER);
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    EXPECT_EQ(PublicKeyHandle::ConstructRSAPublicKey(vtrBlock.data(), kLengthAboveIntMax, 3, &pbyOut, &nOut, false),
              ERROR_INVALID_PARAMETER);
}

// ---- writing to and reloading from the container -------------------------

class PublicKeySyncTest : public PublicKeyHandleTest {
protected:
    void SetUp() override
    {
        PublicKeyHandleTest::SetUp();
        // Each test gets a new container; TearDown releases it before the fixture's own TearDown.
        m_pContainer.reset(Container::CreateNewContainer("T", "pk", true, KEY_TYPE_SM2));
        ASSERT_NE(m_pContainer, nullptr);
    }
    void TearDown() override
    {
        m_pContainer.reset();
        PublicKeyHandleTest::TearDown();
    }

    // An SM2 signing key bound to the test's container, with the given flags, label and CKA_ID.
    std::unique_ptr<PublicKeyHandle> Object(uint64_t ulFlags, const std::string& strLabel, const std::string& strCKID,
                                            const Bytes& vtrKey)
    {
        auto pKey = Key(CALG_SM2_SIGN, vtrKey);
        pKey->m_pContainer = m_pContainer.get();
        pKey->m_ulFlags = ulFlags;
        EXPECT_EQ(pKey->SetLabel(U8(strLabel), static_cast<long>(strLabel.size())), 0u);
        EXPECT_EQ(pKey->SetCKID(U8(strCKID), static_cast<long>(strCKID.size())), 0u);
        return pKey;
    }

    std::unique_ptr<Container> m_pContainer;
};

TEST_F(PublicKeySyncTest, TheObjectRoundTripsThroughTheFile)
{
    // The flags have a bit above 32 set, but the file gets only Le32(0x820), the low 32 bits.
    auto pKey = Object(0x100000820ULL, "sign key", "id#1", g_pKeys->vtrSm2XY);
    ASSERT_EQ(pKey->SynToContainer(), 0u);
    const std::string strKey(g_pKeys->vtrSm2XY.begin(), g_pKeys->vtrSm2XY.end());
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY_FLAG), Le32(0x820));
    // The label is stored with a terminating zero byte; the CKA_ID is stored without one.
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), std::string("sign key") + '\0');
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY_CKID), "id#1");
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY), strKey);

    // A second container object for the same name, so the reload reads the file rather than the
    // first object's memory.
    std::unique_ptr<Container> pOther(Container::CreateRegisteredContainer("T", "pk", true));
    ASSERT_NE(pOther, nullptr);
    PublicKeyHandle reloaded(true);
    ASSERT_EQ(reloaded.InitKeyHandle(CALG_SM2_SIGN), 0u);
    reloaded.m_pContainer = pOther.get();
    ASSERT_EQ(reloaded.SynToKey(), 0u);
    EXPECT_EQ(reloaded.m_ulFlags, 0x820u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reloaded.m_stLabel.pbData), reloaded.m_stLabel.cbData), "sign key");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reloaded.m_stCKID.pbData), reloaded.m_stCKID.cbData), "id#1");
    EXPECT_EQ(Bytes(reloaded.m_stPublicKey.pbData, reloaded.m_stPublicKey.pbData + reloaded.m_stPublicKey.cbData),
              g_pKeys->vtrSm2XY);
    // The modulus size comes out as 256 bits for the SM2 key.
    EXPECT_EQ(reloaded.m_nModulusBits, 256);
}

TEST_F(PublicKeySyncTest, RefusalsWriteNothing)
{
    // The label has a zero byte inside it, which the zero-terminated label entry could not keep
    // whole, so the save is refused.
    auto pZeroLabel = Object(0, std::string("cut\0here", 8), "id#1", g_pKeys->vtrSm2XY);
    EXPECT_EQ(pZeroLabel->SynToContainer(), ERROR_INVALID_PARAMETER);
    auto pSession = Object(0, "label", "id#1", g_pKeys->vtrSm2XY);
    pSession->m_bIsToken = false;
    EXPECT_EQ(pSession->SynToContainer(), CKR_FUNCTION_FAILED);
    // Neither refusal wrote anything: the container is still empty and the file has no public key.
    EXPECT_TRUE(m_pContainer->IsEmptyContainer());
    EXPECT_EQ(Read(*m_pContainer, AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), "<untouched>");
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY), "");
}

TEST_F(PublicKeySyncTest, AFailedSaveLeavesNothingForTheNextSave)
{
    auto pOld = Object(0x20, "old label", "old id", g_pKeys->vtrSm2XY);
    ASSERT_EQ(pOld->SynToContainer(), 0u);
    const std::string strOldKey(g_pKeys->vtrSm2XY.begin(), g_pKeys->vtrSm2XY.end());

    Bytes vtrNewKey = g_pKeys->vtrSm2XY;
    // The new key, flags, label and CKA_ID all differ from the saved ones, so any of them leaking
    // through would show.
    vtrNewKey[0] ^= 0xFF;
    auto pNew = Object(0x800, "new label", "new id", vtrNewKey);
    SetWriteFileSimpleHook(FailingWrite);
    EXPECT_EQ(pNew->SynToContainer(), CKR_GENERAL_ERROR);
    SetWriteFileSimpleHook(nullptr);

    // A later, unrelated write succeeds. Every public-key entry on disk is still the old one, so
    // the failed save left no pending values for this write to carry out.
    ASSERT_EQ(Write(*m_pContainer, AT_SIGNATURE, "cert label", KEYINFOID_CERTIFICATE_LABEL, true), 0u);
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_CERTIFICATE_LABEL), std::string("cert label") + '\0');
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY_FLAG), Le32(0x20));
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), std::string("old label") + '\0');
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY_CKID), "old id");
    EXPECT_EQ(OnDisk("pk", AT_SIGNATURE, KEYINFOID_PUBLICKEY), strOldKey);
}

// After an unwrap the container holds a public key without label or
// CKA_ID; the object reloads it as it is.
TEST_F(PublicKeySyncTest, SynToKeyTakesAKeyWithoutLabelOrId)
{
    // Only the key bytes are written, with no label, CKA_ID or flags.
    ASSERT_EQ(m_pContainer->WriteFileInfo(AT_SIGNATURE, g_pKeys->vtrSm2XY.data(), 64, KEYINFOID_PUBLICKEY, true), 0u);
    auto pKey = Object(0x20, "stale label", "stale id", Bytes(64, 0x07));
    // The stale label, CKA_ID and flags are replaced by empty ones, and the 64 bytes of 0x07 by
    // the stored key.
    ASSERT_EQ(pKey->SynToKey(), 0u);
    EXPECT_EQ(pKey->m_stLabel.cbData, 0u);
    EXPECT_EQ(pKey->m_stCKID.cbData, 0u);
    EXPECT_EQ(pKey->m_ulFlags, 0u);
    EXPECT_EQ(Bytes(pKey->m_stPublicKey.pbData, pKey->m_stPublicKey.pbData + pKey->m_stPublicKey.cbData),
              g_pKeys->vtrSm2XY);

    // Without a public key nothing changes.
    auto pExchange = Object(0x20, "kept label", "kept id", Bytes(64, 0x07));
    // Re-initialised as a key-exchange key, the handle looks for a public key the container does
    // not hold. It gets ERROR_INVALID_PARAMETER, and the 10-byte "kept label" and the flags stay.
    ASSERT_EQ(pExchange->InitKeyHandle(CALG_SM2_KEYX), 0u);
    EXPECT_EQ(pExchange->SynToKey(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pExchange->m_stLabel.cbData, 10u);
    EXPECT_EQ(pExchange->m_ulFlags, 0x20u);
}

}  // namespace
