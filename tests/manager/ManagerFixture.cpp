/*
 * Sets up the tokens, containers and certificates that the manager tests run against. SetUp enters
 * a throwaway home and then starts the manager core. BuildKeySet fills that home through the
 * core's own storage calls: two tokens, four key containers and one data container. The
 * certificates are made once per process with the openssl command line and are shared through
 * FixtureCerts. FindNode and ChildNames read the tree that results, matching nodes by caption.
 */
#include "ManagerFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "core/storage/Container.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/token/TokenHandle.h"
#include "manager/ManagerStartup.h"

namespace fs = std::filesystem;

namespace {

// Output is discarded. Any nonzero exit throws with the command in the message, which stops
// MakeCerts and so the first FixtureCerts call.
void Run(const std::string& strCommand)
{
    const std::string strQuiet = strCommand + " >/dev/null 2>&1";
    if (std::system(strQuiet.c_str()) != 0) {
        throw std::runtime_error("failed: " + strCommand);
    }
}

// Reads the file in binary; a file that cannot be opened gives an empty Bytes.
Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works in a fresh mkdtemp folder under the build directory and removes it once the four files are
// read. Errors from that removal are ignored through the error_code. The four certificates are: a
// self-signed RSA-1024 signing one, a self-signed SM2 one with keyEncipherment, an SM2 one from
// the same key with no keyUsage, and one for an RSA-2048 key issued by the SM2 certificate.
_fixtureCerts MakeCerts()
{
    const fs::path root = fs::path(TESSERA_BINARY_DIR) / "test-homes";
    fs::create_directories(root);
    std::string strTemplate = (root / "certs.XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so strTemplate then names the folder it actually
    // created.
    if (mkdtemp(strTemplate.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const fs::path dir(strTemplate);
    const std::string d = dir.string() + "/";
    Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + d + "rsa1024.key -sha256 -subj '/O=Velmoray/CN=Bob RSA'"
        " -addext keyUsage=critical,digitalSignature -days 3650 -outform DER -out " + d + "rsa1024.der");
    Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + d + "sm2.key");
    Run("openssl req -x509 -new -key " + d + "sm2.key -sm3 -subj '/C=CN/O=Velmoray/CN=Alice SM2'"
        " -addext keyUsage=critical,keyEncipherment -days 3650 -out " + d + "sm2enc.pem");
    Run("openssl x509 -in " + d + "sm2enc.pem -outform DER -out " + d + "sm2enc.der");
    Run("openssl req -x509 -new -key " + d + "sm2.key -sm3 -subj '/CN=Carol SM2' -days 3650 -outform DER -out " + d +
        "sm2noku.der");
    Run("openssl req -new -newkey rsa:2048 -nodes -keyout " + d + "rsa2048.key -subj '/CN=Dave RSA' -out " + d +
        "rsa2048.csr");
    std::ofstream(d + "ext.cnf") << "keyUsage=critical,keyEncipherment\n";
    Run("openssl x509 -req -in " + d + "rsa2048.csr -CA " + d + "sm2enc.pem -CAkey " + d +
        "sm2.key -sm3 -set_serial 0x9A -days 3650 -extfile " + d + "ext.cnf -outform DER -out " + d +
        "rsa2048sm2.der");
    _fixtureCerts stCerts{ReadAll(d + "rsa1024.der"), ReadAll(d + "sm2enc.der"), ReadAll(d + "sm2noku.der"),
                          ReadAll(d + "rsa2048sm2.der")};
    std::error_code ec;
    fs::remove_all(dir, ec);
    return stCerts;
}

}  // namespace

const _fixtureCerts& FixtureCerts()
{
    // A function-local static is built on the first call only. If MakeCerts throws, the static
    // stays unset and the next call tries again.
    static const _fixtureCerts stCerts = MakeCerts();
    return stCerts;
}

void ManagerFixture::SetUp()
{
    // The home is entered first so the core starts inside the throwaway home.
    m_home.Enter();
    StartManagerCore();
}

void ManagerFixture::TearDown()
{
    m_home.Leave();
}

std::string ManagerFixture::KeySetPath()
{
    // GetRealKeySetPath allocates the string; unique_ptr<char[]> takes it and frees it with
    // delete[]. On failure the expectation fails and "" is returned.
    char* pszPath = nullptr;
    EXPECT_EQ(GetRealKeySetPath(&pszPath), 0u);
    std::unique_ptr<char[]> pOwned(pszPath);
    return pszPath != nullptr ? std::string(pszPath) : std::string();
}

std::string ManagerFixture::ContainerFilePath(const char* pszToken, const std::string& strName)
{
    char* pszPath = nullptr;
    // Same ownership pattern as KeySetPath, for the path of one container's file.
    EXPECT_EQ(Container::GetContainerPathName(pszToken, strName.c_str(), &pszPath), 0u);
    std::unique_ptr<char[]> pOwned(pszPath);
    return pszPath != nullptr ? std::string(pszPath) : std::string();
}

void ManagerFixture::MakeToken(const char* pszToken)
{
    // The token's folder must exist before the handle is created. Only the creation matters here,
    // so the handle is dropped at once.
    ASSERT_EQ(CreateDirectories((KeySetPath() + "/" + pszToken).c_str()), 0u);
    std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateNewTokenHandle(1, pszToken));
    ASSERT_NE(pToken, nullptr);
}

