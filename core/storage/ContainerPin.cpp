// The one upward call of the storage layer: the sealing secret comes from
// the container's token.
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

// The secret string from the token is handed on as is and the caller owns it, as GenerateKeyPair
// does by adopting it into a SecretText; *ppszUserPIN is written only on success.
RESULT Container::GetRealPIN(char** ppszUserPIN, bool bShowUI, bool bRetry)
{
    const char* const kFn = "Container::GetRealPIN";
    if (ppszUserPIN == nullptr) {
        TraceStepFailed(kFn, "Check ppszUserPIN", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    if (m_pTokenHandle == nullptr) {
        TraceStepFailed(kFn, "Check m_pTokenHandle", E_FAIL);
        return E_FAIL;
    }
    char* pszSecret = nullptr;
    // bShowUI and bRetry reach the token unchanged.
    RESULT ulResult = m_pTokenHandle->GetRealPIN(&pszSecret, bShowUI, bRetry);
    if (ulResult != 0) {
        TraceStepFailed(kFn, "pTokenHandle->GetPIN", ulResult);
        return ulResult;
    }
    *ppszUserPIN = pszSecret;
    TraceStepSuccess(kFn, "pTokenHandle->GetPIN");
    return 0;
}
