// Trace lines of the entry points: each passed check as
// "<function> - <label> SUCCESS" at level 3, the first failed one as
// "<function> - <label> (Error code: 0x%08X)" at level 1 with the code the
// entry point returns. Each check is one line:
//
//   ENTRY_CHECK(kFn, "Check pInfo", pInfo != nullptr, CKR_ARGUMENTS_BAD);
//   ENTRY_RETURN(EntryResult(kFn, "TokenHandle::Foo", ulResult));
//   ENTRY_RETURN(RequireSessionManager(kFn, &pSessions));   // EntrySteps.h
#pragma once

#include "core/token/ResultCodes.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceGate.h"

// Returns from the calling entry point with the step's code unless it is
// CKR_OK. These two are the entry layer's only macros.
#define ENTRY_RETURN(rvExpr) \
    do { if (const CK_RV rvStep_ = (rvExpr); rvStep_ != CKR_OK) return rvStep_; } while (0)
#define ENTRY_CHECK(fn, label, passed, rvFailed) ENTRY_RETURN(EntryCheck((fn), (label), (passed), (rvFailed)))

// Format and write the lines; the level test is inline in the three below,
// so a line nobody reads is neither formatted nor called for.
void EntryPassLine(const char* kFn, const char* pszLabel);
void EntryFailLine(const char* kFn, const char* pszLabel, CK_RV rv);

inline void EntryPass(const char* kFn, const char* pszLabel)
{
    if (TraceLevelEnabled(QYRA_LOG_INFO)) {
        EntryPassLine(kFn, pszLabel);
    }
}

// Traces the failure and returns rv.
inline CK_RV EntryFail(const char* kFn, const char* pszLabel, CK_RV rv)
{
    if (TraceLevelEnabled(QYRA_LOG_ERROR)) {
        EntryFailLine(kFn, pszLabel, rv);
    }
    return rv;
}

// CKR_OK when bPassed, else rvFailed; traced either way.
inline CK_RV EntryCheck(const char* kFn, const char* pszLabel, bool bPassed, CK_RV rvFailed)
{
    if (!bPassed) {
        return EntryFail(kFn, pszLabel, rvFailed);
    }
    EntryPass(kFn, pszLabel);
    return CKR_OK;
}

// A core result: 0 passes, any other code fails and is returned widened.
CK_RV EntryResult(const char* kFn, const char* pszLabel, RESULT ulResult);
