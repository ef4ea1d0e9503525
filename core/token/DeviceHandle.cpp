/*
 * Answers slot queries from m_vtrSlotSet, the table InitDevice builds: the slot list, a slot's
 * token name and whether an ID is listed. The list and the name are copied into fresh arrays that
 * the caller frees with delete[].
 */
#include "core/token/DeviceHandle.h"

#include <cstdio>
#include <cstring>

#include "core/trace/TraceStep.h"

DeviceHandle::DeviceHandle() = default;

DeviceHandle::~DeviceHandle() = default;

// This uses a two-call form. The count is always written, and a null ppSlotList makes the call a
// size query that succeeds even with no slots. Asking for the list while the table is empty is
// refused.
RESULT DeviceHandle::GetSlotList(_slotDesc** ppSlotList, unsigned long* pnSlotListCount)
{
    const char* const kFn = "DeviceHandle::GetSlotList";
    if (pnSlotListCount == nullptr) {
        TraceStepFailed(kFn, "Check pnSlotListCount", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    *pnSlotListCount = m_vtrSlotSet.size();
    if (ppSlotList == nullptr) {
        return 0;
    }
    if (m_vtrSlotSet.empty()) {
        TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    // The array is value-initialised, so copying MAX_PATH_LEN - 1 bytes leaves the last byte of
    // each name zero.
    _slotDesc* pList = new _slotDesc[m_vtrSlotSet.size()]();
    for (size_t i = 0; i < m_vtrSlotSet.size(); ++i) {
        pList[i].ulSlotID = m_vtrSlotSet[i].ulSlotID;
        memcpy(pList[i].szTokenName, m_vtrSlotSet[i].szTokenName, MAX_PATH_LEN - 1);
    }
    *ppSlotList = pList;
    return 0;
}

RESULT DeviceHandle::GetTokenNameBySlotID(unsigned long ulSlotID, char** ppszTokenName)
{
    const char* const kFn = "DeviceHandle::GetTokenNameBySlotID";
    if (ppszTokenName == nullptr) {
        TraceStepFailed(kFn, "Check ppszTokenName", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    // InitDevice numbers slots from 1, so 0 is refused before the table is searched.
    if (ulSlotID == 0) {
        TraceStepFailed(kFn, "Check ulSlotID", CKR_SLOT_ID_INVALID);
        return CKR_SLOT_ID_INVALID;
    }
    if (m_vtrSlotSet.empty()) {
        TraceStepFailed(kFn, "Check m_vtrSlotSet.size", E_FAIL);
        return E_FAIL;
    }
    for (const _slotDesc& stSlot : m_vtrSlotSet) {
        if (stSlot.ulSlotID == ulSlotID) {
            char* pszName = new char[MAX_PATH_LEN]();
            memcpy(pszName, stSlot.szTokenName, MAX_PATH_LEN - 1);
            *ppszTokenName = pszName;
            return 0;
        }
    }
    TraceStepFailed(kFn, "Check find slot", E_FAIL);
    return E_FAIL;
}

// Returns true when ulSlotID is a listed slot, and false for 0 or for an ID not in the table.
bool DeviceHandle::bIsSlotInvalid(unsigned long ulSlotID)
{
    if (ulSlotID == 0) {
        return false;
    }
    for (const _slotDesc& stSlot : m_vtrSlotSet) {
        if (stSlot.ulSlotID == ulSlotID) {
            return true;
        }
    }
    return false;
}
