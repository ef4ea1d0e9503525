// Secret-key encryption and decryption through the module: known answers,
// lengths, mechanism and IV checks, and operations that share a key.
#include <algorithm>
#include <climits>

#include "CryptFixture.h"

namespace {

class SecretKeyCryptTest : public CryptFixture {
protected:
    void SetUp() override
    {
        CryptFixture::SetUp();
        Start();
    }

    // Multi-part through the module with exact length queries: each part's
    // query must equal what the part then produces.
    Bytes Parts(bool bEncrypt, CK_OBJECT_HANDLE hKey, CK_MECHANISM stMech, const Bytes& vtrIn,
                const std::vector<size_t>& vtrSizes, CK_SESSION_HANDLE h = 0)
    {
        h = h != 0 ? h : m_hSession;
        EXPECT_EQ(bEncrypt ? p11->C_EncryptInit(h, &stMech, hKey) : p11->C_DecryptInit(h, &stMech, hKey), CKR_OK);
        Bytes vtrOut;
        Bytes vtrIn2 = vtrIn;
        size_t nAt = 0;
        for (size_t nSize : vtrSizes) {
            CK_ULONG ulQuery = 0;
            EXPECT_EQ(bEncrypt ? p11->C_EncryptUpdate(h, vtrIn2.data() + nAt, nSize, nullptr, &ulQuery)
                               : p11->C_DecryptUpdate(h, vtrIn2.data() + nAt, nSize, nullptr, &ulQuery),
                      CKR_OK);
            Bytes vtrPart(ulQuery + 1, 0xEE);
            CK_ULONG ulLen = ulQuery;
            EXPECT_EQ(bEncrypt ? p11->C_EncryptUpdate(h, vtrIn2.data() + nAt, nSize, vtrPart.data(), &ulLen)
                               : p11->C_DecryptUpdate(h, vtrIn2.data() + nAt, nSize, vtrPart.data(), &ulLen),
                      CKR_OK);
            EXPECT_EQ(ulLen, ulQuery) << "part of " << nSize;
            EXPECT_EQ(vtrPart[ulQuery], 0xEE) << "written past the length reported";
            vtrOut.insert(vtrOut.end(), vtrPart.begin(), vtrPart.begin() + static_cast<long>(ulLen));
            nAt += nSize;
        }
        CK_ULONG ulQuery = 0;
        EXPECT_EQ(bEncrypt ? p11->C_EncryptFinal(h, nullptr, &ulQuery) : p11->C_DecryptFinal(h, nullptr, &ulQuery),
                  CKR_OK);
        Bytes vtrLast(ulQuery + 1, 0);  // never empty: a null pointer would ask the length
        CK_ULONG ulLen = ulQuery;
        EXPECT_EQ(bEncrypt ? p11->C_EncryptFinal(h, vtrLast.data(), &ulLen)
                           : p11->C_DecryptFinal(h, vtrLast.data(), &ulLen),
                  CKR_OK);
        EXPECT_LE(ulLen, ulQuery);
        vtrOut.insert(vtrOut.end(), vtrLast.begin(), vtrLast.begin() + static_cast<long>(ulLen));
        return vtrOut;
    }
};

TEST_F(SecretKeyCryptTest, TripleDesCbcGivesTheKnownAnswerBothWays)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    Bytes vtrOut;
    ASSERT_EQ(EncryptAll(hKey, Mech(CKM_DES3_CBC, &kDes3IV), kFoxText, &vtrOut), CKR_OK);
    EXPECT_EQ(vtrOut, kFoxDes3Cbc);
    Bytes vtrPlain;
    ASSERT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC, &kDes3IV), kFoxDes3Cbc, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, kFoxText);
}

