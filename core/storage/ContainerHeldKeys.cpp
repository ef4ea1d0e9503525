// A sealed key that changes in a container ends its token's hold on keys
// opened from the old one.  Apart from ContainerPin.cpp: reading and writing
// containers must not pull in the PIN prompt.
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"

void Container::DropHeldKeys()
{
    if (m_pTokenHandle != nullptr) {
        m_pTokenHandle->DropHeldKeys(this);
    }
}
