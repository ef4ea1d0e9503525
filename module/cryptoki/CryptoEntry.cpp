// Cryptographic entry points: encryption, decryption, digests, signing and verification.
// Each checks its arguments, then the session, the login (not for digests)
// and the read/write flag (not in the standard client profile), and hands
// the call to the session layer.
#include <initializer_list>

#include "core/token/ResultCodes.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/sessions/SessionManager.h"

namespace {

// One argument check, made before the session is looked at.
struct _entryArgument {
    // Traced as the failure's name when this check is the first to fail.
    const char* pszLabel;
    // Evaluated by the caller when the list is built, so every check's expression has run before
    // the lock is taken.
    bool bPassed;
};

// The whole of a cryptographic entry point under the entry lock: the
// session manager, the argument checks in their order (0x7 for the first
// that fails), the session steps (login unless eLogin says otherwise;
// read/write unless the standard client profile is in effect), then the
// session layer's call, traced under pszCall.
template <typename SessionCall>
CK_RV CryptoEntry(const char* kFn, CK_SESSION_HANDLE hSession, EntryLogin eLogin,
                  std::initializer_list<_entryArgument> arguments, const char* pszCall, SessionCall&& call)
{
    // Held until the function returns, so the session layer's call below runs under it too.
    EntryLock lock;
    SessionManager* pSessions = nullptr;
    // The session manager is required before anything else, so its failure is reported even when
    // the arguments are also bad.
    ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
    // Checks are reported in list order: C_Encrypt with a null pData and a zero ulDataLen fails as
    // "Check pData" with CKR_ARGUMENTS_BAD.
    for (const _entryArgument& stArgument : arguments) {
        ENTRY_CHECK(kFn, stArgument.pszLabel, stArgument.bPassed, CKR_ARGUMENTS_BAD);
    }
    _entrySession stSession;
    // Arguments come before the session, so a bad argument on an invalid session handle reports
    // CKR_ARGUMENTS_BAD, not the session's code.
    ENTRY_RETURN(RequireCryptoSession(kFn, pSessions, hSession, eLogin, &stSession));
    // The call receives the session manager found above; its RESULT becomes the returned CK_RV
    // through EntryResult, with pszCall as the trace name, so C_SignFinal traces "C_SignFinal
    // invoked SignFinal" rather than a bare call name.
    return EntryResult(kFn, pszCall, call(*pSessions));
}

using KeyInitCall = RESULT (SessionManager::*)(CK_SESSION_HANDLE, const CK_MECHANISM*, CK_OBJECT_HANDLE);

// The operations that start with a mechanism and a key: encryption,
// decryption, signing and verification.
CK_RV KeyInitEntry(const char* kFn, const char* pszCall, KeyInitCall pfnInit, CK_SESSION_HANDLE hSession,
                   CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    // Only the mechanism pointer is checked here; hKey is passed on as given, and pfnInit is
    // called on the session manager CryptoEntry found.
    return CryptoEntry(kFn, hSession, EntryLogin::kNeeded, {{"Check pMechanism", pMechanism != nullptr}}, pszCall,
                       [&](SessionManager& sessions) { return (sessions.*pfnInit)(hSession, pMechanism, hKey); });
}

}  // namespace

extern "C" {

// Starts an encryption on the session with the given mechanism and key; a login is needed.
P11_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return KeyInitEntry("C_EncryptInit", "EncryptInit", &SessionManager::EncryptInit, hSession, pMechanism, hKey);
}

P11_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen)
{
    // pEncryptedData is not checked, so a null output buffer reaches the session layer; in PKCS#11
    // that form asks for the needed output length, written through pulEncryptedDataLen.
    return CryptoEntry("C_Encrypt", hSession, EntryLogin::kNeeded,
                       {{"Check pData", pData != nullptr},
                        {"Check ulDataLen", ulDataLen != 0},
                        {"Check pulEncryptedDataLen", pulEncryptedDataLen != nullptr}},
                       "Encrypt", [&](SessionManager& sessions) {
                           // The lambda captures by reference and runs inside CryptoEntry after
                           // the session steps, so it works on a validated session under the entry
                           // lock.
                           return sessions.Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
                       });
}

P11_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    // Each part must be non-null and non-empty; a zero ulPartLen is refused before the session is
    // looked at.
    return CryptoEntry("C_EncryptUpdate", hSession, EntryLogin::kNeeded,
                       {{"Check pPart", pPart != nullptr},
                        {"Check ulPartLen", ulPartLen != 0},
                        {"Check pulEncryptedDataLen", pulEncryptedPartLen != nullptr}},
                       "EncryptUpdate", [&](SessionManager& sessions) {
                           return sessions.EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart,
                                                         pulEncryptedPartLen);
                       });
}

P11_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen)
{
    // Only the length pointer is required; a null pLastEncryptedPart is passed on to the session
    // layer.
    return CryptoEntry("C_EncryptFinal", hSession, EntryLogin::kNeeded,
                       {{"Check pulLastEncryptedPartLen", pulLastEncryptedPartLen != nullptr}}, "EncryptFinal",
                       [&](SessionManager& sessions) {
                           return sessions.EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
                       });
}

P11_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    // Same path as C_EncryptInit, with DecryptInit as the session call.
    return KeyInitEntry("C_DecryptInit", "DecryptInit", &SessionManager::DecryptInit, hSession, pMechanism, hKey);
}

