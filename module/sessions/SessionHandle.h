// SessionHandle: the sessions of one slot, the slot's login state and the
// slot's token, loaded with its first session and shared by all of them.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"
#include "module/sessions/SessionRecords.h"

class TokenHandle;

// Open sessions per slot.
constexpr unsigned long MAX_SESSION_COUNT = 64;
// A slot that sees no session-management call for this long is logged out.
constexpr double SESSION_IDLE_TIMEOUT_SECONDS = 1800.0;

class SessionHandle {
public:
    // Loads the slot's token; GetTokenHandle() is null when it could not be
    // loaded, and such an object is to be deleted unused.
    SessionHandle(unsigned long ulSlotID, const char* pszTokenName);
    // Releases the token and every record's digest and search.
    virtual ~SessionHandle();
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

    // Opens a session; *pulSessionID is its number: one more than the
    // records so far, never a closed one's.
    RESULT CreateSession(CK_FLAGS ulFlags, unsigned long* pulSessionID);
    // Takes back the record just made by CreateSession when no handle could
    // be made for it.
    void TakeBackSession(unsigned long ulSessionID);
    RESULT CloseSession(unsigned long ulSessionID);
    // Empties the record list (numbering starts again at 1) and logs out.
    RESULT CloseAllSession();
    // The flags and the login state as they were before this call; only
    // then is the activity time refreshed, so an idle slot still reports
    // its old login state once.
    RESULT GetSessionInfo(unsigned long ulSessionID, CK_FLAGS* pulFlags, bool* pbLogin);
    // Open sessions whose flags hold every bit of ulMask.
    unsigned long GetSessionCount(CK_FLAGS ulMask) const;
    // 0 for an open session, 0xB3 for a number never handed out, 0xB0 for
    // a closed one.
    RESULT CheckSessionInvalid(unsigned long ulSessionID) const;
    // Checks the PIN against the slot's token; the prompt-sentinel PIN asks
    // the user (or takes the default PIN, as the settings say).
    RESULT Login(const unsigned char* pbyPIN, long nPINLength);
    RESULT Logout();
    // Refreshes the activity time, ending a login idle for too long.
    void Active();

    // Object search (SessionSearch.cpp). FindObjectInit checks the template
    // against its class's search rules, so a template the token cannot
    // search is refused here and no search is left running; it keeps a
    // copy of every attribute, a length of 0 being an empty value.
    RESULT FindObjectInit(unsigned long ulSessionID, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
    // The next portion of at most ulMaxObjectCount handles; once a portion
    // came back short, every further one is empty.
    RESULT FindObjects(unsigned long ulSessionID, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                       CK_ULONG* pulObjectCount);
    RESULT FindObjectsFinal(unsigned long ulSessionID);

    // Encryption and decryption (SessionCrypt.cpp). The key is looked up
    // by handle on every call. A secret-key operation runs in a cipher
    // context of its own, made at init. A data call that fails ends its
    // operation, except a 0x150, which reports the length needed in the
    // length argument and leaves the operation as it was. Length queries
    // report the exact output where it can be known before the work.
    RESULT EncryptInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
    RESULT Encrypt(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pEncryptedData,
                   CK_ULONG* pulEncryptedDataLen);
    RESULT EncryptUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart,
                         CK_ULONG* pulEncryptedPartLen);
    RESULT EncryptFinal(unsigned long ulSessionID, CK_BYTE* pLastEncryptedPart, CK_ULONG* pulLastEncryptedPartLen);
    RESULT DecryptInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
    RESULT Decrypt(unsigned long ulSessionID, const CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen,
                   CK_BYTE* pData, CK_ULONG* pulDataLen);
    RESULT DecryptUpdate(unsigned long ulSessionID, const CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                         CK_BYTE* pPart, CK_ULONG* pulPartLen);
    RESULT DecryptFinal(unsigned long ulSessionID, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen);
    // The encrypt or decrypt fields of one session record (SessionCrypt.cpp).
    struct CryptOperation;

    // Signing and verification (SessionSign.cpp), with the same rules for
    // failures and 0x150: a refused init leaves no operation; a data call
    // ends its operation unless it was a length query or a 0x150, which
    // reports the capacity needed. Digesting mechanisms run a digest of
    // the sign operation's own, made at init; verification is single-part.
    RESULT SignInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
    RESULT Sign(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                CK_ULONG* pulSignatureLen);
    RESULT SignUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen);
    RESULT SignFinal(unsigned long ulSessionID, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);
    RESULT VerifyInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
    RESULT Verify(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen, const CK_BYTE* pSignature,
                  CK_ULONG ulSignatureLen);
    // Always 0x6: verification is single-part.
    RESULT VerifyUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen);
    RESULT VerifyFinal(unsigned long ulSessionID, const CK_BYTE* pSignature, CK_ULONG ulSignatureLen);
    // The sign fields of one session record (SessionSign.cpp).
    struct SignOperation;

    // Digests (SessionDigest.cpp); no key, no login. A failed call ends the
    // digest, except a length query and a 0x150.
    RESULT DigestInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism);
    RESULT Digest(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                  CK_ULONG* pulDigestLen);
    RESULT DigestUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen);
    RESULT DigestFinal(unsigned long ulSessionID, CK_BYTE* pDigest, CK_ULONG* pulDigestLen);
    // The digest fields of one session record (SessionDigest.cpp).
    struct DigestOperation;

    unsigned long GetSlotID() const { return m_ulSlotID; }
    bool IsLogin() const { return m_bLogin != 0; }
    TokenHandle* GetTokenHandle() const { return m_pTokenHandle; }

protected:
    // Releases what a record owns.
    static void ReleaseSessionRecord(_sessionInfo& stRecord);
    CryptOperation Operation(unsigned long ulSessionID, bool bEncrypt);
    SignOperation SignOp(unsigned long ulSessionID);
    DigestOperation DigestOp(unsigned long ulSessionID);
    RESULT CryptInit(bool bEncrypt, unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
    // The key object of the operation, looked up now: 0xB3 without a token,
    // 0x60 when the handle names no object (any more).
    RESULT LookUpCryptKey(const char* kFn, CK_OBJECT_HANDLE hKey, CK_ULONG* pulObjectType, void** ppObject);
    // The token gives up the private keys it holds open for the login.
    void DropHeldKeys();
    // The session objects a closing session made (0: those of every
    // session) leave the token (SessionObjects.cpp).
    void ReleaseSessionObjects(unsigned long ulSessionID);


    unsigned long m_ulSlotID;
    char m_szTokenName[MAX_PATH_LEN];
    TokenHandle* m_pTokenHandle;
    uint8_t m_bLogin;
    time_t m_tLastActive;
    unsigned long m_ulOpenSessionCount;
    std::vector<_sessionInfo> m_vtrSessionInfo;
};

// True for the PIN that means "ask the user": 0x01 0x08 "50739162", with or
// without the terminating zero byte C_InitToken callers pass.
bool IsPromptSentinelPIN(const unsigned char* pbyPIN, long nPINLength);
