// Every function of the list in every state: a well-formed call, made
// before initialisation, on bad session handles, logged out, in a
// read-only session, with nothing running, while an encryption runs and
// while a search runs.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "BadArgsFixture.h"
#include "core/token/VendorDefines.h"

namespace {

using Call = CK_RV (*)(BadArgsEnv&, CK_SESSION_HANDLE);

// Codes per state. "ready" follows a finished single-part encryption and
// no decryption: an update there finds no operation (encryption) or no
// key (decryption, which never began).

struct FunctionCase {
    // Printed in the row name, e.g. "C_Encrypt while encrypting".
    const char* pszName;
    // Gets the session handle the row picks; calls that take no session ignore it.
    Call pfnCall;
    // The expected code for this call in each of the seven situations the tests build.
    // rvBadSession applies to all five bad handles, except where CKR_SESSION_CLOSED is expected.
    // rvReadOnly is the code for the call on hRO in kReady.
    CK_RV rvNoModule;
    CK_RV rvBadSession;
    CK_RV rvLoggedOut;
    CK_RV rvReadOnly;
    CK_RV rvReady;
    CK_RV rvEncrypting;
    CK_RV rvSearching;
};

// Two-letter aliases keep each Cases() entry to its seven codes in the column order given at the
// table's head.
constexpr CK_RV OK = CKR_OK;
constexpr CK_RV FF = CKR_FUNCTION_FAILED;
constexpr CK_RV NS = CKR_FUNCTION_NOT_SUPPORTED;
constexpr CK_RV NI = CKR_CRYPTOKI_NOT_INITIALIZED;
constexpr CK_RV AI = CKR_CRYPTOKI_ALREADY_INITIALIZED;
constexpr CK_RV SH = CKR_SESSION_HANDLE_INVALID;
constexpr CK_RV NL = CKR_USER_NOT_LOGGED_IN;
constexpr CK_RV RO = CKR_SESSION_READ_ONLY;
constexpr CK_RV OA = CKR_OPERATION_ACTIVE;
constexpr CK_RV ON = CKR_OPERATION_NOT_INITIALIZED;
constexpr CK_RV SE = CKR_SESSION_EXISTS;
constexpr CK_RV KH = CKR_KEY_HANDLE_INVALID;
constexpr CK_RV AV = CKR_ATTRIBUTE_VALUE_INVALID;

// A named function rather than a lambda, so the bad-handle test can find this entry by comparing
// pfnCall with Login. kPIN is copied because C_Login takes a non-const pointer.
CK_RV Login(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    std::string strPIN(kPIN);
    return e.p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size());
}

// A public DES session object made from a fixed 8-byte value, one per successful call. The four
// attributes match the count passed.
CK_RV CreateSessionKey(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    CK_OBJECT_CLASS ulClass = CKO_SECRET_KEY;
    CK_KEY_TYPE ulType = CKK_DES;
    CK_BBOOL byFalse = CK_FALSE;
    CK_BYTE abyKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                                {CKA_TOKEN, &byFalse, 1},
                                {CKA_VALUE, abyKey, sizeof(abyKey)}};
    CK_OBJECT_HANDLE hKey = 0;
    return e.p11->C_CreateObject(h, aTemplate, 4, &hKey);
}

