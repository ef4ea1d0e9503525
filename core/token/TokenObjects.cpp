// The token's object table: opening container entries and releasing the
// objects an entry owns.
#include "core/objects/CertificateHandle.h"
#include "core/objects/DataHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SymKeyHandle.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"

void TokenObjectDeleter::operator()(Container* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(SymKeyHandle* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(DataHandle* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(CertificateHandle* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(PublicKeyHandle* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(PrivateKeyHandle* pObject) const { delete pObject; }

Container* TokenHandle::OpenContainerEntry(const char* pszEntryPath)
{
    Container* pContainer = Container::CreateRegisteredContaierByRealPath(m_szTokenName, pszEntryPath, true);
    if (pContainer != nullptr) {
        pContainer->m_pTokenHandle = this;
    }
    return pContainer;
}

void TokenHandle::ClearContainerObject(_containerObjectInfo& stContainerObject)
{
    stContainerObject = _containerObjectInfo{};
}
