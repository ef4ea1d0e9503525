// A token of 1,000 containers, each an RSA key pair with its certificate,
// written the way the container builders store them: the first
// C_OpenSession (which opens every container file), a search by CKA_ID, a
// signature with the last key, and a certificate import that scans every
// container for the same subject, through the loaded module. Each is reported per container next
// to "Read/", reading the same files with plain open and read in the same
// run.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/storage/Container.h"
#include "core/storage/ProtectData.h"
#include "core/storage/StoragePath.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"

namespace {

using Buf = std::vector<unsigned char>;

constexpr int kContainers = 1000;
const char kToken[] = "QYRAPkcs11DefaultKey";
const char kPIN[] = "908172";

// Turns any failed step into a std::runtime_error carrying pszWhat, so a broken set-up or call
// stops the run instead of timing an error path.
void Require(bool bOk, const char* pszWhat)
{
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// Container name for index i, e.g. 7 gives "scale7"; WriteContainers uses it as the label and adds
// "#2" for the CKA_ID, so the last container's ID is "scale999#2".
std::string Name(int i)
{
    return "scale" + std::to_string(i);
}

// Uses the two-call i2d pattern: with a null output pointer the encoder returns the DER length,
// then it writes into a buffer of exactly that size. It advances the local copy p, not v.data(). A
// length of zero or less throws.
template <class T, class F>
Buf Encode(T* pObject, F pfnEncode)
{
    const int nSize = pfnEncode(pObject, nullptr);
    Require(nSize > 0, "encode");
    Buf v(static_cast<size_t>(nSize));
    unsigned char* p = v.data();
    pfnEncode(pObject, &p);
    return v;
}

// A certificate for the key with subject "CN=<strCN>", issued by itself.
Buf Certificate(EVP_PKEY* pKey, const std::string& strCN)
{
    std::unique_ptr<X509, decltype(&X509_free)> pCert(X509_new(), &X509_free);
    // The version field is zero-based, so 2 makes an X.509 v3 certificate. Every certificate gets
    // serial 7, so they differ by subject and key-independent fields only.
    X509_set_version(pCert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(pCert.get()), 0);
    // Valid for one year from now: 365 * 24 * 3600 = 31,536,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(pCert.get()), 365L * 24 * 3600);
    X509_set_pubkey(pCert.get(), pKey);
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(strCN.c_str()),
                               -1, -1, 0);
    // The issuer is the subject just built, and the same key signs it, so each certificate is
    // self-issued.
    X509_set_issuer_name(pCert.get(), pName);
    Require(X509_sign(pCert.get(), pKey, EVP_sha256()) > 0, "sign certificate");
    return Encode(pCert.get(), i2d_X509);
}

// Process-wide state built once through S(). The benchmarks share it: the module copy, the
// logged-in session, and the last container's ID and certificate.
struct ScaleFixture {
    std::string strHome;
    // The token directory that GetRealTokenPath reports; ReadFiles lists and reads it directly.
    std::string strTokenFolder;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    // The logged-in session that FindByID, Sign and Import use; it is invalid whenever
    // bSessionGone is set.
    CK_SESSION_HANDLE hSession = 0;
    Buf lastCertificate;
    std::string strLastID;
    bool bSessionGone = false;  // the module was restarted under the session

