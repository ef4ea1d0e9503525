/*
 * Reads back what a token holds, both through the PKCS#11 function list and by opening its folder
 * with the core directly. FindObjects, ReadAttribute and ReadText work on an already open session.
 * ScanTokenFolder pushes the module settings and brackets its core use with cipher initialization,
 * opens every non-dot file as a container, then loads the token through a token handle and counts
 * the dot files left after that handle closes. DataContainerName recomputes a data container's
 * file name from label and application, and StoredTriesLeft reads the PIN retry count from storage
 * without the module.
 */
#include "TokenProbe.h"

#include "KeyPool.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

#include "core/crypto/Cipher.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "support/TokenFiles.h"

std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_CLASS ulClass,
                                          const std::string* pstrID)
{
    // Matches by class and, when given, by CKA_ID as raw bytes with no terminator.
    std::vector<CK_ATTRIBUTE> vtrTemplate = {{CKA_CLASS, &ulClass, sizeof(ulClass)}};
    if (pstrID != nullptr) {
        vtrTemplate.push_back({CKA_ID, const_cast<char*>(pstrID->data()), pstrID->size()});
    }
    std::vector<CK_OBJECT_HANDLE> vtrFound;
    if (p11->C_FindObjectsInit(h, vtrTemplate.data(), vtrTemplate.size()) != CKR_OK) {
        return vtrFound;
    }
    for (;;) {
        // Collects in batches of 64: 130 matches come as 64, 64 and 2, and a following call with 0
        // ends the loop.
        CK_OBJECT_HANDLE ahPortion[64];
        CK_ULONG ulCount = 0;
        if (p11->C_FindObjects(h, ahPortion, 64, &ulCount) != CKR_OK || ulCount == 0) {
            break;
        }
        vtrFound.insert(vtrFound.end(), ahPortion, ahPortion + ulCount);
    }
    // Reached only after a successful init, so every started search is finished.
    p11->C_FindObjectsFinal(h);
    return vtrFound;
}

Bytes ReadAttribute(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject,
                    CK_ATTRIBUTE_TYPE ulType)
{
    CK_ATTRIBUTE a = {ulType, nullptr, 0};
    // The first call only asks the length; a length above 1 MiB is treated as a failure. An empty
    // attribute also gives empty bytes, so it looks the same as a failure.
    if (p11->C_GetAttributeValue(h, hObject, &a, 1) != CKR_OK || a.ulValueLen > (1u << 20)) {
        return Bytes();
    }
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    if (p11->C_GetAttributeValue(h, hObject, &a, 1) != CKR_OK) {
        return Bytes();
    }
    // The second call may report fewer bytes than the first.
    v.resize(a.ulValueLen);
    return v;
}

std::string ReadText(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject,
                     CK_ATTRIBUTE_TYPE ulType)
{
    const Bytes v = ReadAttribute(p11, h, hObject, ulType);
    return std::string(v.begin(), v.end());
}

namespace {

std::string ReadField(Container& container, int nType)
{
    unsigned char* pbyData = nullptr;
    int nSize = 0;
    // The buffer comes from ReadFileInfo and is taken over here and released with delete[].
    if (container.ReadFileInfo(0, &pbyData, &nSize, nType) != 0 || pbyData == nullptr) {
        return std::string();
    }
    std::unique_ptr<unsigned char[]> pOwned(pbyData);
    std::string str(reinterpret_cast<char*>(pbyData), static_cast<size_t>(nSize));
    // Texts come back with their terminator.
    if (!str.empty() && str.back() == '\0') {
        str.pop_back();
    }
    return str;
}

}  // namespace

namespace {

std::vector<std::string> DotFiles(const std::string& strFolder)
{
    std::vector<std::string> vtrNames;
    if (DIR* pDir = opendir(strFolder.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            // Skips .config, the token file itself, so only leftover temporaries are counted.
            if (strName[0] == '.' && strName != "." && strName != ".." && strName != ".config") {
                vtrNames.push_back(strName);
            }
        }
        closedir(pDir);
    }
    return vtrNames;
}

}  // namespace

FolderScan ScanTokenFolder(const std::string& strBaseFolder)
{
    FolderScan stScan;
    PushModuleSettings();
    if (Cipher::CipherInitialize() != 0) {
        // On cipher failure the scan comes back as default-constructed, without the cipher
        // uninitialization at the end.
        return stScan;
    }
    const std::string strFolder = TokenPath(strBaseFolder);
    if (DIR* pDir = opendir(strFolder.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            // .config is the token's own file, not a container.
            if (strName == "." || strName == ".." || strName == ".config") {
                continue;
            }
            // Dot names are listed before the token handle opens, so they show what lay in the
            // folder before any cleaning.
            if (strName[0] == '.') {
                stScan.vtrTemporary.push_back(strName);
                continue;
            }
            const std::string strPath = strFolder + "/" + strName;
            // A file that does not open as a container is listed as broken instead.
            std::unique_ptr<Container> pContainer(
                Container::CreateRegisteredContaierByRealPath(kDefaultToken, strPath.c_str(), true));
            (pContainer ? stScan.vtrContainers : stScan.vtrBroken).push_back(strName);
        }
        closedir(pDir);
    }
    std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateRegisteredTokenHandle(1, kDefaultToken));
    if (pToken) {
        stScan.bTokenOpens = true;
        stScan.uLoaded = pToken->m_ulCurrentFileCount;
        for (_containerObjectInfo& stEntry : pToken->m_vtrContainerObjectSet) {
            Container* pContainer = stEntry.pContainerHandle.get();
            // Empty data containers are listed by name; filled ones are keyed by label, so two
            // with the same label keep only the later one's value.
            if (pContainer != nullptr && pContainer->m_bIsDataFile && pContainer->IsEmptyContainer()) {
                stScan.vtrEmptyData.push_back(pContainer->m_szContainerName);
            } else if (pContainer != nullptr && pContainer->m_bIsDataFile) {
                stScan.mapData[ReadField(*pContainer, DATAINFOID_LABEL)] = ReadField(*pContainer, DATAINFOID_VALUE);
            }
        }
    }
    // The handle closes before the count, so the count covers what opening and closing the token
    // left behind.
    pToken.reset();
    stScan.nTemporaryAfterOpen = DotFiles(strFolder).size();
    Cipher::CipherUninitialize();
    return stScan;
}

std::string DataContainerName(const std::string& strLabel, const std::string& strApplication)
{
    // The NULs keep the fields apart: ("ab", "c") and ("a", "bc") hash differently. SHA-1 gives 20
    // bytes, so the name is 40 lowercase hex digits.
    const std::string strComposed = strLabel + '\0' + strApplication + '\0';
    unsigned char byDigest[EVP_MAX_MD_SIZE] = {0};
    unsigned int nDigest = 0;
    EVP_Digest(strComposed.data(), strComposed.size(), byDigest, &nDigest, EVP_sha1(), nullptr);
    return HexText(Bytes(byDigest, byDigest + nDigest));
}

int StoredTriesLeft()
{
    PushModuleSettings();
    int nLeft = -1;
    // -1 stands for a failed read; reading through the core works even after the module is
    // finalized.
    if (TokenHandle::GetPINInfo(kDefaultToken, &nLeft) != 0) {
        return -1;
    }
    return nLeft;
}
