// Undo of the writes one call makes to a container, so that a failed call
// leaves it as it was.  A failed flushed write saves nothing, yet it leaves
// its value in memory (and, after unsaved writes of the same call, among the
// writes the next save replays); this puts back the fields, the reload flag
// and the list of unsaved writes as they were when the rollback was armed.
//
// Arm before the call's first write; Keep once the call has succeeded, at
// the latest right after a write of the call has been saved to disk (that
// cannot be undone here).  Otherwise the destructor rolls back.
#pragma once

#include <memory>
#include <vector>

#include "core/storage/Container.h"
#include "core/token/ResultCodes.h"

class ContainerWriteRollback {
public:
    ContainerWriteRollback() = default;
    ~ContainerWriteRollback();
    ContainerWriteRollback(const ContainerWriteRollback&) = delete;
    ContainerWriteRollback& operator=(const ContainerWriteRollback&) = delete;

    // Takes the snapshot of pContainer; E_FAIL when memory runs out (nothing
    // is armed then), 0x57 for a null container.
    RESULT Arm(Container* pContainer);
    // The call's writes stay.
    void Keep();
    // Rolls back now (the destructor then does nothing).
    void Restore();

private:
    Container* m_pContainer = nullptr;
    std::unique_ptr<Container> m_pSnapshot;
    std::vector<Container::_unsavedField> m_vtrUnsavedFields;
    bool m_bReload = false;
};
