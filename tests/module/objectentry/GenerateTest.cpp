// C_GenerateKeyPair: where the pair goes, what it is made of, and that a
// refused or failed call leaves the token as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ObjectEntryFixture.h"

namespace {

class GenerateTest : public ObjectEntryFixture {};

TEST_F(GenerateTest, Sm2PairOnAFreshTokenMakesItsContainer)
{
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    GeneratePair(CKK_SM2, "K#2", &hPublic, &hPrivate);
    EXPECT_EQ(hPublic, 0x01210001u);
    EXPECT_EQ(hPrivate, 0x01310001u);
    std::unique_ptr<Container> pStored = StoredContainer("K");
    ASSERT_TRUE(pStored);
    EXPECT_EQ(pStored->m_uAlgrithm, static_cast<uint64_t>(KEY_TYPE_SM2));
    EXPECT_TRUE(pStored->bIsValid(2, AT_KEYEXCHANGE));
    EXPECT_TRUE(pStored->bIsValid(3, AT_KEYEXCHANGE));
    EXPECT_EQ(StoredContainerCount(), 1u);
    EXPECT_EQ(Value(hPublic, CKA_SM2_X).size(), 32u);

    // The same slot again: taken.
    CK_OBJECT_HANDLE hAgain = 0x77;
    CK_OBJECT_HANDLE hAgainPrivate = 0x78;
    Tmpl tPublic = PublicGenTmpl(CKK_SM2, "K#2");
    Tmpl tPrivate = PrivateGenTmpl(CKK_SM2, "K#2");
    EXPECT_EQ(Generate(kSm2Gen, tPublic, tPrivate, &hAgain, &hAgainPrivate), CKR_FUNCTION_FAILED);
    EXPECT_EQ(hAgain, 0x77u);
    EXPECT_EQ(hAgainPrivate, 0x78u);
    // The other slot of the same container is free.
    GeneratePair(CKK_SM2, "K#1", &hPublic, &hPrivate);
    EXPECT_EQ(hPrivate, 0x01320001u);
}

// Flags, labels and CKA_IDs are written with the keys: a fresh start of
// the module finds the pair by CKA_ID and signs and decrypts with it.
TEST_F(GenerateTest, PairOnDiskCarriesNamesAndWorksAfterRestart)
{
    GeneratePair(CKK_RSA, "R#2");
    Restart();
    const Handles vtrPrivate = FindByID(CKO_PRIVATE_KEY, "R#2");
    const Handles vtrPublic = FindByID(CKO_PUBLIC_KEY, "R#2");
    ASSERT_EQ(vtrPrivate.size(), 1u);
    ASSERT_EQ(vtrPublic.size(), 1u);
    const Bytes vtrLabel = Value(vtrPrivate[0], CKA_LABEL);
    EXPECT_EQ(std::string(vtrLabel.begin(), vtrLabel.end()), "gen");
    EXPECT_EQ(UlongValue(vtrPublic[0], CKA_MODULUS_BITS), 1024u);
    Bytes vtrPlain = BytesOf("round trip");
    CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_EncryptInit(m_hRW, &mech, vtrPublic[0]), CKR_OK);
    Bytes vtrCipher(128);
    CK_ULONG ulCipher = vtrCipher.size();
    ASSERT_EQ(p11->C_Encrypt(m_hRW, vtrPlain.data(), vtrPlain.size(), vtrCipher.data(), &ulCipher), CKR_OK);
    ASSERT_EQ(p11->C_DecryptInit(m_hRW, &mech, vtrPrivate[0]), CKR_OK);
    Bytes vtrBack(128);
    CK_ULONG ulBack = vtrBack.size();
    ASSERT_EQ(p11->C_Decrypt(m_hRW, vtrCipher.data(), ulCipher, vtrBack.data(), &ulBack), CKR_OK);
    vtrBack.resize(ulBack);
    EXPECT_EQ(vtrBack, vtrPlain);
}

