/*
 * Converts between bytes and Base64 text in the standard alphabet. Encoding writes through
 * BoundedWriter, which never writes past the caller's capacity and records an overrun instead.
 * Output is split into 76-character lines joined by CR LF unless BASE64_FLAG_NOCRLF is set, and
 * padded with '=' unless BASE64_FLAG_NOPAD is set. Decoding skips every byte outside the alphabet
 * and can also just count its output. Base64EncodeEx and Base64DecodeEx allocate the result with
 * array new, report each step through TraceStep and hand the block to the caller for delete[].
 */
#include "core/encoding/Base64.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Indexed by a 6-bit value, 0 to 63; DecodeChar is its inverse.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kGroupsPerLine = 19;  // 76 characters from 57 bytes
// 57 input bytes fill one full output line.
constexpr int kBytesPerLine = kGroupsPerLine * 3;

// 6-bit value of an alphabet character, -1 for every other byte.
int DecodeChar(unsigned char byChar)
{
    // For example, 'a' gives 26 and '0' gives 52.
    if (byChar >= 'A' && byChar <= 'Z') return byChar - 'A';
    if (byChar >= 'a' && byChar <= 'z') return byChar - 'a' + 26;
    if (byChar >= '0' && byChar <= '9') return byChar - '0' + 52;
    if (byChar == '+') return 62;
    if (byChar == '/') return 63;
    return -1;
}

// Appends characters to a buffer of fixed capacity; a write past it only
// marks the writer failed.
class BoundedWriter {
public:
    BoundedWriter(char* pszDest, int64_t nCapacity) : m_pszDest(pszDest), m_nCapacity(nCapacity) {}
    void Put(char chValue)
    {
        if (m_nCount >= m_nCapacity) {
            m_bOverrun = true;
            return;
        }
        m_pszDest[m_nCount++] = chValue;
    }
    void PutGroup(uint32_t nValue, int nChars)
    {
        for (int i = 0; i < nChars; ++i) {
            // Emits the top nChars sextets of a 24-bit value, most significant first. With nChars
            // 2 it takes bits 23..18 and 17..12, which is how a one-byte tail becomes two
            // characters.
            Put(kAlphabet[(nValue >> (18 - 6 * i)) & 0x3F]);
        }
    }
    // Withdrawn characters are zeroed so the text always ends at its count.
    void Withdraw(int64_t nChars)
    {
        // Stops early at an empty buffer, so withdrawing more than was written is harmless.
        for (; nChars > 0 && m_nCount > 0; --nChars) {
            m_pszDest[--m_nCount] = '\0';
        }
    }
    int64_t Count() const { return m_nCount; }
    bool Overrun() const { return m_bOverrun; }

private:
    char* m_pszDest;
    int64_t m_nCapacity;
    int64_t m_nCount = 0;
    bool m_bOverrun = false;
};

