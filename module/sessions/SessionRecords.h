// The per-session records of a slot and the state kept for a running
// object search.
#pragma once

#include <p11-kit/pkcs11.h>

class HashHandle;

// States of the encrypt, decrypt, sign, verify and digest operations.
constexpr unsigned long SESSION_OP_NONE = 0;
constexpr unsigned long SESSION_OP_INITIALIZED = 1;
constexpr unsigned long SESSION_OP_UPDATE_LENGTH_ASKED = 2;
constexpr unsigned long SESSION_OP_UPDATED = 3;
constexpr unsigned long SESSION_OP_FINAL_LENGTH_ASKED = 4;
constexpr unsigned long SESSION_OP_FINISHED = 5;

// A running object search. Owns the template copies: the array and each
// value are array-new blocks.
struct _SessionSearchInfo {
    CK_ATTRIBUTE* pTemplate;
    unsigned long ulTemplateCount;
    unsigned long ulObjectType;
    // Where the token layer continues; opaque here.
    unsigned long ulSearchIndex;
    unsigned long ulSearchSpec;
    // Set once a portion came back short: the search has returned all it
    // will, and further portions are empty until the search ends.
    unsigned char bExhausted;
};

// A running secret-key encryption or decryption: the session's own cipher
// context, made at init from the key bytes, the mechanism's mode and that
// init's IV, so no other operation on the same key can reach it.
struct _SessionCipherInfo {
    // Cipher context (Cipher::SymEncryptInit / SymDecryptInit); owned.
    void* pCipherCtx;
    unsigned char bEncrypt;
    // 8 for the DES family, 1 for RC4.
    unsigned long ulBlockBytes;
    // Bytes fed so far: what the cipher holds back follows from it.
    unsigned long long ullFedBytes;
};

// One record per session opened on the slot since its last close-all; the
// record of session number n is element n - 1. All zero when made.
struct _sessionInfo {
    unsigned long ulSessionID;
    // As given to C_OpenSession.
    unsigned long ulFlags;
    unsigned char bActive;
    unsigned long ulHashState;
    CK_OBJECT_HANDLE hEncryptKey;
    unsigned long ulEncryptState;
    CK_OBJECT_HANDLE hDecryptKey;
    unsigned long ulDecryptState;
    // Sign: hash the SM2 Z value first.
    unsigned char bWithZValue;
    unsigned long ulSignHashAlg;
    CK_OBJECT_HANDLE hSignKey;
    unsigned long ulSignState;
    // The same option for verification.
    unsigned char bVerifyWithZValue;
    unsigned long ulVerifyHashAlg;
    CK_OBJECT_HANDLE hVerifyKey;
    unsigned long ulVerifyState;
    // Owned; null unless a secret-key encryption or decryption runs.
    _SessionCipherInfo* pstEncryptInfo;
    _SessionCipherInfo* pstDecryptInfo;
    // Owned; null while no search runs.
    _SessionSearchInfo* pstSearchInfo;
    // Owned; the running digest of the digest operation.
    HashHandle* pHashHandle;
    // Owned; the running digest of a signature made in parts, apart from
    // the digest operation's so that neither reaches the other.
    HashHandle* pSignHashHandle;
};

// Releases the cipher context and the info; null is accepted.
void ReleaseSessionCipherInfo(_SessionCipherInfo* pstCipherInfo);
// Releases the search info with its template copies; null is accepted.
void ReleaseSessionSearchInfo(_SessionSearchInfo* pstSearchInfo);
