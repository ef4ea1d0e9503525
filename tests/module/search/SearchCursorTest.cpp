// Portions and the cursor: the order objects come out in, one per call,
// and a search that has returned everything stays exhausted.
#include "SearchFixture.h"

namespace {

class SearchCursorTest : public SearchFixture {};

constexpr CK_OBJECT_HANDLE kAbcSignPri = ObjectHandle(CKO_PRIVATE_KEY, 2, 1);
constexpr CK_OBJECT_HANDLE kAbcExchangePri = ObjectHandle(CKO_PRIVATE_KEY, 1, 1);
constexpr CK_OBJECT_HANDLE kSm2boxExchangePri = ObjectHandle(CKO_PRIVATE_KEY, 1, 2);

TEST_F(SearchCursorTest, PrivateKeysComeSignatureFirstThenExchangeThenNextContainer)
{
    // "abc" (both pairs) lists before "sm2box" (exchange pair only).
    ASSERT_LT(ContainerFileName("abc"), ContainerFileName("sm2box"));
    Start({{"abc", KEY_TYPE_RSA, true, true, false}, {"sm2box", KEY_TYPE_SM2, false, true, false}});
    LogIn(m_hSession);
    Tmpl t;
    t.Class(CKO_PRIVATE_KEY);
    EXPECT_EQ(FindAll(t, 10), (Handles{kAbcSignPri, kAbcExchangePri, kSm2boxExchangePri}));

    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), CKR_OK);
    EXPECT_EQ(Portion(1), Handles{kAbcSignPri});
    EXPECT_EQ(Portion(1), Handles{kAbcExchangePri});
    EXPECT_EQ(Portion(1), Handles{kSm2boxExchangePri});
    // Exhausted: it does not start over, however often it is asked.
    EXPECT_EQ(Portion(1), Handles{});
    EXPECT_EQ(Portion(1), Handles{});
    EXPECT_EQ(Portion(10), Handles{});
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
}

TEST_F(SearchCursorTest, ShortPortionEndsTheSearch)
{
    Start();
    Tmpl t;
    t.Class(CKO_CERTIFICATE);
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), CKR_OK);
    EXPECT_EQ(Portion(2), (Handles{ObjectHandle(CKO_CERTIFICATE, 2, 1), ObjectHandle(CKO_CERTIFICATE, 1, 1)}));
    EXPECT_EQ(Portion(2), (Handles{ObjectHandle(CKO_CERTIFICATE, 1, 2), ObjectHandle(CKO_CERTIFICATE, 2, 3)}));
    EXPECT_EQ(Portion(2), (Handles{ObjectHandle(CKO_CERTIFICATE, 1, 3)}));
    EXPECT_EQ(Portion(2), Handles{});
    EXPECT_EQ(Portion(2), Handles{});
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);

    // A new search starts from the beginning again.
    EXPECT_EQ(FindAll(t, 3).size(), 5u);
}

TEST_F(SearchCursorTest, CapacityFromTheCallerSizesNothing)
{
    Start();
    Tmpl t;
    t.Class(CKO_PUBLIC_KEY);
    ASSERT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), CKR_OK);
    // A capacity far beyond the array is only a bound: the five public keys
    // land in the first five slots and nothing past them is touched.
    std::vector<CK_OBJECT_HANDLE> v(8, 0xEEEEEEEE);
    CK_ULONG ulCount = 0;
    ASSERT_EQ(p11->C_FindObjects(m_hSession, v.data(), ~0UL, &ulCount), CKR_OK);
    ASSERT_EQ(ulCount, 5u);
    EXPECT_EQ(v[0], ObjectHandle(CKO_PUBLIC_KEY, 2, 1));
    EXPECT_EQ(v[4], ObjectHandle(CKO_PUBLIC_KEY, 1, 3));
    EXPECT_EQ(v[5], 0xEEEEEEEEUL);
    EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
}

}  // namespace
