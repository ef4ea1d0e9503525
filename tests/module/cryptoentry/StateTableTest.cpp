// The operation states as call sequences: which calls each state takes,
// where each leaves the operation, and that every failure but a short
// buffer ends it.
#include <string>
#include <vector>

#include "CryptFixture.h"

namespace {

// Each step is one call in an operation's life. Query steps pass a null output pointer so the call
// only reports the needed length; the others pass a real buffer.
enum class Step {
    kInit,
    kSingleQuery,
    kSingle,
    kSingleShort,  // a single part into a buffer one byte short
    kUpdateQuery,
    kUpdate,
    kFinalQuery,
    kFinal,
};

// One step and the status it must return. A mismatch is reported but the sequence goes on.
struct StepCase {
    Step eStep;
    CK_RV rvExpected;
};

// A named list of steps run in order on one session, followed by a probe init.
struct Sequence {
    std::string strName;
    std::vector<StepCase> vtrSteps;
    // What a new init gives afterwards: CKR_OK once the operation ended
    // (or never began), CKR_OPERATION_ACTIVE while it runs.
    CK_RV rvNextInit;
};

// Runs the table against the C_Encrypt and C_Decrypt families with CKM_DES3_CBC and the key the
// test stores in m_hKey.
class StateTableTest : public CryptFixture {
protected:
    // Runs a sequence in one direction on a fresh session. Decryption is
    // fed the ciphertext of a 16-byte message, encryption that message.
    void RunSequence(bool bEncrypt, const Sequence& stSeq)
    {
        SCOPED_TRACE(stSeq.strName + (bEncrypt ? " (encrypt)" : " (decrypt)"));
        // Each sequence gets a fresh session, closed at the end, so an operation left running by
        // one sequence never reaches the next.
        const CK_SESSION_HANDLE h = Open();
        Bytes vtrPlain(16, 0x41);
        Bytes vtrCipher;
        // The ciphertext is made before the first step so decryption has valid input. Encryption
        // does not use it.
        ASSERT_EQ(EncryptAll(m_hKey, Mech(CKM_DES3_CBC), vtrPlain, &vtrCipher), CKR_OK);
        Bytes vtrIn = bEncrypt ? vtrPlain : vtrCipher;
        CK_MECHANISM stMech = Mech(CKM_DES3_CBC);
        for (size_t i = 0; i < stSeq.vtrSteps.size(); ++i) {
            // Buffer and length are reset for every step, so a query's or a short call's length
            // never carries into the next call. 64 is above the 24 a full single part needs.
            Bytes vtrOut(64, 0);
            CK_ULONG ulLen = vtrOut.size();
            CK_RV rv = CKR_OK;
            switch (stSeq.vtrSteps[i].eStep) {
            case Step::kInit:
                rv = bEncrypt ? p11->C_EncryptInit(h, &stMech, m_hKey) : p11->C_DecryptInit(h, &stMech, m_hKey);
                break;
            case Step::kSingleQuery:
            case Step::kSingle:
            case Step::kSingleShort: {
                CK_BYTE* pOut = stSeq.vtrSteps[i].eStep == Step::kSingleQuery ? nullptr : vtrOut.data();
                if (stSeq.vtrSteps[i].eStep == Step::kSingleShort) {
                    ulLen = 23;  // both need 24
                }
                rv = bEncrypt ? p11->C_Encrypt(h, vtrIn.data(), vtrIn.size(), pOut, &ulLen)
                              : p11->C_Decrypt(h, vtrIn.data(), vtrIn.size(), pOut, &ulLen);
                break;
            }
            case Step::kUpdateQuery:
            case Step::kUpdate: {
                CK_BYTE* pOut = stSeq.vtrSteps[i].eStep == Step::kUpdateQuery ? nullptr : vtrOut.data();
                // Every update feeds the whole 16-byte input again, so two updates process 32
                // bytes. Only the status is checked, not the output.
                rv = bEncrypt ? p11->C_EncryptUpdate(h, vtrIn.data(), vtrIn.size(), pOut, &ulLen)
                              : p11->C_DecryptUpdate(h, vtrIn.data(), vtrIn.size(), pOut, &ulLen);
                break;
            }
            case Step::kFinalQuery:
            case Step::kFinal: {
                CK_BYTE* pOut = stSeq.vtrSteps[i].eStep == Step::kFinalQuery ? nullptr : vtrOut.data();
                rv = bEncrypt ? p11->C_EncryptFinal(h, pOut, &ulLen) : p11->C_DecryptFinal(h, pOut, &ulLen);
                break;
            }
            }
            // A wrong status is reported against its step index, but later steps still run, so one
            // failure does not hide the rest.
            EXPECT_EQ(rv, stSeq.vtrSteps[i].rvExpected) << "step " << i;
        }
        // A second init shows where the steps left the operation. CKR_OPERATION_ACTIVE means it is
        // still running; CKR_OK means it ended or never began, and closing the session clears that
        // probe.
        const CK_RV rvInit = bEncrypt ? p11->C_EncryptInit(h, &stMech, m_hKey) : p11->C_DecryptInit(h, &stMech, m_hKey);
        EXPECT_EQ(rvInit, stSeq.rvNextInit) << "next init";
        EXPECT_EQ(p11->C_CloseSession(h), CKR_OK);
    }

