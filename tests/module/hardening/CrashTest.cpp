// Crash consistency: a worker process loops over writing operations on the
// default token (private keys, public keys and certificates through the
// module, data objects and PIN changes through the core as the manager
// makes them, wrong PINs) and is killed with SIGKILL at a random moment.
// A fresh process then lists the slot, opens every container file, logs in
// with the PIN the last completed change set, finds every object whose
// creating call returned, whole, and no half object.
//
// A short run with a fixed seed is part of the tests; TESSERA_CRASH_KILLS
// and TESSERA_CRASH_SEED choose a longer one (scripts/crash-test).
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "KeyPool.h"
#include "TokenProbe.h"
#include "core/crypto/Cipher.h"
#include "core/token/TokenHandle.h"
#include "module/create/CreateFixture.h"
#include "support/TokenFiles.h"

namespace {

// Runs a crash-consistency test in rounds. In each round a forked Worker replays writing
// operations from a private copy of a TokenModel and sends an OpRecord through a pipe before each
// call and after it returns, while the parent kills it with SIGKILL after a random delay. The
// parent folds the finished records into its own model and keeps an unfinished last record as the
// operation cut short. A second forked process runs a Checker with that model and record, and
// sends back one Verdict. The parent then settles the cut operation from what the Verdict found,
// so the next round starts from what the token really holds. The kill window shrinks to 90% of a
// worker's whole run whenever one ends before its kill.
enum : uint32_t {
    kOpPrivateKey = 1,
    kOpPublicKey,
    kOpCertificate,
    kOpData,
    kOpChangePIN,
    kOpWrongPIN,
    kOpGenerate,
    kOpDestroyCertificate,
    kOpDestroyPublicKey,
    kOpDestroyPrivateKey,
    // kOpCount is 11 and sizes kOpNames and the per-operation counters in the test.
    kOpCount,
    // Marks a record sent by Fail; that record's szPIN carries the failing operation's name
    // instead of a PIN.
    kOpFailed = 99,
};
// Indexed by operation code, with entry 0 empty because codes start at 1; callers take uOp %
// kOpCount, so kOpFailed (99 % 11 = 0) and setup failures (code 0) both get the empty name.
const char* const kOpNames[kOpCount] = {"",
                                        "private key",
                                        "public key",
                                        "certificate",
                                        "data object",
                                        "PIN change",
                                        "wrong PIN",
                                        "key pair generation",
                                        "C_DestroyObject of a certificate",
                                        "C_DestroyObject of a public key",
                                        "C_DestroyObject of a private key"};

// A worker stops after 10 operations even if it is never killed; such a round adds no kill but
// resizes the kill window.
constexpr int kOpsPerWorker = 10;
// WrongPIN expects this PIN to be refused with CKR_PIN_INCORRECT; if it is accepted, the step
// fails with CKR_GENERAL_ERROR. Changed PINs start with "c", so it never equals one of them.
constexpr const char* kWrongPIN = "000000";

// One pipe message from the worker, made only of fixed-size fields. bDone is 0 in the report sent
// before a call and 1 in the one sent after it returned; uResult is set only by Fail.
struct OpRecord {
    uint32_t uOp;
    uint32_t bDone;
    int32_t nIndex;
    uint32_t uResult;
    // Holds the new PIN of a PIN change or, in a kOpFailed record, the operation's name. A new PIN
    // such as "c1000234" takes 8 characters.
    char szPIN[20];
};

// Tracks how far one RSA key's objects have got; KeyStep creates them in the order private key,
// public key, certificate.
struct KeyState {
    bool bPrivate = false;
    bool bPublic = false;
    bool bCertificate = false;
    bool bCertificateDestroyed = false;
};

// A generated SM2 pair and what was destroyed of it.
struct PairState {
    bool bPrivate = false;
    bool bPublic = false;
    bool bDestroyed = false;
};

// What the token must hold: every call that returned, as the worker
// reported it, and what the checks saw of calls cut short.
struct TokenModel {
    // Keyed by the index k used in KeyID, KeySubject and PoolKey.
    std::map<int, KeyState> mapKeys;
    // The key still being completed, or -1 for none. Destroy never picks its certificate.
    int nCurrentKey = -1;
    std::set<int> setData;
    // Next fresh data index; the parent raises it past any index seen in a start report, so a cut
    // creation's index is not handed out as new.
    int nNextData = 0;
    // Settled by the parent from the Verdict: an absent cut data object sets this, and DataStep
    // then reuses its index.
    int nRetryData = -1;  // a data creation cut short, made again next
    std::map<int, PairState> mapPairs;
    int nNextPair = 0;
    // The PIN to log in with; the parent updates it only when a change returned or the Checker
    // found the cut change applied.
    std::string strPIN = kDefaultPIN;
};

// The "#2" suffix is part of the CKA_ID; CheckNoStrays matches found IDs against exactly these
// strings.
std::string KeyID(int i) { return "k" + std::to_string(i) + "#2"; }
std::string PairID(int i) { return "g" + std::to_string(i) + "#2"; }
std::string KeySubject(int i) { return "crash key " + std::to_string(i); }
std::string DataLabel(int i) { return "d" + std::to_string(i); }
// Builds a deterministic 300-character value, so a half-written object can be told from a whole
// one. For i = 0, the prefix "value of d0:" has 12 characters, and the next one is 'a' + (12 * 7 +
// 0) % 26 = 'a' + 6 = 'g'.
std::string DataValue(int i)
{
    std::string str = "value of " + DataLabel(i) + ":";
    while (str.size() < 300) {
        str += static_cast<char>('a' + (str.size() * 7 + static_cast<size_t>(i)) % 26);
    }
    return str;
}

Tmpl DataTmpl(int i)
{
    Tmpl t;
    // The application "crash" must match the one the Checker passes to DataContainerName when it
    // looks for empty containers.
    t.Class(CKO_DATA).Bool(CKA_TOKEN, CK_TRUE).Text(CKA_LABEL, DataLabel(i)).Text(CKA_APPLICATION, "crash");
    t.Text(CKA_VALUE, DataValue(i));
    return t;
}

// C_Login takes a non-const pointer, so the PIN is copied into a local string first.
CK_RV Login(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, const std::string& strPIN)
{
    std::string str(strPIN);
    return p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(str.data()), str.size());
}

