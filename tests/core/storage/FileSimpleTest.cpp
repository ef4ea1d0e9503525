/*
 * Tests the storage file helpers: whole-file reads under a size limit, replacing writes that go
 * through a temporary file and a rename, appends, deletion of one file, owner-only folder
 * creation, sorted folder listings and existence checks. Every test works in the fixture's scratch
 * folder inside a throwaway home. Results are checked with the fixture's raw helpers, which do not
 * go through the code under test. A hook set with SetWriteFileSimpleHook gets the temporary and
 * the final path, and a nonzero return from it becomes the result of the write. TearDown clears
 * the hook so that no test inherits another's hook.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/storage/FileSimple.h"
#include "StorageFixture.h"

namespace fs = std::filesystem;

namespace {

class FileSimpleTest : public StorageFixture {
protected:
    // The hook is cleared before the base TearDown, so it is gone even when an ASSERT ended the
    // test early.
    void TearDown() override
    {
        SetWriteFileSimpleHook(nullptr);
        StorageFixture::TearDown();
    }
};

// Byte i is (i * 131 + nSeed) & 0xFF. With seed 1 the bytes run 1, 132, 7 (263 & 0xFF), and so on.
// Because 131 is odd the values only repeat after 256 bytes, so a shifted or cut copy compares
// unequal.
std::string Pattern(size_t nSize, int nSeed)
{
    std::string strData(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i) strData[i] = static_cast<char>((i * 131 + nSeed) & 0xFF);
    return strData;
}

// bTruncate true replaces the whole file; false appends to it.
RESULT Write(const std::string& strPath, const std::string& strData, bool bTruncate = true)
{
    return WriteFileSimple(strPath.c_str(), reinterpret_cast<const unsigned char*>(strData.data()),
                           static_cast<unsigned int>(strData.size()), bTruncate);
}

TEST_F(FileSimpleTest, ReadWholeFileWithinLimit)
{
    WriteRaw(InScratch("limit"), Pattern(100, 1));
    WriteRaw(InScratch("over"), Pattern(101, 1));
    WriteRaw(InScratch("empty"), "");
    // The limit is 100 throughout. A 100-byte file is read, a 101-byte file is refused, and an
    // empty file is a parameter error rather than E_FAIL.
    const struct {
        const char* pszCase;
        std::string strPath;
        RESULT ulExpected;
    } aCases[] = {
        {"size equal to the limit", InScratch("limit"), 0},
        {"one byte over the limit", InScratch("over"), E_FAIL},
        {"empty file", InScratch("empty"), ERROR_INVALID_PARAMETER},
        {"missing file", InScratch("missing"), E_FAIL},
        {"a folder", Scratch(), E_FAIL},
    };
    for (const auto& c : aCases) {
        unsigned char* pbyData = nullptr;
        // nSize starts at 7 so that a failed call can be seen to leave both out arguments as they
        // were.
        unsigned int nSize = 7;
        EXPECT_EQ(ReadFileSimple(c.strPath.c_str(), 100, &pbyData, &nSize), c.ulExpected) << c.pszCase;
        if (c.ulExpected == 0) {
            ASSERT_EQ(nSize, 100u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(pbyData), nSize), Pattern(100, 1));
            delete[] pbyData;
        } else {
            EXPECT_EQ(pbyData, nullptr) << c.pszCase;
            EXPECT_EQ(nSize, 7u) << c.pszCase;
        }
    }
    unsigned char* pbyData = nullptr;
    unsigned int nSize = 0;
    EXPECT_EQ(ReadFileSimple(nullptr, 100, &pbyData, &nSize), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadFileSimple(InScratch("limit").c_str(), 100, nullptr, &nSize), ERROR_INVALID_PARAMETER);
}

TEST_F(FileSimpleTest, ReplaceLeavesExactlyTheNewBytesOwnerOnly)
{
    const std::string strPath = InScratch(".config");
    WriteRaw(strPath, Pattern(5000, 2));
    // The old file is 0740 and 5000 bytes long. After the write only the three new bytes remain
    // and the mode is 0600, so the old mode is not carried over.
    chmod(strPath.c_str(), 0740);
    ASSERT_EQ(Write(strPath, "new"), 0u);
    EXPECT_EQ(ReadRaw(strPath), "new");
    EXPECT_EQ(ModeOf(strPath), 0600u);
    EXPECT_EQ(RawNames(Scratch()), std::vector<std::string>{".config"}) << "no temporary file left";

    // A path that did not exist before gets the same owner-only mode.
    const std::string strFresh = InScratch("fresh");
    ASSERT_EQ(Write(strFresh, Pattern(70000, 3)), 0u);
    EXPECT_EQ(ReadRaw(strFresh), Pattern(70000, 3));
    EXPECT_EQ(ModeOf(strFresh), 0600u);
}

TEST_F(FileSimpleTest, AppendAddsToTheEnd)
{
    const std::string strPath = InScratch("log");
    // Appending to a missing file creates it, again with mode 0600.
    ASSERT_EQ(Write(strPath, "ab", false), 0u);
    EXPECT_EQ(ModeOf(strPath), 0600u);
    ASSERT_EQ(Write(strPath, "cd", false), 0u);
    EXPECT_EQ(ReadRaw(strPath), "abcd");
}

// The hook stands for a crash or failure between writing the new content
// and renaming it over the old file.
std::string g_strSeenTemp;
std::string g_strSeenContent;
unsigned g_nSeenMode = 0;

RESULT FailBeforeRename(const char* pszTempPath, const char*)
{
    g_strSeenTemp = pszTempPath;
    g_strSeenContent = StorageFixture::ReadRaw(pszTempPath);
    struct stat st;
    // The mask keeps the permission bits only; 0 means the stat failed.
    g_nSeenMode = stat(pszTempPath, &st) == 0 ? (st.st_mode & 07777) : 0;
    return CKR_GENERAL_ERROR;
}

TEST_F(FileSimpleTest, FailureBeforeRenameKeepsOldFileWhole)
{
    const std::string strPath = InScratch(".config");
    const std::string strOld = Pattern(4096, 4);
    const std::string strNew = Pattern(9000, 5);
    WriteRaw(strPath, strOld);
    SetWriteFileSimpleHook(FailBeforeRename);

    EXPECT_EQ(Write(strPath, strNew), CKR_GENERAL_ERROR);
    EXPECT_EQ(ReadRaw(strPath), strOld);
    EXPECT_EQ(fs::path(g_strSeenTemp).parent_path(), fs::path(Scratch())) << "temporary file in the same folder";
    EXPECT_EQ(g_strSeenContent, strNew) << "whole new content written before the rename";
    EXPECT_EQ(g_nSeenMode, 0600u);
    EXPECT_EQ(RawNames(Scratch()), std::vector<std::string>{".config"}) << "temporary file removed";
}

TEST_F(FileSimpleTest, DiskFullKeepsOldFileWhole)
{
    const std::string strPath = InScratch("container");
    const std::string strOld = Pattern(200, 6);
    WriteRaw(strPath, strOld);

    // A file size limit makes the write stop short, as a full disk does.
    signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above, so a write past the limit returns an error instead of ending
    // the test process. The current limit is saved here so that it can be put back.
    rlimit stOld;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &stOld), 0);
    rlimit stSmall = stOld;
    // With 1000 bytes the 200-byte old file fits, but neither 5000-byte write can.
    stSmall.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &stSmall), 0);
    RESULT ulReplace = Write(strPath, Pattern(5000, 7));
    RESULT ulAppend = Write(strPath, Pattern(5000, 7), false);
    // The limit is put back right after the two writes and before any check, so the rest of the
    // run writes normally.
    setrlimit(RLIMIT_FSIZE, &stOld);

    EXPECT_EQ(ulReplace, CKR_GENERAL_ERROR);
    EXPECT_EQ(ulAppend, CKR_GENERAL_ERROR);
    // A failed append may leave some bytes after the old content, so only the first 200 bytes are
    // compared.
    EXPECT_EQ(ReadRaw(strPath).substr(0, 200), strOld);
    EXPECT_EQ(RawNames(Scratch()), std::vector<std::string>{"container"});
}

TEST_F(FileSimpleTest, WriteRefusals)
{
    fs::create_directories(InScratch("folder/inner"));
    // ENOENT and EISDIR come back as the result itself. A path ending in a slash, and null data
    // with a nonzero size, are parameter errors.
    const struct {
        const char* pszCase;
        std::string strPath;
        const unsigned char* pbyData;
        unsigned int nSize;
        RESULT ulExpected;
    } aCases[] = {
        {"missing folder", InScratch("nowhere/file"), reinterpret_cast<const unsigned char*>("x"), 1, ENOENT},
        {"a folder in the way", InScratch("folder"), reinterpret_cast<const unsigned char*>("x"), 1, EISDIR},
        {"no file name", InScratch("folder/"), reinterpret_cast<const unsigned char*>("x"), 1,
         ERROR_INVALID_PARAMETER},
        {"null data", InScratch("file"), nullptr, 1, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(WriteFileSimple(c.strPath.c_str(), c.pbyData, c.nSize, true), c.ulExpected) << c.pszCase;
    }
    EXPECT_EQ(WriteFileSimple(nullptr, reinterpret_cast<const unsigned char*>("x"), 1, true),
              ERROR_INVALID_PARAMETER);
    // The trailing-slash case named folder/, which must keep its inner folder.
    EXPECT_TRUE(fs::is_directory(InScratch("folder/inner")));
    std::vector<std::string> vtrNames = RawNames(Scratch());
    EXPECT_EQ(vtrNames, std::vector<std::string>{"folder"}) << "nothing created, no temporary file left";
}

TEST_F(FileSimpleTest, DeleteOneFileNeverAFolder)
{
    WriteRaw(InScratch("file"), "x");
    fs::create_directory(InScratch("folder"));
    // This link points at a name that does not exist.
    fs::create_symlink(InScratch("gone"), InScratch("dangling"));
    const struct {
        const char* pszName;
        RESULT ulExpected;
        bool bRemains;
    } aCases[] = {
        {"file", 0, false},
        {"missing", 0, false},
        {"folder", ERROR_INVALID_PARAMETER, true},
        {"dangling", 0, false},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(DeleteFile(InScratch(c.pszName).c_str()), c.ulExpected) << c.pszName;
        // symlink_status looks at the link itself and not its target, so the dangling link counts
        // as present until DeleteFile removes it.
        EXPECT_EQ(fs::symlink_status(InScratch(c.pszName)).type() != fs::file_type::not_found, c.bRemains)
            << c.pszName;
    }
    EXPECT_EQ(DeleteFile(nullptr), ERROR_INVALID_PARAMETER);
}

// Only "no such file" counts as removed: a path that cannot be looked up
// may still name a file, and reporting it gone would be a false success.
TEST_F(FileSimpleTest, DeletePathThatCannotBeLookedUpFails)
{
    // A link to itself makes any lookup through it fail with a loop error.
    fs::create_symlink(InScratch("loop"), InScratch("loop"));
    // 300 characters exceed the usual 255-byte limit on one name.
    const std::string strLongName(300, 'n');
    EXPECT_EQ(DeleteFile(InScratch("loop/file").c_str()), E_FAIL) << "symbolic link loop";
    EXPECT_EQ(DeleteFile(InScratch(strLongName).c_str()), E_FAIL) << "name too long";
    WriteRaw(InScratch("plain"), "x");
    // Looking up a name below a plain file fails with a not-a-folder error.
    EXPECT_EQ(DeleteFile(InScratch("plain/below").c_str()), E_FAIL) << "a file used as a folder";
}

TEST_F(FileSimpleTest, CreateDirectoriesMakesEveryLevelOwnerOnly)
{
    // The token folder of a fresh home: every level from .local down is new.
    const std::string strToken = m_home.BaseFolder() + "//KeySet_Velmoray/T/";
    // The doubled and trailing slashes do not stop creation; every level below is made.
    ASSERT_EQ(CreateDirectories(strToken.c_str()), 0u);
    for (std::string strLevel : {"/.local", "/.local/share", "/.local/share/QYRA", "/.local/share/QYRA/PKCS11",
                                 "/.local/share/QYRA/PKCS11/KeySet_Velmoray",
                                 "/.local/share/QYRA/PKCS11/KeySet_Velmoray/T"}) {
        EXPECT_TRUE(fs::is_directory(m_home.Path() + strLevel)) << strLevel;
        EXPECT_EQ(ModeOf(m_home.Path() + strLevel), 0700u) << strLevel;
    }
    // Scratch is set to 0755 first, so that a level which already exists can be seen to keep its
    // mode.
    chmod(Scratch().c_str(), 0755);
    ASSERT_EQ(CreateDirectories(InScratch("x/y").c_str()), 0u);
    EXPECT_EQ(ModeOf(Scratch()), 0755u) << "levels that exist keep their mode";
    EXPECT_EQ(ModeOf(InScratch("x/y")), 0700u);

    // A leading ~ resolves to the home folder, here the throwaway one.
    ASSERT_EQ(CreateDirectories("~/tilde/made"), 0u);
    EXPECT_TRUE(fs::is_directory(m_home.Path() + "/tilde/made"));

    WriteRaw(InScratch("plain"), "x");
    EXPECT_EQ(CreateDirectories(InScratch("plain").c_str()), 0u) << "a file of that name counts as existing";
    EXPECT_TRUE(fs::is_regular_file(InScratch("plain")));
    // A plain file in the middle of the path makes creation fail.
    EXPECT_EQ(CreateDirectories(InScratch("plain/below").c_str()), E_FAIL);
    EXPECT_EQ(CreateDirectories(nullptr), ERROR_INVALID_PARAMETER);
}

// Names are kept in list order, so the result can be compared with an expected vector.
std::vector<std::string> NamesOf(const std::vector<_fileInfo>& vtrList)
{
    std::vector<std::string> vtrNames;
    for (const auto& stInfo : vtrList) vtrNames.push_back(stInfo.szFileName);
    return vtrNames;
}

TEST_F(FileSimpleTest, ListingSortedBytewiseWithFolderFlags)
{
    // In byte order, '.' comes before the digits and letters, uppercase 'B' and 'Z' come before
    // '_', and '_' comes before lowercase. The name made of bytes above 0x7F sorts after every
    // ASCII name. The 255-character name is the longest a usual file system allows.
    const std::vector<std::string> vtrFiles = {"b", "a", "B", "_x", "a1", ".config", "\xC3\xA9", "Z",
                                               std::string(255, 'n')};
    for (const auto& strName : vtrFiles) WriteRaw(InScratch(strName), "x");
    // Because 7919 and 1000 share no factor, the 40 values are distinct and out of order (i = 1
    // gives f919, i = 2 gives f838).
    for (int i = 0; i < 40; ++i) WriteRaw(InScratch("f" + std::to_string(i * 7919 % 1000)), "x");
    fs::create_directory(InScratch("dir"));
    fs::create_directory_symlink(InScratch("dir"), InScratch("link"));

    // The vector starts with one entry so the test shows that EnumDirectory appends to it instead
    // of clearing it.
    std::vector<_fileInfo> vtrList(1);
    strcpy(vtrList[0].szFileName, "kept");
    ASSERT_EQ(EnumDirectory(Scratch().c_str(), vtrList), 0u);

    // The expected list comes from the raw listing, sorted with strcmp, which compares bytes as
    // unsigned. directory_iterator never yields "." or "..", so the expectation holds neither.
    std::vector<std::string> vtrExpected = RawNames(Scratch());
    std::sort(vtrExpected.begin(), vtrExpected.end(),
              [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    vtrExpected.insert(vtrExpected.begin(), "kept");
    EXPECT_EQ(NamesOf(vtrList), vtrExpected) << "appended after the existing entry, in byte order";
    for (const auto& stInfo : vtrList) {
        // link points at dir but is reported as no folder, so the listing does not follow links.
        EXPECT_EQ(stInfo.bIsDirectory, std::string(stInfo.szFileName) == "dir")
            << stInfo.szFileName << ": only the real folder is a folder, not the link to it";
    }
}

TEST_F(FileSimpleTest, ListingRefusalsAndEmptyFolder)
{
    fs::create_directory(InScratch("empty"));
    WriteRaw(InScratch("file"), "x");
    const struct {
        const char* pszCase;
        std::string strPath;
        RESULT ulExpected;
    } aCases[] = {
        {"empty folder", InScratch("empty"), 0},
        {"missing folder", InScratch("missing"), E_FAIL},
        {"a file", InScratch("file"), E_FAIL},
    };
    for (const auto& c : aCases) {
        std::vector<_fileInfo> vtrList;
        EXPECT_EQ(EnumDirectory(c.strPath.c_str(), vtrList), c.ulExpected) << c.pszCase;
        // On failure, and for an empty folder, nothing is appended.
        EXPECT_TRUE(vtrList.empty()) << c.pszCase;
    }
    std::vector<_fileInfo> vtrList;
    EXPECT_EQ(EnumDirectory(nullptr, vtrList), ERROR_INVALID_PARAMETER);
}

TEST_F(FileSimpleTest, ExistenceTests)
{
    WriteRaw(InScratch("file"), "x");
    fs::create_directory(InScratch("dir"));
    fs::create_directory_symlink(InScratch("dir"), InScratch("link"));
    const struct {
        std::string strPath;
        bool bExists;
        bool bIsDirectory;
    } aCases[] = {
        {InScratch("file"), true, false},
        {InScratch("dir"), true, true},
        {InScratch("link"), true, true},
        {InScratch("missing"), false, false},
        {"~/scratch/dir", true, true},
    };
    for (const auto& c : aCases) {
        // The flag is preset to the opposite of the expected value, so a call that never sets it
        // is caught.
        bool bIsDirectory = !c.bIsDirectory;
        EXPECT_EQ(IsFileOrDirectoryExist(c.strPath.c_str(), &bIsDirectory), c.bExists) << c.strPath;
        EXPECT_EQ(bIsDirectory, c.bIsDirectory) << c.strPath;
    }
    bool bUntouched = true;
    // A null path gives false and leaves the flag as it was.
    EXPECT_FALSE(IsFileOrDirectoryExist(nullptr, &bUntouched));
    EXPECT_TRUE(bUntouched);
    // The flag pointer can be left out.
    EXPECT_TRUE(IsFileOrDirectoryExist(InScratch("file").c_str()));
}

TEST_F(FileSimpleTest, NameFoundBelowFolder)
{
    fs::create_directories(InScratch("tok/sub/deeper"));
    WriteRaw(InScratch("tok/.config"), "x");
    WriteRaw(InScratch("tok/sub/item"), "x");
    fs::create_directory_symlink(InScratch("tok/sub"), InScratch("tok/link"));
    const std::string strTok = InScratch("tok");
    // A name is found only as written: a single-slash path relative to the folder, matched
    // case-sensitively. Forms such as "./", "..", a doubled or trailing slash, an empty name, a
    // path through a link, and a name that exists only deeper down are all refused.
    const struct {
        const char* pszName;
        bool bFound;
    } aCases[] = {
        {".config", true},
        {"sub", true},
        {"sub/item", true},
        {"sub/deeper", true},
        {"link", true},
        {"item", false},
        {".c", false},
        {".CONFIG", false},
        {"link/item", false},
        {"sub/../.config", false},
        {"./.config", false},
        {"sub//item", false},
        {"sub/", false},
        {"", false},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(CheckFileOrDirectoryExistInDirectory(strTok.c_str(), c.pszName), c.bFound) << c.pszName;
    }
    // A plain file given as the folder finds nothing.
    EXPECT_FALSE(CheckFileOrDirectoryExistInDirectory(InScratch("tok/.config").c_str(), "x"));
    EXPECT_FALSE(CheckFileOrDirectoryExistInDirectory(InScratch("none").c_str(), ".config"));
    EXPECT_FALSE(CheckFileOrDirectoryExistInDirectory(nullptr, ".config"));
    EXPECT_FALSE(CheckFileOrDirectoryExistInDirectory(strTok.c_str(), nullptr));
}

}  // namespace
