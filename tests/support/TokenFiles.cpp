/*
 * Builds token paths under a home's base folder, reads a token's .config raw, and makes tokens
 * through the core linked into the test program. MakeTokenWithCore pushes the module's settings
 * first, then does all token work between CipherInitialize and CipherUninitialize, so the core is
 * prepared the way the module prepares it.
 */
#include "support/TokenFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/crypto/Cipher.h"
#include "core/token/PinCallback.h"
#include "core/token/Pkcs11Text.h"
#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenHandle.h"

void PushModuleSettings()
{
    TokenGlobalData::SetImportCertStrategy(1);
    TokenGlobalData::SetCertPinCodeStrategy(0);
    PushTokenIdentity();
}

std::string KeySetPath(const std::string& strBaseFolder)
{
    return strBaseFolder + "/" + kKeySetFolder;
}

std::string TokenPath(const std::string& strBaseFolder, const std::string& strToken)
{
    return KeySetPath(strBaseFolder) + "/" + strToken;
}

Bytes ReadTokenFile(const std::string& strBaseFolder, const std::string& strToken)
{
    std::ifstream in(TokenPath(strBaseFolder, strToken) + "/.config", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t TokenFileNumber(const std::string& strBaseFolder, const std::string& strToken, size_t nOffset)
{
    // The offset is shifted past the token name, and a short or unreadable file gives ~0 through
    // LE32.
    return LE32(ReadTokenFile(strBaseFolder, strToken), TokenFileAt(nOffset, strToken));
}

bool MakeTokenWithCore(const std::string& strBaseFolder, const std::string& strToken, const char* pszLabel)
{
    PushModuleSettings();
    if (Cipher::CipherInitialize() != 0) {
        return false;
    }
    std::filesystem::create_directories(TokenPath(strBaseFolder, strToken));
    bool bOk = false;
    {
        // The handle is scoped so it is destroyed before the cipher layer is uninitialised.
        std::unique_ptr<TokenHandle> pToken(TokenHandle::CreateNewTokenHandle(1, strToken.c_str()));
        if (pToken) {
            if (pszLabel != nullptr) {
                SetPkcs11UTF8Char(pToken->m_byTokenLabel, TOKEN_LABEL_LEN, pszLabel);
            }
            // Without a label no token file is written here, and success only needs the handle to
            // be created.
            bOk = pszLabel == nullptr || pToken->GenerateTokenFile() == 0;
        }
    }
    Cipher::CipherUninitialize();
    return bOk;
}

// The core of a test program that makes tokens never prompts for a PIN;
// programs that script the prompt define their own, which takes precedence.
extern "C" __attribute__((weak)) int GetUserPIN_callback(int, int, int, int, char**)
{
    return -1;
}
