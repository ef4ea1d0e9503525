/*
 * Builds and runs the bad-argument rows. SetUp writes the key set and the second token once per
 * test. For each row, RunRows initialises the module afresh through StartRound, puts hRW into the
 * row's state with EnterState, and snapshots every file under the home folder along with the
 * default token's PIN counter. It then makes the row's call and compares the code it returns. A
 * refused call must leave the files and counter unchanged, and ExpectUsable must then find the
 * sessions working. C_Finalize ends every round, so handles in m_env belong to one round only.
 */
#include "BadArgsFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/token/Records.h"
#include "support/KeySetWriter.h"
#include "support/TokenFiles.h"

namespace {

// StartRound tells the two slots apart by comparing the first strlen(kOtherLabel) bytes of each
// token label with kOtherLabel.
constexpr const char* kOtherToken = "SecondToken";
constexpr const char* kOtherLabel = "second";

// Returns the handle of the object of class ulClass whose CKA_ID is strID, as seen by session h.
// Only one handle is fetched, so ulCount is 0 or 1. EXPECT rather than ASSERT records a failure
// and still returns, with 0 when nothing matched.
CK_OBJECT_HANDLE FindOne(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_CLASS ulClass,
                         const std::string& strID)
{
    // The ID is matched as strID.size() bytes with no terminating zero, e.g. "rsa#2" as 5 bytes.
    CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                {CKA_ID, const_cast<char*>(strID.data()), strID.size()}};
    EXPECT_EQ(p11->C_FindObjectsInit(h, aTemplate, 2), CKR_OK) << strID;
    CK_OBJECT_HANDLE hObject = 0;
    CK_ULONG ulCount = 0;
    EXPECT_EQ(p11->C_FindObjects(h, &hObject, 1, &ulCount), CKR_OK);
    // The search is finalised before the count is checked, so h never keeps a running search; one
    // left running would make the next C_FindObjectsInit on h return CKR_OPERATION_ACTIVE.
    EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(ulCount, 1u) << strID;
    return hObject;
}

// Makes a DES3 session object (CKA_TOKEN false) that can encrypt and decrypt. Under PKCS#11 it
// lives only as long as its session, so each round makes it again.
CK_OBJECT_HANDLE MakeSecretKey(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h)
{
    CK_OBJECT_CLASS ulClass = CKO_SECRET_KEY;
    CK_KEY_TYPE ulType = CKK_DES3;
    CK_BBOOL byTrue = CK_TRUE;
    CK_BBOOL byFalse = CK_FALSE;
    Bytes vtrKey = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    // CKA_PRIVATE false lets the same template succeed on hOther, which is never logged in.
    CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                                {CKA_TOKEN, &byFalse, 1},
                                {CKA_PRIVATE, &byFalse, 1},
                                {CKA_ENCRYPT, &byTrue, 1},
                                {CKA_DECRYPT, &byTrue, 1},
                                {CKA_VALUE, vtrKey.data(), vtrKey.size()}};
    CK_OBJECT_HANDLE hKey = 0;
    EXPECT_EQ(p11->C_CreateObject(h, aTemplate, std::size(aTemplate), &hKey), CKR_OK);
    return hKey;
}

}  // namespace

// Formats a code as 0x and upper-case hex, e.g. CKR_SESSION_HANDLE_INVALID becomes "0xB3". RunRows
// compares these strings, so a failing row shows both codes in hex.
std::string HexCode(CK_RV rv)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "0x%lX", static_cast<unsigned long>(rv));
    return szText;
}

void BadArgsFixture::SetUp()
{
    ModuleFixture::SetUp();
    // An ASSERT inside a called function returns only from that function, so HasFatalFailure stops
    // SetUp here when ModuleFixture::SetUp failed fatally.
    ASSERT_FALSE(HasFatalFailure());
    std::vector<WrittenContainer> vtrWritten;
    // StartRound later looks up the IDs rsa#1, rsa#2 and sm2#1 from these two containers.
    WriteKeySet(m_home.BaseFolder(),
                {{"rsa", KEY_TYPE_RSA, true, true, true}, {"sm2", KEY_TYPE_SM2, true, true, true}}, &vtrWritten);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), kOtherToken, kOtherLabel));
    // Rows reach the module through m_env, so the fixture's function list is copied there.
    m_env.p11 = p11;
}

