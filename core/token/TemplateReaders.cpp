// The container, data-name and key-info template readers.
#include "core/token/TemplateReaders.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/token/CkIDRule.h"
#include "core/token/TemplateAttribute.h"
#include "core/token/VendorDefines.h"
#include "core/trace/TraceStep.h"

namespace {

// The attribute types each reader reads; repeats of other types do not matter.
constexpr CK_ATTRIBUTE_TYPE kContainerInfoTypes[] = {CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_ID};
constexpr CK_ATTRIBUTE_TYPE kDataNameTypes[] = {CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_APPLICATION};
// CKA_MODULUS_BITS, CKA_SM2_BITS_LENGTH and CKA_MODULUS all feed one modulus-bits value. Each is
// listed so that it gets its own repeat check.
constexpr CK_ATTRIBUTE_TYPE kKeyInfoTypes[] = {CKA_CLASS, CKA_KEY_TYPE, CKA_MODULUS_BITS, CKA_SM2_BITS_LENGTH, CKA_MODULUS, CKA_ID};

// A linear scan over a list of at most six types, run once for each template attribute.
template <size_t N>
bool IsAttributeIn(CK_ATTRIBUTE_TYPE ulType, const CK_ATTRIBUTE_TYPE (&aTypes)[N])
{
    for (CK_ATTRIBUTE_TYPE ulListed : aTypes) {
        if (ulListed == ulType) {
            return true;
        }
    }
    return false;
}

// Key spec and container name of a CKA_ID text: the text loses its
// "#1"/"#2" when it names a key spec, else it stays whole.
void ContainerNameOfCkID(std::unique_ptr<char[]>& pszText, size_t nLen, CK_ULONG* pulKeySpec)
{
    // A nonzero key spec replaces *pulKeySpec; zero leaves the caller's value as it was.
    const CK_ULONG ulSpec = KeySpecOfCkID(pszText.get(), nLen);
    if (ulSpec != 0) {
        *pulKeySpec = ulSpec;
        // Cuts the last two characters, so "Alpha#1" of length 7 becomes "Alpha". This needs nLen
        // to be at least 2 whenever KeySpecOfCkID returns nonzero.
        pszText[nLen - 2] = '\0';
    }
}

// The checks the container and data-name readers start with.
RESULT CheckReaderArguments(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                            const CK_ULONG* pulClassType)
{
    // The checks run in this order, so a call with both pTemplate null and ulCount 0 is traced as
    // "Check pTemplate".
    if (pTemplate == nullptr) {
        return TraceStepFailed(pszFunction, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (ulCount == 0) {
        return TraceStepFailed(pszFunction, "Check ulCount", CKR_ARGUMENTS_BAD);
    }
    if (pulClassType == nullptr) {
        return TraceStepFailed(pszFunction, "Check pulClassType", CKR_ARGUMENTS_BAD);
    }
    return 0;
}

// The walk of every reader: an attribute of a type the reader reads goes to
// read once no repeat of it carries another value; others are passed over.
template <size_t N, class ReadFn>
RESULT ReadListedAttributes(const char* pszFunction, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                            const CK_ATTRIBUTE_TYPE (&aTypes)[N], ReadFn read)
{
    // The first failure ends the walk; attributes after it are neither checked for repeats nor
    // read.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (!IsAttributeIn(pTemplate[i].type, aTypes)) {
            continue;
        }
        // A repeat with another value is refused before either is used.
        RESULT ulResult = CheckRepeatedAttribute(pszFunction, pTemplate, i);
        if (ulResult == 0) {
            ulResult = read(pTemplate[i]);
        }
        if (ulResult != 0) {
            return ulResult;
        }
    }
    return 0;
}

// A value of at least one byte as text (see CopyAttributeText).
RESULT CopyValueText(const char* pszFunction, const CK_ATTRIBUTE& stAttribute,
                     std::unique_ptr<char[]>& pszText, size_t* pnTextLen)
{
    // Unlike CopyAttributeText alone, this refuses an empty value with
    // CKR_ATTRIBUTE_VALUE_INVALID. A value whose first byte is zero still passes, with a text
    // length of 0.
    const RESULT ulResult = CheckValueAttribute(pszFunction, stAttribute, 1);
    return ulResult != 0 ? ulResult : CopyAttributeText(pszFunction, stAttribute, pszText, pnTextLen);
}

}  // namespace

