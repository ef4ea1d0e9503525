// Checks and copies of single template attributes, shared by the template
// readers.  Every length is checked in 64 bits before anything is
// allocated or read; failures are traced as steps of pszFunction.
#pragma once

#include <cstddef>
#include <memory>

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

// No template value is longer than a container file may be.
constexpr CK_ULONG TEMPLATE_VALUE_MAX_LEN = 0xA00000;
// A CKA_MODULUS of more bytes names no key the token makes (16384 bits).
constexpr CK_ULONG TEMPLATE_MODULUS_MAX_LEN = 2048;

// The attribute's name for trace labels ("CKA_CLASS"), or "attribute".
const char* TemplateAttributeName(CK_ATTRIBUTE_TYPE ulType);

// A CK_ULONG value: present and exactly 8 bytes, else 0x13.
RESULT ReadUlongAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, CK_ULONG* pulValue);
// A CK_BBOOL value: present and exactly 1 byte, else 0x13.
RESULT ReadBoolAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, CK_BBOOL* pbyValue);
// A value present, of nMinLen to TEMPLATE_VALUE_MAX_LEN bytes, else 0x13.
RESULT CheckValueAttribute(const char* pszFunction, const CK_ATTRIBUTE& stAttribute, CK_ULONG ulMinLen);
// The value (checked by CheckValueAttribute first) as text up to its first
// zero byte, in a zero-terminated block; *pnTextLen gets the text length.
RESULT CopyAttributeText(const char* pszFunction, const CK_ATTRIBUTE& stAttribute,
                         std::unique_ptr<char[]>& pszText, size_t* pnTextLen);
// Attribute nIndex repeats an earlier attribute of its type with another
// value: 0xD1.  Equal repeats pass.
RESULT CheckRepeatedAttribute(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulIndex);
