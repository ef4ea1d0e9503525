// The template readers: one table of templates per reader, with what each
// hands out or refuses.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/token/PublicExponent.h"
#include "core/token/Records.h"
#include "core/token/TemplateReaders.h"
#include "core/token/VendorDefines.h"

namespace {

// All bits set. With a 64-bit CK_ULONG this is the 2^64-1 length the case names mention.
constexpr CK_ULONG kHuge = ~0UL;

// A template whose values it owns.
class Tmpl {
public:
    // Stores the value as its in-memory bytes, sizeof(CK_ULONG) long. The readers refuse CKA_CLASS
    // or CKA_KEY_TYPE values of any other length, as the 4-byte and 9-byte cases show.
    Tmpl& Ulong(CK_ATTRIBUTE_TYPE ulType, CK_ULONG ulValue)
    {
        std::vector<uint8_t> v(sizeof(ulValue));
        memcpy(v.data(), &ulValue, sizeof(ulValue));
        return Bytes(ulType, v);
    }
    // A one-byte value, the only length the boolean attributes accept; a 2-byte CKA_TOKEN or
    // CKA_SIGN is refused.
    Tmpl& Bool(CK_ATTRIBUTE_TYPE ulType, CK_BBOOL byValue) { return Bytes(ulType, {byValue}); }
    // The declared length is v's real size, so a reader may read all of it.
    Tmpl& Bytes(CK_ATTRIBUTE_TYPE ulType, std::vector<uint8_t> v)
    {
        const CK_ULONG ulLen = v.size();
        m_vtrEntries.push_back({ulType, std::move(v), true, nullptr, ulLen});
        return *this;
    }
    // No terminating zero is stored; the length is exactly the text length.
    Tmpl& Text(CK_ATTRIBUTE_TYPE ulType, const std::string& s)
    {
        return Bytes(ulType, std::vector<uint8_t>(s.begin(), s.end()));
    }
    // A small value with a length of its own: the reader must refuse it
    // without reading or allocating that much.
    Tmpl& Claim(CK_ATTRIBUTE_TYPE ulType, const std::string& s, CK_ULONG ulLen)
    {
        // Only s is stored, while the attribute claims ulLen bytes. A reader that trusted the
        // length would read past s.
        m_vtrEntries.push_back({ulType, std::vector<uint8_t>(s.begin(), s.end()), true, nullptr, ulLen});
        return *this;
    }
    // Not owned: pValue may be null, and ulLen is passed as given. This is how null values with
    // non-zero lengths are built.
    Tmpl& Raw(CK_ATTRIBUTE_TYPE ulType, void* pValue, CK_ULONG ulLen)
    {
        m_vtrEntries.push_back({ulType, {}, false, pValue, ulLen});
        return *this;
    }

