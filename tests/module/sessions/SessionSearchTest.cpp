// The session layer's search on its own: the template copy, the login rule
// for private secret keys, and what closing a session releases.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "core/crypto/Cipher.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/token/DeviceHandle.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"
#include "module/sessions/SessionHandle.h"
#include "support/TempHome.h"

namespace {

// The records are the session layer's own; the test looks at them.
class InspectedSessionHandle : public SessionHandle {
public:
    using SessionHandle::SessionHandle;
    // Indexes the session records by ulSessionID - 1, so a session ID is the 1-based position of
    // its record and must be at least 1. The pointer it returns is the record's live search state,
    // which the tests expect to be null whenever no search is running.
    const _SessionSearchInfo* SearchInfo(unsigned long ulSessionID) const
    {
        return m_vtrSessionInfo[ulSessionID - 1].pstSearchInfo;
    }
};

class SessionSearchTest : public ::testing::Test {
protected:
    // Steps run in a set order: the temporary home is entered before anything reads or writes
    // files, and the two strategies and the identity are set before any token is opened. The
    // cipher layer and the device are initialised before the session handle for slot 1 opens its
    // token, and CreateSession then stores the session's ID in m_ulSession.
    void SetUp() override
    {
        m_home.Enter();
        TokenGlobalData::SetImportCertStrategy(1);
        TokenGlobalData::SetCertPinCodeStrategy(0);
        PushTokenIdentity();
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        ASSERT_EQ(m_device.InitDevice(), 0u);
        m_pSession = std::make_unique<InspectedSessionHandle>(1, "QYRAPkcs11DefaultKey");
        ASSERT_NE(m_pSession->GetTokenHandle(), nullptr);
        ASSERT_EQ(m_pSession->CreateSession(CKF_SERIAL_SESSION, &m_ulSession), 0u);
    }
    void TearDown() override
    {
        // The session handle, with its token, is destroyed while the cipher layer is still
        // initialised and the temporary home is still entered, which reverses the order used in
        // SetUp.
        m_pSession.reset();
        Cipher::CipherUninitialize();
        m_home.Leave();
    }

    // A secret-key entry as key creation appends it; its handle's position
    // is the entry's.
    void AddSecretKey(uint32_t uAlgID, bool bPrivate)
    {
        // The key data is m_nModulusBits / 8 bytes of 0x5A, so a 192-bit key gets 24 bytes. The
        // entry is pushed onto the end of the token's container object set, so the entry's index
        // equals the set's size before the push.
        auto pKey = TokenObjectPtr<SymKeyHandle>(new SymKeyHandle());
        ASSERT_EQ(pKey->InitKeyHandle(uAlgID, 1), 0u);
        const std::vector<uint8_t> vtrKey(static_cast<size_t>(pKey->m_nModulusBits / 8), 0x5A);
        ASSERT_EQ(pKey->SetData(vtrKey.data(), static_cast<long>(vtrKey.size())), 0u);
        pKey->m_bIsPrivate = bPrivate;
        _containerObjectInfo stEntry;
        stEntry.pSymKeyHandle = std::move(pKey);
        stEntry.bIsSymKey = true;
        m_pSession->GetTokenHandle()->m_vtrContainerObjectSet.push_back(std::move(stEntry));
    }
    // A search run to its end in one portion.
    std::vector<CK_OBJECT_HANDLE> FindAll(SessionHandle& session, unsigned long ulSession,
                                          std::vector<CK_ATTRIBUTE> vtrTemplate)
    {
        // EXPECT rather than ASSERT lets the helper still return the count it got. With room for
        // 16 handles, any matches past 16 are not returned; the vector is then cut to the ulCount
        // actually filled.
        EXPECT_EQ(session.FindObjectInit(ulSession, vtrTemplate.data(), vtrTemplate.size()), 0u);
        std::vector<CK_OBJECT_HANDLE> v(16);
        CK_ULONG ulCount = 0;
        EXPECT_EQ(session.FindObjects(ulSession, v.data(), v.size(), &ulCount), 0u);
        EXPECT_EQ(session.FindObjectsFinal(ulSession), 0u);
        v.resize(ulCount);
        return v;
    }
    // Runs the same Init, FindObjects and Final sequence on the fixture's session, with a
    // class-only template and room for 8 handles.
    std::vector<CK_OBJECT_HANDLE> FindSecretKeys()
    {
        CK_OBJECT_CLASS ulClass = CKO_SECRET_KEY;
        CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
        EXPECT_EQ(m_pSession->FindObjectInit(m_ulSession, &stClass, 1), 0u);
        std::vector<CK_OBJECT_HANDLE> v(8);
        CK_ULONG ulCount = 0;
        EXPECT_EQ(m_pSession->FindObjects(m_ulSession, v.data(), v.size(), &ulCount), 0u);
        EXPECT_EQ(m_pSession->FindObjectsFinal(m_ulSession), 0u);
        v.resize(ulCount);
        return v;
    }

