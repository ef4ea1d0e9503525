// Step lines of the core: "%s - %s success" at level 3 for a passed check,
// "%s - %s failed(0x%08lx)" at level 1 for the failed one. The level test
// is inline: a line nobody reads is neither formatted nor called for.
#pragma once

#include "core/token/ResultCodes.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceGate.h"

// Format and write the lines; callers use the three below.
void TraceStepSuccessLine(const char* pszFunction, const char* pszLabel);
void TraceStepFailedLine(const char* pszFunction, const char* pszLabel, RESULT ulResult);

inline void TraceStepSuccess(const char* pszFunction, const char* pszLabel)
{
    if (TraceLevelEnabled(QYRA_LOG_INFO)) {
        TraceStepSuccessLine(pszFunction, pszLabel);
    }
}

// Writes the failure line and returns ulResult, so a failing step reads
// `return TraceStepFailed(kFn, "label", code);`.
inline RESULT TraceStepFailed(const char* pszFunction, const char* pszLabel, RESULT ulResult)
{
    if (TraceLevelEnabled(QYRA_LOG_ERROR)) {
        TraceStepFailedLine(pszFunction, pszLabel, ulResult);
    }
    return ulResult;
}

// TraceStepSuccess when bPassed and 0, else TraceStepFailed with ulFailure.
inline RESULT TraceStepCheck(const char* pszFunction, const char* pszLabel, bool bPassed, RESULT ulFailure)
{
    if (!bPassed) {
        return TraceStepFailed(pszFunction, pszLabel, ulFailure);
    }
    TraceStepSuccess(pszFunction, pszLabel);
    return 0;
}
