// DER INTEGERs from unsigned big-endian bytes, as signatures carry them.
#pragma once

#include "core/token/ResultCodes.h"

// The minimal DER INTEGER of an unsigned big-endian number: leading zero
// bytes dropped (zero itself stays one byte), one 0x00 put back in front
// of a first byte of 0x80 or more so the value stays positive.  00 01
// gives 02 01 01, 80 gives 02 02 00 80.  The encoding is handed out in a
// new block.
RESULT ComposeASN1Integer(const unsigned char* pbyData, long nDataSize, unsigned char** ppbyEncodedData,
                          int* pnEncodedDataSize);
