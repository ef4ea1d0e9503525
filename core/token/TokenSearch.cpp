// The five finders of the object search: the walk over the object table
// from the session's cursor, loading token objects on demand, and the
// handles handed out.
#include <algorithm>
#include <memory>
#include <new>

#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/token/SearchMatch.h"
#include "core/token/SearchTemplate.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// What every finder takes from the template before it walks.
struct _searchRequest {
    const char* pszFunction;
    CK_OBJECT_CLASS ulClass;
    const CK_ATTRIBUTE* pTemplate;
    CK_ULONG ulCount;
    // False when the template asks for CKA_TOKEN false: only objects in
    // memory can match then, so none is loaded.
    bool bLoad;
};

// The handles of one call, handed out only when the call succeeds.  Sized
// by what the table can yield, never by the caller's capacity alone.
class FoundHandles {
public:
    RESULT Reserve(const char* pszFunction, CK_ULONG ulCapacity, size_t nTableSize)
    {
        // Each entry yields at most two objects.
        const CK_ULONG ulMost =
            static_cast<CK_ULONG>(std::min<size_t>(nTableSize, OBJECT_TABLE_MAX_ENTRIES) * 2 + 1);
        m_ulCapacity = std::min(ulCapacity, ulMost);
        m_phHandles.reset(new (std::nothrow) CK_OBJECT_HANDLE[m_ulCapacity]);
        return TraceStepCheck(pszFunction, "new phObject", m_phHandles != nullptr, CKR_HOST_MEMORY);
    }
    // True once the caller's capacity is reached.
    bool Add(CK_OBJECT_HANDLE hObject)
    {
        m_phHandles[m_ulFound++] = hObject;
        return m_ulFound == m_ulCapacity;
    }
    void HandOut(CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount) const
    {
        if (phObject != nullptr) {
            std::copy(m_phHandles.get(), m_phHandles.get() + m_ulFound, phObject);
        }
        *pulObjectCount = m_ulFound;
    }

private:
    std::unique_ptr<CK_OBJECT_HANDLE[]> m_phHandles;
    CK_ULONG m_ulCapacity = 0;
    CK_ULONG m_ulFound = 0;
};

// The checks every finder starts with; bOutputsGiven: the cursor and count
// out-arguments are there.
RESULT BeginSearch(const char* pszFunction, CK_OBJECT_CLASS ulClass, const CK_ATTRIBUTE* pTemplate,
                   CK_ULONG ulCount, CK_ULONG ulMaxObjectCount, bool bOutputsGiven, _searchRequest* pstRequest)
{
    if (!bOutputsGiven) {
        return TraceStepFailed(pszFunction, "Check out arguments", ERROR_INVALID_PARAMETER);
    }
    if (ulMaxObjectCount == 0) {
        return TraceStepFailed(pszFunction, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    if (pTemplate == nullptr || ulCount == 0) {
        return TraceStepFailed(pszFunction, "Check pTemplate and ulCount", CKR_ARGUMENTS_BAD);
    }
    if (RESULT ulResult = CheckSearchTemplate(pszFunction, ulClass, pTemplate, ulCount); ulResult != 0) {
        return ulResult;
    }
    *pstRequest = {pszFunction, ulClass, pTemplate, ulCount, true};
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (pTemplate[i].type == CKA_TOKEN && SearchBoolValue(pTemplate[i]) == CK_FALSE) {
            pstRequest->bLoad = false;
        }
    }
    return 0;
}

bool MatchesTemplate(const _searchRequest& stRequest, const _searchObject& stObject)
{
    for (CK_ULONG i = 0; i < stRequest.ulCount; ++i) {
        const CK_ATTRIBUTE& stAttribute = stRequest.pTemplate[i];
        const _searchRule* pRule = FindSearchRule(stRequest.ulClass, stAttribute.type);
        if (pRule == nullptr || !MatchSearchAttribute(stRequest.pszFunction, *pRule, stAttribute, stObject)) {
            return false;
        }
    }
    return true;
}

_searchObject ViewOf(CertificateHandle& stCert)
{
    _searchObject stView;
    stView.ulClass = CKO_CERTIFICATE;
    stView.bIsToken = stCert.m_bIsToken;
    stView.ulFlags = stCert.m_ulFlags;
    stView.pLabel = &stCert.m_stLabel;
    stView.pCkID = &stCert.m_stCKID;
    stView.pValue = &stCert.m_stCertificate;
    stView.nKeyType = stCert.m_nKeyType;
    return stView;
}

_searchObject ViewOf(PublicKeyHandle& stKey)
{
    _searchObject stView;
    stView.ulClass = CKO_PUBLIC_KEY;
    stView.bIsToken = stKey.m_bIsToken;
    stView.ulFlags = stKey.m_ulFlags;
    stView.pLabel = &stKey.m_stLabel;
    stView.pCkID = &stKey.m_stCKID;
    stView.nKeyType = stKey.m_nKeyType;
    stView.uAlgID = stKey.m_uAlgID;
    stView.nModulusBits = stKey.m_nModulusBits;
    stView.pPublicKeyObject = &stKey;
    stView.pPublicKey = &stKey.m_stPublicKey;
    return stView;
}

_searchObject ViewOf(PrivateKeyHandle& stKey)
{
    _searchObject stView;
    stView.ulClass = CKO_PRIVATE_KEY;
    stView.bIsToken = stKey.m_bIsToken;
    stView.ulFlags = stKey.m_ulFlags;
    stView.pLabel = &stKey.m_stLabel;
    stView.pCkID = &stKey.m_stCKID;
    stView.nKeyType = stKey.m_nKeyType;
    stView.uAlgID = stKey.m_uAlgID;
    stView.nModulusBits = stKey.m_nModulusBits;
    return stView;
}

_searchObject ViewOf(DataHandle& stData)
{
    _searchObject stView;
    stView.ulClass = CKO_DATA;
    stView.bIsToken = stData.m_bIsToken;
    stView.ulFlags = stData.m_ulFlags;
    stView.pLabel = &stData.m_stLabel;
    stView.pValue = &stData.m_stData;
    stView.pObjectID = &stData.m_stOID;
    stView.pszApplication = stData.m_pszApplication;
    return stView;
}

_searchObject ViewOf(SymKeyHandle& stKey)
{
    _searchObject stView;
    stView.ulClass = CKO_SECRET_KEY;
    stView.ulFlags = stKey.m_ulFlags;
    stView.bIsPrivate = stKey.m_bIsPrivate;
    stView.pLabel = &stKey.m_stLabel;
    stView.pCkID = &stKey.m_stCKID;
    stView.pValue = &stKey.m_stSymKey;
    stView.uAlgID = stKey.m_uAlgID;
    return stView;
}

// Per class of the key containers: the entry member of a key spec and how
// the container builds the object.
template <class T>
struct KeyClass;

template <>
struct KeyClass<CertificateHandle> {
    static TokenObjectPtr<CertificateHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec)
    {
        return nKeySpec == AT_SIGNATURE ? stEntry.pSignCertHandle : stEntry.pExchangeCertHandle;
    }
    static RESULT Build(Container& container, int nKeySpec, CertificateHandle** ppObject)
    {
        return container.GetCertHandle(nKeySpec, true, ppObject);
    }
};

