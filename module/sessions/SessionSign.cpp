// Signing and verification of a session. The key is looked up by handle
// on every call. A digesting mechanism runs the sign operation's own
// digest from init on, fed by single-part and multi-part signing alike;
// the digest operation never sees it. Caller lengths stay CK_ULONG: data
// is digested in pieces, and fixed-size inputs (DigestInfo, SM2's e) are
// taken only at exactly their size.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/objects/HashHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/token/ClientProfile.h"
#include "core/token/Records.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionDigestInfo.h"
#include "module/sessions/SessionHandle.h"
#include "module/sessions/SessionManager.h"
#include "module/sessions/SessionSteps.h"

// A view of one operation's slots in a session record. Each member refers into the _sessionInfo,
// so assigning through a SignOperation changes the session itself, and a view from SignOp is valid
// only while that record is. Verify builds the same view over its own fields, with no digest slot.
struct SessionHandle::SignOperation {
    // Chosen at init; every data call looks the key up again by this handle.
    CK_OBJECT_HANDLE& hKey;
    // One of the SESSION_OP_ states, written by init, the data calls and Finish.
    unsigned long& ulState;
    // Zero when the caller supplies the digest; otherwise the table's hash id, which picks the
    // digesting path in SignWithKey and VerifyWithKey.
    unsigned long& ulHashAlg;
    // 1 only when an SM2 mechanism asked for Z ahead of the data; 0 for RSA.
    unsigned char& bWithZValue;
    // Null for the verify operation, which digests within its one call.
    HashHandle** ppHash;

    // Any state numbered from INITIALIZED through FINAL_LENGTH_ASKED counts as running: init
    // refuses it, and EndOnFailure and Verify call Finish only then.
    bool IsRunning() const { return ulState >= SESSION_OP_INITIALIZED && ulState <= SESSION_OP_FINAL_LENGTH_ASKED; }
    void Finish()
    {
        // The verify view has no digest slot, so for it Finish only sets the state.
        if (ppHash != nullptr) {
            // Freeing and nulling here means a later operation never inherits a half-fed digest.
            delete *ppHash;
            *ppHash = nullptr;
        }
        ulState = SESSION_OP_FINISHED;
    }
};

