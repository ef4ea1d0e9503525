/*
 * Tests a data object handle against a freshly created data container. A fully set object is saved
 * and then read back through a second container opened by registration. Empty values, oversized
 * lengths, session objects and key containers are refused without writing to the file. A save that
 * fails under a hooked write must leave nothing behind for the next good save, and an object table
 * entry releases what it holds. SetUp gives each test a new container, and FullObject binds
 * objects to it, so the container must outlive them.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ObjectTestTools.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"

namespace {

const std::string kApplication = "twenty-char-app-name";  // 20 characters
// The explicit length keeps the embedded zero, so all 10 bytes must round-trip as the label; the
// application field, by contrast, refuses a zero byte.
const std::string kLabel = std::string("data\0label", 10);  // a blob may hold zeros
const std::string kOID = "\x06\x03\x2a\x03\x04";
const std::string kValue = "the value";

// Only valid while the string lives; the temporaries passed in below last until the end of their
// full call expression.
const uint8_t* U8(const std::string& str)
{
    return reinterpret_cast<const uint8_t*>(str.data());
}

// Gives the size as the long length the setters take.
long Len(const std::string& str)
{
    return static_cast<long>(str.size());
}

class DataHandleTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Every test starts with a new data container; the ASSERT stops the test at once if
        // creation fails.
        m_pContainer.reset(Container::CreateNewDataContainer("T", "data", true));
        ASSERT_NE(m_pContainer, nullptr);
    }
    void TearDown() override
    {
        // The container is released before the base fixture's teardown runs.
        m_pContainer.reset();
        ObjectFixture::TearDown();
    }

    // A token data object of the container with every field set.
    std::unique_ptr<DataHandle> FullObject(const std::string& strValue)
    {
        // A token object (one test later clears m_bIsToken to get a session object); the caller
        // owns it, while the container it points at stays owned by the fixture.
        auto pData = std::make_unique<DataHandle>(true);
        pData->m_pContainer = m_pContainer.get();
        pData->m_ulFlags = OBJ_FLAG_PRIVATE | OBJ_FLAG_MODIFIABLE;
        // EXPECT rather than ASSERT, so the object is still returned when a setter fails.
        EXPECT_EQ(pData->SetLabel(U8(kLabel), Len(kLabel)), 0u);
        EXPECT_EQ(pData->SetApplication(U8(kApplication), Len(kApplication)), 0u);
        EXPECT_EQ(pData->SetOID(U8(kOID), Len(kOID)), 0u);
        EXPECT_EQ(pData->SetData(U8(strValue), Len(strValue)), 0u);
        return pData;
    }

    // The flags are stored as the 8 raw bytes of the 64-bit value in host byte order, so the
    // expected file content is built the same way.
    static std::string Flag(uint64_t ulFlags) { return std::string(reinterpret_cast<const char*>(&ulFlags), 8); }

    std::unique_ptr<Container> m_pContainer;
};

TEST_F(DataHandleTest, AllFieldsRoundTripThroughTheFile)
{
    std::unique_ptr<DataHandle> pData = FullObject(kValue);
    // The second container reads what reached the file, not the state held in pData.
    ASSERT_EQ(pData->SynToContainer(), 0u);

    std::unique_ptr<Container> pOther(Container::CreateRegisteredContainer("T", "data", true));
    ASSERT_NE(pOther, nullptr);
    EXPECT_EQ(Read(*pOther, 0, DATAINFOID_FLAG), Flag(OBJ_FLAG_PRIVATE | OBJ_FLAG_MODIFIABLE));
    EXPECT_EQ(Read(*pOther, 0, DATAINFOID_LABEL), kLabel);
    // The application comes back with one terminating zero byte, e.g. 20 characters read back as
    // 21 bytes; label, OID and value come back at their exact lengths.
    EXPECT_EQ(Read(*pOther, 0, DATAINFOID_APPLICATION), kApplication + std::string(1, '\0'));
    EXPECT_EQ(Read(*pOther, 0, DATAINFOID_OID), kOID);
    EXPECT_EQ(Read(*pOther, 0, DATAINFOID_VALUE), kValue);

    // A handle with no fields set gets its value only from the container via ExportData, and is
    // valid afterwards.
    DataHandle reader(true);
    reader.m_pContainer = pOther.get();
    uint8_t* pbyValue = nullptr;
    int nValue = 0;
    ASSERT_EQ(reader.ExportData(&pbyValue, &nValue), 0u);
    EXPECT_EQ(ToHex(TakeBlock(pbyValue, nValue)), ToHex(BytesOf(kValue)));
    EXPECT_TRUE(reader.bIsValid());
}

TEST_F(DataHandleTest, AnEmptyValueIsNeverWritten)
{
    DataHandle empty(true);
    empty.m_pContainer = m_pContainer.get();
    // With no value the save is refused before anything reaches the file.
    EXPECT_EQ(empty.SynToContainer(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_pContainer->IsEmptyContainer());
    // A zero length is refused the same way as a missing value.
    EXPECT_EQ(empty.SetData(U8(kValue), 0), ERROR_INVALID_PARAMETER);
    uint8_t* pbyValue = nullptr;
    int nValue = 0;
    // Both reads fail while nothing is stored, and the output pointer stays null.
    EXPECT_EQ(empty.GetData(&pbyValue, &nValue), E_FAIL);
    EXPECT_EQ(empty.ExportData(&pbyValue, &nValue), E_FAIL);
    EXPECT_EQ(pbyValue, nullptr);
}

TEST_F(DataHandleTest, RefusalsLeaveTheContainerAlone)
{
    const std::string strWithZero("app\0name", 8);
    DataHandle data(true);
    data.m_pContainer = m_pContainer.get();
    // A zero byte inside the application is refused and the field stays unset.
    EXPECT_EQ(data.SetApplication(U8(strWithZero), Len(strWithZero)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(data.m_pszApplication, nullptr);
    // A length that does not fit an int is refused by the setter and by the import alike.
    EXPECT_EQ(data.SetData(U8(kValue), kLengthAboveIntMax), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(data.ImportData(U8(kValue), kLengthAboveIntMax), ERROR_INVALID_PARAMETER);

    std::unique_ptr<DataHandle> pSession = FullObject(kValue);
    pSession->m_bIsToken = false;
    // A session object is never saved to the container file.
    EXPECT_EQ(pSession->SynToContainer(), CKR_FUNCTION_FAILED);

    std::unique_ptr<Container> pKeys(Container::CreateNewContainer("T", "keys", true, KEY_TYPE_RSA));
    ASSERT_NE(pKeys, nullptr);
    std::unique_ptr<DataHandle> pOnKeys = FullObject(kValue);
    pOnKeys->m_pContainer = pKeys.get();
    // A data object bound to a key container is refused for both save and import.
    EXPECT_EQ(pOnKeys->SynToContainer(), E_FAIL);
    EXPECT_EQ(pOnKeys->ImportData(U8(kValue), Len(kValue)), E_FAIL);
    // None of the refusals above wrote to the data container.
    EXPECT_TRUE(m_pContainer->IsEmptyContainer());
}

// The save that ends the writes fails; the next good save of the container
// must carry none of the failed call's fields.
TEST_F(DataHandleTest, AFailedSaveLeavesNothingForTheNextSave)
{
    std::unique_ptr<DataHandle> pOld = FullObject("old value");
    // The old value is saved first, so the file holds a known good state.
    ASSERT_EQ(pOld->SynToContainer(), 0u);

    std::unique_ptr<DataHandle> pNew = FullObject("new value");
    pNew->m_ulFlags = 0;
    ASSERT_EQ(pNew->SetLabel(U8(std::string("new label")), 9), 0u);
    ASSERT_EQ(pNew->SetApplication(U8(std::string("new app")), 7), 0u);
    // With the write hook failing, both the save and the import report CKR_GENERAL_ERROR.
    SetWriteFileSimpleHook(FailingWrite);
    EXPECT_EQ(pNew->SynToContainer(), CKR_GENERAL_ERROR);
    EXPECT_EQ(pNew->ImportData(U8(std::string("imported")), 8), CKR_GENERAL_ERROR);
    SetWriteFileSimpleHook(nullptr);
    uint8_t* pbyKept = nullptr;
    int nKept = 0;
    // The failed save still keeps the new value in the handle.
    ASSERT_EQ(pNew->GetData(&pbyKept, &nKept), 0u);
    EXPECT_EQ(ToHex(TakeBlock(pbyKept, nKept)), ToHex(BytesOf("new value")));

    // A good write of one OID saves the container again: only the OID changes on disk, the other
    // fields keep pOld's data, and the container's own read agrees.
    ASSERT_EQ(Write(*m_pContainer, 0, "other oid", DATAINFOID_OID, true), 0u);
    EXPECT_EQ(OnDisk("data", 0, DATAINFOID_OID), "other oid");
    EXPECT_EQ(OnDisk("data", 0, DATAINFOID_VALUE), "old value");
    EXPECT_EQ(OnDisk("data", 0, DATAINFOID_LABEL), kLabel);
    EXPECT_EQ(OnDisk("data", 0, DATAINFOID_APPLICATION), kApplication + std::string(1, '\0'));
    EXPECT_EQ(OnDisk("data", 0, DATAINFOID_FLAG), Flag(OBJ_FLAG_PRIVATE | OBJ_FLAG_MODIFIABLE));
    EXPECT_EQ(Read(*m_pContainer, 0, DATAINFOID_VALUE), "old value");
}

TEST_F(DataHandleTest, ImportDataSavesAndKeepsTheValue)
{
    DataHandle data(true);
    data.m_pContainer = m_pContainer.get();
    // One call both writes the value to the file and keeps it in the handle.
    ASSERT_EQ(data.ImportData(U8(kValue), Len(kValue)), 0u);
    EXPECT_EQ(OnDisk("data", 0, DATAINFOID_VALUE), kValue);
    uint8_t* pbyValue = nullptr;
    int nValue = 0;
    ASSERT_EQ(data.GetData(&pbyValue, &nValue), 0u);
    EXPECT_EQ(ToHex(TakeBlock(pbyValue, nValue)), ToHex(BytesOf(kValue)));
}

// The object table owns these objects: emptying an entry releases them,
// the container last (the sanitizer build reports a leak or a late use).
TEST_F(DataHandleTest, AnObjectTableEntryReleasesItsObjects)
{
    _containerObjectInfo stEntry;
    // Ownership moves from the fixture to the entry, so TearDown's reset finds nothing to release.
    stEntry.pContainerHandle.reset(m_pContainer.release());
    std::unique_ptr<DataHandle> pData = FullObject(kValue);
    // FullObject read the fixture's pointer, which is null after the release, so the object is
    // pointed at the entry's container.
    pData->m_pContainer = stEntry.pContainerHandle.get();
    stEntry.pDataHandle.reset(pData.release());
    stEntry.pSymKeyHandle.reset(new SymKeyHandle());
    stEntry.pSignPubKeyHandle.reset(new PublicKeyHandle(true));
    stEntry.pExchangePubKeyHandle.reset(new PublicKeyHandle(true));
    // Assigning an empty entry resets every member; the checks confirm the owning pointers end up
    // null.
    stEntry = _containerObjectInfo{};
    EXPECT_EQ(stEntry.pContainerHandle, nullptr);
    EXPECT_EQ(stEntry.pDataHandle, nullptr);
}

}  // namespace