TEST_F(SecretKeyCryptTest, EveryMechanismGivesOpensslEncsAnswerSingleAndMultiPart)
{
    // openssl enc -nosalt -K ... [-iv ...] over the fox text (-des-cbc and
    // -rc4 with -provider legacy -provider default).
    const Bytes vtrDesIV = FromHex("fedcba9876543210");
    struct Case {
        const char* pszName;
        uint32_t uAlgID;
        Bytes vtrKey;
        CK_MECHANISM_TYPE ulMech;
        const Bytes* pvtrIV;
        Bytes vtrExpected;
    };
    const Case aCases[] = {
        {"-des-cbc", CALG_DES, FromHex("133457799bbcdff1"), CKM_DES_CBC, &vtrDesIV,
         FromHex("e3c650fee0231dd0879fa830f952fb601b46fc6cf6595d32365c9cee125fc2a6"
                 "7b6aa65ea282435024ec5aab64ad5429")},
        {"-des-ede3", CALG_3DES, kDes3Key, CKM_DES3_ECB, nullptr,
         FromHex("1ccf23869d09333ecce21c8112256fe668d5c05dd9b6b9006654a8e95d9d9288"
                 "adc8bc4b8d7d5bfe1658878a799b1056")},
        {"-des-ede3-cbc", CALG_3DES, kDes3Key, CKM_DES3_CBC, &kDes3IV, kFoxDes3Cbc},
        {"-rc4", CALG_RC4, Bytes(16, 0x2B), CKM_RC4, nullptr,
         FromHex("507ac41b8648014470eb5ca6c23b787e768e45cb8062f74219ea723d268f853f7c69a33501f41a096284a0")},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const CK_OBJECT_HANDLE hKey = SecretKey(c.uAlgID, c.vtrKey);
        const CK_MECHANISM stMech = Mech(c.ulMech, c.pvtrIV);
        Bytes vtrOut;
        ASSERT_EQ(EncryptAll(hKey, stMech, kFoxText, &vtrOut), CKR_OK);
        EXPECT_EQ(vtrOut, c.vtrExpected);
        EXPECT_EQ(Parts(true, hKey, stMech, kFoxText, {7, 9, 1, 26}), c.vtrExpected);
        ASSERT_EQ(DecryptAll(hKey, stMech, c.vtrExpected, &vtrOut), CKR_OK);
        EXPECT_EQ(vtrOut, kFoxText);
        EXPECT_EQ(Parts(false, hKey, stMech, c.vtrExpected, {8, 1, c.vtrExpected.size() - 9}), kFoxText);
    }
}

TEST_F(SecretKeyCryptTest, SingleAndMultiPartLengthsPerMechanism)
{
    const Bytes vtrDesKey = FromHex("133457799bbcdff1");
    const CK_OBJECT_HANDLE hDes = SecretKey(CALG_DES, vtrDesKey);
    const CK_OBJECT_HANDLE hDes3 = SecretKey(CALG_3DES, kDes3Key);
    const CK_OBJECT_HANDLE hRc4 = SecretKey(CALG_RC4, Bytes(16, 0x2B));
    struct Case {
        CK_OBJECT_HANDLE hKey;
        CK_MECHANISM_TYPE ulMech;
        size_t nIn;
        CK_ULONG ulOut;
    };
    const Case aCases[] = {
        {hDes, CKM_DES_CBC, 16, 24}, {hDes, CKM_DES_CBC, 15, 16}, {hDes, CKM_DES_ECB, 1, 8},
        {hDes3, CKM_DES3_ECB, 8, 16}, {hDes3, CKM_DES3_CBC, 17, 24}, {hRc4, CKM_RC4, 10, 10},
        {hRc4, CKM_RC4, 1, 1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << "mechanism 0x" << std::hex << c.ulMech << std::dec << ", " << c.nIn);
        Bytes vtrIn(c.nIn, 0x5C);
        Bytes vtrCipher;
        ASSERT_EQ(EncryptAll(c.hKey, Mech(c.ulMech), vtrIn, &vtrCipher), CKR_OK);
        EXPECT_EQ(vtrCipher.size(), c.ulOut);
        Bytes vtrPlain;
        ASSERT_EQ(DecryptAll(c.hKey, Mech(c.ulMech), vtrCipher, &vtrPlain), CKR_OK);
        EXPECT_EQ(vtrPlain, vtrIn);
        // Multi-part output is the single-part output byte for byte.
        EXPECT_EQ(Parts(true, c.hKey, Mech(c.ulMech), vtrIn, {c.nIn}), vtrCipher);
        EXPECT_EQ(Parts(false, c.hKey, Mech(c.ulMech), vtrCipher, {vtrCipher.size()}), vtrIn);
    }
}

