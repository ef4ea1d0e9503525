// Minimal DER INTEGERs from unsigned big-endian bytes.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/token/Asn1Integer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Leading zero bytes are dropped down to one, and a 0x00 goes back in front when the first byte
// left has its top bit set, because DER reads that bit as a sign. For example, {00 00 80 01} loses
// both zeros, then gains one for the 0x80, which gives 02 03 00 80 01. All zeros give a single 00.
TEST(Asn1IntegerTest, EncodesMinimalPositiveIntegers)
{
    struct Case {
        Bytes vtrIn;
        Bytes vtrOut;
    } aCases[] = {
        {{0x01}, {0x02, 0x01, 0x01}},
        {{0x00, 0x01}, {0x02, 0x01, 0x01}},
        {{0x80}, {0x02, 0x02, 0x00, 0x80}},
        {{0x00, 0x00, 0x80, 0x01}, {0x02, 0x03, 0x00, 0x80, 0x01}},
        {{0x00, 0x7F}, {0x02, 0x01, 0x7F}},
        {{0x00}, {0x02, 0x01, 0x00}},
        {{0x00, 0x00, 0x00}, {0x02, 0x01, 0x00}},
        {{0xFF, 0x00}, {0x02, 0x03, 0x00, 0xFF, 0x00}},
    };
    for (const Case& c : aCases) {
        unsigned char* pbyOut = nullptr;
        int nOut = 0;
        ASSERT_EQ(ComposeASN1Integer(c.vtrIn.data(), static_cast<long>(c.vtrIn.size()), &pbyOut, &nOut), 0u);
        EXPECT_EQ(Bytes(pbyOut, pbyOut + nOut), c.vtrOut);
        delete[] pbyOut;
    }
    // 32 bytes with the top bit set: the longest r or s of a signature.
    Bytes vtrTop(32, 0xA5);
    unsigned char* pbyOut = nullptr;
    int nOut = 0;
    ASSERT_EQ(ComposeASN1Integer(vtrTop.data(), 32, &pbyOut, &nOut), 0u);
    // 32 bytes plus the 0x00 pad make a 33-byte content; the tag and length bytes bring the total
    // to 35.
    EXPECT_EQ(nOut, 35);
    delete[] pbyOut;
}

TEST(Asn1IntegerTest, RefusesBadArguments)
{
    const unsigned char aby[1] = {1};
    unsigned char* pbyOut = nullptr;
    int nOut = 7;
    EXPECT_EQ(ComposeASN1Integer(nullptr, 1, &pbyOut, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ComposeASN1Integer(aby, 0, &pbyOut, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ComposeASN1Integer(aby, -1, &pbyOut, &nOut), ERROR_INVALID_PARAMETER);
    // The output length is an int, so an input longer than INT_MAX is refused.
    EXPECT_EQ(ComposeASN1Integer(aby, static_cast<long>(INT_MAX) + 1, &pbyOut, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ComposeASN1Integer(aby, 1, nullptr, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ComposeASN1Integer(aby, 1, &pbyOut, nullptr), ERROR_INVALID_PARAMETER);
    // Each refusal leaves both out arguments as they were.
    EXPECT_EQ(pbyOut, nullptr);
    EXPECT_EQ(nOut, 7);
}

}  // namespace
