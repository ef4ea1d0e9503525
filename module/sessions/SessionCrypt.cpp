// Encryption and decryption of a session: the operation states, the key
// looked up by handle on every call, secret-key ciphers in contexts of the
// operation's own, public-key encryption and private-key decryption.
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/objects/SymKeyHandle.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionCipher.h"
#include "module/sessions/SessionHandle.h"
#include "module/sessions/SessionManager.h"
#include "module/sessions/SessionSteps.h"

// This is a view onto one direction of a session record. Each field is a reference, so a write
// through it lands in the record. Any state numerically from SESSION_OP_INITIALIZED to
// SESSION_OP_FINAL_LENGTH_ASKED counts as running.
struct SessionHandle::CryptOperation {
    CK_OBJECT_HANDLE& hKey;
    unsigned long& ulState;
    _SessionCipherInfo*& pstInfo;

    bool IsRunning() const { return ulState >= SESSION_OP_INITIALIZED && ulState <= SESSION_OP_FINAL_LENGTH_ASKED; }
    // Done: the context goes, a new init may follow.
    void Finish()
    {
        // The context is released before the pointer is cleared, so a later init never releases it
        // twice.
        ReleaseSessionCipherInfo(pstInfo);
        pstInfo = nullptr;
        ulState = SESSION_OP_FINISHED;
    }
};

namespace {

using CryptOperation = SessionHandle::CryptOperation;

// Inputs above this are refused before any length is computed from them:
// the cipher's int counts keep room for a padding block.
constexpr CK_ULONG kMaxCryptInput = INT_MAX - 16;
// C1 (64 bytes) and C3 (32 bytes) around the SM2 ciphertext C2.
constexpr CK_ULONG kSm2CipherOverhead = 96;
// PKCS#1 v1.5 type 2 padding takes at least 11 bytes of the block.
constexpr CK_ULONG kPkcs1Overhead = 11;

// One supported mechanism. bSecretKey chooses which of uAlgID or nKeyType a key must match, and
// nMode goes to the cipher only for secret keys.
struct CryptMechanism {
    CK_MECHANISM_TYPE ulMechanism;
    const char* pszKeyTypeLabel;
    bool bSecretKey;
    uint32_t uAlgID;  // secret keys
    int nKeyType;     // key pairs
    int nMode;        // 1 CBC, 2 ECB, 0 none
};

// The key-pair rows are RSA and SM2. The secret rows are RC4, with no mode, and DES and 3DES in
// ECB (2) and CBC (1).
const CryptMechanism g_aCryptMechanisms[] = {
    {CKM_RSA_PKCS, "Check ulKeyType (CKM_RSA_PKCS)", false, 0, KEY_TYPE_RSA, 0},
    {CKM_SM2_CRYPT, "Check ulKeyType (CKM_SM2_CRYPT)", false, 0, KEY_TYPE_SM2, 0},
    {CKM_RC4, "Check ulKeyType (CKM_RC4)", true, CALG_RC4, 0, 0},
    {CKM_DES_ECB, "Check ulKeyType (CKM_DES_ECB)", true, CALG_DES, 0, 2},
    {CKM_DES_CBC, "Check ulKeyType (CKM_DES_CBC)", true, CALG_DES, 0, 1},
    {CKM_DES3_ECB, "Check ulKeyType (CKM_DES3_ECB)", true, CALG_3DES, 0, 2},
    {CKM_DES3_CBC, "Check ulKeyType (CKM_DES3_CBC)", true, CALG_3DES, 0, 1},
};

// A linear search. Mechanisms not in the table give null, which each init branch rejects as
// CKR_MECHANISM_INVALID.
const CryptMechanism* FindCryptMechanism(CK_MECHANISM_TYPE ulMechanism)
{
    for (const CryptMechanism& stMechanism : g_aCryptMechanisms) {
        if (stMechanism.ulMechanism == ulMechanism) {
            return &stMechanism;
        }
    }
    return nullptr;
}

// A block of n bytes that is wiped before it goes.
bool NewSecretBuffer(SecretBlock& stBlock, CK_ULONG ulSize)
{
    // The block adopts the pointer even when the allocation failed. The return value is the only
    // sign of failure. The int cast holds, because inputs are capped at INT_MAX - 16 and at most
    // 16 bytes are added.
    uint8_t* pbyBlock = new (std::nothrow) uint8_t[ulSize];
    stBlock.Adopt(pbyBlock, static_cast<int>(ulSize));
    return pbyBlock != nullptr;
}

// ---- secret keys --------------------------------------------------------

// The cipher of a secret-key operation; a single part is a whole message.
RESULT CheckCipher(const char* kFn, const CryptOperation& stOp, bool bSinglePart)
{
    // A null context means either no init was done or the operation was a key-pair one, which has
    // no cipher context.
    if (stOp.pstInfo == nullptr) {
        return TraceStepFailed(kFn, "Check cipher context", CKR_OPERATION_NOT_INITIALIZED);
    }
    // Single-part calls need a fresh context. Once an update has fed bytes, Encrypt or Decrypt is
    // refused.
    if (bSinglePart && stOp.pstInfo->ullFedBytes != 0) {
        return TraceStepFailed(kFn, "Check no part processed", CKR_OPERATION_NOT_INITIALIZED);
    }
    return 0;
}

// Update then final over the whole input; pbyOut holds ulInLen + 16 bytes.
RESULT RunWholeMessage(const char* kFn, _SessionCipherInfo& stInfo, const CK_BYTE* pbyIn, CK_ULONG ulInLen,
                       uint8_t* pbyOut, CK_ULONG* pulProduced)
{
    const bool bEncrypt = stInfo.bEncrypt != 0;
    // The update may write up to ulInLen + 8 bytes. The final step then writes up to 8 more at the
    // end of those, so the total stays within ulInLen + 16.
    long nUpdate = static_cast<long>(ulInLen) + 8;
    if (SessionCipherUpdate(kFn, stInfo, pbyIn, static_cast<long>(ulInLen), pbyOut, &nUpdate) != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "SymEncryptUpdate" : "SymDecryptUpdate", CKR_FUNCTION_FAILED);
    }
    long nFinal = 8;
    if (SessionCipherFinal(kFn, stInfo, pbyOut + nUpdate, &nFinal) != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "SymEncryptFinal" : "SymDecryptFinal", CKR_FUNCTION_FAILED);
    }
    *pulProduced = static_cast<CK_ULONG>(nUpdate + nFinal);
    return 0;
}

