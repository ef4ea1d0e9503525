// Reading attributes per class: values, lengths, length queries, short
// buffers, and every attribute answered even when others are refused.
#include <cstring>

#include "CreateFixture.h"
#include "core/storage/Container.h"

namespace {

// The length the module writes for each attribute it refuses or cannot fit.
constexpr CK_ULONG kUnavailable = CK_UNAVAILABLE_INFORMATION;

Bytes Ul(CK_ULONG ulValue)
{
    // Host byte order, as CK_ULONG attributes are returned; on a 64-bit little-endian build
    // CKO_PUBLIC_KEY (2) becomes 02 followed by seven zero bytes.
    Bytes v(sizeof(ulValue));
    memcpy(v.data(), &ulValue, sizeof(ulValue));
    return v;
}
Bytes Txt(const std::string& str)
{
    // Text without a terminating zero, as labels and IDs are returned.
    return Bytes(str.begin(), str.end());
}

class ReadAttributeTest : public CreateFixture {
protected:
    struct Case {
        CK_OBJECT_HANDLE hObject;
        CK_ATTRIBUTE_TYPE ulType;
        CK_RV rv;
        Bytes vtrValue;  // expected value when rv is CKR_OK
    };

    void SetUp() override
    {
        CreateFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The pair fills spec 2, position 1, which the fixed handles below assume; the SM2 key and
        // the two secret keys are made after it.
        MakePair(Rsa(1024), "abc#1");
        m_hSm2 = Made(Sm2PublicKeyTmpl(Sm2(), "box#2", "box"));
        m_hSecret = Made(SecretKeyTmpl(CKK_DES3, m_vtrDes3).Text(CKA_LABEL, "des").Bool(CKA_ENCRYPT, CK_TRUE));
        // Marked sensitive so its CKA_VALUE read is refused, while the other secret key's value
        // can be read.
        m_hSensitive = Made(SecretKeyTmpl(CKK_DES, Bytes(8, 0x11)).Bool(CKA_SENSITIVE, CK_TRUE));
    }

    // The case as clients read: the length first, then the value into a
    // buffer of exactly that size.
    void Check(const Case& c)
    {
        const std::string strWhat = "handle " + std::to_string(c.hObject) + " type " + std::to_string(c.ulType);
        // A null pValue makes this a length query; 0x5A5A is preset so the test sees the module
        // overwrite it, with kUnavailable on any fault.
        CK_ATTRIBUTE a = {c.ulType, nullptr, 0x5A5A};
        const CK_RV rvLength = p11->C_GetAttributeValue(m_hRW, c.hObject, &a, 1);
        EXPECT_EQ(rvLength, c.rv) << strWhat;
        if (c.rv != CKR_OK) {
            EXPECT_EQ(a.ulValueLen, kUnavailable) << strWhat;
            return;
        }
        EXPECT_EQ(a.ulValueLen, c.vtrValue.size()) << strWhat;
        // Four spare bytes filled with 0xEE catch any write past the reported length.
        Bytes v(a.ulValueLen + 4, 0xEE);
        a.pValue = v.data();
        EXPECT_EQ(p11->C_GetAttributeValue(m_hRW, c.hObject, &a, 1), CKR_OK) << strWhat;
        EXPECT_EQ(a.ulValueLen, c.vtrValue.size()) << strWhat;
        EXPECT_EQ(Bytes(v.begin(), v.begin() + a.ulValueLen), c.vtrValue) << strWhat;
        EXPECT_EQ(v[a.ulValueLen], 0xEE) << strWhat;
    }

