/*
 * Tests the process-wide token settings: their start-up values, the two strategy setters that
 * accept only 0 and 1, and the text setters that copy into fixed-width fields. The defaults are
 * checked in a child process that exits 0 only when every one of them matches, because other tests
 * in this program change these values. Each text field is filled to capacity, then shortened, then
 * overfilled, to show truncation, zero filling and that the getters return the field's own
 * storage.
 */
#include "core/token/TokenGlobalData.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The values a process starts with, looked at in a process of its own: the
// other tests of this program set them.
TEST(TokenGlobalDataTest, DefaultsOfAFreshProcess)
{
    // The threadsafe style re-runs the test binary for the child instead of only forking, so the
    // child sees the settings as a new process starts with them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A single mismatch makes the child exit with 1, which fails the ExitedWithCode(0) check; the
    // empty pattern accepts any output.
    EXPECT_EXIT(
        {
            const bool bDefaults =
                TokenGlobalData::GetImportCertStrategy() == 0 && TokenGlobalData::GetCertPinCodeStrategy() == 0 &&
                strcmp(TokenGlobalData::GetTokenLabel(), "QYRA PKCS#11 V3.0") == 0 &&
                strcmp(TokenGlobalData::GetManufacturerID(), "QYRA Co., Ltd") == 0 &&
                strcmp(TokenGlobalData::GetTokenModel(), "QYRA P11 V3.0") == 0 &&
                strcmp(TokenGlobalData::GetDefaultPIN(), "908172") == 0 &&
                strcmp(TokenGlobalData::GetP11KeySetFolderName(), "KeySet") == 0 &&
                strcmp(TokenGlobalData::GetP11DefaultTokenName(), "QYRAPkcs11DefaultKey") == 0;
            std::exit(bDefaults ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TokenGlobalDataTest, StrategiesKeepTheirValueForAnythingButZeroOrOne)
{
    struct Strategy {
        const char* pszName;
        std::function<void(int)> set;
        std::function<int()> get;
    };
    const Strategy strategies[] = {
        {"import certificate", TokenGlobalData::SetImportCertStrategy, TokenGlobalData::GetImportCertStrategy},
        {"certificate PIN code", TokenGlobalData::SetCertPinCodeStrategy, TokenGlobalData::GetCertPinCodeStrategy},
    };
    for (const Strategy& s : strategies) {
        SCOPED_TRACE(s.pszName);
        s.set(0);
        EXPECT_EQ(s.get(), 0);
        s.set(1);
        EXPECT_EQ(s.get(), 1);
        // Each of 2, -1 and 0x7FFFFFFF must leave the earlier value 1 in place.
        for (int nIgnored : {2, -1, 0x7FFFFFFF}) {
            s.set(nIgnored);
            EXPECT_EQ(s.get(), 1);
        }
        // Setting 0 after the ignored values shows that 0 is still accepted afterwards.
        s.set(0);
        EXPECT_EQ(s.get(), 0);
    }
}

TEST(TokenGlobalDataTest, TextFieldsHoldTheirTextWithItsTerminator)
{
    struct Field {
        const char* pszName;
        std::function<void(const char*)> set;
        std::function<char*()> get;
        // Size of the field in bytes, terminator included.
        size_t nWidth;
    };
    const Field fields[] = {
        {"label", TokenGlobalData::SetTokenLabel, TokenGlobalData::GetTokenLabel, 32},
        {"manufacturer", TokenGlobalData::SetManufacturerID, TokenGlobalData::GetManufacturerID, 32},
        {"model", TokenGlobalData::SetTokenModel, TokenGlobalData::GetTokenModel, 16},
        {"default PIN", TokenGlobalData::SetDefaultPIN, TokenGlobalData::GetDefaultPIN, 16},
        {"key set folder", TokenGlobalData::SetP11KeySetFolderName, TokenGlobalData::GetP11KeySetFolderName,
         MAX_PATH_LEN},
        {"default token", TokenGlobalData::SetP11DefaultTokenName, TokenGlobalData::GetP11DefaultTokenName,
         MAX_PATH_LEN},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.pszName);
        // The longest text that fits: every byte but the last is text.
        const std::string strFull(f.nWidth - 1, 'M');
        // For the label, width 32, this is 31 'M' bytes followed by the terminator.
        f.set(strFull.c_str());
        EXPECT_EQ(std::string(f.get()), strFull);

        // A shorter text leaves no trace of the longer one behind it.
        f.set("ab");
        char* pszField = f.get();
        EXPECT_STREQ(pszField, "ab");
        // Every byte up to the width must be zero. For a 32-byte field that is bytes 2 through 31,
        // where the 31-byte text just stood.
        for (size_t i = 2; i < f.nWidth; ++i) {
            EXPECT_EQ(pszField[i], '\0') << "byte " << i;
        }

        // Too long for the field: cut, still terminated.
        const std::string strTooLong(f.nWidth + 10, 'Z');
        f.set(strTooLong.c_str());
        EXPECT_EQ(std::string(f.get()), strTooLong.substr(0, f.nWidth - 1));
        // pszField was taken before this set; an equal pointer shows that both sets wrote the same
        // storage.
        EXPECT_EQ(f.get(), pszField) << "a getter returns the field, not a copy";
    }
}

}  // namespace
