/*
 * Implements the key fixture helpers: a scripted PIN prompt, key pair generation with a
 * per-program cache of RSA pairs, file and hex helpers, and PEM writers for the openssl tool.
 * SetUp builds a temporary home holding one token whose default PIN is verified. NewContainer
 * hands each container to the token's object table. StorePair writes a pair with the private key
 * sealed under the token info string, and AttachKey reads that pair back into a private key object
 * owned by the table entry.
 */
#include "KeyFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/crypto/Cipher.h"
#include "core/platform/PlatformOverrides.h"
#include "core/storage/ProtectData.h"
#include "core/token/PinCallback.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"

namespace {

// Shared by the callback and PinPrompt; a null answer makes the prompt cancel.
const char* g_pszAnswer = nullptr;
int g_nPromptCalls = 0;

}  // namespace

// The program's PIN prompt with C linkage; its other arguments are ignored. Every call is counted,
// cancelled ones too (-1), and an answer is handed out as a strdup copy.
extern "C" int GetUserPIN_callback(int, int, int, int, char** ppszPIN)
{
    ++g_nPromptCalls;
    if (g_pszAnswer == nullptr) {
        return -1;
    }
    *ppszPIN = strdup(g_pszAnswer);
    return 0;
}

void PinPrompt::Answer(const char* pszPIN)
{
    // The count is reset, so Calls counts only the prompts since the last Answer.
    g_pszAnswer = pszPIN;
    g_nPromptCalls = 0;
}

int PinPrompt::Calls() { return g_nPromptCalls; }

ClearPair MakePair(uint64_t uAlgorithm, int nPoolIndex)
{
    // Holds RSA pairs by pool index for the whole program: the same index returns the same pair, a
    // new index gets a fresh one. SM2 pairs are never cached.
    static std::map<int, ClearPair> s_mapRsaPool;
    if (uAlgorithm == KEY_TYPE_RSA) {
        auto it = s_mapRsaPool.find(nPoolIndex);
        if (it != s_mapRsaPool.end()) {
            return it->second;
        }
    }
    unsigned char* pbyPriv = nullptr;
    unsigned char* pbyPub = nullptr;
    int nPriv = 0;
    int nPub = 0;
    // RSA pairs are 2048 bits with public exponent 65537.
    const RESULT ulResult = uAlgorithm == KEY_TYPE_RSA
                                ? Cipher::GenerateRSAKeyPair(2048, 65537, &pbyPriv, &nPriv, &pbyPub, &nPub)
                                : Cipher::GenerateSM2KeyPair(&pbyPriv, &nPriv, &pbyPub, &nPub);
    EXPECT_EQ(ulResult, 0u);
    // The generated buffers are copied into vectors and then freed with delete[].
    ClearPair stPair{Bytes(pbyPriv, pbyPriv + nPriv), Bytes(pbyPub, pbyPub + nPub)};
    delete[] pbyPriv;
    delete[] pbyPub;
    if (uAlgorithm == KEY_TYPE_RSA) {
        s_mapRsaPool[nPoolIndex] = stPair;
    }
    return stPair;
}

std::string Hex(const Bytes& v)
{
    // Each byte becomes two lowercase digits, high nibble first: 0xAB gives "ab".
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t by : v) {
        s += kDigits[by >> 4];
        s += kDigits[by & 0x0F];
    }
    return s;
}

