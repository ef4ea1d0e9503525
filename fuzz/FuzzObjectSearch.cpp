// Arbitrary templates through a session's object search: FindObjectInit,
// portions of FindObjects until an empty one, FindObjectsFinal, over a key
// set of RSA and SM2 containers with certificates, a data container and two
// secret keys.
//
// Input: byte 0 chooses the class attribute (0-5 that class, 6 none, 7 a
// 4-byte class), byte 1 the capacity of a portion; then attributes, each a
// type byte (an index into the attribute list below, or 0xFF followed by 4
// raw type bytes), a length byte (0xFF: a null value of length 1) and the
// value.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/crypto/Cipher.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/token/DeviceHandle.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"
#include "module/sessions/SessionHandle.h"

// The core's PIN prompt: never answers here.
extern "C" int GetUserPIN_callback(int, int, int, int, char**) { return -1; }

namespace {

// Names the token both where containers are written and where the session opens, so the session
// finds them.
constexpr const char* kToken = "QYRAPkcs11DefaultKey";

// A type byte other than 0xFF indexes this list modulo its 42 entries; byte 43 gives 43 % 42 = 1,
// CKA_TOKEN.
const CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_OBJECT_ID,
    CKA_CERTIFICATE_TYPE, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_SUBJECT, CKA_TRUSTED, CKA_ID, CKA_KEY_TYPE,
    CKA_SENSITIVE, CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN, CKA_SIGN_RECOVER, CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY,
    CKA_VERIFY_RECOVER, CKA_DERIVE, CKA_LOCAL, CKA_EXTRACTABLE, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
    CKA_MODIFIABLE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_MODULUS_BITS, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
    CKA_SM2_CURVE_NAME, CKA_SM2_X, CKA_SM2_Y, CKA_SM2_D, CKA_SM2_BITS_LENGTH, CKA_SECONDARY_AUTH,
    CKA_AUTH_PIN_FLAGS, 0xCE534352UL,
};

// Made once in LLVMFuzzerInitialize and kept for the whole process; every search runs through it.
SessionHandle* g_pSession = nullptr;
// Session handle from CreateSession, passed to every search call.
unsigned long g_ulSession = 0;

// Aborts so the fuzzer records the input as a crash, whether or not NDEBUG is set.
void Check(bool bHolds)
{
    if (!bHolds) {
        abort();
    }
}

// Writes one typed item into the container's nKeySpec slot; aborts on a nonzero result.
void Write(Container& container, int nKeySpec, const void* pData, size_t nSize, int nType, bool bFlush)
{
    Check(container.WriteFileInfo(nKeySpec, static_cast<const unsigned char*>(pData), static_cast<int>(nSize), nType,
                                  bFlush) == 0);
}

// Two passes: i2d_X509 with a null pointer measures, then writes through a copy of the start
// pointer, which it advances.
std::vector<uint8_t> Der(X509* pCert)
{
    const int n = i2d_X509(pCert, nullptr);
    Check(n > 0);
    std::vector<uint8_t> v(static_cast<size_t>(n));
    unsigned char* p = v.data();
    i2d_X509(pCert, &p);
    return v;
}

// A self-signed certificate of the key.
std::vector<uint8_t> Certificate(EVP_PKEY* pKey, const char* pszName, EVP_PKEY* pSigner)
{
    // Subject and issuer are both CN=pszName, serial 7, valid one hour; the signature is made with
    // pSigner's key, not pKey's.
    X509* pCert = X509_new();
    Check(pCert != nullptr);
    X509_set_version(pCert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert), 7);
    X509_gmtime_adj(X509_getm_notBefore(pCert), 0);
    X509_gmtime_adj(X509_getm_notAfter(pCert), 3600);
    X509_set_pubkey(pCert, pKey);
    X509_NAME* pName = X509_get_subject_name(pCert);
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(pszName), -1, -1,
                               0);
    X509_set_issuer_name(pCert, pName);
    Check(X509_sign(pCert, pSigner, EVP_sha256()) > 0);
    std::vector<uint8_t> v = Der(pCert);
    X509_free(pCert);
    return v;
}

