// Secrets a creation handles are wiped before their blocks go back to the
// heap: the DER private key built from the template's parts, the token
// info string that seals it, and secret key values.  The check looks into
// every array block released while it is armed (the core's byte blocks
// are array-new); the address sanitizer keeps those deletes for itself,
// so there the test is skipped.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "CreateFixture.h"
#include "core/crypto/SecretMemory.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWatching = false;
#else
constexpr bool kWatching = true;
#endif

bool g_bArmed = false;
Bytes g_vtrNeedles[2];
int g_nFound = 0;

[[maybe_unused]] void Inspect(void* pBlock)
{
    if (!g_bArmed || pBlock == nullptr) {
        return;
    }
    const size_t nSize = malloc_usable_size(pBlock);
    for (const Bytes& vtrNeedle : g_vtrNeedles) {
        if (!vtrNeedle.empty() && memmem(pBlock, nSize, vtrNeedle.data(), vtrNeedle.size()) != nullptr) {
            ++g_nFound;
        }
    }
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
void operator delete[](void* pBlock) noexcept
{
    Inspect(pBlock);
    free(pBlock);
}
void operator delete[](void* pBlock, size_t) noexcept
{
    Inspect(pBlock);
    free(pBlock);
}
#endif

namespace {

class CreateWipeTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        if (!kWatching) {
            GTEST_SKIP() << "the sanitizer owns array deletes";
        }
        ModuleFixture::SetUp();
        std::vector<WrittenContainer> vtrWritten;
        WriteKeySet(m_home.BaseFolder(), {}, &vtrWritten);
        ASSERT_FALSE(HasFatalFailure());
        m_pToken.reset(TokenHandle::CreateRegisteredTokenHandle(1, "QYRAPkcs11DefaultKey"));
        ASSERT_NE(m_pToken, nullptr);
    }
    void TearDown() override
    {
        g_bArmed = false;
        m_pToken.reset();
        if (kWatching) {
            ModuleFixture::TearDown();
        }
    }
    std::unique_ptr<TokenHandle> m_pToken;
};

TEST_F(CreateWipeTest, PrivateKeyAndSealingSecretAreWiped)
{
    const RsaMaterial& m = Rsa(1024);
    char* pszInfo = nullptr;
    ASSERT_EQ(m_pToken->GenerateInfo(&pszInfo), 0u);
    g_vtrNeedles[0].assign(pszInfo, pszInfo + strlen(pszInfo));
    CipherSecureZero(pszInfo, strlen(pszInfo));
    delete[] pszInfo;
    // The private exponent appears whole in the DER key.
    g_vtrNeedles[1].assign(m.d.begin(), m.d.begin() + 32);
    Tmpl t = PrivateKeyTmpl(m, "abc#1");
    CK_OBJECT_HANDLE h = 0;
    g_nFound = 0;
    g_bArmed = true;
    EXPECT_EQ(m_pToken->CreatePrivateKeyObjectByAttributes(t.data(), t.size(), &h), 0u);
    g_bArmed = false;
    EXPECT_EQ(g_nFound, 0);
}

TEST_F(CreateWipeTest, SecretKeyValueIsWiped)
{
    const Bytes vtrKey = {0x51, 0x52, 0x54, 0x57, 0x58, 0x5B, 0x5D, 0x5E, 0x61, 0x62, 0x64, 0x67,
                          0x68, 0x6B, 0x6D, 0x6E, 0x70, 0x73, 0x75, 0x76, 0x79, 0x7A, 0x7C, 0x7F};
    g_vtrNeedles[0] = vtrKey;
    g_vtrNeedles[1].clear();
    Tmpl t = SecretKeyTmpl(CKK_DES3, vtrKey);
    CK_OBJECT_HANDLE h = 0;
    g_nFound = 0;
    g_bArmed = true;
    EXPECT_EQ(m_pToken->CreateSymKeyObjectByAttributes(t.data(), t.size(), &h), 0u);
    EXPECT_EQ(m_pToken->EmptyObjectEntry(h & 0xFFFF), 0u);
    g_bArmed = false;
    EXPECT_EQ(g_nFound, 0);
}

}  // namespace
