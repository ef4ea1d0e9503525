// Arbitrary templates through the module's entry points, called as an
// application calls them: C_CreateObject, C_FindObjectsInit (then
// C_FindObjects until a short portion and C_FindObjectsFinal),
// C_GetAttributeValue and C_GenerateKeyPair (SM2, the template given for the
// public key, the private key's fixed), in a logged-in read/write session on a key set made
// through the module at start: an RSA pair with its certificate, an SM2
// public key and a DES3 session key. A call that created something puts
// the key set back as it was, files and module state both.
//
// Input: byte 0 chooses the call (mod 4), byte 1 the object read by
// C_GetAttributeValue or the portion size of the search; then attributes,
// each a type byte (an index into the type list below, or 0xFF followed by
// 4 raw type bytes) and a length byte. Length 0xFF is a null value of
// length 8 (C_GetAttributeValue: a length query), 0xFE a two-byte
// little-endian length; otherwise the byte is the length. That many value
// bytes follow (C_GetAttributeValue: a buffer of that size, no bytes).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include "core/token/VendorDefines.h"

// The core's PIN prompt: never answers here.
extern "C" int GetUserPIN_callback(int, int, int, int, char**) { return -1; }

namespace {

using Bytes = std::vector<uint8_t>;

// A type byte other than 0xFF indexes this list modulo its 45 entries, so every such byte lands on
// one of these types; for example 47 % 45 = 2 gives CKA_PRIVATE, and 254 % 45 = 29 gives
// CKA_MODULUS.
const CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_OBJECT_ID,
    CKA_CERTIFICATE_TYPE, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_SUBJECT, CKA_TRUSTED, CKA_ID, CKA_KEY_TYPE,
    CKA_SENSITIVE, CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN, CKA_SIGN_RECOVER, CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY,
    CKA_VERIFY_RECOVER, CKA_DERIVE, CKA_LOCAL, CKA_EXTRACTABLE, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
    CKA_MODIFIABLE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_MODULUS_BITS, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
    CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_START_DATE, CKA_END_DATE,
    CKA_SM2_CURVE_NAME, CKA_SM2_X, CKA_SM2_Y, CKA_SM2_D, CKA_SM2_BITS_LENGTH,
};

// State kept across runs: set up once in LLVMFuzzerInitialize, then read by every run and renewed
// by Restore.
struct Fixture {
    // Temporary directory that becomes HOME; RemoveHome deletes it at exit.
    std::string strHome;
    // Data directory below that HOME; the snapshot and Restore only walk the regular files under
    // it.
    std::string strKeySet;
    // Taken after the key set is made and the module finalized, before the session key exists.
    std::map<std::string, Bytes> mapFiles;  // the key set as made at start
    // Replaced by each StartSession, so after a Restore it names the new session.
    CK_SESSION_HANDLE hSession = 0;
    // Objects C_GetAttributeValue may read, in order: private key, certificate, session key,
    // handles 0 and 0x7FFFFFFF, RSA public key, SM2 public key; byte 1 modulo its 7 entries picks
    // one, e.g. 9 % 7 = 2 gives the session key.
    std::vector<CK_OBJECT_HANDLE> vtrObjects;
};
Fixture g_fx;

// Aborts, so the fuzzer records the input as a crash; unlike assert it stays active when NDEBUG is
// defined.
void Check(bool bHolds)
{
    if (!bHolds) {
        abort();
    }
}

// Returns the named parameter as minimal big-endian bytes with no leading zeros; aborts if the key
// lacks the parameter.
Bytes Bn(EVP_PKEY* pKey, const char* pszName)
{
    BIGNUM* pBn = nullptr;
    // With pBn null, OpenSSL allocates a new BIGNUM, which is freed once copied out.
    Check(EVP_PKEY_get_bn_param(pKey, pszName, &pBn) == 1);
    Bytes v(static_cast<size_t>(BN_num_bytes(pBn)));
    BN_bn2bin(pBn, v.data());
    BN_free(pBn);
    return v;
}

