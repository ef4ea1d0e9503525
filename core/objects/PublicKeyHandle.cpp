/*
 * Holds a public key in clear, with its label, CKA_ID and flag word, and uses it to verify
 * signatures and encrypt. InitKeyHandle sets m_uAlgID, m_uKeySpec and m_nKeyType, which the
 * algorithm-dependent methods branch on, so it must come first. VerifyData and VerifyHash check
 * their inputs, and VerifyHash also digests the data; both then meet in VerifyDigest. VerifyDigest
 * gets its decoded key from HeldKey, which caches it against a copy of the key bytes.
 * SynToContainer writes the four fields inside a ContainerRollback. SynToKey reads them into
 * temporaries and replaces the members only when everything succeeded.
 */
#include "core/objects/PublicKeyHandle.h"

#include <cstring>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/objects/HashHandle.h"
#include "core/objects/ObjectBytes.h"
#include "core/objects/Sm2SignatureForm.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/storage/UserInfo.h"
#include "core/trace/TraceStep.h"

namespace {

// Two 32-byte coordinates, X then Y.
constexpr uint32_t kSm2PublicKeySize = 64;  // X || Y
constexpr uint32_t kSm2CoordinateSize = 32;
// Reported as m_nModulusBits for SM2 keys.
constexpr int kSm2KeyBits = 256;

// The checks every input pair (bytes, PKCS#11 length) of these operations
// passes: present and 1 to INT_MAX bytes.
RESULT CheckInput(const char* pszFunction, const char* pszDataLabel, const char* pszSizeLabel, const uint8_t* pbyData,
                  long nSize)
{
    // The pointer is checked before the size, so a null pointer is reported under the data label
    // even when the size is also bad.
    if (pbyData == nullptr) {
        return TraceStepFailed(pszFunction, pszDataLabel, ERROR_INVALID_PARAMETER);
    }
    // Callers later cast nSize to int; passing LengthFitsInt here is what they rely on.
    if (nSize <= 0 || !LengthFitsInt(nSize)) {
        return TraceStepFailed(pszFunction, pszSizeLabel, ERROR_INVALID_PARAMETER);
    }
    // Zero means pass, so callers can test the result inside an if.
    return 0;
}

// One field read from the container: the block it handed out, if any.
struct ReadField {
    // Filled directly by ReadFileInfo through its address. The destructor frees it with delete[].
    unsigned char* pbyData = nullptr;
    int nSize = 0;
    ~ReadField() { delete[] pbyData; }
    // A null block or a non-positive size both count as empty.
    size_t Size() const { return pbyData == nullptr || nSize <= 0 ? 0 : static_cast<size_t>(nSize); }
};

}  // namespace

// The algorithm, key spec and key type stay zero until InitKeyHandle sets them.
PublicKeyHandle::PublicKeyHandle(bool bIsToken) : m_bIsToken(bIsToken) {}

PublicKeyHandle::~PublicKeyHandle()
{
    // The held key is released before the bytes it was made from.
    Cipher::ReleaseHeldKey(m_pHeldKey);
    ReleaseObjectBytes(m_stPublicKey);
    ReleaseObjectBytes(m_stLabel);
    ReleaseObjectBytes(m_stCKID);
}

RESULT PublicKeyHandle::InitKeyHandle(uint32_t uType)
{
    // RSA accepts either a key spec or an algorithm ID, while SM2 is chosen only by algorithm ID.
    // For example, AT_SIGNATURE gives CALG_RSA_SIGN, AT_SIGNATURE and RSA. An unsupported value
    // leaves all three members as they were.
    switch (uType) {
    case AT_KEYEXCHANGE:
    case CALG_RSA_KEYX:
        m_uAlgID = CALG_RSA_KEYX;
        m_uKeySpec = AT_KEYEXCHANGE;
        m_nKeyType = KEY_TYPE_RSA;
        return 0;
    case AT_SIGNATURE:
    case CALG_RSA_SIGN:
        m_uAlgID = CALG_RSA_SIGN;
        m_uKeySpec = AT_SIGNATURE;
        m_nKeyType = KEY_TYPE_RSA;
        return 0;
    case CALG_SM2_SIGN:
        m_uAlgID = CALG_SM2_SIGN;
        m_uKeySpec = AT_SIGNATURE;
        m_nKeyType = KEY_TYPE_SM2;
        return 0;
    case CALG_SM2_KEYX:
        m_uAlgID = CALG_SM2_KEYX;
        m_uKeySpec = AT_KEYEXCHANGE;
        m_nKeyType = KEY_TYPE_SM2;
        return 0;
    default:
        return TraceStepFailed("PublicKeyHandle::InitKeyHandle", "Unsupported algorithm", ERROR_NOT_SUPPORTED);
    }
}

