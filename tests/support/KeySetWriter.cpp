/*
 * Writes key sets for the module tests straight through the core: it creates each requested
 * container, verifies the token PIN, and stores signature and exchange pairs with their flags,
 * labels, IDs, optional certificates and sealed private keys. Keys come from OpenSSL and are
 * cached per container specification, and certificates are signed by one shared test CA key.
 * WriteKeySet brackets the core work with CipherInitialize and CipherUninitialize and reports what
 * was written in WrittenContainer records. OverwriteContainerField reopens a registered container
 * to replace one field afterwards.
 */
#include "support/KeySetWriter.h"

#include <cstring>
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/token/Records.h"
#include "core/token/TokenHandle.h"
#include "support/TokenFiles.h"

namespace {

// Deleters let unique_ptr free OpenSSL keys and certificates on every return path, including the
// early returns from ASSERTs.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A key pair as the container stores it, and its certificate.
struct GeneratedPair {
    Bytes vtrPrivate;  // PKCS#1 DER, or SM2's 32-byte d
    Bytes vtrPublic;   // PKCS#1 DER, or SM2's X || Y
    Bytes vtrModulus;  // RSA only
    Bytes vtrCertificate;
    Bytes vtrSubject;
    Bytes vtrIssuer;
    Bytes vtrSerialNumber;
};

template <class T, class F>
Bytes Encode(T* pObject, F pfnEncode)
{
    // This follows the i2d convention: a null output pointer returns only the length, and the
    // second call writes while advancing p, so a copy of the data pointer is passed. A length of
    // zero or less gives an empty result.
    const int nSize = pfnEncode(pObject, nullptr);
    if (nSize <= 0) {
        return Bytes();
    }
    Bytes v(static_cast<size_t>(nSize));
    unsigned char* p = v.data();
    pfnEncode(pObject, &p);
    return v;
}

EVP_PKEY* TestCaKey()
{
    // One 1024-bit RSA key, made on first use, signs every certificate for the rest of the
    // program.
    static PkeyPtr pCa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    return pCa.get();
}

void GenerateKeys(int nAlgorithm, PkeyPtr& pKey, GeneratedPair& stPair)
{
    if (nAlgorithm == KEY_TYPE_RSA) {
        pKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
        ASSERT_TRUE(pKey);
        stPair.vtrPrivate = Encode(pKey.get(), i2d_PrivateKey);
        stPair.vtrPublic = Encode(pKey.get(), i2d_PublicKey);
        BIGNUM* pN = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(pKey.get(), OSSL_PKEY_PARAM_RSA_N, &pN), 1);
        // BN_bn2bin writes the modulus big-endian with no leading zeros, so a 1024-bit modulus
        // gives 128 bytes.
        stPair.vtrModulus.resize(static_cast<size_t>(BN_num_bytes(pN)));
        BN_bn2bin(pN, stPair.vtrModulus.data());
        BN_free(pN);
        return;
    }
    pKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    ASSERT_TRUE(pKey);
    BIGNUM* pD = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pKey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &pD), 1);
    stPair.vtrPrivate.resize(32);
    // Padding to 32 bytes keeps a d with leading zero bytes at full width, and BN_bn2binpad
    // returns -1 if d does not fit. d is cleared on free before the width is checked.
    const int nD = BN_bn2binpad(pD, stPair.vtrPrivate.data(), 32);
    BN_clear_free(pD);
    ASSERT_EQ(nD, 32);
    unsigned char byPoint[65] = {0};
    size_t nPoint = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(pKey.get(), OSSL_PKEY_PARAM_PUB_KEY, byPoint, sizeof(byPoint), &nPoint),
              1);
    // The public key is the 65-byte uncompressed point, 0x04 followed by X and Y; dropping the
    // prefix stores the 64-byte X || Y.
    ASSERT_EQ(nPoint, 65u);
    ASSERT_EQ(byPoint[0], 0x04);
    stPair.vtrPublic.assign(byPoint + 1, byPoint + 65);
}

