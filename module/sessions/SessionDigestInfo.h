// The digest inside a PKCS#1 DigestInfo, as CKM_RSA_PKCS callers pass it
// to sign and verify.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

// Recognises a DER DigestInfo of MD5, SHA-1, SHA-256, SHA-384 or SHA-512 by
// its whole length and its prefix, and hands out the digest in a new array
// block with its length and CALG_ id. Null arguments or a length of 0 give
// 0x7; any other length or prefix 0x20. The length stays 64 bits wide:
// only the exact DigestInfo length is taken.
RESULT GetDataAndHashFromSrcData(const uint8_t* pbySrcData, CK_ULONG ulSrcDataSize, uint8_t** ppbyHashData,
                                 int* pnHashDataSize, uint32_t* pulHashAlg);
