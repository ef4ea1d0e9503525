// Two processes working on one token at the same time: objects made by
// both are all there afterwards, and PIN guesses racing PIN changes never
// get more tries than the retry counter allows.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KeyPool.h"
#include "TokenProbe.h"
#include "core/crypto/Cipher.h"
#include "core/token/TokenHandle.h"
#include "module/create/CreateFixture.h"
#include "support/TokenFiles.h"

namespace {

// Keys each process makes; with two processes, KeyIndex runs from 0 to 7.
constexpr int kKeysPerProcess = 4;

// Process 1, key 2 gives "p1k2#2"; its private key, public key and certificate share this ID and
// so one container.
std::string KeyID(int nProcess, int i) { return "p" + std::to_string(nProcess) + "k" + std::to_string(i) + "#2"; }
std::string Subject(int nProcess, int i) { return "process " + std::to_string(nProcess) + " key " + std::to_string(i); }
// Process 1, key 2 gives 6, and the checker decodes 6 / 4 = 1 and 6 % 4 = 2. PoolKey(6) is pool
// slot 2, the same key as process 0 key 2, but the subject and so the certificate differ.
int KeyIndex(int nProcess, int i) { return nProcess * kKeysPerProcess + i; }

// Copied because C_Login takes a non-const pointer.
CK_RV Login(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, const std::string& strPIN)
{
    std::string str(strPIN);
    return p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(str.data()), str.size());
}

// What one creating process reports for each call that returned CKR_OK:
// the object's key and what happened to it.
enum : int32_t { kMadePrivate = 1, kMadePublic, kMadeCertificate, kGenerated, kDestroyed };
// Only fixed-width fields, so each record is a plain block of the same size in every process.
struct Made {
    int32_t nKey;
    int32_t nWhat;
    CK_OBJECT_CLASS ulClass;  // kDestroyed: the class destroyed
};

// The "g" keeps generated pairs apart from the imported keys' IDs, so they get containers of their
// own.
std::string PairID(int nProcess, int i) { return "p" + std::to_string(nProcess) + "g" + std::to_string(i) + "#2"; }

class ProcessesTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        // The token exists before any child starts, so the children race only on objects, not on
        // making the token.
        ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), kDefaultToken));
        // Generating every pool key before forking lets each child inherit the same keys; the
        // checker compares against PoolKey and PoolCertificate and relies on that.
        for (int i = 0; i < kPoolKeys; ++i) {
            PoolKey(i);
        }
    }

    // A process that waits for the start, then makes its key pairs with
    // their certificates through the module, generates SM2 pairs, and
    // destroys every other certificate and generated pair it made.
    int MakeObjects(int nProcess, int nStartFd, const Pipe& stReport)
    {
        char c;
        CK_SESSION_HANDLE h = 0;
        // read returns 0 only at end of file, once every write end of the start pipe is closed.
        // Each child logs in first, so closing the parent's end releases both into overlapping
        // creations.
        if (p11->C_Initialize(nullptr) != CKR_OK ||
            p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK ||
            Login(p11, h, kDefaultPIN) != CKR_OK || read(nStartFd, &c, 1) != 0) {
            return 1;
        }
        for (int i = 0; i < kKeysPerProcess; ++i) {
            const RsaMaterial& key = PoolKey(KeyIndex(nProcess, i));
            // Index 0, 1 and 2 of this array report as kMadePrivate, kMadePublic and
            // kMadeCertificate through nWhat + 1.
            Tmpl aTemplates[] = {PrivateKeyTmpl(key, KeyID(nProcess, i), "p"), PublicKeyTmpl(key, KeyID(nProcess, i), "p"),
                                 CertificateTmpl(PoolCertificate(KeyIndex(nProcess, i), Subject(nProcess, i)),
                                                 KeyID(nProcess, i), "p")};
            CK_OBJECT_HANDLE ahObjects[3] = {};
            for (int nWhat = 0; nWhat < 3; ++nWhat) {
                if (p11->C_CreateObject(h, aTemplates[nWhat].data(), aTemplates[nWhat].size(), &ahObjects[nWhat]) ==
                    CKR_OK) {
                    // Only calls that returned CKR_OK are reported, so the checker expects exactly
                    // these objects.
                    stReport.Send(Made{KeyIndex(nProcess, i), nWhat + 1, 0});
                }
            }
            // Odd keys destroy their certificate again; ahObjects[2] stays 0 if that creation
            // failed.
            if (i % 2 == 1 && p11->C_DestroyObject(h, ahObjects[2]) == CKR_OK) {
                stReport.Send(Made{KeyIndex(nProcess, i), kDestroyed, CKO_CERTIFICATE});
            }
            Tmpl tPublic;
            tPublic.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_TOKEN, CK_TRUE);
            tPublic.Bool(CKA_VERIFY, CK_TRUE).Text(CKA_ID, PairID(nProcess, i));
            Tmpl tPrivate;
            tPrivate.Class(CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_TOKEN, CK_TRUE);
            tPrivate.Bool(CKA_PRIVATE, CK_TRUE).Bool(CKA_SIGN, CK_TRUE).Text(CKA_ID, PairID(nProcess, i));
            CK_MECHANISM stMech = {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
            CK_OBJECT_HANDLE hPublic = 0;
            CK_OBJECT_HANDLE hPrivate = 0;
            if (p11->C_GenerateKeyPair(h, &stMech, tPublic.data(), tPublic.size(), tPrivate.data(), tPrivate.size(),
                                       &hPublic, &hPrivate) == CKR_OK) {
                stReport.Send(Made{KeyIndex(nProcess, i), kGenerated, 0});
                // Even keys destroy both halves of their generated pair, so only odd keys' pairs
                // remain.
                if (i % 2 == 0 && p11->C_DestroyObject(h, hPublic) == CKR_OK) {
                    stReport.Send(Made{KeyIndex(nProcess, i), kDestroyed, CKO_PUBLIC_KEY});
                }
                if (i % 2 == 0 && p11->C_DestroyObject(h, hPrivate) == CKR_OK) {
                    stReport.Send(Made{KeyIndex(nProcess, i), kDestroyed, CKO_PRIVATE_KEY});
                }
            }
        }
        p11->C_Finalize(nullptr);
        return 0;
    }
};

