// The objects a container hands out, and key pairs generated into it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "KeyFixture.h"
#include "core/crypto/Cipher.h"
#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/storage/FileSimple.h"
#include "core/storage/ProtectData.h"

namespace {

// Tests how a container generates key pairs and builds key, certificate and data handles. Each
// test makes a container file through the fixture and calls GenerateKeyPair or a Get…Handle
// method. It then rereads the file through a fresh Container and compares what was stored.
// Signatures are checked with the openssl command line, and sealed private keys are opened with
// AcquireProtectData under the token info. Installing FailWrites as the write hook makes file
// writes fail, so each test that installs it must clear it again before any later write.
RESULT FailWrites(const char*, const char*) { return E_FAIL; }

// Owns both handles, so they are deleted when the pair leaves scope, also when an ASSERT returns
// early or when Generate reuses the pair.
struct GeneratedPair {
    std::unique_ptr<PublicKeyHandle> pPublic;
    std::unique_ptr<PrivateKeyHandle> pPrivate;
};

// Returns true when vtrNeedle occurs as one contiguous run in vtrHay. An empty needle counts as
// found unless vtrHay is empty as well, because std::search then returns end.
bool Contains(const Bytes& vtrHay, const Bytes& vtrNeedle)
{
    return std::search(vtrHay.begin(), vtrHay.end(), vtrNeedle.begin(), vtrNeedle.end()) != vtrHay.end();
}

// A null pbData gives an empty vector whatever cbData holds, so an unset blob compares equal to
// Bytes().
Bytes BlobBytes(const _CRYPTOAPI_BLOB& stBlob)
{
    return stBlob.pbData == nullptr ? Bytes() : Bytes(stBlob.pbData, stBlob.pbData + stBlob.cbData);
}

class ContainerBuildersTest : public KeyFixture {
protected:
    // Every generation uses the same object flags: OBJ_FLAG_VERIFY for the public key and
    // OBJ_FLAG_SIGN | OBJ_FLAG_PRIVATE for the private key. Token storage and the exponent 65537
    // are the defaults, and each case can override them.
    RESULT Generate(Container* pContainer, int nBits, int nKeySpec, GeneratedPair& stPair, bool bPubToken = true,
                    bool bPriToken = true, uint32_t uExponent = 65537)
    {
        PublicKeyHandle* pPublic = nullptr;
        PrivateKeyHandle* pPrivate = nullptr;
        const RESULT ulResult = pContainer->GenerateKeyPair(nBits, nKeySpec, uExponent, OBJ_FLAG_VERIFY, bPubToken,
                                                            OBJ_FLAG_SIGN | OBJ_FLAG_PRIVATE, bPriToken, &pPublic,
                                                            &pPrivate);
        // Ownership is taken before the result is checked, so any handle returned by a failed call
        // is still freed.
        stPair.pPublic.reset(pPublic);
        stPair.pPrivate.reset(pPrivate);
        // A failed generation must not hand out half a pair, so both out-pointers must still be
        // null.
        if (ulResult != 0) {
            EXPECT_EQ(pPublic, nullptr);
            EXPECT_EQ(pPrivate, nullptr);
        }
        return ulResult;
    }
    // A fresh object's view of the file, as another process would read it.
    std::unique_ptr<Container> Reread(Container* pContainer)
    {
        return std::unique_ptr<Container>(
            Container::CreateRegisteredContaierByRealPath(kToken, ContainerPath(pContainer).c_str(), true));
    }
};

// Covers all four combinations: RSA and SM2 with each key spec, at 2048 bits for RSA and 256 for
// SM2.
TEST_F(ContainerBuildersTest, GeneratedPairsOfBothSpecsSignAndVerifyWithOpenssl)
{
    const Bytes vtrData(500, 'g');
    WriteFile(Scratch("data"), vtrData);
    for (uint64_t uAlgorithm : {KEY_TYPE_RSA, KEY_TYPE_SM2}) {
        const bool bRSA = uAlgorithm == KEY_TYPE_RSA;
        Container* pContainer = NewContainer(bRSA ? "rsa" : "sm2", uAlgorithm);
        for (int nKeySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
            SCOPED_TRACE(std::string(bRSA ? "RSA " : "SM2 ") + (nKeySpec == AT_SIGNATURE ? "signature" : "exchange"));
            GeneratedPair stPair;
            ASSERT_EQ(Generate(pContainer, bRSA ? 2048 : 256, nKeySpec, stPair), 0u);
            EXPECT_EQ(stPair.pPublic->m_nModulusBits, bRSA ? 2048 : 256);
            EXPECT_EQ(stPair.pPrivate->m_nModulusBits, bRSA ? 2048 : 256);
            EXPECT_EQ(stPair.pPrivate->m_ulFlags, OBJ_FLAG_SIGN | OBJ_FLAG_PRIVATE);
            EXPECT_EQ(stPair.pPrivate->m_pContainer, pContainer);
            EXPECT_EQ(stPair.pPrivate->m_uKeySpec, static_cast<uint32_t>(nKeySpec));
            // The public key read back from the file must match the handle's key, which shows the
            // pair was saved into the slot chosen by the key spec.
            const Bytes vtrPublic = BlobBytes(stPair.pPublic->m_stPublicKey);
            std::unique_ptr<Container> pOnDisk = Reread(pContainer);
            EXPECT_EQ(BlobBytes((nKeySpec == AT_SIGNATURE ? pOnDisk->m_stSigatureKey : pOnDisk->m_stExchangeKey).PublicKey),
                      vtrPublic);
            Bytes vtrSignature(256);
            long nLen = 256;
            // SignHash gets the 500 raw bytes and hashes them with the named algorithm. The
            // openssl commands below are therefore also given the raw file and told the matching
            // digest.
            ASSERT_EQ(stPair.pPrivate->SignHash(bRSA ? CALG_SHA_256 : CALG_SM3, vtrData.data(),
                                                static_cast<long>(vtrData.size()), vtrSignature.data(), &nLen, true),
                      0u);
            vtrSignature.resize(static_cast<size_t>(nLen));
            WriteFile(Scratch("sig"), vtrSignature);
            if (bRSA) {
                WriteRsaPublicPem(vtrPublic, Scratch("pub.pem"));
                EXPECT_TRUE(RunTool("openssl dgst -sha256 -verify " + Scratch("pub.pem") + " -signature " +
                                    Scratch("sig") + " " + Scratch("data")));
            } else {
                WriteSm2PublicPem(vtrPublic, Scratch("sm2pub.pem"));
                EXPECT_TRUE(RunTool("openssl pkeyutl -verify -pubin -inkey " + Scratch("sm2pub.pem") +
                                    " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + Scratch("data") +
                                    " -sigfile " + Scratch("sig")));
            }
        }
    }
}

TEST_F(ContainerBuildersTest, SealedRecordOpensOnlyUnderTheTokenInfoAndHoldsNoClearKey)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    GeneratedPair stPair;
    ASSERT_EQ(Generate(pContainer, 256, AT_SIGNATURE, stPair), 0u);
    const Bytes vtrFile = ReadFile(ContainerPath(pContainer));
    // The sealed private key is taken from a reread of the file, not from the in-memory handle.
    const Bytes vtrSealed = BlobBytes(Reread(pContainer)->m_stSigatureKey.PrivateKey);
    ASSERT_FALSE(vtrSealed.empty());
    uint8_t* pbyClear = nullptr;
    int nClear = 0;
    // AcquireProtectData allocates the clear key, and the test frees it with delete[] once copied.
    ASSERT_EQ(AcquireProtectData(vtrSealed.data(), static_cast<long>(vtrSealed.size()), TokenInfo().c_str(), &pbyClear,
                                 &nClear),
              0u);
    const Bytes vtrClear(pbyClear, pbyClear + nClear);
    delete[] pbyClear;
    // 32 bytes is the SM2 private scalar d for a 256-bit curve.
    ASSERT_EQ(vtrClear.size(), 32u);
    // The clear scalar must appear nowhere in the raw file bytes.
    EXPECT_FALSE(Contains(vtrFile, vtrClear));
    // X || Y = d * G: the stored pair belongs together.
    EXPECT_EQ(Cipher::CheckSM2KeyPair(vtrClear.data(), 32, stPair.pPublic->m_stPublicKey.pbData, 64), 0u);
    // Changing the first character ('a' becomes 'b', anything else becomes 'a') always yields info
    // that differs from TokenInfo(). Opening under it may fail, and if it succeeds the result must
    // not be the real key.
    std::string strOther = TokenInfo();
    strOther[0] = strOther[0] == 'a' ? 'b' : 'a';
    pbyClear = nullptr;
    if (AcquireProtectData(vtrSealed.data(), static_cast<long>(vtrSealed.size()), strOther.c_str(), &pbyClear,
                           &nClear) == 0) {
        EXPECT_NE(Bytes(pbyClear, pbyClear + nClear), vtrClear);
        delete[] pbyClear;
    }
}

