// The token file ".config": every integer 32-bit little-endian; the name
// with its length, four (length, bytes) fields, flags, the two container
// counts, the PIN count and the verifier with its length.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/storage/ByteLayout.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/token/TokenHandle.h"
#include "core/trace/TraceStep.h"

namespace {

// The token file path of a token: its folder and ".config".
RESULT TokenFilePath(const char* pszFunction, const char* pszTokenName, std::string& strPath)
{
    // The buffer from GetRealTokenPath is freed right after the path string is built from it.
    char* pszTokenPath = nullptr;
    RESULT ulResult = GetRealTokenPath(pszTokenName, &pszTokenPath);
    if (ulResult != 0) {
        return TraceStepFailed(pszFunction, "GetRealTokenPath", ulResult);
    }
    strPath = std::string(pszTokenPath) + "/" + TOKEN_FILE_NAME;
    delete[] pszTokenPath;
    // Paths of MAX_PATH_LEN characters or more are refused, the same limit GenerateTokenFile
    // applies when it formats the path.
    if (strPath.size() >= static_cast<size_t>(MAX_PATH_LEN)) {
        return TraceStepFailed(pszFunction, "Check tokenFilePath > MAX_PATH", E_FAIL);
    }
    return 0;
}

// A (length, bytes) field of at most nWidth bytes, copied into pbyField
// with the rest of the field zeroed.  Lengths above the field or negative
// are refused, as are bytes running past the file.
bool ReadField(ByteReader& stReader, unsigned char* pbyField, size_t nWidth)
{
    uint32_t ulLen = 0;
    // The length bound is tested before Has, so a length beyond the bytes left (16 with only 10
    // remaining, say) is refused before memcpy runs.
    if (!stReader.ReadU32(ulLen) || ulLen > nWidth || !stReader.Has(ulLen)) {
        return false;
    }
    memset(pbyField, 0, nWidth);
    memcpy(pbyField, stReader.Here(), ulLen);
    stReader.Skip(ulLen);
    return true;
}

}  // namespace

