// Creation of the objects of key containers: certificates, public keys and
// private keys.  Each reads and checks its whole template and builds the
// value first; then, under one container rollback, checks the slot, builds
// the new object and writes the item's fields, the last write saving a
// token container.  Only then does the object table change.
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/CertificateHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/token/CreateSlot.h"
#include "core/token/CreateTemplate.h"
#include "core/token/EntryObjects.h"
#include "core/token/PublicExponent.h"
#include "core/token/TemplateReaders.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenHandle.h"
#include "core/token/VendorDefines.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// The only RSA private-key size accepted. It is checked against the template's bits attribute,
// checked again against the built public key's modulus length (128 bytes * 8 = 1024), and recorded
// as the new private key object's modulus bits.
constexpr CK_ULONG kTemplateKeyBits = 1024;
// Length of the stored SM2 public value: X then Y, each kSm2PublicValueLen / 2 = 32 bytes copied
// from the template.
constexpr int kSm2PublicValueLen = 64;
// Longest public exponent, in bytes, that a private-key template may carry; a 9-byte exponent
// fails with CKR_ATTRIBUTE_VALUE_INVALID before any key data is built.
constexpr CK_ULONG kMaxExponentLen = 8;

// The container's stored item (a copy); null when there is none.
std::unique_ptr<unsigned char[]> StoredItem(Container& container, int nKeySpec, int nType, int* pnSize)
{
    unsigned char* pbyItem = nullptr;
    int nSize = 0;
    // A failed read, a null buffer and a non-positive size all count as absent and yield null with
    // size 0. Whatever buffer the read returned is freed here, because only a success hands it on.
    if (container.ReadFileInfo(nKeySpec, &pbyItem, &nSize, nType) != 0 || pbyItem == nullptr || nSize <= 0) {
        delete[] pbyItem;
        *pnSize = 0;
        return nullptr;
    }
    *pnSize = nSize;
    // Ownership of the read buffer passes to the caller and is released with delete[].
    return std::unique_ptr<unsigned char[]>(pbyItem);
}

bool SameBytes(const unsigned char* pbyA, int nA, const unsigned char* pbyB, int nB)
{
    // Sizes are compared first, so memcmp never reads past the shorter buffer. Two zero-length
    // buffers compare equal.
    return nA == nB && memcmp(pbyA, pbyB, static_cast<size_t>(nA)) == 0;
}

// An empty container, or one without algorithm yet, adopts the key's; any
// other must already have it.  Inside the caller's rollback.
RESULT TakeAlgorithm(const char* pszFunction, Container& container, uint64_t uAlgorithm, const char* pszLabel,
                     RESULT ulMismatch)
{
    // A zero algorithm or an empty container takes the key's algorithm. In an empty container this
    // overwrites whatever algorithm was there, so an empty container typed SM2 that gets an RSA
    // key becomes RSA.
    if (container.m_uAlgrithm == 0 || container.IsEmptyContainer()) {
        container.m_uAlgrithm = uAlgorithm;
        return 0;
    }
    // Any other container keeps its algorithm, and a different key algorithm fails with
    // ulMismatch. Both callers pass CKR_ATTRIBUTE_TYPE_INVALID.
    return TraceStepCheck(pszFunction, pszLabel, container.m_uAlgrithm == uAlgorithm, ulMismatch);
}

// Label and CKA_ID of the template onto a new object; absent ones keep
// what the container stores.
template <class T>
RESULT ApplyNames(T& object, const _createTemplate& stTemplate)
{
    RESULT ulResult = 0;
    if (stTemplate.pLabel != nullptr) {
        // The label is set before CKA_ID. When the label fails, CKA_ID is left untouched and the
        // label's result is returned.
        ulResult = object.SetLabel(CreateBytes(stTemplate.pLabel), CreateLength(stTemplate.pLabel));
    }
    if (ulResult == 0 && stTemplate.pID != nullptr) {
        ulResult = object.SetCKID(CreateBytes(stTemplate.pID), CreateLength(stTemplate.pID));
    }
    return ulResult;
}