// Builds a one-hour X.509 certificate with serial 11 whose issuer is its own subject, signs it
// with SHA-256 under pKey and returns its DER.
Bytes SelfSigned(EVP_PKEY* pKey)
{
    X509* pCert = X509_new();
    Check(pCert != nullptr);
    // The version field counts from zero, so 2 denotes X.509 v3.
    X509_set_version(pCert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert), 11);
    X509_gmtime_adj(X509_getm_notBefore(pCert), 0);
    X509_gmtime_adj(X509_getm_notAfter(pCert), 3600);
    X509_set_pubkey(pCert, pKey);
    X509_NAME* pName = X509_get_subject_name(pCert);
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fz"), -1, -1, 0);
    X509_set_issuer_name(pCert, pName);
    Check(X509_sign(pCert, pKey, EVP_sha256()) > 0);
    // A null output pointer makes i2d_X509 only measure the encoding.
    Bytes v(static_cast<size_t>(i2d_X509(pCert, nullptr)));
    unsigned char* p = v.data();
    // i2d_X509 advances the pointer it is given, so a copy is passed and v keeps its start.
    i2d_X509(pCert, &p);
    X509_free(pCert);
    return v;
}

// A template being built, its values kept alive beside it.
struct Tmpl {
    // Attribute pointers stay null until Data(), so no pointer is taken while later Adds can still
    // grow vtrValues.
    std::vector<CK_ATTRIBUTE> vtr;
    // Entry i owns the copy of attribute i's value.
    std::vector<Bytes> vtrValues;
    void Add(CK_ATTRIBUTE_TYPE ulType, const void* pValue, size_t nSize)
    {
        vtrValues.emplace_back(static_cast<const uint8_t*>(pValue), static_cast<const uint8_t*>(pValue) + nSize);
        // The length is the copied size; ParseTemplate overrides it to 8 for its null entries.
        vtr.push_back({ulType, nullptr, nSize});
    }
    void Add(CK_ATTRIBUTE_TYPE ulType, const Bytes& v) { Add(ulType, v.data(), v.size()); }
    // Stores the CK_ULONG in host byte order, sizeof(CK_ULONG) bytes long.
    void Ulong(CK_ATTRIBUTE_TYPE ulType, CK_ULONG ul) { Add(ulType, &ul, sizeof(ul)); }
    void Bool(CK_ATTRIBUTE_TYPE ulType, CK_BBOOL by) { Add(ulType, &by, 1); }
    // Copies the text without its terminating NUL.
    void Text(CK_ATTRIBUTE_TYPE ulType, const char* psz) { Add(ulType, psz, strlen(psz)); }
    // Call after the last Add; it rewrites every pValue, giving empty values a null pointer with
    // length 0.
    CK_ATTRIBUTE* Data()
    {
        for (size_t i = 0; i < vtr.size(); ++i) {
            vtr[i].pValue = vtrValues[i].empty() ? nullptr : vtrValues[i].data();
        }
        return vtr.data();
    }
};

// Used only for the fixed key set: aborts if the module refuses the template.
CK_OBJECT_HANDLE Create(Tmpl& t)
{
    CK_OBJECT_HANDLE h = 0;
    Check(C_CreateObject(g_fx.hSession, t.Data(), t.vtr.size(), &h) == CKR_OK);
    return h;
}

// Asks for one handle of the class, so a found count of 1 means at least one such object exists;
// the first handle returned is kept.
CK_OBJECT_HANDLE FindFirst(CK_OBJECT_CLASS ulClass)
{
    CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG ulFound = 0;
    Check(C_FindObjectsInit(g_fx.hSession, &st, 1) == CKR_OK);
    Check(C_FindObjects(g_fx.hSession, &h, 1, &ulFound) == CKR_OK && ulFound == 1);
    Check(C_FindObjectsFinal(g_fx.hSession) == CKR_OK);
    return h;
}

