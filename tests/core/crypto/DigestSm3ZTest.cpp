// SM3 over the signer's Z value, checked against OpenSSL's own SM2
// signature digest with the default identity set explicitly.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherOwners.h"
#include "core/crypto/CipherPkeyUtil.h"
#include "core/token/Records.h"
#include "CipherTestTools.h"

namespace {
// The sixteen characters go in without the terminating zero, matching the length 16 given to
// EVP_PKEY_CTX_set1_id.
const char kDefaultId[] = "1234567812345678";

// Deleter so that m_pLibCtx frees the context with OSSL_LIB_CTX_free rather than delete.
struct LibCtxFree {
    void operator()(OSSL_LIB_CTX* p) const { OSSL_LIB_CTX_free(p); }
};
// The core's owners of library objects serve the reference too.
using CipherPkey::PkeyCtxPtr;
using CipherPkey::PkeyPtr;

class DigestSm3ZTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CipherInitialize returns 0 on success, and every test is paired with CipherUninitialize
        // in TearDown.
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        // The reference runs in a context of the test's own.
        m_pLibCtx.reset(OSSL_LIB_CTX_new());
        ASSERT_TRUE(m_pLibCtx);
    }
    void TearDown() override { Cipher::CipherUninitialize(); }

    // Generates SM2 keys until one satisfies the predicate on X || Y.
    PkeyPtr KeyWhere(const std::function<bool(const Bytes&)>& fnWanted, Bytes& vtrXY)
    {
        // About one key in 256 has a zero first byte in a given coordinate. Over 20000 tries the
        // chance of a miss is near (255/256)^20000, about e^-78. A miss returns null, and the
        // caller's ASSERT stops that case.
        for (int i = 0; i < 20000; ++i) {
            PkeyPtr pKey(EVP_PKEY_Q_keygen(m_pLibCtx.get(), nullptr, "SM2"));
            if (!pKey) {
                return nullptr;
            }
            // An uncompressed SM2 point is 65 bytes: the 0x04 prefix, then X and Y of 32 bytes
            // each. Any other form ends the search with null.
            uint8_t byPoint[65] = {0};
            size_t nLen = 0;
            if (EVP_PKEY_get_octet_string_param(pKey.get(), OSSL_PKEY_PARAM_PUB_KEY, byPoint,
                                                sizeof(byPoint), &nLen) != 1 ||
                nLen != 65 || byPoint[0] != 0x04) {
                return nullptr;
            }
            // Dropping the prefix leaves X in bytes 0..31 and Y in bytes 32..63, the layout that
            // CipherDigest splits.
            Bytes vtrCandidate(byPoint + 1, byPoint + 65);
            if (fnWanted(vtrCandidate)) {
                vtrXY = vtrCandidate;
                return pKey;
            }
        }
        return nullptr;
    }

    // OpenSSL's SM2 signature over the message, with the default identity.
    Bytes OpensslSign(EVP_PKEY* pKey, const Bytes& vtrMessage)
    {
        CipherMdCtxPtr pMdCtx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pPkeyCtx = nullptr;  // owned by pMdCtx
        // Signing with SM3 and an explicitly set identity makes OpenSSL hash Z, computed over that
        // identity and the key, ahead of the message.
        if (EVP_DigestSignInit_ex(pMdCtx.get(), &pPkeyCtx, "SM3", m_pLibCtx.get(), nullptr, pKey,
                                  nullptr) != 1 ||
            EVP_PKEY_CTX_set1_id(pPkeyCtx, kDefaultId, 16) != 1) {
            return {};
        }
        size_t nSigLen = 0;
        // The first call, with a null buffer, only reports the largest signature size.
        if (EVP_DigestSign(pMdCtx.get(), nullptr, &nSigLen, vtrMessage.data(), vtrMessage.size()) !=
            1) {
            return {};
        }
        Bytes vtrSig(nSigLen);
        if (EVP_DigestSign(pMdCtx.get(), vtrSig.data(), &nSigLen, vtrMessage.data(),
                           vtrMessage.size()) != 1) {
            return {};
        }
        // The DER-encoded signature can be shorter than that size, so the vector is cut to the
        // length actually written.
        vtrSig.resize(nSigLen);
        return vtrSig;
    }

    // Verifies a signature over a ready digest e.
    bool OpensslVerifyDigest(EVP_PKEY* pKey, const Bytes& vtrSig, const Bytes& vtrE)
    {
        // Verifying over vtrE as given applies no hashing. It therefore succeeds only if vtrE
        // equals the SM3(Z || message) that the signing step computed.
        PkeyCtxPtr pCtx(
            EVP_PKEY_CTX_new_from_pkey(m_pLibCtx.get(), pKey, nullptr));
        return pCtx && EVP_PKEY_verify_init(pCtx.get()) == 1 &&
               EVP_PKEY_verify(pCtx.get(), vtrSig.data(), vtrSig.size(), vtrE.data(),
                               vtrE.size()) == 1;
    }

    // Runs the Cipher digest with X at vtrXY[0] and Y at vtrXY[32]. EXPECT is used instead of
    // ASSERT because ASSERT cannot return from a function that returns a value. A missing digest
    // gives an empty vector, which the caller's size check catches.
    static Bytes CipherDigest(const Bytes& vtrXY, bool bUseZ, const Bytes& vtrMessage)
    {
        void* pCtx = nullptr;
        EXPECT_EQ(Cipher::HashEvpInit(&pCtx, CALG_SM3, vtrXY.data(), vtrXY.data() + 32, bUseZ), 0u);
        EXPECT_EQ(Cipher::HashEvpUpdate(pCtx, CALG_SM3, vtrMessage.data(),
                                        static_cast<long>(vtrMessage.size())),
                  0u);
        uint8_t* pbyDigest = nullptr;
        int nLen = 0;
        EXPECT_EQ(Cipher::HashEvpFinal(pCtx, CALG_SM3, &pbyDigest, nLen), 0u);
        Bytes vtrOut;
        if (pbyDigest != nullptr) {
            vtrOut.assign(pbyDigest, pbyDigest + nLen);
        }
        // HashEvpFinal hands the buffer to the caller, who frees it here with delete[].
        delete[] pbyDigest;
        Cipher::HashEvpDestroy(pCtx, CALG_SM3);
        return vtrOut;
    }

    std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> m_pLibCtx;
};

