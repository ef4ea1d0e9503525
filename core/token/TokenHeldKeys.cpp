// The private keys held open for a token while its PIN stays verified.
//
// Holding a key saves opening the seal and setting the key up again for
// every signature; what must not change is when a key may be used.  So a
// held key is used only after the token file has been re-read, and every
// event that ends or questions the verified PIN gives all of them up.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/objects/PrivateKeyHandle.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

void TokenHandle::DropHeldKeys(const Container* pContainer)
{
    std::vector<PrivateKeyHandle*> vtrKept;
    std::vector<PrivateKeyHandle*> vtrDropped;
    for (PrivateKeyHandle* pKey : m_vtrHeldKeys) {
        (pContainer == nullptr || pKey->m_pContainer == pContainer ? vtrDropped : vtrKept).push_back(pKey);
    }
    m_vtrHeldKeys = std::move(vtrKept);
    for (PrivateKeyHandle* pKey : vtrDropped) {
        pKey->ReleaseHeldKey();
    }
    if (m_vtrHeldKeys.empty()) {
        m_vtrHeldVerifier.clear();
    }
}

bool TokenHandle::HeldKeysUsable()
{
    const char* const pszFunction = "TokenHandle::HeldKeysUsable";
    const RESULT ulResult = ParseTokenFile(nullptr);
    // The verifier changes with every PIN change and re-initialisation, in
    // this process or another.
    const bool bUsable = !TokenParseFailed(ulResult) && m_ulCurrentPINCount != 0 && !m_bPINNotVerified &&
                         m_stEncryptedPIN.cbData == m_vtrHeldVerifier.size() && m_stEncryptedPIN.cbData != 0 &&
                         memcmp(m_stEncryptedPIN.pbData, m_vtrHeldVerifier.data(), m_vtrHeldVerifier.size()) == 0;
    if (!bUsable) {
        DropHeldKeys();
    }
    TraceStepCheck(pszFunction, "Check token state", bUsable, E_FAIL);
    return bUsable;
}

void TokenHandle::RegisterHeldKey(PrivateKeyHandle* pKey)
{
    if (pKey == nullptr || std::find(m_vtrHeldKeys.begin(), m_vtrHeldKeys.end(), pKey) != m_vtrHeldKeys.end()) {
        return;
    }
    if (m_vtrHeldKeys.empty()) {
        m_vtrHeldVerifier.assign(m_stEncryptedPIN.pbData, m_stEncryptedPIN.pbData + m_stEncryptedPIN.cbData);
    }
    m_vtrHeldKeys.push_back(pKey);
}

void TokenHandle::ForgetHeldKey(PrivateKeyHandle* pKey)
{
    m_vtrHeldKeys.erase(std::remove(m_vtrHeldKeys.begin(), m_vtrHeldKeys.end(), pKey), m_vtrHeldKeys.end());
    if (m_vtrHeldKeys.empty()) {
        m_vtrHeldVerifier.clear();
    }
}