// The writing process: reports each operation before it starts and once
// it returned, so that a kill leaves at most one operation open.
class Worker {
public:
    // The model is copied into m, so the worker's bookkeeping lives only in the child and vanishes
    // with it; the parent rebuilds the model from the records alone.
    Worker(CK_FUNCTION_LIST_PTR p11, const TokenModel& stModel, uint32_t uSeed, const Pipe& stRecords)
        : p11(p11), m(stModel), m_rng(uSeed), m_stRecords(stRecords)
    {
    }

    int Run()
    {
        // Runs in the forked child, so the module is initialized and logged in here with the
        // model's current PIN.
        if (p11->C_Initialize(nullptr) != CKR_OK ||
            p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_h) != CKR_OK ||
            Login(p11, m_h, m.strPIN) != CKR_OK) {
            // Setup failures use operation 0, whose name is empty, with result 1, 2 or 3 telling
            // which setup step failed.
            return Fail(0, 0, 1);
        }
        PushModuleSettings();
        if (Cipher::CipherInitialize() != 0) {
            return Fail(0, 0, 2);
        }
        // The core handle for slot 1 serves DataStep; ChangePIN uses the static TokenHandle call
        // by token name instead.
        m_pCore.reset(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
        if (!m_pCore) {
            return Fail(0, 0, 3);
        }
        for (int nOp = 0; nOp < kOpsPerWorker; ++nOp) {
            // Weights out of 100: 35 key steps, 15 data, 12 PIN changes, 10 wrong PINs, 14
            // generations, 14 destructions. A draw of 40, for example, falls in [35, 50) and makes
            // a data object.
            const int nDraw = static_cast<int>(m_rng() % 100);
            int nResult = 0;
            if (nDraw < 35) {
                nResult = KeyStep();
            } else if (nDraw < 50) {
                nResult = DataStep();
            } else if (nDraw < 62) {
                nResult = ChangePIN();
            } else if (nDraw < 72) {
                nResult = WrongPIN();
            } else if (nDraw < 86) {
                nResult = Generate();
            } else {
                nResult = Destroy();
            }
            // The first failing step ends the run, so nothing follows its failure record.
            if (nResult != 0) {
                return nResult;
            }
        }
        return 0;
    }

private:
    void Report(uint32_t uOp, bool bDone, int nIndex, const std::string& strPIN = "", uint32_t uResult = 0)
    {
        // The text field is zero-filled first, so an empty strPIN sends an empty string.
        OpRecord stRecord{uOp, bDone ? 1u : 0u, nIndex, uResult, {}};
        CopyText(stRecord.szPIN, strPIN);
        m_stRecords.Send(stRecord);
    }
    // Returns 3, which Run passes up as its result.
    int Fail(uint32_t uOp, int nIndex, CK_RV rv)
    {
        Report(kOpFailed, false, nIndex, kOpNames[uOp % kOpCount], static_cast<uint32_t>(rv));
        return 3;
    }
    // Runs one operation between its two reports.
    int Step(uint32_t uOp, int nIndex, CK_RV rvExpected, CK_RV rv)
    {
        if (rv != rvExpected) {
            return Fail(uOp, nIndex, rv);
        }
        Report(uOp, true, nIndex);
        return 0;
    }

    // Continues the current key, or opens the next index when there is none or it is complete.
    // With keys 0 and 1 complete and nCurrentKey 1, k becomes 2.
    int KeyStep()
    {
        int k = m.nCurrentKey;
        // A copy of the state taken before the flags below change; it alone decides which object
        // comes next.
        KeyState st = k >= 0 ? m.mapKeys[k] : KeyState{};
        if (k < 0 || (st.bPrivate && st.bPublic && st.bCertificate)) {
            k = m.mapKeys.empty() ? 0 : m.mapKeys.rbegin()->first + 1;
            m.nCurrentKey = k;
            st = KeyState{};
        }
        // Pool keys are made before any fork, so the Checker compares against the same material.
        const RsaMaterial& key = PoolKey(k);
        CK_OBJECT_HANDLE hObject = 0;
        if (!st.bPrivate) {
            Report(kOpPrivateKey, false, k);
            Tmpl t = PrivateKeyTmpl(key, KeyID(k), "crash");
            // Needed so that the Checker's Decrypts can use this key with CKM_RSA_PKCS.
            t.Bool(CKA_DECRYPT, CK_TRUE);
            // The flag is set before the call; if the call fails the worker stops anyway, and the
            // parent only trusts records.
            m.mapKeys[k].bPrivate = true;
            return Step(kOpPrivateKey, k, CKR_OK, p11->C_CreateObject(m_h, t.data(), t.size(), &hObject));
        }
        if (!st.bPublic) {
            Report(kOpPublicKey, false, k);
            Tmpl t = PublicKeyTmpl(key, KeyID(k), "crash");
            t.Bool(CKA_ENCRYPT, CK_TRUE);
            m.mapKeys[k].bPublic = true;
            return Step(kOpPublicKey, k, CKR_OK, p11->C_CreateObject(m_h, t.data(), t.size(), &hObject));
        }
        // Reached only when both key halves exist, so a certificate always comes last.
        Report(kOpCertificate, false, k);
        Tmpl t = CertificateTmpl(PoolCertificate(k, KeySubject(k)), KeyID(k), "crash");
        m.mapKeys[k].bCertificate = true;
        return Step(kOpCertificate, k, CKR_OK, p11->C_CreateObject(m_h, t.data(), t.size(), &hObject));
    }