// The slot's object of class T as its container builds it now.
template <class T>
RESULT GetSlotObject(const char* kFn, const _createSlot& stSlot, std::unique_ptr<T>& pObject)
{
    Container& container = *stSlot.pContainer;
    T* pBuilt = nullptr;
    RESULT ulResult = 0;
    const char* pszLabel = nullptr;
    // The branch is chosen at compile time from T. Any class that is neither a certificate nor a
    // public key reaches the private-key builder, so T must be one of the three handle classes.
    if constexpr (std::is_same_v<T, CertificateHandle>) {
        ulResult = container.GetCertHandle(stSlot.nKeySpec, stSlot.bIsToken, &pBuilt);
        pszLabel = "GetCertHandle";
    } else if constexpr (std::is_same_v<T, PublicKeyHandle>) {
        ulResult = container.GetPubKeyHandle(stSlot.nKeySpec, stSlot.bIsToken, &pBuilt);
        pszLabel = "GetPubKeyHandle";
    } else {
        ulResult = container.GetPriKeyHandle(stSlot.nKeySpec, stSlot.bIsToken, &pBuilt);
        pszLabel = "GetPriKeyHandle";
    }
    // pObject takes whatever the builder produced, even on failure, so a partly built object is
    // freed by the caller's unique_ptr.
    pObject.reset(pBuilt);
    if (ulResult != 0) {
        // Every builder failure is reported as ERROR_FILE_NOT_FOUND, whatever code the builder
        // returned.
        return TraceStepFailed(kFn, pszLabel, ERROR_FILE_NOT_FOUND);
    }
    return 0;
}

// A slot holds the halves of one key pair: a public key stored there must
// be pbyPublic.  *pbStored: the slot stores one.
RESULT CheckStoredPublic(const char* kFn, const _createSlot& stSlot, const unsigned char* pbyPublic,
                         int nPublicSize, const char* pszLabel, bool* pbStored)
{
    int nStoredSize = 0;
    // A slot with no stored public key passes. A stored one whose length or bytes differ fails
    // with CKR_TEMPLATE_INCONSISTENT before anything is written. FillPrivateKey uses *pbStored to
    // decide whether it must write the public half itself.
    std::unique_ptr<unsigned char[]> pbyStored =
        StoredItem(*stSlot.pContainer, stSlot.nKeySpec, KEYINFOID_PUBLICKEY, &nStoredSize);
    if (pbyStored && !SameBytes(pbyStored.get(), nStoredSize, pbyPublic, nPublicSize)) {
        return TraceStepFailed(kFn, pszLabel, CKR_TEMPLATE_INCONSISTENT);
    }
    *pbStored = pbyStored != nullptr;
    return 0;
}

// The slot's new key object: the stored value replaced by pbyValue, the
// template's names and flags.
template <class T>
RESULT BuildKeyObject(const char* kFn, const _createSlot& stSlot, const _createTemplate& stTemplate,
                      const unsigned char* pbyValue, int nValueSize, int nBits, std::unique_ptr<T>& pKey)
{
    RESULT ulResult = GetSlotObject(kFn, stSlot, pKey);
    if (ulResult != 0) {
        return ulResult;
    }
    // The object is first built from what the container stores and then gets the new value. Label
    // and CKA_ID follow, so names the template lacks keep the stored ones.
    ulResult = pKey->SetData(pbyValue, nValueSize);
    if (ulResult == 0) {
        ulResult = ApplyNames(*pKey, stTemplate);
    }
    if (ulResult != 0) {
        // A failure of the value or of the names is reported as CKR_FUNCTION_FAILED.
        return TraceStepFailed(kFn, "SetData", CKR_FUNCTION_FAILED);
    }
    // Flags, bits and the token flag come from the template and the slot, not from the stored
    // object. They are set only after the value and the names succeed.
    pKey->m_ulFlags = stTemplate.ulFlags;
    pKey->m_nModulusBits = nBits;
    pKey->m_bIsToken = stSlot.bIsToken;
    return 0;
}

// ---- certificate --------------------------------------------------------