RESULT SecretSinglePart(const char* kFn, CryptOperation& stOp, const CK_BYTE* pbyIn, CK_ULONG ulInLen,
                        CK_BYTE* pbyOut, CK_ULONG* pulOutLen)
{
    if (RESULT ulResult = CheckCipher(kFn, stOp, true); ulResult != 0) {
        return ulResult;
    }
    _SessionCipherInfo& stInfo = *stOp.pstInfo;
    const bool bEncrypt = stInfo.bEncrypt != 0;
    // Encryption: exact. Decryption: the plain text is never longer.
    const CK_ULONG ulNeeded = bEncrypt ? static_cast<CK_ULONG>(SessionCipherUpdateLength(stInfo, ulInLen) +
                                                               SessionCipherFinalLength(stInfo))
                                       : ulInLen;
    // The length query leaves the context alone. It moves the state to
    // SESSION_OP_FINAL_LENGTH_ASKED, which a following Encrypt or Decrypt still accepts.
    if (pbyOut == nullptr) {
        *pulOutLen = ulNeeded;
        stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
        return 0;
    }
    if (ulNeeded == 0) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    if (*pulOutLen < ulNeeded) {
        return TooSmall(kFn, bEncrypt ? "Check *pulEncryptedDataLen" : "Check *pulDataLen", ulNeeded, pulOutLen);
    }
    SecretBlock stOut;
    // A scratch buffer wide enough for the cipher's worst case, which is wiped when it goes. The
    // caller's buffer receives only the bytes produced.
    if (!NewSecretBuffer(stOut, ulInLen + 16)) {
        return TraceStepFailed(kFn, "new buffer", CKR_HOST_MEMORY);
    }
    CK_ULONG ulProduced = 0;
    if (RESULT ulResult = RunWholeMessage(kFn, stInfo, pbyIn, ulInLen, stOut.Get(), &ulProduced); ulResult != 0) {
        return ulResult;
    }
    // The decryption need was only an upper bound. The real count is checked against the caller's
    // capacity before anything is copied.
    if (ulProduced > *pulOutLen) {
        return TraceStepFailed(kFn, "Check produced length", CKR_FUNCTION_FAILED);
    }
    memcpy(pbyOut, stOut.Get(), ulProduced);
    *pulOutLen = ulProduced;
    // The context is released only after a full success, so the operation is complete.
    stOp.Finish();
    return 0;
}

