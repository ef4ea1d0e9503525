// The three search entry points: their checks and codes, the login rule,
// one search per session, and template faults refused before a search runs.
#include "SearchFixture.h"

namespace {

class SearchEntryTest : public SearchFixture {};

// NSS looks certificates up by e-mail address.
constexpr CK_ATTRIBUTE_TYPE kNssEmail = 0xCE534352UL;

// Start is not called, so the module was never initialised: all three calls are refused for
// session 1 before anything else is looked at.
TEST_F(SearchEntryTest, NotInitialised)
{
    Tmpl t;
    t.Class(CKO_CERTIFICATE);
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG ulCount = 0;
    EXPECT_EQ(p11->C_FindObjectsInit(1, t.data(), t.size()), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjects(1, &h, 1, &ulCount), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsFinal(1), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(SearchEntryTest, InitChecksTemplateClassAndLogin)
{
    Start();
    // Only its first 4 bytes go into the template, fewer than a CK_ULONG class value needs.
    const CK_ULONG ulShortClass = 1;
    struct Case {
        const char* pszName;
        Tmpl t;
        CK_RV rv;
    } cases[] = {
        {"no CKA_CLASS", Tmpl().Text(CKA_LABEL, "abc"), CKR_TEMPLATE_INCOMPLETE},
        {"4-byte class", Tmpl().Raw(CKA_CLASS, &ulShortClass, 4), CKR_ATTRIBUTE_VALUE_INVALID},
        {"null class value", Tmpl().Pointer(CKA_CLASS, nullptr, 8), CKR_ATTRIBUTE_VALUE_INVALID},
        {"class 7", Tmpl().Class(7), CKR_ATTRIBUTE_TYPE_INVALID},
        {"data", Tmpl().Class(CKO_DATA), CKR_ATTRIBUTE_TYPE_INVALID},
        {"private key without login", Tmpl().Class(CKO_PRIVATE_KEY), CKR_USER_NOT_LOGGED_IN},
        {"private secret key without login", Tmpl().Class(CKO_SECRET_KEY).Bool(CKA_PRIVATE, CK_TRUE),
         CKR_USER_NOT_LOGGED_IN},
        {"2-byte CKA_PRIVATE", Tmpl().Class(CKO_SECRET_KEY).Raw(CKA_PRIVATE, "\1\1", 2),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificates", Tmpl().Class(CKO_CERTIFICATE), CKR_OK},
        {"public keys", Tmpl().Class(CKO_PUBLIC_KEY), CKR_OK},
        {"secret keys", Tmpl().Class(CKO_SECRET_KEY), CKR_OK},
    };
    // Every case uses the same session, and only accepted cases start a search, so Final is called
    // for those alone; otherwise the next case would get CKR_OPERATION_ACTIVE.
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, c.t.data(), c.t.size()), c.rv);
        if (c.rv == CKR_OK) {
            EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
        }
    }
    Tmpl t;
    t.Class(CKO_CERTIFICATE);
    // A count without a template, or a template with a count of 0, is an argument fault; session 0
    // is refused.
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, nullptr, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_FindObjectsInit(0, t.data(), t.size()), CKR_SESSION_HANDLE_INVALID);

    // Private keys once the slot is logged in, from any of its sessions.
    const CK_SESSION_HANDLE hOther = Open();
    // Login belongs to the slot: after logging in through hOther, FindAll on m_hSession, opened
    // earlier, finds all 5 private keys.
    LogIn(hOther);
    Tmpl tPrivate;
    tPrivate.Class(CKO_PRIVATE_KEY);
    EXPECT_EQ(FindAll(tPrivate).size(), 5u);
}

TEST_F(SearchEntryTest, FindObjectsAndFinalCodes)
{
    Start();
    CK_OBJECT_HANDLE h[4] = {};
    CK_ULONG ulCount = 0;
    // No search: the session layer's refusal reaches the caller as a bad
    // session.
    EXPECT_EQ(p11->C_FindObjects(m_hSession, h, 4, &ulCount), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_SESSION_HANDLE_INVALID);

    Tmpl t;
    t.Class(CKO_CERTIFICATE);
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), CKR_OK);
    // A zero capacity and a null count pointer are argument faults, but a null output array gives
    // CKR_SESSION_HANDLE_INVALID, as does the neighbouring handle m_hSession + 1.
    EXPECT_EQ(p11->C_FindObjects(m_hSession, h, 0, &ulCount), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_FindObjects(m_hSession, h, 4, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_FindObjects(m_hSession, nullptr, 4, &ulCount), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_FindObjects(m_hSession + 1, h, 4, &ulCount), CKR_SESSION_HANDLE_INVALID);
    // The refused calls left the search where it was.
    EXPECT_EQ(Portion(4).size(), 4u);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
    // After Final the search is gone, and the session answers as it did before C_FindObjectsInit.
    EXPECT_EQ(p11->C_FindObjects(m_hSession, h, 4, &ulCount), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SearchEntryTest, OneSearchPerSession)
{
    Start();
    Tmpl tCert;
    tCert.Class(CKO_CERTIFICATE);
    Tmpl tPublic;
    tPublic.Class(CKO_PUBLIC_KEY);
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, tCert.data(), tCert.size()), CKR_OK);
    // The signature pair's certificate (spec 2) comes before the exchange pair's (spec 1) of the
    // same container.
    EXPECT_EQ(Portion(1), Handles{ObjectHandle(CKO_CERTIFICATE, 2, 1)});
    // The second init is refused without touching the running search's cursor.
    EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, tPublic.data(), tPublic.size()), CKR_OPERATION_ACTIVE);
    // The first search goes on where it was; another session searches on
    // its own.
    EXPECT_EQ(Portion(1), Handles{ObjectHandle(CKO_CERTIFICATE, 1, 1)});
    const CK_SESSION_HANDLE hOther = Open();
    EXPECT_EQ(FindAll(tPublic, 10, hOther).size(), 5u);
    // 2 of the 5 certificates were already returned, so 3 remain; hOther's whole search did not
    // move this cursor.
    EXPECT_EQ(Portion(10).size(), 3u);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
}

