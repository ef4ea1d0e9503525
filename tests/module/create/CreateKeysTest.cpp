// Creating private keys, public keys and certificates: where they land,
// what is refused, and that a refused call leaves nothing behind.
#include "CreateFixture.h"

namespace {

class CreateKeysTest : public CreateFixture {
protected:
    // Nothing of a refused creation is left: no container file, no count.
    void ExpectNothingStored()
    {
        EXPECT_TRUE(ContainerFiles().empty());
        EXPECT_EQ(StoredContainerCount(), 0u);
    }
};

constexpr CK_OBJECT_HANDLE kPri = ObjectHandle(CKO_PRIVATE_KEY, 2, 1);
constexpr CK_OBJECT_HANDLE kPub = ObjectHandle(CKO_PUBLIC_KEY, 2, 1);
constexpr CK_OBJECT_HANDLE kCert = ObjectHandle(CKO_CERTIFICATE, 2, 1);

TEST_F(CreateKeysTest, KeyPairAndCertificateShareOneContainer)
{
    const RsaMaterial& m = Rsa(1024);
    EXPECT_EQ(Made(PrivateKeyTmpl(m, "abc#1")), kPri);
    EXPECT_EQ(Made(PublicKeyTmpl(m, "abc#1")), kPub);
    EXPECT_EQ(Made(CertificateTmpl(m.certificate, "abc#1")), kCert);
    // The exchange pair of another container: spec 1, position 2.
    const RsaMaterial& m2 = Rsa(1024, "Other", 1);
    EXPECT_EQ(Made(PrivateKeyTmpl(m2, "xyz#2", "xyz")), ObjectHandle(CKO_PRIVATE_KEY, 1, 2));

    EXPECT_EQ(ContainerFiles().size(), 2u);
    EXPECT_EQ(StoredContainerCount(), 2u);
    EXPECT_EQ(Value(kCert, CKA_VALUE), m.certificate);
    EXPECT_EQ(Value(kPub, CKA_MODULUS), m.n);

    // Stored: a new module instance finds all three by their CKA_ID.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    m_hSession = Open();
    m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    LogIn(m_hRW);
    // (The token lists containers by file name: positions may differ.)
    for (CK_OBJECT_CLASS ulClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        Tmpl t;
        t.Class(ulClass).Text(CKA_ID, "abc#1");
        const Handles vtrFound = FindAll(t);
        ASSERT_EQ(vtrFound.size(), 1u) << ulClass;
        EXPECT_EQ(Label(vtrFound[0]), "abc");
        if (ulClass == CKO_CERTIFICATE) {
            EXPECT_EQ(Value(vtrFound[0], CKA_VALUE), m.certificate);
        }
    }
}

TEST_F(CreateKeysTest, CertificateWithoutKeyPairIsRefusedAndLeavesNothing)
{
    const RsaMaterial& m = Rsa(1024);
    CK_OBJECT_HANDLE h = 0;
    Tmpl t = CertificateTmpl(m.certificate, "C#1", "C");
    EXPECT_EQ(Create(t, &h), CKR_FUNCTION_FAILED);
    EXPECT_EQ(h, 0u);
    ExpectNothingStored();
    // The table is as it was: the next container takes the first position.
    EXPECT_EQ(Made(PrivateKeyTmpl(m, "abc#1")), kPri);
    // A certificate of another key is refused next to this pair too.
    Tmpl tOther = CertificateTmpl(Rsa(1024, "Other", 1).certificate, "abc#1");
    EXPECT_EQ(Create(tOther), CKR_FUNCTION_FAILED);
}

TEST_F(CreateKeysTest, RefusedTemplatesLeaveNothing)
{
    const RsaMaterial& m = Rsa(1024);
    const RsaMaterial& mOther = Rsa(1024, "Other", 1);
    const Sm2Material& s = Sm2();
    char byLabel[8] = "abc";
    struct Case {
        const char* pszName;
        Tmpl t;
        CK_RV rv;
    };
    std::vector<Case> vtrCases;
    vtrCases.push_back({"SM2 key with modulus", Sm2PublicKeyTmpl(s, "box#1").Bytes(CKA_MODULUS, m.n),
                        CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"RSA key with SM2 X", PublicKeyTmpl(m, "abc#1").Bytes(CKA_SM2_X, s.x),
                        CKR_TEMPLATE_INCONSISTENT});
    Tmpl tOnlyX;
    tOnlyX.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Text(CKA_ID, "box#1").Bytes(CKA_SM2_X, s.x);
    vtrCases.push_back({"SM2 key with X only", tOnlyX, CKR_TEMPLATE_INCOMPLETE});
    vtrCases.push_back({"2048-bit private key", PrivateKeyTmpl(Rsa(2048), "big#1"), CKR_ATTRIBUTE_TYPE_INVALID});
    Tmpl tSm2Private;
    tSm2Private.Class(CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Text(CKA_ID, "box#1").Bytes(CKA_SM2_X, s.x);
    vtrCases.push_back({"SM2 private key", tSm2Private, CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"no key spec", PublicKeyTmpl(m, "abc"), CKR_ATTRIBUTE_TYPE_INVALID});
    Tmpl tNoName;
    tNoName.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bytes(CKA_MODULUS, m.n).Bytes(CKA_PUBLIC_EXPONENT, m.e);
    vtrCases.push_back({"no CKA_ID", tNoName, CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"private public key", PublicKeyTmpl(m, "abc#1").Bool(CKA_PRIVATE, CK_TRUE),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"unknown attribute", PublicKeyTmpl(m, "abc#1").Bool(CKA_SIGN, CK_TRUE),
                        CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"non-X.509 certificate", CertificateTmpl(m.certificate, "abc#1").Ulong(CKA_CERTIFICATE_TYPE, 1),
                        CKR_ATTRIBUTE_TYPE_INVALID});
    // Five significant exponent bytes do not fit the stored exponent.
    vtrCases.push_back({"5-byte exponent", PublicKeyTmpl(m, "abc#1").Bytes(CKA_PUBLIC_EXPONENT, {1, 0, 0, 0, 1}),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    // Parts that do not belong together: the pairwise check refuses them.
    Tmpl tMixed = PrivateKeyTmpl(m, "abc#1");
    tMixed.Bytes(CKA_PRIME_1, mOther.p);
    vtrCases.push_back({"mixed parts", tMixed, CKR_TEMPLATE_INCONSISTENT});
    Tmpl tWrongD = PrivateKeyTmpl(m, "abc#1");
    tWrongD.Bytes(CKA_PRIVATE_EXPONENT, mOther.d);
    vtrCases.push_back({"another d", tWrongD, CKR_TEMPLATE_INCONSISTENT});
    // A length beyond 32 bits is checked whole, never cut to 5.
    vtrCases.push_back({"huge label", PublicKeyTmpl(m, "abc#1").Pointer(CKA_LABEL, byLabel, 0x100000005UL),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"huge certificate label",
                        CertificateTmpl(m.certificate, "abc#1").Pointer(CKA_LABEL, byLabel, 0x100000005UL),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"DES2 key", SecretKeyTmpl(CKK_DES2, Bytes(16, 7)), CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"16-byte DES3 key", SecretKeyTmpl(CKK_DES3, Bytes(16, 7)), CKR_FUNCTION_FAILED});
    vtrCases.push_back({"token secret key", SecretKeyTmpl(CKK_DES3, Bytes(24, 7)).Bool(CKA_TOKEN, CK_TRUE),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"huge secret label", SecretKeyTmpl(CKK_DES, Bytes(8, 7)).Pointer(CKA_LABEL, byLabel, 0x100000005UL),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    for (Case& c : vtrCases) {
        CK_OBJECT_HANDLE h = 0x5A5A;
        EXPECT_EQ(Create(c.t, &h), c.rv) << c.pszName;
        EXPECT_EQ(h, 0x5A5Au) << c.pszName;
    }
    ExpectNothingStored();
    EXPECT_EQ(Made(SecretKeyTmpl(CKK_DES, Bytes(8, 7))), ObjectHandle(CKO_SECRET_KEY, 2, 1));
}

TEST_F(CreateKeysTest, KeyFamilyAndTokenFlagMustBeTheContainers)
{
    const RsaMaterial& m = Rsa(1024);
    Made(Sm2PublicKeyTmpl(Sm2(), "box#1", "box"));
    Tmpl tRsaPublic = PublicKeyTmpl(m, "box#2", "box");
    EXPECT_EQ(Create(tRsaPublic), CKR_ATTRIBUTE_TYPE_INVALID);
    // An RSA private key would be typed SM2 in this container.
    Tmpl tRsaPrivate = PrivateKeyTmpl(m, "box#2", "box");
    EXPECT_EQ(Create(tRsaPrivate), CKR_ATTRIBUTE_TYPE_INVALID);

    // A session object in a token container, and a token object in a
    // session container, are refused.
    Made(PrivateKeyTmpl(m, "abc#1"));
    Tmpl tSessionPublic = PublicKeyTmpl(m, "abc#1", "abc", CK_FALSE);
    EXPECT_EQ(Create(tSessionPublic), CKR_TEMPLATE_INCONSISTENT);
    const RsaMaterial& m2 = Rsa(1024, "Other", 1);
    const CK_OBJECT_HANDLE hSessionPub = Made(PublicKeyTmpl(m2, "ses#1", "ses", CK_FALSE));
    EXPECT_EQ(Value(hSessionPub, CKA_TOKEN), Bytes{CK_FALSE});
    Tmpl tTokenPrivate = PrivateKeyTmpl(m2, "ses#1", "ses");
    EXPECT_EQ(Create(tTokenPrivate), CKR_TEMPLATE_INCONSISTENT);
    // The session container has no file; the certificate still pairs there.
    EXPECT_EQ(ContainerFiles().size(), 2u);
    Made(PrivateKeyTmpl(m2, "ses#1", "ses", CK_FALSE));
    Made(CertificateTmpl(m2.certificate, "ses#1", "ses", CK_FALSE));
    EXPECT_EQ(ContainerFiles().size(), 2u);
}

TEST_F(CreateKeysTest, SlotHoldsHalvesOfOneKeyPairOnly)
{
    const RsaMaterial& m = Rsa(1024);
    const RsaMaterial& mOther = Rsa(1024, "Other", 1);
    Made(PrivateKeyTmpl(m, "abc#1"));
    // The slot holds the private key's public half already.
    Tmpl tFind;
    tFind.Class(CKO_PUBLIC_KEY).Text(CKA_ID, "abc#1");
    EXPECT_EQ(FindAll(tFind, 10, m_hRW), Handles{kPub});
    EXPECT_EQ(Value(kPub, CKA_MODULUS), m.n);
    Tmpl tSecond = PrivateKeyTmpl(m, "abc#1");
    EXPECT_EQ(Create(tSecond), CKR_TEMPLATE_INCONSISTENT);
    Tmpl tOtherPublic = PublicKeyTmpl(mOther, "abc#1", "evil");
    EXPECT_EQ(Create(tOtherPublic), CKR_TEMPLATE_INCONSISTENT);
    // The same key again is accepted and takes the template's names.
    EXPECT_EQ(Made(PublicKeyTmpl(m, "abc#1", "abc pub")), kPub);
    EXPECT_EQ(Label(kPub), "abc pub");

    // A public key first: a private key of another modulus is refused.
    Made(PublicKeyTmpl(m, "xyz#2", "xyz"));
    Tmpl tOtherPrivate = PrivateKeyTmpl(mOther, "xyz#2", "xyz");
    EXPECT_EQ(Create(tOtherPrivate), CKR_TEMPLATE_INCONSISTENT);
    Made(PrivateKeyTmpl(m, "xyz#2", "xyz"));
    Made(CertificateTmpl(m.certificate, "xyz#2", "xyz"));
}

TEST_F(CreateKeysTest, PublicExponentIsBigEndian)
{
    const RsaMaterial& m = Rsa(1024);
    ASSERT_EQ(m.e, (Bytes{1, 0, 1}));
    Made(PrivateKeyTmpl(m, "abc#1"));
    // Leading zeros are allowed: 00 01 00 01 is the private key's 65537.
    EXPECT_EQ(Made(PublicKeyTmpl(m, "abc#1").Bytes(CKA_PUBLIC_EXPONENT, {0, 1, 0, 1})), kPub);
    EXPECT_EQ(Value(kPub, CKA_PUBLIC_EXPONENT), (Bytes{1, 0, 1}));
    Made(CertificateTmpl(m.certificate, "abc#1"));

    const CK_OBJECT_HANDLE h = Made(PublicKeyTmpl(m, "three#1").Bytes(CKA_PUBLIC_EXPONENT, {0, 0, 3}));
    EXPECT_EQ(Value(h, CKA_PUBLIC_EXPONENT), (Bytes{3}));
}

TEST_F(CreateKeysTest, RefusedCreationLeavesTheSlotsObjectsAsTheyWere)
{
    const RsaMaterial& m = Rsa(1024);
    const RsaMaterial& mOther = Rsa(1024, "Other", 1);
    MakePair(m, "abc#1");
    Tmpl tCert = CertificateTmpl(mOther.certificate, "abc#1", "evil");
    EXPECT_EQ(Create(tCert), CKR_FUNCTION_FAILED);
    Tmpl tPub = PublicKeyTmpl(mOther, "abc#1", "evil");
    EXPECT_EQ(Create(tPub), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(Label(kCert), "abc");
    EXPECT_EQ(Label(kPub), "abc");
    EXPECT_EQ(Value(kCert, CKA_VALUE), m.certificate);

    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    m_hRW = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    Tmpl t;
    t.Class(CKO_CERTIFICATE).Text(CKA_LABEL, "abc");
    EXPECT_EQ(FindAll(t, 10, m_hRW), Handles{kCert});
    EXPECT_EQ(Label(kCert), "abc");
    EXPECT_EQ(Value(kCert, CKA_VALUE), m.certificate);
}

}  // namespace
