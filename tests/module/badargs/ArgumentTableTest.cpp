// One row per function and argument: null pointers each in turn, lengths
// of 0, 1, 2^32 + the real size and 2^64 - 1 with a real buffer of the
// small size, bad slot, session and object handles, and mechanisms that
// are unknown or carry a parameter of the wrong length.
#include <cstring>
#include <string>
#include <vector>

#include "BadArgsFixture.h"
#include "core/token/VendorDefines.h"

namespace {

using E = BadArgsEnv;
using S = RowState;

// The lengths every length argument is tried with, beside its real one.
struct BadLength {
    // Shown in the row name after the argument it replaces.
    const char* pszName;
    // Maps the argument's real length to the bad one; real 16 becomes 0, 1, 2^32 + 16 or all ones.
    CK_ULONG (*pfnOf)(CK_ULONG ulReal);
};
// The third entry keeps the real length in its low 32 bits, so a module that cut lengths to 32
// bits would see the right value and accept it. Namespace scope lets rows keep references to the
// entries.
const BadLength kBadLengths[] = {
    {"0", [](CK_ULONG) -> CK_ULONG { return 0; }},
    {"1", [](CK_ULONG) -> CK_ULONG { return 1; }},
    {"2^32+n", [](CK_ULONG ulReal) -> CK_ULONG { return kAbove32 + ulReal; }},
    {"2^64-1", [](CK_ULONG) -> CK_ULONG { return kAllOnes; }},
};

// Object handles that name no usable object of the key slot, each with
// what names it.
struct BadObject {
    const char* pszName;
    CK_OBJECT_HANDLE (*pfnOf)(const E& e);
};
// Each handle is made from the environment at run time; the 2^32 one keeps hSecret's low 32 bits,
// so it looks valid if cut to 32 bits.
const BadObject kBadObjects[] = {
    {"0", [](const E&) -> CK_OBJECT_HANDLE { return 0; }},
    {"past the table", [](const E& e) { return e.hNoObject; }},
    {"of the other slot", [](const E& e) { return e.hOtherSecret; }},
    {"2^32+valid", [](const E& e) { return e.hSecret + kAbove32; }},
    {"all ones", [](const E&) -> CK_OBJECT_HANDLE { return kAllOnes; }},
};

// Returns a pointer into str's own buffer, so str must outlive the call it is passed to.
CK_UTF8CHAR_PTR Utf8(std::string& str) { return reinterpret_cast<CK_UTF8CHAR_PTR>(str.data()); }

// The DES3 session-key template of the rows, with the count it is given.
struct SecretTemplate {
    // a[] holds pointers to these members, so a row that changes ulClass or ulType after
    // construction changes what the template sends.
    CK_OBJECT_CLASS ulClass = CKO_SECRET_KEY;
    CK_KEY_TYPE ulType = CKK_DES3;
    CK_BBOOL byFalse = CK_FALSE;
    CK_BBOOL byTrue = CK_TRUE;
    // A session key of 24 bytes, the DES3 key size; CKA_TOKEN is false, so nothing is written to
    // the token.
    Bytes vtrKey = Bytes(24, 0x5A);
    CK_ATTRIBUTE a[5] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                         {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                         {CKA_TOKEN, &byFalse, 1},
                         {CKA_ENCRYPT, &byTrue, 1},
                         {CKA_VALUE, vtrKey.data(), 24}};
};

// Builds the default template, lets pfnChange alter it, then creates the object with ulCount
// attributes. The new handle is discarded; only the return code is checked.
CK_RV CreateWith(E& e, void (*pfnChange)(SecretTemplate&), CK_ULONG ulCount = 5)
{
    SecretTemplate t;
    pfnChange(t);
    CK_OBJECT_HANDLE hNew = 0;
    return e.p11->C_CreateObject(e.hRW, t.a, ulCount, &hNew);
}

// The mechanism comes by value, so the module is given a pointer to this call's copy.
CK_RV EncryptInitWith(E& e, CK_MECHANISM stMech, CK_OBJECT_HANDLE hKey)
{
    return e.p11->C_EncryptInit(e.hRW, &stMech, hKey);
}

CK_RV DecryptInitWith(E& e, CK_MECHANISM stMech, CK_OBJECT_HANDLE hKey)
{
    return e.p11->C_DecryptInit(e.hRW, &stMech, hKey);
}

// Each BadArgsRow holds a name, the state to set up, the call to make and the code it must return.
std::vector<BadArgsRow> SlotAndSessionRows()
{
    std::vector<BadArgsRow> v;
    // The state is kNoModule, so C_Initialize is the first call. Flags and callbacks are valid;
    // only pReserved is set.
    v.push_back({"C_Initialize pReserved set", S::kNoModule, [](E& e) {
                     int n = 0;
                     CK_C_INITIALIZE_ARGS st = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, &n};
                     return e.p11->C_Initialize(&st);
                 }, CKR_ARGUMENTS_BAD});
    // Only CreateMutex and LockMutex are set, the other two stay null: a partial set of locking
    // callbacks is refused.
    v.push_back({"C_Initialize two of four callbacks", S::kNoModule, [](E& e) {
                     CK_C_INITIALIZE_ARGS st = {};
                     st.CreateMutex = [](void**) -> CK_RV { return CKR_OK; };
                     st.LockMutex = [](void*) -> CK_RV { return CKR_OK; };
                     return e.p11->C_Initialize(&st);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_Finalize pReserved set", S::kReady, [](E& e) {
                     int n = 0;
                     return e.p11->C_Finalize(&n);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GetInfo null", S::kReady, [](E& e) { return e.p11->C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GetFunctionList null", S::kReady, [](E& e) { return e.p11->C_GetFunctionList(nullptr); },
                 CKR_OK});

    // A real two-entry buffer with a null count pointer.
    v.push_back({"C_GetSlotList pulCount null", S::kReady, [](E& e) {
                     CK_SLOT_ID a[2];
                     return e.p11->C_GetSlotList(CK_TRUE, a, nullptr);
                 }, CKR_ARGUMENTS_BAD});
    // With two slots, "0" and "1" are too small and get CKR_BUFFER_TOO_SMALL; 2^32+2 and all ones
    // succeed. Either way ul must come back as 2.
    for (const BadLength& len : kBadLengths) {
        // Two slots: counts below are too small, counts above fit the
        // real two-entry list, which must be all that is written.
        v.push_back({std::string("C_GetSlotList count ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_SLOT_ID a[2] = {};
                         CK_ULONG ul = len.pfnOf(2);
                         CK_RV rv = e.p11->C_GetSlotList(CK_TRUE, a, &ul);
                         EXPECT_EQ(ul, 2u);
                         return rv;
                     }, len.pfnOf(2) >= 2 ? CKR_OK : CKR_BUFFER_TOO_SMALL});
        // The first call asks for the real count. The expectation uses pfnOf(2), which is below 2
        // only for "0" and "1": those are too small for the list, while the two large lengths
        // exceed it and succeed. ul must end as the real count.
        v.push_back({std::string("C_GetMechanismList count ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_ULONG ulCount = 0;
                         EXPECT_EQ(e.p11->C_GetMechanismList(e.ulKeySlot, nullptr, &ulCount), CKR_OK);
                         std::vector<CK_MECHANISM_TYPE> v(ulCount);
                         CK_ULONG ul = len.pfnOf(ulCount);
                         CK_RV rv = e.p11->C_GetMechanismList(e.ulKeySlot, v.data(), &ul);
                         EXPECT_EQ(ul, ulCount);
                         return rv;
                     }, len.pfnOf(2) >= 2 ? CKR_OK : CKR_BUFFER_TOO_SMALL});
    }
    v.push_back({"C_GetMechanismList pulCount null", S::kReady, [](E& e) {
                     CK_MECHANISM_TYPE a[64];
                     return e.p11->C_GetMechanismList(e.ulKeySlot, a, nullptr);
                 }, CKR_ARGUMENTS_BAD});

    // Slot IDs: 0, one past the last, the key slot above 32 bits, all ones.
    struct BadSlot {
        const char* pszName;
        CK_SLOT_ID (*pfnOf)(const E& e);
    };
    // Static, so the &slot each row captures stays valid after this function returns.
    static const BadSlot kBadSlots[] = {
        {"0", [](const E&) -> CK_SLOT_ID { return 0; }},
        {"3", [](const E&) -> CK_SLOT_ID { return 3; }},
        {"2^32+valid", [](const E& e) { return e.ulKeySlot + kAbove32; }},
        {"all ones", [](const E&) -> CK_SLOT_ID { return kAllOnes; }},
    };
    // Seven slot-taking calls, each with its other arguments valid, so the slot alone decides the
    // code.
    for (const BadSlot& slot : kBadSlots) {
        const std::string strSlot = std::string(" slot ") + slot.pszName;
        v.push_back({"C_GetSlotInfo" + strSlot, S::kReady, [&slot](E& e) {
                         CK_SLOT_INFO st;
                         return e.p11->C_GetSlotInfo(slot.pfnOf(e), &st);
                     }, CKR_SLOT_ID_INVALID});
        v.push_back({"C_GetTokenInfo" + strSlot, S::kReady, [&slot](E& e) {
                         CK_TOKEN_INFO st;
                         return e.p11->C_GetTokenInfo(slot.pfnOf(e), &st);
                     }, CKR_SLOT_ID_INVALID});
        v.push_back({"C_GetMechanismList" + strSlot, S::kReady, [&slot](E& e) {
                         CK_ULONG ul = 0;
                         return e.p11->C_GetMechanismList(slot.pfnOf(e), nullptr, &ul);
                     }, CKR_SLOT_ID_INVALID});
        v.push_back({"C_GetMechanismInfo" + strSlot, S::kReady, [&slot](E& e) {
                         CK_MECHANISM_INFO st;
                         return e.p11->C_GetMechanismInfo(slot.pfnOf(e), CKM_DES3_CBC, &st);
                     }, CKR_SLOT_ID_INVALID});
        v.push_back({"C_OpenSession" + strSlot, S::kReady, [&slot](E& e) {
                         CK_SESSION_HANDLE h = 0;
                         return e.p11->C_OpenSession(slot.pfnOf(e), CKF_SERIAL_SESSION, nullptr, nullptr, &h);
                     }, CKR_SLOT_ID_INVALID});
        v.push_back({"C_CloseAllSessions" + strSlot, S::kReady,
                     [&slot](E& e) { return e.p11->C_CloseAllSessions(slot.pfnOf(e)); }, CKR_SLOT_ID_INVALID});
        v.push_back({"C_InitToken" + strSlot, S::kReady, [&slot](E& e) {
                         std::string strPIN(kPIN);
                         CK_UTF8CHAR abyLabel[32];
                         memset(abyLabel, ' ', sizeof(abyLabel));
                         return e.p11->C_InitToken(slot.pfnOf(e), Utf8(strPIN), strPIN.size(), abyLabel);
                     }, CKR_SLOT_ID_INVALID});
    }
    v.push_back({"C_GetSlotInfo pInfo null", S::kReady,
                 [](E& e) { return e.p11->C_GetSlotInfo(e.ulKeySlot, nullptr); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GetTokenInfo pInfo null", S::kReady,
                 [](E& e) { return e.p11->C_GetTokenInfo(e.ulKeySlot, nullptr); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GetMechanismInfo pInfo null", S::kReady,
                 [](E& e) { return e.p11->C_GetMechanismInfo(e.ulKeySlot, CKM_DES3_CBC, nullptr); },
                 CKR_FUNCTION_FAILED});

    // A null PIN pointer with a length of 6 is refused before the length is used.
    v.push_back({"C_InitToken pPin null", S::kReady, [](E& e) {
                     CK_UTF8CHAR abyLabel[32];
                     memset(abyLabel, ' ', sizeof(abyLabel));
                     return e.p11->C_InitToken(e.ulKeySlot, nullptr, 6, abyLabel);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_InitToken pLabel null", S::kReady, [](E& e) {
                     std::string strPIN(kPIN);
                     return e.p11->C_InitToken(e.ulKeySlot, Utf8(strPIN), strPIN.size(), nullptr);
                 }, CKR_ARGUMENTS_BAD});
    // C_InitToken answers CKR_PIN_LEN_RANGE for every bad length, 0 included. C_Login answers
    // CKR_ARGUMENTS_BAD for 0, because pfnOf(6) is zero only for the "0" entry, and
    // CKR_PIN_LEN_RANGE for the rest.
    for (const BadLength& len : kBadLengths) {
        v.push_back({std::string("C_InitToken ulPinLen ") + len.pszName, S::kReady, [&len](E& e) {
                         std::string strPIN(kPIN);
                         CK_UTF8CHAR abyLabel[32];
                         memset(abyLabel, ' ', sizeof(abyLabel));
                         return e.p11->C_InitToken(e.ulKeySlot, Utf8(strPIN), len.pfnOf(strPIN.size()), abyLabel);
                     }, CKR_PIN_LEN_RANGE});
        v.push_back({std::string("C_Login ulPinLen ") + len.pszName, S::kReady, [&len](E& e) {
                         std::string strPIN(kPIN);
                         return e.p11->C_Login(e.hRW, CKU_USER, Utf8(strPIN), len.pfnOf(strPIN.size()));
                     }, len.pfnOf(6) == 0 ? CKR_ARGUMENTS_BAD : CKR_PIN_LEN_RANGE});
        // The same lengths give the same codes in kReady and in kLoggedOut, so the length check
        // does not depend on the login state.
        v.push_back({std::string("C_Login logged out ulPinLen ") + len.pszName, S::kLoggedOut, [&len](E& e) {
                         std::string strPIN(kPIN);
                         return e.p11->C_Login(e.hRW, CKU_USER, Utf8(strPIN), len.pfnOf(strPIN.size()));
                     }, len.pfnOf(6) == 0 ? CKR_ARGUMENTS_BAD : CKR_PIN_LEN_RANGE});
    }

    v.push_back({"C_OpenSession phSession null", S::kReady, [](E& e) {
                     return e.p11->C_OpenSession(e.ulKeySlot, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr);
                 }, CKR_ARGUMENTS_BAD});
    // A session without CKF_SERIAL_SESSION is refused with CKR_FUNCTION_FAILED.
    v.push_back({"C_OpenSession no serial flag", S::kReady, [](E& e) {
                     CK_SESSION_HANDLE h = 0;
                     return e.p11->C_OpenSession(e.ulKeySlot, CKF_RW_SESSION, nullptr, nullptr, &h);
                 }, CKR_FUNCTION_FAILED});
    v.push_back({"C_OpenSession notify callback", S::kReady, [](E& e) {
                     CK_SESSION_HANDLE h = 0;
                     CK_NOTIFY pfn = [](CK_SESSION_HANDLE, CK_NOTIFICATION, void*) -> CK_RV { return CKR_OK; };
                     return e.p11->C_OpenSession(e.ulKeySlot, CKF_SERIAL_SESSION, nullptr, pfn, &h);
                 }, CKR_FUNCTION_FAILED});
    v.push_back({"C_GetSessionInfo pInfo null", S::kReady,
                 [](E& e) { return e.p11->C_GetSessionInfo(e.hRW, nullptr); }, CKR_ARGUMENTS_BAD});

    v.push_back({"C_Login pPin null", S::kLoggedOut,
                 [](E& e) { return e.p11->C_Login(e.hRW, CKU_USER, nullptr, 6); }, CKR_ARGUMENTS_BAD});
    // Only the normal user may log in; the security officer is refused.
    v.push_back({"C_Login security officer", S::kLoggedOut, [](E& e) {
                     std::string strPIN(kPIN);
                     return e.p11->C_Login(e.hRW, CKU_SO, Utf8(strPIN), strPIN.size());
                 }, CKR_FUNCTION_FAILED});
    // CKU_USER with bits above 32 is refused, not read as CKU_USER.
    v.push_back({"C_Login user type 2^32+user", S::kLoggedOut, [](E& e) {
                     std::string strPIN(kPIN);
                     return e.p11->C_Login(e.hRW, kAbove32 + CKU_USER, Utf8(strPIN), strPIN.size());
                 }, CKR_FUNCTION_FAILED});
    // The length passed is still 6, so the zero byte is inside the PIN: the login fails as a wrong
    // PIN, not as a bad argument.
    v.push_back({"C_Login PIN with a zero byte", S::kLoggedOut, [](E& e) {
                     std::string strPIN("908172");
                     strPIN[3] = '\0';
                     return e.p11->C_Login(e.hRW, CKU_USER, Utf8(strPIN), strPIN.size());
                 }, CKR_PIN_INVALID});

    v.push_back({"C_SeedRandom pSeed null", S::kReady,
                 [](E& e) { return e.p11->C_SeedRandom(e.hRW, nullptr, 16); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GenerateRandom pRandomData null", S::kReady,
                 [](E& e) { return e.p11->C_GenerateRandom(e.hRW, nullptr, 16); }, CKR_ARGUMENTS_BAD});
    // bFits is true for "0" and "1". Tracing the expectation: 0 gives CKR_ARGUMENTS_BAD, 1 gives
    // CKR_OK, and 2^32+16 and all ones give CKR_ARGUMENTS_BAD because they run past the 16-byte
    // buffer.
    for (const BadLength& len : kBadLengths) {
        const bool bFits = len.pfnOf(16) <= 16;
        v.push_back({std::string("C_SeedRandom ulSeedLen ") + len.pszName, S::kReady, [&len](E& e) {
                         // A real 16-byte buffer, so any accepted length above 16 would read past
                         // it.
                         Bytes vtrSeed(16, 7);
                         return e.p11->C_SeedRandom(e.hRW, vtrSeed.data(), len.pfnOf(16));
                     }, len.pfnOf(16) == 0 ? CKR_ARGUMENTS_BAD : (bFits ? CKR_OK : CKR_ARGUMENTS_BAD)});
        v.push_back({std::string("C_GenerateRandom ulRandomLen ") + len.pszName, S::kReady, [&len](E& e) {
                         Bytes vtrOut(16, 0);
                         return e.p11->C_GenerateRandom(e.hRW, vtrOut.data(), len.pfnOf(16));
                     }, len.pfnOf(16) == 0 ? CKR_ARGUMENTS_BAD : (bFits ? CKR_OK : CKR_ARGUMENTS_BAD)});
    }
    return v;
}

std::vector<BadArgsRow> ObjectRows()
{
    std::vector<BadArgsRow> v;
    // A null template with a non-zero count.
    v.push_back({"C_CreateObject pTemplate null", S::kReady, [](E& e) {
                     CK_OBJECT_HANDLE h = 0;
                     return e.p11->C_CreateObject(e.hRW, nullptr, 5, &h);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_CreateObject phObject null", S::kReady, [](E& e) {
                     SecretTemplate t;
                     return e.p11->C_CreateObject(e.hRW, t.a, 5, nullptr);
                 }, CKR_ARGUMENTS_BAD});
    // Per length of kBadLengths: 0, 1, 2^32 + n, 2^64 - 1.
    static const CK_RV kCount[] = {CKR_ARGUMENTS_BAD, CKR_ATTRIBUTE_TYPE_INVALID, CKR_ARGUMENTS_BAD,
                                   CKR_ARGUMENTS_BAD};
    // CKA_VALUE lengths against the 24-byte buffer: 0 leaves the key out
    // (CKR_TEMPLATE_INCOMPLETE), 1 fails, and the large ones are refused as invalid values.
    static const CK_RV kKeyValue[] = {CKR_TEMPLATE_INCOMPLETE, CKR_FUNCTION_FAILED, CKR_ATTRIBUTE_VALUE_INVALID,
                                      CKR_ATTRIBUTE_VALUE_INVALID};
    // CKA_TOKEN's real length is 1, so the "1" entry creates the session key and returns CKR_OK.
    static const CK_RV kBool[] = {CKR_ATTRIBUTE_VALUE_INVALID, CKR_OK, CKR_ATTRIBUTE_VALUE_INVALID,
                                  CKR_ATTRIBUTE_VALUE_INVALID};
    // An index loop, because the expected codes come from the arrays above by position.
    for (size_t i = 0; i < std::size(kBadLengths); ++i) {
        const BadLength& len = kBadLengths[i];
        v.push_back({std::string("C_CreateObject ulCount ") + len.pszName, S::kReady,
                     [&len](E& e) { return CreateWith(e, [](SecretTemplate&) {}, len.pfnOf(5)); }, kCount[i]});
        v.push_back({std::string("C_CreateObject CKA_VALUE length ") + len.pszName, S::kReady, [&len](E& e) {
                         SecretTemplate t;
                         t.a[4].ulValueLen = len.pfnOf(24);
                         CK_OBJECT_HANDLE h = 0;
                         return e.p11->C_CreateObject(e.hRW, t.a, 5, &h);
                     }, kKeyValue[i]});
        v.push_back({std::string("C_CreateObject CKA_CLASS length ") + len.pszName, S::kReady, [&len](E& e) {
                         SecretTemplate t;
                         // Every entry is refused for CKA_CLASS, including the large one whose low
                         // 32 bits equal 8.
                         t.a[0].ulValueLen = len.pfnOf(8);
                         CK_OBJECT_HANDLE h = 0;
                         return e.p11->C_CreateObject(e.hRW, t.a, 5, &h);
                     }, CKR_ATTRIBUTE_VALUE_INVALID});
        v.push_back({std::string("C_CreateObject CKA_TOKEN length ") + len.pszName, S::kReady, [&len](E& e) {
                         SecretTemplate t;
                         t.a[2].ulValueLen = len.pfnOf(1);
                         CK_OBJECT_HANDLE h = 0;
                         return e.p11->C_CreateObject(e.hRW, t.a, 5, &h);
                     }, kBool[i]});
    }
    // A null value pointer with a non-zero length is refused, never read.
    v.push_back({"C_CreateObject CKA_VALUE null with length", S::kReady,
                 [](E& e) { return CreateWith(e, [](SecretTemplate& t) { t.a[4].pValue = nullptr; }); },
                 CKR_ATTRIBUTE_VALUE_INVALID});
    v.push_back({"C_CreateObject CKA_CLASS null with length", S::kReady,
                 [](E& e) { return CreateWith(e, [](SecretTemplate& t) { t.a[0].pValue = nullptr; }); },
                 CKR_ATTRIBUTE_VALUE_INVALID});
    // An undefined class value is refused as an invalid type.
    v.push_back({"C_CreateObject class unknown", S::kReady,
                 [](E& e) { return CreateWith(e, [](SecretTemplate& t) { t.ulClass = 0x80001234; }); },
                 CKR_ATTRIBUTE_TYPE_INVALID});
    // The secret-key class with bits above 32 is refused, not cut to CKO_SECRET_KEY.
    v.push_back({"C_CreateObject class 2^32+secret key", S::kReady,
                 [](E& e) { return CreateWith(e, [](SecretTemplate& t) { t.ulClass = kAbove32 + CKO_SECRET_KEY; }); },
                 CKR_ATTRIBUTE_TYPE_INVALID});
    v.push_back({"C_CreateObject key type 2^32+DES3", S::kReady,
                 [](E& e) { return CreateWith(e, [](SecretTemplate& t) { t.ulType = kAbove32 + CKK_DES3; }); },
                 CKR_ATTRIBUTE_TYPE_INVALID});

    v.push_back({"C_FindObjectsInit pTemplate null", S::kReady,
                 [](E& e) { return e.p11->C_FindObjectsInit(e.hRW, nullptr, 1); }, CKR_ARGUMENTS_BAD});
    // CKA_ID comes first, so a count of 1 leaves only the ID and the class is missing:
    // CKR_TEMPLATE_INCOMPLETE. pfnOf(2) equals 1 only for "1"; 0 and the large counts are
    // CKR_ARGUMENTS_BAD.
    for (const BadLength& len : kBadLengths) {
        v.push_back({std::string("C_FindObjectsInit ulCount ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_OBJECT_CLASS ulClass = CKO_PUBLIC_KEY;
                         char szID[] = "rsa#2";
                         CK_ATTRIBUTE a[2] = {{CKA_ID, szID, 5}, {CKA_CLASS, &ulClass, sizeof(ulClass)}};
                         return e.p11->C_FindObjectsInit(e.hRW, a, len.pfnOf(2));
                     }, len.pfnOf(2) == 1 ? CKR_TEMPLATE_INCOMPLETE : CKR_ARGUMENTS_BAD});
        // Here the ID comes second. Lengths 0 and 1 are at most 5 and simply search for a shorter
        // ID (CKR_OK); the large ones are refused.
        v.push_back({std::string("C_FindObjectsInit CKA_ID length ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_OBJECT_CLASS ulClass = CKO_PUBLIC_KEY;
                         char szID[] = "rsa#2";
                         CK_ATTRIBUTE a[2] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_ID, szID, len.pfnOf(5)}};
                         return e.p11->C_FindObjectsInit(e.hRW, a, 2);
                     }, len.pfnOf(5) <= 5 ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID});
    }
    v.push_back({"C_FindObjectsInit CKA_ID null with length", S::kReady, [](E& e) {
                     CK_OBJECT_CLASS ulClass = CKO_PUBLIC_KEY;
                     CK_ATTRIBUTE a[2] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_ID, nullptr, 5}};
                     return e.p11->C_FindObjectsInit(e.hRW, a, 2);
                 }, CKR_ATTRIBUTE_VALUE_INVALID});
    v.push_back({"C_FindObjectsInit class 2^32+public key", S::kReady, [](E& e) {
                     CK_OBJECT_CLASS ulClass = kAbove32 + CKO_PUBLIC_KEY;
                     CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
                     return e.p11->C_FindObjectsInit(e.hRW, &st, 1);
                 }, CKR_ATTRIBUTE_TYPE_INVALID});