template <>
struct KeyClass<PublicKeyHandle> {
    static TokenObjectPtr<PublicKeyHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec)
    {
        return nKeySpec == AT_SIGNATURE ? stEntry.pSignPubKeyHandle : stEntry.pExchangePubKeyHandle;
    }
    static RESULT Build(Container& container, int nKeySpec, PublicKeyHandle** ppObject)
    {
        return container.GetPubKeyHandle(nKeySpec, true, ppObject);
    }
};

template <>
struct KeyClass<PrivateKeyHandle> {
    static TokenObjectPtr<PrivateKeyHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec)
    {
        return nKeySpec == AT_SIGNATURE ? stEntry.pSignPriKeyHandle : stEntry.pExchangePriKeyHandle;
    }
    static RESULT Build(Container& container, int nKeySpec, PrivateKeyHandle** ppObject)
    {
        return container.GetPriKeyHandle(nKeySpec, true, ppObject);
    }
};

void TraceFound(CK_ULONG ulSpec, size_t nPosition, CK_OBJECT_HANDLE hObject)
{
    TRACE(QYRA_LOG_INFO, "ulObjectSpec %d, ulContainerPosition %d, ObjectHandleID 0x%08X", static_cast<int>(ulSpec),
          static_cast<int>(nPosition), static_cast<unsigned int>(hObject));
}

