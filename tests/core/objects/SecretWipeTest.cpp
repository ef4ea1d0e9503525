// Key bytes are wiped before their block goes back to the heap. The check
// watches the array deletes of this program, which the address sanitizer
// keeps for itself: there the test is skipped.
#include <cstdlib>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "core/objects/SymKeyHandle.h"
#include "core/token/Records.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWatching = false;
#else
constexpr bool kWatching = true;
#endif

// The block being watched and what it held when it was released.
const void* g_pWatched = nullptr;
size_t g_nWatched = 0;
unsigned char g_abySeen[64];
bool g_bSeen = false;

[[maybe_unused]] void Observe(void* pBlock)
{
    if (pBlock != nullptr && pBlock == g_pWatched) {
        memcpy(g_abySeen, pBlock, g_nWatched);
        g_bSeen = true;
        g_pWatched = nullptr;
    }
}

void Watch(const void* pBlock, size_t nSize)
{
    ASSERT_LE(nSize, sizeof(g_abySeen));
    g_pWatched = pBlock;
    g_nWatched = nSize;
    g_bSeen = false;
}

bool SeenAllZero()
{
    for (size_t i = 0; i < g_nWatched; ++i) {
        if (g_abySeen[i] != 0) {
            return false;
        }
    }
    return g_bSeen;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// The library's array new takes its blocks from malloc.
void operator delete[](void* pBlock) noexcept
{
    Observe(pBlock);
    std::free(pBlock);
}
void operator delete[](void* pBlock, std::size_t) noexcept
{
    Observe(pBlock);
    std::free(pBlock);
}
#endif

namespace {

TEST(SecretWipeTest, ASecretKeyIsWipedWhenReplacedAndWhenDestroyed)
{
    if (!kWatching) {
        GTEST_SKIP() << "the address sanitizer owns the array deletes";
    }
    const unsigned char abyFirst[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const unsigned char abySecond[24] = {24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                         12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    auto* pKey = new SymKeyHandle();
    ASSERT_EQ(pKey->InitKeyHandle(CALG_3DES, 1), 0u);
    ASSERT_EQ(pKey->SetData(abyFirst, 24), 0u);

    Watch(pKey->m_stSymKey.pbData, 24);
    ASSERT_EQ(pKey->SetData(abySecond, 24), 0u);
    EXPECT_TRUE(SeenAllZero()) << "replaced key";

    Watch(pKey->m_stSymKey.pbData, 24);
    ASSERT_EQ(pKey->SetData(nullptr, 0), 0u);
    EXPECT_TRUE(SeenAllZero()) << "cleared key";

    ASSERT_EQ(pKey->SetData(abyFirst, 24), 0u);
    Watch(pKey->m_stSymKey.pbData, 24);
    delete pKey;
    EXPECT_TRUE(SeenAllZero()) << "destroyed key";
}

}  // namespace