bool PublicKeyHandle::IsRSAKey() const
{
    // Matches CALG_RSA_KEYX and any ID that differs from it only in bit 0x8000.
    return (m_uAlgID | 0x8000) == CALG_RSA_KEYX;
}

RESULT PublicKeyHandle::SetData(const uint8_t* pbyPublicKey, long nPublicKeySize)
{
    static const char* const kFn = "PublicKeyHandle::SetData";
    // A null or empty key is refused here, while SetLabel and SetCKID pass no such check.
    if (RESULT ulResult = CheckInput(kFn, "Check pbyPublicKey", "Check nPublicKeySize", pbyPublicKey, nPublicKeySize)) {
        return ulResult;
    }
    return ReplaceObjectBytes(kFn, m_stPublicKey, pbyPublicKey, nPublicKeySize);
}

RESULT PublicKeyHandle::GetData(uint8_t** ppbyPublicKey, int* pnPublicKeySize)
{
    return HandOutObjectBytes("PublicKeyHandle::GetData", "Check m_stPublicKey", m_stPublicKey, ppbyPublicKey,
                              pnPublicKeySize);
}

bool PublicKeyHandle::bIsValid() const
{
    // Tests only for presence. The bytes are not parsed.
    return m_stPublicKey.pbData != nullptr && m_stPublicKey.cbData != 0;
}

RESULT PublicKeyHandle::SetLabel(const uint8_t* pbyLabel, long nLabelSize)
{
    return ReplaceObjectBytes("PublicKeyHandle::SetLabel", m_stLabel, pbyLabel, nLabelSize);
}

RESULT PublicKeyHandle::SetCKID(const uint8_t* pbyCKID, long nCKIDSize)
{
    return ReplaceObjectBytes("PublicKeyHandle::SetCKID", m_stCKID, pbyCKID, nCKIDSize);
}

// The cache is checked against the key's bytes, not its pointer, so a key replaced through SetData
// with different bytes fails the size or memcmp test and is decoded again.
RESULT PublicKeyHandle::HeldKey(const char* pszFunction, const CipherHeldKey** ppKey)
{
    const uint8_t* pbyKey = m_stPublicKey.pbData;
    const size_t nKeySize = m_stPublicKey.cbData;
    if (m_pHeldKey != nullptr && pbyKey != nullptr && m_vtrHeldKeyBytes.size() == nKeySize &&
        memcmp(m_vtrHeldKeyBytes.data(), pbyKey, nKeySize) == 0) {
        *ppKey = m_pHeldKey;
        return 0;
    }
    // The old key is dropped before decoding, so a failed decode leaves no key and an empty byte
    // copy, and the next call tries again.
    Cipher::ReleaseHeldKey(m_pHeldKey);
    m_pHeldKey = nullptr;
    m_vtrHeldKeyBytes.clear();
    CipherHeldKey* pKey = nullptr;
    // Any type other than RSA is decoded as SM2. The SM2 path in VerifyDigest has already checked
    // the 64-byte length by then.
    const RESULT ulResult =
        m_nKeyType == KEY_TYPE_RSA
            ? Cipher::HoldRSAPublicKey(pbyKey, static_cast<int>(nKeySize), &pKey)
            : Cipher::HoldSM2PublicKey(pbyKey, static_cast<int>(nKeySize), &pKey);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "Hold public key", ulResult);
    }
    m_pHeldKey = pKey;
    // The bytes are recorded only after a successful decode, pairing the cache with what it was
    // made from.
    m_vtrHeldKeyBytes.assign(pbyKey, pbyKey + nKeySize);
    *ppKey = m_pHeldKey;
    return 0;
}