// Reads the token file of pszTokenFileName, or of the handle's own name when it is null, checks
// that the stored name matches, and only then replaces label, manufacturer, model, serial, flags,
// counts and verifier.
RESULT TokenHandle::ParseTokenFile(const char* pszTokenFileName)
{
    const char* const kFn = "TokenHandle::ParseTokenFile";
    const char* pszExpectedName = pszTokenFileName != nullptr ? pszTokenFileName : m_szTokenName;
    std::string strPath;
    RESULT ulResult = TokenFilePath(kFn, pszExpectedName, strPath);
    if (ulResult != 0) {
        return ulResult;
    }
    unsigned char* pbyFile = nullptr;
    unsigned int nFileSize = 0;
    // TOKEN_FILE_MAX_SIZE caps how much is read, and GenerateTokenFile refuses to write anything
    // larger.
    ulResult = ReadFileSimple(strPath.c_str(), TOKEN_FILE_MAX_SIZE, &pbyFile, &nFileSize);
    if (ulResult == ERROR_INVALID_PARAMETER) {
        // An empty file is a file too short for its header; 0x57 is kept for
        // "loaded without a verifier".
        return TraceStepFailed(kFn, "Check header data length", NTE_BAD_LEN);
    }
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "ReadFileSimple", ulResult);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedFile(pbyFile);

    // The name length sits at offset 8, so anything shorter than 12 bytes
    // has no complete header.
    if (nFileSize <= 7 || nFileSize < 12) {
        return TraceStepFailed(kFn, "Check header data length", NTE_BAD_LEN);
    }
    ByteReader stReader(pbyFile, nFileSize);
    uint32_t ulTag = 0;
    uint32_t ulVersion = 0;
    uint32_t ulNameLen = 0;
    // Tag and version are read past; only the name length is used from the header.
    stReader.ReadU32(ulTag);
    stReader.ReadU32(ulVersion);
    stReader.ReadU32(ulNameLen);
    if (ulNameLen >= static_cast<uint32_t>(MAX_PATH_LEN)) {
        return TraceStepFailed(kFn, "Check container name length", NTE_BAD_LEN);
    }
    // The header check above keeps nFileSize - 12 from wrapping, and the name must leave at least
    // one byte after it: a 40-byte file allows names of up to 27 bytes.
    if (ulNameLen >= nFileSize - 12) {
        return TraceStepFailed(kFn, "Check container data length", NTE_BAD_LEN);
    }
    const char* pszStoredName = reinterpret_cast<const char*>(stReader.Here());
    // The stored length must end on the name's only terminator: "abc" stored with length 4 passes,
    // while length 5 or a NUL inside fails, which also keeps the strcmp below inside the field.
    if (ulNameLen == 0 || strnlen(pszStoredName, ulNameLen) + 1 != ulNameLen) {
        return TraceStepFailed(kFn, "Check container name", NTE_BAD_LEN);
    }
    if (strcmp(pszStoredName, pszExpectedName) != 0) {
        return TraceStepFailed(kFn,
                      "Check whether container file name is matched with container name",
                      NTE_BAD_DATA);
    }
    stReader.Skip(ulNameLen);

    // Read everything into locals first: a file refused half-way changes
    // no member.
    unsigned char byLabel[TOKEN_LABEL_LEN];
    unsigned char byManufacturer[TOKEN_MANUFACTURER_LEN];
    unsigned char byModel[TOKEN_MODEL_LEN];
    unsigned char bySerial[TOKEN_SERIAL_LEN];
    if (!ReadField(stReader, byLabel, sizeof(byLabel)) ||
        !ReadField(stReader, byManufacturer, sizeof(byManufacturer)) ||
        !ReadField(stReader, byModel, sizeof(byModel)) ||
        !ReadField(stReader, bySerial, sizeof(bySerial))) {
        return TraceStepFailed(kFn, "Check data size", NTE_BAD_LEN);
    }
    uint32_t ulFlags = 0;
    uint32_t ulMaxFileCount = 0;
    uint32_t ulCurrentFileCount = 0;
    uint32_t ulPINCount = 0;
    uint32_t ulVerifierLen = 0;
    if (!stReader.ReadU32(ulFlags) || !stReader.ReadU32(ulMaxFileCount) ||
        !stReader.ReadU32(ulCurrentFileCount) || !stReader.ReadU32(ulPINCount) ||
        !stReader.ReadU32(ulVerifierLen)) {
        return TraceStepFailed(kFn, "Check data size", NTE_BAD_LEN);
    }
    const int32_t nVerifierLen = static_cast<int32_t>(ulVerifierLen);
    // Taking the length as signed refuses values with the top bit set, and Has refuses lengths
    // beyond the rest of the file.
    if (nVerifierLen < 0 || !stReader.Has(static_cast<size_t>(nVerifierLen))) {
        return TraceStepFailed(kFn, "Check m_stEncryptedPIN length", NTE_BAD_LEN);
    }
    unsigned char* pbyVerifier = nullptr;
    if (nVerifierLen > 0) {
        // The copy is handed to m_stEncryptedPIN below; the only later early return happens with
        // nVerifierLen 0, when nothing was allocated.
        pbyVerifier = new (std::nothrow) unsigned char[nVerifierLen];
        if (pbyVerifier == nullptr) {
            return TraceStepFailed(kFn, "New verifier buffer", CKR_HOST_MEMORY);
        }
        memcpy(pbyVerifier, stReader.Here(), static_cast<size_t>(nVerifierLen));
    }

    // This compares pointers, so it holds only when a name was passed in; the stored name, equal
    // to it by the strcmp, is copied over, and ulNameLen is below MAX_PATH_LEN by the check above.
    if (pszExpectedName != m_szTokenName) {
        memset(m_szTokenName, 0, sizeof(m_szTokenName));
        memcpy(m_szTokenName, pszStoredName, ulNameLen);
    }
    memcpy(m_byTokenLabel, byLabel, sizeof(byLabel));
    memcpy(m_byManufacturerID, byManufacturer, sizeof(byManufacturer));
    memcpy(m_byTokenModel, byModel, sizeof(byModel));
    memcpy(m_bySerialNumber, bySerial, sizeof(bySerial));
    m_ulFlags = ulFlags;
    // A stored maximum below TOKEN_MIN_MAX_FILE_COUNT is raised to it.
    m_ulMaxFileCount =
        ulMaxFileCount < TOKEN_MIN_MAX_FILE_COUNT ? TOKEN_MIN_MAX_FILE_COUNT : ulMaxFileCount;
    m_ulCurrentFileCount = ulCurrentFileCount;
    // More tries than a token ever has is read as a full count.
    m_ulCurrentPINCount = ulPINCount > TOKEN_PIN_TRIES ? TOKEN_PIN_TRIES : ulPINCount;
    // The old verifier is dropped before the empty case returns, so a file without a verifier
    // leaves the handle with none while all other members are already updated.
    ReleaseVerifier();
    if (nVerifierLen == 0) {
        // Callers judge the result with TokenParseFailed rather than testing for zero.
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    m_stEncryptedPIN.pbData = pbyVerifier;
    m_stEncryptedPIN.cbData = ulVerifierLen;
    TraceStepSuccess(kFn, "Check buffer size");
    return 0;
}

