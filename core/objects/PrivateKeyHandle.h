// PrivateKeyHandle: one RSA or SM2 private key of a key container.
//
// The object keeps the key sealed, exactly as the container stores it
// (PKCS#1 RSAPrivateKey DER, or SM2's 32-byte d, sealed under the token
// info string).  Its first operation opens the seal (the token info string
// from the token, which may ask for the PIN) into a key the cryptographic
// library holds; later operations use that held key while the token's PIN
// stays verified.  Every use still re-reads the token file first and gives
// the held key up when the token is locked, its PIN is no longer verified
// or its verifier changed.  The token drops all held keys at logout, the
// idle timeout, close-all, the start of every PIN try, InitToken, a PIN
// change and when a container's sealed record changes (a new key in its
// slot, a reload that brings another one); the object drops its own when
// it gets new sealed bytes and when it is destroyed.  No clear key bytes
// are kept outside the library's key object.
//
// Lengths coming from callers are long: anything negative or above
// INT_MAX is refused with 0x57 before it is narrowed.  Blocks handed out
// are array-new'd and released by the caller with delete[]; blocks holding
// a clear key or a secret text are wiped by the receiver.
#pragma once

#include <cstdint>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"

class Container;
class SecretText;
class TokenHandle;
struct CipherHeldKey;

class PrivateKeyHandle {
public:
    // Class CKO_PRIVATE_KEY, everything else zero or empty.
    explicit PrivateKeyHandle(bool bIsToken);
    virtual ~PrivateKeyHandle();
    PrivateKeyHandle(const PrivateKeyHandle&) = delete;
    PrivateKeyHandle& operator=(const PrivateKeyHandle&) = delete;

    // 1 or 0xA400, 2 or 0x2400, 0x3E00, 0xBE00: algorithm, key spec and key
    // type; anything else 0x32 with the object unchanged.
    RESULT InitKeyHandle(uint32_t uType);
    // The sealed key (a copy); a held key of the old bytes is dropped.
    RESULT SetData(const uint8_t* pbyEncryptedPriKey, long nEncryptedPriKeySize);
    RESULT GetData(uint8_t** ppbyEncryptedPriKey, int* pnEncryptedPriKeySize);
    bool bIsValid() const;
    // CKA_LABEL and CKA_ID: copies of the bytes, empty for none.
    RESULT SetLabel(const uint8_t* pbyLabel, long nLabelSize);
    RESULT SetCKID(const uint8_t* pbyCKID, long nCKIDSize);

    // The token info string from the container's token.
    RESULT GetUserPin(char** ppszUserPIN, bool bShowUI, bool bRetry);
    // Opens or seals a key under the token info string; the secret text is
    // handed out when asked for.
    RESULT DecryptPrivateKey(const uint8_t* pybEncryptedData, long nEncryptedLen, uint8_t** ppbyPlainData,
                             int* pnPlainDataLen, bool bShowUI, bool bRetry, char** ppszUserPIN = nullptr);
    RESULT EncryptPrivateKey(const uint8_t* pbyPlainData, long nPlainDataLen, uint8_t** ppbyEncryptedData,
                             int* pnEncryptedDataLen, bool bShowUI, bool bRetry, char** ppszUserPIN = nullptr);
    static RESULT DecryptPrivateKeyByPIN(const uint8_t* pybEncryptedData, long nEncryptedLen,
                                         uint8_t** ppbyPlainData, int* pnPlainDataLen, const char* pszUserPIN);
    static RESULT EncryptPrivateKeyByPIN(const uint8_t* pbyPlainData, long nPlainDataLen,
                                         uint8_t** ppbyEncryptedData, int* pnEncryptedDataLen,
                                         const char* pszUserPIN);

    // Signs a finished digest.  *pnSignatureLen: the capacity on entry (a
    // capacity above INT_MAX counts as INT_MAX), the signature length on
    // return.  RSA: PKCS#1 v1.5 for the digest id, capacity at least the
    // modulus length.  SM2: the 32-byte digest, as DER SEQUENCE { INTEGER
    // r, INTEGER s } in minimal form, capacity at least 72.
    RESULT SignData(uint32_t uAlgID, const uint8_t* pbyHashData, long nHashDataLen, uint8_t* pbySignature,
                    long* pnSignatureLen);
    // Digests the data first; SM3 with bUseZ digests Z || data for the
    // container's public key of this key spec and the default identity.
    RESULT SignHash(uint32_t uAlgID, const uint8_t* pbyData, long nDataLen, uint8_t* pbySignature,
                    long* pnSignatureLen, bool bUseZ);
    // The capacity a signature needs: SM2 72; RSA the modulus length, told
    // by the held key, the key's size or the container's public key, and
    // only when none of them knows it by the key opened now (an RSA key
    // stored without its public half has no size of its own).
    RESULT GetSignatureCapacity(int* pnCapacity);
    // RSA PKCS#1 v1.5 (every padding failure 0x80090003) or SM2
    // (C1 || C3 || C2, also C1 || C2 || C3).  The secret text used to open
    // the key is handed out when asked for.
    RESULT AsymDecrypt(const uint8_t* pbyEncryptedData, long nEncryptedDataSize, uint8_t** ppbyPlainData,
                       int* pnPlainDataSize, char** ppszUserPIN = nullptr);
    // The container's public key of this key spec.
    RESULT GetPublicKey(uint8_t** ppbyPublicKey, int* pnPublicKeySize);