RESULT FillCertificate(const char* kFn, const _createSlot& stSlot, const _createTemplate& stTemplate,
                       std::unique_ptr<CertificateHandle>& pCert)
{
    Container& container = *stSlot.pContainer;
    // A certificate enters only next to the public key it carries.
    if (container.m_uAlgrithm != KEY_TYPE_RSA && container.m_uAlgrithm != KEY_TYPE_SM2) {
        // Any other algorithm fails here before the slot object is built, including zero, which a
        // container with no key yet holds.
        return TraceStepFailed(kFn, "SetData", CKR_FUNCTION_FAILED);
    }
    RESULT ulResult = GetSlotObject(kFn, stSlot, pCert);
    if (ulResult != 0) {
        return ulResult;
    }
    pCert->m_ulFlags = stTemplate.ulFlags;
    // Flags and names are applied to the object before the rollback begins. A failure here changes
    // only the object, which the caller then discards.
    if (ApplyNames(*pCert, stTemplate) != 0) {
        return TraceStepFailed(kFn, "Set label and CKA_ID", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // Every return between Begin and Commit leaves the rollback uncommitted, so the container
    // writes below take effect only when all of them succeed.
    ContainerRollback stRollback(container);
    ulResult = stRollback.Begin();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ContainerRollback", ulResult);
    }
    // The import writes unsaved; the field writes below save it with them.
    pCert->m_bIsToken = false;
    ulResult = pCert->ImportCertificate(CreateBytes(stTemplate.pValue), CreateLength(stTemplate.pValue));
    // The token flag is restored right after the import, whether it failed or not, so the object
    // installed later reports the slot's real status.
    pCert->m_bIsToken = stSlot.bIsToken;
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "SetData", CKR_FUNCTION_FAILED);
    }
    // Item ids for the certificate's flag, label, CKA_ID and value, in the order WriteItemFields
    // takes them.
    static const _itemFields kFields = {KEYINFOID_CERTIFICATE_FLAG, KEYINFOID_CERTIFICATE_LABEL,
                                        KEYINFOID_CERTIFICATE_CKID, KEYINFOID_CERTIFICATE};
    // The value written is the certificate the handle holds after ImportCertificate, not the raw
    // template bytes.
    ulResult = WriteItemFields(kFn, container, stSlot, kFields, pCert->m_ulFlags, stTemplate,
                               pCert->m_stCertificate.pbData, static_cast<int>(pCert->m_stCertificate.cbData));
    if (ulResult != 0) {
        return ulResult;
    }
    // Commit is reached only after the final field write has succeeded.
    stRollback.Commit();
    return 0;
}

// ---- public key ---------------------------------------------------------

// The stored form of the template's key: X || Y, or RSAPublicKey DER.
RESULT BuildPublicValue(const char* kFn, CK_KEY_TYPE ulKeyType, const _createTemplate& stTemplate,
                        std::unique_ptr<unsigned char[]>& pbyValue, int* pnValueSize, int* pnBits)
{
    // For SM2 the value is X's 32 bytes followed by Y's, reported as 256 bits. Both coordinates
    // must be present.
    if (ulKeyType == CKK_SM2) {
        if (stTemplate.pSm2X == nullptr) {
            return TraceStepFailed(kFn, "Check SM2 X", CKR_TEMPLATE_INCOMPLETE);
        }
        if (stTemplate.pSm2Y == nullptr) {
            return TraceStepFailed(kFn, "Check SM2 Y", CKR_TEMPLATE_INCOMPLETE);
        }
        // nothrow new: an allocation failure becomes CKR_HOST_MEMORY instead of an exception.
        pbyValue.reset(new (std::nothrow) unsigned char[kSm2PublicValueLen]);
        if (!pbyValue) {
            return TraceStepFailed(kFn, "New public value", CKR_HOST_MEMORY);
        }
        // Exactly kSm2PublicValueLen / 2 bytes are copied from each coordinate's value.
        memcpy(pbyValue.get(), stTemplate.pSm2X->pValue, kSm2PublicValueLen / 2);
        memcpy(pbyValue.get() + kSm2PublicValueLen / 2, stTemplate.pSm2Y->pValue, kSm2PublicValueLen / 2);
        *pnValueSize = kSm2PublicValueLen;
        *pnBits = 256;
        return 0;
    }
    // RSA needs the exponent and then the modulus. If either is absent the call fails with
    // CKR_TEMPLATE_INCOMPLETE before anything is built.
    if (stTemplate.pPublicExponent == nullptr) {
        return TraceStepFailed(kFn, "Check pbyRSAPublicExponent and nRSAPublicExponentSize", CKR_TEMPLATE_INCOMPLETE);
    }
    if (stTemplate.pModulus == nullptr) {
        return TraceStepFailed(kFn, "Check pbyRSAModulus and nRSAModulusSize", CKR_TEMPLATE_INCOMPLETE);
    }
    // Big-endian, as PKCS#11 gives it: 00 01 00 01 is 65537.
    CK_ULONG ulExponent = 0;
    // The exponent's bytes are read into a number, which is then passed as an int to
    // ConstructRSAPublicKeyData to build the RSAPublicKey DER together with the modulus bytes.
    RESULT ulResult =
        ReadPublicExponent(stTemplate.pPublicExponent->pValue, stTemplate.pPublicExponent->ulValueLen, &ulExponent);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadPublicExponent", ulResult);
    }
    unsigned char* pbyDer = nullptr;
    int nDerSize = 0;
    ulResult = Cipher::ConstructRSAPublicKeyData(CreateBytes(stTemplate.pModulus), CreateLength(stTemplate.pModulus),
                                                 static_cast<int>(ulExponent), &pbyDer, &nDerSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ConstructRSAPublicKeyData", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // pbyValue owns the DER before the length check, so a failure there still frees it.
    pbyValue.reset(pbyDer);
    int nModulusSize = 0;
    // Bits come from the modulus length in the built DER, which is given in bytes: a 256-byte
    // modulus yields 2048.
    ulResult = Cipher::GetRSAPublicKeyLength(pbyDer, nDerSize, &nModulusSize);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetRSAPublicKeyLength", CKR_FUNCTION_FAILED);
    }
    *pnValueSize = nDerSize;
    *pnBits = nModulusSize * 8;
    return 0;
}

