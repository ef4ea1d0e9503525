// The creators at the token layer, where the module offers no way in yet
// (data objects), or where a case needs a setting or a table size the
// module never has.
#include <memory>

#include <openssl/evp.h>

#include "CreateFixture.h"
#include "core/token/TokenGlobalData.h"

namespace {

class TokenCreateTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        std::vector<WrittenContainer> vtrWritten;
        WriteKeySet(m_home.BaseFolder(), {}, &vtrWritten);
        ASSERT_FALSE(HasFatalFailure());
        m_pToken.reset(TokenHandle::CreateRegisteredTokenHandle(1, kTokenName));
        ASSERT_NE(m_pToken, nullptr);
    }
    void TearDown() override
    {
        m_pToken.reset();
        TokenGlobalData::SetImportCertStrategy(1);
        ModuleFixture::TearDown();
    }

    static Tmpl DataTmpl(const std::string& strLabel, const std::string& strApplication, const std::string& strValue)
    {
        Tmpl t;
        t.Class(CKO_DATA).Bool(CKA_TOKEN, CK_TRUE).Text(CKA_LABEL, strLabel).Text(CKA_APPLICATION, strApplication);
        t.Text(CKA_VALUE, strValue);
        return t;
    }
    // The data container's name: SHA-1 of label, zero, application, zero.
    static std::string DataContainerName(const std::string& strLabel, const std::string& strApplication)
    {
        std::string strComposed = strLabel + '\0' + strApplication + '\0';
        unsigned char byDigest[20] = {0};
        unsigned int nDigest = 0;
        EVP_Digest(strComposed.data(), strComposed.size(), byDigest, &nDigest, EVP_sha1(), nullptr);
        std::string strHex;
        char szByte[3];
        for (unsigned int i = 0; i < nDigest; ++i) {
            snprintf(szByte, sizeof(szByte), "%02x", byDigest[i]);
            strHex += szByte;
        }
        return strHex;
    }
    RESULT CreateWith(RESULT (TokenHandle::*pfnCreate)(const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*), Tmpl t,
                      CK_OBJECT_HANDLE* phObject = nullptr)
    {
        CK_OBJECT_HANDLE h = 0;
        return (m_pToken.get()->*pfnCreate)(t.data(), t.size(), phObject != nullptr ? phObject : &h);
    }
    void MakePair(const RsaMaterial& m, const std::string& strID, const std::string& strLabel)
    {
        EXPECT_EQ(CreateWith(&TokenHandle::CreatePrivateKeyObjectByAttributes, PrivateKeyTmpl(m, strID, strLabel)), 0u);
        EXPECT_EQ(CreateWith(&TokenHandle::CreatePublicKeyObjectByAttributes, PublicKeyTmpl(m, strID, strLabel)), 0u);
        EXPECT_EQ(CreateWith(&TokenHandle::CreateCertificateObjectByAttributes,
                             CertificateTmpl(m.certificate, strID, strLabel)),
                  0u);
    }
    bool HasContainer(const std::string& strName) { return m_pToken->bIsContainerExists(strName.c_str()); }

    static constexpr const char* kTokenName = "QYRAPkcs11DefaultKey";
    std::unique_ptr<TokenHandle> m_pToken;
};

