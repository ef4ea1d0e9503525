// DataHandle: a PKCS#11 data object kept in a data container.
#pragma once

#include <cstdint>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"

class Container;

class DataHandle {
public:
    explicit DataHandle(bool bIsToken);
    // Releases the object's own blocks; the container is not touched.
    virtual ~DataHandle();
    DataHandle(const DataHandle&) = delete;
    DataHandle& operator=(const DataHandle&) = delete;

    // CKA_VALUE; a value is never empty.
    RESULT SetData(const uint8_t* pbyData, long nDataSize);
    RESULT GetData(uint8_t** ppbyData, int* pnDataSize);
    bool bIsValid() const;

    // CKA_LABEL and CKA_OBJECT_ID: copies of the bytes, empty for none.
    RESULT SetLabel(const uint8_t* pbyLabel, long nLabelSize);
    RESULT SetOID(const uint8_t* pbyOID, long nOIDSize);
    // CKA_APPLICATION, empty for none.  Kept and stored as text, so bytes
    // with a zero among them are refused: they would come back cut.
    RESULT SetApplication(const uint8_t* pbyApplication, long nApplicationSize);

    // Writes the value into the container (saved for a token object) and
    // keeps it.  A failure leaves object and container as they were.
    RESULT ImportData(const uint8_t* pbyData, long nDataSize);
    // The container's value in a new block; the object keeps a copy.
    RESULT ExportData(uint8_t** ppbyData, int* pnDataSize);
    // Writes label, flag word, application, OID and last the value, which
    // saves a token container.  All or nothing: a failure leaves the
    // container as it was.
    RESULT SynToContainer();

    Container* m_pContainer = nullptr;  // not owned
    uint64_t m_ulFlags = 0;             // attribute flag word
    _CRYPTOAPI_BLOB m_stData = {0, nullptr};
    _CRYPTOAPI_BLOB m_stLabel = {0, nullptr};
    _CRYPTOAPI_BLOB m_stOID = {0, nullptr};
    char* m_pszApplication = nullptr;   // null when there is none
    bool m_bIsToken = false;
};
