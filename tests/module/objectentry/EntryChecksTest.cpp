// The checks of C_GenerateKeyPair, C_UnwrapKey and C_DestroyObject before
// the token is reached, in their order: arguments, session, login, then
// the read/write flag.
#include "ObjectEntryFixture.h"

namespace {

// Uses the fixture's sessions as they stand: m_hRW logged in and read/write, m_hSession read-only.
class EntryChecksTest : public ObjectEntryFixture {};

TEST_F(EntryChecksTest, GenerateKeyPairCheckOrder)
{
    Tmpl tPublic = PublicGenTmpl(CKK_SM2, "K#2");
    Tmpl tPrivate = PrivateGenTmpl(CKK_SM2, "K#2");
    CK_MECHANISM mech = {kSm2Gen, nullptr, 0};
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    // Each case makes one call with a single fault and otherwise valid arguments, so the returned
    // code shows which check fired first.
    struct Case {
        const char* pszName;
        CK_SESSION_HANDLE hSession;
        CK_MECHANISM* pMechanism;
        CK_ATTRIBUTE* pPublic;
        CK_ULONG ulPublic;
        CK_ATTRIBUTE* pPrivate;
        CK_ULONG ulPrivate;
        CK_OBJECT_HANDLE* phPublic;
        CK_OBJECT_HANDLE* phPrivate;
        CK_RV rv;
    };
    const CK_SESSION_HANDLE hRO = m_hSession;
    CK_ATTRIBUTE* pPub = tPublic.data();
    CK_ATTRIBUTE* pPri = tPrivate.data();
    const CK_ULONG nPub = tPublic.size();
    const CK_ULONG nPri = tPrivate.size();
    // The first case pairs a null mechanism with a session handle that is refused further down the
    // list; getting CKR_ARGUMENTS_BAD proves the argument checks come before the session lookup.
    const Case aCases[] = {
        {"null mechanism before bad session", 0x7777, nullptr, pPub, nPub, pPri, nPri, &hPublic, &hPrivate,
         CKR_ARGUMENTS_BAD},
        {"null public template", m_hRW, &mech, nullptr, nPub, pPri, nPri, &hPublic, &hPrivate, CKR_ARGUMENTS_BAD},
        {"zero public count", m_hRW, &mech, pPub, 0, pPri, nPri, &hPublic, &hPrivate, CKR_ARGUMENTS_BAD},
        {"null private template", m_hRW, &mech, pPub, nPub, nullptr, nPri, &hPublic, &hPrivate, CKR_ARGUMENTS_BAD},
        {"zero private count", m_hRW, &mech, pPub, nPub, pPri, 0, &hPublic, &hPrivate, CKR_ARGUMENTS_BAD},
        {"null public out", m_hRW, &mech, pPub, nPub, pPri, nPri, nullptr, &hPrivate, CKR_ARGUMENTS_BAD},
        {"null private out", m_hRW, &mech, pPub, nPub, pPri, nPri, &hPublic, nullptr, CKR_ARGUMENTS_BAD},
        {"bad session", 0x7777, &mech, pPub, nPub, pPri, nPri, &hPublic, &hPrivate, CKR_SESSION_HANDLE_INVALID},
        {"read-only session", hRO, &mech, pPub, nPub, pPri, nPri, &hPublic, &hPrivate, CKR_SESSION_READ_ONLY},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(p11->C_GenerateKeyPair(c.hSession, c.pMechanism, c.pPublic, c.ulPublic, c.pPrivate, c.ulPrivate,
                                         c.phPublic, c.phPrivate),
                  c.rv)
            << c.pszName;
    }
    // Login is checked before the read/write flag.
    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);
    // Under PKCS#11, logging out on m_hRW logs out the application's other sessions too, so hRO is
    // without login here; the result must be CKR_USER_NOT_LOGGED_IN, not CKR_SESSION_READ_ONLY.
    EXPECT_EQ(p11->C_GenerateKeyPair(hRO, &mech, pPub, nPub, pPri, nPri, &hPublic, &hPrivate),
              CKR_USER_NOT_LOGGED_IN);
    // Only the token file remains, so none of the refused calls left a container file behind.
    EXPECT_EQ(FolderListing(), std::vector<std::string>{".config"});
}