// Each bad case must fail with ERROR_INVALID_PARAMETER and leave both files byte-for-byte
// unchanged. The bad cases are SM2 at any size other than 256, RSA below 1024, an even exponent
// (65536), exponent 1, and key specs 0 and 3.
TEST_F(ContainerBuildersTest, SizesExponentsAndSpecsAreCheckedFirst)
{
    Container* pRsa = NewContainer("rsa", KEY_TYPE_RSA);
    Container* pSm2 = NewContainer("sm2", KEY_TYPE_SM2);
    const Bytes vtrRsaFile = ReadFile(ContainerPath(pRsa));
    const Bytes vtrSm2File = ReadFile(ContainerPath(pSm2));
    struct Case {
        Container* pContainer;
        int nBits;
        int nKeySpec;
        uint32_t uExponent;
        RESULT ulExpected;
    } aCases[] = {
        {pSm2, 2048, AT_SIGNATURE, 65537, ERROR_INVALID_PARAMETER},
        {pSm2, 1024, AT_SIGNATURE, 65537, ERROR_INVALID_PARAMETER},
        {pRsa, 256, AT_SIGNATURE, 65537, ERROR_INVALID_PARAMETER},
        {pRsa, 512, AT_SIGNATURE, 65537, ERROR_INVALID_PARAMETER},
        {pRsa, 1024, AT_SIGNATURE, 65536, ERROR_INVALID_PARAMETER},
        {pRsa, 1024, AT_SIGNATURE, 1, ERROR_INVALID_PARAMETER},
        {pRsa, 1024, 3, 65537, ERROR_INVALID_PARAMETER},
        {pRsa, 1024, 0, 65537, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : aCases) {
        GeneratedPair stPair;
        EXPECT_EQ(Generate(c.pContainer, c.nBits, c.nKeySpec, stPair, true, true, c.uExponent), c.ulExpected)
            << c.nBits << " " << c.nKeySpec << " " << c.uExponent;
    }
    EXPECT_EQ(ReadFile(ContainerPath(pRsa)), vtrRsaFile);
    EXPECT_EQ(ReadFile(ContainerPath(pSm2)), vtrSm2File);
    // A small odd exponent is a valid one.
    GeneratedPair stPair;
    // The token flags are off here, so this pair is never written to the RSA file.
    EXPECT_EQ(Generate(pRsa, 1024, AT_SIGNATURE, stPair, false, false, 3), 0u);

    std::unique_ptr<Container> pData(Container::CreateNewDataContainer(kToken, "data", false));
    ASSERT_NE(pData, nullptr);
    // A data container refuses key generation with ERROR_NOT_SUPPORTED rather than a parameter
    // error.
    EXPECT_EQ(Generate(pData.get(), 256, AT_SIGNATURE, stPair), ERROR_NOT_SUPPORTED);
}

// With both token flags false, the stored pair stays in the file untouched, while the new handles
// still work on their own.
TEST_F(ContainerBuildersTest, WithoutTokenFlagsTheFileStaysAsItWas)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_SM2));
    const Bytes vtrFile = ReadFile(ContainerPath(pContainer));
    GeneratedPair stPair;
    ASSERT_EQ(Generate(pContainer, 256, AT_SIGNATURE, stPair, false, false), 0u);
    EXPECT_EQ(ReadFile(ContainerPath(pContainer)), vtrFile);
    EXPECT_FALSE(stPair.pPrivate->m_bIsToken);
    EXPECT_FALSE(stPair.pPublic->m_bIsToken);
    // 64 bytes is the SM2 public point X || Y, with 32 bytes per coordinate.
    EXPECT_EQ(stPair.pPublic->m_stPublicKey.cbData, 64u);
    // The key exists in the objects only, and signs.
    uint8_t abySignature[72];
    long nLen = 72;
    const uint8_t abyData[1] = {7};
    EXPECT_EQ(stPair.pPrivate->SignHash(CALG_SM3, abyData, 1, abySignature, &nLen, false), 0u);
}