RESULT GetContainerInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                         CK_ULONG* pulClassType, CK_ULONG* pulKeySpec, CK_BBOOL* pbyToken,
                                         char** ppszContainerName)
{
    const char* const kFn = "GetContainerInfoFromAttributeList";
    if (RESULT ulResult = CheckReaderArguments(kFn, pTemplate, ulCount, pulClassType); ulResult != 0) {
        return ulResult;
    }
    CK_ULONG ulClass = 0;
    CK_ULONG ulSpec = 0;
    // 0xFF stays when no CKA_TOKEN is read, which lets callers tell an absent flag from CK_FALSE.
    CK_BBOOL byToken = 0xFF;
    std::unique_ptr<char[]> pszName;
    RESULT ulResult = ReadListedAttributes(
        kFn, pTemplate, ulCount, kContainerInfoTypes, [&](const CK_ATTRIBUTE& stAttribute) -> RESULT {
            switch (stAttribute.type) {
            case CKA_CLASS: return ReadUlongAttribute(kFn, stAttribute, &ulClass);
            case CKA_TOKEN: return ReadBoolAttribute(kFn, stAttribute, &byToken);
            case CKA_LABEL: {
                // CKA_ID names the container whenever it is given.
                size_t nLen = 0;
                // A label is read only while no name is set, and a later CKA_ID overwrites it, so
                // CKA_ID wins in either order. A second label is repeat-checked but not copied.
                return pszName ? 0 : CopyValueText(kFn, stAttribute, pszName, &nLen);
            }
            case CKA_ID: {
                std::unique_ptr<char[]> pszText;
                size_t nLen = 0;
                RESULT ulRead = CopyValueText(kFn, stAttribute, pszText, &nLen);
                // A value that starts with a zero byte, such as {0x00, 'A'}, has a text length of
                // 0 and is refused with ERROR_INVALID_PARAMETER.
                if (ulRead == 0 && nLen == 0) {
                    ulRead = TraceStepFailed(kFn, "Check template CKA_ID text", ERROR_INVALID_PARAMETER);
                }
                if (ulRead == 0) {
                    // ulSpec changes only when the text carries a key-spec suffix; pszName then
                    // owns the text, shortened or whole.
                    ContainerNameOfCkID(pszText, nLen, &ulSpec);
                    pszName = std::move(pszText);
                }
                return ulRead;
            }
            default: return 0;
            }
        });
    // Outputs are written only after every listed attribute has been read without error. So a
    // failure hands nothing out, and the unique_ptr frees any name already copied.
    if (ulResult != 0) {
        return ulResult;
    }
    *pulClassType = ulClass;
    // The class is always written, as 0 when no CKA_CLASS was read. The other outputs are
    // optional.
    if (pulKeySpec != nullptr) {
        *pulKeySpec = ulSpec;
    }
    if (pbyToken != nullptr) {
        *pbyToken = byToken;
    }
    // release hands the array-new block to the caller. Without ppszContainerName, the name is
    // freed on return.
    if (ppszContainerName != nullptr) {
        *ppszContainerName = pszName.release();
    }
    return 0;
}

RESULT ComposeDataContainerNameFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                                 CK_ULONG* pulClassType, unsigned char** ppbyComposedName,
                                                 CK_ULONG* pulComposedLength, CK_BBOOL* pbyToken)
{
    const char* const kFn = "ComposeDataContainerNameFromAttributeList";
    if (RESULT ulResult = CheckReaderArguments(kFn, pTemplate, ulCount, pulClassType); ulResult != 0) {
        return ulResult;
    }
    // Both output pointers are checked under one label, so a null pulComposedLength is also traced
    // as "Check ppbyComposedName".
    if (ppbyComposedName == nullptr || pulComposedLength == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyComposedName", CKR_ARGUMENTS_BAD);
    }
    CK_ULONG ulClass = 0;
    CK_BBOOL byToken = 0xFF;
    std::unique_ptr<char[]> pszLabel;
    size_t nLabelLen = 0;
    std::unique_ptr<char[]> pszApplication;
    size_t nApplicationLen = 0;
    RESULT ulResult = ReadListedAttributes(
        kFn, pTemplate, ulCount, kDataNameTypes, [&](const CK_ATTRIBUTE& stAttribute) -> RESULT {
            switch (stAttribute.type) {
            case CKA_CLASS: return ReadUlongAttribute(kFn, stAttribute, &ulClass);
            case CKA_TOKEN: return ReadBoolAttribute(kFn, stAttribute, &byToken);
            case CKA_LABEL:
            case CKA_APPLICATION: {
                // A null or empty label or application is passed over rather than refused, leaving
                // its text absent and its length 0.
                if (stAttribute.pValue == nullptr || stAttribute.ulValueLen == 0) {
                    return 0;
                }
                const bool bLabel = stAttribute.type == CKA_LABEL;
                // A repeated equal label or application is copied again, and the new copy replaces
                // the earlier one.
                return CopyAttributeText(kFn, stAttribute, bLabel ? pszLabel : pszApplication,
                                         bLabel ? &nLabelLen : &nApplicationLen);
            }
            default: return 0;
            }
        });
    if (ulResult != 0) {
        return ulResult;
    }
    // Each text gets one terminator. Label "ab" and application "xyz" give 3 + 4 = 7; with neither
    // attribute the length is 2.
    const size_t nComposedLen = (nLabelLen + 1) + (nApplicationLen + 1);
    // The block is one byte longer than nComposedLen and is value-initialised to zero, so both
    // terminators and the trailing byte are already in place. For the example above, the block is
    // "ab\0xyz\0\0".
    unsigned char* pbyComposed = new (std::nothrow) unsigned char[nComposedLen + 1]();
    if (pbyComposed == nullptr) {
        return TraceStepFailed(kFn, "New composed name", CKR_HOST_MEMORY);
    }
    if (pszLabel) {
        memcpy(pbyComposed, pszLabel.get(), nLabelLen);
    }
    if (pszApplication) {
        // The application starts after the label's terminator, at offset nLabelLen + 1, which is
        // offset 1 when there is no label.
        memcpy(pbyComposed + nLabelLen + 1, pszApplication.get(), nApplicationLen);
    }
    *pulClassType = ulClass;
    *ppbyComposedName = pbyComposed;
    *pulComposedLength = nComposedLen;
    if (pbyToken != nullptr) {
        *pbyToken = byToken;
    }
    return 0;
}