// A session pair: no file is written.
CK_RV GenerateSm2Pair(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    // The ID "gen#1" and label "gen" are passed as 5 and 3 bytes, without terminating zeros.
    CK_MECHANISM stMech = {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_CLASS ulPublic = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS ulPrivate = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ulType = CKK_SM2;
    CK_BBOOL byTrue = CK_TRUE;
    CK_BBOOL byFalse = CK_FALSE;
    char szID[] = "gen#1";
    char szLabel[] = "gen";
    CK_ATTRIBUTE aPublic[] = {{CKA_CLASS, &ulPublic, sizeof(ulPublic)}, {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                              {CKA_TOKEN, &byFalse, 1},                 {CKA_VERIFY, &byTrue, 1},
                              {CKA_ID, szID, 5},                        {CKA_LABEL, szLabel, 3}};
    CK_ATTRIBUTE aPrivate[] = {{CKA_CLASS, &ulPrivate, sizeof(ulPrivate)}, {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                               {CKA_TOKEN, &byFalse, 1},                   {CKA_PRIVATE, &byTrue, 1},
                               {CKA_SIGN, &byTrue, 1},                     {CKA_ID, szID, 5},
                               {CKA_LABEL, szLabel, 3}};
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    return e.p11->C_GenerateKeyPair(h, &stMech, aPublic, std::size(aPublic), aPrivate, std::size(aPrivate), &hPublic,
                                    &hPrivate);
}

// Unwraps 128 bytes of 0x55 with the RSA exchange private key. The template gives only the class,
// and the table expects CKR_ATTRIBUTE_VALUE_INVALID once the session checks pass.
CK_RV UnwrapDes(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    CK_MECHANISM stMech = {CKM_RSA_PKCS, nullptr, 0};
    Bytes vtrWrapped(128, 0x55);
    CK_OBJECT_CLASS ulClass = CKO_SECRET_KEY;
    CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
    CK_OBJECT_HANDLE hKey = 0;
    return e.p11->C_UnwrapKey(h, &stMech, e.hRsaPrivate, vtrWrapped.data(), vtrWrapped.size(), &stClass, 1, &hKey);
}

// Calls of the three buffer shapes, named by their member of the function
// list: the input block in and the output block out, the output block
// only, the input block only. Each call gets fresh RowBuffers.
using InOutCall = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
using OutCall = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);
using InCall = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

// The member of the function list is a template argument. Each instantiation is therefore a plain
// function that converts to Call and fits a Cases() entry.
template <InOutCall CK_FUNCTION_LIST::*pfnCall>
CK_RV CallInOut(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    RowBuffers b;
    // 16 bytes of 0x41 go in, with 512 bytes of output room.
    return (e.p11->*pfnCall)(h, b.vtrIn.data(), b.vtrIn.size(), b.vtrOut.data(), &b.ulOutLen);
}

template <OutCall CK_FUNCTION_LIST::*pfnCall>
CK_RV CallOut(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    RowBuffers b;
    // Only the 512-byte output block is passed.
    return (e.p11->*pfnCall)(h, b.vtrOut.data(), &b.ulOutLen);
}

template <InCall CK_FUNCTION_LIST::*pfnCall>
CK_RV CallIn(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    RowBuffers b;
    // Only the 16 input bytes are passed.
    return (e.p11->*pfnCall)(h, b.vtrIn.data(), b.vtrIn.size());
}

using KeyInitCall = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);

// An operation started on a key of the round: DES3-CBC with RowBuffers'
// IV, any other mechanism without parameters.
template <KeyInitCall CK_FUNCTION_LIST::*pfnCall, CK_MECHANISM_TYPE ulMechanism,
          CK_OBJECT_HANDLE BadArgsEnv::*phKey>
CK_RV CallKeyInit(BadArgsEnv& e, CK_SESSION_HANDLE h)
{
    RowBuffers b;
    CK_MECHANISM stMechanism = {ulMechanism, nullptr, 0};
    return (e.p11->*pfnCall)(h, ulMechanism == CKM_DES3_CBC ? &b.stDes3Cbc : &stMechanism, e.*phKey);
}

// The well-formed calls, one per function of the list, in its order.
const std::vector<FunctionCase>& Cases()
{
    // A function-local static is built once and kept for the process. This keeps the references to
    // its entries captured by StateRow and the bad-handle rows valid while RunRows runs.
    static const std::vector<FunctionCase> kCases = {
        // name, call, no module, bad session, logged out, read-only, ready, encrypting, searching
        {"C_Initialize", [](BadArgsEnv& e, CK_SESSION_HANDLE) { return e.p11->C_Initialize(nullptr); },
         OK, AI, AI, AI, AI, AI, AI},
        {"C_Finalize", [](BadArgsEnv& e, CK_SESSION_HANDLE) { return e.p11->C_Finalize(nullptr); },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_GetInfo", [](BadArgsEnv& e, CK_SESSION_HANDLE) { CK_INFO st; return e.p11->C_GetInfo(&st); },
         OK, OK, OK, OK, OK, OK, OK},
        {"C_GetFunctionList",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) { CK_FUNCTION_LIST_PTR p = nullptr; return e.p11->C_GetFunctionList(&p); },
         OK, OK, OK, OK, OK, OK, OK},
        {"C_GetSlotList",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) {
             CK_SLOT_ID a[4];
             CK_ULONG ul = 4;
             return e.p11->C_GetSlotList(CK_TRUE, a, &ul);
         },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_GetSlotInfo",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) { CK_SLOT_INFO st; return e.p11->C_GetSlotInfo(e.ulKeySlot, &st); },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_GetTokenInfo",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) { CK_TOKEN_INFO st; return e.p11->C_GetTokenInfo(e.ulKeySlot, &st); },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_GetMechanismList",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) {
             CK_MECHANISM_TYPE a[64];
             CK_ULONG ul = 64;
             return e.p11->C_GetMechanismList(e.ulKeySlot, a, &ul);
         },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_GetMechanismInfo",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) {
             CK_MECHANISM_INFO st;
             return e.p11->C_GetMechanismInfo(e.ulKeySlot, CKM_DES3_CBC, &st);
         },
         NI, FF, FF, FF, FF, FF, FF},
        {"C_InitToken",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) {
             std::string strPIN(kPIN);
             CK_UTF8CHAR abyLabel[32];
             // C_InitToken takes a 32-byte blank-padded label without a terminator. In every
             // initialised state sessions are open on the key slot, hence SE.
             memset(abyLabel, ' ', sizeof(abyLabel));
             return e.p11->C_InitToken(e.ulKeySlot, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size(),
                                       abyLabel);
         },
         NI, SE, SE, SE, SE, SE, SE},
        {"C_InitPIN",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             std::string strPIN(kPIN);
             return e.p11->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size());
         },
         FF, FF, FF, FF, FF, FF, FF},
        {"C_SetPIN",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             std::string strOld(kPIN);
             // The table expects NS in every state, so the PIN stays kPIN for later rounds.
             std::string strNew = "123456";
             return e.p11->C_SetPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(strOld.data()), strOld.size(),
                                    reinterpret_cast<CK_UTF8CHAR_PTR>(strNew.data()), strNew.size());
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_OpenSession",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) {
             CK_SESSION_HANDLE hNew = 0;
             // The extra session this opens is closed with the rest by the round's C_Finalize.
             return e.p11->C_OpenSession(e.ulKeySlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hNew);
         },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_CloseSession", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_CloseSession(h); },
         NI, SH, OK, OK, OK, OK, OK},
        {"C_CloseAllSessions",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) { return e.p11->C_CloseAllSessions(e.ulKeySlot); },
         NI, OK, OK, OK, OK, OK, OK},
        {"C_GetSessionInfo",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) { CK_SESSION_INFO st; return e.p11->C_GetSessionInfo(h, &st); },
         NI, SH, OK, OK, OK, OK, OK},
        {"C_GetOperationState",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_ULONG ul = 0;
             // A null buffer asks only for the length.
             return e.p11->C_GetOperationState(h, nullptr, &ul);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_SetOperationState",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_BYTE aby[16] = {};
             return e.p11->C_SetOperationState(h, aby, sizeof(aby), 0, 0);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_Login", Login, NI, SH, OK, OK, OK, OK, OK},
        {"C_Logout", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_Logout(h); },
         NI, SH, NL, OK, OK, OK, OK},
        {"C_CreateObject", CreateSessionKey, NI, SH, OK, RO, OK, OK, OK},
        {"C_CopyObject",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_OBJECT_HANDLE hNew = 0;
             // The row's handle is passed; the object is always the round's hSecret.
             return e.p11->C_CopyObject(h, e.hSecret, nullptr, 0, &hNew);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_DestroyObject", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_DestroyObject(h, e.hSecret); },
         NI, SH, OK, RO, OK, OK, OK},
        {"C_GetObjectSize",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_ULONG ul = 0;
             return e.p11->C_GetObjectSize(h, e.hSecret, &ul);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_GetAttributeValue",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_BYTE aby[256];
             CK_ATTRIBUTE stID = {CKA_ID, aby, sizeof(aby)};
             // Reads the CKA_ID of the RSA exchange private key into 256 bytes of room. NL is
             // expected once the slot is logged out.
             return e.p11->C_GetAttributeValue(h, e.hRsaPrivate, &stID, 1);
         },
         NI, SH, NL, OK, OK, OK, OK},
        {"C_SetAttributeValue",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             char szLabel[] = "x";
             CK_ATTRIBUTE st = {CKA_LABEL, szLabel, 1};
             // A one-byte label "x".
             return e.p11->C_SetAttributeValue(h, e.hSecret, &st, 1);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_FindObjectsInit",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_OBJECT_CLASS ulClass = CKO_PRIVATE_KEY;
             CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
             // While searching, a search is already running on hRW from EnterState, hence OA.
             return e.p11->C_FindObjectsInit(h, &st, 1);
         },
         NI, SH, NL, OK, OK, OK, OA},
        {"C_FindObjects",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_OBJECT_HANDLE a[8];
             CK_ULONG ul = 0;
             return e.p11->C_FindObjects(h, a, 8, &ul);
         },
         NI, SH, SH, SH, SH, SH, OK},
        {"C_FindObjectsFinal", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_FindObjectsFinal(h); },
         NI, SH, SH, SH, SH, SH, OK},
        {"C_EncryptInit", CallKeyInit<&CK_FUNCTION_LIST::C_EncryptInit, CKM_DES3_CBC, &BadArgsEnv::hSecret>,
         NI, SH, NL, RO, OK, OA, OK},
        {"C_Encrypt", CallInOut<&CK_FUNCTION_LIST::C_Encrypt>, NI, SH, NL, RO, ON, ON, ON},
        {"C_EncryptUpdate", CallInOut<&CK_FUNCTION_LIST::C_EncryptUpdate>, NI, SH, NL, RO, ON, OK, ON},
        {"C_EncryptFinal", CallOut<&CK_FUNCTION_LIST::C_EncryptFinal>, NI, SH, NL, RO, ON, OK, ON},
        {"C_DecryptInit", CallKeyInit<&CK_FUNCTION_LIST::C_DecryptInit, CKM_DES3_CBC, &BadArgsEnv::hSecret>,
         NI, SH, NL, RO, OK, OK, OK},
        {"C_Decrypt", CallInOut<&CK_FUNCTION_LIST::C_Decrypt>, NI, SH, NL, RO, ON, ON, ON},
        {"C_DecryptUpdate", CallInOut<&CK_FUNCTION_LIST::C_DecryptUpdate>, NI, SH, NL, RO, KH, KH, KH},
        {"C_DecryptFinal", CallOut<&CK_FUNCTION_LIST::C_DecryptFinal>, NI, SH, NL, RO, ON, ON, ON},
        {"C_DigestInit",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_MECHANISM st = {CKM_SHA256, nullptr, 0};
             return e.p11->C_DigestInit(h, &st);
         },
         NI, SH, OK, RO, OK, OK, OK},
        {"C_Digest", CallInOut<&CK_FUNCTION_LIST::C_Digest>, NI, SH, ON, RO, ON, ON, ON},
        {"C_DigestUpdate", CallIn<&CK_FUNCTION_LIST::C_DigestUpdate>, NI, SH, ON, RO, ON, ON, ON},
        {"C_DigestKey", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_DigestKey(h, e.hSecret); },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_DigestFinal", CallOut<&CK_FUNCTION_LIST::C_DigestFinal>, NI, SH, ON, RO, ON, ON, ON},
        {"C_SignInit", CallKeyInit<&CK_FUNCTION_LIST::C_SignInit, CKM_SHA256_RSA_PKCS, &BadArgsEnv::hRsaSign>,
         NI, SH, NL, RO, OK, OK, OK},
        {"C_Sign", CallInOut<&CK_FUNCTION_LIST::C_Sign>, NI, SH, NL, RO, ON, ON, ON},
        {"C_SignUpdate", CallIn<&CK_FUNCTION_LIST::C_SignUpdate>, NI, SH, NL, RO, ON, ON, ON},
        {"C_SignFinal", CallOut<&CK_FUNCTION_LIST::C_SignFinal>, NI, SH, NL, RO, ON, ON, ON},
        {"C_SignRecoverInit",
         CallKeyInit<&CK_FUNCTION_LIST::C_SignRecoverInit, CKM_RSA_PKCS, &BadArgsEnv::hRsaPrivate>,
         NS, NS, NS, NS, NS, NS, NS},
        {"C_SignRecover", CallInOut<&CK_FUNCTION_LIST::C_SignRecover>, NS, NS, NS, NS, NS, NS, NS},
        {"C_VerifyInit", CallKeyInit<&CK_FUNCTION_LIST::C_VerifyInit, CKM_SHA256_RSA_PKCS, &BadArgsEnv::hRsaVerify>,
         NI, SH, NL, RO, OK, OK, OK},
        {"C_Verify",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             RowBuffers b;
             // The signature passed is the first 128 zero bytes of the output block.
             return e.p11->C_Verify(h, b.vtrIn.data(), b.vtrIn.size(), b.vtrOut.data(), 128);
         },
         NI, SH, NL, RO, ON, ON, ON},
        {"C_VerifyUpdate", CallIn<&CK_FUNCTION_LIST::C_VerifyUpdate>, NS, NS, NS, NS, NS, NS, NS},
        {"C_VerifyFinal",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             RowBuffers b;
             return e.p11->C_VerifyFinal(h, b.vtrOut.data(), 128);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_VerifyRecoverInit",
         CallKeyInit<&CK_FUNCTION_LIST::C_VerifyRecoverInit, CKM_RSA_PKCS, &BadArgsEnv::hRsaPublic>,
         NS, NS, NS, NS, NS, NS, NS},
        {"C_VerifyRecover",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             RowBuffers b;
             // Passes 128 zero bytes as the signature and receives into vtrIn.
             return e.p11->C_VerifyRecover(h, b.vtrOut.data(), 128, b.vtrIn.data(), &b.ulOutLen);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_DigestEncryptUpdate", CallInOut<&CK_FUNCTION_LIST::C_DigestEncryptUpdate>, NS, NS, NS, NS, NS, NS, NS},
        {"C_DecryptDigestUpdate", CallInOut<&CK_FUNCTION_LIST::C_DecryptDigestUpdate>, NS, NS, NS, NS, NS, NS, NS},
        {"C_SignEncryptUpdate", CallInOut<&CK_FUNCTION_LIST::C_SignEncryptUpdate>, NS, NS, NS, NS, NS, NS, NS},
        {"C_DecryptVerifyUpdate", CallInOut<&CK_FUNCTION_LIST::C_DecryptVerifyUpdate>, NS, NS, NS, NS, NS, NS, NS},
        {"C_GenerateKey",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_MECHANISM st = {CKM_DES3_KEY_GEN, nullptr, 0};
             CK_OBJECT_HANDLE hKey = 0;
             // No template is given for the generated key.
             return e.p11->C_GenerateKey(h, &st, nullptr, 0, &hKey);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_GenerateKeyPair", GenerateSm2Pair, NI, SH, NL, RO, OK, OK, OK},
        {"C_WrapKey",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_MECHANISM st = {CKM_RSA_PKCS, nullptr, 0};
             RowBuffers b;
             // Wraps hSecret under the RSA exchange public key into the 512-byte block.
             return e.p11->C_WrapKey(h, &st, e.hRsaPublic, e.hSecret, b.vtrOut.data(), &b.ulOutLen);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_UnwrapKey", UnwrapDes, NI, SH, NL, RO, AV, AV, AV},
        {"C_DeriveKey",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             CK_MECHANISM st = {CKM_DES3_ECB_ENCRYPT_DATA, nullptr, 0};
             CK_OBJECT_HANDLE hKey = 0;
             // No mechanism parameter is given.
             return e.p11->C_DeriveKey(h, &st, e.hSecret, nullptr, 0, &hKey);
         },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_SeedRandom", CallIn<&CK_FUNCTION_LIST::C_SeedRandom>, NI, SH, OK, RO, OK, OK, OK},
        {"C_GenerateRandom",
         [](BadArgsEnv& e, CK_SESSION_HANDLE h) {
             RowBuffers b;
             // Asks for 16 random bytes into the 512-byte block.
             return e.p11->C_GenerateRandom(h, b.vtrOut.data(), 16);
         },
         NI, SH, OK, RO, OK, OK, OK},
        {"C_GetFunctionStatus", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_GetFunctionStatus(h); },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_CancelFunction", [](BadArgsEnv& e, CK_SESSION_HANDLE h) { return e.p11->C_CancelFunction(h); },
         NS, NS, NS, NS, NS, NS, NS},
        {"C_WaitForSlotEvent",
         [](BadArgsEnv& e, CK_SESSION_HANDLE) {
             CK_SLOT_ID ulSlot = 0;
             // CKF_DONT_BLOCK makes the call return at once instead of waiting for a slot event.
             return e.p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ulSlot, nullptr);
         },
         FF, FF, FF, FF, FF, FF, FF},
    };
    return kCases;
}