TEST_F(DigestSm3ZTest, MatchesOpensslForEveryKeyIncludingLeadingZeroCoordinates)
{
    const struct {
        const char* pszName;
        std::function<bool(const Bytes&)> fnWanted;
    } keys[] = {
        {"any key", [](const Bytes&) { return true; }},
        {"X begins with 0x00", [](const Bytes& xy) { return xy[0] == 0x00; }},
        {"Y begins with 0x00", [](const Bytes& xy) { return xy[32] == 0x00; }},
    };
    const Bytes vtrMessage = BytesOf("message digest");
    for (const auto& k : keys) {
        SCOPED_TRACE(k.pszName);
        Bytes vtrXY;
        // Keys with a zero first byte in X or Y check that each coordinate enters Z as all 32
        // bytes. A digest that dropped that leading zero would not verify against OpenSSL's
        // signature.
        PkeyPtr pKey = KeyWhere(k.fnWanted, vtrXY);
        ASSERT_TRUE(pKey);
        const Bytes vtrSig = OpensslSign(pKey.get(), vtrMessage);
        ASSERT_FALSE(vtrSig.empty());

        // With bUseZ set, Z is hashed ahead of the message, so this must equal the digest that
        // OpenSSL signed.
        const Bytes vtrE = CipherDigest(vtrXY, true, vtrMessage);
        ASSERT_EQ(vtrE.size(), 32u);
        EXPECT_TRUE(OpensslVerifyDigest(pKey.get(), vtrSig, vtrE));
        // Control: without Z the digest is plain SM3 and does not verify.
        EXPECT_FALSE(
            OpensslVerifyDigest(pKey.get(), vtrSig, CipherDigest(vtrXY, false, vtrMessage)));
    }
}
}  // namespace
