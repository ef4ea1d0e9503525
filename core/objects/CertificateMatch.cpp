// Whether two certificates stand for the same identity: by subject CN, by
// subject, by serial number or by their bytes.
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "core/crypto/Cipher.h"
#include "core/objects/CertificateHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// Values of nMatchKind. CheckCertIsMatch treats any value beyond the first three as a byte
// comparison, not just kMatchValue.
enum MatchKind { kMatchCN = 0, kMatchDN = 1, kMatchSN = 2, kMatchValue = 3 };

// ASCII letters only, whatever the host's locale: the same texts match on
// every machine.
char FoldAscii(char c)
{
    // Bytes outside A to Z, including those of multibyte characters, are compared unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths are compared first, so texts of different length never match. For example, "CN=ab" and
// "cn=AB" match only when bCaseInsensitive is set.
bool TextsEqual(const std::string& strSrc, const std::string& strDst, bool bCaseInsensitive)
{
    if (strSrc.size() != strDst.size()) {
        return false;
    }
    for (size_t i = 0; i < strSrc.size(); ++i) {
        const char cSrc = bCaseInsensitive ? FoldAscii(strSrc[i]) : strSrc[i];
        const char cDst = bCaseInsensitive ? FoldAscii(strDst[i]) : strDst[i];
        if (cSrc != cDst) {
            return false;
        }
    }
    return true;
}

// The compared value of one certificate. The subject is taken entry by
// entry: its readable text does not tell one entry holding ", O=" from
// two entries.
RESULT MatchValue(int nMatchKind, const unsigned char* pbyCert, long nCertSize, std::string& strValue)
{
    // CN and serial number go through the checked CertificateHandle methods. Any other kind
    // reaching here, which from CheckCertIsMatch is only kMatchDN, reads the subject entries
    // straight from Cipher.
    char* pszText = nullptr;
    int nTextLen = 0;
    RESULT ulResult = 0;
    switch (nMatchKind) {
    case kMatchCN:
        ulResult = CertificateHandle::GetCertSubjectCN(pbyCert, nCertSize, &pszText, &nTextLen);
        break;
    case kMatchSN:
        ulResult = CertificateHandle::GetCertSerialNumber(pbyCert, nCertSize, &pszText);
        break;
    default: {
        unsigned char* pbyEntries = nullptr;
        ulResult = Cipher::GetSubjectEntriesFromCert(pbyCert, nCertSize, &pbyEntries, &nTextLen);
        pszText = reinterpret_cast<char*>(pbyEntries);
        break;
    }
    }
    if (ulResult != 0) {
        return ulResult;
    }
    // The text block is taken over here and freed with delete[] on return. Serial numbers come
    // without a length, so theirs is measured with strlen. The value is then copied by length, so
    // zero bytes inside CN or entry data are kept.
    std::unique_ptr<char[]> pszOwnedText(pszText);
    if (nMatchKind == kMatchSN) {
        nTextLen = static_cast<int>(strlen(pszText));
    }
    strValue.assign(pszText, static_cast<size_t>(nTextLen));
    return 0;
}

}  // namespace

RESULT CertificateHandle::CheckCertIsMatch(const unsigned char* pbySrcCert, long nSrcCertSize,
                                           const unsigned char* pbyDstCert, long nDstCertSize, int nMatchKind,
                                           bool bCaseInsensitive)
{
    static const char* const kFn = "CertificateHandle::CheckCertIsMatch";
    if (pbySrcCert == nullptr) {
        return TraceStepFailed(kFn, "Check pbySrcCert", ERROR_INVALID_PARAMETER);
    }
    if (nSrcCertSize <= 0 || nSrcCertSize > INT_MAX) {
        return TraceStepFailed(kFn, "Check nSrcCertSize", ERROR_INVALID_PARAMETER);
    }
    if (pbyDstCert == nullptr) {
        return TraceStepFailed(kFn, "Check pbyDstCert", ERROR_INVALID_PARAMETER);
    }
    if (nDstCertSize <= 0 || nDstCertSize > INT_MAX) {
        return TraceStepFailed(kFn, "Check nDstCertSize", ERROR_INVALID_PARAMETER);
    }
    // The raw byte comparison needs equal sizes and identical bytes. The trace label tells a
    // requested kMatchValue apart from an unknown kind falling back to it.
    if (nMatchKind != kMatchCN && nMatchKind != kMatchDN && nMatchKind != kMatchSN) {
        const bool bSame = nSrcCertSize == nDstCertSize &&
                           memcmp(pbySrcCert, pbyDstCert, static_cast<size_t>(nSrcCertSize)) == 0;
        return TraceStepCheck(kFn, nMatchKind == kMatchValue ? "Check VALUE" : "Check Default VALUE", bSame,
                              E_FAIL);
    }
    // Indexed by nMatchKind, which the check above has already narrowed to 0, 1 or 2.
    static const char* const kLabels[] = {"Check CN", "Check DN", "Check SN"};
    std::string strSrc;
    std::string strDst;
    // A failure on either certificate is traced under the kind's label and ends the check before
    // anything is compared.
    if (RESULT ulResult = MatchValue(nMatchKind, pbySrcCert, nSrcCertSize, strSrc)) {
        return TraceStepFailed(kFn, kLabels[nMatchKind], ulResult);
    }
    if (RESULT ulResult = MatchValue(nMatchKind, pbyDstCert, nDstCertSize, strDst)) {
        return TraceStepFailed(kFn, kLabels[nMatchKind], ulResult);
    }
    return TraceStepCheck(kFn, "Check src match dst", TextsEqual(strSrc, strDst, bCaseInsensitive), E_FAIL);
}