bool Base64Encode(const unsigned char* pbySrc, int nSrcLen, char* pszDest, int* pnDestLen, int nFlags)
{
    if (pbySrc == nullptr || pszDest == nullptr || pnDestLen == nullptr || nSrcLen < 0) {
        return false;
    }
    // The writer's capacity stays the real bound; this only refuses buffers that are too small up
    // front.
    if (*pnDestLen < Base64EncodeGetRequiredLength(nSrcLen, nFlags)) {
        return false;
    }
    const bool bLineBreaks = (nFlags & BASE64_FLAG_NOCRLF) == 0;
    BoundedWriter writer(pszDest, *pnDestLen);
    const int nGroups = nSrcLen / 3;
    // There is one more slot than full lines. The last slot holds nGroups % 19 groups; tail bytes
    // are not part of any group. For 4 bytes, nGroups is 1 and nSlots is 1.
    const int nSlots = nSrcLen / kBytesPerLine + 1;
    const unsigned char* pbyRead = pbySrc;
    for (int nSlot = 0; nSlot < nSlots; ++nSlot) {
        int nSlotGroups = nSlot < nSlots - 1 ? kGroupsPerLine : nGroups % kGroupsPerLine;
        for (int g = 0; g < nSlotGroups; ++g) {
            uint32_t nValue = (uint32_t(pbyRead[0]) << 16) | (uint32_t(pbyRead[1]) << 8) | pbyRead[2];
            pbyRead += 3;
            writer.PutGroup(nValue, 4);
        }
        if (bLineBreaks) {
            writer.Put('\r');
            writer.Put('\n');
        }
    }
    // Takes back the CR LF written after the final slot, but not when nothing was written.
    if (bLineBreaks && writer.Count() != 0) {
        writer.Withdraw(2);
    }
    // For 4 bytes, the slot wrote 4 characters and its CR LF was withdrawn. The 1-byte tail then
    // adds 2 characters and "==", for a count of 8.
    int nRest = nSrcLen % 3;
    if (nRest != 0) {
        uint32_t nValue = uint32_t(pbyRead[0]) << 16;
        if (nRest == 2) {
            nValue |= uint32_t(pbyRead[1]) << 8;
        }
        writer.PutGroup(nValue, nRest + 1);
        if ((nFlags & BASE64_FLAG_NOPAD) == 0) {
            for (int i = nRest; i < 3; ++i) {
                writer.Put('=');
            }
        }
    }
    // Any overrun fails the whole call, and *pnDestLen changes only on success.
    if (writer.Overrun()) {
        return false;
    }
    *pnDestLen = static_cast<int>(writer.Count());
    return true;
}

// Also a length query: with no destination or too little room the bytes
// are counted, not stored, and the result is false.
bool Base64Decode(const char* pszSrc, int nSrcLen, unsigned char* pbyDest, int* pnDestLen)
{
    if (pszSrc == nullptr || pnDestLen == nullptr) {
        return false;
    }
    // A negative capacity counts as 0.
    const int64_t nCapacity = *pnDestLen > 0 ? *pnDestLen : 0;
    // With no destination, the flag is set from the start, so bytes are only counted.
    bool bOverflow = pbyDest == nullptr;
    int64_t nWritten = 0;
    const unsigned char* pbyRead = reinterpret_cast<const unsigned char*>(pszSrc);
    const unsigned char* pbyEnd = pbyRead + (nSrcLen > 0 ? nSrcLen : 0);
    // Decoding stops at the end of the input or at its first NUL byte.
    while (pbyRead < pbyEnd && *pbyRead != 0) {
        uint32_t nBits = 0;
        int nChars = 0;
        // Bytes outside the alphabet, including '=', CR and LF, are consumed without counting, so
        // a group may span them.
        while (nChars < 4 && pbyRead < pbyEnd) {
            int nValue = DecodeChar(*pbyRead++);
            if (nValue < 0) {
                continue;
            }
            nBits = (nBits << 6) | static_cast<uint32_t>(nValue);
            ++nChars;
        }
        // Four characters give 3 bytes, three give 2, two give 1, and a lone character gives 0.
        int nBytes = nChars * 6 / 8;
        // Once set, the flag stays set; later groups are still counted into nWritten.
        if (nWritten + nBytes > nCapacity) {
            bOverflow = true;
        }
        if (!bOverflow) {
            for (int i = 0; i < nBytes; ++i) {
                // With nChars 3, nBits holds 18 bits and the shifts are 10 and 2. The cast keeps
                // the low 8 bits of each.
                pbyDest[nWritten + i] = static_cast<unsigned char>(nBits >> (nChars * 6 - 8 * (i + 1)));
            }
        }
        nWritten += nBytes;
    }
    *pnDestLen = nWritten > INT_MAX ? INT_MAX : static_cast<int>(nWritten);
    return !bOverflow;
}

}  // namespace

