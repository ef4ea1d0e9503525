// Certificate inspection: every field checked against the openssl command
// line, for PEM and DER alike; refusal of malformed input, names and times.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "CipherTestTools.h"
#include "support/ScopedTimeZone.h"
#include "support/TestBytes.h"
#include "core/crypto/Cipher.h"
#include "core/token/Records.h"

namespace {

constexpr RESULT kFail = E_FAIL;

// "2026-12-12 14:07:09Z" as seconds since the epoch.
long IsoToEpoch(const std::string& strIso)
{
    // Zeroed first, so the fields that the format does not fill are defined when timegm reads
    // them.
    struct tm stTime = {};
    // The literal Z must be present. On any mismatch, LONG_MIN comes back, which makes the
    // comparison at the call site fail rather than match a real instant.
    if (strptime(strIso.c_str(), "%Y-%m-%d %H:%M:%SZ", &stTime) == nullptr) {
        return LONG_MIN;
    }
    // timegm reads the fields as UTC whatever TZ says, so "1970-01-02 00:00:00Z" gives 86400 in
    // any zone.
    return static_cast<long>(timegm(&stTime));
}

// Type and key spec as the "-text" output of the command line implies them.
RESULT ExpectedType(const std::string& strText, int& nType)
{
    // The type follows the signature algorithm, not the key. "rsa_by_sm2" holds an RSA key but is
    // signed SM2-with-SM3, so it expects 2. The md5 and sha224 certificates are absent from the
    // map, so every type query on them expects kFail.
    static const std::map<std::string, int> kTypes = {
        {"sha1WithRSAEncryption", 1},   {"sha256WithRSAEncryption", 1}, {"sha384WithRSAEncryption", 1},
        {"sha512WithRSAEncryption", 1}, {"SM2-with-SM3", 2},
    };
    const std::string strKey = "Signature Algorithm: ";
    const size_t nAt = strText.find(strKey);
    // Takes the rest of the first "Signature Algorithm: " line. For example, "Signature Algorithm:
    // sha256WithRSAEncryption\n" yields "sha256WithRSAEncryption".
    const std::string strAlg = strText.substr(nAt + strKey.size(), strText.find('\n', nAt) - nAt - strKey.size());
    auto it = kTypes.find(strAlg);
    if (it == kTypes.end()) {
        return kFail;
    }
    nType = it->second;
    return 0;
}

// Digital Signature wins when both bits are set, so "rsa_sha256"
// (digitalSignature,keyEncipherment) expects AT_SIGNATURE. "rsa_md5" (nonRepudiation only) and
// "rsa_sha224" (no extension) both expect kFail.
RESULT ExpectedUsage(const std::string& strText, int& nKeySpec)
{
    const size_t nAt = strText.find("X509v3 Key Usage");
    if (nAt == std::string::npos) {
        return kFail;
    }
    // The usage names sit on the line after the "X509v3 Key Usage" header, not on the header
    // itself.
    const size_t nLine = strText.find('\n', nAt) + 1;
    const std::string strUsage = strText.substr(nLine, strText.find('\n', nLine) - nLine);
    if (strUsage.find("Digital Signature") != std::string::npos) {
        nKeySpec = AT_SIGNATURE;
    } else if (strUsage.find("Key Encipherment") != std::string::npos) {
        nKeySpec = AT_KEYEXCHANGE;
    } else {
        return kFail;
    }
    return 0;
}

// pszName is a file stem in the workshop, and pszCN is the expected common name. bSm2Key picks
// which public-key reference is fetched and which extraction call must succeed.
struct CertCase {
    const char* pszName;
    const char* pszCN;
    bool bSm2Key;
};

// One entry per certificate made in SetUpTestSuite. "rsa_by_sm2" is false here because its own key
// is RSA even though its issuer's key is SM2.
const CertCase kCases[] = {
    {"sm2", "Alice", true},          {"rsa_sha256", "Rsa256", false}, {"rsa_sha1", "Rsa1", false},
    {"rsa_md5", "RsaMd5", false},     {"rsa_sha224", "Rsa224", false}, {"rsa_by_sm2", "Carol", false},
    {"utf8", "张三", true},
};

class CertTest : public ::testing::Test {
protected:
    // Keys are made before any certificate, and "sm2" is made before "rsa_by_sm2", because Issued
    // reads sm2.pem and sm2.key as its CA.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        // Assigned before the first openssl call, so SetUp can tell whether initialisation failed
        // (pointer still null) from a later failure.
        s_pShop = new CertWorkshop();
        const CertWorkshop& shop = *s_pShop;
        // "sm2.key" and the certificate "sm2.pem" share a stem but not an extension, so keys and
        // certificates can reuse names.
        ASSERT_TRUE(shop.Key("sm2", "SM2"));
        ASSERT_TRUE(shop.Key("rsa", "RSA"));
        // Serial 0x9A has its high bit set, which the known-values test relies on for a leading
        // zero in the DER integer.
        ASSERT_TRUE(shop.SelfSigned("sm2", "sm2",
                                    "-sm3 -subj '/C=CN/O=Example/OU=Unit/CN=Alice' -addext keyUsage=digitalSignature "
                                    "-set_serial 0x9A"));
        ASSERT_TRUE(shop.SelfSigned("rsa_sha256", "rsa",
                                    "-sha256 -subj '/O=Example/CN=Rsa256' "
                                    "-addext keyUsage=digitalSignature,keyEncipherment -set_serial 0x1234"));
        ASSERT_TRUE(shop.SelfSigned("rsa_sha1", "rsa",
                                    "-sha1 -subj '/CN=Rsa1' -addext keyUsage=keyEncipherment -set_serial 2"));
        ASSERT_TRUE(shop.SelfSigned("rsa_md5", "rsa",
                                    "-md5 -subj '/CN=RsaMd5' -addext keyUsage=nonRepudiation -set_serial 3"));
        // No keyUsage extension, so this certificate stands for the "no extension" cases in the
        // usage tests.
        ASSERT_TRUE(shop.SelfSigned("rsa_sha224", "rsa", "-sha224 -subj '/CN=Rsa224' -set_serial 4"));
        // The only certificate whose issuer differs from its subject, and whose key type differs
        // from its signature type.
        ASSERT_TRUE(shop.Issued("rsa_by_sm2", "rsa", "sm2", "/C=CN/O=Example/CN=Carol", "-sm3",
                                "keyUsage=keyEncipherment", "0x0500"));
        // -utf8 makes req read the subject as UTF-8, so the Chinese values arrive as written.
        ASSERT_TRUE(shop.SelfSigned("utf8", "sm2",
                                    "-sm3 -utf8 -subj '/C=CN/O=测试/CN=张三' -addext keyUsage=keyEncipherment "
                                    "-set_serial 1"));
    }
    static void TearDownTestSuite()
    {
        delete s_pShop;
        s_pShop = nullptr;
    }
    // Stops each test early when suite setup failed before the workshop existed.
    void SetUp() override { ASSERT_NE(s_pShop, nullptr); }