RESULT SecretUpdate(const char* kFn, CryptOperation& stOp, const CK_BYTE* pbyIn, CK_ULONG ulInLen,
                    CK_BYTE* pbyOut, CK_ULONG* pulOutLen)
{
    if (RESULT ulResult = CheckCipher(kFn, stOp, false); ulResult != 0) {
        return ulResult;
    }
    _SessionCipherInfo& stInfo = *stOp.pstInfo;
    const bool bEncrypt = stInfo.bEncrypt != 0;
    const CK_ULONG ulNeeded = static_cast<CK_ULONG>(SessionCipherUpdateLength(stInfo, ulInLen));
    if (pbyOut == nullptr) {
        *pulOutLen = ulNeeded;
        // The update's own length state. It keeps the operation on the update path, which a later
        // EncryptUpdate or DecryptUpdate accepts.
        stOp.ulState = SESSION_OP_UPDATE_LENGTH_ASKED;
        return 0;
    }
    // Refused before the cipher takes the part, so a retry feeds it once.
    if (*pulOutLen < ulNeeded) {
        return TooSmall(kFn, bEncrypt ? "Check *pulEncryptedDataLen" : "Check *pulPartLen", ulNeeded, pulOutLen);
    }
    SecretBlock stOut;
    // The size matches SessionCipherUpdate's rule that capacity reaches the part length plus 8.
    if (!NewSecretBuffer(stOut, ulInLen + 8)) {
        return TraceStepFailed(kFn, "new buffer", CKR_HOST_MEMORY);
    }
    long nProduced = static_cast<long>(ulInLen) + 8;
    if (SessionCipherUpdate(kFn, stInfo, pbyIn, static_cast<long>(ulInLen), stOut.Get(), &nProduced) != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "SymEncryptUpdate" : "SymDecryptUpdate", CKR_FUNCTION_FAILED);
    }
    if (static_cast<CK_ULONG>(nProduced) > *pulOutLen) {
        return TraceStepFailed(kFn, "Check produced length", CKR_FUNCTION_FAILED);
    }
    if (nProduced > 0) {
        memcpy(pbyOut, stOut.Get(), static_cast<size_t>(nProduced));
    }
    *pulOutLen = static_cast<CK_ULONG>(nProduced);
    // SESSION_OP_UPDATED is what allows the final step to follow.
    stOp.ulState = SESSION_OP_UPDATED;
    return 0;
}

RESULT SecretFinal(const char* kFn, CryptOperation& stOp, CK_BYTE* pbyOut, CK_ULONG* pulOutLen)
{
    if (RESULT ulResult = CheckCipher(kFn, stOp, false); ulResult != 0) {
        return ulResult;
    }
    _SessionCipherInfo& stInfo = *stOp.pstInfo;
    const bool bEncrypt = stInfo.bEncrypt != 0;
    // 8 for the DES family and 0 for RC4. For decryption it is an upper bound, since padding is
    // removed.
    const CK_ULONG ulNeeded = static_cast<CK_ULONG>(SessionCipherFinalLength(stInfo));
    if (pbyOut == nullptr) {
        *pulOutLen = ulNeeded;
        stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
        return 0;
    }
    if (*pulOutLen < ulNeeded) {
        return TooSmall(kFn, bEncrypt ? "Check *pulLastEncryptedPartLen" : "Check *pulLastPartLen", ulNeeded,
                        pulOutLen);
    }
    // Sixteen local bytes pass SessionCipherFinal's check of at least 8. They are wiped on every
    // path before return.
    uint8_t abyLast[16];
    long nProduced = sizeof(abyLast);
    const RESULT ulResult = SessionCipherFinal(kFn, stInfo, abyLast, &nProduced);
    // The output is copied only when the final step succeeded and the result fits. The state check
    // after the wipe reports the other cases.
    if (ulResult == 0 && nProduced > 0 && static_cast<CK_ULONG>(nProduced) <= *pulOutLen) {
        memcpy(pbyOut, abyLast, static_cast<size_t>(nProduced));
    }
    CipherSecureZero(abyLast, sizeof(abyLast));
    if (ulResult != 0) {
        return TraceStepFailed(kFn, bEncrypt ? "SymEncryptFinal" : "SymDecryptFinal", CKR_FUNCTION_FAILED);
    }
    if (static_cast<CK_ULONG>(nProduced) > *pulOutLen) {
        return TraceStepFailed(kFn, "Check produced length", CKR_FUNCTION_FAILED);
    }
    *pulOutLen = static_cast<CK_ULONG>(nProduced);
    stOp.Finish();
    return 0;
}

// ---- key pairs ----------------------------------------------------------

// The RSA modulus length in bytes, 0 when it cannot be told.
CK_ULONG RSAModulusBytes(const PublicKeyHandle& stKey)
{
    // A key that tells its modulus size is used directly, e.g. 2048 bits gives 256 bytes.
    // Otherwise the length is parsed from the public key blob.
    if (stKey.m_nModulusBits > 0) {
        return static_cast<CK_ULONG>(stKey.m_nModulusBits) / 8;
    }
    int nModulusSize = 0;
    if (stKey.m_stPublicKey.pbData == nullptr ||
        Cipher::GetRSAPublicKeyLength(stKey.m_stPublicKey.pbData, static_cast<int>(stKey.m_stPublicKey.cbData),
                                      &nModulusSize) != 0 ||
        nModulusSize <= 0) {
        return 0;
    }
    return static_cast<CK_ULONG>(nModulusSize);
}