    int DataStep()
    {
        // A pending retry reuses its index without advancing nNextData; otherwise a fresh index is
        // taken. With nRetryData 4, j is 4; with nRetryData -1 and nNextData 7, j is 7 and
        // nNextData becomes 8.
        const int j = m.nRetryData >= 0 ? m.nRetryData : m.nNextData++;
        m.nRetryData = -1;
        Report(kOpData, false, j);
        Tmpl t = DataTmpl(j);
        CK_OBJECT_HANDLE hObject = 0;
        // Made through the core rather than the module, the way the manager creates data objects.
        const RESULT ulResult = m_pCore->CreateDataObjectByAttributes(t.data(), t.size(), &hObject);
        return Step(kOpData, j, CKR_OK, ulResult);
    }

    // As the manager changes it: through the core, by token name.
    int ChangePIN()
    {
        // Gives "c" followed by seven digits from 1000000 to 9999999; m_rng() % 9000000 = 234, for
        // example, gives "c1000234".
        const std::string strNew = "c" + std::to_string(1000000 + m_rng() % 9000000);
        // The new PIN goes into the start report, so the Checker can try it if the change is cut
        // short.
        Report(kOpChangePIN, false, 0, strNew);
        const RESULT ulResult = TokenHandle::ChangePIN(kDefaultToken, m.strPIN.c_str(), strNew.c_str());
        // The PIN is switched only on success, so later logins in this worker use the PIN actually
        // in force.
        if (ulResult == 0) {
            m.strPIN = strNew;
        }
        return Step(kOpChangePIN, 0, CKR_OK, ulResult);
    }

    int Generate()
    {
        // Indices are never reused; the parent raises nNextPair past any index seen in a start
        // report.
        const int i = m.nNextPair++;
        Report(kOpGenerate, false, i);
        Tmpl tPublic;
        tPublic.Class(CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_TOKEN, CK_TRUE);
        tPublic.Bool(CKA_VERIFY, CK_TRUE).Text(CKA_ID, PairID(i)).Text(CKA_LABEL, "gen");
        Tmpl tPrivate;
        tPrivate.Class(CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_TOKEN, CK_TRUE);
        tPrivate.Bool(CKA_PRIVATE, CK_TRUE).Bool(CKA_SIGN, CK_TRUE).Text(CKA_ID, PairID(i)).Text(CKA_LABEL, "gen");
        CK_MECHANISM stMech = {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE hPublic = 0;
        CK_OBJECT_HANDLE hPrivate = 0;
        const CK_RV rv = p11->C_GenerateKeyPair(m_h, &stMech, tPublic.data(), tPublic.size(), tPrivate.data(),
                                                tPrivate.size(), &hPublic, &hPrivate);
        // Recorded as whole; the parent does the same through ApplyDone when the done record
        // arrives.
        m.mapPairs[i] = PairState{true, true, false};
        return Step(kOpGenerate, i, CKR_OK, rv);
    }

    // Destroys a certificate of a finished key, or one half of a
    // generated pair; generates when there is nothing to destroy.
    int Destroy()
    {
        // Candidates are the certificates of finished keys and every half of a generated pair that
        // is still present.
        std::vector<std::pair<uint32_t, int>> vtrCandidates;
        for (const auto& [k, st] : m.mapKeys) {
            if (k != m.nCurrentKey && st.bCertificate) {
                vtrCandidates.emplace_back(kOpDestroyCertificate, k);
            }
        }
        for (const auto& [i, st] : m.mapPairs) {
            if (st.bPublic) {
                vtrCandidates.emplace_back(kOpDestroyPublicKey, i);
            }
            if (st.bPrivate) {
                vtrCandidates.emplace_back(kOpDestroyPrivateKey, i);
            }
        }
        if (vtrCandidates.empty()) {
            return Generate();
        }
        // Picks uniformly among the candidates.
        const auto [uOp, nIndex] = vtrCandidates[m_rng() % vtrCandidates.size()];
        const std::string strID = uOp == kOpDestroyCertificate ? KeyID(nIndex) : PairID(nIndex);
        const CK_OBJECT_CLASS ulClass = uOp == kOpDestroyCertificate ? CKO_CERTIFICATE
                                        : uOp == kOpDestroyPublicKey ? CKO_PUBLIC_KEY
                                                                     : CKO_PRIVATE_KEY;
        // The object must be found exactly once before anything happens. Any other count fails
        // with 0x1000 plus the count, for example 0x1002 for two.
        const std::vector<CK_OBJECT_HANDLE> vtrFound = FindObjects(p11, m_h, ulClass, &strID);
        if (vtrFound.size() != 1) {
            return Fail(uOp, nIndex, 0x1000 + vtrFound.size());
        }
        // The start report comes after the search, which writes nothing, so a kill during the
        // search leaves no open destruction record.
        Report(uOp, false, nIndex);
        if (uOp == kOpDestroyCertificate) {
            m.mapKeys[nIndex].bCertificate = false;
            m.mapKeys[nIndex].bCertificateDestroyed = true;
        } else {
            (uOp == kOpDestroyPublicKey ? m.mapPairs[nIndex].bPublic : m.mapPairs[nIndex].bPrivate) = false;
            m.mapPairs[nIndex].bDestroyed = true;
        }
        return Step(uOp, nIndex, CKR_OK, p11->C_DestroyObject(m_h, vtrFound[0]));
    }

    // Logs out, tries the wrong PIN, then logs back in with the right one, so the session stays
    // usable for later steps.
    int WrongPIN()
    {
        Report(kOpWrongPIN, false, 0);
        CK_RV rv = p11->C_Logout(m_h);
        if (rv == CKR_OK) {
            rv = Login(p11, m_h, kWrongPIN);
            // CKR_PIN_INCORRECT leads to the real login, whose result decides the step; an
            // accepted wrong PIN becomes CKR_GENERAL_ERROR; any other code passes through.
            rv = rv == CKR_PIN_INCORRECT ? Login(p11, m_h, m.strPIN) : (rv == CKR_OK ? CKR_GENERAL_ERROR : rv);
        }
        return Step(kOpWrongPIN, 0, CKR_OK, rv);
    }

    CK_FUNCTION_LIST_PTR p11;
    TokenModel m;
    std::mt19937 m_rng;
    // Refers to the Pipe in the parent's round, which the forked child sees in its own copy of
    // memory.
    const Pipe& m_stRecords;
    CK_SESSION_HANDLE m_h = 0;
    std::unique_ptr<TokenHandle> m_pCore;
};

// What the fresh process saw.
struct Verdict {
    uint32_t uProblems;
    uint32_t bInflightPINUsed;  // the PIN of the change cut short opened the token
    uint32_t bInflightApplied;  // the object of the creation cut short is there
    uint32_t uContainers;
    uint32_t uTemporary;
    // Problem stops appending once the text reaches 2000 characters, leaving room for the line
    // that crosses that size.
    char szText[3000];
};

// Runs in a freshly forked process and reads the model and the open record without changing them;
// all findings go into m_stVerdict.
class Checker {
public:
    Checker(CK_FUNCTION_LIST_PTR p11, const std::string& strBase, const TokenModel& stModel,
            const OpRecord* pInflight)
        : p11(p11), m_strBase(strBase), m(stModel), m_pInflight(pInflight)
    {
    }