// C_Finalize ends every session, so this runs at start and again inside each Restore.
void StartSession()
{
    Check(C_Initialize(nullptr) == CKR_OK);
    Check(C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &g_fx.hSession) == CKR_OK);
    unsigned char szPIN[] = "908172";
    // The array's terminating NUL is not part of the PIN length.
    Check(C_Login(g_fx.hSession, CKU_USER, szPIN, 6) == CKR_OK);
}

// The session key goes with every new start; the handles stay the same.
CK_OBJECT_HANDLE MakeSessionKey()
{
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY);
    t.Ulong(CKA_KEY_TYPE, CKK_DES3);
    // CK_FALSE makes it a session object, which C_Finalize drops; hence it is made again after
    // each restart.
    t.Bool(CKA_TOKEN, CK_FALSE);
    t.Bool(CKA_ENCRYPT, CK_TRUE);
    // 24 bytes, three 8-byte DES keys, every byte 0x3C.
    t.Add(CKA_VALUE, Bytes(24, 0x3C));
    return Create(t);
}

// Makes token objects through the module: an RSA-1024 private key, its public key and a
// certificate sharing one label and ID, then an SM2 public key.
void MakeKeySet()
{
    // EVP_PKEY_Q_keygen is variadic and reads the RSA bit count as size_t, hence the cast.
    EVP_PKEY* pRsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    Check(pRsa != nullptr);
    Tmpl tPrivate;
    tPrivate.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
    tPrivate.Ulong(CKA_KEY_TYPE, CKK_RSA);
    tPrivate.Bool(CKA_TOKEN, CK_TRUE);
    tPrivate.Bool(CKA_PRIVATE, CK_TRUE);
    tPrivate.Bool(CKA_SIGN, CK_TRUE);
    tPrivate.Text(CKA_LABEL, "fz");
    tPrivate.Text(CKA_ID, "fz#1");
    tPrivate.Add(CKA_MODULUS, Bn(pRsa, OSSL_PKEY_PARAM_RSA_N));
    tPrivate.Add(CKA_PUBLIC_EXPONENT, Bn(pRsa, OSSL_PKEY_PARAM_RSA_E));
    tPrivate.Add(CKA_PRIVATE_EXPONENT, Bn(pRsa, OSSL_PKEY_PARAM_RSA_D));
    tPrivate.Add(CKA_PRIME_1, Bn(pRsa, OSSL_PKEY_PARAM_RSA_FACTOR1));
    tPrivate.Add(CKA_PRIME_2, Bn(pRsa, OSSL_PKEY_PARAM_RSA_FACTOR2));
    tPrivate.Add(CKA_EXPONENT_1, Bn(pRsa, OSSL_PKEY_PARAM_RSA_EXPONENT1));
    tPrivate.Add(CKA_EXPONENT_2, Bn(pRsa, OSSL_PKEY_PARAM_RSA_EXPONENT2));
    tPrivate.Add(CKA_COEFFICIENT, Bn(pRsa, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
    Create(tPrivate);
    Tmpl tPublic;
    tPublic.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
    tPublic.Ulong(CKA_KEY_TYPE, CKK_RSA);
    tPublic.Bool(CKA_TOKEN, CK_TRUE);
    tPublic.Bool(CKA_VERIFY, CK_TRUE);
    tPublic.Text(CKA_LABEL, "fz");
    tPublic.Text(CKA_ID, "fz#1");
    tPublic.Add(CKA_MODULUS, Bn(pRsa, OSSL_PKEY_PARAM_RSA_N));
    tPublic.Add(CKA_PUBLIC_EXPONENT, Bn(pRsa, OSSL_PKEY_PARAM_RSA_E));
    Create(tPublic);
    Tmpl tCert;
    tCert.Ulong(CKA_CLASS, CKO_CERTIFICATE);
    tCert.Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    tCert.Bool(CKA_TOKEN, CK_TRUE);
    tCert.Text(CKA_LABEL, "fz");
    tCert.Text(CKA_ID, "fz#1");
    // The certificate is signed by the same RSA key, so it belongs to this pair.
    tCert.Add(CKA_VALUE, SelfSigned(pRsa));
    Create(tCert);
    EVP_PKEY_free(pRsa);

    // Only the public point of this key is kept; the private part is freed unused.
    EVP_PKEY* pSm2 = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    Check(pSm2 != nullptr);
    unsigned char byPoint[65] = {0};
    size_t nPoint = 0;
    // An uncompressed point is 65 bytes, a 0x04 prefix then 32-byte X and 32-byte Y; requiring 65
    // rules out other forms.
    Check(EVP_PKEY_get_octet_string_param(pSm2, OSSL_PKEY_PARAM_PUB_KEY, byPoint, sizeof(byPoint), &nPoint) == 1 &&
          nPoint == 65);
    EVP_PKEY_free(pSm2);
    Tmpl tSm2;
    tSm2.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
    tSm2.Ulong(CKA_KEY_TYPE, CKK_SM2);
    tSm2.Bool(CKA_TOKEN, CK_TRUE);
    tSm2.Text(CKA_LABEL, "sm");
    tSm2.Text(CKA_ID, "sm#2");
    // Skipping the prefix byte, X is bytes 1 to 32 and Y bytes 33 to 64.
    tSm2.Add(CKA_SM2_X, byPoint + 1, 32);
    tSm2.Add(CKA_SM2_Y, byPoint + 33, 32);
    Create(tSm2);
}

// Maps each regular file below the data directory, searched recursively, to its full contents; an
// empty file maps to an empty vector.
std::map<std::string, Bytes> ReadKeySet()
{
    std::map<std::string, Bytes> mapFiles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(g_fx.strKeySet)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            // istreambuf_iterator copies bytes unformatted; {} is the end iterator.
            mapFiles[entry.path().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
        }
    }
    return mapFiles;
}

// The key set's files and the module as they were after start.
void Restore()
{
    // The module is finalized before its files are touched, ending every session and dropping the
    // session key.
    C_Finalize(nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(g_fx.strKeySet)) {
        // Files absent from the snapshot, such as those a new token object added, are removed;
        // directories stay.
        if (entry.is_regular_file() && g_fx.mapFiles.count(entry.path().string()) == 0) {
            std::filesystem::remove(entry.path());
        }
    }
    for (const auto& [strPath, vtrBytes] : g_fx.mapFiles) {
        // Truncation returns a file that grew to its snapshot length.
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(vtrBytes.data()), static_cast<std::streamsize>(vtrBytes.size()));
    }
    // Reopening and remaking the session key in the same order as at start gives the handles that
    // vtrObjects holds.
    StartSession();
    MakeSessionKey();
}

