// The container file's byte layout: writing it from memory and reading it
// back.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/storage/ByteLayout.h"
#include "core/storage/Container.h"
#include "core/storage/ContainerBlocks.h"
#include "core/storage/FileSimple.h"
#include "core/storage/StoragePath.h"
#include "core/trace/QyraLog.h"
#include "core/trace/TraceStep.h"

namespace {

// Turns a container's fields into one byte buffer written to the container's path, and parses such
// a file back into a container. Writing first sums every record's size, fills a zeroed buffer of
// exactly that size through RecordWriter, and then checks that the writer ended at that size.
// Reading runs ParseContainerFile (which chooses the path), then ParseContainerFileByRealPath
// (which parses into a copy and swaps it in on success), then ParseFileInto (which reads the
// bytes), then ParseContainerData (which checks the header and name), and then ParseKeyBody or
// ParseDataBody, chosen by the kind word. Each record is a tag word, a length word and that many
// value bytes. ReadRecord bounds every record against the end of the file.
constexpr unsigned char kFileMagic[8] = {0x44, 0x00, 0xDD, 0x07, 0x00, 0x00, 0x03, 0x00};
// The header is the 8 magic bytes, a kind word and the name-size word: 8 + 4 + 4 = 16.
constexpr size_t kHeaderSize = 16;
// Every record starts with its tag word and then its length word.
constexpr size_t kRecordHeaderSize = 8;
// A number record carries exactly this many value bytes, so a whole number record takes 8 + 4 = 12
// bytes.
constexpr uint32_t kNumberSize = 4;
// Five number records and nine texts or blobs, all without value bytes.
constexpr uint64_t kEmptyPairContentSize = 5 * (kRecordHeaderSize + kNumberSize) + 9 * kRecordHeaderSize;
// Flag record and four empty records.
constexpr uint64_t kEmptyDataBodySize = (kRecordHeaderSize + kNumberSize) + 4 * kRecordHeaderSize;

// Bytes a text takes in the file: with its NUL when not empty.
uint64_t TextRecordSize(const char* pszText)
{
    size_t nLength = TextLength(pszText);
    // A non-empty text is stored with its NUL, so "abc" takes 4 bytes. An empty text takes none,
    // so PutText then writes only the record header.
    return nLength == 0 ? 0 : nLength + 1;
}

uint64_t BlobSize(const _CRYPTOAPI_BLOB& stBlob)
{
    // A blob with no data pointer counts as empty whatever cbData holds. This keeps the computed
    // size in step with the bytes PutBlob copies.
    return stBlob.pbData == nullptr ? 0 : stBlob.cbData;
}

// With nothing set, this is 5 * (8 + 4) + 9 * 8 = 132. A pair holding only a 3-letter private key
// label and a 10-byte certificate gives 132 + 4 + 10 = 146. The pair's own 8-byte container header
// is not included; GenerateContainerFile counts it separately.
uint64_t PairContentSize(const _keyPairInfo& stPair)
{
    return kEmptyPairContentSize + TextRecordSize(stPair.pszPriKeyLabel) + TextRecordSize(stPair.pszPubKeyLabel) +
           TextRecordSize(stPair.pszCertLabel) + BlobSize(stPair.PriKeyCKID) + BlobSize(stPair.PubKeyCKID) +
           BlobSize(stPair.CertCKID) + BlobSize(stPair.PrivateKey) + BlobSize(stPair.PublicKey) +
           BlobSize(stPair.Certificate);
}

// Fills a buffer whose size was computed beforehand from the same fields.
class RecordWriter : public ByteWriter {
public:
    using ByteWriter::ByteWriter;

