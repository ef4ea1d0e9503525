/*
 * Reads the key spec from the last two characters of a CKA_ID text, bounded by nLength rather than
 * a terminator.
 */
#include "core/token/CkIDRule.h"

#include "core/token/Records.h"

CK_ULONG KeySpecOfCkID(const char* pszText, size_t nLength)
{
    if (pszText == nullptr || nLength <= 2 || pszText[nLength - 2] != '#') {
        return 0;
    }
    switch (pszText[nLength - 1]) {
    case '1':
        return AT_SIGNATURE;
    case '2':
        return AT_KEYEXCHANGE;
    default:
        return 0;
    }
}
