// Threads of one process in the module at once, as hosts that asked for
// CKF_OS_LOCKING_OK run it: each thread with sessions of its own searching,
// reading, digesting, signing, verifying, encrypting and decrypting, every
// result checked; and the lifecycle racing the calls. Built with
// -DTESSERA_TSAN=ON (make tsan) these runs are the ThreadSanitizer's.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/token/Records.h"
#include "core/token/VendorDefines.h"
#include "support/KeySetWriter.h"
#include "support/ModuleFixture.h"
#include "support/TestBytes.h"
#include "support/TokenFiles.h"

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 12;

CK_C_INITIALIZE_ARGS OsLocking()
{
    return {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
}

class ThreadsTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        WriteKeySet(m_home.BaseFolder(),
                    {{"rsa", KEY_TYPE_RSA, true, true, true}, {"sm2", KEY_TYPE_SM2, true, true, true}}, &m_vtrWritten);
    }

    CK_SESSION_HANDLE Open()
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }

    // Every object of the class with the CKA_ID, in one search.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE h, CK_OBJECT_CLASS ulClass, const std::string& strID)
    {
        std::vector<CK_ATTRIBUTE> vtrTemplate = {{CKA_CLASS, &ulClass, sizeof(ulClass)}};
        if (!strID.empty()) {
            vtrTemplate.push_back({CKA_ID, const_cast<char*>(strID.data()), strID.size()});
        }
        std::vector<CK_OBJECT_HANDLE> vtrFound(16);
        CK_ULONG ulFound = 0;
        EXPECT_EQ(p11->C_FindObjectsInit(h, vtrTemplate.data(), vtrTemplate.size()), CKR_OK);
        EXPECT_EQ(p11->C_FindObjects(h, vtrFound.data(), vtrFound.size(), &ulFound), CKR_OK);
        EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
        vtrFound.resize(ulFound);
        return vtrFound;
    }

    // One thread's work: a secret key of its own, then rounds of
    // searches, attribute reads, secret-key and RSA round trips.
    void Work(int nThread, std::atomic<int>* pnWrong)
    {
        auto fail = [&](const char* pszWhat) {
            ADD_FAILURE() << "thread " << nThread << ": " << pszWhat;
            ++*pnWrong;
        };
        const CK_SESSION_HANDLE h = Open();
        Bytes vtrKey(24);
        for (size_t i = 0; i < vtrKey.size(); ++i) {
            vtrKey[i] = static_cast<uint8_t>(nThread * 31 + i);
        }
        CK_OBJECT_CLASS ulSecret = CKO_SECRET_KEY;
        CK_KEY_TYPE ulDes3 = CKK_DES3;
        CK_BBOOL byTrue = CK_TRUE;
        CK_BBOOL byFalse = CK_FALSE;
        CK_ATTRIBUTE aKey[] = {{CKA_CLASS, &ulSecret, sizeof(ulSecret)}, {CKA_KEY_TYPE, &ulDes3, sizeof(ulDes3)},
                               {CKA_TOKEN, &byFalse, 1},                {CKA_ENCRYPT, &byTrue, 1},
                               {CKA_DECRYPT, &byTrue, 1},               {CKA_VALUE, vtrKey.data(), vtrKey.size()}};
        CK_OBJECT_HANDLE hKey = 0;
        if (p11->C_CreateObject(h, aKey, std::size(aKey), &hKey) != CKR_OK) {
            return fail("C_CreateObject");
        }
        CK_BYTE abyIV[8] = {9, 8, 7, 6, 5, 4, 3, 2};
        CK_MECHANISM stDes3 = {CKM_DES3_CBC, abyIV, sizeof(abyIV)};
        CK_MECHANISM stRsa = {CKM_RSA_PKCS, nullptr, 0};

        for (int r = 0; r < kRounds; ++r) {
            // Searches: the four certificates, and this pair's three objects.
            if (Find(h, CKO_CERTIFICATE, "").size() != 4) fail("certificate search");
            const std::vector<CK_OBJECT_HANDLE> vtrPublic = Find(h, CKO_PUBLIC_KEY, "rsa#2");
            const std::vector<CK_OBJECT_HANDLE> vtrPrivate = Find(h, CKO_PRIVATE_KEY, "rsa#2");
            const std::vector<CK_OBJECT_HANDLE> vtrCert = Find(h, CKO_CERTIFICATE, "rsa#2");
            if (vtrPublic.size() != 1 || vtrPrivate.size() != 1 || vtrCert.size() != 1) {
                return fail("pair search");
            }
            // The certificate's bytes are the ones written.
            Bytes vtrCertValue(4096);
            CK_ATTRIBUTE stValue = {CKA_VALUE, vtrCertValue.data(), vtrCertValue.size()};
            if (p11->C_GetAttributeValue(h, vtrCert[0], &stValue, 1) != CKR_OK) return fail("C_GetAttributeValue");
            vtrCertValue.resize(stValue.ulValueLen);
            if (vtrCertValue != m_vtrWritten[RsaIndex()].stExchange.vtrCertificate) fail("certificate bytes");

            // A message of this thread and round, through DES3-CBC and back.
            Bytes vtrPlain(40 + r);
            for (size_t i = 0; i < vtrPlain.size(); ++i) {
                vtrPlain[i] = static_cast<uint8_t>(nThread + r + i);
            }
            Bytes vtrCipher(vtrPlain.size() + 16);
            CK_ULONG ulCipher = vtrCipher.size();
            if (p11->C_EncryptInit(h, &stDes3, hKey) != CKR_OK ||
                p11->C_Encrypt(h, vtrPlain.data(), vtrPlain.size(), vtrCipher.data(), &ulCipher) != CKR_OK) {
                return fail("DES3 encryption");
            }
            vtrCipher.resize(ulCipher);
            Bytes vtrBack(vtrCipher.size());
            CK_ULONG ulBack = vtrBack.size();
            if (p11->C_DecryptInit(h, &stDes3, hKey) != CKR_OK ||
                p11->C_Decrypt(h, vtrCipher.data(), vtrCipher.size(), vtrBack.data(), &ulBack) != CKR_OK) {
                return fail("DES3 decryption");
            }
            vtrBack.resize(ulBack);
            if (vtrBack != vtrPlain) fail("DES3 round trip");

            // The same message through the RSA exchange pair.
            Bytes vtrRsa(512);
            CK_ULONG ulRsa = vtrRsa.size();
            if (p11->C_EncryptInit(h, &stRsa, vtrPublic[0]) != CKR_OK ||
                p11->C_Encrypt(h, vtrPlain.data(), vtrPlain.size(), vtrRsa.data(), &ulRsa) != CKR_OK) {
                return fail("RSA encryption");
            }
            Bytes vtrRsaBack(512);
            CK_ULONG ulRsaBack = vtrRsaBack.size();
            if (p11->C_DecryptInit(h, &stRsa, vtrPrivate[0]) != CKR_OK ||
                p11->C_Decrypt(h, vtrRsa.data(), ulRsa, vtrRsaBack.data(), &ulRsaBack) != CKR_OK) {
                return fail("RSA decryption");
            }
            vtrRsaBack.resize(ulRsaBack);
            if (vtrRsaBack != vtrPlain) fail("RSA round trip");

            // Its SHA-256, in one part and in two, against OpenSSL's.
            Bytes vtrExpected(32);
            unsigned int nExpected = 0;
            EVP_Digest(vtrPlain.data(), vtrPlain.size(), vtrExpected.data(), &nExpected, EVP_sha256(), nullptr);
            CK_MECHANISM stSha = {CKM_SHA256, nullptr, 0};
            Bytes vtrDigest(32);
            CK_ULONG ulDigest = vtrDigest.size();
            if (p11->C_DigestInit(h, &stSha) != CKR_OK ||
                p11->C_Digest(h, vtrPlain.data(), vtrPlain.size(), vtrDigest.data(), &ulDigest) != CKR_OK ||
                vtrDigest != vtrExpected) {
                fail("C_Digest");
            }
            ulDigest = vtrDigest.size();
            if (p11->C_DigestInit(h, &stSha) != CKR_OK || p11->C_DigestUpdate(h, vtrPlain.data(), 7) != CKR_OK ||
                p11->C_DigestUpdate(h, vtrPlain.data() + 7, vtrPlain.size() - 7) != CKR_OK ||
                p11->C_DigestFinal(h, vtrDigest.data(), &ulDigest) != CKR_OK || vtrDigest != vtrExpected) {
                fail("C_DigestUpdate");
            }

            // Signed with the RSA and the SM2 signature pairs, verified with
            // their public keys; a changed message no longer verifies.
            for (const char* pszID : {"rsa#1", "sm2#1"}) {
                const bool bRsa = pszID[0] == 'r';
                const std::vector<CK_OBJECT_HANDLE> vtrSigner = Find(h, CKO_PRIVATE_KEY, pszID);
                const std::vector<CK_OBJECT_HANDLE> vtrVerifier = Find(h, CKO_PUBLIC_KEY, pszID);
                if (vtrSigner.size() != 1 || vtrVerifier.size() != 1) return fail("signature pair search");
                CK_MECHANISM stSign = {bRsa ? CKM_SHA256_RSA_PKCS : CKM_SM2_SM3_SIGN, nullptr, 0};
                Bytes vtrSignature(512);
                CK_ULONG ulSignature = vtrSignature.size();
                if (p11->C_SignInit(h, &stSign, vtrSigner[0]) != CKR_OK ||
                    p11->C_Sign(h, vtrPlain.data(), vtrPlain.size(), vtrSignature.data(), &ulSignature) != CKR_OK) {
                    return fail("C_Sign");
                }
                if (p11->C_VerifyInit(h, &stSign, vtrVerifier[0]) != CKR_OK ||
                    p11->C_Verify(h, vtrPlain.data(), vtrPlain.size(), vtrSignature.data(), ulSignature) != CKR_OK) {
                    fail("C_Verify");
                }
                Bytes vtrOther = vtrPlain;
                vtrOther[0] ^= 1;
                if (p11->C_VerifyInit(h, &stSign, vtrVerifier[0]) != CKR_OK ||
                    p11->C_Verify(h, vtrOther.data(), vtrOther.size(), vtrSignature.data(), ulSignature) == CKR_OK) {
                    fail("C_Verify of another message");
                }
            }

            Bytes vtrRandom(32);
            if (p11->C_GenerateRandom(h, vtrRandom.data(), vtrRandom.size()) != CKR_OK) fail("C_GenerateRandom");
        }
        if (p11->C_CloseSession(h) != CKR_OK) fail("C_CloseSession");
    }

    size_t RsaIndex() const { return m_vtrWritten[0].stSpec.strName == "rsa" ? 0 : 1; }

    std::vector<WrittenContainer> m_vtrWritten;
};

