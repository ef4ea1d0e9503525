// Built into the core and, as this one file, into libpinveil.so, which does
// not link the core.
#include "core/platform/ChineseLocale.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

bool IsChineseLocale()
{
    const char* pszLocale = nullptr;
    for (const char* pszName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* pszValue = std::getenv(pszName);
        if (pszValue != nullptr && pszValue[0] != '\0') {
            pszLocale = pszValue;
            break;
        }
    }
    if (pszLocale == nullptr) {
        return false;
    }
    std::string_view strLocale(pszLocale, std::strcspn(pszLocale, ".@"));
    return strLocale == "zh" || strLocale == "zh_CN" || strLocale == "zh_Hans" ||
           strLocale == "zh_Hans_CN";
}
