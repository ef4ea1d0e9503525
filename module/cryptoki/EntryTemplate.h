// The template readers of the object entry points: the object class a
// template names, whether it asks for a private object, and what a search
// looks through. All trace as entry checks and return the CK_RV the entry
// point returns.
#pragma once

#include "core/token/ResultCodes.h"
#include "module/sessions/SessionRecords.h"

// The first CKA_CLASS of the template: 0x7 for a null template, a count of
// 0 or a null output; 0x13 for a class value that is absent or not 8 bytes;
// 0xD0 when the template has no CKA_CLASS.
CK_RV GetAttributeTypeFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                        CK_OBJECT_CLASS* pulClassType);
// The byte of the first CKA_PRIVATE, 0 when there is none: 0x7 as above;
// 0x13 for a value that is absent or not 1 byte. Only the byte 1 asks for a
// private object.
CK_RV GetIsPrivateFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_BBOOL* pbIsPrivate);
// What a search template of the standard client profile looks through:
// every class the session may see when it has no CKA_CLASS (an empty
// template too), nothing for a class above CKO_SECRET_KEY (NSS asks for its
// trust objects), else the class it names. 0x7 for a null template of a
// count above 0; 0x13 for a malformed class value.
CK_RV GetStandardSearchScope(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, SearchScope* peScope);