    // The folder is scanned before the module is initialized, so files left by the kill are
    // counted before any module opening.
    Verdict Run()
    {
        CheckFolder();
        CheckModule();
        m_stVerdict.uProblems = m_nProblems;
        CopyText(m_stVerdict.szText, m_strText);
        return m_stVerdict;
    }

private:
    void Problem(const std::string& str)
    {
        ++m_nProblems;
        if (m_strText.size() < 2000) {
            m_strText += str + "\n";
        }
    }
    // An index of -1 matches any index; data checks use it and compare the index themselves.
    bool Inflight(uint32_t uOp, int nIndex = -1) const
    {
        return m_pInflight != nullptr && m_pInflight->uOp == uOp && (nIndex < 0 || m_pInflight->nIndex == nIndex);
    }

    void CheckFolder()
    {
        const FolderScan stScan = ScanTokenFolder(m_strBase);
        m_stVerdict.uContainers = static_cast<uint32_t>(stScan.vtrContainers.size());
        m_stVerdict.uTemporary = static_cast<uint32_t>(stScan.vtrTemporary.size());
        for (const std::string& strName : stScan.vtrBroken) {
            Problem("container file does not open: " + strName);
        }
        // If the token does not open, the other folder checks are skipped, but CheckModule still
        // runs.
        if (!stScan.bTokenOpens) {
            Problem("the core cannot open the token");
            return;
        }
        // Temporary files found before opening only feed uTemporary; any left after opening are a
        // problem.
        if (stScan.nTemporaryAfterOpen != 0) {
            Problem(std::to_string(stScan.nTemporaryAfterOpen) + " temporary files stay after the token opened");
        }
        if (stScan.uLoaded != stScan.vtrContainers.size()) {
            Problem("token loaded " + std::to_string(stScan.uLoaded) + " of " +
                    std::to_string(stScan.vtrContainers.size()) + " containers");
        }
        // Every data object the model holds must exist with its exact 300-character value.
        for (int j : m.setData) {
            auto it = stScan.mapData.find(DataLabel(j));
            if (it == stScan.mapData.end()) {
                Problem("data object lost: " + DataLabel(j));
            } else if (it->second != DataValue(j)) {
                Problem("data object changed: " + DataLabel(j));
            }
        }
        for (const auto& [strLabel, strValue] : stScan.mapData) {
            const bool bKnown = std::any_of(m.setData.begin(), m.setData.end(),
                                            [&](int j) { return DataLabel(j) == strLabel; });
            if (bKnown) {
                continue;
            }
            // An object unknown to the model is allowed only if it is the cut creation with its
            // whole value; any other value counts as a half object.
            if (Inflight(kOpData) && strLabel == DataLabel(m_pInflight->nIndex) &&
                strValue == DataValue(m_pInflight->nIndex)) {
                m_stVerdict.bInflightApplied = 1;
            } else {
                Problem("unexpected or half data object: " + strLabel);
            }
        }
        // A creation cut short may leave its container without value: no
        // object, and the same creation works again.
        for (const std::string& strName : stScan.vtrEmptyData) {
            // An empty container is allowed for the creation cut in this round or for one cut
            // earlier and still waiting to be made again.
            const bool bCut = (Inflight(kOpData) && strName == DataContainerName(DataLabel(m_pInflight->nIndex), "crash")) ||
                              (m.nRetryData >= 0 && strName == DataContainerName(DataLabel(m.nRetryData), "crash"));
            if (!bCut) {
                Problem("empty data container not left by a cut creation: " + strName);
            }
        }
    }