// Generating the signature pair must keep the exchange certificate that another object saved after
// this container read the file. In the second round it must also keep this container's own unsaved
// label.
TEST_F(ContainerBuildersTest, KeepsWhatAnotherObjectWroteToTheOtherPair)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const char szMine[] = "mine";
    for (bool bReloadFlag : {true, false}) {
        SCOPED_TRACE(bReloadFlag ? "reload flag set" : "unsaved write pending");
        if (!bReloadFlag) {
            // An unsaved write of its own clears the reload flag.
            ASSERT_EQ(pContainer->WriteFileInfo(AT_SIGNATURE, reinterpret_cast<const unsigned char*>(szMine), 4,
                                                KEYINFOID_PUBLICKEY_LABEL, false),
                      0u);
        }
        // Another object (another process) writes the exchange pair after
        // this container was read.
        std::unique_ptr<Container> pOther = Reread(pContainer);
        ASSERT_NE(pOther, nullptr);
        // A DER SEQUENCE holding one one-byte INTEGER. The value differs per round (1, then 2), so
        // round two cannot pass on round one's data.
        const Bytes vtrCert = {0x30, 0x03, 0x02, 0x01, static_cast<uint8_t>(bReloadFlag ? 1 : 2)};
        ASSERT_EQ(pOther->WriteFileInfo(AT_KEYEXCHANGE, vtrCert.data(), static_cast<int>(vtrCert.size()),
                                        KEYINFOID_CERTIFICATE, true),
                  0u);
        GeneratedPair stPair;
        ASSERT_EQ(Generate(pContainer, 256, AT_SIGNATURE, stPair), 0u);
        std::unique_ptr<Container> pOnDisk = Reread(pContainer);
        EXPECT_EQ(BlobBytes(pOnDisk->m_stExchangeKey.Certificate), vtrCert);
        EXPECT_EQ(BlobBytes(pOnDisk->m_stSigatureKey.PublicKey), BlobBytes(stPair.pPublic->m_stPublicKey));
        // The sealed key stored in the file must be exactly the encrypted key the private handle
        // carries.
        EXPECT_EQ(BlobBytes(pOnDisk->m_stSigatureKey.PrivateKey), BlobBytes(stPair.pPrivate->m_stEncryptedPrivateKey));
        if (!bReloadFlag) {
            ASSERT_NE(pOnDisk->m_stSigatureKey.pszPubKeyLabel, nullptr);
            EXPECT_STREQ(pOnDisk->m_stSigatureKey.pszPubKeyLabel, "mine");
        }
    }
}

