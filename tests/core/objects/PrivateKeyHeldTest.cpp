// When a private key object keeps its opened key, and every event that
// makes it give the key up.
#include <cstring>
#include <memory>

#include "KeyFixture.h"
#include "core/crypto/Cipher.h"

namespace {

class PrivateKeyHeldTest : public KeyFixture {
protected:
    void SetUp() override
    {
        KeyFixture::SetUp();
        m_pContainer = NewContainer("held", KEY_TYPE_SM2);
        m_stPair = MakePair(KEY_TYPE_SM2);
        StorePair(m_pContainer, AT_SIGNATURE, m_stPair);
        m_pKey = AttachKey(m_pContainer, AT_SIGNATURE);
    }

    RESULT Sign(PrivateKeyHandle* pKey = nullptr)
    {
        const uint8_t abyData[3] = {'a', 'b', 'c'};
        uint8_t abySignature[72];
        long nLen = sizeof(abySignature);
        return (pKey != nullptr ? pKey : m_pKey)->SignHash(CALG_SM3, abyData, 3, abySignature, &nLen, true);
    }
    // Spoils the object's sealed bytes behind its back (the last padding
    // byte no longer opens): from then on only a held key can sign, so a
    // signature shows the key was not opened again.  Twice restores them.
    void SpoilSeal()
    {
        const _CRYPTOAPI_BLOB& stSealed = m_pKey->m_stEncryptedPrivateKey;
        stSealed.pbData[stSealed.cbData - 17] ^= 0xFF;
    }

    Container* m_pContainer = nullptr;
    ClearPair m_stPair;
    PrivateKeyHandle* m_pKey = nullptr;
};

TEST_F(PrivateKeyHeldTest, TheOpenedKeyIsHeldAndUsedAgain)
{
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
    ASSERT_EQ(Sign(), 0u);
    EXPECT_TRUE(m_pKey->HoldsOpenKey());
    SpoilSeal();
    EXPECT_EQ(Sign(), 0u);
    EXPECT_EQ(Sign(), 0u);
    EXPECT_TRUE(m_pKey->HoldsOpenKey());
    // A label saved in between changes no sealed record.
    const char szLabel[] = "kept";
    ASSERT_EQ(m_pContainer->WriteFileInfo(AT_SIGNATURE, reinterpret_cast<const unsigned char*>(szLabel), 4,
                                          KEYINFOID_PRIVATEKEY_LABEL, true),
              0u);
    EXPECT_EQ(Sign(), 0u);
    EXPECT_TRUE(m_pKey->HoldsOpenKey());
}

TEST_F(PrivateKeyHeldTest, EveryPinTryDropsIt)
{
    for (const char* pszPIN : {kDefaultPIN, "000000"}) {
        ASSERT_EQ(Sign(), 0u);
        ASSERT_TRUE(m_pKey->HoldsOpenKey());
        m_pToken->CheckPIN(pszPIN, 6);
        EXPECT_FALSE(m_pKey->HoldsOpenKey()) << pszPIN;
    }
    // Through the prompt too.
    ASSERT_EQ(m_pToken->CheckPIN(kDefaultPIN, 6), 0u);
    ASSERT_EQ(Sign(), 0u);
    PinPrompt::Answer(kDefaultPIN);
    EXPECT_EQ(m_pToken->CheckPIN(true, false), 0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
}

TEST_F(PrivateKeyHeldTest, PinChangeAndInitTokenDropIt)
{
    ASSERT_EQ(Sign(), 0u);
    ASSERT_EQ(m_pToken->ModifyPIN(kDefaultPIN, "135790"), 0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());

    // A key object outside the table survives InitToken's clean-up.
    std::unique_ptr<PrivateKeyHandle> pLoose;
    PrivateKeyHandle* pCopy = nullptr;
    ASSERT_EQ(m_pKey->DuplicatePrivateKey(true, &pCopy), 0u);
    pLoose.reset(pCopy);
    ASSERT_EQ(Sign(pLoose.get()), 0u);
    ASSERT_TRUE(pLoose->HoldsOpenKey());
    unsigned char abyLabel[32];
    memset(abyLabel, ' ', sizeof(abyLabel));
    ASSERT_EQ(m_pToken->InitToken(reinterpret_cast<const unsigned char*>("135790"), 6, abyLabel), 0u);
    EXPECT_FALSE(pLoose->HoldsOpenKey());
}

TEST_F(PrivateKeyHeldTest, ANewSealedKeyInItsSlotDropsIt)
{
    ASSERT_EQ(Sign(), 0u);
    const Bytes vtrOther = Seal(MakePair(KEY_TYPE_SM2).priv);
    ASSERT_EQ(m_pContainer->WriteFileInfo(AT_SIGNATURE, vtrOther.data(), static_cast<int>(vtrOther.size()),
                                          KEYINFOID_PRIVATEKEY, true),
              0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
}

TEST_F(PrivateKeyHeldTest, AReloadBringingAnotherSealedKeyDropsIt)
{
    ASSERT_EQ(Sign(), 0u);
    // Another process's container object writes a new pair to the file.
    std::unique_ptr<Container> pOther(
        Container::CreateRegisteredContaierByRealPath(kToken, ContainerPath(m_pContainer).c_str(), true));
    ASSERT_NE(pOther, nullptr);
    const Bytes vtrOther = Seal(MakePair(KEY_TYPE_SM2).priv);
    ASSERT_EQ(pOther->WriteFileInfo(AT_SIGNATURE, vtrOther.data(), static_cast<int>(vtrOther.size()),
                                    KEYINFOID_PRIVATEKEY, true),
              0u);
    EXPECT_TRUE(m_pKey->HoldsOpenKey());
    unsigned char* pby = nullptr;
    int n = 0;
    ASSERT_EQ(m_pContainer->ReadFileInfo(AT_SIGNATURE, &pby, &n, KEYINFOID_PUBLICKEY), 0u);
    delete[] pby;
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
}

TEST_F(PrivateKeyHeldTest, AnotherProcessChangingThePinOrLockingTheTokenEndsTheHold)
{
    ASSERT_EQ(Sign(), 0u);
    SpoilSeal();
    ASSERT_EQ(TokenHandle::ChangePIN(kToken, kDefaultPIN, "246801"), 0u);
    // The verifier changed: the held key is refused and the spoilt seal has
    // to be opened.
    EXPECT_NE(Sign(), 0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
    SpoilSeal();
    ASSERT_EQ(Sign(), 0u);
    ASSERT_TRUE(m_pKey->HoldsOpenKey());

    // Six wrong PINs elsewhere lock the token.
    std::unique_ptr<TokenHandle> pOther(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
    for (int i = 0; i < 6; ++i) {
        pOther->CheckPIN("999999", 6);
    }
    EXPECT_EQ(Sign(), E_FAIL);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
}

TEST_F(PrivateKeyHeldTest, DestroyedKeysLeaveTheTokenAlone)
{
    ASSERT_EQ(Sign(), 0u);
    for (_containerObjectInfo& stEntry : m_pToken->m_vtrContainerObjectSet) {
        stEntry.pSignPriKeyHandle.reset();
    }
    m_pToken->DropHeldKeys();
    // Releasing the table releases the objects before their container.
    m_pKey = AttachKey(m_pContainer, AT_SIGNATURE);
    ASSERT_EQ(Sign(), 0u);
    m_pToken->ClearContainerObject(m_pToken->m_vtrContainerObjectSet.front());
    m_pToken->DropHeldKeys();
}

}  // namespace