    // A number record is 12 bytes: tag, the fixed length 4, then the value.
    void PutNumber(uint32_t uTag, uint32_t uValue)
    {
        PutU32(uTag);
        PutU32(kNumberSize);
        PutU32(uValue);
    }
    void PutText(uint32_t uTag, const char* pszText)
    {
        uint64_t nSize = TextRecordSize(pszText);
        PutU32(uTag);
        // The 32-bit cast cannot lose bits here, because GenerateContainerFile refuses any whole
        // file above 0x7FFFFFFF bytes.
        PutU32(static_cast<uint32_t>(nSize));
        PutBytes(pszText, nSize);
    }
    void PutBlob(uint32_t uTag, const _CRYPTOAPI_BLOB& stBlob)
    {
        uint64_t nSize = BlobSize(stBlob);
        PutU32(uTag);
        PutU32(static_cast<uint32_t>(nSize));
        PutBytes(stBlob.pbData, nSize);
    }
    // Writes the pair's header with uSize as its length, so uSize must already hold
    // PairContentSize for this pair. The key usage record comes first because ParseKeyBody uses it
    // to choose which pair the following records fill.
    void PutPair(const _keyPairInfo& stPair, uint32_t uKeySpec)
    {
        PutU32(SEQUENCEID_CONTAINER);
        PutU32(stPair.uSize);
        PutNumber(SEQUENCEID_KEYUSAGE, uKeySpec);
        PutNumber(SEQUENCEID_ALGORITHM, stPair.uAlgorithm);
        PutNumber(SEQUENCEID_PRIVATEKEY_FLAG, stPair.uPriKeyFlags);
        PutNumber(SEQUENCEID_PUBLICKEY_FLAG, stPair.uPubKeyFlags);
        PutNumber(SEQUENCEID_CERTIFICATE_FLAG, stPair.uCertFlags);
        PutText(SEQUENCEID_PRIVATEKEY_LABEL, stPair.pszPriKeyLabel);
        PutText(SEQUENCEID_PUBLICKEY_LABEL, stPair.pszPubKeyLabel);
        PutText(SEQUENCEID_CERTIFICATE_LABEL, stPair.pszCertLabel);
        PutBlob(SEQUENCEID_PRIVATEKEY_CKID, stPair.PriKeyCKID);
        PutBlob(SEQUENCEID_PUBLICKEY_CKID, stPair.PubKeyCKID);
        PutBlob(SEQUENCEID_CERTIFICATE_CKID, stPair.CertCKID);
        PutBlob(SEQUENCEID_PRIVATEKEY, stPair.PrivateKey);
        PutBlob(SEQUENCEID_PUBLICKEY, stPair.PublicKey);
        PutBlob(SEQUENCEID_CERTIFICATE, stPair.Certificate);
    }
};

// One record whose header and value lie inside the file; false otherwise.
// Works on the bytes that remain, so no sum can wrap.
bool ReadRecord(const unsigned char* pbyFile, size_t nFileSize, size_t nOffset, uint32_t& uTag, uint32_t& uLength)
{
    // The offset is tested against the file size before subtracting, so the difference cannot
    // wrap. For a 100-byte file, offset 95 leaves 5 bytes, fewer than the 8-byte header, and the
    // call fails.
    if (nOffset > nFileSize || nFileSize - nOffset < kRecordHeaderSize) {
        return false;
    }
    uTag = ReadLE32(pbyFile + nOffset);
    uLength = ReadLE32(pbyFile + nOffset + 4);
    // The value must fit in what is left after the header. At offset 92 of a 100-byte file only a
    // length of 0 passes.
    return uLength <= nFileSize - nOffset - kRecordHeaderSize;
}

}  // namespace

