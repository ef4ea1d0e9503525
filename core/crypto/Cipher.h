// Cipher: the token core's single gateway to the cryptographic library.
// Static functions only; buffers handed out are array-new'd and released by
// the caller with array delete; on failure nothing is handed out.
#pragma once

#include <cstdint>

#include <openssl/types.h>

#include "core/token/ResultCodes.h"

// A private key opened into the library and kept there between operations
// (see Cipher::HoldRSAPrivateKey); opaque outside core/crypto.
struct CipherHeldKey;

class Cipher {
public:
    Cipher() = delete;

    // ---- set-up -----------------------------------------------------------
    static RESULT CipherInitialize();
    static RESULT CipherUninitialize();

    // ---- digests, symmetric ciphers, SM4 sealing, random ------------------
    // Input lengths are taken as long so that a 64-bit caller's count cannot
    // be narrowed on the way in; anything negative or above INT_MAX is
    // refused with 0x57 before it reaches the library's int arguments.

    // Digest contexts are opaque; every call after HashEvpInit takes the id
    // it was started with. X and Y are the 32-byte big-endian coordinates of
    // an SM2 public key, read only for CALG_SM3 with bUseZ set, which starts
    // the digest with the signer's Z value.
    // X_EVP_md hands out a new reference fetched from the private context
    // (release with EVP_MD_free); null for CALG_SSL3_SHAMD5 and unknown ids.
    static EVP_MD* X_EVP_md(uint32_t ulAlgId);
    static RESULT HashEvpInit(void** ppHashCtx, uint32_t ulAlgId, const uint8_t* pbyPubKeyX,
                              const uint8_t* pbyPubKeyY, bool bUseZ);
    static RESULT HashEvpUpdate(void* pHashCtx, uint32_t ulAlgId, const uint8_t* pbyData,
                                long nDataLen);
    static RESULT HashEvpFinal(void* pHashCtx, uint32_t ulAlgId, uint8_t** ppbyHashData,
                               int& nHashLen);
    static RESULT HashEvpDuplicate(void* pInHashCtx, void* pOutHashCtx, uint32_t ulAlgId);
    static RESULT HashEvpDestroy(void* pHashCtx, uint32_t ulAlgId);

    // Secret-key ciphers: DES, triple DES (three- and two-key) in modes
    // 1 CBC, 2 ECB, 3 OFB, 4 CFB-64, and RC4 (mode ignored). CBC and ECB pad
    // with PKCS#7. A null IV means an all-zero one. Update needs an output
    // buffer of nSourceDataLen + 8 bytes, Final one of 8.
    // EVPSymEnc hands out a new reference (release with EVP_CIPHER_free).
    static EVP_CIPHER* EVPSymEnc(uint32_t ulAlgId, int nMode);
    static RESULT SymEncryptInit(void** ppCipherCtx, uint32_t ulAlgId, int nMode,
                                 const uint8_t* pbyKey, const uint8_t* pbyIV);
    static RESULT SymDecryptInit(void** ppCipherCtx, uint32_t ulAlgId, int nMode,
                                 const uint8_t* pbyKey, const uint8_t* pbyIV);
    static RESULT SymEncryptUpdate(void* pCipherCtx, const uint8_t* pbySourceData,
                                   long nSourceDataLen, uint8_t* pbyOutData, int& nOutDataLen);
    static RESULT SymDecryptUpdate(void* pCipherCtx, const uint8_t* pbySourceData,
                                   long nSourceDataLen, uint8_t* pbyOutData, int& nOutDataLen);
    static RESULT SymEncryptFinal(void* pCipherCtx, uint8_t* pbyOutData, int& nOutDataLen);
    static RESULT SymDecryptFinal(void* pCipherCtx, uint8_t* pbyOutData, int& nOutDataLen);
    static RESULT SymEvpDestroy(void* pCipherCtx);
    // Key and IV for the cipher of (id, mode) by EVP_BytesToKey (MD5, no
    // salt, one round). Hands out both blocks with their lengths; the IV is
    // null with length 0 for a cipher that takes none.
    static RESULT GenerateSYMKey(uint32_t ulAlgId, int nMode, const uint8_t* pbyData,
                                 long nDataLen, uint8_t** ppbyKey, int* pnKeyLen,
                                 uint8_t** ppbyIV, int* pnIVLen);

