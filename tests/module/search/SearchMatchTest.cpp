// What each class's search matches: one table of templates per class with
// the handles they find on the full key set, or the code C_FindObjectsInit
// refuses them with.
#include "SearchFixture.h"

namespace {

// Each handle constant packs the key spec above the low 16 bits and the key set's position below
// them. Spec 1 holds the exchange pairs and spec 2 the signature pairs. Positions are abc 1,
// sm2box 2 and both 3, so sm2box has no signature entry. Run adds the class and the 0x01000000 bit
// to these.
constexpr CK_OBJECT_HANDLE kAbcSign = 0x20001;      // spec 2, position 1
constexpr CK_OBJECT_HANDLE kAbcExchange = 0x10001;  // spec 1, position 1
constexpr CK_OBJECT_HANDLE kSm2boxExchange = 0x10002;
constexpr CK_OBJECT_HANDLE kBothSign = 0x20003;
constexpr CK_OBJECT_HANDLE kBothExchange = 0x10003;

// One row of a class's table. Run checks vtrFound only when rvInit is CKR_OK; otherwise the row
// only asserts the C_FindObjectsInit result.
struct MatchCase {
    const char* pszName;
    // The case's own attributes, without CKA_CLASS; Run puts the class in front of them.
    Tmpl t;
    // The code C_FindObjectsInit must return for the whole template.
    CK_RV rvInit;
    // Spec and position parts of the handles found, in order.
    Handles vtrFound;
};

class SearchMatchTest : public SearchFixture {
protected:
    // Runs each row against one class and labels failures with the row's name. A row either stops
    // at the expected C_FindObjectsInit error or must yield exactly the expected handles, in
    // order, through FindAll.
    void Run(CK_OBJECT_CLASS ulClass, std::vector<MatchCase>& vtrCases)
    {
        for (MatchCase& c : vtrCases) {
            SCOPED_TRACE(c.pszName);
            // A fresh template per row, so CKA_CLASS always comes first and no attribute carries
            // over from an earlier row.
            Tmpl t;
            t.Class(ulClass);
            CK_ATTRIBUTE* pExtra = c.t.data();
            for (CK_ULONG i = 0; i < c.t.size(); ++i) {
                // Type, pointer and length are passed on as the row gave them. Deliberately wrong
                // lengths, such as the 7-byte certificate type, therefore reach the module
                // unchanged.
                t.Pointer(pExtra[i].type, pExtra[i].pValue, pExtra[i].ulValueLen);
            }
            // Rows with an error code run no search at all; their vtrFound is empty and unused.
            if (c.rvInit != CKR_OK) {
                EXPECT_EQ(p11->C_FindObjectsInit(m_hSession, t.data(), t.size()), c.rvInit);
                continue;
            }
            Handles vtrExpected;
            for (CK_OBJECT_HANDLE h : c.vtrFound) {
                // Builds the full handle. For sm2box's exchange public key, CKO_PUBLIC_KEY is 2,
                // so 0x01000000 | (2 << 20) | 0x10002 = 0x01210002. The class takes bits 20 to 23.
                vtrExpected.push_back(0x01000000UL | (ulClass << 20) | h);
            }
            // Equality of vectors, so the handles must come back in the listed order, not just as
            // the same set.
            EXPECT_EQ(FindAll(t), vtrExpected);
        }
    }
};

// Takes its copy by value and puts one zero byte in front. The modulus then has the same numeric
// value but different bytes, and the table expects it to match nothing.
std::vector<uint8_t> WithLeadingZero(std::vector<uint8_t> v)
{
    v.insert(v.begin(), 0);
    return v;
}

// A 20-byte binary ID whose first byte is zero. No object in the key set has it, so every class
// expects no match.
const std::vector<uint8_t> kZeroFirstId = {0x00, 0x4F, 0x12, 0x9A, 0x33, 0x01, 0x02, 0x03, 0x04, 0x05,
                                           0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

TEST_F(SearchMatchTest, Certificates)
{
    Start();
    const WrittenKeyPair& abcSign = Written("abc").stSignature;
    const WrittenKeyPair& boxExchange = Written("sm2box").stExchange;
    // Kept as an lvalue so the "short type" row can pass its address with a length of 7.
    const CK_ULONG ulX509 = CKC_X_509;
    const CK_ULONG ulOther = CKC_X_509_ATTR_CERT;
    // The order a search returns when every certificate matches: abc signature, abc exchange,
    // sm2box exchange, both signature, both exchange.
    const Handles all = {kAbcSign, kAbcExchange, kSm2boxExchange, kBothSign, kBothExchange};
    // An ID, label or subject must match in full: "bot" and a subject one byte short find nothing.
    // All certificates share abc's issuer, and only adding the serial narrows the issuer to one. A
    // CK_BBOOL of 2 counts as neither true nor false, so it matches nothing. A certificate type of
    // the wrong length fails with CKR_BUFFER_TOO_SMALL. Key type and a vendor-defined type fail
    // with CKR_ATTRIBUTE_TYPE_INVALID.
    std::vector<MatchCase> cases = {
        {"CKA_ID abc#1", Tmpl().Text(CKA_ID, "abc#1"), CKR_OK, {kAbcSign}},
        {"CKA_ID abc#3", Tmpl().Text(CKA_ID, "abc#3"), CKR_OK, {}},
        {"CKA_ID with a zero first byte", Tmpl().Bytes(CKA_ID, kZeroFirstId), CKR_OK, {}},
        {"empty CKA_ID", Tmpl().Text(CKA_ID, ""), CKR_OK, {}},
        {"label", Tmpl().Text(CKA_LABEL, "both"), CKR_OK, {kBothSign, kBothExchange}},
        {"label prefix", Tmpl().Text(CKA_LABEL, "bot"), CKR_OK, {}},
        {"subject", Tmpl().Bytes(CKA_SUBJECT, boxExchange.vtrSubject), CKR_OK, {kSm2boxExchange}},
        {"subject, one byte short", Tmpl().Raw(CKA_SUBJECT, boxExchange.vtrSubject.data(),
                                               boxExchange.vtrSubject.size() - 1), CKR_OK, {}},
        {"issuer", Tmpl().Bytes(CKA_ISSUER, abcSign.vtrIssuer), CKR_OK, all},
        {"issuer and serial", Tmpl().Bytes(CKA_ISSUER, abcSign.vtrIssuer).Bytes(CKA_SERIAL_NUMBER,
                                                                               abcSign.vtrSerialNumber),
         CKR_OK, {kAbcSign}},
        {"value", Tmpl().Bytes(CKA_VALUE, boxExchange.vtrCertificate), CKR_OK, {kSm2boxExchange}},
        {"X.509 type", Tmpl().Ulong(CKA_CERTIFICATE_TYPE, ulX509), CKR_OK, all},
        {"other type", Tmpl().Ulong(CKA_CERTIFICATE_TYPE, ulOther), CKR_OK, {}},
        {"token", Tmpl().Bool(CKA_TOKEN, CK_TRUE), CKR_OK, all},
        {"session objects only", Tmpl().Bool(CKA_TOKEN, CK_FALSE), CKR_OK, {}},
        {"not private", Tmpl().Bool(CKA_PRIVATE, CK_FALSE), CKR_OK, all},
        {"private", Tmpl().Bool(CKA_PRIVATE, CK_TRUE), CKR_OK, {}},
        {"trusted", Tmpl().Bool(CKA_TRUSTED, CK_TRUE), CKR_OK, {}},
        {"modifiable", Tmpl().Bool(CKA_MODIFIABLE, CK_TRUE), CKR_OK, all},
        {"flag byte 2", Tmpl().Bool(CKA_MODIFIABLE, 2), CKR_OK, {}},
        {"key type", Tmpl().Ulong(CKA_KEY_TYPE, CKK_RSA), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"NSS e-mail", Tmpl().Text(0xCE534352UL, "a@b"), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"short type", Tmpl().Raw(CKA_CERTIFICATE_TYPE, &ulX509, 7), CKR_BUFFER_TOO_SMALL, {}},
    };
    Run(CKO_CERTIFICATE, cases);
}

TEST_F(SearchMatchTest, PublicKeys)
{
    Start();
    const WrittenKeyPair& boxExchange = Written("sm2box").stExchange;
    // The stored SM2 public key: X is its first 32 bytes and Y runs from byte 32 to the end.
    const std::vector<uint8_t>& vtrX = boxExchange.vtrPublicKey;
    // One byte longer than X. A value that merely starts with X must not match the 32-byte
    // coordinate.
    std::vector<uint8_t> vtrX33(vtrX.begin(), vtrX.begin() + 33);
    const std::vector<uint8_t> vtrY(vtrX.begin() + 32, vtrX.end());
    // The exponent 0x010001, that is 65537, in big-endian bytes as the abc keys hold it.
    const std::vector<uint8_t> vtrExponent = {0x01, 0x00, 0x01};
    // The first 8 bytes of the curve name: a prefix must not match.
    const std::vector<uint8_t> vtrShortCurve = {'C', 'h', 'i', 'n', 'a', 'S', 'M', '2'};
    // The full curve name plus a trailing zero byte. The row expects no match, while the 13-byte
    // text finds every SM2 key, so the stored name is compared with its exact length.
    const std::vector<uint8_t> vtrLongCurve = {'C', 'h', 'i', 'n', 'a', 'S', 'M', '2', 'C', 'u', 'r', 'v', 'e', 0};
    // The SM2 keys of the key set: sm2box's exchange pair and both pairs of "both".
    const Handles sm2 = {kSm2boxExchange, kBothSign, kBothExchange};
    // Key type splits abc (RSA, 1024 bits) from the SM2 keys, and CKK_EC finds none of the SM2
    // keys. Verify marks the signature keys and encrypt the exchange keys. Any CKA_SUBJECT value
    // matches every public key, whereas an empty label matches none. CKA_DECRYPT and CKA_SM2_D are
    // refused for this class at init.
    std::vector<MatchCase> cases = {
        {"RSA", Tmpl().Ulong(CKA_KEY_TYPE, CKK_RSA), CKR_OK, {kAbcSign, kAbcExchange}},
        {"SM2", Tmpl().Ulong(CKA_KEY_TYPE, CKK_SM2), CKR_OK, sm2},
        {"EC", Tmpl().Ulong(CKA_KEY_TYPE, CKK_EC), CKR_OK, {}},
        {"CKA_ID sm2box#2", Tmpl().Text(CKA_ID, "sm2box#2"), CKR_OK, {kSm2boxExchange}},
        {"CKA_ID with a zero first byte", Tmpl().Bytes(CKA_ID, kZeroFirstId), CKR_OK, {}},
        {"exponent", Tmpl().Bytes(CKA_PUBLIC_EXPONENT, vtrExponent), CKR_OK, {kAbcSign, kAbcExchange}},
        {"modulus bits", Tmpl().Ulong(CKA_MODULUS_BITS, 1024), CKR_OK, {kAbcSign, kAbcExchange}},
        {"modulus bits 2048", Tmpl().Ulong(CKA_MODULUS_BITS, 2048), CKR_OK, {}},
        {"SM2 X", Tmpl().Bytes(CKA_SM2_X, std::vector<uint8_t>(vtrX.begin(), vtrX.begin() + 32)), CKR_OK,
         {kSm2boxExchange}},
        {"SM2 Y", Tmpl().Bytes(CKA_SM2_Y, vtrY), CKR_OK, {kSm2boxExchange}},
        {"SM2 X of 33 bytes", Tmpl().Bytes(CKA_SM2_X, vtrX33), CKR_OK, {}},
        {"SM2 X as Y", Tmpl().Bytes(CKA_SM2_Y, std::vector<uint8_t>(vtrX.begin(), vtrX.begin() + 32)), CKR_OK, {}},
        {"curve name", Tmpl().Text(CKA_SM2_CURVE_NAME, "ChinaSM2Curve"), CKR_OK, sm2},
        {"curve name prefix", Tmpl().Bytes(CKA_SM2_CURVE_NAME, vtrShortCurve), CKR_OK, {}},
        {"curve name with zero", Tmpl().Bytes(CKA_SM2_CURVE_NAME, vtrLongCurve), CKR_OK, {}},
        {"SM2 bits", Tmpl().Ulong(CKA_SM2_BITS_LENGTH, 256), CKR_OK, sm2},
        {"verify", Tmpl().Bool(CKA_VERIFY, CK_TRUE), CKR_OK, {kAbcSign, kBothSign}},
        {"encrypt", Tmpl().Bool(CKA_ENCRYPT, CK_TRUE), CKR_OK, {kAbcExchange, kSm2boxExchange, kBothExchange}},
        {"not encrypt", Tmpl().Bool(CKA_ENCRYPT, CK_FALSE), CKR_OK, {kAbcSign, kBothSign}},
        {"subject is any", Tmpl().Text(CKA_SUBJECT, "anything"), CKR_OK,
         {kAbcSign, kAbcExchange, kSm2boxExchange, kBothSign, kBothExchange}},
        {"empty label", Tmpl().Text(CKA_LABEL, ""), CKR_OK, {}},
        {"decrypt", Tmpl().Bool(CKA_DECRYPT, CK_TRUE), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"SM2 d", Tmpl().Text(CKA_SM2_D, "d"), CKR_ATTRIBUTE_TYPE_INVALID, {}},
    };
    Run(CKO_PUBLIC_KEY, cases);

    // The modulus of each RSA key finds that key alone.
    std::vector<MatchCase> moduli = {
        {"modulus of abc#1", Tmpl().Bytes(CKA_MODULUS, Written("abc").stSignature.vtrModulus), CKR_OK, {kAbcSign}},
        {"modulus of abc#2", Tmpl().Bytes(CKA_MODULUS, Written("abc").stExchange.vtrModulus), CKR_OK,
         {kAbcExchange}},
        {"modulus with a leading zero", Tmpl().Bytes(CKA_MODULUS, WithLeadingZero(Written("abc").stExchange.vtrModulus)),
         CKR_OK, {}},
    };
    // Moduli come from both abc pairs and are checked as a second table against the same session.
    Run(CKO_PUBLIC_KEY, moduli);
}

TEST_F(SearchMatchTest, PrivateKeys)
{
    Start();
    // The private key rows run with the user logged in.
    LogIn(m_hSession);
    // Only 4 bytes at its address are passed as CKA_SM2_BITS_LENGTH. For this class that fails
    // with CKR_ATTRIBUTE_VALUE_INVALID, not with the CKR_BUFFER_TOO_SMALL a short certificate type
    // gets.
    const CK_ULONG ulEight = 8;
    // The first 12 bytes of "ChinaSM2Curve". For private keys this length is refused at init,
    // while for public keys an 8-byte prefix only matches nothing.
    const std::vector<uint8_t> vtrCurve12 = {'C', 'h', 'i', 'n', 'a', 'S', 'M', '2', 'C', 'u', 'r', 'v'};
    const Handles sm2 = {kSm2boxExchange, kBothSign, kBothExchange};
    // Every key is private and every one matches CKA_SECONDARY_AUTH true. Label "both" plus ID
    // both#1 narrows to the signature key. Public-key-only types, such as modulus, SM2 X and
    // verify, are refused with CKR_ATTRIBUTE_TYPE_INVALID, and so is CKA_PRIME_1.
    std::vector<MatchCase> cases = {
        {"all are private", Tmpl().Bool(CKA_PRIVATE, CK_TRUE), CKR_OK,
         {kAbcSign, kAbcExchange, kSm2boxExchange, kBothSign, kBothExchange}},
        {"none is public", Tmpl().Bool(CKA_PRIVATE, CK_FALSE), CKR_OK, {}},
        {"sign", Tmpl().Bool(CKA_SIGN, CK_TRUE), CKR_OK, {kAbcSign, kBothSign}},
        {"decrypt", Tmpl().Bool(CKA_DECRYPT, CK_TRUE), CKR_OK, {kAbcExchange, kSm2boxExchange, kBothExchange}},
        {"SM2", Tmpl().Ulong(CKA_KEY_TYPE, CKK_SM2), CKR_OK, sm2},
        {"CKA_ID abc#2", Tmpl().Text(CKA_ID, "abc#2"), CKR_OK, {kAbcExchange}},
        {"label and id", Tmpl().Text(CKA_LABEL, "both").Text(CKA_ID, "both#1"), CKR_OK, {kBothSign}},
        {"curve name", Tmpl().Text(CKA_SM2_CURVE_NAME, "ChinaSM2Curve"), CKR_OK, sm2},
        {"secondary auth is any", Tmpl().Bool(CKA_SECONDARY_AUTH, CK_TRUE), CKR_OK,
         {kAbcSign, kAbcExchange, kSm2boxExchange, kBothSign, kBothExchange}},
        {"12-byte curve name", Tmpl().Bytes(CKA_SM2_CURVE_NAME, vtrCurve12), CKR_ATTRIBUTE_VALUE_INVALID, {}},
        {"4-byte SM2 bits", Tmpl().Raw(CKA_SM2_BITS_LENGTH, &ulEight, 4), CKR_ATTRIBUTE_VALUE_INVALID, {}},
        {"modulus", Tmpl().Text(CKA_MODULUS, "n"), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"SM2 X", Tmpl().Text(CKA_SM2_X, "x"), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"prime", Tmpl().Text(CKA_PRIME_1, "p"), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"verify", Tmpl().Bool(CKA_VERIFY, CK_TRUE), CKR_ATTRIBUTE_TYPE_INVALID, {}},
    };
    Run(CKO_PRIVATE_KEY, cases);
}

TEST_F(SearchMatchTest, SecretKeysOfAKeySetWithoutAny)
{
    Start();
    // The key set holds no secret keys. Valid secret key attributes therefore find nothing, while
    // RSA and verify-recover types are refused at init.
    std::vector<MatchCase> cases = {
        {"3DES", Tmpl().Ulong(CKA_KEY_TYPE, CKK_DES3), CKR_OK, {}},
        {"value", Tmpl().Text(CKA_VALUE, "12345678"), CKR_OK, {}},
        {"modulus", Tmpl().Text(CKA_MODULUS, "n"), CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {"verify recover", Tmpl().Bool(CKA_VERIFY_RECOVER, CK_TRUE), CKR_ATTRIBUTE_TYPE_INVALID, {}},
    };
    Run(CKO_SECRET_KEY, cases);
}

}  // namespace
