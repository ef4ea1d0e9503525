// Sign and digest operations as call sequences: which calls each state
// takes, that only a length query and a short buffer keep an operation,
// that a refused init leaves none, and that signing and the digest
// operation never share a digest.
#include <string>
#include <vector>

#include "SignFixture.h"
#include "core/storage/Container.h"

namespace {

enum class Op {
    kInit,
    kInitBadOption,   // SM2 option byte 2: refused
    kSignQuery,
    kSign,
    kSignShort,       // a buffer one byte below the capacity
    kSignBadInput,    // CKM_RSA_PKCS over 50 bytes: no DigestInfo
    kUpdate,
    kFinalQuery,
    kFinal,
    kFinalShort,
};

struct OpCase {
    Op eOp;
    CK_RV rvExpected;
};

struct SignSequence {
    std::string strName;
    CK_MECHANISM_TYPE ulMech;
    std::vector<OpCase> vtrOps;
    CK_RV rvNextInit;
};

class SignStateTest : public SignFixture {
protected:
    void Run(const SignSequence& stSeq)
    {
        SCOPED_TRACE(stSeq.strName);
        const CK_SESSION_HANDLE h = Open();
        const bool bSm2 = stSeq.ulMech == CKM_SM2_SM3_SIGN;
        const CK_OBJECT_HANDLE hKey = bSm2 ? m_hSm2Pri : m_hRsaPri;
        const CK_ULONG ulCapacity = bSm2 ? 72 : kRsaSignatureSize;
        const Bytes vtrTwo = {0x02};
        Bytes vtrData = stSeq.ulMech == CKM_RSA_PKCS ? Sha256DigestInfo(Bytes(32, 7)) : Bytes(100, 7);
        for (size_t i = 0; i < stSeq.vtrOps.size(); ++i) {
            Bytes vtrOut(300, 0);
            CK_ULONG ulLen = vtrOut.size();
            CK_RV rv = CKR_OK;
            CK_MECHANISM stMech = Mech(stSeq.ulMech);
            switch (stSeq.vtrOps[i].eOp) {
            case Op::kInit: rv = p11->C_SignInit(h, &stMech, hKey); break;
            case Op::kInitBadOption:
                stMech = Mech(CKM_SM2_SM3_SIGN, &vtrTwo);
                rv = p11->C_SignInit(h, &stMech, m_hSm2Pri);
                break;
            case Op::kSignQuery:
                ulLen = 0;
                rv = p11->C_Sign(h, vtrData.data(), vtrData.size(), nullptr, &ulLen);
                if (rv == CKR_OK) {
                    EXPECT_EQ(ulLen, bSm2 ? 80u : kRsaLengthHint) << "step " << i;
                }
                break;
            case Op::kSign: rv = p11->C_Sign(h, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen); break;
            case Op::kSignShort:
                ulLen = ulCapacity - 1;
                rv = p11->C_Sign(h, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen);
                EXPECT_EQ(ulLen, ulCapacity) << "step " << i;
                break;
            case Op::kSignBadInput: rv = p11->C_Sign(h, vtrData.data(), 50, vtrOut.data(), &ulLen); break;
            case Op::kUpdate: rv = p11->C_SignUpdate(h, vtrData.data(), vtrData.size()); break;
            case Op::kFinalQuery: rv = p11->C_SignFinal(h, nullptr, &ulLen); break;
            case Op::kFinal: rv = p11->C_SignFinal(h, vtrOut.data(), &ulLen); break;
            case Op::kFinalShort:
                ulLen = ulCapacity - 1;
                rv = p11->C_SignFinal(h, vtrOut.data(), &ulLen);
                EXPECT_EQ(ulLen, ulCapacity) << "step " << i;
                break;
            }
            EXPECT_EQ(rv, stSeq.vtrOps[i].rvExpected) << "step " << i;
        }
        CK_MECHANISM stMech = Mech(stSeq.ulMech);
        EXPECT_EQ(p11->C_SignInit(h, &stMech, hKey), stSeq.rvNextInit) << "next init";
        EXPECT_EQ(p11->C_CloseSession(h), CKR_OK);
    }
};

TEST_F(SignStateTest, CallSequencesAndWhereTheyLeaveTheOperation)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const CK_RV kActive = CKR_OPERATION_ACTIVE;
    const CK_RV kNotInit = CKR_OPERATION_NOT_INITIALIZED;
    const CK_RV kShort = CKR_BUFFER_TOO_SMALL;
    const std::vector<SignSequence> vtrSequences = {
        {"single part", CKM_SHA256_RSA_PKCS, {{Op::kInit, CKR_OK}, {Op::kSign, CKR_OK}}, CKR_OK},
        {"query, query, sign", CKM_SHA256_RSA_PKCS,
         {{Op::kInit, CKR_OK}, {Op::kSignQuery, CKR_OK}, {Op::kSignQuery, CKR_OK}, {Op::kSign, CKR_OK}}, CKR_OK},
        {"a query keeps it running", CKM_SM2_SM3_SIGN, {{Op::kInit, CKR_OK}, {Op::kSignQuery, CKR_OK}}, kActive},
        {"short buffer then the retry (RSA)", CKM_SHA256_RSA_PKCS,
         {{Op::kInit, CKR_OK}, {Op::kSignShort, kShort}, {Op::kSign, CKR_OK}}, CKR_OK},
        {"short buffer then the retry (SM2)", CKM_SM2_SM3_SIGN,
         {{Op::kInit, CKR_OK}, {Op::kSignShort, kShort}, {Op::kSign, CKR_OK}}, CKR_OK},
        {"short buffer keeps it", CKM_SHA256_RSA_PKCS, {{Op::kInit, CKR_OK}, {Op::kSignShort, kShort}}, kActive},
        {"short final then the retry", CKM_SHA256_RSA_PKCS,
         {{Op::kInit, CKR_OK}, {Op::kUpdate, CKR_OK}, {Op::kFinalShort, kShort}, {Op::kFinal, CKR_OK}}, CKR_OK},
        {"final query then final", CKM_SM2_SM3_SIGN,
         {{Op::kInit, CKR_OK}, {Op::kUpdate, CKR_OK}, {Op::kFinalQuery, CKR_OK}, {Op::kFinal, CKR_OK}}, CKR_OK},
        {"final of nothing", CKM_SHA256_RSA_PKCS, {{Op::kInit, CKR_OK}, {Op::kFinal, CKR_OK}}, CKR_OK},
        {"a refused init leaves nothing", CKM_SM2_SM3_SIGN, {{Op::kInitBadOption, CKR_MECHANISM_PARAM_INVALID}},
         CKR_OK},
        {"a failed sign ends it", CKM_RSA_PKCS, {{Op::kInit, CKR_OK}, {Op::kSignBadInput, CKR_DATA_INVALID}},
         CKR_OK},
        {"sign after update is refused and ends it", CKM_SHA256_RSA_PKCS,
         {{Op::kInit, CKR_OK}, {Op::kUpdate, CKR_OK}, {Op::kSign, kNotInit}, {Op::kFinal, kNotInit}}, CKR_OK},
        {"parts running", CKM_SHA256_RSA_PKCS, {{Op::kInit, CKR_OK}, {Op::kUpdate, CKR_OK}}, kActive},
        {"update after the final query ends it", CKM_SHA256_RSA_PKCS,
         {{Op::kInit, CKR_OK}, {Op::kUpdate, CKR_OK}, {Op::kFinalQuery, CKR_OK}, {Op::kUpdate, kNotInit}}, CKR_OK},
        {"finished takes nothing more", CKM_SHA256_RSA_PKCS,
         {{Op::kInit, CKR_OK}, {Op::kSign, CKR_OK}, {Op::kSign, kNotInit}, {Op::kUpdate, kNotInit},
          {Op::kFinal, kNotInit}},
         CKR_OK},
        {"init twice", CKM_SHA256_RSA_PKCS, {{Op::kInit, CKR_OK}, {Op::kInit, kActive}}, kActive},
    };
    for (const SignSequence& stSeq : vtrSequences) {
        Run(stSeq);
    }
}