TEST_F(SecretKeyCryptTest, PartsOfSevenNineAndOneReportExactlyWhatTheyEmit)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    const CK_MECHANISM stMech = Mech(CKM_DES3_CBC, &kDes3IV);
    const Bytes vtrIn(kFoxText.begin(), kFoxText.begin() + 17);
    Bytes vtrSingle;
    ASSERT_EQ(EncryptAll(hKey, stMech, vtrIn, &vtrSingle), CKR_OK);
    ASSERT_EQ(vtrSingle.size(), 24u);

    // Encryption: 7 bytes emit nothing, 9 more emit two blocks, 1 more none.
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, const_cast<CK_MECHANISM*>(&stMech), hKey), CKR_OK);
    Bytes vtrPart(32, 0);
    const CK_ULONG aExpected[] = {0, 16, 0};
    const size_t aSizes[] = {7, 9, 1};
    size_t nAt = 0;
    Bytes vtrMulti;
    for (int i = 0; i < 3; ++i) {
        Bytes vtrData(vtrIn.begin() + static_cast<long>(nAt), vtrIn.begin() + static_cast<long>(nAt + aSizes[i]));
        CK_ULONG ulQuery = 99;
        ASSERT_EQ(p11->C_EncryptUpdate(m_hSession, vtrData.data(), vtrData.size(), nullptr, &ulQuery), CKR_OK);
        EXPECT_EQ(ulQuery, aExpected[i]) << "part " << i;
        // A part that emits nothing takes a zero-length buffer.
        CK_ULONG ulLen = ulQuery;
        ASSERT_EQ(p11->C_EncryptUpdate(m_hSession, vtrData.data(), vtrData.size(), vtrPart.data(), &ulLen), CKR_OK);
        EXPECT_EQ(ulLen, aExpected[i]);
        vtrMulti.insert(vtrMulti.end(), vtrPart.begin(), vtrPart.begin() + static_cast<long>(ulLen));
        nAt += aSizes[i];
    }
    CK_ULONG ulLen = 0;
    ASSERT_EQ(p11->C_EncryptFinal(m_hSession, nullptr, &ulLen), CKR_OK);
    EXPECT_EQ(ulLen, 8u);
    ASSERT_EQ(p11->C_EncryptFinal(m_hSession, vtrPart.data(), &ulLen), CKR_OK);
    vtrMulti.insert(vtrMulti.end(), vtrPart.begin(), vtrPart.begin() + static_cast<long>(ulLen));
    EXPECT_EQ(vtrMulti, vtrSingle);

    // Decryption keeps the last whole block back: 8 bytes emit nothing, 1
    // more emits 8, the rest 8, the final step the unpadded last block.
    EXPECT_EQ(Parts(false, hKey, stMech, vtrSingle, {8, 1, 15}), vtrIn);
    EXPECT_EQ(Parts(true, hKey, stMech, kFoxText, {1, 1, 30, 8, 3}), kFoxDes3Cbc);
    EXPECT_EQ(Parts(false, hKey, stMech, kFoxDes3Cbc, {7, 9, 1, 31}), kFoxText);
}