    void CheckModule()
    {
        if (p11->C_Initialize(nullptr) != CKR_OK) {
            Problem("C_Initialize");
            return;
        }
        CK_SLOT_ID aSlots[8];
        CK_ULONG ulSlots = 8;
        // The slot list is requested with tokens present only, and slot 1 must be in it.
        if (p11->C_GetSlotList(CK_TRUE, aSlots, &ulSlots) != CKR_OK || ulSlots == 0 ||
            std::find(aSlots, aSlots + ulSlots, 1UL) == aSlots + ulSlots) {
            Problem("slot 1 is not listed with its token");
        }
        CK_TOKEN_INFO stInfo;
        // Only checks that the call succeeds; the info is not inspected.
        if (p11->C_GetTokenInfo(1, &stInfo) != CKR_OK) {
            Problem("C_GetTokenInfo");
        }
        if (p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_h) != CKR_OK) {
            Problem("C_OpenSession");
            return;
        }
        // If the model's PIN is refused and a PIN change was cut short, the PIN from its start
        // report is tried; success marks the change as applied.
        CK_RV rv = Login(p11, m_h, m.strPIN);
        if (rv == CKR_PIN_INCORRECT && Inflight(kOpChangePIN)) {
            rv = Login(p11, m_h, m_pInflight->szPIN);
            m_stVerdict.bInflightPINUsed = rv == CKR_OK;
        }
        if (rv != CKR_OK) {
            Problem("login with the last PIN set: " + std::to_string(rv));
            return;
        }
        // A successful login must leave 6 tries stored, so earlier wrong PINs must not keep the
        // count down.
        if (StoredTriesLeft() != 6) {
            Problem("tries left after a right PIN: " + std::to_string(StoredTriesLeft()));
        }
        // The parent added an entry for every cut key or pair index, so cut-short objects are
        // checked here too.
        for (const auto& [k, st] : m.mapKeys) {
            CheckKey(k, st);
        }
        for (const auto& [i, st] : m.mapPairs) {
            CheckPair(i, st);
        }
        CheckNoStrays();
        p11->C_Finalize(nullptr);
    }

    void CheckKey(int k, const KeyState& st)
    {
        const std::string strID = KeyID(k);
        const auto vtrPrivate = FindObjects(p11, m_h, CKO_PRIVATE_KEY, &strID);
        const auto vtrPublic = FindObjects(p11, m_h, CKO_PUBLIC_KEY, &strID);
        const auto vtrCert = FindObjects(p11, m_h, CKO_CERTIFICATE, &strID);
        const size_t nPrivate = vtrPrivate.size();
        const size_t nCert = vtrCert.size();
        // For a cut private key creation, 0 or 1 objects are both fine and record whether it took
        // effect; 2 or more falls through to the model check and is reported.
        if (Inflight(kOpPrivateKey, k) && nPrivate <= 1) {
            m_stVerdict.bInflightApplied = nPrivate == 1;
        } else if (nPrivate != (st.bPrivate ? 1u : 0u)) {
            Problem(strID + ": " + std::to_string(nPrivate) + " private keys");
        }
        if (Inflight(kOpCertificate, k) && nCert <= 1) {
            m_stVerdict.bInflightApplied = nCert == 1;
        } else if (Inflight(kOpDestroyCertificate, k) && nCert <= 1) {
            m_stVerdict.bInflightApplied = nCert == 0;
        } else if (nCert != (st.bCertificate ? 1u : 0u)) {
            Problem(strID + ": " + std::to_string(nCert) + " certificates");
        }
        // The private key brings its public half; a certificate enters
        // only next to its key.
        if (vtrPublic.size() != nPrivate) {
            Problem(strID + ": " + std::to_string(vtrPublic.size()) + " public keys next to " +
                    std::to_string(nPrivate) + " private keys");
        }
        if (nCert > nPrivate) {
            Problem(strID + ": certificate without its key");
        }
        // The public half must carry the pool key's modulus.
        if (vtrPublic.size() == 1 && ReadAttribute(p11, m_h, vtrPublic[0], CKA_MODULUS) != PoolKey(k).n) {
            Problem(strID + ": public key modulus differs");
        }
        if (nPrivate == 1 && !Decrypts(k, vtrPrivate[0])) {
            Problem(strID + ": private key does not decrypt");
        }
        if (nCert == 1 && ReadAttribute(p11, m_h, vtrCert[0], CKA_VALUE) != PoolCertificate(k, KeySubject(k))) {
            Problem(strID + ": certificate differs");
        }
    }