    // SM4-CBC with PKCS#7 padding; the 32-byte key block is IV (bytes 0-15)
    // then key (bytes 16-31). Encryption hands out 16 * (n / 16 + 1) bytes;
    // decryption hands out a buffer of n + 16 bytes holding the plain bytes,
    // whose count is returned.
    static RESULT SM4_Encrypt_CBC(const uint8_t* pbyData, long nDataLen,
                                  const uint8_t* pbyKeyBlock, int nKeyBlockLen,
                                  uint8_t** ppbyOutData, int* pnOutDataLen);
    static RESULT SM4_Decrypt_CBC(const uint8_t* pbyData, long nDataLen,
                                  const uint8_t* pbyKeyBlock, int nKeyBlockLen,
                                  uint8_t** ppbyOutData, int* pnOutDataLen);
    // Sealing under a PIN text: key block = SM3 counter-mode KDF of the PIN
    // bytes (without the terminator), then SM4-CBC as above.
    static RESULT SM4EncryptByPin(const uint8_t* pbyData, long nDataLen, const char* pszPIN,
                                  uint8_t** ppbyOutData, int* pnOutDataLen);
    static RESULT SM4DecryptByPin(const uint8_t* pbyData, long nDataLen, const char* pszPIN,
                                  uint8_t** ppbyOutData, int* pnOutDataLen);
    static RESULT SM4EncryptByPin(const uint8_t* pbyData, long nDataLen, const uint8_t* pbyPIN,
                                  long nPINLen, uint8_t** ppbyOutData, int* pnOutDataLen);
    static RESULT SM4DecryptByPin(const uint8_t* pbyData, long nDataLen, const uint8_t* pbyPIN,
                                  long nPINLen, uint8_t** ppbyOutData, int* pnOutDataLen);

    // Random bytes from the private context's generator; every failure is
    // 0x57.
    static RESULT GenRandomDataByTimeSeed(uint8_t* pbRandomData, long nRandomDataLen);
    static RESULT SetRandomSeed(const uint8_t* pbySeedData, long nSeedDataSize);
    static RESULT GetRandomData(uint8_t* pbRandomData, long nRandomDataLen);

    // ---- RSA ---------------------------------------------------------------
    // Keys are PKCS#1 DER (RSAPrivateKey / RSAPublicKey); components are
    // unsigned big-endian bytes without leading zeros. A public exponent given
    // as int is read as its unsigned 32-bit value.
    static RESULT GenerateRSAKeyPair(int nBits, int nPublicExponent,
                                     unsigned char** ppbyPrivateKey, int* pnPrivateKeySize,
                                     unsigned char** ppbyPublicKey, int* pnPublicKeySize);
    // nDataType 1 gives n, 2 gives e.
    static RESULT GetRSAPublicKeyParameter(const unsigned char* pbyPublicKey, int nPublicKeySize,
                                           int nDataType, unsigned char** ppbyData, int* pnDataSize);
    // A null out pointer skips that component.
    static RESULT GetRSAPrivateKeyParameter(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                            unsigned char** ppbyN, int* pnNSize,
                                            unsigned char** ppbyE, int* pnESize,
                                            unsigned char** ppbyP, int* pnPSize,
                                            unsigned char** ppbyQ, int* pnQSize,
                                            unsigned char** ppbyDmp1, int* pnDmp1Size,
                                            unsigned char** ppbyDmq1, int* pnDmq1Size,
                                            unsigned char** ppbyIqmp, int* pnIqmpSize,
                                            unsigned char** ppbyD, int* pnDSize);
    static RESULT ConstructRSAPublicKeyData(const unsigned char* pbyN, int nNSize, int nPublicExponent,
                                            unsigned char** ppbyPublicKey, int* pnPublicKeySize);
    static RESULT ConstructRSAPublicKeyData(const unsigned char* pbyN, int nNSize,
                                            const unsigned char* pbyE, int nESize,
                                            unsigned char** ppbyPublicKey, int* pnPublicKeySize);
    static RESULT ConstructRSAPrivateKeyData(const unsigned char* pbyN, int nNSize,
                                             const unsigned char* pbyE, int nESize,
                                             const unsigned char* pbyP, int nPSize,
                                             const unsigned char* pbyQ, int nQSize,
                                             const unsigned char* pbyDmp1, int nDmp1Size,
                                             const unsigned char* pbyDmq1, int nDmq1Size,
                                             const unsigned char* pbyIqmp, int nIqmpSize,
                                             const unsigned char* pbyD, int nDSize,
                                             unsigned char** ppbyPrivateKey, int* pnPrivateKeySize);
    static RESULT GetRSAPublicKeyLength(const unsigned char* pbyPublicKey, int nPublicKeySize,
                                        int* pnModulusSize);