// Registered with atexit so the temporary HOME is removed when the process exits.
void RemoveHome() { std::filesystem::remove_all(g_fx.strHome); }

// Reads the attribute list of the input from nAt on.
Tmpl ParseTemplate(const uint8_t* pbyData, size_t nSize, size_t nAt, bool bForReading)
{
    // Each entry takes a type byte (plus four for 0xFF), a length byte (plus two for 0xFE) and,
    // unless reading, up to that many value bytes; an entry cut short ends the list and is
    // dropped.
    Tmpl t;
    // Marks the 0xFF entries, which must reach the module with a null pValue.
    std::vector<bool> vtrNull;
    while (nAt < nSize) {
        CK_ATTRIBUTE_TYPE ulType = 0;
        const uint8_t byType = pbyData[nAt++];
        if (byType == 0xFF) {
            if (nSize - nAt < 4) break;
            uint32_t uRaw = 0;
            // Raw type in host byte order; on a little-endian host bytes 03 00 00 00 give type 3.
            memcpy(&uRaw, pbyData + nAt, 4);
            nAt += 4;
            ulType = uRaw;
        } else {
            ulType = kTypes[byType % std::size(kTypes)];
        }
        // A type with no length byte after it is dropped.
        if (nAt >= nSize) break;
        const uint8_t byLen = pbyData[nAt++];
        if (byLen == 0xFF) {
            t.Add(ulType, nullptr, 0);
            // A null pointer with length 8: for C_GetAttributeValue a length query, for the other
            // calls a null value claiming 8 bytes.
            t.vtr.back().ulValueLen = 8;
            vtrNull.push_back(true);
            continue;
        }
        size_t nWanted = byLen;
        if (byLen == 0xFE) {
            if (nSize - nAt < 2) break;
            // Little-endian, up to 65535; bytes 0x10 0x01 give 0x0110 = 272.
            nWanted = pbyData[nAt] | (pbyData[nAt + 1] << 8);
            nAt += 2;
        }
        if (bForReading) {
            // Reading consumes no input: the buffer is nWanted bytes of 0xEE, e.g. 65535 bytes for
            // FE FF FF.
            t.Add(ulType, Bytes(nWanted, 0xEE));
        } else {
            // Cut to what remains: length byte 10 with 4 bytes left gives a 4-byte value and ends
            // the loop.
            const size_t nLen = std::min<size_t>(nWanted, nSize - nAt);
            t.Add(ulType, pbyData + nAt, nLen);
            nAt += nLen;
        }
        vtrNull.push_back(false);
    }
    // Nulling must follow Data(), which rewrites every pValue.
    CK_ATTRIBUTE* pAttrs = t.Data();
    for (size_t i = 0; i < vtrNull.size(); ++i) {
        if (vtrNull[i]) {
            pAttrs[i].pValue = nullptr;
        }
    }
    return t;
}

}  // namespace

