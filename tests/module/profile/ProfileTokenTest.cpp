// Token and mechanism information in both profiles: C_GetMechanismInfo and
// the token's serial number.
#include <cctype>

#include "ProfileFixture.h"

namespace {

class ProfileTokenTest : public BothProfiles {
protected:
    // Copies all 16 bytes of the field, padding included, so the tests below compare the whole
    // field.
    std::string Serial()
    {
        CK_TOKEN_INFO stInfo = {};
        // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in a function
        // returning void.
        EXPECT_EQ(p11->C_GetTokenInfo(1, &stInfo), CKR_OK);
        return std::string(reinterpret_cast<const char*>(stInfo.serialNumber), sizeof(stInfo.serialNumber));
    }
};

constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kEncryptDecrypt = CKF_ENCRYPT | CKF_DECRYPT;

TEST_P(ProfileTokenTest, MechanismInfo)
{
    StartIn(GetParam());
    CK_ULONG ulCount = 0;
    // The first call only counts, so the second can fill a list of exactly that size.
    ASSERT_EQ(p11->C_GetMechanismList(1, nullptr, &ulCount), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> vtrList(ulCount);
    ASSERT_EQ(p11->C_GetMechanismList(1, vtrList.data(), &ulCount), CKR_OK);
    CK_MECHANISM_INFO stInfo = {};
    // The design profile still lists mechanisms but refuses info on each of them with
    // CKR_FUNCTION_FAILED.
    if (!Standard()) {
        for (CK_MECHANISM_TYPE ulType : vtrList) {
            EXPECT_EQ(p11->C_GetMechanismInfo(1, ulType, &stInfo), CKR_FUNCTION_FAILED) << ulType;
        }
        return;
    }
    // The flags are compared whole, so any extra flag fails a case; digests report key sizes of 0
    // to 0.
    const struct {
        CK_MECHANISM_TYPE ulType;
        CK_ULONG ulMin, ulMax;
        CK_FLAGS ulFlags;
    } cases[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, CKF_GENERATE_KEY_PAIR},
        {CKM_RSA_PKCS, 1024, 4096, kEncryptDecrypt | kSignVerify | CKF_UNWRAP},
        {CKM_SHA256_RSA_PKCS, 1024, 4096, kSignVerify},
        {CKM_DES3_CBC, 16, 24, kEncryptDecrypt},
        {CKM_RC4, 128, 128, kEncryptDecrypt},
        {CKM_MD5, 0, 0, CKF_DIGEST},
        {CKM_SHA384, 0, 0, CKF_DIGEST},
        {CKM_SM3, 0, 0, CKF_DIGEST},
        {CKM_SM2_CRYPT, 256, 256, kEncryptDecrypt | CKF_UNWRAP},
        {CKM_SM2_SM3_SIGN, 256, 256, kSignVerify},
        {CKM_SM2_KEY_PAIR_GEN, 256, 256, CKF_GENERATE_KEY_PAIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ulType);
        ASSERT_EQ(p11->C_GetMechanismInfo(1, c.ulType, &stInfo), CKR_OK);
        EXPECT_EQ(stInfo.ulMinKeySize, c.ulMin);
        EXPECT_EQ(stInfo.ulMaxKeySize, c.ulMax);
        EXPECT_EQ(stInfo.flags, c.ulFlags);
    }
    // Every listed value answers or is listed only; nothing claims hardware.
    size_t nAnswered = 0;
    for (CK_MECHANISM_TYPE ulType : vtrList) {
        CK_RV rv = p11->C_GetMechanismInfo(1, ulType, &stInfo);
        EXPECT_TRUE(rv == CKR_OK || rv == CKR_MECHANISM_INVALID) << ulType;
        if (rv == CKR_OK) {
            ++nAnswered;
            EXPECT_EQ(stInfo.flags & CKF_HW, 0U) << ulType;
        }
    }
    // Of the listed mechanisms, 21 answer CKR_OK; each of the rest gives CKR_MECHANISM_INVALID,
    // the "listed only" case.
    EXPECT_EQ(nAnswered, 21U);
    // Listed only, and not listed at all.
    for (CK_MECHANISM_TYPE ulType : {CKM_SHA384_RSA_PKCS, CKM_DES_KEY_GEN, CKM_DES3_CBC_ENCRYPT_DATA,
                                     CK_MECHANISM_TYPE{0x00010003}, CK_MECHANISM_TYPE{CKM_AES_CBC}}) {
        // Both kinds get the same code, so this call cannot tell a listed-only mechanism from one
        // that is not listed.
        EXPECT_EQ(p11->C_GetMechanismInfo(1, ulType, &stInfo), CKR_MECHANISM_INVALID) << ulType;
    }
    EXPECT_EQ(p11->C_GetMechanismInfo(1, CKM_SHA256, nullptr), CKR_ARGUMENTS_BAD);
    // A null info pointer is an argument fault; slot 0 is refused while the tests use slot 1.
    EXPECT_EQ(p11->C_GetMechanismInfo(0, CKM_SHA256, &stInfo), CKR_SLOT_ID_INVALID);
}

TEST_P(ProfileTokenTest, SerialNumber)
{
    // The stored bytes, as the token's own profile reports them.
    StartIn("design");
    // Read in the design profile first, to get the stored bytes that the standard form is derived
    // from.
    const std::string strStored = Serial();
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);

    // The profile is read only at C_Initialize, so changing it needs a full C_Finalize and
    // C_Initialize cycle.
    setenv("TESSERA_PROFILE", GetParam(), 1);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    const std::string strSerial = Serial();
    if (!Standard()) {
        EXPECT_EQ(strSerial, strStored);
        return;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string strExpected;
    // Only the first 8 stored bytes are used, each as two uppercase hex digits with the high
    // nibble first: a byte 0x3A gives "3A". The 16 digits fill the field exactly.
    for (size_t i = 0; i < 8; ++i) {
        const auto by = static_cast<uint8_t>(strStored[i]);
        strExpected += kDigits[by >> 4];
        strExpected += kDigits[by & 0x0F];
    }
    EXPECT_EQ(strSerial, strExpected);
    // The same every time, and the token file keeps its 16 bytes.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    setenv("TESSERA_PROFILE", "design", 1);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    // Back in design the stored bytes come out unchanged, so the standard profile converts the
    // serial when it reads it.
    EXPECT_EQ(Serial(), strStored);
}

TEST_P(ProfileTokenTest, ChosenAtInitialize)
{
    // A change of the variable while initialised changes nothing until the
    // next C_Initialize.
    StartIn(GetParam());
    // Switches the variable to the other profile while initialised; the SHA-256 answer still
    // follows the profile chosen by StartIn.
    setenv("TESSERA_PROFILE", Standard() ? "design" : "standard", 1);
    CK_MECHANISM_INFO stInfo = {};
    EXPECT_EQ(p11->C_GetMechanismInfo(1, CKM_SHA256, &stInfo), Standard() ? CKR_OK : CKR_FUNCTION_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTokenTest, ::testing::Values("design", "standard"));

}  // namespace
