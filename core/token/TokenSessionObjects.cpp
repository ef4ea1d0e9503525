// Session objects and the session that made them: secret keys, and the
// objects of session (CKA_TOKEN false) key containers.  They go when that
// session closes, and all of them at close-all; their entries are emptied
// in place, so their handles stop resolving and no other handle moves.
#include <algorithm>

#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

bool HoldsSessionObjects(const _containerObjectInfo& stEntry)
{
    return stEntry.bIsSymKey || (stEntry.pContainerHandle && !stEntry.pContainerHandle->m_bIsToken);
}

}  // namespace

void TokenHandle::SetSessionObjectOwner(CK_OBJECT_HANDLE hObject, unsigned long ulSessionID)
{
    CK_ULONG ulSlot = 0;
    CK_ULONG ulType = 0;
    CK_ULONG ulSpec = 0;
    CK_ULONG ulID = 0;
    if (ulSessionID == 0 || GetObjectInfoFromObjectHandleID(hObject, &ulSlot, &ulType, &ulSpec, &ulID) != 0) {
        return;
    }
    const CK_ULONG ulPosition = ulID - 1;
    if (!HoldsSessionObjects(m_vtrContainerObjectSet[ulPosition])) {
        return;
    }
    // The session that made the entry keeps it.
    for (const _sessionObjectOwner& stOwner : m_vtrSessionObjectOwners) {
        if (stOwner.ulPosition == ulPosition) {
            return;
        }
    }
    m_vtrSessionObjectOwners.push_back({ulPosition, ulSessionID});
}

void TokenHandle::ReleaseSessionObjects(unsigned long ulSessionID)
{
    const char* const kFn = "TokenHandle::ReleaseSessionObjects";
    auto release = [this](CK_ULONG ulPosition) {
        _containerObjectInfo& stEntry = m_vtrContainerObjectSet[ulPosition];
        if (!HoldsSessionObjects(stEntry)) {
            return;
        }
        if (stEntry.bIsSymKey) {
            ClearContainerObject(stEntry);
        } else {
            ReleaseContainerEntry(ulPosition);
        }
    };
    if (ulSessionID == 0) {
        for (CK_ULONG i = 0; i < m_vtrContainerObjectSet.size(); ++i) {
            release(i);
        }
        m_vtrSessionObjectOwners.clear();
        TraceStepSuccess(kFn, "Release all session objects");
        return;
    }
    for (const _sessionObjectOwner& stOwner : m_vtrSessionObjectOwners) {
        if (stOwner.ulSessionID == ulSessionID && stOwner.ulPosition < m_vtrContainerObjectSet.size()) {
            release(stOwner.ulPosition);
        }
    }
    std::erase_if(m_vtrSessionObjectOwners,
                  [ulSessionID](const _sessionObjectOwner& stOwner) { return stOwner.ulSessionID == ulSessionID; });
    TraceStepSuccess(kFn, "Release session objects");
}
