// Field access to a container: refusals, the reload before access and the
// saving write, also with a second writer and with failures.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ContainerTestTools.h"
#include "core/storage/Container.h"
#include "core/storage/FileSimple.h"

namespace {

// Label fields are read back with a trailing NUL byte, so expected label values append this
// one-byte string. Keys and certificates come back without it.
const std::string kNul("\0", 1);

class ContainerFileInfoTest : public ContainerFixture {
protected:
    // Clears the write hook before the base teardown, so a hook set in one test never reaches the
    // next.
    void TearDown() override
    {
        SetWriteFileSimpleHook(nullptr);
        ContainerFixture::TearDown();
    }

    // A saved RSA key container "abc" with a signature private key label.
    void MakeAbc(const std::string& strLabel = "good")
    {
        // The arguments, as the tests use them: token, container name, data-file flag, on-disk
        // flag (false keeps a session container in memory) and key algorithm. A final true passed
        // to Write makes it a saving write.
        Container container("T", "abc", false, true, KEY_TYPE_RSA);
        ASSERT_EQ(Write(container, AT_SIGNATURE, strLabel, KEYINFOID_PRIVATEKEY_LABEL, true), 0u);
    }
    // What a fresh object reads from the file now.
    std::string OnDisk(int nKeyUsage, int nType)
    {
        // Algorithm 0 because the parse supplies it. A failed parse returns a text no field holds,
        // so the comparison fails visibly.
        Container container("T", "abc", false, true, 0);
        return container.ParseContainerFile(nullptr) == 0 ? Read(container, nKeyUsage, nType) : "<unreadable>";
    }
};

// One refused WriteFileInfo call: which file, the algorithm the object is made with, the field,
// whether the data pointer is null, the size given and the expected code.
struct RefusedWrite {
    const char* pszWhat;
    bool bIsDataFile;
    uint64_t uAlgorithm;
    int nType;
    bool bNullData;
    int nDataSize;
    RESULT ulExpected;
};

TEST_F(ContainerFileInfoTest, WritesRefusedBeforeAnythingChanges)
{
    std::vector<RefusedWrite> vtrCases = {
        {"data with size 0", false, KEY_TYPE_RSA, KEYINFOID_PUBLICKEY, false, 0, ERROR_INVALID_PARAMETER},
        {"no data with size 3", false, KEY_TYPE_RSA, KEYINFOID_PUBLICKEY, true, 3, ERROR_INVALID_PARAMETER},
        {"negative size", false, KEY_TYPE_RSA, KEYINFOID_PUBLICKEY, false, -1, ERROR_INVALID_PARAMETER},
        {"algorithm not set", false, 0, KEYINFOID_PUBLICKEY, false, 3, NTE_BAD_ALGID},
        {"algorithm 3", false, 3, KEYINFOID_PUBLICKEY, false, 3, NTE_BAD_ALGID},
        {"key field 0", false, KEY_TYPE_SM2, 0, false, 3, ERROR_NOT_SUPPORTED},
        {"key field 2", false, KEY_TYPE_SM2, 2, false, 3, ERROR_NOT_SUPPORTED},
        {"key field 15", false, KEY_TYPE_SM2, 15, false, 3, ERROR_NOT_SUPPORTED},
        {"data field 0", true, 0, 0, false, 3, ERROR_NOT_SUPPORTED},
        {"data field 6", true, 0, 6, false, 3, ERROR_NOT_SUPPORTED},
        {"data flag of 4 bytes", true, 0, DATAINFOID_FLAG, false, 4, ERROR_INVALID_PARAMETER},
        {"data flag of 16 bytes", true, 0, DATAINFOID_FLAG, false, 16, ERROR_INVALID_PARAMETER},
        {"data flag cleared", true, 0, DATAINFOID_FLAG, true, 0, ERROR_INVALID_PARAMETER},
    };
    // Every number field takes exactly its 4 bytes.
    for (int nType : {KEYINFOID_ALGORITHM, KEYINFOID_PRIVATEKEY_FLAG, KEYINFOID_PUBLICKEY_FLAG,
                      KEYINFOID_CERTIFICATE_FLAG}) {
        // Each number field refuses 3 bytes, 8 bytes, and a clear with null data.
        vtrCases.push_back({"number of 3 bytes", false, KEY_TYPE_RSA, nType, false, 3, ERROR_INVALID_PARAMETER});
        vtrCases.push_back({"number of 8 bytes", false, KEY_TYPE_RSA, nType, false, 8, ERROR_INVALID_PARAMETER});
        vtrCases.push_back({"number cleared", false, KEY_TYPE_RSA, nType, true, 0, ERROR_INVALID_PARAMETER});
    }
    MakeAbc();
    Container data("T", "data", true, true, 0);
    ASSERT_EQ(Write(data, 0, "v", DATAINFOID_VALUE, true), 0u);
    char* pszDataPath = nullptr;
    // GetContainerPathName allocates the path with new[], so the test frees it with delete[] once
    // it is copied.
    ASSERT_EQ(Container::GetContainerPathName("T", "data", &pszDataPath), 0u);
    const std::string strDataPath = pszDataPath;
    delete[] pszDataPath;
    // The raw bytes of both files before the refused writes, compared at the end to show none of
    // them reached the disk.
    const std::string strKeyFile = ReadRaw(AbcPath());
    const std::string strDataFile = ReadRaw(strDataPath);

    const unsigned char abyData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const RefusedWrite& stCase : vtrCases) {
        SCOPED_TRACE(std::string(stCase.pszWhat) + " / field " + std::to_string(stCase.nType));
        Container container("T", stCase.bIsDataFile ? "data" : "abc", stCase.bIsDataFile, true, stCase.uAlgorithm);
        // Each case is tried without and with saving. Either way the refusal must leave m_bReload
        // set, so no change is kept in memory and the next access reloads the file.
        for (bool bFlush : {false, true}) {
            EXPECT_EQ(container.WriteFileInfo(AT_SIGNATURE, stCase.bNullData ? nullptr : abyData, stCase.nDataSize,
                                              stCase.nType, bFlush),
                      stCase.ulExpected);
            EXPECT_TRUE(container.m_bReload);
        }
    }
    EXPECT_EQ(ReadRaw(AbcPath()), strKeyFile);
    EXPECT_EQ(ReadRaw(strDataPath), strDataFile);
}

