// CertificateHandle: one X.509 certificate object of the token, bound to a
// key container and a key spec, and the static certificate helpers that the
// PKCS#11 layer and the manager use (thin checked wrappers over Cipher).
//
// A certificate enters a container only next to the matching public key.
// The object keeps the DER certificate, its label and its CKA_ID; the
// container pointer is not owned and is never touched on destruction.
// Blocks handed out are array-new'd and released by the caller with
// delete[].
#pragma once

#include <cstdint>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"

class Container;

class CertificateHandle {
public:
    explicit CertificateHandle(bool bIsToken);
    virtual ~CertificateHandle();
    CertificateHandle(const CertificateHandle&) = delete;
    CertificateHandle& operator=(const CertificateHandle&) = delete;

    // Key spec and key type from an algorithm id: 1 or CALG_RSA_KEYX, 2 or
    // CALG_RSA_SIGN, CALG_SM2_SIGN, CALG_SM2_KEYX; anything else 0x32.
    RESULT InitCertificate(uint32_t uType);

    // m_stCertificate becomes a copy of the bytes.
    RESULT SetData(const unsigned char* pbyCertData, long nCertDataSize);
    // A copy of m_stCertificate; 0x80000008 while there is none.
    RESULT GetData(unsigned char** ppbyCertData, int* pnCertDataSize);
    bool bIsValid();
    // The container keeps a label as text, so a label holding a zero byte
    // would come back cut: refused (0x57). A null label of length 0 clears.
    RESULT SetLabel(const unsigned char* pbyLabel, long nLabelSize);
    RESULT SetCKID(const unsigned char* pbyCKID, long nCKIDSize);

    // Writes flag word, label, CKA_ID and certificate to the container, the
    // last one saving all four. Token objects only (else 0x06). On failure
    // the container is left as it was.
    RESULT SynToContainer();
    // Imports a certificate (DER or PEM) into the container, next to the
    // public key of this key spec it must carry (else 0x80090005). The
    // container and this object keep the certificate's DER only. On
    // failure both are left as they were.
    RESULT ImportCertificate(const unsigned char* pbyCertData, long nCertDataSize);
    // The same for Base64 text of a certificate.
    RESULT ImportBase64Certificate(const char* pszBase64CertData, long nBase64CertDataSize);
    // The container's certificate of this key spec, kept in m_stCertificate
    // too, as DER or as Base64 text (76-character lines, CR LF).
    RESULT ExportCertificate(unsigned char** ppbyCertData, int* pnCertDataSize);
    RESULT ExportBase64Certificate(char** ppszBase64CertData, int* pnBase64CertDataSize);

    // ---- helpers over a certificate given as bytes (DER or PEM) -------------
    static RESULT GetASN1IssuerFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                        unsigned char** ppbyIssuer, int* pnIssuerSize);
    static RESULT GetASN1SubjectFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                         unsigned char** ppbySubject, int* pnSubjectSize);
    static RESULT GetASN1SerialNumberFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                              unsigned char** ppbySerialNumber, int* pnSerialNumberSize);
    static RESULT GetCertSubjectCN(const unsigned char* pbyCertData, long nCertDataSize, char** ppszSubjectCN,
                                   int* pnSubjectCNLen);
    static RESULT GetCertSubjectDN(const unsigned char* pbyCertData, long nCertDataSize, char** ppszSubjectDN,
                                   int* pnSubjectDNLen);
    static RESULT GetCertIssuerDN(const unsigned char* pbyCertData, long nCertDataSize, char** ppszIssuerDN,
                                  int* pnIssuerDNLen);
    static RESULT GetCertSerialNumber(const unsigned char* pbyCertData, long nCertDataSize,
                                      char** ppszSerialNumber);
    // AT_SIGNATURE when digital signature is allowed, else AT_KEYEXCHANGE
    // when key encipherment is, else 0x80000008.
    static RESULT GetCertUsage(const unsigned char* pbyCertData, long nCertDataSize, int* pnKeySpec);
    // By the certificate's own signature algorithm.
    static RESULT CheckCertTypeIsRSA(const unsigned char* pbyCertData, long nCertDataSize, bool* pbIsRSA);
    static RESULT GetRSACertKeyBitSize(const unsigned char* pbyCertData, long nCertDataSize, int* pnBitSize);
    // Validity as local time, "%Y-%m-%d,%H:%M:%S" in a new 260-byte block.
    static RESULT GetCertNotBefore(const unsigned char* pbyCertData, long nCertDataSize, char** ppszNotBefore);
    static RESULT GetCertNotAfter(const unsigned char* pbyCertData, long nCertDataSize, char** ppszNotAfter);
    // The public key as the container stores it: PKCS#1 DER for key type 1
    // (RSA), X || Y otherwise.
    static RESULT GetPublicKeyFromCert(int nKeyType, const unsigned char* pbyCertData, long nCertDataSize,
                                       unsigned char** ppbyPublicKey, int* pnPublicKeySize);
    // 0 when the two certificates match: kind 0 by subject CN, 1 by subject
    // (entry by entry: attribute type and value), 2 by serial number, any
    // other by their bytes. bCaseInsensitive folds ASCII letters only.
    // No match: 0x80000008.
    static RESULT CheckCertIsMatch(const unsigned char* pbySrcCert, long nSrcCertSize,
                                   const unsigned char* pbyDstCert, long nDstCertSize, int nMatchKind,
                                   bool bCaseInsensitive);

    Container* m_pContainer = nullptr;   // not owned
    uint32_t m_uKeySpec = 0;              // AT_SIGNATURE or AT_KEYEXCHANGE
    int m_nKeyType = 0;                   // KEY_TYPE_RSA or KEY_TYPE_SM2
    bool m_bIsToken = false;
    uint64_t m_ulObjectClass = OBJECT_CLASS_CERTIFICATE;
    uint64_t m_ulFlags = 0;               // the container keeps the low half
    _CRYPTOAPI_BLOB m_stCertificate = {0, nullptr};  // DER
    _CRYPTOAPI_BLOB m_stLabel = {0, nullptr};        // no terminator; set with SetLabel
    _CRYPTOAPI_BLOB m_stCKID = {0, nullptr};
};
