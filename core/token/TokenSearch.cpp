// The five finders of the object search: the walk over the object table
// from the session's cursor, loading token objects on demand, and the
// handles handed out.
#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/token/EntryObjects.h"
#include "core/token/SearchMatch.h"
#include "core/token/SearchTemplate.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// What every finder takes from the template before it walks.
struct _searchRequest {
    // Function name used in every trace of the walk.
    const char* pszFunction;
    // Object class being searched; it selects the search rules for each template attribute.
    CK_OBJECT_CLASS ulClass;
    // The caller's template, read during the walk and not copied.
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
    // Reserve sizes the array by the table, not by the caller's capacity alone. For 3 entries the
    // most is 3*2+1 = 7, so a capacity of 100 reserves 7 handles. Since BeginSearch rejects a zero
    // capacity and the +1 keeps ulMost above 0, the array always has at least one slot. The entry
    // count is capped at OBJECT_TABLE_MAX_ENTRIES before doubling.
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
        // No bounds check is made here. Every caller returns as soon as Add reports true, so Add
        // is never called on a full array.
        m_phHandles[m_ulFound++] = hObject;
        return m_ulFound == m_ulCapacity;
    }
    // With a null phObject only the count is returned. Otherwise m_ulFound handles are copied,
    // which is never more than the capacity the caller gave.
    void HandOut(CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount) const
    {
        if (phObject != nullptr) {
            std::copy(m_phHandles.get(), m_phHandles.get() + m_ulFound, phObject);
        }
        *pulObjectCount = m_ulFound;
    }

private:
    // Freed with delete[] when the FoundHandles goes out of scope, including on every error
    // return.
    std::unique_ptr<CK_OBJECT_HANDLE[]> m_phHandles;
    CK_ULONG m_ulCapacity = 0;
    CK_ULONG m_ulFound = 0;
};

// The checks every finder starts with; bOutputsGiven: the cursor and count
// out-arguments are there.
RESULT BeginSearch(const char* pszFunction, CK_OBJECT_CLASS ulClass, const CK_ATTRIBUTE* pTemplate,
                   CK_ULONG ulCount, CK_ULONG ulMaxObjectCount, bool bOutputsGiven, _searchRequest* pstRequest)
{
    // The checks run in this order: outputs, capacity, template, then the per-class template
    // check. The first failure is the one reported.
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
        // Any CKA_TOKEN entry with the value false turns loading off. For example, a template of
        // {CKA_CLASS, CKA_TOKEN=false} matches only objects already in memory.
        if (pTemplate[i].type == CKA_TOKEN && SearchBoolValue(pTemplate[i]) == CK_FALSE) {
            pstRequest->bLoad = false;
        }
    }
    return 0;
}

// Every template attribute must match. An attribute with no rule for this class makes the whole
// object fail, rather than being skipped.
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

// The members the objects of a key container share.
template <class T>
_searchObject PairView(CK_OBJECT_CLASS ulClass, T& stObject)
{
    // The view holds pointers into stObject, so it is only valid while that object lives.
    _searchObject stView;
    stView.ulClass = ulClass;
    stView.bIsToken = stObject.m_bIsToken;
    stView.ulFlags = stObject.m_ulFlags;
    stView.pLabel = &stObject.m_stLabel;
    stView.pCkID = &stObject.m_stCKID;
    stView.nKeyType = stObject.m_nKeyType;
    // Certificates have no algorithm or modulus members, so those fields stay at their defaults
    // for them.
    if constexpr (!std::is_same_v<T, CertificateHandle>) {
        stView.uAlgID = stObject.m_uAlgID;
        stView.nModulusBits = stObject.m_nModulusBits;
    }
    return stView;
}

_searchObject ViewOf(CertificateHandle& stCert)
{
    _searchObject stView = PairView(CKO_CERTIFICATE, stCert);
    stView.pValue = &stCert.m_stCertificate;
    return stView;
}

_searchObject ViewOf(PublicKeyHandle& stKey)
{
    _searchObject stView = PairView(CKO_PUBLIC_KEY, stKey);
    stView.pPublicKeyObject = &stKey;
    stView.pPublicKey = &stKey.m_stPublicKey;
    return stView;
}

