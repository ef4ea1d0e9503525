// Step lines of the core: "%s - %s success" at level 3 for a passed check,
// "%s - %s failed(0x%08lx)" at level 1 for the failed one.
#pragma once

#include "core/token/ResultCodes.h"

void TraceStepSuccess(const char* pszFunction, const char* pszLabel);
// Writes the failure line and returns ulResult, so a failing step reads
// `return TraceStepFailed(kFn, "label", code);`.
RESULT TraceStepFailed(const char* pszFunction, const char* pszLabel, RESULT ulResult);

// TraceStepSuccess when bPassed and 0, else TraceStepFailed with ulFailure.
RESULT TraceStepCheck(const char* pszFunction, const char* pszLabel, bool bPassed, RESULT ulFailure);