void IssueCertificate(EVP_PKEY* pKey, const std::string& strSubjectCN, int nKeySpec, long nSerial,
                      GeneratedPair& stPair)
{
    X509Ptr pCert(X509_new());
    ASSERT_TRUE(pCert);
    // The version field is zero-based, so 2 means an X.509 v3 certificate, which the key-usage
    // extension needs.
    X509_set_version(pCert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert.get()), nSerial);
    X509_gmtime_adj(X509_getm_notBefore(pCert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(pCert.get()), 365L * 24 * 3600);
    ASSERT_EQ(X509_set_pubkey(pCert.get(), pKey), 1);
    X509_NAME* pSubject = X509_get_subject_name(pCert.get());
    X509_NAME_add_entry_by_txt(pSubject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tessera Tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(pSubject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(strSubjectCN.c_str()), -1, -1, 0);
    // The issuer name is set by hand to the CA's common name rather than copied from a CA
    // certificate.
    X509_NAME* pIssuer = X509_get_issuer_name(pCert.get());
    X509_NAME_add_entry_by_txt(pIssuer, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tessera Test CA"), -1, -1, 0);
    // Signature pairs get a critical digitalSignature usage and exchange pairs a critical
    // keyEncipherment usage.
    X509_EXTENSION* pUsage = X509V3_EXT_conf_nid(
        nullptr, nullptr, NID_key_usage,
        nKeySpec == AT_SIGNATURE ? "critical,digitalSignature" : "critical,keyEncipherment");
    ASSERT_NE(pUsage, nullptr);
    X509_add_ext(pCert.get(), pUsage, -1);
    X509_EXTENSION_free(pUsage);
    ASSERT_GT(X509_sign(pCert.get(), TestCaKey(), EVP_sha256()), 0);
    stPair.vtrCertificate = Encode(pCert.get(), i2d_X509);
    // Subject, issuer and serial are DER-encoded separately so tests can compare them against the
    // stored certificate's parts.
    stPair.vtrSubject = Encode(X509_get_subject_name(pCert.get()), i2d_X509_NAME);
    stPair.vtrIssuer = Encode(X509_get_issuer_name(pCert.get()), i2d_X509_NAME);
    stPair.vtrSerialNumber = Encode(X509_get_serialNumber(pCert.get()), i2d_ASN1_INTEGER);
}

// Key generation is slow: each container's pairs are made once per program
// and sealed afresh into every test's key set.
const GeneratedPair& PairFor(const KeySetContainer& stSpec, int nKeySpec)
{
    static std::map<std::string, GeneratedPair> mapPairs;
    static long nSerial = 1000;
    // The cache key covers name, algorithm, key spec and certificate flag, for example "alpha/"
    // plus the algorithm and spec numbers plus "/cert". A change to any of these makes a new pair.
    const std::string strKey = stSpec.strName + "/" + std::to_string(stSpec.nAlgorithm) + "/" +
                               std::to_string(nKeySpec) + (stSpec.bCertificates ? "/cert" : "");
    auto it = mapPairs.find(strKey);
    if (it != mapPairs.end()) {
        return it->second;
    }
    GeneratedPair stPair;
    PkeyPtr pKey;
    GenerateKeys(stSpec.nAlgorithm, pKey, stPair);
    if (stSpec.bCertificates && pKey) {
        // The serial is pre-incremented, so the first certificate issued in a program gets serial
        // 1001 and each later one the next number.
        IssueCertificate(pKey.get(), stSpec.strName + (nKeySpec == AT_SIGNATURE ? " sign" : " exchange"), nKeySpec,
                         ++nSerial, stPair);
    }
    // Map entries keep their addresses as others are inserted, so the returned reference stays
    // valid.
    return mapPairs[strKey] = stPair;
}

void WriteField(Container& container, int nKeySpec, const void* pData, size_t nSize, int nType, bool bFlush)
{
    ASSERT_EQ(container.WriteFileInfo(nKeySpec, static_cast<const unsigned char*>(pData), static_cast<int>(nSize),
                                      nType, bFlush),
              0u)
        << "field " << nType;
}

void WritePair(Container& container, const KeySetContainer& stSpec, int nKeySpec, WrittenKeyPair& stWritten)
{
    const GeneratedPair& stPair = PairFor(stSpec, nKeySpec);
    ASSERT_FALSE(stPair.vtrPublic.empty());
    char* pszSecret = nullptr;
    ASSERT_EQ(container.GetRealPIN(&pszSecret, false, false), 0u);
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    const RESULT ulSealed = CreateProtectData(stPair.vtrPrivate.data(), static_cast<long>(stPair.vtrPrivate.size()),
                                              pszSecret, &pbySealed, &nSealed);
    CipherSecureZero(pszSecret, strlen(pszSecret));
    delete[] pszSecret;
    ASSERT_EQ(ulSealed, 0u);
    // Owning the sealed block means an ASSERT failure in the writes below still frees it.
    std::unique_ptr<uint8_t[]> pbySealedOwned(pbySealed);

    const bool bSign = nKeySpec == AT_SIGNATURE;
    stWritten.nKeySpec = nKeySpec;
    stWritten.vtrPublicKey = stPair.vtrPublic;
    stWritten.vtrModulus = stPair.vtrModulus;
    stWritten.vtrCertificate = stPair.vtrCertificate;
    stWritten.vtrSubject = stPair.vtrSubject;
    stWritten.vtrIssuer = stPair.vtrIssuer;
    stWritten.vtrSerialNumber = stPair.vtrSerialNumber;
    // The CKA_ID text is the container name with "#1" for the signature pair or "#2" for the
    // exchange pair.
    stWritten.strCkID = stSpec.strName + (bSign ? "#1" : "#2");

    const uint32_t uPriFlags = bSign ? kWrittenSignPriKeyFlags : kWrittenExchangePriKeyFlags;
    const uint32_t uPubFlags = bSign ? kWrittenSignPubKeyFlags : kWrittenExchangePubKeyFlags;
    const uint32_t uCertFlags = kWrittenCertFlags;
    const std::string& strLabel = stSpec.strName;
    const std::string& strCkID = stWritten.strCkID;
    const int nAlgorithm = stSpec.nAlgorithm == KEY_TYPE_RSA ? (bSign ? CALG_RSA_SIGN : CALG_RSA_KEYX)
                                                             : (bSign ? CALG_SM2_SIGN : CALG_SM2_KEYX);
    WriteField(container, nKeySpec, &nAlgorithm, 4, KEYINFOID_ALGORITHM, false);
    WriteField(container, nKeySpec, &uPriFlags, 4, KEYINFOID_PRIVATEKEY_FLAG, false);
    WriteField(container, nKeySpec, &uPubFlags, 4, KEYINFOID_PUBLICKEY_FLAG, false);
    WriteField(container, nKeySpec, strLabel.data(), strLabel.size(), KEYINFOID_PRIVATEKEY_LABEL, false);
    WriteField(container, nKeySpec, strLabel.data(), strLabel.size(), KEYINFOID_PUBLICKEY_LABEL, false);
    WriteField(container, nKeySpec, strCkID.data(), strCkID.size(), KEYINFOID_PRIVATEKEY_CKID, false);
    WriteField(container, nKeySpec, strCkID.data(), strCkID.size(), KEYINFOID_PUBLICKEY_CKID, false);
    // Certificate fields are written only when a certificate was issued for this specification.
    if (!stPair.vtrCertificate.empty()) {
        WriteField(container, nKeySpec, &uCertFlags, 4, KEYINFOID_CERTIFICATE_FLAG, false);
        WriteField(container, nKeySpec, strLabel.data(), strLabel.size(), KEYINFOID_CERTIFICATE_LABEL, false);
        WriteField(container, nKeySpec, strCkID.data(), strCkID.size(), KEYINFOID_CERTIFICATE_CKID, false);
        WriteField(container, nKeySpec, stPair.vtrCertificate.data(), stPair.vtrCertificate.size(),
                   KEYINFOID_CERTIFICATE, false);
    }
    WriteField(container, nKeySpec, pbySealed, static_cast<size_t>(nSealed), KEYINFOID_PRIVATEKEY, false);
    // Every earlier field is written without flushing; this last write passes true, so one flush
    // stores the whole pair.
    WriteField(container, nKeySpec, stPair.vtrPublic.data(), stPair.vtrPublic.size(), KEYINFOID_PUBLICKEY, true);
}

Container* FindContainer(TokenHandle& token, const std::string& strName)
{
    // The first container with a matching name is returned, or null if none matches.
    for (_containerObjectInfo& stEntry : token.m_vtrContainerObjectSet) {
        if (stEntry.pContainerHandle && strName == stEntry.pContainerHandle->m_szContainerName) {
            return stEntry.pContainerHandle.get();
        }
    }
    return nullptr;
}

void WriteWithCore(const std::vector<KeySetContainer>& vtrContainers, std::vector<WrittenContainer>* pvtrWritten)
{
    for (const KeySetContainer& stSpec : vtrContainers) {
        // Each container is created and its object freed at once; the token handle is opened only
        // after all of them exist, and each one is then looked up by name.
        std::unique_ptr<Container> pNew(
            Container::CreateNewContainer(kDefaultToken, stSpec.strName.c_str(), true, stSpec.nAlgorithm));
        ASSERT_NE(pNew, nullptr) << stSpec.strName;
    }
    std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
    ASSERT_NE(pToken, nullptr);
    ASSERT_EQ(pToken->CheckPIN(kDefaultPIN, static_cast<long>(strlen(kDefaultPIN))), 0u);
    for (const KeySetContainer& stSpec : vtrContainers) {
        Container* pContainer = FindContainer(*pToken, stSpec.strName);
        ASSERT_NE(pContainer, nullptr) << stSpec.strName;
        WrittenContainer stWritten;
        stWritten.stSpec = stSpec;
        if (stSpec.bSignaturePair) {
            WritePair(*pContainer, stSpec, AT_SIGNATURE, stWritten.stSignature);
        }
        if (stSpec.bExchangePair) {
            WritePair(*pContainer, stSpec, AT_KEYEXCHANGE, stWritten.stExchange);
        }
        // On a fatal failure the loop stops before pushing the record, so pvtrWritten holds only
        // containers whose writes all succeeded.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        pvtrWritten->push_back(stWritten);
    }
}

}  // namespace

std::string ContainerFileName(const std::string& strName)
{
    // The file name is the lowercase hex of the name's SHA-1, always 40 characters; a digest byte
    // of 0xA7, for example, becomes "a7".
    unsigned char byDigest[SHA_DIGEST_LENGTH] = {0};
    SHA1(reinterpret_cast<const unsigned char*>(strName.data()), strName.size(), byDigest);
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned char by : byDigest) {
        strHex += kHex[by >> 4];
        strHex += kHex[by & 0x0F];
    }
    return strHex;
}

void WriteKeySet(const std::string& strBaseFolder, const std::vector<KeySetContainer>& vtrContainers,
                 std::vector<WrittenContainer>* pvtrWritten)
{
    ASSERT_TRUE(MakeTokenWithCore(strBaseFolder, kDefaultToken));
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    // Keeping the writing in its own function lets an ASSERT there return early while
    // CipherUninitialize below still runs.
    WriteWithCore(vtrContainers, pvtrWritten);
    Cipher::CipherUninitialize();
}

void OverwriteContainerField(const std::string& strName, int nKeySpec, int nType, const std::vector<uint8_t>& vtrData)
{
    PushModuleSettings();
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    {
        std::unique_ptr<Container> pContainer(
            Container::CreateRegisteredContainer(kDefaultToken, strName.c_str(), true));
        ASSERT_NE(pContainer, nullptr) << strName;
        WriteField(*pContainer, nKeySpec, vtrData.data(), vtrData.size(), nType, true);
    }
    Cipher::CipherUninitialize();
}
