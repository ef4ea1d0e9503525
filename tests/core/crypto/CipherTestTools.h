// Small helpers of the Cipher tests: hex text, and the openssl command line
// and the library used directly as independent references.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& strHex)
{
    Bytes vtrOut;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        vtrOut.push_back(static_cast<uint8_t>(std::stoul(strHex.substr(i, 2), nullptr, 16)));
    }
    return vtrOut;
}

inline std::string ToHex(const uint8_t* pbyData, size_t nLen)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strOut;
    for (size_t i = 0; i < nLen; ++i) {
        strOut += kDigits[pbyData[i] >> 4];
        strOut += kDigits[pbyData[i] & 0x0F];
    }
    return strOut;
}

inline std::string ToHex(const Bytes& vtrData)
{
    return ToHex(vtrData.data(), vtrData.size());
}

inline Bytes BytesOf(const std::string& strText)
{
    return Bytes(strText.begin(), strText.end());
}

// Encrypts with `openssl enc` (both providers, so single DES and RC4 are
// available). An empty IV leaves -iv out. Returns false if the command fails.
inline bool OpensslEncrypt(const std::string& strCipher, const Bytes& vtrKey, const Bytes& vtrIV,
                           const Bytes& vtrPlain, Bytes& vtrOut)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string strStem = "tessera-enc-" + std::to_string(getpid());
    const std::filesystem::path in = dir / (strStem + ".in");
    const std::filesystem::path out = dir / (strStem + ".out");
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(vtrPlain.data()),
                   static_cast<std::streamsize>(vtrPlain.size()));
    }
    std::string strCommand = "openssl enc -e -" + strCipher + " -K " + ToHex(vtrKey);
    if (!vtrIV.empty()) {
        strCommand += " -iv " + ToHex(vtrIV);
    }
    strCommand += " -provider legacy -provider default -in '" + in.string() + "' -out '" +
                  out.string() + "' 2>/dev/null";
    const int nStatus = std::system(strCommand.c_str());
    bool bOk = nStatus == 0;
    if (bOk) {
        std::ifstream file(out, std::ios::binary);
        vtrOut.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return bOk;
}

// ---- certificates ---------------------------------------------------------

// Runs a shell command; true when it exits with 0. Its standard output goes
// to *pstrOut when given, its errors to the test log.
inline bool RunShell(const std::string& strCommand, std::string* pstrOut = nullptr)
{
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) {
        return false;
    }
    std::string strOut;
    char szBuffer[4096];
    size_t nRead = 0;
    while ((nRead = fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0) {
        strOut.append(szBuffer, nRead);
    }
    const int nStatus = pclose(pPipe);
    if (pstrOut != nullptr) {
        *pstrOut = strOut;
    }
    return nStatus == 0;
}

inline Bytes ReadFileBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& strPath, const Bytes& vtrData)
{
    std::ofstream file(strPath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(vtrData.data()), static_cast<std::streamsize>(vtrData.size()));
}