// Runs at the start of every row, and again from ExpectUsable after a refused kNoModule call. It
// finds both slots, opens the four sessions, logs in, makes the keys, looks up the container
// objects and fills vtrCipher.
void BadArgsFixture::StartRound()
{
    BadArgsEnv& e = m_env;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    // Room for four slots; exactly two tokens must be present.
    CK_SLOT_ID aSlots[4] = {};
    CK_ULONG ulSlots = 4;
    ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, aSlots, &ulSlots), CKR_OK);
    ASSERT_EQ(ulSlots, 2u);
    for (CK_ULONG i = 0; i < ulSlots; ++i) {
        CK_TOKEN_INFO stInfo;
        ASSERT_EQ(p11->C_GetTokenInfo(aSlots[i], &stInfo), CKR_OK);
        // CK_TOKEN_INFO labels are 32 blank-padded bytes with no terminator, so only the first 6
        // bytes are compared with "second". Any slot that does not match becomes the key slot.
        const bool bOther = std::string(reinterpret_cast<char*>(stInfo.label), strlen(kOtherLabel)) == kOtherLabel;
        (bOther ? e.ulOtherSlot : e.ulKeySlot) = aSlots[i];
    }
    // Zero stands for a slot role the loop never assigned.
    ASSERT_NE(e.ulKeySlot, 0u);
    ASSERT_NE(e.ulOtherSlot, 0u);

    const CK_FLAGS ulRW = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    // hClosed holds a handle the module issued and then released, for the closed-session rows.
    ASSERT_EQ(p11->C_OpenSession(e.ulKeySlot, ulRW, nullptr, nullptr, &e.hClosed), CKR_OK);
    ASSERT_EQ(p11->C_CloseSession(e.hClosed), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(e.ulKeySlot, ulRW, nullptr, nullptr, &e.hRW), CKR_OK);
    // hRO is opened without CKF_RW_SESSION. The login on hRW applies to every session of the slot,
    // so hRO is in CKS_RO_USER_FUNCTIONS, as ExpectReady checks.
    ASSERT_EQ(p11->C_OpenSession(e.ulKeySlot, CKF_SERIAL_SESSION, nullptr, nullptr, &e.hRO), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(e.ulOtherSlot, ulRW, nullptr, nullptr, &e.hOther), CKR_OK);
    std::string strPIN(kPIN);
    ASSERT_EQ(p11->C_Login(e.hRW, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
              CKR_OK);

    // hSecret belongs to hRW and hOtherSecret to hOther. Session objects end with C_Finalize, so
    // both are remade in each round.
    e.hSecret = MakeSecretKey(p11, e.hRW);
    e.hOtherSecret = MakeSecretKey(p11, e.hOther);
    // Private keys are visible only after the login above. The rsa#2 objects are the exchange pair
    // and its certificate, and rsa#1 gives the signature pair.
    e.hRsaPrivate = FindOne(p11, e.hRW, CKO_PRIVATE_KEY, "rsa#2");
    e.hRsaPublic = FindOne(p11, e.hRW, CKO_PUBLIC_KEY, "rsa#2");
    e.hRsaCert = FindOne(p11, e.hRW, CKO_CERTIFICATE, "rsa#2");
    e.hRsaSign = FindOne(p11, e.hRW, CKO_PRIVATE_KEY, "rsa#1");
    e.hRsaVerify = FindOne(p11, e.hRW, CKO_PUBLIC_KEY, "rsa#1");
    e.hSm2Private = FindOne(p11, e.hRW, CKO_PRIVATE_KEY, "sm2#1");
    e.hSm2Public = FindOne(p11, e.hRW, CKO_PUBLIC_KEY, "sm2#1");
    // Secret keys are appended to the table: one more position is empty.
    e.hNoObject = e.hSecret + 1;
    // A fresh RowBuffers holds 16 bytes of 0x41, the fixed IV and 512 bytes of output room.
    RowBuffers b;
    ASSERT_EQ(p11->C_EncryptInit(e.hRW, &b.stDes3Cbc, e.hSecret), CKR_OK);
    ASSERT_EQ(p11->C_Encrypt(e.hRW, b.vtrIn.data(), b.vtrIn.size(), b.vtrOut.data(), &b.ulOutLen), CKR_OK);
    // C_Encrypt sets ulOutLen to the ciphertext length, and only those bytes are kept for the
    // kDecrypting rows.
    e.vtrCipher.assign(b.vtrOut.begin(), b.vtrOut.begin() + b.ulOutLen);
}

