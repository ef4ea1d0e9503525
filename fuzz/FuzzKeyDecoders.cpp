// Arbitrary bytes through the PKCS#1 and SM2 key decoders of Cipher: the
// strict RSAPublicKey and RSAPrivateKey readers (what they accept must
// encode back to the very same bytes), the component readers, the pairwise
// check and the held-key set-up of both families.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherRsaDer.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds) {
        abort();
    }
}

template <size_t N>
void RoundTrip(const uint8_t* pbyData, size_t nSize, bool bParsed, const CipherRsaDer::Span (&aParts)[N],
               bool (*pfnEncode)(const CipherRsaDer::Span (&)[N], CipherPkey::Bytes&))
{
    if (!bParsed) {
        return;
    }
    for (const CipherRsaDer::Span& part : aParts) {
        // Every part points into the input.
        Check(part.nSize == 0 || (part.pbyData >= pbyData && part.pbyData + part.nSize <= pbyData + nSize));
    }
    CipherPkey::Bytes der;
    Check(pfnEncode(aParts, der));
    Check(der.Size() == nSize && memcmp(der.Data(), pbyData, nSize) == 0);
}

void Release(unsigned char* pbyBlock) { delete[] pbyBlock; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Check(Cipher::CipherInitialize() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize)
{
    if (nSize > INT_MAX) {
        return 0;
    }
    const int nInt = static_cast<int>(nSize);

    CipherRsaDer::Span aPublic[CipherRsaDer::kPublicCount];
    RoundTrip(pbyData, nSize, CipherRsaDer::ParsePublicKey(pbyData, nSize, aPublic), aPublic,
              CipherRsaDer::EncodePublicKey);
    CipherRsaDer::Span aPrivate[CipherRsaDer::kPrivateCount];
    RoundTrip(pbyData, nSize, CipherRsaDer::ParsePrivateKey(pbyData, nSize, aPrivate), aPrivate,
              CipherRsaDer::EncodePrivateKey);

    for (int nType : {1, 2}) {
        unsigned char* pbyPart = nullptr;
        int nPart = 0;
        if (Cipher::GetRSAPublicKeyParameter(pbyData, nInt, nType, &pbyPart, &nPart) == 0) {
            Check(pbyPart != nullptr && nPart >= 0);
            Release(pbyPart);
        }
    }
    int nModulus = 0;
    Cipher::GetRSAPublicKeyLength(pbyData, nInt, &nModulus);

    unsigned char* apbyParts[8] = {};
    int anParts[8] = {};
    if (Cipher::GetRSAPrivateKeyParameter(pbyData, nInt, &apbyParts[0], &anParts[0], &apbyParts[1], &anParts[1],
                                          &apbyParts[2], &anParts[2], &apbyParts[3], &anParts[3], &apbyParts[4],
                                          &anParts[4], &apbyParts[5], &anParts[5], &apbyParts[6], &anParts[6],
                                          &apbyParts[7], &anParts[7]) == 0) {
        for (unsigned char* pbyPart : apbyParts) Release(pbyPart);
        // Whatever the pair check says, a key that decodes can be held.
        Cipher::CheckRSAKeyPair(pbyData, nInt);
        CipherHeldKey* pHeld = nullptr;
        if (Cipher::HoldRSAPrivateKey(pbyData, nInt, &pHeld) == 0) {
            Cipher::ReleaseHeldKey(pHeld);
        }
    }

    // SM2: d alone, and X || Y || d as an unwrapped key pair brings it.
    CipherHeldKey* pHeld = nullptr;
    if (Cipher::HoldSM2PrivateKey(pbyData, nInt, &pHeld) == 0) {
        Cipher::ReleaseHeldKey(pHeld);
    }
    if (nSize == 96) {
        Cipher::CheckSM2KeyPair(pbyData + 64, 32, pbyData, 64);
    }
    return 0;
}