// Template faults are refused before anything is made: no file, no count,
// both out handles untouched.
TEST_F(GenerateTest, InconsistentTemplatesMakeNothing)
{
    struct Case {
        const char* pszName;
        CK_ULONG ulMechanism;
        Tmpl tPublic;
        Tmpl tPrivate;
        CK_RV rv;
    };
    Bytes vtrEven = {0x01, 0x00, 0x00};
    std::vector<Case> vtrCases;
    vtrCases.push_back({"specs differ", kSm2Gen, PublicGenTmpl(CKK_SM2, "K#1"), PrivateGenTmpl(CKK_SM2, "K#2"),
                        CKR_TEMPLATE_INCOMPLETE});
    vtrCases.push_back({"token flags differ", kSm2Gen, PublicGenTmpl(CKK_SM2, "K#2", CK_TRUE),
                        PrivateGenTmpl(CKK_SM2, "K#2", CK_FALSE), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"CKA_IDs differ", kSm2Gen, PublicGenTmpl(CKK_SM2, "K#2"), PrivateGenTmpl(CKK_SM2, "L#2"),
                        CKR_TEMPLATE_INCOMPLETE});
    // The key type must be the mechanism's: else a 256-bit RSA key would be
    // asked for, or an SM2 key reported with 1024 bits.
    vtrCases.push_back({"SM2 templates, RSA mechanism", kRsaGen, PublicGenTmpl(CKK_SM2, "K#2"),
                        PrivateGenTmpl(CKK_SM2, "K#2"), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"RSA templates, SM2 mechanism", kSm2Gen, PublicGenTmpl(CKK_RSA, "K#2"),
                        PrivateGenTmpl(CKK_RSA, "K#2"), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"unknown mechanism", CKM_RSA_PKCS, PublicGenTmpl(CKK_RSA, "K#2"),
                        PrivateGenTmpl(CKK_RSA, "K#2"), CKR_MECHANISM_INVALID});
    vtrCases.push_back({"even exponent", kRsaGen, PublicGenTmpl(CKK_RSA, "K#2").Bytes(CKA_PUBLIC_EXPONENT, vtrEven),
                        PrivateGenTmpl(CKK_RSA, "K#2"), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"no CKA_ID", kSm2Gen, Tmpl().Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2),
                        PrivateGenTmpl(CKK_SM2, "K#2"), CKR_TEMPLATE_INCOMPLETE});
    const Bytes vtrConfig = ReadTokenFile(m_home.BaseFolder());
    for (Case& c : vtrCases) {
        CK_OBJECT_HANDLE hPublic = 0x5A;
        CK_OBJECT_HANDLE hPrivate = 0x5B;
        EXPECT_EQ(Generate(c.ulMechanism, c.tPublic, c.tPrivate, &hPublic, &hPrivate), c.rv) << c.pszName;
        EXPECT_EQ(hPublic, 0x5Au) << c.pszName;
        EXPECT_EQ(hPrivate, 0x5Bu) << c.pszName;
        EXPECT_EQ(FolderListing(), std::vector<std::string>{".config"}) << c.pszName;
    }
    EXPECT_EQ(ReadTokenFile(m_home.BaseFolder()), vtrConfig);
}

