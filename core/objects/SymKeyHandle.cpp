/*
 * Keeps one symmetric key with its algorithm sizes and IV, and runs encryption and decryption
 * through two separate Cipher contexts, one per direction. InitKeyHandle takes the sizes from the
 * algorithm table, and SetData and SetIV then accept only bytes of exactly those sizes.
 * StartContext, UpdateContext and FinishContext carry one direction from init through updates to
 * final. The public Sym* methods only choose the direction. Key and IV are held as copies and
 * wiped when replaced or when the object goes.
 */
#include "core/objects/SymKeyHandle.h"

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/ObjectBytes.h"
#include "core/trace/TraceStep.h"

namespace {

// One row of the algorithm table.
struct SymAlgorithm {
    uint32_t uAlgID;
    int nKeyBits;
    int nBlockBits;
    int nIVBits;
};

// Sizes are in bits, and the byte counts checked elsewhere are these divided by 8: CALG_3DES needs
// 192 / 8 = 24 key bytes and CALG_3DES_112 needs 16. RC4's block of 8 bits and IV of 0 mark a
// stream cipher with no IV.
const SymAlgorithm g_aSymAlgorithms[] = {
    {CALG_DES, 64, 64, 64},
    {CALG_3DES, 192, 64, 64},
    {CALG_3DES_112, 128, 64, 64},
    {CALG_RC4, 128, 8, 0},
};

// Linear search of the table; any ID not in it, the asymmetric ones included, gives nullptr.
const SymAlgorithm* FindSymAlgorithm(uint32_t uAlgID)
{
    for (const SymAlgorithm& stAlgorithm : g_aSymAlgorithms) {
        if (stAlgorithm.uAlgID == uAlgID) {
            return &stAlgorithm;
        }
    }
    return nullptr;
}

// Lets StartContext refuse a key pair's algorithm with NTE_BAD_ALGID before the general
// not-supported check.
bool IsAsymmetricAlgID(uint32_t uAlgID)
{
    return uAlgID == CALG_RSA_SIGN || uAlgID == CALG_SM2_SIGN || uAlgID == CALG_RSA_KEYX ||
           uAlgID == CALG_SM2_KEYX;
}

}  // namespace

SymKeyHandle::SymKeyHandle() = default;

SymKeyHandle::~SymKeyHandle()
{
    // Both directions are released whether or not an operation is running, then the key and IV are
    // wiped.
    ReleaseContext(true);
    ReleaseContext(false);
    ClearKey();
    ClearIV();
    ReleaseObjectBytes(m_stLabel);
    ReleaseObjectBytes(m_stCKID);
}

void SymKeyHandle::ClearKey()
{
    ReleaseObjectBytes(m_stSymKey, true);
}

void SymKeyHandle::ClearIV()
{
    if (m_pbyIV != nullptr) {
        // The wipe length comes from m_nIVBits. It matches the stored IV because SetIV accepts
        // only m_nIVBits / 8 bytes and InitKeyHandle drops the IV before changing that size.
        CipherSecureZero(m_pbyIV, static_cast<size_t>(m_nIVBits / 8));
    }
    delete[] m_pbyIV;
    m_pbyIV = nullptr;
}

void SymKeyHandle::ReleaseContext(bool bEncrypt)
{
    // A reference to the member, so the nulling below clears the field itself.
    void*& pCtx = bEncrypt ? m_pEvpEncryptCtx : m_pEvpDecryptCtx;
    Cipher::SymEvpDestroy(pCtx);
    pCtx = nullptr;
}

