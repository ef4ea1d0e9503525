// What a creation cut short by a crash leaves behind must not block the
// same creation afterwards.
#include <memory>

#include "TokenProbe.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "module/search/SearchFixture.h"
#include "support/TokenFiles.h"

namespace {

class CutCreationTest : public ModuleFixture {
protected:
    static Tmpl DataTmpl(const std::string& strValue)
    {
        Tmpl t;
        t.Class(CKO_DATA).Bool(CKA_TOKEN, CK_TRUE).Text(CKA_LABEL, "cfg").Text(CKA_APPLICATION, "app");
        t.Text(CKA_VALUE, strValue);
        return t;
    }
    static RESULT CreateData(TokenHandle& token, const std::string& strValue)
    {
        Tmpl t = DataTmpl(strValue);
        CK_OBJECT_HANDLE h = 0;
        return token.CreateDataObjectByAttributes(t.data(), t.size(), &h);
    }
};

TEST_F(CutCreationTest, DataObjectIsMadeIntoTheEmptyContainerOfACutCreation)
{
    WriteKeySet(m_home.BaseFolder(), {}, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    const std::string strName = DataContainerName("cfg", "app");
    // The data container is written empty before its fields: a crash in
    // between leaves it so.
    std::unique_ptr<Container> pEmpty(Container::CreateNewDataContainer(kDefaultToken, strName.c_str(), true));
    ASSERT_NE(pEmpty, nullptr);
    pEmpty.reset();

    std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
    ASSERT_NE(pToken, nullptr);
    EXPECT_EQ(CreateData(*pToken, "first"), 0u);
    EXPECT_EQ(CreateData(*pToken, "second"), CKR_FUNCTION_FAILED) << "an object with a value stays";
    pToken.reset();
    const FolderScan stScan = ScanTokenFolder(m_home.BaseFolder());
    EXPECT_EQ(stScan.mapData.size(), 1u);
    EXPECT_EQ(stScan.mapData.count("cfg") == 1 ? stScan.mapData.at("cfg") : "", "first");
    EXPECT_TRUE(stScan.vtrEmptyData.empty());
}

}  // namespace
