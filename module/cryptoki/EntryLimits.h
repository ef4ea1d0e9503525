// The largest length or count an entry point takes from a caller.
//
// A CK_ULONG of 64 bits holds values no caller's buffer or template can
// have; such a value is a garbage upper half (an int widened badly) more
// often than a real size. Read as given it runs far past the caller's
// memory, cut to 32 bits it names other data: it is refused instead.
#pragma once

#include <p11-kit/pkcs11.h>

constexpr CK_ULONG kEntryLengthMax = 0xFFFFFFFFUL;

inline bool IsEntryLength(CK_ULONG ulLength) { return ulLength <= kEntryLengthMax; }