TEST_F(ProcessesTest, TwoProcessesCreatingAtOnceKeepEveryObject)
{
    Pipe stStart;
    Pipe stReport;
    std::vector<pid_t> vtrChildren;
    for (int nProcess = 0; nProcess < 2; ++nProcess) {
        // nProcess is captured by copy so each child keeps its own number while the loop goes on.
        vtrChildren.push_back(ForkChild([&, nProcess] {
            // The child closes its copy of the start write end; left open, its own read would
            // never see end of file.
            stStart.CloseWrite();
            stReport.CloseRead();
            return MakeObjects(nProcess, stStart.ReadEnd(), stReport);
        }));
        ASSERT_GT(vtrChildren.back(), 0);
    }
    // The parent's report write end is closed so the report pipe can reach end of file once both
    // children close theirs.
    stReport.CloseWrite();
    stStart.CloseWrite();  // both start now
    // Expected 44 records: 24 creations, 12 destructions (two certificates and four generated
    // halves per process) and 8 generations.
    const std::vector<Made> vtrMade = stReport.ReceiveAll<Made>();
    for (pid_t pid : vtrChildren) {
        EXPECT_EQ(WaitChild(pid), 0);
    }
    // Per key: three objects, two to four destructions, one generation.
    EXPECT_EQ(vtrMade.size(), 2u * kKeysPerProcess * 3 + 2u * kKeysPerProcess * 3 / 2 + 2u * kKeysPerProcess)
        << "every call returned CKR_OK";

    const std::string strProblems = TextFromChild([&] {
        std::string str;
        CK_SESSION_HANDLE h = 0;
        if (p11->C_Initialize(nullptr) != CKR_OK ||
            p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK ||
            Login(p11, h, kDefaultPIN) != CKR_OK) {
            return std::string("no logged-in session\n");
        }
        // What each object must be after all calls: there, or destroyed.
        std::map<std::pair<std::string, CK_OBJECT_CLASS>, const Made*> mapLast;
        // Each object's entry ends at its last record. A key belongs to one process, which sends
        // its records in order, so a destruction sent later replaces the creation.
        for (const Made& stMade : vtrMade) {
            const int nProcess = stMade.nKey / kKeysPerProcess;
            const int i = stMade.nKey % kKeysPerProcess;
            if (stMade.nWhat == kGenerated) {
                mapLast[{PairID(nProcess, i), CKO_PUBLIC_KEY}] = &stMade;
                mapLast[{PairID(nProcess, i), CKO_PRIVATE_KEY}] = &stMade;
            } else if (stMade.nWhat == kDestroyed && stMade.ulClass != CKO_CERTIFICATE) {
                mapLast[{PairID(nProcess, i), stMade.ulClass}] = &stMade;
            } else {
                // A destroyed certificate lands here as well, since kDestroyed matches neither
                // made-key value, and it is filed under KeyID as CKO_CERTIFICATE.
                const CK_OBJECT_CLASS ulClass = stMade.nWhat == kMadePrivate  ? CKO_PRIVATE_KEY
                                                : stMade.nWhat == kMadePublic ? CKO_PUBLIC_KEY
                                                                              : CKO_CERTIFICATE;
                mapLast[{KeyID(nProcess, i), ulClass}] = &stMade;
            }
        }
        for (const auto& [stObject, pMade] : mapLast) {
            const Made& stMade = *pMade;
            const int nProcess = stMade.nKey / kKeysPerProcess;
            const int i = stMade.nKey % kKeysPerProcess;
            const std::string& strID = stObject.first;
            const CK_OBJECT_CLASS ulClass = stObject.second;
            // Searched by class and ID, so each imported key and each generated half is checked on
            // its own.
            const auto vtrFound = FindObjects(p11, h, ulClass, &strID);
            if (stMade.nWhat == kDestroyed) {
                if (!vtrFound.empty()) {
                    str += strID + ": destroyed object of class " + std::to_string(ulClass) + " is back\n";
                }
                continue;
            }
            // Exactly one is expected: 0 means the object was lost, 2 that it was stored twice.
            if (vtrFound.size() != 1) {
                str += strID + ": " + std::to_string(vtrFound.size()) + " objects of class " +
                       std::to_string(ulClass) + "\n";
            } else if (ulClass == CKO_CERTIFICATE &&
                       ReadAttribute(p11, h, vtrFound[0], CKA_VALUE) !=
                           PoolCertificate(stMade.nKey, Subject(nProcess, i))) {
                // The certificate is compared with the bytes PoolCertificate makes in this
                // process, which match the child's thanks to shared keys and deterministic
                // signing.
                str += strID + ": certificate differs\n";
            } else if (ulClass == CKO_PUBLIC_KEY && stMade.nWhat == kMadePublic &&
                       ReadAttribute(p11, h, vtrFound[0], CKA_MODULUS) != PoolKey(stMade.nKey).n) {
                str += strID + ": public key differs\n";
            } else if (ulClass == CKO_PUBLIC_KEY && stMade.nWhat == kGenerated &&
                       ReadAttribute(p11, h, vtrFound[0], CKA_SM2_X).size() != 32) {
                // A generated SM2 public key must give a 32-byte X coordinate.
                str += strID + ": generated public key unreadable\n";
            }
        }
        p11->C_Finalize(nullptr);
        // Scanned after C_Finalize. Expected containers: 8 imported keys plus the 4 generated
        // pairs of odd keys, 12 in all.
        const FolderScan stScan = ScanTokenFolder(m_home.BaseFolder());
        // The generated pairs destroyed whole took their containers along.
        if (stScan.vtrContainers.size() != 2u * kKeysPerProcess + kKeysPerProcess || !stScan.vtrBroken.empty()) {
            str += std::to_string(stScan.vtrContainers.size()) + " containers, " +
                   std::to_string(stScan.vtrBroken.size()) + " broken\n";
        }
        return str;
    });
    // Empty text means every object is in its expected state.
    EXPECT_EQ(strProblems, "");
}

