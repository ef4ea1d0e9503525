// The loaded module on a throwaway key set, with tokens and container
// files laid out beforehand by the token core of this test program.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage/Container.h"
#include "support/ModuleFixture.h"
#include "support/TestBytes.h"
#include "support/TokenFiles.h"

inline std::string Field(const unsigned char* pby, size_t n) { return std::string(reinterpret_cast<const char*>(pby), n); }

inline bool AllBytesAre(const void* p, size_t n, uint8_t by)
{
    const auto* pby = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (pby[i] != by) return false;
    }
    return true;
}

inline std::string Padded(const std::string& str, size_t nWidth) { return str + std::string(nWidth - str.size(), ' '); }

class SlotsFixture : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        PushModuleSettings();
    }

    std::string KeySet() const { return KeySetPath(m_home.BaseFolder()); }
    std::string TokenFolder(const std::string& strToken) const { return TokenPath(m_home.BaseFolder(), strToken); }

    // A token on disk as the module makes one, with its own label.
    void MakeToken(const std::string& strName, const char* pszLabel) const
    {
        ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), strName, pszLabel));
    }

    // nCount empty data container files named c0, c1, ...
    void MakeContainerFiles(const std::string& strToken, int nCount) const
    {
        for (int i = 0; i < nCount; ++i) {
            const std::string strName = "c" + std::to_string(i);
            char* pszLegal = nullptr;
            ASSERT_EQ(Container::GetLegalContainerName(strName.c_str(), &pszLegal), 0u);
            std::ofstream(TokenFolder(strToken) + "/" + pszLegal, std::ios::binary)
                << FileBytes().EmptyData(strName).Str();
            delete[] pszLegal;
        }
    }

    Bytes ConfigOf(const std::string& strToken) const { return ReadTokenFile(m_home.BaseFolder(), strToken); }
    // A 32-bit field of the token file at an offset behind the name.
    uint32_t ConfigNumber(const std::string& strToken, size_t nOffset) const
    {
        return TokenFileNumber(m_home.BaseFolder(), strToken, nOffset);
    }

    std::vector<CK_SLOT_ID> SlotList(CK_BBOOL bPresent = CK_TRUE)
    {
        CK_ULONG n = 0;
        EXPECT_EQ(p11->C_GetSlotList(bPresent, nullptr, &n), CKR_OK);
        std::vector<CK_SLOT_ID> v(n);
        EXPECT_EQ(p11->C_GetSlotList(bPresent, v.data(), &n), CKR_OK);
        v.resize(n);
        return v;
    }
    std::string TokenLabel(CK_SLOT_ID slot)
    {
        CK_TOKEN_INFO info;
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK) {
            return "<error>";
        }
        return Field(info.label, sizeof(info.label));
    }
};