    // Rebuilds the CK_ATTRIBUTE array on each call so its pointers aim into this object's own
    // vectors. A copy must therefore call Get itself, which is why each loop copies its const case
    // before use. An empty template yields a null array.
    CK_ATTRIBUTE* Get()
    {
        m_vtrAttributes.clear();
        for (Entry& e : m_vtrEntries) {
            m_vtrAttributes.push_back({e.ulType, e.bOwned ? e.vtrValue.data() : e.pRaw, e.ulLen});
        }
        return m_vtrAttributes.empty() ? nullptr : m_vtrAttributes.data();
    }
    CK_ULONG Count() const { return m_vtrEntries.size(); }

private:
    // bOwned chooses whether the attribute points at vtrValue or at pRaw. ulLen is kept apart from
    // both so it can disagree with them.
    struct Entry {
        CK_ATTRIBUTE_TYPE ulType;
        std::vector<uint8_t> vtrValue;
        bool bOwned;
        void* pRaw;
        CK_ULONG ulLen;
    };
    std::vector<Entry> m_vtrEntries;
    std::vector<CK_ATTRIBUTE> m_vtrAttributes;
};

// --- GetContainerInfoFromAttributeList -----------------------------------

TEST(TemplateReadersTest, ContainerInfo)
{
    // The defaults are what the reader writes when an attribute is absent: class 0, spec 0 when
    // there is no "#1"/"#2" suffix, and CKA_TOKEN 0xFF. All three differ from the 0xAA preset
    // below.
    struct Case {
        const char* pszName;
        Tmpl stTemplate;
        RESULT ulExpected;
        CK_ULONG ulClass = 0;
        CK_ULONG ulSpec = 0;
        CK_BBOOL byToken = 0xFF;
        std::optional<std::string> optName = std::nullopt;
    };
    // CKA_ID names the container in either order and wins over CKA_LABEL: "C#1" gives "C" with
    // AT_SIGNATURE. A suffixless "abc" or a bare "#1" is kept whole with spec 0. The label is used
    // only without an ID, and a template with neither gives a null name. Repeats must be equal.
    // CKA_CLASS must be 8 bytes with a value, and an ID must have a value. An ID whose text starts
    // with a zero byte gives ERROR_INVALID_PARAMETER. Lengths of 2^64-1 and 0xA00001 are refused
    // without reading that much.
    const Case kCases[] = {
        {"abc#1", Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Text(CKA_ID, "abc#1"), 0, 3, AT_SIGNATURE, 0xFF, "abc"},
        {"abc#2", Tmpl().Text(CKA_ID, "abc#2").Bool(CKA_TOKEN, 1), 0, 0, AT_KEYEXCHANGE, 1, "abc"},
        {"abc", Tmpl().Text(CKA_ID, "abc"), 0, 0, 0, 0xFF, "abc"},
        {"#1 alone", Tmpl().Text(CKA_ID, "#1"), 0, 0, 0, 0xFF, "#1"},
        {"label then id", Tmpl().Text(CKA_LABEL, "L").Text(CKA_ID, "C#1"), 0, 0, AT_SIGNATURE, 0xFF, "C"},
        {"id then label", Tmpl().Text(CKA_ID, "C#1").Text(CKA_LABEL, "L"), 0, 0, AT_SIGNATURE, 0xFF, "C"},
        {"label only", Tmpl().Text(CKA_LABEL, "L").Bool(CKA_TOKEN, 0), 0, 0, 0, 0, "L"},
        {"nothing named", Tmpl().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v"), 0, 0, 0, 0xFF, std::nullopt},
        {"class kept in 64 bits", Tmpl().Ulong(CKA_CLASS, 0x100000003), 0, 0x100000003},
        {"equal repeats pass", Tmpl().Ulong(CKA_CLASS, 2).Ulong(CKA_CLASS, 2), 0, 2},
        {"conflicting class", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_CLASS, CKO_PRIVATE_KEY),
         CKR_TEMPLATE_INCONSISTENT},
        {"conflicting id", Tmpl().Text(CKA_ID, "a#1").Text(CKA_ID, "b#1"), CKR_TEMPLATE_INCONSISTENT},
        {"class of 4 bytes", Tmpl().Bytes(CKA_CLASS, {3, 0, 0, 0}), CKR_ATTRIBUTE_VALUE_INVALID},
        {"class without value", Tmpl().Raw(CKA_CLASS, nullptr, 8), CKR_ATTRIBUTE_VALUE_INVALID},
        {"token of 2 bytes", Tmpl().Bytes(CKA_TOKEN, {1, 0}), CKR_ATTRIBUTE_VALUE_INVALID},
        {"empty id", Tmpl().Raw(CKA_ID, nullptr, 0), CKR_ATTRIBUTE_VALUE_INVALID},
        {"id text empty", Tmpl().Bytes(CKA_ID, {0, 'a'}), ERROR_INVALID_PARAMETER},
        {"id of 2^64-1 bytes", Tmpl().Claim(CKA_ID, "a#1", kHuge), CKR_ATTRIBUTE_VALUE_INVALID},
        {"label of 2^64-1 bytes", Tmpl().Claim(CKA_LABEL, "L", kHuge), CKR_ATTRIBUTE_VALUE_INVALID},
        {"id past the file limit", Tmpl().Claim(CKA_ID, "a#1", 0xA00001), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Tmpl t = c.stTemplate;
        CK_ULONG ulClass = 0xAA, ulSpec = 0xAA;
        CK_BBOOL byToken = 0xAA;
        // The name starts out pointing at a local, so a refusal is seen to leave it unchanged.
        char* pszName = reinterpret_cast<char*>(&ulClass);
        ASSERT_EQ(GetContainerInfoFromAttributeList(t.Get(), t.Count(), &ulClass, &ulSpec, &byToken, &pszName),
                  c.ulExpected);
        if (c.ulExpected != 0) {
            EXPECT_EQ(ulClass, 0xAAu);
            EXPECT_EQ(pszName, reinterpret_cast<char*>(&ulClass));
            continue;
        }
        EXPECT_EQ(ulClass, c.ulClass);
        EXPECT_EQ(ulSpec, c.ulSpec);
        EXPECT_EQ(byToken, c.byToken);
        if (c.optName) {
            EXPECT_STREQ(pszName, c.optName->c_str());
        } else {
            EXPECT_EQ(pszName, nullptr);
        }
        // A returned name is allocated with new[].
        delete[] pszName;
    }
    Tmpl t = Tmpl().Text(CKA_ID, "a#1");
    CK_ULONG ulClass = 0;
    // A null template with count 1, a zero count, and a null class out-argument each give
    // CKR_ARGUMENTS_BAD. The last call shows that the remaining outputs may be left out.
    EXPECT_EQ(GetContainerInfoFromAttributeList(nullptr, 1, &ulClass), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(GetContainerInfoFromAttributeList(t.Get(), 0, &ulClass), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(GetContainerInfoFromAttributeList(t.Get(), 1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(GetContainerInfoFromAttributeList(t.Get(), 1, &ulClass), 0u);  // outs are optional
}

// --- ComposeDataContainerNameFromAttributeList ---------------------------

TEST(TemplateReadersTest, DataContainerName)
{
    struct Case {
        const char* pszName;
        Tmpl stTemplate;
        RESULT ulExpected;
        // Holds zero bytes, so it is built with explicit lengths.
        std::string strComposed = std::string();
        CK_ULONG ulClass = 0;
        CK_BBOOL byToken = 0xFF;
    };
    // The composed name is the label, a zero byte, the application, and a zero byte. "L" and "A"
    // give "L\0A\0", 4 bytes, and a missing part leaves only its zero, so neither gives 2 bytes. A
    // label with a null value and length 5 counts as absent, and label text ends at its first zero
    // byte.
    const Case kCases[] = {
        {"label and application",
         Tmpl().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "L").Text(CKA_APPLICATION, "A").Bool(CKA_TOKEN, 1), 0,
         std::string("L\0A\0", 4), 0, 1},
        {"neither", Tmpl().Ulong(CKA_CLASS, CKO_DATA), 0, std::string("\0\0", 2)},
        {"application only", Tmpl().Text(CKA_APPLICATION, "app"), 0, std::string("\0app\0", 5)},
        {"empty label skipped", Tmpl().Raw(CKA_LABEL, nullptr, 5).Text(CKA_APPLICATION, "A"), 0,
         std::string("\0A\0", 3)},
        {"label cut at its zero byte", Tmpl().Bytes(CKA_LABEL, {'L', 0, 'x'}), 0, std::string("L\0\0", 3)},
        {"equal labels", Tmpl().Text(CKA_LABEL, "L").Text(CKA_LABEL, "L"), 0, std::string("L\0\0", 3)},
        {"conflicting labels", Tmpl().Text(CKA_LABEL, "L").Text(CKA_LABEL, "M"), CKR_TEMPLATE_INCONSISTENT},
        {"conflicting class", Tmpl().Ulong(CKA_CLASS, CKO_DATA).Ulong(CKA_CLASS, CKO_SECRET_KEY),
         CKR_TEMPLATE_INCONSISTENT},
        {"label of 2^64-1 bytes", Tmpl().Claim(CKA_LABEL, "L", kHuge), CKR_ATTRIBUTE_VALUE_INVALID},
        {"application of 2^64-1 bytes", Tmpl().Claim(CKA_APPLICATION, "A", kHuge), CKR_ATTRIBUTE_VALUE_INVALID},
        {"class of 9 bytes", Tmpl().Bytes(CKA_CLASS, std::vector<uint8_t>(9)), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Tmpl t = c.stTemplate;
        CK_ULONG ulClass = 0xAA, ulLen = 0xAA;
        CK_BBOOL byToken = 0xAA;
        unsigned char* pbyName = nullptr;
        ASSERT_EQ(ComposeDataContainerNameFromAttributeList(t.Get(), t.Count(), &ulClass, &pbyName, &ulLen,
                                                            &byToken),
                  c.ulExpected);
        // On refusal the name stays null and the length keeps its preset.
        if (c.ulExpected != 0) {
            EXPECT_EQ(pbyName, nullptr);
            EXPECT_EQ(ulLen, 0xAAu);
            continue;
        }
        // ulLen counts both separator zeros but not the extra terminator checked next. For
        // "L\0A\0", ulLen is 4 and byte 4 is zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pbyName), ulLen), c.strComposed);
        EXPECT_EQ(pbyName[ulLen], 0);
        EXPECT_EQ(ulClass, c.ulClass);
        EXPECT_EQ(byToken, c.byToken);
        delete[] pbyName;
    }
    CK_ULONG ulClass = 0, ulLen = 0;
    unsigned char* pbyName = nullptr;
    // A null template with a non-zero count is refused.
    EXPECT_EQ(ComposeDataContainerNameFromAttributeList(nullptr, 2, &ulClass, &pbyName, &ulLen), CKR_ARGUMENTS_BAD);
}

// --- GetKeyInfoFromAttributeList -----------------------------------------

TEST(TemplateReadersTest, KeyInfo)
{
    struct Case {
        const char* pszName;
        Tmpl stTemplate;
        RESULT ulExpected;
        CK_ULONG ulClass = 0;
        CK_ULONG ulSpec = 0;
        CK_ULONG ulKeyType = 0;
        CK_ULONG ulBits = 0;
        const char* pszCkID = nullptr;
    };
    // Bits come from CKA_MODULUS_BITS, from CKA_SM2_BITS_LENGTH, or from the CKA_MODULUS length
    // times 8: 256 bytes give 2048, 2048 bytes give 16384, and 2049 bytes are refused. 2^61 bytes
    // are refused rather than multiplied, since 2^61 × 8 = 2^64 wraps to 0. A class is required,
    // and CKO_DATA counts as missing. Values above 32 bits pass through unchanged here.
    const Case kCases[] = {
        {"rsa private key",
         Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Ulong(CKA_MODULUS_BITS, 2048)
             .Text(CKA_ID, "K#1"),
         0, 3, AT_SIGNATURE, CKK_RSA, 2048, "K#1"},
        {"sm2 size", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_SM2_BITS_LENGTH, 256).Text(CKA_ID, "K#2"), 0,
         2, AT_KEYEXCHANGE, 0, 256, "K#2"},
        {"modulus length", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bytes(CKA_MODULUS, std::vector<uint8_t>(256, 0xC1)),
         0, 2, 0, 0, 2048},
        {"modulus of 2048 bytes",
         Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bytes(CKA_MODULUS, std::vector<uint8_t>(2048, 0xC1)), 0, 2, 0, 0,
         16384},
        {"id without suffix", Tmpl().Ulong(CKA_CLASS, CKO_SECRET_KEY).Text(CKA_ID, "abc"), 0, 4, 0, 0, 0, "abc"},
        {"64-bit values kept",
         Tmpl().Ulong(CKA_CLASS, 0x100000003).Ulong(CKA_KEY_TYPE, 0x100010001).Ulong(CKA_MODULUS_BITS, 0x100000800),
         0, 0x100000003, 0, 0x100010001, 0x100000800},
        {"class CKO_DATA", Tmpl().Ulong(CKA_CLASS, CKO_DATA).Ulong(CKA_KEY_TYPE, CKK_RSA), CKR_TEMPLATE_INCOMPLETE},
        {"no class", Tmpl().Ulong(CKA_KEY_TYPE, CKK_RSA), CKR_TEMPLATE_INCOMPLETE},
        {"conflicting class", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_CLASS, CKO_PRIVATE_KEY),
         CKR_TEMPLATE_INCONSISTENT},
        {"conflicting key type",
         Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Ulong(CKA_KEY_TYPE, CKK_SM2),
         CKR_TEMPLATE_INCONSISTENT},
        {"modulus of 2049 bytes",
         Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bytes(CKA_MODULUS, std::vector<uint8_t>(2049, 0xC1)),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"modulus of 2^64-1 bytes", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Claim(CKA_MODULUS, "m", kHuge),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"modulus of 2^61 bytes", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Claim(CKA_MODULUS, "m", 1UL << 61),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"id of 2^64-1 bytes", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Claim(CKA_ID, "a#1", kHuge),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"key type of 4 bytes", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bytes(CKA_KEY_TYPE, {0, 0, 0, 0}),
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Tmpl t = c.stTemplate;
        CK_ULONG ulClass = 0xAA, ulSpec = 0xAA, ulKeyType = 0xAA, ulBits = 0xAA;
        char* pszCkID = nullptr;
        ASSERT_EQ(GetKeyInfoFromAttributeList(t.Get(), t.Count(), &ulClass, &ulSpec, &ulKeyType, &ulBits, &pszCkID),
                  c.ulExpected);
        // On refusal the class keeps its preset and no ID is returned.
        if (c.ulExpected != 0) {
            EXPECT_EQ(ulClass, 0xAAu);
            EXPECT_EQ(pszCkID, nullptr);
            continue;
        }
        EXPECT_EQ(ulClass, c.ulClass);
        EXPECT_EQ(ulSpec, c.ulSpec);
        EXPECT_EQ(ulKeyType, c.ulKeyType);
        EXPECT_EQ(ulBits, c.ulBits);
        // The ID is returned whole, suffix included, while the spec is read from that suffix;
        // "abc" gives spec 0.
        if (c.pszCkID != nullptr) {
            EXPECT_STREQ(pszCkID, c.pszCkID);
        } else {
            EXPECT_EQ(pszCkID, nullptr);
        }
        delete[] pszCkID;
    }
    Tmpl t = Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
    CK_ULONG ulClass = 0;
    // Unlike the container reader, a zero count gives CKR_TEMPLATE_INCOMPLETE and a null class
    // out-argument gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetKeyInfoFromAttributeList(nullptr, 3, &ulClass), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(GetKeyInfoFromAttributeList(t.Get(), 0, &ulClass), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(GetKeyInfoFromAttributeList(t.Get(), 1, nullptr), ERROR_INVALID_PARAMETER);
}

// --- Key pair templates ----------------------------------------------------

// What pkcs11-tool sends for
// --keypairgen --key-type rsa:2048 --id 4b2331 --label K --usage-sign.
Tmpl ClientPublic()
{
    // Expected to yield token 1, OBJ_FLAG_VERIFY only, 2048 bits, container and label "K", and
    // exponent 65537 from the big-endian bytes 01 00 01. CKA_PRIVATE false is allowed on a public
    // half.
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .Bool(CKA_TOKEN, CK_TRUE)
        .Ulong(CKA_MODULUS_BITS, 2048)
        .Bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01})
        .Bool(CKA_VERIFY, CK_TRUE)
        .Ulong(CKA_KEY_TYPE, CKK_RSA)
        .Text(CKA_LABEL, "K")
        .Text(CKA_ID, "K#1")
        .Bool(CKA_PRIVATE, CK_FALSE);
}

Tmpl ClientPrivate()
{
    // CKA_SENSITIVE and CKA_SIGN become OBJ_FLAG_SENSITIVE | OBJ_FLAG_SIGN. CKA_PRIVATE must be
    // true here, because false is refused for a private half.
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .Bool(CKA_TOKEN, CK_TRUE)
        .Bool(CKA_PRIVATE, CK_TRUE)
        .Bool(CKA_SENSITIVE, CK_TRUE)
        .Bool(CKA_SIGN, CK_TRUE)
        .Ulong(CKA_KEY_TYPE, CKK_RSA)
        .Text(CKA_LABEL, "K")
        .Text(CKA_ID, "K#1");
}

// The smallest accepted public half. With no key type or exponent given, the reader reports
// CKK_RSA and 65537.
Tmpl RsaPublic(const std::string& strID = "abc#1")
{
    return Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_MODULUS_BITS, 1024).Text(CKA_ID, strID);
}

Tmpl RsaPrivate(const std::string& strID = "abc#1")
{
    // A private half needs only a class and an ID.
    return Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Text(CKA_ID, strID);
}

// The defaults match what the readers report when attributes are absent: signature spec, RSA, no
// bits or exponent, token 0 (the container reader reports 0xFF instead), no flags, and container
// "abc".
struct KeyPairCase {
    const char* pszName;
    Tmpl stTemplate;
    RESULT ulExpected;
    CK_ULONG ulSpec = AT_SIGNATURE;
    CK_ULONG ulKeyType = CKK_RSA;
    CK_ULONG ulBits = 0;
    CK_ULONG ulExponent = 0;
    CK_BBOOL byToken = 0;
    CK_ULONG ulFlags = 0;
    const char* pszContainer = "abc";
    const char* pszLabel = nullptr;
};

void RunKeyPairCases(const std::vector<KeyPairCase>& vtrCases, bool bPublic)
{
    for (const KeyPairCase& c : vtrCases) {
        SCOPED_TRACE(c.pszName);
        Tmpl t = c.stTemplate;
        _keyPairTemplateInfo stInfo;
        // Preset to 0xAA, so a refusal is shown to leave the info unchanged.
        stInfo.ulFlags = 0xAA;
        const RESULT ulResult = bPublic ? GetPubKeyInfoFromAttributeList(t.Get(), t.Count(), &stInfo)
                                        : GetPriKeyInfoFromAttributeList(t.Get(), t.Count(), &stInfo);
        ASSERT_EQ(ulResult, c.ulExpected);
        if (c.ulExpected != 0) {
            EXPECT_EQ(stInfo.ulFlags, 0xAAu);
            EXPECT_EQ(stInfo.pszCkID, nullptr);
            continue;
        }
        EXPECT_EQ(stInfo.ulKeySpec, c.ulSpec);
        EXPECT_EQ(stInfo.ulKeyType, c.ulKeyType);
        EXPECT_EQ(stInfo.ulModulusBits, c.ulBits);
        EXPECT_EQ(stInfo.ulPublicExponent, c.ulExponent);
        EXPECT_EQ(stInfo.byToken, c.byToken);
        EXPECT_EQ(stInfo.ulFlags, c.ulFlags);
        EXPECT_STREQ(stInfo.pszContainerName.get(), c.pszContainer);
        ASSERT_NE(stInfo.pszCkID, nullptr);
        // The CK ID is rebuilt from the container name and the spec: container "abc" with
        // AT_KEYEXCHANGE must read "abc#2".
        EXPECT_EQ(std::string(stInfo.pszCkID.get()), std::string(c.pszContainer) + (c.ulSpec == AT_SIGNATURE ? "#1" : "#2"));
        if (c.pszLabel != nullptr) {
            ASSERT_EQ(stInfo.ulLabelLength, strlen(c.pszLabel));
            EXPECT_EQ(memcmp(stInfo.pbyLabel.get(), c.pszLabel, stInfo.ulLabelLength), 0);
        } else {
            // Without a label, the reader returns a null buffer and length 0.
            EXPECT_EQ(stInfo.pbyLabel, nullptr);
            EXPECT_EQ(stInfo.ulLabelLength, 0u);
        }
    }
}

TEST(TemplateReadersTest, PublicKeyOfKeyPair)
{
    std::vector<KeyPairCase> vtrCases;
    vtrCases.push_back({"pkcs11-tool rsa:2048", ClientPublic(), 0, AT_SIGNATURE, CKK_RSA, 2048, 65537, 1,
                        OBJ_FLAG_VERIFY, "K", "K"});
    vtrCases.push_back({"defaults", RsaPublic(), 0, AT_SIGNATURE, CKK_RSA, 1024, 65537});
    vtrCases.push_back({"exchange pair", RsaPublic("abc#2"), 0, AT_KEYEXCHANGE, CKK_RSA, 1024, 65537});
    vtrCases.push_back({"exponent 03", RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x03}), 0, AT_SIGNATURE, CKK_RSA, 1024, 3});
    vtrCases.push_back({"exponent 01 00 03 big-endian", RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x03}), 0,
                        AT_SIGNATURE, CKK_RSA, 1024, 65539});
    // Leading zero bytes are skipped, so 00 01 00 01 reads as 0x010001 = 65537.
    vtrCases.push_back({"exponent 00 01 00 01", RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x00, 0x01, 0x00, 0x01}), 0,
                        AT_SIGNATURE, CKK_RSA, 1024, 65537});
    // Even exponents, 1, and five significant bytes are refused.
    vtrCases.push_back({"exponent 02", RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x02}), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"exponent 01", RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x01}), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"exponent of 5 significant bytes",
                        RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x00, 0x00, 0x01}),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"exponent of 2^64-1 bytes", RsaPublic().Claim(CKA_PUBLIC_EXPONENT, "\x03", kHuge),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    // An SM2 public half needs no modulus bits. The reader supplies 256 and leaves the exponent 0.
    // CKA_ENCRYPT true sets OBJ_FLAG_ENCRYPT, while CKA_WRAP false adds no flag.
    vtrCases.push_back({"sm2", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2)
                                   .Text(CKA_ID, "abc#2").Bool(CKA_ENCRYPT, 1).Bool(CKA_WRAP, 0),
                        0, AT_KEYEXCHANGE, CKK_SM2, 256, 0, 0, OBJ_FLAG_ENCRYPT});
    // With key type SM2 the result carries the SM2 length 256 and no exponent, although RsaPublic
    // also gives 1024 modulus bits.
    vtrCases.push_back({"sm2 bits", RsaPublic().Ulong(CKA_SM2_BITS_LENGTH, 256).Ulong(CKA_KEY_TYPE, CKK_SM2), 0,
                        AT_SIGNATURE, CKK_SM2, 256, 0});
    // Only 256 is accepted as an SM2 length.
    vtrCases.push_back({"sm2 bits 512", RsaPublic().Ulong(CKA_SM2_BITS_LENGTH, 512), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"no modulus bits",
                        Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Text(CKA_ID, "abc#1"),
                        CKR_TEMPLATE_INCOMPLETE});
    // A second, different CKA_MODULUS_BITS is reported as a conflict. On its own, 3072 is refused
    // as a value.
    vtrCases.push_back({"modulus bits 3072", RsaPublic().Ulong(CKA_MODULUS_BITS, 3072), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"modulus bits 3072 alone",
                        Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_MODULUS_BITS, 3072).Text(CKA_ID, "abc#1"),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    // 0x100000800 is refused, not cut to its low 32 bits 2048. Key type and class above 32 bits
    // are refused the same way.
    vtrCases.push_back({"modulus bits 2^32+2048",
                        Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_MODULUS_BITS, 0x100000800).Text(CKA_ID, "abc#1"),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"key type 2^32+SM2", RsaPublic().Ulong(CKA_KEY_TYPE, 0x100010001), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"key type DES", RsaPublic().Ulong(CKA_KEY_TYPE, CKK_DES), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"class 2^32+2",
                        Tmpl().Ulong(CKA_CLASS, 0x100000002).Ulong(CKA_MODULUS_BITS, 1024).Text(CKA_ID, "abc#1"),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"private class", RsaPrivate().Ulong(CKA_MODULUS_BITS, 1024), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"conflicting class", RsaPublic().Ulong(CKA_CLASS, CKO_PRIVATE_KEY), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"conflicting id", RsaPublic().Text(CKA_ID, "xyz#1"), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"conflicting exponent",
                        RsaPublic().Bytes(CKA_PUBLIC_EXPONENT, {0x03}).Bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}),
                        CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"equal labels", RsaPublic().Text(CKA_LABEL, "L").Text(CKA_LABEL, "L"), 0, AT_SIGNATURE, CKK_RSA,
                        1024, 65537, 0, 0, "abc", "L"});
    // CKA_PRIVATE true contradicts a public half, and a CKA_VERIFY with a null value is refused.
    vtrCases.push_back({"private true", RsaPublic().Bool(CKA_PRIVATE, 1), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"verify without value", RsaPublic().Raw(CKA_VERIFY, nullptr, 1), CKR_ATTRIBUTE_VALUE_INVALID});
    // An attribute that belongs to the other half is a type error: CKA_SIGN here, and CKA_VERIFY
    // in the private reader.
    vtrCases.push_back({"sign on a public key", RsaPublic().Bool(CKA_SIGN, 1), CKR_ATTRIBUTE_TYPE_INVALID});
    // CKA_SUBJECT is accepted and has no effect on the result.
    vtrCases.push_back({"subject ignored", RsaPublic().Text(CKA_SUBJECT, "s"), 0, AT_SIGNATURE, CKK_RSA, 1024, 65537});
    vtrCases.push_back({"no class", Tmpl().Ulong(CKA_MODULUS_BITS, 1024).Text(CKA_ID, "abc#1"), CKR_TEMPLATE_INCOMPLETE});
    vtrCases.push_back({"no id", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_MODULUS_BITS, 1024),
                        CKR_TEMPLATE_INCOMPLETE});
    // Unlike the container reader, a key pair ID must be a name followed by "#1" or "#2", so
    // "abc", "#1" and "a" are refused.
    vtrCases.push_back({"id abc", RsaPublic("abc"), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"id #1 alone", RsaPublic("#1"), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"id of 1 byte", RsaPublic("a"), CKR_ATTRIBUTE_VALUE_INVALID});
    // The text stops at the zero byte and leaves the one-character name "a", which gives
    // ERROR_INVALID_PARAMETER.
    vtrCases.push_back({"id text of 1 character",
                        Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_MODULUS_BITS, 1024).Bytes(CKA_ID, {'a', 0, '#', '1'}),
                        ERROR_INVALID_PARAMETER});
    vtrCases.push_back({"id of 2^64-1 bytes",
                        Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_MODULUS_BITS, 1024).Claim(CKA_ID, "abc#1", kHuge),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"label of 2^64-1 bytes", RsaPublic().Claim(CKA_LABEL, "L", kHuge), CKR_ATTRIBUTE_VALUE_INVALID});
    // A 2^32-byte label, which would be 0 if cut to 32 bits, is refused too.
    vtrCases.push_back({"label of 2^32 bytes", RsaPublic().Claim(CKA_LABEL, "L", 1UL << 32), CKR_ATTRIBUTE_VALUE_INVALID});
    RunKeyPairCases(vtrCases, true);
}

