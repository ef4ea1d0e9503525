// What a held private key is inside Cipher: the library's key object and
// what the operations need to know about it. Internal to core/crypto.
#pragma once

#include "core/crypto/CipherPkeyUtil.h"

struct CipherHeldKey {
    CipherPkey::PkeyPtr pKey;
    bool bIsRSA = false;
    int nModulusSize = 0;  // RSA: modulus bytes
};
