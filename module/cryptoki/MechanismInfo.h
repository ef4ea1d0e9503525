// What C_GetMechanismInfo reports in the standard client profile: for each
// mechanism an operation of the module accepts, the operations and the key
// sizes the key objects take. Everything is done in software: CKF_HW is
// never set.
#pragma once

#include <p11-kit/pkcs11.h>

// False for a mechanism that no operation accepts (the listed-only values
// of the mechanism list and anything not in it).
bool FindMechanismInfo(CK_MECHANISM_TYPE ulType, CK_MECHANISM_INFO* pInfo);
