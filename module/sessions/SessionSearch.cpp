// The object search of a session: the template copy kept between calls,
// the cursor, and the dispatch to the token's finder of the class.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/token/SearchTemplate.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionHandle.h"
#include "module/sessions/SessionManager.h"

namespace {

struct SearchInfoRelease {
    void operator()(_SessionSearchInfo* p) const { ReleaseSessionSearchInfo(p); }
};
using SearchInfoPtr = std::unique_ptr<_SessionSearchInfo, SearchInfoRelease>;

// The class the template searches: its first CKA_CLASS, as the entry point
// read it (a later one of another class then matches nothing), 0 when it
// has none.
RESULT SearchClassOf(const char* kFn, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG* pulClass)
{
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        TRACE(QYRA_LOG_INFO, "%s - pTemplate[%lu].type is %lu", kFn, static_cast<unsigned long>(i),
              static_cast<unsigned long>(pTemplate[i].type));
    }
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (pTemplate[i].type != CKA_CLASS) {
            continue;
        }
        if (pTemplate[i].pValue == nullptr || pTemplate[i].ulValueLen != sizeof(CK_ULONG)) {
            return TraceStepFailed(kFn, "Check CKA_CLASS value", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        memcpy(pulClass, pTemplate[i].pValue, sizeof(CK_ULONG));
        return 0;
    }
    *pulClass = CKO_DATA;
    return 0;
}

// A copy of the template, every attribute kept (an empty value too), each
// value in an array-new block of its own; 0x2 when memory runs out.
RESULT CopySearchTemplate(const char* kFn, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                          _SessionSearchInfo& stInfo)
{
    if (ulCount > SIZE_MAX / sizeof(CK_ATTRIBUTE)) {
        return TraceStepFailed(kFn, "Check ulTemplateCount", CKR_HOST_MEMORY);
    }
    stInfo.pTemplate = new (std::nothrow) CK_ATTRIBUTE[ulCount];
    if (stInfo.pTemplate == nullptr) {
        return TraceStepFailed(kFn, "new pTemplate", CKR_HOST_MEMORY);
    }
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& stSource = pTemplate[i];
        CK_ATTRIBUTE stCopy = {stSource.type, nullptr, 0};
        if (stSource.ulValueLen != 0) {
            unsigned char* pbyValue = new (std::nothrow) unsigned char[stSource.ulValueLen];
            if (pbyValue == nullptr) {
                return TraceStepFailed(kFn, "new pValue", CKR_HOST_MEMORY);
            }
            memcpy(pbyValue, stSource.pValue, stSource.ulValueLen);
            stCopy.pValue = pbyValue;
            stCopy.ulValueLen = stSource.ulValueLen;
        }
        // Counted as soon as it owns a block, so a failure releases it.
        stInfo.pTemplate[i] = stCopy;
        stInfo.ulTemplateCount = i + 1;
    }
    return 0;
}

}  // namespace