    static CertWorkshop* s_pShop;
};

CertWorkshop* CertTest::s_pShop = nullptr;

}  // namespace

// Every field of every certificate equals the command line's reading, and
// PEM and DER give the same.
TEST_F(CertTest, FieldsMatchTheCommandLineForPemAndDer)
{
    // The options are set so the command line prints the form the library is expected to give.
    // sep_comma_plus_space joins entries with ", ", and dn_rev puts CN first. For example,
    // "CN=Alice, OU=Unit, O=Example, C=CN".
    const std::string kNameOpt = " -nameopt sep_comma_plus_space,dn_rev,sname,utf8";
    for (const CertCase& c : kCases) {
        const std::string strName = c.pszName;
        // References are taken once per certificate, outside the encoding loop, so PEM and DER are
        // held to the same values.
        const std::string strText = s_pShop->Output(strName, "-text");
        const Bytes vtrRsaKey = c.bSm2Key ? Bytes() : s_pShop->RsaPublicKey(strName);
        const Bytes vtrSm2Key = c.bSm2Key ? s_pShop->Sm2PublicKey(strName) : Bytes();
        std::string strModulus = c.bSm2Key ? "" : s_pShop->Field(strName, "-modulus");
        int nExpectedType = 0;
        const RESULT ulExpectedType = ExpectedType(strText, nExpectedType);
        int nExpectedSpec = 0;
        const RESULT ulExpectedSpec = ExpectedUsage(strText, nExpectedSpec);

        // PEM first, then DER. Every expectation in the body is shared by both.
        for (const Bytes& vtrCert : {s_pShop->Pem(strName), s_pShop->Der(strName)}) {
            // PEM begins with "-----BEGIN", while DER begins with a SEQUENCE tag, so the first
            // byte tells the two apart.
            SCOPED_TRACE(strName + (vtrCert[0] == '-' ? " PEM" : " DER"));
            ASSERT_FALSE(vtrCert.empty());
            const unsigned char* pby = vtrCert.data();
            const long n = static_cast<long>(vtrCert.size());

            char* psz = nullptr;
            int nLen = 0;
            ASSERT_EQ(Cipher::GetSubjectDNFromCert(pby, n, &psz, &nLen), 0u);
            const std::string strSubject = TakeText(psz);
            EXPECT_EQ(strSubject, s_pShop->Field(strName, "-subject" + kNameOpt));
            // The length reported excludes any terminating zero; it equals the text's size.
            EXPECT_EQ(nLen, static_cast<int>(strSubject.size()));
            ASSERT_EQ(Cipher::GetIssurerDNFromCert(pby, n, &psz, &nLen), 0u);
            EXPECT_EQ(TakeText(psz), s_pShop->Field(strName, "-issuer" + kNameOpt));
            ASSERT_EQ(Cipher::GetCertSubjectCN(pby, n, &psz, &nLen), 0u);
            // The CN is checked against the table literal rather than the command line, which also
            // covers the UTF-8 "张三".
            EXPECT_EQ(TakeText(psz), c.pszCN);
            ASSERT_EQ(Cipher::GetSerialNumberFromCert(pby, n, &psz), 0u);
            // The `-serial` output is "serial=9A", and Field keeps the hex after "=".
            EXPECT_EQ(TakeText(psz), s_pShop->Field(strName, "-serial"));

            // DER pieces: the certificate's own bytes, found by the library.
            unsigned char* pbyOut = nullptr;
            int nOut = 0;
            const Bytes vtrDer = s_pShop->Der(strName);
            const unsigned char* pbyCursor = vtrDer.data();
            // An independent parse by the library. d2i advances its cursor, which is why a
            // separate pointer is passed and vtrDer itself is untouched.
            X509* pRef = d2i_X509(nullptr, &pbyCursor, static_cast<long>(vtrDer.size()));
            ASSERT_NE(pRef, nullptr);
            // Generic over i2d functions and value types. i2d with a null target allocates the
            // buffer, which is copied out and released with OPENSSL_free.
            auto der = [](auto pfn, const auto* pValue) {
                unsigned char* pbyRaw = nullptr;
                const int nRaw = pfn(pValue, &pbyRaw);
                Bytes vtr(pbyRaw, pbyRaw + nRaw);
                OPENSSL_free(pbyRaw);
                return vtr;
            };
            ASSERT_EQ(Cipher::GetASN1SubjectFromCert(pby, n, &pbyOut, &nOut), 0u);
            EXPECT_EQ(TakeBytes(pbyOut, nOut), der(i2d_X509_NAME, X509_get_subject_name(pRef)));
            ASSERT_EQ(Cipher::GetASN1IssuerFromCert(pby, n, &pbyOut, &nOut), 0u);
            EXPECT_EQ(TakeBytes(pbyOut, nOut), der(i2d_X509_NAME, X509_get_issuer_name(pRef)));
            ASSERT_EQ(Cipher::GetASN1SerialNumberFromCert(pby, n, &pbyOut, &nOut), 0u);
            // i2d_ASN1_INTEGER gives the whole tag-length-value. For serial 0x9A that is 02 02 00
            // 9a.
            EXPECT_EQ(TakeBytes(pbyOut, nOut), der(i2d_ASN1_INTEGER, X509_get0_serialNumber(pRef)));
            X509_free(pRef);

            long t = 0;
            ASSERT_EQ(Cipher::GetCertNotBefore(pby, n, &t), 0u);
            // `-dateopt iso_8601` prints "YYYY-MM-DD HH:MM:SSZ", the exact form IsoToEpoch parses.
            EXPECT_EQ(t, IsoToEpoch(s_pShop->Field(strName, "-startdate -dateopt iso_8601")));
            ASSERT_EQ(Cipher::GetCertNotAfter(pby, n, &t), 0u);
            EXPECT_EQ(t, IsoToEpoch(s_pShop->Field(strName, "-enddate -dateopt iso_8601")));

            int nType = 0;
            bool bIsRsa = false;
            // The return code must match the algorithm lookup. So "rsa_md5" fails here even though
            // its key is RSA.
            EXPECT_EQ(Cipher::CheckCertIsRSA(pby, n, &bIsRsa), ulExpectedType);
            if (ulExpectedType == 0) {
                EXPECT_EQ(bIsRsa, nExpectedType == 1);
            }
            X509* pX509 = nullptr;
            // The caller owns the returned X509 and releases it with X509_free below.
            ASSERT_EQ(Cipher::ConvertCertDataToX509(pby, n, &pX509), 0u);
            EXPECT_EQ(Cipher::GetX509CertType(pX509, &nType), ulExpectedType);
            if (ulExpectedType == 0) {
                EXPECT_EQ(nType, nExpectedType);
            }
            X509_free(pX509);
            int nSpec = 0;
            EXPECT_EQ(Cipher::GetCertUsage(pby, n, &nSpec), ulExpectedSpec);
            if (ulExpectedSpec == 0) {
                EXPECT_EQ(nSpec, nExpectedSpec);
            }

            if (c.bSm2Key) {
                ASSERT_EQ(Cipher::GetPublicKeyXYFromSM2Cert(pby, n, &pbyOut, &nOut), 0u);
                EXPECT_EQ(TakeBytes(pbyOut, nOut), vtrSm2Key);
                // SM2 keys are refused by the RSA calls with NTE_BAD_KEY, a different code from
                // the one SM2 extraction gives on an RSA key.
                EXPECT_EQ(Cipher::GetPublicKeyFromRSACert(pby, n, &pbyOut, &nOut), NTE_BAD_KEY);
                EXPECT_EQ(Cipher::GetPublicKeyLengthFromRSACert(pby, n, &nOut), NTE_BAD_KEY);
            } else {
                ASSERT_EQ(Cipher::GetPublicKeyFromRSACert(pby, n, &pbyOut, &nOut), 0u);
                EXPECT_EQ(TakeBytes(pbyOut, nOut), vtrRsaKey);
                ASSERT_EQ(Cipher::GetPublicKeyLengthFromRSACert(pby, n, &nOut), 0u);
                // `-modulus` prints two hex digits per byte. A 2048-bit key gives 512 digits after
                // "Modulus=", so the length is 256.
                EXPECT_EQ(nOut * 2, static_cast<int>(strModulus.size()));
                EXPECT_EQ(Cipher::GetPublicKeyXYFromSM2Cert(pby, n, &pbyOut, &nOut), NTE_FAIL);
            }
        }
    }
}

