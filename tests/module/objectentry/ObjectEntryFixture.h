// The loaded module on a key set written by the core, a read/write session
// logged in, the stand-in pinentry as its prompt: key generation,
// unwrapping and destruction as applications call them, and the envelopes
// a sender makes for C_UnwrapKey.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/Cipher.h"
#include "core/storage/Container.h"
#include "core/storage/StoragePath.h"
#include "core/token/TokenHandle.h"
#include "module/search/SearchFixture.h"
#include "support/FakePinentry.h"
#include "support/TestBytes.h"
#include "support/TokenFiles.h"

constexpr CK_ULONG kSm2Gen = CKM_SM2_KEY_PAIR_GEN;
constexpr CK_ULONG kRsaGen = CKM_RSA_PKCS_KEY_PAIR_GEN;

inline Tmpl PublicGenTmpl(CK_KEY_TYPE ulKeyType, const std::string& strID, CK_BBOOL byToken = CK_TRUE,
                          const std::string& strLabel = "gen")
{
    Tmpl t;
    t.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, ulKeyType).Bool(CKA_TOKEN, byToken).Bool(CKA_ENCRYPT, CK_TRUE);
    t.Bool(CKA_VERIFY, CK_TRUE).Text(CKA_ID, strID).Text(CKA_LABEL, strLabel);
    if (ulKeyType == CKK_RSA) {
        t.Ulong(CKA_MODULUS_BITS, 1024);
    }
    return t;
}

inline Tmpl PrivateGenTmpl(CK_KEY_TYPE ulKeyType, const std::string& strID, CK_BBOOL byToken = CK_TRUE,
                           const std::string& strLabel = "gen")
{
    Tmpl t;
    t.Class(CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, ulKeyType).Bool(CKA_TOKEN, byToken).Bool(CKA_PRIVATE, CK_TRUE);
    t.Bool(CKA_SIGN, CK_TRUE).Bool(CKA_DECRYPT, CK_TRUE).Text(CKA_ID, strID).Text(CKA_LABEL, strLabel);
    return t;
}

// One SM2 or RSA key pair made by the test: d (32 bytes) or PKCS#1 DER,
// and X || Y or RSAPublicKey DER.
struct TestPair {
    Bytes vtrPrivate;
    Bytes vtrPublic;
};

inline TestPair NewSm2Pair()
{
    unsigned char* pbyD = nullptr;
    int nD = 0;
    unsigned char* pbyXY = nullptr;
    int nXY = 0;
    EXPECT_EQ(Cipher::GenerateSM2KeyPair(&pbyD, &nD, &pbyXY, &nXY), 0u);
    TestPair stPair{Bytes(pbyD, pbyD + nD), Bytes(pbyXY, pbyXY + nXY)};
    delete[] pbyD;
    delete[] pbyXY;
    return stPair;
}

inline TestPair NewRsaPair(int nBits)
{
    unsigned char* pbyPrivate = nullptr;
    int nPrivate = 0;
    unsigned char* pbyPublic = nullptr;
    int nPublic = 0;
    EXPECT_EQ(Cipher::GenerateRSAKeyPair(nBits, 65537, &pbyPrivate, &nPrivate, &pbyPublic, &nPublic), 0u);
    TestPair stPair{Bytes(pbyPrivate, pbyPrivate + nPrivate), Bytes(pbyPublic, pbyPublic + nPublic)};
    delete[] pbyPrivate;
    delete[] pbyPublic;
    return stPair;
}