    // Replaces this exchange key pair with one that arrives encrypted under
    // it (C_UnwrapKey).  Checked before anything is written: an SM2 text of
    // exactly X || Y || d with X || Y = d * G, an RSA key whose parts
    // belong together (else 0x80090005).  On any failure the container and
    // its file stay as they were.
    RESULT ImportEncyptedPrivateKey(const uint8_t* pbyData, long nDataSize, int* pnKeyBits);
    RESULT ImportSM2PrivateKey(const uint8_t* pbyData, long nDataSize);
    RESULT ImportRSAEncryPrivateKey(const uint8_t* pbyData, long nDataSize, int* pnKeyBits);

    // Writes flags, label and CKA_ID, then the sealed key (saved); a
    // session object gives 0x06.
    RESULT SynToContainer();
    // Reads them back from the container.
    RESULT SynToKey();

    // Key components as big-endian bytes (opened under the token info
    // string).  SM2: X, Y and d in three blocks of 32 bytes.
    RESULT ExportRSAPrivateKey(uint8_t** ppbyN, int* pnNSize, uint8_t** ppbyE, int* pnESize, uint8_t** ppbyP,
                               int* pnPSize, uint8_t** ppbyQ, int* pnQSize, uint8_t** ppbyDmp1, int* pnDmp1Size,
                               uint8_t** ppbyDmq1, int* pnDmq1Size, uint8_t** ppbyIqmp, int* pnIqmpSize,
                               uint8_t** ppbyD, int* pnDSize);
    RESULT ExportSM2PrivateKey(uint8_t** ppbyX, int* pnXSize, uint8_t** ppbyY, int* pnYSize, uint8_t** ppbyD,
                               int* pnDSize);
    // A new object with the same algorithm, container and sealed key.
    RESULT DuplicatePrivateKey(bool bIsToken, PrivateKeyHandle** ppNewKey);

    // Whether the library holds this key open now.
    bool HoldsOpenKey() const { return m_pHeldKey != nullptr; }
    // Gives the held key up (the library wipes it).
    void DropHeldKey();

    Container* m_pContainer = nullptr;  // not owned
    uint32_t m_uAlgID = 0;
    int m_nModulusBits = 0;
    uint32_t m_uKeySpec = 0;
    int m_nKeyType = 0;
    bool m_bIsToken = false;
    uint64_t m_ulObjectClass = OBJECT_CLASS_PRIVATE_KEY;
    uint64_t m_ulFlags = 0;
    _CRYPTOAPI_BLOB m_stLabel = {0, nullptr};
    _CRYPTOAPI_BLOB m_stCKID = {0, nullptr};
    _CRYPTOAPI_BLOB m_stEncryptedPrivateKey = {0, nullptr};

private:
    friend class TokenHandle;

    bool IsRSA() const { return (m_uAlgID | 0x8000) == CALG_RSA_KEYX; }
    bool IsSM2() const { return (m_uAlgID | 0x8000) == CALG_SM2_KEYX; }
    TokenHandle* OwningToken() const;

    // The key of one operation; one opened without a token to watch over
    // it lives for that call only.
    struct KeyForCall {
        KeyForCall() = default;
        ~KeyForCall();
        KeyForCall(const KeyForCall&) = delete;
        KeyForCall& operator=(const KeyForCall&) = delete;
        const CipherHeldKey* pKey = nullptr;
        CipherHeldKey* pOwned = nullptr;
    };

    // The held key while the token allows it, else the sealed key opened
    // now (and held from then on).  With pSecret the seal is always opened
    // and the secret text used is handed back.
    RESULT AcquireKey(const char* pszFunction, const char* pszLabel, bool bRetry, SecretText* pSecret,
                      KeyForCall& stKey);
    // The type, algorithm and capacity checks of both sign operations.
    RESULT CheckSignRequest(const char* pszFunction, uint8_t* pbySignature, long* pnSignatureLen,
                            int* pnCapacity) const;
    RESULT SignDigest(const char* pszFunction, const CipherHeldKey* pKey, uint32_t uAlgID, const uint8_t* pbyHashData,
                      int nHashDataLen, uint8_t* pbySignature, int nCapacity, long* pnSignatureLen);
    // The token lets go of this object's key (it is already unregistered).
    void ReleaseHeldKey();
    // Stores a new pair of this key spec: public key unsaved, sealed key
    // saved for token objects; on failure both fields are put back.
    RESULT StoreKeyPair(const char* pszFunction, const uint8_t* pbyPublicKey, int nPublicKeySize,
                        const uint8_t* pbySealedKey, int nSealedKeySize);

    CipherHeldKey* m_pHeldKey = nullptr;
    TokenHandle* m_pHeldKeyToken = nullptr;  // the token this key is registered with
};

// The two encrypted parts of an RSA unwrap envelope: a SEQUENCE of five,
// the fourth the session key encrypted to the exchange key, the fifth the
// PKCS#1 private key encrypted with it (3DES).
RESULT GetRSAPriKeyInfoFormASN1(const uint8_t* pbyData, long nDataSize, uint8_t** ppbyEncryptedSessionKey,
                                int* pnEncryptedSessionKeySize, uint8_t** ppbyEncryptedPriKey,
                                int* pnEncryptedPriKeySize);
// Private and public key DER rebuilt from the components of a PKCS#1
// RSAPrivateKey.
RESULT ConstructRSAKeyPairFromP1PriKey(const uint8_t* pbyP1PriKey, long nP1PriKeySize, uint8_t** ppbyPriKey,
                                       int* pnPriKeySize, uint8_t** ppbyPubKey, int* pnPubKeySize);
