// A private key object and its container: writing the object's attributes
// and sealed key back, reading them from there.
#include <cstring>
#include <memory>
#include <new>

#include "core/objects/PrivateKeyHandle.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/trace/TraceStep.h"

namespace {

// Owns the block the container hands out for one field. The block is freed when the ReadField
// leaves scope, unless TakeBlob has released it into a blob first.
struct ReadField {
    std::unique_ptr<unsigned char[]> pbyData;
    int nSize = 0;
};

// On failure, returns ReadFileInfo's code and leaves stField untouched. On success, stField owns
// the returned block, and nSize counts only when a block came back, so callers can test nSize
// alone.
RESULT Read(Container& container, int nKeySpec, int nType, ReadField& stField)
{
    unsigned char* pbyData = nullptr;
    int nSize = 0;
    RESULT ulResult = container.ReadFileInfo(nKeySpec, &pbyData, &nSize, nType);
    if (ulResult != 0) {
        return ulResult;
    }
    stField.pbyData.reset(pbyData);
    stField.nSize = pbyData != nullptr ? nSize : 0;
    return 0;
}

// The blob takes over nSize bytes of a new block.
void TakeBlob(_CRYPTOAPI_BLOB& stBlob, ReadField& stField, int nSize)
{
    // The blob's previous block is freed before it takes the new one. cbData may be shorter than
    // the block, as for a label cut at its terminator.
    delete[] stBlob.pbData;
    stBlob.pbData = stField.pbyData.release();
    stBlob.cbData = static_cast<uint32_t>(nSize);
}

}  // namespace

// Checks come in a fixed order: token objects only, then a container, then a key spec. Nothing is
// written until all three pass and the rollback has begun.
RESULT PrivateKeyHandle::SynToContainer()
{
    const char* const kFn = "PrivateKeyHandle::SynToContainer";
    if (!m_bIsToken) {
        return TraceStepFailed(kFn, "Check m_bIsToken", CKR_FUNCTION_FAILED);
    }
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", E_FAIL);
    }
    // Any other value would write into the exchange pair.
    if (m_uKeySpec != AT_SIGNATURE && m_uKeySpec != AT_KEYEXCHANGE) {
        return TraceStepFailed(kFn, "Check key spec", NTE_BAD_TYPE);
    }
    // The key spec chooses which key pair's fields are written.
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    // All or nothing: unless the last, saving write succeeds, the fields
    // written before it are taken back.
    ContainerRollback stRollback(*m_pContainer);
    RESULT ulResult = stRollback.Begin();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ContainerRollback", ulResult);
    }
    // The file keeps the low half of the flag word.
    const uint32_t uFlags = static_cast<uint32_t>(m_ulFlags);
    // Four bytes, in the host's memory order of the 32-bit value.
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, reinterpret_cast<const unsigned char*>(&uFlags),
                                                  sizeof(uFlags), KEYINFOID_PRIVATEKEY_FLAG, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(PrivateKey Flag)", ulResult);
    }
    // An empty field is written as a null pointer with size 0.
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, m_stLabel.cbData != 0 ? m_stLabel.pbData : nullptr,
                                           static_cast<int>(m_stLabel.cbData), KEYINFOID_PRIVATEKEY_LABEL, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(PrivateKey Label)", ulResult);
    }
    ulResult = m_pContainer->WriteFileInfo(nKeySpec, m_stCKID.cbData != 0 ? m_stCKID.pbData : nullptr,
                                           static_cast<int>(m_stCKID.cbData), KEYINFOID_PRIVATEKEY_CKID, false);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(PrivateKey CKID)", ulResult);
    }
    // The sealed key is written last, and only this write flushes the container.
    ulResult = m_pContainer->WriteFileInfo(
        nKeySpec, m_stEncryptedPrivateKey.cbData != 0 ? m_stEncryptedPrivateKey.pbData : nullptr,
        static_cast<int>(m_stEncryptedPrivateKey.cbData), KEYINFOID_PRIVATEKEY, true);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteKeyInfo(PrivateKey PrivateKey)", ulResult);
    }
    // Commit is reached only after the flushing write succeeded. Every earlier return leaves the
    // commit undone.
    stRollback.Commit();
    TraceStepSuccess(kFn, "WriteKeyInfo(PrivateKey PrivateKey)");
    return 0;
}

// Unlike SynToContainer, this has no token check. The object is left untouched until all four
// fields are read and the size checks pass.
RESULT PrivateKeyHandle::SynToKey()
{
    const char* const kFn = "PrivateKeyHandle::SynToKey";
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", E_FAIL);
    }
    if (m_uKeySpec != AT_SIGNATURE && m_uKeySpec != AT_KEYEXCHANGE) {
        return TraceStepFailed(kFn, "Check key spec", NTE_BAD_TYPE);
    }
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    ReadField stFlags;
    ReadField stLabel;
    ReadField stCKID;
    ReadField stSealed;
    RESULT ulResult = Read(*m_pContainer, nKeySpec, KEYINFOID_PRIVATEKEY_FLAG, stFlags);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo(PrivateKey Flag)", ulResult);
    }
    // The flag word must fit in the 8-byte ulFlags. For example, the 4 bytes SynToContainer writes
    // fill its low-order memory and leave the rest zero.
    if (stFlags.nSize > 8) {
        return TraceStepFailed(kFn, "Check ReadFileInfo(PrivateKey Flag) size", E_FAIL);
    }
    ulResult = Read(*m_pContainer, nKeySpec, KEYINFOID_PRIVATEKEY_LABEL, stLabel);
    // Each read runs only if the one before it succeeded. The first failure stops the chain and is
    // traced under one label.
    if (ulResult == 0) {
        ulResult = Read(*m_pContainer, nKeySpec, KEYINFOID_PRIVATEKEY_CKID, stCKID);
    }
    if (ulResult == 0) {
        ulResult = Read(*m_pContainer, nKeySpec, KEYINFOID_PRIVATEKEY, stSealed);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo", ulResult);
    }
    // The label comes as a text; the object keeps it without terminator.
    const int nLabel = stLabel.nSize > 0 ? static_cast<int>(strnlen(reinterpret_cast<char*>(stLabel.pbyData.get()),
                                                                     static_cast<size_t>(stLabel.nSize)))
                                         : 0;
    // Label, CKA_ID and sealed key are all required. A label that holds only its terminator gives
    // nLabel 0 and fails here.
    if (nLabel == 0 || stCKID.nSize == 0 || stSealed.nSize == 0) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    // SetData runs before the other members change. If it fails, flags, label and CKA_ID keep
    // their old values.
    ulResult = SetData(stSealed.pbyData.get(), stSealed.nSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SetData", ulResult);
    }
    uint64_t ulFlags = 0;
    // Copies nSize bytes into the low-order memory of the zeroed word.
    memcpy(&ulFlags, stFlags.pbyData.get(), static_cast<size_t>(stFlags.nSize));
    m_ulFlags = ulFlags;
    // Only the text is kept: a block "key\0" of size 4 gives nLabel 3.
    TakeBlob(m_stLabel, stLabel, nLabel);
    TakeBlob(m_stCKID, stCKID, stCKID.nSize);
    TraceStepSuccess(kFn, "ReadFileInfo");
    return 0;
}