// Puts the fresh round into the row's state. kEncrypting feeds the first 8 bytes of vtrIn, so
// ExpectUsable can send the other 8 and call C_EncryptFinal. kDecrypting only begins, and
// kSearching begins a public-key search.
void BadArgsFixture::EnterState(RowState eState)
{
    BadArgsEnv& e = m_env;
    RowBuffers b;
    switch (eState) {
    case RowState::kReady:
        break;
    case RowState::kNoModule:
        // Finalising closes every session, while m_env keeps the old handles for the row to pass.
        ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        break;
    case RowState::kLoggedOut:
        // Logging out through hRW logs the whole key slot out, hRO included.
        ASSERT_EQ(p11->C_Logout(e.hRW), CKR_OK);
        break;
    case RowState::kEncrypting:
        ASSERT_EQ(p11->C_EncryptInit(e.hRW, &b.stDes3Cbc, e.hSecret), CKR_OK);
        ASSERT_EQ(p11->C_EncryptUpdate(e.hRW, b.vtrIn.data(), 8, b.vtrOut.data(), &b.ulOutLen), CKR_OK);
        break;
    case RowState::kDecrypting:
        ASSERT_EQ(p11->C_DecryptInit(e.hRW, &b.stDes3Cbc, e.hSecret), CKR_OK);
        break;
    case RowState::kSearching: {
        CK_OBJECT_CLASS ulClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
        ASSERT_EQ(p11->C_FindObjectsInit(e.hRW, &stClass, 1), CKR_OK);
        break;
    }
    }
}

// The baseline each refused row must return to. Both key-slot sessions are in user state and
// hOther is public. One complete encryption must work, and a certificate search must work in each
// key-slot session.
void BadArgsFixture::ExpectReady()
{
    BadArgsEnv& e = m_env;
    CK_SESSION_INFO stInfo;
    ASSERT_EQ(p11->C_GetSessionInfo(e.hRW, &stInfo), CKR_OK);
    EXPECT_EQ(stInfo.state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    ASSERT_EQ(p11->C_GetSessionInfo(e.hRO, &stInfo), CKR_OK);
    EXPECT_EQ(stInfo.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    ASSERT_EQ(p11->C_GetSessionInfo(e.hOther, &stInfo), CKR_OK);
    // The login on the key slot does not reach the other slot.
    EXPECT_EQ(stInfo.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));

    // An encryption runs from start to end and gives the known answer.
    RowBuffers b;
    ASSERT_EQ(p11->C_EncryptInit(e.hRW, &b.stDes3Cbc, e.hSecret), CKR_OK);
    CK_ULONG ulLen = b.vtrOut.size();
    ASSERT_EQ(p11->C_Encrypt(e.hRW, b.vtrIn.data(), b.vtrIn.size(), b.vtrOut.data(), &ulLen), CKR_OK);
    // For 16 input bytes the check expects 24 bytes out, one 8-byte block more.
    EXPECT_EQ(ulLen, 24u);
    // Searches run in both sessions of the key slot.
    for (CK_SESSION_HANDLE h : {e.hRW, e.hRO}) {
        CK_OBJECT_CLASS ulClass = CKO_CERTIFICATE;
        CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
        ASSERT_EQ(p11->C_FindObjectsInit(h, &stClass, 1), CKR_OK);
        CK_OBJECT_HANDLE ahFound[8];
        CK_ULONG ulFound = 0;
        ASSERT_EQ(p11->C_FindObjects(h, ahFound, 8, &ulFound), CKR_OK);
        // Four certificates is the count the key set written in SetUp must yield.
        EXPECT_EQ(ulFound, 4u);
        ASSERT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
    }
}

// After a refused call, finishes or undoes the row's state so that ExpectReady holds again.
// kNoModule builds a whole new round, kLoggedOut logs back in, and the operation states complete
// or accept an ended operation.
void BadArgsFixture::ExpectUsable(RowState eState)
{
    BadArgsEnv& e = m_env;
    RowBuffers b;
    switch (eState) {
    case RowState::kReady:
        break;
    case RowState::kNoModule:
        // Nothing of the refused call lingers: the module starts again.
        StartRound();
        break;
    case RowState::kLoggedOut: {
        // Logging in again returns both hRW and hRO to user state.
        std::string strPIN(kPIN);
        ASSERT_EQ(p11->C_Login(e.hRW, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
                  CKR_OK);
        break;
    }
    case RowState::kEncrypting: {
        // The running encryption goes on (a data call that failed in the
        // session layer has ended it: then a new one starts).
        CK_RV rv = p11->C_EncryptUpdate(e.hRW, b.vtrIn.data(), 8, b.vtrOut.data(), &b.ulOutLen);
        if (rv == CKR_OK) {
            // The update overwrote ulOutLen with its own output length, so the full 512 bytes of
            // room are offered again.
            b.ulOutLen = b.vtrOut.size();
            ASSERT_EQ(p11->C_EncryptFinal(e.hRW, b.vtrOut.data(), &b.ulOutLen), CKR_OK);
            // With 8 bytes sent in EnterState and 8 here, Final is expected to return one 8-byte
            // block.
            EXPECT_EQ(b.ulOutLen, 8u);
        } else {
            ASSERT_EQ(rv, CKR_OPERATION_NOT_INITIALIZED);
        }
        break;
    }
    case RowState::kDecrypting: {
        // As for encryption: the decryption goes on to the message, or
        // was ended by the session layer's refusal.
        CK_RV rv = p11->C_DecryptUpdate(e.hRW, e.vtrCipher.data(), e.vtrCipher.size(), b.vtrOut.data(), &b.ulOutLen);
        if (rv == CKR_OK) {
            CK_ULONG ulDone = b.ulOutLen;
            // Final writes after the update's output into the rest of the block. If the update
            // returned 16 bytes, Final gets 496 bytes of room at offset 16.
            CK_ULONG ulLast = b.vtrOut.size() - ulDone;
            ASSERT_EQ(p11->C_DecryptFinal(e.hRW, b.vtrOut.data() + ulDone, &ulLast), CKR_OK);
            // The two parts joined must equal the 16 bytes of 0x41 that vtrCipher was made from.
            EXPECT_EQ(Bytes(b.vtrOut.begin(), b.vtrOut.begin() + ulDone + ulLast), b.vtrIn);
        } else {
            ASSERT_EQ(rv, CKR_OPERATION_NOT_INITIALIZED);
        }
        break;
    }
    case RowState::kSearching: {
        CK_OBJECT_HANDLE ahFound[8];
        CK_ULONG ulFound = 0;
        CK_RV rv = p11->C_FindObjects(e.hRW, ahFound, 8, &ulFound);
        if (rv == CKR_OK) {
            // The search begun in EnterState was for public keys, and four are expected.
            EXPECT_EQ(ulFound, 4u);
            ASSERT_EQ(p11->C_FindObjectsFinal(e.hRW), CKR_OK);
        } else {
            ASSERT_EQ(rv, CKR_OPERATION_NOT_INITIALIZED);
        }
        break;
    }
    }
    // Runs in every state; after kNoModule it runs against the handles of the newly started round.
    ExpectReady();
}

// Maps every path under the home folder to its bytes, with non-regular entries mapped to an empty
// block. Comparing two maps with == catches changed, added and removed files. If the folder cannot
// be opened, ec is set and the map stays empty.
std::map<std::string, Bytes> BadArgsFixture::SnapshotKeySet() const
{
    std::map<std::string, Bytes> mapFiles;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.BaseFolder(), ec)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            mapFiles[entry.path().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
        } else {
            mapFiles[entry.path().string()] = Bytes();
        }
    }
    return mapFiles;
}