namespace {

using SignOperation = SessionHandle::SignOperation;

// When the caller digests, SM2's e is taken only at exactly this size.
constexpr CK_ULONG kSM2DigestSize = 32;
// The public key is X || Y; StartDigest splits it into these two halves.
constexpr int kSM2PublicKeySize = 64;
constexpr int kSM2CoordinateSize = 32;
// The length queries answer a little more than the capacity: the RSA
// modulus length and 8, 80 for SM2's DER of at most 72 bytes.
constexpr CK_ULONG kRSALengthHintExtra = 8;
// For example, a key reporting a capacity of 256 gets 264 from a length query; SM2 always gets 80.
constexpr CK_ULONG kSM2LengthHint = 80;

// One row per mechanism: the key family it needs, the digest it runs, and the trace label used
// when the key is of the other family.
struct SignMechanism {
    CK_MECHANISM_TYPE ulMechanism;
    int nKeyType;
    uint32_t uHashAlg;  // 0: the caller passes the digest
    // Traced when the mechanism is known but the key type differs.
    const char* pszKeyTypeLabel;
};

// SignInit and VerifyInit accept only the mechanisms listed here; a row whose hash column is 0
// leaves the digesting to the caller.
const SignMechanism g_aSignMechanisms[] = {
    {CKM_RSA_PKCS, KEY_TYPE_RSA, 0, "Check ulKeyType (CKM_RSA_PKCS)"},
    {CKM_MD5_RSA_PKCS, KEY_TYPE_RSA, CALG_MD5, "Check ulKeyType (CKM_MD5_RSA_PKCS)"},
    {CKM_SHA1_RSA_PKCS, KEY_TYPE_RSA, CALG_SHA1, "Check ulKeyType (CKM_SHA1_RSA_PKCS)"},
    {CKM_SHA256_RSA_PKCS, KEY_TYPE_RSA, CALG_SHA_256, "Check ulKeyType (CKM_SHA256_RSA_PKCS)"},
    {CKM_SHA512_RSA_PKCS, KEY_TYPE_RSA, CALG_SHA_512, "Check ulKeyType (CKM_SHA512_RSA_PKCS)"},
    {CKM_SM2_SIGN, KEY_TYPE_SM2, 0, "Check ulKeyType (CKM_SM2_SIGN)"},
    {CKM_SM2_SM3_SIGN, KEY_TYPE_SM2, CALG_SM3, "Check ulKeyType (CKM_SM2_SM3_SIGN)"},
};

// The SM2 option byte: none means 0; else exactly one byte, 0 or 1.
RESULT ReadZOption(const char* kFn, const CK_MECHANISM& stMechanism, unsigned char* pbWithZ)
{
    // A missing or empty parameter is no error: Z is simply off.
    if (stMechanism.pParameter == nullptr || stMechanism.ulParameterLen == 0) {
        *pbWithZ = 0;
        return 0;
    }
    // Any other length, such as a CK_ULONG-sized flag, is refused rather than read in part.
    if (stMechanism.ulParameterLen != 1) {
        return TraceStepFailed(kFn, "Check bWithZValue size", CKR_MECHANISM_PARAM_INVALID);
    }
    const unsigned char byOption = *static_cast<const unsigned char*>(stMechanism.pParameter);
    // Values 2 to 255 are refused, so the stored option is only ever 0 or 1.
    if (byOption > 1) {
        return TraceStepFailed(kFn, "Check bWithZValue", CKR_MECHANISM_PARAM_INVALID);
    }
    *pbWithZ = byOption;
    return 0;
}

// The mechanism's row for a key of nKeyType, and its SM2 option byte.
RESULT ReadSignMechanism(const char* kFn, const CK_MECHANISM& stMechanism, int nKeyType, const SignMechanism** ppMech,
                         unsigned char* pbWithZ)
{
    const SignMechanism* pMech = nullptr;
    // The scan visits every row; mechanism codes in the table are distinct, so at most one row
    // matches.
    for (const SignMechanism& stRow : g_aSignMechanisms) {
        if (stRow.ulMechanism == stMechanism.mechanism) {
            pMech = &stRow;
        }
    }
    // An unknown mechanism fails before the key type is looked at.
    if (pMech == nullptr) {
        return TraceStepFailed(kFn, "Not support mechanism", CKR_MECHANISM_INVALID);
    }
    // For example, CKM_SM2_SIGN on an RSA key also gives CKR_MECHANISM_INVALID, traced with the
    // row's label.
    if (pMech->nKeyType != nKeyType) {
        return TraceStepFailed(kFn, pMech->pszKeyTypeLabel, CKR_MECHANISM_INVALID);
    }
    unsigned char bWithZ = 0;
    // Only SM2 reads the parameter; for RSA whatever pParameter holds is ignored and the option
    // stays 0.
    if (nKeyType == KEY_TYPE_SM2) {
        if (RESULT ulResult = ReadZOption(kFn, stMechanism, &bWithZ)) {
            return ulResult;
        }
    }
    *ppMech = pMech;
    *pbWithZ = bWithZ;
    return 0;
}

// A digest of the mechanism's algorithm, over Z first when asked (SM2 keys
// with SM3; pbyPublicKey is X || Y).
RESULT StartDigest(const char* kFn, uint32_t uHashAlg, bool bWithZ, const uint8_t* pbyPublicKey, int nPublicKeySize,
                   std::unique_ptr<HashHandle>& pHash)
{
    // The handle goes into the caller's pointer before any check, so on a later failure the caller
    // still owns it and frees it; nothrow turns an allocation failure into CKR_HOST_MEMORY.
    pHash.reset(new (std::nothrow) HashHandle);
    if (!pHash) {
        return TraceStepFailed(kFn, "new HashHandle", CKR_HOST_MEMORY);
    }
    // Z is used only with SM3; bWithZ is ignored for any other hash.
    if (uHashAlg == CALG_SM3 && bWithZ) {
        // The key must be exactly 64 bytes X || Y; any other size is refused with E_FAIL.
        if (pbyPublicKey == nullptr || nPublicKeySize != kSM2PublicKeySize) {
            return TraceStepFailed(kFn, "Check pbyPublicKey and nPublicKeySize", E_FAIL);
        }
        // X starts at byte 0 and Y at byte 32 of the 64-byte key.
        if (RESULT ulResult = pHash->Init(uHashAlg, pbyPublicKey, pbyPublicKey + kSM2CoordinateSize, true)) {
            return TraceStepFailed(kFn, "Hash init(SM3 Z)", ulResult);
        }
        return 0;
    }
    if (RESULT ulResult = pHash->Init(uHashAlg)) {
        return TraceStepFailed(kFn, "Hash init RSA ", ulResult);
    }
    return 0;
}

// The value a key signs or verifies: the finished digest of a digesting
// mechanism, else the caller's DigestInfo (RSA) or e (SM2), which must have
// exactly their size. pbyOwned keeps a DigestInfo's digest.
struct SignedValue {
    // It may point into the caller's data, into a digest handle or into pbyOwned, so it is valid
    // only while its source lives.
    const uint8_t* pbyValue = nullptr;
    long nValueLen = 0;
    // The hash algorithm id passed to the key along with the value.
    uint32_t uAlgID = 0;
    // Frees a DigestInfo's extracted digest when the SignedValue goes out of scope.
    std::unique_ptr<uint8_t[]> pbyOwned;
};

// Fills stValue from data the caller digested: SM2 takes the bytes as they are, RSA has them
// parsed as a DigestInfo.
RESULT TakeCallerDigest(const char* kFn, int nKeyType, const CK_BYTE* pData, CK_ULONG ulDataLen, SignedValue& stValue)
{
    if (nKeyType == KEY_TYPE_SM2) {
        // For example, 31 or 33 bytes give CKR_DATA_INVALID; nothing is padded or cut.
        if (ulDataLen != kSM2DigestSize) {
            return TraceStepFailed(kFn, "Check ulDataLen", CKR_DATA_INVALID);
        }
        // This points into the caller's buffer without copying; it is used before the call
        // returns.
        stValue.pbyValue = pData;
        stValue.nValueLen = static_cast<long>(kSM2DigestSize);
        stValue.uAlgID = CALG_SM3;
        return 0;
    }
    uint8_t* pbyHash = nullptr;
    int nHashLen = 0;
    // The helper yields the digest inside the DigestInfo and its algorithm id, so the key is given
    // the bare hash.
    if (RESULT ulResult = GetDataAndHashFromSrcData(pData, ulDataLen, &pbyHash, &nHashLen, &stValue.uAlgID)) {
        return TraceStepFailed(kFn, "GetDataAndHashFromSrcData", ulResult);
    }
    // Ownership is taken at once, so the buffer is freed on every later path.
    stValue.pbyOwned.reset(pbyHash);
    stValue.pbyValue = pbyHash;
    stValue.nValueLen = nHashLen;
    return 0;
}

// Points stValue at the hash handle's result, so stHash must outlive the use of stValue.
RESULT FinishDigest(const char* kFn, HashHandle& stHash, SignedValue& stValue)
{
    // Already finished when an earlier call got this far.
    if (!stHash.m_bFinal && stHash.Final() != 0) {
        // Any failure of Final is reported as CKR_FUNCTION_FAILED, whatever code Final returned.
        return TraceStepFailed(kFn, "pHashHandle->Final", CKR_FUNCTION_FAILED);
    }
    stValue.pbyValue = stHash.m_pbyHashData;
    stValue.nValueLen = stHash.nHashLen;
    stValue.uAlgID = stHash.m_ulAlgId;
    return 0;
}

// Sign and SignFinal once the key is known: the capacity first (a length
// query or a short buffer opens nothing and feeds nothing), then the
// value, the signature and its hand-out, which ends the operation.
// bSinglePart feeds pData into a running digest first.
RESULT SignWithKey(const char* kFn, SignOperation& stOp, PrivateKeyHandle& stKey, bool bSinglePart,
                   const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)
{
    int nCapacity = 0;
    // A zero or negative capacity is treated as a bad key.
    if (stKey.GetSignatureCapacity(&nCapacity) != 0 || nCapacity <= 0) {
        return TraceStepFailed(kFn, "GetSignatureCapacity", CKR_KEY_HANDLE_INVALID);
    }
    const CK_ULONG ulCapacity = static_cast<CK_ULONG>(nCapacity);
    // A length query feeds nothing, so the next call with a buffer signs the same data. Its state
    // is accepted by Sign and SignFinal but not by SignUpdate.
    if (pSignature == nullptr) {
        *pulSignatureLen =
            stKey.m_nKeyType == KEY_TYPE_SM2 ? kSM2LengthHint : ulCapacity + kRSALengthHintExtra;
        stOp.ulState = SESSION_OP_FINAL_LENGTH_ASKED;
        return 0;
    }
    // The buffer is checked against the capacity, not the larger hint. For example, with a
    // capacity of 256, a 256-byte buffer passes, and 255 gets CKR_BUFFER_TOO_SMALL with 256
    // written back; EndOnFailure keeps the operation for that code.
    if (*pulSignatureLen < ulCapacity) {
        return TooSmall(kFn, "Check *pulSignatureLen", ulCapacity, pulSignatureLen);
    }
    SignedValue stValue;
    // Digesting mechanism: the digest opened at SignInit already holds any SignUpdate parts.
    if (stOp.ulHashAlg != 0) {
        if (*stOp.ppHash == nullptr) {
            return TraceStepFailed(kFn, "check pHashHanle is NULL", E_FAIL);
        }
        // Single-part Sign feeds all its data now; SignFinal passes none and relies on the parts
        // fed before.
        if (bSinglePart) {
            if (RESULT ulResult = FeedSessionDigest(kFn, **stOp.ppHash, pData, ulDataLen)) {
                return ulResult;
            }
        }
        if (RESULT ulResult = FinishDigest(kFn, **stOp.ppHash, stValue)) {
            return ulResult;
        }
    } else if (!bSinglePart) {
        return TraceStepFailed(kFn, "check pHashHanle is NULL", E_FAIL);
    } else if (RESULT ulResult = TakeCallerDigest(kFn, stKey.m_nKeyType, pData, ulDataLen, stValue)) {
        return ulResult;
    }
    // Signing into a scratch buffer of exactly the capacity means the caller's buffer is written
    // only after success, and only with the real length.
    std::unique_ptr<uint8_t[]> pbySignature(new (std::nothrow) uint8_t[ulCapacity]);
    if (!pbySignature) {
        return TraceStepFailed(kFn, "new signature", CKR_HOST_MEMORY);
    }
    // In: the room available. Out: the length actually produced.
    long nSignatureLen = nCapacity;
    // A zero, negative or over-capacity length counts as failure, so the copy below never exceeds
    // the capacity checked against *pulSignatureLen.
    if (stKey.SignData(stValue.uAlgID, stValue.pbyValue, stValue.nValueLen, pbySignature.get(), &nSignatureLen) != 0 ||
        nSignatureLen <= 0 || nSignatureLen > nCapacity) {
        return TraceStepFailed(kFn, bSinglePart ? "SignHash" : "SignData", CKR_DATA_INVALID);
    }
    memcpy(pSignature, pbySignature.get(), static_cast<size_t>(nSignatureLen));
    *pulSignatureLen = static_cast<CK_ULONG>(nSignatureLen);
    // Only success ends the operation here; a length query and a short buffer returned earlier
    // without Finish.
    stOp.Finish();
    return 0;
}

// Whether a signature of this length could be the key's: an RSA signature
// is as long as the modulus, an SM2 one 64 bytes r || s or a DER SEQUENCE
// of two INTEGERs of up to 33 bytes each (8 to 72 bytes).
bool SignatureLengthFits(const PublicKeyHandle& stKey, CK_ULONG ulSignatureLen)
{
    // These are the DER bounds; kSm2MaxDer allows two INTEGERs of up to 33 bytes each.
    constexpr CK_ULONG kSm2MinDer = 8;
    constexpr CK_ULONG kSm2MaxDer = 72;
    if (stKey.m_nKeyType == KEY_TYPE_SM2) {
        // Only the length is tested; a 64-byte raw r || s falls within 8 to 72, so both encodings
        // pass.
        return ulSignatureLen >= kSm2MinDer && ulSignatureLen <= kSm2MaxDer;
    }
    // A key of unknown size is left to the verification.
    return stKey.m_nModulusBits <= 0 || ulSignatureLen == static_cast<CK_ULONG>(stKey.m_nModulusBits + 7) / 8;
}

RESULT VerifyWithKey(const char* kFn, const SignOperation& stOp, PublicKeyHandle& stKey, const CK_BYTE* pData,
                     CK_ULONG ulDataLen, const CK_BYTE* pSignature, CK_ULONG ulSignatureLen)
{
    // The standard client profile tells a signature that does not verify
    // (CKR_SIGNATURE_INVALID) and one of a length the key cannot make
    // (CKR_SIGNATURE_LEN_RANGE) from bad data, as clients expect; the
    // token's own profile reports every failure as bad data.
    const bool bStandard = IsStandardProfile();
    // Only the standard profile checks the length first; under the token profile the key's own
    // verification rejects a wrong length.
    if (bStandard && !SignatureLengthFits(stKey, ulSignatureLen)) {
        return TraceStepFailed(kFn, "Check ulSignatureLen", CKR_SIGNATURE_LEN_RANGE);
    }
    // No signature of either family comes near this; never narrowed.
    if (ulSignatureLen > INT_MAX) {
        // This keeps the later conversion of the length to long within the int range.
        return TraceStepFailed(kFn, "Check ulSignatureLen", CKR_DATA_INVALID);
    }
    SignedValue stValue;
    // Verification opens, feeds and finishes its digest within this call, so nothing carries over
    // between calls.
    std::unique_ptr<HashHandle> pHash;
    if (stOp.ulHashAlg != 0) {
        // Z is computed only for SM2 keys whose init asked for it, from this public key's own
        // bytes.
        const bool bWithZ = stKey.m_nKeyType == KEY_TYPE_SM2 && stOp.bWithZValue != 0;
        // StartDigest refuses any key size other than 64 when Z is asked.
        if (RESULT ulResult = StartDigest(kFn, stOp.ulHashAlg, bWithZ, stKey.m_stPublicKey.pbData,
                                          static_cast<int>(stKey.m_stPublicKey.cbData), pHash)) {
            return ulResult;
        }
        // All the data goes in one call; FeedSessionDigest splits lengths above INT_MAX.
        if (RESULT ulResult = FeedSessionDigest(kFn, *pHash, pData, ulDataLen)) {
            return ulResult;
        }
        if (RESULT ulResult = FinishDigest(kFn, *pHash, stValue)) {
            return ulResult;
        }
    } else if (RESULT ulResult = TakeCallerDigest(kFn, stKey.m_nKeyType, pData, ulDataLen, stValue)) {
        return ulResult;
    }
    // Any nonzero answer is a failed verification: CKR_SIGNATURE_INVALID under the standard
    // profile, CKR_DATA_INVALID otherwise.
    if (stKey.VerifyData(stValue.uAlgID, stValue.pbyValue, stValue.nValueLen, pSignature,
                         static_cast<long>(ulSignatureLen)) != 0) {
        return TraceStepFailed(kFn, "VerifyHash", bStandard ? CKR_SIGNATURE_INVALID : CKR_DATA_INVALID);
    }
    return 0;
}

}  // namespace

