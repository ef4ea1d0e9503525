// The private key a signature opened stays with its key object while the
// login lasts, and no longer: a pair unwrapped into the object signs with
// the new key at once, and a logout ends the use of the old one.
#include "ObjectEntryFixture.h"

namespace {

class HeldKeyTest : public ObjectEntryFixture {
protected:
    // Signs with SM2 over Z and verifies with the public key object.
    CK_RV SignAndVerify(CK_OBJECT_HANDLE hPrivate, CK_OBJECT_HANDLE hPublic)
    {
        const unsigned char byWithZ = 1;
        CK_MECHANISM mech = {CKM_SM2_SM3_SIGN, const_cast<unsigned char*>(&byWithZ), 1};
        Bytes vtrData = BytesOf("held key data");
        Bytes vtrSignature(80);
        CK_ULONG ulLen = vtrSignature.size();
        CK_RV rv = p11->C_SignInit(m_hRW, &mech, hPrivate);
        if (rv == CKR_OK) {
            rv = p11->C_Sign(m_hRW, vtrData.data(), vtrData.size(), vtrSignature.data(), &ulLen);
        }
        if (rv != CKR_OK) {
            return rv;
        }
        rv = p11->C_VerifyInit(m_hRW, &mech, hPublic);
        return rv != CKR_OK ? rv : p11->C_Verify(m_hRW, vtrData.data(), vtrData.size(), vtrSignature.data(), ulLen);
    }
    Bytes PublicPoint(CK_OBJECT_HANDLE hPublic)
    {
        Bytes vtrPoint = Value(hPublic, CKA_SM2_X);
        const Bytes vtrY = Value(hPublic, CKA_SM2_Y);
        vtrPoint.insert(vtrPoint.end(), vtrY.begin(), vtrY.end());
        return vtrPoint;
    }
};

TEST_F(HeldKeyTest, AnUnwrapIntoTheKeyAndALogoutEndItsOpenedKey)
{
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    GeneratePair(CKK_SM2, "held#2", &hPublic, &hPrivate);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(SignAndVerify(hPrivate, hPublic), CKR_OK);

    const TestPair stNew = NewSm2Pair();
    Tmpl t;
    t.Class(CKO_PRIVATE_KEY).Bool(CKA_TOKEN, CK_TRUE).Bool(CKA_PRIVATE, CK_TRUE).Bool(CKA_DECRYPT, CK_TRUE);
    t.Bool(CKA_SIGN, CK_TRUE);
    t.Text(CKA_ID, "held#2").Text(CKA_LABEL, "gen");
    CK_OBJECT_HANDLE hKey = 0;
    ASSERT_EQ(Unwrap(CKM_SM2_CRYPT, Sm2Envelope(PublicPoint(hPublic), Sm2Plain(stNew)), t, &hKey), CKR_OK);
    ASSERT_EQ(hKey, hPrivate);
    ASSERT_EQ(PublicPoint(hPublic), stNew.vtrPublic);
    // Signed with the old key, this would not verify under the new one.
    EXPECT_EQ(SignAndVerify(hPrivate, hPublic), CKR_OK);

    ASSERT_EQ(p11->C_Logout(m_hRW), CKR_OK);
    EXPECT_EQ(SignAndVerify(hPrivate, hPublic), CKR_USER_NOT_LOGGED_IN);
    LogIn(m_hRW);
    EXPECT_EQ(SignAndVerify(hPrivate, hPublic), CKR_OK);
}

}  // namespace