// An empty Bytes leaves its slot without a certificate, so passing {} for both gives a container
// with no certificate.
void ManagerFixture::MakeContainer(const char* pszToken, const std::string& strName, uint64_t uAlgorithm,
                                   const Bytes& signCert, const Bytes& exchangeCert)
{
    std::unique_ptr<Container> pContainer(Container::CreateNewContainer(pszToken, strName.c_str(), true, uAlgorithm));
    ASSERT_NE(pContainer, nullptr);
    if (!signCert.empty()) {
        ASSERT_EQ(pContainer->WriteFileInfo(AT_SIGNATURE, signCert.data(), static_cast<int>(signCert.size()),
                                            KEYINFOID_CERTIFICATE, true),
                  0u);
    }
    if (!exchangeCert.empty()) {
        ASSERT_EQ(pContainer->WriteFileInfo(AT_KEYEXCHANGE, exchangeCert.data(), static_cast<int>(exchangeCert.size()),
                                            KEYINFOID_CERTIFICATE, true),
                  0u);
    }
}

void ManagerFixture::MakeDataContainer(const char* pszToken, const std::string& strName)
{
    std::unique_ptr<Container> pContainer(Container::CreateNewDataContainer(pszToken, strName.c_str(), true));
    ASSERT_NE(pContainer, nullptr);
    const std::string strValue = "data value";
    // A data container has no key slots, so slot 0 is passed for its value.
    ASSERT_EQ(pContainer->WriteFileInfo(0, reinterpret_cast<const unsigned char*>(strValue.data()),
                                        static_cast<int>(strValue.size()), DATAINFOID_VALUE, true),
              0u);
}

// kSecondToken gets no containers. ASSERT_NO_FATAL_FAILURE stops the build at the first step that
// fails, so later steps never run on a half-made key set.
void ManagerFixture::BuildKeySet()
{
    const _fixtureCerts& stCerts = FixtureCerts();
    ASSERT_NO_FATAL_FAILURE(MakeToken(kDefaultToken));
    ASSERT_NO_FATAL_FAILURE(MakeToken(kSecondToken));
    ASSERT_NO_FATAL_FAILURE(MakeContainer(kDefaultToken, "Both", KEY_TYPE_SM2, stCerts.sm2NoKeyUsage,
                                          stCerts.sm2Exchange));
    ASSERT_NO_FATAL_FAILURE(MakeContainer(kDefaultToken, "RSA signer", KEY_TYPE_RSA, stCerts.rsa1024Sign, {}));
    ASSERT_NO_FATAL_FAILURE(MakeContainer(kDefaultToken, "No certificate", KEY_TYPE_RSA, {}, {}));
    ASSERT_NO_FATAL_FAILURE(MakeContainer(kDefaultToken, kBinaryName, KEY_TYPE_SM2, {}, {}));
    ASSERT_NO_FATAL_FAILURE(MakeDataContainer(kDefaultToken, "Data"));
}

// Searches depth-first, parent before children, and returns the first node whose caption matches.
// A null start gives nullptr.
CertManagerNode* ManagerFixture::FindNode(CertManagerNode* pFrom, const QString& strName)
{
    if (pFrom == nullptr) {
        return nullptr;
    }
    if (pFrom->m_strName == strName) {
        return pFrom;
    }
    for (int i = 0; i < pFrom->ChildrenCount(); ++i) {
        if (CertManagerNode* pFound = FindNode(pFrom->ChildAtIndex(i), strName)) {
            return pFound;
        }
    }
    return nullptr;
}

std::vector<QString> ManagerFixture::ChildNames(const CertManagerNode* pNode)
{
    std::vector<QString> vtrNames;
    // A null node gives an empty vector instead of a crash.
    for (int i = 0; pNode != nullptr && i < pNode->ChildrenCount(); ++i) {
        vtrNames.push_back(pNode->ChildAtIndex(i)->m_strName);
    }
    return vtrNames;
}
