// The key set the object-layer tests start from: both key containers on
// disk as the core writes them, opened by the module, with a logged-in
// read/write session.
#include <cstring>
#include <memory>
#include <string>

#include "core/crypto/Cipher.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/token/TokenHandle.h"
#include "support/KeySetFixture.h"

namespace {

class KeySetTest : public KeySetFixture {
protected:
    // A field of a container as the file holds it.
    static Bytes Field(Container& container, int nKeySpec, int nType)
    {
        unsigned char* pbyData = nullptr;
        int nSize = 0;
        if (container.ReadFileInfo(nKeySpec, &pbyData, &nSize, nType) != 0 || pbyData == nullptr) {
            return Bytes();
        }
        Bytes v(pbyData, pbyData + nSize);
        delete[] pbyData;
        return v;
    }
};

TEST_F(KeySetTest, LoggedInReadWriteSessionOnTwoSealedKeyPairs)
{
    CK_SESSION_INFO info = {};
    ASSERT_EQ(p11->C_GetSessionInfo(m_hSession, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_EQ(info.slotID, 1u);
    // Opening the token counted both containers into its token file.
    EXPECT_EQ(TokenFileNumber(BaseFolder(), kDefaultToken, kContainerCountAt), 2u);

    EXPECT_EQ(m_stRsa.vtrPublic.empty() ? 0 : m_stRsa.vtrPublic[0], 0x30) << "PKCS#1 DER";
    EXPECT_EQ(m_stSm2.vtrPrivate.size(), 32u);
    EXPECT_EQ(m_stSm2.vtrPublic.size(), 64u);

    // Read back through this program's core: public keys as written,
    // private keys sealed, opening under the token info string.
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
    ASSERT_NE(pToken, nullptr);
    ASSERT_EQ(pToken->CheckPIN(kDefaultPIN, static_cast<long>(strlen(kDefaultPIN))), 0u);
    ASSERT_EQ(pToken->m_vtrContainerObjectSet.size(), 2u);
    for (const _containerObjectInfo& stEntry : pToken->m_vtrContainerObjectSet) {
        Container& container = *stEntry.pContainerHandle;
        const WrittenKeyPair& stPair = std::string(container.m_szContainerName) == kRsaContainer ? m_stRsa : m_stSm2;
        SCOPED_TRACE(stPair.strContainer);
        EXPECT_EQ(container.m_uAlgrithm, static_cast<uint64_t>(stPair.nAlgorithm));
        EXPECT_EQ(Field(container, stPair.nKeySpec, KEYINFOID_PUBLICKEY), stPair.vtrPublic);
        const Bytes vtrSealed = Field(container, stPair.nKeySpec, KEYINFOID_PRIVATEKEY);
        EXPECT_EQ(vtrSealed.size(), 16 * (stPair.vtrPrivate.size() / 16 + 1));
        char* pszSecret = nullptr;
        ASSERT_EQ(pToken->GetRealPIN(&pszSecret, false, false), 0u);
        uint8_t* pbyPlain = nullptr;
        int nPlain = 0;
        EXPECT_EQ(AcquireProtectData(vtrSealed.data(), static_cast<long>(vtrSealed.size()), pszSecret, &pbyPlain,
                                     &nPlain),
                  0u);
        delete[] pszSecret;
        EXPECT_EQ(Bytes(pbyPlain, pbyPlain + (pbyPlain ? nPlain : 0)), stPair.vtrPrivate);
        delete[] pbyPlain;
    }
    pToken.reset();
    Cipher::CipherUninitialize();
}

}  // namespace
