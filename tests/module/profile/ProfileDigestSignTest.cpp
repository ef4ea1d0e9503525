// Verification and digests in both profiles: the codes of a bad signature
// and of one of the wrong length, and the digest of no data.
#include <cstring>

#include "ProfileFixture.h"
#include "support/TestBytes.h"

namespace {

// Signing, verification and digests checked once per profile, the profile name coming from the
// test parameter and handed to StartIn. Sign and Verify wrap the init-then-call pairs on the
// shared m_hSession, so each test opens and logs into that session first. BadSignatures signs good
// data, then verifies it unchanged and in four damaged forms, expecting codes that depend on
// Standard(). DigestOfNoData finalises a digest with no update calls and compares it with a fixed
// hex value, or, in the design profile, expects the final to be refused.
class ProfileDigestSignTest : public BothProfiles {
protected:
    // Failures are recorded with EXPECT, so the test goes on; the buffer is cut to the length
    // C_Sign reports.
    std::vector<uint8_t> Sign(CK_MECHANISM_TYPE ulMechanism, const char* pszID, const std::vector<uint8_t>& vtrData)
    {
        CK_MECHANISM stMechanism = {ulMechanism, nullptr, 0};
        EXPECT_EQ(p11->C_SignInit(m_hSession, &stMechanism, Object(CKO_PRIVATE_KEY, pszID)), CKR_OK);
        std::vector<uint8_t> vtrSignature(1024);
        CK_ULONG ulLen = vtrSignature.size();
        EXPECT_EQ(p11->C_Sign(m_hSession, const_cast<uint8_t*>(vtrData.data()), vtrData.size(), vtrSignature.data(),
                              &ulLen),
                  CKR_OK);
        vtrSignature.resize(ulLen);
        return vtrSignature;
    }
    // C_VerifyInit must succeed; the C_Verify code is returned so the caller can compare it with a
    // profile-specific expected code.
    CK_RV Verify(CK_MECHANISM_TYPE ulMechanism, CK_OBJECT_HANDLE hKey, const std::vector<uint8_t>& vtrData,
                 const std::vector<uint8_t>& vtrSignature)
    {
        CK_MECHANISM stMechanism = {ulMechanism, nullptr, 0};
        EXPECT_EQ(p11->C_VerifyInit(m_hSession, &stMechanism, hKey), CKR_OK);
        return p11->C_Verify(m_hSession, const_cast<uint8_t*>(vtrData.data()), vtrData.size(),
                             const_cast<uint8_t*>(vtrSignature.data()), vtrSignature.size());
    }
};

TEST_P(ProfileDigestSignTest, BadSignatures)
{
    StartIn(GetParam());
    m_hSession = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    LogIn(m_hSession);
    const std::vector<uint8_t> vtrData(100, 0x5A);
    // The standard profile tells bad content from bad length; the design profile reports
    // CKR_DATA_INVALID for both.
    const CK_RV rvInvalid = Standard() ? CKR_SIGNATURE_INVALID : CKR_DATA_INVALID;
    const CK_RV rvLength = Standard() ? CKR_SIGNATURE_LEN_RANGE : CKR_DATA_INVALID;
    const struct {
        const char* pszID;
        CK_MECHANISM_TYPE ulMechanism;
    } keys[] = {{"abc#1", CKM_SHA256_RSA_PKCS}, {"both#1", CKM_SM2_SM3_SIGN}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.pszID);
        const std::vector<uint8_t> vtrSignature = Sign(k.ulMechanism, k.pszID, vtrData);
        const CK_OBJECT_HANDLE hPublic = Object(CKO_PUBLIC_KEY, k.pszID);
        EXPECT_EQ(Verify(k.ulMechanism, hPublic, vtrData, vtrSignature), CKR_OK);
        std::vector<uint8_t> vtrChanged = vtrData;
        vtrChanged[50] ^= 1;
        EXPECT_EQ(Verify(k.ulMechanism, hPublic, vtrChanged, vtrSignature), rvInvalid);
        std::vector<uint8_t> vtrBadSignature = vtrSignature;
        // One bit flipped near the end changes the content but keeps the length, so this expects
        // rvInvalid, not rvLength.
        vtrBadSignature[vtrBadSignature.size() - 2] ^= 0x10;
        EXPECT_EQ(Verify(k.ulMechanism, hPublic, vtrData, vtrBadSignature), rvInvalid);
        std::vector<uint8_t> vtrLonger = vtrSignature;
        // SM2 gets a fixed 73 bytes; RSA gets its signature plus one zero byte.
        vtrLonger.resize(k.ulMechanism == CKM_SM2_SM3_SIGN ? 73 : vtrSignature.size() + 1);
        EXPECT_EQ(Verify(k.ulMechanism, hPublic, vtrData, vtrLonger), rvLength);
        // Seven bytes are too short for either key's signature.
        std::vector<uint8_t> vtrShorter(vtrSignature.begin(), vtrSignature.begin() + 7);
        EXPECT_EQ(Verify(k.ulMechanism, hPublic, vtrData, vtrShorter), rvLength);
        // A verification, good or bad, ends the operation.
        EXPECT_EQ(p11->C_Verify(m_hSession, const_cast<uint8_t*>(vtrData.data()), vtrData.size(),
                                const_cast<uint8_t*>(vtrSignature.data()), vtrSignature.size()),
                  CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST_P(ProfileDigestSignTest, DigestOfNoData)
{
    StartIn(GetParam());
    CK_SESSION_HANDLE hSession = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    const struct {
        CK_MECHANISM_TYPE ulMechanism;
        const char* pszEmptyDigest;
    } cases[] = {
        {CKM_SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {CKM_MD5, "d41d8cd98f00b204e9800998ecf8427e"},
        {CKM_SM3, "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszEmptyDigest);
        CK_MECHANISM stMechanism = {c.ulMechanism, nullptr, 0};
        ASSERT_EQ(p11->C_DigestInit(hSession, &stMechanism), CKR_OK);
        uint8_t byDigest[64] = {0};
        CK_ULONG ulLen = 0;
        // The refusal must also end the digest: the next iteration's C_DigestInit is asserted to
        // succeed.
        if (!Standard()) {
            // Refused, and the digest ends with it: the next init starts afresh.
            EXPECT_EQ(p11->C_DigestFinal(hSession, nullptr, &ulLen), CKR_OPERATION_ACTIVE);
            continue;
        }
        // A length query first, as clients do, then the value.
        ASSERT_EQ(p11->C_DigestFinal(hSession, nullptr, &ulLen), CKR_OK);
        // The expected length is half the hex length: 64 characters give 32 bytes for CKM_SHA256,
        // 32 give 16 for CKM_MD5.
        ASSERT_EQ(ulLen, strlen(c.pszEmptyDigest) / 2);
        ASSERT_EQ(p11->C_DigestFinal(hSession, byDigest, &ulLen), CKR_OK);
        EXPECT_EQ(ToHex(byDigest, ulLen), c.pszEmptyDigest);
        // The digest is done: a further final has nothing to finish.
        EXPECT_EQ(p11->C_DigestFinal(hSession, byDigest, &ulLen), CKR_OPERATION_NOT_INITIALIZED);
    }
}

// Each TEST_P runs twice, once per profile name.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileDigestSignTest, ::testing::Values("design", "standard"));

}  // namespace