TEST_F(SecretKeyCryptTest, AShortBufferKeepsThePartAndReportsTheLengthNeeded)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    CK_MECHANISM stMech = Mech(CKM_DES3_CBC, &kDes3IV);
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stMech, hKey), CKR_OK);
    Bytes vtrIn = kFoxText;
    Bytes vtrOut(64, 0);
    CK_ULONG ulLen = 39;
    ASSERT_EQ(p11->C_EncryptUpdate(m_hSession, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ulLen),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ulLen, 40u);
    // The part was not taken: the retry feeds it once.
    ASSERT_EQ(p11->C_EncryptUpdate(m_hSession, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ulLen), CKR_OK);
    ASSERT_EQ(ulLen, 40u);
    CK_ULONG ulLast = 7;
    ASSERT_EQ(p11->C_EncryptFinal(m_hSession, vtrOut.data() + 40, &ulLast), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ulLast, 8u);
    ASSERT_EQ(p11->C_EncryptFinal(m_hSession, vtrOut.data() + 40, &ulLast), CKR_OK);
    vtrOut.resize(40 + ulLast);
    EXPECT_EQ(vtrOut, kFoxDes3Cbc);

    // Single part: the length needed, then the same operation finishes.
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stMech, hKey), CKR_OK);
    Bytes vtrCipher = kFoxDes3Cbc;
    Bytes vtrPlain(48, 0);
    CK_ULONG ulPlain = 10;
    ASSERT_EQ(p11->C_Decrypt(m_hSession, vtrCipher.data(), vtrCipher.size(), vtrPlain.data(), &ulPlain),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ulPlain, 48u);
    ASSERT_EQ(p11->C_Decrypt(m_hSession, vtrCipher.data(), vtrCipher.size(), vtrPlain.data(), &ulPlain), CKR_OK);
    vtrPlain.resize(ulPlain);
    EXPECT_EQ(vtrPlain, kFoxText);
}

TEST_F(SecretKeyCryptTest, TwoSessionsOnOneKeyEachRunTheirOwnCipher)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    const CK_SESSION_HANDLE hA = m_hSession;
    const CK_SESSION_HANDLE hB = Open();
    const Bytes vtrOtherIV = FromHex("0011223344556677");

    // A holds 7 bytes back in its cipher.
    CK_MECHANISM stMechA = Mech(CKM_DES3_CBC, &kDes3IV);
    ASSERT_EQ(p11->C_EncryptInit(hA, &stMechA, hKey), CKR_OK);
    Bytes vtrOut(64, 0);
    Bytes vtrFox = kFoxText;
    CK_ULONG ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_EncryptUpdate(hA, vtrFox.data(), 7, vtrOut.data(), &ulLen), CKR_OK);
    EXPECT_EQ(ulLen, 0u);

    // B, on the same key with its own IV, encrypts 1 byte: one block of its
    // own, nothing of A's.
    Bytes vtrB;
    ASSERT_EQ(EncryptAll(hKey, Mech(CKM_DES3_CBC, &vtrOtherIV), Bytes{0x42}, &vtrB, hB), CKR_OK);
    ASSERT_EQ(vtrB.size(), 8u);
    Bytes vtrBPlain;
    ASSERT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC, &vtrOtherIV), vtrB, &vtrBPlain, hB), CKR_OK);
    EXPECT_EQ(vtrBPlain, Bytes{0x42});

    // A carries on where it was and ends with the known answer.
    Bytes vtrA;
    ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_EncryptUpdate(hA, vtrFox.data() + 7, vtrFox.size() - 7, vtrOut.data(), &ulLen), CKR_OK);
    vtrA.assign(vtrOut.begin(), vtrOut.begin() + static_cast<long>(ulLen));
    ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_EncryptFinal(hA, vtrOut.data(), &ulLen), CKR_OK);
    vtrA.insert(vtrA.end(), vtrOut.begin(), vtrOut.begin() + static_cast<long>(ulLen));
    EXPECT_EQ(vtrA, kFoxDes3Cbc);

    // A decryption without IV parameter uses an all-zero IV, whatever IV
    // another session's init gave: here B's is still running.
    CK_MECHANISM stMechB = Mech(CKM_DES3_CBC, &vtrOtherIV);
    ASSERT_EQ(p11->C_EncryptInit(hB, &stMechB, hKey), CKR_OK);
    const Bytes vtrZeroIV(8, 0);
    Bytes vtrZeroCipher;
    ASSERT_EQ(EncryptAll(hKey, Mech(CKM_DES3_CBC, &vtrZeroIV), kFoxText, &vtrZeroCipher), CKR_OK);
    Bytes vtrPlain;
    ASSERT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC), vtrZeroCipher, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, kFoxText);
}