RESULT PublicEncrypt(const char* kFn, CryptOperation& stOp, PublicKeyHandle& stKey, const CK_BYTE* pbyIn,
                     CK_ULONG ulInLen, CK_BYTE* pbyOut, CK_ULONG* pulOutLen)
{
    CK_ULONG ulNeeded = 0;
    if (stKey.m_nKeyType == KEY_TYPE_SM2) {
        // SM2 ciphertext is the plain text plus its fixed parts, so 32 bytes of input need 128.
        ulNeeded = ulInLen + kSm2CipherOverhead;
    } else {
        const CK_ULONG ulModulusBytes = RSAModulusBytes(stKey);
        if (ulModulusBytes == 0) {
            return TraceStepFailed(kFn, "Check modulus length", CKR_KEY_HANDLE_INVALID);
        }
        // PKCS#1 v1.5 leaves k - 11 bytes for the message.
        if (ulModulusBytes < kPkcs1Overhead || ulInLen > ulModulusBytes - kPkcs1Overhead) {
            return TraceStepFailed(kFn, "Check ulDataLen", CKR_DATA_LEN_RANGE);
        }
        ulNeeded = ulModulusBytes;
    }
    if (pbyOut == nullptr) {
        *pulOutLen = ulNeeded;
        stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
        return 0;
    }
    if (*pulOutLen < ulNeeded) {
        return TooSmall(kFn, "Check *pulEncryptedDataLen", ulNeeded, pulOutLen);
    }
    uint8_t* pbyEncrypted = nullptr;
    int nEncryptedSize = 0;
    if (stKey.AsymEncrypt(pbyIn, static_cast<long>(ulInLen), &pbyEncrypted, &nEncryptedSize) != 0) {
        return TraceStepFailed(kFn, "AsymEncrypt", CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<uint8_t[]> pbyOwned(pbyEncrypted);
    // A negative size from the key object is taken as nothing produced.
    const CK_ULONG ulProduced = nEncryptedSize > 0 ? static_cast<CK_ULONG>(nEncryptedSize) : 0;
    if (ulProduced > *pulOutLen) {
        return TooSmall(kFn, "Check *pulEncryptedDataLen", ulProduced, pulOutLen);
    }
    memcpy(pbyOut, pbyEncrypted, ulProduced);
    *pulOutLen = ulProduced;
    stOp.Finish();
    return 0;
}

RESULT PrivateDecrypt(const char* kFn, CryptOperation& stOp, PrivateKeyHandle& stKey, const CK_BYTE* pbyIn,
                      CK_ULONG ulInLen, CK_BYTE* pbyOut, CK_ULONG* pulOutLen)
{
    // This length query is a bound, not the exact size. The real plain text length is known only
    // after decrypting. SM2 gives 0 for input no longer than its fixed parts.
    if (pbyOut == nullptr) {
        // SM2: exact. RSA: the modulus length and 8 more, or the ciphertext
        // length (the modulus length) when the key does not tell its size.
        if (stKey.m_nKeyType == KEY_TYPE_SM2) {
            *pulOutLen = ulInLen > kSm2CipherOverhead ? ulInLen - kSm2CipherOverhead : 0;
        } else if (stKey.m_nModulusBits > 0) {
            *pulOutLen = static_cast<CK_ULONG>(stKey.m_nModulusBits) / 8 + 8;
        } else {
            *pulOutLen = ulInLen;
        }
        stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
        return 0;
    }
    uint8_t* pbyPlain = nullptr;
    int nPlainSize = 0;
    // The result buffer is adopted before the error check, so any plain text is wiped whether or
    // not decryption succeeded.
    const RESULT ulResult = stKey.AsymDecrypt(pbyIn, static_cast<long>(ulInLen), &pbyPlain, &nPlainSize, nullptr);
    SecretBlock stPlain;
    stPlain.Adopt(pbyPlain, nPlainSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "AsymDecrypt", CKR_DATA_INVALID);
    }
    const CK_ULONG ulProduced = static_cast<CK_ULONG>(stPlain.Size());
    if (ulProduced > *pulOutLen) {
        return TooSmall(kFn, "Check *pulDataLen", ulProduced, pulOutLen);
    }
    if (ulProduced > 0) {
        memcpy(pbyOut, stPlain.Get(), ulProduced);
    }
    *pulOutLen = ulProduced;
    stOp.Finish();
    return 0;
}

// Update and final steps with a key pair: public-key work is single-part.
RESULT KeyPairNotMultiPart(const char* kFn, CK_ULONG ulObjectType)
{
    // A private key asked for an update or final gets CKR_FUNCTION_FAILED. Any other non-secret
    // class, public keys included, gets CKR_OBJECT_HANDLE_INVALID.
    if (ulObjectType == OBJECT_CLASS_PRIVATE_KEY) {
        return TraceStepFailed(kFn, "AymKey not support encryptUpdate", CKR_FUNCTION_FAILED);
    }
    return TraceStepFailed(kFn, "Unsupport object type", CKR_OBJECT_HANDLE_INVALID);
}

}  // namespace