TEST_F(ContainerFileInfoTest, ReadsRefused)
{
    MakeAbc();
    Container key("T", "abc", false, true, 0);
    unsigned char* pbData = nullptr;
    int nSize = 0;
    // Null output pointers are refused.
    EXPECT_EQ(key.ReadFileInfo(AT_SIGNATURE, nullptr, &nSize, KEYINFOID_PUBLICKEY), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.ReadFileInfo(AT_SIGNATURE, &pbData, nullptr, KEYINFOID_PUBLICKEY), ERROR_INVALID_PARAMETER);
    for (int nType : {0, 2, 15}) {
        EXPECT_EQ(key.ReadFileInfo(AT_SIGNATURE, &pbData, &nSize, nType), ERROR_NOT_SUPPORTED) << nType;
    }
    Container data("T", "data", true, true, 0);
    // Field 6 lies outside the data-file fields, and pbData is left null by the refusal.
    EXPECT_EQ(data.ReadFileInfo(0, &pbData, &nSize, 6), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(pbData, nullptr);
}

TEST_F(ContainerFileInfoTest, ReloadSeesSavedChangesUntilThisObjectHasUnsavedOnes)
{
    MakeAbc("first");
    Container reader("T", "abc", false, true, 0);
    // The reader has no unsaved change, so each access reloads and sees the other object's save.
    ASSERT_EQ(reader.ParseContainerFile(nullptr), 0u);
    Container other("T", "abc", false, true, KEY_TYPE_RSA);

    ASSERT_EQ(Write(other, AT_SIGNATURE, "second", KEYINFOID_PRIVATEKEY_LABEL, true), 0u);
    EXPECT_EQ(Read(reader, AT_SIGNATURE, KEYINFOID_PRIVATEKEY_LABEL), "second" + kNul);

    // An unsaved write is what this object reads, though the file is older.
    ASSERT_EQ(Write(reader, AT_SIGNATURE, "mine", KEYINFOID_PRIVATEKEY_LABEL, false), 0u);
    EXPECT_FALSE(reader.m_bReload);
    EXPECT_EQ(Read(reader, AT_SIGNATURE, KEYINFOID_PRIVATEKEY_LABEL), "mine" + kNul);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PRIVATEKEY_LABEL), "second" + kNul);

    // Another save does not reach an object with unsaved changes.
    ASSERT_EQ(Write(other, AT_KEYEXCHANGE, "theirs", KEYINFOID_CERTIFICATE_LABEL, true), 0u);
    // With unsaved changes the reader no longer reloads, so it does not see the other object's
    // later save.
    EXPECT_EQ(Read(reader, AT_KEYEXCHANGE, KEYINFOID_CERTIFICATE_LABEL), "<untouched>");
}

