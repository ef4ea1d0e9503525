// A throwaway home holding one token folder, the settings the module pushes
// at start-up, a fixed machine and account, and raw access to ".config"
// that bypasses the code under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/crypto/Cipher.h"
#include "core/platform/PlatformOverrides.h"
#include "core/storage/FileSimple.h"
#include "core/storage/ProtectData.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenHandle.h"
#include "PinScript.h"
#include "support/TempHome.h"
#include "support/TestBytes.h"
#include "support/TokenFiles.h"

// The token name every fixture helper uses; After() computes its offsets for this name only.
constexpr const char* kToken = kDefaultToken;
constexpr const char* kFullName = "Alice Example";

// The token info string as an outside reader computes it.
inline std::string InfoOf(const std::string& strFullName, const std::string& strToken)
{
    // Concatenates full name then token name, digests those same bytes once with MD5 and once with
    // SHA-1, and returns the MD5 hex followed by the SHA-1 hex. A stored verifier is correct only
    // when it opens to exactly this string.
    const std::string strInput = strFullName + strToken;
    uint8_t byMd5[16];
    uint8_t bySha1[20];
    unsigned int n = 0;
    EVP_Digest(strInput.data(), strInput.size(), byMd5, &n, EVP_md5(), nullptr);
    EVP_Digest(strInput.data(), strInput.size(), bySha1, &n, EVP_sha1(), nullptr);
    return ToHex(byMd5, 16) + ToHex(bySha1, 20);
}

// Seals the text under pszPIN and returns a copy of the sealed bytes. The output buffer is
// released with delete[] once it has been copied. Tests use this to write verifiers of their own
// choosing into .config.
inline Bytes SealText(const std::string& strText, const char* pszPIN)
{
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    EXPECT_EQ(CreateProtectData(reinterpret_cast<const uint8_t*>(strText.data()),
                                static_cast<long>(strText.size()), pszPIN, &pbyOut, &nOut),
              0u);
    Bytes v(pbyOut, pbyOut + nOut);
    delete[] pbyOut;
    return v;
}

// What the sealed bytes open to under pszPIN; empty when they do not open.
inline std::string OpenText(const Bytes& vtrSealed, const char* pszPIN)
{
    uint8_t* pbyOut = nullptr;
    int nOut = 0;
    if (AcquireProtectData(vtrSealed.data(), static_cast<long>(vtrSealed.size()), pszPIN, &pbyOut,
                           &nOut) != 0) {
        return std::string();
    }
    // Copies exactly nOut bytes, so zero bytes inside the opened text are kept, before the buffer
    // is freed.
    std::string s(reinterpret_cast<char*>(pbyOut), nOut);
    delete[] pbyOut;
    return s;
}

// The fields of a token file, to be laid out with any lengths a test wants.
struct TokenFileImage {
    std::string strName = kToken;
    // Setting this lets a test store a name length that disagrees with the name bytes actually
    // written.
    std::optional<uint32_t> optNameLen;  // unset: strlen + 1
    struct Field {
        uint32_t ulLen;
        Bytes vtrBytes;
    };
    // Each field is a length word followed by its bytes, so a test can make ulLen and vtrBytes
    // disagree. With the defaults the four fields take 4+32 + 4+32 + 4+16 + 4+16 = 112 bytes.
    Field stLabel{32, Bytes(32, 'L')};
    Field stManufacturer{32, Bytes(32, 'M')};
    Field stModel{16, Bytes(16, 'm')};
    Field stSerial{16, Bytes(16, 's')};
    uint32_t ulFlags = TOKEN_DEFAULT_FLAGS;
    uint32_t ulMax = 1024;
    uint32_t ulCurrent = 0;
    uint32_t ulPINCount = 6;
    std::optional<uint32_t> optVerifierLen;  // unset: the verifier's size
    Bytes vtrVerifier = Bytes(80, 'v');

    // Lays the fields out in file order, with every integer little-endian. The order is tag,
    // version, name length, the name plus one zero byte, and the label, manufacturer, model and
    // serial fields. Then come flags, max, current, PIN count, and last the verifier length and
    // verifier bytes.
    Bytes Build() const
    {
        Bytes v;
        PutLE32(v, TOKEN_FILE_TAG);
        PutLE32(v, TOKEN_FILE_VERSION);
        // The zero byte after the name is always written, even when optNameLen states some other
        // length.
        PutLE32(v, optNameLen.value_or(static_cast<uint32_t>(strName.size() + 1)));
        v.insert(v.end(), strName.begin(), strName.end());
        v.push_back(0);
        // The fields are walked by address so they keep the fixed order label, manufacturer,
        // model, serial.
        for (const Field* p : {&stLabel, &stManufacturer, &stModel, &stSerial}) {
            PutLE32(v, p->ulLen);
            v.insert(v.end(), p->vtrBytes.begin(), p->vtrBytes.end());
        }
        PutLE32(v, ulFlags);
        PutLE32(v, ulMax);
        PutLE32(v, ulCurrent);
        PutLE32(v, ulPINCount);
        PutLE32(v, optVerifierLen.value_or(static_cast<uint32_t>(vtrVerifier.size())));
        v.insert(v.end(), vtrVerifier.begin(), vtrVerifier.end());
        return v;
    }
};

class TokenFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TokenFolder builds its path from m_home's base folder, so the home is entered before the
        // folder is created below.
        m_home.Enter();
        PushModuleSettings();
        // Fixes the machine identity, login name and full name. The PIN tests show that a verifier
        // sealed under this triple does not open once any one of the three changes.
        UseAccount("5f0c2d7e9a1b4c3d8e6f0a2b4c6d8e0f", "alice", kFullName);
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        std::filesystem::create_directories(TokenFolder());
        // Starts each test with no scripted prompt answers; TearDown then fails the test if any
        // answer a test scripted was never used.
        PinScript::Set({});
    }
    void TearDown() override
    {
        EXPECT_EQ(PinScript::Remaining(), 0u) << "prompt steps left unused";
        // Removes any write hook a test installed, so writes in later tests go through normally.
        SetWriteFileSimpleHook(nullptr);
        Cipher::CipherUninitialize();
        ResetPlatformOverrides();
        m_home.Leave();
    }

    // Replaces all three identity overrides together. Tests call it in the middle of a test to
    // switch to another account and then back.
    static void UseAccount(const std::string& strUUID, const std::string& strLogin,
                           const std::string& strFullName)
    {
        _platformOverrides stOverrides;
        stOverrides.strPlatformUUID = strUUID;
        stOverrides.strLoginName = strLogin;
        stOverrides.strFullUserName = strFullName;
        SetPlatformOverrides(stOverrides);
    }

    std::string TokenFolder(const std::string& strName = kToken) const
    {
        return TokenPath(m_home.BaseFolder(), strName);
    }
    std::string ConfigPath() const { return TokenFolder() + "/.config"; }

    // Reads .config straight from disk, bypassing the token code. If the file cannot be opened the
    // stream yields nothing, and the result is empty.
    Bytes ReadConfig() const
    {
        std::ifstream in(ConfigPath(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteConfig(const Bytes& v) const
    {
        // Truncates the file and rewrites it whole.
        std::ofstream out(ConfigPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }

    // Offsets behind the name of the default token.
    static size_t After(size_t nOffset) { return TokenFileAt(nOffset, kToken); }
    static size_t CountAt() { return After(kPINCountAt); }

    // Re-reads the file on every call, so it reports what the token code last wrote rather than
    // any cached state.
    uint32_t StoredCount() const { return LE32(ReadConfig(), CountAt()); }
    uint32_t StoredFlags() const { return LE32(ReadConfig(), After(kTokenFlagsAt)); }
    // Read-modify-write of one little-endian 32-bit word. nOffset is absolute, so callers pass
    // CountAt() or After(...).
    void SetStored(size_t nOffset, uint32_t ulValue) const
    {
        Bytes v = ReadConfig();
        SetLE32(v, nOffset, ulValue);
        WriteConfig(v);
    }
    // Returns the stated number of bytes after the length word. It returns empty when the file
    // ends before the verifier starts, or holds fewer bytes than stated. The check compares the
    // remaining size with nLen instead of adding the two, so a huge stated length cannot wrap the
    // sum.
    Bytes StoredVerifier() const
    {
        const Bytes v = ReadConfig();
        const size_t nLen = LE32(v, After(kVerifierLengthAt));
        if (After(kVerifierAt) > v.size() || v.size() - After(kVerifierAt) < nLen) {
            return Bytes();
        }
        const auto itBegin = v.begin() + static_cast<std::ptrdiff_t>(After(kVerifierAt));
        return Bytes(itBegin, itBegin + static_cast<std::ptrdiff_t>(nLen));
    }
    void SetStoredVerifier(const Bytes& vtrVerifier) const
    {
        Bytes v = ReadConfig();
        // Cuts the file at the verifier length word and rewrites both length and bytes. Anything
        // after the old verifier is dropped, and the stored length always equals the new size.
        v.resize(After(kVerifierLengthAt));
        PutLE32(v, static_cast<uint32_t>(vtrVerifier.size()));
        v.insert(v.end(), vtrVerifier.begin(), vtrVerifier.end());
        WriteConfig(v);
    }

    std::unique_ptr<TokenHandle> NewToken() const
    {
        std::unique_ptr<TokenHandle> p(TokenHandle::CreateNewTokenHandle(1, kToken));
        // EXPECT_NE records a null without stopping the test, so callers that need the token must
        // check it themselves, as NewTokenFixture does.
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Opens the already registered token as a second object, separate from m_pToken, that reads
    // the same files.
    std::unique_ptr<TokenHandle> OpenToken() const
    {
        std::unique_ptr<TokenHandle> p(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
        EXPECT_NE(p, nullptr);
        return p;
    }

    TempHome m_home;
};

// The same with a new token made before each test.
class NewTokenFixture : public TokenFixture {
protected:
    void SetUp() override
    {
        TokenFixture::SetUp();
        m_pToken = NewToken();
        ASSERT_NE(m_pToken, nullptr);
    }
    void TearDown() override
    {
        // The token object is released first, while the cipher and home it was created under are
        // still set up.
        m_pToken.reset();
        TokenFixture::TearDown();
    }

    std::unique_ptr<TokenHandle> m_pToken;
};