    const CK_OBJECT_HANDLE m_hPri = ObjectHandle(CKO_PRIVATE_KEY, 2, 1);
    const CK_OBJECT_HANDLE m_hPub = ObjectHandle(CKO_PUBLIC_KEY, 2, 1);
    const CK_OBJECT_HANDLE m_hCert = ObjectHandle(CKO_CERTIFICATE, 2, 1);
    CK_OBJECT_HANDLE m_hSm2 = 0;
    CK_OBJECT_HANDLE m_hSecret = 0;
    CK_OBJECT_HANDLE m_hSensitive = 0;
    const Bytes m_vtrDes3 = Bytes{1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 21, 22, 25, 26, 28, 31,
                                  32, 35, 37, 38, 41, 42, 44, 47};
};

TEST_F(ReadAttributeTest, ValuesAndLengthsPerClass)
{
    const RsaMaterial& m = Rsa(1024);
    const Sm2Material& s = Sm2();
    const Bytes t{CK_TRUE};
    const Bytes f{CK_FALSE};
    // Attributes of the other key family are refused with CKR_OBJECT_HANDLE_INVALID, while
    // attributes the class lacks give CKR_ATTRIBUTE_TYPE_INVALID; the table records both codes per
    // class.
    const std::vector<Case> vtrCases = {
        // Public key: never private; no subject; RSA parts only for RSA.
        {m_hPub, CKA_CLASS, CKR_OK, Ul(CKO_PUBLIC_KEY)},
        {m_hPub, CKA_TOKEN, CKR_OK, t},
        {m_hPub, CKA_PRIVATE, CKR_OK, f},
        {m_hPub, CKA_LABEL, CKR_OK, Txt("abc")},
        {m_hPub, CKA_ID, CKR_OK, Txt("abc#1")},
        {m_hPub, CKA_KEY_TYPE, CKR_OK, Ul(CKK_RSA)},
        {m_hPub, CKA_VERIFY, CKR_OK, t},
        {m_hPub, CKA_ENCRYPT, CKR_OK, f},
        {m_hPub, CKA_MODULUS, CKR_OK, m.n},
        {m_hPub, CKA_MODULUS_BITS, CKR_OK, Ul(1024)},
        {m_hPub, CKA_PUBLIC_EXPONENT, CKR_OK, m.e},
        {m_hPub, CKA_SUBJECT, CKR_OK, {}},
        {m_hPub, CKA_SM2_X, CKR_OBJECT_HANDLE_INVALID, {}},
        {m_hPub, CKA_SIGN, CKR_ATTRIBUTE_TYPE_INVALID, {}},
        // SM2 public key.
        {m_hSm2, CKA_KEY_TYPE, CKR_OK, Ul(CKK_SM2)},
        {m_hSm2, CKA_SM2_X, CKR_OK, s.x},
        {m_hSm2, CKA_SM2_Y, CKR_OK, s.y},
        {m_hSm2, CKA_SM2_CURVE_NAME, CKR_OK, Txt("ChinaSM2Curve")},
        {m_hSm2, CKA_SM2_BITS_LENGTH, CKR_OK, Ul(256)},
        {m_hSm2, CKA_PRIVATE, CKR_OK, f},
        {m_hSm2, CKA_MODULUS, CKR_OBJECT_HANDLE_INVALID, {}},
        // Private key: no key material, no public value.
        {m_hPri, CKA_CLASS, CKR_OK, Ul(CKO_PRIVATE_KEY)},
        {m_hPri, CKA_PRIVATE, CKR_OK, t},
        {m_hPri, CKA_KEY_TYPE, CKR_OK, Ul(CKK_RSA)},
        {m_hPri, CKA_SIGN, CKR_OK, t},
        {m_hPri, CKA_SENSITIVE, CKR_OK, t},
        {m_hPri, CKA_DECRYPT, CKR_OK, f},
        {m_hPri, CKA_LABEL, CKR_OK, Txt("abc")},
        {m_hPri, CKA_SUBJECT, CKR_OK, {}},
        {m_hPri, CKA_MODULUS, CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {m_hPri, CKA_PRIVATE_EXPONENT, CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {m_hPri, CKA_MODULUS_BITS, CKR_ATTRIBUTE_TYPE_INVALID, {}},
        {m_hPri, CKA_SM2_CURVE_NAME, CKR_ATTRIBUTE_TYPE_INVALID, {}},
        // Certificate: the DER fields of its own bytes.
        {m_hCert, CKA_CLASS, CKR_OK, Ul(CKO_CERTIFICATE)},
        {m_hCert, CKA_CERTIFICATE_TYPE, CKR_OK, Ul(CKC_X_509)},
        {m_hCert, CKA_PRIVATE, CKR_OK, f},
        {m_hCert, CKA_TRUSTED, CKR_OK, f},
        {m_hCert, CKA_VALUE, CKR_OK, m.certificate},
        {m_hCert, CKA_SUBJECT, CKR_OK, m.subject},
        {m_hCert, CKA_ISSUER, CKR_OK, m.issuer},
        {m_hCert, CKA_SERIAL_NUMBER, CKR_OK, m.serial},
        {m_hCert, CKA_ID, CKR_OK, Txt("abc#1")},
        {m_hCert, CKA_START_DATE, CKR_ATTRIBUTE_TYPE_INVALID, {}},
        // Secret keys: session objects; unknown attributes skipped.
        {m_hSecret, CKA_CLASS, CKR_OK, Ul(CKO_SECRET_KEY)},
        {m_hSecret, CKA_TOKEN, CKR_OK, f},
        {m_hSecret, CKA_PRIVATE, CKR_OK, f},
        {m_hSecret, CKA_KEY_TYPE, CKR_OK, Ul(CKK_DES3)},
        {m_hSecret, CKA_VALUE, CKR_OK, m_vtrDes3},
        {m_hSecret, CKA_LABEL, CKR_OK, Txt("des")},
        {m_hSecret, CKA_ENCRYPT, CKR_OK, t},
        {m_hSecret, CKA_START_DATE, CKR_OK, {}},
        {m_hSensitive, CKA_KEY_TYPE, CKR_OK, Ul(CKK_DES)},
        {m_hSensitive, CKA_SENSITIVE, CKR_OK, t},
        {m_hSensitive, CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE, {}},
    };
    for (const Case& c : vtrCases) {
        Check(c);
    }
}

TEST_F(ReadAttributeTest, EveryAttributeIsAnsweredAndTheFirstFaultReturned)
{
    CK_ULONG ulClass = 0;
    CK_BBOOL bySign = 0x77;
    char szLabel[2] = {'x', 'x'};
    uint8_t bySubject[256];
    memset(bySubject, 0xAB, sizeof(bySubject));
    uint8_t byID[16] = {0};
    // CKA_SIGN is not a public key attribute, the 2-byte label buffer is one short of "abc", the
    // subject buffer is larger than its empty value, and the 16-byte ID buffer fits "abc#1".
    CK_ATTRIBUTE a[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                        {CKA_SIGN, &bySign, 1},
                        {CKA_LABEL, szLabel, sizeof(szLabel)},
                        {CKA_SUBJECT, bySubject, sizeof(bySubject)},
                        {CKA_ID, byID, sizeof(byID)}};
    // The type fault of CKA_SIGN is returned although the label buffer is also short, and the
    // attributes after it are still filled.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hRW, m_hPub, a, 5), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(ulClass, CKO_PUBLIC_KEY);
    EXPECT_EQ(a[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(a[1].ulValueLen, kUnavailable);
    EXPECT_EQ(bySign, 0x77);
    // One byte short: marked, not written.
    EXPECT_EQ(a[2].ulValueLen, kUnavailable);
    EXPECT_EQ(szLabel[0], 'x');
    // Skipped: no value, and not the caller's 256 bytes either.
    EXPECT_EQ(a[3].ulValueLen, 0u);
    EXPECT_EQ(a[4].ulValueLen, 5u);
    EXPECT_EQ(memcmp(byID, "abc#1", 5), 0);

    // The short buffer alone: 0x150.
    CK_ATTRIBUTE b[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_LABEL, szLabel, sizeof(szLabel)}};
    // With no type fault in the list, the short buffer decides the return code.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hRW, m_hPub, b, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(b[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(b[1].ulValueLen, kUnavailable);
}

TEST_F(ReadAttributeTest, LengthQueriesWriteNothing)
{
    // All three are length queries: CK_ULONG size for the class, 3 for "abc", and the
    // certificate's DER size for its value.
    CK_ATTRIBUTE a[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    EXPECT_EQ(p11->C_GetAttributeValue(m_hRW, m_hCert, a, 3), CKR_OK);
    EXPECT_EQ(a[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(a[1].ulValueLen, 3u);
    EXPECT_EQ(a[2].ulValueLen, Rsa(1024).certificate.size());
    // No attributes: nothing to do.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hRW, m_hCert, a, 0), CKR_OK);
    // A null array with a nonzero count is refused.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hRW, m_hCert, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_F(ReadAttributeTest, LoginAndHandleRules)
{
    CK_ULONG ulClass = 0;
    CK_ATTRIBUTE a = {CKA_CLASS, &ulClass, sizeof(ulClass)};
    // The login made through m_hRW also lets m_hSession read the private key.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, m_hPri, &a, 1), CKR_OK);
    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);
    // After logout only the private key is refused; the public key, the certificate and the
    // non-private secret key stay readable.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, m_hPri, &a, 1), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, m_hPub, &a, 1), CKR_OK);
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, m_hCert, &a, 1), CKR_OK);
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, m_hSecret, &a, 1), CKR_OK);
    // Spec 1, position 1 holds no object, so the handle is refused.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, ObjectHandle(CKO_PUBLIC_KEY, 1, 1), &a, 1),
              CKR_OBJECT_HANDLE_INVALID);
    // The handle is checked whole: a bit above the low 32 bits makes it invalid instead of being
    // dropped.
    EXPECT_EQ(p11->C_GetAttributeValue(m_hSession, 0x100000000UL | m_hPub, &a, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetAttributeValue(0x7777, m_hPub, &a, 1), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(ReadAttributeTest, PrivateSecretKeyNeedsLogin)
{
    // A secret key asking to be private is readable while logged in and refused after logout.
    const CK_OBJECT_HANDLE h = Made(SecretKeyTmpl(CKK_RC4, Bytes(16, 9)).Bool(CKA_PRIVATE, CK_TRUE));
    Bytes v;
    EXPECT_EQ(Read(h, CKA_KEY_TYPE, &v), CKR_OK);
    EXPECT_EQ(v, Ul(CKK_RC4));
    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);
    EXPECT_EQ(Read(h, CKA_KEY_TYPE, &v), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(ReadAttributeTest, DamagedSm2PublicValueIsNotRead)
{
    // A container whose SM2 public value lost its last byte.
    Damage("box", AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY, Bytes(63, 0x42));
    ASSERT_FALSE(HasFatalFailure());
    // Check reads through m_hRW, so it is pointed at m_hSession for the reads below.
    m_hRW = m_hSession;
    Tmpl t;
    t.Class(CKO_PUBLIC_KEY).Text(CKA_ID, "box#2");
    const Handles vtrFound = FindAll(t);
    ASSERT_EQ(vtrFound.size(), 1u);
    // The damaged point is refused for both X and Y, while the label of the same object still
    // reads.
    Check({vtrFound[0], CKA_SM2_X, CKR_OBJECT_HANDLE_INVALID, {}});
    Check({vtrFound[0], CKA_SM2_Y, CKR_OBJECT_HANDLE_INVALID, {}});
    Check({vtrFound[0], CKA_LABEL, CKR_OK, Txt("box")});
}

}  // namespace