Bytes ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    // Reads the whole file in binary; a file that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& strPath, const Bytes& v)
{
    // Any existing file is truncated.
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

bool RunTool(const std::string& strCommand)
{
    // The command's output is discarded; only an exit status of 0 counts as success.
    return std::system((strCommand + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteRsaPublicPem(const Bytes& vtrPkcs1Public, const std::string& strPath)
{
    // The PKCS#1 DER goes beside the target with a .der suffix, and openssl then writes the
    // SubjectPublicKeyInfo PEM; a failing tool stops the test through the ASSERT.
    WriteFile(strPath + ".der", vtrPkcs1Public);
    ASSERT_TRUE(RunTool("openssl rsa -RSAPublicKey_in -inform DER -in " + strPath + ".der -pubout -out " + strPath));
}

void WriteSm2PublicPem(const Bytes& vtrXY, const std::string& strPath)
{
    ASSERT_EQ(vtrXY.size(), 64u);
    // This is the uncompressed point encoding: 0x04 followed by X and Y, 65 bytes in all.
    unsigned char abyPoint[65] = {0x04};
    memcpy(abyPoint + 1, vtrXY.data(), 64);
    OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
    // A length of 0 makes the builder take the string's own length.
    OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, abyPoint, sizeof(abyPoint));
    OSSL_PARAM* pParams = OSSL_PARAM_BLD_to_param(pBuilder);
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pKey = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(pCtx), 1);
    // Builds a public-only SM2 key from the group name and point.
    ASSERT_EQ(EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_PUBLIC_KEY, pParams), 1);
    OSSL_ENCODER_CTX* pEncoder =
        OSSL_ENCODER_CTX_new_for_pkey(pKey, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
    unsigned char* pbyPem = nullptr;
    size_t nPem = 0;
    ASSERT_EQ(OSSL_ENCODER_to_data(pEncoder, &pbyPem, &nPem), 1);
    WriteFile(strPath, Bytes(pbyPem, pbyPem + nPem));
    OPENSSL_free(pbyPem);
    OSSL_ENCODER_CTX_free(pEncoder);
    EVP_PKEY_free(pKey);
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuilder);
}

void KeyFixture::SetUp()
{
    // Everything below writes under the temporary home, so it is entered first.
    m_home.Enter();
    TokenGlobalData::SetImportCertStrategy(1);
    TokenGlobalData::SetCertPinCodeStrategy(0);
    PushTokenIdentity();
    _platformOverrides stOverrides;
    stOverrides.strPlatformUUID = "5f0c2d7e9a1b4c3d8e6f0a2b4c6d8e0f";
    stOverrides.strLoginName = "alice";
    // This is the same full name that TokenInfo hashes, so data sealed by Seal matches the token's
    // own info string.
    stOverrides.strFullUserName = kFullName;
    SetPlatformOverrides(stOverrides);
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    std::filesystem::create_directories(m_home.BaseFolder() + "/KeySet_Velmoray/" + kToken);
    std::filesystem::create_directories(Scratch(""));
    // The handle returned by creation is deleted at once; the tests work on the one opened through
    // registration.
    delete TokenHandle::CreateNewTokenHandle(1, kToken);
    m_pToken.reset(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
    ASSERT_NE(m_pToken, nullptr);
    // The length 6 is the number of characters in kDefaultPIN.
    ASSERT_EQ(m_pToken->CheckPIN(kDefaultPIN, 6), 0u);
    // By default the prompt cancels, with its count at zero; tests that need a PIN set their own
    // answer.
    PinPrompt::Answer(nullptr);
}

void KeyFixture::TearDown()
{
    // The token is released before Cipher is uninitialized, and the home is left last, the reverse
    // of SetUp.
    m_pToken.reset();
    Cipher::CipherUninitialize();
    ResetPlatformOverrides();
    m_home.Leave();
}

std::string KeyFixture::TokenInfo()
{
    // The result is the hex MD5 followed by the hex SHA-1 of the full name joined with the token
    // name: 32 + 40 = 80 characters.
    const std::string strInput = std::string(kFullName) + kToken;
    unsigned char abyMd5[16];
    unsigned char abySha1[20];
    unsigned int n = 0;
    EVP_Digest(strInput.data(), strInput.size(), abyMd5, &n, EVP_md5(), nullptr);
    EVP_Digest(strInput.data(), strInput.size(), abySha1, &n, EVP_sha1(), nullptr);
    return Hex(Bytes(abyMd5, abyMd5 + 16)) + Hex(Bytes(abySha1, abySha1 + 20));
}

Bytes KeyFixture::Seal(const Bytes& vtrClear)
{
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    EXPECT_EQ(CreateProtectData(vtrClear.data(), static_cast<long>(vtrClear.size()), TokenInfo().c_str(), &pbyOut,
                                &nOut),
              0u);
    Bytes v(pbyOut, pbyOut + nOut);
    // CreateProtectData's buffer is copied out and freed with delete[].
    delete[] pbyOut;
    return v;
}

Container* KeyFixture::NewContainer(const std::string& strName, uint64_t uAlgorithm)
{
    Container* pContainer = Container::CreateNewContainer(kToken, strName.c_str(), true, uAlgorithm);
    EXPECT_NE(pContainer, nullptr);
    pContainer->m_pTokenHandle = m_pToken.get();
    _containerObjectInfo stEntry;
    stEntry.pContainerHandle.reset(pContainer);
    // The table entry owns the container; the returned pointer is borrowed and valid while the
    // token holds it.
    m_pToken->m_vtrContainerObjectSet.push_back(std::move(stEntry));
    return pContainer;
}

void KeyFixture::StorePair(Container* pContainer, int nKeySpec, const ClearPair& stPair)
{
    const Bytes vtrSealed = Seal(stPair.priv);
    ASSERT_EQ(pContainer->WriteFileInfo(nKeySpec, stPair.pub.data(), static_cast<int>(stPair.pub.size()),
                                        KEYINFOID_PUBLICKEY, false),
              0u);
    // The sealed key is the second write, the one passing true.
    ASSERT_EQ(pContainer->WriteFileInfo(nKeySpec, vtrSealed.data(), static_cast<int>(vtrSealed.size()),
                                        KEYINFOID_PRIVATEKEY, true),
              0u);
}

PrivateKeyHandle* KeyFixture::AttachKey(Container* pContainer, int nKeySpec)
{
    const bool bRSA = pContainer->m_uAlgrithm == KEY_TYPE_RSA;
    std::unique_ptr<PrivateKeyHandle> pKey(new PrivateKeyHandle(true));
    // RSA uses the type 2 for signature and 1 for exchange; SM2 uses its CALG IDs.
    const uint32_t uType = nKeySpec == AT_SIGNATURE ? (bRSA ? 2u : CALG_SM2_SIGN) : (bRSA ? 1u : CALG_SM2_KEYX);
    EXPECT_EQ(pKey->InitKeyHandle(uType), 0u);
    unsigned char* pbySealed = nullptr;
    int nSealed = 0;
    EXPECT_EQ(pContainer->ReadFileInfo(nKeySpec, &pbySealed, &nSealed, KEYINFOID_PRIVATEKEY), 0u);
    // The key object is given the sealed blob as stored, not the clear key.
    EXPECT_EQ(pKey->SetData(pbySealed, nSealed), 0u);
    delete[] pbySealed;
    pKey->m_pContainer = pContainer;
    unsigned char* pbyPub = nullptr;
    int nPub = 0;
    EXPECT_EQ(pContainer->ReadFileInfo(nKeySpec, &pbyPub, &nPub, KEYINFOID_PUBLICKEY), 0u);
    int nModulus = 0;
    if (bRSA) {
        EXPECT_EQ(Cipher::GetRSAPublicKeyLength(pbyPub, nPub, &nModulus), 0u);
    }
    delete[] pbyPub;
    // For RSA the bits come from the public key length in bytes, e.g. 256 bytes gives 2048; SM2 is
    // fixed at 256.
    pKey->m_nModulusBits = bRSA ? nModulus * 8 : 256;
    for (_containerObjectInfo& stEntry : m_pToken->m_vtrContainerObjectSet) {
        if (stEntry.pContainerHandle.get() == pContainer) {
            (nKeySpec == AT_SIGNATURE ? stEntry.pSignPriKeyHandle : stEntry.pExchangePriKeyHandle).reset(pKey.get());
            return pKey.release();
        }
    }
    ADD_FAILURE() << "container not in the table";
    return nullptr;
}

std::string KeyFixture::ContainerPath(Container* pContainer) const
{
    char* pszPath = nullptr;
    EXPECT_EQ(Container::GetContainerPathName(kToken, pContainer->m_szContainerName, &pszPath), 0u);
    // The library's path buffer is freed with delete[]; a null path gives an empty string.
    std::string strPath = pszPath != nullptr ? pszPath : "";
    delete[] pszPath;
    return strPath;
}

std::string KeyFixture::Scratch(const std::string& strName) const
{
    // Scratch files live under the home, in the directory SetUp creates.
    return m_home.Path() + "/scratch/" + strName;
}
