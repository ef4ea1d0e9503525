// The certificate object: import next to the matching public key only, the
// container left as it was on every failure, writing, export, and the
// certificate helpers with their match test.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/crypto/CipherTestTools.h"
#include "support/ScopedTimeZone.h"
#include "support/TestBytes.h"
#include "core/storage/ContainerTestTools.h"
#include "core/crypto/Cipher.h"
#include "core/objects/CertificateHandle.h"
#include "core/storage/Container.h"
#include "core/storage/FileSimple.h"
#include "core/token/Records.h"

namespace {

// Installed through SetWriteFileSimpleHook so that every save fails with E_FAIL and the rollback
// paths run.
RESULT FailingWrite(const char*, const char*)
{
    return E_FAIL;
}

// Turns bytes into the string form that Read and OnDisk return, so the two compare directly.
std::string AsString(const Bytes& vtrData)
{
    return std::string(vtrData.begin(), vtrData.end());
}


// The certificates are built once per suite and shared, read only, by all tests. ContainerFixture
// gives each test its own container file.
class CertificateHandleTest : public ContainerFixture {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(Cipher::CipherInitialize(), 0u);
        // Created before any key step, so s_pShop is null only when CipherInitialize failed.
        // TearDownTestSuite deletes it.
        s_pShop = new CertWorkshop();
        const CertWorkshop& shop = *s_pShop;
        ASSERT_TRUE(shop.Key("sm2", "SM2"));
        ASSERT_TRUE(shop.Key("sm2b", "SM2"));
        ASSERT_TRUE(shop.Key("rsa", "RSA"));
        // HelpersAndLocalTimes reads back serial 0x9A as the text 9A, and reads this four-part
        // subject as a DN in reverse order.
        ASSERT_TRUE(shop.SelfSigned("sm2", "sm2",
                                    "-sm3 -subj '/C=CN/O=Example/OU=Unit/CN=Alice' -addext keyUsage=digitalSignature "
                                    "-set_serial 0x9A"));
        // Same serial as sm2 but a different key and CN, so matching by serial succeeds and
        // matching by CN or by bytes fails.
        ASSERT_TRUE(shop.SelfSigned("sm2b", "sm2b", "-sm3 -subj '/CN=Other' -set_serial 0x9A"));
        ASSERT_TRUE(shop.SelfSigned("rsa", "rsa",
                                    "-sha256 -subj '/CN=Rsa' -addext keyUsage=keyEncipherment -set_serial 1"));
        // These two differ only in the case of O and CN, and they are signed by different keys.
        ASSERT_TRUE(shop.SelfSigned("alice_lower", "sm2", "-sm3 -subj '/O=Example/CN=alice' -set_serial 2"));
        ASSERT_TRUE(shop.SelfSigned("alice_upper", "sm2b", "-sm3 -subj '/O=EXAMPLE/CN=ALICE' -set_serial 3"));
        // A single CN whose value contains the text ", O=Example", set against the two-entry
        // subject built after it with the same serial.
        ASSERT_TRUE(shop.SelfSigned("bob_one_entry", "sm2", "-sm3 -subj '/CN=Bob, O=Example' -set_serial 4"));
        ASSERT_TRUE(shop.SelfSigned("bob_two_entries", "sm2b", "-sm3 -subj '/O=Example/CN=Bob' -set_serial 4"));
        // The same CN written with the upper-case and lower-case forms of a non-ASCII letter,
        // stored as UTF-8.
        ASSERT_TRUE(shop.SelfSigned("umlaut_upper", "sm2", "-sm3 -utf8 -subj '/CN=Ä' -set_serial 5"));
        ASSERT_TRUE(shop.SelfSigned("umlaut_lower", "sm2", "-sm3 -utf8 -subj '/CN=ä' -set_serial 5"));
        std::string strRsaPub;
        // The RSA key's public part as PKCS#1 DER, the form written as an RSA container's public
        // key.
        ASSERT_TRUE(RunShell("openssl rsa -in '" + shop.Path("rsa.key") + "' -RSAPublicKey_out -outform DER 2>/dev/null",
                             &strRsaPub));
        s_vtrRsaPub = Bytes(strRsaPub.begin(), strRsaPub.end());
    }
    static void TearDownTestSuite()
    {
        delete s_pShop;
        s_pShop = nullptr;
    }
    void SetUp() override
    {
        // Fails every test when the suite setup stopped at CipherInitialize, before the workshop
        // was created.
        ASSERT_NE(s_pShop, nullptr);
        ContainerFixture::SetUp();
    }
    void TearDown() override
    {
        // Cleared here as well, so a test that stops between setting and clearing the failing hook
        // does not break the next test.
        SetWriteFileSimpleHook(nullptr);
        ContainerFixture::TearDown();
    }