// The walk of the key and certificate finders.
template <class T>
RESULT FindKeyObjects(TokenHandle& token, const _searchRequest& stRequest, CK_ULONG ulMaxObjectCount,
                             CK_ULONG ulSearchIndex, CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                             CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount)
{
    const char* const kFn = stRequest.pszFunction;
    std::vector<_containerObjectInfo>& vtrTable = token.m_vtrContainerObjectSet;
    const size_t nEntries = vtrTable.size();
    FoundHandles found;
    if (RESULT ulResult = found.Reserve(kFn, ulMaxObjectCount, nEntries); ulResult != 0) {
        return ulResult;
    }
    // The cursor names the entry of the last object returned and its spec:
    // after a signature member the same entry's exchange member comes next,
    // after an exchange member the next entry.  A cursor at or beyond the
    // end stays there: an exhausted search does not start over.
    size_t nPosition = static_cast<size_t>(std::min<CK_ULONG>(ulSearchIndex, nEntries));
    bool bExchangeOnly = false;
    if (ulSearchSpec == AT_SIGNATURE) {
        bExchangeOnly = true;
    } else if (ulSearchSpec == AT_KEYEXCHANGE && nPosition < nEntries) {
        ++nPosition;
    }
    CK_ULONG ulLastSpec = ulSearchSpec;
    for (; nPosition < nEntries; ++nPosition, bExchangeOnly = false) {
        _containerObjectInfo& stEntry = vtrTable[nPosition];
        if (stEntry.bIsSymKey || !stEntry.pContainerHandle || stEntry.pContainerHandle->m_bIsDataFile) {
            continue;
        }
        for (int nKeySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
            if (bExchangeOnly && nKeySpec == AT_SIGNATURE) {
                continue;
            }
            ulLastSpec = static_cast<CK_ULONG>(nKeySpec);
            TokenObjectPtr<T>& pMember = KeyClass<T>::Member(stEntry, nKeySpec);
            TokenObjectPtr<T> pLoaded;
            T* pObject = pMember.get();
            if (pObject == nullptr && stRequest.bLoad) {
                T* pBuilt = nullptr;
                RESULT ulResult = KeyClass<T>::Build(*stEntry.pContainerHandle, nKeySpec, &pBuilt);
                pLoaded.reset(pBuilt);
                if (ulResult != 0) {
                    // A stored object that cannot be built is no match; the
                    // rest of the token still is searched.
                    TraceStepFailed(kFn, "Load object from container", ulResult);
                    continue;
                }
                pObject = pLoaded.get();
            }
            if (pObject == nullptr || !pObject->bIsValid() || !MatchesTemplate(stRequest, ViewOf(*pObject))) {
                continue;
            }
            CK_OBJECT_HANDLE hObject = 0;
            if (RESULT ulResult = token.ConstructObjectHandleID(stRequest.ulClass, static_cast<CK_ULONG>(nKeySpec),
                                                               nPosition + 1, &hObject);
                ulResult != 0) {
                return TraceStepFailed(kFn, "ConstructObjectHandleID", CKR_OBJECT_HANDLE_INVALID);
            }
            if (pLoaded) {
                pMember = std::move(pLoaded);
            }
            TraceFound(static_cast<CK_ULONG>(nKeySpec), nPosition, hObject);
            if (found.Add(hObject)) {
                TraceStepSuccess(kFn, "Find end");
                *pulNewSearchIndex = nPosition;
                *pulNewSearchSpec = static_cast<CK_ULONG>(nKeySpec);
                found.HandOut(phObject, pulObjectCount);
                return 0;
            }
        }
    }
    *pulNewSearchIndex = nEntries;
    *pulNewSearchSpec = ulLastSpec;
    found.HandOut(phObject, pulObjectCount);
    TraceStepSuccess(kFn, "Search table end");
    return 0;
}

}  // namespace