RESULT SymKeyHandle::InitKeyHandle(uint32_t uAlgID, int nMode)
{
    static const char* const kFn = "SymKeyHandle::InitKeyHandle";
    const SymAlgorithm* pAlgorithm = FindSymAlgorithm(uAlgID);
    if (pAlgorithm == nullptr) {
        return TraceStepFailed(kFn, "Unsupported algorithm", ERROR_NOT_SUPPORTED);
    }
    // An IV is only ever as long as the size it was set for.
    if (pAlgorithm->nIVBits != m_nIVBits) {
        // Switching from DES to 3DES keeps an 8-byte IV, since both take 64 bits, while switching
        // to RC4, which takes 0, wipes and drops it.
        ClearIV();
    }
    // The key is left as it is, so a key of the old size stays until SetData replaces it, and
    // StartContext refuses it while its length differs from the new key size. Running contexts are
    // not touched either.
    m_uAlgID = uAlgID;
    m_nModulusBits = pAlgorithm->nKeyBits;
    m_nBlockBits = pAlgorithm->nBlockBits;
    m_nIVBits = pAlgorithm->nIVBits;
    // RC4 has no mode, so any nMode passed with it is stored as 0.
    m_nMode = uAlgID == CALG_RC4 ? 0 : nMode;
    return 0;
}

RESULT SymKeyHandle::SetData(const uint8_t* pbyKeyData, long nKeyDataSize)
{
    static const char* const kFn = "SymKeyHandle::SetData";
    if (pbyKeyData == nullptr || nKeyDataSize == 0) {
        ClearKey();
        return 0;
    }
    if (!LengthFitsInt(nKeyDataSize)) {
        return TraceStepFailed(kFn, "Check nKeyDataSize", ERROR_INVALID_PARAMETER);
    }
    // Only an exact match passes: a 24-byte key is refused for CALG_3DES_112, which takes 128 / 8
    // = 16.
    if (nKeyDataSize != m_nModulusBits / 8) {
        return TraceStepFailed(kFn, "Check nKeyDataSize is m_nModulusBits / 8", CKR_ARGUMENTS_BAD);
    }
    // The copy is made before the old key is wiped, so a failed allocation leaves the old key in
    // place.
    uint8_t* pbyKey = NewByteCopy(pbyKeyData, static_cast<size_t>(nKeyDataSize));
    if (pbyKey == nullptr) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    ClearKey();
    m_stSymKey = {static_cast<uint32_t>(nKeyDataSize), pbyKey};
    return 0;
}

RESULT SymKeyHandle::GetData(uint8_t** ppbyKeyData, int* pnKeyDataSize)
{
    return HandOutObjectBytes("SymKeyHandle::GetData", "Check m_stSymKey", m_stSymKey, ppbyKeyData, pnKeyDataSize);
}

bool SymKeyHandle::bIsValid() const
{
    // Needs both a pointer and a non-zero length; StartContext also checks the length against the
    // algorithm.
    return m_stSymKey.pbData != nullptr && m_stSymKey.cbData != 0;
}

RESULT SymKeyHandle::SetIV(const uint8_t* pbyIV, long nIVSize)
{
    static const char* const kFn = "SymKeyHandle::SetIV";
    if (pbyIV == nullptr || nIVSize == 0) {
        ClearIV();
        return 0;
    }
    if (!LengthFitsInt(nIVSize)) {
        return TraceStepFailed(kFn, "Check nKeyIVSize", ERROR_INVALID_PARAMETER);
    }
    // An m_nIVBits of 0 (RC4, or before InitKeyHandle) refuses every non-empty IV; the DES family
    // takes exactly 8 bytes.
    if (m_nIVBits == 0 || nIVSize != m_nIVBits / 8) {
        return TraceStepFailed(kFn, "Check nKeyIVSize is m_nIVBits/8", CKR_ARGUMENTS_BAD);
    }
    uint8_t* pbyCopy = NewByteCopy(pbyIV, static_cast<size_t>(nIVSize));
    if (pbyCopy == nullptr) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    // As in SetData, the old IV is dropped only after the copy has succeeded.
    ClearIV();
    m_pbyIV = pbyCopy;
    return 0;
}