TEST_F(SecretKeyCryptTest, EncryptionAndDecryptionAtOnceWithOneKeyInOneSession)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    CK_MECHANISM stEcb = Mech(CKM_DES3_ECB);
    CK_MECHANISM stCbc = Mech(CKM_DES3_CBC, &kDes3IV);
    // Decrypt the known CBC answer in parts while an ECB encryption runs
    // on the same key: each keeps its own mode and IV.
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stCbc, hKey), CKR_OK);
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stEcb, hKey), CKR_OK);
    Bytes vtrCipher = kFoxDes3Cbc;
    Bytes vtrFox = kFoxText;
    Bytes vtrPlain;
    Bytes vtrEcb;
    Bytes vtrOut(64, 0);
    for (size_t nAt = 0; nAt < 48; nAt += 16) {
        CK_ULONG ulLen = vtrOut.size();
        ASSERT_EQ(p11->C_DecryptUpdate(m_hSession, vtrCipher.data() + nAt, 16, vtrOut.data(), &ulLen), CKR_OK);
        vtrPlain.insert(vtrPlain.end(), vtrOut.begin(), vtrOut.begin() + static_cast<long>(ulLen));
        if (nAt < vtrFox.size()) {
            const size_t nPart = std::min<size_t>(16, vtrFox.size() - nAt);
            ulLen = vtrOut.size();
            ASSERT_EQ(p11->C_EncryptUpdate(m_hSession, vtrFox.data() + nAt, nPart, vtrOut.data(), &ulLen), CKR_OK);
            vtrEcb.insert(vtrEcb.end(), vtrOut.begin(), vtrOut.begin() + static_cast<long>(ulLen));
        }
    }
    CK_ULONG ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_DecryptFinal(m_hSession, vtrOut.data(), &ulLen), CKR_OK);
    vtrPlain.insert(vtrPlain.end(), vtrOut.begin(), vtrOut.begin() + static_cast<long>(ulLen));
    EXPECT_EQ(vtrPlain, kFoxText);
    ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_EncryptFinal(m_hSession, vtrOut.data(), &ulLen), CKR_OK);
    vtrEcb.insert(vtrEcb.end(), vtrOut.begin(), vtrOut.begin() + static_cast<long>(ulLen));
    Bytes vtrEcbSingle;
    ASSERT_EQ(EncryptAll(hKey, Mech(CKM_DES3_ECB), kFoxText, &vtrEcbSingle), CKR_OK);
    EXPECT_EQ(vtrEcb, vtrEcbSingle);
    EXPECT_NE(vtrEcb, kFoxDes3Cbc);
}

TEST_F(SecretKeyCryptTest, BadPaddingEndsTheDecryptionAndANewOneStarts)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    Bytes vtrBad = kFoxDes3Cbc;
    vtrBad.back() ^= 0x01;
    Bytes vtrPlain;
    // Single part: the failure ends the operation.
    EXPECT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC, &kDes3IV), vtrBad, &vtrPlain), CKR_FUNCTION_FAILED);
    ASSERT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC, &kDes3IV), kFoxDes3Cbc, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, kFoxText);
    // Multi part: the final step fails, and so does a ciphertext of a length
    // the block cipher cannot take.
    CK_MECHANISM stMech = Mech(CKM_DES3_CBC, &kDes3IV);
    ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stMech, hKey), CKR_OK);
    Bytes vtrOut(64, 0);
    CK_ULONG ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_DecryptUpdate(m_hSession, vtrBad.data(), vtrBad.size(), vtrOut.data(), &ulLen), CKR_OK);
    ulLen = vtrOut.size();
    EXPECT_EQ(p11->C_DecryptFinal(m_hSession, vtrOut.data(), &ulLen), CKR_FUNCTION_FAILED);
    EXPECT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC, &kDes3IV), Bytes(13, 1), &vtrPlain), CKR_FUNCTION_FAILED);
    ASSERT_EQ(DecryptAll(hKey, Mech(CKM_DES3_CBC, &kDes3IV), kFoxDes3Cbc, &vtrPlain), CKR_OK);
    EXPECT_EQ(vtrPlain, kFoxText);
}