// Keys and certificates made with the openssl command line in a folder of
// their own, removed with the object. Names are file stems in that folder.
class CertWorkshop {
public:
    CertWorkshop()
    {
        char szTemplate[] = "/tmp/tessera-cert-XXXXXX";
        const char* pszDir = mkdtemp(szTemplate);
        m_strDir = pszDir != nullptr ? pszDir : "";
    }
    ~CertWorkshop()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
    CertWorkshop(const CertWorkshop&) = delete;
    CertWorkshop& operator=(const CertWorkshop&) = delete;

    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }

    // "SM2" or "RSA" (2048 bits) into <name>.key.
    bool Key(const std::string& strName, const std::string& strAlgorithm) const
    {
        std::string strCommand = "openssl genpkey -algorithm " + strAlgorithm;
        if (strAlgorithm == "RSA") {
            strCommand += " -pkeyopt rsa_keygen_bits:2048";
        }
        return Run(strCommand + " -out '" + Path(strName + ".key") + "'");
    }
    // Self-signed <name>.pem and <name>.der of <key>.key; strArgs carries
    // digest, subject and extensions as given to `openssl req`.
    bool SelfSigned(const std::string& strName, const std::string& strKey, const std::string& strArgs) const
    {
        return Run("openssl req -x509 -new -key '" + Path(strKey + ".key") + "' " + strArgs + " -days 365 -out '" +
                   Path(strName + ".pem") + "'") &&
               ToDer(strName);
    }
    // <name>.pem of <key>.key, issued by <ca>.pem / <ca>.key; strExtensions
    // is one line of an extension file ("" for none).
    bool Issued(const std::string& strName, const std::string& strKey, const std::string& strCa,
                const std::string& strSubject, const std::string& strDigest, const std::string& strExtensions,
                const std::string& strSerial) const
    {
        std::string strExtArg;
        if (!strExtensions.empty()) {
            std::ofstream(Path(strName + ".ext")) << strExtensions << "\n";
            strExtArg = " -extfile '" + Path(strName + ".ext") + "'";
        }
        return Run("openssl req -new -key '" + Path(strKey + ".key") + "' -subj '" + strSubject + "' -out '" +
                   Path(strName + ".csr") + "'") &&
               Run("openssl x509 -req -in '" + Path(strName + ".csr") + "' -CA '" + Path(strCa + ".pem") +
                   "' -CAkey '" + Path(strCa + ".key") + "' " + strDigest + " -set_serial " + strSerial +
                   " -days 365" + strExtArg + " -out '" + Path(strName + ".pem") + "'") &&
               ToDer(strName);
    }
    Bytes Pem(const std::string& strName) const { return ReadFileBytes(Path(strName + ".pem")); }
    Bytes Der(const std::string& strName) const { return ReadFileBytes(Path(strName + ".der")); }

    // Output of `openssl x509 -noout <args>` for <name>.pem, the text after
    // "=" of its first line (or the whole first line without one).
    std::string Field(const std::string& strName, const std::string& strArgs) const
    {
        std::string strOut = Output(strName, strArgs);
        strOut = strOut.substr(0, strOut.find('\n'));
        const size_t nEquals = strOut.find('=');
        return nEquals == std::string::npos ? strOut : strOut.substr(nEquals + 1);
    }
    // The whole output of `openssl x509 -noout <args>`.
    std::string Output(const std::string& strName, const std::string& strArgs) const
    {
        std::string strOut;
        RunShell("openssl x509 -in '" + Path(strName + ".pem") + "' -noout " + strArgs, &strOut);
        return strOut;
    }
    // The certificate's key as PKCS#1 RSAPublicKey DER.
    Bytes RsaPublicKey(const std::string& strName) const
    {
        std::string strOut;
        RunShell("openssl x509 -in '" + Path(strName + ".pem") +
                     "' -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out -outform DER 2>/dev/null",
                 &strOut);
        return Bytes(strOut.begin(), strOut.end());
    }
    // The certificate's SM2 key as X || Y.
    Bytes Sm2PublicKey(const std::string& strName) const
    {
        std::string strOut;
        RunShell("openssl x509 -in '" + Path(strName + ".pem") +
                     "' -noout -pubkey | openssl pkey -pubin -outform DER",
                 &strOut);
        return strOut.size() < 64 ? Bytes() : Bytes(strOut.end() - 64, strOut.end());
    }

private:
    bool ToDer(const std::string& strName) const
    {
        return Run("openssl x509 -in '" + Path(strName + ".pem") + "' -outform DER -out '" + Path(strName + ".der") +
                   "'");
    }
    static bool Run(const std::string& strCommand)
    {
        return std::system((strCommand + " 2>/dev/null").c_str()) == 0;
    }

    std::string m_strDir;
};

// Certificates built with the library directly, for values the command line
// does not make: chosen validity times, long names, odd bytes in a name.
// Signed with a fresh P-256 key and SHA-256 (a type the token does not take,
// which these cases do not need).
struct CertSpec {
    std::vector<std::pair<std::string, std::string>> vtrSubject;  // short name, UTF-8 value, DER order
    std::string strNotBefore = "20200101000000Z";                 // ASN1_TIME_set_string forms
    std::string strNotAfter = "20300101000000Z";
};

inline Bytes BuildCert(const CertSpec& spec)
{
    Bytes vtrDer;
    EVP_PKEY* pKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* pX509 = X509_new();
    X509_NAME* pName = X509_NAME_new();
    bool bOk = pKey != nullptr && pX509 != nullptr && pName != nullptr && X509_set_version(pX509, 2) == 1 &&
               ASN1_INTEGER_set(X509_get_serialNumber(pX509), 7) == 1;
    for (const auto& entry : spec.vtrSubject) {
        // A plain UTF8String type skips the library's length limits.
        bOk = bOk && X509_NAME_add_entry_by_txt(pName, entry.first.c_str(), V_ASN1_UTF8STRING,
                                                reinterpret_cast<const unsigned char*>(entry.second.data()),
                                                static_cast<int>(entry.second.size()), -1, 0) == 1;
    }
    bOk = bOk && X509_set_subject_name(pX509, pName) == 1 && X509_set_issuer_name(pX509, pName) == 1 &&
          ASN1_TIME_set_string(X509_getm_notBefore(pX509), spec.strNotBefore.c_str()) == 1 &&
          ASN1_TIME_set_string(X509_getm_notAfter(pX509), spec.strNotAfter.c_str()) == 1 &&
          X509_set_pubkey(pX509, pKey) == 1 && X509_sign(pX509, pKey, EVP_sha256()) > 0;
    if (bOk) {
        unsigned char* pbyDer = nullptr;
        const int nSize = i2d_X509(pX509, &pbyDer);
        if (nSize > 0) {
            vtrDer.assign(pbyDer, pbyDer + nSize);
        }
        OPENSSL_free(pbyDer);
    }
    X509_NAME_free(pName);
    X509_free(pX509);
    EVP_PKEY_free(pKey);
    return vtrDer;
}
