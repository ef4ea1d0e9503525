/*
 * Puts new certificate, public key and private key objects into the key-pair members of an
 * object-table entry, and picks the member that matches a key spec. When the member is empty,
 * InstallPair hands it ownership of the new object. When the member is already filled, InstallPair
 * swaps the stored state between the old and new objects, so the existing object keeps its address
 * and takes on the new state.
 */
#include "core/token/EntryObjects.h"

#include <type_traits>
#include <utility>

#include "core/objects/CertificateHandle.h"
#include "core/objects/PrivateKeyHandle.h"
#include "core/objects/PublicKeyHandle.h"

namespace {

template <class T>
void InstallPair(TokenObjectPtr<T>& pMember, std::unique_ptr<T> pNew)
{
    if (!pMember) {
        pMember.reset(pNew.release());
        return;
    }
    if constexpr (std::is_same_v<T, PrivateKeyHandle>) {
        // Its open key belongs to the sealed bytes it gives up.
        pMember->DropHeldKey();
    }
    // Certificates have no algorithm or modulus fields, so only the key handles swap these two.
    if constexpr (!std::is_same_v<T, CertificateHandle>) {
        std::swap(pMember->m_uAlgID, pNew->m_uAlgID);
        std::swap(pMember->m_nModulusBits, pNew->m_nModulusBits);
    }
    // After the swaps, pNew holds the old state and is destroyed on return, taking that state with
    // it.
    std::swap(pMember->m_uKeySpec, pNew->m_uKeySpec);
    std::swap(pMember->m_nKeyType, pNew->m_nKeyType);
    std::swap(pMember->m_bIsToken, pNew->m_bIsToken);
    std::swap(pMember->m_ulFlags, pNew->m_ulFlags);
    std::swap(pMember->m_stLabel, pNew->m_stLabel);
    std::swap(pMember->m_stCKID, pNew->m_stCKID);
    if constexpr (std::is_same_v<T, CertificateHandle>) {
        std::swap(pMember->m_stCertificate, pNew->m_stCertificate);
    } else if constexpr (std::is_same_v<T, PublicKeyHandle>) {
        std::swap(pMember->m_stPublicKey, pNew->m_stPublicKey);
    } else {
        std::swap(pMember->m_stEncryptedPrivateKey, pNew->m_stEncryptedPrivateKey);
    }
}

}  // namespace

void Install(TokenObjectPtr<CertificateHandle>& pMember, std::unique_ptr<CertificateHandle> pNew)
{
    InstallPair(pMember, std::move(pNew));
}

void Install(TokenObjectPtr<PublicKeyHandle>& pMember, std::unique_ptr<PublicKeyHandle> pNew)
{
    InstallPair(pMember, std::move(pNew));
}

void Install(TokenObjectPtr<PrivateKeyHandle>& pMember, std::unique_ptr<PrivateKeyHandle> pNew)
{
    InstallPair(pMember, std::move(pNew));
}

template <>
TokenObjectPtr<CertificateHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec)
{
    // Any key spec other than AT_SIGNATURE selects the exchange member.
    return nKeySpec == AT_SIGNATURE ? stEntry.pSignCertHandle : stEntry.pExchangeCertHandle;
}
template <>
TokenObjectPtr<PublicKeyHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec)
{
    return nKeySpec == AT_SIGNATURE ? stEntry.pSignPubKeyHandle : stEntry.pExchangePubKeyHandle;
}
template <>
TokenObjectPtr<PrivateKeyHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec)
{
    return nKeySpec == AT_SIGNATURE ? stEntry.pSignPriKeyHandle : stEntry.pExchangePriKeyHandle;
}