SessionHandle::CryptOperation SessionHandle::Operation(unsigned long ulSessionID, bool bEncrypt)
{
    // Session IDs start at 1, while the vector starts at 0. Every caller checks the ID with
    // CheckSessionInvalid before this.
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    if (bEncrypt) {
        return CryptOperation{stRecord.hEncryptKey, stRecord.ulEncryptState, stRecord.pstEncryptInfo};
    }
    return CryptOperation{stRecord.hDecryptKey, stRecord.ulDecryptState, stRecord.pstDecryptInfo};
}

RESULT SessionHandle::LookUpCryptKey(const char* kFn, CK_OBJECT_HANDLE hKey, CK_ULONG* pulObjectType,
                                     void** ppObject)
{
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check pTokenHandle", CKR_SESSION_HANDLE_INVALID);
    }
    // Another session may have destroyed the key since the last call.
    if (m_pTokenHandle->GetObjectHandleByObjectHandle(hKey, pulObjectType, ppObject) != 0 || *ppObject == nullptr) {
        return TraceStepFailed(kFn, "GetObjectInfoFromObjectHandleID by hKey", CKR_KEY_HANDLE_INVALID);
    }
    return 0;
}

RESULT SessionHandle::CryptInit(bool bEncrypt, unsigned long ulSessionID, const CK_MECHANISM* pMechanism,
                                CK_OBJECT_HANDLE hKey)
{
    const char* const kFn = bEncrypt ? "EncryptInit" : "DecryptInit";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, bEncrypt);
    // A second init is refused while one runs. An operation that finished or never began may be
    // replaced.
    if (stOp.IsRunning()) {
        return TraceStepFailed(kFn, "Check state is not work", CKR_OPERATION_ACTIVE);
    }
    if (pMechanism == nullptr) {
        return TraceStepFailed(kFn, "Check pMechanism", CKR_ARGUMENTS_BAD);
    }
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check pTokenHandle", CKR_SESSION_HANDLE_INVALID);
    }
    // The handle must be known to the token before its object is fetched.
    if (!m_pTokenHandle->bIsObjectHandleIDValid(hKey)) {
        return TraceStepFailed(kFn, "Check hKey invalid", CKR_KEY_HANDLE_INVALID);
    }
    CK_ULONG ulObjectType = 0;
    void* pObject = nullptr;
    if (RESULT ulResult = LookUpCryptKey(kFn, hKey, &ulObjectType, &pObject); ulResult != 0) {
        return ulResult;
    }
    // Encryption takes a secret or public key, and decryption a secret or private key. The key's
    // class, not the mechanism, picks the branch below.
    const CK_ULONG ulPairClass = bEncrypt ? OBJECT_CLASS_PUBLIC_KEY : OBJECT_CLASS_PRIVATE_KEY;
    if (ulObjectType != OBJECT_CLASS_SECRET_KEY && ulObjectType != ulPairClass) {
        return TraceStepFailed(kFn,
                               bEncrypt ? "Encypt only support CKO_PUBLIC_KEY and CKO_SECRET_KEY"
                                        : "Decrypt only support CKO_PRIVATE_KEY and CKO_SECRET_KEY",
                               CKR_KEY_TYPE_INCONSISTENT);
    }
    const unsigned long ulUseFlag = bEncrypt ? OBJ_FLAG_ENCRYPT : OBJ_FLAG_DECRYPT;
    const char* const pszUseLabel = bEncrypt ? "Check key encrypt attribute" : "Check key decrypt attribute";
    // The lookup happens once, but null is rejected only inside each branch. That comes after the
    // key's validity and its encrypt or decrypt flag.
    const CryptMechanism* pMech = FindCryptMechanism(pMechanism->mechanism);

    _SessionCipherInfo* pstNewInfo = nullptr;
    if (ulObjectType == OBJECT_CLASS_SECRET_KEY) {
        const SymKeyHandle& stKey = *static_cast<SymKeyHandle*>(pObject);
        if (!stKey.bIsValid()) {
            return TraceStepFailed(kFn, "Check pKey is valid", CKR_KEY_HANDLE_INVALID);
        }
        if ((stKey.m_ulFlags & ulUseFlag) == 0) {
            return TraceStepFailed(kFn, pszUseLabel, CKR_KEY_FUNCTION_NOT_PERMITTED);
        }
        if (pMech == nullptr) {
            return TraceStepFailed(kFn, "Not support mechanism", CKR_MECHANISM_INVALID);
        }
        // The key's algorithm must be the mechanism's: CKM_DES3_CBC with a DES key is refused.
        if (!pMech->bSecretKey || pMech->uAlgID != stKey.m_uAlgID) {
            return TraceStepFailed(kFn, pMech->pszKeyTypeLabel, CKR_MECHANISM_INVALID);
        }
        // The IV of this init only; none means all zero.
        const uint8_t* pbyIV = nullptr;
        if (pMechanism->pParameter != nullptr && pMechanism->ulParameterLen != 0) {
            // A given IV must be exactly the key's IV length, e.g. 8 bytes when m_nIVBits is 64. A
            // null or empty parameter means a zero IV instead.
            if (pMechanism->ulParameterLen != static_cast<CK_ULONG>(stKey.m_nIVBits / 8)) {
                return TraceStepFailed(kFn, "Check IV size", CKR_MECHANISM_PARAM_INVALID);
            }
            pbyIV = static_cast<const uint8_t*>(pMechanism->pParameter);
        }
        // Any failure up to here returns before the record changes, so a running or finished
        // operation stays as it was.
        if (StartSessionCipher(kFn, bEncrypt, stKey, pMech->nMode, pbyIV, &pstNewInfo) != 0) {
            return TraceStepFailed(kFn, bEncrypt ? "SymEncryptInit" : "SymDecryptInit", CKR_FUNCTION_FAILED);
        }
    } else {
        bool bValid = false;
        uint64_t ulFlags = 0;
        int nKeyType = 0;
        bool bExchangeKey = false;
        // Key pairs get no cipher context, so pstNewInfo stays null. The key is fetched again by
        // handle on each data call.
        if (bEncrypt) {
            const PublicKeyHandle& stKey = *static_cast<PublicKeyHandle*>(pObject);
            bValid = stKey.bIsValid();
            ulFlags = stKey.m_ulFlags;
            nKeyType = stKey.m_nKeyType;
            // The key object encrypts with exchange keys only.
            bExchangeKey = stKey.m_uAlgID == CALG_RSA_KEYX || stKey.m_uAlgID == CALG_SM2_KEYX;
        } else {
            const PrivateKeyHandle& stKey = *static_cast<PrivateKeyHandle*>(pObject);
            bValid = stKey.bIsValid();
            ulFlags = stKey.m_ulFlags;
            nKeyType = stKey.m_nKeyType;
            // An SM2 signature key would be taken for an RSA key there.
            bExchangeKey = stKey.m_nKeyType != KEY_TYPE_SM2 || stKey.m_uAlgID == CALG_SM2_KEYX;
        }
        if (!bValid) {
            return TraceStepFailed(kFn, "Check pKey is valid", CKR_KEY_HANDLE_INVALID);
        }
        if ((ulFlags & ulUseFlag) == 0) {
            return TraceStepFailed(kFn, pszUseLabel, CKR_KEY_FUNCTION_NOT_PERMITTED);
        }
        if (pMech == nullptr) {
            return TraceStepFailed(kFn, "Not support mechanism", CKR_MECHANISM_INVALID);
        }
        if (pMech->bSecretKey || pMech->nKeyType != nKeyType) {
            return TraceStepFailed(kFn, pMech->pszKeyTypeLabel, CKR_MECHANISM_INVALID);
        }
        if (!bExchangeKey) {
            return TraceStepFailed(kFn, "Check key is an exchange key", CKR_KEY_FUNCTION_NOT_PERMITTED);
        }
    }
    // The old context is replaced only after every check passed. It would be the leftover of a
    // finished or ended operation.
    ReleaseSessionCipherInfo(stOp.pstInfo);
    stOp.pstInfo = pstNewInfo;
    stOp.hKey = hKey;
    // hKey is stored only as a handle. Each data call looks the key up again, so deleting it in
    // between is caught there.
    stOp.ulState = SESSION_OP_INITIALIZED;
    TraceStepSuccess(kFn, kFn);
    return 0;
}