TEST_F(ContainerBuildersTest, AFailedWriteLeavesNoKeysAndNoObjects)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stOld = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, stOld);
    // The handle for the old key is kept, so the test can show it still signs after the generation
    // fails.
    PrivateKeyHandle* pOldKey = AttachKey(pContainer, AT_SIGNATURE);
    const Bytes vtrFile = ReadFile(ContainerPath(pContainer));
    // While the hook is set, every simple file write returns E_FAIL.
    SetWriteFileSimpleHook(FailWrites);
    GeneratedPair stPair;
    EXPECT_EQ(Generate(pContainer, 256, AT_SIGNATURE, stPair), E_FAIL);
    SetWriteFileSimpleHook(nullptr);
    EXPECT_EQ(ReadFile(ContainerPath(pContainer)), vtrFile);
    // The in-memory public key must still be the old one, not the generated key.
    EXPECT_EQ(BlobBytes(pContainer->m_stSigatureKey.PublicKey), stOld.pub);
    // A later save writes the old pair, and the old key still signs.
    const char szLabel[] = "after";
    // Saving a label writes the whole pair, so the reread shows which public key the container
    // kept.
    ASSERT_EQ(pContainer->WriteFileInfo(AT_SIGNATURE, reinterpret_cast<const unsigned char*>(szLabel), 5,
                                        KEYINFOID_PRIVATEKEY_LABEL, true),
              0u);
    EXPECT_EQ(BlobBytes(Reread(pContainer)->m_stSigatureKey.PublicKey), stOld.pub);
    uint8_t abySignature[72];
    long nLen = 72;
    const uint8_t abyData[1] = {7};
    EXPECT_EQ(pOldKey->SignHash(CALG_SM3, abyData, 1, abySignature, &nLen, true), 0u);
}