_searchObject ViewOf(PrivateKeyHandle& stKey)
{
    return PairView(CKO_PRIVATE_KEY, stKey);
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

// Secret keys fill bIsPrivate instead of bIsToken, and their key material serves as the value.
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

// How a key container builds the object of a class for a key spec.
RESULT BuildKeyObject(Container& container, int nKeySpec, CertificateHandle** ppObject)
{
    // Each overload passes true as GetCertHandle's, GetPubKeyHandle's or GetPriKeyHandle's second
    // argument for the spec asked for; overload resolution on the pointer type picks the call.
    return container.GetCertHandle(nKeySpec, true, ppObject);
}

RESULT BuildKeyObject(Container& container, int nKeySpec, PublicKeyHandle** ppObject)
{
    return container.GetPubKeyHandle(nKeySpec, true, ppObject);
}

RESULT BuildKeyObject(Container& container, int nKeySpec, PrivateKeyHandle** ppObject)
{
    return container.GetPriKeyHandle(nKeySpec, true, ppObject);
}

void TraceFound(CK_ULONG ulSpec, size_t nPosition, CK_OBJECT_HANDLE hObject)
{
    TRACE(QYRA_LOG_INFO, "ulObjectSpec %d, ulContainerPosition %d, ObjectHandleID 0x%08X", static_cast<int>(ulSpec),
          static_cast<int>(nPosition), static_cast<unsigned int>(hObject));
}

// One object's turn in a walk: built from its container when the member is
// empty and bLoad allows it, matched, and on a match given its handle (a
// built object then stays in the member) and added.  *pbFull: the caller's
// capacity is reached.
template <class T, class BuildFn>
RESULT OfferObject(TokenHandle& token, const _searchRequest& stRequest, TokenObjectPtr<T>& pMember,
                   bool bLoad, BuildFn build, CK_ULONG ulSpec, size_t nPosition, FoundHandles& found,
                   bool* pbFull)
{
    const char* const kFn = stRequest.pszFunction;
    // pLoaded owns an object built here until it either moves into the entry or is freed on
    // return. A built object that does not match is therefore not kept.
    TokenObjectPtr<T> pLoaded;
    T* pObject = pMember.get();
    if (pObject == nullptr && bLoad) {
        T* pBuilt = nullptr;
        RESULT ulResult = build(&pBuilt);
        pLoaded.reset(pBuilt);
        if (ulResult != 0) {
            // A stored object that cannot be built is no match; the rest of
            // the token still is searched.
            TraceStepFailed(kFn, "Load object from container", ulResult);
            // A build failure returns 0, not the error, so one broken container does not end the
            // search.
            return 0;
        }
        pObject = pLoaded.get();
    }
    // A null object (an empty member with loading off), an invalid one, or one that fails the
    // template is passed over.
    if (pObject == nullptr || !pObject->bIsValid() || !MatchesTemplate(stRequest, ViewOf(*pObject))) {
        return 0;
    }
    CK_OBJECT_HANDLE hObject = 0;
    // The handle is made from the class, the spec and the 1-based entry position. A failure here
    // ends the whole search with an error, and pLoaded frees the built object.
    if (token.ConstructObjectHandleID(stRequest.ulClass, ulSpec, nPosition + 1, &hObject) != 0) {
        return TraceStepFailed(kFn, "ConstructObjectHandleID", CKR_OBJECT_HANDLE_INVALID);
    }
    if (pLoaded) {
        // The built object is stored only after its handle exists, so the entry never keeps an
        // object that was not handed out.
        pMember = std::move(pLoaded);
    }
    TraceFound(ulSpec, nPosition, hObject);
    *pbFull = found.Add(hObject);
    return 0;
}

// The walk of the key and certificate finders.
template <class T>
RESULT FindKeyObjects(TokenHandle& token, const char* pszFunction, CK_OBJECT_CLASS ulClass,
                      const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                      CK_ULONG ulSearchIndex, CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                      CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount)
{
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch(pszFunction, ulClass, pTemplate, ulCount, ulMaxObjectCount,
                                      pulNewSearchIndex && pulNewSearchSpec && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    const char* const kFn = pszFunction;
    // The walk works directly on the token's object table. Built objects are stored back into its
    // entries.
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
    // bExchangeOnly is cleared after the first entry, so only the cursor entry can skip its
    // signature member.
    for (; nPosition < nEntries; ++nPosition, bExchangeOnly = false) {
        _containerObjectInfo& stEntry = vtrTable[nPosition];
        // Secret-key entries, entries with no container, and data-file containers hold no key or
        // certificate objects.
        if (stEntry.bIsSymKey || !stEntry.pContainerHandle || stEntry.pContainerHandle->m_bIsDataFile) {
            continue;
        }
        Container& container = *stEntry.pContainerHandle;
        for (int nKeySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
            if (bExchangeOnly && nKeySpec == AT_SIGNATURE) {
                continue;
            }
            // The spec is noted before the offer, so a cursor written on a full batch names the
            // object just added.
            ulLastSpec = static_cast<CK_ULONG>(nKeySpec);
            bool bFull = false;
            if (RESULT ulResult = OfferObject(
                    token, stRequest, Member<T>(stEntry, nKeySpec), stRequest.bLoad,
                    [&](T** ppBuilt) { return BuildKeyObject(container, nKeySpec, ppBuilt); }, ulLastSpec,
                    nPosition, found, &bFull);
                ulResult != 0) {
                return ulResult;
            }
            if (bFull) {
                TraceStepSuccess(kFn, "Find end");
                *pulNewSearchIndex = nPosition;
                *pulNewSearchSpec = ulLastSpec;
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

// The walk of the data and secret-key finders: one object an entry, the
// cursor the entry after the last one returned.  memberOf gives the entry's
// member of the class, or null when the entry holds none for this search.
template <class T, class MemberFn, class BuildFn>
RESULT FindEntryObjects(TokenHandle& token, const _searchRequest& stRequest, CK_ULONG ulSpec, bool bLoad,
                        CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex, CK_ULONG* pulNewSearchIndex,
                        CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount, MemberFn memberOf,
                        BuildFn build)
{
    // The data and secret-key finders do their BeginSearch checks themselves, before calling this
    // walk.
    const char* const kFn = stRequest.pszFunction;
    std::vector<_containerObjectInfo>& vtrTable = token.m_vtrContainerObjectSet;
    const size_t nEntries = vtrTable.size();
    FoundHandles found;
    if (RESULT ulResult = found.Reserve(kFn, ulMaxObjectCount, nEntries); ulResult != 0) {
        return ulResult;
    }
    // An index beyond the table is clamped to its size, so an exhausted search stays exhausted.
    for (size_t nPosition = static_cast<size_t>(std::min<CK_ULONG>(ulSearchIndex, nEntries));
         nPosition < nEntries; ++nPosition) {
        _containerObjectInfo& stEntry = vtrTable[nPosition];
        // memberOf decides which entries take part; a null return skips the entry without any
        // load.
        TokenObjectPtr<T>* pMember = memberOf(stEntry);
        if (pMember == nullptr) {
            continue;
        }
        bool bFull = false;
        if (RESULT ulResult = OfferObject(
                token, stRequest, *pMember, bLoad, [&](T** ppBuilt) { return build(stEntry, ppBuilt); },
                ulSpec, nPosition, found, &bFull);
            ulResult != 0) {
            return ulResult;
        }
        if (bFull) {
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

}  // namespace

RESULT TokenHandle::FindCertificateByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex,
                                                CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                                CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                                CK_ULONG* pulObjectCount)
{
    return FindKeyObjects<CertificateHandle>(*this, "FindCertificateByAttributes", CKO_CERTIFICATE, pTemplate,
                                             ulCount, ulMaxObjectCount, ulSearchIndex, ulSearchSpec,
                                             pulNewSearchIndex, pulNewSearchSpec, phObject, pulObjectCount);
}

RESULT TokenHandle::FindPublicKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                              CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex,
                                              CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                              CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                              CK_ULONG* pulObjectCount)
{
    return FindKeyObjects<PublicKeyHandle>(*this, "FindPublicKeyByAttributes", CKO_PUBLIC_KEY, pTemplate,
                                           ulCount, ulMaxObjectCount, ulSearchIndex, ulSearchSpec,
                                           pulNewSearchIndex, pulNewSearchSpec, phObject, pulObjectCount);
}

RESULT TokenHandle::FindPrivateKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                               CK_ULONG ulMaxObjectCount, CK_ULONG ulSearchIndex,
                                               CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                               CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                               CK_ULONG* pulObjectCount)
{
    return FindKeyObjects<PrivateKeyHandle>(*this, "FindPrivateKeyByAttributes", CKO_PRIVATE_KEY, pTemplate,
                                            ulCount, ulMaxObjectCount, ulSearchIndex, ulSearchSpec,
                                            pulNewSearchIndex, pulNewSearchSpec, phObject, pulObjectCount);
}

RESULT TokenHandle::FindDataByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                         CK_ULONG ulSearchIndex, CK_ULONG /*ulSearchSpec*/,
                                         CK_ULONG* pulNewSearchIndex, CK_ULONG* pulNewSearchSpec,
                                         CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount)
{
    _searchRequest stRequest = {};
    if (RESULT ulResult = BeginSearch("FindDataByAttributes", CKO_DATA, pTemplate, ulCount, ulMaxObjectCount,
                                      pulNewSearchIndex && pulNewSearchSpec && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    // Data objects are built with spec 0, and their handles use that spec.
    const RESULT ulResult = FindEntryObjects<DataHandle>(
        *this, stRequest, 0, stRequest.bLoad, ulMaxObjectCount, ulSearchIndex, pulNewSearchIndex, phObject,
        pulObjectCount,
        [](_containerObjectInfo& stEntry) -> TokenObjectPtr<DataHandle>* {
            // Only non-secret-key entries whose container is a data file hold a data object.
            const bool bData =
                !stEntry.bIsSymKey && stEntry.pContainerHandle && stEntry.pContainerHandle->m_bIsDataFile;
            return bData ? &stEntry.pDataHandle : nullptr;
        },
        [](_containerObjectInfo& stEntry, DataHandle** ppBuilt) {
            return stEntry.pContainerHandle->GetDataHandle(true, ppBuilt);
        });
    // The spec output is written only on success, and then always as 0.
    if (ulResult == 0) {
        *pulNewSearchSpec = 0;
    }
    return ulResult;
}

RESULT TokenHandle::FindSymKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                           CK_ULONG ulSearchIndex, CK_ULONG* pulNewSearchIndex,
                                           CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount, bool bWithPrivate)
{
    _searchRequest stRequest = {};
    // The secret-key finder has no spec cursor, so only the index and count outputs are required.
    if (RESULT ulResult = BeginSearch("FindSymKeyByAttributes", CKO_SECRET_KEY, pTemplate, ulCount,
                                      ulMaxObjectCount, pulNewSearchIndex && pulObjectCount, &stRequest);
        ulResult != 0) {
        return ulResult;
    }
    // Secret keys live in memory only: none is loaded.
    return FindEntryObjects<SymKeyHandle>(
        *this, stRequest, AT_SIGNATURE, false, ulMaxObjectCount, ulSearchIndex, pulNewSearchIndex, phObject,
        pulObjectCount,
        [bWithPrivate](_containerObjectInfo& stEntry) -> TokenObjectPtr<SymKeyHandle>* {
            if (!stEntry.bIsSymKey) {
                return nullptr;
            }
            // A private key is not there for a session that is not logged in.
            const SymKeyHandle* pKey = stEntry.pSymKeyHandle.get();
            // An empty member is still returned. OfferObject then skips it, since nothing is
            // loaded.
            return pKey != nullptr && pKey->m_bIsPrivate && !bWithPrivate ? nullptr : &stEntry.pSymKeyHandle;
        },
        [](_containerObjectInfo&, SymKeyHandle**) -> RESULT { return 0; });
}
