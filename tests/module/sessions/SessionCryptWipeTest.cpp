// Decrypted bytes never reach the heap's free list unwiped: the check
// watches this program's array deletes (which the address sanitizer keeps
// for itself: there the test is skipped) for any block that still holds a
// piece of the plain text.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/Cipher.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/DeviceHandle.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"
#include "module/sessions/SessionHandle.h"
#include "support/TempHome.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the replacement array deletes below are not compiled, so nothing
// would be watched.
constexpr bool kWatching = false;
#else
constexpr bool kWatching = true;
#endif

// 32 bytes, none of whose 8-byte blocks occurs by chance.
const unsigned char kMarker[33] = "PLAIN-1-PLAIN-2-PLAIN-3-PLAIN-4-";
// Switched on only around the decrypt calls, so deletes during setup, encryption and teardown are
// neither counted nor scanned.
bool g_bWatching = false;
// Blocks released while still holding an 8-byte piece of kMarker; each block counts once.
int g_nFreedWithPlainText = 0;
// Every non-null array delete seen while watching. A non-zero count shows the hook really ran.
int g_nWatchedDeletes = 0;

// Scans the block's whole usable size, which can exceed the size asked for. It checks every byte
// offset against the four 8-byte pieces "PLAIN-1-" to "PLAIN-4-", one per 3DES block of the plain
// text. A block with 40 usable bytes is checked at offsets 0 to 32, and the first hit ends the
// scan.
[[maybe_unused]] void Observe(void* pBlock)
{
    if (!g_bWatching || pBlock == nullptr) {
        return;
    }
    ++g_nWatchedDeletes;
    const size_t nSize = malloc_usable_size(pBlock);
    const auto* pby = static_cast<const unsigned char*>(pBlock);
    // i + 8 <= nSize keeps each comparison inside the block; blocks under 8 bytes are never
    // matched.
    for (size_t i = 0; i + 8 <= nSize; ++i) {
        for (size_t nPiece = 0; nPiece < 32; nPiece += 8) {
            if (memcmp(pby + i, kMarker + nPiece, 8) == 0) {
                ++g_nFreedWithPlainText;
                return;
            }
        }
    }
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Replaces the program's array delete: every block is scanned by Observe before it is released
// with std::free.
void operator delete[](void* pBlock) noexcept
{
    Observe(pBlock);
    std::free(pBlock);
}
// The sized form of array delete is routed the same way, so sized deletes are watched too.
void operator delete[](void* pBlock, std::size_t) noexcept
{
    Observe(pBlock);
    std::free(pBlock);
}
#endif

namespace {

class SessionCryptWipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home.Enter();
        TokenGlobalData::SetImportCertStrategy(1);
        TokenGlobalData::SetCertPinCodeStrategy(0);
        PushTokenIdentity();
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        ASSERT_EQ(m_device.InitDevice(), 0u);
        m_pSession = std::make_unique<SessionHandle>(1, "QYRAPkcs11DefaultKey");
        ASSERT_NE(m_pSession->GetTokenHandle(), nullptr);
        ASSERT_EQ(m_pSession->CreateSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &m_ulSession), 0u);
        TokenHandle* pToken = m_pSession->GetTokenHandle();
        // A 3DES key of 24 bytes, each 0x5A, allowed to both encrypt and decrypt.
        auto pKey = TokenObjectPtr<SymKeyHandle>(new SymKeyHandle());
        ASSERT_EQ(pKey->InitKeyHandle(CALG_3DES, 1), 0u);
        const std::vector<uint8_t> vtrKey(24, 0x5A);
        ASSERT_EQ(pKey->SetData(vtrKey.data(), 24), 0u);
        pKey->m_ulFlags = OBJ_FLAG_ENCRYPT | OBJ_FLAG_DECRYPT;
        _containerObjectInfo stEntry;
        stEntry.pSymKeyHandle = std::move(pKey);
        stEntry.bIsSymKey = true;
        // The key is appended to the token's container set, and its handle is built from the set's
        // size after the push. That size is the new entry's position counted from one.
        pToken->m_vtrContainerObjectSet.push_back(std::move(stEntry));
        ASSERT_EQ(pToken->ConstructObjectHandleID(OBJECT_CLASS_SECRET_KEY, 0, pToken->m_vtrContainerObjectSet.size(),
                                                  &m_hKey),
                  0u);
    }
    void TearDown() override
    {
        // Watching stops before anything is torn down, so the session's own cleanup is never
        // counted.
        g_bWatching = false;
        m_pSession.reset();
        Cipher::CipherUninitialize();
        m_home.Leave();
    }

    TempHome m_home;
    DeviceHandle m_device;
    std::unique_ptr<SessionHandle> m_pSession;
    unsigned long m_ulSession = 0;
    CK_OBJECT_HANDLE m_hKey = 0;
};

