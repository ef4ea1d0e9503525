// RSA and SM2 signatures through the module, judged by OpenSSL and by
// C_Verify, and the mechanisms and parameters init accepts.
#include <cstring>

#include "SignFixture.h"

namespace {

// Adds nothing to SignFixture. Each test calls Load() and stops at once if it failed, then uses
// the fixture's RSA and SM2 key handles with its SignAll, VerifyAll and OpenSSL helpers.
class SignVerifyTest : public SignFixture {};

// An SM2 DER signature as r || s (the test's own reading of the DER).
Bytes DerToRaw(const Bytes& vtrDer)
{
    const unsigned char* p = vtrDer.data();
    // If parsing fails, pSig stays null and the caller gets the zero-filled 64 bytes unchanged.
    ECDSA_SIG* pSig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(vtrDer.size()));
    Bytes vtrRaw(64, 0);
    if (pSig != nullptr) {
        // BN_bn2binpad left-pads each integer to exactly 32 bytes, so r and s always start at
        // offsets 0 and 32. For example, an r with 31 significant bytes gets one 0x00 in front.
        BN_bn2binpad(ECDSA_SIG_get0_r(pSig), vtrRaw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(pSig), vtrRaw.data() + 32, 32);
        ECDSA_SIG_free(pSig);
    }
    return vtrRaw;
}

TEST_F(SignVerifyTest, RsaSignaturesVerifyWithOpensslSingleMultiPartAndOverDigestInfo)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const Bytes vtrData(5000, 0x5A);
    Bytes vtrSingle;
    // SignAll signs all 5000 bytes in one C_Sign call. The size check ties the RSA output to the
    // expected signature length.
    ASSERT_EQ(SignAll(m_hRsaPri, Mech(CKM_SHA256_RSA_PKCS), vtrData, &vtrSingle), CKR_OK);
    ASSERT_EQ(vtrSingle.size(), kRsaSignatureSize);
    PkeyPtr pPub = RsaPublicKey();
    ASSERT_NE(pPub, nullptr);
    EXPECT_TRUE(OpensslVerifies(pPub.get(), false, false, vtrData, vtrSingle));

    // In parts of 1000: the same PKCS#1 v1.5 signature.
    CK_MECHANISM stMech = Mech(CKM_SHA256_RSA_PKCS);
    // The multi-part path needs its own init. 5000 splits into exactly five 1000-byte updates, so
    // the loop never reads past the buffer.
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stMech, m_hRsaPri), CKR_OK);
    Bytes vtrIn = vtrData;
    for (size_t i = 0; i < vtrIn.size(); i += 1000) {
        ASSERT_EQ(p11->C_SignUpdate(m_hSession, vtrIn.data() + i, 1000), CKR_OK);
    }
    Bytes vtrMulti(kRsaSignatureSize, 0);
    CK_ULONG ulLen = vtrMulti.size();
    ASSERT_EQ(p11->C_SignFinal(m_hSession, vtrMulti.data(), &ulLen), CKR_OK);
    // PKCS#1 v1.5 padding is deterministic. The multi-part result must therefore equal the
    // one-part bytes, not merely verify.
    EXPECT_EQ(vtrMulti, vtrSingle);

    // CKM_RSA_PKCS over the DigestInfo signs the same.
    Bytes vtrRaw;
    // The test hashes the data itself and wraps the hash in a SHA-256 DigestInfo. That is the
    // input CKM_SHA256_RSA_PKCS signs internally, so the two results must match byte for byte.
    ASSERT_EQ(SignAll(m_hRsaPri, Mech(CKM_RSA_PKCS), Sha256DigestInfo(Sha256(vtrData.data(), vtrData.size())),
                      &vtrRaw),
              CKR_OK);
    EXPECT_EQ(vtrRaw, vtrSingle);

    EXPECT_EQ(VerifyAll(m_hRsaPub, Mech(CKM_SHA256_RSA_PKCS), vtrData, vtrSingle), CKR_OK);
    EXPECT_EQ(VerifyAll(m_hRsaPub, Mech(CKM_RSA_PKCS), Sha256DigestInfo(Sha256(vtrData.data(), vtrData.size())),
                        vtrSingle),
              CKR_OK);
    Bytes vtrBad = vtrSingle;
    // Flipping one bit inside the signature must make C_Verify report CKR_DATA_INVALID.
    vtrBad[100] ^= 0x01;
    EXPECT_EQ(VerifyAll(m_hRsaPub, Mech(CKM_SHA256_RSA_PKCS), vtrData, vtrBad), CKR_DATA_INVALID);
    // A bad verification ends the operation: a new one starts.
    EXPECT_EQ(VerifyAll(m_hRsaPub, Mech(CKM_SHA256_RSA_PKCS), vtrData, vtrSingle), CKR_OK);
}

