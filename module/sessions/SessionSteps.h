// Steps shared by the operations of a session: state tests, the end of an
// operation after a failed call, the short-buffer answer, and the session
// manager's forwarding to the slot's SessionHandle.
#pragma once

#include <initializer_list>

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"
#include "core/trace/TraceStep.h"

inline bool InStates(unsigned long ulState, std::initializer_list<unsigned long> lstAllowed)
{
    for (unsigned long ulAllowed : lstAllowed) {
        if (ulState == ulAllowed) {
            return true;
        }
    }
    return false;
}

// A failed data call ends its operation; a short buffer keeps it, so the
// caller can try again with the length reported. Operation has
// IsRunning() and Finish().
template <typename Operation>
RESULT EndOnFailure(Operation& stOp, RESULT ulResult)
{
    if (ulResult != 0 && ulResult != CKR_BUFFER_TOO_SMALL && stOp.IsRunning()) {
        stOp.Finish();
    }
    return ulResult;
}

// 0x150 with the length needed written back.
inline RESULT TooSmall(const char* kFn, const char* pszLabel, CK_ULONG ulNeeded, CK_ULONG* pulLen)
{
    *pulLen = ulNeeded;
    return TraceStepFailed(kFn, pszLabel, CKR_BUFFER_TOO_SMALL);
}

// The body of a SessionManager operation: 0xB3 for a handle that names no
// open session, else the slot's SessionHandle answers for the session
// number (the handle's low 16 bits).
#define FORWARD_TO_SESSION(kFn, call)                                                                  \
    size_t nIndex = 0;                                                                                 \
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {                                           \
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);               \
    }                                                                                                  \
    return m_vtrSessionHandleSet[nIndex]->call;

class HashHandle;

// Feeds caller data of any length into a running digest, in pieces the
// digest takes (at most INT_MAX bytes each). 0x6 when the digest refuses.
RESULT FeedSessionDigest(const char* kFn, HashHandle& stHash, const CK_BYTE* pbyData, CK_ULONG ulDataLen);