RESULT SessionHandle::EncryptInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return CryptInit(true, ulSessionID, pMechanism, hKey);
}

RESULT SessionHandle::DecryptInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return CryptInit(false, ulSessionID, pMechanism, hKey);
}

namespace {

// The checks of a data call after the session: state, arguments, input
// length; the key follows. Their failures end a running operation too.
RESULT CryptCallChecks(const char* kFn, const CryptOperation& stOp, std::initializer_list<unsigned long> lstStates,
                       bool bEncrypt, const CK_BYTE* pbyIn, CK_ULONG ulInLen, bool bHasInput,
                       const CK_ULONG* pulOutLen)
{
    // Each data call passes the states it accepts. A call outside them is
    // CKR_OPERATION_NOT_INITIALIZED, even for a key that exists.
    if (!InStates(stOp.ulState, lstStates)) {
        return TraceStepFailed(kFn, "Check state is not none or final", CKR_OPERATION_NOT_INITIALIZED);
    }
    // Calls with input need a non-null buffer of at least one byte. Final steps only need the
    // length pointer.
    if (pulOutLen == nullptr || (bHasInput && (pbyIn == nullptr || ulInLen == 0))) {
        return TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    // The cap keeps every later length, plus up to 16 bytes of padding room, within int.
    if (bHasInput && ulInLen > kMaxCryptInput) {
        return TraceStepFailed(kFn, bEncrypt ? "Check ulDataLen" : "Check ulEncryptedDataLen",
                               bEncrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
    return 0;
}

}  // namespace

RESULT SessionHandle::Encrypt(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen,
                              CK_BYTE* pEncryptedData, CK_ULONG* pulEncryptedDataLen)
{
    static const char* const kFn = "Encrypt";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, true);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    // Single-part Encrypt follows either the init or its own length query. Once an update has run,
    // the state refuses it.
    RESULT ulResult = CryptCallChecks(kFn, stOp, {SESSION_OP_INITIALIZED, SESSION_OP_FINAL_LENGTH_ASKED}, true, pData,
                                      ulDataLen, true, pulEncryptedDataLen);
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0) {
        if (ulType == OBJECT_CLASS_SECRET_KEY) {
            ulResult = SecretSinglePart(kFn, stOp, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
        } else if (ulType == OBJECT_CLASS_PUBLIC_KEY) {
            ulResult = PublicEncrypt(kFn, stOp, *static_cast<PublicKeyHandle*>(pKey), pData, ulDataLen,
                                     pEncryptedData, pulEncryptedDataLen);
        } else {
            ulResult = TraceStepFailed(kFn, "Unsupport object type", CKR_OBJECT_HANDLE_INVALID);
        }
    }
    // Every path, success or failure, ends through EndOnFailure with this same operation view.
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::Decrypt(unsigned long ulSessionID, const CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen,
                              CK_BYTE* pData, CK_ULONG* pulDataLen)
{
    static const char* const kFn = "Decrypt";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, false);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    RESULT ulResult = CryptCallChecks(kFn, stOp, {SESSION_OP_INITIALIZED, SESSION_OP_FINAL_LENGTH_ASKED}, false,
                                      pEncryptedData, ulEncryptedDataLen, true, pulDataLen);
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0) {
        if (ulType == OBJECT_CLASS_SECRET_KEY) {
            ulResult = SecretSinglePart(kFn, stOp, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
        } else if (ulType == OBJECT_CLASS_PRIVATE_KEY) {
            ulResult = PrivateDecrypt(kFn, stOp, *static_cast<PrivateKeyHandle*>(pKey), pEncryptedData,
                                      ulEncryptedDataLen, pData, pulDataLen);
        } else {
            ulResult = TraceStepFailed(kFn, "Unsupport object type", CKR_OBJECT_HANDLE_INVALID);
        }
    }
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::EncryptUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen,
                                    CK_BYTE* pEncryptedPart, CK_ULONG* pulEncryptedPartLen)
{
    static const char* const kFn = "EncryptUpdate";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, true);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    // Updates accept the states after init and after earlier updates or update length queries, and
    // SESSION_OP_NONE as well.
    RESULT ulResult = CryptCallChecks(
        kFn, stOp, {SESSION_OP_NONE, SESSION_OP_INITIALIZED, SESSION_OP_UPDATE_LENGTH_ASKED, SESSION_OP_UPDATED},
        true, pPart, ulPartLen, true, pulEncryptedPartLen);
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0) {
        ulResult = ulType == OBJECT_CLASS_SECRET_KEY
                       ? SecretUpdate(kFn, stOp, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen)
                       : KeyPairNotMultiPart(kFn, ulType);
    }
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::DecryptUpdate(unsigned long ulSessionID, const CK_BYTE* pEncryptedPart,
                                    CK_ULONG ulEncryptedPartLen, CK_BYTE* pPart, CK_ULONG* pulPartLen)
{
    static const char* const kFn = "DecryptUpdate";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, false);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    RESULT ulResult = CryptCallChecks(
        kFn, stOp, {SESSION_OP_NONE, SESSION_OP_INITIALIZED, SESSION_OP_UPDATE_LENGTH_ASKED, SESSION_OP_UPDATED},
        false, pEncryptedPart, ulEncryptedPartLen, true, pulPartLen);
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0) {
        ulResult = ulType == OBJECT_CLASS_SECRET_KEY
                       ? SecretUpdate(kFn, stOp, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen)
                       : KeyPairNotMultiPart(kFn, ulType);
    }
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::EncryptFinal(unsigned long ulSessionID, CK_BYTE* pLastEncryptedPart,
                                   CK_ULONG* pulLastEncryptedPartLen)
{
    static const char* const kFn = "EncryptFinal";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, true);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    // A final step needs at least one update, or its own length query, first. A final straight
    // after init is refused by state.
    RESULT ulResult =
        CryptCallChecks(kFn, stOp, {SESSION_OP_UPDATED, SESSION_OP_FINAL_LENGTH_ASKED}, true, nullptr, 0, false,
                        pulLastEncryptedPartLen);
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0) {
        ulResult = ulType == OBJECT_CLASS_SECRET_KEY
                       ? SecretFinal(kFn, stOp, pLastEncryptedPart, pulLastEncryptedPartLen)
                       : KeyPairNotMultiPart(kFn, ulType);
    }
    return EndOnFailure(stOp, ulResult);
}