TEST_F(ThreadsTest, ThreadsWithTheirOwnSessionsGetEveryResultRight)
{
    CK_C_INITIALIZE_ARGS stArgs = OsLocking();
    ASSERT_EQ(p11->C_Initialize(&stArgs), CKR_OK);
    // The login is the slot's: one for every thread's session.
    const CK_SESSION_HANDLE hLogin = Open();
    std::string strPIN(kDefaultPIN);
    ASSERT_EQ(p11->C_Login(hLogin, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(strPIN.data()), strPIN.size()),
              CKR_OK);

    std::atomic<int> nWrong{0};
    std::vector<std::thread> vtrThreads;
    for (int t = 0; t < kThreads; ++t) {
        vtrThreads.emplace_back([this, t, &nWrong] { Work(t, &nWrong); });
    }
    for (std::thread& th : vtrThreads) th.join();
    EXPECT_EQ(nWrong.load(), 0);

    // Every thread's session is closed and the token is as it was.
    CK_TOKEN_INFO stInfo;
    ASSERT_EQ(p11->C_GetTokenInfo(1, &stInfo), CKR_OK);
    EXPECT_EQ(stInfo.ulSessionCount, 1u);
    EXPECT_EQ(Find(hLogin, CKO_PRIVATE_KEY, "").size(), 4u);
}

