/*
 * Compares two zero-terminated texts. It first tests for exact byte equality. When case is ignored
 * and both texts are well-formed UTF-8, it then walks both texts byte by byte and folds only ASCII
 * letters. IsValidUtf8 decides whether that folding walk may run, and FoldAscii folds each byte.
 */
#include "core/token/StringMatch.h"

#include <cstring>

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUtf8(const unsigned char* pby)
{
    while (*pby != 0) {
        const unsigned char c = *pby;
        int nMore = 0;
        unsigned char byMin = 0x80;
        unsigned char byMax = 0xBF;
        if (c < 0x80) {
            ++pby;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            nMore = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            nMore = 2;
            // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall to the else branch. The first
            // continuation byte gets a narrower range: after 0xE0 it must be 0xA0 to 0xBF (no
            // overlong forms), after 0xED 0x80 to 0x9F (no surrogates), and after 0xF4 0x80 to
            // 0x8F (nothing above U+10FFFF).
            byMin = c == 0xE0 ? 0xA0 : 0x80;
            byMax = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            nMore = 3;
            byMin = c == 0xF0 ? 0x90 : 0x80;
            byMax = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        ++pby;
        for (int i = 0; i < nMore; ++i, ++pby) {
            const unsigned char byLow = i == 0 ? byMin : 0x80;
            const unsigned char byHigh = i == 0 ? byMax : 0xBF;
            // A terminator inside a sequence is below 0x80 and fails this range check, so the walk
            // never reads past the end of the text.
            if (*pby < byLow || *pby > byHigh) {
                return false;
            }
        }
    }
    return true;
}

unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

bool CheckStringIsMatch(const char* pszA, const char* pszB, bool bCaseInsensitive)
{
    if (pszA == nullptr || pszB == nullptr) {
        return pszA == pszB;
    }
    if (strcmp(pszA, pszB) == 0) {
        return true;
    }
    const unsigned char* pbyA = reinterpret_cast<const unsigned char*>(pszA);
    const unsigned char* pbyB = reinterpret_cast<const unsigned char*>(pszB);
    if (!bCaseInsensitive || !IsValidUtf8(pbyA) || !IsValidUtf8(pbyB)) {
        return false;
    }
    // Bytes of multi-byte sequences are never ASCII, so folding byte by
    // byte touches letters only.
    for (;; ++pbyA, ++pbyB) {
        if (FoldAscii(*pbyA) != FoldAscii(*pbyB)) {
            return false;
        }
        // The folded bytes were equal and only 0 folds to 0, so both texts end here together.
        // "Key" and "KEY" reach this point after three letters.
        if (*pbyA == 0) {
            return true;
        }
    }
}
