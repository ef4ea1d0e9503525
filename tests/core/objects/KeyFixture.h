// A throwaway home with one token whose PIN is verified, containers in its
// object table, key pairs stored the way the token stores them, and the
// openssl command line to judge what the key objects produce.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/objects/PrivateKeyHandle.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "support/TempHome.h"

using Bytes = std::vector<uint8_t>;

constexpr const char* kToken = "QYRAPkcs11DefaultKey";
constexpr const char* kDefaultPIN = "908172";
constexpr const char* kFullName = "Alice Example";

// The scripted prompt of this program: it answers with this PIN (null:
// cancel) and counts its calls.
namespace PinPrompt {
void Answer(const char* pszPIN);
int Calls();
}  // namespace PinPrompt

// A clear key pair: PKCS#1 DERs for RSA, d and X || Y for SM2.
struct ClearPair {
    Bytes priv;
    Bytes pub;
};

// A fresh pair per call for SM2; RSA-2048 pairs come from a small pool so
// that the slow generation runs once per program.
ClearPair MakePair(uint64_t uAlgorithm, int nPoolIndex = 0);

std::string Hex(const Bytes& v);
Bytes ReadFile(const std::string& strPath);
void WriteFile(const std::string& strPath, const Bytes& v);
// Runs a shell command; true when it exits with 0.
bool RunTool(const std::string& strCommand);

// PEM files of public keys for the openssl tool.
void WriteRsaPublicPem(const Bytes& vtrPkcs1Public, const std::string& strPath);
void WriteSm2PublicPem(const Bytes& vtrXY, const std::string& strPath);

class KeyFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The token info string, computed the way an outsider would.
    static std::string TokenInfo();
    static Bytes Seal(const Bytes& vtrClear);

    // A key container in the token's object table.
    Container* NewContainer(const std::string& strName, uint64_t uAlgorithm);
    // Stores the pair in the container's pair of nKeySpec as the token
    // does: public key, then the sealed key, saved.
    void StorePair(Container* pContainer, int nKeySpec, const ClearPair& stPair);
    // A private key object for the pair, owned by the table entry.
    PrivateKeyHandle* AttachKey(Container* pContainer, int nKeySpec);
    std::string ContainerPath(Container* pContainer) const;
    std::string Scratch(const std::string& strName) const;

    TempHome m_home;
    std::unique_ptr<TokenHandle> m_pToken;
};