    ScaleFixture()
    {
        // mkdtemp replaces the XXXXXX in place, so szTemplate then holds the created directory's
        // path.
        char szTemplate[] = "/tmp/tessera-scale-bench.XXXXXX";
        Require(mkdtemp(szTemplate) != nullptr, "mkdtemp");
        strHome = szTemplate;
        // Both variables are set before the module is loaded or any token path is resolved, so
        // every later step sees the same environment.
        setenv("HOME", strHome.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        // A copy of its own: the other module benchmarks keep the seam module
        // initialised in this process, and one module has one C_Initialize.
        const std::string strModule = strHome + "/libtessera_scale.so";
        std::error_code ecCopy;
        std::filesystem::copy_file(TESSERA_SEAM_MODULE_PATH, strModule, ecCopy);
        Require(!ecCopy, "module copy");
        // RTLD_NOW resolves every symbol at load, so a missing one fails here. RTLD_LOCAL keeps
        // the copy's symbols from being used to resolve other libraries.
        void* hModule = dlopen(strModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        Require(hModule != nullptr, "dlopen");
        auto pfnList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(hModule, "C_GetFunctionList"));
        Require(pfnList != nullptr && pfnList(&p11) == CKR_OK, "function list");
        // The module makes the default token.
        Require(p11->C_Initialize(nullptr) == CKR_OK && p11->C_Finalize(nullptr) == CKR_OK, "default token");
        // Runs while the module is finalised; the C_Initialize that follows is the one the later
        // sessions run under.
        WriteContainers();
        Require(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
        OpenSession();
    }

    // Runs at process exit for the static fixture. Errors from removing the tree (module copy and
    // token files included) are caught in ec and ignored.
    ~ScaleFixture()
    {
        p11->C_Finalize(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(strHome, ec);
    }

    // The logged-in session of the other benchmarks, again after a restart.
    void EnsureSession()
    {
        // Only ModuleFirstOpenSession sets the flag. Its restarts leave hSession invalid, so a
        // fresh session is opened and logged in before it is used again.
        if (bSessionGone) {
            Require(p11->C_Finalize(nullptr) == CKR_OK && p11->C_Initialize(nullptr) == CKR_OK, "restart");
            OpenSession();
            bSessionGone = false;
        }
    }

    void OpenSession()
    {
        // Slot 1, read-write serial session. The 6 passed to C_Login is the length of kPIN.
        Require(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession) == CKR_OK,
                "C_OpenSession");
        Require(p11->C_Login(hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPIN)), 6) ==
                    CKR_OK,
                "C_Login");
    }

    void WriteContainers()
    {
        TokenGlobalData::SetImportCertStrategy(1);
        TokenGlobalData::SetCertPinCodeStrategy(0);
        PushTokenIdentity();
        // Paired with CipherUninitialize at the end of this method. It must come before the
        // sealing that CreateProtectData does below.
        Require(Cipher::CipherInitialize() == 0, "CipherInitialize");
        char* pszFolder = nullptr;
        Require(GetRealTokenPath(kToken, &pszFolder) == 0, "token folder");
        strTokenFolder = pszFolder;
        // GetRealTokenPath hands out an array-new'd string; it is copied into strTokenFolder and
        // released with delete[].
        delete[] pszFolder;

        // One key for all: what is measured is files and containers, not
        // keys; every certificate has its own subject.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pKey(
            EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), &EVP_PKEY_free);
        Require(pKey != nullptr, "RSA key");
        // For an RSA key these encoders give PKCS#1 RSAPrivateKey and RSAPublicKey DER, the key
        // forms Cipher works with.
        const Buf priv = Encode(pKey.get(), i2d_PrivateKey);
        const Buf pub = Encode(pKey.get(), i2d_PublicKey);
        std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kToken));
        Require(pToken != nullptr && pToken->CheckPIN(kPIN, 6) == 0, "token");
        char* pszInfo = nullptr;
        // The text that GetRealPIN gives after CheckPIN is what the private key is sealed under.
        // It is wiped with CipherSecureZero right after use.
        Require(pToken->GetRealPIN(&pszInfo, false, false) == 0, "token info");
        uint8_t* pbySealed = nullptr;
        int nSealed = 0;
        // The key is sealed once, and the same sealed bytes go into all 1,000 containers.
        const RESULT ulSealed =
            CreateProtectData(priv.data(), static_cast<long>(priv.size()), pszInfo, &pbySealed, &nSealed);
        CipherSecureZero(pszInfo, strlen(pszInfo));
        delete[] pszInfo;
        Require(ulSealed == 0, "seal");
        const Buf sealed(pbySealed, pbySealed + nSealed);
        delete[] pbySealed;

        for (int i = 0; i < kContainers; ++i) {
            const std::string strName = Name(i);
            const std::string strCkID = strName + "#2";
            // Each certificate gets its own subject, e.g. "Scale Holder 42", so the import
            // benchmark's subject scan finds only the last container's certificate matching.
            const Buf cert = Certificate(pKey.get(), "Scale Holder " + std::to_string(i));
            std::unique_ptr<Container> pContainer(
                Container::CreateNewContainer(kToken, strName.c_str(), true, KEY_TYPE_RSA));
            Require(pContainer != nullptr, "container");
            // These flag words are written as 4 raw bytes in host byte order.
            const uint32_t uPriFlags = 0x4 | 0x10 | 0x40 | 0x100 | 0x200;
            const uint32_t uPubFlags = 0x20 | 0x80 | 0x800;
            const uint32_t uCertFlags = 0x40000;
            // Every field goes into the AT_KEYEXCHANGE slot. Only the certificate write, the last
            // one, passes true for bFlush.
            auto Write = [&](const void* pData, size_t nSize, int nType, bool bFlush) {
                Require(pContainer->WriteFileInfo(AT_KEYEXCHANGE, static_cast<const unsigned char*>(pData),
                                                  static_cast<int>(nSize), nType, bFlush) == 0,
                        "write field");
            };
            Write(&uPriFlags, 4, KEYINFOID_PRIVATEKEY_FLAG, false);
            Write(&uPubFlags, 4, KEYINFOID_PUBLICKEY_FLAG, false);
            Write(&uCertFlags, 4, KEYINFOID_CERTIFICATE_FLAG, false);
            for (int nType : {KEYINFOID_PRIVATEKEY_LABEL, KEYINFOID_PUBLICKEY_LABEL, KEYINFOID_CERTIFICATE_LABEL}) {
                Write(strName.data(), strName.size(), nType, false);
            }
            for (int nType : {KEYINFOID_PRIVATEKEY_CKID, KEYINFOID_PUBLICKEY_CKID, KEYINFOID_CERTIFICATE_CKID}) {
                Write(strCkID.data(), strCkID.size(), nType, false);
            }
            Write(sealed.data(), sealed.size(), KEYINFOID_PRIVATEKEY, false);
            Write(pub.data(), pub.size(), KEYINFOID_PUBLICKEY, false);
            Write(cert.data(), cert.size(), KEYINFOID_CERTIFICATE, true);
            // The last container is the one the find, sign and import benchmarks target.
            if (i == kContainers - 1) {
                lastCertificate = cert;
                strLastID = strCkID;
            }
        }
        // The token handle is released before the cipher layer is uninitialised.
        pToken.reset();
        Cipher::CipherUninitialize();
    }
};