TEST_F(EntryChecksTest, UnwrapKeyCheckOrder)
{
    Tmpl t;
    t.Class(CKO_PRIVATE_KEY).Text(CKA_ID, "K#2");
    CK_MECHANISM mech = {CKM_SM2_CRYPT, nullptr, 0};
    // The content of the wrapped key only has to pass the argument checks; no case gets far enough
    // to use it.
    Bytes vtrWrapped(120, 0x04);
    CK_OBJECT_HANDLE hKey = 0;
    struct Case {
        const char* pszName;
        CK_SESSION_HANDLE hSession;
        CK_MECHANISM* pMechanism;
        CK_BYTE* pWrapped;
        CK_ULONG ulWrapped;
        CK_ATTRIBUTE* pTemplate;
        CK_ULONG ulCount;
        CK_OBJECT_HANDLE* phKey;
        CK_RV rv;
    };
    const Case aCases[] = {
        {"null mechanism before bad session", 0x7777, nullptr, vtrWrapped.data(), vtrWrapped.size(), t.data(),
         t.size(), &hKey, CKR_ARGUMENTS_BAD},
        {"null wrapped key", m_hRW, &mech, nullptr, vtrWrapped.size(), t.data(), t.size(), &hKey, CKR_ARGUMENTS_BAD},
        {"zero length", m_hRW, &mech, vtrWrapped.data(), 0, t.data(), t.size(), &hKey, CKR_ARGUMENTS_BAD},
        {"null template", m_hRW, &mech, vtrWrapped.data(), vtrWrapped.size(), nullptr, t.size(), &hKey,
         CKR_ARGUMENTS_BAD},
        {"zero count", m_hRW, &mech, vtrWrapped.data(), vtrWrapped.size(), t.data(), 0, &hKey, CKR_ARGUMENTS_BAD},
        {"null out", m_hRW, &mech, vtrWrapped.data(), vtrWrapped.size(), t.data(), t.size(), nullptr,
         CKR_ARGUMENTS_BAD},
        {"bad session", 0x7777, &mech, vtrWrapped.data(), vtrWrapped.size(), t.data(), t.size(), &hKey,
         CKR_SESSION_HANDLE_INVALID},
        {"read-only session", m_hSession, &mech, vtrWrapped.data(), vtrWrapped.size(), t.data(), t.size(), &hKey,
         CKR_SESSION_READ_ONLY},
    };
    // The unwrapping key is 0 in every case, and each expected result comes from a check made
    // before that key is looked at.
    for (const Case& c : aCases) {
        EXPECT_EQ(p11->C_UnwrapKey(c.hSession, c.pMechanism, 0, c.pWrapped, c.ulWrapped, c.pTemplate, c.ulCount,
                                   c.phKey),
                  c.rv)
            << c.pszName;
    }
    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);
    EXPECT_EQ(p11->C_UnwrapKey(m_hSession, &mech, 0, vtrWrapped.data(), vtrWrapped.size(), t.data(), t.size(), &hKey),
              CKR_USER_NOT_LOGGED_IN);
}

TEST_F(EntryChecksTest, DestroyObjectCheckOrder)
{
    // The same object handle is refused three ways: first for the session, then for the read-only
    // flag, and only on m_hRW as an object that does not exist.
    EXPECT_EQ(p11->C_DestroyObject(0x7777, 0x01210001), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_DestroyObject(m_hSession, 0x01210001), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, 0x01210001), CKR_OBJECT_HANDLE_INVALID);
    // Once the module is finalized, every entry point reports CKR_CRYPTOKI_NOT_INITIALIZED before
    // looking at any argument, including null pointers and zero counts.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, 0x01210001), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GenerateKeyPair(m_hRW, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
              CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_UnwrapKey(m_hRW, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // The module is initialized again so that it ends the test initialized, as it started.
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
}

}  // namespace
