// Plain records, key specs, algorithm ids, attribute flag bits and object
// classes shared by the whole token core.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Container;
class SymKeyHandle;
class DataHandle;
class PublicKeyHandle;
class PrivateKeyHandle;
class CertificateHandle;

// Paths and names live in 260-byte buffers: 259 characters and a NUL.
constexpr int MAX_PATH_LEN = 260;

// Counted byte string for stored items (certificates, CKA_ID, sealed data).
struct _CRYPTOAPI_BLOB {
    uint32_t cbData;
    uint8_t* pbData;
};

// One entry of the slot table.
struct _slotDesc {
    unsigned long ulSlotID;
    char szTokenName[MAX_PATH_LEN];
};

// Deletes the objects of an object-table entry.  Declared here and defined
// beside the token's object table, so that the entry owns objects whose
// classes this header need not know.
struct TokenObjectDeleter {
    void operator()(Container* pObject) const;
    void operator()(SymKeyHandle* pObject) const;
    void operator()(DataHandle* pObject) const;
    void operator()(PublicKeyHandle* pObject) const;
    void operator()(PrivateKeyHandle* pObject) const;
    void operator()(CertificateHandle* pObject) const;
};

template <class T>
using TokenObjectPtr = std::unique_ptr<T, TokenObjectDeleter>;

// One entry of a token's object table; owns every object it points to.
// Key objects point back at the container without owning it, so the
// container always goes last: on destruction (members are destroyed in
// reverse order, the container is declared first) and when an entry is
// emptied in place with `stEntry = _containerObjectInfo{}`.
struct _containerObjectInfo {
    TokenObjectPtr<Container> pContainerHandle;
    TokenObjectPtr<SymKeyHandle> pSymKeyHandle;
    TokenObjectPtr<DataHandle> pDataHandle;
    TokenObjectPtr<PublicKeyHandle> pSignPubKeyHandle;
    TokenObjectPtr<PrivateKeyHandle> pSignPriKeyHandle;
    TokenObjectPtr<CertificateHandle> pSignCertHandle;
    TokenObjectPtr<PublicKeyHandle> pExchangePubKeyHandle;
    TokenObjectPtr<PrivateKeyHandle> pExchangePriKeyHandle;
    TokenObjectPtr<CertificateHandle> pExchangeCertHandle;
    bool bIsSymKey = false;

    _containerObjectInfo() = default;
    _containerObjectInfo(_containerObjectInfo&&) noexcept = default;
    _containerObjectInfo& operator=(_containerObjectInfo&& stOther) noexcept
    {
        if (this != &stOther) {
            ReleaseObjects();
            pSymKeyHandle = std::move(stOther.pSymKeyHandle);
            pDataHandle = std::move(stOther.pDataHandle);
            pSignPubKeyHandle = std::move(stOther.pSignPubKeyHandle);
            pSignPriKeyHandle = std::move(stOther.pSignPriKeyHandle);
            pSignCertHandle = std::move(stOther.pSignCertHandle);
            pExchangePubKeyHandle = std::move(stOther.pExchangePubKeyHandle);
            pExchangePriKeyHandle = std::move(stOther.pExchangePriKeyHandle);
            pExchangeCertHandle = std::move(stOther.pExchangeCertHandle);
            pContainerHandle = std::move(stOther.pContainerHandle);
            bIsSymKey = stOther.bIsSymKey;
        }
        return *this;
    }
    ~_containerObjectInfo() = default;

    // Releases the objects first and the container last; the entry stays,
    // empty.
    void ReleaseObjects() noexcept
    {
        pSymKeyHandle.reset();
        pDataHandle.reset();
        pSignPubKeyHandle.reset();
        pSignPriKeyHandle.reset();
        pSignCertHandle.reset();
        pExchangePubKeyHandle.reset();
        pExchangePriKeyHandle.reset();
        pExchangeCertHandle.reset();
        pContainerHandle.reset();
        bIsSymKey = false;
    }
};