TEST_F(SecretKeyCryptTest, InitRefusesKeysMechanismsAndIVsThatDoNotFit)
{
    const CK_OBJECT_HANDLE hDes = SecretKey(CALG_DES, FromHex("133457799bbcdff1"));
    const CK_OBJECT_HANDLE hDes3 = SecretKey(CALG_3DES, kDes3Key);
    const CK_OBJECT_HANDLE hDes3Two = SecretKey(CALG_3DES_112, Bytes(16, 0x31));
    const CK_OBJECT_HANDLE hRc4 = SecretKey(CALG_RC4, Bytes(16, 0x2B));
    const CK_OBJECT_HANDLE hDecryptOnly = SecretKey(CALG_3DES, kDes3Key, OBJ_FLAG_DECRYPT);
    const Bytes vtrIV16(16, 1);
    const Bytes vtrIV8(8, 1);
    const Bytes vtrOne(1, 1);
    struct Case {
        const char* pszName;
        bool bEncrypt;
        CK_OBJECT_HANDLE hKey;
        CK_MECHANISM stMech;
        CK_RV rv;
    };
    const Case aCases[] = {
        {"16-byte IV for DES", true, hDes, Mech(CKM_DES_CBC, &vtrIV16), CKR_MECHANISM_PARAM_INVALID},
        {"IV for RC4", true, hRc4, Mech(CKM_RC4, &vtrOne), CKR_MECHANISM_PARAM_INVALID},
        {"IV for RC4, decrypting", false, hRc4, Mech(CKM_RC4, &vtrIV8), CKR_MECHANISM_PARAM_INVALID},
        {"DES mechanism, 3DES key", true, hDes3, Mech(CKM_DES_CBC), CKR_MECHANISM_INVALID},
        {"3DES mechanism, DES key", false, hDes, Mech(CKM_DES3_ECB), CKR_MECHANISM_INVALID},
        {"two-key 3DES fits none", true, hDes3Two, Mech(CKM_DES3_CBC), CKR_MECHANISM_INVALID},
        {"RSA mechanism, secret key", true, hDes3, Mech(CKM_RSA_PKCS), CKR_MECHANISM_INVALID},
        {"digest mechanism", true, hDes3, Mech(CKM_SHA_1), CKR_MECHANISM_INVALID},
        {"no CKA_ENCRYPT", true, hDecryptOnly, Mech(CKM_DES3_CBC), CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"CKA_DECRYPT is enough to decrypt", false, hDecryptOnly, Mech(CKM_DES3_CBC), CKR_OK},
        {"unknown handle", true, 0x01400063, Mech(CKM_DES3_CBC), CKR_KEY_HANDLE_INVALID},
        {"handle 0", false, 0, Mech(CKM_DES3_CBC), CKR_KEY_HANDLE_INVALID},
        {"ECB takes an IV and ignores it", true, hDes3, Mech(CKM_DES3_ECB, &vtrIV8), CKR_OK},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const CK_SESSION_HANDLE h = Open();
        CK_MECHANISM stMech = c.stMech;
        EXPECT_EQ(c.bEncrypt ? p11->C_EncryptInit(h, &stMech, c.hKey) : p11->C_DecryptInit(h, &stMech, c.hKey), c.rv);
        EXPECT_EQ(p11->C_CloseSession(h), CKR_OK);
    }
}