// One key pair with its certificate into a key container.
void WritePair(Container& container, int nAlgorithm, int nKeySpec, EVP_PKEY* pSigner)
{
    // RSA-1024 or SM2 by nAlgorithm; the size_t cast matches what the variadic keygen reads for
    // RSA.
    EVP_PKEY* pKey = nAlgorithm == KEY_TYPE_RSA ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024))
                                                : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    Check(pKey != nullptr);
    std::vector<uint8_t> vtrPublic;
    if (nAlgorithm == KEY_TYPE_RSA) {
        // For RSA the public key is stored as its PKCS#1 RSAPublicKey DER, measured first then
        // written.
        const int n = i2d_PublicKey(pKey, nullptr);
        vtrPublic.resize(static_cast<size_t>(n));
        unsigned char* p = vtrPublic.data();
        i2d_PublicKey(pKey, &p);
    } else {
        unsigned char byPoint[65] = {0};
        size_t nPoint = 0;
        Check(EVP_PKEY_get_octet_string_param(pKey, OSSL_PKEY_PARAM_PUB_KEY, byPoint, sizeof(byPoint), &nPoint) == 1);
        // Drops the leading format byte of the point, keeping X followed by Y.
        vtrPublic.assign(byPoint + 1, byPoint + nPoint);
    }
    const std::vector<uint8_t> vtrCert = Certificate(pKey, container.m_szContainerName, pSigner);
    EVP_PKEY_free(pKey);
    // ID is the container name plus #1 for the signature pair or #2 for the exchange pair, e.g.
    // abc#1; private key, public key and certificate share it.
    const std::string strCkID = std::string(container.m_szContainerName) + (nKeySpec == AT_SIGNATURE ? "#1" : "#2");
    // The flag word differs by key spec and is written as 4 bytes in host order.
    const uint32_t uFlags = nKeySpec == AT_SIGNATURE ? 0x204 : 0x144;
    // The sealed key is never opened by a search: any bytes stand in.
    const std::vector<uint8_t> vtrSealed(48, 0xA5);
    // Every write but the last passes false; the last passes true, so the item set is flushed
    // once, complete.
    Write(container, nKeySpec, &uFlags, 4, KEYINFOID_PRIVATEKEY_FLAG, false);
    Write(container, nKeySpec, strCkID.data(), strCkID.size(), KEYINFOID_PRIVATEKEY_CKID, false);
    Write(container, nKeySpec, strCkID.data(), strCkID.size(), KEYINFOID_PUBLICKEY_CKID, false);
    Write(container, nKeySpec, strCkID.data(), strCkID.size(), KEYINFOID_CERTIFICATE_CKID, false);
    Write(container, nKeySpec, container.m_szContainerName, strlen(container.m_szContainerName),
          KEYINFOID_CERTIFICATE_LABEL, false);
    Write(container, nKeySpec, vtrCert.data(), vtrCert.size(), KEYINFOID_CERTIFICATE, false);
    Write(container, nKeySpec, vtrSealed.data(), vtrSealed.size(), KEYINFOID_PRIVATEKEY, false);
    Write(container, nKeySpec, vtrPublic.data(), vtrPublic.size(), KEYINFOID_PUBLICKEY, true);
}