TEST_F(ContainerBuildersTest, ANewPairDropsTheKeyHeldForTheOldOne)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_SM2));
    StorePair(pContainer, AT_KEYEXCHANGE, MakePair(KEY_TYPE_SM2));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    uint8_t abySignature[72];
    long nLen = 72;
    const uint8_t abyData[1] = {7};
    // Signing once makes the handle hold an open key, which the generation below must drop.
    ASSERT_EQ(pKey->SignHash(CALG_SM3, abyData, 1, abySignature, &nLen, true), 0u);
    ASSERT_TRUE(pKey->HoldsOpenKey());
    GeneratedPair stPair;
    // The new pair goes into the other slot (exchange), yet the signature handle's open key is
    // still dropped.
    ASSERT_EQ(Generate(pContainer, 256, AT_KEYEXCHANGE, stPair), 0u);
    EXPECT_FALSE(pKey->HoldsOpenKey());
}

TEST_F(ContainerBuildersTest, BuildersCopyThePairAsTheFileHoldsIt)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stPair = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, stPair);
    // Written by another object after this container was read.
    std::unique_ptr<Container> pOther = Reread(pContainer);
    const char szLabel[] = "signer";
    const Bytes vtrID = {1, 2, 3};
    const Bytes vtrCert = {0x30, 0x00};
    // The first three writes only update memory. The fourth passes true and saves all four to the
    // file. The label is passed as 6 bytes, without its terminator.
    ASSERT_EQ(pOther->WriteFileInfo(AT_SIGNATURE, reinterpret_cast<const unsigned char*>(szLabel), 6,
                                    KEYINFOID_PRIVATEKEY_LABEL, false),
              0u);
    ASSERT_EQ(pOther->WriteFileInfo(AT_SIGNATURE, vtrID.data(), 3, KEYINFOID_PRIVATEKEY_CKID, false), 0u);
    ASSERT_EQ(pOther->WriteFileInfo(AT_SIGNATURE, reinterpret_cast<const unsigned char*>(szLabel), 6,
                                    KEYINFOID_CERTIFICATE_LABEL, false),
              0u);
    ASSERT_EQ(pOther->WriteFileInfo(AT_SIGNATURE, vtrCert.data(), 2, KEYINFOID_CERTIFICATE, true), 0u);

    PrivateKeyHandle* pPrivate = nullptr;
    // The handle must reflect the other object's label and CKID, so the builder reads the file as
    // it stands now.
    ASSERT_EQ(pContainer->GetPriKeyHandle(AT_SIGNATURE, true, &pPrivate), 0u);
    std::unique_ptr<PrivateKeyHandle> pOwnedPrivate(pPrivate);
    // For AT_SIGNATURE on an SM2 container, the algorithm is CALG_SM2_SIGN.
    EXPECT_EQ(pPrivate->m_uAlgID, CALG_SM2_SIGN);
    EXPECT_EQ(pPrivate->m_nModulusBits, 256);
    EXPECT_EQ(BlobBytes(pPrivate->m_stLabel), Bytes(szLabel, szLabel + 6));
    EXPECT_EQ(BlobBytes(pPrivate->m_stCKID), vtrID);
    EXPECT_EQ(pPrivate->m_pContainer, pContainer);

    PublicKeyHandle* pPublic = nullptr;
    ASSERT_EQ(pContainer->GetPubKeyHandle(AT_SIGNATURE, false, &pPublic), 0u);
    std::unique_ptr<PublicKeyHandle> pOwnedPublic(pPublic);
    EXPECT_EQ(BlobBytes(pPublic->m_stPublicKey), stPair.pub);
    EXPECT_EQ(pPublic->m_nModulusBits, 256);

    CertificateHandle* pCert = nullptr;
    ASSERT_EQ(pContainer->GetCertHandle(AT_SIGNATURE, true, &pCert), 0u);
    std::unique_ptr<CertificateHandle> pOwnedCert(pCert);
    EXPECT_EQ(BlobBytes(pCert->m_stCertificate), vtrCert);
    EXPECT_EQ(BlobBytes(pCert->m_stLabel), Bytes(szLabel, szLabel + 6));
    EXPECT_EQ(pCert->m_uKeySpec, static_cast<uint32_t>(AT_SIGNATURE));

    // The refusals.
    EXPECT_EQ(pContainer->GetPriKeyHandle(AT_SIGNATURE, true, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pContainer->GetPriKeyHandle(3, true, &pPrivate), CKR_FUNCTION_FAILED);
    EXPECT_EQ(pContainer->GetCertHandle(0, true, &pCert), CKR_FUNCTION_FAILED);
    DataHandle* pData = nullptr;
    EXPECT_EQ(pContainer->GetDataHandle(true, &pData), E_FAIL);
    EXPECT_EQ(pData, nullptr);
}

