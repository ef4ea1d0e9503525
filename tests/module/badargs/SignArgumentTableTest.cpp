// The argument rows of digests, signing, verification, key generation,
// unwrapping and destruction. Digests and signatures over data take their
// length whole, also above 32 bits (the caller's buffer is read as long as
// it says), so their data lengths are tried up to what the real buffer
// holds; inputs of a fixed size are tried with every bad length.
#include <cstring>
#include <string>
#include <vector>

#include "BadArgsFixture.h"
#include "core/token/VendorDefines.h"

namespace {

using E = BadArgsEnv;
using S = RowState;

// Four bad lengths, tried in this order by every loop below; several loops swap the third one for
// kAbove32 plus the size the row really uses. The 2^32+ rows then check that the whole CK_ULONG is
// read: cut to 32 bits, that value would be a right size and the call would pass.
const CK_ULONG kBadLengthValues[] = {0, 1, kAbove32 + 32, kAllOnes};
// Row names, index for index with kBadLengthValues; the two arrays must keep the same order and
// count. The SM2 option loop shows "2" in place of entry 1.
const char* const kBadLengthNames[] = {"0", "1", "2^32+n", "2^64-1"};

// A bad handle as a name plus a function. The handle is computed from the environment only when
// the row runs, because handles such as hNoObject exist only once the fixture is set up.
struct BadObject {
    const char* pszName;
    CK_OBJECT_HANDLE (*pfnOf)(const E& e);
};
// Rows capture a reference to an element of this namespace-scope array, so it outlives every row.
// "2^32+valid" adds kAbove32 to the real signing key's handle, so only bits above the 32-bit range
// differ.
const BadObject kBadObjects[] = {
    {"0", [](const E&) -> CK_OBJECT_HANDLE { return 0; }},
    {"past the table", [](const E& e) { return e.hNoObject; }},
    {"of the other slot", [](const E& e) { return e.hOtherSecret; }},
    {"2^32+valid", [](const E& e) { return e.hRsaSign + kAbove32; }},
    {"all ones", [](const E&) -> CK_OBJECT_HANDLE { return kAllOnes; }},
};

// Builds a mechanism aggregate; without arguments it has no parameter and a zero parameter length.
CK_MECHANISM Mech(CK_MECHANISM_TYPE ulType, void* pParam = nullptr, CK_ULONG ulLen = 0)
{
    return {ulType, pParam, ulLen};
}

// Ends whatever digest or signature a row left running, and says whether
// what ended it was a right answer.
// A refused call leaves its operation waiting for a right one, or ended.
void EndDigest(E& e)
{
    // A correct single-part SHA-256 call: 16 bytes of input and 64 bytes of room, more than the 32
    // the digest needs. CKR_OK means it finished a pending digest; CKR_OPERATION_NOT_INITIALIZED
    // means the refused call had already ended it.
    Bytes vtrIn(16, 0x41);
    Bytes vtrOut(64);
    CK_ULONG ul = vtrOut.size();
    const CK_RV rv = e.p11->C_Digest(e.hRW, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ul);
    EXPECT_TRUE(rv == CKR_OK || rv == CKR_OPERATION_NOT_INITIALIZED) << HexCode(rv);
}

// Takes the input that is right for the running mechanism, because raw PKCS#1 and SM2-over-e
// accept one size only. It copies the input because C_Sign takes a non-const pointer.
void EndSign(E& e, const Bytes& vtrRightInput)
{
    Bytes vtrIn = vtrRightInput;
    Bytes vtrOut(512);
    CK_ULONG ul = vtrOut.size();
    const CK_RV rv = e.p11->C_Sign(e.hRW, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ul);
    EXPECT_TRUE(rv == CKR_OK || rv == CKR_OPERATION_NOT_INITIALIZED) << HexCode(rv);
}

// The DigestInfo of SHA-256 over 32 bytes 0x30: what raw PKCS#1 signs.
Bytes Sha256Info()
{
    Bytes v = FromHex("3031300d060960864801650304020105000420");
    // Appends the 32 hash bytes after the fixed DigestInfo prefix.
    v.insert(v.end(), 32, 0x30);
    return v;
}

// A real RSA SHA-256 signature of 16 bytes 0x41 by the signature pair.
Bytes RsaSignature(E& e)
{
    // C_SignInit fails this expectation if a signing operation is still active on hRW. Callers
    // therefore call it only after any earlier signature has finished.
    CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
    Bytes vtrData(16, 0x41);
    Bytes vtrSig(512);
    CK_ULONG ul = vtrSig.size();
    EXPECT_EQ(e.p11->C_SignInit(e.hRW, &st, e.hRsaSign), CKR_OK);
    EXPECT_EQ(e.p11->C_Sign(e.hRW, vtrData.data(), vtrData.size(), vtrSig.data(), &ul), CKR_OK);
    // Trims the 512-byte buffer to the length C_Sign wrote, so the result compares equal to other
    // signatures byte for byte.
    vtrSig.resize(ul);
    return vtrSig;
}

// Each row holds a name, the RowState it starts from, a call returning a CK_RV, and the return
// code the row expects. Rows that open an operation end it before returning, so the next row finds
// the session free.
std::vector<BadArgsRow> DigestSignRows()
{
    std::vector<BadArgsRow> v;
    v.push_back({"C_DigestInit pMechanism null", S::kReady,
                 [](E& e) { return e.p11->C_DigestInit(e.hRW, nullptr); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_DigestInit unknown", S::kReady, [](E& e) {
                     // 0x80001234 is used here only as a mechanism type the row expects to be
                     // refused as invalid.
                     CK_MECHANISM st = Mech(0x80001234);
                     return e.p11->C_DigestInit(e.hRW, &st);
                 }, CKR_MECHANISM_INVALID});
    v.push_back({"C_DigestInit 2^32+SHA-256", S::kReady, [](E& e) {
                     // Its bits inside the 32-bit range still spell CKM_SHA256; the module is
                     // expected to refuse it rather than compare only those bits.
                     CK_MECHANISM st = Mech(kAbove32 + CKM_SHA256);
                     return e.p11->C_DigestInit(e.hRW, &st);
                 }, CKR_MECHANISM_INVALID});
    v.push_back({"C_DigestInit a cipher", S::kReady, [](E& e) {
                     // A real mechanism, but a cipher rather than a digest, so C_DigestInit must
                     // refuse it.
                     CK_MECHANISM st = Mech(CKM_DES3_CBC);
                     return e.p11->C_DigestInit(e.hRW, &st);
                 }, CKR_MECHANISM_INVALID});
    v.push_back({"C_Digest pData null", S::kReady, [](E& e) {
                     // The init must succeed so that the null-pointer check is reached inside an
                     // active digest. The result is saved before EndDigest, and EndDigest's own
                     // checks cover how the operation ended.
                     CK_MECHANISM st = Mech(CKM_SHA256);
                     EXPECT_EQ(e.p11->C_DigestInit(e.hRW, &st), CKR_OK);
                     Bytes vtrOut(32);
                     CK_ULONG ul = 32;
                     CK_RV rv = e.p11->C_Digest(e.hRW, nullptr, 16, vtrOut.data(), &ul);
                     EndDigest(e);
                     return rv;
                 }, CKR_ARGUMENTS_BAD});
    // Null length pointer on an otherwise correct single-part digest.
    v.push_back({"C_Digest pulDigestLen null", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256);
                     EXPECT_EQ(e.p11->C_DigestInit(e.hRW, &st), CKR_OK);
                     Bytes vtrIn(16, 0x41);
                     Bytes vtrOut(32);
                     CK_RV rv = e.p11->C_Digest(e.hRW, vtrIn.data(), 16, vtrOut.data(), nullptr);
                     EndDigest(e);
                     return rv;
                 }, CKR_ARGUMENTS_BAD});
    // A null part pointer with a nonzero length, given during a multi-part digest.
    v.push_back({"C_DigestUpdate pPart null", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256);
                     EXPECT_EQ(e.p11->C_DigestInit(e.hRW, &st), CKR_OK);
                     CK_RV rv = e.p11->C_DigestUpdate(e.hRW, nullptr, 16);
                     EndDigest(e);
                     return rv;
                 }, CKR_ARGUMENTS_BAD});
    // Null length pointer on the final step of a multi-part digest.
    v.push_back({"C_DigestFinal pulDigestLen null", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256);
                     EXPECT_EQ(e.p11->C_DigestInit(e.hRW, &st), CKR_OK);
                     Bytes vtrOut(32);
                     CK_RV rv = e.p11->C_DigestFinal(e.hRW, vtrOut.data(), nullptr);
                     EndDigest(e);
                     return rv;
                 }, CKR_ARGUMENTS_BAD});
    // Output capacities: short ones ask for 32, long ones get 32.
    for (size_t i = 0; i < std::size(kBadLengthValues); ++i) {
        // Caps 0 and 1 are short of SHA-256's 32 bytes; kAbove32+32 and all ones are long. For
        // example, cap 1 gives CKR_BUFFER_TOO_SMALL and cap kAbove32+32 gives CKR_OK, while the
        // real buffer stays 32 bytes.
        const CK_ULONG ulCap = kBadLengthValues[i] == kAbove32 + 32 ? kAbove32 + 32 : kBadLengthValues[i];
        v.push_back({std::string("C_Digest output ") + kBadLengthNames[i], S::kReady, [ulCap](E& e) {
                         CK_MECHANISM st = Mech(CKM_SHA256);
                         EXPECT_EQ(e.p11->C_DigestInit(e.hRW, &st), CKR_OK);
                         Bytes vtrIn(16, 0x41);
                         Bytes vtrOut(32);
                         CK_ULONG ul = ulCap;
                         CK_RV rv = e.p11->C_Digest(e.hRW, vtrIn.data(), 16, vtrOut.data(), &ul);
                         // On both outcomes ul must come back as 32: as the size needed when too
                         // small, as the bytes written on success.
                         EXPECT_EQ(ul, 32u);
                         // A too-small answer leaves the digest active. Calling again with ul, now
                         // 32, finishes it so the next row can initialise.
                         if (rv == CKR_BUFFER_TOO_SMALL) {
                             EXPECT_EQ(e.p11->C_Digest(e.hRW, vtrIn.data(), 16, vtrOut.data(), &ul), CKR_OK);
                         }
                         return rv;
                     }, ulCap < 32 ? CKR_BUFFER_TOO_SMALL : CKR_OK});
        // Same caps for a SHA-256 RSA signature. The expected split at 64 only separates caps 0
        // and 1 from the two long caps.
        v.push_back({std::string("C_Sign output ") + kBadLengthNames[i], S::kReady, [ulCap](E& e) {
                         CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                         EXPECT_EQ(e.p11->C_SignInit(e.hRW, &st, e.hRsaSign), CKR_OK);
                         Bytes vtrIn(16, 0x41);
                         CK_ULONG ulNeeded = 0;
                         // Length query with a null output buffer; ulNeeded sizes the real buffer.
                         EXPECT_EQ(e.p11->C_Sign(e.hRW, vtrIn.data(), 16, nullptr, &ulNeeded), CKR_OK);
                         Bytes vtrOut(ulNeeded);
                         CK_ULONG ul = ulCap;
                         CK_RV rv = e.p11->C_Sign(e.hRW, vtrIn.data(), 16, vtrOut.data(), &ul);
                         // The query may ask for more than the signature takes.
                         EXPECT_LE(ul, ulNeeded);
                         // Retries with the full buffer size so the signing operation completes
                         // before RsaSignature starts a new one.
                         if (rv == CKR_BUFFER_TOO_SMALL) {
                             ul = vtrOut.size();
                             EXPECT_EQ(e.p11->C_Sign(e.hRW, vtrIn.data(), 16, vtrOut.data(), &ul), CKR_OK);
                         }
                         vtrOut.resize(ul);
                         // The signature made through the odd cap must equal a fresh one over the
                         // same 16 bytes.
                         EXPECT_EQ(vtrOut, RsaSignature(e)) << "PKCS#1 v1.5 signatures are deterministic";
                         return rv;
                     }, ulCap < 64 ? CKR_BUFFER_TOO_SMALL : CKR_OK});
    }

    // Null mechanism for the init calls; the key handles are real.
    v.push_back({"C_SignInit pMechanism null", S::kReady,
                 [](E& e) { return e.p11->C_SignInit(e.hRW, nullptr, e.hRsaSign); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_VerifyInit pMechanism null", S::kReady,
                 [](E& e) { return e.p11->C_VerifyInit(e.hRW, nullptr, e.hRsaVerify); }, CKR_ARGUMENTS_BAD});
    // Each bad handle is tried as a signing key and as a verification key, and each must give
    // CKR_KEY_HANDLE_INVALID.
    for (const BadObject& obj : kBadObjects) {
        v.push_back({std::string("C_SignInit key ") + obj.pszName, S::kReady, [&obj](E& e) {
                         CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                         return e.p11->C_SignInit(e.hRW, &st, obj.pfnOf(e));
                     }, CKR_KEY_HANDLE_INVALID});
        v.push_back({std::string("C_VerifyInit key ") + obj.pszName, S::kReady, [&obj](E& e) {
                         CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                         return e.p11->C_VerifyInit(e.hRW, &st, obj.pfnOf(e));
                     }, CKR_KEY_HANDLE_INVALID});
    }
    // A real object that is no key: the expected code is CKR_KEY_TYPE_INCONSISTENT, not a handle
    // error.
    v.push_back({"C_SignInit with the certificate", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                     return e.p11->C_SignInit(e.hRW, &st, e.hRsaCert);
                 }, CKR_KEY_TYPE_INCONSISTENT});
    // A secret key with an RSA mechanism, for signing here and for verifying below.
    v.push_back({"C_SignInit with the secret key", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                     return e.p11->C_SignInit(e.hRW, &st, e.hSecret);
                 }, CKR_KEY_TYPE_INCONSISTENT});
    v.push_back({"C_VerifyInit with the secret key", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                     return e.p11->C_VerifyInit(e.hRW, &st, e.hSecret);
                 }, CKR_KEY_TYPE_INCONSISTENT});
    // The SM2 option byte: one byte, 0 or 1.
    static CK_BYTE abyOption[2] = {1, 0};
    // abyOption is static, so its address stays valid when the rows run after this function
    // returns.
    for (size_t i = 0; i < std::size(kBadLengthValues); ++i) {
        // Length 1 is the right one, so entry 1 becomes 2. The lengths tried are 0, 2, kAbove32+32
        // and all ones. Only 0 is expected to pass, since a zero length counts as no option.
        const CK_ULONG ulLen = kBadLengthValues[i] == 1 ? 2 : kBadLengthValues[i];
        v.push_back({std::string("C_SignInit SM2 option length ") + (i == 1 ? "2" : kBadLengthNames[i]), S::kReady,
                     [ulLen](E& e) {
                         CK_MECHANISM st = Mech(CKM_SM2_SM3_SIGN, abyOption, ulLen);
                         return e.p11->C_SignInit(e.hRW, &st, e.hSm2Private);
                     }, ulLen == 0 ? CKR_OK : CKR_MECHANISM_PARAM_INVALID});
    }
    // As for an IV: a parameter needs a pointer and a length.
    v.push_back({"C_SignInit SM2 option null with length 1", S::kReady, [](E& e) {
                     // Expected to pass: a null pointer counts as no option even with length 1.
                     CK_MECHANISM st = Mech(CKM_SM2_SM3_SIGN, nullptr, 1);
                     return e.p11->C_SignInit(e.hRW, &st, e.hSm2Private);
                 }, CKR_OK});

    // Signing data: the digest mechanisms take any length the buffer
    // holds; raw PKCS#1 and SM2 over e take one size only.
    for (size_t i = 0; i < std::size(kBadLengthValues); ++i) {
        // Each length below is tried on raw PKCS#1 data, SM2-over-e data, an RSA signature length,
        // SM2-over-e verify data and an SM2-with-SM3 signature length. Zero is expected to give
        // CKR_ARGUMENTS_BAD, and every other length CKR_DATA_INVALID.
        const CK_ULONG ulLen = kBadLengthValues[i];
        // The buffer holds a right DigestInfo, so only the passed length is wrong.
        v.push_back({std::string("C_Sign raw PKCS#1 data ") + kBadLengthNames[i], S::kReady, [ulLen](E& e) {
                         CK_MECHANISM st = Mech(CKM_RSA_PKCS);
                         EXPECT_EQ(e.p11->C_SignInit(e.hRW, &st, e.hRsaSign), CKR_OK);
                         Bytes vtrIn = Sha256Info();
                         Bytes vtrOut(512);
                         CK_ULONG ul = vtrOut.size();
                         CK_RV rv = e.p11->C_Sign(e.hRW, vtrIn.data(), ulLen, vtrOut.data(), &ul);
                         // The operation is ended with the right input whatever the refused call
                         // left behind.
                         EndSign(e, Sha256Info());
                         return rv;
                     }, ulLen == 0 ? CKR_ARGUMENTS_BAD : CKR_DATA_INVALID});
        // SM2 over e takes 32 bytes. kAbove32+32 would become exactly 32 if the length were cut to
        // 32 bits, so that row checks the whole length is honoured.
        v.push_back({std::string("C_Sign SM2 over e ") + kBadLengthNames[i], S::kReady, [ulLen](E& e) {
                         CK_MECHANISM st = Mech(CKM_SM2_SIGN);
                         EXPECT_EQ(e.p11->C_SignInit(e.hRW, &st, e.hSm2Private), CKR_OK);
                         Bytes vtrIn(32, 0x44);
                         Bytes vtrOut(128);
                         CK_ULONG ul = vtrOut.size();
                         CK_RV rv = e.p11->C_Sign(e.hRW, vtrIn.data(), ulLen, vtrOut.data(), &ul);
                         EndSign(e, Bytes(32, 0x44));
                         return rv;
                     }, ulLen == 0 ? CKR_ARGUMENTS_BAD : CKR_DATA_INVALID});
        // A signature has the modulus' size.
        v.push_back({std::string("C_Verify RSA signature length ") + kBadLengthNames[i], S::kReady, [ulLen](E& e) {
                         // The reference signature is made before C_VerifyInit, because
                         // RsaSignature runs its own sign init and sign on the same session.
                         Bytes vtrSig = RsaSignature(e);
                         CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                         EXPECT_EQ(e.p11->C_VerifyInit(e.hRW, &st, e.hRsaVerify), CKR_OK);
                         Bytes vtrData(16, 0x41);
                         // Only the signature length is wrong; the data and the signature bytes
                         // are right.
                         CK_RV rv = e.p11->C_Verify(e.hRW, vtrData.data(), 16, vtrSig.data(), ulLen);
                         // Verification is single-part: a refused one ends or waits.
                         CK_RV rvNext = e.p11->C_Verify(e.hRW, vtrData.data(), 16, vtrSig.data(), vtrSig.size());
                         EXPECT_TRUE(rvNext == CKR_OK || rvNext == CKR_OPERATION_NOT_INITIALIZED) << HexCode(rvNext);
                         return rv;
                     }, ulLen == 0 ? CKR_ARGUMENTS_BAD : CKR_DATA_INVALID});
        // The 64-byte signature is filler; the row expects the data length to be refused.
        v.push_back({std::string("C_Verify SM2 over e data ") + kBadLengthNames[i], S::kReady, [ulLen](E& e) {
                         CK_MECHANISM st = Mech(CKM_SM2_SIGN);
                         EXPECT_EQ(e.p11->C_VerifyInit(e.hRW, &st, e.hSm2Public), CKR_OK);
                         Bytes vtrData(32, 0x44);
                         Bytes vtrSig(64, 0x01);
                         return e.p11->C_Verify(e.hRW, vtrData.data(), ulLen, vtrSig.data(), 64);
                     }, ulLen == 0 ? CKR_ARGUMENTS_BAD : CKR_DATA_INVALID});
        // 72 bytes of filler signature; only the passed signature length is under test.
        v.push_back({std::string("C_Verify SM2 signature length ") + kBadLengthNames[i], S::kReady, [ulLen](E& e) {
                         CK_MECHANISM st = Mech(CKM_SM2_SM3_SIGN);
                         EXPECT_EQ(e.p11->C_VerifyInit(e.hRW, &st, e.hSm2Public), CKR_OK);
                         Bytes vtrData(16, 0x41);
                         Bytes vtrSig(72, 0x30);
                         return e.p11->C_Verify(e.hRW, vtrData.data(), 16, vtrSig.data(), ulLen);
                     }, ulLen == 0 ? CKR_ARGUMENTS_BAD : CKR_DATA_INVALID});
    }
    // Null signature pointer with a nonzero length of 128.
    v.push_back({"C_Verify pSignature null", S::kReady, [](E& e) {
                     CK_MECHANISM st = Mech(CKM_SHA256_RSA_PKCS);
                     EXPECT_EQ(e.p11->C_VerifyInit(e.hRW, &st, e.hRsaVerify), CKR_OK);
                     Bytes vtrData(16, 0x41);
                     return e.p11->C_Verify(e.hRW, vtrData.data(), 16, nullptr, 128);
                 }, CKR_ARGUMENTS_BAD});
    // Starts from the kEncrypting state with no signing initialised, so C_Sign must report
    // CKR_OPERATION_NOT_INITIALIZED.
    v.push_back({"C_Sign while encrypting", S::kEncrypting, [](E& e) {
                     Bytes vtrIn(16, 0x41);
                     Bytes vtrOut(512);
                     CK_ULONG ul = vtrOut.size();
                     return e.p11->C_Sign(e.hRW, vtrIn.data(), 16, vtrOut.data(), &ul);
                 }, CKR_OPERATION_NOT_INITIALIZED});
    return v;
}