RESULT SessionHandle::FindObjectInit(unsigned long ulSessionID, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    static const char* const kFn = "FindObjectInit";
    if (pTemplate == nullptr) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    if (stRecord.pstSearchInfo != nullptr) {
        return TraceStepFailed(kFn, "Check search is final", CKR_OPERATION_ACTIVE);
    }
    CK_ULONG ulObjectType = 0;
    if (RESULT ulResult = SearchClassOf(kFn, pTemplate, ulCount, &ulObjectType); ulResult != 0) {
        return ulResult;
    }
    if (ulObjectType > CKO_SECRET_KEY) {
        return TraceStepFailed(kFn, "Check ulObjectType", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    // Types and sizes are the finder's to judge, but judged now: a template
    // it cannot search must not start a search that fails later.
    if (RESULT ulResult = CheckSearchTemplate(kFn, ulObjectType, pTemplate, ulCount); ulResult != 0) {
        return ulResult;
    }
    SearchInfoPtr pstInfo(new (std::nothrow) _SessionSearchInfo{});
    if (!pstInfo) {
        return TraceStepFailed(kFn, "new _SessionSearchInfo", CKR_HOST_MEMORY);
    }
    TraceStepSuccess(kFn, "new _SessionSearchInfo");
    if (RESULT ulResult = CopySearchTemplate(kFn, pTemplate, ulCount, *pstInfo); ulResult != 0) {
        return ulResult;
    }
    pstInfo->ulObjectType = ulObjectType;
    stRecord.pstSearchInfo = pstInfo.release();
    TraceStepSuccess(kFn, "FindObjectInit");
    return 0;
}

RESULT SessionHandle::FindObjects(unsigned long ulSessionID, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                                  CK_ULONG* pulObjectCount)
{
    static const char* const kFn = "FindObjects";
    if (phObject == nullptr || ulMaxObjectCount == 0 || pulObjectCount == nullptr) {
        return TraceStepFailed(kFn, "Check phObject, ulMaxObjectCount and pulObjectCount", CKR_ARGUMENTS_BAD);
    }
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _SessionSearchInfo* pstInfo = m_vtrSessionInfo[ulSessionID - 1].pstSearchInfo;
    if (pstInfo == nullptr) {
        return TraceStepFailed(kFn, "Check pstSearchInfo", CKR_OPERATION_NOT_INITIALIZED);
    }
    if (pstInfo->pTemplate == nullptr || pstInfo->ulTemplateCount == 0) {
        return TraceStepFailed(kFn, "Check pTemplate and ulTemplateCount", CKR_OPERATION_NOT_INITIALIZED);
    }
    if (pstInfo->ulObjectType > CKO_SECRET_KEY) {
        return TraceStepFailed(kFn, "Check ulObjectType", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check m_pTokenHandle", CKR_GENERAL_ERROR);
    }
    if (pstInfo->bExhausted != 0) {
        *pulObjectCount = 0;
        TraceStepSuccess(kFn, "search exhausted");
        return 0;
    }

    const CK_ATTRIBUTE* pTemplate = pstInfo->pTemplate;
    const CK_ULONG ulCount = pstInfo->ulTemplateCount;
    CK_ULONG ulNewIndex = 0;
    CK_ULONG ulNewSpec = 0;
    CK_ULONG ulFound = 0;
    RESULT ulResult = 0;
    const char* pszLabel = "";
    switch (pstInfo->ulObjectType) {
    case CKO_DATA:
        pszLabel = "FindDataByAttributes";
        ulResult = m_pTokenHandle->FindDataByAttributes(pTemplate, ulCount, ulMaxObjectCount, pstInfo->ulSearchIndex,
                                                        pstInfo->ulSearchSpec, &ulNewIndex, &ulNewSpec, phObject,
                                                        &ulFound);
        break;
    case CKO_CERTIFICATE:
        pszLabel = "FindCertificateByAttributes";
        ulResult = m_pTokenHandle->FindCertificateByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                               pstInfo->ulSearchIndex, pstInfo->ulSearchSpec,
                                                               &ulNewIndex, &ulNewSpec, phObject, &ulFound);
        break;
    case CKO_PUBLIC_KEY:
        pszLabel = "FindPublicKeyByAttributes";
        ulResult = m_pTokenHandle->FindPublicKeyByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                             pstInfo->ulSearchIndex, pstInfo->ulSearchSpec,
                                                             &ulNewIndex, &ulNewSpec, phObject, &ulFound);
        break;
    case CKO_PRIVATE_KEY:
        pszLabel = "FindPrivateKeyByAttributes";
        ulResult = m_pTokenHandle->FindPrivateKeyByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                              pstInfo->ulSearchIndex, pstInfo->ulSearchSpec,
                                                              &ulNewIndex, &ulNewSpec, phObject, &ulFound);
        break;
    default:
        pszLabel = "FindSymKeyByAttributes";
        ulResult = m_pTokenHandle->FindSymKeyByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                          pstInfo->ulSearchIndex, &ulNewIndex, phObject, &ulFound,
                                                          m_bLogin != 0);
        ulNewSpec = 0;
        break;
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, pszLabel, ulResult);
    }
    pstInfo->ulSearchIndex = ulNewIndex;
    pstInfo->ulSearchSpec = ulNewSpec;
    // A finder stops early only at the caller's capacity.
    if (ulFound < ulMaxObjectCount) {
        pstInfo->bExhausted = 1;
    }
    *pulObjectCount = ulFound;
    TraceStepSuccess(kFn, pszLabel);
    return 0;
}

RESULT SessionHandle::FindObjectsFinal(unsigned long ulSessionID)
{
    static const char* const kFn = "FindObjectsFinal";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    if (stRecord.pstSearchInfo == nullptr) {
        return TraceStepFailed(kFn, "Check pstSearchInfo", CKR_OPERATION_NOT_INITIALIZED);
    }
    ReleaseSessionSearchInfo(stRecord.pstSearchInfo);
    stRecord.pstSearchInfo = nullptr;
    TraceStepSuccess(kFn, "FindObjectsFinal");
    return 0;
}

RESULT SessionManager::FindObjectInit(CK_SESSION_HANDLE hSession, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    static const char* const kFn = "FindObjectInit";
    if (pTemplate == nullptr) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (ulCount == 0) {
        return TraceStepFailed(kFn, "Check ulTemplateCount", CKR_ARGUMENTS_BAD);
    }
    size_t nIndex = 0;
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    return m_vtrSessionHandleSet[nIndex]->FindObjectInit(hSession & 0xFFFF, pTemplate, ulCount);
}

RESULT SessionManager::FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                   CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount)
{
    static const char* const kFn = "FindObjects";
    if (phObject == nullptr) {
        return TraceStepFailed(kFn, "Check phObject", CKR_ARGUMENTS_BAD);
    }
    if (ulMaxObjectCount == 0) {
        return TraceStepFailed(kFn, "Check ulMaxObjectCount", CKR_ARGUMENTS_BAD);
    }
    if (pulObjectCount == nullptr) {
        return TraceStepFailed(kFn, "Check pulObjectCount", CKR_ARGUMENTS_BAD);
    }
    size_t nIndex = 0;
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    return m_vtrSessionHandleSet[nIndex]->FindObjects(hSession & 0xFFFF, phObject, ulMaxObjectCount,
                                                      pulObjectCount);
}

RESULT SessionManager::FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    static const char* const kFn = "FindObjectsFinal";
    size_t nIndex = 0;
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    return m_vtrSessionHandleSet[nIndex]->FindObjectsFinal(hSession & 0xFFFF);
}
