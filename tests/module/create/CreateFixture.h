// The loaded module on a fresh key set, with a read/write session logged
// in: creation and reading as applications use them.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "CreateMaterial.h"
#include "core/storage/StoragePath.h"
#include "core/token/TokenHandle.h"
#include "module/search/SearchFixture.h"

// Templates of the three key-container classes.
inline Tmpl PrivateKeyTmpl(const RsaMaterial& m, const std::string& strID, const std::string& strLabel = "abc",
                           CK_BBOOL byToken = CK_TRUE)
{
    Tmpl t;
    // The private key carries all eight RSA components and is marked private, sensitive and
    // signing; byToken CK_FALSE makes it a session object, which must not join a token container.
    t.Class(CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, byToken).Bool(CKA_PRIVATE, CK_TRUE);
    t.Bool(CKA_SENSITIVE, CK_TRUE).Bool(CKA_SIGN, CK_TRUE).Text(CKA_LABEL, strLabel).Text(CKA_ID, strID);
    t.Bytes(CKA_MODULUS, m.n).Bytes(CKA_PUBLIC_EXPONENT, m.e).Bytes(CKA_PRIVATE_EXPONENT, m.d);
    t.Bytes(CKA_PRIME_1, m.p).Bytes(CKA_PRIME_2, m.q).Bytes(CKA_EXPONENT_1, m.dmp1).Bytes(CKA_EXPONENT_2, m.dmq1);
    t.Bytes(CKA_COEFFICIENT, m.iqmp);
    return t;
}

inline Tmpl PublicKeyTmpl(const RsaMaterial& m, const std::string& strID, const std::string& strLabel = "abc",
                          CK_BBOOL byToken = CK_TRUE)
{
    Tmpl t;
    // Only the modulus and exponent; no CKA_PRIVATE is set, since a public key asking to be
    // private is refused.
    t.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, byToken).Bool(CKA_VERIFY, CK_TRUE);
    t.Text(CKA_LABEL, strLabel).Text(CKA_ID, strID).Bytes(CKA_MODULUS, m.n).Bytes(CKA_PUBLIC_EXPONENT, m.e);
    return t;
}

inline Tmpl Sm2PublicKeyTmpl(const Sm2Material& m, const std::string& strID, const std::string& strLabel = "sm2")
{
    Tmpl t;
    // The SM2 point is given as CKA_SM2_X and CKA_SM2_Y instead of RSA parts, and the key is
    // always a token object.
    t.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_TOKEN, CK_TRUE).Text(CKA_LABEL, strLabel);
    t.Text(CKA_ID, strID).Bytes(CKA_SM2_X, m.x).Bytes(CKA_SM2_Y, m.y);
    return t;
}

inline Tmpl CertificateTmpl(const Bytes& vtrCert, const std::string& strID, const std::string& strLabel = "abc",
                            CK_BBOOL byToken = CK_TRUE)
{
    Tmpl t;
    // The certificate's CKA_ID must name a container that already holds its key pair, or the token
    // layer refuses it.
    t.Class(CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Bool(CKA_TOKEN, byToken);
    t.Text(CKA_LABEL, strLabel).Text(CKA_ID, strID).Bytes(CKA_VALUE, vtrCert);
    return t;
}

inline Tmpl SecretKeyTmpl(CK_KEY_TYPE ulKeyType, const Bytes& vtrValue)
{
    Tmpl t;
    // Only class, type and value: CKA_TOKEN, CKA_PRIVATE and labels are added by the tests that
    // need them.
    t.Class(CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, ulKeyType).Bytes(CKA_VALUE, vtrValue);
    return t;
}

class CreateFixture : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        // The module is started on a fresh key set, so created objects take the first free
        // positions; a failed start stops SetUp before any session is opened.
        Start({});
        ASSERT_FALSE(HasFatalFailure());
        m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
        LogIn(m_hRW);
    }

    CK_RV Create(Tmpl& t, CK_OBJECT_HANDLE* phObject = nullptr, CK_SESSION_HANDLE h = 0)
    {
        CK_OBJECT_HANDLE hObject = 0;
        // A zero session means m_hRW, and a null out pointer is swapped for a local one, so tests
        // that need a null out handle call C_CreateObject directly.
        return p11->C_CreateObject(h != 0 ? h : m_hRW, t.data(), t.size(), phObject != nullptr ? phObject : &hObject);
    }
    // Creates and expects success; the new handle.
    CK_OBJECT_HANDLE Made(Tmpl t)
    {
        CK_OBJECT_HANDLE hObject = 0;
        // Taking the template by value lets builder expressions be passed as temporaries; a
        // failure is reported and the handle returned is still 0.
        EXPECT_EQ(Create(t, &hObject), CKR_OK);
        return hObject;
    }
    // Private key, public key and certificate of one pair.
    void MakePair(const RsaMaterial& m, const std::string& strID, const std::string& strLabel = "abc")
    {
        Made(PrivateKeyTmpl(m, strID, strLabel));
        Made(PublicKeyTmpl(m, strID, strLabel));
        Made(CertificateTmpl(m.certificate, strID, strLabel));
    }

    // One attribute read whole (length query, then the value).
    CK_RV Read(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE ulType, Bytes* pvtrValue)
    {
        CK_ATTRIBUTE a = {ulType, nullptr, 0};
        CK_RV rv = p11->C_GetAttributeValue(m_hRW, hObject, &a, 1);
        if (rv != CKR_OK) {
            return rv;
        }
        // The buffer is sized exactly to the length the first call reported before the second call
        // fills it.
        pvtrValue->assign(a.ulValueLen, 0);
        a.pValue = pvtrValue->data();
        return p11->C_GetAttributeValue(m_hRW, hObject, &a, 1);
    }
    Bytes Value(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE ulType)
    {
        Bytes v;
        EXPECT_EQ(Read(hObject, ulType, &v), CKR_OK) << std::hex << ulType;
        return v;
    }
    std::string Label(CK_OBJECT_HANDLE hObject)
    {
        const Bytes v = Value(hObject, CKA_LABEL);
        return std::string(v.begin(), v.end());
    }

    // Files of the default token folder other than the token file.
    std::vector<std::string> ContainerFiles() const
    {
        std::vector<std::string> vtrFiles;
        char* pszFolder = nullptr;
        // The path comes back in a block released below with delete[]; if the lookup fails the
        // folder string is empty, opendir fails and the list stays empty.
        EXPECT_EQ(GetRealTokenPath(kTokenName, &pszFolder), 0u);
        const std::string strFolder = pszFolder != nullptr ? pszFolder : "";
        delete[] pszFolder;
        if (DIR* pDir = opendir(strFolder.c_str())) {
            while (dirent* pEntry = readdir(pDir)) {
                const std::string strName = pEntry->d_name;
                // Besides . and .., every name starting with a dot is skipped, so only visible
                // files are counted.
                if (strName != "." && strName != ".." && strName[0] != '.') {
                    vtrFiles.push_back(strName);
                }
            }
            closedir(pDir);
        }
        return vtrFiles;
    }
    // The container count the token file keeps.
    uint32_t StoredContainerCount()
    {
        // A new TokenHandle parses the token file from disk, so the count is what was written, not
        // what the loaded module holds in memory.
        TokenHandle token(1, kTokenName);
        EXPECT_FALSE(TokenParseFailed(token.ParseTokenFile(nullptr)));
        return token.m_ulCurrentFileCount;
    }

    static constexpr const char* kTokenName = "QYRAPkcs11DefaultKey";

    // Zero until SetUp; Create treats a zero session argument as a request for this one.
    CK_SESSION_HANDLE m_hRW = 0;
};
