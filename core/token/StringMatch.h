// Comparison of names taken from certificates.
#pragma once

// Both null: true; one null: false.  Otherwise the UTF-8 texts compare
// byte for byte; with bCaseInsensitive ASCII letters also match their
// other case.  A text that is not valid UTF-8 matches only the same bytes:
// a match can delete containers, so matching less is the safe side.
bool CheckStringIsMatch(const char* pszA, const char* pszB, bool bCaseInsensitive);
