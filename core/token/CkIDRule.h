// The naming rule of key CKA_ID values: the container name followed by "#1"
// for the AT_SIGNATURE pair or "#2" for the AT_KEYEXCHANGE pair.
#pragma once

#include <cstddef>

#include <p11-kit/pkcs11.h>

// Key spec named by a CKA_ID text of nLength characters: AT_SIGNATURE for a
// text longer than 2 characters that ends in "#1", AT_KEYEXCHANGE for one
// that ends in "#2", else 0.  The container name is then the text without
// its last two characters, never empty.
CK_ULONG KeySpecOfCkID(const char* pszText, size_t nLength);
