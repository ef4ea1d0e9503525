// The hooks of the seam module (tests/support/seam), looked up in the
// loaded module by name.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

// A secret key of CALG_DES, CALG_3DES, CALG_3DES_112 or CALG_RC4 with these
// key bytes and flag word, appended to the token of the session's slot.
using TesseraSeamAddSecretKeyFn = CK_RV (*)(CK_SESSION_HANDLE hSession, uint32_t uAlgID, const uint8_t* pbyKey,
                                            CK_ULONG ulKeyLen, CK_ULONG ulFlags, CK_OBJECT_HANDLE* phKey);
// Empties the entry an object handle names, as destroying it would.
using TesseraSeamEmptyObjectFn = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