// Three key containers, abc (RSA, signature and exchange), sm2box (SM2, exchange only) and both
// (SM2, both pairs), each certificate signed by one shared RSA key, then a data container holding
// label, application and a 5-byte value.
void WriteKeySet()
{
    EVP_PKEY* pSigner = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    Check(pSigner != nullptr);
    struct Spec {
        const char* pszName;
        int nAlgorithm;
        bool bSignature;
    } specs[] = {{"abc", KEY_TYPE_RSA, true}, {"sm2box", KEY_TYPE_SM2, false}, {"both", KEY_TYPE_SM2, true}};
    for (const Spec& s : specs) {
        std::unique_ptr<Container> pContainer(Container::CreateNewContainer(kToken, s.pszName, true, s.nAlgorithm));
        Check(pContainer != nullptr);
        if (s.bSignature) {
            WritePair(*pContainer, s.nAlgorithm, AT_SIGNATURE, pSigner);
        }
        WritePair(*pContainer, s.nAlgorithm, AT_KEYEXCHANGE, pSigner);
    }
    EVP_PKEY_free(pSigner);

    std::unique_ptr<Container> pData(Container::CreateNewDataContainer(kToken, "data-object", true));
    Check(pData != nullptr);
    const char szLabel[] = "note";
    const char szApplication[] = "fuzz application";
    const uint8_t byValue[] = {1, 2, 3, 4, 5};
    // The data container's items all go to key spec 0.
    Write(*pData, 0, szLabel, strlen(szLabel), DATAINFOID_LABEL, false);
    Write(*pData, 0, szApplication, strlen(szApplication), DATAINFOID_APPLICATION, false);
    Write(*pData, 0, byValue, sizeof(byValue), DATAINFOID_VALUE, true);
}

// Builds a secret key in memory and appends it straight to the token's object set, with no
// container behind it.
void AddSecretKey(TokenHandle& token, uint32_t uAlgID, bool bPrivate)
{
    TokenObjectPtr<SymKeyHandle> pKey(new SymKeyHandle());
    Check(pKey->InitKeyHandle(uAlgID, 1) == 0);
    // Key length follows the size InitKeyHandle set: m_nModulusBits / 8 bytes of 0x3C.
    const std::vector<uint8_t> vtrKey(static_cast<size_t>(pKey->m_nModulusBits / 8), 0x3C);
    Check(pKey->SetData(vtrKey.data(), static_cast<long>(vtrKey.size())) == 0);
    // The two calls below give one private 3DES key and one non-private RC4 key, so CKA_PRIVATE
    // can split them.
    pKey->m_bIsPrivate = bPrivate;
    _containerObjectInfo stEntry;
    stEntry.pSymKeyHandle = std::move(pKey);
    stEntry.bIsSymKey = true;
    token.m_vtrContainerObjectSet.push_back(std::move(stEntry));
}

}  // namespace