// Gives the module a fresh temporary HOME, builds the key set there, snapshots its files and fills
// vtrObjects, in that order.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szTemplate[] = "/tmp/fuzz-module.XXXXXX";
    Check(mkdtemp(szTemplate) != nullptr);
    g_fx.strHome = szTemplate;
    // Snapshot and Restore only touch files below this directory.
    g_fx.strKeySet = g_fx.strHome + "/.local/share/QYRA";
    setenv("HOME", szTemplate, 1);
    unsetenv("XDG_DATA_HOME");
    atexit(RemoveHome);
    StartSession();
    MakeKeySet();
    // Finalized before ReadKeySet, so the snapshot is taken with no session open.
    C_Finalize(nullptr);
    g_fx.mapFiles = ReadKeySet();
    StartSession();
    // The session key is made after the snapshot, as Restore also does.
    const CK_OBJECT_HANDLE hSecret = MakeSessionKey();
    // Handles 0 and 0x7FFFFFFF are not returned by any call here.
    g_fx.vtrObjects = {FindFirst(CKO_PRIVATE_KEY), FindFirst(CKO_CERTIFICATE), hSecret, 0, 0x7FFFFFFF};
    CK_KEY_TYPE ulRsa = CKK_RSA;
    CK_KEY_TYPE ulSm2 = CKK_SM2;
    // One public key per key type, appended RSA first, so vtrObjects ends with 7 entries.
    for (CK_KEY_TYPE* pType : {&ulRsa, &ulSm2}) {
        CK_OBJECT_CLASS ulClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE a[2] = {{CKA_CLASS, &ulClass, sizeof(ulClass)}, {CKA_KEY_TYPE, pType, sizeof(*pType)}};
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG ulFound = 0;
        Check(C_FindObjectsInit(g_fx.hSession, a, 2) == CKR_OK);
        Check(C_FindObjects(g_fx.hSession, &h, 1, &ulFound) == CKR_OK && ulFound == 1);
        Check(C_FindObjectsFinal(g_fx.hSession) == CKR_OK);
        g_fx.vtrObjects.push_back(h);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize)
{
    if (nSize < 2) {
        return 0;
    }
    // Byte 0 mod 4: 0 create, 1 find, 2 read attributes, 3 generate; e.g. 7 gives 3.
    const int nCall = pbyData[0] % 4;
    // Only the read call takes buffers in place of values.
    Tmpl t = ParseTemplate(pbyData, nSize, 2, nCall == 2);
    // An empty template goes as a null pointer with count 0.
    CK_ATTRIBUTE* pTemplate = t.vtr.empty() ? nullptr : t.vtr.data();
    const CK_ULONG ulCount = t.vtr.size();
    if (nCall == 0) {
        CK_OBJECT_HANDLE hNew = 0;
        if (C_CreateObject(g_fx.hSession, pTemplate, ulCount, &hNew) == CKR_OK) {
            // What was made must read back as an object of the session.
            CK_OBJECT_CLASS ulClass = 0;
            CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
            Check(C_GetAttributeValue(g_fx.hSession, hNew, &st, 1) == CKR_OK);
            // Restore runs whatever the new object is, returning files and handles to the start
            // state for the next input.
            Restore();
        }
    } else if (nCall == 1) {
        if (C_FindObjectsInit(g_fx.hSession, pTemplate, ulCount) == CKR_OK) {
            // Portion size 1 to 8; byte 1 = 13 gives 13 % 8 + 1 = 6.
            const CK_ULONG ulPortion = 1 + pbyData[1] % 8;
            std::vector<CK_OBJECT_HANDLE> vtrFound(ulPortion);
            // At most 64 calls; a portion shorter than asked marks the end of the search.
            for (int i = 0; i < 64; ++i) {
                CK_ULONG ulFound = 0;
                Check(C_FindObjects(g_fx.hSession, vtrFound.data(), ulPortion, &ulFound) == CKR_OK);
                // A count above the portion would exceed vtrFound.
                Check(ulFound <= ulPortion);
                if (ulFound < ulPortion) break;
            }
            Check(C_FindObjectsFinal(g_fx.hSession) == CKR_OK);
        }
    } else if (nCall == 3) {
        // The private half is fixed: an SM2 session key able to sign, with its own ID.
        Tmpl tPrivate;
        tPrivate.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
        tPrivate.Ulong(CKA_KEY_TYPE, CKK_SM2);
        tPrivate.Bool(CKA_TOKEN, CK_FALSE);
        tPrivate.Bool(CKA_SIGN, CK_TRUE);
        tPrivate.Text(CKA_ID, "gen#1");
        CK_MECHANISM stMech = {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE hPublic = 0;
        CK_OBJECT_HANDLE hPrivate = 0;
        if (C_GenerateKeyPair(g_fx.hSession, &stMech, pTemplate, ulCount, tPrivate.Data(), tPrivate.vtr.size(),
                              &hPublic, &hPrivate) == CKR_OK) {
            CK_OBJECT_CLASS ulClass = 0;
            CK_ATTRIBUTE st = {CKA_CLASS, &ulClass, sizeof(ulClass)};
            // The handle returned as public must read back with class CKO_PUBLIC_KEY.
            Check(C_GetAttributeValue(g_fx.hSession, hPublic, &st, 1) == CKR_OK && ulClass == CKO_PUBLIC_KEY);
            Restore();
        }
    } else {
        // Byte 1 picks among the 7 handles of vtrObjects.
        const CK_OBJECT_HANDLE hObject = g_fx.vtrObjects[pbyData[1] % g_fx.vtrObjects.size()];
        // Buffers are as long as their lengths say; lengths come back as
        // the value's or CK_UNAVAILABLE_INFORMATION.
        std::vector<CK_ULONG> vtrGiven(ulCount);
        // Lengths are kept before the call, which overwrites each ulValueLen.
        for (CK_ULONG i = 0; i < ulCount; ++i) vtrGiven[i] = t.vtr[i].ulValueLen;
        if (C_GetAttributeValue(g_fx.hSession, hObject, pTemplate, ulCount) == CKR_OK) {
            for (CK_ULONG i = 0; i < ulCount; ++i) {
                // Null-buffer entries are length queries and exempt; other entries must stay
                // within the buffer given or report unavailable. Only CKR_OK results are checked.
                Check(t.vtr[i].pValue == nullptr || t.vtr[i].ulValueLen <= vtrGiven[i] ||
                      t.vtr[i].ulValueLen == CK_UNAVAILABLE_INFORMATION);
            }
        }
    }
    return 0;
}