TEST_F(SignVerifyTest, RsaPkcsTakesOnlyWholeDigestInfos)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const Bytes vtrInfo = Sha256DigestInfo(Bytes(32, 0x11));
    Bytes vtrSig;
    // A DigestInfo one byte short is refused, so a correct prefix alone is not enough.
    EXPECT_EQ(SignAll(m_hRsaPri, Mech(CKM_RSA_PKCS), Bytes(vtrInfo.begin(), vtrInfo.end() - 1), &vtrSig),
              CKR_DATA_INVALID);
    Bytes vtrWrongPrefix = vtrInfo;
    vtrWrongPrefix[14] = 0x02;  // SHA-384's OID with SHA-256's length
    EXPECT_EQ(SignAll(m_hRsaPri, Mech(CKM_RSA_PKCS), vtrWrongPrefix, &vtrSig), CKR_DATA_INVALID);
    // SHA-512's DigestInfo (83 bytes) and SHA-1's (35).
    Bytes vtrSha512 = FromHex("3051300d060960864801650304020305000440");
    // resize keeps the hex prefix and fills the rest, up to 83 bytes, with 0x22 as the digest.
    vtrSha512.resize(83, 0x22);
    // A DigestInfo for another hash is accepted as well, and its signature round-trips through
    // C_Verify.
    EXPECT_EQ(SignAll(m_hRsaPri, Mech(CKM_RSA_PKCS), vtrSha512, &vtrSig), CKR_OK);
    EXPECT_EQ(VerifyAll(m_hRsaPub, Mech(CKM_RSA_PKCS), vtrSha512, vtrSig), CKR_OK);
    Bytes vtrSha1 = FromHex("3021300906052b0e03021a05000414");
    vtrSha1.resize(35, 0x33);
    EXPECT_EQ(SignAll(m_hRsaPri, Mech(CKM_RSA_PKCS), vtrSha1, &vtrSig), CKR_OK);
    EXPECT_EQ(VerifyAll(m_hRsaPub, Mech(CKM_RSA_PKCS), vtrSha1, vtrSig), CKR_OK);
}