TEST(TemplateReadersTest, PrivateKeyOfKeyPair)
{
    std::vector<KeyPairCase> vtrCases;
    // The private reader leaves bits and exponent at 0 even for RSA.
    vtrCases.push_back({"pkcs11-tool rsa:2048", ClientPrivate(), 0, AT_SIGNATURE, CKK_RSA, 0, 0, 1,
                        OBJ_FLAG_SENSITIVE | OBJ_FLAG_SIGN, "K", "K"});
    vtrCases.push_back({"defaults", RsaPrivate(), 0});
    // The "#2" suffix gives the exchange spec. CKA_SIGN false contributes no flag.
    vtrCases.push_back({"all flags",
                        RsaPrivate("abc#2").Bool(CKA_SENSITIVE, 1).Bool(CKA_DECRYPT, 1).Bool(CKA_UNWRAP, 1)
                            .Bool(CKA_SIGN, 0).Bool(CKA_SIGN_RECOVER, 1).Bool(CKA_DERIVE, 1).Bool(CKA_EXTRACTABLE, 1)
                            .Bool(CKA_LOCAL, 1).Bool(CKA_NEVER_EXTRACTABLE, 1).Bool(CKA_ALWAYS_SENSITIVE, 1)
                            .Bool(CKA_MODIFIABLE, 1),
                        0, AT_KEYEXCHANGE, CKK_RSA, 0, 0, 0, 0x7E550});
    // CKA_SM2_BITS_LENGTH is accepted on a private half but reported bits stay 0.
    vtrCases.push_back({"sm2", RsaPrivate().Ulong(CKA_KEY_TYPE, CKK_SM2).Ulong(CKA_SM2_BITS_LENGTH, 256), 0,
                        AT_SIGNATURE, CKK_SM2});
    // A private half must not be marked CKA_PRIVATE false.
    vtrCases.push_back({"private false", RsaPrivate().Bool(CKA_PRIVATE, 0), CKR_ATTRIBUTE_VALUE_INVALID});
    // The private reader refuses start date, modulus bits, exponent and verify as attribute types.
    vtrCases.push_back({"start date", RsaPrivate().Text(CKA_START_DATE, "20260101"), CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"modulus bits", RsaPrivate().Ulong(CKA_MODULUS_BITS, 2048), CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"exponent", RsaPrivate().Bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1}), CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"verify on a private key", RsaPrivate().Bool(CKA_VERIFY, 1), CKR_ATTRIBUTE_TYPE_INVALID});
    vtrCases.push_back({"public class", RsaPublic(), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"class 2^32+3", Tmpl().Ulong(CKA_CLASS, 0x100000003).Text(CKA_ID, "abc#1"),
                        CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"conflicting class",
                        Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Text(CKA_ID, "abc#1").Ulong(CKA_CLASS, CKO_PUBLIC_KEY),
                        CKR_TEMPLATE_INCONSISTENT});
    // Equal repeats pass, but different CKA_TOKEN or CKA_SIGN values conflict.
    vtrCases.push_back({"conflicting token", RsaPrivate().Bool(CKA_TOKEN, 1).Bool(CKA_TOKEN, 0), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"conflicting sign", RsaPrivate().Bool(CKA_SIGN, 1).Bool(CKA_SIGN, 0), CKR_TEMPLATE_INCONSISTENT});
    vtrCases.push_back({"sign of 2 bytes", RsaPrivate().Bytes(CKA_SIGN, {1, 0}), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"key type 2^32+SM2", RsaPrivate().Ulong(CKA_KEY_TYPE, 0x100010001), CKR_ATTRIBUTE_VALUE_INVALID});
    // A private half's ID also needs a "#1"/"#2" suffix.
    vtrCases.push_back({"id abc", RsaPrivate("abc"), CKR_ATTRIBUTE_VALUE_INVALID});
    vtrCases.push_back({"no id", Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY), CKR_TEMPLATE_INCOMPLETE});
    vtrCases.push_back({"label of 2^64-1 bytes", RsaPrivate().Claim(CKA_LABEL, "L", kHuge), CKR_ATTRIBUTE_VALUE_INVALID});
    RunKeyPairCases(vtrCases, false);
}

