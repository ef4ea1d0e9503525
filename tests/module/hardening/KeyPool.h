// Key material for the hardening tests: a few RSA-1024 keys made once per
// process and reused by index, and certificates for them that every
// process computes alike (fixed validity and serial, deterministic
// PKCS#1 v1.5 signature), so a parent can check what a child imported.
#pragma once

#include <string>

#include "module/create/CreateMaterial.h"

constexpr int kPoolKeys = 4;

// Key nIndex % kPoolKeys.
const RsaMaterial& PoolKey(int nIndex);
// Self-signed certificate of PoolKey(nIndex) with subject "CN=<strCN>".
Bytes PoolCertificate(int nIndex, const std::string& strCN);
// PKCS#1 v1.5 encryption for the public half of a key, by OpenSSL.
Bytes RsaEncrypt(const RsaMaterial& key, const Bytes& vtrPlain);
// Hex text of bytes, lower or upper case.
std::string HexText(const Bytes& vtr, bool bUpper = false);
