// What the hardening tests look at after the fact: objects found through
// the loaded module, and the token folder read directly with this
// program's core.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "module/create/CreateMaterial.h"

// Objects of a class, optionally with this CKA_ID, found in one search.
std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_CLASS ulClass,
                                          const std::string* pstrID = nullptr);
// One attribute read whole; empty when it cannot be read.
Bytes ReadAttribute(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject,
                    CK_ATTRIBUTE_TYPE ulType);
std::string ReadText(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject,
                     CK_ATTRIBUTE_TYPE ulType);

// The token folder of the default token, read with the core.
struct FolderScan {
    std::vector<std::string> vtrContainers;  // files that open as containers
    std::vector<std::string> vtrBroken;      // files that do not
    std::vector<std::string> vtrTemporary;   // leftovers of replaced files
    size_t nTemporaryAfterOpen = 0;          // the same once the token was opened
    std::map<std::string, std::string> mapData;  // data objects: label -> value
    std::vector<std::string> vtrEmptyData;       // names of data containers without value
    bool bTokenOpens = false;                // the core opens the token
    unsigned int uLoaded = 0;                // containers the token loaded
};
FolderScan ScanTokenFolder(const std::string& strBaseFolder);

// The name of the data container of a label and application.
std::string DataContainerName(const std::string& strLabel, const std::string& strApplication);

// Tries left as the token file keeps them.
int StoredTriesLeft();