TEST_F(SignVerifyTest, Sm2SignaturesAreStrictDerAndVerifyWithAndWithoutZ)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    PkeyPtr pPub = Sm2PublicKey();
    ASSERT_NE(pPub, nullptr);
    const Bytes vtrOne = {0x01};
    const Bytes vtrZero = {0x00};
    // Twenty different 1024-byte messages are each signed under three parameter forms. The DER
    // length and encoding checks therefore see many distinct r and s values.
    for (int i = 0; i < 20; ++i) {
        const Bytes vtrData(1024, static_cast<uint8_t>(i));
        // {0x01} asks for the Z prefix. Both {0x00} and a null parameter sign without it, so a
        // missing parameter acts like option 0.
        for (const Bytes* pParam : {&vtrOne, &vtrZero, static_cast<const Bytes*>(nullptr)}) {
            const bool bWithZ = pParam == &vtrOne;
            SCOPED_TRACE(std::to_string(i) + (bWithZ ? " with Z" : " without Z"));
            Bytes vtrDer;
            ASSERT_EQ(SignAll(m_hSm2Pri, Mech(CKM_SM2_SM3_SIGN, pParam), vtrData, &vtrDer), CKR_OK);
            // Each 32-byte INTEGER takes at most 2 header bytes plus 33 content bytes (0x00 before
            // a set top bit). Inside a 2-byte SEQUENCE header that gives 2 + 35 + 35 = 72.
            EXPECT_LE(vtrDer.size(), 72u);
            // OpenSSL's verifier refuses non-minimal INTEGERs.
            EXPECT_TRUE(OpensslVerifies(pPub.get(), true, bWithZ, vtrData, vtrDer));
            EXPECT_EQ(VerifyAll(m_hSm2Pub, Mech(CKM_SM2_SM3_SIGN, pParam), vtrData, vtrDer), CKR_OK);
            // C_Verify accepts the signature both as DER and as the 64-byte r || s form.
            EXPECT_EQ(VerifyAll(m_hSm2Pub, Mech(CKM_SM2_SM3_SIGN, pParam), vtrData, DerToRaw(vtrDer)), CKR_OK);
            Bytes vtrBad = DerToRaw(vtrDer);
            // Byte 40 lies inside s, which spans bytes 32 to 63. Flipping its top bit must fail
            // verification.
            vtrBad[40] ^= 0x80;
            EXPECT_EQ(VerifyAll(m_hSm2Pub, Mech(CKM_SM2_SM3_SIGN, pParam), vtrData, vtrBad), CKR_DATA_INVALID);
        }
    }
    // CKM_SM2_SIGN over a prepared e: exactly 32 bytes.
    Bytes vtrE(32, 0x44);
    Bytes vtrDer;
    // This mechanism has no digest, so the input is already e. Only a 32-byte input is accepted,
    // for signing and for verifying alike.
    ASSERT_EQ(SignAll(m_hSm2Pri, Mech(CKM_SM2_SIGN), vtrE, &vtrDer), CKR_OK);
    EXPECT_EQ(VerifyAll(m_hSm2Pub, Mech(CKM_SM2_SIGN), vtrE, vtrDer), CKR_OK);
    EXPECT_EQ(SignAll(m_hSm2Pri, Mech(CKM_SM2_SIGN), Bytes(33, 0x44), &vtrDer), CKR_DATA_INVALID);
    // vtrDer still holds the valid signature of vtrE, so only the 31-byte length can cause this
    // refusal.
    EXPECT_EQ(VerifyAll(m_hSm2Pub, Mech(CKM_SM2_SIGN), Bytes(31, 0x44), vtrDer), CKR_DATA_INVALID);
}

TEST_F(SignVerifyTest, InitRefusesMechanismsParametersAndKeysThatDoNotFit)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const Bytes vtrTwoBytes = {0x01, 0x00};
    const Bytes vtrTwo = {0x02};
    const Bytes vtrFF = {0xFF};
    // Each case is one init call and the result it must give. bSign picks C_SignInit or
    // C_VerifyInit.
    struct Case {
        const char* pszName;
        bool bSign;
        CK_OBJECT_HANDLE hKey;
        CK_MECHANISM stMech;
        CK_RV rvExpected;
    } aCases[] = {
        {"SHA-384 RSA sign", true, m_hRsaPri, Mech(CKM_SHA384_RSA_PKCS), CKR_MECHANISM_INVALID},
        {"SHA-384 RSA verify", false, m_hRsaPub, Mech(CKM_SHA384_RSA_PKCS), CKR_MECHANISM_INVALID},
        {"SM2 mechanism on RSA", true, m_hRsaPri, Mech(CKM_SM2_SM3_SIGN), CKR_MECHANISM_INVALID},
        {"RSA mechanism on SM2", false, m_hSm2Pub, Mech(CKM_SHA1_RSA_PKCS), CKR_MECHANISM_INVALID},
        {"a cipher mechanism", true, m_hRsaPri, Mech(CKM_DES3_CBC), CKR_MECHANISM_INVALID},
        {"two option bytes", true, m_hSm2Pri, Mech(CKM_SM2_SM3_SIGN, &vtrTwoBytes), CKR_MECHANISM_PARAM_INVALID},
        {"option 2", true, m_hSm2Pri, Mech(CKM_SM2_SM3_SIGN, &vtrTwo), CKR_MECHANISM_PARAM_INVALID},
        {"option 0xFF", false, m_hSm2Pub, Mech(CKM_SM2_SM3_SIGN, &vtrFF), CKR_MECHANISM_PARAM_INVALID},
        {"sign with a public key", true, m_hRsaPub, Mech(CKM_SHA256_RSA_PKCS), CKR_KEY_TYPE_INCONSISTENT},
        {"verify with a private key", false, m_hRsaPri, Mech(CKM_SHA256_RSA_PKCS), CKR_KEY_TYPE_INCONSISTENT},
        {"sign with an exchange key", true, KeyObject(CKO_PRIVATE_KEY, "rsa#2"), Mech(CKM_SHA256_RSA_PKCS),
         CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"verify with an exchange key", false, KeyObject(CKO_PUBLIC_KEY, "sm2#2"), Mech(CKM_SM2_SM3_SIGN),
         CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"no such object", true, 0x7FFFFFFF, Mech(CKM_SHA256_RSA_PKCS), CKR_KEY_HANDLE_INVALID},
    };
    for (Case& c : aCases) {
        const CK_RV rv = c.bSign ? p11->C_SignInit(m_hSession, &c.stMech, c.hKey)
                                 : p11->C_VerifyInit(m_hSession, &c.stMech, c.hKey);
        EXPECT_EQ(rv, c.rvExpected) << c.pszName;
        // Nothing was left running.
        CK_MECHANISM stGood = Mech(CKM_SHA256_RSA_PKCS);
        Bytes vtrSig;
        // A refused init must leave no operation behind. Otherwise this sign and verify would meet
        // an active operation, so a full good round follows every case on the same session.
        EXPECT_EQ(SignAll(m_hRsaPri, stGood, Bytes(10, 1), &vtrSig), CKR_OK) << c.pszName;
        EXPECT_EQ(VerifyAll(m_hRsaPub, stGood, Bytes(10, 1), vtrSig), CKR_OK) << c.pszName;
    }
    // Mechanisms without a digest sign in one part only.
    CK_MECHANISM stSm2 = Mech(CKM_SM2_SIGN);
    // CKM_SM2_SIGN takes no C_SignUpdate, and the update is refused with the status given. The
    // next C_SignInit succeeds, which shows the refusal ended the operation.
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stSm2, m_hSm2Pri), CKR_OK);
    uint8_t abyPart[4] = {1, 2, 3, 4};
    EXPECT_EQ(p11->C_SignUpdate(m_hSession, abyPart, 4), static_cast<CK_RV>(0xFFFFFFFF80000008ULL));
    EXPECT_EQ(p11->C_SignInit(m_hSession, &stSm2, m_hSm2Pri), CKR_OK);
}

