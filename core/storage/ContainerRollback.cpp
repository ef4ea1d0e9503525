/*
 * Begin copies the container's fields into a separate Container along with its unsaved-field list
 * and reload flag, and the destructor puts all three back unless Commit has emptied the snapshot.
 * The snapshot pointer is stored last in Begin and is the only armed marker, so a Begin that fails
 * leaves nothing to restore.
 */
#include "core/storage/ContainerRollback.h"

#include <new>
#include <utility>

#include "core/trace/TraceStep.h"

ContainerRollback::ContainerRollback(Container& container) : m_container(container) {}

ContainerRollback::~ContainerRollback()
{
    if (!m_pSnapshot) {
        return;
    }
    m_container.SwapFields(*m_pSnapshot);
    // A move, so this step of the destructor allocates nothing.
    m_container.m_vtrUnsavedFields = std::move(m_vtrUnsavedFields);
    m_container.m_bReload = m_bReload;
}

RESULT ContainerRollback::Begin()
{
    static const char* const kFn = "ContainerRollback::Begin";
    std::unique_ptr<Container> pSnapshot(new (std::nothrow) Container());
    if (!pSnapshot) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    RESULT ulResult = pSnapshot->CopyFieldsFrom(m_container);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CopyFieldsFrom", ulResult);
    }
    try {
        m_vtrUnsavedFields = m_container.m_vtrUnsavedFields;
    } catch (const std::bad_alloc&) {
        return TraceStepFailed(kFn, "Copy unsaved fields", E_FAIL);
    }
    m_bReload = m_container.m_bReload;
    m_pSnapshot = std::move(pSnapshot);
    return 0;
}

void ContainerRollback::Commit()
{
    m_pSnapshot.reset();
    m_vtrUnsavedFields.clear();
}
