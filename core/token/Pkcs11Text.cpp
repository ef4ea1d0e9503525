/*
 * Writes text into a fixed-width PKCS#11 character field, padded with blanks to the full width and
 * never NUL-terminated.
 */
#include "core/token/Pkcs11Text.h"

#include <cstring>

bool SetPkcs11UTF8Char(unsigned char* pbyField, int nWidth, const char* pszText)
{
    if (pbyField == nullptr || nWidth <= 0 || pszText == nullptr) {
        return false;
    }
    const size_t nLen = strlen(pszText);
    // Text longer than the field is refused, not truncated; text of exactly nWidth bytes leaves no
    // padding.
    if (nLen > static_cast<size_t>(nWidth)) {
        return false;
    }
    memset(pbyField, ' ', static_cast<size_t>(nWidth));
    // A blank-padded field: no terminator by design.
    memcpy(pbyField, pszText, nLen);  // NOLINT(bugprone-not-null-terminated-result)
    return true;
}