    // PKCS#1 v1.5 over a finished digest of uAlgID (DigestInfo, or the bare
    // 36 bytes for CALG_SSL3_SHAMD5). *pnSignatureSize: capacity in, length out.
    static RESULT RSASignHash(const unsigned char* pbyPrivateKey, int nPrivateKeySize, uint32_t uAlgID,
                              const unsigned char* pbyHashData, int nHashSize,
                              unsigned char* pbySignature, int* pnSignatureSize);
    static RESULT RSAVerifySignature(const unsigned char* pbyPublicKey, int nPublicKeySize, uint32_t uAlgID,
                                     const unsigned char* pbyHashData, int nHashSize,
                                     const unsigned char* pbySignature, int nSignatureSize);
    static RESULT RSAVerifySignature(const unsigned char* pbyN, int nNSize,
                                     const unsigned char* pbyE, int nESize, uint32_t uAlgID,
                                     const unsigned char* pbyHashData, int nHashSize,
                                     const unsigned char* pbySignature, int nSignatureSize);

    // nPaddingType: 1 PKCS#1 v1.5, 2 SSLv2 rollback marker, 3 none, 4 OAEP
    // with SHA-1; passed to the library unchanged.
    static RESULT RSAEncrypt(const unsigned char* pbyPublicKey, int nPublicKeySize,
                             const unsigned char* pbyPlainData, int nPlainDataSize,
                             unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize, int nPaddingType);
    static RESULT RSAEncrypt(const unsigned char* pbyN, int nNSize, const unsigned char* pbyE, int nESize,
                             const unsigned char* pbyPlainData, int nPlainDataSize,
                             unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize, int nPaddingType);
    static RESULT RSADecrypt(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                             const unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                             unsigned char** ppbyPlainData, int* pnPlainDataSize, int nPaddingType);

    // ---- SM2 ---------------------------------------------------------------
    // Private key d: 32 bytes; public key X || Y: 64 bytes; signature r || s:
    // 64 bytes; ciphertext C1 (x1 || y1) || C3 || C2. All big-endian, fixed
    // width, left-padded with zeros.
    static RESULT GenerateSM2KeyPair(unsigned char** ppbyPrivateKey, int* pnPrivateKeySize,
                                     unsigned char** ppbyPublicKeyXY, int* pnPublicKeyXYSize);
    // Signs the 32-byte e as given (no further hashing) into a 64-byte buffer.
    static RESULT SM2SignHash(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                              const unsigned char* pbyRawHashData, int nRawHashSize,
                              unsigned char* pbySM2RawSignatureRS, int* pnSM2RawSignatureRSSize);
    // bUsePublicKey must be true: there is no key to verify against otherwise.
    static RESULT SM2VerifySignature(const unsigned char* pbyRawHashData, int nRawHashSize,
                                     const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize,
                                     const unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                                     bool bUsePublicKey);
    static RESULT SM2Encrypt(const unsigned char* pbyPlainData, int nPlainDataSize,
                             const unsigned char* pbyPubKeyX, int nPubKeyXSize,
                             const unsigned char* pbyPubKeyY, int nPubKeyYSize,
                             unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);
    // Takes C1 || C3 || C2, and also C1 || C2 || C3.
    static RESULT SM2Decrypt(const unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                             const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                             unsigned char** ppbyPlainData, int* pnPlainDataSize);