RESULT SymKeyHandle::GetIV(uint8_t** ppbyIV, int* pnIVSize)
{
    static const char* const kFn = "SymKeyHandle::GetIV";
    if (ppbyIV == nullptr || pnIVSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyIV", ERROR_INVALID_PARAMETER);
    }
    if (m_pbyIV == nullptr || m_nIVBits == 0) {
        return TraceStepFailed(kFn, "Check m_pbyIV and m_nIVBits", E_FAIL);
    }
    // The caller gets its own block of m_nIVBits / 8 bytes (8 for the DES family), and the stored
    // IV stays put.
    uint8_t* pbyCopy = NewByteCopy(m_pbyIV, static_cast<size_t>(m_nIVBits / 8));
    if (pbyCopy == nullptr) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }
    *ppbyIV = pbyCopy;
    *pnIVSize = m_nIVBits / 8;
    return 0;
}

RESULT SymKeyHandle::SetLabel(const uint8_t* pbyLabel, long nLabelSize)
{
    return ReplaceObjectBytes("SymKeyHandle::SetLabel", m_stLabel, pbyLabel, nLabelSize);
}

RESULT SymKeyHandle::SetCKID(const uint8_t* pbyCKID, long nCKIDSize)
{
    return ReplaceObjectBytes("SymKeyHandle::SetCKID", m_stCKID, pbyCKID, nCKIDSize);
}

RESULT SymKeyHandle::StartContext(bool bEncrypt)
{
    const char* const kFn = bEncrypt ? "SymKeyHandle::SymEncryptInit" : "SymKeyHandle::SymDecryptInit";
    if (IsAsymmetricAlgID(m_uAlgID)) {
        return TraceStepFailed(kFn, "Only for symEncrypt", NTE_BAD_ALGID);
    }
    if (FindSymAlgorithm(m_uAlgID) == nullptr) {
        return TraceStepFailed(kFn, "Only support DES 3DES 3DES_112", NTE_NOT_SUPPORTED);
    }
    // The cipher reads as many key bytes as the algorithm takes.
    if (!bIsValid() || m_stSymKey.cbData != static_cast<uint32_t>(m_nModulusBits / 8)) {
        return TraceStepFailed(kFn, "Check m_pKey", NTE_BAD_KEY);
    }
    // A new operation never continues an old one: the old context goes
    // first, whatever becomes of the new one.
    ReleaseContext(bEncrypt);
    // The new context is built in a local and stored only after the init succeeds. A failed init
    // therefore leaves this direction with no context, and later updates and finals get
    // NTE_BAD_KEY.
    void* pCtx = nullptr;
    const RESULT ulResult =
        bEncrypt ? Cipher::SymEncryptInit(&pCtx, m_uAlgID, m_nMode, m_stSymKey.pbData, m_pbyIV)
                 : Cipher::SymDecryptInit(&pCtx, m_uAlgID, m_nMode, m_stSymKey.pbData, m_pbyIV);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "Cipher::SymEncryptInit" : "Cipher::SymDecryptInit", ulResult);
    }
    (bEncrypt ? m_pEvpEncryptCtx : m_pEvpDecryptCtx) = pCtx;
    TraceStepSuccess(kFn, bEncrypt ? "Cipher::SymEncryptInit" : "Cipher::SymDecryptInit");
    return 0;
}

