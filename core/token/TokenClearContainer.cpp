// Removing containers from the token: one entry emptied in place with its
// file deleted, and the import-certificate strategy that removes the older
// containers of a subject once a new certificate completes a container.
#include <memory>

#include "core/objects/CertificateHandle.h"
#include "core/storage/Container.h"
#include "core/storage/TokenFolderLock.h"
#include "core/token/TokenHandle.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

constexpr int kStrategySubject = 1;
// Match kind of CertificateHandle::CheckCertIsMatch: the subject, entry by
// entry.
constexpr int kMatchSubject = 1;
// DER of an empty Name: SEQUENCE of no entries.
constexpr int kEmptyNameSize = 2;

// The container's certificate of a key spec (a copy), null when it has none.
std::unique_ptr<unsigned char[]> StoredCertificate(Container& container, int nKeySpec, int* pnSize)
{
    unsigned char* pbyCert = nullptr;
    int nSize = 0;
    if (container.ReadFileInfo(nKeySpec, &pbyCert, &nSize, KEYINFOID_CERTIFICATE) != 0 || pbyCert == nullptr ||
        nSize <= 0) {
        delete[] pbyCert;
        return nullptr;
    }
    *pnSize = nSize;
    return std::unique_ptr<unsigned char[]>(pbyCert);
}

// A certificate without subject entries names nobody: matching it would
// let such certificates delete each other's containers.
bool HasSubject(const unsigned char* pbyCert, int nSize)
{
    unsigned char* pbySubject = nullptr;
    int nSubjectSize = 0;
    if (CertificateHandle::GetASN1SubjectFromCert(pbyCert, nSize, &pbySubject, &nSubjectSize) != 0) {
        return false;
    }
    delete[] pbySubject;
    return nSubjectSize > kEmptyNameSize;
}

}  // namespace

RESULT TokenHandle::RemoveContainerEntry(CK_ULONG ulPosition)
{
    const char* const kFn = "TokenHandle::RemoveContainerEntry";
    if (ulPosition >= m_vtrContainerObjectSet.size() || !m_vtrContainerObjectSet[ulPosition].pContainerHandle) {
        return TraceStepFailed(kFn, "Check ulPosition", ERROR_INVALID_PARAMETER);
    }
    Container* pContainer = m_vtrContainerObjectSet[ulPosition].pContainerHandle.get();
    const bool bIsToken = pContainer->m_bIsToken;
    RESULT ulResult = 0;
    if (bIsToken) {
        ulResult = Container::RemoveContainerFile(m_szTokenName, pContainer->m_szContainerName);
        TRACE(QYRA_LOG_INFO, "RemoveContainerFile hResult %08X", static_cast<unsigned int>(ulResult));
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "RemoveContainerFile", ulResult);
        }
    }
    ReleaseContainerEntry(ulPosition);
    TraceStepSuccess(kFn, "Remove container");
    return 0;
}

RESULT TokenHandle::ReleaseContainerEntry(CK_ULONG ulPosition)
{
    const char* const kFn = "TokenHandle::ReleaseContainerEntry";
    if (ulPosition >= m_vtrContainerObjectSet.size() || !m_vtrContainerObjectSet[ulPosition].pContainerHandle) {
        return TraceStepFailed(kFn, "Check ulPosition", ERROR_INVALID_PARAMETER);
    }
    Container* pContainer = m_vtrContainerObjectSet[ulPosition].pContainerHandle.get();
    const bool bIsToken = pContainer->m_bIsToken;
    DropHeldKeys(pContainer);
    ClearContainerObject(m_vtrContainerObjectSet[ulPosition]);
    if (!bIsToken) {
        if (m_ulCurrentFileCount > 0) {
            --m_ulCurrentFileCount;
        }
        return 0;
    }
    // The file is gone: uncount it on disk, changing nothing else there.
    TokenFolderLock stLock;
    RESULT ulResult = stLock.LockToken(m_szTokenName);
    if (ulResult == 0) {
        ulResult = ParseTokenFile(nullptr);
        ulResult = TokenParseFailed(ulResult) ? ulResult : 0;
    }
    if (ulResult == 0 && m_ulCurrentFileCount > 0) {
        --m_ulCurrentFileCount;
        ulResult = GenerateTokenFile();
    }
    if (ulResult != 0) {
        // The count stays one high: a container fewer may be made, none lost.
        TraceStepFailed(kFn, "GenerateTokenFile", ulResult);
    }
    return 0;
}

RESULT TokenHandle::CheckContainerIsMatch(Container* pSource, int nKind, Container* pOther, int nStrategy)
{
    const char* const kFn = "TokenHandle::CheckContainerIsMatch";
    if (pSource == nullptr) {
        return TraceStepFailed(kFn, "Check pSrcContainerHandle", ERROR_INVALID_PARAMETER);
    }
    if (pOther == nullptr) {
        return TraceStepFailed(kFn, "Check dstcontainer is not null", E_FAIL);
    }
    if (nStrategy != kStrategySubject) {
        return TraceStepFailed(kFn, "Unknown clear cert strategy", E_FAIL);
    }
    if (pOther->m_bIsDataFile) {
        return E_FAIL;
    }
    int nSourceSize = 0;
    std::unique_ptr<unsigned char[]> pbySource =
        StoredCertificate(*pSource, nKind == 1 ? AT_SIGNATURE : AT_KEYEXCHANGE, &nSourceSize);
    if (!pbySource || !HasSubject(pbySource.get(), nSourceSize)) {
        return TraceStepFailed(kFn, "Check source subject", E_FAIL);
    }
    int nOtherSize = 0;
    std::unique_ptr<unsigned char[]> pbyOther = StoredCertificate(*pOther, AT_SIGNATURE, &nOtherSize);
    if (!pbyOther) {
        pbyOther = StoredCertificate(*pOther, AT_KEYEXCHANGE, &nOtherSize);
    }
    if (!pbyOther) {
        return E_FAIL;
    }
    return CertificateHandle::CheckCertIsMatch(pbySource.get(), nSourceSize, pbyOther.get(), nOtherSize,
                                               kMatchSubject, true);
}

RESULT TokenHandle::ClearContainer(Container* pSource, int nKind, int nStrategy)
{
    const char* const kFn = "TokenHandle::ClearContainer";
    if (pSource == nullptr) {
        return TraceStepFailed(kFn, "Check pImportedContainerHandle", ERROR_INVALID_PARAMETER);
    }
    if (nStrategy == 0) {
        return 0;
    }
    // Entries are emptied in place: every handle handed out for another
    // entry keeps naming its object.
    for (CK_ULONG i = 0; i < m_vtrContainerObjectSet.size(); ++i) {
        Container* pOther = m_vtrContainerObjectSet[i].pContainerHandle.get();
        if (pOther == nullptr || pOther == pSource) {
            continue;
        }
        if (CheckContainerIsMatch(pSource, nKind, pOther, nStrategy) != 0) {
            continue;
        }
        const RESULT ulResult = RemoveContainerEntry(i);
        TRACE(QYRA_LOG_INFO, "RemoveContainerFile hResult %08X", static_cast<unsigned int>(ulResult));
    }
    TraceStepSuccess(kFn, "Clear containers");
    return 0;
}
