/*
 * Formats the step lines that the inline gates in TraceStep.h let through, each into a fixed
 * 512-byte buffer, and writes them at INFO or ERROR.
 */
#include "core/trace/TraceStep.h"

#include <cstdio>

namespace {
constexpr size_t kStepBufferSize = 512;
}

void TraceStepSuccessLine(const char* pszFunction, const char* pszLabel)
{
    char szMessage[kStepBufferSize] = {0};
    snprintf(szMessage, sizeof(szMessage), "%s - %s success", pszFunction, pszLabel);
    // Passed through "%s" as data, so a "%" in a label prints as itself.
    TRACE(QYRA_LOG_INFO, "%s", szMessage);
}

void TraceStepFailedLine(const char* pszFunction, const char* pszLabel, RESULT ulResult)
{
    char szMessage[kStepBufferSize] = {0};
    snprintf(szMessage, sizeof(szMessage), "%s - %s failed(0x%08lx)", pszFunction, pszLabel,
             static_cast<unsigned long>(ulResult));
    TRACE(QYRA_LOG_ERROR, "%s", szMessage);
}
