// Stored objects as they are on disk: a damaged file spoils only its own
// object, and stored values are matched whatever bytes they hold.
#include "SearchFixture.h"

#include <algorithm>

#include "core/storage/Container.h"

namespace {

class SearchStoredTest : public SearchFixture {};

// Bytes that do not parse as DER, written over a stored file to make it unreadable.
const std::vector<uint8_t> kGarbage = {'n', 'o', 't', ' ', 'D', 'E', 'R'};

TEST_F(SearchStoredTest, UnreadableCertificateMatchesNothingButStopsNoSearch)
{
    Start();
    // Overwrites the stored certificate of sm2box's exchange pair, the third entry of the full
    // certificate list.
    Damage("sm2box", AT_KEYEXCHANGE, KEYINFOID_CERTIFICATE, kGarbage);
    const std::vector<uint8_t>& vtrIssuer = Written("abc").stSignature.vtrIssuer;
    // Issuer, subject and serial are the attributes read out of the certificate's bytes.
    for (CK_ATTRIBUTE_TYPE ulType : {CKA_ISSUER, CKA_SUBJECT, CKA_SERIAL_NUMBER}) {
        Tmpl t;
        // Subject and serial get a single byte {1} that no readable certificate has, so a hit
        // could only come from the damaged entry.
        t.Class(CKO_CERTIFICATE).Bytes(ulType, ulType == CKA_ISSUER ? vtrIssuer : std::vector<uint8_t>{1});
        const Handles vtrFound = FindAll(t);
        if (ulType == CKA_ISSUER) {
            // The four readable certificates still come back in their usual order. The damaged
            // entry is left out without ending the search.
            EXPECT_EQ(vtrFound, (Handles{ObjectHandle(CKO_CERTIFICATE, 2, 1), ObjectHandle(CKO_CERTIFICATE, 1, 1),
                                         ObjectHandle(CKO_CERTIFICATE, 2, 3), ObjectHandle(CKO_CERTIFICATE, 1, 3)}));
        } else {
            EXPECT_EQ(vtrFound, Handles{});
        }
    }
}

TEST_F(SearchStoredTest, UnreadablePublicKeyIsSkipped)
{
    Start();
    // Makes abc's exchange public key unreadable; its signature key stays intact.
    Damage("abc", AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY, kGarbage);
    Tmpl t;
    t.Class(CKO_PUBLIC_KEY).Bytes(CKA_MODULUS, Written("abc").stSignature.vtrModulus);
    // The signature key's modulus is still found after the damaged entry.
    EXPECT_EQ(FindAll(t), Handles{ObjectHandle(CKO_PUBLIC_KEY, 2, 1)});
    Tmpl tAll;
    tAll.Class(CKO_PUBLIC_KEY);
    const Handles vtrAll = FindAll(tAll);
    // A class-only search leaves out the damaged key ...
    EXPECT_EQ(std::count(vtrAll.begin(), vtrAll.end(), ObjectHandle(CKO_PUBLIC_KEY, 1, 1)), 0);
    // ... and still returns sm2box's exchange key exactly once.
    EXPECT_EQ(std::count(vtrAll.begin(), vtrAll.end(), ObjectHandle(CKO_PUBLIC_KEY, 1, 2)), 1);
}

TEST_F(SearchStoredTest, Sm2ValueOfAnotherLengthMatchesNoCoordinate)
{
    Start();
    std::vector<uint8_t> vtrShort = Written("sm2box").stExchange.vtrPublicKey;
    // X is taken from the intact value, before the copy is shortened.
    const std::vector<uint8_t> vtrX(vtrShort.begin(), vtrShort.begin() + 32);
    // Dropping the last byte leaves the first 32 bytes, the X taken above, unchanged.
    vtrShort.pop_back();
    // The stored value is now one byte short but still starts with X. The row expects no match, so
    // coordinates are only read from a value of the expected length.
    Damage("sm2box", AT_KEYEXCHANGE, KEYINFOID_PUBLICKEY, vtrShort);
    Tmpl t;
    t.Class(CKO_PUBLIC_KEY).Bytes(CKA_SM2_X, vtrX);
    EXPECT_EQ(FindAll(t), Handles{});
}

TEST_F(SearchStoredTest, BinaryIdWithZeroFirstByteIsFound)
{
    Start();
    // A SHA-1 CKA_ID as NSS sets them; one in 256 starts with a zero byte.
    const std::vector<uint8_t> vtrId = {0x00, 0x9C, 0x41, 0x7E, 0x05, 0x66, 0x10, 0xAB, 0x3D, 0x00,
                                        0x21, 0x7F, 0x80, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // Writes the binary ID as the stored CKA_ID of the "both" signature public key.
    Damage("both", AT_SIGNATURE, KEYINFOID_PUBLICKEY_CKID, vtrId);
    Tmpl t;
    t.Class(CKO_PUBLIC_KEY).Bytes(CKA_ID, vtrId);
    // Only that key, spec 2 at position 3, carries the ID.
    EXPECT_EQ(FindAll(t), Handles{ObjectHandle(CKO_PUBLIC_KEY, 2, 3)});
}

}  // namespace