RESULT TokenHandle::FindCertificateByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex,
                                                CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                                CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                                CK_ULONG* pulObjectCount)
{
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch("FindCertificateByAttributes", CKO_CERTIFICATE, pTemplate, ulCount,
                                      ulMaxObjectCount,
                                      pulNewSearchIndex && pulNewSearchSpec && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    return FindKeyObjects<CertificateHandle>(*this, stRequest, ulMaxObjectCount, ulSearchIndex, ulSearchSpec,
                                             pulNewSearchIndex, pulNewSearchSpec, phObject, pulObjectCount);
}

RESULT TokenHandle::FindPublicKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                              CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex,
                                              CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                              CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                              CK_ULONG* pulObjectCount)
{
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch("FindPublicKeyByAttributes", CKO_PUBLIC_KEY, pTemplate, ulCount,
                                      ulMaxObjectCount,
                                      pulNewSearchIndex && pulNewSearchSpec && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    return FindKeyObjects<PublicKeyHandle>(*this, stRequest, ulMaxObjectCount, ulSearchIndex, ulSearchSpec,
                                           pulNewSearchIndex, pulNewSearchSpec, phObject, pulObjectCount);
}

RESULT TokenHandle::FindPrivateKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                               CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex,
                                               CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                               CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                               CK_ULONG* pulObjectCount)
{
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch("FindPrivateKeyByAttributes", CKO_PRIVATE_KEY, pTemplate, ulCount,
                                      ulMaxObjectCount,
                                      pulNewSearchIndex && pulNewSearchSpec && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    return FindKeyObjects<PrivateKeyHandle>(*this, stRequest, ulMaxObjectCount, ulSearchIndex, ulSearchSpec,
                                            pulNewSearchIndex, pulNewSearchSpec, phObject, pulObjectCount);
}

RESULT TokenHandle::FindDataByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                         CK_ULONG ulSearchIndex, CK_ULONG /*ulSearchSpec*/,
                                         CK_ULONG* pulNewSearchIndex, CK_ULONG* pulNewSearchSpec,
                                         CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount)
{
    static const char* const kFn = "FindDataByAttributes";
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch(kFn, CKO_DATA, pTemplate, ulCount, ulMaxObjectCount,
                                      pulNewSearchIndex && pulNewSearchSpec && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    const size_t nEntries = m_vtrContainerObjectSet.size();
    FoundHandles found;
    if (RESULT ulResult = found.Reserve(kFn, ulMaxObjectCount, nEntries); ulResult != 0) {
        return ulResult;
    }
    for (size_t nPosition = static_cast<size_t>(std::min<CK_ULONG>(ulSearchIndex, nEntries)); nPosition < nEntries;
         ++nPosition) {
        _containerObjectInfo& stEntry = m_vtrContainerObjectSet[nPosition];
        if (stEntry.bIsSymKey || !stEntry.pContainerHandle || !stEntry.pContainerHandle->m_bIsDataFile) {
            continue;
        }
        TokenObjectPtr<DataHandle> pLoaded;
        DataHandle* pObject = stEntry.pDataHandle.get();
        if (pObject == nullptr && stRequest.bLoad) {
            DataHandle* pBuilt = nullptr;
            RESULT ulResult = stEntry.pContainerHandle->GetDataHandle(true, &pBuilt);
            pLoaded.reset(pBuilt);
            if (ulResult != 0) {
                TraceStepFailed(kFn, "Load object from container", ulResult);
                continue;
            }
            pObject = pLoaded.get();
        }
        if (pObject == nullptr || !pObject->bIsValid() || !MatchesTemplate(stRequest, ViewOf(*pObject))) {
            continue;
        }
        CK_OBJECT_HANDLE hObject = 0;
        if (ConstructObjectHandleID(CKO_DATA, 0, nPosition + 1, &hObject) != 0) {
            return TraceStepFailed(kFn, "ConstructObjectHandleID", CKR_OBJECT_HANDLE_INVALID);
        }
        if (pLoaded) {
            stEntry.pDataHandle = std::move(pLoaded);
        }
        TraceFound(0, nPosition, hObject);
        if (found.Add(hObject)) {
            TraceStepSuccess(kFn, "Find end");
            *pulNewSearchIndex = nPosition + 1;
            *pulNewSearchSpec = 0;
            found.HandOut(phObject, pulObjectCount);
            return 0;
        }
    }
    *pulNewSearchIndex = nEntries;
    *pulNewSearchSpec = 0;
    found.HandOut(phObject, pulObjectCount);
    return 0;
}

RESULT TokenHandle::FindSymKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                           CK_ULONG ulSearchIndex, CK_ULONG* pulNewSearchIndex,
                                           CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount, bool bWithPrivate)
{
    static const char* const kFn = "FindSymKeyByAttributes";
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch(kFn, CKO_SECRET_KEY, pTemplate, ulCount, ulMaxObjectCount,
                                      pulNewSearchIndex && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    const size_t nEntries = m_vtrContainerObjectSet.size();
    FoundHandles found;
    if (RESULT ulResult = found.Reserve(kFn, ulMaxObjectCount, nEntries); ulResult != 0) {
        return ulResult;
    }
    for (size_t nPosition = static_cast<size_t>(std::min<CK_ULONG>(ulSearchIndex, nEntries)); nPosition < nEntries;
         ++nPosition) {
        _containerObjectInfo& stEntry = m_vtrContainerObjectSet[nPosition];
        SymKeyHandle* pObject = stEntry.bIsSymKey ? stEntry.pSymKeyHandle.get() : nullptr;
        if (pObject == nullptr || !pObject->bIsValid()) {
            continue;
        }
        // A private key is not there for a session that is not logged in.
        if (pObject->m_bIsPrivate && !bWithPrivate) {
            continue;
        }
        if (!MatchesTemplate(stRequest, ViewOf(*pObject))) {
            continue;
        }
        CK_OBJECT_HANDLE hObject = 0;
        if (ConstructObjectHandleID(CKO_SECRET_KEY, AT_SIGNATURE, nPosition + 1, &hObject) != 0) {
            return TraceStepFailed(kFn, "ConstructObjectHandleID", CKR_OBJECT_HANDLE_INVALID);
        }
        TraceFound(AT_SIGNATURE, nPosition, hObject);
        if (found.Add(hObject)) {
            TraceStepSuccess(kFn, "Find end");
            *pulNewSearchIndex = nPosition + 1;
            found.HandOut(phObject, pulObjectCount);
            return 0;
        }
    }
    *pulNewSearchIndex = nEntries;
    found.HandOut(phObject, pulObjectCount);
    return 0;
}
