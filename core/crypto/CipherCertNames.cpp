// Names and serial number of a certificate: DER as it stands, readable DN
// texts, the subject's common name and the serial number in hex.
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include "core/crypto/Cipher.h"
#include "core/crypto/CipherCert.h"
#include "core/trace/TraceStep.h"

using CipherCert::X509Ptr;

namespace {

// Room of the readable DN: 1024 characters, of which one always stays free.
constexpr size_t kDnRoom = 1024;

// ASN1_STRING_to_UTF8 allocates with the library's allocator, so its buffer goes back through
// OPENSSL_free.
struct Utf8Free { void operator()(unsigned char* p) const { OPENSSL_free(p); } };
using Utf8Ptr = std::unique_ptr<unsigned char, Utf8Free>;

// The value of a name entry in UTF-8. A zero byte inside would cut the text
// short wherever it is read as one, so such a value is refused.
bool EntryUtf8(const X509_NAME_ENTRY* pEntry, std::string& strValue)
{
    unsigned char* pbyRaw = nullptr;
    const int nLength = ASN1_STRING_to_UTF8(&pbyRaw, X509_NAME_ENTRY_get_data(pEntry));
    // Adopted before any check so the buffer is freed on every path, failures included.
    Utf8Ptr pbyUtf8(pbyRaw);
    // A negative length is a conversion failure; length zero is an empty value and is accepted
    // even without a buffer.
    if (nLength < 0 || (nLength > 0 && pbyRaw == nullptr)) {
        return false;
    }
    strValue.assign(reinterpret_cast<const char*>(pbyRaw), static_cast<size_t>(nLength));
    return strValue.find('\0') == std::string::npos;
}

// A DER encoding made by pfnEncode, in a new array.
template <class T>
RESULT HandOutDer(const char* pszFunction, const char* pszLabel, int (*pfnEncode)(const T*, unsigned char**),
                  const T* pValue, unsigned char** ppbyOut, int* pnOutSize)
{
    // The first call with a null output only measures; a null value is treated as a failed
    // measure.
    const int nSize = pValue != nullptr ? pfnEncode(pValue, nullptr) : -1;
    if (nSize <= 0) {
        return TraceStepFailed(pszFunction, pszLabel, E_FAIL);
    }
    // Array from new[], released to the caller only on success; callers free it with delete[].
    std::unique_ptr<unsigned char[]> pbyDer(new (std::nothrow) unsigned char[static_cast<size_t>(nSize)]);
    if (!pbyDer) {
        return TraceStepFailed(pszFunction, "new", NTE_NO_MEMORY);
    }
    unsigned char* pbyCursor = pbyDer.get();
    // The writing call must produce the measured count, otherwise nothing is handed out.
    if (pfnEncode(pValue, &pbyCursor) != nSize) {
        return TraceStepFailed(pszFunction, pszLabel, E_FAIL);
    }
    TraceStepSuccess(pszFunction, pszLabel);
    *ppbyOut = pbyDer.release();
    *pnOutSize = nSize;
    return 0;
}

// strText with its terminator in a new array.
RESULT HandOutText(const char* pszFunction, const std::string& strText, char** ppszOut, int* pnOutLen)
{
    // Copies size() + 1 bytes so the terminator from c_str comes along; for "AB" three bytes are
    // allocated.
    unsigned char* pbyText = CipherCert::NewBytes(reinterpret_cast<const unsigned char*>(strText.c_str()),
                                                  strText.size() + 1);
    if (pbyText == nullptr) {
        return TraceStepFailed(pszFunction, "new", NTE_NO_MEMORY);
    }
    *ppszOut = reinterpret_cast<char*>(pbyText);
    // The length is optional and excludes the terminator, 2 for "AB".
    if (pnOutLen != nullptr) {
        *pnOutLen = static_cast<int>(strText.size());
    }
    return 0;
}

// Entries last first, "SN=value" joined by ", ", refused rather than cut
// when it does not fit.
RESULT ReadableName(const char* pszFunction, const X509_NAME* pName, std::string& strText)
{
    // A name with no entries is refused rather than given as empty text.
    const int nCount = pName != nullptr ? X509_NAME_entry_count(pName) : 0;
    if (nCount <= 0) {
        return TraceStepFailed(pszFunction, "X509_NAME_entry_count", E_FAIL);
    }
    // nRoom counts characters still free; every step below keeps at least one free, so the text
    // never exceeds 1023 characters.
    size_t nRoom = kDnRoom;
    strText.clear();
    // Walking from the last entry means a name stored as C, O, CN reads "CN=..., O=..., C=...";
    // entries of a multi-valued RDN are also split by ", ".
    for (int i = nCount - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* pEntry = X509_NAME_get_entry(pName, i);
        const int nNid = pEntry != nullptr ? OBJ_obj2nid(X509_NAME_ENTRY_get_object(pEntry)) : NID_undef;
        // Only attributes with a known short name can be printed; one unknown attribute fails the
        // whole name.
        const char* pszShortName = nNid != NID_undef ? OBJ_nid2sn(nNid) : nullptr;
        if (pszShortName == nullptr) {
            return TraceStepFailed(pszFunction, "OBJ_nid2sn", E_FAIL);
        }
        const size_t nNameLen = strlen(pszShortName);
        // Needs room for the short name, its '=' and the character that stays free; at the start,
        // "CN=" takes 3 of the 1024 and leaves 1021.
        if (nNameLen >= nRoom || nRoom - nNameLen < 2) {
            return TraceStepFailed(pszFunction, "Check buffer size", E_FAIL);
        }
        strText.append(pszShortName).append("=");
        nRoom -= nNameLen + 1;
        std::string strValue;
        if (!EntryUtf8(pEntry, strValue)) {
            return TraceStepFailed(pszFunction, "ASN1_STRING_to_UTF8", E_FAIL);
        }
        // The value must leave one character free: with 1021 left after "CN=", a value of 1020
        // characters fits and one of 1021 is refused.
        if (strValue.size() >= nRoom) {
            return TraceStepFailed(pszFunction, "Check buffer size", E_FAIL);
        }
        strText.append(strValue);
        nRoom -= strValue.size();
        if (i > 0) {
            // The separator takes two characters and again keeps one free.
            if (nRoom < 3) {
                return TraceStepFailed(pszFunction, "Check buffer size", E_FAIL);
            }
            strText.append(", ");
            nRoom -= 2;
        }
    }
    TraceStepSuccess(pszFunction, "Check buffer size");
    return 0;
}

RESULT NameDn(const char* pszFunction, bool bIssuer, const unsigned char* pbyCertData, long nCertDataSize,
              char** ppszDN, int* pnDNLen)
{
    // Set up before the argument checks so every return drops what the library queued.
    CipherCert::ErrorMark mark;
    if (ppszDN == nullptr || pnDNLen == nullptr) {
        return TraceStepFailed(pszFunction, "Check ppszDN", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(pszFunction, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    std::string strText;
    // The name is borrowed from the certificate and read only while pX509 is alive.
    const X509_NAME* pName = bIssuer ? X509_get_issuer_name(pX509.get()) : X509_get_subject_name(pX509.get());
    if (RESULT ulResult = ReadableName(pszFunction, pName, strText)) {
        return ulResult;
    }
    // On success *ppszDN is a new terminated array and *pnDNLen its length without the terminator.
    return HandOutText(pszFunction, strText, ppszDN, pnDNLen);
}

RESULT NameDer(const char* pszFunction, bool bIssuer, const unsigned char* pbyCertData, long nCertDataSize,
               unsigned char** ppbyName, int* pnNameSize)
{
    CipherCert::ErrorMark mark;
    if (ppbyName == nullptr || pnNameSize == nullptr) {
        return TraceStepFailed(pszFunction, "Check ppbyName", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(pszFunction, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    const X509_NAME* pName = bIssuer ? X509_get_issuer_name(pX509.get()) : X509_get_subject_name(pX509.get());
    // Gives the name's own DER, a SEQUENCE of RDN sets, without turning it into text.
    return HandOutDer(pszFunction, "i2d_X509_NAME", i2d_X509_NAME, pName, ppbyName, pnNameSize);
}

}  // namespace

RESULT Cipher::GetASN1IssuerFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                     unsigned char** ppbyIssuer, int* pnIssuerSize)
{
    return NameDer("Cipher::GetASN1IssuerFromCert", true, pbyCertData, nCertDataSize, ppbyIssuer, pnIssuerSize);
}

RESULT Cipher::GetASN1SubjectFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                      unsigned char** ppbySubject, int* pnSubjectSize)
{
    return NameDer("Cipher::GetASN1SubjectFromCert", false, pbyCertData, nCertDataSize, ppbySubject,
                   pnSubjectSize);
}

RESULT Cipher::GetASN1SerialNumberFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                           unsigned char** ppbySerialNumber, int* pnSerialNumberSize)
{
    static const char* const kFn = "Cipher::GetASN1SerialNumberFromCert";
    CipherCert::ErrorMark mark;
    if (ppbySerialNumber == nullptr || pnSerialNumberSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbySerialNumber", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    // The whole INTEGER encoding, tag and length included, not just the value bytes.
    return HandOutDer(kFn, "i2d_ASN1_INTEGER", i2d_ASN1_INTEGER, X509_get0_serialNumber(pX509.get()),
                      ppbySerialNumber, pnSerialNumberSize);
}

RESULT Cipher::GetIssurerDNFromCert(const unsigned char* pbyCertData, long nCertDataSize, char** ppszIssuerDN,
                                    int* pnIssuerDNLen)
{
    return NameDn("Cipher::GetIssurerDNFromCert", true, pbyCertData, nCertDataSize, ppszIssuerDN, pnIssuerDNLen);
}

RESULT Cipher::GetSubjectDNFromCert(const unsigned char* pbyCertData, long nCertDataSize, char** ppszSubjectDN,
                                    int* pnSubjectDNLen)
{
    return NameDn("Cipher::GetSubjectDNFromCert", false, pbyCertData, nCertDataSize, ppszSubjectDN,
                  pnSubjectDNLen);
}

RESULT Cipher::GetSubjectEntriesFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                         unsigned char** ppbyEntries, int* pnEntriesSize)
{
    static const char* const kFn = "Cipher::GetSubjectEntriesFromCert";
    CipherCert::ErrorMark mark;
    if (ppbyEntries == nullptr || pnEntriesSize == nullptr) {
        return TraceStepFailed(kFn, "Check ppbyEntries", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    const X509_NAME* pSubject = X509_get_subject_name(pX509.get());
    // A subject with no entries leads to an empty result: one byte allocated and size 0.
    const int nCount = pSubject != nullptr ? X509_NAME_entry_count(pSubject) : 0;
    std::string strEntries;
    // -1 is no set index, so the first entry never gets a '+'.
    int nLastSet = -1;
    for (int i = 0; i < nCount; ++i) {
        const X509_NAME_ENTRY* pEntry = X509_NAME_get_entry(pSubject, i);
        char szType[128] = {0};
        std::string strValue;
        const int nTypeLen = pEntry != nullptr
                                 ? OBJ_obj2txt(szType, sizeof(szType), X509_NAME_ENTRY_get_object(pEntry), 1)
                                 : -1;
        if (nTypeLen <= 0 || nTypeLen >= static_cast<int>(sizeof(szType)) || !EntryUtf8(pEntry, strValue)) {
            return TraceStepFailed(kFn, "X509_NAME_get_entry", E_FAIL);
        }
        const int nSet = X509_NAME_ENTRY_set(pEntry);
        if (nSet == nLastSet) {
            strEntries += '+';
        }
        nLastSet = nSet;
        strEntries.append(szType).append("=").append(strValue);
        // Each entry ends in a zero byte, so the size returned counts every terminator and the
        // list needs no other separator.
        strEntries += '\0';
    }
    // The size is handed out as an int.
    if (strEntries.size() > static_cast<size_t>(INT_MAX)) {
        return TraceStepFailed(kFn, "Check buffer size", E_FAIL);
    }
    // NewBytes copies data() for size() bytes, so the embedded zero bytes come along; the caller
    // frees with delete[].
    unsigned char* pbyEntries =
        CipherCert::NewBytes(reinterpret_cast<const unsigned char*>(strEntries.data()), strEntries.size());
    if (pbyEntries == nullptr) {
        return TraceStepFailed(kFn, "new", NTE_NO_MEMORY);
    }
    TraceStepSuccess(kFn, "X509_NAME_get_entry");
    *ppbyEntries = pbyEntries;
    *pnEntriesSize = static_cast<int>(strEntries.size());
    return 0;
}

RESULT Cipher::GetSerialNumberFromCert(const unsigned char* pbyCertData, long nCertDataSize,
                                       char** ppszSerialNumber)
{
    static const char* const kFn = "Cipher::GetSerialNumberFromCert";
    CipherCert::ErrorMark mark;
    if (ppszSerialNumber == nullptr) {
        return TraceStepFailed(kFn, "Check ppszSerialNumber", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    struct BnFree { void operator()(BIGNUM* p) const { BN_free(p); } };
    struct TextFree { void operator()(char* p) const { OPENSSL_free(p); } };
    // ASN1_INTEGER_to_BN with a null target allocates a new BIGNUM, freed by pSerial.
    std::unique_ptr<BIGNUM, BnFree> pSerial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(pX509.get()), nullptr));
    if (!pSerial) {
        return TraceStepFailed(kFn, "ASN1_INTEGER_to_BN", E_FAIL);
    }
    // BN_bn2hex gives upper-case hex with a leading '-' for a negative serial, e.g. FF for 255.
    std::unique_ptr<char, TextFree> pszHex(BN_bn2hex(pSerial.get()));
    if (!pszHex) {
        return TraceStepFailed(kFn, "BN_bn2hex", E_FAIL);
    }
    TraceStepSuccess(kFn, "BN_bn2hex");
    // The serial has no length output, so only the text is handed out.
    return HandOutText(kFn, pszHex.get(), ppszSerialNumber, nullptr);
}

RESULT Cipher::GetCertSubjectCN(const unsigned char* pbyCertData, long nCertDataSize, char** ppszSubjectCN,
                                int* pnSubjectCNLen)
{
    static const char* const kFn = "Cipher::GetCertSubjectCN";
    CipherCert::ErrorMark mark;
    if (ppszSubjectCN == nullptr || pnSubjectCNLen == nullptr) {
        return TraceStepFailed(kFn, "Check ppszSubjectCN", ERROR_INVALID_PARAMETER);
    }
    X509Ptr pX509;
    if (RESULT ulResult = CipherCert::CheckAndDecode(kFn, pbyCertData, nCertDataSize, E_FAIL, pX509)) {
        return ulResult;
    }
    const X509_NAME* pSubject = X509_get_subject_name(pX509.get());
    // Searching from -1 finds the first commonName; any later ones are ignored.
    const int nIndex = pSubject != nullptr ? X509_NAME_get_index_by_NID(pSubject, NID_commonName, -1) : -1;
    if (nIndex < 0) {
        return TraceStepFailed(kFn, "X509_NAME_get_index_by_NID", E_FAIL);
    }
    std::string strCN;
    // On success *pnSubjectCNLen is the UTF-8 byte count without the terminator.
    if (!EntryUtf8(X509_NAME_get_entry(pSubject, nIndex), strCN)) {
        return TraceStepFailed(kFn, "ASN1_STRING_to_UTF8", E_FAIL);
    }
    TraceStepSuccess(kFn, "ASN1_STRING_to_UTF8");
    return HandOutText(kFn, strCN, ppszSubjectCN, pnSubjectCNLen);
}