// Sizes the whole file, fills it in memory, and writes it only once every byte is in place. A
// failed size check leaves the file on disk unchanged.
RESULT Container::GenerateContainerFile()
{
    const char* const kFn = "Container::GenerateContainerFile";
    // The stored name size counts the NUL. An unterminated name is cut at MAX_PATH_LEN - 1
    // characters.
    size_t nNameSize = strnlen(m_szContainerName, MAX_PATH_LEN - 1) + 1;
    uint64_t nFileSize = kHeaderSize + nNameSize;
    uint64_t nSignSize = 0;
    uint64_t nExchangeSize = 0;
    if (m_bIsDataFile) {
        // The data body is the flag record plus four records: the label, application, OID and
        // value.
        nFileSize += kEmptyDataBodySize + BlobSize(m_stDataLabel) + TextRecordSize(m_pszDataApplication) +
                     BlobSize(m_stDataOID) + BlobSize(m_stDataValue);
    } else {
        nSignSize = PairContentSize(m_stSigatureKey);
        nExchangeSize = PairContentSize(m_stExchangeKey);
        // The key body is the algorithm word plus, for each of the two pairs, an 8-byte container
        // header and its content.
        nFileSize += kNumberSize + 2 * kRecordHeaderSize + nSignSize + nExchangeSize;
    }
    // The 0x7FFFFFFF cap keeps the 32-bit and unsigned int casts below from losing bits.
    if (nFileSize == 0 || nFileSize > 0x7FFFFFFF) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }
    // A larger file could never be read back.
    if (nFileSize > CONTAINER_FILE_MAX_SIZE) {
        TRACE(QYRA_LOG_ERROR, "%s - file of %llu bytes", kFn, static_cast<unsigned long long>(nFileSize));
        return TraceStepFailed(kFn, "Check file size", ERROR_INVALID_PARAMETER);
    }
    // The buffer is zero-filled, and any allocation failure is reported rather than thrown.
    std::unique_ptr<unsigned char[]> pbyBuffer(new (std::nothrow) unsigned char[nFileSize]());
    if (!pbyBuffer) {
        return TraceStepFailed(kFn, "New buffer", E_FAIL);
    }

    RecordWriter writer(pbyBuffer.get());
    writer.PutBytes(kFileMagic, sizeof(kFileMagic));
    // The kind word is 0 for a data container and 1 for a key container; ParseContainerData treats
    // any non-zero kind as a key container.
    writer.PutU32(m_bIsDataFile ? 0 : 1);
    writer.PutU32(static_cast<uint32_t>(nNameSize));
    writer.PutBytes(m_szContainerName, nNameSize - 1);
    // The NUL is written separately, so the stored name ends in NUL even when strnlen cut it.
    writer.PutBytes("", 1);
    if (m_bIsDataFile) {
        writer.PutNumber(SEQUENCEID_DATA_FLAG, static_cast<uint32_t>(m_ulDataFlags));
        writer.PutBlob(SEQUENCEID_DATA_LABEL, m_stDataLabel);
        writer.PutText(SEQUENCEID_DATA_APPLICATION, m_pszDataApplication);
        writer.PutBlob(SEQUENCEID_DATA_OID, m_stDataOID);
        writer.PutBlob(SEQUENCEID_DATA_VALUE, m_stDataValue);
    } else {
        // Both sizes are set before PutPair, which writes uSize as the pair header's length.
        m_stSigatureKey.uSize = static_cast<uint32_t>(nSignSize);
        m_stExchangeKey.uSize = static_cast<uint32_t>(nExchangeSize);
        // The algorithm word sits right after the name, where ParseKeyBody reads it first.
        writer.PutU32(static_cast<uint32_t>(m_uAlgrithm));
        writer.PutPair(m_stSigatureKey, AT_SIGNATURE);
        writer.PutPair(m_stExchangeKey, AT_KEYEXCHANGE);
    }
    // Catches any field whose counted size and written size differ, before anything reaches the
    // disk.
    if (writer.Offset() != nFileSize) {
        return TraceStepFailed(kFn, "Check buffer size", ERROR_INVALID_PARAMETER);
    }

    char* pszPathName = nullptr;
    RESULT ulResult = GetContainerPathName(m_szKeyName, m_szContainerName, &pszPathName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetContainerPathName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedPathName(pszPathName);
    char* pszDirectory = nullptr;
    ulResult = GetDirectoryFromFilePath(pszPathName, &pszDirectory);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetDirectoryFromFilePath", ulResult);
    }
    // The container's directory is created first so that the write has somewhere to go.
    ulResult = CreateDirectories(pszDirectory);
    delete[] pszDirectory;
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "CreateDirectories for pszDirectory", ulResult);
    }
    ulResult = WriteFileSimple(pszPathName, pbyBuffer.get(), static_cast<unsigned int>(nFileSize), true);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "WriteFileSimple", ulResult);
    }
    // Records that this object has seen its file; FlushField uses this to refuse to recreate a
    // file deleted since then.
    m_bFileSeen = true;
    TraceStepSuccess(kFn, "WriteFileSimple");
    return 0;
}