TEST_F(SecretKeyCryptTest, LengthsAbove32BitsAreRefusedBeforeAnyArithmetic)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    CK_MECHANISM stMech = Mech(CKM_DES3_CBC);
    Bytes vtrIn(64, 0x11);
    Bytes vtrOut(64, 0);
    const CK_ULONG aLengths[] = {static_cast<CK_ULONG>(INT_MAX) - 15, 0x80000000UL, 0x100000010UL, ~0UL};
    for (CK_ULONG ulHuge : aLengths) {
        SCOPED_TRACE(ulHuge);
        CK_ULONG ulLen = vtrOut.size();
        ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stMech, hKey), CKR_OK);
        EXPECT_EQ(p11->C_EncryptUpdate(m_hSession, vtrIn.data(), ulHuge, nullptr, &ulLen), CKR_DATA_LEN_RANGE);
        ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stMech, hKey), CKR_OK);
        EXPECT_EQ(p11->C_Encrypt(m_hSession, vtrIn.data(), ulHuge, vtrOut.data(), &ulLen), CKR_DATA_LEN_RANGE);
        ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stMech, hKey), CKR_OK);
        EXPECT_EQ(p11->C_Decrypt(m_hSession, vtrIn.data(), ulHuge, nullptr, &ulLen), CKR_ENCRYPTED_DATA_LEN_RANGE);
        ASSERT_EQ(p11->C_DecryptInit(m_hSession, &stMech, hKey), CKR_OK);
        EXPECT_EQ(p11->C_DecryptUpdate(m_hSession, vtrIn.data(), ulHuge, vtrOut.data(), &ulLen),
                  CKR_ENCRYPTED_DATA_LEN_RANGE);
        EXPECT_EQ(ulLen, vtrOut.size()) << "written on failure";
    }
}

TEST_F(SecretKeyCryptTest, AKeyDestroyedMidOperationEndsIt)
{
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    CK_MECHANISM stMech = Mech(CKM_DES3_CBC);
    ASSERT_EQ(p11->C_EncryptInit(m_hSession, &stMech, hKey), CKR_OK);
    Bytes vtrIn(16, 0x11);
    Bytes vtrOut(64, 0);
    CK_ULONG ulLen = vtrOut.size();
    ASSERT_EQ(p11->C_EncryptUpdate(m_hSession, vtrIn.data(), 9, vtrOut.data(), &ulLen), CKR_OK);
    // Another session destroys the key.
    ASSERT_EQ(m_pfnEmptyObject(m_hSession, hKey), CKR_OK);
    ulLen = vtrOut.size();
    EXPECT_EQ(p11->C_EncryptUpdate(m_hSession, vtrIn.data(), 9, vtrOut.data(), &ulLen), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(p11->C_EncryptInit(m_hSession, &stMech, hKey), CKR_KEY_HANDLE_INVALID);
    const CK_OBJECT_HANDLE hOther = SecretKey(CALG_3DES, kDes3Key);
    EXPECT_EQ(p11->C_EncryptInit(m_hSession, &stMech, hOther), CKR_OK);
}

TEST_F(SecretKeyCryptTest, ClosingAndFinalizingReleaseRunningOperations)
{
    // Run under the address sanitizer, a context left behind is a leak.
    const CK_OBJECT_HANDLE hKey = SecretKey(CALG_3DES, kDes3Key);
    CK_MECHANISM stMech = Mech(CKM_DES3_CBC);
    Bytes vtrIn(16, 0x11);
    Bytes vtrOut(64, 0);
    const CK_SESSION_HANDLE hClosed = Open();
    const CK_SESSION_HANDLE hOpen = Open();
    for (CK_SESSION_HANDLE h : {hClosed, hOpen, m_hSession}) {
        ASSERT_EQ(p11->C_EncryptInit(h, &stMech, hKey), CKR_OK);
        ASSERT_EQ(p11->C_DecryptInit(h, &stMech, hKey), CKR_OK);
        CK_ULONG ulLen = vtrOut.size();
        ASSERT_EQ(p11->C_EncryptUpdate(h, vtrIn.data(), 5, vtrOut.data(), &ulLen), CKR_OK);
    }
    ASSERT_EQ(p11->C_CloseSession(hClosed), CKR_OK);
    ASSERT_EQ(p11->C_CloseAllSessions(1), CKR_OK);
    const CK_SESSION_HANDLE hNew = Open();
    LogIn(hNew);
    m_hSession = hNew;
    const CK_OBJECT_HANDLE hKey2 = SecretKey(CALG_3DES, kDes3Key);
    ASSERT_EQ(p11->C_EncryptInit(hNew, &stMech, hKey2), CKR_OK);
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
}

}  // namespace
