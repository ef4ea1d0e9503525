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
constexpr CK_ATTRIBUTE_TYPE kKeyInfoTypes[] = {CKA_CLASS, CKA_KEY_TYPE, CKA_MODULUS_BITS, CKA_SM2_BITS_LENGTH, CKA_MODULUS, CKA_ID};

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
    const CK_ULONG ulSpec = KeySpecOfCkID(pszText.get(), nLen);
    if (ulSpec != 0) {
        *pulKeySpec = ulSpec;
        pszText[nLen - 2] = '\0';
    }
}

}  // namespace

RESULT GetContainerInfoFromAttributeList(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                         CK_ULONG* pulClassType, CK_ULONG* pulKeySpec, CK_BBOOL* pbyToken,
                                         char** ppszContainerName)
{
    const char* const kFn = "GetContainerInfoFromAttributeList";
    if (pTemplate == nullptr) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (ulCount == 0) {
        return TraceStepFailed(kFn, "Check ulCount", CKR_ARGUMENTS_BAD);
    }
    if (pulClassType == nullptr) {
        return TraceStepFailed(kFn, "Check pulClassType", CKR_ARGUMENTS_BAD);
    }
    CK_ULONG ulClass = 0;
    CK_ULONG ulSpec = 0;
    CK_BBOOL byToken = 0xFF;
    std::unique_ptr<char[]> pszName;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& stAttribute = pTemplate[i];
        // A repeat with another value is refused before either is used.
        RESULT ulResult = IsAttributeIn(stAttribute.type, kContainerInfoTypes) ? CheckRepeatedAttribute(kFn, pTemplate, i) : 0;
        if (ulResult != 0) {
            return ulResult;
        }
        switch (stAttribute.type) {
        case CKA_CLASS:
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulClass);
            break;
        case CKA_TOKEN:
            ulResult = ReadBoolAttribute(kFn, stAttribute, &byToken);
            break;
        case CKA_LABEL:
            // CKA_ID names the container whenever it is given.
            if (!pszName) {
                ulResult = CheckValueAttribute(kFn, stAttribute, 1);
                size_t nLen = 0;
                if (ulResult == 0) {
                    ulResult = CopyAttributeText(kFn, stAttribute, pszName, &nLen);
                }
            }
            break;
        case CKA_ID: {
            ulResult = CheckValueAttribute(kFn, stAttribute, 1);
            std::unique_ptr<char[]> pszText;
            size_t nLen = 0;
            if (ulResult == 0) {
                ulResult = CopyAttributeText(kFn, stAttribute, pszText, &nLen);
            }
            if (ulResult == 0 && nLen == 0) {
                ulResult = TraceStepFailed(kFn, "Check template CKA_ID text", ERROR_INVALID_PARAMETER);
            }
            if (ulResult == 0) {
                ContainerNameOfCkID(pszText, nLen, &ulSpec);
                pszName = std::move(pszText);
            }
            break;
        }
        default:
            continue;
        }
        if (ulResult != 0) {
            return ulResult;
        }
    }
    *pulClassType = ulClass;
    if (pulKeySpec != nullptr) {
        *pulKeySpec = ulSpec;
    }
    if (pbyToken != nullptr) {
        *pbyToken = byToken;
    }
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
    if (pTemplate == nullptr) {
        return TraceStepFailed(kFn, "Check pTemplate", CKR_ARGUMENTS_BAD);
    }
    if (ulCount == 0) {
        return TraceStepFailed(kFn, "Check ulCount", CKR_ARGUMENTS_BAD);
    }
    if (pulClassType == nullptr) {
        return TraceStepFailed(kFn, "Check pulClassType", CKR_ARGUMENTS_BAD);
    }
    if (ppbyComposedName == nullptr || pulComposedLength == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyComposedName", CKR_ARGUMENTS_BAD);
    }
    CK_ULONG ulClass = 0;
    CK_BBOOL byToken = 0xFF;
    std::unique_ptr<char[]> pszLabel;
    size_t nLabelLen = 0;
    std::unique_ptr<char[]> pszApplication;
    size_t nApplicationLen = 0;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& stAttribute = pTemplate[i];
        // A repeat with another value is refused before either is used.
        RESULT ulResult = IsAttributeIn(stAttribute.type, kDataNameTypes) ? CheckRepeatedAttribute(kFn, pTemplate, i) : 0;
        if (ulResult != 0) {
            return ulResult;
        }
        switch (stAttribute.type) {
        case CKA_CLASS:
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulClass);
            break;
        case CKA_TOKEN:
            ulResult = ReadBoolAttribute(kFn, stAttribute, &byToken);
            break;
        case CKA_LABEL:
        case CKA_APPLICATION: {
            if (stAttribute.pValue == nullptr || stAttribute.ulValueLen == 0) {
                break;
            }
            const bool bLabel = stAttribute.type == CKA_LABEL;
            ulResult = CopyAttributeText(kFn, stAttribute, bLabel ? pszLabel : pszApplication,
                                         bLabel ? &nLabelLen : &nApplicationLen);
            break;
        }
        default:
            continue;
        }
        if (ulResult != 0) {
            return ulResult;
        }
    }
    const size_t nComposedLen = (nLabelLen + 1) + (nApplicationLen + 1);
    unsigned char* pbyComposed = new (std::nothrow) unsigned char[nComposedLen + 1]();
    if (pbyComposed == nullptr) {
        return TraceStepFailed(kFn, "New composed name", CKR_HOST_MEMORY);
    }
    if (pszLabel) {
        memcpy(pbyComposed, pszLabel.get(), nLabelLen);
    }
    if (pszApplication) {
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
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& stAttribute = pTemplate[i];
        // A repeat with another value is refused before either is used.
        RESULT ulResult = IsAttributeIn(stAttribute.type, kKeyInfoTypes) ? CheckRepeatedAttribute(kFn, pTemplate, i) : 0;
        if (ulResult != 0) {
            return ulResult;
        }
        switch (stAttribute.type) {
        case CKA_CLASS:
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulClass);
            break;
        case CKA_KEY_TYPE:
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulKeyType);
            break;
        case CKA_MODULUS_BITS:
        case CKA_SM2_BITS_LENGTH:
            ulResult = ReadUlongAttribute(kFn, stAttribute, &ulModulusBits);
            break;
        case CKA_MODULUS:
            // Checked before the multiplication, which could otherwise wrap.
            ulResult = CheckValueAttribute(kFn, stAttribute, 1);
            if (ulResult == 0 && stAttribute.ulValueLen > TEMPLATE_MODULUS_MAX_LEN) {
                ulResult = TraceStepFailed(kFn, "Check template CKA_MODULUS value size",
                                           CKR_ATTRIBUTE_VALUE_INVALID);
            }
            if (ulResult == 0) {
                ulModulusBits = stAttribute.ulValueLen * 8;
            }
            break;
        case CKA_ID: {
            ulResult = CheckValueAttribute(kFn, stAttribute, 1);
            size_t nLen = 0;
            if (ulResult == 0) {
                ulResult = CopyAttributeText(kFn, stAttribute, pszCkID, &nLen);
            }
            if (ulResult == 0) {
                const CK_ULONG ulIDSpec = KeySpecOfCkID(pszCkID.get(), nLen);
                ulSpec = ulIDSpec != 0 ? ulIDSpec : ulSpec;
            }
            break;
        }
        default:
            continue;
        }
        if (ulResult != 0) {
            return ulResult;
        }
    }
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
    if (ppszCkID != nullptr) {
        *ppszCkID = pszCkID.release();
    }
    return 0;
}