    // A saved token container "abc" of the algorithm whose pair of nKeySpec
    // holds vtrPublicKey (none when empty).
    std::unique_ptr<Container> MakeContainer(uint64_t uAlgorithm, int nKeySpec, const Bytes& vtrPublicKey)
    {
        auto pContainer = std::make_unique<Container>("T", "abc", false, true, uAlgorithm);
        const std::string strKey = AsString(vtrPublicKey);
        // A final argument of true saves to the file at once. FailedSaveIsRolledBack uses false
        // for a write that stays pending until the next save.
        EXPECT_EQ(Write(*pContainer, nKeySpec, strKey, KEYINFOID_PUBLICKEY, true), 0u);
        // This label is saved in every case, so the file exists even when vtrPublicKey is empty.
        EXPECT_EQ(Write(*pContainer, AT_KEYEXCHANGE, "x", KEYINFOID_PUBLICKEY_LABEL, true), 0u);
        return pContainer;
    }
    // InitCertificate sets the key spec and key type from uType. The object only points at the
    // container, so the caller must keep the container alive for as long as the object uses it.
    static std::unique_ptr<CertificateHandle> CertFor(Container* pContainer, uint32_t uType, bool bIsToken = true)
    {
        auto pCert = std::make_unique<CertificateHandle>(bIsToken);
        EXPECT_EQ(pCert->InitCertificate(uType), 0u);
        pCert->m_pContainer = pContainer;
        return pCert;
    }
    // A field of the file as a fresh object reads it.
    std::string OnDisk(int nKeySpec, int nType)
    {
        // A second Container with the same names reads the file from scratch, so only saved fields
        // show. A parse failure gives a marker that matches no expected value.
        Container container("T", "abc", false, true, 0);
        return container.ParseContainerFile(nullptr) == 0 ? Read(container, nKeySpec, nType) : "<unreadable>";
    }
    static Bytes Sm2Pub(const std::string& strName) { return s_pShop->Sm2PublicKey(strName); }

    static CertWorkshop* s_pShop;
    static Bytes s_vtrRsaPub;
};

CertWorkshop* CertificateHandleTest::s_pShop = nullptr;
Bytes CertificateHandleTest::s_vtrRsaPub;

}  // namespace