    void CheckPair(int i, const PairState& st)
    {
        const std::string strID = PairID(i);
        const auto vtrPrivate = FindObjects(p11, m_h, CKO_PRIVATE_KEY, &strID);
        const auto vtrPublic = FindObjects(p11, m_h, CKO_PUBLIC_KEY, &strID);
        const size_t nPrivate = vtrPrivate.size();
        const size_t nPublic = vtrPublic.size();
        // A cut generation must leave both halves or neither; it returns early, skipping the
        // content checks.
        if (Inflight(kOpGenerate, i) && nPrivate <= 1 && nPublic == nPrivate) {
            m_stVerdict.bInflightApplied = nPrivate == 1;
            return;
        }
        bool bExpectPrivate = st.bPrivate;
        bool bExpectPublic = st.bPublic;
        // For a cut destruction of one half, whichever count is found (0 or 1) becomes the
        // expected one, and 0 marks it applied.
        if (Inflight(kOpDestroyPrivateKey, i) && nPrivate <= 1) {
            m_stVerdict.bInflightApplied = nPrivate == 0;
            bExpectPrivate = nPrivate == 1;
        }
        if (Inflight(kOpDestroyPublicKey, i) && nPublic <= 1) {
            m_stVerdict.bInflightApplied = nPublic == 0;
            bExpectPublic = nPublic == 1;
        }
        if (nPrivate != (bExpectPrivate ? 1u : 0u) || nPublic != (bExpectPublic ? 1u : 0u)) {
            Problem(strID + ": " + std::to_string(nPrivate) + " private and " + std::to_string(nPublic) +
                    " public keys, " + (st.bDestroyed ? "after a destruction" : "as generated"));
        }
        // The X coordinate of an SM2 public key must read back as 32 bytes.
        if (nPublic == 1 && ReadAttribute(p11, m_h, vtrPublic[0], CKA_SM2_X).size() != 32) {
            Problem(strID + ": public key unreadable");
        }
        if (nPrivate == 1 && nPublic == 1 && !SignsAndVerifies(vtrPrivate[0], vtrPublic[0])) {
            Problem(strID + ": the pair does not sign and verify");
        }
    }

    // SM2 with SM3 over Z: the sealed private key opens and the public key
    // is its own.
    bool SignsAndVerifies(CK_OBJECT_HANDLE hPrivate, CK_OBJECT_HANDLE hPublic)
    {
        // A one-byte mechanism parameter of value 1 is passed with CKM_SM2_SM3_SIGN.
        CK_BYTE byWithZ = 1;
        CK_MECHANISM stMech = {CKM_SM2_SM3_SIGN, &byWithZ, 1};
        Bytes vtrData = {'c', 'r', 'a', 's', 'h'};
        // ulSignature starts at the buffer size, and C_Sign replaces it with the signature's
        // length, which C_Verify then uses.
        Bytes vtrSignature(128);
        CK_ULONG ulSignature = vtrSignature.size();
        if (p11->C_SignInit(m_h, &stMech, hPrivate) != CKR_OK ||
            p11->C_Sign(m_h, vtrData.data(), vtrData.size(), vtrSignature.data(), &ulSignature) != CKR_OK) {
            return false;
        }
        return p11->C_VerifyInit(m_h, &stMech, hPublic) == CKR_OK &&
               p11->C_Verify(m_h, vtrData.data(), vtrData.size(), vtrSignature.data(), ulSignature) == CKR_OK;
    }

    // The sealed key opens and is the pair's: it decrypts what OpenSSL
    // encrypted for the public key.
    bool Decrypts(int k, CK_OBJECT_HANDLE hKey)
    {
        const Bytes vtrPlain = {'c', 'r', 'a', 's', 'h'};
        const Bytes vtrCipher = RsaEncrypt(PoolKey(k), vtrPlain);
        CK_MECHANISM stMech = {CKM_RSA_PKCS, nullptr, 0};
        if (p11->C_DecryptInit(m_h, &stMech, hKey) != CKR_OK) {
            return false;
        }
        // The output buffer is 256 bytes, and the result is cut to the length C_Decrypt returns
        // before comparing.
        Bytes vtrOut(256);
        CK_ULONG ulOut = vtrOut.size();
        // C_Decrypt takes a non-const pointer, so the ciphertext is copied into a mutable buffer.
        Bytes vtrIn(vtrCipher);
        if (p11->C_Decrypt(m_h, vtrIn.data(), vtrIn.size(), vtrOut.data(), &ulOut) != CKR_OK) {
            return false;
        }
        vtrOut.resize(ulOut);
        return vtrOut == vtrPlain;
    }

    // Every key object found belongs to a key of the model.
    void CheckNoStrays()
    {
        // Every object of the three key classes must carry an ID that matches a key or pair index
        // in the model.
        for (CK_OBJECT_CLASS ulClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
            for (CK_OBJECT_HANDLE hObject : FindObjects(p11, m_h, ulClass)) {
                const std::string strID = ReadText(p11, m_h, hObject, CKA_ID);
                const bool bKnown =
                    std::any_of(m.mapKeys.begin(), m.mapKeys.end(),
                                [&](const auto& stKey) { return KeyID(stKey.first) == strID; }) ||
                    std::any_of(m.mapPairs.begin(), m.mapPairs.end(),
                                [&](const auto& stPair) { return PairID(stPair.first) == strID; });
                if (!bKnown) {
                    Problem("object of class " + std::to_string(ulClass) + " with unknown CKA_ID '" + strID + "'");
                }
            }
        }
    }

