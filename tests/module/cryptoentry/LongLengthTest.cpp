// Caller lengths above 32 bits reach the digests whole and are never
// narrowed: 4 GiB and a little more of a sparse mapping (zero pages but for
// a tail that differs) digested and signed, fixed-size inputs refused at
// any other length.
#include <sys/mman.h>

#include "SignFixture.h"

namespace {

constexpr CK_ULONG kFourGiB = 1ULL << 32;
constexpr CK_ULONG kLongLength = kFourGiB + 51;

class LongLengthTest : public SignFixture {
protected:
    void SetUp() override
    {
        SignFixture::SetUp();
        m_nMapSize = static_cast<size_t>(kLongLength);
        void* p = mmap(nullptr, m_nMapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                       0);
        ASSERT_NE(p, MAP_FAILED);
        m_pbyMap = static_cast<uint8_t*>(p);
        // The 51 bytes past 4 GiB: what a narrowed length would digest
        // instead of the whole.
        for (CK_ULONG i = 0; i < 51; ++i) {
            m_pbyMap[kFourGiB + i] = static_cast<uint8_t>(i + 1);
        }
    }
    void TearDown() override
    {
        if (m_pbyMap != nullptr) {
            munmap(m_pbyMap, m_nMapSize);
        }
        SignFixture::TearDown();
    }

    uint8_t* m_pbyMap = nullptr;
    size_t m_nMapSize = 0;
};

TEST_F(LongLengthTest, DigestsAndSignaturesTakeTheWholeLength)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const Bytes vtrExpected = Sha256(m_pbyMap, m_nMapSize);
    CK_MECHANISM stSha = Mech(CKM_SHA256);
    Bytes vtrDigest(32, 0);
    CK_ULONG ulLen = 32;
    ASSERT_EQ(p11->C_DigestInit(m_hSession, &stSha), CKR_OK);
    ASSERT_EQ(p11->C_Digest(m_hSession, m_pbyMap, kLongLength, vtrDigest.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrDigest, vtrExpected) << "C_Digest";

    ASSERT_EQ(p11->C_DigestInit(m_hSession, &stSha), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(m_hSession, m_pbyMap, kLongLength), CKR_OK);
    ASSERT_EQ(p11->C_DigestFinal(m_hSession, vtrDigest.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrDigest, vtrExpected) << "C_DigestUpdate";

    // The signature of the whole: CKM_RSA_PKCS over its DigestInfo.
    Bytes vtrExpectedSig;
    ASSERT_EQ(SignAll(m_hRsaPri, Mech(CKM_RSA_PKCS), Sha256DigestInfo(vtrExpected), &vtrExpectedSig), CKR_OK);
    CK_MECHANISM stSign = Mech(CKM_SHA256_RSA_PKCS);
    Bytes vtrSig(kRsaSignatureSize, 0);
    ulLen = vtrSig.size();
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stSign, m_hRsaPri), CKR_OK);
    ASSERT_EQ(p11->C_SignUpdate(m_hSession, m_pbyMap, kLongLength), CKR_OK);
    ASSERT_EQ(p11->C_SignFinal(m_hSession, vtrSig.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrSig, vtrExpectedSig) << "C_SignUpdate";
}

TEST_F(LongLengthTest, FixedSizeInputsAreTakenAtTheirSizeOnly)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    // A DigestInfo of 51 bytes at the front, its length given as 2^32 + 51.
    Bytes vtrInfo = Sha256DigestInfo(Bytes(32, 0x11));
    memcpy(m_pbyMap, vtrInfo.data(), vtrInfo.size());
    CK_MECHANISM stRaw = Mech(CKM_RSA_PKCS);
    Bytes vtrSig(kRsaSignatureSize, 0);
    CK_ULONG ulLen = vtrSig.size();
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stRaw, m_hRsaPri), CKR_OK);
    EXPECT_EQ(p11->C_Sign(m_hSession, m_pbyMap, kLongLength, vtrSig.data(), &ulLen), CKR_DATA_INVALID);
    ASSERT_EQ(p11->C_VerifyInit(m_hSession, &stRaw, m_hRsaPub), CKR_OK);
    EXPECT_EQ(p11->C_Verify(m_hSession, m_pbyMap, kLongLength, vtrSig.data(), vtrSig.size()), CKR_DATA_INVALID);

    // An SM2 r || s of 64 bytes, its length given as 2^32 + 64.
    Bytes vtrE(32, 0x44);
    Bytes vtrDer;
    ASSERT_EQ(SignAll(m_hSm2Pri, Mech(CKM_SM2_SIGN), vtrE, &vtrDer), CKR_OK);
    const unsigned char* p = vtrDer.data();
    ECDSA_SIG* pSig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(vtrDer.size()));
    ASSERT_NE(pSig, nullptr);
    BN_bn2binpad(ECDSA_SIG_get0_r(pSig), m_pbyMap, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(pSig), m_pbyMap + 32, 32);
    ECDSA_SIG_free(pSig);
    CK_MECHANISM stSm2 = Mech(CKM_SM2_SIGN);
    ASSERT_EQ(p11->C_VerifyInit(m_hSession, &stSm2, m_hSm2Pub), CKR_OK);
    EXPECT_EQ(p11->C_Verify(m_hSession, vtrE.data(), vtrE.size(), m_pbyMap, kFourGiB + 64), CKR_DATA_INVALID);
    ASSERT_EQ(p11->C_VerifyInit(m_hSession, &stSm2, m_hSm2Pub), CKR_OK);
    EXPECT_EQ(p11->C_Verify(m_hSession, vtrE.data(), vtrE.size(), m_pbyMap, 64), CKR_OK);
    // And e itself: 2^32 + 32 is not 32.
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stSm2, m_hSm2Pri), CKR_OK);
    ulLen = 80;
    vtrSig.assign(80, 0);
    EXPECT_EQ(p11->C_Sign(m_hSession, m_pbyMap, kFourGiB + 32, vtrSig.data(), &ulLen), CKR_DATA_INVALID);
}

}  // namespace