// A function's row in one state: its call on the session *phSession of
// the round, named "<function> <state>".
BadArgsRow StateRow(const FunctionCase& c, const char* pszState, RowState eState,
                    CK_SESSION_HANDLE BadArgsEnv::*phSession, CK_RV rvExpected)
{
    // c is captured by reference into the static table and phSession by value. The session is read
    // from e when the row runs, so &BadArgsEnv::hRO yields that round's read-only session.
    return {std::string(c.pszName) + " " + pszState, eState,
            [&c, phSession](BadArgsEnv& e) { return c.pfnCall(e, e.*phSession); }, rvExpected};
}

using EveryStateTest = BadArgsFixture;

TEST_F(EveryStateTest, TheListHasEveryFunctionOnce)
{
    // The list's 68 entries, each once in this table.
    EXPECT_EQ(Cases().size(), 68u);
}

// Before any C_Initialize of this process's rounds and after C_Finalize.
TEST_F(EveryStateTest, EveryFunctionWithoutTheModule)
{
    // Every call is made after C_Finalize and passes the hRW handle from before it.
    std::vector<BadArgsRow> vtrRows;
    for (const FunctionCase& c : Cases()) {
        vtrRows.push_back(StateRow(c, "finalised", RowState::kNoModule, &BadArgsEnv::hRW, c.rvNoModule));
    }
    RunRows(vtrRows);
}