    TempHome m_home;
    DeviceHandle m_device;
    std::unique_ptr<InspectedSessionHandle> m_pSession;
    unsigned long m_ulSession = 0;
};

TEST_F(SessionSearchTest, PrivateSecretKeysOnlyForALoggedInSlot)
{
    // The set may already hold entries from opening the token. A handle is 0x01420000 ORed with
    // the entry's 1-based position, so with nBase = 3 the private key is 0x01420004 and the other
    // key is 0x01420005.
    const size_t nBase = m_pSession->GetTokenHandle()->m_vtrContainerObjectSet.size();
    AddSecretKey(CALG_3DES, true);
    AddSecretKey(CALG_DES, false);
    const CK_OBJECT_HANDLE hPrivate = 0x01420000UL | (nBase + 1);
    const CK_OBJECT_HANDLE hPublic = 0x01420000UL | (nBase + 2);
    // With no login, the search skips the private entry.
    EXPECT_EQ(FindSecretKeys(), std::vector<CK_OBJECT_HANDLE>{hPublic});
    const unsigned char byPIN[] = "908172";
    ASSERT_EQ(m_pSession->Login(byPIN, 6), 0u);
    // After the login both keys match, in the order they were appended.
    EXPECT_EQ(FindSecretKeys(), (std::vector<CK_OBJECT_HANDLE>{hPrivate, hPublic}));
    ASSERT_EQ(m_pSession->Logout(), 0u);
    // Logout hides the private key again, so the rule follows the current login state and not the
    // state when the key was added.
    EXPECT_EQ(FindSecretKeys(), std::vector<CK_OBJECT_HANDLE>{hPublic});
}

TEST_F(SessionSearchTest, DataObjectsByLabelApplicationAndToken)
{
    // Data containers written before the token is opened.
    for (const char* pszLabel : {"note", "memo"}) {
        std::unique_ptr<Container> pData(
            Container::CreateNewDataContainer("QYRAPkcs11DefaultKey", pszLabel, true));
        ASSERT_NE(pData, nullptr);
        const std::string strApplication = "tessera notes";
        const uint8_t byValue[] = {1, 2, 3};
        ASSERT_EQ(pData->WriteFileInfo(0, reinterpret_cast<const unsigned char*>(pszLabel),
                                       static_cast<int>(strlen(pszLabel)), DATAINFOID_LABEL, false), 0u);
        ASSERT_EQ(pData->WriteFileInfo(0, reinterpret_cast<const unsigned char*>(strApplication.data()),
                                       static_cast<int>(strApplication.size()), DATAINFOID_APPLICATION, false), 0u);
        ASSERT_EQ(pData->WriteFileInfo(0, byValue, sizeof(byValue), DATAINFOID_VALUE, true), 0u);
    }
    // A second handle, opened after the data files exist, so that its token is opened with them on
    // disk.
    InspectedSessionHandle session(1, "QYRAPkcs11DefaultKey");
    ASSERT_NE(session.GetTokenHandle(), nullptr);
    unsigned long ulSession = 0;
    ASSERT_EQ(session.CreateSession(CKF_SERIAL_SESSION, &ulSession), 0u);
    CK_OBJECT_CLASS ulData = CKO_DATA;
    CK_BBOOL byFalse = CK_FALSE;
    char szNote[] = "note";
    char szPrefix[] = "tessera";
    char szLonger[] = "tessera notes and more";
    const CK_ATTRIBUTE stClass = {CKA_CLASS, &ulData, sizeof(ulData)};
    // Not loaded yet, so nothing in memory can match a session-object search.
    EXPECT_EQ(FindAll(session, ulSession, {stClass, {CKA_TOKEN, &byFalse, 1}}).size(), 0u);
    // Only "note" has a 4-byte label equal to "note". The handle's upper half is 0x0100, which
    // sets it apart from the 0x0142 handles of the secret-key entries.
    const std::vector<CK_OBJECT_HANDLE> vtrNote = FindAll(session, ulSession, {stClass, {CKA_LABEL, szNote, 4}});
    ASSERT_EQ(vtrNote.size(), 1u);
    EXPECT_EQ(vtrNote[0] & 0xFFFF0000UL, 0x01000000UL);
    // The 7 template bytes "tessera" match the start of the 13-byte application "tessera notes"
    // stored in both containers, so both are found.
    EXPECT_EQ(FindAll(session, ulSession, {stClass, {CKA_APPLICATION, szPrefix, 7}}).size(), 2u);
    // A 22-byte value is longer than the 13 bytes stored, so no object matches.
    EXPECT_EQ(FindAll(session, ulSession, {stClass, {CKA_APPLICATION, szLonger, 22}}).size(), 0u);
    // The objects loaded since are token objects: still none.
    EXPECT_EQ(FindAll(session, ulSession, {stClass, {CKA_TOKEN, &byFalse, 1}}).size(), 0u);
}

TEST_F(SessionSearchTest, TemplateIsCopiedWholeEmptyValuesIncluded)
{
    CK_OBJECT_CLASS ulClass = CKO_CERTIFICATE;
    char szLabel[] = "abc";
    CK_ATTRIBUTE stTemplate[] = {
        {CKA_CLASS, &ulClass, sizeof(ulClass)},
        {CKA_LABEL, szLabel, 3},
        {CKA_ID, nullptr, 0},
    };
    // The template is copied into the session's search record when the search starts.
    ASSERT_EQ(m_pSession->FindObjectInit(m_ulSession, stTemplate, 3), 0u);
    // The caller's buffers may change at once; the search has its own.
    szLabel[0] = 'X';
    const _SessionSearchInfo* pInfo = m_pSession->SearchInfo(m_ulSession);
    ASSERT_NE(pInfo, nullptr);
    ASSERT_EQ(pInfo->ulTemplateCount, 3u);
    EXPECT_EQ(pInfo->ulObjectType, static_cast<CK_ULONG>(CKO_CERTIFICATE));
    // The copied label lives in its own buffer and still reads "abc" after the caller's buffer was
    // changed.
    EXPECT_NE(pInfo->pTemplate[1].pValue, static_cast<void*>(szLabel));
    EXPECT_EQ(memcmp(pInfo->pTemplate[1].pValue, "abc", 3), 0);
    // The empty CKA_ID entry is kept in the copy as a zero-length attribute.
    EXPECT_EQ(pInfo->pTemplate[2].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_ID));
    EXPECT_EQ(pInfo->pTemplate[2].ulValueLen, 0u);
    // Only one search per session: a second Init while one is active is refused, and the active
    // search stays in place.
    EXPECT_EQ(m_pSession->FindObjectInit(m_ulSession, stTemplate, 3), static_cast<RESULT>(CKR_OPERATION_ACTIVE));
    EXPECT_EQ(m_pSession->FindObjectsFinal(m_ulSession), 0u);
    // Final frees the record, so a second Final and a FindObjects without an Init both get
    // CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(m_pSession->SearchInfo(m_ulSession), nullptr);
    EXPECT_EQ(m_pSession->FindObjectsFinal(m_ulSession), static_cast<RESULT>(CKR_OPERATION_NOT_INITIALIZED));
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG ulCount = 0;
    EXPECT_EQ(m_pSession->FindObjects(m_ulSession, &h, 1, &ulCount), static_cast<RESULT>(CKR_OPERATION_NOT_INITIALIZED));
}

