// Arbitrary bytes through every certificate function of Cipher, as a
// certificate and as the text of a UTCTime and a GeneralizedTime. What
// decodes must give the same answers from the DER that decoding hands back,
// texts must carry no zero byte before their stated end, and a certificate
// must match itself.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/crypto/Cipher.h"
#include "core/objects/CertificateHandle.h"

namespace {

// Any property that fails aborts the process, which the fuzzing engine reports as a crash on this
// input.
void Check(bool bHolds)
{
    if (!bHolds) {
        abort();
    }
}

// The answers of every function for one input, as comparable text.
struct Answers {
    // One "result;" entry per call, followed by the returned bytes or text after a success; two
    // inputs agree only when these strings are equal.
    std::string str;

    void Add(RESULT ulResult) { str += std::to_string(ulResult) + ";"; }
    // Takes ownership of pbyData and frees it in both cases; a failed call must leave the output
    // null, and a successful one must hand out a buffer with a non-negative size.
    void AddBytes(RESULT ulResult, unsigned char* pbyData, int nSize)
    {
        Add(ulResult);
        if (ulResult == 0) {
            Check(pbyData != nullptr && nSize >= 0);
            str.append(reinterpret_cast<const char*>(pbyData), static_cast<size_t>(nSize));
            str += ";";
        } else {
            Check(pbyData == nullptr);
        }
        delete[] pbyData;
    }
    // A text handed out with its length: terminated right there.
    void AddText(RESULT ulResult, char* pszText, int nLen, size_t nMaxLen)
    {
        Add(ulResult);
        if (ulResult == 0) {
            Check(pszText != nullptr && nLen >= 0 && static_cast<size_t>(nLen) <= nMaxLen);
            // Equal lengths mean the text has no zero byte before its stated end and is terminated
            // exactly there.
            Check(strlen(pszText) == static_cast<size_t>(nLen));
            str.append(pszText, static_cast<size_t>(nLen));
            str += ";";
        } else {
            Check(pszText == nullptr);
        }
        delete[] pszText;
    }
};

// Calls every function in a fixed order, so the strings of two inputs line up entry by entry; each
// output pointer is reset to null first, because AddBytes and AddText require null after a
// failure.
Answers AskEverything(const unsigned char* pbyData, long nSize)
{
    Answers answers;
    unsigned char* pby = nullptr;
    char* psz = nullptr;
    int nLen = 0;
    long t = 0;
    bool b = false;

    pby = nullptr;
    answers.AddBytes(Cipher::GetPublicKeyFromRSACert(pbyData, nSize, &pby, &nLen), pby, nLen);
    // Seeded with -1, so a success that leaves the length unset fails the check below.
    nLen = -1;
    RESULT ulResult = Cipher::GetPublicKeyLengthFromRSACert(pbyData, nSize, &nLen);
    answers.Add(ulResult);
    Check(ulResult != 0 || nLen > 0);
    pby = nullptr;
    ulResult = Cipher::GetPublicKeyXYFromSM2Cert(pbyData, nSize, &pby, &nLen);
    Check(ulResult != 0 || nLen == 64);
    answers.AddBytes(ulResult, pby, nLen);
    nLen = 0;
    ulResult = Cipher::GetCertUsage(pbyData, nSize, &nLen);
    Check(ulResult != 0 || nLen == 1 || nLen == 2);
    answers.Add(ulResult);
    pby = nullptr;
    answers.AddBytes(Cipher::GetASN1IssuerFromCert(pbyData, nSize, &pby, &nLen), pby, nLen);
    pby = nullptr;
    answers.AddBytes(Cipher::GetASN1SubjectFromCert(pbyData, nSize, &pby, &nLen), pby, nLen);
    pby = nullptr;
    answers.AddBytes(Cipher::GetASN1SerialNumberFromCert(pbyData, nSize, &pby, &nLen), pby, nLen);
    pby = nullptr;
    answers.AddBytes(Cipher::GetSubjectEntriesFromCert(pbyData, nSize, &pby, &nLen), pby, nLen);
    psz = nullptr;
    answers.AddText(Cipher::GetIssurerDNFromCert(pbyData, nSize, &psz, &nLen), psz, nLen, 1023);
    psz = nullptr;
    answers.AddText(Cipher::GetSubjectDNFromCert(pbyData, nSize, &psz, &nLen), psz, nLen, 1023);
    psz = nullptr;
    ulResult = Cipher::GetSerialNumberFromCert(pbyData, nSize, &psz);
    // This call returns no length, so it is taken from strlen itself; only the null-pointer and
    // freeing rules are really tested here.
    answers.AddText(ulResult, psz, ulResult == 0 ? static_cast<int>(strlen(psz)) : 0, INT_MAX);
    psz = nullptr;
    answers.AddText(Cipher::GetCertSubjectCN(pbyData, nSize, &psz, &nLen), psz, nLen, INT_MAX);
    // The flag and the times go into the answers whatever the result, and t is not reset between
    // the two calls, so what a call leaves behind after a failure is compared as well.
    answers.Add(Cipher::CheckCertIsRSA(pbyData, nSize, &b));
    answers.str += b ? "1;" : "0;";
    answers.Add(Cipher::GetCertNotBefore(pbyData, nSize, &t));
    answers.str += std::to_string(t) + ";";
    answers.Add(Cipher::GetCertNotAfter(pbyData, nSize, &t));
    answers.str += std::to_string(t) + ";";

    X509* pX509 = nullptr;
    ulResult = Cipher::ConvertCertDataToX509(pbyData, nSize, &pX509);
    answers.Add(ulResult);
    Check((ulResult == 0) == (pX509 != nullptr));
    if (pX509 != nullptr) {
        int nType = 0;
        answers.Add(Cipher::GetX509CertType(pX509, &nType));
        answers.Add(Cipher::CheckX509KeyUsage(pX509, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, true));
        answers.Add(Cipher::CheckX509KeyUsage(pX509, KU_NON_REPUDIATION, false));
        X509_free(pX509);
    }
    return answers;
}

// On failure the conversion must answer E_FAIL and leave its output untouched, which the 12345
// sentinel shows.
void CheckTime(int nType, const uint8_t* pbyData, size_t nSize)
{
    ASN1_STRING* pTime = ASN1_STRING_type_new(nType);
    Check(pTime != nullptr);
    if (ASN1_STRING_set(pTime, pbyData, static_cast<int>(nSize)) == 1) {
        long t = 12345;
        const RESULT ulResult = Cipher::ASN1_TIME_To_UTCTime(pTime, &t);
        Check(ulResult == 0 || ulResult == E_FAIL);
        Check(ulResult == 0 || t == 12345);
    }
    ASN1_STRING_free(pTime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize)
{
    // The function-local static initialises Cipher once per fuzzing process; if that fails, every
    // input aborts.
    static const bool bReady = Cipher::CipherInitialize() == 0;
    Check(bReady);
    // Larger inputs would not survive the int casts below.
    if (nSize == 0 || nSize > INT_MAX) {
        return 0;
    }
    // Only short inputs are also tried as time text, under both time types.
    if (nSize <= 64) {
        CheckTime(V_ASN1_UTCTIME, pbyData, nSize);
        CheckTime(V_ASN1_GENERALIZEDTIME, pbyData, nSize);
    }

    const long n = static_cast<long>(nSize);
    const Answers original = AskEverything(pbyData, n);

    unsigned char* pbyDer = nullptr;
    int nDerSize = 0;
    // Normalises the input to DER; an input that does not decode stops here, although
    // AskEverything has already run on it.
    const RESULT ulDer = Cipher::ConvertCertDataToDer(pbyData, n, &pbyDer, &nDerSize);
    if (ulDer != 0) {
        Check(ulDer == E_FAIL && pbyDer == nullptr);
        return 0;
    }
    // The DER the input decoded to is a certificate with the same answers,
    // and decodes to itself.
    Check(nDerSize > 0);
    const Answers fromDer = AskEverything(pbyDer, nDerSize);
    Check(fromDer.str == original.str);
    unsigned char* pbyAgain = nullptr;
    int nAgainSize = 0;
    // Decoding the DER again must give back the same bytes, so DER is a fixed point of the
    // conversion.
    Check(Cipher::ConvertCertDataToDer(pbyDer, nDerSize, &pbyAgain, &nAgainSize) == 0);
    Check(nAgainSize == nDerSize && memcmp(pbyAgain, pbyDer, static_cast<size_t>(nDerSize)) == 0);
    delete[] pbyAgain;

    // A certificate matches itself by every kind whose value it has, and
    // the input matches the DER it decoded to.
    for (int nKind = 0; nKind <= 2; ++nKind) {
        // Kinds 0 to 2 may fail on a certificate that lacks the value, but the answer for the
        // input against its DER must equal the self-match answer.
        const RESULT ulSelf = CertificateHandle::CheckCertIsMatch(pbyDer, nDerSize, pbyDer, nDerSize, nKind, false);
        Check(ulSelf == 0 || ulSelf == E_FAIL);
        Check(CertificateHandle::CheckCertIsMatch(pbyData, n, pbyDer, nDerSize, nKind, true) == ulSelf);
    }
    // Unlike kinds 0 to 2, kind 3 must always succeed when a certificate is matched against
    // itself.
    Check(CertificateHandle::CheckCertIsMatch(pbyDer, nDerSize, pbyDer, nDerSize, 3, false) == 0);
    delete[] pbyDer;
    return 0;
}
