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

// Deleter so a unique_ptr frees a half-built search record, template copies included, on every
// early return of FindObjectInit.
struct SearchInfoRelease {
    void operator()(_SessionSearchInfo* p) const { ReleaseSessionSearchInfo(p); }
};
using SearchInfoPtr = std::unique_ptr<_SessionSearchInfo, SearchInfoRelease>;

// The class the template searches: its first CKA_CLASS, as the entry point
// read it (a later one of another class then matches nothing), 0 when it
// has none.
RESULT SearchClassOf(const char* kFn, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG* pulClass)
{
    // Traces every attribute type first, even when a later CKA_CLASS check refuses the template.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        TRACE(QYRA_LOG_INFO, "%s - pTemplate[%lu].type is %lu", kFn, static_cast<unsigned long>(i),
              static_cast<unsigned long>(pTemplate[i].type));
    }
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (pTemplate[i].type != CKA_CLASS) {
            continue;
        }
        // A class value must be present and exactly sizeof(CK_ULONG) bytes; anything else gives
        // CKR_ATTRIBUTE_VALUE_INVALID before the value is read.
        if (pTemplate[i].pValue == nullptr || pTemplate[i].ulValueLen != sizeof(CK_ULONG)) {
            return TraceStepFailed(kFn, "Check CKA_CLASS value", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        // memcpy reads the value without assuming pValue is aligned for CK_ULONG; only the first
        // CKA_CLASS is read.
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
    // Keeps ulCount * sizeof(CK_ATTRIBUTE) from overflowing size_t before the array new.
    if (ulCount > SIZE_MAX / sizeof(CK_ATTRIBUTE)) {
        return TraceStepFailed(kFn, "Check ulTemplateCount", CKR_HOST_MEMORY);
    }
    // A zero count still gets a non-null empty array, so an every-class search of an empty
    // template keeps a template pointer.
    stInfo.pTemplate = new (std::nothrow) CK_ATTRIBUTE[ulCount];
    if (stInfo.pTemplate == nullptr) {
        return TraceStepFailed(kFn, "new pTemplate", CKR_HOST_MEMORY);
    }
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& stSource = pTemplate[i];
        CK_ATTRIBUTE stCopy = {stSource.type, nullptr, 0};
        // Empty values stay null with length 0 rather than getting a zero-byte block.
        if (stSource.ulValueLen != 0) {
            unsigned char* pbyValue = new (std::nothrow) unsigned char[stSource.ulValueLen];
            if (pbyValue == nullptr) {
                return TraceStepFailed(kFn, "new pValue", CKR_HOST_MEMORY);
            }
            // Copies the caller's bytes, so the search no longer depends on the caller's template
            // after FindObjectInit returns.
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

// The classes a search of every class walks whose finder takes the
// template (bit 1 << class); a template no finder takes is refused with the
// first finder's code.
RESULT SearchableClassesOf(const char* kFn, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                           unsigned long* pulClasses)
{
    // Example: a template only the public-key and secret-key finders accept gives 1<<2 | 1<<4 =
    // 0x14; an empty template skips the checks and gives 0x1E.
    unsigned long ulClasses = 0;
    RESULT ulFirstRefusal = 0;
    for (CK_ULONG ulClass = CKO_CERTIFICATE; ulClass <= CKO_SECRET_KEY; ++ulClass) {
        // An empty template passes every class unchecked; otherwise each finder's
        // CheckSearchTemplate decides.
        RESULT ulResult = ulCount == 0 ? 0 : CheckSearchTemplate(kFn, ulClass, pTemplate, ulCount);
        if (ulResult == 0) {
            ulClasses |= 1UL << ulClass;
        } else if (ulFirstRefusal == 0) {
            ulFirstRefusal = ulResult;
        }
    }
    if (ulClasses == 0) {
        return TraceStepFailed(kFn, "Check template of every class", ulFirstRefusal);
    }
    *pulClasses = ulClasses;
    return 0;
}

}  // namespace

// Starts a search of the session: checks arguments and session, works out which class or classes
// to walk, copies the template, then stores the search record.
RESULT SessionHandle::FindObjectInit(unsigned long ulSessionID, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                     SearchScope eScope)
{
    static const char* const kFn = "FindObjectInit";
    // Only a search of every class may have an empty template.
    if (pTemplate == nullptr && (eScope != SearchScope::kEveryClass || ulCount != 0)) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    // The session number must name an open session before its record is indexed at ulSessionID -
    // 1.
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    // One search per session: a second init before FindObjectsFinal gives CKR_OPERATION_ACTIVE and
    // keeps the running search.
    if (stRecord.pstSearchInfo != nullptr) {
        return TraceStepFailed(kFn, "Check search is final", CKR_OPERATION_ACTIVE);
    }
    CK_ULONG ulObjectType = CKO_DATA;
    unsigned long ulSearchableClasses = 0;
    switch (eScope) {
    case SearchScope::kTemplateClass:
        if (RESULT ulResult = SearchClassOf(kFn, pTemplate, ulCount, &ulObjectType); ulResult != 0) {
            return ulResult;
        }
        // Only classes 0 (data) to 4 (secret key) have a finder; any higher class, vendor-defined
        // included, is refused.
        if (ulObjectType > CKO_SECRET_KEY) {
            return TraceStepFailed(kFn, "Check ulObjectType", CKR_ATTRIBUTE_TYPE_INVALID);
        }
        // Types and sizes are the finder's to judge, but judged now: a
        // template it cannot search must not start a search that fails
        // later.
        if (RESULT ulResult = CheckSearchTemplate(kFn, ulObjectType, pTemplate, ulCount); ulResult != 0) {
            return ulResult;
        }
        break;
    case SearchScope::kEveryClass:
        // Every-class search: the template is checked against each finder and the cursor starts at
        // certificates, so data objects are never walked.
        if (RESULT ulResult = SearchableClassesOf(kFn, pTemplate, ulCount, &ulSearchableClasses); ulResult != 0) {
            return ulResult;
        }
        ulObjectType = CKO_CERTIFICATE;
        break;
    // A search that finds nothing: no class or template checks, and the record is made already
    // exhausted.
    case SearchScope::kNothing:
        break;
    }
    // Value-initialised: zero count, null template, cursor at index 0 and spec 0, not exhausted.
    SearchInfoPtr pstInfo(new (std::nothrow) _SessionSearchInfo{});
    if (!pstInfo) {
        return TraceStepFailed(kFn, "new _SessionSearchInfo", CKR_HOST_MEMORY);
    }
    TraceStepSuccess(kFn, "new _SessionSearchInfo");
    // A failed copy returns here, and pstInfo's deleter frees the values copied so far.
    if (RESULT ulResult = CopySearchTemplate(kFn, pTemplate, ulCount, *pstInfo); ulResult != 0) {
        return ulResult;
    }
    pstInfo->ulObjectType = ulObjectType;
    pstInfo->bEveryClass = eScope == SearchScope::kEveryClass ? 1 : 0;
    pstInfo->ulSearchableClasses = ulSearchableClasses;
    // Exhausted from the start, so FindObjects never calls a finder for this search.
    pstInfo->bExhausted = eScope == SearchScope::kNothing ? 1 : 0;
    // Ownership passes to the record only once every field is set; FindObjectsFinal frees it.
    stRecord.pstSearchInfo = pstInfo.release();
    TraceStepSuccess(kFn, "FindObjectInit");
    return 0;
}

// Returns the next portion of handles of a running search, at most ulMaxObjectCount.
RESULT SessionHandle::FindObjects(unsigned long ulSessionID, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                                  CK_ULONG* pulObjectCount)
{
    static const char* const kFn = "FindObjects";
    // Arguments are judged before the session, so a bad array gives CKR_ARGUMENTS_BAD even on a
    // closed session.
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
    // Every-class searches keep their own cursor over classes and skip the template and class
    // checks below.
    if (pstInfo->bEveryClass != 0) {
        return FindEveryClass(*pstInfo, phObject, ulMaxObjectCount, pulObjectCount);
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

    CK_ULONG ulFound = 0;
    const char* pszLabel = "";
    // The finder writes straight into the caller's array and advances the cursor stored in
    // *pstInfo.
    RESULT ulResult = FindInClass(pstInfo->ulObjectType, pstInfo->pTemplate, pstInfo->ulTemplateCount,
                                  ulMaxObjectCount, *pstInfo, phObject, &ulFound, &pszLabel);
    if (ulResult != 0) {
        // The label names the finder that failed; the cursor is left unchanged.
        return TraceStepFailed(kFn, pszLabel, ulResult);
    }
    // A finder stops early only at the caller's capacity.
    if (ulFound < ulMaxObjectCount) {
        // Example: with room for 10, a portion of 7 marks the search exhausted; a portion of 10
        // leaves it running, and the next call resumes from the saved cursor.
        pstInfo->bExhausted = 1;
    }
    *pulObjectCount = ulFound;
    TraceStepSuccess(kFn, pszLabel);
    return 0;
}

// Runs one finder for one class from the search's saved cursor and returns how many handles it
// wrote to phObject.
RESULT SessionHandle::FindInClass(CK_ULONG ulClass, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                  CK_ULONG ulMaxObjectCount, _SessionSearchInfo& stInfo, CK_OBJECT_HANDLE* phObject,
                                  CK_ULONG* pulFound, const char** ppszLabel)
{
    // Zeroed outputs: a finder's new cursor is copied back only when it succeeds.
    CK_ULONG ulNewIndex = 0;
    CK_ULONG ulNewSpec = 0;
    CK_ULONG ulFound = 0;
    RESULT ulResult = 0;
    // The label is set before each call, so a failure is traced under the finder that made it.
    switch (ulClass) {
    case CKO_DATA:
        *ppszLabel = "FindDataByAttributes";
        ulResult = m_pTokenHandle->FindDataByAttributes(pTemplate, ulCount, ulMaxObjectCount, stInfo.ulSearchIndex,
                                                        stInfo.ulSearchSpec, &ulNewIndex, &ulNewSpec, phObject,
                                                        &ulFound);
        break;
    case CKO_CERTIFICATE:
        *ppszLabel = "FindCertificateByAttributes";
        ulResult = m_pTokenHandle->FindCertificateByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                               stInfo.ulSearchIndex, stInfo.ulSearchSpec,
                                                               &ulNewIndex, &ulNewSpec, phObject, &ulFound);
        break;
    case CKO_PUBLIC_KEY:
        *ppszLabel = "FindPublicKeyByAttributes";
        ulResult = m_pTokenHandle->FindPublicKeyByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                             stInfo.ulSearchIndex, stInfo.ulSearchSpec,
                                                             &ulNewIndex, &ulNewSpec, phObject, &ulFound);
        break;
    case CKO_PRIVATE_KEY:
        *ppszLabel = "FindPrivateKeyByAttributes";
        ulResult = m_pTokenHandle->FindPrivateKeyByAttributes(pTemplate, ulCount, ulMaxObjectCount,
                                                              stInfo.ulSearchIndex, stInfo.ulSearchSpec,
                                                              &ulNewIndex, &ulNewSpec, phObject, &ulFound);
        break;
    // Secret keys, the only class left for the callers: their finder has no spec cursor and takes
    // the slot's login state.
    default:
        *ppszLabel = "FindSymKeyByAttributes";
        ulResult = m_pTokenHandle->FindSymKeyByAttributes(pTemplate, ulCount, ulMaxObjectCount, stInfo.ulSearchIndex,
                                                          &ulNewIndex, phObject, &ulFound, m_bLogin != 0);
        // No spec for secret keys, so the stored spec is reset to 0.
        ulNewSpec = 0;
        break;
    }
    if (ulResult != 0) {
        return ulResult;
    }
    // The cursor moves only on success, so a failed call can be repeated from the same position.
    stInfo.ulSearchIndex = ulNewIndex;
    stInfo.ulSearchSpec = ulNewSpec;
    *pulFound = ulFound;
    return 0;
}

RESULT SessionHandle::FindObjectsFinal(unsigned long ulSessionID)
{
    static const char* const kFn = "FindObjectsFinal";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    // Ending a search that was never started gives CKR_OPERATION_NOT_INITIALIZED.
    if (stRecord.pstSearchInfo == nullptr) {
        return TraceStepFailed(kFn, "Check pstSearchInfo", CKR_OPERATION_NOT_INITIALIZED);
    }
    ReleaseSessionSearchInfo(stRecord.pstSearchInfo);
    // Nulled so the next FindObjectInit is allowed and no second release happens.
    stRecord.pstSearchInfo = nullptr;
    TraceStepSuccess(kFn, "FindObjectsFinal");
    return 0;
}

// Decodes the handle to its slot's SessionHandle and session number, then hands the search to that
// session.
RESULT SessionManager::FindObjectInit(CK_SESSION_HANDLE hSession, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                      SearchScope eScope)
{
    static const char* const kFn = "FindObjectInit";
    // A search of every class takes an empty template; the session checks
    // what it may be.
    if (eScope != SearchScope::kEveryClass) {
        if (pTemplate == nullptr) {
            return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
        }
        if (ulCount == 0) {
            return TraceStepFailed(kFn, "Check ulTemplateCount", CKR_ARGUMENTS_BAD);
        }
    }
    size_t nIndex = 0;
    if (CheckSessionHandleInvalid(hSession, &nIndex) != 0) {
        // Any failed check, a closed session as well, is reported as CKR_SESSION_HANDLE_INVALID.
        return TraceStepFailed(kFn, "IsSessionHandleExist", CKR_SESSION_HANDLE_INVALID);
    }
    // The low 16 bits of the handle are the session number inside the slot: a handle whose low
    // bits are 3 reaches record 2 of that slot's SessionHandle.
    return m_vtrSessionHandleSet[nIndex]->FindObjectInit(hSession & 0xFFFF, pTemplate, ulCount, eScope);
}

RESULT SessionManager::FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                   CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount)
{
    static const char* const kFn = "FindObjects";
    // Each argument is checked and traced on its own before the handle is decoded.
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
    // Ends the search of the decoded session only; every other session of the slot keeps its own.
    return m_vtrSessionHandleSet[nIndex]->FindObjectsFinal(hSession & 0xFFFF);
}
