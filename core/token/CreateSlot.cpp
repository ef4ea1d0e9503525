/*
 * Finds or makes the key container an object creation writes into, and writes one item's fields
 * there. OpenCreateSlot reads the container name and CKA_TOKEN from the template, reuses an
 * existing key container whose token flag agrees, or else creates one and looks it up to learn its
 * position. bCreated marks a container made for the call so ReleaseCreateSlot can take it out
 * again when a later step fails. WriteItemFields writes flag word, label, CKA_ID and value under
 * the slot's key spec, in that order.
 */
#include "core/token/CreateSlot.h"

#include <memory>

#include "core/storage/Container.h"
#include "core/token/CreateTemplate.h"
#include "core/token/TemplateReaders.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

RESULT OpenCreateSlot(const char* pszFunction, TokenHandle& token, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                      CK_ULONG ulKeySpec, uint64_t uNewAlgorithm, _createSlot* pstSlot)
{
    if (ulKeySpec != AT_SIGNATURE && ulKeySpec != AT_KEYEXCHANGE) {
        return TraceStepFailed(pszFunction, "Check ulObjectSpec is AT_SIGNATURE or AT_KEYEXCHANGE",
                               CKR_ATTRIBUTE_TYPE_INVALID);
    }
    CK_ULONG ulClass = 0;
    CK_ULONG ulSpec = 0;
    // 0xFF marks a CKA_TOKEN the template did not give.
    CK_BBOOL byToken = 0xFF;
    char* pszNameBlock = nullptr;
    RESULT ulResult =
        GetContainerInfoFromAttributeList(pTemplate, ulCount, &ulClass, &ulSpec, &byToken, &pszNameBlock);
    // The name block is owned from here, so it is freed on every return, the reader's failure
    // included.
    std::unique_ptr<char[]> pszName(pszNameBlock);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetContainerInfoFromAttributeList", ulResult);
    }
    if (!pszName || pszName[0] == '\0') {
        return TraceStepFailed(pszFunction, "Check template ckID and Label", CKR_TEMPLATE_INCOMPLETE);
    }
    _createSlot stSlot;
    stSlot.nKeySpec = static_cast<int>(ulKeySpec);
    CK_ULONG ulPosition = 0;
    if (token.bIsContainerExists(pszName.get(), &ulPosition)) {
        Container* pContainer = token.m_vtrContainerObjectSet[ulPosition].pContainerHandle.get();
        // A data-file container holds no keys, so key items are never written into it.
        if (pContainer->m_bIsDataFile) {
            return TraceStepFailed(pszFunction, "Check container holds keys", CKR_TEMPLATE_INCONSISTENT);
        }
        // Any non-zero CKA_TOKEN counts as true: a template with CKA_TOKEN false naming a token
        // container is refused.
        if (byToken != 0xFF && (byToken != CK_FALSE) != pContainer->m_bIsToken) {
            return TraceStepFailed(pszFunction, "Check token flag match container", CKR_TEMPLATE_INCONSISTENT);
        }
        stSlot.pContainer = pContainer;
        stSlot.ulPosition = ulPosition;
        stSlot.bIsToken = pContainer->m_bIsToken;
        *pstSlot = stSlot;
        return 0;
    }
    // The table limit applies only when a new entry would be added; reusing an existing container
    // is never limited.
    if (token.m_vtrContainerObjectSet.size() >= OBJECT_TABLE_MAX_ENTRIES) {
        return TraceStepFailed(pszFunction, "Check object table size", CKR_DEVICE_MEMORY);
    }
    // An absent CKA_TOKEN (0xFF) differs from CK_FALSE, so the new container is a token container.
    stSlot.bIsToken = byToken != CK_FALSE;
    if (token.CreateContainer(pszName.get(), false, stSlot.bIsToken, uNewAlgorithm) == nullptr) {
        return TraceStepFailed(pszFunction, "TokenHandle CreateContainer", ERROR_FILE_NOT_FOUND);
    }
    // Looked up again because CreateContainer gives the container, not its table position.
    if (!token.bIsContainerExists(pszName.get(), &ulPosition)) {
        return TraceStepFailed(pszFunction, "Check pszContainerName exists(2)", CKR_FUNCTION_FAILED);
    }
    stSlot.pContainer = token.m_vtrContainerObjectSet[ulPosition].pContainerHandle.get();
    stSlot.ulPosition = ulPosition;
    stSlot.bCreated = true;
    *pstSlot = stSlot;
    return 0;
}

void ReleaseCreateSlot(TokenHandle& token, const _createSlot& stSlot)
{
    // Containers that existed before the call are never removed.
    if (!stSlot.bCreated) {
        return;
    }
    token.RemoveContainerEntry(stSlot.ulPosition);
    // No handle was handed out for the entry: the table is as it was.
    if (stSlot.ulPosition + 1 == token.m_vtrContainerObjectSet.size()) {
        token.m_vtrContainerObjectSet.pop_back();
    }
}

RESULT WriteItemFields(const char* pszFunction, Container& container, const _createSlot& stSlot,
                       const _itemFields& stTypes, uint64_t ulFlags, const _createTemplate& stTemplate,
                       const unsigned char* pbyValue, int nValueSize)
{
    // The file keeps the low half of the flag word.
    const uint32_t uFlags = static_cast<uint32_t>(ulFlags);
    // The flag word is stored as its four bytes in host order; the false argument holds back the
    // save.
    RESULT ulResult = container.WriteFileInfo(stSlot.nKeySpec, reinterpret_cast<const unsigned char*>(&uFlags),
                                              sizeof(uFlags), stTypes.nFlagType, false);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "WriteKeyInfo(Flag)", ulResult);
    }
    // A label or CKA_ID absent from the template is skipped, keeping the stored one.
    if (stTemplate.pLabel != nullptr) {
        ulResult = container.WriteFileInfo(stSlot.nKeySpec, CreateBytes(stTemplate.pLabel),
                                           CreateLength(stTemplate.pLabel), stTypes.nLabelType, false);
        if (ulResult != 0) {
            return TraceStepFailed(pszFunction, "WriteKeyInfo(Label)", ulResult);
        }
    }
    if (stTemplate.pID != nullptr) {
        ulResult = container.WriteFileInfo(stSlot.nKeySpec, CreateBytes(stTemplate.pID), CreateLength(stTemplate.pID),
                                           stTypes.nCkIDType, false);
        if (ulResult != 0) {
            return TraceStepFailed(pszFunction, "WriteKeyInfo(CKID)", ulResult);
        }
    }
    // A session container has no file: its writes stay in memory.
    ulResult = container.WriteFileInfo(stSlot.nKeySpec, pbyValue, nValueSize, stTypes.nValueType, stSlot.bIsToken);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "WriteKeyInfo(Value)", ulResult);
    }
    return 0;
}
