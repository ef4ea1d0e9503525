/*
 * Holds a pointer rather than a reference, so one object can be armed, kept and armed again;
 * m_pContainer is set last in Arm, and Restore acts only when both it and the snapshot are set.
 */
#include "core/storage/ContainerWriteRollback.h"

#include <new>
#include <utility>

#include "core/trace/TraceStep.h"

ContainerWriteRollback::~ContainerWriteRollback()
{
    Restore();
}

RESULT ContainerWriteRollback::Arm(Container* pContainer)
{
    const char* pszFunction = "ContainerWriteRollback::Arm";
    // Drops any earlier snapshot first, so a failed Arm leaves nothing armed instead of an older
    // state that would later overwrite newer writes.
    Keep();
    if (pContainer == nullptr) {
        return TraceStepFailed(pszFunction, "Check pContainer", ERROR_INVALID_PARAMETER);
    }
    std::unique_ptr<Container> pSnapshot(new (std::nothrow) Container());
    if (!pSnapshot || pSnapshot->CopyFieldsFrom(*pContainer) != 0) {
        return TraceStepFailed(pszFunction, "Copy fields", E_FAIL);
    }
    try {
        m_vtrUnsavedFields = pContainer->m_vtrUnsavedFields;
    } catch (const std::bad_alloc&) {
        return TraceStepFailed(pszFunction, "Copy unsaved fields", E_FAIL);
    }
    m_pSnapshot = std::move(pSnapshot);
    m_bReload = pContainer->m_bReload;
    m_pContainer = pContainer;
    return 0;
}

void ContainerWriteRollback::Keep()
{
    m_pContainer = nullptr;
    m_pSnapshot.reset();
    m_vtrUnsavedFields.clear();
}

void ContainerWriteRollback::Restore()
{
    if (m_pContainer == nullptr || !m_pSnapshot) {
        return;
    }
    // The fields come back by exchange, so restoring needs no memory.
    m_pContainer->SwapFields(*m_pSnapshot);
    // The failed call's list ends up in m_vtrUnsavedFields and is cleared by the Keep below.
    m_pContainer->m_vtrUnsavedFields.swap(m_vtrUnsavedFields);
    m_pContainer->m_bReload = m_bReload;
    TraceStepSuccess("ContainerWriteRollback::Restore", "Restore fields");
    Keep();
}
