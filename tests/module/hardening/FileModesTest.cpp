// The token's folders and files are the user's alone whatever the umask,
// and a link planted in the key set is never written through.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KeyPool.h"
#include "TokenProbe.h"
#include "core/crypto/Cipher.h"
#include "core/token/TokenHandle.h"
#include "module/create/CreateFixture.h"
#include "support/TokenFiles.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string, so the before and after
// compares still run.
std::string FileText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file and folder below a folder with its mode, links not followed.
std::vector<std::pair<std::string, mode_t>> Modes(const std::string& strFolder)
{
    std::vector<std::pair<std::string, mode_t>> vtrModes;
    // The iterator does not descend into linked folders by default and never lists the start
    // folder itself, which is why .local gets its own stat below.
    for (const auto& entry : fs::recursive_directory_iterator(strFolder)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) == 0) {
            vtrModes.emplace_back(entry.path().string(), st.st_mode);
        }
    }
    return vtrModes;
}

class FileModesTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        // The mask is cleared after the base SetUp; with a zero umask, any file or folder the
        // module made without setting its own mode would show group or other bits.
        m_nOldMask = umask(0);
    }
    void TearDown() override
    {
        // Restores the saved mask before the base teardown, so later tests run with the process's
        // usual mask.
        umask(m_nOldMask);
        ModuleFixture::TearDown();
    }
    // Uses EXPECT rather than ASSERT because it returns a value; a failed open leaves h at 0 and
    // the calls after it fail visibly.
    CK_SESSION_HANDLE OpenLoggedIn()
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        // Copied because C_Login takes a non-const pointer.
        std::string strPIN = kDefaultPIN;
        EXPECT_EQ(p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
                  CKR_OK);
        return h;
    }
    CK_RV Create(CK_SESSION_HANDLE h, Tmpl t)
    {
        CK_OBJECT_HANDLE hObject = 0;
        return p11->C_CreateObject(h, t.data(), t.size(), &hObject);
    }
    mode_t m_nOldMask = 0;
};

TEST_F(FileModesTest, UmaskZeroStillGivesPrivateFoldersAndFiles)
{
    // The module makes the key set and its default token itself.
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE h = OpenLoggedIn();
    // Key and certificate share the ID "abc#2" and so one container, which is why two files are
    // expected below.
    EXPECT_EQ(Create(h, PrivateKeyTmpl(PoolKey(0), "abc#2")), CKR_OK);
    EXPECT_EQ(Create(h, CertificateTmpl(PoolCertificate(0, "modes"), "abc#2")), CKR_OK);
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    // Changing the PIN through the core rewrites the token file outside the module, so that write
    // path gets its modes checked too.
    PushModuleSettings();
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    EXPECT_EQ(TokenHandle::ChangePIN(kDefaultToken, kDefaultPIN, "135790"), 0u);
    Cipher::CipherUninitialize();

    const auto vtrModes = Modes(m_home.Path() + "/.local");
    size_t nFiles = 0;
    for (const auto& [strPath, nMode] : vtrModes) {
        if (S_ISDIR(nMode)) {
            // Masking with 07777 keeps setuid, setgid and sticky bits as well, so those must be
            // clear along with group and other bits.
            EXPECT_EQ(nMode & 07777, 0700u) << strPath;
        } else {
            // Anything that is neither a folder nor a regular file, such as a link, fails here.
            EXPECT_TRUE(S_ISREG(nMode)) << strPath;
            EXPECT_EQ(nMode & 07777, 0600u) << strPath;
            ++nFiles;
        }
    }
    EXPECT_EQ(nFiles, 2u) << "the token file and one container";
    struct stat st;
    // stat on .local itself, since the iterator lists only what lies below it.
    ASSERT_EQ(stat((m_home.Path() + "/.local").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FileModesTest, ALinkedContainerFileIsReplacedNeverWrittenThrough)
{
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = OpenLoggedIn();
    // Makes the container file that is moved out and replaced by a link below.
    ASSERT_EQ(Create(h, PrivateKeyTmpl(PoolKey(0), "abc#2")), CKR_OK);
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);

    // The container's file moves out of the key set; a link takes its place.
    const std::string strFile = TokenPath(m_home.BaseFolder()) + "/" + ContainerFileName("abc");
    const std::string strOutside = m_home.Path() + "/outside-container";
    fs::rename(strFile, strOutside);
    fs::create_symlink(strOutside, strFile);
    // The target's bytes before the module runs again, to compare after the write.
    const std::string strBefore = FileText(strOutside);

    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    h = OpenLoggedIn();
    // Adding a certificate under the same ID rewrites that container while its path is a link.
    EXPECT_EQ(Create(h, CertificateTmpl(PoolCertificate(0, "linked"), "abc#2")), CKR_OK);
    EXPECT_EQ(FileText(strOutside), strBefore) << "the link's target is never written";
    // A regular file at the path shows the write replaced the link instead of following it.
    EXPECT_FALSE(fs::is_symlink(strFile)) << "the container is written in its own place";
    EXPECT_EQ(FindObjects(p11, h, CKO_CERTIFICATE).size(), 1u);
}

TEST_F(FileModesTest, ALinkedTokenFolderIsNeverWrittenThrough)
{
    // A whole token moved out of the key set, and a link to it where the
    // default token belongs.
    ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), kDefaultToken));
    const std::string strOutsideToken = m_home.Path() + "/elsewhere";
    fs::rename(TokenPath(m_home.BaseFolder()), strOutsideToken);
    fs::create_directory_symlink(strOutsideToken, TokenPath(m_home.BaseFolder()));
    // The .config of the moved token, compared after the module has run.
    const std::string strBefore = FileText(strOutsideToken + "/.config");

    // Initialization may refuse the linked folder or go on; either way nothing may land in the
    // target, so the result only goes into the failure message.
    const CK_RV rv = p11->C_Initialize(nullptr);
    if (rv == CKR_OK) {
        CK_SESSION_HANDLE h = 0;
        if (p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) == CKR_OK) {
            std::string strPIN = kDefaultPIN;
            p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size());
            Create(h, PrivateKeyTmpl(PoolKey(0), "abc#2"));
        }
        p11->C_Finalize(nullptr);
    }
    EXPECT_EQ(FileText(strOutsideToken + "/.config"), strBefore) << "C_Initialize: " << rv;
    size_t nEntries = 0;
    // Any container or leftover temporary the module added through the link would raise this count
    // above one.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(strOutsideToken)) {
        ++nEntries;
    }
    EXPECT_EQ(nEntries, 1u) << "nothing new in the linked folder";
    EXPECT_TRUE(fs::is_symlink(TokenPath(m_home.BaseFolder()))) << "the user's link stays";
}

}  // namespace
