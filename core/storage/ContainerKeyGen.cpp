// Key pair generation into a container's pair of one key spec.
//
// The objects for the new pair are built before anything is written, and
// the writes go through the field writes on top of what the file holds
// now: a failure leaves neither keys on disk without an object, nor a lost
// change that another object or process made to the file since it was read.
#include <cstring>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerRollback.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// RSA keys of these sizes; SM2 keys are always 256 bits.
bool KeyBitsFit(uint64_t uAlgrithm, int nKeyBits)
{
    if (uAlgrithm == KEY_TYPE_SM2) {
        return nKeyBits == 256;
    }
    return nKeyBits == 1024 || nKeyBits == 2048 || nKeyBits == 4096;
}

struct Write {
    int nType;
    const unsigned char* pbyData;
    int nSize;
};

}  // namespace

RESULT Container::GenerateKeyPair(int nKeyBits, int nKeySpec, uint32_t uPublicExponent, uint64_t ulPubKeyFlags,
                                  bool bIsPubKeyToken, uint64_t ulPriKeyFlags, bool bIsPriKeyToken,
                                  PublicKeyHandle** ppPubKeyHandle, PrivateKeyHandle** ppPriKeyHandle)
{
    const char* const kFn = "Container::GenerateKeyPair";
    TRACE(QYRA_LOG_INFO,
          "nKeyBits %08X, nKeySpec %08X, nPubKeyFlags %08X, bIsPubKeyToken %d, nPriKeyFlags %08X, bIsPriKeyToken %d",
          static_cast<unsigned>(nKeyBits), static_cast<unsigned>(nKeySpec), static_cast<unsigned>(ulPubKeyFlags),
          bIsPubKeyToken ? 1 : 0, static_cast<unsigned>(ulPriKeyFlags), bIsPriKeyToken ? 1 : 0);
    if (m_bIsDataFile || (m_uAlgrithm != KEY_TYPE_RSA && m_uAlgrithm != KEY_TYPE_SM2)) {
        return TraceStepFailed(kFn, "Check m_uAlgrithm", ERROR_NOT_SUPPORTED);
    }
    if (nKeySpec != AT_KEYEXCHANGE && nKeySpec != AT_SIGNATURE) {
        return TraceStepFailed(kFn, "Check nKeySpec", ERROR_INVALID_PARAMETER);
    }
    // The size must be one the algorithm makes: the objects report it.
    if (!KeyBitsFit(m_uAlgrithm, nKeyBits)) {
        return TraceStepFailed(kFn, "Check nKeyLength", ERROR_INVALID_PARAMETER);
    }
    if (m_uAlgrithm == KEY_TYPE_RSA && (uPublicExponent < 3 || uPublicExponent % 2 == 0)) {
        return TraceStepFailed(kFn, "Check public exponent", ERROR_INVALID_PARAMETER);
    }
    if (ppPubKeyHandle == nullptr || ppPriKeyHandle == nullptr) {
        return TraceStepFailed(kFn, "Check out parameters", ERROR_INVALID_PARAMETER);
    }
    if (RESULT r = Refresh(kFn)) {
        return r;
    }

    unsigned char* pbyPrivate = nullptr;
    int nPrivate = 0;
    unsigned char* pbyPublic = nullptr;
    int nPublic = 0;
    RESULT ulResult = m_uAlgrithm == KEY_TYPE_RSA
                          ? Cipher::GenerateRSAKeyPair(nKeyBits, static_cast<int>(uPublicExponent), &pbyPrivate,
                                                       &nPrivate, &pbyPublic, &nPublic)
                          : Cipher::GenerateSM2KeyPair(&pbyPrivate, &nPrivate, &pbyPublic, &nPublic);
    SecretBlock stClearKey;
    stClearKey.Adopt(pbyPrivate, nPrivate);
    std::unique_ptr<unsigned char[]> pbyOwnedPublic(pbyPublic);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Generate key pair", E_FAIL);
    }
    TRACE(QYRA_LOG_INFO, "GenerateKeyPair : %s", nKeySpec == AT_SIGNATURE ? "AT_SIGNATURE" : "AT_KEYEXCHANGE");

    SecretText stSecret;
    char* pszSecret = nullptr;
    if (GetRealPIN(&pszSecret, false, false) != 0) {
        return TraceStepFailed(kFn, "GetUserPIN", E_FAIL);
    }
    stSecret.Adopt(pszSecret);
    uint8_t* pbySealed = nullptr;
    int nSealed = 0;
    ulResult = PrivateKeyHandle::EncryptPrivateKeyByPIN(stClearKey.Get(), stClearKey.Size(), &pbySealed, &nSealed,
                                                        stSecret.Get());
    stClearKey.Clear();
    stSecret.Clear();
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "EncryptPrivateKeyByPIN", ulResult);
    }
    std::unique_ptr<uint8_t[]> pbyOwnedSealed(pbySealed);

    // The objects first: nothing is written for a pair no object stands for.
    PublicKeyHandle* pPublicRaw = nullptr;
    PrivateKeyHandle* pPrivateRaw = nullptr;
    ulResult = GetPubKeyHandle(nKeySpec, bIsPubKeyToken, &pPublicRaw);
    std::unique_ptr<PublicKeyHandle> pPublicKey(pPublicRaw);
    if (ulResult == 0) {
        ulResult = GetPriKeyHandle(nKeySpec, bIsPriKeyToken, &pPrivateRaw);
    }
    std::unique_ptr<PrivateKeyHandle> pPrivateKey(pPrivateRaw);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "Build key objects", E_FAIL);
    }
    pPublicKey->m_nModulusBits = nKeyBits;
    pPublicKey->m_ulFlags = ulPubKeyFlags;
    pPublicKey->m_bIsToken = bIsPubKeyToken;
    ulResult = pPublicKey->SetData(pbyPublic, nPublic);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "PublicKeyHandle::SetData", ulResult);
    }
    pPrivateKey->m_nModulusBits = nKeyBits;
    pPrivateKey->m_ulFlags = ulPriKeyFlags;
    pPrivateKey->m_bIsToken = bIsPriKeyToken;
    ulResult = pPrivateKey->SetData(pbySealed, nSealed);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "PrivateKeyHandle::SetData", ulResult);
    }

    // Then the pair, the last write saved; the file keeps the low half of
    // each flag word.
    const uint32_t uPubKeyFlags = static_cast<uint32_t>(ulPubKeyFlags);
    const uint32_t uPriKeyFlags = static_cast<uint32_t>(ulPriKeyFlags);
    Write aWrites[4];
    int nWrites = 0;
    if (bIsPubKeyToken) {
        aWrites[nWrites++] = {KEYINFOID_PUBLICKEY_FLAG, reinterpret_cast<const unsigned char*>(&uPubKeyFlags), 4};
        aWrites[nWrites++] = {KEYINFOID_PUBLICKEY, pbyPublic, nPublic};
    }
    if (bIsPriKeyToken) {
        aWrites[nWrites++] = {KEYINFOID_PRIVATEKEY_FLAG, reinterpret_cast<const unsigned char*>(&uPriKeyFlags), 4};
        aWrites[nWrites++] = {KEYINFOID_PRIVATEKEY, pbySealed, nSealed};
    }
    if (nWrites != 0) {
        ContainerRollback stRollback(*this);
        ulResult = stRollback.Begin();
        for (int i = 0; ulResult == 0 && i < nWrites; ++i) {
            ulResult = WriteFileInfo(nKeySpec, aWrites[i].pbyData, aWrites[i].nSize, aWrites[i].nType,
                                     i + 1 == nWrites);
        }
        if (ulResult != 0) {
            // The rollback puts the old pair back; the objects go with it.
            return TraceStepFailed(kFn, "GenerateContainerFile", E_FAIL);
        }
        stRollback.Commit();
    }
    *ppPubKeyHandle = pPublicKey.release();
    *ppPriKeyHandle = pPrivateKey.release();
    TraceStepSuccess(kFn, "GenerateKeyPair");
    return 0;
}
