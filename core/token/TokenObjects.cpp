// The token's object table: opening container entries and releasing the
// objects an entry owns.
//
// The key, certificate, data and secret-key object classes are not part of
// the core yet: until they are, those members of an entry stay null.  Each
// deleter below becomes a delete once its class exists; a non-null pointer
// before then is reported, never dereferenced.
#include "core/objects/CertificateHandle.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"

namespace {

void ReportUnreleased(const char* pszKind, const void* pObject)
{
    if (pObject != nullptr) {
        TRACE(QYRA_LOG_ERROR, "TokenHandle::ClearContainerObject - no release for %s", pszKind);
    }
}

}  // namespace

void TokenObjectDeleter::operator()(Container* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(SymKeyHandle* pObject) const { ReportUnreleased("SymKeyHandle", pObject); }
void TokenObjectDeleter::operator()(DataHandle* pObject) const { ReportUnreleased("DataHandle", pObject); }
void TokenObjectDeleter::operator()(CertificateHandle* pObject) const { delete pObject; }
void TokenObjectDeleter::operator()(PublicKeyHandle* pObject) const
{
    ReportUnreleased("PublicKeyHandle", pObject);
}
void TokenObjectDeleter::operator()(PrivateKeyHandle* pObject) const
{
    ReportUnreleased("PrivateKeyHandle", pObject);
}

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