RESULT PublicKeyHandle::VerifyDigest(const char* pszFunction, uint32_t uAlgID, const uint8_t* pbyHashData,
                                     int nHashSize, const uint8_t* pbySignature, long nSignatureSize)
{
    // Callers have range-checked nSignatureSize, so the int casts below keep its value.
    if (m_nKeyType == KEY_TYPE_RSA) {
        // SM3 has no PKCS#1 DigestInfo.
        if (uAlgID == CALG_SM3) {
            return TraceStepFailed(pszFunction, "Check digest algorithm for RSA", NTE_BAD_ALGID);
        }
        const CipherHeldKey* pKey = nullptr;
        RESULT ulResult = HeldKey(pszFunction, &pKey);
        if (ulResult == 0) {
            ulResult = Cipher::RSAVerifySignature(pKey, uAlgID, pbyHashData, nHashSize, pbySignature,
                                                  static_cast<int>(nSignatureSize));
        }
        return TraceStepCheck(pszFunction, "Cipher::RSAVerifySignature", ulResult == 0, ulResult);
    }
    // X and Y are read as 32 bytes each.
    if (m_stPublicKey.pbData == nullptr || m_stPublicKey.cbData != kSm2PublicKeySize) {
        return TraceStepFailed(pszFunction, "Check pKeyPair public key length", NTE_BAD_KEY);
    }
    uint8_t abyRawSignature[SM2_RAW_SIGNATURE_SIZE];
    // Either accepted signature form is rewritten into the fixed-size r || s buffer. Any other
    // input is reported as a bad signature.
    if (!Sm2SignatureToRaw(pbySignature, static_cast<size_t>(nSignatureSize), abyRawSignature)) {
        return TraceStepFailed(pszFunction, "Check signature form", NTE_BAD_SIGNATURE);
    }
    const CipherHeldKey* pKey = nullptr;
    // A point that is not on the curve verifies nothing.
    RESULT ulResult = HeldKey(pszFunction, &pKey) != 0 ? NTE_BAD_SIGNATURE : 0;
    if (ulResult == 0) {
        // The raw buffer always has SM2_RAW_SIGNATURE_SIZE bytes, whatever form came in.
        ulResult = Cipher::SM2VerifySignature(pKey, pbyHashData, nHashSize, abyRawSignature,
                                              static_cast<int>(SM2_RAW_SIGNATURE_SIZE));
    }
    return TraceStepCheck(pszFunction, "Cipher::SM2VerifySignature", ulResult == 0, ulResult);
}

