// With tracing at its most verbose, a run that logs in, creates a private
// key and a secret key, decrypts with both, signs and changes the PIN leaves
// neither a PIN, nor the token info string, nor any private or secret key
// byte in the log, as text or in hex.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KeyPool.h"
#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "module/create/CreateFixture.h"
#include "support/TokenFiles.h"

namespace {

// A trace configuration at this fixed path makes the test skip, since its skip message says the
// module would read that file in place of the one this fixture writes.
constexpr const char* kModuleTraceConfig = "/tmp/Pkcs11DylibLog.conf";
// The PIN that ChangePIN sets; prefixed with "0" it also forms the wrong PIN tried at login, which
// the log is searched for as well.
constexpr const char* kNewPIN = "246813579";

// Reads the whole file as raw bytes; a missing file gives an empty string, which then fails the
// size check made after tracing.
std::string FileText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the characters byte for byte with no terminator, so the hex searches match a dump of
// exactly the string's characters.
Bytes TextBytes(const std::string& str) { return Bytes(str.begin(), str.end()); }

// Points the logging facade at a per-test configuration through ZLOG_CONF_PATH and offers checks
// that scan the collected log for secrets.
class TraceSecretsTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        // The module and this program's core both append to this file; it is read only after both
        // have stopped tracing.
        m_strLog = m_home.Path() + "/trace.log";
        const std::string strConfig = m_home.Path() + "/trace.conf";
        // Every level the facade writes, to one file that both the module
        // and this program's core append to.
        std::ofstream(strConfig) << "log4cplus.logger.qyra_category=TRACE, F\n"
                                    "log4cplus.appender.F=log4cplus::FileAppender\n"
                                    "log4cplus.appender.F.File=" << m_strLog << "\n"
                                    "log4cplus.appender.F.Append=true\n"
                                    "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                                    "log4cplus.appender.F.layout.ConversionPattern=%p %m%n\n";
        // The temporary ofstream is destroyed at the end of the statement above, so the
        // configuration is already closed and complete when its mode is set and the path is
        // exported.
        chmod(strConfig.c_str(), 0600);
        // The last argument 1 replaces any ZLOG_CONF_PATH already in the environment.
        setenv("ZLOG_CONF_PATH", strConfig.c_str(), 1);
    }
    void TearDown() override
    {
        // Removed so that later tests in the same process do not pick up a configuration that
        // points into this test's home.
        unsetenv("ZLOG_CONF_PATH");
        ModuleFixture::TearDown();
    }

    // Windows of a secret's bytes, in hex of both cases: a dump of part of
    // a key is found as well as a whole one.
    void ExpectAbsent(const std::string& strLog, const std::string& strWhat, const Bytes& vtrSecret,
                      size_t nWindow = 8)
    {
        // A secret no longer than the window is searched once, whole; a longer one in windows that
        // overlap by moving 4 bytes. Example: the 24-byte secret key with the window of 8 gives
        // windows at 0, 4, 8, 12 and 16.
        const size_t nStep = vtrSecret.size() <= nWindow ? vtrSecret.size() : 4;
        for (size_t nAt = 0; nAt + std::min(nWindow, vtrSecret.size()) <= vtrSecret.size(); nAt += nStep) {
            const Bytes vtrPart(vtrSecret.begin() + static_cast<long>(nAt),
                                vtrSecret.begin() + static_cast<long>(nAt + std::min(nWindow, vtrSecret.size())));
            // HexText is asked for lower-case and then upper-case digits, so a dump in either case
            // is caught.
            for (bool bUpper : {false, true}) {
                EXPECT_EQ(strLog.find(HexText(vtrPart, bUpper)), std::string::npos)
                    << strWhat << " in hex, bytes " << nAt << "..";
            }
            // This is the single whole-secret pass; it also ends the loop for an empty secret,
            // where nStep is 0 and nAt would never advance.
            if (nStep == vtrSecret.size()) {
                break;
            }
        }
    }
    // The string is searched once as text, and once in hex with the window set to its own length,
    // so a PIN is looked for whole: "246813579" gives one search of 18 hex digits.
    void ExpectTextAbsent(const std::string& strLog, const std::string& strWhat, const std::string& strSecret)
    {
        EXPECT_EQ(strLog.find(strSecret), std::string::npos) << strWhat << " as text";
        ExpectAbsent(strLog, strWhat, TextBytes(strSecret), strSecret.size());
    }

    std::string m_strLog;
};

