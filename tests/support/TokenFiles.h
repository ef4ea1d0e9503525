// What several test programs need about tokens on disk: the settings the
// module pushes into the core at start-up, the token file's layout, raw
// reading of a token file, and tokens made through this program's own core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/TestBytes.h"

constexpr const char* kDefaultToken = "QYRAPkcs11DefaultKey";
constexpr const char* kDefaultPIN = "908172";
constexpr const char* kKeySetFolder = "KeySet_Velmoray";

// Offsets in the token file behind the name: add the name's length + 1
// (TokenFileAt).
constexpr size_t kTokenFlagsAt = 124;
constexpr size_t kContainerCountAt = 132;
constexpr size_t kPINCountAt = 136;
constexpr size_t kVerifierLengthAt = 140;
constexpr size_t kVerifierAt = 144;

inline size_t TokenFileAt(size_t nOffset, const std::string& strToken = kDefaultToken)
{
    return nOffset + strToken.size() + 1;
}

// The values the module gives TokenGlobalData at start-up, for the core
// linked into the test program.
void PushModuleSettings();

// Key set folder under a home's base folder, and a token's folder in it.
std::string KeySetPath(const std::string& strBaseFolder);
std::string TokenPath(const std::string& strBaseFolder, const std::string& strToken = kDefaultToken);

// The bytes of a token's ".config"; empty when it cannot be read.
Bytes ReadTokenFile(const std::string& strBaseFolder, const std::string& strToken = kDefaultToken);
// The 32-bit number at an offset behind the name; ~0 when absent.
uint32_t TokenFileNumber(const std::string& strBaseFolder, const std::string& strToken, size_t nOffset);

// A token on disk as the module makes one (PIN verifier under the default
// PIN), through the core of the test program, with its own label when one
// is given.  Pushes the module settings first.  Returns false on failure.
bool MakeTokenWithCore(const std::string& strBaseFolder, const std::string& strToken,
                       const char* pszLabel = nullptr);