// One container in a key set listing.
struct _CONTAINER_CONTEXT {
    char szContainerName[MAX_PATH_LEN];
    char szTokenName[MAX_PATH_LEN];
    _CRYPTOAPI_BLOB stSignCert;
    _CRYPTOAPI_BLOB stExchangeCert;
};

// One token in a key set listing.
struct _KEY_CONTEXT {
    char szTokenPath[MAX_PATH_LEN];
    char szTokenName[MAX_PATH_LEN];
    std::vector<_CONTAINER_CONTEXT> vtrContainers;
};

// Key specs: a container holds at most one key pair of each.
constexpr int AT_KEYEXCHANGE = 1;
constexpr int AT_SIGNATURE = 2;

// Key families (m_nKeyType).
constexpr int KEY_TYPE_RSA = 1;
constexpr int KEY_TYPE_SM2 = 2;

// Algorithm identifiers, in the CALG_ numbering.
constexpr uint32_t CALG_MD5 = 0x8003;
constexpr uint32_t CALG_SHA1 = 0x8004;
constexpr uint32_t CALG_SSL3_SHAMD5 = 0x8008;
constexpr uint32_t CALG_SHA_256 = 0x800C;
constexpr uint32_t CALG_SHA_512 = 0x800E;
constexpr uint32_t CALG_SM3 = 0x800F;
constexpr uint32_t CALG_DES = 0x6601;
constexpr uint32_t CALG_3DES = 0x6603;
constexpr uint32_t CALG_3DES_112 = 0x6609;
constexpr uint32_t CALG_RC4 = 0x6801;
constexpr uint32_t CALG_RSA_KEYX = 0xA400;
constexpr uint32_t CALG_RSA_SIGN = 0x2400;
constexpr uint32_t CALG_SM2_KEYX = 0xBE00;
constexpr uint32_t CALG_SM2_SIGN = 0x3E00;

// Attribute flag word of key, certificate and data objects (m_ulFlags).
constexpr unsigned long OBJ_FLAG_PRIVATE = 0x00000004;
constexpr unsigned long OBJ_FLAG_TRUSTED = 0x00000008;
constexpr unsigned long OBJ_FLAG_SENSITIVE = 0x00000010;
constexpr unsigned long OBJ_FLAG_ENCRYPT = 0x00000020;
constexpr unsigned long OBJ_FLAG_DECRYPT = 0x00000040;
constexpr unsigned long OBJ_FLAG_WRAP = 0x00000080;
constexpr unsigned long OBJ_FLAG_UNWRAP = 0x00000100;
constexpr unsigned long OBJ_FLAG_SIGN = 0x00000200;
constexpr unsigned long OBJ_FLAG_SIGN_RECOVER = 0x00000400;
constexpr unsigned long OBJ_FLAG_VERIFY = 0x00000800;
constexpr unsigned long OBJ_FLAG_VERIFY_RECOVER = 0x00001000;
constexpr unsigned long OBJ_FLAG_DERIVE = 0x00002000;
constexpr unsigned long OBJ_FLAG_EXTRACTABLE = 0x00004000;
constexpr unsigned long OBJ_FLAG_LOCAL = 0x00008000;
constexpr unsigned long OBJ_FLAG_NEVER_EXTRACTABLE = 0x00010000;
constexpr unsigned long OBJ_FLAG_ALWAYS_SENSITIVE = 0x00020000;
constexpr unsigned long OBJ_FLAG_MODIFIABLE = 0x00040000;

// Object classes as used in object handle IDs (the PKCS#11 CKO_ values).
constexpr int OBJECT_CLASS_DATA = 0;
constexpr int OBJECT_CLASS_CERTIFICATE = 1;
constexpr int OBJECT_CLASS_PUBLIC_KEY = 2;
constexpr int OBJECT_CLASS_PRIVATE_KEY = 3;
constexpr int OBJECT_CLASS_SECRET_KEY = 4;