TEST_F(EveryStateTest, EveryFunctionOnBadSessionHandles)
{
    struct BadHandle {
        const char* pszName;
        CK_SESSION_HANDLE (*pfnHandle)(const BadArgsEnv&);
    };
    // Each handle is computed from the current round's env when the row runs.
    const BadHandle aHandles[] = {
        {"0", [](const BadArgsEnv&) -> CK_SESSION_HANDLE { return 0; }},
        {"closed", [](const BadArgsEnv& e) -> CK_SESSION_HANDLE { return e.hClosed; }},
        {"2^32 + valid", [](const BadArgsEnv& e) -> CK_SESSION_HANDLE { return e.hRW + kAbove32; }},
        {"of no slot", [](const BadArgsEnv& e) -> CK_SESSION_HANDLE { return (e.hRW & 0xFFFF) | (0x77ULL << 16); }},
        {"never opened", [](const BadArgsEnv& e) -> CK_SESSION_HANDLE { return e.hRW + 40; }},
    };
    std::vector<BadArgsRow> vtrRows;
    for (const FunctionCase& c : Cases()) {
        for (const BadHandle& bad : aHandles) {
            // The session layer tells a closed session from one never
            // opened where it checks the handle itself.
            const bool bClosedAnswer = std::string(bad.pszName) == "closed" && c.rvBadSession == SH &&
                                       (c.pfnCall == Login || std::string(c.pszName) == "C_CloseSession" ||
                                        std::string(c.pszName) == "C_Logout");
            // The lambda holds references to c and bad. Both outlive RunRows, which finishes
            // before this test returns.
            vtrRows.push_back({std::string(c.pszName) + " session " + bad.pszName, RowState::kReady,
                               [&c, &bad](BadArgsEnv& e) { return c.pfnCall(e, bad.pfnHandle(e)); },
                               bClosedAnswer ? CKR_SESSION_CLOSED : c.rvBadSession});
        }
    }
    RunRows(vtrRows);
}

