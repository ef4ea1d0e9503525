// The secret-key finder at the token layer: secret keys live only in the
// object table, so the table is filled here the way key creation fills it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/objects/SymKeyHandle.h"
#include "core/token/TokenHandle.h"

namespace {

// Builds a TokenHandle in place, with none of TokenFixture's home, settings or token folder, and
// fills its object table by hand.
class TokenSearchTest : public ::testing::Test {
protected:
    // Appends a secret-key entry; returns its handle.
    CK_OBJECT_HANDLE AddKey(uint32_t uAlgID, bool bPrivate, const std::string& strLabel, uint64_t ulFlags,
                            uint8_t byFill)
    {
        auto pKey = TokenObjectPtr<SymKeyHandle>(new SymKeyHandle());
        EXPECT_EQ(pKey->InitKeyHandle(uAlgID, 1), 0u);
        // The value length comes from the bits InitKeyHandle sets for the algorithm; the DES key
        // is matched later by 8 value bytes.
        const std::vector<uint8_t> vtrKey(static_cast<size_t>(pKey->m_nModulusBits / 8), byFill);
        EXPECT_EQ(pKey->SetData(vtrKey.data(), static_cast<long>(vtrKey.size())), 0u);
        EXPECT_EQ(pKey->SetLabel(reinterpret_cast<const uint8_t*>(strLabel.data()), static_cast<long>(strLabel.size())),
                  0u);
        pKey->m_bIsPrivate = bPrivate;
        pKey->m_ulFlags = ulFlags;
        _containerObjectInfo stEntry;
        stEntry.pSymKeyHandle = std::move(pKey);
        stEntry.bIsSymKey = true;
        m_token.m_vtrContainerObjectSet.push_back(std::move(stEntry));
        // The handle is a fixed high part ORed with the entry's 1-based position. The first key
        // gets 0x01420001, and the DES key added after one empty entry gets 0x01420003.
        return 0x01420000UL | m_token.m_vtrContainerObjectSet.size();
    }
    // An entry that is no secret key: it still counts for the positions.
    void AddEmptyEntry() { m_token.m_vtrContainerObjectSet.emplace_back(); }

    // The whole search in portions of ulMax; the cursor as the session
    // keeps it.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> vtrTemplate, bool bWithPrivate = true,
                                       CK_ULONG ulMax = 8)
    {
        std::vector<CK_OBJECT_HANDLE> vtrAll;
        CK_ULONG ulIndex = 0;
        // At most 20 calls, so a cursor that never runs out cannot hang the test.
        for (int nGuard = 0; nGuard < 20; ++nGuard) {
            std::vector<CK_OBJECT_HANDLE> v(ulMax);
            CK_ULONG ulCount = 0;
            CK_ULONG ulNewIndex = 0;
            // Each call resumes from the cursor the previous call returned, as a session would.
            EXPECT_EQ(m_token.FindSymKeyByAttributes(vtrTemplate.data(), vtrTemplate.size(), ulMax, ulIndex,
                                                     &ulNewIndex, v.data(), &ulCount, bWithPrivate),
                      0u);
            vtrAll.insert(vtrAll.end(), v.begin(), v.begin() + ulCount);
            ulIndex = ulNewIndex;
            // A short portion ends the search; a full one may have more behind it. With ulMax 1
            // the search therefore ends on the first call that finds nothing.
            if (ulCount < ulMax) {
                break;
            }
        }
        return vtrAll;
    }

    TokenHandle m_token{1, "tok"};
    CK_OBJECT_CLASS m_ulClass = CKO_SECRET_KEY;
    // The class attribute every template starts with.
    CK_ATTRIBUTE m_stClass = {CKA_CLASS, &m_ulClass, sizeof(m_ulClass)};
};