TEST_F(SignStateTest, RetriedSignaturesEqualTheOneShot)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    Bytes vtrData(100, 7);
    Bytes vtrOneShot;
    ASSERT_EQ(SignAll(m_hRsaPri, Mech(CKM_SHA256_RSA_PKCS), vtrData, &vtrOneShot), CKR_OK);
    CK_MECHANISM stMech = Mech(CKM_SHA256_RSA_PKCS);
    // The short final does not finish the digest twice.
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stMech, m_hRsaPri), CKR_OK);
    ASSERT_EQ(p11->C_SignUpdate(m_hSession, vtrData.data(), 60), CKR_OK);
    ASSERT_EQ(p11->C_SignUpdate(m_hSession, vtrData.data() + 60, 40), CKR_OK);
    Bytes vtrOut(kRsaSignatureSize, 0);
    CK_ULONG ulLen = 100;
    ASSERT_EQ(p11->C_SignFinal(m_hSession, vtrOut.data(), &ulLen), CKR_BUFFER_TOO_SMALL);
    ASSERT_EQ(ulLen, kRsaSignatureSize);
    ASSERT_EQ(p11->C_SignFinal(m_hSession, vtrOut.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrOut, vtrOneShot);
    // Nor does a short single part feed the data twice.
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stMech, m_hRsaPri), CKR_OK);
    ulLen = kRsaSignatureSize - 1;
    ASSERT_EQ(p11->C_Sign(m_hSession, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen), CKR_BUFFER_TOO_SMALL);
    ulLen = kRsaSignatureSize;
    ASSERT_EQ(p11->C_Sign(m_hSession, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrOut, vtrOneShot);
}

