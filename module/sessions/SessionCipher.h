// The secret-key cipher of one running encryption or decryption: a context
// of the operation's own, and the exact output of each step, known before
// the step runs from the bytes fed so far.
//
// CBC and ECB pad with PKCS#7: encryption holds back an incomplete block
// and its final step emits one block; decryption also holds back the last
// complete block, which its final step unpads. RC4 holds nothing back.
#pragma once

#include <cstdint>

#include "core/token/ResultCodes.h"
#include "module/sessions/SessionRecords.h"

class SymKeyHandle;

// A context for the key's bytes in its algorithm with nMode (1 CBC, 2 ECB;
// ignored for RC4) and pbyIV (null: all zero). The key object is only read.
RESULT StartSessionCipher(const char* kFn, bool bEncrypt, const SymKeyHandle& stKey, int nMode,
                          const uint8_t* pbyIV, _SessionCipherInfo** ppstInfo);

// What an update of ullPartLen bytes emits now.
unsigned long long SessionCipherUpdateLength(const _SessionCipherInfo& stInfo, unsigned long long ullPartLen);
// What the final step emits at most: one block for the DES family (the
// decryption's is that block less its padding), 0 for RC4.
unsigned long long SessionCipherFinalLength(const _SessionCipherInfo& stInfo);

// *pnOutLen: the capacity of pbyOut on entry (at least nPartLen + 8 for an
// update, 8 for the final step), the count written on return.
RESULT SessionCipherUpdate(const char* kFn, _SessionCipherInfo& stInfo, const uint8_t* pbyPart, long nPartLen,
                           uint8_t* pbyOut, long* pnOutLen);
RESULT SessionCipherFinal(const char* kFn, _SessionCipherInfo& stInfo, uint8_t* pbyOut, long* pnOutLen);
