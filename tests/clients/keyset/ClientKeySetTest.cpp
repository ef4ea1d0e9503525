// The key set the client tests search: written into the home folder named
// by TESSERA_CLIENT_KEYSET_HOME (the client test runs this program for it);
// without that variable there is nothing to do.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/token/Records.h"
#include "support/KeySetWriter.h"

namespace {

TEST(ClientKeySet, Write)
{
    const char* pszHome = getenv("TESSERA_CLIENT_KEYSET_HOME");
    if (pszHome == nullptr) {
        GTEST_SKIP() << "run by the client tests";
    }
    setenv("HOME", pszHome, 1);
    unsetenv("XDG_DATA_HOME");
    // The same containers as the module's search tests, in the same order.
    std::vector<WrittenContainer> vtrWritten;
    WriteKeySet(std::string(pszHome) + "/.local/share/QYRA/PKCS11",
                {{"abc", KEY_TYPE_RSA, true, true, true},
                 {"sm2box", KEY_TYPE_SM2, false, true, true},
                 {"both", KEY_TYPE_SM2, true, true, true}},
                &vtrWritten);
    EXPECT_EQ(vtrWritten.size(), 3u);
    // The clients that encrypt to the token's exchange keys get them as
    // "<container>.pub" in this folder: PKCS#1 DER for RSA, X || Y for SM2.
    const char* pszPublicDir = getenv("TESSERA_CLIENT_KEYSET_PUBLIC");
    if (pszPublicDir != nullptr) {
        for (const WrittenContainer& stContainer : vtrWritten) {
            const std::vector<uint8_t>& vtrPublic = stContainer.stExchange.vtrPublicKey;
            if (vtrPublic.empty()) {
                continue;
            }
            const std::string strPath = std::string(pszPublicDir) + "/" + stContainer.stSpec.strName + ".pub";
            FILE* pFile = fopen(strPath.c_str(), "wb");
            ASSERT_NE(pFile, nullptr) << strPath;
            EXPECT_EQ(fwrite(vtrPublic.data(), 1, vtrPublic.size(), pFile), vtrPublic.size());
            fclose(pFile);
        }
    }
}

}  // namespace
