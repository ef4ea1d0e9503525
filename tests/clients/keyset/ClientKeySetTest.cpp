// The key set the client tests search: written into the home folder named
// by TESSERA_CLIENT_KEYSET_HOME (the client test runs this program for it);
// without that variable there is nothing to do.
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
}

}  // namespace
