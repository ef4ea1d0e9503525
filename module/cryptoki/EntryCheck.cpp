/*
 * Out-of-line half of the entry checks: it formats one pass or fail line into a 512-byte stack
 * buffer and writes it through TRACE. It also turns a core RESULT into a check. The inline header
 * functions test the trace level first, so these run only for lines that will be written.
 */
#include "module/cryptoki/EntryCheck.h"

#include <cstdio>

#include "module/cryptoki/ResultWidening.h"

namespace {
constexpr size_t kStepBufferSize = 512;
}

void EntryPassLine(const char* kFn, const char* pszLabel)
{
    char szMessage[kStepBufferSize] = {0};
    snprintf(szMessage, sizeof(szMessage), "%s - %s SUCCESS", kFn, pszLabel);
    TRACE(QYRA_LOG_INFO, "%s", szMessage);
}

void EntryFailLine(const char* kFn, const char* pszLabel, CK_RV rv)
{
    char szMessage[kStepBufferSize] = {0};
    // The low 32 bits are the core's code, as it was reported.
    snprintf(szMessage, sizeof(szMessage), "%s - %s (Error code: 0x%08X)", kFn, pszLabel,
             static_cast<unsigned int>(rv));
    TRACE(QYRA_LOG_ERROR, "%s", szMessage);
}

CK_RV EntryResult(const char* kFn, const char* pszLabel, RESULT ulResult)
{
    // Only 0 passes. Any other code fails, and the widened value is both traced and returned.
    return EntryCheck(kFn, pszLabel, ulResult == 0, WidenResult(ulResult));
}