// A function-local static is built on first call. ReadFiles calls S() before its timing loop, so
// set-up time is never measured.
ScaleFixture& S()
{
    static ScaleFixture fixture;
    return fixture;
}

void PerContainer(benchmark::State& state)
{
    // Records the container count next to each result, so the time can be read per container.
    state.counters["containers"] = kContainers;
}

// The first session of a freshly initialised module opens the token: the
// token file and every container file.
void ModuleFirstOpenSession(benchmark::State& state)
{
    ScaleFixture& s = S();
    for (auto _ : state) {
        state.PauseTiming();
        // The restart is excluded from timing; only the first C_OpenSession after a fresh
        // C_Initialize is measured.
        Require(s.p11->C_Finalize(nullptr) == CKR_OK && s.p11->C_Initialize(nullptr) == CKR_OK, "restart");
        state.ResumeTiming();
        CK_SESSION_HANDLE h = 0;
        Require(s.p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) == CKR_OK,
                "C_OpenSession");
    }
    // Tells the benchmarks that run later to reopen and log in again through EnsureSession.
    s.bSessionGone = true;
    PerContainer(state);
}

// The same files with plain open, fstat, read and close.
void ReadFiles(benchmark::State& state)
{
    ScaleFixture& s = S();
    std::vector<std::string> vtrPaths;
    if (DIR* pDir = opendir(s.strTokenFolder.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            // Keeps the entries that do not start with '.' plus ".config". This skips "." and
            // "..", so 1,000 container files and ".config" are expected, 1,001 in all.
            if (pEntry->d_name[0] != '.' || strcmp(pEntry->d_name, ".config") == 0) {
                vtrPaths.push_back(s.strTokenFolder + "/" + pEntry->d_name);
            }
        }
        closedir(pDir);
    }
    Require(vtrPaths.size() == kContainers + 1, "files");
    // Each file gets a single read of at most 65,536 bytes.
    Buf buffer(1 << 16);
    for (auto _ : state) {
        size_t nTotal = 0;
        for (const std::string& strPath : vtrPaths) {
            const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            Require(fd >= 0 && fstat(fd, &st) == 0, "open");
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            close(fd);
            // A failed read (negative n) adds 0 to the total.
            nTotal += n > 0 ? static_cast<size_t>(n) : 0;
        }
        // Keeps the compiler from discarding the reads as unused.
        benchmark::DoNotOptimize(nTotal);
    }
    PerContainer(state);
}

