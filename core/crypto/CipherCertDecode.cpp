// Certificate decoding shared by the certificate functions of Cipher.
#include "core/crypto/CipherCert.h"

#include <cstring>
#include <new>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherLibCtx.h"
#include "core/crypto/CipherSteps.h"

namespace {

// Certificates are never encrypted; without this the library's default
// callback would prompt on the terminal for a PEM block that claims to be.
int RefusePassword(char*, int, int, void*)
{
    // Returning -1 reports that no password is available, so a PEM block marked as encrypted fails
    // to decode instead of waiting for input.
    return -1;
}

struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };

// A fresh certificate object in the context from CipherLibCtx; with no context it yields null,
// which Decode reports as a failure to decode.
CipherCert::X509Ptr NewX509()
{
    OSSL_LIB_CTX* pLibCtx = CipherLibCtx();
    return CipherCert::X509Ptr(pLibCtx != nullptr ? X509_new_ex(pLibCtx, nullptr) : nullptr);
}

}  // namespace

namespace CipherCert {

X509Ptr Decode(const unsigned char* pbyCertData, long nCertDataSize)
{
    // A failing decode frees the object it was given and clears the pointer,
    // so the pointer is released to it and freed (or adopted) afterwards.
    X509* pRaw = NewX509().release();
    if (pRaw == nullptr) {
        return X509Ptr();
    }
    // d2i_X509 moves the cursor past what it reads, so a copy is moved and pbyCertData stays at
    // the start for the PEM pass.
    const unsigned char* pbyCursor = pbyCertData;
    if (d2i_X509(&pRaw, &pbyCursor, nCertDataSize) != nullptr) {
        return X509Ptr(pRaw);
    }
    // Clears whatever the DER attempt left behind, the half-filled object or null, before PEM
    // parsing starts over with a new object.
    X509_free(pRaw);

    // The BIO reads the caller's bytes in place; the int cast keeps the value because CheckInput
    // has bounded nCertDataSize to INT_MAX.
    std::unique_ptr<BIO, BioFree> pBio(BIO_new_mem_buf(pbyCertData, static_cast<int>(nCertDataSize)));
    pRaw = pBio ? NewX509().release() : nullptr;
    if (pRaw == nullptr) {
        return X509Ptr();
    }
    // PEM_read_bio_X509 looks for the first CERTIFICATE block, so any text before it is skipped.
    if (PEM_read_bio_X509(pBio.get(), &pRaw, RefusePassword, nullptr) != nullptr) {
        return X509Ptr(pRaw);
    }
    X509_free(pRaw);
    return X509Ptr();
}

RESULT CheckInput(const char* pszFunction, const unsigned char* pbyCertData, long nCertDataSize)
{
    if (pbyCertData == nullptr) {
        return TraceStepFailed(pszFunction, "Check pbyCertData", ERROR_INVALID_PARAMETER);
    }
    // Zero, negative lengths and lengths too large for an int are refused, so the casts to int in
    // Decode keep the value.
    if (nCertDataSize <= 0 || !CipherFitsInt(nCertDataSize)) {
        return TraceStepFailed(pszFunction, "Check nCertDataSize", ERROR_INVALID_PARAMETER);
    }
    return 0;
}

RESULT CheckAndDecode(const char* pszFunction, const unsigned char* pbyCertData, long nCertDataSize,
                      RESULT ulDecodeFailure, X509Ptr& pX509)
{
    // An input failure returns its own code, already traced, before any decoding.
    if (RESULT ulResult = CheckInput(pszFunction, pbyCertData, nCertDataSize)) {
        return ulResult;
    }
    pX509 = Decode(pbyCertData, nCertDataSize);
    // pX509 is assigned before the check, so on a decode failure it holds null.
    return TraceStepCheck(pszFunction, "ConvertCertDataToX509", pX509 != nullptr, ulDecodeFailure);
}

unsigned char* NewBytes(const unsigned char* pbyData, size_t nSize)
{
    // A zero size still allocates one byte so that null means only out of memory; callers release
    // the array with delete[].
    unsigned char* pbyCopy = new (std::nothrow) unsigned char[nSize == 0 ? 1 : nSize];
    if (pbyCopy != nullptr && nSize != 0) {
        memcpy(pbyCopy, pbyData, nSize);
    }
    return pbyCopy;
}

}  // namespace CipherCert

RESULT Cipher::ConvertCertDataToX509(const unsigned char* pbyCertData, long nCertDataSize, X509** ppX509)
{
    static const char* const kFn = "Cipher::ConvertCertDataToX509";
    // Made first so every return below, the early ones included, pops what the library queued.
    CipherCert::ErrorMark mark;
    if (ppX509 == nullptr) {
        return TraceStepFailed(kFn, "Check ppX509", ERROR_INVALID_PARAMETER);
    }
    CipherCert::X509Ptr pX509;
    // *ppX509 is written only on success; the caller then owns the certificate and frees it with
    // X509_free.
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, NTE_FAIL, pX509)) {
        return ulResult;
    }
    *ppX509 = pX509.release();
    return 0;
}

RESULT Cipher::ConvertCertDataToDer(const unsigned char* pbyCertData, long nCertDataSize, unsigned char** ppbyDer,
                                    int* pnDerSize)
{
    static const char* const kFn = "Cipher::ConvertCertDataToDer";
    CipherCert::ErrorMark mark;
    if (ppbyDer == nullptr || pnDerSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyDer", ERROR_INVALID_PARAMETER);
    }
    CipherCert::X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    // A decoded certificate keeps its original encoding and gives it back.
    const int nSize = i2d_X509(pX509.get(), nullptr);
    // The first i2d_X509 call only measures; zero or negative means the certificate cannot be
    // encoded.
    if (nSize <= 0) {
        return TraceStepFailed(kFn, "i2d_X509", E_FAIL);
    }
    // Array from new[], handed out only on success; the caller releases it with delete[].
    std::unique_ptr<unsigned char[]> pbyDer(new (std::nothrow) unsigned char[static_cast<size_t>(nSize)]);
    if (!pbyDer) {
        return TraceStepFailed(kFn, "new", NTE_NO_MEMORY);
    }
    unsigned char* pbyCursor = pbyDer.get();
    // The second call writes and advances the cursor; its count must equal the measured size or
    // nothing is handed out.
    if (i2d_X509(pX509.get(), &pbyCursor) != nSize) {
        return TraceStepFailed(kFn, "i2d_X509", E_FAIL);
    }
    TraceStepSuccess(kFn, "i2d_X509");
    *ppbyDer = pbyDer.release();
    *pnDerSize = nSize;
    return 0;
}