TEST_F(CertificateHandleTest, FreshObjectAndAlgorithmIds)
{
    CertificateHandle cert(true);
    EXPECT_EQ(cert.m_ulObjectClass, 1u);
    EXPECT_FALSE(cert.bIsValid());
    unsigned char* pby = nullptr;
    int nSize = 0;
    // An object that has no data yet has nothing to hand out.
    EXPECT_EQ(cert.GetData(&pby, &nSize), E_FAIL);
    EXPECT_EQ(cert.GetData(nullptr, &nSize), ERROR_INVALID_PARAMETER);

    struct Row {
        uint32_t uType;
        uint32_t uKeySpec;
        int nKeyType;
    };
    // The small ids 1 and 2 give the same spec and key type as the RSA exchange and signature ids.
    const Row kRows[] = {
        {1, AT_KEYEXCHANGE, KEY_TYPE_RSA},          {CALG_RSA_KEYX, AT_KEYEXCHANGE, KEY_TYPE_RSA},
        {2, AT_SIGNATURE, KEY_TYPE_RSA},            {CALG_RSA_SIGN, AT_SIGNATURE, KEY_TYPE_RSA},
        {CALG_SM2_SIGN, AT_SIGNATURE, KEY_TYPE_SM2}, {CALG_SM2_KEYX, AT_KEYEXCHANGE, KEY_TYPE_SM2},
    };
    for (const Row& row : kRows) {
        CertificateHandle one(false);
        EXPECT_EQ(one.InitCertificate(row.uType), 0u);
        EXPECT_EQ(one.m_uKeySpec, row.uKeySpec);
        EXPECT_EQ(one.m_nKeyType, row.nKeyType);
        // An unknown id leaves both as they were.
        EXPECT_EQ(one.InitCertificate(3), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(one.m_uKeySpec, row.uKeySpec);
    }

    const Bytes vtrData = {1, 2, 3};
    EXPECT_EQ(cert.SetData(nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(cert.SetData(vtrData.data(), 0), ERROR_INVALID_PARAMETER);
    // Cut to 32 bits, this length would read as 3. It must be refused rather than stored as three
    // bytes.
    EXPECT_EQ(cert.SetData(vtrData.data(), (1L << 32) + 3), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(cert.SetData(vtrData.data(), 3), 0u);
    ASSERT_EQ(cert.GetData(&pby, &nSize), 0u);
    // GetData hands out a copy, which the caller frees with delete[].
    EXPECT_EQ(Bytes(pby, pby + nSize), vtrData);
    delete[] pby;
}

// Import stores exactly the certificate's DER, whether it came as PEM or
// with bytes after it, and keeps a copy in the object.
TEST_F(CertificateHandleTest, ImportStoresTheDerOfTheCertificate)
{
    auto pContainer = MakeContainer(KEY_TYPE_SM2, AT_SIGNATURE, Sm2Pub("sm2"));
    auto pCert = CertFor(pContainer.get(), CALG_SM2_SIGN);
    const Bytes vtrPem = s_pShop->Pem("sm2");
    ASSERT_EQ(pCert->ImportCertificate(vtrPem.data(), static_cast<long>(vtrPem.size())), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE), AsString(s_pShop->Der("sm2")));
    unsigned char* pby = nullptr;
    int nSize = 0;
    ASSERT_EQ(pCert->GetData(&pby, &nSize), 0u);
    EXPECT_EQ(Bytes(pby, pby + nSize), s_pShop->Der("sm2"));
    delete[] pby;
    // The container's check for the signature pair passes once the certificate is saved. It fails
    // again after the failed save in FailedSaveIsRolledBack.
    EXPECT_TRUE(pContainer->bIsValid(1, AT_SIGNATURE));

    // RSA, exchange pair, DER followed by other bytes.
    pContainer.reset();
    // Starting the second case with no file means nothing from the SM2 container carries over.
    std::filesystem::remove(AbcPath());
    pContainer = MakeContainer(KEY_TYPE_RSA, AT_KEYEXCHANGE, s_vtrRsaPub);
    pCert = CertFor(pContainer.get(), CALG_RSA_KEYX);
    Bytes vtrPadded = s_pShop->Der("rsa");
    // Three bytes follow the DER, and the stored value must end where the certificate's own
    // encoding ends.
    vtrPadded.insert(vtrPadded.end(), {0x00, 0x30, 0x00});
    ASSERT_EQ(pCert->ImportCertificate(vtrPadded.data(), static_cast<long>(vtrPadded.size())), 0u);
    EXPECT_EQ(OnDisk(AT_KEYEXCHANGE, KEYINFOID_CERTIFICATE), AsString(s_pShop->Der("rsa")));
}

// A certificate never enters a container without its public key, and a
// refused import changes neither the file nor the object.
TEST_F(CertificateHandleTest, ImportRefusedLeavesFileAndObjectUnchanged)
{
    const Bytes vtrOther = s_pShop->Der("sm2b");
    const Bytes vtrOld = {9, 9};
    struct Row {
        const char* pszWhat;
        uint64_t uAlgorithm;
        uint32_t uType;
        Bytes vtrContainerKey;
        Bytes vtrCert;
        RESULT ulExpected;
    };
    // MakeContainer below always writes the key into the signature pair. The CALG_SM2_KEYX row
    // therefore finds its own exchange pair holding only a label.
    const Row kRows[] = {
        {"another key", KEY_TYPE_SM2, CALG_SM2_SIGN, Sm2Pub("sm2"), vtrOther, NTE_BAD_DATA},
        {"empty pair", KEY_TYPE_SM2, CALG_SM2_SIGN, Bytes(), s_pShop->Der("sm2"), NTE_BAD_DATA},
        {"key in the other pair", KEY_TYPE_SM2, CALG_SM2_KEYX, Sm2Pub("sm2"), s_pShop->Der("sm2"), NTE_BAD_DATA},
        {"RSA certificate, SM2 object", KEY_TYPE_SM2, CALG_SM2_SIGN, Sm2Pub("sm2"), s_pShop->Der("rsa"), NTE_FAIL},
        {"SM2 certificate, RSA object", KEY_TYPE_RSA, CALG_RSA_SIGN, s_vtrRsaPub, s_pShop->Der("sm2"), NTE_BAD_KEY},
        {"not a certificate", KEY_TYPE_SM2, CALG_SM2_SIGN, Sm2Pub("sm2"), BytesOf("junk"), E_FAIL},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.pszWhat);
        std::filesystem::remove(AbcPath());
        auto pContainer = MakeContainer(row.uAlgorithm, AT_SIGNATURE, row.vtrContainerKey);
        auto pCert = CertFor(pContainer.get(), row.uType);
        // Gives the object two bytes of earlier data, so a refused import can be seen to keep
        // them.
        ASSERT_EQ(pCert->SetData(vtrOld.data(), 2), 0u);
        // The raw file is captured before the call and compared byte for byte after it.
        const std::string strBefore = StorageFixture::ReadRaw(AbcPath());
        EXPECT_EQ(pCert->ImportCertificate(row.vtrCert.data(), static_cast<long>(row.vtrCert.size())),
                  row.ulExpected);
        EXPECT_EQ(StorageFixture::ReadRaw(AbcPath()), strBefore);
        EXPECT_EQ(pCert->m_stCertificate.cbData, 2u);
    }

    auto pContainer = MakeContainer(KEY_TYPE_SM2, AT_SIGNATURE, Sm2Pub("sm2"));
    const Bytes vtrCert = s_pShop->Der("sm2");
    // Built without InitCertificate, so the key spec is still unset and the key type is set by
    // hand.
    CertificateHandle noSpec(true);
    noSpec.m_pContainer = pContainer.get();
    noSpec.m_nKeyType = KEY_TYPE_SM2;
    // Without a key spec the result is NTE_BAD_TYPE. With a spec but key type 3, it is
    // NTE_BAD_ALGID.
    EXPECT_EQ(noSpec.ImportCertificate(vtrCert.data(), static_cast<long>(vtrCert.size())), NTE_BAD_TYPE);
    noSpec.m_uKeySpec = AT_SIGNATURE;
    noSpec.m_nKeyType = 3;
    EXPECT_EQ(noSpec.ImportCertificate(vtrCert.data(), static_cast<long>(vtrCert.size())), NTE_BAD_ALGID);
    // Null data and a zero length are argument errors even on this object.
    EXPECT_EQ(noSpec.ImportCertificate(nullptr, 10), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(noSpec.ImportCertificate(vtrCert.data(), 0), ERROR_INVALID_PARAMETER);
}

// A failed saving write leaves nothing behind: not in memory, and not for
// the next save of another field to put on disk. Writes made before the
// call stay pending.
TEST_F(CertificateHandleTest, FailedSaveIsRolledBack)
{
    auto pContainer = MakeContainer(KEY_TYPE_SM2, AT_SIGNATURE, Sm2Pub("sm2"));
    const Bytes vtrCert = s_pShop->Der("sm2");

    // Import.
    auto pCert = CertFor(pContainer.get(), CALG_SM2_SIGN);
    // A write left unsaved before the import. It must survive the import's rollback and reach disk
    // with the next save.
    ASSERT_EQ(Write(*pContainer, AT_KEYEXCHANGE, "pending", KEYINFOID_PRIVATEKEY_LABEL, false), 0u);
    SetWriteFileSimpleHook(&FailingWrite);
    EXPECT_NE(pCert->ImportCertificate(vtrCert.data(), static_cast<long>(vtrCert.size())), 0u);
    SetWriteFileSimpleHook(nullptr);
    // The failed import kept no copy in the object and marked nothing valid in the container.
    EXPECT_FALSE(pCert->bIsValid());
    EXPECT_FALSE(pContainer->bIsValid(1, AT_SIGNATURE));
    // This save writes everything pending, so a certificate left in memory by the failed import
    // would show up on disk now.
    ASSERT_EQ(Write(*pContainer, AT_KEYEXCHANGE, "later", KEYINFOID_PUBLICKEY_LABEL, true), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE), "");
    // Labels are stored with a trailing zero byte, which makes eight bytes for pending.
    EXPECT_EQ(OnDisk(AT_KEYEXCHANGE, KEYINFOID_PRIVATEKEY_LABEL), std::string("pending\0", 8));

    // Writing the whole object: flag word, label and CKA_ID go back too.
    ASSERT_EQ(pCert->SetData(vtrCert.data(), static_cast<long>(vtrCert.size())), 0u);
    ASSERT_EQ(pCert->SetLabel(BytesOf("label").data(), 5), 0u);
    ASSERT_EQ(pCert->SetCKID(BytesOf("id").data(), 2), 0u);
    // A non-zero flag word, so its rollback to zero can be seen on disk.
    pCert->m_ulFlags = 0x8;
    SetWriteFileSimpleHook(&FailingWrite);
    EXPECT_NE(pCert->SynToContainer(), 0u);
    SetWriteFileSimpleHook(nullptr);
    // The in-memory label reads as it did before the call, not as label.
    EXPECT_EQ(Read(*pContainer, AT_SIGNATURE, KEYINFOID_CERTIFICATE_LABEL), "<untouched>");
    EXPECT_FALSE(pContainer->bIsValid(1, AT_SIGNATURE));
    ASSERT_EQ(Write(*pContainer, AT_KEYEXCHANGE, "again", KEYINFOID_PUBLICKEY_LABEL, true), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE), "");
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_LABEL), "<untouched>");
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_CKID), "");
    // The flag word on disk is four little-endian bytes, rolled back to 0 rather than 8.
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_FLAG), Le32(0));
}

