// Session objects end with the session that made them: nothing else can
// reach them once their entries are emptied.
#include "core/token/TokenHandle.h"
#include "module/sessions/SessionHandle.h"

void SessionHandle::ReleaseSessionObjects(unsigned long ulSessionID)
{
    if (m_pTokenHandle != nullptr) {
        m_pTokenHandle->ReleaseSessionObjects(ulSessionID);
    }
}