TEST_F(SignVerifyTest, EntryRulesLoginAndReadWriteFlag)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    CK_MECHANISM stSha = Mech(CKM_SHA256);
    CK_MECHANISM stSign = Mech(CKM_SHA256_RSA_PKCS);
    // A session opened without CKF_RW_SESSION is read-only. The module refuses even a digest init
    // on it.
    const CK_SESSION_HANDLE hReadOnly = Open(CKF_SERIAL_SESSION);
    EXPECT_EQ(p11->C_DigestInit(hReadOnly, &stSha), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_SignInit(hReadOnly, &stSign, m_hRsaPri), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_VerifyInit(hReadOnly, &stSign, m_hRsaPub), CKR_SESSION_READ_ONLY);
    // After logout the keys cannot be used: both inits fail before any operation starts.
    ASSERT_EQ(p11->C_Logout(m_hSession), CKR_OK);
    EXPECT_EQ(p11->C_SignInit(m_hSession, &stSign, m_hRsaPri), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_VerifyInit(m_hSession, &stSign, m_hRsaPub), CKR_USER_NOT_LOGGED_IN);
    // Digests need no login.
    Bytes vtrDigest;
    EXPECT_EQ(DigestAll(CKM_SHA256, FromText("abc"), &vtrDigest), CKR_OK);
    uint8_t by = 1;
    CK_ULONG ulLen = 1;
    // No sign, verify or digest operation is active here, yet each call returns CKR_ARGUMENTS_BAD.
    // So null pointers and zero lengths (null data, empty data, an empty signature, a null length
    // pointer, an empty update) are checked before operation state.
    EXPECT_EQ(p11->C_Sign(m_hSession, nullptr, 1, nullptr, &ulLen), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Sign(m_hSession, &by, 0, nullptr, &ulLen), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Verify(m_hSession, &by, 1, &by, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Digest(m_hSession, &by, 1, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_DigestUpdate(m_hSession, &by, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_SignFinal(m_hSession, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The multi-part verify calls are not supported at all, whatever the session state.
    EXPECT_EQ(p11->C_VerifyUpdate(m_hSession, &by, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_VerifyFinal(m_hSession, &by, 1), CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace
