// Step reporting and argument helpers shared by the Cipher sources.
// Internal to core/crypto.
#pragma once

#include <climits>

#include "core/token/ResultCodes.h"
#include "core/trace/TraceStep.h"

// A count the library can take as its int argument.
inline bool CipherFitsInt(long nLength)
{
    return nLength >= 0 && nLength <= INT_MAX;
}
