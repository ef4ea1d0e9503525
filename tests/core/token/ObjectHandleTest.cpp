// Object handles: how a handle names one entry of the object table, which
// handles are refused, and that handles keep naming their object when an
// entry is emptied or the table grows.
#include <cstring>
#include <memory>
#include <string>

#include "TokenFixture.h"
#include "core/storage/Container.h"

namespace {

// Stand-ins for key, certificate and data objects: the table only hands
// out their addresses, so no object of those classes is needed.  They are
// detached before an entry is released, so no release ever sees them.
alignas(64) unsigned char g_byStandIns[16][64];

// Returns the start of slot nIndex of the static buffer, typed as T. Different indices give
// different 64-byte slots, so the address alone tells which object a lookup returned, and the
// tests compare pointers against these calls.
template <class T>
T* StandIn(int nIndex)
{
    return reinterpret_cast<T*>(g_byStandIns[nIndex]);
}

void DetachStandIns(_containerObjectInfo& stEntry)
{
    (void)stEntry.pSymKeyHandle.release();
    (void)stEntry.pDataHandle.release();
    (void)stEntry.pSignPubKeyHandle.release();
    (void)stEntry.pSignPriKeyHandle.release();
    (void)stEntry.pSignCertHandle.release();
    (void)stEntry.pExchangePubKeyHandle.release();
    (void)stEntry.pExchangePriKeyHandle.release();
    (void)stEntry.pExchangeCertHandle.release();
}

// Builds an entry whose only owned object is a new Container for pszName under kToken. bIsDataFile
// marks a data container, as the second entry of ThreeEntryToken uses it.
_containerObjectInfo KeyEntry(const char* pszName, bool bIsDataFile = false)
{
    _containerObjectInfo stEntry{};
    stEntry.pContainerHandle.reset(new Container(kToken, pszName, bIsDataFile, false, 0));
    return stEntry;
}

class ObjectHandleTest : public TokenFixture {
protected:
    // Detaching has to come before m_pToken.reset(): destroying the token destroys its entries,
    // whose pointers would otherwise be deleted while aiming into g_byStandIns. Tests that never
    // built m_pToken skip the loop.
    void TearDown() override
    {
        if (m_pToken) {
            for (_containerObjectInfo& stEntry : m_pToken->m_vtrContainerObjectSet) {
                DetachStandIns(stEntry);
            }
        }
        m_pToken.reset();
        TokenFixture::TearDown();
    }

    // Slot 1: a key container with a signature private key and an exchange
    // certificate, a data container with its object, a session secret key.
    TokenHandle& ThreeEntryToken()
    {
        // Slot 1 is what makes the 0x01xxxxxx handles below belong to this token. Handle positions
        // are 1-based, so vector index 0 is position 1.
        m_pToken = std::make_unique<TokenHandle>(1, kToken);
        _containerObjectInfo stKeys = KeyEntry("keys");
        stKeys.pSignPriKeyHandle.reset(StandIn<PrivateKeyHandle>(0));
        stKeys.pExchangeCertHandle.reset(StandIn<CertificateHandle>(1));
        m_pToken->m_vtrContainerObjectSet.push_back(std::move(stKeys));
        _containerObjectInfo stData = KeyEntry("data", true);
        stData.pDataHandle.reset(StandIn<DataHandle>(2));
        m_pToken->m_vtrContainerObjectSet.push_back(std::move(stData));
        // No container is made for this entry. That is why 0x01320003, which asks for a container
        // key at position 3, is refused.
        _containerObjectInfo stSecret{};
        stSecret.pSymKeyHandle.reset(StandIn<SymKeyHandle>(3));
        stSecret.bIsSymKey = true;
        m_pToken->m_vtrContainerObjectSet.push_back(std::move(stSecret));
        return *m_pToken;
    }