// Stores a public key in the slot under one rollback. The container adopts or checks the
// algorithm, any stored public key must equal this one, and then the object is built and its four
// fields are written. Only a successful final write commits.
RESULT FillPublicKey(const char* kFn, const _createSlot& stSlot, const _createTemplate& stTemplate,
                     uint64_t uAlgorithm, const unsigned char* pbyValue, int nValueSize, int nBits,
                     std::unique_ptr<PublicKeyHandle>& pKey)
{
    Container& container = *stSlot.pContainer;
    ContainerRollback stRollback(container);
    RESULT ulResult = stRollback.Begin();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ContainerRollback", ulResult);
    }
    // The label only names the failing check in the trace, RSA or SM2 according to uAlgorithm.
    ulResult = TakeAlgorithm(kFn, container, uAlgorithm,
                             uAlgorithm == KEY_TYPE_RSA ? "Check ulKeyType match container(RSA)"
                                                        : "Check ulKeyType match container(SM2)",
                             CKR_ATTRIBUTE_TYPE_INVALID);
    if (ulResult != 0) {
        return ulResult;
    }
    // Only the slot's own public key may be given again.
    bool bStored = false;
    ulResult =
        CheckStoredPublic(kFn, stSlot, pbyValue, nValueSize, "Check public key match key pair", &bStored);
    if (ulResult == 0) {
        // The object is built only after the stored public key has matched, so a mismatch leaves
        // pKey empty.
        ulResult = BuildKeyObject(kFn, stSlot, stTemplate, pbyValue, nValueSize, nBits, pKey);
    }
    if (ulResult != 0) {
        return ulResult;
    }
    static const _itemFields kFields = {KEYINFOID_PUBLICKEY_FLAG, KEYINFOID_PUBLICKEY_LABEL, KEYINFOID_PUBLICKEY_CKID,
                                        KEYINFOID_PUBLICKEY};
    // The value written is the same built form the object received: X || Y, or the RSAPublicKey
    // DER.
    ulResult = WriteItemFields(kFn, container, stSlot, kFields, pKey->m_ulFlags, stTemplate, pbyValue, nValueSize);
    if (ulResult != 0) {
        return ulResult;
    }
    stRollback.Commit();
    return 0;
}

// ---- private key --------------------------------------------------------

