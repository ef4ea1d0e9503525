// The loaded module in either client profile: the token's own answers or
// the standard client profile's, chosen through TESSERA_PROFILE before
// C_Initialize, on the key set of the search tests.
#pragma once

#include <cstdlib>
#include <string>

#include "module/search/SearchFixture.h"

class ProfileFixture : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        // Only the variable chooses here: no configuration file is read
        // from the test's HOME either way.
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        SearchFixture::TearDown();
        unsetenv("TESSERA_PROFILE");
    }
    // Writes the key set and starts the module in the profile ("design" or
    // "standard") with a read-only session.
    void StartIn(const char* pszProfile, const std::vector<KeySetContainer>& vtrContainers = FullKeySet())
    {
        setenv("TESSERA_PROFILE", pszProfile, 1);
        Start(vtrContainers);
    }
    // The one object of the class with this CKA_ID (logged in for private keys).
    CK_OBJECT_HANDLE Object(CK_OBJECT_CLASS ulClass, const std::string& strCkID)
    {
        Tmpl t;
        t.Class(ulClass).Text(CKA_ID, strCkID);
        Handles v = FindAll(t);
        EXPECT_EQ(v.size(), 1U) << strCkID;
        return v.empty() ? CK_INVALID_HANDLE : v[0];
    }
};

// Both profiles, for tests that hold a case of each.
class BothProfiles : public ProfileFixture, public ::testing::WithParamInterface<const char*> {
protected:
    bool Standard() const { return std::string(GetParam()) == "standard"; }
};