TEST_F(SessionCryptWipeTest, DecryptedBytesAreWipedBeforeTheirBlocksGo)
{
    if (!kWatching) {
        GTEST_SKIP() << "the address sanitizer owns the array deletes";
    }
    // CBC without a parameter, so no IV is passed.
    CK_MECHANISM stMech = {CKM_DES3_CBC, nullptr, 0};
    std::vector<CK_BYTE> vtrCipher(48, 0);
    CK_ULONG ulLen = vtrCipher.size();
    ASSERT_EQ(m_pSession->EncryptInit(m_ulSession, &stMech, m_hKey), 0u);
    ASSERT_EQ(m_pSession->Encrypt(m_ulSession, kMarker, 32, vtrCipher.data(), &ulLen), 0u);
    // 32 bytes of plain text give 40 bytes of cipher text: a full 8-byte block of padding is added
    // when the input is a multiple of 8.
    ASSERT_EQ(ulLen, 40u);

    // Counters are zeroed and watching starts only now, after the plain text has been encrypted.
    g_nFreedWithPlainText = 0;
    g_nWatchedDeletes = 0;
    g_bWatching = true;
    std::vector<CK_BYTE> vtrPlain(64, 0);
    // Single part, after a short buffer first.
    ASSERT_EQ(m_pSession->DecryptInit(m_ulSession, &stMech, m_hKey), 0u);
    // 8 bytes cannot hold the 32 bytes of output, so the call must refuse with
    // CKR_BUFFER_TOO_SMALL. The retry with 64 bytes then gets the 32 bytes without the padding.
    ulLen = 8;
    ASSERT_EQ(m_pSession->Decrypt(m_ulSession, vtrCipher.data(), 40, vtrPlain.data(), &ulLen), CKR_BUFFER_TOO_SMALL);
    ulLen = vtrPlain.size();
    ASSERT_EQ(m_pSession->Decrypt(m_ulSession, vtrCipher.data(), 40, vtrPlain.data(), &ulLen), 0u);
    ASSERT_EQ(ulLen, 32u);
    // In parts, through the final step.
    ASSERT_EQ(m_pSession->DecryptInit(m_ulSession, &stMech, m_hKey), 0u);
    // Four updates of 10 bytes at offsets 0, 10, 20 and 30 split the 8-byte blocks, so partial
    // blocks are carried between calls.
    for (CK_ULONG ulAt = 0; ulAt < 40; ulAt += 10) {
        ulLen = vtrPlain.size();
        ASSERT_EQ(m_pSession->DecryptUpdate(m_ulSession, vtrCipher.data() + ulAt, 10, vtrPlain.data(), &ulLen), 0u);
    }
    ulLen = vtrPlain.size();
    ASSERT_EQ(m_pSession->DecryptFinal(m_ulSession, vtrPlain.data(), &ulLen), 0u);
    g_bWatching = false;
    // An empty count would mean the hook never ran and the zero below proved nothing.
    EXPECT_GT(g_nWatchedDeletes, 0) << "no temporary block was seen at all";
    EXPECT_EQ(g_nFreedWithPlainText, 0);
}

}  // namespace