TEST_F(ContainerBuildersTest, RsaBitsComeFromThePublicKey)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    StorePair(pContainer, AT_KEYEXCHANGE, MakePair(KEY_TYPE_RSA, 1));
    PrivateKeyHandle* pPrivate = nullptr;
    ASSERT_EQ(pContainer->GetPriKeyHandle(AT_KEYEXCHANGE, true, &pPrivate), 0u);
    std::unique_ptr<PrivateKeyHandle> pOwnedPrivate(pPrivate);
    // The exchange spec maps to CALG_RSA_KEYX. The size of 2048 bits comes from the stored public
    // key.
    EXPECT_EQ(pPrivate->m_uAlgID, CALG_RSA_KEYX);
    EXPECT_EQ(pPrivate->m_nModulusBits, 2048);
    // A pair without a public key: size unknown.
    ASSERT_EQ(pContainer->GetPriKeyHandle(AT_SIGNATURE, true, &pPrivate), 0u);
    pOwnedPrivate.reset(pPrivate);
    EXPECT_EQ(pPrivate->m_nModulusBits, 0);
    EXPECT_FALSE(pPrivate->bIsValid());
}

TEST_F(ContainerBuildersTest, DataContainersHandOutTheirDataObject)
{
    std::unique_ptr<Container> pContainer(Container::CreateNewDataContainer(kToken, "data", true));
    ASSERT_NE(pContainer, nullptr);
    const char szApp[] = "app";
    const Bytes vtrValue = {9, 8, 7};
    // The application name is held unsaved in memory until the value write on the next line passes
    // true and saves both.
    ASSERT_EQ(pContainer->WriteFileInfo(0, reinterpret_cast<const unsigned char*>(szApp), 3, DATAINFOID_APPLICATION,
                                        false),
              0u);
    ASSERT_EQ(pContainer->WriteFileInfo(0, vtrValue.data(), 3, DATAINFOID_VALUE, true), 0u);
    DataHandle* pData = nullptr;
    ASSERT_EQ(pContainer->GetDataHandle(true, &pData), 0u);
    std::unique_ptr<DataHandle> pOwnedData(pData);
    // The handle carries the saved value and application, and points back to the container that
    // made it.
    EXPECT_EQ(BlobBytes(pData->m_stData), vtrValue);
    ASSERT_NE(pData->m_pszApplication, nullptr);
    EXPECT_STREQ(pData->m_pszApplication, "app");
    EXPECT_EQ(pData->m_pContainer, pContainer.get());
    PrivateKeyHandle* pPrivate = nullptr;
    // A data container refuses key handles with E_FAIL, and a null out-pointer gives
    // ERROR_INVALID_PARAMETER here too.
    EXPECT_EQ(pContainer->GetPriKeyHandle(AT_SIGNATURE, true, &pPrivate), E_FAIL);
    EXPECT_EQ(pContainer->GetDataHandle(true, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
