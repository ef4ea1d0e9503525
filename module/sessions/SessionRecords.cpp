/*
 * Frees a session's running-operation state: a cipher record with its context, or a search record
 * with its template value copies; null does nothing.
 */
#include "module/sessions/SessionRecords.h"

#include "core/crypto/Cipher.h"

void ReleaseSessionCipherInfo(_SessionCipherInfo* pstCipherInfo)
{
    if (pstCipherInfo == nullptr) {
        return;
    }
    Cipher::SymEvpDestroy(pstCipherInfo->pCipherCtx);
    delete pstCipherInfo;
}

void ReleaseSessionSearchInfo(_SessionSearchInfo* pstSearchInfo)
{
    if (pstSearchInfo == nullptr) {
        return;
    }
    if (pstSearchInfo->pTemplate != nullptr) {
        for (unsigned long i = 0; i < pstSearchInfo->ulTemplateCount; ++i) {
            // Only the first ulTemplateCount entries are filled; an empty value's null pValue is
            // harmless to delete[].
            delete[] static_cast<unsigned char*>(pstSearchInfo->pTemplate[i].pValue);
        }
        delete[] pstSearchInfo->pTemplate;
    }
    delete pstSearchInfo;
}