// With no file name, parses the container's own file. Otherwise parses the named file inside the
// token folder.
RESULT Container::ParseContainerFile(const char* pszFileName)
{
    const char* const kFn = "Container::ParseContainerFile";
    char* pszPathName = nullptr;
    if (pszFileName == nullptr) {
        RESULT ulResult = GetContainerPathName(m_szKeyName, m_szContainerName, &pszPathName);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "GetContainerPathName", ulResult);
        }
    } else {
        // A name of the token folder itself, not a path that leads out of it.
        if (pszFileName[0] == '\0' || strchr(pszFileName, '/') != nullptr) {
            // A name containing '/', such as "a/b", is refused, so the joined path stays one level
            // inside the token folder.
            return TraceStepFailed(kFn, "Check pszFileName", ERROR_INVALID_PARAMETER);
        }
        char* pszTokenPath = nullptr;
        RESULT ulResult = GetRealTokenPath(m_szKeyName, &pszTokenPath);
        if (ulResult != 0) {
            return TraceStepFailed(kFn, "GetRealTokenPath", ulResult);
        }
        pszPathName = new (std::nothrow) char[MAX_PATH_LEN]();
        if (pszPathName == nullptr) {
            delete[] pszTokenPath;
            return TraceStepFailed(kFn, "New buffer", E_FAIL);
        }
        int nLength = snprintf(pszPathName, MAX_PATH_LEN, "%s/%s", pszTokenPath, pszFileName);
        delete[] pszTokenPath;
        // A negative result or one of MAX_PATH_LEN or more means the joined path did not fit and
        // was cut; such a path is refused rather than used.
        if (nLength < 0 || nLength >= MAX_PATH_LEN) {
            delete[] pszPathName;
            return TraceStepFailed(kFn, "Check path length", E_FAIL);
        }
    }
    RESULT ulResult = ParseContainerFileByRealPath(pszPathName);
    delete[] pszPathName;
    return ulResult;
}

RESULT Container::ParseContainerFileByRealPath(const char* pszContainerFileRealPath)
{
    const char* const kFn = "Container::ParseContainerFileByRealPath";
    if (pszContainerFileRealPath == nullptr) {
        return TraceStepFailed(kFn, "Check pszContainerFileRealPath", ERROR_INVALID_PARAMETER);
    }
    // A half-read file must not reach the fields in use: parse into a copy
    // and take it over only when the whole file parsed.
    Container fresh;
    // Starting from a copy of the current fields means that anything the file does not set keeps
    // its current value. Examples are the algorithm, when already set, and the upper 32 bits of
    // the data flags.
    RESULT ulResult = fresh.CopyFieldsFrom(*this);
    if (ulResult != 0) {
        return ulResult;
    }
    ulResult = fresh.ParseFileInto(pszContainerFileRealPath);
    if (ulResult != 0) {
        return ulResult;
    }
    // After the swap, the old fields belong to fresh and go with it at return.
    SwapFields(fresh);
    m_bFileSeen = true;
    return 0;
}

