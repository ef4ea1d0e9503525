#include "core/trace/TraceStep.h"

#include <cstdio>

#include "core/trace/QyraLog.h"

namespace {
constexpr size_t kStepBufferSize = 512;
}

void TraceStepSuccess(const char* pszFunction, const char* pszLabel)
{
    if (qyra_zlog_level_enabled(QYRA_LOG_INFO) == 0) {
        return;
    }
    char szMessage[kStepBufferSize] = {0};
    snprintf(szMessage, sizeof(szMessage), "%s - %s success", pszFunction, pszLabel);
    TRACE(QYRA_LOG_INFO, "%s", szMessage);
}

RESULT TraceStepFailed(const char* pszFunction, const char* pszLabel, RESULT ulResult)
{
    if (qyra_zlog_level_enabled(QYRA_LOG_ERROR) == 0) {
        return ulResult;
    }
    char szMessage[kStepBufferSize] = {0};
    snprintf(szMessage, sizeof(szMessage), "%s - %s failed(0x%08lx)", pszFunction, pszLabel,
             static_cast<unsigned long>(ulResult));
    TRACE(QYRA_LOG_ERROR, "%s", szMessage);
    return ulResult;
}

RESULT TraceStepCheck(const char* pszFunction, const char* pszLabel, bool bPassed, RESULT ulFailure)
{
    if (!bPassed) {
        return TraceStepFailed(pszFunction, pszLabel, ulFailure);
    }
    TraceStepSuccess(pszFunction, pszLabel);
    return 0;
}