// C_Initialize and C_Finalize race threads that open sessions, search and
// read: each call answers a code of the state it met and nothing breaks.
TEST_F(ThreadsTest, LifecycleRacingSessionsAndSearches)
{
    constexpr int kCallers = 4;
    constexpr int kCycles = 60;
    std::atomic<bool> bStop{false};
    std::atomic<int> nWrong{0};
    std::atomic<int> nSearched{0};
    // Counts the finalisations: object handles of before one name nothing.
    std::atomic<int> nGeneration{0};
    // Sessions opened since the last finalisation. Session numbers are not
    // used twice within one initialisation, so callers that outrun a
    // starved lifecycle thread may use up all 0xFFFF of them; the token
    // then refuses further sessions with CKR_SLOT_ID_INVALID.
    std::atomic<long> nOpened{0};

    std::vector<std::thread> vtrCallers;
    for (int t = 0; t < kCallers; ++t) {
        vtrCallers.emplace_back([&, t] {
            while (!bStop.load()) {
                CK_SESSION_HANDLE h = 0;
                CK_RV rv = p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
                if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) continue;
                if (rv == CKR_SLOT_ID_INVALID && nOpened.load() + kCallers >= 0xFFFF) continue;
                if (rv != CKR_OK) {
                    ADD_FAILURE() << "C_OpenSession " << std::hex << rv;
                    ++nWrong;
                    continue;
                }
                ++nOpened;
                // From here on a finalisation may come between any two calls.
                const int nGenerationAtOpen = nGeneration.load();
                CK_OBJECT_CLASS ulClass = t % 2 == 0 ? CKO_CERTIFICATE : CKO_PUBLIC_KEY;
                CK_ATTRIBUTE stClass = {CKA_CLASS, &ulClass, sizeof(ulClass)};
                rv = p11->C_FindObjectsInit(h, &stClass, 1);
                CK_OBJECT_HANDLE ahFound[8];
                CK_ULONG ulFound = 0;
                CK_RV rvFind = p11->C_FindObjects(h, ahFound, 8, &ulFound);
                if (rv == CKR_OK && rvFind == CKR_OK) {
                    // After a new C_Initialize the number may name another
                    // thread's new session, and its search: never more than
                    // the four objects of either class.
                    if (ulFound > 4) {
                        ADD_FAILURE() << "found " << ulFound;
                        ++nWrong;
                    }
                    ++nSearched;
                }
                if (rv == CKR_OK && rvFind == CKR_OK && ulFound > 0) {
                    CK_BYTE abyID[64];
                    CK_ATTRIBUTE stID = {CKA_ID, abyID, sizeof(abyID)};
                    rv = p11->C_GetAttributeValue(h, ahFound[0], &stID, 1);
                    if (rv == CKR_OBJECT_HANDLE_INVALID && nGeneration.load() != nGenerationAtOpen) {
                        rv = CKR_OK;
                    }
                    if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED && rv != CKR_SESSION_HANDLE_INVALID) {
                        ADD_FAILURE() << "C_GetAttributeValue " << std::hex << rv;
                        ++nWrong;
                    }
                }
                for (CK_RV rvEach : {rv, rvFind, p11->C_FindObjectsFinal(h), p11->C_CloseSession(h)}) {
                    if (rvEach != CKR_OK && rvEach != CKR_CRYPTOKI_NOT_INITIALIZED &&
                        rvEach != CKR_SESSION_HANDLE_INVALID && rvEach != CKR_SESSION_CLOSED &&
                        rvEach != CKR_OPERATION_ACTIVE) {
                        ADD_FAILURE() << "call answered " << std::hex << rvEach;
                        ++nWrong;
                    }
                }
            }
        });
    }
    std::thread lifecycle([&] {
        for (int c = 0; c < kCycles; ++c) {
            CK_C_INITIALIZE_ARGS stArgs = OsLocking();
            if (p11->C_Initialize(&stArgs) != CKR_OK) ++nWrong;
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (p11->C_Finalize(nullptr) != CKR_OK) ++nWrong;
            nOpened = 0;
            ++nGeneration;
        }
        bStop = true;
    });
    lifecycle.join();
    for (std::thread& th : vtrCallers) th.join();
    EXPECT_EQ(nWrong.load(), 0);
    EXPECT_GT(nSearched.load(), 0);
}

}  // namespace
