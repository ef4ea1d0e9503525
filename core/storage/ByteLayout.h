// Byte layout shared by the token file and the container file: every
// integer is 32-bit little-endian.  ByteWriter fills a buffer sized
// beforehand; ByteReader never reads past the end of its image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Example: bytes 01 02 00 00 read as 0x00000201 = 513.
inline uint32_t ReadLE32(const unsigned char* pbyAt)
{
    return static_cast<uint32_t>(pbyAt[0]) | (static_cast<uint32_t>(pbyAt[1]) << 8) |
           (static_cast<uint32_t>(pbyAt[2]) << 16) | (static_cast<uint32_t>(pbyAt[3]) << 24);
}

inline void WriteLE32(unsigned char* pbyAt, uint32_t ulValue)
{
    pbyAt[0] = static_cast<unsigned char>(ulValue);
    pbyAt[1] = static_cast<unsigned char>(ulValue >> 8);
    pbyAt[2] = static_cast<unsigned char>(ulValue >> 16);
    pbyAt[3] = static_cast<unsigned char>(ulValue >> 24);
}

class ByteWriter {
public:
    explicit ByteWriter(unsigned char* pbyBuffer) : m_pbyBuffer(pbyBuffer) {}

    // No bounds check: the caller must have sized the buffer for every byte and integer written. A
    // zero-size put leaves pData unread.
    void PutBytes(const void* pData, size_t nSize)
    {
        if (nSize != 0) {
            memcpy(m_pbyBuffer + m_nOffset, pData, nSize);
            m_nOffset += nSize;
        }
    }
    void PutU32(uint32_t ulValue)
    {
        WriteLE32(m_pbyBuffer + m_nOffset, ulValue);
        m_nOffset += 4;
    }
    // The count of bytes written so far, which callers can compare with the size they allocated.
    size_t Offset() const { return m_nOffset; }

private:
    unsigned char* m_pbyBuffer;
    size_t m_nOffset = 0;
};

class ByteReader {
public:
    ByteReader(const unsigned char* pbyData, size_t nSize) : m_pbyData(pbyData), m_nSize(nSize) {}

    bool ReadU32(uint32_t& ulValue)
    {
        if (!Has(4)) {
            return false;
        }
        ulValue = ReadLE32(m_pbyData + m_nPos);
        m_nPos += 4;
        return true;
    }
    // Written as a subtraction so a huge nLen cannot overflow; it relies on m_nPos staying within
    // m_nSize.
    bool Has(size_t nLen) const { return m_nSize - m_nPos >= nLen; }
    const unsigned char* Here() const { return m_pbyData + m_nPos; }
    // Unchecked: callers confirm Has(nLen) first, since Has assumes m_nPos never passes m_nSize.
    void Skip(size_t nLen) { m_nPos += nLen; }

private:
    const unsigned char* m_pbyData;
    size_t m_nSize;
    size_t m_nPos = 0;
};
