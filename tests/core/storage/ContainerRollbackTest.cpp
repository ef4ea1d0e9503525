/*
 * Tests ContainerRollback, a scope taken on a Container: Begin starts it, Commit keeps the writes
 * made since, and leaving the scope without Commit undoes them. OnDisk reads a field through a
 * fresh object, so the file is checked apart from the object under test.
 */
#include <string>

#include <gtest/gtest.h>

#include "ContainerTestTools.h"
#include "core/storage/ContainerRollback.h"
#include "core/storage/FileSimple.h"

namespace {

const std::string kNul(1, '\0');

// While set as the hook, makes every saving write fail, so a failed save can happen inside the
// scope.
RESULT FailingWrite(const char*, const char*)
{
    return CKR_GENERAL_ERROR;
}

class ContainerRollbackTest : public ContainerFixture {
protected:
    void TearDown() override
    {
        SetWriteFileSimpleHook(nullptr);
        ContainerFixture::TearDown();
    }
    std::string OnDisk(int nType)
    {
        Container container("T", "abc", false, true, 0);
        return container.ParseContainerFile(nullptr) == 0 ? Read(container, AT_SIGNATURE, nType) : "<unreadable>";
    }
};

// Changes made before the scope stay waiting for the next save; the
// scope's own writes and its failed save are gone.
TEST_F(ContainerRollbackTest, AnUncommittedScopeUndoesItsWritesOnly)
{
    Container container("T", "abc", false, true, KEY_TYPE_RSA);
    ASSERT_EQ(Write(container, AT_SIGNATURE, "saved", KEYINFOID_PRIVATEKEY_LABEL, true), 0u);
    ASSERT_EQ(Write(container, AT_SIGNATURE, "earlier", KEYINFOID_CERTIFICATE_LABEL, false), 0u);
    {
        // Begin comes after the earlier unsaved label, so that label lies outside what the scope
        // undoes.
        ContainerRollback rollback(container);
        ASSERT_EQ(rollback.Begin(), 0u);
        ASSERT_EQ(Write(container, AT_SIGNATURE, "scope", KEYINFOID_PUBLICKEY_LABEL, false), 0u);
        SetWriteFileSimpleHook(FailingWrite);
        EXPECT_EQ(Write(container, AT_SIGNATURE, "key", KEYINFOID_PUBLICKEY, true), CKR_GENERAL_ERROR);
        SetWriteFileSimpleHook(nullptr);
    }
    // The undo keeps the earlier unsaved change, so m_bReload stays false, while the public key
    // label and the key go back to unset.
    EXPECT_FALSE(container.m_bReload);
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), "<untouched>");
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY), "");

    // This save writes the earlier label and the new key but nothing from the scope.
    ASSERT_EQ(Write(container, AT_SIGNATURE, "pk", KEYINFOID_PRIVATEKEY, true), 0u);
    EXPECT_EQ(OnDisk(KEYINFOID_CERTIFICATE_LABEL), "earlier" + kNul);
    EXPECT_EQ(OnDisk(KEYINFOID_PUBLICKEY_LABEL), "<untouched>");
    EXPECT_EQ(OnDisk(KEYINFOID_PUBLICKEY), "");
    EXPECT_EQ(OnDisk(KEYINFOID_PRIVATEKEY_LABEL), "saved" + kNul);
}

TEST_F(ContainerRollbackTest, ACommittedScopeKeepsItsWrites)
{
    // A session container, so the scope is checked in memory only.
    Container container("T", "abc", false, false, KEY_TYPE_SM2);
    {
        ContainerRollback rollback(container);
        ASSERT_EQ(rollback.Begin(), 0u);
        ASSERT_EQ(Write(container, AT_KEYEXCHANGE, "kept", KEYINFOID_PUBLICKEY_LABEL, false), 0u);
        rollback.Commit();
    }
    EXPECT_EQ(Read(container, AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY_LABEL), "kept" + kNul);
    {
        ContainerRollback rollback(container);
        ASSERT_EQ(rollback.Begin(), 0u);
        ASSERT_EQ(Write(container, AT_KEYEXCHANGE, "dropped", KEYINFOID_PUBLICKEY_LABEL, false), 0u);
    }
    EXPECT_EQ(Read(container, AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY_LABEL), "kept" + kNul);
}

}  // namespace