    // Needs a search that is already running, which the kSearching state provides.
    v.push_back({"C_FindObjects pulObjectCount null", S::kSearching, [](E& e) {
                     CK_OBJECT_HANDLE a[8];
                     return e.p11->C_FindObjects(e.hRW, a, 8, nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_FindObjects phObject null", S::kSearching, [](E& e) {
                     CK_ULONG ul = 0;
                     return e.p11->C_FindObjects(e.hRW, nullptr, 8, &ul);
                 }, CKR_SESSION_HANDLE_INVALID});
    // ul starts at 99 so the check shows it was written. On success it is min(4, count): "1" gives
    // 1, and 2^32+4 and all ones give 4. A count of 0 is refused.
    for (const BadLength& len : kBadLengths) {
        // Four public keys are found: a count above fits them all.
        v.push_back({std::string("C_FindObjects ulMaxObjectCount ") + len.pszName, S::kSearching, [&len](E& e) {
                         CK_OBJECT_HANDLE a[4] = {};
                         CK_ULONG ul = 99;
                         CK_RV rv = e.p11->C_FindObjects(e.hRW, a, len.pfnOf(4), &ul);
                         if (rv == CKR_OK) {
                             EXPECT_EQ(ul, std::min<CK_ULONG>(4, len.pfnOf(4)));
                         }
                         return rv;
                     }, len.pfnOf(4) == 0 ? CKR_ARGUMENTS_BAD : CKR_OK});
    }

    // Every bad handle gets CKR_OBJECT_HANDLE_INVALID for a plain CKA_CLASS read.
    for (const BadObject& obj : kBadObjects) {
        v.push_back({std::string("C_GetAttributeValue object ") + obj.pszName, S::kReady, [&obj](E& e) {
                         CK_OBJECT_CLASS ulClass = 0;
                         CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
                         return e.p11->C_GetAttributeValue(e.hRW, obj.pfnOf(e), &st, 1);
                     }, CKR_OBJECT_HANDLE_INVALID});
    }
    // A session of the other slot names the key slot's objects.
    v.push_back({"C_GetAttributeValue key slot's certificate in the other slot's session", S::kReady, [](E& e) {
                     CK_OBJECT_CLASS ulClass = 0;
                     CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
                     return e.p11->C_GetAttributeValue(e.hOther, e.hRsaCert, &st, 1);
                 }, CKR_OBJECT_HANDLE_INVALID});
    // A null template with a count of 1.
    v.push_back({"C_GetAttributeValue pTemplate null", S::kReady,
                 [](E& e) { return e.p11->C_GetAttributeValue(e.hRW, e.hRsaCert, nullptr, 1); }, CKR_ARGUMENTS_BAD});
    // pfnOf(2) <= 2 holds for "0" and "1", so counts of 0 and 1 just read fewer attributes, and
    // unlike C_CreateObject a count of 0 is CKR_OK; the large counts are refused.
    for (const BadLength& len : kBadLengths) {
        v.push_back({std::string("C_GetAttributeValue ulCount ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_OBJECT_CLASS ulClass = 0;
                         CK_BYTE abyID[16];
                         CK_ATTRIBUTE a[2] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_ID, abyID, sizeof(abyID)}};
                         return e.p11->C_GetAttributeValue(e.hRW, e.hRsaCert, a, len.pfnOf(2));
                     }, len.pfnOf(2) <= 2 ? CKR_OK : CKR_ARGUMENTS_BAD});
        // The certificate's DER is far longer than the real 16 bytes.
        v.push_back({std::string("C_GetAttributeValue CKA_VALUE buffer ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_ULONG ulNeeded = 0;
                         CK_ATTRIBUTE stQuery = {CKA_VALUE, nullptr, 0};
                         EXPECT_EQ(e.p11->C_GetAttributeValue(e.hRW, e.hRsaCert, &stQuery, 1), CKR_OK);
                         ulNeeded = stQuery.ulValueLen;
                         Bytes vtrValue(ulNeeded, 0);
                         CK_ATTRIBUTE st = {CKA_VALUE, vtrValue.data(), len.pfnOf(ulNeeded)};
                         return e.p11->C_GetAttributeValue(e.hRW, e.hRsaCert, &st, 1);
                     }, len.pfnOf(100) < 100 ? CKR_BUFFER_TOO_SMALL : CKR_OK});
    }
    // The modulus is not an attribute of a certificate.
    v.push_back({"C_GetAttributeValue attribute of another class", S::kReady, [](E& e) {
                     CK_BYTE aby[512];
                     CK_ATTRIBUTE st = {CKA_MODULUS, aby, sizeof(aby)};
                     return e.p11->C_GetAttributeValue(e.hRW, e.hRsaCert, &st, 1);
                 }, CKR_ATTRIBUTE_TYPE_INVALID});
    // Reading CKA_SM2_D from the SM2 private key is refused as an invalid type.
    v.push_back({"C_GetAttributeValue private scalar", S::kReady, [](E& e) {
                     CK_BYTE aby[64];
                     CK_ATTRIBUTE st = {CKA_SM2_D, aby, sizeof(aby)};
                     return e.p11->C_GetAttributeValue(e.hRW, e.hSm2Private, &st, 1);
                 }, CKR_ATTRIBUTE_TYPE_INVALID});
    // CKA_ID with bits above 32 is refused, not read as CKA_ID.
    v.push_back({"C_GetAttributeValue type 2^32+CKA_ID", S::kReady, [](E& e) {
                     CK_BYTE aby[64];
                     CK_ATTRIBUTE st = {kAbove32 + CKA_ID, aby, sizeof(aby)};
                     return e.p11->C_GetAttributeValue(e.hRW, e.hRsaCert, &st, 1);
                 }, CKR_ATTRIBUTE_TYPE_INVALID});
    return v;
}