// The sealed private key and the public half of the template's parts,
// which must belong together.
RESULT BuildPrivateValue(const char* kFn, TokenHandle& token, const _createTemplate& stTemplate,
                         std::unique_ptr<unsigned char[]>& pbySealed, int* pnSealedSize,
                         std::unique_ptr<unsigned char[]>& pbyPublic, int* pnPublicSize)
{
    // Only the exponent's presence and length are checked here. The other parts go to
    // ConstructRSAPrivateKeyData as the template holds them, and any construction failure is
    // reported as CKR_ATTRIBUTE_VALUE_INVALID.
    if (stTemplate.pPublicExponent == nullptr) {
        return TraceStepFailed(kFn, "Check pbyPubKeyExponent", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    if (stTemplate.pPublicExponent->ulValueLen > kMaxExponentLen) {
        return TraceStepFailed(kFn, "Check nPubKeyExponentSize", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    const _createTemplate& t = stTemplate;
    unsigned char* pbyDer = nullptr;
    int nDerSize = 0;
    RESULT ulResult = Cipher::ConstructRSAPrivateKeyData(
        CreateBytes(t.pModulus), CreateLength(t.pModulus), CreateBytes(t.pPublicExponent),
        CreateLength(t.pPublicExponent), CreateBytes(t.pPrime1), CreateLength(t.pPrime1), CreateBytes(t.pPrime2),
        CreateLength(t.pPrime2), CreateBytes(t.pExponent1), CreateLength(t.pExponent1), CreateBytes(t.pExponent2),
        CreateLength(t.pExponent2), CreateBytes(t.pCoefficient), CreateLength(t.pCoefficient),
        CreateBytes(t.pPrivateExponent), CreateLength(t.pPrivateExponent), &pbyDer, &nDerSize);
    // The plaintext DER goes into a SecretBlock at once, so every return below releases it through
    // that block.
    SecretBlock stDer;
    stDer.Adopt(pbyDer, nDerSize);
    // A reported success that returns no buffer is treated as a failure.
    if (ulResult != 0 || stDer.Get() == nullptr) {
        return TraceStepFailed(kFn, "ConstructRSAPrivateKeyData", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // n = p * q, d inverts e, the CRT values fit: else the stored key
    // would sign wrongly.
    ulResult = Cipher::CheckRSAKeyPair(stDer.Get(), stDer.Size());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CheckRSAKeyPair", CKR_TEMPLATE_INCONSISTENT);
    }
    unsigned char* pbyPub = nullptr;
    int nPubSize = 0;
    // The public half is built from the same modulus and exponent bytes. It has the form
    // FillPrivateKey compares with, and stores in, the slot.
    ulResult = Cipher::ConstructRSAPublicKeyData(CreateBytes(t.pModulus), CreateLength(t.pModulus),
                                                 CreateBytes(t.pPublicExponent), CreateLength(t.pPublicExponent),
                                                 &pbyPub, &nPubSize);
    // pbyPublic owns the public DER before the result is checked, so the buffer is freed on every
    // path.
    pbyPublic.reset(pbyPub);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ConstructRSAPublicKeyData", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    int nModulusSize = 0;
    ulResult = Cipher::GetRSAPublicKeyLength(pbyPub, nPubSize, &nModulusSize);
    // The modulus byte length times 8 must equal 1024. A 128-byte modulus passes and a 256-byte
    // one fails, even if the template's bits attribute said 1024.
    if (ulResult != 0 || static_cast<CK_ULONG>(nModulusSize) * 8 != kTemplateKeyBits) {
        return TraceStepFailed(kFn, "Check is 1024", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    char* pszInfo = nullptr;
    // The token's info string is passed to EncryptPrivateKeyByPIN. It is held by a SecretText, so
    // every later return releases it.
    ulResult = token.GenerateInfo(&pszInfo);
    SecretText stInfo;
    stInfo.Adopt(pszInfo);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GenerateInfo", CKR_FUNCTION_FAILED);
    }
    uint8_t* pbySealedBlock = nullptr;
    int nSealedSize = 0;
    // Only the sealed block leaves this function; the plaintext DER stays inside stDer.
    ulResult = PrivateKeyHandle::EncryptPrivateKeyByPIN(stDer.Get(), stDer.Size(), &pbySealedBlock, &nSealedSize,
                                                        stInfo.Get());
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "EncryptPrivateKeyByPIN", CKR_FUNCTION_FAILED);
    }
    // The outputs are set only on success. After an earlier failure, pbyPublic may already hold
    // the public DER, which the caller's unique_ptr frees.
    pbySealed.reset(pbySealedBlock);
    *pnSealedSize = nSealedSize;
    *pnPublicSize = nPubSize;
    return 0;
}

// Stores a sealed RSA private key in the slot under one rollback. It first checks the algorithm,
// that the slot holds no private key yet and that any stored public key matches. It then builds
// the object, writes the public half when the slot lacked one, and writes the private fields last.
RESULT FillPrivateKey(const char* kFn, const _createSlot& stSlot, const _createTemplate& stTemplate,
                      const unsigned char* pbySealed, int nSealedSize, const unsigned char* pbyPublic,
                      int nPublicSize, std::unique_ptr<PrivateKeyHandle>& pKey, bool* pbWrotePublic)
{
    Container& container = *stSlot.pContainer;
    ContainerRollback stRollback(container);
    RESULT ulResult = stRollback.Begin();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ContainerRollback", ulResult);
    }
    // An RSA key never enters an SM2 container: it would be typed SM2.
    ulResult = TakeAlgorithm(kFn, container, KEY_TYPE_RSA, "Check ulKeyType match container(RSA)",
                             CKR_ATTRIBUTE_TYPE_INVALID);
    if (ulResult != 0) {
        return ulResult;
    }
    // When this check holds, the slot is refused with CKR_TEMPLATE_INCONSISTENT before anything is
    // written; the trace names it as an existing private key.
    if (container.bIsValid(3, stSlot.nKeySpec)) {
        return TraceStepFailed(kFn, "Check private key object exists", CKR_TEMPLATE_INCONSISTENT);
    }
    // RSAPublicKey DER is unique for (n, e): equal bytes, equal key.
    bool bStored = false;
    ulResult = CheckStoredPublic(kFn, stSlot, pbyPublic, nPublicSize, "Check private key match public key",
                                 &bStored);
    if (ulResult == 0) {
        // The object's value is the sealed block, never the plaintext, and its bits are fixed at
        // kTemplateKeyBits.
        ulResult = BuildKeyObject(kFn, stSlot, stTemplate, pbySealed, nSealedSize,
                                  static_cast<int>(kTemplateKeyBits), pKey);
    }
    if (ulResult != 0) {
        return ulResult;
    }
    // The slot then holds the key's public half too, under the same label
    // and CKA_ID: a public key given later must be this one, and a
    // certificate can follow.
    *pbWrotePublic = !bStored;
    // The public half is written only when the slot had none, so a matching stored public key and
    // its names stay as they were.
    if (*pbWrotePublic) {
        const struct {
            const CK_ATTRIBUTE* pAttribute;
            int nType;
        } aNames[] = {{stTemplate.pLabel, KEYINFOID_PUBLICKEY_LABEL}, {stTemplate.pID, KEYINFOID_PUBLICKEY_CKID}};
        // ulResult is still 0 from the checks above, so an absent label or CKA_ID is skipped
        // without failing. Each write passes false, like the unsaved import in FillCertificate.
        for (const auto& stName : aNames) {
            if (stName.pAttribute != nullptr) {
                ulResult = container.WriteFileInfo(stSlot.nKeySpec, CreateBytes(stName.pAttribute),
                                                   CreateLength(stName.pAttribute), stName.nType, false);
            }
            if (ulResult != 0) {
                return TraceStepFailed(kFn, "WriteKeyInfo(PublicKey names)", ulResult);
            }
        }
        // The public value is written after its names. A failure returns before Commit, so the
        // names written just before are covered by the same rollback.
        ulResult = container.WriteFileInfo(stSlot.nKeySpec, pbyPublic, nPublicSize, KEYINFOID_PUBLICKEY, false);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "WriteKeyInfo(PublicKey)", ulResult);
        }
    }
    static const _itemFields kFields = {KEYINFOID_PRIVATEKEY_FLAG, KEYINFOID_PRIVATEKEY_LABEL,
                                        KEYINFOID_PRIVATEKEY_CKID, KEYINFOID_PRIVATEKEY};
    // The private fields are written last, so the final save includes the public-half writes
    // above.
    ulResult = WriteItemFields(kFn, container, stSlot, kFields, pKey->m_ulFlags, stTemplate, pbySealed, nSealedSize);
    if (ulResult != 0) {
        return ulResult;
    }
    stRollback.Commit();
    return 0;
}

// ---- the three creations ------------------------------------------------

// The checks every creation here starts with: arguments, the template's key
// info (key spec, key type and bits where asked) and its class.
RESULT ReadKeyInfo(const char* kFn, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                   const CK_OBJECT_HANDLE* pulObjectHandleID, CK_OBJECT_CLASS ulWanted,
                   const char* pszClassLabel, CK_ULONG* pulSpec, CK_ULONG* pulKeyType = nullptr,
                   CK_ULONG* pulBits = nullptr)
{
    // Arguments are checked first and the template's key info second. The certificate creation
    // passes no key-type or bits pointer.
    RESULT ulResult = CheckCreateArguments(kFn, pTemplate, ulCount, pulObjectHandleID);
    if (ulResult != 0) {
        return ulResult;
    }
    CK_ULONG ulClass = 0;
    // The trace label names a different function from the one called; only the result code matters
    // to callers.
    ulResult = GetKeyInfoFromAttributeList(pTemplate, ulCount, &ulClass, pulSpec, pulKeyType, pulBits);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetContainerNameFromAttributeList", ulResult);
    }
    // A template of any other class fails with CKR_ATTRIBUTE_TYPE_INVALID.
    if (ulClass != ulWanted) {
        return TraceStepFailed(kFn, pszClassLabel, CKR_ATTRIBUTE_TYPE_INVALID);
    }
    return 0;
}

