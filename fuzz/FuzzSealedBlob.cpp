// Arbitrary bytes opened as sealed blobs. The first byte's low seven bits
// give the length of the pass string that follows (the secret text a PIN
// verifier or a private key is sealed under), the rest is the blob: what
// opens must seal back to the same blob, sealing being a pure function of
// bytes and pass on one machine and account. With the first byte's top bit
// set the rest is plain bytes instead, sealed and opened again: the seeds
// thus work on any machine, where sealed blobs of another would not open.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/crypto/Cipher.h"
#include "core/storage/ProtectData.h"

namespace {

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize)
{
    if (nSize < 1 || nSize > INT_MAX) {
        return 0;
    }
    const bool bSealFirst = (pbyData[0] & 0x80) != 0;
    const size_t nPass = std::min<size_t>(pbyData[0] & 0x7F, nSize - 1);
    // A text: up to its first zero byte.
    const std::string strPass(reinterpret_cast<const char*>(pbyData + 1), strnlen(reinterpret_cast<const char*>(pbyData + 1), nPass));
    const uint8_t* pbyBlob = pbyData + 1 + nPass;
    const long nBlob = static_cast<long>(nSize - 1 - nPass);

    if (bSealFirst) {
        const uint8_t* pbyClear = pbyBlob;
        uint8_t* pbySealed = nullptr;
        int nSealed = 0;
        // Nothing is no secret: sealing it is refused.
        if (nBlob == 0) {
            Check(CreateProtectData(pbyClear, nBlob, strPass.c_str(), &pbySealed, &nSealed) != 0);
            Check(pbySealed == nullptr);
            return 0;
        }
        Check(CreateProtectData(pbyClear, nBlob, strPass.c_str(), &pbySealed, &nSealed) == 0);
        Check(nSealed == 16 * (nBlob / 16 + 1));
        uint8_t* pbyOpened = nullptr;
        int nOpened = 0;
        Check(AcquireProtectData(pbySealed, nSealed, strPass.c_str(), &pbyOpened, &nOpened) == 0);
        Check(nOpened == nBlob && memcmp(pbyOpened, pbyClear, static_cast<size_t>(nBlob)) == 0);
        delete[] pbyOpened;
        delete[] pbySealed;
        return 0;
    }
    uint8_t* pbyPlain = nullptr;
    int nPlain = -1;
    if (AcquireProtectData(pbyBlob, nBlob, strPass.c_str(), &pbyPlain, &nPlain) != 0) {
        Check(pbyPlain == nullptr);
        return 0;
    }
    Check(nPlain >= 0 && nPlain < nBlob);
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    Check(CreateProtectData(pbyPlain, nPlain, strPass.c_str(), &pbySealed, &nSealed) == 0);
    Check(nSealed == nBlob && memcmp(pbySealed, pbyBlob, static_cast<size_t>(nBlob)) == 0);
    delete[] pbySealed;
    delete[] pbyPlain;
    return 0;
}
