// A throwaway home with a key set made through the core, holding
// certificates that the openssl command line made:
//
//   token QYRAPkcs11DefaultKey
//     "Both"            SM2: signature slot SM2 without keyUsage,
//                       exchange slot SM2 keyEncipherment
//     "RSA signer"      RSA: signature slot RSA-1024 digitalSignature
//     "No certificate"  RSA: nothing
//     bytes A1 B2       SM2: nothing
//     "Data"            a data container (not shown)
//   token Second        no containers
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "core/token/Records.h"
#include "manager/CertManagerNode.h"
#include "support/TempHome.h"

using Bytes = std::vector<unsigned char>;

// Readable QString values in test failures.
inline void PrintTo(const QString& str, std::ostream* pOut)
{
    *pOut << '"' << str.toStdString() << '"';
}

constexpr const char* kDefaultToken = "QYRAPkcs11DefaultKey";
constexpr const char* kSecondToken = "Second";
const std::string kBinaryName("\xA1\xB2", 2);

// DER certificates made once per process by the openssl command line.
struct _fixtureCerts {
    Bytes rsa1024Sign;     // RSA-1024, keyUsage digitalSignature, self-signed
    Bytes sm2Exchange;     // SM2, keyUsage keyEncipherment, self-signed
    Bytes sm2NoKeyUsage;   // SM2, no keyUsage extension
    Bytes rsa2048BySm2;    // RSA-2048 key, keyEncipherment, issued by the SM2 one
};
const _fixtureCerts& FixtureCerts();

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The key set described above.
    void BuildKeySet();
    // A token folder with its token file (default PIN).
    static void MakeToken(const char* pszToken);
    // A key container with the given certificates (empty: none).
    static void MakeContainer(const char* pszToken, const std::string& strName, uint64_t uAlgorithm,
                              const Bytes& signCert, const Bytes& exchangeCert);
    static void MakeDataContainer(const char* pszToken, const std::string& strName);
    static std::string KeySetPath();
    static std::string ContainerFilePath(const char* pszToken, const std::string& strName);

    // The first node below pFrom (depth first) with that shown name.
    static CertManagerNode* FindNode(CertManagerNode* pFrom, const QString& strName);
    // Shown names of the children.
    static std::vector<QString> ChildNames(const CertManagerNode* pNode);

    TempHome m_home;
};
