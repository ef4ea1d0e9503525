// SymKeyHandle: a session secret key (DES, two- and three-key triple DES,
// RC4) with its mode, IV and running cipher operations.  Secret keys are
// never stored in containers.
//
// Encryption and decryption each have a context of their own, so both may
// run on one key at once.  Every init starts its direction afresh from the
// key, mode and IV set at that moment; a failed update or final ends that
// direction's operation.
#pragma once

#include <cstdint>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"

class SymKeyHandle {
public:
    SymKeyHandle();
    // Releases both contexts and wipes the key and the IV.
    virtual ~SymKeyHandle();
    SymKeyHandle(const SymKeyHandle&) = delete;
    SymKeyHandle& operator=(const SymKeyHandle&) = delete;

    // Algorithm, key size, block size, mode and IV size of uAlgID
    // (CALG_DES, CALG_3DES, CALG_3DES_112, CALG_RC4; RC4 takes no mode).
    // An IV of another size than the new one is dropped.
    RESULT InitKeyHandle(uint32_t uAlgID, int nMode);

    // Null bytes or a length of 0 clear the key; otherwise the length must
    // be the key size of the algorithm.  The old key is wiped.
    RESULT SetData(const uint8_t* pbyKeyData, long nKeyDataSize);
    // A copy of the key in a new block.
    RESULT GetData(uint8_t** ppbyKeyData, int* pnKeyDataSize);
    bool bIsValid() const;

    // Null bytes or a length of 0 clear the IV; otherwise the length must
    // be the IV size of the algorithm (RC4 takes none).
    RESULT SetIV(const uint8_t* pbyIV, long nIVSize);
    RESULT GetIV(uint8_t** ppbyIV, int* pnIVSize);

    // Label and CKA_ID: copies of the bytes (none for a length of 0).
    RESULT SetLabel(const uint8_t* pbyLabel, long nLabelSize);
    RESULT SetCKID(const uint8_t* pbyCKID, long nCKIDSize);

    // Start the operation of one direction, replacing one that runs.
    RESULT SymEncryptInit();
    RESULT SymDecryptInit();
    // *pnOutDataLen is the capacity of pbyOutData on entry and the count
    // written on return.  An update needs the input length plus one block
    // (DES family) or the input length (RC4); a final needs one block (DES
    // family).  A smaller capacity is refused before anything is written.
    RESULT SymEncryptUpdate(const uint8_t* pbyInData, long nInDataLen, uint8_t* pbyOutData, long* pnOutDataLen);
    RESULT SymDecryptUpdate(const uint8_t* pbyInData, long nInDataLen, uint8_t* pbyOutData, long* pnOutDataLen);
    // bRelease ends the encryption; without it the finished context stays
    // until the next init.  The decryption always ends.
    RESULT SymEncryptFinal(uint8_t* pbyOutData, long* pnOutDataLen, bool bRelease);
    RESULT SymDecryptFinal(uint8_t* pbyOutData, long* pnOutDataLen);

    uint32_t m_uAlgID = 0;
    int m_nModulusBits = 0;  // key size in bits
    int m_nBlockBits = 0;    // 64 for the DES family, 8 for RC4
    int m_nMode = 0;         // 1 CBC, 2 ECB, 3 OFB, 4 CFB; 0 for RC4
    uint8_t* m_pbyIV = nullptr;
    int m_nIVBits = 0;  // 64 for the DES family, 0 for RC4
    void* m_pEvpEncryptCtx = nullptr;
    void* m_pEvpDecryptCtx = nullptr;
    _CRYPTOAPI_BLOB m_stSymKey = {0, nullptr};
    _CRYPTOAPI_BLOB m_stLabel = {0, nullptr};
    _CRYPTOAPI_BLOB m_stCKID = {0, nullptr};
    uint64_t m_ulFlags = 0;      // attribute flag word
    bool m_bIsPrivate = false;   // CKA_PRIVATE

private:
    RESULT StartContext(bool bEncrypt);
    RESULT UpdateContext(bool bEncrypt, const uint8_t* pbyInData, long nInDataLen, uint8_t* pbyOutData,
                         long* pnOutDataLen);
    RESULT FinishContext(bool bEncrypt, uint8_t* pbyOutData, long* pnOutDataLen, bool bRelease);
    void ReleaseContext(bool bEncrypt);
    void ClearKey();
    void ClearIV();
};
