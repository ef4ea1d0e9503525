// An array-new block of secret bytes (a clear private key, a decrypted
// session key) that is wiped before it is released, on every path.
#pragma once

#include <cstdint>

#include "core/crypto/SecretMemory.h"

class SecretBlock {
public:
    SecretBlock() = default;
    ~SecretBlock() { Clear(); }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;

    // Takes over an array-new block of nSize bytes.
    void Adopt(uint8_t* pbyData, int nSize)
    {
        Clear();
        m_pbyData = pbyData;
        m_nSize = pbyData != nullptr && nSize > 0 ? nSize : 0;
    }
    void Clear()
    {
        if (m_pbyData != nullptr) {
            CipherSecureZero(m_pbyData, static_cast<size_t>(m_nSize));
            delete[] m_pbyData;
        }
        m_pbyData = nullptr;
        m_nSize = 0;
    }
    // Hands the block out; the receiver wipes and releases it.
    uint8_t* Release()
    {
        uint8_t* pbyData = m_pbyData;
        m_pbyData = nullptr;
        m_nSize = 0;
        return pbyData;
    }

    const uint8_t* Get() const { return m_pbyData; }
    uint8_t* Get() { return m_pbyData; }
    int Size() const { return m_nSize; }

private:
    uint8_t* m_pbyData = nullptr;
    int m_nSize = 0;
};
