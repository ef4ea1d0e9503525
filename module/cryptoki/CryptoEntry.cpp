// Cryptographic entry points: encryption, decryption, digests, signing and verification.
// Each checks its arguments, then the session, the login (not for digests)
// and the read/write flag, and hands the call to the session layer.
#include "core/token/ResultCodes.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/sessions/SessionManager.h"

namespace {

// The session steps of every encryption, decryption, signing and
// verification call, once its arguments passed: a logged-in read/write
// session.
CK_RV RequireCryptSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession)
{
    _entrySession stSession;
    return RequireReadWriteSession(kFn, pSessions, hSession, EntryLogin::kNeeded, &stSession);
}

// Digests need no key, so no login: a read/write session is enough.
CK_RV RequireDigestSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession)
{
    _entrySession stSession;
    return RequireReadWriteSession(kFn, pSessions, hSession, EntryLogin::kNotNeeded, &stSession);
}

}  // namespace

extern "C" {

P11_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    EntryLock lock;
    const char* const kFn = "C_EncryptInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "EncryptInit", pSessions->EncryptInit(hSession, pMechanism, hKey));
}

P11_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen)
{
    EntryLock lock;
    const char* const kFn = "C_Encrypt";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pData", pData != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulDataLen", ulDataLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulEncryptedDataLen", pulEncryptedDataLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "Encrypt",
                       pSessions->Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen));
}

P11_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryLock lock;
    const char* const kFn = "C_EncryptUpdate";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pPart", pPart != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulPartLen", ulPartLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulEncryptedDataLen", pulEncryptedPartLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "EncryptUpdate",
                       pSessions->EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen));
}

P11_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen)
{
    EntryLock lock;
    const char* const kFn = "C_EncryptFinal";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pulLastEncryptedPartLen", pulLastEncryptedPartLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "EncryptFinal",
                       pSessions->EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen));
}

P11_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    EntryLock lock;
    const char* const kFn = "C_DecryptInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "DecryptInit", pSessions->DecryptInit(hSession, pMechanism, hKey));
}

P11_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    EntryLock lock;
    const char* const kFn = "C_Decrypt";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pEncryptedData", pEncryptedData != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulEncryptedDataLen", ulEncryptedDataLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulDataLen", pulDataLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "Decrypt",
                       pSessions->Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen));
}

P11_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                 CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    EntryLock lock;
    const char* const kFn = "C_DecryptUpdate";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pEncryptedPart", pEncryptedPart != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulEncryptedPartLen", ulEncryptedPartLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulPartLen", pulPartLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "DecryptUpdate",
                       pSessions->DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen));
}

P11_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen)
{
    EntryLock lock;
    const char* const kFn = "C_DecryptFinal";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pulLastPartLen", pulLastPartLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "DecryptFinal", pSessions->DecryptFinal(hSession, pLastPart, pulLastPartLen));
}

P11_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    EntryLock lock;
    const char* const kFn = "C_DigestInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireDigestSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "DigestInit", pSessions->DigestInit(hSession, pMechanism));
}

P11_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen)
{
    EntryLock lock;
    const char* const kFn = "C_Digest";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pData", pData != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulDataLen", ulDataLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulDigestLen", pulDigestLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireDigestSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "Digest", pSessions->Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen));
}

P11_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryLock lock;
    const char* const kFn = "C_DigestUpdate";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pPart", pPart != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulPartLen", ulPartLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireDigestSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "DigestUpdate", pSessions->DigestUpdate(hSession, pPart, ulPartLen));
}

P11_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    EntryLock lock;
    const char* const kFn = "C_DigestFinal";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pulDigestLen", pulDigestLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireDigestSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "DigestFinal", pSessions->DigestFinal(hSession, pDigest, pulDigestLen));
}

P11_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    EntryLock lock;
    const char* const kFn = "C_SignInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "SignInit", pSessions->SignInit(hSession, pMechanism, hKey));
}

P11_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen)
{
    EntryLock lock;
    const char* const kFn = "C_Sign";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pData", pData != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulDataLen", ulDataLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulSignatureLen", pulSignatureLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "Sign", pSessions->Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen));
}

P11_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryLock lock;
    const char* const kFn = "C_SignUpdate";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pPart", pPart != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulPartLen", ulPartLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "SignUpdate", pSessions->SignUpdate(hSession, pPart, ulPartLen));
}

P11_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    EntryLock lock;
    const char* const kFn = "C_SignFinal";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pulSignatureLen", pulSignatureLen != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "C_SignFinal invoked SignFinal",
                       pSessions->SignFinal(hSession, pSignature, pulSignatureLen));
}

P11_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    EntryLock lock;
    const char* const kFn = "C_VerifyInit";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pMechanism", pMechanism != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "VerifyInit", pSessions->VerifyInit(hSession, pMechanism, hKey));
}

P11_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen)
{
    EntryLock lock;
    const char* const kFn = "C_Verify";
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    ENTRY_CHECK(kFn, "Check pData", pData != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulDataLen", ulDataLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pSignature", pSignature != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulSignatureLen", ulSignatureLen != 0, CKR_ARGUMENTS_BAD);
    ENTRY_RETURN(RequireCryptSession(kFn, pSessions, hSession));
    return EntryResult(kFn, "Verify", pSessions->Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen));
}

}  // extern "C"