RESULT SessionHandle::DecryptFinal(unsigned long ulSessionID, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen)
{
    static const char* const kFn = "DecryptFinal";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    CryptOperation stOp = Operation(ulSessionID, false);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    RESULT ulResult =
        CryptCallChecks(kFn, stOp, {SESSION_OP_UPDATED, SESSION_OP_FINAL_LENGTH_ASKED}, false, nullptr, 0, false,
                        pulLastPartLen);
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0) {
        ulResult = ulType == OBJECT_CLASS_SECRET_KEY ? SecretFinal(kFn, stOp, pLastPart, pulLastPartLen)
                                                     : KeyPairNotMultiPart(kFn, ulType);
    }
    return EndOnFailure(stOp, ulResult);
}

// ---- the session manager's forwarders ------------------------------------

RESULT SessionManager::EncryptInit(CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    // Only the low 16 bits of the handle reach the session, as its ID. A handle of 0x00030005
    // arrives as session 5.
    FORWARD_TO_SESSION("EncryptInit", EncryptInit(hSession & 0xFFFF, pMechanism, hKey));
}

RESULT SessionManager::Encrypt(CK_SESSION_HANDLE hSession, const CK_BYTE* pData, CK_ULONG ulDataLen,
                               CK_BYTE* pEncryptedData, CK_ULONG* pulEncryptedDataLen)
{
    FORWARD_TO_SESSION("Encrypt", Encrypt(hSession & 0xFFFF, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen));
}

