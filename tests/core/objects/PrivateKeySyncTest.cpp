// A private key object and its container: saving and reloading its
// attributes, and the component export.
#include <memory>

#include "KeyFixture.h"
#include "core/crypto/Cipher.h"
#include "core/storage/FileSimple.h"

namespace {

// Installed as the write hook so that every file write reports E_FAIL, which makes a save fail
// partway through.
RESULT FailWrites(const char*, const char*) { return E_FAIL; }

// A blob whose pbData is null gives an empty vector whatever its cbData says.
Bytes BlobBytes(const _CRYPTOAPI_BLOB& stBlob)
{
    return stBlob.pbData == nullptr ? Bytes() : Bytes(stBlob.pbData, stBlob.pbData + stBlob.cbData);
}

class PrivateKeySyncTest : public KeyFixture {};

TEST_F(PrivateKeySyncTest, SavedAttributesComeBackAndAFailedSaveChangesNothing)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    StorePair(pContainer, AT_SIGNATURE, MakePair(KEY_TYPE_SM2));
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_SIGNATURE);
    const Bytes vtrLabel = {'k', 'e', 'y'};
    const Bytes vtrID = {0xA1, 0xB2};
    ASSERT_EQ(pKey->SetLabel(vtrLabel.data(), 3), 0u);
    ASSERT_EQ(pKey->SetCKID(vtrID.data(), 2), 0u);
    // The high bits are set on purpose: the reload below expects only OBJ_FLAG_SIGN back, so only
    // the low 32 bits reach the file.
    pKey->m_ulFlags = 0x1234000000000000ULL | OBJ_FLAG_SIGN;

    // Snapshot of the container file taken before the failing save, so the save can be shown to
    // leave it byte for byte as it was.
    const Bytes vtrFile = ReadFile(ContainerPath(pContainer));
    SetWriteFileSimpleHook(FailWrites);
    EXPECT_NE(pKey->SynToContainer(), 0u);
    SetWriteFileSimpleHook(nullptr);
    EXPECT_EQ(ReadFile(ContainerPath(pContainer)), vtrFile);
    // The container's in-memory entry stays unset too, not just the file.
    EXPECT_EQ(pContainer->m_stSigatureKey.pszPriKeyLabel, nullptr);

    ASSERT_EQ(pKey->SynToContainer(), 0u);
    // A second token handle (true) reads everything back from the same container, so the
    // comparison goes through the stored attributes and not through pKey's own fields.
    PrivateKeyHandle stReloaded(true);
    ASSERT_EQ(stReloaded.InitKeyHandle(CALG_SM2_SIGN), 0u);
    stReloaded.m_pContainer = pContainer;
    ASSERT_EQ(stReloaded.SynToKey(), 0u);
    EXPECT_EQ(BlobBytes(stReloaded.m_stLabel), vtrLabel);
    EXPECT_EQ(BlobBytes(stReloaded.m_stCKID), vtrID);
    EXPECT_EQ(stReloaded.m_ulFlags, static_cast<uint64_t>(OBJ_FLAG_SIGN)) << "the file keeps the low half";
    EXPECT_EQ(BlobBytes(stReloaded.m_stEncryptedPrivateKey), BlobBytes(pKey->m_stEncryptedPrivateKey));

    // A session handle (false) is not kept in the container, and its save is refused with
    // CKR_FUNCTION_FAILED.
    PrivateKeyHandle stSession(false);
    ASSERT_EQ(stSession.InitKeyHandle(CALG_SM2_SIGN), 0u);
    stSession.m_pContainer = pContainer;
    EXPECT_EQ(stSession.SynToContainer(), CKR_FUNCTION_FAILED);
}

TEST_F(PrivateKeySyncTest, Sm2ExportHandsOutThreeBlocksOfTheirOwn)
{
    Container* pContainer = NewContainer("sm2", KEY_TYPE_SM2);
    const ClearPair stPair = MakePair(KEY_TYPE_SM2);
    StorePair(pContainer, AT_KEYEXCHANGE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    // The three out-pairs receive X, Y and the private scalar, in that order.
    uint8_t* apby[3] = {};
    int an[3] = {};
    // Joining X and Y must give back the stored public key.
    ASSERT_EQ(pKey->ExportSM2PrivateKey(&apby[0], &an[0], &apby[1], &an[1], &apby[2], &an[2]), 0u);
    Bytes vtrXY(apby[0], apby[0] + an[0]);
    vtrXY.insert(vtrXY.end(), apby[1], apby[1] + an[1]);
    EXPECT_EQ(vtrXY, stPair.pub);
    EXPECT_EQ(Bytes(apby[2], apby[2] + an[2]), stPair.priv);
    // Each block is released on its own, as a caller does.
    for (uint8_t* p : apby) {
        delete[] p;
    }
    uint8_t* pbyN = nullptr;
    int nN = 0;
    // Asking an SM2 key for RSA components is refused with NTE_BAD_KEY.
    EXPECT_EQ(pKey->ExportRSAPrivateKey(&pbyN, &nN, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              NTE_BAD_KEY);
}

TEST_F(PrivateKeySyncTest, RsaExportGivesTheComponents)
{
    Container* pContainer = NewContainer("rsa", KEY_TYPE_RSA);
    const ClearPair stPair = MakePair(KEY_TYPE_RSA, 1);
    StorePair(pContainer, AT_KEYEXCHANGE, stPair);
    PrivateKeyHandle* pKey = AttachKey(pContainer, AT_KEYEXCHANGE);
    uint8_t* pbyN = nullptr;
    int nN = 0;
    uint8_t* pbyD = nullptr;
    int nD = 0;
    // Only the modulus and the last component pair are asked for, and the null pairs in between
    // are accepted.
    ASSERT_EQ(pKey->ExportRSAPrivateKey(&pbyN, &nN, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, &pbyD, &nD),
              0u);
    uint8_t* pbyPublicN = nullptr;
    int nPublicN = 0;
    // The modulus is also read from the public key through Cipher, so the exported N can be
    // checked against it.
    ASSERT_EQ(Cipher::GetRSAPublicKeyParameter(stPair.pub.data(), static_cast<int>(stPair.pub.size()), 1, &pbyPublicN,
                                               &nPublicN),
              0u);
    EXPECT_EQ(Bytes(pbyN, pbyN + nN), Bytes(pbyPublicN, pbyPublicN + nPublicN));
    // The private component is only checked for length (more than 200 bytes), not for its value.
    EXPECT_GT(nD, 200);
    delete[] pbyN;
    delete[] pbyD;
    delete[] pbyPublicN;
}

}  // namespace
