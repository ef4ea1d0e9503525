// The key pair slot an object creation writes into: the key container the
// template names (made when missing), the key spec and the token flag, and
// the writes of one item's fields.
#pragma once

#include <p11-kit/pkcs11.h>

#include "core/token/ResultCodes.h"

class Container;
class TokenHandle;
struct _createTemplate;

struct _createSlot {
    Container* pContainer = nullptr;
    CK_ULONG ulPosition = 0;  // 0-based entry position
    int nKeySpec = 0;         // AT_SIGNATURE or AT_KEYEXCHANGE
    bool bIsToken = true;
    bool bCreated = false;    // made for this call: removed again on failure
};

// Finds or makes the container of a key object.  The template's CKA_TOKEN
// (true when absent for a new container) must be the existing container's
// (0xD1): an object of the other kind would either never reach the disk or
// be written by a later save.  A new container is a token container unless
// CKA_TOKEN is false and gets uNewAlgorithm.  0xD0 without a container
// name, 0x12 for a key spec other than "#1"/"#2", 0x31 when the table is
// full, 2 when the container cannot be made.
RESULT OpenCreateSlot(const char* pszFunction, TokenHandle& token, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                      CK_ULONG ulKeySpec, uint64_t uNewAlgorithm, _createSlot* pstSlot);
// Removes a container made for a call that failed.
void ReleaseCreateSlot(TokenHandle& token, const _createSlot& stSlot);

// One item of a key pair as the container stores it: flag word, label,
// CKA_ID, then the value, whose write saves a token container.  A label or
// CKA_ID the template does not give is left as stored.
struct _itemFields {
    int nFlagType;
    int nLabelType;
    int nCkIDType;
    int nValueType;
};
RESULT WriteItemFields(const char* pszFunction, Container& container, const _createSlot& stSlot,
                       const _itemFields& stTypes, uint64_t ulFlags, const _createTemplate& stTemplate,
                       const unsigned char* pbyValue, int nValueSize);
