// Name comparison: exact bytes, ASCII letters folded on request, and
// nothing else folded or normalised.
#include <gtest/gtest.h>

#include "core/token/StringMatch.h"

namespace {

TEST(StringMatchTest, ComparesBytesAndFoldsAsciiLettersOnly)
{
    struct Case {
        const char* pszA;
        const char* pszB;
        bool bSensitive;
        bool bInsensitive;
    };
    const Case kCases[] = {
        {nullptr, nullptr, true, true},
        {"CN=a", nullptr, false, false},
        {nullptr, "", false, false},
        {"", "", true, true},
        {"CN=Alice", "CN=Alice", true, true},
        {"CN=Alice", "cn=ALICE", false, true},
        {"CN=Alice", "CN=Alic", false, false},
        {"CN=Alice", "CN=Alice ", false, false},
        {"CN=@[`{", "CN=`{@[", false, false},         // neighbours of the letters are no letters
        {"\xC3\x89mile", "\xC3\xA9mile", false, false},  // É and é: not ASCII, not folded
        {"\xE5\xBC\xA0\xE4\xB8\x89 A", "\xE5\xBC\xA0\xE4\xB8\x89 a", false, true},
        {"\xC3\x28 A", "\xC3\x28 a", false, false},    // not UTF-8: same bytes only
        {"\xC3\x28 A", "\xC3\x28 A", true, true},
        {"\xC0\xAF" "A", "\xC0\xAF" "a", false, false},  // overlong form
        {"\xED\xA0\x80" "A", "\xED\xA0\x80" "a", false, false},  // surrogate
        {"\xF4\x90\x80\x80" "A", "\xF4\x90\x80\x80" "a", false, false},  // above U+10FFFF
        {"\xE4\xB8" "A", "\xE4\xB8" "a", false, false},  // cut sequence
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.pszA ? c.pszA : "(null)") << " / " << (c.pszB ? c.pszB : "(null)"));
        EXPECT_EQ(CheckStringIsMatch(c.pszA, c.pszB, false), c.bSensitive);
        EXPECT_EQ(CheckStringIsMatch(c.pszA, c.pszB, true), c.bInsensitive);
        EXPECT_EQ(CheckStringIsMatch(c.pszB, c.pszA, true), c.bInsensitive);
    }
}

}  // namespace
