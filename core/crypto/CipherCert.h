// Decoding of certificates for the certificate functions of Cipher: owning
// handles, the error-queue mark and the shared argument checks. Internal to
// core/crypto.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "core/token/ResultCodes.h"

namespace CipherCert {

struct X509Free { void operator()(X509* p) const { X509_free(p); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The library's error queue belongs to the calling thread, which may be the
// host application's: whatever a call leaves there is dropped on return.
class ErrorMark {
public:
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

// The certificate in pbyCertData, in the private context: DER when the
// bytes start with one, otherwise PEM text. Null when neither decodes.
// nCertDataSize must already be checked (1 to INT_MAX).
X509Ptr Decode(const unsigned char* pbyCertData, long nCertDataSize);

// Certificate bytes present and of a length from 1 to INT_MAX; traces the
// failed check ("Check pbyCertData" / "Check nCertDataSize") with 0x57.
RESULT CheckInput(const char* pszFunction, const unsigned char* pbyCertData, long nCertDataSize);

// Checks the input, then decodes; a failure to decode gives ulDecodeFailure.
RESULT CheckAndDecode(const char* pszFunction, const unsigned char* pbyCertData, long nCertDataSize,
                      RESULT ulDecodeFailure, X509Ptr& pX509);

// A copy of nSize bytes in a new array; null when memory runs out.
unsigned char* NewBytes(const unsigned char* pbyData, size_t nSize);

}  // namespace CipherCert