RESULT PublicKeyHandle::VerifyData(uint32_t uAlgID, const uint8_t* pbyHashData, long nHashSize,
                                   const uint8_t* pbySignature, long nSignatureSize)
{
    static const char* const kFn = "PublicKeyHandle::VerifyData";
    // The key type is checked first, so a handle never passed to InitKeyHandle fails with
    // NTE_BAD_ALGID before its inputs are looked at. The hash length is not compared with uAlgID
    // here.
    if (m_nKeyType != KEY_TYPE_RSA && m_nKeyType != KEY_TYPE_SM2) {
        return TraceStepFailed(kFn, "GetKeySetAlgorithm", NTE_BAD_ALGID);
    }
    if (RESULT ulResult = CheckInput(kFn, "Check pbyHashData", "Check nHashSize", pbyHashData, nHashSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckInput(kFn, "Check pbySignature", "Check nSignatureSize", pbySignature, nSignatureSize)) {
        return ulResult;
    }
    return VerifyDigest(kFn, uAlgID, pbyHashData, static_cast<int>(nHashSize), pbySignature, nSignatureSize);
}

RESULT PublicKeyHandle::VerifyHash(uint32_t uAlgID, const uint8_t* pbyData, long nDataSize,
                                   const uint8_t* pbySignature, long nSignatureSize, bool bUseZ)
{
    static const char* const kFn = "PublicKeyHandle::VerifyHash";
    if (m_nKeyType != KEY_TYPE_RSA && m_nKeyType != KEY_TYPE_SM2) {
        return TraceStepFailed(kFn, "GetKeySetAlgorithm", NTE_BAD_ALGID);
    }
    if (RESULT ulResult = CheckInput(kFn, "Check pbyData", "Check nDataSize", pbyData, nDataSize)) {
        return ulResult;
    }
    if (RESULT ulResult = CheckInput(kFn, "Check pbySignature", "Check nSignatureSize", pbySignature, nSignatureSize)) {
        return ulResult;
    }
    // RSA keys refuse SM3 and Z before any hashing starts.
    if (m_nKeyType == KEY_TYPE_RSA && (uAlgID == CALG_SM3 || bUseZ)) {
        return TraceStepFailed(kFn, "Check digest algorithm for RSA", NTE_BAD_ALGID);
    }
    HashHandle hash;
    RESULT ulResult = 0;
    // For an SM2 key with bUseZ and an algorithm other than SM3, control takes the else branch,
    // and the data is digested without Z.
    if (uAlgID == CALG_SM3 && bUseZ) {
        // Z is computed from X and Y, 32 bytes each.
        if (m_stPublicKey.pbData == nullptr || m_stPublicKey.cbData != kSm2PublicKeySize) {
            return TraceStepFailed(kFn, "Check pKeyPair public key length", NTE_BAD_KEY);
        }
        // X starts at the key's first byte and Y 32 bytes later.
        ulResult = hash.Init(uAlgID, m_stPublicKey.pbData, m_stPublicKey.pbData + kSm2CoordinateSize, true);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "Hash init(SM3 Z)", ulResult);
        }
    } else {
        ulResult = hash.Init(uAlgID);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "Hash init", ulResult);
        }
    }
    ulResult = hash.Update(pbyData, nDataSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Hash Update", ulResult);
    }
    ulResult = hash.Final();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Hash Final", ulResult);
    }
    // Final fills m_pbyHashData and nHashLen. hash is a local and lives until this call returns.
    return VerifyDigest(kFn, uAlgID, hash.m_pbyHashData, hash.nHashLen, pbySignature, nSignatureSize);
}

RESULT PublicKeyHandle::AsymEncrypt(const uint8_t* pbyPlainData, long nPlainDataSize, uint8_t** ppbyEncryptedData,
                                    int* pnEncryptedDataSize)
{
    static const char* const kFn = "PublicKeyHandle::AsymEncrypt";
    // Outputs are checked before the size, and the size before the algorithm.
    if (pbyPlainData == nullptr) {
        return TraceStepFailed(kFn, "Check pbyPlainData", ERROR_INVALID_PARAMETER);
    }
    if (ppbyEncryptedData == nullptr || pnEncryptedDataSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyEncryptedData", ERROR_INVALID_PARAMETER);
    }
    if (nPlainDataSize <= 0 || !LengthFitsInt(nPlainDataSize)) {
        return TraceStepFailed(kFn, "Check nPlainDataSize", ERROR_INVALID_PARAMETER);
    }
    // A signing key is refused even when its key bytes would encrypt.
    if (m_uAlgID != CALG_RSA_KEYX && m_uAlgID != CALG_SM2_KEYX) {
        return TraceStepFailed(kFn, "Check the algid is KEY_EXCHANGE", NTE_BAD_ALGID);
    }
    uint8_t* pbyEncrypted = nullptr;
    int nEncryptedSize = 0;
    if (m_uAlgID == CALG_RSA_KEYX) {
        // PKCS#1 v1.5 block type 2, what the private key's decryption strips.
        const RESULT ulResult = Cipher::RSAEncrypt(m_stPublicKey.pbData, static_cast<int>(m_stPublicKey.cbData),
                                                   pbyPlainData, static_cast<int>(nPlainDataSize), &pbyEncrypted,
                                                   &nEncryptedSize, 1);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "Cipher::RSAEncrypt", ulResult);
        }
    } else {
        // SM2 passes X and Y as two 32-byte halves of the stored key.
        if (m_stPublicKey.pbData == nullptr || m_stPublicKey.cbData != kSm2PublicKeySize) {
            return TraceStepFailed(kFn, "Check pKeyPair public key length", NTE_BAD_KEY);
        }
        const RESULT ulResult =
            Cipher::SM2Encrypt(pbyPlainData, static_cast<int>(nPlainDataSize), m_stPublicKey.pbData,
                               kSm2CoordinateSize, m_stPublicKey.pbData + kSm2CoordinateSize, kSm2CoordinateSize,
                               &pbyEncrypted, &nEncryptedSize);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "Cipher::SM2Encrypt", ulResult);
        }
    }
    *ppbyEncryptedData = pbyEncrypted;
    *pnEncryptedDataSize = nEncryptedSize;
    return 0;
}

