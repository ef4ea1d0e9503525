// Rolling back a call's writes: fields, reload state and pending writes
// come back as they were; kept writes stay.
#include <string>

#include <gtest/gtest.h>

#include "ContainerTestTools.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerWriteRollback.h"
#include "core/storage/FileSimple.h"

namespace {

// Once installed as the write hook, it makes every flushing write return E_FAIL. Only the step
// that saves to disk fails; the in-memory update before it has already happened.
RESULT FailingWrite(const char*, const char*)
{
    return E_FAIL;
}

class ContainerWriteRollbackTest : public ContainerFixture {
protected:
    // The hook is cleared before the base TearDown, so a test stopped by an ASSERT cannot leave
    // later writes failing.
    void TearDown() override
    {
        SetWriteFileSimpleHook(nullptr);
        ContainerFixture::TearDown();
    }
    // A second Container is built over the same name and parses the file afresh, so the result
    // shows only what was flushed, never the memory of the container under test. "<unreadable>"
    // marks a failed parse.
    std::string OnDisk(int nKeyUsage, int nType)
    {
        Container container("T", "abc", false, true, 0);
        return container.ParseContainerFile(nullptr) == 0 ? Read(container, nKeyUsage, nType) : "<unreadable>";
    }
};

}  // namespace

TEST_F(ContainerWriteRollbackTest, FailedCallLeavesNothingForTheNextSave)
{
    Container container("T", "abc", false, true, KEY_TYPE_SM2);
    ASSERT_EQ(Write(container, AT_SIGNATURE, "old", KEYINFOID_PUBLICKEY, true), 0u);
    // A pending write from before the call stays pending.
    ASSERT_EQ(Write(container, AT_KEYEXCHANGE, "before", KEYINFOID_CERTIFICATE_CKID, false), 0u);
    {
        ContainerWriteRollback rollback;
        ASSERT_EQ(rollback.Arm(&container), 0u);
        ASSERT_EQ(Write(container, AT_SIGNATURE, "label", KEYINFOID_PUBLICKEY_LABEL, false), 0u);
        // The label write above was not flushed and is still pending when the failing flush runs.
        SetWriteFileSimpleHook(&FailingWrite);
        EXPECT_NE(Write(container, AT_SIGNATURE, "new", KEYINFOID_PUBLICKEY, true), 0u);
        SetWriteFileSimpleHook(nullptr);
        // Without the rollback both values now sit in memory.
        EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY), "new");
    }
    // The rollback went out of scope without Keep, so the field reads as it did at Arm.
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY), "old");
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), "<untouched>");
    // This flushing write saves every pending write. A label still pending from the rolled-back
    // call would reach the disk here, while the write made before Arm must.
    ASSERT_EQ(Write(container, AT_KEYEXCHANGE, "x", KEYINFOID_PRIVATEKEY_CKID, true), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PUBLICKEY), "old");
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), "<untouched>");
    EXPECT_EQ(OnDisk(AT_KEYEXCHANGE, KEYINFOID_CERTIFICATE_CKID), "before");
}

TEST_F(ContainerWriteRollbackTest, KeptWritesStay)
{
    Container container("T", "abc", false, true, KEY_TYPE_SM2);
    {
        ContainerWriteRollback rollback;
        // A refused Arm leaves the object usable, and it is armed on the next call.
        EXPECT_EQ(rollback.Arm(nullptr), ERROR_INVALID_PARAMETER);
        ASSERT_EQ(rollback.Arm(&container), 0u);
        ASSERT_EQ(Write(container, AT_SIGNATURE, "kept", KEYINFOID_PUBLICKEY, true), 0u);
        rollback.Keep();
    }
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY), "kept");
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PUBLICKEY), "kept");
}
