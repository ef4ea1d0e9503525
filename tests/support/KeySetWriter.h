// Key sets for the object-layer tests: containers written into the default
// token with this program's core, the way the container builders store
// them, before the module is initialised on them.
//
// Each pair has a PKCS#1 (RSA) or X || Y (SM2) public key, its private key
// sealed under the token info string, a CKA_ID "<container>#1" (signature
// pair) or "<container>#2" (exchange pair) on all three items, the
// container name as label, and, where asked for, a certificate for the
// public key issued by one test CA. The token lists its containers in the
// bytewise order of their file names, the SHA-1 of the container name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KeySetContainer {
    std::string strName;
    int nAlgorithm;        // KEY_TYPE_RSA or KEY_TYPE_SM2
    bool bSignaturePair;
    bool bExchangePair;
    bool bCertificates;    // a certificate next to each pair
};

// What was written for one pair.
struct WrittenKeyPair {
    int nKeySpec = 0;                      // 0 when the container has no such pair
    std::vector<uint8_t> vtrPublicKey;
    std::vector<uint8_t> vtrModulus;       // RSA: n, big-endian without leading zeros
    std::vector<uint8_t> vtrCertificate;   // DER; empty without certificate
    std::vector<uint8_t> vtrSubject;       // DER Name
    std::vector<uint8_t> vtrIssuer;        // DER Name
    std::vector<uint8_t> vtrSerialNumber;  // DER INTEGER
    std::string strCkID;
};

struct WrittenContainer {
    KeySetContainer stSpec;
    WrittenKeyPair stSignature;
    WrittenKeyPair stExchange;
};

// Flag words the writer stores.
constexpr uint32_t kWrittenSignPriKeyFlags = 0x00000004 | 0x00000010 | 0x00000200;  // private, sensitive, sign
constexpr uint32_t kWrittenExchangePriKeyFlags = 0x00000004 | 0x00000010 | 0x00000040 | 0x00000100;  // + decrypt, unwrap
constexpr uint32_t kWrittenSignPubKeyFlags = 0x00000800;                             // verify
constexpr uint32_t kWrittenExchangePubKeyFlags = 0x00000020 | 0x00000080;            // encrypt, wrap
constexpr uint32_t kWrittenCertFlags = 0x00040000;                                   // modifiable

// SHA-1 of the name as lower-case hex: the container's file name.
std::string ContainerFileName(const std::string& strName);

// Makes the default token below the base folder (as the module makes it)
// and writes the containers into it with the core. The module must not be
// initialised. Fails the calling test (ASSERT) on any error; check
// HasFatalFailure() after it.
void WriteKeySet(const std::string& strBaseFolder, const std::vector<KeySetContainer>& vtrContainers,
                 std::vector<WrittenContainer>* pvtrWritten);

// Replaces one field of a written container with these bytes, through the
// core (a test's damaged or unusual file). The module must not be
// initialised.
void OverwriteContainerField(const std::string& strName, int nKeySpec, int nType, const std::vector<uint8_t>& vtrData);
