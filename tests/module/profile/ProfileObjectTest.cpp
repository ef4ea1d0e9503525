// Objects in both profiles: the public parts of an RSA private key, and
// searches with templates without a class.
#include <algorithm>
#include <set>

#include "ProfileFixture.h"

namespace {

class ProfileObjectTest : public BothProfiles {
protected:
    CK_RV Read(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE ulType, std::vector<uint8_t>& vtrValue)
    {
        CK_ATTRIBUTE stAttribute = {ulType, nullptr, 0};
        CK_RV rv = p11->C_GetAttributeValue(m_hSession, hObject, &stAttribute, 1);
        if (rv != CKR_OK) {
            return rv;
        }
        vtrValue.assign(stAttribute.ulValueLen, 0);
        stAttribute.pValue = vtrValue.data();
        return p11->C_GetAttributeValue(m_hSession, hObject, &stAttribute, 1);
    }
    static CK_OBJECT_CLASS ClassOf(CK_OBJECT_HANDLE h) { return (h >> 20) & 0xF; }
};

// NSS's trust objects.
constexpr CK_OBJECT_CLASS kNssTrust = 0xCE534353UL;

TEST_P(ProfileObjectTest, RsaPrivateKeyModulusAndExponentFromTheContainersPublicKey)
{
    StartIn(GetParam());
    LogIn(m_hSession);
    for (const char* pszID : {"abc#1", "abc#2"}) {
        SCOPED_TRACE(pszID);
        const CK_OBJECT_HANDLE hPrivate = Object(CKO_PRIVATE_KEY, pszID);
        const CK_OBJECT_HANDLE hPublic = Object(CKO_PUBLIC_KEY, pszID);
        std::vector<uint8_t> vtrModulus, vtrExponent, vtrPublicExponent;
        ASSERT_EQ(Read(hPublic, CKA_PUBLIC_EXPONENT, vtrPublicExponent), CKR_OK);
        if (!Standard()) {
            EXPECT_EQ(Read(hPrivate, CKA_MODULUS, vtrModulus), CKR_ATTRIBUTE_TYPE_INVALID);
            EXPECT_EQ(Read(hPrivate, CKA_PUBLIC_EXPONENT, vtrExponent), CKR_ATTRIBUTE_TYPE_INVALID);
            continue;
        }
        ASSERT_EQ(Read(hPrivate, CKA_MODULUS, vtrModulus), CKR_OK);
        const WrittenKeyPair& stPair =
            std::string(pszID) == "abc#1" ? Written("abc").stSignature : Written("abc").stExchange;
        EXPECT_EQ(vtrModulus, stPair.vtrModulus);
        ASSERT_EQ(Read(hPrivate, CKA_PUBLIC_EXPONENT, vtrExponent), CKR_OK);
        EXPECT_EQ(vtrExponent, vtrPublicExponent);
    }
    // Nothing private, and nothing RSA of an SM2 key, in either profile.
    const CK_OBJECT_HANDLE hRsa = Object(CKO_PRIVATE_KEY, "abc#1");
    const CK_OBJECT_HANDLE hSm2 = Object(CKO_PRIVATE_KEY, "sm2box#2");
    std::vector<uint8_t> v;
    EXPECT_EQ(Read(hRsa, CKA_PRIVATE_EXPONENT, v), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(Read(hRsa, CKA_PRIME_1, v), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(Read(hSm2, CKA_MODULUS, v), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(Read(hSm2, CKA_PUBLIC_EXPONENT, v), CKR_ATTRIBUTE_TYPE_INVALID);
    // Reading a private key still needs the login.
    ASSERT_EQ(p11->C_Logout(m_hSession), CKR_OK);
    EXPECT_EQ(Read(hRsa, CKA_MODULUS, v), CKR_USER_NOT_LOGGED_IN);
}

TEST_P(ProfileObjectTest, TemplatesWithoutClass)
{
    StartIn(GetParam());
    Tmpl tEmpty;
    Tmpl tId;
    tId.Text(CKA_ID, "abc#1");
    Tmpl tTrust;
    tTrust.Class(kNssTrust);
    if (!Standard()) {
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_ARGUMENTS_BAD);
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, tId.data(), tId.size()), CKR_TEMPLATE_INCOMPLETE);
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, tTrust.data(), tTrust.size()), CKR_ATTRIBUTE_TYPE_INVALID);
        return;
    }
    // Before login: certificates, then public keys; no private keys.
    Handles vtrAll = FindAll(tEmpty);
    ASSERT_EQ(vtrAll.size(), 10U);
    EXPECT_TRUE(std::is_sorted(vtrAll.begin(), vtrAll.end(),
                               [](CK_OBJECT_HANDLE a, CK_OBJECT_HANDLE b) { return ClassOf(a) < ClassOf(b); }));
    EXPECT_EQ(std::count_if(vtrAll.begin(), vtrAll.end(), [](CK_OBJECT_HANDLE h) { return ClassOf(h) == 1; }), 5);
    // A null template of count 0 is the same search.
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OK);
    EXPECT_EQ(Portion(100), vtrAll);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);

    // After login the private keys follow, with one cursor across classes
    // whatever the portion size.
    LogIn(m_hSession);
    Handles vtrLoggedIn = FindAll(tEmpty, 100);
    ASSERT_EQ(vtrLoggedIn.size(), 15U);
    EXPECT_TRUE(std::equal(vtrAll.begin(), vtrAll.end(), vtrLoggedIn.begin()));
    for (CK_ULONG ulMax : {1UL, 3UL, 5UL, 15UL}) {
        EXPECT_EQ(FindAll(tEmpty, ulMax), vtrLoggedIn) << ulMax;
    }
    for (CK_OBJECT_HANDLE h : vtrLoggedIn) {
        CK_OBJECT_CLASS ulClass = 0;
        CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
        ASSERT_EQ(p11->C_GetAttributeValue(m_hSession, h, &stClass, 1), CKR_OK);
        EXPECT_EQ(ulClass, ClassOf(h));
    }

    // Attributes without a class match in every class that has them.
    Handles vtrId = FindAll(tId);
    ASSERT_EQ(vtrId.size(), 3U);
    EXPECT_EQ(std::set<CK_OBJECT_CLASS>({ClassOf(vtrId[0]), ClassOf(vtrId[1]), ClassOf(vtrId[2])}),
              std::set<CK_OBJECT_CLASS>({CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}));
    // A class the token has no objects of finds nothing.
    EXPECT_TRUE(FindAll(tTrust).empty());
    // A malformed value is still refused, and a null template with a count.
    Tmpl tBadToken;
    tBadToken.Raw(CKA_TOKEN, "\1\1", 2);
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, tBadToken.data(), tBadToken.size()), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 1), CKR_ARGUMENTS_BAD);
    // One search per session, as before.
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
}

class StandardSearchTest : public ProfileFixture {};

TEST_F(StandardSearchTest, LogoutDuringASearchOfEveryClassHidesPrivateKeys)
{
    StartIn("standard");
    LogIn(m_hSession);
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OK);
    EXPECT_EQ(Portion(10).size(), 10U);
    ASSERT_EQ(p11->C_Logout(m_hSession), CKR_OK);
    EXPECT_TRUE(Portion(10).empty());
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileObjectTest, ::testing::Values("design", "standard"));

}  // namespace
