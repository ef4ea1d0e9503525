// A search of every class the session may see, with one cursor: the
// standard client profile's answer to a template without CKA_CLASS (or an
// empty one). Certificates, public keys, private keys while the slot is
// logged in, then secret keys; data objects stay out. Each class's finder
// gets the template with that class put in front.
#include <cstring>
#include <memory>
#include <new>

#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionHandle.h"

namespace {

// Handles per portion at most: the portion is gathered in a buffer of this
// size whatever capacity the caller claims; a full portion leaves the
// search running, so the caller simply asks again.
constexpr CK_ULONG kMaxPortion = 1024;

bool IsClassSearched(const _SessionSearchInfo& stInfo, CK_ULONG ulClass, bool bLogin)
{
    if ((stInfo.ulSearchableClasses & (1UL << ulClass)) == 0) {
        return false;
    }
    return ulClass != CKO_PRIVATE_KEY || bLogin;
}

}  // namespace

RESULT SessionHandle::FindEveryClass(_SessionSearchInfo& stInfo, CK_OBJECT_HANDLE* phObject,
                                     CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount)
{
    static const char* const kFn = "FindObjects";
    if (ulMaxObjectCount > kMaxPortion) {
        ulMaxObjectCount = kMaxPortion;
    }
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check m_pTokenHandle", CKR_GENERAL_ERROR);
    }
    if (stInfo.bExhausted != 0) {
        *pulObjectCount = 0;
        TraceStepSuccess(kFn, "search exhausted");
        return 0;
    }
    std::unique_ptr<CK_ATTRIBUTE[]> pTemplate(new (std::nothrow) CK_ATTRIBUTE[stInfo.ulTemplateCount + 1]);
    if (!pTemplate) {
        return TraceStepFailed(kFn, "new pTemplate", CKR_HOST_MEMORY);
    }
    if (stInfo.ulTemplateCount != 0) {
        memcpy(&pTemplate[1], stInfo.pTemplate, stInfo.ulTemplateCount * sizeof(CK_ATTRIBUTE));
    }
    CK_OBJECT_CLASS ulClass = 0;
    pTemplate[0] = {CKA_CLASS, &ulClass, sizeof(ulClass)};

    // Handles found are written only once the whole portion is found: a
    // finder failing half-way leaves the caller's array as it was.
    std::unique_ptr<CK_OBJECT_HANDLE[]> phFound(new (std::nothrow) CK_OBJECT_HANDLE[ulMaxObjectCount]);
    if (!phFound) {
        return TraceStepFailed(kFn, "new phObject", CKR_HOST_MEMORY);
    }
    _SessionSearchInfo stCursor = stInfo;
    CK_ULONG ulFound = 0;
    while (ulFound < ulMaxObjectCount && stCursor.ulObjectType <= CKO_SECRET_KEY) {
        ulClass = stCursor.ulObjectType;
        CK_ULONG ulRoom = ulMaxObjectCount - ulFound;
        CK_ULONG ulPortion = 0;
        if (IsClassSearched(stCursor, ulClass, m_bLogin != 0)) {
            const char* pszLabel = "";
            RESULT ulResult = FindInClass(ulClass, pTemplate.get(), stCursor.ulTemplateCount + 1, ulRoom, stCursor,
                                          &phFound[ulFound], &ulPortion, &pszLabel);
            if (ulResult != 0) {
                return TraceStepFailed(kFn, pszLabel, ulResult);
            }
            ulFound += ulPortion;
        }
        // A finder stops early only at the caller's capacity: a full
        // portion may leave objects of this class for the next call.
        if (ulPortion < ulRoom) {
            ++stCursor.ulObjectType;
            stCursor.ulSearchIndex = 0;
            stCursor.ulSearchSpec = 0;
        }
    }
    if (ulFound < ulMaxObjectCount) {
        stCursor.bExhausted = 1;
    }
    stInfo.ulObjectType = stCursor.ulObjectType;
    stInfo.ulSearchIndex = stCursor.ulSearchIndex;
    stInfo.ulSearchSpec = stCursor.ulSearchSpec;
    stInfo.bExhausted = stCursor.bExhausted;
    memcpy(phObject, phFound.get(), ulFound * sizeof(CK_OBJECT_HANDLE));
    *pulObjectCount = ulFound;
    TraceStepSuccess(kFn, "search of every class");
    return 0;
}
