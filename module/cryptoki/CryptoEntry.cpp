// Cryptographic entry points: encryption, decryption, digests, signing and verification.
// Each checks its arguments, then the session, the login and the read/write
// flag, and hands the call to the session layer. Digests, signing and
// verification are not offered yet: each answers CKR_FUNCTION_NOT_SUPPORTED.
#include "core/token/ResultCodes.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/sessions/SessionManager.h"

namespace {

// The session steps of every encryption and decryption call, once its
// arguments passed: a logged-in session, read/write unless the standard
// client profile is in effect.
CK_RV RequireCryptSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession)
{
    _entrySession stSession;
    return RequireCryptoSession(kFn, pSessions, hSession, EntryLogin::kNeeded, &stSession);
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

P11_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

P11_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
{
    EntryLock lock;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // extern "C"