// The points the design singles out, stated outright rather than derived.
TEST_F(CertTest, KnownValuesOfTheSm2Certificate)
{
    // Literal expectations that do not depend on the command line's formatting options.
    const Bytes vtrCert = s_pShop->Der("sm2");
    char* psz = nullptr;
    int nLen = 0;
    ASSERT_EQ(Cipher::GetSubjectDNFromCert(vtrCert.data(), static_cast<long>(vtrCert.size()), &psz, &nLen), 0u);
    EXPECT_EQ(TakeText(psz), "CN=Alice, OU=Unit, O=Example, C=CN");
    ASSERT_EQ(Cipher::GetSerialNumberFromCert(vtrCert.data(), static_cast<long>(vtrCert.size()), &psz), 0u);
    EXPECT_EQ(TakeText(psz), "9A");
    unsigned char* pby = nullptr;
    ASSERT_EQ(Cipher::GetASN1SerialNumberFromCert(vtrCert.data(), static_cast<long>(vtrCert.size()), &pby, &nLen),
              0u);
    // 0x9A is 10011010, so its top bit is set. DER integers are signed, so a 00 byte is prepended:
    // tag 02, length 02, then 00 9a.
    EXPECT_EQ(ToHex(TakeBytes(pby, nLen)), "0202009a");
    const Bytes vtrUtf8 = s_pShop->Der("utf8");
    ASSERT_EQ(Cipher::GetSerialNumberFromCert(vtrUtf8.data(), static_cast<long>(vtrUtf8.size()), &psz), 0u);
    // Serial 1 prints as "01", always a whole number of bytes in hex.
    EXPECT_EQ(TakeText(psz), "01");
    ASSERT_EQ(Cipher::GetSubjectDNFromCert(vtrUtf8.data(), static_cast<long>(vtrUtf8.size()), &psz, &nLen), 0u);
    EXPECT_EQ(TakeText(psz), "CN=张三, O=测试, C=CN");
}