TEST_F(GenerateTest, PublicExponentIsReadBigEndian)
{
    Tmpl tPublic = PublicGenTmpl(CKK_RSA, "E#2");
    tPublic.Bytes(CKA_PUBLIC_EXPONENT, {0x00, 0x01, 0x00, 0x01});
    Tmpl tPrivate = PrivateGenTmpl(CKK_RSA, "E#2");
    CK_OBJECT_HANDLE hPublic = 0;
    ASSERT_EQ(Generate(kRsaGen, tPublic, tPrivate, &hPublic), CKR_OK);
    EXPECT_EQ(Value(hPublic, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    // No exponent: 65537.
    GeneratePair(CKK_RSA, "F#2", &hPublic);
    EXPECT_EQ(Value(hPublic, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
}

// An existing container decides algorithm and token flag: a pair of the
// other kind would either never reach the disk or be saved by a later
// write, or be typed as the container's algorithm.
TEST_F(GenerateTest, ExistingContainerMustMatch)
{
    GeneratePair(CKK_RSA, "T#2");
    GeneratePair(CKK_SM2, "S#2", nullptr, nullptr, CK_FALSE);
    const std::vector<std::string> vtrListing = FolderListing();
    const Bytes vtrStored = ContainerBytes("T");
    struct Case {
        const char* pszName;
        CK_ULONG ulMechanism;
        CK_KEY_TYPE ulKeyType;
        const char* pszID;
        CK_BBOOL byToken;
    };
    const Case aCases[] = {
        {"SM2 into an RSA container", kSm2Gen, CKK_SM2, "T#1", CK_TRUE},
        {"session pair into a token container", kRsaGen, CKK_RSA, "T#1", CK_FALSE},
        {"token pair into a session container", kSm2Gen, CKK_SM2, "S#1", CK_TRUE},
    };
    for (const Case& c : aCases) {
        Tmpl tPublic = PublicGenTmpl(c.ulKeyType, c.pszID, c.byToken);
        Tmpl tPrivate = PrivateGenTmpl(c.ulKeyType, c.pszID, c.byToken);
        EXPECT_EQ(Generate(c.ulMechanism, tPublic, tPrivate), CKR_TEMPLATE_INCONSISTENT) << c.pszName;
    }
    EXPECT_EQ(FolderListing(), vtrListing);
    EXPECT_EQ(ContainerBytes("T"), vtrStored);
    // The matching kinds go in.
    GeneratePair(CKK_RSA, "T#1");
    GeneratePair(CKK_SM2, "S#1", nullptr, nullptr, CK_FALSE);
}

// A session pair is in no file: its slot is still taken, and both halves
// can be destroyed.
TEST_F(GenerateTest, SessionPairTakesItsSlot)
{
    CK_OBJECT_HANDLE hPublic = 0;
    CK_OBJECT_HANDLE hPrivate = 0;
    GeneratePair(CKK_SM2, "P#2", &hPublic, &hPrivate, CK_FALSE);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{".config"});
    const Bytes vtrX = Value(hPublic, CKA_SM2_X);
    Tmpl tPublic = PublicGenTmpl(CKK_SM2, "P#2", CK_FALSE);
    Tmpl tPrivate = PrivateGenTmpl(CKK_SM2, "P#2", CK_FALSE);
    EXPECT_EQ(Generate(kSm2Gen, tPublic, tPrivate), CKR_FUNCTION_FAILED);
    // The handles still name the first pair.
    EXPECT_EQ(Value(hPublic, CKA_SM2_X), vtrX);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hPublic), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(m_hRW, hPrivate), CKR_OK);
    EXPECT_EQ(ReadResult(hPrivate), CKR_OBJECT_HANDLE_INVALID);
    // The emptied slot takes a new pair, in a new entry.
    GeneratePair(CKK_SM2, "P#2", &hPublic, &hPrivate, CK_FALSE);
    EXPECT_EQ(hPrivate, 0x01310002u);
}

// A failure after the container was made (the file size limit stops the
// pair's write) leaves the folder and the token file byte for byte as they
// were, and the same call then succeeds.
TEST_F(GenerateTest, FailedWriteLeavesTokenAsItWas)
{
    const std::vector<std::string> vtrListing = FolderListing();
    const Bytes vtrConfig = ReadTokenFile(m_home.BaseFolder());
    Tmpl tPublic;
    tPublic.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, CK_TRUE).Text(CKA_ID, "big#2");
    tPublic.Ulong(CKA_MODULUS_BITS, 2048);
    Tmpl tPrivate = PrivateGenTmpl(CKK_RSA, "big#2");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit stLimit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &stLimit);
        CK_OBJECT_HANDLE hPublic = 0x11;
        CK_OBJECT_HANDLE hPrivate = 0x12;
        const CK_RV rv = Generate(kRsaGen, tPublic, tPrivate, &hPublic, &hPrivate);
        _exit(rv == CKR_FUNCTION_FAILED && hPublic == 0x11 && hPrivate == 0x12 ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    EXPECT_EQ(FolderListing(), vtrListing);
    EXPECT_EQ(ReadTokenFile(m_home.BaseFolder()), vtrConfig);
    CK_OBJECT_HANDLE hPublic = 0;
    ASSERT_EQ(Generate(kRsaGen, tPublic, tPrivate, &hPublic), CKR_OK);
    EXPECT_EQ(UlongValue(hPublic, CKA_MODULUS_BITS), 2048u);
    EXPECT_EQ(StoredContainerCount(), 1u);
}

TEST_F(GenerateTest, GenerationAfterLoginAsksNoPIN)
{
    ScriptFakePinentry(m_strPinentryLog, "");
    GeneratePair(CKK_SM2, "Q#2");
    GeneratePair(CKK_RSA, "R#1");
    EXPECT_EQ(PinRequests(), 0u);
}

}  // namespace