// Session numbers start at 1, so session n uses record n - 1. Callers check CheckSessionInvalid
// first, and the view writes straight into that record.
SessionHandle::SignOperation SessionHandle::SignOp(unsigned long ulSessionID)
{
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    return SignOperation{stRecord.hSignKey, stRecord.ulSignState, stRecord.ulSignHashAlg, stRecord.bWithZValue,
                         &stRecord.pSignHashHandle};
}

// Validates the session, the key and the mechanism, opens the digest where the mechanism has one,
// and only then records the operation.
RESULT SessionHandle::SignInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    static const char* const kFn = "SignInit";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    SignOperation stOp = SignOp(ulSessionID);
    // A sign operation paused on a length query or a short buffer still counts as running, so it
    // must end before another init.
    if (stOp.IsRunning()) {
        return TraceStepFailed(kFn, "Check state is not work", CKR_OPERATION_ACTIVE);
    }
    if (pMechanism == nullptr) {
        return TraceStepFailed(kFn, "Check pMechanism", CKR_ARGUMENTS_BAD);
    }
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check pTokenHandle", CKR_SESSION_HANDLE_INVALID);
    }
    // The handle is checked before the lookup, so an unknown handle gives CKR_KEY_HANDLE_INVALID.
    if (!m_pTokenHandle->bIsObjectHandleIDValid(hKey)) {
        return TraceStepFailed(kFn, "Check hKey invalid", CKR_KEY_HANDLE_INVALID);
    }
    CK_ULONG ulObjectType = 0;
    void* pObject = nullptr;
    if (RESULT ulResult = LookUpCryptKey(kFn, hKey, &ulObjectType, &pObject)) {
        return ulResult;
    }
    // Only private keys sign; any other object class gives CKR_KEY_TYPE_INCONSISTENT.
    if (ulObjectType != OBJECT_CLASS_PRIVATE_KEY) {
        return TraceStepFailed(kFn, "Sign only support CKO_PRIVATE_KEY", CKR_KEY_TYPE_INCONSISTENT);
    }
    PrivateKeyHandle& stKey = *static_cast<PrivateKeyHandle*>(pObject);
    if (!stKey.bIsValid()) {
        return TraceStepFailed(kFn, "Check pKey is valid", CKR_KEY_HANDLE_INVALID);
    }
    // The key must carry the sign flag; without it the init is refused.
    if ((stKey.m_ulFlags & OBJ_FLAG_SIGN) == 0) {
        return TraceStepFailed(kFn, "Check key sign attribute", CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    const SignMechanism* pMech = nullptr;
    unsigned char bWithZ = 0;
    if (RESULT ulResult = ReadSignMechanism(kFn, *pMechanism, stKey.m_nKeyType, &pMech, &bWithZ)) {
        return ulResult;
    }
    // Everything that can fail comes before the record changes: a refused
    // init leaves no operation behind.
    std::unique_ptr<HashHandle> pHash;
    // CKM_RSA_PKCS and CKM_SM2_SIGN leave the slot null, and that null is how SignUpdate and
    // SignFinal later refuse them.
    if (pMech->uHashAlg != 0) {
        uint8_t* pbyPublicKey = nullptr;
        int nPublicKeySize = 0;
        // Z needs the key's public half, which is fetched only for SM3 with option 1.
        const bool bWithZOnSM3 = pMech->uHashAlg == CALG_SM3 && bWithZ != 0;
        if (bWithZOnSM3) {
            if (RESULT ulResult = stKey.GetPublicKey(&pbyPublicKey, &nPublicKeySize)) {
                return TraceStepFailed(kFn, "GetPublicKey", ulResult);
            }
        }
        // Owned at once, so the public key buffer is released on every path, including a failed
        // StartDigest.
        std::unique_ptr<uint8_t[]> pbyOwnedPublicKey(pbyPublicKey);
        if (RESULT ulResult = StartDigest(kFn, pMech->uHashAlg, bWithZOnSM3, pbyPublicKey, nPublicKeySize, pHash)) {
            return ulResult;
        }
    }
    // The record is first touched here, and any digest still in the slot is freed before the new
    // one goes in.
    delete *stOp.ppHash;
    *stOp.ppHash = pHash.release();
    stOp.ulHashAlg = pMech->uHashAlg;
    stOp.bWithZValue = bWithZ;
    stOp.hKey = hKey;
    // The state is set last; from now on Sign, SignUpdate and SignFinal accept calls.
    stOp.ulState = SESSION_OP_INITIALIZED;
    TraceStepSuccess(kFn, kFn);
    return 0;
}

// Single-part signing: the data is digested or taken as the caller's digest, then signed, all in
// this call.
RESULT SessionHandle::Sign(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                           CK_ULONG* pulSignatureLen)
{
    static const char* const kFn = "Sign";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    SignOperation stOp = SignOp(ulSessionID);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    RESULT ulResult = 0;
    // After SignUpdate only SignFinal may follow.
    if (!InStates(stOp.ulState, {SESSION_OP_INITIALIZED, SESSION_OP_FINAL_LENGTH_ASKED})) {
        ulResult = TraceStepFailed(kFn, "Check state is not none or final", CKR_OPERATION_NOT_INITIALIZED);
    } else if (pData == nullptr || ulDataLen == 0 || pulSignatureLen == nullptr) {
        ulResult = TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    // The checks chain through ulResult instead of returning, so each failure reaches EndOnFailure
    // and ends the operation.
    if (ulResult == 0) {
        // The key is fetched again by handle, so a key removed since init fails here.
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0 && ulType != OBJECT_CLASS_PRIVATE_KEY) {
        ulResult = TraceStepFailed(kFn, "Sign only support CKO_PRIVATE_KEY", CKR_KEY_TYPE_INCONSISTENT);
    }
    if (ulResult == 0) {
        ulResult = SignWithKey(kFn, stOp, *static_cast<PrivateKeyHandle*>(pKey), true, pData, ulDataLen, pSignature,
                               pulSignatureLen);
    }
    // Failures other than CKR_BUFFER_TOO_SMALL end the operation; success has already ended it,
    // and a length query leaves it running.
    return EndOnFailure(stOp, ulResult);
}

// Feeds one part into the digest opened at SignInit.
RESULT SessionHandle::SignUpdate(unsigned long ulSessionID, const CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    static const char* const kFn = "SignUpdate";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    SignOperation stOp = SignOp(ulSessionID);
    RESULT ulResult = 0;
    // Only after init or another update; once a length was asked, no more parts are taken.
    if (!InStates(stOp.ulState, {SESSION_OP_INITIALIZED, SESSION_OP_UPDATED})) {
        ulResult = TraceStepFailed(kFn, "Check state is not none or final", CKR_OPERATION_NOT_INITIALIZED);
    } else if (pPart == nullptr) {
        ulResult = TraceStepFailed(kFn, "Check pPart", CKR_ARGUMENTS_BAD);
    } else if (*stOp.ppHash == nullptr) {
        // Mechanisms without a digest sign in one part only.
        ulResult = TraceStepFailed(kFn, "check pHashHanle is NULL", E_FAIL);
    }
    if (ulResult == 0) {
        ulResult = FeedSessionDigest(kFn, **stOp.ppHash, pPart, ulPartLen);
    }
    if (ulResult == 0) {
        // UPDATED closes the single-part Sign path; only SignFinal may follow.
        stOp.ulState = SESSION_OP_UPDATED;
    }
    // For example, a digest that refuses a part ends the operation, which frees the digest.
    return EndOnFailure(stOp, ulResult);
}

// Signs the digest built from SignUpdate parts. Called straight after SignInit, it signs the
// digest of no data (for SM3 with Z, of Z alone).
RESULT SessionHandle::SignFinal(unsigned long ulSessionID, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)
{
    static const char* const kFn = "SignFinal";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    SignOperation stOp = SignOp(ulSessionID);
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    RESULT ulResult = 0;
    if (!InStates(stOp.ulState, {SESSION_OP_INITIALIZED, SESSION_OP_UPDATED, SESSION_OP_FINAL_LENGTH_ASKED})) {
        ulResult = TraceStepFailed(kFn, "Check state is not none or final", CKR_OPERATION_NOT_INITIALIZED);
    } else if (pulSignatureLen == nullptr) {
        ulResult = TraceStepFailed(kFn, "Check pulSignatureLen", CKR_ARGUMENTS_BAD);
    }
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0 && ulType != OBJECT_CLASS_PRIVATE_KEY) {
        ulResult = TraceStepFailed(kFn, "Sign only support CKO_PRIVATE_KEY", CKR_KEY_TYPE_INCONSISTENT);
    }
    if (ulResult == 0) {
        // No data is passed; bSinglePart false means the digest must already be running.
        ulResult = SignWithKey(kFn, stOp, *static_cast<PrivateKeyHandle*>(pKey), false, nullptr, 0, pSignature,
                               pulSignatureLen);
    }
    return EndOnFailure(stOp, ulResult);
}

// The same checks as SignInit, for public keys with the verify flag, but no digest is opened: only
// the mechanism's choices are stored.
RESULT SessionHandle::VerifyInit(unsigned long ulSessionID, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    static const char* const kFn = "VerifyInit";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    // The view is built over the verify fields, with no digest slot.
    SignOperation stOp{stRecord.hVerifyKey, stRecord.ulVerifyState, stRecord.ulVerifyHashAlg,
                       stRecord.bVerifyWithZValue, nullptr};
    if (stOp.IsRunning()) {
        return TraceStepFailed(kFn, "Check state is not work", CKR_OPERATION_ACTIVE);
    }
    if (pMechanism == nullptr) {
        return TraceStepFailed(kFn, "Check pMechanism", CKR_ARGUMENTS_BAD);
    }
    if (m_pTokenHandle == nullptr) {
        return TraceStepFailed(kFn, "Check pTokenHandle", CKR_SESSION_HANDLE_INVALID);
    }
    if (!m_pTokenHandle->bIsObjectHandleIDValid(hKey)) {
        return TraceStepFailed(kFn, "Check hKey invalid", CKR_KEY_HANDLE_INVALID);
    }
    CK_ULONG ulObjectType = 0;
    void* pObject = nullptr;
    if (RESULT ulResult = LookUpCryptKey(kFn, hKey, &ulObjectType, &pObject)) {
        return ulResult;
    }
    // Only public keys verify.
    if (ulObjectType != OBJECT_CLASS_PUBLIC_KEY) {
        return TraceStepFailed(kFn, "Verify only support CKO_PUBLIC_KEY", CKR_KEY_TYPE_INCONSISTENT);
    }
    const PublicKeyHandle& stKey = *static_cast<PublicKeyHandle*>(pObject);
    if (!stKey.bIsValid()) {
        return TraceStepFailed(kFn, "Check pKey is valid", CKR_KEY_HANDLE_INVALID);
    }
    // The key must carry the verify flag; without it the init is refused.
    if ((stKey.m_ulFlags & OBJ_FLAG_VERIFY) == 0) {
        return TraceStepFailed(kFn, "Check key verify attribute", CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    const SignMechanism* pMech = nullptr;
    unsigned char bWithZ = 0;
    if (RESULT ulResult = ReadSignMechanism(kFn, *pMechanism, stKey.m_nKeyType, &pMech, &bWithZ)) {
        return ulResult;
    }
    // The record changes only after every check has passed.
    stOp.ulHashAlg = pMech->uHashAlg;
    stOp.bWithZValue = bWithZ;
    stOp.hKey = hKey;
    stOp.ulState = SESSION_OP_INITIALIZED;
    TraceStepSuccess(kFn, kFn);
    return 0;
}

// Single-part verification; it ends the operation whatever the outcome.
RESULT SessionHandle::Verify(unsigned long ulSessionID, const CK_BYTE* pData, CK_ULONG ulDataLen,
                             const CK_BYTE* pSignature, CK_ULONG ulSignatureLen)
{
    static const char* const kFn = "Verify";
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed(kFn, "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    _sessionInfo& stRecord = m_vtrSessionInfo[ulSessionID - 1];
    SignOperation stOp{stRecord.hVerifyKey, stRecord.ulVerifyState, stRecord.ulVerifyHashAlg,
                       stRecord.bVerifyWithZValue, nullptr};
    CK_ULONG ulType = 0;
    void* pKey = nullptr;
    RESULT ulResult = 0;
    // Only after init; UPDATED is refused because verify has no multi-part path.
    if (!InStates(stOp.ulState, {SESSION_OP_INITIALIZED, SESSION_OP_FINAL_LENGTH_ASKED})) {
        ulResult = TraceStepFailed(kFn, "Check state is not none or final", CKR_OPERATION_NOT_INITIALIZED);
    } else if (pData == nullptr || ulDataLen == 0 || pSignature == nullptr || ulSignatureLen == 0) {
        ulResult = TraceStepFailed(kFn, "Check parameter", CKR_ARGUMENTS_BAD);
    }
    if (ulResult == 0) {
        ulResult = LookUpCryptKey(kFn, stOp.hKey, &ulType, &pKey);
    }
    if (ulResult == 0 && ulType != OBJECT_CLASS_PUBLIC_KEY) {
        ulResult = TraceStepFailed(kFn, "Verify only support CKO_PUBLIC_KEY", CKR_KEY_TYPE_INCONSISTENT);
    }
    if (ulResult == 0) {
        ulResult = VerifyWithKey(kFn, stOp, *static_cast<PublicKeyHandle*>(pKey), pData, ulDataLen, pSignature,
                                 ulSignatureLen);
    }
    // Good or bad, a verification ends the operation.
    if (stOp.IsRunning()) {
        stOp.Finish();
    }
    return ulResult;
}

// After the session check this always fails, and it leaves the verify state untouched.
RESULT SessionHandle::VerifyUpdate(unsigned long ulSessionID, const CK_BYTE*, CK_ULONG)
{
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed("VerifyUpdate", "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    return TraceStepFailed("VerifyUpdate", "Unsupport VerifyUpdate now", CKR_FUNCTION_FAILED);
}

// Like VerifyUpdate, this always fails once the session is valid.
RESULT SessionHandle::VerifyFinal(unsigned long ulSessionID, const CK_BYTE*, CK_ULONG)
{
    if (CheckSessionInvalid(ulSessionID) != 0) {
        return TraceStepFailed("VerifyFinal", "Check ulSessionID", CKR_SESSION_HANDLE_INVALID);
    }
    return TraceStepFailed("VerifyFinal", "Unsupport VerifyFinal now", CKR_FUNCTION_FAILED);
}

// ---- the session manager's forwarders ------------------------------------

RESULT SessionManager::SignInit(CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    // The full handle selects the SessionHandle; the low 16 bits give the session number. For
    // example, a handle 0x00030002 passes session 2.
    FORWARD_TO_SESSION("SignInit", SignInit(hSession & 0xFFFF, pMechanism, hKey));
}

RESULT SessionManager::Sign(CK_SESSION_HANDLE hSession, const CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                            CK_ULONG* pulSignatureLen)
{
    FORWARD_TO_SESSION("Sign", Sign(hSession & 0xFFFF, pData, ulDataLen, pSignature, pulSignatureLen));
}

RESULT SessionManager::SignUpdate(CK_SESSION_HANDLE hSession, const CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    FORWARD_TO_SESSION("SignUpdate", SignUpdate(hSession & 0xFFFF, pPart, ulPartLen));
}

RESULT SessionManager::SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)
{
    FORWARD_TO_SESSION("SignFinal", SignFinal(hSession & 0xFFFF, pSignature, pulSignatureLen));
}

RESULT SessionManager::VerifyInit(CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    FORWARD_TO_SESSION("VerifyInit", VerifyInit(hSession & 0xFFFF, pMechanism, hKey));
}

RESULT SessionManager::Verify(CK_SESSION_HANDLE hSession, const CK_BYTE* pData, CK_ULONG ulDataLen,
                              const CK_BYTE* pSignature, CK_ULONG ulSignatureLen)
{
    FORWARD_TO_SESSION("Verify", Verify(hSession & 0xFFFF, pData, ulDataLen, pSignature, ulSignatureLen));
}

// Forwards to the VerifyUpdate above, which always fails.
RESULT SessionManager::VerifyUpdate(CK_SESSION_HANDLE hSession, const CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    FORWARD_TO_SESSION("VerifyUpdate", VerifyUpdate(hSession & 0xFFFF, pPart, ulPartLen));
}

RESULT SessionManager::VerifyFinal(CK_SESSION_HANDLE hSession, const CK_BYTE* pSignature, CK_ULONG ulSignatureLen)
{
    // Forwards to the VerifyFinal above, which always fails.
    FORWARD_TO_SESSION("VerifyFinal", VerifyFinal(hSession & 0xFFFF, pSignature, ulSignatureLen));
}