// The steps every creation here ends with once its value is built: the
// slot, the handle first (once the slot is written nothing may fail), the
// object filled by fill, and only then the table's member.  *pstSlot is
// the slot written.
template <class T, class FillFn>
RESULT CreateInSlot(const char* kFn, TokenHandle& token, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                    CK_OBJECT_CLASS ulClass, CK_ULONG ulSpec, uint64_t uNewAlgorithm, FillFn fill,
                    _createSlot* pstSlot, CK_OBJECT_HANDLE* pulObjectHandleID)
{
    _createSlot& stSlot = *pstSlot;
    // The slot is opened with the algorithm the new object needs; the certificate creation passes
    // 0.
    RESULT ulResult = OpenCreateSlot(kFn, token, pTemplate, ulCount, ulSpec, uNewAlgorithm, &stSlot);
    if (ulResult != 0) {
        return ulResult;
    }
    CK_OBJECT_HANDLE hObject = 0;
    // The handle is built from class, key spec and the entry's position plus one, before anything
    // is written.
    ulResult = token.ConstructObjectHandleID(ulClass, ulSpec, stSlot.ulPosition + 1, &hObject);
    std::unique_ptr<T> pObject;
    if (ulResult == 0) {
        // fill runs only when the handle was built, and it receives the open slot plus an empty
        // pointer to fill.
        ulResult = fill(stSlot, pObject);
    }
    if (ulResult != 0) {
        // A failure in either step hands the slot back through ReleaseCreateSlot. The output
        // handle is then left untouched and nothing is installed.
        ReleaseCreateSlot(token, stSlot);
        return ulResult;
    }
    *pulObjectHandleID = hObject;
    // Ownership of the filled object moves into the entry's member for T and this key spec. Only
    // now does the object table change.
    Install(Member<T>(token.m_vtrContainerObjectSet[stSlot.ulPosition], stSlot.nKeySpec), std::move(pObject));
    return 0;
}

}  // namespace