// Same label and application always map to the same container, so a second data object for them is
// refused whatever its value, while a new application gets its own container.
TEST_F(TokenCreateTest, OneDataObjectPerLabelAndApplication)
{
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CreateWith(&TokenHandle::CreateDataObjectByAttributes, DataTmpl("cfg", "tessera", "v1"), &h), 0u);
    // The last ObjectHandle argument is the table position: the first data object gets 1 here and
    // the next distinct one gets 2.
    EXPECT_EQ(h, ObjectHandle(CKO_DATA, 0, 1));
    EXPECT_EQ(CreateWith(&TokenHandle::CreateDataObjectByAttributes, DataTmpl("cfg", "tessera", "v2")),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(CreateWith(&TokenHandle::CreateDataObjectByAttributes, DataTmpl("cfg", "other", "v3"), &h), 0u);
    EXPECT_EQ(h, ObjectHandle(CKO_DATA, 0, 2));
    EXPECT_TRUE(HasContainer(DataContainerName("cfg", "tessera")));
    EXPECT_TRUE(HasContainer(DataContainerName("cfg", "other")));
    // Two entries, not three: the refused duplicate added nothing to the container table.
    EXPECT_EQ(m_pToken->m_vtrContainerObjectSet.size(), 2u);

    // Stored: a new token object reads the value back.
    std::unique_ptr<TokenHandle> pReopened(TokenHandle::CreateRegisteredTokenHandle(1, kTokenName));
    ASSERT_NE(pReopened, nullptr);
    EXPECT_TRUE(pReopened->bIsContainerExists(DataContainerName("cfg", "other").c_str()));
    // A data object's attributes are checked before anything is made.
    EXPECT_EQ(CreateWith(&TokenHandle::CreateDataObjectByAttributes, DataTmpl("x", "y", "z").Text(CKA_ID, "x#1")),
              CKR_ATTRIBUTE_TYPE_INVALID);
    // An empty CKA_VALUE is refused as incomplete, and the size still being 2 shows that neither
    // refused template added a table entry.
    EXPECT_EQ(CreateWith(&TokenHandle::CreateDataObjectByAttributes, DataTmpl("x", "y", "")), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(m_pToken->m_vtrContainerObjectSet.size(), 2u);
}

// Global state: the strategy set here is put back to 1 in TearDown, so later tests do not inherit
// 0.
TEST_F(TokenCreateTest, StrategyZeroRemovesNothing)
{
    // The two certificate subjects differ only in letter case; under strategy 0 both containers
    // stay.
    TokenGlobalData::SetImportCertStrategy(0);
    MakePair(Rsa(1024, "Alice Example"), "first#2", "first");
    MakePair(Rsa(1024, "ALICE example"), "second#2", "second");
    EXPECT_TRUE(HasContainer("first"));
    EXPECT_TRUE(HasContainer("second"));

    // Under strategy 1, a third pair whose subject differs from the earlier two only in case
    // leaves only its own container, while the table entries of the removed ones are kept.
    TokenGlobalData::SetImportCertStrategy(1);
    MakePair(Rsa(1024, "alice EXAMPLE"), "third#2", "third");
    EXPECT_FALSE(HasContainer("first"));
    EXPECT_FALSE(HasContainer("second"));
    EXPECT_TRUE(HasContainer("third"));
    // Emptied in place: the table keeps its size.
    EXPECT_EQ(m_pToken->m_vtrContainerObjectSet.size(), 3u);
}

// Resizing to one below the maximum leaves room for exactly one entry: 65535 entries exist, so the
// new one sits at index 65535, which is 0xFFFF.
TEST_F(TokenCreateTest, FullTableRefusesBeforeAnythingIsMade)
{
    // Handles carry a 16-bit position: entry 65536 would alias entry 1.
    m_pToken->m_vtrContainerObjectSet.resize(OBJECT_TABLE_MAX_ENTRIES - 1);
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CreateWith(&TokenHandle::CreateSymKeyObjectByAttributes, SecretKeyTmpl(CKK_DES, Bytes(8, 1)), &h), 0u);
    EXPECT_EQ(h, ObjectHandle(CKO_SECRET_KEY, 2, 0xFFFF));
    // With the table now full, the secret key, public key and data creators each return
    // CKR_DEVICE_MEMORY.
    EXPECT_EQ(CreateWith(&TokenHandle::CreateSymKeyObjectByAttributes, SecretKeyTmpl(CKK_DES, Bytes(8, 1))),
              CKR_DEVICE_MEMORY);
    EXPECT_EQ(CreateWith(&TokenHandle::CreatePublicKeyObjectByAttributes, PublicKeyTmpl(Rsa(1024), "abc#1")),
              CKR_DEVICE_MEMORY);
    EXPECT_EQ(CreateWith(&TokenHandle::CreateDataObjectByAttributes, DataTmpl("cfg", "tessera", "v1")),
              CKR_DEVICE_MEMORY);
    // The size staying at the maximum shows that no refused create appended an entry before
    // failing.
    EXPECT_EQ(m_pToken->m_vtrContainerObjectSet.size(), OBJECT_TABLE_MAX_ENTRIES);
}

}  // namespace
