// The key-pair members of an object-table entry: which member holds a
// class of a key spec, and how a new object takes its place.
#pragma once

#include <memory>

#include "core/token/Records.h"

// An object already in the entry takes the new object's state, so that
// whoever holds it sees the new object; otherwise the new object goes in.
// Nothing here can fail.
void Install(TokenObjectPtr<CertificateHandle>& pMember, std::unique_ptr<CertificateHandle> pNew);
void Install(TokenObjectPtr<PublicKeyHandle>& pMember, std::unique_ptr<PublicKeyHandle> pNew);
// A private key object in the entry gives up the key it held open.
void Install(TokenObjectPtr<PrivateKeyHandle>& pMember, std::unique_ptr<PrivateKeyHandle> pNew);

// The member of a key spec (AT_SIGNATURE, else the exchange pair).
template <class T>
TokenObjectPtr<T>& Member(_containerObjectInfo& stEntry, int nKeySpec);
template <>
TokenObjectPtr<CertificateHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec);
template <>
TokenObjectPtr<PublicKeyHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec);
template <>
TokenObjectPtr<PrivateKeyHandle>& Member(_containerObjectInfo& stEntry, int nKeySpec);
