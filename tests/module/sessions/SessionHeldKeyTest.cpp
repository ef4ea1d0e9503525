// The session layer ends the token's hold on opened private keys whenever
// the login ends: logout, the idle timeout and close-all.
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "core/crypto/Cipher.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/token/DeviceHandle.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"
#include "module/sessions/SessionClock.h"
#include "module/sessions/SessionManager.h"
#include "support/TempHome.h"

namespace {

// The session layer reads this value instead of the system clock; the test moves it forward.
time_t g_tHeldNow = 1700000000;
time_t HeldClock() { return g_tHeldNow; }

const unsigned char kPIN[] = "908172";

class SessionHeldKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home.Enter();
        TokenGlobalData::SetImportCertStrategy(1);
        TokenGlobalData::SetCertPinCodeStrategy(0);
        PushTokenIdentity();
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        ASSERT_EQ(m_device.InitDevice(), 0u);
        // The clock is installed before the manager exists. TearDown removes it only after the
        // manager is gone.
        SetSessionClock(HeldClock);
        m_pManager = std::make_unique<SessionManager>(&m_device);
        ASSERT_EQ(m_pManager->CreateSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, &m_hSession), 0u);
        m_pToken = m_pManager->GetTokenHandleBySessionHandleID(m_hSession);
        ASSERT_NE(m_pToken, nullptr);
        ASSERT_EQ(m_pManager->Login(m_hSession, kPIN, 6), 0u);
        m_pKey = StoreSm2Key();
    }
    void TearDown() override
    {
        m_pManager.reset();
        SetSessionClock(nullptr);
        Cipher::CipherUninitialize();
        m_home.Leave();
    }

    // An SM2 signature key in a container of the slot's token.
    PrivateKeyHandle* StoreSm2Key()
    {
        // A new SM2 container named "held" in the slot's token, bound back to that token.
        Container* pContainer = Container::CreateNewContainer(m_pToken->m_szTokenName, "held", true, KEY_TYPE_SM2);
        EXPECT_NE(pContainer, nullptr);
        pContainer->m_pTokenHandle = m_pToken;
        unsigned char* pbyD = nullptr;
        unsigned char* pbyXY = nullptr;
        int nD = 0;
        int nXY = 0;
        EXPECT_EQ(Cipher::GenerateSM2KeyPair(&pbyD, &nD, &pbyXY, &nXY), 0u);
        char* pszInfo = nullptr;
        // The private scalar is sealed with the token's info, and the sealed bytes are what is
        // stored and given to the handle.
        EXPECT_EQ(m_pToken->GenerateInfo(&pszInfo), 0u);
        uint8_t* pbySealed = nullptr;
        int nSealed = 0;
        EXPECT_EQ(CreateProtectData(pbyD, nD, pszInfo, &pbySealed, &nSealed), 0u);
        // Public point and sealed private key go under AT_SIGNATURE; only the private one passes
        // true.
        EXPECT_EQ(pContainer->WriteFileInfo(AT_SIGNATURE, pbyXY, nXY, KEYINFOID_PUBLICKEY, false), 0u);
        EXPECT_EQ(pContainer->WriteFileInfo(AT_SIGNATURE, pbySealed, nSealed, KEYINFOID_PRIVATEKEY, true), 0u);
        auto* pKey = new PrivateKeyHandle(true);
        EXPECT_EQ(pKey->InitKeyHandle(CALG_SM2_SIGN), 0u);
        EXPECT_EQ(pKey->SetData(pbySealed, nSealed), 0u);
        pKey->m_pContainer = pContainer;
        pKey->m_nModulusBits = 256;
        _containerObjectInfo stEntry;
        // The entry takes ownership of container and key. The raw pKey returned stays usable for
        // as long as the token keeps the entry.
        stEntry.pContainerHandle.reset(pContainer);
        stEntry.pSignPriKeyHandle.reset(pKey);
        m_pToken->m_vtrContainerObjectSet.push_back(std::move(stEntry));
        // The buffers from key generation, GenerateInfo and CreateProtectData are released here
        // with delete[].
        delete[] pbyD;
        delete[] pbyXY;
        delete[] pszInfo;
        delete[] pbySealed;
        return pKey;
    }
    // Signs two bytes with SM3, then asserts that the key keeps its private key open afterwards.
    void SignAndHold()
    {
        const uint8_t abyData[2] = {1, 2};
        uint8_t abySignature[72];
        long nLen = sizeof(abySignature);
        ASSERT_EQ(m_pKey->SignHash(CALG_SM3, abyData, 2, abySignature, &nLen, true), 0u);
        ASSERT_TRUE(m_pKey->HoldsOpenKey());
    }

    TempHome m_home;
    DeviceHandle m_device;
    std::unique_ptr<SessionManager> m_pManager;
    CK_SESSION_HANDLE m_hSession = 0;
    TokenHandle* m_pToken = nullptr;
    PrivateKeyHandle* m_pKey = nullptr;
};

// Three rounds: each signs to open the key, then ends the login one way and checks that the hold
// is gone.
TEST_F(SessionHeldKeyTest, LogoutIdleTimeoutAndCloseAllDropHeldKeys)
{
    SignAndHold();
    ASSERT_EQ(m_pManager->Logout(m_hSession), 0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());

    ASSERT_EQ(m_pManager->Login(m_hSession, kPIN, 6), 0u);
    SignAndHold();
    // 1800 s idle is the timeout; GetSessionInfo below is the call that notices it.
    g_tHeldNow += 1800;
    CK_SLOT_ID ulSlot = 0;
    CK_FLAGS ulFlags = 0;
    bool bLogin = false;
    ASSERT_EQ(m_pManager->GetSessionInfo(m_hSession, &ulSlot, &ulFlags, &bLogin), 0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());

    // Signing still works once the timeout has ended the login, because the token's PIN state
    // outlives the login.
    SignAndHold();
    ASSERT_EQ(m_pManager->CloseAllSession(1), 0u);
    EXPECT_FALSE(m_pKey->HoldsOpenKey());
}

}  // namespace