    // Set by the test body before any sequence runs; every sequence and both directions use this
    // one key.
    CK_OBJECT_HANDLE m_hKey = 0;
};

TEST_F(StateTableTest, CallSequencesAndWhereTheyLeaveTheOperation)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The same 3DES key serves encryption, decryption and the ciphertext made in RunSequence.
    m_hKey = SecretKey(CALG_3DES, kDes3Key);
    const CK_RV kActive = CKR_OPERATION_ACTIVE;
    const CK_RV kNotInit = CKR_OPERATION_NOT_INITIALIZED;
    // Each entry lists its steps, then the next-init result. Every failing step except the short
    // buffer ends the operation. An update with no init reports CKR_KEY_HANDLE_INVALID, and a
    // single part after an update or update query is refused and also ends it.
    const std::vector<Sequence> vtrSequences = {
        {"single part", {{Step::kInit, CKR_OK}, {Step::kSingle, CKR_OK}}, CKR_OK},
        {"query then single part",
         {{Step::kInit, CKR_OK}, {Step::kSingleQuery, CKR_OK}, {Step::kSingleQuery, CKR_OK}, {Step::kSingle, CKR_OK}},
         CKR_OK},
        {"a query alone keeps it running", {{Step::kInit, CKR_OK}, {Step::kSingleQuery, CKR_OK}}, kActive},
        {"init twice", {{Step::kInit, CKR_OK}, {Step::kInit, kActive}}, kActive},
        {"initialised only", {{Step::kInit, CKR_OK}}, kActive},
        {"multi part with queries",
         {{Step::kInit, CKR_OK},
          {Step::kUpdateQuery, CKR_OK},
          {Step::kUpdate, CKR_OK},
          {Step::kUpdate, CKR_OK},
          {Step::kFinalQuery, CKR_OK},
          {Step::kFinal, CKR_OK}},
         CKR_OK},
        {"multi part without queries",
         {{Step::kInit, CKR_OK}, {Step::kUpdate, CKR_OK}, {Step::kFinal, CKR_OK}},
         CKR_OK},
        {"parts processed", {{Step::kInit, CKR_OK}, {Step::kUpdate, CKR_OK}}, kActive},
        {"a short buffer keeps it",
         {{Step::kInit, CKR_OK}, {Step::kSingleShort, CKR_BUFFER_TOO_SMALL}},
         kActive},
        {"a short buffer, then the retry",
         {{Step::kInit, CKR_OK}, {Step::kSingleShort, CKR_BUFFER_TOO_SMALL}, {Step::kSingle, CKR_OK}},
         CKR_OK},
        {"single part after a part ends it",
         {{Step::kInit, CKR_OK}, {Step::kUpdate, CKR_OK}, {Step::kSingle, kNotInit}},
         CKR_OK},
        {"single part after an update query ends it",
         {{Step::kInit, CKR_OK}, {Step::kUpdateQuery, CKR_OK}, {Step::kSingle, kNotInit}},
         CKR_OK},
        {"final without parts ends it", {{Step::kInit, CKR_OK}, {Step::kFinal, kNotInit}}, CKR_OK},
        {"update after the final query ends it",
         {{Step::kInit, CKR_OK}, {Step::kUpdate, CKR_OK}, {Step::kFinalQuery, CKR_OK}, {Step::kUpdate, kNotInit}},
         CKR_OK},
        {"finished takes no data call",
         {{Step::kInit, CKR_OK},
          {Step::kSingle, CKR_OK},
          {Step::kSingle, kNotInit},
          {Step::kUpdate, kNotInit},
          {Step::kFinal, kNotInit}},
         CKR_OK},
        {"never started: no key for an update", {{Step::kUpdate, CKR_KEY_HANDLE_INVALID}}, CKR_OK},
        {"never started: no single part or final",
         {{Step::kSingle, kNotInit}, {Step::kSingleQuery, kNotInit}, {Step::kFinal, kNotInit}},
         CKR_OK},
    };
    // Every sequence runs for encryption and then for decryption, each time on its own session.
    for (bool bEncrypt : {true, false}) {
        for (const Sequence& stSeq : vtrSequences) {
            RunSequence(bEncrypt, stSeq);
        }
    }
}

}  // namespace
