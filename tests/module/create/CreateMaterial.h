// Keys and certificates for the creation tests, made with OpenSSL directly:
// RSA components big-endian without leading zeros, as clients send them,
// and self-signed certificates.
#pragma once

#include <string>

#include "support/RsaMaterial.h"

struct Sm2Material {
    Bytes x, y;
};

// A key of nBits with a self-signed certificate whose subject is
// "CN=<strCN>" (no entries at all for an empty strCN).  Keys are made once
// per (nBits, strCN, nIndex) in a process.
const RsaMaterial& Rsa(int nBits, const std::string& strCN = "Tessera Test", int nIndex = 0);
const Sm2Material& Sm2(int nIndex = 0);