TEST_F(SessionSearchTest, RefusedTemplateStartsNoSearch)
{
    CK_OBJECT_CLASS ulClass = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS ulBadClass = 5;
    CK_BBOOL byTrue = CK_TRUE;
    CK_ATTRIBUTE stDecrypt[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_DECRYPT, &byTrue, 1}};
    CK_ATTRIBUTE stClass5[] = {{CKA_CLASS, &ulBadClass, sizeof(ulBadClass)}};
    CK_ATTRIBUTE stShortClass[] = {{CKA_CLASS, &ulClass, 4}};
    // Each case below is refused: a decrypt attribute in a public-key template, a class value of
    // 5, and a class value 4 bytes long instead of sizeof(CK_OBJECT_CLASS).
    EXPECT_EQ(m_pSession->FindObjectInit(m_ulSession, stDecrypt, 2), static_cast<RESULT>(CKR_ATTRIBUTE_TYPE_INVALID));
    EXPECT_EQ(m_pSession->FindObjectInit(m_ulSession, stClass5, 1), static_cast<RESULT>(CKR_ATTRIBUTE_TYPE_INVALID));
    EXPECT_EQ(m_pSession->FindObjectInit(m_ulSession, stShortClass, 1),
              static_cast<RESULT>(CKR_ATTRIBUTE_VALUE_INVALID));
    // None of the refused templates left a search record behind.
    EXPECT_EQ(m_pSession->SearchInfo(m_ulSession), nullptr);
    // Without a class the template searches data objects.
    CK_ATTRIBUTE stLabel[] = {{CKA_LABEL, nullptr, 0}};
    // A template with no CKA_CLASS is accepted, and the search is set to data objects.
    ASSERT_EQ(m_pSession->FindObjectInit(m_ulSession, stLabel, 1), 0u);
    EXPECT_EQ(m_pSession->SearchInfo(m_ulSession)->ulObjectType, static_cast<CK_ULONG>(CKO_DATA));
}

TEST_F(SessionSearchTest, CloseSessionReleasesItsSearchAtOnce)
{
    CK_OBJECT_CLASS ulClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
    ASSERT_EQ(m_pSession->FindObjectInit(m_ulSession, &stClass, 1), 0u);
    ASSERT_NE(m_pSession->SearchInfo(m_ulSession), nullptr);
    // Closing the session frees its active search right away, with no FindObjectsFinal needed.
    // After that the ID is no longer a valid session.
    ASSERT_EQ(m_pSession->CloseSession(m_ulSession), 0u);
    EXPECT_EQ(m_pSession->SearchInfo(m_ulSession), nullptr);
    EXPECT_EQ(m_pSession->FindObjectInit(m_ulSession, &stClass, 1), static_cast<RESULT>(CKR_SESSION_HANDLE_INVALID));
}

}  // namespace