// Logged-out rows call through hRW after C_Logout. Read-only rows call through hRO in an otherwise
// ready round.
TEST_F(EveryStateTest, EveryFunctionLoggedOutAndReadOnly)
{
    std::vector<BadArgsRow> vtrRows;
    for (const FunctionCase& c : Cases()) {
        vtrRows.push_back(StateRow(c, "logged out", RowState::kLoggedOut, &BadArgsEnv::hRW, c.rvLoggedOut));
        vtrRows.push_back(StateRow(c, "read-only", RowState::kReady, &BadArgsEnv::hRO, c.rvReadOnly));
    }
    RunRows(vtrRows);
}

// Three rows per function, all on hRW: ready, while encrypting and while searching.
TEST_F(EveryStateTest, EveryFunctionWithNoOrAnotherOperationRunning)
{
    std::vector<BadArgsRow> vtrRows;
    for (const FunctionCase& c : Cases()) {
        vtrRows.push_back(StateRow(c, "ready", RowState::kReady, &BadArgsEnv::hRW, c.rvReady));
        vtrRows.push_back(
            StateRow(c, "while encrypting", RowState::kEncrypting, &BadArgsEnv::hRW, c.rvEncrypting));
        vtrRows.push_back(
            StateRow(c, "while searching", RowState::kSearching, &BadArgsEnv::hRW, c.rvSearching));
    }
    RunRows(vtrRows);
}

}  // namespace
