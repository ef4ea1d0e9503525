/*
 * Reads single attributes out of a caller's CK_ATTRIBUTE template for the object entry points.
 * Each reader first checks the template pointer, the count and the output as traced entry checks.
 * It then finds the first attribute of the wanted type with a linear scan and validates its value
 * before copying it out. GetStandardSearchScope reuses the class reader once it knows a CKA_CLASS
 * is present, so its class errors match those of object creation.
 */
#include "module/cryptoki/EntryTemplate.h"

#include <cstring>

#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryLimits.h"

namespace {

// The first attribute of the type, or null.
const CK_ATTRIBUTE* FirstOfType(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE ulType)
{
    // The scan stops at the first match and never looks at a later attribute of the same type, so
    // a template with two CKA_CLASS entries is judged by the first.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (pTemplate[i].type == ulType) {
            return &pTemplate[i];
        }
    }
    return nullptr;
}

}  // namespace

CK_RV GetAttributeTypeFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                        CK_OBJECT_CLASS* pulClassType)
{
    const char* const kFn = "GetAttributeTypeFromAttributeList";
    ENTRY_CHECK(kFn, "Check pTemplate", pTemplate != nullptr, CKR_ARGUMENTS_BAD);
    // A count of 0 and any count above kEntryLengthMax are refused before the scan indexes
    // pTemplate.
    ENTRY_CHECK(kFn, "Check ulCount", ulCount != 0 && IsEntryLength(ulCount), CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pulClassType", pulClassType != nullptr, CKR_ARGUMENTS_BAD);
    const CK_ATTRIBUTE* pClass = FirstOfType(pTemplate, ulCount, CKA_CLASS);
    ENTRY_CHECK(kFn, "Check CKA_CLASS in pTemplate", pClass != nullptr, CKR_TEMPLATE_INCOMPLETE);
    ENTRY_CHECK(kFn, "Check template CKA_CLASS value not null", pClass->pValue != nullptr,
                CKR_ATTRIBUTE_VALUE_INVALID);
    ENTRY_CHECK(kFn, "Check template CKA_CLASS value size", pClass->ulValueLen == sizeof(CK_OBJECT_CLASS),
                CKR_ATTRIBUTE_VALUE_INVALID);
    CK_OBJECT_CLASS ulClass = 0;
    // memcpy is used rather than a pointer cast, since the caller's pValue need not be aligned for
    // a CK_OBJECT_CLASS.
    memcpy(&ulClass, pClass->pValue, sizeof(ulClass));
    *pulClassType = ulClass;
    return CKR_OK;
}

CK_RV GetIsPrivateFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_BBOOL* pbIsPrivate)
{
    const char* const kFn = "GetIsPrivateFromAttributeList";
    ENTRY_CHECK(kFn, "Check pTemplate", pTemplate != nullptr, CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check ulCount", ulCount != 0 && IsEntryLength(ulCount), CKR_ARGUMENTS_BAD);
    ENTRY_CHECK(kFn, "Check pbIsPrivate", pbIsPrivate != nullptr, CKR_ARGUMENTS_BAD);
    const CK_ATTRIBUTE* pPrivate = FirstOfType(pTemplate, ulCount, CKA_PRIVATE);
    // A missing CKA_PRIVATE is not an error; the result is simply CK_FALSE.
    if (pPrivate == nullptr) {
        *pbIsPrivate = CK_FALSE;
        return CKR_OK;
    }
    ENTRY_CHECK(kFn, "Check template CKA_CLASS value not null", pPrivate->pValue != nullptr,
                CKR_ATTRIBUTE_VALUE_INVALID);
    ENTRY_CHECK(kFn, "Check template CKA_CLASS value size", pPrivate->ulValueLen == sizeof(CK_BBOOL),
                CKR_ATTRIBUTE_VALUE_INVALID);
    *pbIsPrivate = *static_cast<const CK_BBOOL*>(pPrivate->pValue);
    return CKR_OK;
}

CK_RV GetStandardSearchScope(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, SearchScope* peScope)
{
    const char* const kFn = "GetStandardSearchScope";
    // A null template passes only with a count of 0, which the next test turns into kEveryClass
    // without reading the template.
    ENTRY_CHECK(kFn, "Check pTemplate", pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
    if (ulCount == 0 || FirstOfType(pTemplate, ulCount, CKA_CLASS) == nullptr) {
        *peScope = SearchScope::kEveryClass;
        return CKR_OK;
    }
    CK_OBJECT_CLASS ulClass = 0;
    // A CKA_CLASS is known to be present here, so the only failure left is 0x13 for a null or
    // wrongly sized value.
    ENTRY_RETURN(GetAttributeTypeFromAttributeList(pTemplate, ulCount, &ulClass));
    *peScope = ulClass > CKO_SECRET_KEY ? SearchScope::kNothing : SearchScope::kTemplateClass;
    return CKR_OK;
}