int64_t Base64EncodeGetRequiredLength(int nSrcLen, int nFlags)
{
    if (nSrcLen < 0) {
        return -1;
    }
    // For 4 bytes with default flags: 4*4/3 = 5, plus 4%3 = 6, rounded up to 8, plus 2 for one
    // line break = 10. The encoder then writes 8.
    int64_t nRequired = static_cast<int64_t>(nSrcLen) * 4 / 3;
    if ((nFlags & BASE64_FLAG_NOPAD) == 0) {
        nRequired += nSrcLen % 3;
    }
    int64_t nLines = nRequired / 76;
    int64_t nLineRest = nRequired % 76;
    // A partial last line is rounded up to a whole group of 4 characters.
    if (nLineRest != 0 && nLineRest % 4 != 0) {
        nRequired += 4 - nLineRest % 4;
    }
    if ((nFlags & BASE64_FLAG_NOCRLF) == 0) {
        // One CR LF pair is counted per full line, plus one more.
        nRequired += 2 * (nLines + 1);
    }
    return nRequired;
}

RESULT Base64EncodeEx(const unsigned char* pbyData, int nDataLen, unsigned char** ppbyOut, int& nOutLen,
                      int nFlags)
{
    const char* const kFn = "Base64EncodeEx";
    if (ppbyOut == nullptr) {
        TraceStepFailed(kFn, "Check ppbyOut", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    // The text and its terminator must be countable in an int.
    int64_t nRequired = Base64EncodeGetRequiredLength(nDataLen, nFlags);
    if (nRequired < 0 || nRequired >= INT_MAX) {
        TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    TraceStepSuccess(kFn, "Check buffer size");
    // Null data is checked only after the length check.
    if (pbyData == nullptr) {
        TraceStepFailed(kFn, "Base64Encode", E_FAIL);
        return E_FAIL;
    }
    // The extra zeroed byte keeps a NUL after the text, since the text is never longer than
    // nRequired.
    unsigned char* pbyText = new (std::nothrow) unsigned char[nRequired + 1]();
    if (pbyText == nullptr) {
        TraceStepFailed(kFn, "New buffer", E_FAIL);
        return E_FAIL;
    }
    TraceStepSuccess(kFn, "New buffer");
    // Passed in as the capacity; comes back as the count actually written.
    int nLength = static_cast<int>(nRequired);
    if (!Base64Encode(pbyData, nDataLen, reinterpret_cast<char*>(pbyText), &nLength, nFlags)) {
        delete[] pbyText;
        TraceStepFailed(kFn, "Base64Encode", E_FAIL);
        return E_FAIL;
    }
    TraceStepSuccess(kFn, "Base64Encode");
    TRACE(QYRA_LOG_INFO, "Base64 Encoded data length:%d", nLength);
    *ppbyOut = pbyText;
    nOutLen = nLength;
    return 0;
}

RESULT Base64DecodeEx(const unsigned char* pbyText, int nTextLen, unsigned char** ppbyOut, int& nOutLen)
{
    const char* const kFn = "Base64DecodeEx";
    if (ppbyOut == nullptr) {
        TraceStepFailed(kFn, "Check ppbyOut", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    // A zero or negative length fails before the null check.
    if (nTextLen <= 0) {
        TraceStepFailed(kFn, "Base64DecodeGetRequiredLength", E_FAIL);
        return E_FAIL;
    }
    TraceStepSuccess(kFn, "Base64DecodeGetRequiredLength");
    if (pbyText == nullptr) {
        TraceStepFailed(kFn, "Base64Decode", E_FAIL);
        return E_FAIL;
    }
    // Four characters give at most three bytes, so the text's own length is
    // always room enough.
    unsigned char* pbyData = new (std::nothrow) unsigned char[nTextLen]();
    if (pbyData == nullptr) {
        TraceStepFailed(kFn, "New buffer", E_FAIL);
        return E_FAIL;
    }
    TraceStepSuccess(kFn, "New buffer");
    // Passed in as the capacity; comes back as the decoded byte count.
    int nLength = nTextLen;
    if (!Base64Decode(reinterpret_cast<const char*>(pbyText), nTextLen, pbyData, &nLength)) {
        delete[] pbyData;
        TraceStepFailed(kFn, "Base64Decode", E_FAIL);
        return E_FAIL;
    }
    TraceStepSuccess(kFn, "Base64Decode");
    TRACE(QYRA_LOG_INFO, "Base64 Decoded data length:%d", nLength);
    *ppbyOut = pbyData;
    nOutLen = nLength;
    return 0;
}