// A DER certificate that carries PEM text of another certificate inside an
// extension is read as itself, never as the embedded one.
TEST_F(CertTest, DerIsReadBeforeEmbeddedPem)
{
    const Bytes vtrInner = s_pShop->Pem("rsa_sha1");
    // The leading newline puts the inner "-----BEGIN CERTIFICATE-----" at the start of a line,
    // where a PEM reader scanning line by line would find it.
    Bytes vtrPayload = {'\n'};
    vtrPayload.insert(vtrPayload.end(), vtrInner.begin(), vtrInner.end());
    // "DER:" takes the hex as raw extension content, so the outer DER carries the inner PEM text
    // byte for byte. The outer certificate reuses the sm2 key.
    ASSERT_TRUE(s_pShop->SelfSigned("outer", "sm2",
                                    "-sm3 -subj '/CN=Outer' -addext '1.2.3.4=DER:" + ToHex(vtrPayload) + "'"));
    const Bytes vtrOuter = s_pShop->Der("outer");
    char* psz = nullptr;
    int nLen = 0;
    ASSERT_EQ(Cipher::GetSubjectDNFromCert(vtrOuter.data(), static_cast<long>(vtrOuter.size()), &psz, &nLen), 0u);
    EXPECT_EQ(TakeText(psz), "CN=Outer");
    unsigned char* pby = nullptr;
    ASSERT_EQ(Cipher::GetPublicKeyXYFromSM2Cert(vtrOuter.data(), static_cast<long>(vtrOuter.size()), &pby, &nLen),
              0u);
    // The key and CN must be the outer certificate's, not those of the embedded RSA certificate.
    EXPECT_EQ(TakeBytes(pby, nLen), s_pShop->Sm2PublicKey("sm2"));
    EXPECT_EQ(Cipher::GetPublicKeyFromRSACert(vtrOuter.data(), static_cast<long>(vtrOuter.size()), &pby, &nLen),
              NTE_BAD_KEY);
}