RESULT SessionManager::EncryptUpdate(CK_SESSION_HANDLE hSession, const CK_BYTE* pPart, CK_ULONG ulPartLen,
                                     CK_BYTE* pEncryptedPart, CK_ULONG* pulEncryptedPartLen)
{
    FORWARD_TO_SESSION("EncryptUpdate",
                       EncryptUpdate(hSession & 0xFFFF, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen));
}

RESULT SessionManager::EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastEncryptedPart,
                                    CK_ULONG* pulLastEncryptedPartLen)
{
    FORWARD_TO_SESSION("EncryptFinal", EncryptFinal(hSession & 0xFFFF, pLastEncryptedPart, pulLastEncryptedPartLen));
}

RESULT SessionManager::DecryptInit(CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    FORWARD_TO_SESSION("DecryptInit", DecryptInit(hSession & 0xFFFF, pMechanism, hKey));
}

RESULT SessionManager::Decrypt(CK_SESSION_HANDLE hSession, const CK_BYTE* pEncryptedData,
                               CK_ULONG ulEncryptedDataLen, CK_BYTE* pData, CK_ULONG* pulDataLen)
{
    FORWARD_TO_SESSION("Decrypt", Decrypt(hSession & 0xFFFF, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen));
}

RESULT SessionManager::DecryptUpdate(CK_SESSION_HANDLE hSession, const CK_BYTE* pEncryptedPart,
                                     CK_ULONG ulEncryptedPartLen, CK_BYTE* pPart, CK_ULONG* pulPartLen)
{
    FORWARD_TO_SESSION("DecryptUpdate",
                       DecryptUpdate(hSession & 0xFFFF, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen));
}

RESULT SessionManager::DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen)
{
    FORWARD_TO_SESSION("DecryptFinal", DecryptFinal(hSession & 0xFFFF, pLastPart, pulLastPartLen));
}

