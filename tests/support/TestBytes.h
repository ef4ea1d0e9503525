// Byte helpers of the tests: hex text, little-endian numbers in byte
// vectors, and FileBytes, a builder for crafted container files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/Container.h"

using Bytes = std::vector<uint8_t>;

// Takes an array-new text or block handed out by the core and releases it.
inline std::string TakeText(char* pszText)
{
    std::string strText = pszText != nullptr ? pszText : "";
    delete[] pszText;
    return strText;
}

inline Bytes TakeBytes(unsigned char* pbyData, int nSize)
{
    Bytes vtrData(pbyData, pbyData + nSize);
    delete[] pbyData;
    return vtrData;
}

inline Bytes FromHex(const std::string& strHex)
{
    Bytes vtrOut;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        vtrOut.push_back(static_cast<uint8_t>(std::stoul(strHex.substr(i, 2), nullptr, 16)));
    }
    return vtrOut;
}

inline std::string ToHex(const uint8_t* pbyData, size_t nLen)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strOut;
    for (size_t i = 0; i < nLen; ++i) {
        strOut += kDigits[pbyData[i] >> 4];
        strOut += kDigits[pbyData[i] & 0x0F];
    }
    return strOut;
}

inline std::string ToHex(const Bytes& vtrData)
{
    return ToHex(vtrData.data(), vtrData.size());
}

inline Bytes BytesOf(const std::string& strText)
{
    return Bytes(strText.begin(), strText.end());
}

// The 32-bit little-endian number at nAt; ~0 when it runs past the end.
inline uint32_t LE32(const Bytes& v, size_t nAt)
{
    if (nAt > v.size() || v.size() - nAt < 4) {
        return ~0u;
    }
    return v[nAt] | (v[nAt + 1] << 8) | (v[nAt + 2] << 16) | (static_cast<uint32_t>(v[nAt + 3]) << 24);
}

inline void PutLE32(Bytes& v, uint32_t ul)
{
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(ul >> (8 * i)));
    }
}

inline void SetLE32(Bytes& v, size_t nAt, uint32_t ul)
{
    for (int i = 0; i < 4; ++i) {
        v[nAt + i] = static_cast<uint8_t>(ul >> (8 * i));
    }
}

// Little-endian container bytes, built record by record.
class FileBytes {
public:
    FileBytes& U32(uint32_t uValue)
    {
        for (int i = 0; i < 4; ++i) {
            m_str += static_cast<char>((uValue >> (8 * i)) & 0xFF);
        }
        return *this;
    }
    FileBytes& Raw(const std::string& str)
    {
        m_str += str;
        return *this;
    }
    // Magic, kind, N = name length + 1, the name with its NUL.
    FileBytes& Header(uint32_t uKind, const std::string& strName)
    {
        Raw(std::string("\x44\x00\xDD\x07\x00\x00\x03\x00", 8));
        U32(uKind).U32(static_cast<uint32_t>(strName.size() + 1));
        return Raw(strName).Raw(std::string(1, '\0'));
    }
    FileBytes& Record(uint32_t uTag, const std::string& strValue)
    {
        return U32(uTag).U32(static_cast<uint32_t>(strValue.size())).Raw(strValue);
    }
    FileBytes& Number(uint32_t uTag, uint32_t uValue) { return U32(uTag).U32(4).U32(uValue); }
    // One key pair as the writer lays it out, all fields empty.
    FileBytes& EmptyPair(uint32_t uKeySpec)
    {
        U32(SEQUENCEID_CONTAINER).U32(132).Number(SEQUENCEID_KEYUSAGE, uKeySpec);
        for (uint32_t uTag = SEQUENCEID_ALGORITHM; uTag <= SEQUENCEID_CERTIFICATE_FLAG; ++uTag) {
            Number(uTag, 0);
        }
        for (uint32_t uTag = SEQUENCEID_PRIVATEKEY_LABEL; uTag <= SEQUENCEID_CERTIFICATE; ++uTag) {
            Record(uTag, "");
        }
        return *this;
    }
    // A data container named strName with every field empty.
    FileBytes& EmptyData(const std::string& strName)
    {
        Header(0, strName).Number(SEQUENCEID_DATA_FLAG, 0);
        for (uint32_t uTag :
             {SEQUENCEID_DATA_LABEL, SEQUENCEID_DATA_APPLICATION, SEQUENCEID_DATA_OID, SEQUENCEID_DATA_VALUE}) {
            Record(uTag, "");
        }
        return *this;
    }
    const std::string& Str() const { return m_str; }

private:
    std::string m_str;
};

inline std::string Le32(uint32_t uValue)
{
    return FileBytes().U32(uValue).Str();
}