// Arguments: every function checks its pointers and its length, and answers
// undecodable bytes with its own code.
TEST_F(CertTest, ArgumentsAndUndecodableInput)
{
    // All rows write into these shared outputs through the lambdas. They are checked after every
    // row to show that no failing call set a pointer.
    const Bytes vtrCert = s_pShop->Der("sm2");
    const Bytes vtrJunk = BytesOf("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    unsigned char* pby = nullptr;
    char* psz = nullptr;
    int nOut = 0;
    long t = 0;
    bool b = false;
    X509* pX509 = nullptr;
    using Call = std::function<RESULT(const unsigned char*, long)>;
    struct Row {
        const char* pszName;
        Call call;
        RESULT ulUndecodable;
    };
    // The third column is the code each function gives for bytes that are not a certificate. These
    // differ by function (NTE_FAIL, NTE_BAD_DATA or kFail), while argument errors are always
    // ERROR_INVALID_PARAMETER.
    const Row kRows[] = {
        {"ConvertCertDataToX509", [&](const unsigned char* p, long n) { return Cipher::ConvertCertDataToX509(p, n, &pX509); }, NTE_FAIL},
        {"GetPublicKeyFromRSACert", [&](const unsigned char* p, long n) { return Cipher::GetPublicKeyFromRSACert(p, n, &pby, &nOut); }, NTE_BAD_DATA},
        {"GetPublicKeyLengthFromRSACert", [&](const unsigned char* p, long n) { return Cipher::GetPublicKeyLengthFromRSACert(p, n, &nOut); }, kFail},
        {"GetPublicKeyXYFromSM2Cert", [&](const unsigned char* p, long n) { return Cipher::GetPublicKeyXYFromSM2Cert(p, n, &pby, &nOut); }, NTE_FAIL},
        {"GetCertUsage", [&](const unsigned char* p, long n) { return Cipher::GetCertUsage(p, n, &nOut); }, kFail},
        {"GetASN1IssuerFromCert", [&](const unsigned char* p, long n) { return Cipher::GetASN1IssuerFromCert(p, n, &pby, &nOut); }, kFail},
        {"GetASN1SubjectFromCert", [&](const unsigned char* p, long n) { return Cipher::GetASN1SubjectFromCert(p, n, &pby, &nOut); }, kFail},
        {"GetASN1SerialNumberFromCert", [&](const unsigned char* p, long n) { return Cipher::GetASN1SerialNumberFromCert(p, n, &pby, &nOut); }, kFail},
        {"GetIssurerDNFromCert", [&](const unsigned char* p, long n) { return Cipher::GetIssurerDNFromCert(p, n, &psz, &nOut); }, kFail},
        {"GetSubjectDNFromCert", [&](const unsigned char* p, long n) { return Cipher::GetSubjectDNFromCert(p, n, &psz, &nOut); }, kFail},
        {"GetSerialNumberFromCert", [&](const unsigned char* p, long n) { return Cipher::GetSerialNumberFromCert(p, n, &psz); }, kFail},
        {"CheckCertIsRSA", [&](const unsigned char* p, long n) { return Cipher::CheckCertIsRSA(p, n, &b); }, kFail},
        {"GetCertSubjectCN", [&](const unsigned char* p, long n) { return Cipher::GetCertSubjectCN(p, n, &psz, &nOut); }, kFail},
        {"GetCertNotBefore", [&](const unsigned char* p, long n) { return Cipher::GetCertNotBefore(p, n, &t); }, kFail},
        {"GetCertNotAfter", [&](const unsigned char* p, long n) { return Cipher::GetCertNotAfter(p, n, &t); }, kFail},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.pszName);
        // A null pointer, a zero length and a negative length are each refused before any
        // decoding.
        EXPECT_EQ(row.call(nullptr, 10), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(row.call(vtrCert.data(), 0), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(row.call(vtrCert.data(), -1), ERROR_INVALID_PARAMETER);
        // Not narrowed to an int: would read as a small positive length.
        EXPECT_EQ(row.call(vtrCert.data(), (1L << 32) + static_cast<long>(vtrCert.size())), ERROR_INVALID_PARAMETER);
        // PEM armour around a body that is not base64, so the markers alone do not make input
        // decodable.
        EXPECT_EQ(row.call(vtrJunk.data(), static_cast<long>(vtrJunk.size())), row.ulUndecodable);
        // A certificate cut short is undecodable too.
        EXPECT_EQ(row.call(vtrCert.data(), static_cast<long>(vtrCert.size()) - 1), row.ulUndecodable);
        EXPECT_EQ(pby, nullptr);
        EXPECT_EQ(psz, nullptr);
        EXPECT_EQ(pX509, nullptr);
    }
    // One null output pointer per call, with valid certificate data, so the refusal can only come
    // from the pointer check.
    const long n = static_cast<long>(vtrCert.size());
    EXPECT_EQ(Cipher::ConvertCertDataToX509(vtrCert.data(), n, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetPublicKeyFromRSACert(vtrCert.data(), n, nullptr, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetPublicKeyXYFromSM2Cert(vtrCert.data(), n, &pby, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetSubjectDNFromCert(vtrCert.data(), n, nullptr, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetCertSubjectCN(vtrCert.data(), n, &psz, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetSerialNumberFromCert(vtrCert.data(), n, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetCertNotAfter(vtrCert.data(), n, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::CheckCertIsRSA(vtrCert.data(), n, nullptr), ERROR_INVALID_PARAMETER);
    // These three take no certificate bytes, so only their pointer arguments are checked.
    EXPECT_EQ(Cipher::GetX509CertType(nullptr, &nOut), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::CheckX509KeyUsage(nullptr, KU_DIGITAL_SIGNATURE, false), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::ASN1_TIME_To_UTCTime(nullptr, &t), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cipher::GetLocalTimeOffsetSecondsFromUTC(nullptr), ERROR_INVALID_PARAMETER);
}

// The calling thread's error queue is left as the call found it.
TEST_F(CertTest, ErrorQueueOfTheCallerIsKept)
{
    // The queue is emptied, then one entry of the caller's own is pushed, so its exact contents
    // afterwards can be checked.
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 42);
    const unsigned long ulMine = ERR_peek_last_error();
    const Bytes vtrJunk = BytesOf("junk that is no certificate");
    char* psz = nullptr;
    int nLen = 0;
    // Failure at decoding: bytes with no PEM markers and no valid DER.
    EXPECT_EQ(Cipher::GetSubjectDNFromCert(vtrJunk.data(), static_cast<long>(vtrJunk.size()), &psz, &nLen), kFail);
    const Bytes vtrRsa = s_pShop->Der("rsa_sha256");
    unsigned char* pby = nullptr;
    // Failure after a successful parse: an RSA certificate asked for an SM2 point.
    EXPECT_EQ(Cipher::GetPublicKeyXYFromSM2Cert(vtrRsa.data(), static_cast<long>(vtrRsa.size()), &pby, &nLen),
              NTE_FAIL);
    // The first get returns the caller's entry and the second returns 0. The calls neither added
    // entries nor removed the one already there.
    EXPECT_EQ(ERR_get_error(), ulMine);
    EXPECT_EQ(ERR_get_error(), 0ul);
}

// Key usage: any or all of the asked bits; no extension is no match.
TEST_F(CertTest, KeyUsageAnyOrAll)
{
    struct Row {
        const char* pszCert;
        unsigned int uBits;
        bool bAll;
        RESULT ulExpected;
    };
    // "rsa_sha256" carries digitalSignature and keyEncipherment. So "all" of DS|KE passes, "all"
    // of DS|NR fails on NR, and "any" of DS|NR passes on DS. "rsa_md5" carries only
    // nonRepudiation. "rsa_sha224" has no extension, so even "any" fails.
    const Row kRows[] = {
        {"rsa_sha256", KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, true, 0},
        {"rsa_sha256", KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION, true, kFail},
        {"rsa_sha256", KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION, false, 0},
        {"rsa_md5", KU_NON_REPUDIATION, true, 0},
        {"rsa_md5", KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, false, kFail},
        {"rsa_sha224", KU_DIGITAL_SIGNATURE, false, kFail},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.pszCert) + " " + std::to_string(row.uBits) + (row.bAll ? " all" : " any"));
        const Bytes vtrCert = s_pShop->Der(row.pszCert);
        X509* pX509 = nullptr;
        ASSERT_EQ(Cipher::ConvertCertDataToX509(vtrCert.data(), static_cast<long>(vtrCert.size()), &pX509), 0u);
        EXPECT_EQ(Cipher::CheckX509KeyUsage(pX509, row.uBits, row.bAll), row.ulExpected);
        X509_free(pX509);
    }
}

// Readable names: the longest text that fits (1023 characters) is handed
// out whole, one more character is refused, and so are values with a zero
// byte and attribute types the library does not know.
TEST(CertNames, LimitsZeroBytesAndUnknownTypes)
{
    // Outside the fixture, so this test initialises the library itself.
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    // Five entries "OU=v" joined by ", ": 23 characters besides the values.
    auto fiveUnits = [](size_t nLast) {
        CertSpec spec;
        for (int i = 0; i < 4; ++i) {
            spec.vtrSubject.push_back({"OU", std::string(200, static_cast<char>('a' + i))});
        }
        spec.vtrSubject.push_back({"CN", std::string(nLast, 'z')});
        return spec;
    };
    struct Row {
        const char* pszName;
        CertSpec spec;
        RESULT ulDN;
        RESULT ulCN;
    };
    CertSpec zeroInCN;
    // The explicit length keeps the zero byte; from the literal alone the string would stop at
    // "Bob", leaving three of the seven bytes.
    zeroInCN.vtrSubject = {{"O", "Example"}, {"CN", std::string("Bob\0Eve", 7)}};
    CertSpec zeroInO;
    zeroInO.vtrSubject = {{"O", std::string("Ex\0ample", 8)}, {"CN", "Bob"}};
    CertSpec unknownType;
    // A dotted type with no short name in the library. The DN is refused, but the CN is still
    // found.
    unknownType.vtrSubject = {{"1.2.3.4.5", "x"}, {"CN", "Bob"}};
    CertSpec noCN;
    // Without a CN the DN reads fine, but the CN query fails.
    noCN.vtrSubject = {{"O", "Example"}};
    const Row kRows[] = {
        {"1023 characters", fiveUnits(200), 0, 0},
        {"1024 characters", fiveUnits(201), kFail, 0},
        {"zero byte in CN", zeroInCN, kFail, kFail},
        {"zero byte in O", zeroInO, kFail, 0},
        {"unknown type", unknownType, kFail, 0},
        {"no CN", noCN, 0, kFail},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.pszName);
        const Bytes vtrCert = BuildCert(row.spec);
        ASSERT_FALSE(vtrCert.empty());
        const long n = static_cast<long>(vtrCert.size());
        char* psz = nullptr;
        int nLen = 0;
        EXPECT_EQ(Cipher::GetSubjectDNFromCert(vtrCert.data(), n, &psz, &nLen), row.ulDN);
        if (row.ulDN == 0) {
            const std::string strDN = TakeText(psz);
            EXPECT_EQ(static_cast<int>(strDN.size()), nLen);
            if (std::string(row.pszName) == "1023 characters") {
                EXPECT_EQ(nLen, 1023);
                // Reversed order puts the CN entry first, so the text starts with "CN=" and the
                // 'z' run.
                EXPECT_EQ(strDN.substr(0, 6), "CN=zzz");
            }
        }
        // BuildCert sets the issuer to the same name, so issuer and subject share one expected
        // code.
        EXPECT_EQ(Cipher::GetIssurerDNFromCert(vtrCert.data(), n, &psz, &nLen), row.ulDN);
        delete[] psz;
        psz = nullptr;
        EXPECT_EQ(Cipher::GetCertSubjectCN(vtrCert.data(), n, &psz, &nLen), row.ulCN);
        delete[] psz;
    }
}

namespace {

// Builds an ASN1 string of any type from raw text without validating it, so malformed times reach
// the Cipher call unchanged.
RESULT TimeOf(int nType, const std::string& strText, long& t)
{
    std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> pTime(ASN1_STRING_type_new(nType), ASN1_STRING_free);
    if (!pTime || ASN1_STRING_set(pTime.get(), strText.data(), static_cast<int>(strText.size())) != 1) {
        // A code no row expects, so a setup failure cannot pass as a result.
        return 0xFFFFFFFF;
    }
    return Cipher::ASN1_TIME_To_UTCTime(pTime.get(), &t);
}


}  // namespace

// Times are exact UTC instants; malformed ones are refused, not read past
// their end or normalised.
TEST(CertTimes, UtcInstantsAndMalformedTimes)
{
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    struct Row {
        int nType;
        const char* pszText;
        RESULT ulExpected;
        long tExpected;
    };
    // UTCTime years below 50 are 20YY and 50 or above are 19YY. So "491231235959Z" is
    // 2049-12-31T23:59:59Z = 2524608000 - 1, and "500101000000Z" is 1950-01-01 = -(7305 days *
    // 86400). "0801011200+0800" is 04:00Z = 1199145600 + 14400, and "-0130" gives 13:30Z =
    // 1199145600 + 48600. The fraction in ".5Z" is dropped. The failing rows cover a missing zone,
    // an hour-only offset, month 13, Feb 30, a non-digit, a bad designator, a trailing character,
    // GeneralizedTime without a zone and a non-time type.
    const Row kRows[] = {
        {V_ASN1_UTCTIME, "491231235959Z", 0, 2524607999L},
        {V_ASN1_UTCTIME, "500101000000Z", 0, -631152000L},
        {V_ASN1_UTCTIME, "0801011200+0800", 0, 1199160000L},
        {V_ASN1_UTCTIME, "0801011200-0130", 0, 1199194200L},
        {V_ASN1_UTCTIME, "691231235959Z", 0, -1L},  // the value timegm also uses for failure
        {V_ASN1_GENERALIZEDTIME, "20491231235959.5Z", 0, 2524607999L},
        {V_ASN1_GENERALIZEDTIME, "19691231235959Z", 0, -1L},
        {V_ASN1_UTCTIME, "0801011200", kFail, 0},
        {V_ASN1_UTCTIME, "0801011200+08", kFail, 0},
        {V_ASN1_UTCTIME, "081301120000Z", kFail, 0},
        {V_ASN1_UTCTIME, "080230120000Z", kFail, 0},
        {V_ASN1_UTCTIME, "08010112x000Z", kFail, 0},
        {V_ASN1_UTCTIME, "080101120000Q", kFail, 0},
        {V_ASN1_UTCTIME, "080101120000Z1", kFail, 0},
        {V_ASN1_GENERALIZEDTIME, "200801011200", kFail, 0},
        {V_ASN1_INTEGER, "080101120000Z", kFail, 0},
    };
    // The zone of the machine plays no part.
    for (const char* pszZone : {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0"}) {
        ScopedTimeZone zone(pszZone);
        for (const Row& row : kRows) {
            SCOPED_TRACE(std::string(pszZone) + " " + row.pszText);
            // 12345 is preset so that a failing call must leave t untouched.
            long t = 12345;
            EXPECT_EQ(TimeOf(row.nType, row.pszText, t), row.ulExpected);
            EXPECT_EQ(t, row.ulExpected == 0 ? row.tExpected : 12345);
        }
    }
}

// Certificate validity in summer and winter of a zone with daylight saving
// time, and the current offset of fixed zones.
TEST(CertTimes, ValidityAcrossDaylightSavingAndCurrentOffset)
{
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    CertSpec spec;
    spec.vtrSubject = {{"CN", "Times"}};
    // NotBefore falls in daylight time and NotAfter in standard time. Both must come out as the
    // same UTC instants regardless.
    spec.strNotBefore = "20240701120000Z";
    spec.strNotAfter = "20250115120000Z";
    const Bytes vtrCert = BuildCert(spec);
    ASSERT_FALSE(vtrCert.empty());
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    long t = 0;
    ASSERT_EQ(Cipher::GetCertNotBefore(vtrCert.data(), static_cast<long>(vtrCert.size()), &t), 0u);
    // 2024-07-01T12:00:00Z is 1704067200 + 182 days * 86400 + 43200, not shifted by the zone's
    // four hours.
    EXPECT_EQ(t, 1719835200L);
    ASSERT_EQ(Cipher::GetCertNotAfter(vtrCert.data(), static_cast<long>(vtrCert.size()), &t), 0u);
    // 2025-01-15T12:00:00Z is 1735689600 + 14 days * 86400 + 43200, not shifted by five hours.
    EXPECT_EQ(t, 1736942400L);

    // POSIX zone signs run opposite to the offset. "CST-8" is eight hours east, giving +28800, and
    // "XYZ+05:30" is five and a half hours west, giving -19800 seconds.
    for (const auto& [pszZone, lOffset] : {std::pair<const char*, long>{"UTC0", 0}, {"CST-8", 28800},
                                           {"XYZ+05:30", -19800}}) {
        ScopedTimeZone fixed(pszZone);
        // Preset to 1 so that the expected 0 for "UTC0" has to be written by the call.
        long lGot = 1;
        ASSERT_EQ(Cipher::GetLocalTimeOffsetSecondsFromUTC(&lGot), 0u);
        EXPECT_EQ(lGot, lOffset) << pszZone;
    }
}

// Only SM2 keys give X || Y: an EC key of another curve is refused.
TEST(CertKeys, EcKeyOfAnotherCurveIsNoSm2Key)
{
    ASSERT_EQ(Cipher::CipherInitialize(), 0u);
    CertSpec spec;
    spec.vtrSubject = {{"CN", "P256"}};
    // BuildCert signs with a P-256 key, so the certificate is EC but not SM2.
    const Bytes vtrCert = BuildCert(spec);
    unsigned char* pby = nullptr;
    int nLen = 0;
    EXPECT_EQ(Cipher::GetPublicKeyXYFromSM2Cert(vtrCert.data(), static_cast<long>(vtrCert.size()), &pby, &nLen),
              NTE_FAIL);
    EXPECT_EQ(Cipher::GetPublicKeyFromRSACert(vtrCert.data(), static_cast<long>(vtrCert.size()), &pby, &nLen),
              NTE_BAD_KEY);
    bool bIsRsa = true;
    // ECDSA with SHA-256 is neither of the known types, so the check fails. bIsRsa stays at its
    // preset true, showing that a failing call does not write its output.
    EXPECT_EQ(Cipher::CheckCertIsRSA(vtrCert.data(), static_cast<long>(vtrCert.size()), &bIsRsa), kFail);
    EXPECT_TRUE(bIsRsa);
}
