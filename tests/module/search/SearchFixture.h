// The loaded module on a key set written by the core: the object search as
// an application uses it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/token/Records.h"
#include "core/token/VendorDefines.h"
#include "support/KeySetWriter.h"
#include "support/ModuleFixture.h"

constexpr const char* kSearchPIN = "908172";

// A template that owns its values; copies own theirs.
class Tmpl {
public:
    Tmpl& Ulong(CK_ATTRIBUTE_TYPE ulType, CK_ULONG ulValue) { return Raw(ulType, &ulValue, sizeof(ulValue)); }
    Tmpl& Bool(CK_ATTRIBUTE_TYPE ulType, CK_BBOOL byValue) { return Raw(ulType, &byValue, 1); }
    Tmpl& Text(CK_ATTRIBUTE_TYPE ulType, const std::string& str) { return Raw(ulType, str.data(), str.size()); }
    Tmpl& Bytes(CK_ATTRIBUTE_TYPE ulType, const std::vector<uint8_t>& v) { return Raw(ulType, v.data(), v.size()); }
    Tmpl& Class(CK_OBJECT_CLASS ulClass) { return Ulong(CKA_CLASS, ulClass); }
    Tmpl& Raw(CK_ATTRIBUTE_TYPE ulType, const void* pValue, CK_ULONG ulLen)
    {
        const auto* p = static_cast<const uint8_t*>(pValue);
        m_vtrItems.push_back({ulType, std::vector<uint8_t>(p, p + ulLen), false, nullptr, 0});
        return *this;
    }
    // An attribute exactly as given, pointer and length.
    Tmpl& Pointer(CK_ATTRIBUTE_TYPE ulType, void* pValue, CK_ULONG ulLen)
    {
        m_vtrItems.push_back({ulType, {}, true, pValue, ulLen});
        return *this;
    }
    CK_ATTRIBUTE* data()
    {
        m_vtrAttributes.clear();
        for (Item& item : m_vtrItems) {
            if (item.bAsGiven) {
                m_vtrAttributes.push_back({item.ulType, item.pValue, item.ulLen});
            } else {
                m_vtrAttributes.push_back(
                    {item.ulType, item.vtrValue.empty() ? nullptr : item.vtrValue.data(), item.vtrValue.size()});
            }
        }
        return m_vtrAttributes.data();
    }
    CK_ULONG size() const { return m_vtrItems.size(); }

private:
    struct Item {
        CK_ATTRIBUTE_TYPE ulType;
        std::vector<uint8_t> vtrValue;
        bool bAsGiven;
        void* pValue;
        CK_ULONG ulLen;
    };
    std::vector<Item> m_vtrItems;
    std::vector<CK_ATTRIBUTE> m_vtrAttributes;
};

// The handle of an object of slot 1.
constexpr CK_OBJECT_HANDLE ObjectHandle(CK_OBJECT_CLASS ulClass, CK_ULONG ulSpec, CK_ULONG ulPosition)
{
    return 0x01000000UL | (ulClass << 20) | (ulSpec << 16) | ulPosition;
}

using Handles = std::vector<CK_OBJECT_HANDLE>;

class SearchFixture : public ModuleFixture {
protected:
    // Containers in the order the token lists them (their file names sort so):
    // "abc" RSA with both pairs, "sm2box" SM2 with the exchange pair only,
    // "both" SM2 with both pairs; each pair with its certificate.
    static std::vector<KeySetContainer> FullKeySet()
    {
        return {{"abc", KEY_TYPE_RSA, true, true, true},
                {"sm2box", KEY_TYPE_SM2, false, true, true},
                {"both", KEY_TYPE_SM2, true, true, true}};
    }

    // Writes the key set, initialises the module and opens a read-only
    // session on slot 1.
    void Start(const std::vector<KeySetContainer>& vtrContainers = FullKeySet())
    {
        WriteKeySet(m_home.BaseFolder(), vtrContainers, &m_vtrWritten);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        m_hSession = Open();
    }
    // Overwrites a field of a written container while the module is down,
    // then starts it again with a fresh session.
    void Damage(const std::string& strName, int nKeySpec, int nType, const std::vector<uint8_t>& vtrData)
    {
        ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        OverwriteContainerField(strName, nKeySpec, nType, vtrData);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        m_hSession = Open();
    }
    CK_SESSION_HANDLE Open(CK_FLAGS ulFlags = CKF_SERIAL_SESSION)
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(1, ulFlags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    void LogIn(CK_SESSION_HANDLE h)
    {
        std::string strPIN(kSearchPIN);
        ASSERT_EQ(p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
                  CKR_OK);
    }

    // One whole search as clients run it: init, portions of ulMax until an
    // empty one, final.
    Handles FindAll(Tmpl& t, CK_ULONG ulMax = 10, CK_SESSION_HANDLE h = 0)
    {
        h = h != 0 ? h : m_hSession;
        Handles vtrFound;
        EXPECT_EQ(p11->C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
        for (int nGuard = 0; nGuard < 100; ++nGuard) {
            std::vector<CK_OBJECT_HANDLE> vtrPortion(ulMax);
            CK_ULONG ulCount = 0;
            EXPECT_EQ(p11->C_FindObjects(h, vtrPortion.data(), ulMax, &ulCount), CKR_OK);
            if (ulCount == 0) {
                break;
            }
            vtrFound.insert(vtrFound.end(), vtrPortion.begin(), vtrPortion.begin() + ulCount);
        }
        EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
        return vtrFound;
    }
    // One portion of a running search.
    Handles Portion(CK_ULONG ulMax, CK_SESSION_HANDLE h = 0)
    {
        std::vector<CK_OBJECT_HANDLE> v(ulMax);
        CK_ULONG ulCount = ~0UL;
        EXPECT_EQ(p11->C_FindObjects(h != 0 ? h : m_hSession, v.data(), ulMax, &ulCount), CKR_OK);
        v.resize(ulCount <= ulMax ? ulCount : 0);
        return v;
    }

    const WrittenContainer& Written(const std::string& strName) const
    {
        for (const WrittenContainer& stContainer : m_vtrWritten) {
            if (stContainer.stSpec.strName == strName) {
                return stContainer;
            }
        }
        throw std::runtime_error("no container " + strName);
    }

    CK_SESSION_HANDLE m_hSession = 0;
    std::vector<WrittenContainer> m_vtrWritten;
};