TEST(TemplateReadersTest, KeyPairReadersRefuseMissingArguments)
{
    Tmpl t = RsaPrivate();
    _keyPairTemplateInfo stInfo;
    // A null template or a null info gives CKR_ARGUMENTS_BAD, while a zero count gives
    // CKR_TEMPLATE_INCOMPLETE.
    EXPECT_EQ(GetPriKeyInfoFromAttributeList(nullptr, 2, &stInfo), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(GetPubKeyInfoFromAttributeList(nullptr, 2, &stInfo), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(GetPriKeyInfoFromAttributeList(t.Get(), 0, &stInfo), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(GetPriKeyInfoFromAttributeList(t.Get(), t.Count(), nullptr), CKR_ARGUMENTS_BAD);
}

TEST(TemplateReadersTest, PublicExponentIsBigEndianOddAndAtLeastThree)
{
    struct Case {
        std::vector<uint8_t> vtrValue;
        RESULT ulExpected;
        CK_ULONG ulExponent;
    };
    // Read big-endian with leading zeros skipped. At most 8 bytes in all and 4 significant bytes
    // are allowed: 8 bytes holding 0x01000001 pass, while 9 bytes holding a smaller value fail.
    // The value must be odd and at least 3, so 01 00 00 = 65536 is refused.
    const Case kCases[] = {
        {{0x01, 0x00, 0x01}, 0, 65537},
        {{0x01, 0x00, 0x03}, 0, 65539},
        {{0x00, 0x01, 0x00, 0x01}, 0, 65537},
        {{0x03}, 0, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFF},
        {{0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01}, 0, 0x01000001},
        {{0, 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00}, CKR_ATTRIBUTE_VALUE_INVALID, 0},  // 9 bytes
        {{0x01, 0x00, 0x00, 0x00, 0x01}, CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {{0x02}, CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {{0x01, 0x00, 0x00}, CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {{0x01}, CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {{0x00}, CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {{}, CKR_ATTRIBUTE_VALUE_INVALID, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.vtrValue));
        CK_ULONG ulExponent = 0xAA;
        uint8_t byDummy = 0;
        // An empty vector's data() may be null, so a real address is passed and only the zero
        // length decides the refusal.
        const void* pValue = c.vtrValue.empty() ? &byDummy : c.vtrValue.data();
        ASSERT_EQ(ReadPublicExponent(pValue, c.vtrValue.size(), &ulExponent), c.ulExpected);
        EXPECT_EQ(ulExponent, c.ulExpected == 0 ? c.ulExponent : 0xAAu);
    }
    CK_ULONG ulExponent = 0;
    // A null value is refused even with a length of 3.
    EXPECT_EQ(ReadPublicExponent(nullptr, 3, &ulExponent), CKR_ATTRIBUTE_VALUE_INVALID);
}

}  // namespace