TEST_F(ContainerFileInfoTest, SessionContainerNeverReachesTheDisk)
{
    // A session container (on-disk flag false): even a saving write creates no file, yet both
    // fields are read back from memory.
    Container session("T", "abc", false, false, KEY_TYPE_SM2);
    ASSERT_EQ(Write(session, AT_SIGNATURE, "label", KEYINFOID_PRIVATEKEY_LABEL, false), 0u);
    ASSERT_EQ(Write(session, AT_SIGNATURE, "key", KEYINFOID_PUBLICKEY, true), 0u);
    EXPECT_FALSE(std::filesystem::exists(AbcPath()));
    EXPECT_EQ(Read(session, AT_SIGNATURE, KEYINFOID_PRIVATEKEY_LABEL), "label" + kNul);
    EXPECT_EQ(Read(session, AT_SIGNATURE, KEYINFOID_PUBLICKEY), "key");
}

TEST_F(ContainerFileInfoTest, UpdatesOfTwoProcessesBothSurvive)
{
    MakeAbc();
    Container mine("T", "abc", false, true, 0);
    ASSERT_EQ(mine.ParseContainerFile(nullptr), 0u);
    ASSERT_EQ(Write(mine, AT_SIGNATURE, "my label", KEYINFOID_PRIVATEKEY_LABEL, false), 0u);

    // Another process saves a field of its own meanwhile.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Container theirs("T", "abc", false, true, 0);
        bool bOk = theirs.ParseContainerFile(nullptr) == 0 &&
                   Write(theirs, AT_KEYEXCHANGE, "their key", KEYINFOID_PUBLICKEY, true) == 0;
        // _exit leaves the child without returning into the test framework, so the checks and
        // teardown run only in the parent.
        _exit(bOk ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);

    // The parent's saving write must merge. Its unsaved label and new certificate join the child's
    // key instead of replacing it, both on disk and in the parent's memory.
    ASSERT_EQ(Write(mine, AT_SIGNATURE, "my cert", KEYINFOID_CERTIFICATE, true), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PRIVATEKEY_LABEL), "my label" + kNul);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE), "my cert");
    EXPECT_EQ(OnDisk(AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY), "their key");
    EXPECT_EQ(Read(mine, AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY), "their key");
}

// Whether another opener could lock the token folder while the new content
// waits to replace the old, and what the write then returns.
std::string g_strLockedFolder;
// Stays -1 until the hook runs; then 0 if the other lock succeeded, otherwise the errno of its
// failure.
int g_nOtherLockErrno = -1;
// Returned by the hook to the saving write, so a test can make the file write fail.
RESULT g_ulHookResult = 0;

RESULT ProbeLockHook(const char*, const char*)
{
    // A fresh open makes a new open file description. flock locks belong to those, so this lock
    // conflicts with the writer's even inside one process, and LOCK_NB reports EWOULDBLOCK instead
    // of waiting.
    int fd = open(g_strLockedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    g_nOtherLockErrno = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    close(fd);
    return g_ulHookResult;
}

TEST_F(ContainerFileInfoTest, SavingWriteHoldsTheTokenLockAndAFailureKeepsTheOldFile)
{
    MakeAbc();
    g_strLockedFolder = m_strTokenPath;
    g_ulHookResult = 0;
    SetWriteFileSimpleHook(ProbeLockHook);
    Container container("T", "abc", false, true, KEY_TYPE_RSA);
    ASSERT_EQ(Write(container, AT_SIGNATURE, "saved", KEYINFOID_PUBLICKEY_LABEL, true), 0u);
    // EWOULDBLOCK shows the token folder was locked while the new content was being written.
    EXPECT_EQ(g_nOtherLockErrno, EWOULDBLOCK);
    const std::string strSaved = ReadRaw(AbcPath());

    // With nothing unsaved, the failed change is dropped by the next read.
    g_ulHookResult = CKR_GENERAL_ERROR;
    // The failed save leaves the file as it was and m_bReload set, so the next read reloads and
    // the lost label disappears.
    EXPECT_EQ(Write(container, AT_SIGNATURE, "lost", KEYINFOID_PUBLICKEY_LABEL, true), CKR_GENERAL_ERROR);
    EXPECT_EQ(ReadRaw(AbcPath()), strSaved);
    EXPECT_TRUE(container.m_bReload);
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), "saved" + kNul);

    // With unsaved changes, they and the failed one wait for the next save.
    ASSERT_EQ(Write(container, AT_SIGNATURE, "unsaved", KEYINFOID_CERTIFICATE_LABEL, false), 0u);
    // Here m_bReload stays false: the failed label stays in memory next to the unsaved one, and
    // the file is unchanged. The next successful save writes all three.
    EXPECT_EQ(Write(container, AT_SIGNATURE, "kept", KEYINFOID_PUBLICKEY_LABEL, true), CKR_GENERAL_ERROR);
    EXPECT_FALSE(container.m_bReload);
    EXPECT_EQ(ReadRaw(AbcPath()), strSaved);
    g_ulHookResult = 0;
    ASSERT_EQ(Write(container, AT_SIGNATURE, "pk", KEYINFOID_PRIVATEKEY, true), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_LABEL), "unsaved" + kNul);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PUBLICKEY_LABEL), "kept" + kNul);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_PRIVATEKEY), "pk");
}

