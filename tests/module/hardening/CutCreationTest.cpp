// What a creation cut short by a crash leaves behind must not block the
// same creation afterwards.
#include <filesystem>
#include <fstream>
#include <memory>

#include "TokenProbe.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "module/search/SearchFixture.h"
#include "support/TokenFiles.h"

namespace {

class CutCreationTest : public ModuleFixture {
protected:
    // Builds a token data object template with label "cfg" and application "app", so every call
    // names the same data container and only the value differs.
    static Tmpl DataTmpl(const std::string& strValue)
    {
        Tmpl t;
        t.Class(CKO_DATA).Bool(CKA_TOKEN, CK_TRUE).Text(CKA_LABEL, "cfg").Text(CKA_APPLICATION, "app");
        t.Text(CKA_VALUE, strValue);
        return t;
    }
    // Creates the data object through the core token handle rather than through the module; the
    // result is 0 on success, and the new object handle is dropped.
    static RESULT CreateData(TokenHandle& token, const std::string& strValue)
    {
        Tmpl t = DataTmpl(strValue);
        CK_OBJECT_HANDLE h = 0;
        return token.CreateDataObjectByAttributes(t.data(), t.size(), &h);
    }
};

TEST_F(CutCreationTest, DataObjectIsMadeIntoTheEmptyContainerOfACutCreation)
{
    std::vector<WrittenContainer> vtrWritten;
    // An empty key set, so the only data container in this token is the one written below.
    WriteKeySet(m_home.BaseFolder(), {}, &vtrWritten);
    ASSERT_FALSE(HasFatalFailure());
    // The name is recomputed from label and application, so the empty container sits exactly where
    // the creation below looks for it.
    const std::string strName = DataContainerName("cfg", "app");
    // The data container is written empty before its fields: a crash in
    // between leaves it so.
    std::unique_ptr<Container> pEmpty(Container::CreateNewDataContainer(kDefaultToken, strName.c_str(), true));
    ASSERT_NE(pEmpty, nullptr);
    // The empty container is closed before the token handle loads the folder.
    pEmpty.reset();

    std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
    ASSERT_NE(pToken, nullptr);
    // The first creation has to succeed by filling the empty container left by the cut creation,
    // not be refused because a container of that name exists.
    EXPECT_EQ(CreateData(*pToken, "first"), 0u);
    EXPECT_EQ(CreateData(*pToken, "second"), CKR_FUNCTION_FAILED) << "an object with a value stays";
    pToken.reset();
    const FolderScan stScan = ScanTokenFolder(m_home.BaseFolder());
    EXPECT_EQ(stScan.mapData.size(), 1u);
    // The count guard makes a missing label compare as an empty string instead of throwing from
    // at().
    EXPECT_EQ(stScan.mapData.count("cfg") == 1 ? stScan.mapData.at("cfg") : "", "first");
    // Filling the container must leave no data container empty behind.
    EXPECT_TRUE(stScan.vtrEmptyData.empty());
}

TEST_F(CutCreationTest, OpeningTheTokenRemovesTheTemporaryFilesOfCutWrites)
{
    std::vector<WrittenContainer> vtrWritten;
    // One key container "abc", whose file is copied below; the check at the end expects its one
    // certificate to still load.
    WriteKeySet(m_home.BaseFolder(), {{"abc", KEY_TYPE_SM2, true, false, true}}, &vtrWritten);
    ASSERT_FALSE(HasFatalFailure());
    const std::string strFolder = TokenPath(m_home.BaseFolder()) + "/";
    const std::string strContainer = ContainerFileName("abc");
    // What a writer killed before its rename leaves, and names that only
    // look alike.
    const std::vector<std::string> vtrLeftovers = {"." + strContainer + ".Ab12Cd", "..config.x1Y2z3"};
    // The kept names have no suffix, a suffix of three or five characters, or six characters that
    // include a hyphen; both removed names end in six letters and digits.
    const std::vector<std::string> vtrKept = {".keep", ".config.bak", ".abc.12345", ".abc.12-456"};
    for (const std::string& strName : vtrLeftovers) {
        // Copies of the real container, so the leftovers are complete files and only their names
        // set them apart.
        std::filesystem::copy_file(strFolder + strContainer, strFolder + strName);
    }
    for (const std::string& strName : vtrKept) {
        std::ofstream(strFolder + strName) << "x";
    }
    // A link with the leftover form of name, which must survive because it is not a regular file.
    std::filesystem::create_symlink(strFolder + strContainer, strFolder + ".link.AAAAAA");

    // The leftovers must be gone by the time a session is open, without any object call.
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    for (const std::string& strName : vtrLeftovers) {
        EXPECT_FALSE(std::filesystem::exists(strFolder + strName)) << strName;
    }
    for (const std::string& strName : vtrKept) {
        EXPECT_TRUE(std::filesystem::exists(strFolder + strName)) << strName;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(strFolder + ".link.AAAAAA")) << "only regular files go";
    // The real container still yields its single certificate, so the cleaning touched only the
    // leftovers.
    EXPECT_EQ(FindObjects(p11, h, CKO_CERTIFICATE).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(strFolder + strContainer));
}

}  // namespace