// Stores a certificate in a slot that already holds an RSA or SM2 key. Afterwards, when the
// import-certificate strategy is on and the container passes bIsValid, older containers with a
// matching subject may be removed.
RESULT TokenHandle::CreateCertificateObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                        CK_OBJECT_HANDLE* pulObjectHandleID)
{
    const char* const kFn = "TokenHandle::CreateCertificateObjectByAttributes";
    CK_ULONG ulSpec = 0;
    RESULT ulResult = ReadKeyInfo(kFn, pTemplate, ulCount, pulObjectHandleID, CKO_CERTIFICATE,
                                  "Check is CKO_CERTIFICATE", &ulSpec);
    if (ulResult != 0) {
        return ulResult;
    }
    _createTemplate stTemplate;
    // Certificates carry no key type, so 0 is passed.
    ulResult = ReadCreateTemplate(kFn, CKO_CERTIFICATE, 0, pTemplate, ulCount, &stTemplate);
    if (ulResult != 0) {
        return ulResult;
    }
    // A certificate with an empty value is refused before any slot is opened.
    if (CreateLength(stTemplate.pValue) == 0) {
        return TraceStepFailed(kFn, "Check pbyCertificate and nCertificateSize", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    _createSlot stSlot;
    // Algorithm 0: a certificate brings no algorithm of its own, and FillCertificate requires the
    // container to already have one.
    ulResult = CreateInSlot<CertificateHandle>(
        kFn, *this, pTemplate, ulCount, CKO_CERTIFICATE, ulSpec, 0,
        [&](const _createSlot& stOpen, std::unique_ptr<CertificateHandle>& pCert) {
            return FillCertificate(kFn, stOpen, stTemplate, pCert);
        },
        &stSlot, pulObjectHandleID);
    if (ulResult != 0) {
        return ulResult;
    }
    int nKind = 0;
    // The strategy is read only after the certificate is stored; a value of 0 turns clearing off.
    const int nStrategy = TokenGlobalData::GetImportCertStrategy();
    // bIsValid(&nKind) on the filled container decides whether clearing runs. It also yields
    // nKind, which picks the key spec of the certificate to compare: 1 means the signature spec,
    // anything else key exchange.
    if (nStrategy != 0 && stSlot.pContainer->bIsValid(&nKind)) {
        // The clearing result is only traced. A failure there never undoes the new certificate,
        // and its handle is still returned.
        const RESULT ulClear = ClearContainer(stSlot.pContainer, nKind, nStrategy);
        TRACE(QYRA_LOG_INFO, "ClearContainer hResult %08X", static_cast<unsigned int>(ulClear));
    }
    TraceStepSuccess(kFn, "Create certificate");
    return 0;
}

// Builds the stored public value from the template, then places a public key object in its slot,
// typed RSA or SM2.
RESULT TokenHandle::CreatePublicKeyObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                      CK_OBJECT_HANDLE* pulObjectHandleID)
{
    const char* const kFn = "TokenHandle::CreatePublicKeyObjectByAttributes";
    CK_ULONG ulSpec = 0;
    CK_ULONG ulKeyType = 0;
    RESULT ulResult = ReadKeyInfo(kFn, pTemplate, ulCount, pulObjectHandleID, CKO_PUBLIC_KEY,
                                  "Check is CKO_PUBLIC_KEY", &ulSpec, &ulKeyType);
    if (ulResult != 0) {
        return ulResult;
    }
    // Only RSA and SM2 public keys are accepted; any other key type fails before the template is
    // read.
    if (ulKeyType != CKK_RSA && ulKeyType != CKK_SM2) {
        return TraceStepFailed(kFn, "Check is rsa or sm2 public key", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    _createTemplate stTemplate;
    ulResult = ReadCreateTemplate(kFn, CKO_PUBLIC_KEY, ulKeyType, pTemplate, ulCount, &stTemplate);
    if (ulResult != 0) {
        return ulResult;
    }
    std::unique_ptr<unsigned char[]> pbyValue;
    int nValueSize = 0;
    int nBits = 0;
    // The value is built before any slot is opened, so a malformed template touches no container.
    ulResult = BuildPublicValue(kFn, ulKeyType, stTemplate, pbyValue, &nValueSize, &nBits);
    if (ulResult != 0) {
        return ulResult;
    }
    // Maps the PKCS#11 key type onto the container's algorithm: SM2 stays SM2, and everything else
    // here is RSA.
    const uint64_t uAlgorithm = ulKeyType == CKK_SM2 ? KEY_TYPE_SM2 : KEY_TYPE_RSA;
    _createSlot stSlot;
    ulResult = CreateInSlot<PublicKeyHandle>(
        kFn, *this, pTemplate, ulCount, CKO_PUBLIC_KEY, ulSpec, uAlgorithm,
        [&](const _createSlot& stOpen, std::unique_ptr<PublicKeyHandle>& pKey) {
            return FillPublicKey(kFn, stOpen, stTemplate, uAlgorithm, pbyValue.get(), nValueSize, nBits,
                                 pKey);
        },
        &stSlot, pulObjectHandleID);
    if (ulResult != 0) {
        return ulResult;
    }
    TraceStepSuccess(kFn, "Create public key");
    return 0;
}

// Seals a 1024-bit RSA private key and places it in its slot, adding the key's public half when
// the slot lacks one.
RESULT TokenHandle::CreatePrivateKeyObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                       CK_OBJECT_HANDLE* pulObjectHandleID)
{
    const char* const kFn = "TokenHandle::CreatePrivateKeyObjectByAttributes";
    CK_ULONG ulSpec = 0;
    CK_ULONG ulKeyType = 0;
    CK_ULONG ulBits = 0;
    RESULT ulResult = ReadKeyInfo(kFn, pTemplate, ulCount, pulObjectHandleID, CKO_PRIVATE_KEY,
                                  "Check is CKO_PRIVATE_KEY", &ulSpec, &ulKeyType, &ulBits);
    if (ulResult != 0) {
        return ulResult;
    }
    if (ulKeyType != CKK_RSA) {
        return TraceStepFailed(kFn, "Check is rsa private key", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    // The template's own bits attribute must equal 1024; BuildPrivateValue checks the actual
    // modulus again.
    if (ulBits != kTemplateKeyBits) {
        return TraceStepFailed(kFn, "Check is 1024", CKR_ATTRIBUTE_TYPE_INVALID);
    }
    _createTemplate stTemplate;
    ulResult = ReadCreateTemplate(kFn, CKO_PRIVATE_KEY, CKK_RSA, pTemplate, ulCount, &stTemplate);
    if (ulResult != 0) {
        return ulResult;
    }
    std::unique_ptr<unsigned char[]> pbySealed;
    int nSealedSize = 0;
    std::unique_ptr<unsigned char[]> pbyPublic;
    int nPublicSize = 0;
    // Checking and sealing happen before any slot is opened, so an inconsistent key pair touches
    // no container.
    ulResult = BuildPrivateValue(kFn, *this, stTemplate, pbySealed, &nSealedSize, pbyPublic, &nPublicSize);
    if (ulResult != 0) {
        return ulResult;
    }
    _createSlot stSlot;
    bool bWrotePublic = false;
    ulResult = CreateInSlot<PrivateKeyHandle>(
        kFn, *this, pTemplate, ulCount, CKO_PRIVATE_KEY, ulSpec, KEY_TYPE_RSA,
        [&](const _createSlot& stOpen, std::unique_ptr<PrivateKeyHandle>& pKey) {
            return FillPrivateKey(kFn, stOpen, stTemplate, pbySealed.get(), nSealedSize, pbyPublic.get(),
                                  nPublicSize, pKey, &bWrotePublic);
        },
        &stSlot, pulObjectHandleID);
    if (ulResult != 0) {
        return ulResult;
    }
    // A public key object loaded before, empty then, is built again from
    // the container when next found.
    TokenObjectPtr<PublicKeyHandle>& pPublic =
        Member<PublicKeyHandle>(m_vtrContainerObjectSet[stSlot.ulPosition], stSlot.nKeySpec);
    // Only when this call wrote the public half, and a loaded public key object exists but reports
    // itself invalid, is that object dropped. A valid one is kept.
    if (bWrotePublic && pPublic && !pPublic->bIsValid()) {
        pPublic.reset();
    }
    TraceStepSuccess(kFn, "Create private key");
    return 0;
}