TEST_F(ContainerFileInfoTest, FailedReReadLeavesFieldsUntouchedAndTheFileAsItIs)
{
    MakeAbc("good");
    Container container("T", "abc", false, true, 0);
    ASSERT_EQ(container.ParseContainerFile(nullptr), 0u);

    // Fields the walk reads before it meets a tag it does not know.
    const std::string strBroken = FileBytes()
                                      .Header(1, "abc")
                                      .U32(KEY_TYPE_SM2)
                                      .Record(SEQUENCEID_PRIVATEKEY_LABEL, "evil")
                                      .Record(SEQUENCEID_PUBLICKEY, "evil key")
                                      .Record(21, "")
                                      .Str();
    WriteRaw(AbcPath(), strBroken);
    // The reload fails, yet the object keeps its old label and still has no public key, so no
    // partly read value is kept.
    EXPECT_EQ(Read(container, AT_SIGNATURE, KEYINFOID_PRIVATEKEY_LABEL), "<error>");
    EXPECT_STREQ(container.m_stSigatureKey.pszPriKeyLabel, "good");
    EXPECT_EQ(container.m_stSigatureKey.PublicKey.cbData, 0u);
    EXPECT_EQ(container.m_stSigatureKey.PublicKey.pbData, nullptr);

    // Both writes fail with E_FAIL because the reload before them fails, so nothing is written
    // over the broken file.
    EXPECT_EQ(Write(container, AT_SIGNATURE, "x", KEYINFOID_CERTIFICATE_LABEL, false), E_FAIL);
    EXPECT_EQ(Write(container, AT_SIGNATURE, "x", KEYINFOID_CERTIFICATE_LABEL, true), E_FAIL);
    EXPECT_EQ(ReadRaw(AbcPath()), strBroken) << "nothing half-read is written back";
    EXPECT_STREQ(container.m_stSigatureKey.pszPriKeyLabel, "good");
    EXPECT_EQ(container.m_stSigatureKey.pszCertLabel, nullptr);
}

}  // namespace

namespace {

// A container deleted while an application still holds it open stays
// deleted: its next saving write fails and leaves nothing behind.
TEST_F(ContainerFileInfoTest, SavingWriteDoesNotBringADeletedContainerBack)
{
    MakeAbc();
    // A registered container owned by the test through unique_ptr, saved once before its file is
    // removed.
    std::unique_ptr<Container> pHeld(Container::CreateRegisteredContainer("T", "abc", true));
    ASSERT_NE(pHeld, nullptr);
    ASSERT_EQ(Write(*pHeld, AT_SIGNATURE, "sealed key", KEYINFOID_PRIVATEKEY, true), 0u);
    ASSERT_EQ(Container::RemoveContainerFile("T", "abc"), 0u);

    // After the removal, a saving write fails with NTE_BAD_KEYSET, creates no file and leaves the
    // label unset in memory.
    EXPECT_EQ(Write(*pHeld, AT_SIGNATURE, "later", KEYINFOID_PUBLICKEY_LABEL, true), NTE_BAD_KEYSET);
    EXPECT_FALSE(std::filesystem::exists(AbcPath()));
    EXPECT_EQ(pHeld->m_stSigatureKey.pszPubKeyLabel, nullptr) << "memory stays as it was";

    // An unsaved change waiting for the next save is refused the same way.
    ASSERT_EQ(Write(*pHeld, AT_SIGNATURE, "unsaved", KEYINFOID_CERTIFICATE_LABEL, false), 0u);
    // The pending certificate label does not bring the file back either.
    EXPECT_EQ(Write(*pHeld, AT_SIGNATURE, "cert", KEYINFOID_CERTIFICATE, true), NTE_BAD_KEYSET);
    EXPECT_FALSE(std::filesystem::exists(AbcPath()));

    // A new object that never had a file still makes one on its first save.
    Container fresh("T", "abc", false, true, KEY_TYPE_RSA);
    EXPECT_EQ(Write(fresh, AT_SIGNATURE, "new", KEYINFOID_PRIVATEKEY_LABEL, true), 0u);
    EXPECT_TRUE(std::filesystem::exists(AbcPath()));
}

}  // namespace