RESULT GetKeyInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG* pulClassType,
                                   CK_ULONG* pulKeySpec, CK_ULONG* pulKeyType, CK_ULONG* pulModulusBits,
                                   char** ppszCkID)
{
    const char* const kFn = "GetKeyInfoFromAttributeList";
    // This reader uses its own order and codes. A null pulClassType gives ERROR_INVALID_PARAMETER
    // and an empty template gives CKR_TEMPLATE_INCOMPLETE, both before pTemplate is looked at.
    if (pulClassType == nullptr) {
        return TraceStepFailed(kFn, "Check pulClassType", ERROR_INVALID_PARAMETER);
    }
    if (ulCount == 0) {
        return TraceStepFailed(kFn, "Chekc CKA_CLASS", CKR_TEMPLATE_INCOMPLETE);
    }
    if (pTemplate == nullptr) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    CK_ULONG ulClass = 0;
    CK_ULONG ulSpec = 0;
    CK_ULONG ulKeyType = 0;
    CK_ULONG ulModulusBits = 0;
    std::unique_ptr<char[]> pszCkID;
    RESULT ulResult = ReadListedAttributes(
        kFn, pTemplate, ulCount, kKeyInfoTypes, [&](const CK_ATTRIBUTE& stAttribute) -> RESULT {
            switch (stAttribute.type) {
            case CKA_CLASS: return ReadUlongAttribute(kFn, stAttribute, &ulClass);
            case CKA_KEY_TYPE: return ReadUlongAttribute(kFn, stAttribute, &ulKeyType);
            // These two attributes and CKA_MODULUS all write ulModulusBits, so whichever comes
            // last in template order sets the value.
            case CKA_MODULUS_BITS:
            case CKA_SM2_BITS_LENGTH: return ReadUlongAttribute(kFn, stAttribute, &ulModulusBits);
            case CKA_MODULUS: {
                // Checked before the multiplication, which could otherwise wrap.
                RESULT ulRead = CheckValueAttribute(kFn, stAttribute, 1);
                // TEMPLATE_MODULUS_MAX_LEN bounds the product at 2048 × 8 = 16384. A 256-byte
                // modulus gives 2048 bits.
                if (ulRead == 0 && stAttribute.ulValueLen > TEMPLATE_MODULUS_MAX_LEN) {
                    ulRead = TraceStepFailed(kFn, "Check template CKA_MODULUS value size",
                                             CKR_ATTRIBUTE_VALUE_INVALID);
                }
                if (ulRead == 0) {
                    ulModulusBits = stAttribute.ulValueLen * 8;
                }
                return ulRead;
            }
            case CKA_ID: {
                size_t nLen = 0;
                // pszCkID keeps the whole text, suffix included. A repeated equal CKA_ID replaces
                // it with an identical copy.
                const RESULT ulRead = CopyValueText(kFn, stAttribute, pszCkID, &nLen);
                if (ulRead == 0) {
                    const CK_ULONG ulIDSpec = KeySpecOfCkID(pszCkID.get(), nLen);
                    // A CKA_ID without a key-spec suffix keeps the spec found so far, which starts
                    // at 0.
                    ulSpec = ulIDSpec != 0 ? ulIDSpec : ulSpec;
                }
                return ulRead;
            }
            default: return 0;
            }
        });
    if (ulResult != 0) {
        return ulResult;
    }
    // CKO_DATA is 0, so a template that names CKO_DATA is refused just like one without CKA_CLASS.
    if (ulClass == 0) {
        return TraceStepFailed(kFn, "Chekc CKA_CLASS", CKR_TEMPLATE_INCOMPLETE);
    }
    *pulClassType = ulClass;
    if (pulKeySpec != nullptr) {
        *pulKeySpec = ulSpec;
    }
    if (pulKeyType != nullptr) {
        *pulKeyType = ulKeyType;
    }
    if (pulModulusBits != nullptr) {
        *pulModulusBits = ulModulusBits;
    }
    // The CKA_ID text goes out unshortened and becomes the caller's to delete[]. It stays null
    // when no CKA_ID was read.
    if (ppszCkID != nullptr) {
        *ppszCkID = pszCkID.release();
    }
    return 0;
}
