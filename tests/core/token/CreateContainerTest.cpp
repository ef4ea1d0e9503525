// Creating a container through the token: the file, the entry and the
// container count in the token file, which must keep what other processes
// wrote meanwhile, and nothing left behind when a step fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "TokenFixture.h"
#include "core/storage/Container.h"

namespace {

// Tests set this to act on chosen writes. WriteHook passes only the final path, which is enough to
// tell the token file from a container file.
std::function<RESULT(const std::string&)> g_fnWriteHook;

RESULT WriteHook(const char* /*pszTempPath*/, const char* pszFilePath)
{
    // With no function set, every write goes ahead.
    return g_fnWriteHook ? g_fnWriteHook(pszFilePath) : 0;
}

bool IsTokenFile(const std::string& strPath)
{
    // Only the token file ends in "/.config"; every other path written here is a container file.
    return strPath.size() >= 8 && strPath.compare(strPath.size() - 8, 8, "/.config") == 0;
}

class CreateContainerTest : public TokenFixture {
protected:
    void TearDown() override
    {
        g_fnWriteHook = nullptr;
        TokenFixture::TearDown();
    }

    // The container count is the little-endian 32-bit value that After(132) locates in the token
    // file.
    uint32_t StoredContainerCount() const { return LE32(ReadConfig(), After(132)); }
    size_t ContainerFiles() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(TokenFolder())) {
            // Every entry other than the token file counts, so this is the number of container
            // files on disk.
            n += entry.path().filename() != ".config" ? 1 : 0;
        }
        return n;
    }
};

TEST_F(CreateContainerTest, TokenContainerIsWrittenCountedAndEntered)
{
    auto pToken = NewToken();
    ASSERT_NE(pToken, nullptr);
    Container* pContainer = pToken->CreateContainer("keys", false, true, KEY_TYPE_SM2);
    ASSERT_NE(pContainer, nullptr);
    EXPECT_EQ(pContainer->m_pTokenHandle, pToken.get());
    EXPECT_EQ(pContainer->m_uAlgrithm, static_cast<uint64_t>(KEY_TYPE_SM2));
    EXPECT_TRUE(Container::IsRegisteredContainer(kToken, "keys"));
    ASSERT_EQ(pToken->m_vtrContainerObjectSet.size(), 1u);
    EXPECT_EQ(pToken->m_vtrContainerObjectSet[0].pContainerHandle.get(), pContainer);
    // The in-memory container count and the stored one move together for a token container.
    EXPECT_EQ(pToken->m_ulCurrentFileCount, 1u);
    EXPECT_EQ(StoredContainerCount(), 1u);

    // A GUID name, and a data container.
    Container* pData = pToken->CreateContainer(nullptr, true, true, 0);
    ASSERT_NE(pData, nullptr);
    EXPECT_TRUE(pData->m_bIsDataFile);
    // 36 characters is the length of a GUID in text form with its hyphens.
    EXPECT_EQ(strlen(pData->m_szContainerName), 36u);
    EXPECT_EQ(StoredContainerCount(), 2u);

    // The same name again: the file is there already.
    EXPECT_EQ(pToken->CreateContainer("keys", false, true, 0), nullptr);
    EXPECT_EQ(StoredContainerCount(), 2u);
    EXPECT_EQ(pToken->m_vtrContainerObjectSet.size(), 2u);

    // A session container is counted in memory only.
    ASSERT_NE(pToken->CreateContainer("session", false, false, 0), nullptr);
    // A session container (fourth argument false) raises only the in-memory count; no file is
    // written and the stored count stays at 2.
    EXPECT_EQ(pToken->m_ulCurrentFileCount, 3u);
    EXPECT_EQ(StoredContainerCount(), 2u);
    EXPECT_EQ(ContainerFiles(), 2u);
}