// Shared between the racing processes: the changer says when it is done,
// the guesser counts what it was told.
struct RaceBoard {
    // Raised once by the changer after its last change.
    std::atomic<int> nChangerDone;
    std::atomic<int> nWrong;
    // Wrong guesses that started after the changer was done, with the PIN no longer moving.
    std::atomic<int> nWrongAfterChanges;
    std::atomic<int> nLocked;
    std::atomic<int> nOther;
    std::atomic<int> nChanges;
    // Changes the core refused; the old PIN stays in force after each.
    std::atomic<int> nChangeRefused;
    // The PIN in force when the changer ends, for the parent's final login.
    char szLastPIN[20];
};

class PinRaceTest : public ProcessesTest {
protected:
    void SetUp() override
    {
        ProcessesTest::SetUp();
        // Anonymous shared memory stays shared across fork, so the children's counts reach the
        // parent; an ordinary member would be copied per process.
        void* p = mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        // Placement new with {} zero-initializes every counter and the PIN text.
        m_pBoard = new (p) RaceBoard{};
    }
    void TearDown() override
    {
        munmap(m_pBoard, sizeof(RaceBoard));
        ProcessesTest::TearDown();
    }

    // Guesses wrong PINs through the module: nGuesses of them, or until
    // the token refuses when nGuesses is 0.
    int Guess(int nStartFd, int nGuesses)
    {
        char c;
        CK_SESSION_HANDLE h = 0;
        if (p11->C_Initialize(nullptr) != CKR_OK ||
            p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK ||
            read(nStartFd, &c, 1) != 0) {
            return 1;
        }
        // nGuesses 0 makes the loop run until the token reports something other than a wrong PIN.
        for (int i = 0; nGuesses == 0 || i < nGuesses; ++i) {
            // Read before the login, so a guess counts as after the changes only if it started
            // once the changer was done.
            const bool bChangerDone = m_pBoard->nChangerDone.load() != 0;
            const CK_RV rv = Login(p11, h, "000000");
            if (rv == CKR_PIN_INCORRECT) {
                ++m_pBoard->nWrong;
                m_pBoard->nWrongAfterChanges += bChangerDone ? 1 : 0;
            } else if (rv == CKR_PIN_LOCKED) {
                ++m_pBoard->nLocked;
                break;
            } else {
                // Any other result ends the guessing and is counted so the tests can require zero
                // of them.
                ++m_pBoard->nOther;
                break;
            }
        }
        p11->C_Finalize(nullptr);
        return 0;
    }