void ModuleFindByID(benchmark::State& state)
{
    ScaleFixture& s = S();
    s.EnsureSession();
    CK_OBJECT_CLASS ulClass = CKO_PRIVATE_KEY;
    // Matches the last container's private key by class and CKA_ID. Each iteration runs a full
    // Init, FindObjects, Final cycle and requires exactly one match.
    CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                {CKA_ID, const_cast<char*>(s.strLastID.data()), s.strLastID.size()}};
    for (auto _ : state) {
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG ulCount = 0;
        Require(s.p11->C_FindObjectsInit(s.hSession, aTemplate, 2) == CKR_OK &&
                    s.p11->C_FindObjects(s.hSession, &h, 1, &ulCount) == CKR_OK &&
                    s.p11->C_FindObjectsFinal(s.hSession) == CKR_OK && ulCount == 1,
                "find");
    }
    PerContainer(state);
}

// A signature with the last container's key, found by CKA_ID once.
void ModuleSignLast(benchmark::State& state)
{
    ScaleFixture& s = S();
    s.EnsureSession();
    CK_OBJECT_CLASS ulClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                {CKA_ID, const_cast<char*>(s.strLastID.data()), s.strLastID.size()}};
    // The search runs once, outside the loop, so only C_SignInit and C_Sign are timed.
    CK_OBJECT_HANDLE hKey = 0;
    CK_ULONG ulCount = 0;
    Require(s.p11->C_FindObjectsInit(s.hSession, aTemplate, 2) == CKR_OK &&
                s.p11->C_FindObjects(s.hSession, &hKey, 1, &ulCount) == CKR_OK &&
                s.p11->C_FindObjectsFinal(s.hSession) == CKR_OK && ulCount == 1,
            "find");
    // The message is 32 bytes of 0x61; with CKM_SHA256_RSA_PKCS the module hashes it itself.
    Buf message(32, 0x61);
    // 256 bytes is the signature size of the 2048-bit key.
    Buf signature(256);
    CK_MECHANISM stMech = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    for (auto _ : state) {
        // Reset on every iteration because C_Sign overwrites ulSignature with the length it wrote.
        CK_ULONG ulSignature = signature.size();
        Require(s.p11->C_SignInit(s.hSession, &stMech, hKey) == CKR_OK &&
                    s.p11->C_Sign(s.hSession, message.data(), message.size(), signature.data(), &ulSignature) ==
                        CKR_OK,
                "sign");
    }
    PerContainer(state);
}

// The last container's certificate imported again: the import-certificate
// strategy then compares its subject with every other container's.
void ModuleImportCertificate(benchmark::State& state)
{
    ScaleFixture& s = S();
    s.EnsureSession();
    CK_OBJECT_CLASS ulClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE ulType = CKC_X_509;
    CK_BBOOL bTrue = CK_TRUE;
    // A token certificate with the last container's CKA_ID and DER; the same template is submitted
    // on every iteration.
    CK_ATTRIBUTE aTemplate[] = {{CKA_CLASS, &ulClass, sizeof(ulClass)},
                                {CKA_CERTIFICATE_TYPE, &ulType, sizeof(ulType)},
                                {CKA_TOKEN, &bTrue, 1},
                                {CKA_ID, const_cast<char*>(s.strLastID.data()), s.strLastID.size()},
                                {CKA_VALUE, s.lastCertificate.data(), s.lastCertificate.size()}};
    for (auto _ : state) {
        CK_OBJECT_HANDLE h = 0;
        Require(s.p11->C_CreateObject(s.hSession, aTemplate, 5, &h) == CKR_OK, "import");
    }
    PerContainer(state);
}

// Google Benchmark runs these in registration order. ReadFiles comes first and builds the fixture,
// and ModuleFirstOpenSession's restarts are repaired by EnsureSession in the three after it.
BENCHMARK(ReadFiles)->Name("Read/1000 containers")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleFirstOpenSession)->Name("Scale/first C_OpenSession")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleFindByID)->Name("Scale/C_FindObjects by CKA_ID")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleSignLast)->Name("Scale/C_Sign with the last key")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleImportCertificate)->Name("Scale/certificate import")->Unit(benchmark::kMillisecond);

}  // namespace
