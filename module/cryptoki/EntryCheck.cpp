#include "module/cryptoki/EntryCheck.h"

#include <cstdio>

#include "core/trace/QyraLog.h"
#include "module/cryptoki/ResultWidening.h"

namespace {
constexpr size_t kStepBufferSize = 512;
}

void EntryPass(const char* kFn, const char* pszLabel)
{
    if (qyra_zlog_level_enabled(QYRA_LOG_INFO) == 0) {
        return;
    }
    char szMessage[kStepBufferSize] = {0};
    snprintf(szMessage, sizeof(szMessage), "%s - %s SUCCESS", kFn, pszLabel);
    TRACE(QYRA_LOG_INFO, "%s", szMessage);
}

CK_RV EntryFail(const char* kFn, const char* pszLabel, CK_RV rv)
{
    if (qyra_zlog_level_enabled(QYRA_LOG_ERROR) == 0) {
        return rv;
    }
    char szMessage[kStepBufferSize] = {0};
    // The low 32 bits are the core's code, as it was reported.
    snprintf(szMessage, sizeof(szMessage), "%s - %s (Error code: 0x%08X)", kFn, pszLabel,
             static_cast<unsigned int>(rv));
    TRACE(QYRA_LOG_ERROR, "%s", szMessage);
    return rv;
}

CK_RV EntryCheck(const char* kFn, const char* pszLabel, bool bPassed, CK_RV rvFailed)
{
    if (!bPassed) {
        return EntryFail(kFn, pszLabel, rvFailed);
    }
    EntryPass(kFn, pszLabel);
    return CKR_OK;
}

CK_RV EntryResult(const char* kFn, const char* pszLabel, RESULT ulResult)
{
    return EntryCheck(kFn, pszLabel, ulResult == 0, WidenResult(ulResult));
}
