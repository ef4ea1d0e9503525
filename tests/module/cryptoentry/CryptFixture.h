// The loaded module on a key set written by the core, logged in on a
// read/write session: encryption and decryption as applications run them.
// The seam module also puts secret keys into the token.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/token/Records.h"
#include "core/token/VendorDefines.h"
#include "support/KeySetWriter.h"
#include "support/ModuleFixture.h"
#include "support/SeamModule.h"

using Bytes = std::vector<uint8_t>;

constexpr const char* kCryptPIN = "908172";

inline Bytes FromHex(const std::string& strHex)
{
    Bytes v;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        v.push_back(static_cast<uint8_t>(std::stoul(strHex.substr(i, 2), nullptr, 16)));
    }
    return v;
}

inline Bytes FromText(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

// Three-key triple DES key and IV of the known answer below (openssl enc
// -des-ede3-cbc -nosalt -K ... -iv ...).
inline const Bytes kDes3Key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
inline const Bytes kDes3IV = FromHex("1234567890abcdef");
inline const Bytes kFoxText = FromText("The quick brown fox jumps over the lazy dog");
inline const Bytes kFoxDes3Cbc = FromHex(
    "5ba523a59a5109710da06400f058192a743dc4df1c592655aa25ac89162263a0"
    "d5d823257bf02dcd542def5f70fc2712");

constexpr CK_ULONG kKeyUse = OBJ_FLAG_ENCRYPT | OBJ_FLAG_DECRYPT;

class CryptFixture : public ModuleFixture {
protected:
    const char* ModulePath() const override { return TESSERA_SEAM_MODULE_PATH; }

    // "rsa" (RSA-2048) and "sm2", both pairs each, no certificates.
    static std::vector<KeySetContainer> CryptKeySet()
    {
        return {{"rsa", KEY_TYPE_RSA, true, true, false}, {"sm2", KEY_TYPE_SM2, true, true, false}};
    }

    // Writes the key set, initialises the module, opens a logged-in
    // read/write session. pfnBeforeStart may change the written files.
    void Start(void (*pfnBeforeStart)() = nullptr)
    {
        WriteKeySet(m_home.BaseFolder(), CryptKeySet(), &m_vtrWritten);
        ASSERT_FALSE(HasFatalFailure());
        if (pfnBeforeStart != nullptr) {
            pfnBeforeStart();
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        m_hSession = Open();
        LogIn(m_hSession);
        m_pfnAddSecretKey = reinterpret_cast<TesseraSeamAddSecretKeyFn>(dlsym(m_hModule, "TesseraSeamAddSecretKey"));
        m_pfnEmptyObject = reinterpret_cast<TesseraSeamEmptyObjectFn>(dlsym(m_hModule, "TesseraSeamEmptyObject"));
        ASSERT_NE(m_pfnAddSecretKey, nullptr);
        ASSERT_NE(m_pfnEmptyObject, nullptr);
    }
    CK_SESSION_HANDLE Open(CK_FLAGS ulFlags = CKF_SERIAL_SESSION | CKF_RW_SESSION)
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(1, ulFlags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    void LogIn(CK_SESSION_HANDLE h)
    {
        std::string strPIN(kCryptPIN);
        ASSERT_EQ(p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
                  CKR_OK);
    }

    CK_OBJECT_HANDLE SecretKey(uint32_t uAlgID, const Bytes& vtrKey, CK_ULONG ulFlags = kKeyUse)
    {
        CK_OBJECT_HANDLE hKey = 0;
        EXPECT_EQ(m_pfnAddSecretKey(m_hSession, uAlgID, vtrKey.data(), vtrKey.size(), ulFlags, &hKey), CKR_OK);
        return hKey;
    }
    // A key-pair member found by class and CKA_ID ("rsa#2" is the RSA
    // exchange pair).
    CK_OBJECT_HANDLE KeyObject(CK_OBJECT_CLASS ulClass, const std::string& strCkID)
    {
        CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                    {CKA_ID, const_cast<char*>(strCkID.data()), strCkID.size()}};
        EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, aTemplate, 2), CKR_OK);
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG ulCount = 0;
        EXPECT_EQ(p11->C_FindObjects(m_hSession, &h, 1, &ulCount), CKR_OK);
        EXPECT_EQ(p11->C_FindObjectsFinal(m_hSession), CKR_OK);
        EXPECT_EQ(ulCount, 1u) << strCkID;
        return h;
    }

    // One single-part call as PyKCS11 makes it: the length first, then the
    // work into a buffer of that length.
    CK_RV EncryptAll(CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Bytes& vtrIn, Bytes* pvtrOut,
                     CK_SESSION_HANDLE h = 0)
    {
        return Run(true, hKey, stMech, vtrIn, pvtrOut, h);
    }
    CK_RV DecryptAll(CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Bytes& vtrIn, Bytes* pvtrOut,
                     CK_SESSION_HANDLE h = 0)
    {
        return Run(false, hKey, stMech, vtrIn, pvtrOut, h);
    }

    static CK_MECHANISM Mech(CK_MECHANISM_TYPE ulType, const Bytes* pvtrParam = nullptr)
    {
        return {ulType, pvtrParam != nullptr ? const_cast<uint8_t*>(pvtrParam->data()) : nullptr,
                pvtrParam != nullptr ? pvtrParam->size() : 0};
    }

    CK_SESSION_HANDLE m_hSession = 0;
    std::vector<WrittenContainer> m_vtrWritten;
    TesseraSeamAddSecretKeyFn m_pfnAddSecretKey = nullptr;
    TesseraSeamEmptyObjectFn m_pfnEmptyObject = nullptr;

private:
    CK_RV Run(bool bEncrypt, CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Bytes& vtrIn, Bytes* pvtrOut,
              CK_SESSION_HANDLE h)
    {
        h = h != 0 ? h : m_hSession;
        CK_RV rv = bEncrypt ? p11->C_EncryptInit(h, &stMech, hKey) : p11->C_DecryptInit(h, &stMech, hKey);
        if (rv != CKR_OK) {
            return rv;
        }
        Bytes vtrIn2 = vtrIn;
        CK_ULONG ulLen = 0;
        rv = bEncrypt ? p11->C_Encrypt(h, vtrIn2.data(), vtrIn2.size(), nullptr, &ulLen)
                      : p11->C_Decrypt(h, vtrIn2.data(), vtrIn2.size(), nullptr, &ulLen);
        if (rv != CKR_OK) {
            return rv;
        }
        pvtrOut->assign(ulLen, 0);
        rv = bEncrypt ? p11->C_Encrypt(h, vtrIn2.data(), vtrIn2.size(), pvtrOut->data(), &ulLen)
                      : p11->C_Decrypt(h, vtrIn2.data(), vtrIn2.size(), pvtrOut->data(), &ulLen);
        if (rv == CKR_OK) {
            pvtrOut->resize(ulLen);
        }
        return rv;
    }
};