    CK_FUNCTION_LIST_PTR p11;
    std::string m_strBase;
    // A reference to the parent's model, which the forked checker sees in its own copy of memory.
    const TokenModel& m;
    const OpRecord* m_pInflight;
    CK_SESSION_HANDLE m_h = 0;
    Verdict m_stVerdict{};
    int m_nProblems = 0;
    std::string m_strText;
};

// Generation and destruction, returned or found done.
void ApplyDone(TokenModel& stModel, uint32_t uOp, int nIndex)
{
    switch (uOp) {
    // Generation marks both halves present; each destruction clears one flag and marks the key or
    // pair as destroyed.
    case kOpGenerate: stModel.mapPairs[nIndex] = PairState{true, true, false}; break;
    case kOpDestroyCertificate:
        stModel.mapKeys[nIndex].bCertificate = false;
        stModel.mapKeys[nIndex].bCertificateDestroyed = true;
        break;
    case kOpDestroyPublicKey:
        stModel.mapPairs[nIndex].bPublic = false;
        stModel.mapPairs[nIndex].bDestroyed = true;
        break;
    case kOpDestroyPrivateKey:
        stModel.mapPairs[nIndex].bPrivate = false;
        stModel.mapPairs[nIndex].bDestroyed = true;
        break;
    default: break;
    }
}

// An unset or empty variable gives the default; otherwise strtoul parses base 10, and text that is
// not a number gives 0. TESSERA_CRASH_KILLS=0 runs no rounds at all.
unsigned long EnvNumber(const char* pszName, unsigned long ulDefault)
{
    const char* psz = getenv(pszName);
    return psz != nullptr && *psz != '\0' ? strtoul(psz, nullptr, 10) : ulDefault;
}

class CrashTest : public ModuleFixture {};

