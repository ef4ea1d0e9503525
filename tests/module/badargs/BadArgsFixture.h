// The bad-argument table's ground: the loaded module on a key set of two
// tokens, rebuilt for every row. The key token holds an RSA and an SM2
// container (both pairs, with certificates); the other token is empty and
// never logged in. A row runs one call in one state and must get its
// CKR_ code; a refused call must leave the key set's files byte for byte
// as they were (the PIN counter with them) and its sessions usable.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ModuleFixture.h"
#include "support/TestBytes.h"

// The state a row's call is made in.
enum class RowState {
    kReady,       // logged in, no operation running
    kNoModule,    // after C_Finalize, with the handles of before
    kLoggedOut,   // the key slot logged out
    kEncrypting,  // a DES3-CBC encryption running on hRW, one part in
    kDecrypting,  // a DES3-CBC decryption of vtrCipher running on hRW
    kSearching,   // a search running on hRW
};

// Everything a row's call may name. Handles of sessions and objects are
// those of the current round.
struct BadArgsEnv {
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SLOT_ID ulKeySlot = 0;
    CK_SLOT_ID ulOtherSlot = 0;
    CK_SESSION_HANDLE hRW = 0;      // key slot, read/write, logged in
    CK_SESSION_HANDLE hRO = 0;      // key slot, read-only
    CK_SESSION_HANDLE hOther = 0;   // other slot, read/write, not logged in
    CK_SESSION_HANDLE hClosed = 0;  // key slot, closed
    CK_OBJECT_HANDLE hSecret = 0;       // DES3 session key of the key slot (encrypt, decrypt)
    CK_OBJECT_HANDLE hOtherSecret = 0;  // DES3 session key of the other slot
    CK_OBJECT_HANDLE hRsaPrivate = 0;   // RSA exchange pair
    CK_OBJECT_HANDLE hRsaPublic = 0;
    CK_OBJECT_HANDLE hRsaCert = 0;
    CK_OBJECT_HANDLE hRsaSign = 0;      // RSA signature pair
    CK_OBJECT_HANDLE hRsaVerify = 0;
    CK_OBJECT_HANDLE hSm2Private = 0;   // SM2 signature pair
    CK_OBJECT_HANDLE hSm2Public = 0;
    CK_OBJECT_HANDLE hNoObject = 0;     // a secret-key handle one past the table's end
    Bytes vtrCipher;                    // 16 bytes 0x41 under hSecret and RowBuffers' mechanism
};

struct BadArgsRow {
    std::string strName;
    RowState eState;
    std::function<CK_RV(BadArgsEnv&)> fnCall;
    CK_RV rvExpected;
};

constexpr CK_ULONG kAbove32 = 0x100000000ULL;
constexpr CK_ULONG kAllOnes = ~0ULL;
inline const char* const kPIN = "908172";

class BadArgsFixture : public ModuleFixture {
protected:
    void SetUp() override;

    // Runs every row in a fresh round each; failures name the row.
    void RunRows(const std::vector<BadArgsRow>& vtrRows);

    BadArgsEnv m_env;

private:
    // Initialises the module and makes the round's sessions and keys.
    void StartRound();
    void EnterState(RowState eState);
    // The calls that must work after a refused call in eState.
    void ExpectUsable(RowState eState);
    void ExpectReady();
    std::map<std::string, Bytes> SnapshotKeySet() const;
};

// Blocks of bytes the rows hand the module; each row gets fresh copies.
struct RowBuffers {
    Bytes vtrIn = Bytes(16, 0x41);
    Bytes vtrOut = Bytes(512, 0);
    CK_ULONG ulOutLen = 512;
    CK_BYTE abyIV[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CK_MECHANISM stDes3Cbc = {CKM_DES3_CBC, abyIV, sizeof(abyIV)};
};

std::string HexCode(CK_RV rv);