    // Changes the PIN back and forth through the core, as the manager does.
    int Change(int nStartFd, int nChanges)
    {
        char c;
        // Works through the core without the module, so settings are pushed and the cipher
        // initialized first.
        PushModuleSettings();
        if (Cipher::CipherInitialize() != 0 || read(nStartFd, &c, 1) != 0) {
            return 1;
        }
        std::string strPIN = kDefaultPIN;
        for (int i = 0; i < nChanges; ++i) {
            // New PINs race1000, race1001 and so on, each different from the one before.
            const std::string strNew = "race" + std::to_string(1000 + i);
            const RESULT ulResult = TokenHandle::ChangePIN(kDefaultToken, strPIN.c_str(), strNew.c_str());
            // The current PIN moves on only after a success; after a refusal the next change still
            // presents the old one.
            if (ulResult == 0) {
                strPIN = strNew;
                ++m_pBoard->nChanges;
            } else {
                ++m_pBoard->nChangeRefused;
            }
        }
        // The PIN is copied before the flag is raised, so once the flag is seen the PIN is in
        // place.
        CopyText(m_pBoard->szLastPIN, strPIN);
        m_pBoard->nChangerDone = 1;
        return 0;
    }

    void Race(int nGuesses, int nChanges)
    {
        Pipe stStart;
        // Both children are forked before either may start; closing the start write end below
        // releases them together.
        const pid_t pidGuesser = ForkChild([&] {
            stStart.CloseWrite();
            return Guess(stStart.ReadEnd(), nGuesses);
        });
        const pid_t pidChanger = ForkChild([&] {
            stStart.CloseWrite();
            return Change(stStart.ReadEnd(), nChanges);
        });
        ASSERT_GT(pidGuesser, 0);
        ASSERT_GT(pidChanger, 0);
        stStart.CloseWrite();
        EXPECT_EQ(WaitChild(pidGuesser), 0);
        EXPECT_EQ(WaitChild(pidChanger), 0);
    }

    RaceBoard* m_pBoard = nullptr;
};