    std::unique_ptr<TokenHandle> m_pToken;
};

TEST_F(ObjectHandleTest, HandlesNameTheirObjectAndEverythingElseIsRefused)
{
    TokenHandle& stToken = ThreeEntryToken();
    struct Case {
        CK_OBJECT_HANDLE ulHandle;
        RESULT ulExpected;
        CK_ULONG ulType;
        void* pObject;
    };
    // Handle layout traced from the first case: 0x01320001 splits into slot 0x01 (bits 24–31),
    // class 3 (bits 20–23), spec 2 (bits 16–19) and position 0x0001 (low 16 bits). A handle is
    // accepted only when all fields are in range, the slot byte is this token's, and the entry at
    // that position holds that kind of object. The cases marked 0x0131 and 0x0112 show that spec 1
    // names the exchange key and spec 2 the signature key.
    const Case kCases[] = {
        {0x01320001, 0, 3, StandIn<PrivateKeyHandle>(0)},
        {0x01110001, 0, 1, StandIn<CertificateHandle>(1)},
        {0x01000002, 0, 0, StandIn<DataHandle>(2)},
        {0x01420003, 0, 4, StandIn<SymKeyHandle>(3)},
        {0, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},
        {0x01520001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // class 5
        {0x01330001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // spec 3
        {0x01320000, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // position 0
        {0x101320001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},  // above 32 bits
        {0xFFFFFFFF01320001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},
        {0x01320004, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // past the table
        {0x0132FFFF, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},
        {0x02320001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // slot 2's handle
        {0x00320001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // slot 0's handle
        {0x01310001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // no exchange private key
        {0x01120001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // no signature certificate
        {0x01220001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // no public key
        {0x01000001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // key container: no data object
        {0x01420001, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // no secret key there
        {0x01320003, CKR_OBJECT_HANDLE_INVALID, 0, nullptr},   // secret-key entry: no container
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "handle 0x" << c.ulHandle);
        // Both out-arguments start at sentinels: 0xAA, and the address of ulType itself. A refused
        // handle can then be shown to leave both unchanged.
        CK_ULONG ulType = 0xAA;
        void* pObject = &ulType;
        EXPECT_EQ(stToken.GetObjectHandleByObjectHandle(c.ulHandle, &ulType, &pObject), c.ulExpected);
        // The validity check must agree with the lookup on every case, including the malformed
        // ones.
        EXPECT_EQ(stToken.bIsObjectHandleIDValid(c.ulHandle), c.ulExpected == 0);
        if (c.ulExpected == 0) {
            EXPECT_EQ(ulType, c.ulType);
            EXPECT_EQ(pObject, c.pObject);
            CK_OBJECT_HANDLE ulBuilt = 0;
            // Round trip: the class, the spec nibble and the low 16 bits of an accepted handle
            // must rebuild exactly that handle, with the slot byte coming from the token.
            EXPECT_EQ(stToken.ConstructObjectHandleID(c.ulType, (c.ulHandle >> 16) & 0xF, c.ulHandle & 0xFFFF,
                                                      &ulBuilt),
                      0u);
            EXPECT_EQ(ulBuilt, c.ulHandle);
        } else {
            EXPECT_EQ(ulType, 0xAAu);  // out-arguments untouched
            EXPECT_EQ(pObject, &ulType);
        }
    }
    CK_ULONG ulType = 0;
    // The object out-argument is required even when the handle itself names an object.
    EXPECT_EQ(stToken.GetObjectHandleByObjectHandle(0x01320001, &ulType, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(ObjectHandleTest, DecodingHandsOutTheSlotFieldWithoutJudgingIt)
{
    TokenHandle& stToken = ThreeEntryToken();
    CK_ULONG ulSlot = 0, ulType = 0, ulSpec = 0, ulID = 0;
    // Decoding only splits fields. 0x02110001 carries slot 2 while this token is slot 1, yet it
    // decodes to 2/1/1/1. Only a handle with bits above 32 is refused here.
    ASSERT_EQ(stToken.GetObjectInfoFromObjectHandleID(0x02110001, &ulSlot, &ulType, &ulSpec, &ulID), 0u);
    EXPECT_EQ(ulSlot, 2u);
    EXPECT_EQ(ulType, 1u);
    EXPECT_EQ(ulSpec, 1u);
    EXPECT_EQ(ulID, 1u);
    EXPECT_EQ(stToken.GetObjectInfoFromObjectHandleID(0x101320001, &ulSlot, &ulType, &ulSpec, &ulID),
              CKR_OBJECT_HANDLE_INVALID);
    // A missing out-argument is refused rather than skipped.
    EXPECT_EQ(stToken.GetObjectInfoFromObjectHandleID(0x01320001, &ulSlot, &ulType, nullptr, &ulID),
              ERROR_INVALID_PARAMETER);
}

TEST_F(ObjectHandleTest, ConstructionChecksClassSpecAndPosition)
{
    TokenHandle& stToken = ThreeEntryToken();
    struct Case {
        CK_ULONG ulType, ulSpec, ulID;
        RESULT ulExpected;
    };
    // Construction refuses class 5 and classes above 32 bits. It also refuses spec 0 for a private
    // key, spec 3, and a spec of 0x10, whose carry would land in the class nibble. Positions 0 and
    // 4 are refused in this 3-entry table, and 0x100000001 is refused rather than cut down to 1.
    const Case kCases[] = {
        {3, 2, 1, 0}, {0, 0, 2, 0}, {4, 2, 3, 0},
        {5, 2, 1, CKR_OBJECT_HANDLE_INVALID},
        {0x100000003, 2, 1, CKR_OBJECT_HANDLE_INVALID},
        {3, 0, 1, CKR_OBJECT_HANDLE_INVALID},
        {3, 3, 1, CKR_OBJECT_HANDLE_INVALID},
        {0, 0x10, 2, CKR_OBJECT_HANDLE_INVALID},  // would spill into the class
        {3, 2, 0, CKR_OBJECT_HANDLE_INVALID},
        {3, 2, 4, CKR_OBJECT_HANDLE_INVALID},
        {3, 2, 0x100000001, CKR_OBJECT_HANDLE_INVALID},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ulType << "/" << c.ulSpec << "/" << c.ulID);
        CK_OBJECT_HANDLE ulHandle = 0;
        EXPECT_EQ(stToken.ConstructObjectHandleID(c.ulType, c.ulSpec, c.ulID, &ulHandle), c.ulExpected);
    }
    // The handle out-argument is required.
    EXPECT_EQ(stToken.ConstructObjectHandleID(3, 2, 1, nullptr), ERROR_INVALID_PARAMETER);

    // Slot IDs keep their low 8 bits.
    TokenHandle stSlot258(258, kToken);
    stSlot258.m_vtrContainerObjectSet.push_back(KeyEntry("k"));
    CK_OBJECT_HANDLE ulHandle = 0;
    // Slot 258 is 0x102. Only its low byte 0x02 reaches the top of the handle, so class 1, spec 1,
    // position 1 gives 0x02110001.
    ASSERT_EQ(stSlot258.ConstructObjectHandleID(1, 1, 1, &ulHandle), 0u);
    EXPECT_EQ(ulHandle, 0x02110001u);
}

TEST_F(ObjectHandleTest, PositionsAboveSixteenBitsAreNeverCutToAnotherEntry)
{
    TokenHandle& stToken = ThreeEntryToken();
    // A table grown past what handles address (the token refuses to grow
    // it so far; this one is forced).
    stToken.m_vtrContainerObjectSet.resize(0x10001);
    // Position 0x10001 exists in this forced table, but in 16 bits it would become 0x0001 and name
    // entry 1's key, so it must be refused.
    CK_OBJECT_HANDLE ulHandle = 0;
    EXPECT_EQ(stToken.ConstructObjectHandleID(3, 2, 0x10001, &ulHandle), CKR_OBJECT_HANDLE_INVALID);
    // Position 0xFFFF is accepted although that entry is one of the empty resized ones.
    // Construction checks the position range, not whether the object is present.
    EXPECT_EQ(stToken.ConstructObjectHandleID(3, 2, 0xFFFF, &ulHandle), 0u);
    EXPECT_EQ(ulHandle, 0x0132FFFFu);
}

TEST_F(ObjectHandleTest, EmptyingAnEntryLeavesEveryOtherHandleOnItsObject)
{
    // Builds three key containers, keys0 to keys2, each holding StandIn i as its signature private
    // key, so the handle at position p names StandIn p-1.
    m_pToken = std::make_unique<TokenHandle>(1, kToken);
    for (int i = 0; i < 3; ++i) {
        _containerObjectInfo stEntry = KeyEntry(("keys" + std::to_string(i)).c_str());
        stEntry.pSignPriKeyHandle.reset(StandIn<PrivateKeyHandle>(i));
        m_pToken->m_vtrContainerObjectSet.push_back(std::move(stEntry));
    }
    CK_ULONG ulType = 0;
    void* pObject = nullptr;
    ASSERT_EQ(m_pToken->GetObjectHandleByObjectHandle(0x01320001, &ulType, &pObject), 0u);

    DetachStandIns(m_pToken->m_vtrContainerObjectSet[0]);
    // EmptyObjectEntry takes the 1-based handle position. It clears the entry in place instead of
    // erasing it, so the vector stays 3 long and positions 2 and 3 keep naming the same objects.
    ASSERT_EQ(m_pToken->EmptyObjectEntry(1), 0u);
    ASSERT_EQ(m_pToken->m_vtrContainerObjectSet.size(), 3u);
    EXPECT_EQ(m_pToken->m_vtrContainerObjectSet[0].pContainerHandle, nullptr);
    EXPECT_EQ(m_pToken->GetObjectHandleByObjectHandle(0x01320001, &ulType, &pObject), CKR_OBJECT_HANDLE_INVALID);
    for (CK_OBJECT_HANDLE ulHandle : {0x01320002UL, 0x01320003UL}) {
        ASSERT_EQ(m_pToken->GetObjectHandleByObjectHandle(ulHandle, &ulType, &pObject), 0u);
        // (ulHandle & 0xFFFF) - 1 maps position 2 to StandIn 1 and position 3 to StandIn 2.
        EXPECT_EQ(pObject, StandIn<PrivateKeyHandle>(static_cast<int>((ulHandle & 0xFFFF) - 1)));
    }
    // The emptied entry no longer has a container, so its name stops matching.
    EXPECT_FALSE(m_pToken->bIsContainerExists("keys0"));
    CK_ULONG ulPosition = 0;
    // The position reported here is 0-based, unlike handle positions: keys2 sits at index 2 but at
    // handle position 3.
    EXPECT_TRUE(m_pToken->bIsContainerExists("keys2", &ulPosition));
    EXPECT_EQ(ulPosition, 2u);
    // Position 0 is below the range and position 4 is past the three entries.
    EXPECT_EQ(m_pToken->EmptyObjectEntry(0), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(m_pToken->EmptyObjectEntry(4), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ObjectHandleTest, ContainerNamesCompareWhole)
{
    auto pToken = NewToken();
    ASSERT_NE(pToken, nullptr);
    ASSERT_NE(pToken->CreateContainer("abc", false, true, 0), nullptr);
    Container* pLonger = pToken->CreateContainer("abcdef", false, true, 0);
    ASSERT_NE(pLonger, nullptr);
    // Preset to 9, so a reported 0 proves the call wrote it.
    CK_ULONG ulPosition = 9;
    EXPECT_TRUE(pToken->bIsContainerExists("abc", &ulPosition));
    EXPECT_EQ(ulPosition, 0u);
    // Names compare whole and by exact bytes. Case differs for "ABC", "ab" is only a prefix, and
    // "abc" matching proves the longer "abcdef" did not capture it. A null name yields false.
    EXPECT_FALSE(pToken->bIsContainerExists("ABC"));
    EXPECT_FALSE(pToken->bIsContainerExists("ab"));
    EXPECT_FALSE(pToken->bIsContainerExists(nullptr));

    // For a name this token has loaded, the same Container object that CreateContainer returned
    // comes back.
    EXPECT_EQ(pToken->CreateRegisteredContainer("abcdef"), pLonger);
    EXPECT_STREQ(pToken->CreateRegisteredContainer("abc")->m_szContainerName, "abc");
    EXPECT_EQ(pToken->CreateRegisteredContainer("abcd"), nullptr);  // no such file
    EXPECT_EQ(pToken->CreateRegisteredContainer(nullptr), nullptr);

    // A file whose container this token has not loaded is not handed out.
    delete Container::CreateNewContainer(kToken, "abcdefgh", true, 0);
    // The static factory makes the container, and its returned object is deleted at once. Since
    // this token never loaded that container, null is returned.
    EXPECT_EQ(pToken->CreateRegisteredContainer("abcdefgh"), nullptr);
}

TEST_F(ObjectHandleTest, CkIDValuesNameContainerAndSpec)
{
    struct Case {
        std::string strValue;
        RESULT ulExpected;
        const char* pszName;
        CK_ULONG ulSpec;
    };
    // A value is a name followed by "#1" (AT_SIGNATURE) or "#2" (AT_KEYEXCHANGE), read up to its
    // first zero byte, so the 8 bytes "K#1\0junk" name "K". A "#3" suffix, no suffix, and a 3-byte
    // "#1\0" with no name give CKR_ATTRIBUTE_VALUE_INVALID. A bare 2-byte "#1" and an empty value
    // give CKR_TEMPLATE_INCOMPLETE.
    const Case kCases[] = {
        {"7F3A#2", 0, "7F3A", AT_KEYEXCHANGE},
        {"7F3A#1", 0, "7F3A", AT_SIGNATURE},
        {std::string("K#1\0junk", 8), 0, "K", AT_SIGNATURE},
        {"7F3A#3", CKR_ATTRIBUTE_VALUE_INVALID, nullptr, 0},
        {"7F3A", CKR_ATTRIBUTE_VALUE_INVALID, nullptr, 0},
        {std::string("#1\0", 3), CKR_ATTRIBUTE_VALUE_INVALID, nullptr, 0},  // no name before "#1"
        {"#1", CKR_TEMPLATE_INCOMPLETE, nullptr, 0},
        {"", CKR_TEMPLATE_INCOMPLETE, nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strValue);
        // Copied because the blob needs a non-const byte pointer. An empty value is passed as a
        // null pointer with length 0.
        std::string strCopy = c.strValue;
        _CRYPTOAPI_BLOB stID{static_cast<uint32_t>(strCopy.size()),
                             strCopy.empty() ? nullptr : reinterpret_cast<uint8_t*>(strCopy.data())};
        char* pszName = nullptr;
        CK_ULONG ulSpec = 0;
        ASSERT_EQ(TokenHandle::GetContainerNameByCkID(stID, &pszName, &ulSpec), c.ulExpected);
        if (c.ulExpected == 0) {
            EXPECT_STREQ(pszName, c.pszName);
            EXPECT_EQ(ulSpec, c.ulSpec);
        } else {
            EXPECT_EQ(pszName, nullptr);
        }
        // On success the name is allocated with new[]. On refusal it stays null, and delete[] of
        // null does nothing.
        delete[] pszName;
    }
    uint8_t byID[] = {'a', '#', '1'};
    CK_ULONG ulSpec = 0;
    // A null name out-argument gives CKR_ARGUMENTS_BAD.
    EXPECT_EQ(TokenHandle::GetContainerNameByCkID({3, byID}, nullptr, &ulSpec), CKR_ARGUMENTS_BAD);
}

}  // namespace