std::vector<BadArgsRow> CryptRows()
{
    std::vector<BadArgsRow> v;
    RowBuffers b0;
    const CK_MECHANISM stDes3 = b0.stDes3Cbc;
    v.push_back({"C_EncryptInit pMechanism null", S::kReady,
                 [](E& e) { return e.p11->C_EncryptInit(e.hRW, nullptr, e.hSecret); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_DecryptInit pMechanism null", S::kReady,
                 [](E& e) { return e.p11->C_DecryptInit(e.hRW, nullptr, e.hSecret); }, CKR_ARGUMENTS_BAD});
    struct BadMech {
        const char* pszName;
        CK_MECHANISM stMech;
        CK_RV rvExpected;
    };
    // Static, so the rows' mechanisms still point to it after CryptRows returns; 8 bytes is a DES3
    // IV.
    static CK_BYTE abyParam[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Both a zero IV length and a null IV pointer are accepted. A length of 1 or any large length
    // is refused, and so are the mechanisms of other algorithms used with the DES3 key.
    static const BadMech kBadMechs[] = {
        {"unknown", {0x80001234, nullptr, 0}, CKR_MECHANISM_INVALID},
        {"2^32+DES3-CBC", {kAbove32 + CKM_DES3_CBC, abyParam, 8}, CKR_MECHANISM_INVALID},
        {"IV length 0", {CKM_DES3_CBC, abyParam, 0}, CKR_OK},
        {"IV length 1", {CKM_DES3_CBC, abyParam, 1}, CKR_MECHANISM_PARAM_INVALID},
        {"IV length 2^32+8", {CKM_DES3_CBC, abyParam, kAbove32 + 8}, CKR_MECHANISM_PARAM_INVALID},
        {"IV length 2^64-1", {CKM_DES3_CBC, abyParam, kAllOnes}, CKR_MECHANISM_PARAM_INVALID},
        // A parameter needs a pointer and a length; without the pointer
        // there is none and the IV is zero.
        {"IV null with length 8", {CKM_DES3_CBC, nullptr, 8}, CKR_OK},
        {"RSA for a DES3 key", {CKM_RSA_PKCS, nullptr, 0}, CKR_MECHANISM_INVALID},
        {"SM2 for a DES3 key", {CKM_SM2_CRYPT, nullptr, 0}, CKR_MECHANISM_INVALID},
        {"DES-CBC for a DES3 key", {CKM_DES_CBC, abyParam, 8}, CKR_MECHANISM_INVALID},
        {"a digest", {CKM_SHA256, nullptr, 0}, CKR_MECHANISM_INVALID},
    };
    // Encryption and decryption must give the same code for each mechanism.
    for (const BadMech& m : kBadMechs) {
        v.push_back({std::string("C_EncryptInit mechanism ") + m.pszName, S::kReady,
                     [&m](E& e) { return EncryptInitWith(e, m.stMech, e.hSecret); }, m.rvExpected});
        v.push_back({std::string("C_DecryptInit mechanism ") + m.pszName, S::kReady,
                     [&m](E& e) { return DecryptInitWith(e, m.stMech, e.hSecret); }, m.rvExpected});
    }
    // Every bad key handle is refused for both operations with CKR_KEY_HANDLE_INVALID.
    for (const BadObject& obj : kBadObjects) {
        v.push_back({std::string("C_EncryptInit key ") + obj.pszName, S::kReady,
                     [&obj, stDes3](E& e) { return EncryptInitWith(e, stDes3, obj.pfnOf(e)); },
                     CKR_KEY_HANDLE_INVALID});
        v.push_back({std::string("C_DecryptInit key ") + obj.pszName, S::kReady,
                     [&obj, stDes3](E& e) { return DecryptInitWith(e, stDes3, obj.pfnOf(e)); },
                     CKR_KEY_HANDLE_INVALID});
    }
    // From the other slot's session, the key slot's secret key gives CKR_USER_NOT_LOGGED_IN.
    v.push_back({"C_EncryptInit key slot's key in the other slot's session", S::kReady, [stDes3](E& e) {
                     CK_MECHANISM st = stDes3;
                     return e.p11->C_EncryptInit(e.hOther, &st, e.hSecret);
                 }, CKR_USER_NOT_LOGGED_IN});
    // PKCS#1 v1.5 encryption, tried with keys of the wrong class and of the wrong algorithm.
    const CK_MECHANISM stRsa = {CKM_RSA_PKCS, nullptr, 0};
    v.push_back({"C_EncryptInit RSA with the private key", S::kReady,
                 [stRsa](E& e) { return EncryptInitWith(e, stRsa, e.hRsaPrivate); }, CKR_KEY_TYPE_INCONSISTENT});
    v.push_back({"C_EncryptInit RSA with the certificate", S::kReady,
                 [stRsa](E& e) { return EncryptInitWith(e, stRsa, e.hRsaCert); }, CKR_KEY_TYPE_INCONSISTENT});
    v.push_back({"C_DecryptInit RSA with the public key", S::kReady,
                 [stRsa](E& e) { return DecryptInitWith(e, stRsa, e.hRsaPublic); }, CKR_KEY_TYPE_INCONSISTENT});
    // An SM2 private key with an RSA mechanism gives CKR_KEY_FUNCTION_NOT_PERMITTED, not
    // CKR_KEY_TYPE_INCONSISTENT.
    v.push_back({"C_DecryptInit RSA with an SM2 key", S::kReady,
                 [stRsa](E& e) { return DecryptInitWith(e, stRsa, e.hSm2Private); }, CKR_KEY_FUNCTION_NOT_PERMITTED});
    // PKCS#1 v1.5 has no parameter: whatever comes is never read.
    v.push_back({"C_EncryptInit RSA with parameter", S::kReady, [](E& e) {
                     CK_MECHANISM st = {CKM_RSA_PKCS, abyParam, kAllOnes};
                     return EncryptInitWith(e, st, e.hRsaPublic);
                 }, CKR_OK});
    // The SM2 public key used here may not encrypt.
    v.push_back({"C_EncryptInit SM2 sign key for encryption", S::kReady, [](E& e) {
                     CK_MECHANISM st = {CKM_SM2_CRYPT, nullptr, 0};
                     return EncryptInitWith(e, st, e.hSm2Public);
                 }, CKR_KEY_FUNCTION_NOT_PERMITTED});

    // The data calls, on a running operation of their kind.
    v.push_back({"C_Encrypt pData null", S::kEncrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_Encrypt(e.hRW, nullptr, 16, b.vtrOut.data(), &b.ulOutLen);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_Encrypt pulEncryptedDataLen null", S::kEncrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_Encrypt(e.hRW, b.vtrIn.data(), 16, b.vtrOut.data(), nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_EncryptUpdate pPart null", S::kEncrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_EncryptUpdate(e.hRW, nullptr, 16, b.vtrOut.data(), &b.ulOutLen);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_EncryptUpdate pulEncryptedPartLen null", S::kEncrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_EncryptUpdate(e.hRW, b.vtrIn.data(), 16, b.vtrOut.data(), nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_EncryptFinal pulLastEncryptedPartLen null", S::kEncrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_EncryptFinal(e.hRW, b.vtrOut.data(), nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_Decrypt pEncryptedData null", S::kDecrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_Decrypt(e.hRW, nullptr, 24, b.vtrOut.data(), &b.ulOutLen);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_Decrypt pulDataLen null", S::kDecrypting, [](E& e) {
                     // Both output pointers are null; the null count pointer is what makes the
                     // call bad, since a null output with a valid count pointer is a length query.
                     return e.p11->C_Decrypt(e.hRW, e.vtrCipher.data(), e.vtrCipher.size(), nullptr, nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_DecryptUpdate pEncryptedPart null", S::kDecrypting, [](E& e) {
                     RowBuffers b;
                     return e.p11->C_DecryptUpdate(e.hRW, nullptr, 24, b.vtrOut.data(), &b.ulOutLen);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_DecryptUpdate pulPartLen null", S::kDecrypting, [](E& e) {
                     return e.p11->C_DecryptUpdate(e.hRW, e.vtrCipher.data(), e.vtrCipher.size(), nullptr, nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_DecryptFinal pulLastPartLen null", S::kDecrypting,
                 [](E& e) { return e.p11->C_DecryptFinal(e.hRW, nullptr, nullptr); }, CKR_ARGUMENTS_BAD});

    // Worked out here because the expected codes are chosen when the rows are built, before any
    // row runs.
    for (const BadLength& len : kBadLengths) {
        const CK_ULONG ul16 = len.pfnOf(16);
        const CK_ULONG ul24 = len.pfnOf(24);
        // Input lengths: 0 is refused at the entry; 1 is a message of its
        // own; lengths beyond the real buffer must be refused, never cut.
        v.push_back({std::string("C_Encrypt ulDataLen ") + len.pszName, S::kEncrypting, [&len](E& e) {
                         RowBuffers b;
                         return e.p11->C_Encrypt(e.hRW, b.vtrIn.data(), len.pfnOf(16), b.vtrOut.data(), &b.ulOutLen);
                     }, ul16 == 0 ? CKR_ARGUMENTS_BAD : CKR_OPERATION_NOT_INITIALIZED});
        // A one-byte part is accepted into the running operation; parts longer than the 16-byte
        // buffer are refused with CKR_DATA_LEN_RANGE.
        v.push_back({std::string("C_EncryptUpdate ulPartLen ") + len.pszName, S::kEncrypting, [&len](E& e) {
                         RowBuffers b;
                         return e.p11->C_EncryptUpdate(e.hRW, b.vtrIn.data(), len.pfnOf(16), b.vtrOut.data(),
                                                       &b.ulOutLen);
                     }, ul16 == 0 ? CKR_ARGUMENTS_BAD : (ul16 == 1 ? CKR_OK : CKR_DATA_LEN_RANGE)});
        // The real ciphertext is 24 bytes. A one-byte single-part input fails, while the same byte
        // given as an update part is accepted.
        v.push_back({std::string("C_Decrypt ulEncryptedDataLen ") + len.pszName, S::kDecrypting, [&len](E& e) {
                         RowBuffers b;
                         return e.p11->C_Decrypt(e.hRW, e.vtrCipher.data(), len.pfnOf(24), b.vtrOut.data(),
                                                 &b.ulOutLen);
                     }, ul24 == 0 ? CKR_ARGUMENTS_BAD : (ul24 == 1 ? CKR_FUNCTION_FAILED : CKR_ENCRYPTED_DATA_LEN_RANGE)});
        v.push_back({std::string("C_DecryptUpdate ulEncryptedPartLen ") + len.pszName, S::kDecrypting, [&len](E& e) {
                         RowBuffers b;
                         return e.p11->C_DecryptUpdate(e.hRW, e.vtrCipher.data(), len.pfnOf(24), b.vtrOut.data(),
                                                       &b.ulOutLen);
                     }, ul24 == 0 ? CKR_ARGUMENTS_BAD : (ul24 == 1 ? CKR_OK : CKR_ENCRYPTED_DATA_LEN_RANGE)});
        // Output lengths: short ones ask for more; long ones are only
        // ever filled to the real output's length.
        v.push_back({std::string("C_Encrypt single-part output ") + len.pszName, S::kReady, [&len](E& e) {
                         RowBuffers b;
                         EXPECT_EQ(e.p11->C_EncryptInit(e.hRW, &b.stDes3Cbc, e.hSecret), CKR_OK);
                         Bytes vtrOut(24, 0);
                         CK_ULONG ul = len.pfnOf(24);
                         CK_RV rv = e.p11->C_Encrypt(e.hRW, b.vtrIn.data(), 16, vtrOut.data(), &ul);
                         EXPECT_EQ(ul, 24u);
                         if (rv == CKR_BUFFER_TOO_SMALL) {
                             // The operation waits for a buffer of that length.
                             EXPECT_EQ(e.p11->C_Encrypt(e.hRW, b.vtrIn.data(), 16, vtrOut.data(), &ul), CKR_OK);
                         }
                         EXPECT_EQ(vtrOut, e.vtrCipher);
                         return rv;
                     }, ul24 < 24 ? CKR_BUFFER_TOO_SMALL : CKR_OK});
        // The length asked for can exceed 16 before the padding has been removed, so the buffer is
        // grown to that length, then cut to the final ul. The plaintext is 16 bytes of 0x41.
        v.push_back({std::string("C_Decrypt output ") + len.pszName, S::kDecrypting, [&len](E& e) {
                         Bytes vtrOut(16, 0);
                         CK_ULONG ul = len.pfnOf(16);
                         CK_RV rv = e.p11->C_Decrypt(e.hRW, e.vtrCipher.data(), e.vtrCipher.size(), vtrOut.data(), &ul);
                         if (rv == CKR_BUFFER_TOO_SMALL) {
                             // The operation waits for a buffer of the length asked for.
                             vtrOut.assign(ul, 0);
                             EXPECT_EQ(e.p11->C_Decrypt(e.hRW, e.vtrCipher.data(), e.vtrCipher.size(), vtrOut.data(),
                                                        &ul),
                                       CKR_OK);
                             vtrOut.resize(ul);
                         }
                         EXPECT_EQ(ul, 16u);
                         EXPECT_EQ(vtrOut, Bytes(16, 0x41));
                         return rv;
                     }, ul16 < 16 ? CKR_BUFFER_TOO_SMALL : CKR_OK});
    }
    // Public-key operations with the exchange pairs. A refused call either
    // left its operation waiting (then a right call ends it) or ended it.
    for (const BadLength& len : kBadLengths) {
        // A one-byte message is valid and is encrypted, ending the operation, so the second call
        // may see it closed. A large length is refused, and the operation may still be waiting.
        v.push_back({std::string("C_Encrypt RSA ulDataLen ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_MECHANISM st = {CKM_RSA_PKCS, nullptr, 0};
                         EXPECT_EQ(e.p11->C_EncryptInit(e.hRW, &st, e.hRsaPublic), CKR_OK);
                         Bytes vtrIn(16, 0x42);
                         Bytes vtrOut(512, 0);
                         CK_ULONG ul = vtrOut.size();
                         CK_RV rv = e.p11->C_Encrypt(e.hRW, vtrIn.data(), len.pfnOf(16), vtrOut.data(), &ul);
                         // Reset, because the first call may have written a different length.
                         ul = vtrOut.size();
                         CK_RV rvNext = e.p11->C_Encrypt(e.hRW, vtrIn.data(), 16, vtrOut.data(), &ul);
                         EXPECT_TRUE(rvNext == CKR_OK || rvNext == CKR_OPERATION_NOT_INITIALIZED) << HexCode(rvNext);
                         return rv;
                     }, len.pfnOf(16) == 0 ? CKR_ARGUMENTS_BAD : (len.pfnOf(16) == 1 ? CKR_OK : CKR_DATA_LEN_RANGE)});
        // 256 bytes of 0x01. The expectation uses pfnOf(16), whose zero and one cases match
        // pfnOf(256): 1 gives CKR_DATA_INVALID and the large lengths give
        // CKR_ENCRYPTED_DATA_LEN_RANGE. The follow-up call with the right length must fail, and
        // must not report an operation still running.
        v.push_back({std::string("C_Decrypt RSA ulEncryptedDataLen ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_MECHANISM st = {CKM_RSA_PKCS, nullptr, 0};
                         EXPECT_EQ(e.p11->C_DecryptInit(e.hRW, &st, e.hRsaPrivate), CKR_OK);
                         Bytes vtrIn(256, 0x01);
                         Bytes vtrOut(512, 0);
                         CK_ULONG ul = vtrOut.size();
                         CK_RV rv = e.p11->C_Decrypt(e.hRW, vtrIn.data(), len.pfnOf(256), vtrOut.data(), &ul);
                         ul = vtrOut.size();
                         CK_RV rvNext = e.p11->C_Decrypt(e.hRW, vtrIn.data(), 256, vtrOut.data(), &ul);
                         EXPECT_NE(rvNext, CKR_OK) << "random bytes are no PKCS#1 block";
                         EXPECT_NE(rvNext, CKR_OPERATION_ACTIVE);
                         return rv;
                     }, len.pfnOf(16) == 0 ? CKR_ARGUMENTS_BAD
                                            : (len.pfnOf(16) == 1 ? CKR_DATA_INVALID : CKR_ENCRYPTED_DATA_LEN_RANGE)});
        // The SM2 exchange private key is found by its class and the ID "sm2#2". The search is
        // ended before C_DecryptInit, so the session runs only one operation at a time.
        v.push_back({std::string("C_Decrypt SM2 ulEncryptedDataLen ") + len.pszName, S::kReady, [&len](E& e) {
                         CK_MECHANISM st = {CKM_SM2_CRYPT, nullptr, 0};
                         CK_OBJECT_CLASS ulClass = CKO_PRIVATE_KEY;
                         char szID[] = "sm2#2";
                         CK_ATTRIBUTE a[2] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_ID, szID, 5}};
                         CK_OBJECT_HANDLE hKey = 0;
                         CK_ULONG ulFound = 0;
                         EXPECT_EQ(e.p11->C_FindObjectsInit(e.hRW, a, 2), CKR_OK);
                         EXPECT_EQ(e.p11->C_FindObjects(e.hRW, &hKey, 1, &ulFound), CKR_OK);
                         EXPECT_EQ(e.p11->C_FindObjectsFinal(e.hRW), CKR_OK);
                         EXPECT_EQ(e.p11->C_DecryptInit(e.hRW, &st, hKey), CKR_OK);
                         Bytes vtrIn(120, 0x01);
                         Bytes vtrOut(512, 0);
                         CK_ULONG ul = vtrOut.size();
                         CK_RV rv = e.p11->C_Decrypt(e.hRW, vtrIn.data(), len.pfnOf(120), vtrOut.data(), &ul);
                         ul = vtrOut.size();
                         CK_RV rvNext = e.p11->C_Decrypt(e.hRW, vtrIn.data(), 120, vtrOut.data(), &ul);
                         EXPECT_NE(rvNext, CKR_OK) << "no point on the curve";
                         return rv;
                     }, len.pfnOf(16) == 0 ? CKR_ARGUMENTS_BAD
                                            : (len.pfnOf(16) == 1 ? CKR_DATA_INVALID : CKR_ENCRYPTED_DATA_LEN_RANGE)});
    }
    return v;
}

using ArgumentTableTest = BadArgsFixture;

// RunRows sets up each row's state, makes its call and compares the returned code.
TEST_F(ArgumentTableTest, SlotsTokensSessionsLoginAndRandom) { RunRows(SlotAndSessionRows()); }

TEST_F(ArgumentTableTest, ObjectsSearchAndAttributes) { RunRows(ObjectRows()); }

TEST_F(ArgumentTableTest, EncryptionAndDecryption) { RunRows(CryptRows()); }

}  // namespace