// DER tag, length and value.
inline Bytes Der(uint8_t byTag, const Bytes& vtrValue)
{
    Bytes v{byTag};
    const size_t n = vtrValue.size();
    if (n < 0x80) {
        v.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        v.insert(v.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        v.insert(v.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    v.insert(v.end(), vtrValue.begin(), vtrValue.end());
    return v;
}

// The SM2 envelope: the plain text encrypted to X || Y as C1 || C3 || C2 in
// an OCTET STRING.
inline Bytes Sm2Envelope(const Bytes& vtrExchangeXY, const Bytes& vtrPlain)
{
    unsigned char* pbyCipher = nullptr;
    int nCipher = 0;
    EXPECT_EQ(Cipher::SM2Encrypt(vtrPlain.data(), static_cast<int>(vtrPlain.size()), vtrExchangeXY.data(), 32,
                                 vtrExchangeXY.data() + 32, 32, &pbyCipher, &nCipher),
              0u);
    Bytes v(pbyCipher, pbyCipher + nCipher);
    delete[] pbyCipher;
    return Der(0x04, v);
}

// X || Y || d of a pair: what the SM2 envelope carries.
inline Bytes Sm2Plain(const TestPair& stPair)
{
    Bytes v = stPair.vtrPublic;
    v.insert(v.end(), stPair.vtrPrivate.begin(), stPair.vtrPrivate.end());
    return v;
}

// The RSA envelope: a SEQUENCE of five, the fourth a 24-byte triple DES key
// encrypted to the exchange key (PKCS#1 v1.5), the fifth the PKCS#1
// private key under that key (ECB, PKCS#7 padding).
inline Bytes RsaEnvelope(const Bytes& vtrExchangePublic, const Bytes& vtrP1PrivateKey)
{
    const Bytes vtrKey(24, 0x5B);
    unsigned char* pbyWrappedKey = nullptr;
    int nWrappedKey = 0;
    EXPECT_EQ(Cipher::RSAEncrypt(vtrExchangePublic.data(), static_cast<int>(vtrExchangePublic.size()), vtrKey.data(),
                                 24, &pbyWrappedKey, &nWrappedKey, 1),
              0u);
    Bytes vtrWrappedKey(pbyWrappedKey, pbyWrappedKey + nWrappedKey);
    delete[] pbyWrappedKey;
    void* pCtx = nullptr;
    EXPECT_EQ(Cipher::SymEncryptInit(&pCtx, CALG_3DES, 2, vtrKey.data(), nullptr), 0u);
    Bytes vtrOut(vtrP1PrivateKey.size() + 16);
    int nOut = 0;
    EXPECT_EQ(Cipher::SymEncryptUpdate(pCtx, vtrP1PrivateKey.data(), static_cast<long>(vtrP1PrivateKey.size()),
                                       vtrOut.data(), nOut),
              0u);
    int nFinal = 0;
    EXPECT_EQ(Cipher::SymEncryptFinal(pCtx, vtrOut.data() + nOut, nFinal), 0u);
    Cipher::SymEvpDestroy(pCtx);
    vtrOut.resize(static_cast<size_t>(nOut + nFinal));
    Bytes vtrBody;
    for (const Bytes& v : {Der(0x02, {0}), Der(0x02, {1}), Der(0x02, {2}), Der(0x04, vtrWrappedKey),
                           Der(0x04, vtrOut)}) {
        vtrBody.insert(vtrBody.end(), v.begin(), v.end());
    }
    return Der(0x30, vtrBody);
}

class ObjectEntryFixture : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        m_strPinentryLog = m_home.Path() + "/pinentry.log";
        UseFakePinentry(m_strPinentryLog);
        Start(KeySet());
        ASSERT_FALSE(HasFatalFailure());
        m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
        LogIn(m_hRW);
    }
    // The key set to start on; none by default.
    virtual std::vector<KeySetContainer> KeySet() const { return {}; }

    CK_RV Generate(CK_ULONG ulMechanism, Tmpl& tPublic, Tmpl& tPrivate, CK_OBJECT_HANDLE* phPublic = nullptr,
                   CK_OBJECT_HANDLE* phPrivate = nullptr, CK_SESSION_HANDLE h = 0)
    {
        CK_MECHANISM mech = {ulMechanism, nullptr, 0};
        CK_OBJECT_HANDLE hPublic = 0;
        CK_OBJECT_HANDLE hPrivate = 0;
        return p11->C_GenerateKeyPair(h != 0 ? h : m_hRW, &mech, tPublic.data(), tPublic.size(), tPrivate.data(),
                                      tPrivate.size(), phPublic != nullptr ? phPublic : &hPublic,
                                      phPrivate != nullptr ? phPrivate : &hPrivate);
    }
    // An SM2 (or RSA 1024) token pair of the CKA_ID; expects success.
    void GeneratePair(CK_KEY_TYPE ulKeyType, const std::string& strID, CK_OBJECT_HANDLE* phPublic = nullptr,
                      CK_OBJECT_HANDLE* phPrivate = nullptr, CK_BBOOL byToken = CK_TRUE, CK_SESSION_HANDLE h = 0)
    {
        Tmpl tPublic = PublicGenTmpl(ulKeyType, strID, byToken);
        Tmpl tPrivate = PrivateGenTmpl(ulKeyType, strID, byToken);
        ASSERT_EQ(Generate(ulKeyType == CKK_SM2 ? kSm2Gen : kRsaGen, tPublic, tPrivate, phPublic, phPrivate, h),
                  CKR_OK);
    }
    CK_RV Unwrap(CK_ULONG ulMechanism, const Bytes& vtrWrapped, Tmpl& t, CK_OBJECT_HANDLE* phKey = nullptr)
    {
        CK_MECHANISM mech = {ulMechanism, nullptr, 0};
        CK_OBJECT_HANDLE hKey = 0;
        Bytes v = vtrWrapped;
        return p11->C_UnwrapKey(m_hRW, &mech, 0, v.data(), v.size(), t.data(), t.size(),
                                phKey != nullptr ? phKey : &hKey);
    }

    // One attribute read whole; empty when refused.
    Bytes Value(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE ulType, CK_RV* pRV = nullptr)
    {
        CK_ATTRIBUTE a = {ulType, nullptr, 0};
        CK_RV rv = p11->C_GetAttributeValue(m_hRW, hObject, &a, 1);
        Bytes v;
        if (rv == CKR_OK) {
            v.assign(a.ulValueLen, 0);
            a.pValue = v.data();
            rv = p11->C_GetAttributeValue(m_hRW, hObject, &a, 1);
        }
        if (pRV != nullptr) {
            *pRV = rv;
        }
        return rv == CKR_OK ? v : Bytes{};
    }
    CK_RV ReadResult(CK_OBJECT_HANDLE hObject)
    {
        CK_RV rv = CKR_OK;
        Value(hObject, CKA_CLASS, &rv);
        return rv;
    }
    CK_ULONG UlongValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE ulType)
    {
        const Bytes v = Value(hObject, ulType);
        CK_ULONG ul = 0;
        if (v.size() == sizeof(ul)) {
            memcpy(&ul, v.data(), sizeof(ul));
        }
        return ul;
    }

    // Objects of one class and CKA_ID, through the search.
    Handles FindByID(CK_OBJECT_CLASS ulClass, const std::string& strID, CK_SESSION_HANDLE h = 0)
    {
        Tmpl t;
        t.Class(ulClass).Text(CKA_ID, strID);
        return FindAll(t, 10, h != 0 ? h : m_hRW);
    }

    std::string TokenFolder() const { return TokenPath(m_home.BaseFolder()); }
    // Every entry of the token folder, sorted, ".config" included.
    std::vector<std::string> FolderListing() const
    {
        std::vector<std::string> vtrNames;
        if (DIR* pDir = opendir(TokenFolder().c_str())) {
            while (dirent* pEntry = readdir(pDir)) {
                const std::string strName = pEntry->d_name;
                if (strName != "." && strName != "..") {
                    vtrNames.push_back(strName);
                }
            }
            closedir(pDir);
        }
        std::sort(vtrNames.begin(), vtrNames.end());
        return vtrNames;
    }
    Bytes ContainerBytes(const std::string& strName) const
    {
        return ReadFileBytes(TokenFolder() + "/" + ContainerFileName(strName));
    }
    static Bytes ReadFileBytes(const std::string& strPath)
    {
        Bytes v;
        if (FILE* pFile = fopen(strPath.c_str(), "rb")) {
            uint8_t aby[4096];
            size_t n = 0;
            while ((n = fread(aby, 1, sizeof(aby), pFile)) > 0) {
                v.insert(v.end(), aby, aby + n);
            }
            fclose(pFile);
        }
        return v;
    }
    uint32_t StoredContainerCount() const
    {
        return TokenFileNumber(m_home.BaseFolder(), kDefaultToken, kContainerCountAt);
    }
    // The container as this program's core reads its file now.
    std::unique_ptr<Container> StoredContainer(const std::string& strName) const
    {
        PushModuleSettings();
        return std::unique_ptr<Container>(Container::CreateRegisteredContainer(kDefaultToken, strName.c_str(), true));
    }
    // The module down and up again, a logged-in read/write session on it.
    void Restart()
    {
        ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        m_hSession = Open();
        m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
        LogIn(m_hRW);
    }
    size_t PinRequests() const
    {
        size_t n = 0;
        for (const std::string& strLine : FakePinentryLog(m_strPinentryLog)) {
            n += strLine == "GETPIN";
        }
        return n;
    }

    CK_SESSION_HANDLE m_hRW = 0;
    std::string m_strPinentryLog;
};