TEST_F(SignStateTest, AKeyGoneMidOperationEndsIt)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    CK_MECHANISM stMech = Mech(CKM_SHA256_RSA_PKCS);
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stMech, m_hRsaPri), CKR_OK);
    ASSERT_EQ(m_pfnEmptyObject(m_hSession, m_hRsaPri), CKR_OK);
    Bytes vtrData(10, 1);
    Bytes vtrOut(kRsaSignatureSize, 0);
    CK_ULONG ulLen = vtrOut.size();
    EXPECT_EQ(p11->C_Sign(m_hSession, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen), CKR_KEY_HANDLE_INVALID);
    CK_MECHANISM stSm2 = Mech(CKM_SM2_SM3_SIGN);
    EXPECT_EQ(p11->C_SignInit(m_hSession, &stSm2, m_hSm2Pri), CKR_OK);
}

// The capacity comes from the key even when its container lost the public
// half: no guess of 8 bytes, and no signature into a buffer too short.
void RsaSignaturePublicKeyGone()
{
    OverwriteContainerField("rsa", AT_SIGNATURE, KEYINFOID_PUBLICKEY, {});
}

TEST_F(SignStateTest, AnRsaKeyWithoutItsPublicHalfStillTellsItsCapacity)
{
    Start(RsaSignaturePublicKeyGone);
    ASSERT_FALSE(HasFatalFailure());
    const CK_OBJECT_HANDLE hPri = KeyObject(CKO_PRIVATE_KEY, "rsa#1");
    CK_MECHANISM stMech = Mech(CKM_SHA1_RSA_PKCS);
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stMech, hPri), CKR_OK);
    Bytes vtrData(10, 1);
    Bytes vtrOut(300, 0);
    CK_ULONG ulLen = 0;
    ASSERT_EQ(p11->C_Sign(m_hSession, vtrData.data(), vtrData.size(), nullptr, &ulLen), CKR_OK);
    EXPECT_EQ(ulLen, kRsaLengthHint);
    ulLen = kRsaSignatureSize - 1;
    ASSERT_EQ(p11->C_Sign(m_hSession, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ulLen, kRsaSignatureSize);
    ASSERT_EQ(p11->C_Sign(m_hSession, vtrData.data(), vtrData.size(), vtrOut.data(), &ulLen), CKR_OK);
    EXPECT_EQ(ulLen, kRsaSignatureSize);
}

// ---- digests ---------------------------------------------------------------