// Points HOME at a fresh directory, sets the import strategies, writes the containers, then opens
// the session and adds the secret keys before CreateSession.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szTemplate[] = "/tmp/fuzz-search.XXXXXX";
    Check(mkdtemp(szTemplate) != nullptr);
    setenv("HOME", szTemplate, 1);
    unsetenv("XDG_DATA_HOME");
    TokenGlobalData::SetImportCertStrategy(1);
    TokenGlobalData::SetCertPinCodeStrategy(0);
    PushTokenIdentity();
    Check(Cipher::CipherInitialize() == 0);
    // Static, so the device outlives this function for the whole run.
    static DeviceHandle device;
    Check(device.InitDevice() == 0);
    WriteKeySet();
    // Made after WriteKeySet, so the containers already exist when its token is set up.
    g_pSession = new SessionHandle(1, kToken);
    Check(g_pSession->GetTokenHandle() != nullptr);
    AddSecretKey(*g_pSession->GetTokenHandle(), CALG_3DES, true);
    AddSecretKey(*g_pSession->GetTokenHandle(), CALG_RC4, false);
    Check(g_pSession->CreateSession(CKF_SERIAL_SESSION, &g_ulSession) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize)
{
    if (nSize < 2) {
        return 0;
    }
    std::vector<CK_ATTRIBUTE> vtrTemplate;
    // Values in blocks of their own, so reading past one is caught.
    std::vector<std::unique_ptr<uint8_t[]>> vtrValues;
    // Byte 0 mod 8: 0 to 5 add that class, 6 adds none, 7 a zeroed 4-byte class; e.g. 14 gives 6,
    // no class.
    CK_ULONG ulClass = pbyData[0] % 8;
    if (ulClass <= 5) {
        vtrValues.emplace_back(new uint8_t[sizeof(CK_ULONG)]);
        memcpy(vtrValues.back().get(), &ulClass, sizeof(CK_ULONG));
        vtrTemplate.push_back({CKA_CLASS, vtrValues.back().get(), sizeof(CK_ULONG)});
    } else if (ulClass == 7) {
        // The value is 4 zero bytes, a length that differs from sizeof(CK_ULONG) wherever that is
        // not 4.
        vtrValues.emplace_back(new uint8_t[4]());
        vtrTemplate.push_back({CKA_CLASS, vtrValues.back().get(), 4});
    }
    // Portion capacity 1 to 16; byte 1 = 20 gives 20 % 16 + 1 = 5.
    const CK_ULONG ulCapacity = 1 + pbyData[1] % 16;
    size_t nAt = 2;
    // Each entry needs at least a type byte and a length byte; the template is capped at 32
    // attributes, the class included.
    while (nAt + 2 <= nSize && vtrTemplate.size() < 32) {
        CK_ATTRIBUTE_TYPE ulType = 0;
        if (pbyData[nAt] == 0xFF) {
            // A raw type needs the 0xFF, four type bytes and a length byte: six in all.
            if (nAt + 6 > nSize) {
                break;
            }
            uint32_t uRaw = 0;
            memcpy(&uRaw, pbyData + nAt + 1, 4);
            ulType = uRaw;
            nAt += 5;
        } else {
            ulType = kTypes[pbyData[nAt] % (sizeof(kTypes) / sizeof(kTypes[0]))];
            nAt += 1;
        }
        const size_t nLen = pbyData[nAt++];
        if (nLen == 0xFF) {
            // Null pointer with length 1.
            vtrTemplate.push_back({ulType, nullptr, 1});
            continue;
        }
        // The value is cut to the input left; 9 asked with 3 left gives 3 bytes.
        const size_t nTake = nLen <= nSize - nAt ? nLen : nSize - nAt;
        // At least one byte is allocated, but a zero-length value is passed as null.
        vtrValues.emplace_back(new uint8_t[nTake == 0 ? 1 : nTake]);
        if (nTake != 0) {
            memcpy(vtrValues.back().get(), pbyData + nAt, nTake);
        }
        vtrTemplate.push_back({ulType, nTake == 0 ? nullptr : vtrValues.back().get(), nTake});
        nAt += nTake;
    }
    // Nothing to search with: no class asked and no whole attribute read.
    if (vtrTemplate.empty()) {
        return 0;
    }

    const RESULT ulInit = g_pSession->FindObjectInit(g_ulSession, vtrTemplate.data(), vtrTemplate.size());
    if (ulInit != 0) {
        // A refused template leaves no search behind.
        Check(g_pSession->FindObjectsFinal(g_ulSession) == CKR_OPERATION_NOT_INITIALIZED);
        return 0;
    }
    std::vector<CK_OBJECT_HANDLE> vtrHandles(ulCapacity);
    bool bEmpty = false;
    // At most 24 portions; the check after the loop requires the last of them to be empty.
    for (int nPortion = 0; nPortion < 24; ++nPortion) {
        // Starts at the largest value, so a count left unset fails the capacity check.
        CK_ULONG ulCount = ~0UL;
        const RESULT ulFind = g_pSession->FindObjects(g_ulSession, vtrHandles.data(), ulCapacity, &ulCount);
        // Template faults are refused by FindObjectInit: a running search
        // only fails for want of memory.
        Check(ulFind == 0 || ulFind == CKR_HOST_MEMORY);
        if (ulFind != 0) {
            break;
        }
        Check(ulCount <= ulCapacity);
        // Once empty, always empty.
        Check(!bEmpty || ulCount == 0);
        bEmpty = ulCount == 0;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            // Every handle returned must have top byte 1, bits 20 to 23 at most 4 and nonzero low
            // 16 bits; 0x01200005 passes.
            Check(((vtrHandles[i] >> 24) & 0xFF) == 1);
            Check(((vtrHandles[i] >> 20) & 0xF) <= 4);
            Check((vtrHandles[i] & 0xFFFF) != 0);
        }
    }
    // The search must have run dry within the 24 portions.
    Check(bEmpty);
    // Ending a finished search must succeed.
    Check(g_pSession->FindObjectsFinal(g_ulSession) == 0);
    return 0;
}
