// A token folder "T" in a throwaway home and raw access to a container's
// file (crafted container bytes: FileBytes in tests/support).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "core/storage/Container.h"
#include "core/storage/StoragePath.h"
#include "support/TestBytes.h"

// SHA-1 of "abc": the file name of the container named abc.
constexpr const char* kAbcFileName = "a9993e364706816aba3e25717850c26c9cd0d89d";

inline const unsigned char* Ptr(const std::string& str)
{
    return reinterpret_cast<const unsigned char*>(str.data());
}

class ContainerFixture : public StorageFixture {
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        char* pszTokenPath = nullptr;
        ASSERT_EQ(GetRealTokenPath("T", &pszTokenPath), 0u);
        m_strTokenPath = pszTokenPath;
        delete[] pszTokenPath;
        std::filesystem::create_directories(m_strTokenPath);
    }

    std::string PathOf(const std::string& strFileName) const { return m_strTokenPath + "/" + strFileName; }
    std::string AbcPath() const { return PathOf(kAbcFileName); }

    // A field read back as bytes; "<untouched>" when the call left the out
    // arguments as they were, "<error>" when it failed.
    static std::string Read(Container& container, int nKeyUsage, int nType)
    {
        unsigned char* pbData = reinterpret_cast<unsigned char*>(&kSentinel);
        int nSize = -1;
        if (container.ReadFileInfo(nKeyUsage, &pbData, &nSize, nType) != 0) {
            return "<error>";
        }
        if (pbData == reinterpret_cast<unsigned char*>(&kSentinel)) {
            return nSize == -1 ? "<untouched>" : (nSize == 0 ? "" : "<size without data>");
        }
        if (pbData == nullptr) {
            return nSize == 0 ? "<null>" : "<null with size>";
        }
        std::string str(reinterpret_cast<char*>(pbData), static_cast<size_t>(nSize));
        delete[] pbData;
        return str;
    }

    static RESULT Write(Container& container, int nKeyUsage, const std::string& strValue, int nType, bool bFlush)
    {
        return container.WriteFileInfo(nKeyUsage, strValue.empty() ? nullptr : Ptr(strValue),
                                       static_cast<int>(strValue.size()), nType, bFlush);
    }

    std::string m_strTokenPath;

private:
    static inline char kSentinel = 0;
};