RESULT Container::ParseFileInto(const char* pszContainerFileRealPath)
{
    const char* const kFn = "Container::ParseContainerFileByRealPath";
    unsigned char* pbyFile = nullptr;
    unsigned int nFileSize = 0;
    RESULT ulResult = ReadFileSimple(pszContainerFileRealPath, CONTAINER_FILE_MAX_SIZE, &pbyFile, &nFileSize);
    // Only E_FAIL from the read is reported as a read failure.
    if (ulResult == E_FAIL) {
        return TraceStepFailed(kFn, "ReadFileSimple", ulResult);
    }
    // Any other read failure leaves no data, which the header check refuses.
    if (ulResult != 0) {
        pbyFile = nullptr;
        nFileSize = 0;
    }
    // The file buffer is released with delete[] once parsing finishes, on every path.
    std::unique_ptr<unsigned char[]> pbyOwnedFile(pbyFile);
    return ParseContainerData(pbyFile, nFileSize, pszContainerFileRealPath);
}

RESULT Container::ParseContainerData(const unsigned char* pbyFile, size_t nFileSize, const char* pszFilePath)
{
    const char* const kFn = "Container::ParseContainerFileByRealPath";
    // Less than the 16-byte header means there is nothing to parse.
    if (pbyFile == nullptr || nFileSize < kHeaderSize) {
        return TraceStepFailed(kFn, "Check header data length", NTE_BAD_LEN);
    }
    uint32_t uKind = ReadLE32(pbyFile + 8);
    uint32_t uNameSize = ReadLE32(pbyFile + 12);
    // The name plus its NUL must fit in a MAX_PATH_LEN buffer before it is copied into
    // m_szContainerName.
    if (uNameSize >= static_cast<uint32_t>(MAX_PATH_LEN)) {
        return TraceStepFailed(kFn, "Check container name length", NTE_BAD_LEN);
    }
    // The key container's algorithm word follows the name and must be
    // inside the file too.
    size_t nAfterName = uKind != 0 ? kNumberSize : 1;
    // Example: a 30-byte key file with a 10-byte name leaves 30 - 16 - 10 = 4 bytes, just enough
    // for the algorithm word. A data file needs at least 1 byte after the name.
    if (uNameSize > nFileSize - kHeaderSize || nFileSize - kHeaderSize - uNameSize < nAfterName) {
        return TraceStepFailed(kFn, "Check container data length", NTE_BAD_LEN);
    }
    // Example: a name size of 3 with the bytes "ab" and NUL passes. "a", NUL, "b" fails, because
    // strnlen gives 1 and 1 + 1 is not 3.
    const char* pszStoredName = reinterpret_cast<const char*>(pbyFile + kHeaderSize);
    // The name ends in its NUL at N - 1 and nowhere earlier; an empty name
    // names no file.
    if (uNameSize < 2 || strnlen(pszStoredName, uNameSize) + 1 != uNameSize) {
        return TraceStepFailed(kFn, "Check container name", NTE_BAD_LEN);
    }

    char* pszLegalName = nullptr;
    // The file must be named after the legal form of the name stored inside it, so a file copied
    // under another name is refused.
    RESULT ulResult = GetLegalContainerName(pszStoredName, &pszLegalName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "GetLegalContainerName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedLegalName(pszLegalName);
    char* pszFileName = nullptr;
    ulResult = PathFindFileName(pszFilePath, &pszFileName);
    if (ulResult != 0) {
        return TraceStepFailed(kFn, "PathFindFileName", ulResult);
    }
    std::unique_ptr<char[]> pszOwnedFileName(pszFileName);
    if (strcmp(pszLegalName, pszFileName) != 0) {
        return TraceStepFailed(kFn, "Check whether container file name is matched with container name", NTE_BAD_DATA);
    }
    // Zeroing first keeps a longer old name's tail from surviving past the new name's NUL.
    memset(m_szContainerName, 0, sizeof(m_szContainerName));
    memcpy(m_szContainerName, pszStoredName, uNameSize);

    // The body starts straight after the name.
    size_t nOffset = kHeaderSize + uNameSize;
    if (uKind != 0) {
        m_bIsDataFile = false;
        ulResult = ParseKeyBody(pbyFile, nFileSize, nOffset);
    } else {
        m_bIsDataFile = true;
        ulResult = ParseDataBody(pbyFile, nFileSize, nOffset);
    }
    if (ulResult == 0) {
        TraceStepSuccess(kFn, "Parse container data");
    }
    return ulResult;
}

// Walks the records as one flat sequence. A container header is stepped into, not skipped, so its
// length word is not used. Each key usage record switches which pair the later records fill, and
// records before any usage record go to the signature pair.
RESULT Container::ParseKeyBody(const unsigned char* pbyFile, size_t nFileSize, size_t nOffset)
{
    const char* const kFn = "Container::ParseContainerFileByRealPath";
    // This read is in bounds, because ParseContainerData checked that 4 bytes follow the name.
    uint32_t uAlgorithm = ReadLE32(pbyFile + nOffset);
    nOffset += kNumberSize;
    // The file's algorithm is used only when the container has none yet.
    if (m_uAlgrithm == 0) {
        m_uAlgrithm = uAlgorithm;
    }
    _keyPairInfo* pPair = &m_stSigatureKey;
    // A file ending right after the algorithm word has no records and parses successfully.
    while (nOffset < nFileSize) {
        uint32_t uTag = 0;
        uint32_t uLength = 0;
        if (!ReadRecord(pbyFile, nFileSize, nOffset, uTag, uLength)) {
            return TraceStepFailed(kFn, "Check data size", E_FAIL);
        }
        // Taken before the offset moves past this record.
        const unsigned char* pbyValue = pbyFile + nOffset + kRecordHeaderSize;
        if (uTag == SEQUENCEID_CONTAINER) {
            // The pair's records follow as part of the same walk.
            nOffset += kRecordHeaderSize;
            continue;
        }
        nOffset += kRecordHeaderSize + uLength;
        // Number records must carry exactly 4 bytes before ReadLE32 reads them.
        if (uTag >= SEQUENCEID_KEYUSAGE && uTag <= SEQUENCEID_CERTIFICATE_FLAG && uLength != kNumberSize) {
            return TraceStepFailed(kFn, "Check data size", E_FAIL);
        }
        bool bStored = true;
        switch (uTag) {
        case SEQUENCEID_KEYUSAGE: {
            uint32_t uKeySpec = ReadLE32(pbyValue);
            if (uKeySpec == static_cast<uint32_t>(AT_SIGNATURE)) {
                pPair = &m_stSigatureKey;
            } else if (uKeySpec == static_cast<uint32_t>(AT_KEYEXCHANGE)) {
                pPair = &m_stExchangeKey;
            } else {
                // Any key spec other than signature or exchange stops the parse.
                return TraceStepFailed(kFn, "Check key usage", E_FAIL);
            }
            break;
        }
        case SEQUENCEID_ALGORITHM: pPair->uAlgorithm = ReadLE32(pbyValue); break;
        case SEQUENCEID_PRIVATEKEY_FLAG: pPair->uPriKeyFlags = ReadLE32(pbyValue); break;
        case SEQUENCEID_PUBLICKEY_FLAG: pPair->uPubKeyFlags = ReadLE32(pbyValue); break;
        case SEQUENCEID_CERTIFICATE_FLAG: pPair->uCertFlags = ReadLE32(pbyValue); break;
        case SEQUENCEID_PRIVATEKEY_LABEL: bStored = ReplaceText(pPair->pszPriKeyLabel, pbyValue, uLength); break;
        case SEQUENCEID_PUBLICKEY_LABEL: bStored = ReplaceText(pPair->pszPubKeyLabel, pbyValue, uLength); break;
        case SEQUENCEID_CERTIFICATE_LABEL: bStored = ReplaceText(pPair->pszCertLabel, pbyValue, uLength); break;
        case SEQUENCEID_PRIVATEKEY_CKID: bStored = ReplaceBlob(pPair->PriKeyCKID, pbyValue, uLength); break;
        case SEQUENCEID_PUBLICKEY_CKID: bStored = ReplaceBlob(pPair->PubKeyCKID, pbyValue, uLength); break;
        case SEQUENCEID_CERTIFICATE_CKID: bStored = ReplaceBlob(pPair->CertCKID, pbyValue, uLength); break;
        case SEQUENCEID_PRIVATEKEY: bStored = ReplaceBlob(pPair->PrivateKey, pbyValue, uLength); break;
        case SEQUENCEID_PUBLICKEY: bStored = ReplaceBlob(pPair->PublicKey, pbyValue, uLength); break;
        case SEQUENCEID_CERTIFICATE: bStored = ReplaceBlob(pPair->Certificate, pbyValue, uLength); break;
        // An unknown tag fails the whole parse; the caller's copy is then discarded.
        default:
            TRACE(QYRA_LOG_ERROR, "%s - tag %u", kFn, uTag);
            return TraceStepFailed(kFn, "Invalid data type", E_FAIL);
        }
        // A failed replace is reported as a buffer failure.
        if (!bStored) {
            return TraceStepFailed(kFn, "New buffer", E_FAIL);
        }
    }
    return 0;
}

// The data body is exactly five records in a fixed order, and each tag is checked at its position.
RESULT Container::ParseDataBody(const unsigned char* pbyFile, size_t nFileSize, size_t nOffset)
{
    const char* const kFn = "Container::ParseContainerFileByRealPath";
    static const struct {
        uint32_t uTag;
        const char* pszLabel;
    } kRecords[] = {
        {SEQUENCEID_DATA_FLAG, "Check 1st SEQUENCEID_DATA_FLAG"},
        {SEQUENCEID_DATA_LABEL, "Check 2nd SEQUENCEID_DATA_LABEL"},
        {SEQUENCEID_DATA_APPLICATION, "Check 3rd SEQUENCEID_DATA_APPLICATION"},
        {SEQUENCEID_DATA_OID, "Check 4th is SEQUENCEID_DATA_OID"},
        {SEQUENCEID_DATA_VALUE, "Check 5th is SEQUENCEID_DATA_VALUE"},
    };
    for (const auto& stRecord : kRecords) {
        // The header must lie in the file before its tag is read.
        if (nOffset > nFileSize || nFileSize - nOffset < kRecordHeaderSize) {
            return TraceStepFailed(kFn, "Check data size", NTE_BAD_LEN);
        }
        if (ReadLE32(pbyFile + nOffset) != stRecord.uTag) {
            return TraceStepFailed(kFn, stRecord.pszLabel, NTE_BAD_DATA);
        }
        uint32_t uTag = 0;
        uint32_t uLength = 0;
        if (!ReadRecord(pbyFile, nFileSize, nOffset, uTag, uLength) ||
            (uTag == SEQUENCEID_DATA_FLAG && uLength != kNumberSize)) {
            return TraceStepFailed(kFn, "Check data size", NTE_BAD_LEN);
        }
        const unsigned char* pbyValue = pbyFile + nOffset + kRecordHeaderSize;
        nOffset += kRecordHeaderSize + uLength;
        bool bStored = true;
        switch (uTag) {
        case SEQUENCEID_DATA_FLAG:
            // Only the low 32 bits come from the file. Example: flags 0x100000002 and a stored 5
            // give 0x100000005.
            m_ulDataFlags = (m_ulDataFlags & 0xFFFFFFFF00000000ULL) | ReadLE32(pbyValue);
            break;
        case SEQUENCEID_DATA_LABEL: bStored = ReplaceBlob(m_stDataLabel, pbyValue, uLength); break;
        case SEQUENCEID_DATA_APPLICATION: bStored = ReplaceText(m_pszDataApplication, pbyValue, uLength); break;
        case SEQUENCEID_DATA_OID: bStored = ReplaceBlob(m_stDataOID, pbyValue, uLength); break;
        // Only the value tag reaches here, because the tag already matched the table entry.
        default: bStored = ReplaceBlob(m_stDataValue, pbyValue, uLength); break;
        }
        if (!bStored) {
            return TraceStepFailed(kFn, "New buffer", E_FAIL);
        }
    }
    // Bytes after the fifth record are not read.
    return 0;
}