    // Whether a key pair belongs together: the library's pairwise check of
    // an RSA private key (n = p * q, d inverts e, the CRT values), and for
    // SM2 that X || Y is d * G. 0x80090005 when it does not.
    static RESULT CheckRSAKeyPair(const unsigned char* pbyPrivateKey, int nPrivateKeySize);
    static RESULT CheckSM2KeyPair(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                  const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize);

    // ---- held private keys -------------------------------------------------
    // An opened private key kept by the library, so that repeated use skips
    // decoding and setting it up again (RSA blinding included). The clear
    // bytes given are not kept; the library wipes its key on release.
    // Operations take the same arguments and give the same results as their
    // stored-form counterparts above.
    static RESULT HoldRSAPrivateKey(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                    CipherHeldKey** ppHeldKey);
    static RESULT HoldSM2PrivateKey(const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                    CipherHeldKey** ppHeldKey);
    static void ReleaseHeldKey(CipherHeldKey* pHeldKey);
    // Modulus bits of an RSA key, 256 for SM2.
    static int HeldKeyBits(const CipherHeldKey* pHeldKey);
    static RESULT RSASignHash(const CipherHeldKey* pHeldKey, uint32_t uAlgID, const unsigned char* pbyHashData,
                              int nHashSize, unsigned char* pbySignature, int* pnSignatureSize);
    static RESULT RSADecrypt(const CipherHeldKey* pHeldKey, const unsigned char* pbyEncryptedData,
                             int nEncryptedDataSize, unsigned char** ppbyPlainData, int* pnPlainDataSize,
                             int nPaddingType);
    static RESULT SM2SignHash(const CipherHeldKey* pHeldKey, const unsigned char* pbyRawHashData, int nRawHashSize,
                              unsigned char* pbySM2RawSignatureRS, int* pnSM2RawSignatureRSSize);
    static RESULT SM2Decrypt(const CipherHeldKey* pHeldKey, const unsigned char* pbyEncryptedData,
                             int nEncryptedDataSize, unsigned char** ppbyPlainData, int* pnPlainDataSize);

    // ---- held public keys --------------------------------------------------
    // A public key decoded once for repeated verification; released with
    // ReleaseHeldKey. Verification takes the same arguments and gives the
    // same results as with the stored form.
    static RESULT HoldRSAPublicKey(const unsigned char* pbyPublicKey, int nPublicKeySize, CipherHeldKey** ppHeldKey);
    static RESULT HoldSM2PublicKey(const unsigned char* pbyPublicKeyXY, int nPublicKeyXYSize,
                                   CipherHeldKey** ppHeldKey);
    static RESULT RSAVerifySignature(const CipherHeldKey* pHeldKey, uint32_t uAlgID, const unsigned char* pbyHashData,
                                     int nHashSize, const unsigned char* pbySignature, int nSignatureSize);
    static RESULT SM2VerifySignature(const CipherHeldKey* pHeldKey, const unsigned char* pbyRawHashData,
                                     int nRawHashSize, const unsigned char* pbyRawSignatureRS,
                                     int nRawSignatureRSSize);

    // ---- certificates ------------------------------------------------------
    // A certificate arrives as DER or as PEM text; DER is tried first, so
    // PEM text embedded inside a DER certificate is never taken for it. Each
    // call decodes afresh and keeps nothing. Lengths are refused above
    // INT_MAX (0x57), like every length of these functions.