RESULT PublicKeyHandle::GetRSAPublicKeyModulus(uint8_t** ppbyModulus, int* pnModulusSize)
{
    static const char* const kFn = "PublicKeyHandle::GetRSAPublicKeyModulus";
    // Refused for SM2 keys before the key bytes are parsed.
    if (!IsRSAKey()) {
        return TraceStepFailed(kFn, "Check key algorithm", NTE_BAD_KEY);
    }
    const RESULT ulResult = Cipher::GetRSAPublicKeyParameter(m_stPublicKey.pbData, static_cast<int>(m_stPublicKey.cbData),
                                                             1, ppbyModulus, pnModulusSize);
    return TraceStepCheck(kFn, "Cipher::GetRSAPublicKeyParameter", ulResult == 0, ulResult);
}

RESULT PublicKeyHandle::GetRSAPublicExponent(uint8_t** ppbyExponent, int* pnExponentSize)
{
    static const char* const kFn = "PublicKeyHandle::GetRSAPublicExponent";
    if (!IsRSAKey()) {
        return TraceStepFailed(kFn, "Check key algorithm", NTE_BAD_KEY);
    }
    const RESULT ulResult = Cipher::GetRSAPublicKeyParameter(m_stPublicKey.pbData, static_cast<int>(m_stPublicKey.cbData),
                                                             2, ppbyExponent, pnExponentSize);
    return TraceStepCheck(kFn, "Cipher::GetRSAPublicKeyParameter", ulResult == 0, ulResult);
}

// Static, so it touches no member. With bLittleEndian, modulus bytes 01 02 03 become 03 02 01. The
// exponent's four bytes are reversed too, so 0x01000100 becomes 0x00010001 on any host.
RESULT PublicKeyHandle::ConstructRSAPublicKey(const uint8_t* pbyModulus, long nModulusSize, uint32_t uPublicExponent,
                                              uint8_t** ppbyPublicKey, int* pnPublicKeySize, bool bLittleEndian)
{
    static const char* const kFn = "PublicKeyHandle::ConstructRSAPublicKey";
    if (RESULT ulResult = CheckInput(kFn, "Check pbyModulus", "Check nModulusSize", pbyModulus, nModulusSize)) {
        return ulResult;
    }
    if (ppbyPublicKey == nullptr || pnPublicKeySize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyPublicKey", ERROR_INVALID_PARAMETER);
    }
    std::unique_ptr<uint8_t[]> pbyReversed;
    if (bLittleEndian) {
        // A copy is turned round: the caller's modulus stays as given.
        pbyReversed.reset(NewByteCopy(pbyModulus, static_cast<size_t>(nModulusSize)));
        if (!pbyReversed) {
            return TraceStepFailed(kFn, "New buffer", E_FAIL);
        }
        SwapByteOrder(pbyReversed.get(), static_cast<int>(nModulusSize));
        uint8_t abyExponent[sizeof(uPublicExponent)];
        memcpy(abyExponent, &uPublicExponent, sizeof(abyExponent));
        SwapByteOrder(abyExponent, static_cast<int>(sizeof(abyExponent)));
        memcpy(&uPublicExponent, abyExponent, sizeof(abyExponent));
        pbyModulus = pbyReversed.get();
    }
    const RESULT ulResult =
        Cipher::ConstructRSAPublicKeyData(pbyModulus, static_cast<int>(nModulusSize),
                                          static_cast<int>(uPublicExponent), ppbyPublicKey, pnPublicKeySize);
    return TraceStepCheck(kFn, "Cipher::ConstructRSAPublicKeyData", ulResult == 0, ulResult);
}