TEST_F(CreateContainerTest, PinTriesMadeWhileTheFileIsWrittenStay)
{
    auto pToken = NewToken();
    ASSERT_NE(pToken, nullptr);
    // Another process spends three tries while the container file is
    // being written.
    g_fnWriteHook = [this](const std::string& strPath) -> RESULT {
        if (!IsTokenFile(strPath)) {
            // The PIN count is changed only while a container file is written, before the token
            // file update that follows.
            SetStored(CountAt(), 3);
        }
        return 0;
    };
    SetWriteFileSimpleHook(WriteHook);
    ASSERT_NE(pToken->CreateContainer("keys", false, true, 0), nullptr);
    // The three spent tries are not overwritten by the token's own cached count, and the token
    // takes the stored value into memory.
    EXPECT_EQ(StoredCount(), 3u);
    EXPECT_EQ(StoredContainerCount(), 1u);
    EXPECT_EQ(pToken->m_ulCurrentPINCount, 3u);
}

TEST_F(CreateContainerTest, ContainersCreatedWhileAnotherProcessGuessesKeepBothCounts)
{
    NewToken();
    constexpr int kWrongTries = 4;
    constexpr int kContainers = 12;
    int fdStart[2];
    int fdReady[2];
    ASSERT_EQ(pipe(fdStart), 0);
    ASSERT_EQ(pipe(fdReady), 0);
    // The child opens its own token and spends wrong PINs while the parent creates containers, so
    // both processes update the same token file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fdStart[1]);
        close(fdReady[0]);
        // Opened before the parent creates anything: an opening stores the
        // count of the containers it loaded.
        std::unique_ptr<TokenHandle> pGuesser(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
        // Closing the only write end gives the parent end of file, which is how the child signals
        // that its opening is done.
        close(fdReady[1]);
        char c;
        // read returns 0 only once the parent closes its write end. A byte or an error makes the
        // child exit with status 2.
        if (pGuesser == nullptr || read(fdStart[0], &c, 1) != 0) {
            _exit(2);
        }
        for (int i = 0; i < kWrongTries; ++i) {
            if (pGuesser->CheckPIN("000000", 6) != CKR_PIN_INCORRECT) {
                _exit(3);
            }
        }
        _exit(0);
    }
    close(fdStart[0]);
    close(fdReady[1]);
    char c;
    // Waiting here keeps the child's opening, which stores a container count, from landing after
    // the parent has created containers.
    ASSERT_EQ(read(fdReady[0], &c, 1), 0);
    close(fdReady[0]);
    auto pToken = OpenToken();
    ASSERT_NE(pToken, nullptr);
    close(fdStart[1]);  // the child starts guessing now
    for (int i = 0; i < kContainers; ++i) {
        ASSERT_NE(pToken->CreateContainer(("keys" + std::to_string(i)).c_str(), false, true, 0), nullptr);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    // Both fields must hold both processes' work: the tries left reflect all four wrong guesses,
    // and the container count reflects all twelve containers.
    EXPECT_EQ(StoredCount(), TOKEN_PIN_TRIES - kWrongTries);
    EXPECT_EQ(StoredContainerCount(), static_cast<uint32_t>(kContainers));
}

TEST_F(CreateContainerTest, FailedTokenFileWriteLeavesNothingBehind)
{
    auto pToken = NewToken();
    ASSERT_NE(pToken, nullptr);
    ASSERT_NE(pToken->CreateContainer("first", false, true, 0), nullptr);
    const Bytes vtrConfigBefore = ReadConfig();
    // The container file write succeeds and only the token file write fails, so CreateContainer
    // must remove the file it already wrote.
    g_fnWriteHook = [](const std::string& strPath) -> RESULT {
        return IsTokenFile(strPath) ? CKR_GENERAL_ERROR : 0;
    };
    SetWriteFileSimpleHook(WriteHook);
    EXPECT_EQ(pToken->CreateContainer("second", false, true, 0), nullptr);
    SetWriteFileSimpleHook(nullptr);
    EXPECT_FALSE(Container::IsRegisteredContainer(kToken, "second"));
    EXPECT_EQ(ContainerFiles(), 1u);
    // The token file is unchanged byte for byte.
    EXPECT_EQ(ReadConfig(), vtrConfigBefore);
    EXPECT_EQ(pToken->m_ulCurrentFileCount, 1u);
    EXPECT_EQ(pToken->m_vtrContainerObjectSet.size(), 1u);
    EXPECT_FALSE(pToken->bIsContainerExists("second"));
    // The name is free again.
    EXPECT_NE(pToken->CreateContainer("second", false, true, 0), nullptr);
    EXPECT_EQ(StoredContainerCount(), 2u);
}

TEST_F(CreateContainerTest, FullTokenOrFullTableRefusesTheNextContainer)
{
    auto pToken = NewToken();
    ASSERT_NE(pToken, nullptr);
    const uint32_t ulMax = pToken->m_ulMaxFileCount;
    // Another process filled the token.
    SetStored(After(132), ulMax);
    EXPECT_EQ(pToken->CreateContainer("keys", false, true, 0), nullptr);
    EXPECT_EQ(ContainerFiles(), 0u);
    SetStored(After(132), 0);

    // A table that handles cannot address further.
    pToken->m_vtrContainerObjectSet.resize(OBJECT_TABLE_MAX_ENTRIES);
    EXPECT_EQ(pToken->CreateContainer("keys", false, false, 0), nullptr);
    EXPECT_EQ(pToken->CreateContainer("keys", false, true, 0), nullptr);
    EXPECT_EQ(pToken->m_vtrContainerObjectSet.size(), OBJECT_TABLE_MAX_ENTRIES);
    EXPECT_EQ(ContainerFiles(), 0u);
    EXPECT_EQ(StoredContainerCount(), 0u);
    pToken->m_vtrContainerObjectSet.pop_back();
    Container* pLast = pToken->CreateContainer("keys", false, true, 0);
    ASSERT_NE(pLast, nullptr);
    CK_OBJECT_HANDLE ulHandle = 0;
    // The index OBJECT_TABLE_MAX_ENTRIES still composes into a handle, the value checked below.
    ASSERT_EQ(pToken->ConstructObjectHandleID(0, 0, OBJECT_TABLE_MAX_ENTRIES, &ulHandle), 0u);
    EXPECT_EQ(ulHandle, 0x0100FFFFu);
}

TEST_F(CreateContainerTest, OpeningLoadsNoMoreEntriesThanHandlesAddress)
{
    {
        auto pNew = NewToken();
        ASSERT_NE(pNew, nullptr);
    }
    // 65536 container files, made from one by changing the name it holds
    // and naming the file after it.
    delete Container::CreateNewContainer(kToken, "c00000", true, 0);
    char* pszPath = nullptr;
    ASSERT_EQ(Container::GetContainerPathName(kToken, "c00000", &pszPath), 0u);
    std::ifstream in(pszPath, std::ios::binary);
    delete[] pszPath;
    Bytes vtrFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name sits at byte 16 with its terminating zero. The loop overwrites six characters only,
    // so the terminator stays.
    ASSERT_EQ(memcmp(vtrFile.data() + 16, "c00000", 7), 0);
    for (size_t i = 1; i <= OBJECT_TABLE_MAX_ENTRIES; ++i) {
        char szName[8];
        // %05zu keeps every name six characters long, the same as c00000.
        snprintf(szName, sizeof(szName), "c%05zu", i);
        memcpy(vtrFile.data() + 16, szName, 6);
        uint8_t byDigest[20];
        unsigned int nDigest = 0;
        // Each file is named after the SHA-1 of its name in hex, as kAbcFileName is for abc, so
        // opening finds it under that name.
        EVP_Digest(szName, 6, byDigest, &nDigest, EVP_sha1(), nullptr);
        std::ofstream out(TokenFolder() + "/" + ToHex(byDigest, 20), std::ios::binary);
        out.write(reinterpret_cast<const char*>(vtrFile.data()), static_cast<std::streamsize>(vtrFile.size()));
    }
    SetStored(After(128), 0x20000);  // the token itself would take more
    auto pToken = OpenToken();
    ASSERT_NE(pToken, nullptr);
    // One more file exists than the table holds, yet the table stops at OBJECT_TABLE_MAX_ENTRIES,
    // and opening stores that count.
    EXPECT_EQ(pToken->m_vtrContainerObjectSet.size(), OBJECT_TABLE_MAX_ENTRIES);
    EXPECT_EQ(StoredContainerCount(), OBJECT_TABLE_MAX_ENTRIES);
    CK_OBJECT_HANDLE ulHandle = 0;
    ASSERT_EQ(pToken->ConstructObjectHandleID(0, 0, OBJECT_TABLE_MAX_ENTRIES, &ulHandle), 0u);
    // With the table full, no further container is accepted.
    EXPECT_EQ(pToken->CreateContainer("more", false, true, 0), nullptr);
}

}  // namespace
