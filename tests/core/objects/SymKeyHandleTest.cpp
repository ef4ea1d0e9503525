/*
 * Checks a symmetric key object against the ciphertext OpensslEncrypt produces for the matching
 * OpenSSL cipher name, then decrypts that ciphertext back. MakeKey sets the algorithm, mode, key
 * bytes and IV. RunParts drives one Init, a run of Updates and a Final in either direction, sizing
 * each output buffer from the key's block size. Every test runs between the fixture's
 * CipherInitialize and CipherUninitialize. Further tests cover the separate encryption and
 * decryption contexts of one key, restarts by a second Init, recovery after a failed Final, the
 * in/out length as a capacity, lengths above INT_MAX, and the key, IV and algorithm checks.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../crypto/CipherTestTools.h"
#include "core/crypto/Cipher.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/Records.h"

namespace {

// Lengths of 8, 16 and 24 bytes fit single DES, two-key triple DES (also used for RC4) and
// three-key triple DES in kCases.
const Bytes kKey8 = FromHex("0123456789abcdef");
const Bytes kKey16 = FromHex("0123456789abcdeffedcba9876543210");
const Bytes kKey24 = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
const Bytes kIV = FromHex("1234567890abcdef");
const Bytes kOtherIV = FromHex("fedcba0987654321");
// The text is 37 bytes, so a padded 8-byte-block cipher ends with 5 data bytes and 3 padding
// bytes, giving 40 bytes of ciphertext.
const Bytes kPlain = BytesOf("Tessera secret-key objects: 37 bytes.");

// Takes ownership of a block handed out by GetData or GetIV: turns nSize bytes into hex, then
// frees the block with delete[].
std::string TakeBlockHex(uint8_t* pbyData, int nSize)
{
    const std::string strHex = ToHex(pbyData, static_cast<size_t>(nSize));
    delete[] pbyData;
    return strHex;
}

class SymKeyHandleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Cipher::CipherInitialize(), 0u); }
    void TearDown() override { Cipher::CipherUninitialize(); }
};

// A key with algorithm, mode, key bytes and IV (none when empty).
void MakeKey(SymKeyHandle& key, uint32_t uAlgID, int nMode, const Bytes& vtrKey, const Bytes& vtrIV)
{
    ASSERT_EQ(key.InitKeyHandle(uAlgID, nMode), 0u);
    ASSERT_EQ(key.SetData(vtrKey.data(), static_cast<long>(vtrKey.size())), 0u);
    // An empty IV goes in as nullptr with length 0, which is how the ECB and RC4 cases set no IV.
    ASSERT_EQ(key.SetIV(vtrIV.empty() ? nullptr : vtrIV.data(), static_cast<long>(vtrIV.size())), 0u);
}

// Feeds the input in parts of nPart bytes (all at once for 0) with buffers
// sized exactly as the key asks, then finishes. Returns the first failing
// code and appends what came out.
RESULT RunParts(SymKeyHandle& key, bool bEncrypt, const Bytes& vtrIn, size_t nPart, Bytes& vtrOut)
{
    RESULT ulResult = bEncrypt ? key.SymEncryptInit() : key.SymDecryptInit();
    // A cipher with 64-bit blocks may release one held-back block beyond the input on Update and
    // up to one block on Final, so 8 extra bytes are allowed. Otherwise the output equals the
    // input and Final writes nothing. Example: 3 bytes into DES get an 11-byte buffer.
    const long nBlockExtra = key.m_nBlockBits == 64 ? 8 : 0;
    for (size_t nDone = 0; ulResult == 0 && nDone < vtrIn.size();) {
        // A part size of 0 hands the whole input to a single Update. An empty input skips the loop
        // and goes straight to Final.
        const size_t nTake = nPart == 0 ? vtrIn.size() : std::min(nPart, vtrIn.size() - nDone);
        Bytes vtrBuffer(nTake + static_cast<size_t>(nBlockExtra));
        long nOut = static_cast<long>(vtrBuffer.size());
        ulResult = bEncrypt ? key.SymEncryptUpdate(vtrIn.data() + nDone, static_cast<long>(nTake), vtrBuffer.data(), &nOut)
                            : key.SymDecryptUpdate(vtrIn.data() + nDone, static_cast<long>(nTake), vtrBuffer.data(), &nOut);
        if (ulResult == 0) {
            // nOut comes back as the count actually written, which can be below the buffer size
            // while a block is held back.
            vtrOut.insert(vtrOut.end(), vtrBuffer.begin(), vtrBuffer.begin() + nOut);
        }
        nDone += nTake;
    }
    if (ulResult == 0) {
        Bytes vtrBuffer(static_cast<size_t>(nBlockExtra));
        uint8_t byNone = 0;
        long nOut = nBlockExtra;
        // An empty vector may give a null data pointer, so a local byte gives Final a real address
        // while nOut of 0 allows no output.
        uint8_t* pbyOut = vtrBuffer.empty() ? &byNone : vtrBuffer.data();
        ulResult = bEncrypt ? key.SymEncryptFinal(pbyOut, &nOut, true) : key.SymDecryptFinal(pbyOut, &nOut);
        if (ulResult == 0) {
            vtrOut.insert(vtrOut.end(), pbyOut, pbyOut + nOut);
        }
    }
    return ulResult;
}

// One round-trip row: the OpenSSL cipher name whose output is expected, the algorithm and mode for
// InitKeyHandle, the key, and whether an IV is set.
struct CipherCase {
    const char* pszOpensslName;
    uint32_t uAlgID;
    int nMode;
    const Bytes* pKey;
    bool bTakesIV;
};

// Mode 1 rows pair with the CBC names and take kIV, mode 2 rows pair with the ECB names, and RC4
// runs with mode 0 and no IV.
const CipherCase kCases[] = {
    {"des-cbc", CALG_DES, 1, &kKey8, true},
    {"des-ecb", CALG_DES, 2, &kKey8, false},
    {"des-ede3-cbc", CALG_3DES, 1, &kKey24, true},
    {"des-ede3-ecb", CALG_3DES, 2, &kKey24, false},
    {"des-ede-cbc", CALG_3DES_112, 1, &kKey16, true},
    {"rc4", CALG_RC4, 0, &kKey16, false},
};

TEST_F(SymKeyHandleTest, OutputMatchesOpensslEncInOneAndManyPartsAndDecryptsBack)
{
    for (const CipherCase& c : kCases) {
        // Sizes 1, 8, 16 and 37 give a short block, whole blocks where padding adds a full extra
        // 8-byte block, and a partial last block.
        for (size_t nSize : {size_t{1}, size_t{8}, size_t{16}, kPlain.size()}) {
            SCOPED_TRACE(std::string(c.pszOpensslName) + " with " + std::to_string(nSize) + " bytes");
            const Bytes vtrPlain(kPlain.begin(), kPlain.begin() + static_cast<long>(nSize));
            const Bytes vtrIV = c.bTakesIV ? kIV : Bytes();
            Bytes vtrExpected;
            ASSERT_TRUE(OpensslEncrypt(c.pszOpensslName, *c.pKey, vtrIV, vtrPlain, vtrExpected));

            // One key serves all three part sizes, so each Init must start from a clean state for
            // the outputs to match.
            SymKeyHandle key;
            MakeKey(key, c.uAlgID, c.nMode, *c.pKey, vtrIV);
            // Parts of 3 bytes straddle block edges, parts of 8 line up with them, and 0 sends
            // everything in one call.
            for (size_t nPart : {size_t{0}, size_t{3}, size_t{8}}) {
                Bytes vtrCipher;
                ASSERT_EQ(RunParts(key, true, vtrPlain, nPart, vtrCipher), 0u);
                EXPECT_EQ(ToHex(vtrCipher), ToHex(vtrExpected)) << "parts of " << nPart;
                Bytes vtrBack;
                ASSERT_EQ(RunParts(key, false, vtrCipher, nPart, vtrBack), 0u);
                EXPECT_EQ(vtrBack, vtrPlain) << "parts of " << nPart;
            }
        }
    }
}

// Encryption and decryption on one key at once, as two operations of a
// session may run: each keeps its own context.
TEST_F(SymKeyHandleTest, DecryptInitDuringAnEncryptionUsesADecryptionContextOfItsOwn)
{
    SymKeyHandle key;
    MakeKey(key, CALG_3DES, 1, kKey24, kIV);
    Bytes vtrExpected;
    ASSERT_TRUE(OpensslEncrypt("des-ede3-cbc", kKey24, kIV, kPlain, vtrExpected));

    ASSERT_EQ(key.SymEncryptInit(), 0u);
    // 16 bytes of input plus one block of room, the most one 3DES Update may return.
    Bytes vtrFirst(16 + 8);
    long nFirst = static_cast<long>(vtrFirst.size());
    ASSERT_EQ(key.SymEncryptUpdate(kPlain.data(), 16, vtrFirst.data(), &nFirst), 0u);
    vtrFirst.resize(static_cast<size_t>(nFirst));

    // The decryption of a whole ciphertext in between.
    Bytes vtrBack;
    // RunParts calls SymDecryptInit on the same key. Had that reused the encryption context, the
    // open encryption's chaining state would be lost and the final comparison would fail.
    ASSERT_EQ(RunParts(key, false, vtrExpected, 0, vtrBack), 0u);
    EXPECT_EQ(vtrBack, kPlain);

    // The encryption goes on where it was.
    Bytes vtrRest(kPlain.size() - 16 + 8);
    long nRest = static_cast<long>(vtrRest.size());
    ASSERT_EQ(key.SymEncryptUpdate(kPlain.data() + 16, static_cast<long>(kPlain.size() - 16), vtrRest.data(), &nRest), 0u);
    vtrRest.resize(static_cast<size_t>(nRest));
    Bytes vtrLast(8);
    long nLast = 8;
    // Final pads the 37 bytes to 40 and writes the last 8-byte block.
    ASSERT_EQ(key.SymEncryptFinal(vtrLast.data(), &nLast, true), 0u);
    vtrLast.resize(static_cast<size_t>(nLast));
    Bytes vtrAll = vtrFirst;
    vtrAll.insert(vtrAll.end(), vtrRest.begin(), vtrRest.end());
    vtrAll.insert(vtrAll.end(), vtrLast.begin(), vtrLast.end());
    // The three pieces must equal one uninterrupted encryption of the whole text.
    EXPECT_EQ(ToHex(vtrAll), ToHex(vtrExpected));
}

TEST_F(SymKeyHandleTest, ASecondInitStartsAfreshWithTheModeAndIVSetNow)
{
    SymKeyHandle key;
    MakeKey(key, CALG_DES, 1, kKey8, kIV);
    // Leaves an encryption with 8 bytes fed and a decryption just begun, both unfinished, before
    // the next Init.
    ASSERT_EQ(key.SymEncryptInit(), 0u);
    Bytes vtrBuffer(16);
    long nOut = 16;
    ASSERT_EQ(key.SymEncryptUpdate(kPlain.data(), 8, vtrBuffer.data(), &nOut), 0u);
    ASSERT_EQ(key.SymDecryptInit(), 0u);

    // New IV for CBC, then ECB: each init follows what is set at that moment.
    ASSERT_EQ(key.SetIV(kOtherIV.data(), 8), 0u);
    Bytes vtrCipher;
    // The SymEncryptInit inside RunParts must drop the open encryption and chain from kOtherIV,
    // not from kIV or the earlier state.
    ASSERT_EQ(RunParts(key, true, kPlain, 5, vtrCipher), 0u);
    Bytes vtrExpected;
    ASSERT_TRUE(OpensslEncrypt("des-cbc", kKey8, kOtherIV, kPlain, vtrExpected));
    EXPECT_EQ(ToHex(vtrCipher), ToHex(vtrExpected));

    ASSERT_EQ(key.SymEncryptInit(), 0u);
    nOut = 16;
    ASSERT_EQ(key.SymEncryptUpdate(kPlain.data(), 8, vtrBuffer.data(), &nOut), 0u);
    // The mode is changed on the field directly. The Init inside RunParts must read it, giving ECB
    // output that ignores the IV still set.
    key.m_nMode = 2;
    vtrCipher.clear();
    ASSERT_EQ(RunParts(key, true, kPlain, 0, vtrCipher), 0u);
    ASSERT_TRUE(OpensslEncrypt("des-ecb", kKey8, Bytes(), kPlain, vtrExpected));
    EXPECT_EQ(ToHex(vtrCipher), ToHex(vtrExpected));
}

TEST_F(SymKeyHandleTest, AFailedFinishEndsTheOperationAndARetryDecryptsExactly)
{
    SymKeyHandle key;
    MakeKey(key, CALG_3DES, 1, kKey24, kIV);
    Bytes vtrCipher;
    ASSERT_TRUE(OpensslEncrypt("des-ede3-cbc", kKey24, kIV, kPlain, vtrCipher));

    // The last block decrypts to a wrong padding.
    Bytes vtrBroken = vtrCipher;
    // Index size-9 is the last byte of the second-to-last block, and CBC XORs it into the last
    // plaintext byte, which is the padding count. With 40 bytes, flipping byte 31 turns the count
    // 3 into 3^0x5A = 0x59, more than an 8-byte block can hold.
    vtrBroken[vtrBroken.size() - 9] ^= 0x5A;
    Bytes vtrOut;
    // The Updates succeed, and the padding check in Final fails with NTE_FAIL.
    EXPECT_EQ(RunParts(key, false, vtrBroken, 0, vtrOut), NTE_FAIL);
    uint8_t abyLast[8];
    long nLast = 8;
    // The failed Final has already ended the decryption, so a second Final finds no context.
    EXPECT_EQ(key.SymDecryptFinal(abyLast, &nLast), NTE_BAD_KEY);

    vtrOut.clear();
    // A new Init carries no leftover bytes from the broken run, so the intact ciphertext decrypts
    // to exactly the 37 bytes.
    ASSERT_EQ(RunParts(key, false, vtrCipher, 0, vtrOut), 0u);
    EXPECT_EQ(vtrOut, kPlain);
}

TEST_F(SymKeyHandleTest, UpdateOrFinalWithoutAContextOfItsDirectionIsRefused)
{
    SymKeyHandle key;
    MakeKey(key, CALG_DES, 2, kKey8, Bytes());
    uint8_t abyOut[32];
    long nOut = sizeof(abyOut);
    // No Init has been made yet, so Update has no context.
    EXPECT_EQ(key.SymEncryptUpdate(kPlain.data(), 8, abyOut, &nOut), NTE_BAD_KEY);
    ASSERT_EQ(key.SymEncryptInit(), 0u);
    // An open encryption context does not serve decryption calls.
    EXPECT_EQ(key.SymDecryptUpdate(kPlain.data(), 8, abyOut, &nOut), NTE_BAD_KEY);
    EXPECT_EQ(key.SymDecryptFinal(abyOut, &nOut), NTE_BAD_KEY);
    // A released encryption takes no more input.
    ASSERT_EQ(key.SymEncryptFinal(abyOut, &nOut, true), 0u);
    nOut = sizeof(abyOut);
    EXPECT_EQ(key.SymEncryptUpdate(kPlain.data(), 8, abyOut, &nOut), NTE_BAD_KEY);
}

// A buffer below what the call may write is refused before anything is
// written; exactly enough is accepted.
TEST_F(SymKeyHandleTest, TheInOutLengthIsTheCapacity)
{
    // For each algorithm, the least room each call needs for nInput bytes. 3DES needs the input
    // plus one 8-byte block on Update and one block on Final. RC4 needs exactly the input, and
    // nothing on Final.
    struct CapacityCase {
        uint32_t uAlgID;
        const Bytes* pKey;
        long nInput;
        long nUpdateNeed;
        long nFinalNeed;
    };
    const CapacityCase kCapacities[] = {
        {CALG_3DES, &kKey24, 16, 24, 8},
        {CALG_RC4, &kKey16, 16, 16, 0},
    };
    for (const CapacityCase& c : kCapacities) {
        SCOPED_TRACE(c.uAlgID);
        SymKeyHandle key;
        // Mode 1 is given to both; InitKeyHandle turns RC4's mode into 0, as the algorithm checks
        // show.
        MakeKey(key, c.uAlgID, 1, *c.pKey, Bytes());
        ASSERT_EQ(key.SymEncryptInit(), 0u);
        Bytes vtrOut(64, 0xAA);
        // One byte short is refused, and both nOut and the 0xAA-filled buffer are left as they
        // were.
        long nOut = c.nUpdateNeed - 1;
        EXPECT_EQ(key.SymEncryptUpdate(kPlain.data(), c.nInput, vtrOut.data(), &nOut), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(nOut, c.nUpdateNeed - 1);
        EXPECT_EQ(vtrOut, Bytes(64, 0xAA));
        nOut = -1;
        EXPECT_EQ(key.SymEncryptUpdate(kPlain.data(), c.nInput, vtrOut.data(), &nOut), ERROR_INVALID_PARAMETER);

        // The refusal leaves the operation running.
        nOut = c.nUpdateNeed;
        ASSERT_EQ(key.SymEncryptUpdate(kPlain.data(), c.nInput, vtrOut.data(), &nOut), 0u);
        // RC4's Final needs no room, so there is no smaller capacity to try.
        if (c.nFinalNeed > 0) {
            nOut = c.nFinalNeed - 1;
            EXPECT_EQ(key.SymEncryptFinal(vtrOut.data(), &nOut, true), ERROR_INVALID_PARAMETER);
        }
        nOut = c.nFinalNeed;
        EXPECT_EQ(key.SymEncryptFinal(vtrOut.data(), &nOut, true), 0u);
    }
}

TEST_F(SymKeyHandleTest, LengthsAboveIntMaxAreRefusedNotNarrowed)
{
    SymKeyHandle key;
    ASSERT_EQ(key.InitKeyHandle(CALG_3DES_112, 1), 0u);
    // 0x100000010 is 2^32 + 16. Cut to 32 bits it would read as 16, a valid two-key 3DES length,
    // so only a check on the full long refuses it, and the key stays unset.
    EXPECT_EQ(key.SetData(kKey16.data(), 0x100000010L), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(key.bIsValid());
    MakeKey(key, CALG_3DES_112, 1, kKey16, kIV);
    // Likewise, 0x100000008 would narrow to the valid IV length 8.
    EXPECT_EQ(key.SetIV(kIV.data(), 0x100000008L), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(key.SymEncryptInit(), 0u);
    Bytes vtrOut(64);
    long nOut = static_cast<long>(vtrOut.size());
    EXPECT_EQ(key.SymEncryptUpdate(kPlain.data(), 0x100000010L, vtrOut.data(), &nOut), ERROR_INVALID_PARAMETER);
}

TEST_F(SymKeyHandleTest, KeyIVAndAlgorithmChecks)
{
    SymKeyHandle key;
    // An algorithm id the key does not know is refused by InitKeyHandle itself.
    EXPECT_EQ(key.InitKeyHandle(CALG_3DES + 1, 1), ERROR_NOT_SUPPORTED);
    ASSERT_EQ(key.InitKeyHandle(CALG_3DES, 1), 0u);
    // Three-key 3DES refuses a 16-byte key, so no key is stored and SymEncryptInit has none to
    // use.
    EXPECT_EQ(key.SetData(kKey16.data(), 16), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(key.SymEncryptInit(), NTE_BAD_KEY);
    ASSERT_EQ(key.InitKeyHandle(CALG_3DES_112, 1), 0u);
    EXPECT_EQ(key.SetData(kKey16.data(), 16), 0u);
    uint8_t* pbyKey = nullptr;
    int nKey = 0;
    // GetData hands out a new block holding the 16 key bytes, which TakeBlockHex frees.
    ASSERT_EQ(key.GetData(&pbyKey, &nKey), 0u);
    EXPECT_EQ(TakeBlockHex(pbyKey, nKey), ToHex(kKey16));

    // A key of another size than the algorithm now takes is never used.
    ASSERT_EQ(key.InitKeyHandle(CALG_3DES, 1), 0u);
    EXPECT_EQ(key.SymEncryptInit(), NTE_BAD_KEY);
    // With the algorithm field set directly, a key-exchange algorithm gives NTE_BAD_ALGID and the
    // id next to DES gives NTE_NOT_SUPPORTED.
    key.m_uAlgID = CALG_RSA_KEYX;
    EXPECT_EQ(key.SymDecryptInit(), NTE_BAD_ALGID);
    key.m_uAlgID = CALG_DES + 1;
    EXPECT_EQ(key.SymDecryptInit(), NTE_NOT_SUPPORTED);

    // Asked for mode 3, RC4 gets mode 0. An 8-byte IV is refused while an empty one is accepted,
    // and GetIV then fails because no IV is held.
    ASSERT_EQ(key.InitKeyHandle(CALG_RC4, 3), 0u);
    EXPECT_EQ(key.m_nMode, 0);
    EXPECT_EQ(key.SetIV(kIV.data(), 8), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(key.SetIV(kIV.data(), 0), 0u);
    uint8_t* pbyIV = nullptr;
    int nIV = 0;
    EXPECT_EQ(key.GetIV(&pbyIV, &nIV), E_FAIL);

    // An IV does not outlive a change of its size.
    ASSERT_EQ(key.InitKeyHandle(CALG_DES, 1), 0u);
    ASSERT_EQ(key.SetIV(kIV.data(), 8), 0u);
    ASSERT_EQ(key.GetIV(&pbyIV, &nIV), 0u);
    EXPECT_EQ(TakeBlockHex(pbyIV, nIV), ToHex(kIV));
    // Passing through RC4, which takes an IV of length 0, drops the DES IV, so GetIV fails after
    // returning to DES.
    ASSERT_EQ(key.InitKeyHandle(CALG_RC4, 0), 0u);
    ASSERT_EQ(key.InitKeyHandle(CALG_DES, 1), 0u);
    EXPECT_EQ(key.GetIV(&pbyIV, &nIV), E_FAIL);

    // Clearing the key data makes the key invalid, and GetData then fails.
    EXPECT_EQ(key.SetData(nullptr, 0), 0u);
    EXPECT_FALSE(key.bIsValid());
    EXPECT_EQ(key.GetData(&pbyKey, &nKey), E_FAIL);
}

}  // namespace