TEST_F(SearchEntryTest, TemplateFaultsAreRefusedByInitAndLeaveNoSearch)
{
    Start();
    const CK_ULONG ulThree = 3;
    struct Case {
        const char* pszName;
        Tmpl t;
        CK_RV rv;
    } cases[] = {
        {"NSS e-mail", Tmpl().Class(CKO_CERTIFICATE).Text(kNssEmail, "user@example.org"),
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CKA_DECRYPT on public keys", Tmpl().Class(CKO_PUBLIC_KEY).Bool(CKA_DECRYPT, CK_TRUE),
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"2-byte CKA_TOKEN", Tmpl().Class(CKO_CERTIFICATE).Raw(CKA_TOKEN, "\1\0", 2), CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_TRUSTED without value", Tmpl().Class(CKO_CERTIFICATE).Pointer(CKA_TRUSTED, nullptr, 1),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"short certificate type", Tmpl().Class(CKO_CERTIFICATE).Raw(CKA_CERTIFICATE_TYPE, &ulThree, 4),
         CKR_BUFFER_TOO_SMALL},
        {"short modulus bits", Tmpl().Class(CKO_PUBLIC_KEY).Raw(CKA_MODULUS_BITS, &ulThree, 4), CKR_BUFFER_TOO_SMALL},
        {"4-byte key type", Tmpl().Class(CKO_PUBLIC_KEY).Raw(CKA_KEY_TYPE, &ulThree, 4),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"4-byte SM2 size", Tmpl().Class(CKO_PUBLIC_KEY).Raw(CKA_SM2_BITS_LENGTH, &ulThree, 4),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"second class of 4 bytes", Tmpl().Class(CKO_CERTIFICATE).Raw(CKA_CLASS, &ulThree, 4),
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each template is refused by C_FindObjectsInit itself, with a code that depends on the
        // attribute: short certificate-type and modulus-bits values give CKR_BUFFER_TOO_SMALL,
        // while a short key type gives CKR_ATTRIBUTE_VALUE_INVALID. An attribute its class lacks
        // is refused too, not matched as empty.
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, c.t.data(), c.t.size()), c.rv);
        // No search was left running: the next one starts.
        Tmpl t;
        t.Class(CKO_CERTIFICATE);
        EXPECT_EQ(FindAll(t).size(), 5u);
    }
}

TEST_F(SearchEntryTest, PrivateKeysNeedLoginWhateverClassComesFirst)
{
    Start();
    // The login rule reads the first CKA_CLASS; a second one of another
    // class must not open private keys to a session that is not logged in.
    Tmpl t;
    t.Class(CKO_CERTIFICATE).Class(CKO_PRIVATE_KEY);
    // The template is accepted without login because the first class is a certificate, yet the
    // search returns no handle at all, neither certificates nor private keys.
    EXPECT_EQ(FindAll(t), Handles{});
    Tmpl tSame;
    tSame.Class(CKO_CERTIFICATE).Class(CKO_CERTIFICATE);
    // Repeating the same class is no conflict: all 5 certificates are found.
    EXPECT_EQ(FindAll(tSame).size(), 5u);
}

TEST_F(SearchEntryTest, CloseSessionEndsItsSearch)
{
    Start();
    Tmpl t;
    t.Class(CKO_CERTIFICATE);
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), CKR_OK);
    // Closing the session with a search still open ends that search along with the session.
    ASSERT_EQ(p11->C_CloseSession(m_hSession), CKR_OK);
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG ulCount = 0;
    EXPECT_EQ(p11->C_FindObjects(m_hSession, &h, 1, &ulCount), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_SESSION_HANDLE_INVALID);
    const CK_SESSION_HANDLE hNext = Open();
    // A new session starts its own search from the beginning and sees all 5 certificates.
    EXPECT_EQ(FindAll(t, 10, hNext).size(), 5u);
}

TEST_F(SearchEntryTest, ValueLengthBeyondAnyAttributeIsRefusedWithoutSearch)
{
    Start();
    // A length no attribute has is refused before anything is copied from
    // the caller's bytes, and no search is left running.
    char byLabel[4] = {'a', 'b', 'c', 0};
    // Each length is far beyond byLabel's 4 bytes; (1UL << 32) + 4 would become 4 if cut to 32
    // bits, so the length must be checked at full width.
    for (CK_ULONG ulLen : {1UL << 62, (1UL << 32) + 4, ~0UL}) {
        Tmpl t;
        t.Class(CKO_CERTIFICATE).Pointer(CKA_LABEL, byLabel, ulLen);
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), CKR_ATTRIBUTE_VALUE_INVALID);
    }
    Tmpl tNext;
    tNext.Class(CKO_CERTIFICATE);
    // The plain certificate search still starts and finds all 5, so none of the refused inits left
    // a search running.
    EXPECT_EQ(FindAll(tNext).size(), 5u);
}

}  // namespace
