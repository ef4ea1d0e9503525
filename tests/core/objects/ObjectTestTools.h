// Shared pieces of the key and data object tests: a token folder "T" in a
// throwaway home with the cipher library up, raw files, and the openssl
// command line as the independent reference.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../crypto/CipherTestTools.h"
#include "../storage/ContainerTestTools.h"
#include "core/crypto/Cipher.h"
#include "core/storage/FileSimple.h"

inline Bytes ReadBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& strPath, const Bytes& vtrData)
{
    std::ofstream file(strPath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(vtrData.data()), static_cast<std::streamsize>(vtrData.size()));
}

// Runs a shell command; true when it exits with status 0.
inline bool Shell(const std::string& strCommand)
{
    return std::system(strCommand.c_str()) == 0;
}

// Takes over a block handed out by the core (array new).
inline Bytes TakeBlock(uint8_t* pbyData, int nSize)
{
    Bytes vtrOut;
    if (pbyData != nullptr && nSize > 0) {
        vtrOut.assign(pbyData, pbyData + nSize);
    }
    delete[] pbyData;
    return vtrOut;
}

// A PKCS#11 length that an unchecked narrowing to int would turn into 16.
constexpr long kLengthAboveIntMax = 0x100000010L;

// Failing the replace write of the next saves, until reset.
inline RESULT FailingWrite(const char*, const char*)
{
    return CKR_GENERAL_ERROR;
}

class ObjectFixture : public ContainerFixture {
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    }
    void TearDown() override
    {
        SetWriteFileSimpleHook(nullptr);
        Cipher::CipherUninitialize();
        ContainerFixture::TearDown();
    }

    // A field of the container file "name" of token "T" as a fresh object
    // parses it now.
    static std::string OnDisk(const char* pszContainerName, int nKeyUsage, int nType)
    {
        Container* pContainer = Container::CreateRegisteredContainer("T", pszContainerName, true);
        if (pContainer == nullptr) {
            return "<unreadable>";
        }
        std::string strValue = Read(*pContainer, nKeyUsage, nType);
        delete pContainer;
        return strValue;
    }
};
