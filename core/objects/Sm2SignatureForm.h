// SM2 signatures in the two forms callers hand in: the 64 raw bytes r || s
// that Cipher works with, and the DER SEQUENCE { INTEGER r, INTEGER s }
// that the token's own signer and other signers (OpenSSL among them) make.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SM2_RAW_SIGNATURE_SIZE = 64;

// Exactly 64 bytes are taken as r || s.  Anything else must be one DER
// SEQUENCE of two non-negative INTEGERs of at most 32 magnitude bytes, with
// nothing after it; a needless leading zero byte in an INTEGER, which some
// signers write, is accepted.  Fills abyRaw (r and s left-padded to 32
// bytes each) and returns true, or returns false and leaves it alone.
bool Sm2SignatureToRaw(const uint8_t* pbySignature, size_t nSignatureSize,
                       uint8_t abyRaw[SM2_RAW_SIGNATURE_SIZE]);