RESULT PublicKeyHandle::SynToContainer()
{
    static const char* const kFn = "PublicKeyHandle::SynToContainer";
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
    // The container keeps the label as text: a zero byte would cut it.
    if (m_stLabel.cbData != 0 && memchr(m_stLabel.pbData, 0, m_stLabel.cbData) != nullptr) {
        return TraceStepFailed(kFn, "Check label has no zero byte", ERROR_INVALID_PARAMETER);
    }
    // All validation is done before the rollback begins, so a rejected object writes nothing. The
    // size check makes the int casts in aFields exact.
    if (m_stLabel.cbData > INT32_MAX || m_stCKID.cbData > INT32_MAX || m_stPublicKey.cbData > INT32_MAX) {
        return TraceStepFailed(kFn, "Check field size", ERROR_INVALID_PARAMETER);
    }
    ContainerRollback rollback(*m_pContainer);
    RESULT ulResult = rollback.Begin();
    if (ulResult != 0) {
        return ulResult;
    }
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    // Only the low 32 bits are stored, so SynToKey reads back the high half as zero.
    const uint32_t uFlags = static_cast<uint32_t>(m_ulFlags);
    const struct {
        const uint8_t* pbyData;
        int nSize;
        int nType;
        const char* pszLabel;
    } aFields[] = {
        {reinterpret_cast<const uint8_t*>(&uFlags), 4, KEYINFOID_PUBLICKEY_FLAG, "WriteKeyInfo(PublicKey Flag)"},
        {BytesOrNull(m_stLabel), static_cast<int>(m_stLabel.cbData), KEYINFOID_PUBLICKEY_LABEL,
         "WriteKeyInfo(PublicKey Label)"},
        {BytesOrNull(m_stCKID), static_cast<int>(m_stCKID.cbData), KEYINFOID_PUBLICKEY_CKID,
         "WriteKeyInfo(PublicKey CKID)"},
        {BytesOrNull(m_stPublicKey), static_cast<int>(m_stPublicKey.cbData), KEYINFOID_PUBLICKEY,
         "WriteKeyInfo(PublicKey Value)"},
    };
    // The table's order is the write order, and the public key comes last.
    for (const auto& stField : aFields) {
        // Only the last write saves, and with it all the ones before.
        const bool bFlush = stField.nType == KEYINFOID_PUBLICKEY;
        ulResult = m_pContainer->WriteFileInfo(nKeySpec, stField.pbyData, stField.nSize, stField.nType, bFlush);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, stField.pszLabel, ulResult);
        }
    }
    // Reached only when every write, including the flushing one, succeeded.
    rollback.Commit();
    TraceStepSuccess(kFn, "WriteKeyInfo(PublicKey Value)");
    return 0;
}

