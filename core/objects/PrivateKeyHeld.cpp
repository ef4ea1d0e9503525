// The opened key of a private key object: held by the library between
// operations while the token's PIN stays verified, opened from the seal
// otherwise.
#include "core/crypto/Cipher.h"
#include "core/crypto/SecretMemory.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/SecretBlock.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

constexpr int kSM2PrivateKeySize = 32;

}  // namespace

TokenHandle* PrivateKeyHandle::OwningToken() const
{
    return m_pContainer != nullptr ? m_pContainer->m_pTokenHandle : nullptr;
}

RESULT PrivateKeyHandle::AcquireKey(const char* pszFunction, const char* pszLabel, bool bRetry, SecretText* pSecret,
                                    KeyForCall& stKey)
{
    TokenHandle* pToken = OwningToken();
    if (pSecret == nullptr && m_pHeldKey != nullptr) {
        // The token file is read again each time: another process may have
        // changed the PIN or locked the token.
        if (pToken != nullptr && pToken == m_pHeldKeyToken && pToken->HeldKeysUsable() && m_pHeldKey != nullptr) {
            stKey.pKey = m_pHeldKey;
            TraceStepSuccess(pszFunction, "Use held key");
            return 0;
        }
        DropHeldKey();
    }

    uint8_t* pbyPlain = nullptr;
    int nPlainLen = 0;
    char* pszSecret = nullptr;
    RESULT ulResult = DecryptPrivateKey(m_stEncryptedPrivateKey.pbData, m_stEncryptedPrivateKey.cbData, &pbyPlain,
                                        &nPlainLen, false, bRetry, pSecret != nullptr ? &pszSecret : nullptr);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, pszLabel, ulResult);
    }
    SecretBlock stClearKey;
    stClearKey.Adopt(pbyPlain, nPlainLen);
    if (pSecret != nullptr) {
        pSecret->Adopt(pszSecret);
    }
    const bool bSM2 = IsSM2();
    if (bSM2 ? stClearKey.Size() != kSM2PrivateKeySize : stClearKey.Size() == 0) {
        return TraceStepFailed(pszFunction, "Check private key length", NTE_BAD_KEY);
    }
    CipherHeldKey* pHeld = nullptr;
    ulResult = bSM2 ? Cipher::HoldSM2PrivateKey(stClearKey.Get(), stClearKey.Size(), &pHeld)
                    : Cipher::HoldRSAPrivateKey(stClearKey.Get(), stClearKey.Size(), &pHeld);
    stClearKey.Clear();
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "Open key", ulResult);
    }
    // The seal opened because the token has the PIN verified: the token
    // watches over the key from now on.
    if (pToken != nullptr && !pToken->m_bPINNotVerified) {
        DropHeldKey();
        m_pHeldKey = pHeld;
        m_pHeldKeyToken = pToken;
        pToken->RegisterHeldKey(this);
        stKey.pKey = m_pHeldKey;
    } else {
        stKey.pOwned = pHeld;
        stKey.pKey = pHeld;
    }
    TraceStepSuccess(pszFunction, pszLabel);
    return 0;
}