TEST_F(TraceSecretsTest, VerboseLogHoldsNoPINTokenInfoOrKeyBytes)
{
    if (std::filesystem::exists(kModuleTraceConfig)) {
        GTEST_SKIP() << kModuleTraceConfig << " exists on this machine and would be used instead";
    }
    ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), kDefaultToken));
    // The key's private parts are searched for at the end; the 128-byte signature expected below
    // matches a 1024-bit modulus.
    const RsaMaterial& key = PoolKey(1);
    const Bytes vtrSecretKey = {0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x28, 0xB6, 0x4F, 0x1D, 0x83, 0x69, 0xC2,
                                0x57, 0xAE, 0x0B, 0xF4, 0x62, 0x9D, 0x35, 0xC8, 0x7A, 0x14, 0xEB, 0x26};

    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    std::string strPIN = kDefaultPIN;
    // A failed login goes through the trace first, so the refused PIN must not leak either.
    std::string strWrong = "0" + std::string(kNewPIN);
    EXPECT_EQ(p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strWrong.data()), strWrong.size()),
              CKR_PIN_INCORRECT);
    ASSERT_EQ(p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()), CKR_OK);
    CK_OBJECT_HANDLE hPrivate = 0;
    CK_OBJECT_HANDLE hSecret = 0;
    Tmpl tPrivate = PrivateKeyTmpl(key, "trace#2", "trace");
    tPrivate.Bool(CKA_DECRYPT, CK_TRUE);
    ASSERT_EQ(p11->C_CreateObject(h, tPrivate.data(), tPrivate.size(), &hPrivate), CKR_OK);
    Tmpl tSecret = SecretKeyTmpl(CKK_DES3, vtrSecretKey);
    tSecret.Bool(CKA_ENCRYPT, CK_TRUE).Bool(CKA_DECRYPT, CK_TRUE);
    ASSERT_EQ(p11->C_CreateObject(h, tSecret.data(), tSecret.size(), &hSecret), CKR_OK);

    Bytes vtrToSign = TextBytes("sign me");
    // RSA decryption with the stored key.
    const Bytes vtrPlain = TextBytes("trace me");
    // Encryption is done outside the module with the public key, so only the decryption with the
    // stored private key is traced.
    Bytes vtrCipher = RsaEncrypt(key, vtrPlain);
    CK_MECHANISM stRsa = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_DecryptInit(h, &stRsa, hPrivate), CKR_OK);
    Bytes vtrOut(256);
    CK_ULONG ulOut = vtrOut.size();
    ASSERT_EQ(p11->C_Decrypt(h, vtrCipher.data(), vtrCipher.size(), vtrOut.data(), &ulOut), CKR_OK);
    vtrOut.resize(ulOut);
    EXPECT_EQ(vtrOut, vtrPlain);
    // A signature with the stored key.
    CK_MECHANISM stSign = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes vtrSignature(256);
    CK_ULONG ulSignature = vtrSignature.size();
    ASSERT_EQ(p11->C_SignInit(h, &stSign, hPrivate), CKR_OK);
    ASSERT_EQ(p11->C_Sign(h, vtrToSign.data(), vtrToSign.size(), vtrSignature.data(), &ulSignature), CKR_OK);
    EXPECT_EQ(ulSignature, 128u);
    // Triple DES there and back with the secret key.
    Bytes vtrBlock = TextBytes("8 bytes!");
    CK_MECHANISM stDes = {CKM_DES3_ECB, nullptr, 0};
    Bytes vtrEncrypted(32);
    CK_ULONG ulEncrypted = vtrEncrypted.size();
    ASSERT_EQ(p11->C_EncryptInit(h, &stDes, hSecret), CKR_OK);
    ASSERT_EQ(p11->C_Encrypt(h, vtrBlock.data(), vtrBlock.size(), vtrEncrypted.data(), &ulEncrypted), CKR_OK);
    Bytes vtrDecrypted(32);
    CK_ULONG ulDecrypted = vtrDecrypted.size();
    ASSERT_EQ(p11->C_DecryptInit(h, &stDes, hSecret), CKR_OK);
    ASSERT_EQ(p11->C_Decrypt(h, vtrEncrypted.data(), ulEncrypted, vtrDecrypted.data(), &ulDecrypted), CKR_OK);
    vtrDecrypted.resize(ulDecrypted);
    EXPECT_EQ(vtrDecrypted, vtrBlock);
    // The module is finalized before this program's core works on the token directly.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);

    // The PIN change, as the manager makes it, traced by this program's core.
    PushModuleSettings();
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    ASSERT_EQ(qyra_zlog_init_with_config_name(nullptr), 0);
    // The second call still passes the old PIN, so CKR_PIN_INCORRECT shows that the first change
    // took effect.
    EXPECT_EQ(TokenHandle::ChangePIN(kDefaultToken, kDefaultPIN, kNewPIN), 0u);
    EXPECT_EQ(TokenHandle::ChangePIN(kDefaultToken, kDefaultPIN, "13572468"), CKR_PIN_INCORRECT);
    char* pszInfo = nullptr;
    {
        // Scoped so that the handle is gone before logging and the cipher layer are shut down
        // below, in the reverse order of their start.
        TokenHandle token(1, kDefaultToken);
        ASSERT_EQ(token.GenerateInfo(&pszInfo), 0u);
    }
    SecretText stInfo;
    stInfo.Adopt(pszInfo);
    const std::string strInfo = stInfo.Get();
    qyra_zlog_fini();
    Cipher::CipherUninitialize();

    const std::string strLog = FileText(m_strLog);
    // More than 10000 bytes shows that TRACE output was written; an empty log would let every
    // absence check pass.
    ASSERT_GT(strLog.size(), 10000u) << "tracing was on";
    EXPECT_NE(strLog.find("C_Decrypt"), std::string::npos);
    EXPECT_NE(strLog.find("C_Sign"), std::string::npos);
    EXPECT_NE(strLog.find("TokenHandle::ChangePIN"), std::string::npos);
    // A 72-character string: it is searched whole as text and as 144 hex digits, and its first 36
    // characters in 8 overlapping windows.
    ASSERT_EQ(strInfo.size(), 72u);
    ExpectTextAbsent(strLog, "old PIN", kDefaultPIN);
    ExpectTextAbsent(strLog, "new PIN", kNewPIN);
    ExpectTextAbsent(strLog, "wrong PIN", strWrong);
    ExpectTextAbsent(strLog, "token info string", strInfo);
    ExpectAbsent(strLog, "token info string, first half", TextBytes(strInfo.substr(0, 36)));
    // Each private part of the RSA key is searched in windows, so a dump of only part of a value
    // is caught too.
    const std::pair<const char*, const Bytes*> aParts[] = {{"d", &key.d},       {"p", &key.p},
                                                           {"q", &key.q},       {"dmp1", &key.dmp1},
                                                           {"dmq1", &key.dmq1}, {"iqmp", &key.iqmp}};
    for (const auto& [pszName, pvtrPart] : aParts) {
        ExpectAbsent(strLog, std::string("private key ") + pszName, *pvtrPart);
    }
    ExpectAbsent(strLog, "secret key", vtrSecretKey);
}

}  // namespace
