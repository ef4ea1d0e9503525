// Signing, verification and digests through the loaded module, on the
// signature pairs "rsa#1" (RSA-1024) and "sm2#1" of the crypt key set, with
// OpenSSL as the independent judge of what the module produced.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

#include "CryptFixture.h"

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Bytes Sha256(const uint8_t* pbyData, size_t nSize)
{
    Bytes vtrOut(32, 0);
    unsigned int nLen = 0;
    EVP_Digest(pbyData, nSize, vtrOut.data(), &nLen, EVP_sha256(), nullptr);
    return vtrOut;
}

// The DER DigestInfo of a SHA-256 value.
inline Bytes Sha256DigestInfo(const Bytes& vtrHash)
{
    Bytes vtrInfo = FromHex("3031300d060960864801650304020105000420");
    vtrInfo.insert(vtrInfo.end(), vtrHash.begin(), vtrHash.end());
    return vtrInfo;
}

// The written RSA keys have 1024 bits: signatures of 128 bytes, length
// queries answering 8 more.
constexpr CK_ULONG kRsaSignatureSize = 128;
constexpr CK_ULONG kRsaLengthHint = kRsaSignatureSize + 8;

class SignFixture : public CryptFixture {
protected:
    void Load(void (*pfnBeforeStart)() = nullptr)
    {
        Start(pfnBeforeStart);
        ASSERT_FALSE(HasFatalFailure());
        m_hRsaPri = KeyObject(CKO_PRIVATE_KEY, "rsa#1");
        m_hRsaPub = KeyObject(CKO_PUBLIC_KEY, "rsa#1");
        m_hSm2Pri = KeyObject(CKO_PRIVATE_KEY, "sm2#1");
        m_hSm2Pub = KeyObject(CKO_PUBLIC_KEY, "sm2#1");
    }

    // SignInit, the length query and the signature into a buffer of the
    // length reported.
    CK_RV SignAll(CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Bytes& vtrData, Bytes* pvtrSignature,
                  CK_SESSION_HANDLE h = 0)
    {
        h = h != 0 ? h : m_hSession;
        CK_RV rv = p11->C_SignInit(h, &stMech, hKey);
        if (rv != CKR_OK) {
            return rv;
        }
        Bytes vtrIn = vtrData;
        CK_ULONG ulLen = 0;
        rv = p11->C_Sign(h, vtrIn.data(), vtrIn.size(), nullptr, &ulLen);
        if (rv != CKR_OK) {
            return rv;
        }
        pvtrSignature->assign(ulLen, 0);
        rv = p11->C_Sign(h, vtrIn.data(), vtrIn.size(), pvtrSignature->data(), &ulLen);
        if (rv == CKR_OK) {
            pvtrSignature->resize(ulLen);
        }
        return rv;
    }
    CK_RV VerifyAll(CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Bytes& vtrData, const Bytes& vtrSignature,
                    CK_SESSION_HANDLE h = 0)
    {
        h = h != 0 ? h : m_hSession;
        CK_RV rv = p11->C_VerifyInit(h, &stMech, hKey);
        if (rv != CKR_OK) {
            return rv;
        }
        Bytes vtrIn = vtrData;
        Bytes vtrSig = vtrSignature;
        return p11->C_Verify(h, vtrIn.data(), vtrIn.size(), vtrSig.data(), vtrSig.size());
    }
    CK_RV DigestAll(CK_MECHANISM_TYPE ulMech, const Bytes& vtrData, Bytes* pvtrDigest, CK_SESSION_HANDLE h = 0)
    {
        h = h != 0 ? h : m_hSession;
        CK_MECHANISM stMech = Mech(ulMech);
        CK_RV rv = p11->C_DigestInit(h, &stMech);
        if (rv != CKR_OK) {
            return rv;
        }
        Bytes vtrIn = vtrData;
        pvtrDigest->assign(64, 0);
        CK_ULONG ulLen = pvtrDigest->size();
        rv = p11->C_Digest(h, vtrIn.data(), vtrIn.size(), pvtrDigest->data(), &ulLen);
        if (rv == CKR_OK) {
            pvtrDigest->resize(ulLen);
        }
        return rv;
    }

