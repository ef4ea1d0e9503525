// Arbitrary bytes through the readers of the unwrap envelopes: the RSA
// envelope's split into its encrypted session key and private key, the
// PKCS#1 private key rebuilt from what the session key opens, the SM2
// ciphertext (raw C1 || C3 || C2 and the library's DER form) that carries an
// SM2 pair, opened with a fixed exchange key.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherSm2Der.h"
#include "core/objects/PrivateKeyHandle.h"

// The core's PIN prompt: never answers here.
extern "C" int GetUserPIN_callback(int, int, int, int, char**) { return -1; }

namespace {

unsigned char* g_pbySm2Private = nullptr;
int g_nSm2Private = 0;

void Check(bool bHolds)
{
    if (!bHolds) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Check(Cipher::CipherInitialize() == 0);
    unsigned char* pbyPublic = nullptr;
    int nPublic = 0;
    Check(Cipher::GenerateSM2KeyPair(&g_pbySm2Private, &g_nSm2Private, &pbyPublic, &nPublic) == 0);
    delete[] pbyPublic;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize)
{
    if (nSize > INT_MAX) {
        return 0;
    }
    const long nLong = static_cast<long>(nSize);

    uint8_t* pbySessionKey = nullptr;
    int nSessionKey = 0;
    uint8_t* pbyPrivateKey = nullptr;
    int nPrivateKey = 0;
    if (GetRSAPriKeyInfoFormASN1(pbyData, nLong, &pbySessionKey, &nSessionKey, &pbyPrivateKey, &nPrivateKey) == 0) {
        Check(pbySessionKey != nullptr && nSessionKey > 0 && pbyPrivateKey != nullptr && nPrivateKey > 0);
        Check(static_cast<size_t>(nSessionKey) < nSize && static_cast<size_t>(nPrivateKey) < nSize);
        delete[] pbySessionKey;
        delete[] pbyPrivateKey;
    }

    uint8_t* pbyPri = nullptr;
    int nPri = 0;
    uint8_t* pbyPub = nullptr;
    int nPub = 0;
    if (ConstructRSAKeyPairFromP1PriKey(pbyData, nLong, &pbyPri, &nPri, &pbyPub, &nPub) == 0) {
        Check(pbyPri != nullptr && nPri > 0 && pbyPub != nullptr && nPub > 0);
        // The public half read back from what was built.
        int nModulus = 0;
        Check(Cipher::GetRSAPublicKeyLength(pbyPub, nPub, &nModulus) == 0);
        delete[] pbyPri;
        delete[] pbyPub;
    }

    unsigned char* pbyPlain = nullptr;
    int nPlain = 0;
    if (Cipher::SM2Decrypt(pbyData, static_cast<int>(nSize), g_pbySm2Private, g_nSm2Private, &pbyPlain, &nPlain) ==
        0) {
        // C1 and C3 take 96 bytes of every ciphertext.
        Check(nPlain >= 0 && static_cast<size_t>(nPlain) + 96 <= nSize);
        delete[] pbyPlain;
    }
    CipherPkey::Bytes raw;
    if (CipherSm2Der::DerToRaw(pbyData, nSize, raw)) {
        Check(raw.Size() >= CipherSm2Der::kC1Size + CipherSm2Der::kC3Size);
        const size_t nC2 = raw.Size() - CipherSm2Der::kC1Size - CipherSm2Der::kC3Size;
        CipherPkey::Bytes der;
        Check(CipherSm2Der::RawToDer(raw.Data(), raw.Data() + CipherSm2Der::kC1Size,
                                     raw.Data() + CipherSm2Der::kC1Size + CipherSm2Der::kC3Size, nC2, der));
        Check(der.Size() == nSize && memcmp(der.Data(), pbyData, nSize) == 0);
    }
    return 0;
}
