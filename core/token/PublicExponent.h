// The RSA public exponent of a template or object value.
#pragma once

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

// Reads a CKA_PUBLIC_EXPONENT value: a big-endian unsigned integer of at
// most 8 bytes, at most 4 of them after the leading zero bytes, odd and at
// least 3.  Anything else (also a null value) is 0x13.
RESULT ReadPublicExponent(const void* pValue, CK_ULONG ulValueLen, CK_ULONG* pulExponent);