    // The decoded certificate, made in the private context; the caller
    // releases it with X509_free. Undecodable: 0x80090020.
    static RESULT ConvertCertDataToX509(const unsigned char* pbyCertData, long nCertDataSize, X509** ppX509);
    // The DER encoding of the certificate decoded (its original bytes, with
    // nothing that followed them), whether it arrived as DER or PEM.
    // Undecodable: 0x80000008.
    static RESULT ConvertCertDataToDer(const unsigned char* pbyCertData, long nCertDataSize,
                                       unsigned char** ppbyDer, int* pnDerSize);
    // The subject key as PKCS#1 RSAPublicKey DER. Undecodable or no key:
    // 0x80090005; not RSA: 0x80090003.
    static RESULT GetPublicKeyFromRSACert(const unsigned char* pbyCertData, long nCertDataSize,
                                          unsigned char** ppbyPublicKey, int* pnPublicKeySize);
    // The modulus length in bytes.
    static RESULT GetPublicKeyLengthFromRSACert(const unsigned char* pbyCertData, long nCertDataSize,
                                                int* pnModulusSize);
    // The SM2 subject key as X || Y, 64 bytes. Undecodable, or a key that is
    // not SM2: 0x80090020.
    static RESULT GetPublicKeyXYFromSM2Cert(const unsigned char* pbyCertData, long nCertDataSize,
                                            unsigned char** ppbyPublicKeyXY, int* pnPublicKeyXYSize);
    // uKeyUsage holds KU_* bits: with bAll every one must be allowed,
    // otherwise at least one. No keyUsage extension: 0x80000008.
    static RESULT CheckX509KeyUsage(X509* pX509, unsigned int uKeyUsage, bool bAll);
    // AT_SIGNATURE when digitalSignature is allowed, else AT_KEYEXCHANGE
    // when keyEncipherment is, else 0x80000008.
    static RESULT GetCertUsage(const unsigned char* pbyCertData, long nCertDataSize, int* pnKeySpec);
    // DER of the issuer and subject Names and of the serial INTEGER.
    static RESULT GetASN1IssuerFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                        unsigned char** ppbyIssuer, int* pnIssuerSize);
    static RESULT GetASN1SubjectFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                         unsigned char** ppbySubject, int* pnSubjectSize);
    static RESULT GetASN1SerialNumberFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                              unsigned char** ppbySerialNumber, int* pnSerialNumberSize);
    // Readable DN: entries last first, "SN=value" in UTF-8 joined by ", ",
    // no escaping, at most 1023 characters (longer: 0x80000008, never cut).
    // A value holding a zero byte is refused (0x80000008). The length
    // leaves out the terminator.
    static RESULT GetIssurerDNFromCert(const unsigned char* pbyCertData, long nCertDataSize, char** ppszIssuerDN,
                                       int* pnIssuerDNLen);
    static RESULT GetSubjectDNFromCert(const unsigned char* pbyCertData, long nCertDataSize, char** ppszSubjectDN,
                                       int* pnSubjectDNLen);
    // The subject Name entry by entry, for comparing names without the
    // ambiguity of the readable text: each entry as the dotted attribute
    // type, "=", its UTF-8 value and a zero byte, with a leading "+" when it
    // belongs to the same RDN as the entry before. A value holding a zero
    // byte is refused (0x80000008). The length counts every byte.
    static RESULT GetSubjectEntriesFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                            unsigned char** ppbyEntries, int* pnEntriesSize);
    // Upper-case hex, whole bytes, zero-terminated ("01" for 1).
    static RESULT GetSerialNumberFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                          char** ppszSerialNumber);
    // 1 RSA or 2 SM2, by the certificate's own signature algorithm; any
    // other algorithm: 0x80000008.
    static RESULT GetX509CertType(X509* pX509, int* pnCertType);
    static RESULT CheckCertIsRSA(const unsigned char* pbyCertData, long nCertDataSize, bool* pbIsRSA);
    // First commonName of the subject, UTF-8, zero-terminated; a value
    // holding a zero byte is refused (0x80000008).
    static RESULT GetCertSubjectCN(const unsigned char* pbyCertData, long nCertDataSize, char** ppszSubjectCN,
                                   int* pnSubjectCNLen);
    // The machine's current offset from UTC in seconds, east positive.
    static RESULT GetLocalTimeOffsetSecondsFromUTC(long* plOffsetSeconds);
    // The exact UTC instant of a UTCTime or GeneralizedTime, as seconds
    // since the epoch. Malformed times: 0x80000008.
    static RESULT ASN1_TIME_To_UTCTime(const ASN1_TIME* pTime, long* ptUTCTime);
    static RESULT GetCertNotBefore(const unsigned char* pbyCertData, long nCertDataSize, long* ptNotBeforeInUTC);
    static RESULT GetCertNotAfter(const unsigned char* pbyCertData, long nCertDataSize, long* ptNotAfterInUTC);
};