TEST_F(TokenSearchTest, SecretKeysMatchTheirOwnFields)
{
    const CK_OBJECT_HANDLE h3des = AddKey(CALG_3DES, true, "wrap", OBJ_FLAG_ENCRYPT | OBJ_FLAG_DECRYPT, 0x11);
    AddEmptyEntry();
    const CK_OBJECT_HANDLE hDes = AddKey(CALG_DES, false, "wrap", OBJ_FLAG_ENCRYPT, 0x22);
    const CK_OBJECT_HANDLE hRc4 = AddKey(CALG_RC4, false, "stream", 0, 0x33);
    const CK_OBJECT_HANDLE h3des112 = AddKey(CALG_3DES_112, false, "two-key", 0, 0x44);
    // The empty entry holds position 2, which is why the DES key is position 3.
    ASSERT_EQ(h3des, 0x01420001UL);
    ASSERT_EQ(hDes, 0x01420003UL);

    CK_KEY_TYPE ulDes3 = CKK_DES3, ulDes = CKK_DES, ulRc4 = CKK_RC4, ulDes2 = CKK_DES2;
    CK_BBOOL byTrue = CK_TRUE, byFalse = CK_FALSE;
    // The same 8 bytes AddKey filled the DES key with.
    const std::vector<uint8_t> vtrDesKey(8, 0x22);
    char szWrap[] = "wrap";
    struct Case {
        const char* pszName;
        std::vector<CK_ATTRIBUTE> vtrExtra;
        std::vector<CK_OBJECT_HANDLE> vtrFound;
    } cases[] = {
        {"all", {}, {h3des, hDes, hRc4, h3des112}},
        {"CKK_DES3", {{CKA_KEY_TYPE, &ulDes3, 8}}, {h3des}},
        {"CKK_DES", {{CKA_KEY_TYPE, &ulDes, 8}}, {hDes}},
        {"CKK_RC4", {{CKA_KEY_TYPE, &ulRc4, 8}}, {hRc4}},
        {"CKK_DES2", {{CKA_KEY_TYPE, &ulDes2, 8}}, {}},
        {"value", {{CKA_VALUE, const_cast<uint8_t*>(vtrDesKey.data()), 8}}, {hDes}},
        {"value, one byte short", {{CKA_VALUE, const_cast<uint8_t*>(vtrDesKey.data()), 7}}, {}},
        {"label", {{CKA_LABEL, szWrap, 4}}, {h3des, hDes}},
        {"private", {{CKA_PRIVATE, &byTrue, 1}}, {h3des}},
        {"not private", {{CKA_PRIVATE, &byFalse, 1}}, {hDes, hRc4, h3des112}},
        {"decrypt", {{CKA_DECRYPT, &byTrue, 1}}, {h3des}},
        {"not encrypt", {{CKA_ENCRYPT, &byFalse, 1}}, {hRc4, h3des112}},
        {"token is any", {{CKA_TOKEN, &byTrue, 1}}, {h3des, hDes, hRc4, h3des112}},
        {"empty CKA_ID", {{CKA_ID, nullptr, 0}}, {h3des, hDes, hRc4, h3des112}},
    };
    // Each template is searched once in portions of 8 and once one handle per call. Both must give
    // the same handles, in table order. CKA_TOKEN true and an empty CKA_ID match every key.
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<CK_ATTRIBUTE> vtrTemplate = {m_stClass};
        vtrTemplate.insert(vtrTemplate.end(), c.vtrExtra.begin(), c.vtrExtra.end());
        EXPECT_EQ(Find(vtrTemplate), c.vtrFound);
        EXPECT_EQ(Find(vtrTemplate, true, 1), c.vtrFound) << "one per call";
    }
    // Not logged in: the private key is not there.
    EXPECT_EQ(Find({m_stClass}, false), (std::vector<CK_OBJECT_HANDLE>{hDes, hRc4, h3des112}));
}

TEST_F(TokenSearchTest, SecretKeyFinderRefusals)
{
    AddKey(CALG_DES, false, "k", 0, 1);
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG ulCount = 7;
    CK_ULONG ulIndex = 7;
    CK_BBOOL byTrue = CK_TRUE;
    std::vector<CK_ATTRIBUTE> vtrVerifyRecover = {m_stClass, {CKA_VERIFY_RECOVER, &byTrue, 1}};
    // CKA_SIGN given an 8-byte value where a one-byte boolean is expected.
    std::vector<CK_ATTRIBUTE> vtrLongFlag = {m_stClass, {CKA_SIGN, &m_ulClass, 8}};
    // ulMax 0 is refused as an invalid parameter.
    EXPECT_EQ(m_token.FindSymKeyByAttributes(&m_stClass, 1, 0, 0, &ulIndex, &h, &ulCount, true),
              static_cast<RESULT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(m_token.FindSymKeyByAttributes(vtrVerifyRecover.data(), 2, 1, 0, &ulIndex, &h, &ulCount, true),
              static_cast<RESULT>(CKR_ATTRIBUTE_TYPE_INVALID));
    EXPECT_EQ(m_token.FindSymKeyByAttributes(vtrLongFlag.data(), 2, 1, 0, &ulIndex, &h, &ulCount, true),
              static_cast<RESULT>(CKR_ATTRIBUTE_VALUE_INVALID));
    // The three refusals left the count and index untouched.
    EXPECT_EQ(ulCount, 7u) << "nothing handed out on failure";
    EXPECT_EQ(ulIndex, 7u);
    // A null handle array still counts.
    EXPECT_EQ(m_token.FindSymKeyByAttributes(&m_stClass, 1, 4, 0, &ulIndex, nullptr, &ulCount, true), 0u);
    EXPECT_EQ(ulCount, 1u);
    // An exhausted cursor stays exhausted.
    EXPECT_EQ(m_token.FindSymKeyByAttributes(&m_stClass, 1, 4, ulIndex, &ulIndex, &h, &ulCount, true), 0u);
    EXPECT_EQ(ulCount, 0u);
}

}  // namespace
