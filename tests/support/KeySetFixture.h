// Starting point of the object-layer tests: the loaded module with a
// logged-in read/write session on a key set whose default token holds two
// key containers, written by the core before C_Initialize as the container
// builders do: "rsa-keys" (RSA, 1024 bits) and "sm2-keys" (SM2), each with
// a signature key pair, the private key sealed under the token info string
// that the token hands out once the PIN is verified.
#pragma once

#include <string>

#include "support/ModuleFixture.h"
#include "support/TestBytes.h"
#include "support/TokenFiles.h"

struct WrittenKeyPair {
    std::string strContainer;
    int nAlgorithm;     // KEY_TYPE_RSA or KEY_TYPE_SM2
    int nKeySpec;       // AT_SIGNATURE
    Bytes vtrPrivate;   // clear: PKCS#1 DER for RSA, the 32-byte d for SM2
    Bytes vtrPublic;    // PKCS#1 DER for RSA, X || Y for SM2
};

class KeySetFixture : public ModuleFixture {
public:
    static constexpr const char* kRsaContainer = "rsa-keys";
    static constexpr const char* kSm2Container = "sm2-keys";

protected:
    void SetUp() override;

    std::string BaseFolder() const { return m_home.BaseFolder(); }

    CK_SESSION_HANDLE m_hSession = 0;
    WrittenKeyPair m_stRsa;
    WrittenKeyPair m_stSm2;
};