P11_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    // Input and its length are required and the output buffer is not, as in C_Encrypt.
    return CryptoEntry("C_Decrypt", hSession, EntryLogin::kNeeded,
                       {{"Check pEncryptedData", pEncryptedData != nullptr},
                        {"Check ulEncryptedDataLen", ulEncryptedDataLen != 0},
                        {"Check pulDataLen", pulDataLen != nullptr}},
                       "Decrypt", [&](SessionManager& sessions) {
                           return sessions.Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
                       });
}

P11_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                 CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    // Each encrypted part must be non-null and non-empty; the plain output buffer may be null.
    return CryptoEntry("C_DecryptUpdate", hSession, EntryLogin::kNeeded,
                       {{"Check pEncryptedPart", pEncryptedPart != nullptr},
                        {"Check ulEncryptedPartLen", ulEncryptedPartLen != 0},
                        {"Check pulPartLen", pulPartLen != nullptr}},
                       "DecryptUpdate", [&](SessionManager& sessions) {
                           return sessions.DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart,
                                                         pulPartLen);
                       });
}

P11_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen)
{
    // A null pLastPart is passed on; only pulLastPartLen is required.
    return CryptoEntry("C_DecryptFinal", hSession, EntryLogin::kNeeded,
                       {{"Check pulLastPartLen", pulLastPartLen != nullptr}}, "DecryptFinal",
                       [&](SessionManager& sessions) {
                           return sessions.DecryptFinal(hSession, pLastPart, pulLastPartLen);
                       });
}

// Digests need no key, so no login.
P11_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    // The login step is skipped, but the session itself must still be valid.
    return CryptoEntry("C_DigestInit", hSession, EntryLogin::kNotNeeded,
                       {{"Check pMechanism", pMechanism != nullptr}}, "DigestInit",
                       [&](SessionManager& sessions) { return sessions.DigestInit(hSession, pMechanism); });
}

P11_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen)
{
    // As with encryption, the digest buffer may be null and only its length pointer is required.
    return CryptoEntry("C_Digest", hSession, EntryLogin::kNotNeeded,
                       {{"Check pData", pData != nullptr},
                        {"Check ulDataLen", ulDataLen != 0},
                        {"Check pulDigestLen", pulDigestLen != nullptr}},
                       "Digest", [&](SessionManager& sessions) {
                           return sessions.Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen);
                       });
}

P11_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    // No output here, so only the input part is checked.
    return CryptoEntry("C_DigestUpdate", hSession, EntryLogin::kNotNeeded,
                       {{"Check pPart", pPart != nullptr}, {"Check ulPartLen", ulPartLen != 0}}, "DigestUpdate",
                       [&](SessionManager& sessions) { return sessions.DigestUpdate(hSession, pPart, ulPartLen); });
}

P11_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    // Only pulDigestLen is required; pDigest may be null.
    return CryptoEntry("C_DigestFinal", hSession, EntryLogin::kNotNeeded,
                       {{"Check pulDigestLen", pulDigestLen != nullptr}}, "DigestFinal",
                       [&](SessionManager& sessions) { return sessions.DigestFinal(hSession, pDigest, pulDigestLen); });
}

P11_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    // Signing starts like encryption: pMechanism checked, login needed, hKey passed through.
    return KeyInitEntry("C_SignInit", "SignInit", &SessionManager::SignInit, hSession, pMechanism, hKey);
}

P11_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen)
{
    // pSignature may be null; the data and the length pointer are required.
    return CryptoEntry("C_Sign", hSession, EntryLogin::kNeeded,
                       {{"Check pData", pData != nullptr},
                        {"Check ulDataLen", ulDataLen != 0},
                        {"Check pulSignatureLen", pulSignatureLen != nullptr}},
                       "Sign", [&](SessionManager& sessions) {
                           return sessions.Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
                       });
}

P11_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    // Like C_DigestUpdate, but with a login needed.
    return CryptoEntry("C_SignUpdate", hSession, EntryLogin::kNeeded,
                       {{"Check pPart", pPart != nullptr}, {"Check ulPartLen", ulPartLen != 0}}, "SignUpdate",
                       [&](SessionManager& sessions) { return sessions.SignUpdate(hSession, pPart, ulPartLen); });
}

P11_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    // pSignature may be null; only pulSignatureLen is required.
    return CryptoEntry("C_SignFinal", hSession, EntryLogin::kNeeded,
                       {{"Check pulSignatureLen", pulSignatureLen != nullptr}}, "C_SignFinal invoked SignFinal",
                       [&](SessionManager& sessions) {
                           return sessions.SignFinal(hSession, pSignature, pulSignatureLen);
                       });
}

P11_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    // Verification starts like the other key operations.
    return KeyInitEntry("C_VerifyInit", "VerifyInit", &SessionManager::VerifyInit, hSession, pMechanism, hKey);
}

P11_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen)
{
    // The signature is input here, so it is checked like the data and there is no output length;
    // the four checks run in the order listed.
    return CryptoEntry("C_Verify", hSession, EntryLogin::kNeeded,
                       {{"Check pData", pData != nullptr},
                        {"Check ulDataLen", ulDataLen != 0},
                        {"Check pSignature", pSignature != nullptr},
                        {"Check ulSignatureLen", ulSignatureLen != 0}},
                       "Verify", [&](SessionManager& sessions) {
                           return sessions.Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
                       });
}

}  // extern "C"
