// The loaded module, initialised on a throwaway key set, with the scripted
// stand-in pinentry as its PIN prompt and raw access to the token files.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakePinentry.h"
#include "support/ModuleFixture.h"
#include "support/TokenFiles.h"

constexpr CK_FLAGS kRW = CKF_SERIAL_SESSION | CKF_RW_SESSION;
constexpr CK_FLAGS kRO = CKF_SERIAL_SESSION;

class SessionEntryFixture : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        m_strPinentryLog = m_home.Path() + "/pinentry.log";
        UseFakePinentry(m_strPinentryLog);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    }

    // Replies of the stand-in pinentry ('|'-separated); empties its log.
    void ScriptPinentry(const std::string& strReplies)
    {
        ScriptFakePinentry(m_strPinentryLog, strReplies);
    }
    // How many PIN requests the stand-in received.
    size_t PinRequests() const
    {
        size_t n = 0;
        for (const std::string& strLine : FakePinentryLog(m_strPinentryLog)) {
            n += strLine == "GETPIN";
        }
        return n;
    }

    CK_SESSION_HANDLE Open(CK_FLAGS ulFlags = kRW, CK_SLOT_ID ulSlot = 1)
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(ulSlot, ulFlags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    CK_RV Login(CK_SESSION_HANDLE h, const std::string& strPIN)
    {
        std::vector<CK_UTF8CHAR> v(strPIN.begin(), strPIN.end());
        return p11->C_Login(h, CKU_USER, v.data(), v.size());
    }
    // CK_SESSION_INFO.state, or ~0 when C_GetSessionInfo refuses.
    CK_STATE State(CK_SESSION_HANDLE h)
    {
        CK_SESSION_INFO info = {};
        return p11->C_GetSessionInfo(h, &info) == CKR_OK ? info.state : ~CK_STATE(0);
    }

    std::string TokenFolder(const std::string& strName = kDefaultToken) const
    {
        return TokenPath(m_home.BaseFolder(), strName);
    }
    // Tries left as the token file stores them.
    uint32_t StoredPINCount() const { return TokenFileNumber(m_home.BaseFolder(), kDefaultToken, kPINCountAt); }

    // A second token folder, made as the module makes one; the module sees
    // it from the next C_Initialize on. Names sort after the default token:
    // slot 2.
    void AddSecondToken(const std::string& strName)
    {
        ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), strName));
    }
    void Restart()
    {
        ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    }

    std::string m_strPinentryLog;
};
