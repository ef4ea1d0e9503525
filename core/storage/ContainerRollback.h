// ContainerRollback: all-or-nothing field writes of one call.
//
// An object that writes several fields of its container (label, flags,
// identifiers, then the flushed value) takes a snapshot first.  Unless the
// call commits, the scope's end puts the container back as it was: its
// fields, its list of unsaved changes and its reload flag, so neither a
// write of the failed call nor its failed value reaches the disk with a
// later save.  Callers flush last: a save that succeeded inside the scope
// stays on disk.
#pragma once

#include <memory>
#include <vector>

#include "core/storage/Container.h"
#include "core/token/ResultCodes.h"

class ContainerRollback {
public:
    explicit ContainerRollback(Container& container);
    // Restores the container unless Commit was called.
    ~ContainerRollback();
    ContainerRollback(const ContainerRollback&) = delete;
    ContainerRollback& operator=(const ContainerRollback&) = delete;

    // Takes the snapshot; nothing may be written before it returns 0.
    RESULT Begin();
    // Keeps the container as the call left it.
    void Commit();

private:
    Container& m_container;
    std::unique_ptr<Container> m_pSnapshot;  // fields as they were; null until Begin
    std::vector<Container::_unsavedField> m_vtrUnsavedFields;
    bool m_bReload = true;
};
