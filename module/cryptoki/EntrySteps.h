// Steps that several entry points take, each traced under its fixed label
// as one EntryCheck. Used as one line each:
//
//   SessionManager* pSessions = nullptr;
//   ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));
//
// A step's out-argument holds what the step looked at; callers use it only
// once the step passed.
#pragma once

#include "core/token/ResultCodes.h"

class DeviceHandle;
class SessionManager;
class TokenHandle;

// What the session steps learn about one session.
struct _entrySession {
    CK_SLOT_ID ulSlotID = 0;
    CK_FLAGS ulFlags = 0;
    bool bLogin = false;
    // Set by RequireSessionToken only.
    TokenHandle* pTokenHandle = nullptr;
};

enum class EntryAccess { kReadOnly, kReadWrite };
enum class EntryLogin { kNotNeeded, kNeeded };

// 0x190 while the module is not initialised: "Check globalSessionManager".
CK_RV RequireSessionManager(const char* kFn, SessionManager** ppSessions);
// 0x190 while the module is not initialised, traced under pszLabel: some
// entry points name the slot table "Check globalDeviceHandle", others
// "Check g_pDeviceHandle".
CK_RV RequireDevice(const char* kFn, const char* pszLabel, DeviceHandle** ppDevice);
// 0x3 for a slot not in the table: "Check slotID".
CK_RV RequireSlot(const char* kFn, DeviceHandle* pDevice, CK_SLOT_ID slotID);
// The slot table ("Check globalDeviceHandle"), the session manager and the
// slot, in this order: the checks of the entry points that count, open or
// guard a slot's sessions.
CK_RV RequireSessionSlot(const char* kFn, CK_SLOT_ID slotID, DeviceHandle** ppDevice,
                         SessionManager** ppSessions);

// 0xB3 for any bad or closed session, whatever the session layer said:
// "GetSessionInfo".
CK_RV RequireSessionInfo(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                         _entrySession* pSession);
// 0xB5 for a read-only session: "Check session rw attribute".
CK_RV RequireReadWrite(const char* kFn, const _entrySession& stSession);
// 0x101 while the session's slot is not logged in. Object creation and
// search trace "Check user login state", the key and cryptographic calls
// "Check login state".
CK_RV RequireLogin(const char* kFn, const _entrySession& stSession,
                   const char* pszLabel = "Check login state");
// 0xB3 when the session has no token: "GetTokenHandleBySessionHandleID".
CK_RV RequireSessionToken(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                          _entrySession* pSession);

// The session steps of the object entry points, once the session manager
// and the arguments checked before the session have passed: session info,
// the read/write flag where the token changes, the session's token.
CK_RV RequireObjectSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                           EntryAccess eAccess, _entrySession* pSession);
// Session info, login where needed, then the read/write flag: the session
// steps of key generation and unwrapping before their token.
CK_RV RequireReadWriteSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                              EntryLogin eLogin, _entrySession* pSession);
// The session steps of the random functions and the cryptographic entry
// points (login for all but digests): as RequireReadWriteSession, but the
// standard client profile lets them run in read-only sessions too, as
// PKCS#11 has it.
CK_RV RequireCryptoSession(const char* kFn, SessionManager* pSessions, CK_SESSION_HANDLE hSession,
                           EntryLogin eLogin, _entrySession* pSession);