RESULT SymKeyHandle::UpdateContext(bool bEncrypt, const uint8_t* pbyInData, long nInDataLen, uint8_t* pbyOutData,
                                   long* pnOutDataLen)
{
    const char* const kFn = bEncrypt ? "SymKeyHandle::SymEncryptUpdate" : "SymKeyHandle::SymDecryptUpdate";
    void* pCtx = bEncrypt ? m_pEvpEncryptCtx : m_pEvpDecryptCtx;
    // With no context (never started, already released, or ended by a failure), nothing is called.
    if (pCtx == nullptr) {
        return TraceStepFailed(kFn, "Check m_pEvpCtx", NTE_BAD_KEY);
    }
    if (pbyInData == nullptr || pbyOutData == nullptr || pnOutDataLen == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    if (!LengthFitsInt(nInDataLen)) {
        return TraceStepFailed(kFn, "Check nInDataLen", ERROR_INVALID_PARAMETER);
    }
    // A block cipher may emit a block held back from before on top of the
    // input; RC4 emits exactly the input.
    const long nNeeded = nInDataLen + (m_nBlockBits == 64 ? 8 : 0);
    // Example: 20 input bytes need 28 bytes of room with DES and 20 with RC4. The check comes
    // before the cipher call, so nothing is written when it refuses.
    if (*pnOutDataLen < nNeeded) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    // nOut is copied to *pnOutDataLen only on success; on failure the capacity the caller passed
    // stays there.
    int nOut = 0;
    const RESULT ulResult =
        bEncrypt ? Cipher::SymEncryptUpdate(pCtx, pbyInData, nInDataLen, pbyOutData, nOut)
                 : Cipher::SymDecryptUpdate(pCtx, pbyInData, nInDataLen, pbyOutData, nOut);
    if (ulResult != 0) {
        // A failed update ends the operation: the context is destroyed and the caller must init
        // again.
        ReleaseContext(bEncrypt);
        return TraceStepFailed(kFn, bEncrypt ? "Cipher::SymEncryptUpdate" : "Cipher::SymDecryptUpdate", ulResult);
    }
    *pnOutDataLen = nOut;
    return 0;
}

RESULT SymKeyHandle::FinishContext(bool bEncrypt, uint8_t* pbyOutData, long* pnOutDataLen, bool bRelease)
{
    const char* const kFn = bEncrypt ? "SymKeyHandle::SymEncryptFinal" : "SymKeyHandle::SymDecryptFinal";
    void* pCtx = bEncrypt ? m_pEvpEncryptCtx : m_pEvpDecryptCtx;
    if (pCtx == nullptr) {
        return TraceStepFailed(kFn, "Check m_pEvpCtx", NTE_BAD_KEY);
    }
    if (pbyOutData == nullptr || pnOutDataLen == nullptr) {
        return TraceStepFailed(kFn, "Check parameter", ERROR_INVALID_PARAMETER);
    }
    // A DES-family final may emit one 8-byte block, so it needs 8 bytes of room; RC4 needs none,
    // and any capacity, 0 included, passes.
    if (*pnOutDataLen < (m_nBlockBits == 64 ? 8 : 0)) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    int nOut = 0;
    const RESULT ulResult = bEncrypt ? Cipher::SymEncryptFinal(pCtx, pbyOutData, nOut)
                                     : Cipher::SymDecryptFinal(pCtx, pbyOutData, nOut);
    // A failed finish leaves a spent context: a retry must start afresh.
    if (ulResult != 0 || bRelease) {
        // Without bRelease, a finished encryption context stays in place until StartContext
        // replaces it on the next init.
        ReleaseContext(bEncrypt);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "Cipher::SymEncryptFinal" : "Cipher::SymDecryptFinal", ulResult);
    }
    *pnOutDataLen = nOut;
    return 0;
}

RESULT SymKeyHandle::SymEncryptInit()
{
    return StartContext(true);
}

RESULT SymKeyHandle::SymDecryptInit()
{
    return StartContext(false);
}

RESULT SymKeyHandle::SymEncryptUpdate(const uint8_t* pbyInData, long nInDataLen, uint8_t* pbyOutData,
                                      long* pnOutDataLen)
{
    return UpdateContext(true, pbyInData, nInDataLen, pbyOutData, pnOutDataLen);
}

RESULT SymKeyHandle::SymDecryptUpdate(const uint8_t* pbyInData, long nInDataLen, uint8_t* pbyOutData,
                                      long* pnOutDataLen)
{
    return UpdateContext(false, pbyInData, nInDataLen, pbyOutData, pnOutDataLen);
}

RESULT SymKeyHandle::SymEncryptFinal(uint8_t* pbyOutData, long* pnOutDataLen, bool bRelease)
{
    return FinishContext(true, pbyOutData, pnOutDataLen, bRelease);
}

RESULT SymKeyHandle::SymDecryptFinal(uint8_t* pbyOutData, long* pnOutDataLen)
{
    // Decryption passes true, so every decrypt final ends that direction.
    return FinishContext(false, pbyOutData, pnOutDataLen, true);
}