// Writing the object saves its four fields; session objects are refused; a
// label with a zero byte is refused when set.
TEST_F(CertificateHandleTest, SynToContainerSavesAllFourFields)
{
    auto pContainer = MakeContainer(KEY_TYPE_SM2, AT_SIGNATURE, Sm2Pub("sm2"));
    const Bytes vtrCert = s_pShop->Der("sm2");
    auto pCert = CertFor(pContainer.get(), CALG_SM2_SIGN);
    ASSERT_EQ(pCert->SetData(vtrCert.data(), static_cast<long>(vtrCert.size())), 0u);
    ASSERT_EQ(pCert->SetLabel(BytesOf("my cert").data(), 7), 0u);
    // A CKA_ID may hold a zero byte; the label set after it may not.
    const std::string strId("\x01\x00\x02", 3);
    ASSERT_EQ(pCert->SetCKID(Ptr(strId), 3), 0u);
    EXPECT_EQ(pCert->SetLabel(Ptr(std::string("ab\0cd", 5)), 5), ERROR_INVALID_PARAMETER);
    // The refused label left the earlier one in place.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pCert->m_stLabel.pbData), pCert->m_stLabel.cbData), "my cert");
    // Only the low 32 bits reach the file: 0x100040008 becomes 0x40008, stored as four
    // little-endian bytes.
    pCert->m_ulFlags = 0x100040008ull;
    ASSERT_EQ(pCert->SynToContainer(), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE), AsString(vtrCert));
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_LABEL), std::string("my cert\0", 8));
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_CKID), strId);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE_FLAG), Le32(0x40008));

    auto pSession = CertFor(pContainer.get(), CALG_SM2_SIGN, false);
    // Objects made with bIsToken false are session objects and cannot be written to the container.
    EXPECT_EQ(pSession->SynToContainer(), CKR_FUNCTION_FAILED);
}

