// PublicKeyHandle: the public half of one key pair of a key container, in
// clear as the container stores it: an RSA key as PKCS#1 RSAPublicKey DER,
// an SM2 key as the 64 bytes X || Y.  Verifies signatures, encrypts, hands
// out the RSA modulus and exponent, and writes itself to its container or
// reloads itself from there.
#pragma once

#include <cstdint>
#include <vector>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"

class Container;
struct CipherHeldKey;

class PublicKeyHandle {
public:
    explicit PublicKeyHandle(bool bIsToken);
    // Releases the object's own blocks; the container is not touched.
    virtual ~PublicKeyHandle();
    PublicKeyHandle(const PublicKeyHandle&) = delete;
    PublicKeyHandle& operator=(const PublicKeyHandle&) = delete;

    // 1 or CALG_RSA_KEYX, 2 or CALG_RSA_SIGN, CALG_SM2_SIGN, CALG_SM2_KEYX
    // set algorithm, key spec and key type.
    RESULT InitKeyHandle(uint32_t uType);

    RESULT SetData(const uint8_t* pbyPublicKey, long nPublicKeySize);
    RESULT GetData(uint8_t** ppbyPublicKey, int* pnPublicKeySize);
    bool bIsValid() const;
    // CKA_LABEL and CKA_ID: copies of the bytes, empty for none.
    RESULT SetLabel(const uint8_t* pbyLabel, long nLabelSize);
    RESULT SetCKID(const uint8_t* pbyCKID, long nCKIDSize);

    // Verifies a signature over a finished digest.  SM2: a 32-byte digest
    // (the id is not read); the signature as r || s or DER (see
    // Sm2SignatureForm.h).  RSA: PKCS#1 v1.5 over the digest of uAlgID.
    RESULT VerifyData(uint32_t uAlgID, const uint8_t* pbyHashData, long nHashSize, const uint8_t* pbySignature,
                      long nSignatureSize);
    // Digests the data with uAlgID (SM3 over Z first when bUseZ) and
    // verifies as VerifyData.  SM3 and Z are for SM2 keys only.
    RESULT VerifyHash(uint32_t uAlgID, const uint8_t* pbyData, long nDataSize, const uint8_t* pbySignature,
                      long nSignatureSize, bool bUseZ);
    // RSA exchange key: PKCS#1 v1.5 encryption (up to modulus - 11 bytes
    // in, modulus-sized out).  SM2 exchange key: C1 || C3 || C2, 96 bytes
    // longer than the input.
    RESULT AsymEncrypt(const uint8_t* pbyPlainData, long nPlainDataSize, uint8_t** ppbyEncryptedData,
                       int* pnEncryptedDataSize);

    // RSA keys: n and e, big-endian without leading zeros.
    RESULT GetRSAPublicKeyModulus(uint8_t** ppbyModulus, int* pnModulusSize);
    RESULT GetRSAPublicExponent(uint8_t** ppbyExponent, int* pnExponentSize);

    // RSAPublicKey DER from a big-endian modulus and the exponent's value.
    // bLittleEndian takes the modulus bytes and the four bytes of the
    // exponent in the reverse order; the caller's buffer is left as it is.
    static RESULT ConstructRSAPublicKey(const uint8_t* pbyModulus, long nModulusSize, uint32_t uPublicExponent,
                                        uint8_t** ppbyPublicKey, int* pnPublicKeySize, bool bLittleEndian);

    // Writes flag word, label, CKA_ID and last the public key, which saves
    // the container.  All or nothing: a failure leaves the container as it
    // was.
    RESULT SynToContainer();
    // Reloads flag word, label, CKA_ID and public key from the container.
    // Label and CKA_ID may be empty; a missing public key fails.  The object
    // changes only when all four were read.
    RESULT SynToKey();

    Container* m_pContainer = nullptr;  // not owned
    uint32_t m_uAlgID = 0;
    int m_nModulusBits = 0;             // RSA modulus bits, 256 for SM2, 0 without a key
    uint32_t m_uKeySpec = 0;            // AT_SIGNATURE or AT_KEYEXCHANGE
    int m_nKeyType = 0;                 // KEY_TYPE_RSA or KEY_TYPE_SM2
    bool m_bIsToken = false;
    uint64_t m_ulObjectClass = OBJECT_CLASS_PUBLIC_KEY;
    uint64_t m_ulFlags = 0;             // attribute flag word; the container keeps the low half
    _CRYPTOAPI_BLOB m_stPublicKey = {0, nullptr};
    _CRYPTOAPI_BLOB m_stLabel = {0, nullptr};
    _CRYPTOAPI_BLOB m_stCKID = {0, nullptr};

private:
    bool IsRSAKey() const;
    // The key decoded for verification, made again whenever the public key
    // bytes are no longer the ones it was made from.
    RESULT HeldKey(const char* pszFunction, const CipherHeldKey** ppKey);
    CipherHeldKey* m_pHeldKey = nullptr;
    std::vector<uint8_t> m_vtrHeldKeyBytes;
    RESULT VerifyDigest(const char* pszFunction, uint32_t uAlgID, const uint8_t* pbyHashData, int nHashSize,
                        const uint8_t* pbySignature, long nSignatureSize);
};