TEST_F(PinRaceTest, FiveWrongGuessesDuringChangesLeaveTheLastPINWorking)
{
    Race(5, 8);
    // All five guesses must come back as wrong PIN, none as locked.
    EXPECT_EQ(m_pBoard->nWrong.load(), 5);
    EXPECT_EQ(m_pBoard->nLocked.load() + m_pBoard->nOther.load(), 0);
    EXPECT_EQ(m_pBoard->nChanges.load(), 8) << "never locked, so every change went through";
    const int nLeft = StoredTriesLeft();
    // Five wrong tries out of six must leave at least one.
    EXPECT_GE(nLeft, 1);
    const std::string strLastPIN = m_pBoard->szLastPIN;
    const std::string strProblems = TextFromChild([&] {
        CK_SESSION_HANDLE h = 0;
        if (p11->C_Initialize(nullptr) != CKR_OK ||
            p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
            return std::string("no session\n");
        }
        const CK_RV rv = Login(p11, h, strLastPIN);
        p11->C_Finalize(nullptr);
        // The right PIN must log in and reset the stored tries to six.
        return rv == CKR_OK && StoredTriesLeft() == 6 ? std::string() : "login: " + std::to_string(rv) + "\n";
    });
    EXPECT_EQ(strProblems, "");
}

TEST_F(PinRaceTest, GuessingUntilLockedNeverGetsMoreThanSixTriesAfterTheLastChange)
{
    // Unbounded guesses against six changes, so the guesser runs until the lock.
    Race(0, 6);
    EXPECT_EQ(m_pBoard->nLocked.load(), 1) << "the guesser ends at the lock";
    EXPECT_EQ(m_pBoard->nOther.load(), 0);
    // Once the changer is done the PIN no longer changes, so at most six wrong tries may come
    // before the lock.
    EXPECT_LE(m_pBoard->nWrongAfterChanges.load(), 6);
    // Each right PIN (a change) gives six tries again, no more.
    EXPECT_LE(m_pBoard->nWrong.load(), 6 * (m_pBoard->nChanges.load() + 1));
    // The guesser stopped at the lock, so no tries remain in storage.
    EXPECT_EQ(StoredTriesLeft(), 0);
}

}  // namespace

namespace {

class FirstUseTest : public ModuleFixture {};

// Applications started together on a new account each find no token and
// make the default one: all must end up with the same token.
TEST_F(FirstUseTest, ProcessesStartingTogetherShareOneDefaultToken)
{
    struct Serial {
        // 16 serial characters plus a terminator that value-initialization leaves zero.
        char szSerial[17];
    };
    // The race is repeated over eight rounds to give any overlap more chances to show.
    for (int nRound = 0; nRound < 8; ++nRound) {
        // Removing the base folder leaves no token, so each child may find none and make the
        // default one.
        std::filesystem::remove_all(m_home.BaseFolder());
        Pipe stStart;
        Pipe stReport;
        std::vector<pid_t> vtrChildren;
        for (int i = 0; i < 3; ++i) {
            vtrChildren.push_back(ForkChild([&] {
                stStart.CloseWrite();
                stReport.CloseRead();
                char c;
                // Children block on the start pipe, then initialize together so their token
                // creation overlaps.
                if (read(stStart.ReadEnd(), &c, 1) != 0 || p11->C_Initialize(nullptr) != CKR_OK) {
                    return 1;
                }
                CK_TOKEN_INFO stInfo;
                if (p11->C_GetTokenInfo(1, &stInfo) != CKR_OK) {
                    return 2;
                }
                Serial stSerial{};
                // serialNumber holds 16 characters without a terminator.
                memcpy(stSerial.szSerial, stInfo.serialNumber, 16);
                stReport.Send(stSerial);
                p11->C_Finalize(nullptr);
                return 0;
            }));
        }
        stReport.CloseWrite();
        stStart.CloseWrite();
        const std::vector<Serial> vtrSerials = stReport.ReceiveAll<Serial>();
        for (pid_t pid : vtrChildren) {
            EXPECT_EQ(WaitChild(pid), 0);
        }
        // The serial read after all children have exited is the token that finally stayed.
        const std::string strFinal = TextFromChild([&] {
            CK_TOKEN_INFO stInfo;
            if (p11->C_Initialize(nullptr) != CKR_OK || p11->C_GetTokenInfo(1, &stInfo) != CKR_OK) {
                return std::string("no token");
            }
            p11->C_Finalize(nullptr);
            return std::string(reinterpret_cast<char*>(stInfo.serialNumber), 16);
        });
        // Three reports are required, so a child that failed cannot shrink the comparison.
        ASSERT_EQ(vtrSerials.size(), 3u);
        for (const Serial& stSerial : vtrSerials) {
            EXPECT_EQ(std::string(stSerial.szSerial, 16), strFinal) << "round " << nRound;
        }
    }
}

}  // namespace