// Ownership of each block stays in a ReadField until the end. New blobs are built from copies, so
// every early return leaves all members as they were. IsRSAKey reads m_uAlgID, so InitKeyHandle
// must already have run.
RESULT PublicKeyHandle::SynToKey()
{
    static const char* const kFn = "PublicKeyHandle::SynToKey";
    if (m_pContainer == nullptr) {
        return TraceStepFailed(kFn, "Check m_pContainer", E_FAIL);
    }
    if (m_uKeySpec != AT_SIGNATURE && m_uKeySpec != AT_KEYEXCHANGE) {
        return TraceStepFailed(kFn, "Check key spec", NTE_BAD_TYPE);
    }
    const int nKeySpec = static_cast<int>(m_uKeySpec);
    ReadField stFlag;
    ReadField stLabel;
    ReadField stCKID;
    ReadField stPublicKey;
    RESULT ulResult = m_pContainer->ReadFileInfo(nKeySpec, &stFlag.pbyData, &stFlag.nSize, KEYINFOID_PUBLICKEY_FLAG);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo(PublicKey Flag)", ulResult);
    }
    // For example, the 4-byte word SynToContainer writes passes, while 9 bytes fail.
    if (stFlag.Size() > sizeof(uint64_t)) {
        return TraceStepFailed(kFn, "Check ReadFileInfo(PublicKey Flag) size", E_FAIL);
    }
    ulResult = m_pContainer->ReadFileInfo(nKeySpec, &stLabel.pbyData, &stLabel.nSize, KEYINFOID_PUBLICKEY_LABEL);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo(PublicKey Label)", ulResult);
    }
    ulResult = m_pContainer->ReadFileInfo(nKeySpec, &stCKID.pbyData, &stCKID.nSize, KEYINFOID_PUBLICKEY_CKID);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo(PublicKey CKID)", ulResult);
    }
    ulResult = m_pContainer->ReadFileInfo(nKeySpec, &stPublicKey.pbyData, &stPublicKey.nSize, KEYINFOID_PUBLICKEY);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileInfo(PublicKey Value)", ulResult);
    }
    // Label and CKA_ID are optional; the key is not.
    if (stPublicKey.Size() == 0) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    // SM2 keys keep 256. RSA replaces it with the modulus length read from the key bytes.
    int nModulusBits = kSm2KeyBits;
    if (IsRSAKey()) {
        int nModulusSize = 0;
        ulResult = Cipher::GetRSAPublicKeyLength(stPublicKey.pbyData, stPublicKey.nSize, &nModulusSize);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "Cipher::GetRSAPublicKeyLength", ulResult);
        }
        // Bytes to bits: a 256-byte modulus gives 2048.
        nModulusBits = nModulusSize * 8;
    }

    // The label comes as text with its terminator.
    size_t nLabelSize = stLabel.Size();
    // One trailing zero is dropped, so "abc\0" of size 4 becomes 3. A label stored without a
    // terminator is kept whole.
    if (nLabelSize != 0 && stLabel.pbyData[nLabelSize - 1] == 0) {
        --nLabelSize;
    }
    // Temporaries, so a failure part way leaves the old members in place.
    _CRYPTOAPI_BLOB stNewLabel = {0, nullptr};
    _CRYPTOAPI_BLOB stNewCKID = {0, nullptr};
    _CRYPTOAPI_BLOB stNewPublicKey = {0, nullptr};
    ulResult = ReplaceObjectBytes(kFn, stNewLabel, stLabel.pbyData, static_cast<long>(nLabelSize));
    if (ulResult == 0) {
        ulResult = ReplaceObjectBytes(kFn, stNewCKID, stCKID.pbyData, static_cast<long>(stCKID.Size()));
    }
    if (ulResult == 0) {
        ulResult = ReplaceObjectBytes(kFn, stNewPublicKey, stPublicKey.pbyData, static_cast<long>(stPublicKey.Size()));
    }
    if (ulResult != 0) {
        // Blobs never filled are still {0, nullptr} when released.
        ReleaseObjectBytes(stNewLabel);
        ReleaseObjectBytes(stNewCKID);
        ReleaseObjectBytes(stNewPublicKey);
        return ulResult;
    }
    uint64_t ulFlags = 0;
    // With no flag field the word becomes 0.
    if (stFlag.Size() != 0) {
        memcpy(&ulFlags, stFlag.pbyData, stFlag.Size());
    }
    m_ulFlags = ulFlags;
    m_nModulusBits = nModulusBits;
    // The old blocks are freed only once all three new ones exist.
    ReleaseObjectBytes(m_stLabel);
    ReleaseObjectBytes(m_stCKID);
    ReleaseObjectBytes(m_stPublicKey);
    m_stLabel = stNewLabel;
    m_stCKID = stNewCKID;
    m_stPublicKey = stNewPublicKey;
    TraceStepSuccess(kFn, "ReadFileInfo(PublicKey Value)");
    return 0;
}