// Rows for key generation, unwrapping and destruction, built like DigestSignRows.
std::vector<BadArgsRow> KeyObjectRows()
{
    std::vector<BadArgsRow> v;
    // An SM2 session pair: made, it writes no file.
    struct PairCall {
        // The templates point into this struct's own fields, so each row builds a PairCall in
        // place and calls Run on that same object.
        CK_MECHANISM stMech = {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_CLASS ulPublicClass = CKO_PUBLIC_KEY;
        CK_OBJECT_CLASS ulPrivateClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE ulType = CKK_SM2;
        CK_BBOOL byFalse = CK_FALSE;
        CK_BBOOL byTrue = CK_TRUE;
        // Six bytes hold "gen#1" and its terminator; the templates pass length 5, so the
        // terminator is left out.
        char szID[6] = "gen#1";
        CK_ATTRIBUTE aPublic[4] = {{CKA_ID, szID, 5},
                                   {CKA_CLASS, &ulPublicClass, sizeof(ulPublicClass)},
                                   {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                                   {CKA_TOKEN, &byFalse, 1}};
        CK_ATTRIBUTE aPrivate[5] = {{CKA_CLASS, &ulPrivateClass, sizeof(ulPrivateClass)},
                                    {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                                    {CKA_TOKEN, &byFalse, 1},
                                    {CKA_SIGN, &byTrue, 1},
                                    {CKA_ID, szID, 5}};
        // These counts match the template arrays, 4 and 5; rows change them to try bad counts.
        CK_ULONG ulPublic = 4;
        CK_ULONG ulPrivate = 5;
        CK_OBJECT_HANDLE hPublic = 0;
        CK_OBJECT_HANDLE hPrivate = 0;
        // By default both handle outputs point into the struct; false passes null for that output
        // instead.
        CK_RV Run(E& e, bool bPublicOut = true, bool bPrivateOut = true)
        {
            return e.p11->C_GenerateKeyPair(e.hRW, &stMech, aPublic, ulPublic, aPrivate, ulPrivate,
                                            bPublicOut ? &hPublic : nullptr, bPrivateOut ? &hPrivate : nullptr);
        }
    };
    v.push_back({"C_GenerateKeyPair pMechanism null", S::kReady, [](E& e) {
                     PairCall c;
                     // Null mechanism, with templates and outputs that are otherwise right.
                     return e.p11->C_GenerateKeyPair(e.hRW, nullptr, c.aPublic, 4, c.aPrivate, 5, &c.hPublic,
                                                     &c.hPrivate);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GenerateKeyPair mechanism unknown", S::kReady, [](E& e) {
                     PairCall c;
                     // An unknown mechanism type in an otherwise right call.
                     c.stMech.mechanism = 0x80001234;
                     return c.Run(e);
                 }, CKR_MECHANISM_INVALID});
    v.push_back({"C_GenerateKeyPair mechanism 2^32+SM2", S::kReady, [](E& e) {
                     PairCall c;
                     // Bits above 32 added to the SM2 generation mechanism; its low bits still
                     // name it.
                     c.stMech.mechanism += kAbove32;
                     return c.Run(e);
                 }, CKR_MECHANISM_INVALID});
    v.push_back({"C_GenerateKeyPair phPublicKey null", S::kReady,
                 [](E& e) { return PairCall().Run(e, false, true); }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_GenerateKeyPair phPrivateKey null", S::kReady,
                 [](E& e) { return PairCall().Run(e, true, false); }, CKR_ARGUMENTS_BAD});
    // Null public template with count 4.
    v.push_back({"C_GenerateKeyPair public template null", S::kReady, [](E& e) {
                     PairCall c;
                     return e.p11->C_GenerateKeyPair(e.hRW, &c.stMech, nullptr, 4, c.aPrivate, 5, &c.hPublic,
                                                     &c.hPrivate);
                 }, CKR_ARGUMENTS_BAD});
    for (size_t i = 0; i < std::size(kBadLengthValues); ++i) {
        // The third count becomes kAbove32+4, whose low bits give the public template's real
        // count. Count 1 leaves a template that is readable but too short, so it expects
        // CKR_TEMPLATE_INCOMPLETE. Count 0, kAbove32+4 and all ones expect CKR_ARGUMENTS_BAD.
        const CK_ULONG ulCount = kBadLengthValues[i] == kAbove32 + 32 ? kAbove32 + 4 : kBadLengthValues[i];
        v.push_back({std::string("C_GenerateKeyPair public count ") + kBadLengthNames[i], S::kReady, [ulCount](E& e) {
                         PairCall c;
                         c.ulPublic = ulCount;
                         return c.Run(e);
                     }, ulCount == 1 ? CKR_TEMPLATE_INCOMPLETE : CKR_ARGUMENTS_BAD});
        v.push_back({std::string("C_GenerateKeyPair private count ") + kBadLengthNames[i], S::kReady,
                     [ulCount](E& e) {
                         PairCall c;
                         c.ulPrivate = ulCount;
                         return c.Run(e);
                     }, ulCount == 1 ? CKR_TEMPLATE_INCOMPLETE : CKR_ARGUMENTS_BAD});
        // The same four values are used as the CKA_ID length, and every one expects
        // CKR_ATTRIBUTE_VALUE_INVALID. The large ones exceed the six bytes szID holds.
        v.push_back({std::string("C_GenerateKeyPair CKA_ID length ") + kBadLengthNames[i], S::kReady, [ulCount](E& e) {
                         PairCall c;
                         c.aPublic[0].ulValueLen = ulCount;
                         return c.Run(e);
                     }, CKR_ATTRIBUTE_VALUE_INVALID});
    }

    // Like PairCall, the template points into the struct, so it must be used in place. The 128
    // wrapped bytes are filler, never a real envelope.
    struct UnwrapCall {
        CK_MECHANISM stMech = {CKM_RSA_PKCS, nullptr, 0};
        Bytes vtrWrapped = Bytes(128, 0x55);
        CK_ULONG ulWrapped = 128;
        CK_OBJECT_CLASS ulClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE ulType = CKK_RSA;
        char szID[6] = "rsa#2";
        CK_ATTRIBUTE a[3] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                             {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                             {CKA_ID, szID, 5}};
        CK_ULONG ulCount = 3;
        CK_OBJECT_HANDLE hKey = 0;
        // The unwrapping key is chosen per row.
        CK_RV Run(E& e, CK_OBJECT_HANDLE hUnwrapping)
        {
            return e.p11->C_UnwrapKey(e.hRW, &stMech, hUnwrapping, vtrWrapped.data(), ulWrapped, a, ulCount, &hKey);
        }
    };
    v.push_back({"C_UnwrapKey pMechanism null", S::kReady, [](E& e) {
                     UnwrapCall c;
                     // Null mechanism; the other arguments are right.
                     return e.p11->C_UnwrapKey(e.hRW, nullptr, e.hRsaPrivate, c.vtrWrapped.data(), 128, c.a, 3,
                                               &c.hKey);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_UnwrapKey pWrappedKey null", S::kReady, [](E& e) {
                     UnwrapCall c;
                     // Null wrapped-key pointer with length 128.
                     return e.p11->C_UnwrapKey(e.hRW, &c.stMech, e.hRsaPrivate, nullptr, 128, c.a, 3, &c.hKey);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_UnwrapKey phKey null", S::kReady, [](E& e) {
                     UnwrapCall c;
                     // Null output handle pointer.
                     return e.p11->C_UnwrapKey(e.hRW, &c.stMech, e.hRsaPrivate, c.vtrWrapped.data(), 128, c.a, 3,
                                               nullptr);
                 }, CKR_ARGUMENTS_BAD});
    v.push_back({"C_UnwrapKey mechanism unknown", S::kReady, [](E& e) {
                     UnwrapCall c;
                     // Unknown mechanism type given to unwrapping.
                     c.stMech.mechanism = 0x80001234;
                     return c.Run(e, e.hRsaPrivate);
                 }, CKR_MECHANISM_INVALID});
    for (size_t i = 0; i < std::size(kBadLengthValues); ++i) {
        // The third length becomes kAbove32+128, the buffer's 128 in the low bits. Length 0
        // expects CKR_ARGUMENTS_BAD, length 1 expects CKR_WRAPPED_KEY_INVALID, and the two large
        // lengths expect CKR_WRAPPED_KEY_LEN_RANGE.
        const CK_ULONG ulLen = kBadLengthValues[i] == kAbove32 + 32 ? kAbove32 + 128 : kBadLengthValues[i];
        v.push_back({std::string("C_UnwrapKey wrapped length ") + kBadLengthNames[i], S::kReady, [ulLen](E& e) {
                         UnwrapCall c;
                         c.ulWrapped = ulLen;
                         return c.Run(e, e.hRsaPrivate);
                     }, ulLen == 0 ? CKR_ARGUMENTS_BAD : (ulLen == 1 ? CKR_WRAPPED_KEY_INVALID : CKR_WRAPPED_KEY_LEN_RANGE)});
        // Counts 0, 1, kAbove32+3 and all ones: the 2^32 case keeps the template's real count of 3
        // in its low bits. Count 1 expects CKR_TEMPLATE_INCOMPLETE; the rest expect
        // CKR_ARGUMENTS_BAD.
        const CK_ULONG ulCount = ulLen == kAbove32 + 128 ? kAbove32 + 3 : ulLen;
        v.push_back({std::string("C_UnwrapKey count ") + kBadLengthNames[i], S::kReady, [ulCount](E& e) {
                         UnwrapCall c;
                         c.ulCount = ulCount;
                         return c.Run(e, e.hRsaPrivate);
                     }, ulCount == 1 ? CKR_TEMPLATE_INCOMPLETE : CKR_ARGUMENTS_BAD});
    }
    // The envelope is opened by the exchange key of the template's CKA_ID:
    // whatever else is named, these bytes are no envelope of it.
    for (const BadObject& obj : kBadObjects) {
        v.push_back({std::string("C_UnwrapKey unwrapping key ") + obj.pszName, S::kReady,
                     [&obj](E& e) { return UnwrapCall().Run(e, obj.pfnOf(e)); }, CKR_WRAPPED_KEY_INVALID});
        // The same bad handles given to C_DestroyObject must give CKR_OBJECT_HANDLE_INVALID,
        // including the other slot's secret key, which this session cannot reach.
        v.push_back({std::string("C_DestroyObject ") + obj.pszName, S::kReady,
                     [&obj](E& e) { return e.p11->C_DestroyObject(e.hRW, obj.pfnOf(e)); }, CKR_OBJECT_HANDLE_INVALID});
    }
    // A real key, but the result is still decided by the envelope.
    v.push_back({"C_UnwrapKey with the public key", S::kReady,
                 [](E& e) { return UnwrapCall().Run(e, e.hRsaPublic); }, CKR_WRAPPED_KEY_INVALID});
    v.push_back({"C_DestroyObject destroyed", S::kReady, [](E& e) {
                     // A session key: destroying it once changes no file.
                     EXPECT_EQ(e.p11->C_DestroyObject(e.hRW, e.hOtherSecret), CKR_OBJECT_HANDLE_INVALID);
                     // A session DES key: CKA_TOKEN is false, with 8 bytes of value.
                     CK_OBJECT_CLASS ulClass = CKO_SECRET_KEY;
                     CK_KEY_TYPE ulType = CKK_DES;
                     CK_BBOOL byFalse = CK_FALSE;
                     Bytes vtrKey(8, 1);
                     CK_ATTRIBUTE a[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                         {CKA_KEY_TYPE, &ulType, sizeof(ulType)},
                                         {CKA_TOKEN, &byFalse, 1},
                                         {CKA_VALUE, vtrKey.data(), 8}};
                     CK_OBJECT_HANDLE hKey = 0;
                     EXPECT_EQ(e.p11->C_CreateObject(e.hRW, a, 4, &hKey), CKR_OK);
                     // The first destroy must succeed, so the second call below names a handle
                     // that did exist.
                     EXPECT_EQ(e.p11->C_DestroyObject(e.hRW, hKey), CKR_OK);
                     return e.p11->C_DestroyObject(e.hRW, hKey);
                 }, CKR_OBJECT_HANDLE_INVALID});
    return v;
}

using SignArgumentTableTest = BadArgsFixture;

// Runs every digest, signing and verification row through the fixture's RunRows.
TEST_F(SignArgumentTableTest, DigestsSigningAndVerification) { RunRows(DigestSignRows()); }

// Runs every key generation, unwrapping and destruction row the same way.
TEST_F(SignArgumentTableTest, KeyGenerationUnwrappingAndDestruction) { RunRows(KeyObjectRows()); }

}  // namespace