// Writes all token members as one file in the layout ParseTokenFile reads, creating the token
// folder first if needed.
RESULT TokenHandle::GenerateTokenFile()
{
    const char* const kFn = "TokenHandle::GenerateTokenFile";
    const size_t nNameLen = strnlen(m_szTokenName, MAX_PATH_LEN - 1);
    // Of the fixed 145 bytes, 49 are the integers and the name's terminator written below; the
    // rest holds the four fixed-width fields.
    const size_t nSize = 145 + nNameLen + m_stEncryptedPIN.cbData;
    // Both bounds keep the file within the size ParseTokenFile passes to ReadFileSimple as its
    // limit.
    if (m_stEncryptedPIN.cbData > TOKEN_FILE_MAX_SIZE || nSize > TOKEN_FILE_MAX_SIZE) {
        return TraceStepFailed(kFn, "Check buffer size", NTE_BAD_LEN);
    }
    unsigned char* pbyFile = new (std::nothrow) unsigned char[nSize]();
    if (pbyFile == nullptr) {
        return TraceStepFailed(kFn, "New token file buffer", CKR_HOST_MEMORY);
    }
    std::unique_ptr<unsigned char[]> pbyOwnedFile(pbyFile);

    ByteWriter stWriter(pbyFile);
    stWriter.PutU32(TOKEN_FILE_TAG);
    stWriter.PutU32(TOKEN_FILE_VERSION);
    // The stored name length counts the terminator, which ParseTokenFile requires as the field's
    // last byte.
    stWriter.PutU32(static_cast<uint32_t>(nNameLen + 1));
    stWriter.PutBytes(m_szTokenName, nNameLen);
    stWriter.PutBytes("", 1);  // the name's terminator
    // Each field is written at its full width, so ReadField finds a length equal to its buffer.
    stWriter.PutU32(TOKEN_LABEL_LEN);
    stWriter.PutBytes(m_byTokenLabel, TOKEN_LABEL_LEN);
    stWriter.PutU32(TOKEN_MANUFACTURER_LEN);
    stWriter.PutBytes(m_byManufacturerID, TOKEN_MANUFACTURER_LEN);
    stWriter.PutU32(TOKEN_MODEL_LEN);
    stWriter.PutBytes(m_byTokenModel, TOKEN_MODEL_LEN);
    stWriter.PutU32(TOKEN_SERIAL_LEN);
    stWriter.PutBytes(m_bySerialNumber, TOKEN_SERIAL_LEN);
    stWriter.PutU32(m_ulFlags);
    stWriter.PutU32(m_ulMaxFileCount);
    stWriter.PutU32(m_ulCurrentFileCount);
    stWriter.PutU32(m_ulCurrentPINCount);
    stWriter.PutU32(m_stEncryptedPIN.cbData);
    stWriter.PutBytes(m_stEncryptedPIN.pbData, m_stEncryptedPIN.cbData);
    const size_t nFileSize = stWriter.Offset();  // == nSize

    char* pszTokenPath = nullptr;
    RESULT ulResult = GetRealTokenPath(m_szTokenName, &pszTokenPath);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetRealTokenPath", ulResult);
    }
    // The token folder may not exist yet when a new token is written.
    ulResult = CreateDirectories(pszTokenPath);
    if (ulResult != 0) {
        delete[] pszTokenPath;
        return TraceStepFailed(kFn, "CreateDirectories", ulResult);
    }
    char szTokenFilePath[MAX_PATH_LEN] = {0};
    const int nPathLen =
        snprintf(szTokenFilePath, sizeof(szTokenFilePath), "%s/%s", pszTokenPath, TOKEN_FILE_NAME);
    delete[] pszTokenPath;
    // A negative result, or one of MAX_PATH_LEN or more, means the path could not be formatted
    // whole.
    if (nPathLen < 0 || nPathLen >= MAX_PATH_LEN) {
        return TraceStepFailed(kFn, "Check tokenFilePath > MAX_PATH", E_FAIL);
    }
    ulResult =
        WriteFileSimple(szTokenFilePath, pbyFile, static_cast<unsigned int>(nFileSize), true);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteFileSimple", E_FAIL);
    }
    TraceStepSuccess(kFn, "WriteFileSimple");
    return 0;
}