    const WrittenKeyPair& SignaturePair(const std::string& strName) const
    {
        for (const WrittenContainer& c : m_vtrWritten) {
            if (c.stSpec.strName == strName) {
                return c.stSignature;
            }
        }
        throw std::runtime_error("no such container");
    }
    // The written public keys as OpenSSL keys.
    PkeyPtr RsaPublicKey() const
    {
        const Bytes& vtrDer = SignaturePair("rsa").vtrPublicKey;
        const unsigned char* p = vtrDer.data();
        return PkeyPtr(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(vtrDer.size())));
    }
    PkeyPtr Sm2PublicKey() const
    {
        const Bytes& vtrXY = SignaturePair("sm2").vtrPublicKey;
        unsigned char abyPoint[65] = {0x04};
        memcpy(abyPoint + 1, vtrXY.data(), 64);
        OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
        OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
        EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        EVP_PKEY* pKey = nullptr;
        if (EVP_PKEY_fromdata_init(pCtx) != 1 || EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_PUBLIC_KEY, pParams) != 1) {
            pKey = nullptr;
        }
        EVP_PKEY_CTX_free(pCtx);
        OSSL_PARAM_free(pParams);
        OSSL_PARAM_BLD_free(pBuilder);
        return PkeyPtr(pKey);
    }
    // OpenSSL's verdict on a signature over the data: RSA PKCS#1 v1.5 with
    // SHA-256; SM2 with SM3 over Z of the default identity when bWithZ,
    // else over SM3(data) alone.
    bool OpensslVerifies(EVP_PKEY* pKey, bool bSm2, bool bWithZ, const Bytes& vtrData, const Bytes& vtrSignature)
    {
        if (bSm2 && !bWithZ) {
            Bytes vtrE(32, 0);
            unsigned int nLen = 0;
            EVP_Digest(vtrData.data(), vtrData.size(), vtrE.data(), &nLen, EVP_sm3(), nullptr);
            EVP_PKEY_CTX* pKeyCtx = EVP_PKEY_CTX_new(pKey, nullptr);
            const bool bOk =
                EVP_PKEY_verify_init(pKeyCtx) == 1 &&
                EVP_PKEY_verify(pKeyCtx, vtrSignature.data(), vtrSignature.size(), vtrE.data(), vtrE.size()) == 1;
            EVP_PKEY_CTX_free(pKeyCtx);
            return bOk;
        }
        EVP_MD_CTX* pMdCtx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pKeyCtx = nullptr;
        if (bSm2) {
            static const char kId[] = "1234567812345678";
            pKeyCtx = EVP_PKEY_CTX_new(pKey, nullptr);
            EVP_PKEY_CTX_set1_id(pKeyCtx, kId, 16);
            EVP_MD_CTX_set_pkey_ctx(pMdCtx, pKeyCtx);
        }
        const bool bOk =
            EVP_DigestVerifyInit(pMdCtx, nullptr, bSm2 ? EVP_sm3() : EVP_sha256(), nullptr, pKey) == 1 &&
            EVP_DigestVerify(pMdCtx, vtrSignature.data(), vtrSignature.size(), vtrData.data(), vtrData.size()) == 1;
        EVP_MD_CTX_free(pMdCtx);
        EVP_PKEY_CTX_free(pKeyCtx);
        return bOk;
    }

    CK_OBJECT_HANDLE m_hRsaPri = 0;
    CK_OBJECT_HANDLE m_hRsaPub = 0;
    CK_OBJECT_HANDLE m_hSm2Pri = 0;
    CK_OBJECT_HANDLE m_hSm2Pub = 0;
};