TEST_F(CrashTest, KilledWritersLeaveAConsistentToken)
{
    const unsigned long ulKills = EnvNumber("TESSERA_CRASH_KILLS", 24);
    const uint32_t uSeed = static_cast<uint32_t>(EnvNumber("TESSERA_CRASH_SEED", 20261212));
    // The token is made with the core before the first round, so every round works on the same
    // token folder.
    ASSERT_TRUE(MakeTokenWithCore(m_home.BaseFolder(), kDefaultToken));
    // Made here, before any fork: every process must use the same keys.
    for (int i = 0; i < kPoolKeys; ++i) {
        PoolKey(i);
    }
    // This generator only picks kill delays; each worker gets its own seed, uSeed * 7919 plus the
    // round number, so a seed replays the same run.
    std::mt19937 rng(uSeed);
    TokenModel stModel;
    // A worker's whole run, measured when one ends before its kill; kills
    // fall uniformly inside it.
    long lWindowUs = 150000;
    unsigned long ulKilled = 0;
    unsigned long ulRounds = 0;
    unsigned long ulMaxTemporary = 0;
    unsigned long aulCut[kOpCount] = {};
    unsigned long aulCutApplied[kOpCount] = {};
    // Stops after the requested kills or after three times as many rounds; the default of 24 kills
    // allows up to 72 rounds.
    for (; ulKilled < ulKills && ulRounds < ulKills * 3; ++ulRounds) {
        Pipe stRecords;
        const auto tStart = std::chrono::steady_clock::now();
        // The child closes its read end and writes records; the lambda captures the round's pipe
        // and model by reference.
        const pid_t pid = ForkChild([&] {
            stRecords.CloseRead();
            return Worker(p11, stModel, uSeed * 7919u + static_cast<uint32_t>(ulRounds), stRecords).Run();
        });
        ASSERT_GT(pid, 0);
        // The parent closes its write end, so the pipe ends once the worker's end closes.
        stRecords.CloseWrite();
        // The delay is uniform in [0, lWindowUs).
        const long lDelayUs = static_cast<long>(rng() % static_cast<unsigned long>(lWindowUs));
        std::this_thread::sleep_for(std::chrono::microseconds(lDelayUs));
        kill(pid, SIGKILL);
        const std::vector<OpRecord> vtrRecords = stRecords.ReceiveAll<OpRecord>();
        const int nStatus = WaitChild(pid);
        const long lElapsedUs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count());

        // The reports: done operations change the model, one may be open.
        const OpRecord* pInflight = nullptr;
        for (const OpRecord& stRecord : vtrRecords) {
            // A failure record stops the test; its szPIN holds the failing operation's name.
            ASSERT_NE(stRecord.uOp, kOpFailed) << "round " << ulRounds << ": the " << stRecord.szPIN
                                                << " operation (index " << stRecord.nIndex << ", data to make again "
                                                << stModel.nRetryData << ") failed with 0x" << std::hex
                                                << stRecord.uResult;
            if (!stRecord.bDone) {
                pInflight = &stRecord;
                // Codes 1 to 3 are the key steps. The open key becomes current, and operator[]
                // adds its entry so the Checker and CheckNoStrays know the index.
                if (stRecord.uOp <= kOpCertificate) {
                    stModel.nCurrentKey = stRecord.nIndex;
                    stModel.mapKeys[stRecord.nIndex];
                }
                if (stRecord.uOp == kOpData) {
                    // Moves the next data index past the open one; an open index 5 with nNextData
                    // 5 gives 6.
                    stModel.nNextData = std::max(stModel.nNextData, stRecord.nIndex + 1);
                }
                if (stRecord.uOp == kOpGenerate) {
                    stModel.nNextPair = std::max(stModel.nNextPair, stRecord.nIndex + 1);
                    stModel.mapPairs[stRecord.nIndex];
                }
                continue;
            }
            // A done record closes the open one, because the worker reports the end of each
            // operation before the next begins.
            pInflight = nullptr;
            switch (stRecord.uOp) {
            case kOpPrivateKey: stModel.mapKeys[stRecord.nIndex].bPrivate = true; break;
            case kOpPublicKey: stModel.mapKeys[stRecord.nIndex].bPublic = true; break;
            case kOpCertificate: stModel.mapKeys[stRecord.nIndex].bCertificate = true; break;
            case kOpData:
                stModel.setData.insert(stRecord.nIndex);
                // Making the pending retry clears it.
                stModel.nRetryData = stModel.nRetryData == stRecord.nIndex ? -1 : stModel.nRetryData;
                break;
            default: ApplyDone(stModel, stRecord.uOp, stRecord.nIndex); break;
            }
        }
        // The PIN of a change travels in its first report.
        for (size_t i = 0; i + 1 < vtrRecords.size(); ++i) {
            if (vtrRecords[i].uOp == kOpChangePIN && !vtrRecords[i].bDone && vtrRecords[i + 1].bDone) {
                stModel.strPIN = vtrRecords[i].szPIN;
            }
        }
        // Status 0 means the worker finished all its operations before the kill.
        if (nStatus == 0) {
            // Ended before its kill: aim the next kills inside a run.
            lWindowUs = std::max(20000L, lElapsedUs * 9 / 10);
        } else {
            // A killed worker must show 128 + SIGKILL, which is 137.
            ASSERT_EQ(nStatus, 128 + SIGKILL) << "round " << ulRounds;
            ++ulKilled;
        }

        Pipe stVerdictPipe;
        // The check runs in its own forked process, which initializes the module itself, as a
        // fresh process would after the crash.
        const pid_t pidCheck = ForkChild([&] {
            stVerdictPipe.CloseRead();
            stVerdictPipe.Send(Checker(p11, m_home.BaseFolder(), stModel, pInflight).Run());
            return 0;
        });
        ASSERT_GT(pidCheck, 0);
        stVerdictPipe.CloseWrite();
        const std::vector<Verdict> vtrVerdicts = stVerdictPipe.ReceiveAll<Verdict>();
        ASSERT_EQ(WaitChild(pidCheck), 0);
        ASSERT_EQ(vtrVerdicts.size(), 1u);
        const Verdict& stVerdict = vtrVerdicts[0];
        // Any problem fails the test, naming the round, the cut operation and the recorded problem
        // lines.
        ASSERT_EQ(stVerdict.uProblems, 0u) << "round " << ulRounds << ", cut short: "
                                           << (pInflight ? kOpNames[pInflight->uOp % kOpCount] : "nothing") << "\n"
                                           << stVerdict.szText;
        ulMaxTemporary = std::max<unsigned long>(ulMaxTemporary, stVerdict.uTemporary);
        // Calls cut short count as whatever the check found.
        if (pInflight != nullptr) {
            ++aulCut[pInflight->uOp % kOpCount];
            const bool bApplied = pInflight->uOp == kOpChangePIN ? stVerdict.bInflightPINUsed != 0
                                                                  : stVerdict.bInflightApplied != 0;
            aulCutApplied[pInflight->uOp % kOpCount] += bApplied ? 1 : 0;
            switch (pInflight->uOp) {
            // An absent cut private key leaves bPrivate false, so KeyStep makes it again under the
            // same current key.
            case kOpPrivateKey: stModel.mapKeys[pInflight->nIndex].bPrivate = bApplied; break;
            case kOpCertificate: stModel.mapKeys[pInflight->nIndex].bCertificate = bApplied; break;
            case kOpData:
                if (bApplied) {
                    stModel.setData.insert(pInflight->nIndex);
                }
                // An absent data object becomes the pending retry, which also covers an empty
                // container it may have left.
                stModel.nRetryData = bApplied ? -1 : pInflight->nIndex;
                break;
            case kOpChangePIN:
                if (bApplied) {
                    stModel.strPIN = pInflight->szPIN;
                }
                break;
            // Cut public keys and wrong PINs reach ApplyDone, which has no case for them and
            // changes nothing.
            default:
                if (bApplied) {
                    ApplyDone(stModel, pInflight->uOp, pInflight->nIndex);
                }
                break;
            }
        }
    }
    // Fewer kills than requested means too many workers ended on their own within the round limit.
    EXPECT_EQ(ulKilled, ulKills) << "workers ended before their kill too often";
    size_t nCertificates = 0;
    // Counts the certificates the model still expects, after destructions.
    for (const auto& stKey : stModel.mapKeys) {
        nCertificates += stKey.second.bCertificate ? 1 : 0;
    }
    std::cout << "[ crash    ] seed " << uSeed << ": " << ulKilled << " kills in " << ulRounds << " rounds; token holds "
              << stModel.mapKeys.size() << " keys, " << nCertificates << " certificates, " << stModel.setData.size()
              << " data objects, " << stModel.mapPairs.size() << " generated pairs (some destroyed); at most "
              << ulMaxTemporary
              << " temporary files found after a kill, removed by the next opening\n";
    // Prints, for each operation, how often it was cut short and how often the cut call was found
    // to have taken effect.
    for (uint32_t u = 1; u < kOpCount; ++u) {
        std::cout << "[ crash    ]   cut short in " << kOpNames[u] << ": " << aulCut[u] << " (" << aulCutApplied[u]
                  << " found done)\n";
    }
}

}  // namespace
