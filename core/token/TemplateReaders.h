// Readers of PKCS#11 templates: each takes the few values the token layer
// acts on (class, key spec and container name from CKA_ID, token flag, key
// type and size, attribute flag word, label) and checks what it reads.
//
// Every CK_ULONG is kept and compared in 64 bits.  An attribute type that
// appears twice with different values is refused (0xD1); equal repeats
// pass.  On failure nothing is handed out.  Blocks handed out are array-new
// and released by the caller with delete[].
#pragma once

#include <memory>

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

// What the key pair readers take from one template of a key pair.
struct _keyPairTemplateInfo {
    CK_ULONG ulKeySpec = 0;         // AT_SIGNATURE ("#1") or AT_KEYEXCHANGE ("#2")
    CK_ULONG ulKeyType = CKK_RSA;   // CKK_RSA or CKK_SM2
    CK_ULONG ulModulusBits = 0;     // public template only; 256 for SM2
    CK_ULONG ulPublicExponent = 0;  // public template only; 0 for SM2
    CK_BBOOL byToken = CK_FALSE;
    CK_ULONG ulFlags = 0;           // OBJ_FLAG_ bits
    std::unique_ptr<unsigned char[]> pbyLabel;  // label bytes, no terminator
    CK_ULONG ulLabelLength = 0;
    std::unique_ptr<char[]> pszCkID;            // whole CKA_ID text
    std::unique_ptr<char[]> pszContainerName;   // CKA_ID text without "#1"/"#2"
};

// Class, key spec, token byte (0xFF when the template has no CKA_TOKEN) and
// container name: the CKA_ID text without its "#1"/"#2", else the whole
// CKA_ID text, else the CKA_LABEL text; null when there is none.
RESULT GetContainerInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                         CK_ULONG* pulClassType, CK_ULONG* pulKeySpec = nullptr,
                                         CK_BBOOL* pbyToken = nullptr, char** ppszContainerName = nullptr);
// Class, token byte and the composed name of a data object: label text,
// zero byte, application text, zero byte (in a block one byte longer).
RESULT ComposeDataContainerNameFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                 CK_ULONG* pulClassType, unsigned char** ppbyComposedName,
                                                 CK_ULONG* pulComposedLength, CK_BBOOL* pbyToken = nullptr);
// Class (required, not CKO_DATA), key spec, key type, modulus bits and the
// whole CKA_ID text.
RESULT GetKeyInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG* pulClassType,
                                   CK_ULONG* pulKeySpec = nullptr, CK_ULONG* pulKeyType = nullptr,
                                   CK_ULONG* pulModulusBits = nullptr, char** ppszCkID = nullptr);
// The public and the private template of a key pair to generate.
RESULT GetPubKeyInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                      _keyPairTemplateInfo* pstInfo);
RESULT GetPriKeyInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                      _keyPairTemplateInfo* pstInfo);