// Export hands out the container's certificate as DER and as Base64 text;
// the text imports back to the same DER.
TEST_F(CertificateHandleTest, ExportAndBase64RoundTrip)
{
    auto pContainer = MakeContainer(KEY_TYPE_SM2, AT_SIGNATURE, Sm2Pub("sm2"));
    auto pEmpty = CertFor(pContainer.get(), CALG_SM2_SIGN);
    unsigned char* pby = nullptr;
    int nSize = 0;
    // The container has no certificate yet, and export reports that as an argument error.
    EXPECT_EQ(pEmpty->ExportCertificate(&pby, &nSize), ERROR_INVALID_PARAMETER);

    const Bytes vtrCert = s_pShop->Der("sm2");
    auto pCert = CertFor(pContainer.get(), CALG_SM2_SIGN);
    ASSERT_EQ(pCert->ImportCertificate(vtrCert.data(), static_cast<long>(vtrCert.size())), 0u);
    // A separate object, so the export reads the container rather than the importer's copy.
    // Afterwards the reader holds the data and counts as valid.
    auto pReader = CertFor(pContainer.get(), CALG_SM2_SIGN);
    ASSERT_EQ(pReader->ExportCertificate(&pby, &nSize), 0u);
    EXPECT_EQ(Bytes(pby, pby + nSize), vtrCert);
    delete[] pby;
    EXPECT_TRUE(pReader->bIsValid());
    char* pszText = nullptr;
    ASSERT_EQ(pReader->ExportBase64Certificate(&pszText, &nSize), 0u);
    const std::string strText = TakeText(pszText);
    EXPECT_EQ(static_cast<int>(strText.size()), nSize);
    // The Base64 text is broken into lines that end in CR LF.
    EXPECT_NE(strText.find("\r\n"), std::string::npos);

    pContainer.reset();
    std::filesystem::remove(AbcPath());
    // A new file, so any DER found afterwards can only come from the Base64 import.
    pContainer = MakeContainer(KEY_TYPE_SM2, AT_SIGNATURE, Sm2Pub("sm2"));
    auto pImporter = CertFor(pContainer.get(), CALG_SM2_SIGN);
    ASSERT_EQ(pImporter->ImportBase64Certificate(strText.c_str(), static_cast<long>(strText.size())), 0u);
    EXPECT_EQ(OnDisk(AT_SIGNATURE, KEYINFOID_CERTIFICATE), AsString(vtrCert));
    EXPECT_EQ(pImporter->ImportBase64Certificate(nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pImporter->ImportBase64Certificate("AAAA", 0), ERROR_INVALID_PARAMETER);
}

// The helpers check their arguments and pass the certificate functions'
// results on; validity comes as local time.
TEST_F(CertificateHandleTest, HelpersAndLocalTimes)
{
    const Bytes vtrSm2 = s_pShop->Der("sm2");
    // RSA is given as PEM and SM2 as DER, so the helpers are exercised with both encodings.
    const Bytes vtrRsa = s_pShop->Pem("rsa");
    const long nSm2 = static_cast<long>(vtrSm2.size());
    const long nRsa = static_cast<long>(vtrRsa.size());
    int nValue = 0;
    bool bIsRsa = false;
    char* psz = nullptr;
    ASSERT_EQ(CertificateHandle::GetRSACertKeyBitSize(vtrRsa.data(), nRsa, &nValue), 0u);
    EXPECT_EQ(nValue, 2048);
    ASSERT_EQ(CertificateHandle::CheckCertTypeIsRSA(vtrRsa.data(), nRsa, &bIsRsa), 0u);
    EXPECT_TRUE(bIsRsa);
    ASSERT_EQ(CertificateHandle::CheckCertTypeIsRSA(vtrSm2.data(), nSm2, &bIsRsa), 0u);
    EXPECT_FALSE(bIsRsa);
    ASSERT_EQ(CertificateHandle::GetCertUsage(vtrRsa.data(), nRsa, &nValue), 0u);
    // The RSA certificate's keyUsage is keyEncipherment only, which maps to AT_KEYEXCHANGE.
    EXPECT_EQ(nValue, AT_KEYEXCHANGE);
    ASSERT_EQ(CertificateHandle::GetCertSubjectDN(vtrSm2.data(), nSm2, &psz, &nValue), 0u);
    // The DN lists the entries from CN back to C, the reverse of the order given at suite setup.
    EXPECT_EQ(TakeText(psz), "CN=Alice, OU=Unit, O=Example, C=CN");
    ASSERT_EQ(CertificateHandle::GetCertSerialNumber(vtrSm2.data(), nSm2, &psz), 0u);
    EXPECT_EQ(TakeText(psz), "9A");
    // An SM2 certificate has no RSA key size to report.
    EXPECT_EQ(CertificateHandle::GetRSACertKeyBitSize(vtrSm2.data(), nSm2, &nValue), NTE_BAD_KEY);
    // Reset so that the check below shows none of the refused calls writes the output.
    psz = nullptr;

    EXPECT_EQ(CertificateHandle::GetCertSubjectCN(nullptr, nSm2, &psz, &nValue), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertificateHandle::GetCertIssuerDN(vtrSm2.data(), 0, &psz, &nValue), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertificateHandle::GetCertNotAfter(vtrSm2.data(), nSm2, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertificateHandle::GetASN1SubjectFromCert(vtrSm2.data(), nSm2, nullptr, &nValue),
              ERROR_INVALID_PARAMETER);
    // A negative length is refused before anything is read.
    EXPECT_EQ(CertificateHandle::GetPublicKeyFromCert(KEY_TYPE_SM2, vtrSm2.data(), -5, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(psz, nullptr);

    CertSpec spec;
    spec.vtrSubject = {{"CN", "Times"}};
    spec.strNotBefore = "20240701120000Z";
    spec.strNotAfter = "20300101000000Z";
    const Bytes vtrTimes = BuildCert(spec);
    ASSERT_FALSE(vtrTimes.empty());
    {
        // POSIX CST-8 is eight hours ahead of UTC, so 2030-01-01 00:00:00Z reads as 08:00:00 the
        // same day.
        ScopedTimeZone zone("CST-8");
        ASSERT_EQ(CertificateHandle::GetCertNotAfter(vtrTimes.data(), static_cast<long>(vtrTimes.size()), &psz), 0u);
        EXPECT_EQ(TakeText(psz), "2030-01-01,08:00:00");
    }
    {
        // July falls in daylight time, UTC-4, so 12:00Z reads as 08:00. 1 January is standard
        // time, UTC-5, so midnight UTC reads as 19:00 the evening before.
        ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
        ASSERT_EQ(CertificateHandle::GetCertNotBefore(vtrTimes.data(), static_cast<long>(vtrTimes.size()), &psz),
                  0u);
        EXPECT_EQ(TakeText(psz), "2024-07-01,08:00:00");
        ASSERT_EQ(CertificateHandle::GetCertNotAfter(vtrTimes.data(), static_cast<long>(vtrTimes.size()), &psz), 0u);
        EXPECT_EQ(TakeText(psz), "2029-12-31,19:00:00");
    }
}

// Matching by CN, subject, serial number and bytes.
TEST_F(CertificateHandleTest, CheckCertIsMatch)
{
    // nKind selects the comparison: 0 by CN, 1 by subject, 2 by serial number and 3 by bytes,
    // going by the rows below and the CN check at the end.
    struct Row {
        const char* pszSrc;
        const char* pszDst;
        int nKind;
        bool bCaseInsensitive;
        RESULT ulExpected;
    };
    const Row kRows[] = {
        {"alice_lower", "alice_upper", 0, true, 0},
        {"alice_lower", "alice_upper", 0, false, E_FAIL},
        {"alice_lower", "alice_upper", 1, true, 0},
        {"alice_lower", "alice_upper", 1, false, E_FAIL},
        // One entry "CN=Bob, O=Example" is not O=Example plus CN=Bob,
        // though both read the same as text.
        {"bob_one_entry", "bob_two_entries", 1, true, E_FAIL},
        {"bob_one_entry", "bob_two_entries", 1, false, E_FAIL},
        {"bob_one_entry", "bob_one_entry", 1, false, 0},
        // Only ASCII letters fold.
        {"umlaut_upper", "umlaut_lower", 0, true, E_FAIL},
        {"umlaut_upper", "umlaut_lower", 1, true, E_FAIL},
        {"sm2", "sm2b", 2, false, 0},
        {"sm2", "rsa", 2, true, E_FAIL},
        {"sm2", "sm2b", 3, false, E_FAIL},
        {"sm2", "sm2", 3, false, 0},
        {"sm2", "sm2", 7, false, 0},
        {"sm2b", "sm2", 0, false, E_FAIL},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.pszSrc) + " / " + row.pszDst + " kind " + std::to_string(row.nKind));
        const Bytes vtrSrc = s_pShop->Der(row.pszSrc);
        const Bytes vtrDst = s_pShop->Pem(row.pszDst);
        const Bytes vtrDstDer = s_pShop->Der(row.pszDst);
        // Kinds 0 to 2 read the certificates, so PEM and DER compare alike.
        const Bytes& vtrDstUsed = row.nKind <= 2 ? vtrDst : vtrDstDer;
        EXPECT_EQ(CertificateHandle::CheckCertIsMatch(vtrSrc.data(), static_cast<long>(vtrSrc.size()),
                                                      vtrDstUsed.data(), static_cast<long>(vtrDstUsed.size()),
                                                      row.nKind, row.bCaseInsensitive),
                  row.ulExpected);
    }
    const Bytes vtrCert = s_pShop->Der("sm2");
    const long n = static_cast<long>(vtrCert.size());
    EXPECT_EQ(CertificateHandle::CheckCertIsMatch(nullptr, n, vtrCert.data(), n, 0, false), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertificateHandle::CheckCertIsMatch(vtrCert.data(), 0, vtrCert.data(), n, 0, false),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertificateHandle::CheckCertIsMatch(vtrCert.data(), n, nullptr, n, 0, false), ERROR_INVALID_PARAMETER);
    // A negative length is refused for the byte comparison too, even though that comparison reads
    // no certificate.
    EXPECT_EQ(CertificateHandle::CheckCertIsMatch(vtrCert.data(), n, vtrCert.data(), -1, 3, false),
              ERROR_INVALID_PARAMETER);
    // A certificate without a CN cannot match by CN.
    const Bytes vtrJunk = BytesOf("junk");
    // junk is no certificate, so it has no CN, and it fails with E_FAIL rather than an argument
    // error.
    EXPECT_EQ(CertificateHandle::CheckCertIsMatch(vtrJunk.data(), 4, vtrCert.data(), n, 0, true), E_FAIL);
}

// An object-table entry releases its certificate objects without touching
// their container, whichever goes first.
TEST_F(CertificateHandleTest, EntryReleasesCertificateObjects)
{
    // The entry owns the container and both certificate objects through smart pointers; the
    // certificates only point at the container.
    _containerObjectInfo stEntry;
    stEntry.pContainerHandle.reset(new Container("T", "abc", false, true, KEY_TYPE_SM2));
    stEntry.pSignCertHandle.reset(CertFor(stEntry.pContainerHandle.get(), CALG_SM2_SIGN).release());
    stEntry.pExchangeCertHandle.reset(CertFor(stEntry.pContainerHandle.get(), CALG_SM2_KEYX).release());
    const Bytes vtrCert = s_pShop->Der("sm2");
    // Gives the signing object data of its own, so releasing the object frees that data too.
    ASSERT_EQ(stEntry.pSignCertHandle->SetData(vtrCert.data(), static_cast<long>(vtrCert.size())), 0u);
    // Assigning an empty entry releases all three owned objects, in an order the certificates must
    // not depend on.
    stEntry = _containerObjectInfo{};
    EXPECT_EQ(stEntry.pSignCertHandle, nullptr);
    EXPECT_EQ(stEntry.pContainerHandle, nullptr);

    auto pContainer = std::make_unique<Container>("T", "abc", false, true, KEY_TYPE_SM2);
    auto pCert = CertFor(pContainer.get(), CALG_SM2_SIGN);
    // The container is freed first here, which leaves pCert pointing at freed memory. Releasing
    // pCert afterwards must not reach through that pointer.
    pContainer.reset();
    pCert.reset();
}
