/*
 * Builds a key set for the object-layer tests by writing RSA and SM2 signature pairs straight into
 * two containers through the core, then starts the module and logs in. The clear key pairs are
 * generated once per program, copied into the fixture, and sealed again for each test. The core's
 * cipher layer is initialised only around the direct writes and shut down before C_Initialize.
 */
#include "support/KeySetFixture.h"

#include <cstring>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/token/TokenHandle.h"

namespace {

Bytes TakeBlock(unsigned char* pbyBlock, int nSize)
{
    // A negative or zero size yields an empty vector, and the block is still freed, so the caller
    // never frees it itself.
    Bytes v(pbyBlock, pbyBlock + (nSize > 0 ? nSize : 0));
    delete[] pbyBlock;
    return v;
}

// A fresh key pair of the container's algorithm, through Cipher.
void GeneratePair(WrittenKeyPair& stPair)
{
    // An ASSERT failure returns from this function only, leaving the pair's vectors empty.
    unsigned char* pbyPrivate = nullptr;
    unsigned char* pbyPublic = nullptr;
    int nPrivate = 0;
    int nPublic = 0;
    if (stPair.nAlgorithm == KEY_TYPE_RSA) {
        ASSERT_EQ(Cipher::GenerateRSAKeyPair(1024, 65537, &pbyPrivate, &nPrivate, &pbyPublic, &nPublic), 0u);
    } else {
        ASSERT_EQ(Cipher::GenerateSM2KeyPair(&pbyPrivate, &nPrivate, &pbyPublic, &nPublic), 0u);
    }
    stPair.vtrPrivate = TakeBlock(pbyPrivate, nPrivate);
    stPair.vtrPublic = TakeBlock(pbyPublic, nPublic);
}

// Key generation is slow (RSA above all): the clear pairs are made once
// per program and sealed afresh for every test's key set.
const WrittenKeyPair& PairOf(int nAlgorithm)
{
    static WrittenKeyPair stRsa{KeySetFixture::kRsaContainer, KEY_TYPE_RSA, AT_SIGNATURE, {}, {}};
    static WrittenKeyPair stSm2{KeySetFixture::kSm2Container, KEY_TYPE_SM2, AT_SIGNATURE, {}, {}};
    WrittenKeyPair& stPair = nAlgorithm == KEY_TYPE_RSA ? stRsa : stSm2;
    // An empty public key marks a pair not yet generated, so a failed generation is attempted
    // again on the next call.
    if (stPair.vtrPublic.empty()) {
        GeneratePair(stPair);
    }
    return stPair;
}

// Writes the pair into its container in the token's object table: the
// public key as it is, the private key sealed under the secret text the
// container obtains from its token.
void WritePair(TokenHandle& token, const WrittenKeyPair& stPair)
{
    Container* pContainer = nullptr;
    // If several entries carry the same name, the last match is the one used.
    for (const _containerObjectInfo& stEntry : token.m_vtrContainerObjectSet) {
        if (stEntry.pContainerHandle && stPair.strContainer == stEntry.pContainerHandle->m_szContainerName) {
            pContainer = stEntry.pContainerHandle.get();
        }
    }
    ASSERT_NE(pContainer, nullptr) << stPair.strContainer;
    char* pszSecret = nullptr;
    // The secret is read after the caller has verified the PIN on this token, and it is the key
    // under which the private key is sealed.
    ASSERT_EQ(pContainer->GetRealPIN(&pszSecret, false, false), 0u);
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    const RESULT ulSealed = CreateProtectData(stPair.vtrPrivate.data(), static_cast<long>(stPair.vtrPrivate.size()),
                                              pszSecret, &pbySealed, &nSealed);
    // The secret is zeroed before it is freed, even when sealing failed; the result is checked
    // only afterwards.
    CipherSecureZero(pszSecret, strlen(pszSecret));
    delete[] pszSecret;
    ASSERT_EQ(ulSealed, 0u);
    const Bytes vtrSealed = TakeBlock(pbySealed, nSealed);
    // Only the public-key write passes the final true flag, so both fields are flushed by the
    // second call.
    ASSERT_EQ(pContainer->WriteFileInfo(stPair.nKeySpec, vtrSealed.data(), static_cast<int>(vtrSealed.size()),
                                        KEYINFOID_PRIVATEKEY, false),
              0u);
    ASSERT_EQ(pContainer->WriteFileInfo(stPair.nKeySpec, stPair.vtrPublic.data(),
                                        static_cast<int>(stPair.vtrPublic.size()), KEYINFOID_PUBLICKEY, true),
              0u);
}

}  // namespace

void KeySetFixture::SetUp()
{
    ModuleFixture::SetUp();
    ASSERT_TRUE(MakeTokenWithCore(BaseFolder(), kDefaultToken));
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    // The cached pairs are copied, so a test that alters its members leaves the shared originals
    // untouched.
    m_stRsa = PairOf(KEY_TYPE_RSA);
    m_stSm2 = PairOf(KEY_TYPE_SM2);
    for (const WrittenKeyPair* pPair : {&m_stRsa, &m_stSm2}) {
        // Creating a container is all that is needed here; the returned object is deleted at once.
        delete Container::CreateNewContainer(kDefaultToken, pPair->strContainer.c_str(), true, pPair->nAlgorithm);
    }
    {
        // The scope ends the token handle's life before CipherUninitialize.
        std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
        ASSERT_NE(pToken, nullptr);
        ASSERT_EQ(pToken->CheckPIN(kDefaultPIN, static_cast<long>(strlen(kDefaultPIN))), 0u);
        WritePair(*pToken, m_stRsa);
        WritePair(*pToken, m_stSm2);
    }
    Cipher::CipherUninitialize();
    // ASSERTs inside WritePair return only from that helper, so the fixture checks for a fatal
    // failure before touching the module.
    if (HasFatalFailure()) {
        return;
    }

    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_hSession), CKR_OK);
    // C_Login takes a non-const pointer, so the PIN is copied into a writable string first.
    std::string strPIN(kDefaultPIN);
    ASSERT_EQ(p11->C_Login(m_hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
              CKR_OK);
}