TEST_F(SignStateTest, DigestsGiveTheStandardValues)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        CK_MECHANISM_TYPE ulMech;
        const char* pszHex;
    } aCases[] = {
        {CKM_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CKM_SHA_1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CKM_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CKM_SHA512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {CKM_SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (const Case& c : aCases) {
        Bytes vtrDigest;
        ASSERT_EQ(DigestAll(c.ulMech, FromText("abc"), &vtrDigest), CKR_OK) << c.pszHex;
        EXPECT_EQ(vtrDigest, FromHex(c.pszHex));
        // In parts, with a length query before the final.
        CK_MECHANISM stMech = Mech(c.ulMech);
        ASSERT_EQ(p11->C_DigestInit(m_hSession, &stMech), CKR_OK);
        uint8_t abyText[] = {'a', 'b', 'c'};
        ASSERT_EQ(p11->C_DigestUpdate(m_hSession, abyText, 1), CKR_OK);
        ASSERT_EQ(p11->C_DigestUpdate(m_hSession, abyText + 1, 2), CKR_OK);
        CK_ULONG ulLen = 0;
        ASSERT_EQ(p11->C_DigestFinal(m_hSession, nullptr, &ulLen), CKR_OK);
        ASSERT_EQ(ulLen, vtrDigest.size());
        Bytes vtrParts(ulLen, 0);
        ulLen -= 1;
        ASSERT_EQ(p11->C_DigestFinal(m_hSession, vtrParts.data(), &ulLen), CKR_BUFFER_TOO_SMALL);
        ASSERT_EQ(p11->C_DigestFinal(m_hSession, vtrParts.data(), &ulLen), CKR_OK);
        EXPECT_EQ(vtrParts, vtrDigest);
    }
    CK_MECHANISM stSha384 = Mech(CKM_SHA384);
    EXPECT_EQ(p11->C_DigestInit(m_hSession, &stSha384), CKR_FUNCTION_FAILED);
    CK_MECHANISM stRsa = Mech(CKM_RSA_PKCS);
    EXPECT_EQ(p11->C_DigestInit(m_hSession, &stRsa), CKR_MECHANISM_INVALID);
}

TEST_F(SignStateTest, DigestCallSequences)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    CK_MECHANISM stMech = Mech(CKM_SHA256);
    uint8_t abyData[3] = {'a', 'b', 'c'};
    Bytes vtrOut(32, 0);
    CK_ULONG ulLen = 32;
    ASSERT_EQ(p11->C_DigestInit(m_hSession, &stMech), CKR_OK);
    EXPECT_EQ(p11->C_DigestInit(m_hSession, &stMech), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(p11->C_Digest(m_hSession, abyData, 3, vtrOut.data(), &ulLen), CKR_OK);
    EXPECT_EQ(p11->C_DigestUpdate(m_hSession, abyData, 3), CKR_OPERATION_NOT_INITIALIZED);
    // A digest call in the wrong state ends the digest; a new one starts.
    ASSERT_EQ(p11->C_DigestInit(m_hSession, &stMech), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(m_hSession, abyData, 3), CKR_OK);
    EXPECT_EQ(p11->C_Digest(m_hSession, abyData, 3, vtrOut.data(), &ulLen), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_DigestFinal(m_hSession, vtrOut.data(), &ulLen), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(p11->C_DigestInit(m_hSession, &stMech), CKR_OK);
    // A short buffer keeps it, the retry gives the value.
    ulLen = 31;
    EXPECT_EQ(p11->C_Digest(m_hSession, abyData, 3, vtrOut.data(), &ulLen), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ulLen, 32u);
    ASSERT_EQ(p11->C_Digest(m_hSession, abyData, 3, vtrOut.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrOut, Sha256(abyData, 3));
}

// Signing runs its own digest: it neither takes over nor feeds the digest
// operation, and a finished signature leaves nothing that blocks one.
TEST_F(SignStateTest, SigningAndTheDigestOperationKeepApart)
{
    Load();
    ASSERT_FALSE(HasFatalFailure());
    CK_MECHANISM stSha1 = Mech(CKM_SHA_1);
    CK_MECHANISM stSign = Mech(CKM_SHA256_RSA_PKCS);
    uint8_t abyA[1] = {'a'};
    uint8_t abyB[1] = {'b'};
    ASSERT_EQ(p11->C_DigestInit(m_hSession, &stSha1), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(m_hSession, abyA, 1), CKR_OK);
    ASSERT_EQ(p11->C_SignInit(m_hSession, &stSign, m_hRsaPri), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(m_hSession, abyB, 1), CKR_OK);
    ASSERT_EQ(p11->C_SignUpdate(m_hSession, abyB, 1), CKR_OK);
    Bytes vtrDigest(20, 0);
    CK_ULONG ulLen = 20;
    ASSERT_EQ(p11->C_DigestFinal(m_hSession, vtrDigest.data(), &ulLen), CKR_OK);
    EXPECT_EQ(vtrDigest, FromHex("da23614e02469a0d7c7bd1bdab5c9c474b1904dc"));  // SHA-1("ab")
    Bytes vtrSig(kRsaSignatureSize, 0);
    ulLen = vtrSig.size();
    ASSERT_EQ(p11->C_SignFinal(m_hSession, vtrSig.data(), &ulLen), CKR_OK);
    Bytes vtrExpected;
    ASSERT_EQ(SignAll(m_hRsaPri, Mech(CKM_SHA256_RSA_PKCS), FromText("b"), &vtrExpected), CKR_OK);
    EXPECT_EQ(vtrSig, vtrExpected);
    // After a single-part signature a digest starts at once.
    ASSERT_EQ(SignAll(m_hRsaPri, Mech(CKM_SHA1_RSA_PKCS), FromText("x"), &vtrSig), CKR_OK);
    EXPECT_EQ(p11->C_DigestInit(m_hSession, &stSha1), CKR_OK);
}

}  // namespace