void BadArgsFixture::RunRows(const std::vector<BadArgsRow>& vtrRows)
{
    // Setting this variable, to any value, prints each row's name and actual code.
    const bool bPrint = getenv("TESSERA_BADARGS_PRINT") != nullptr;
    for (const BadArgsRow& row : vtrRows) {
        SCOPED_TRACE(row.strName);
        StartRound();
        // A fatal failure in setup stops the whole table, since later rows would run on a broken
        // round.
        if (HasFatalFailure()) {
            return;
        }
        EnterState(row.eState);
        if (HasFatalFailure()) {
            return;
        }
        // The snapshot follows EnterState, so changes made while entering the state are not
        // charged to the row.
        const std::map<std::string, Bytes> mapBefore = SnapshotKeySet();
        // The default token's PIN counter is read separately. A refused call that counted as a PIN
        // attempt would show here even if it left the snapshot the same.
        const uint32_t ulCounter = TokenFileNumber(m_home.BaseFolder(), kDefaultToken, TokenFileAt(kPINCountAt));
        const CK_RV rv = row.fnCall(m_env);
        if (bPrint) {
            printf("ROW %-60s %s\n", row.strName.c_str(), HexCode(rv).c_str());
        }
        EXPECT_EQ(HexCode(rv), HexCode(row.rvExpected));
        // Only refused calls are checked further; successful ones, such as C_Logout or C_Finalize,
        // change state on purpose.
        if (rv != CKR_OK) {
            EXPECT_EQ(TokenFileNumber(m_home.BaseFolder(), kDefaultToken, TokenFileAt(kPINCountAt)), ulCounter);
            const std::map<std::string, Bytes> mapAfter = SnapshotKeySet();
            EXPECT_TRUE(mapAfter == mapBefore) << "the key set's files changed";
            ExpectUsable(row.eState);
        }
        // The result is ignored because the module may already be finalised, by a kNoModule row or
        // a successful C_Finalize row. The next StartRound needs it finalised.
        p11->C_Finalize(nullptr);
        if (HasFatalFailure()) {
            return;
        }
    }
}
