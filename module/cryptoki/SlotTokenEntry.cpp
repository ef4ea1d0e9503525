// Slot, token and mechanism entry points.
//
// Each slot holds one software token, always present. The token info and
// the slot info come from a token loaded from its files for the one call,
// so they show what is on disk now. Out-structures are filled in a local
// copy and written only when the whole call succeeds.
#include <cstdio>
#include <cstring>
#include <memory>

#include "TesseraVersion.h"
#include "core/token/ClientProfile.h"
#include "core/token/DeviceHandle.h"
#include "core/token/ResultCodes.h"
#include "core/token/TokenHandle.h"
#include "module/cryptoki/EntryCheck.h"
#include "module/cryptoki/EntryExport.h"
#include "module/cryptoki/EntryLock.h"
#include "module/cryptoki/EntrySteps.h"
#include "module/cryptoki/MechanismInfo.h"
#include "module/cryptoki/MechanismTable.h"
#include "module/cryptoki/Pkcs11Text.h"
#include "module/sessions/SessionManager.h"

namespace {

// Reported as both the largest session count and the largest read/write session count in the token
// info.
constexpr CK_ULONG kMaxSessionCount = 64;
// Reported as both the total public and the total private memory of the token.
constexpr CK_ULONG kTotalMemory = 0x100000;
// Each container file the token can still take counts for this many bytes of free memory.
constexpr CK_ULONG kMemoryPerFile = 1024;
// Sent as both the hardware and the firmware version in the slot and token info.
constexpr CK_VERSION kVersion = {TESSERA_VERSION_MAJOR, TESSERA_VERSION_MINOR};

// The token of a slot already checked, loaded for this one call.
CK_RV LoadSlotToken(const char* kFn, DeviceHandle* pDevice, CK_SLOT_ID slotID,
                    std::unique_ptr<TokenHandle>& pToken)
{
    // The device hands back a name buffer that this function owns from here on.
    char* pszTokenName = nullptr;
    ENTRY_CHECK(kFn, "GetTokenNameBySlotID", pDevice->GetTokenNameBySlotID(slotID, &pszTokenName) == 0,
                CKR_SLOT_ID_INVALID);
    // Held only to release the name buffer when this function returns, on success and on failure
    // alike.
    std::unique_ptr<char[]> pszOwnedName(pszTokenName);
    // reset releases any token the caller's pointer held, so the out-parameter owns exactly the
    // handle made here, or null.
    pToken.reset(TokenHandle::CreateRegisteredTokenHandle(slotID, pszTokenName));
    return EntryCheck(kFn, "CreateRegisteredTokenHandle", pToken != nullptr, CKR_HOST_MEMORY);
}

// Room for more containers, without wrapping when a token file claims more
// containers than its maximum.
CK_ULONG FreeMemory(const TokenHandle& token)
{
    // If the file claims as many containers as its maximum, or more, no room is left. The
    // subtraction below would otherwise wrap to a huge unsigned value.
    if (token.m_ulCurrentFileCount >= token.m_ulMaxFileCount) {
        return 0;
    }
    // Example: a maximum of 10 files with 4 in use gives (10 - 4) * 1024 = 6144 bytes free.
    return static_cast<CK_ULONG>(token.m_ulMaxFileCount - token.m_ulCurrentFileCount) * kMemoryPerFile;
}

// The serial number the token info reports. The token stores 16 random
// bytes; the standard client profile shows the first 8 as 16 upper-case hex
// digits, which terminals, listings and PKCS#11 URIs take as they stand.
void SetSerialNumber(const TokenHandle& token, CK_UTF8CHAR (&bySerial)[TOKEN_SERIAL_LEN])
{
    // Outside the standard client profile, the stored bytes go out unchanged as the serial number.
    if (!IsStandardProfile()) {
        memcpy(bySerial, token.m_bySerialNumber, TOKEN_SERIAL_LEN);
        return;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    // Each of the first TOKEN_SERIAL_LEN / 2 bytes fills two characters, high nibble first. A byte
    // 0x3A becomes '3' then 'A', so the 8 bytes fill all 16 places.
    for (size_t i = 0; i < TOKEN_SERIAL_LEN / 2; ++i) {
        bySerial[2 * i] = static_cast<CK_UTF8CHAR>(kDigits[token.m_bySerialNumber[i] >> 4]);
        bySerial[2 * i + 1] = static_cast<CK_UTF8CHAR>(kDigits[token.m_bySerialNumber[i] & 0x0F]);
    }
}

}  // namespace

extern "C" {

P11_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    EntryLock lock;
    const char* const kFn = "C_GetSlotList";
    // Every slot holds its token, so both answers are the whole list.
    (void)tokenPresent;
    // Both the length query and the fill need pulCount, so it is checked before the device.
    ENTRY_CHECK(kFn, "Check pulCount", pulCount != nullptr, CKR_ARGUMENTS_BAD);
    DeviceHandle* pDevice = nullptr;
    ENTRY_RETURN(RequireDevice(kFn, "Check g_pDeviceHandle", &pDevice));
    unsigned long nCount = 0;
    // This first call only counts the slots. It gives the size that the two-call pattern below is
    // judged against.
    ENTRY_RETURN(EntryResult(kFn, "GetSlotList", pDevice->GetSlotList(nullptr, &nCount)));
    // A null list is the length query: only the count is written.
    if (pSlotList == nullptr) {
        *pulCount = nCount;
        return CKR_OK;
    }
    // The needed count is written back even on failure, so the caller can size its buffer and
    // retry.
    if (*pulCount < nCount) {
        *pulCount = nCount;
        return EntryFail(kFn, "Check pulCount buffer", CKR_BUFFER_TOO_SMALL);
    }
    EntryPass(kFn, "Check pulCount buffer");
    // The second call fetches the slot descriptions into an array this function owns and frees.
    // The loop copies only their IDs into the caller's list.
    if (nCount != 0) {
        _slotDesc* pSlots = nullptr;
        ENTRY_RETURN(EntryResult(kFn, "GetSlotList", pDevice->GetSlotList(&pSlots, &nCount)));
        std::unique_ptr<_slotDesc[]> pOwnedSlots(pSlots);
        for (unsigned long i = 0; i < nCount; ++i) {
            pSlotList[i] = pSlots[i].ulSlotID;
        }
    }
    *pulCount = nCount;
    return CKR_OK;
}

P11_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    EntryLock lock;
    const char* const kFn = "C_GetSlotInfo";
    // pInfo is checked before the device or slot, so a null pointer fails without loading
    // anything.
    ENTRY_CHECK(kFn, "Check pInfo", pInfo != nullptr, CKR_ARGUMENTS_BAD);
    DeviceHandle* pDevice = nullptr;
    ENTRY_RETURN(RequireDevice(kFn, "Check g_pDeviceHandle", &pDevice));
    ENTRY_RETURN(RequireSlot(kFn, pDevice, slotID));
    std::unique_ptr<TokenHandle> pToken;
    // The token is read from its files for this call alone. Its manufacturer ID is the one on disk
    // now.
    ENTRY_RETURN(LoadSlotToken(kFn, pDevice, slotID, pToken));

    CK_SLOT_INFO stInfo = {};
    // One byte longer than the field, so that snprintf's terminator never cuts the last character
    // of the text.
    char szDescription[sizeof(stInfo.slotDescription) + 1] = {0};
    snprintf(szDescription, sizeof(szDescription), "Slot : %lu", static_cast<unsigned long>(slotID));
    SetPkcs11Text(stInfo.slotDescription, szDescription);
    memcpy(stInfo.manufacturerID, pToken->m_byManufacturerID, sizeof(stInfo.manufacturerID));
    // A software token is always in its slot.
    stInfo.flags = CKF_TOKEN_PRESENT;
    stInfo.hardwareVersion = kVersion;
    stInfo.firmwareVersion = kVersion;
    *pInfo = stInfo;
    return CKR_OK;
}

P11_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    EntryLock lock;
    const char* const kFn = "C_GetTokenInfo";
    ENTRY_CHECK(kFn, "Check pInfo", pInfo != nullptr, CKR_ARGUMENTS_BAD);
    DeviceHandle* pDevice = nullptr;
    SessionManager* pSessions = nullptr;
    // This needs the session manager as well as the device, because the session counts below come
    // from it.
    ENTRY_RETURN(RequireSessionSlot(kFn, slotID, &pDevice, &pSessions));
    std::unique_ptr<TokenHandle> pToken;
    ENTRY_RETURN(LoadSlotToken(kFn, pDevice, slotID, pToken));

    CK_TOKEN_INFO stInfo = {};
    // Ties each fixed-size memcpy below to the token's own field lengths, so a change to either
    // side fails at compile time.
    static_assert(sizeof(stInfo.label) == TOKEN_LABEL_LEN && sizeof(stInfo.manufacturerID) == TOKEN_MANUFACTURER_LEN &&
                  sizeof(stInfo.model) == TOKEN_MODEL_LEN && sizeof(stInfo.serialNumber) == TOKEN_SERIAL_LEN);
    memcpy(stInfo.label, pToken->m_byTokenLabel, sizeof(stInfo.label));
    memcpy(stInfo.manufacturerID, pToken->m_byManufacturerID, sizeof(stInfo.manufacturerID));
    memcpy(stInfo.model, pToken->m_byTokenModel, sizeof(stInfo.model));
    SetSerialNumber(*pToken, stInfo.serialNumber);
    // The flags are taken as the token file holds them.
    stInfo.flags = pToken->m_ulFlags;
    stInfo.ulMaxSessionCount = kMaxSessionCount;
    CK_ULONG ulAll = 0;
    CK_ULONG ulReadWrite = 0;
    // A flag filter of 0 counts every session of the slot, and CKF_RW_SESSION counts the
    // read/write ones. Both counts must succeed before either is used.
    bool bCounted = pSessions->GetSessionCount(slotID, 0, &ulAll) == 0 &&
                    pSessions->GetSessionCount(slotID, CKF_RW_SESSION, &ulReadWrite) == 0;
    ENTRY_CHECK(kFn, "g_pSessionManager(all)", bCounted, CKR_FUNCTION_FAILED);
    stInfo.ulSessionCount = ulAll;
    stInfo.ulMaxRwSessionCount = kMaxSessionCount;
    stInfo.ulRwSessionCount = ulReadWrite;
    stInfo.ulMaxPinLen = TOKEN_PIN_MAX_LEN;
    stInfo.ulMinPinLen = TOKEN_PIN_MIN_LEN;
    stInfo.ulTotalPublicMemory = kTotalMemory;
    // Public and private objects share one pool of container files, so both free figures are the
    // same.
    stInfo.ulFreePublicMemory = FreeMemory(*pToken);
    stInfo.ulTotalPrivateMemory = kTotalMemory;
    stInfo.ulFreePrivateMemory = stInfo.ulFreePublicMemory;
    stInfo.hardwareVersion = kVersion;
    stInfo.firmwareVersion = kVersion;
    // utcTime stays 16 zero bytes: the token has no clock.
    *pInfo = stInfo;
    return CKR_OK;
}

P11_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    EntryLock lock;
    const char* const kFn = "C_GetMechanismList";
    ENTRY_CHECK(kFn, "Check pulCount", pulCount != nullptr, CKR_ARGUMENTS_BAD);
    DeviceHandle* pDevice = nullptr;
    ENTRY_RETURN(RequireDevice(kFn, "Check globalDeviceHandle", &pDevice));
    ENTRY_RETURN(RequireSlot(kFn, pDevice, slotID));
    // This is the same two-call pattern as the slot list, against a fixed count of supported
    // mechanisms.
    if (pMechanismList == nullptr) {
        *pulCount = QYRA_PKCS11_MECHANISM_COUNT;
        return CKR_OK;
    }
    if (*pulCount < QYRA_PKCS11_MECHANISM_COUNT) {
        *pulCount = QYRA_PKCS11_MECHANISM_COUNT;
        return EntryFail(kFn, "Check *pulCount < QYRA_PKCS11_MECHANISM_COUNT", CKR_BUFFER_TOO_SMALL);
    }
    EntryPass(kFn, "Check *pulCount < QYRA_PKCS11_MECHANISM_COUNT");
    // The whole supported set is copied. *pulCount has already been shown to hold at least
    // QYRA_PKCS11_MECHANISM_COUNT entries.
    memcpy(pMechanismList, SupportMechanismSet, sizeof(SupportMechanismSet));
    *pulCount = QYRA_PKCS11_MECHANISM_COUNT;
    return CKR_OK;
}

P11_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    EntryLock lock;
    const char* const kFn = "C_GetMechanismInfo";
    DeviceHandle* pDevice = nullptr;
    ENTRY_RETURN(RequireDevice(kFn, "Check globalDeviceHandle", &pDevice));
    ENTRY_RETURN(RequireSlot(kFn, pDevice, slotID));
    // The profile decides first. Outside the standard profile the call fails even with a null
    // pInfo or an unknown type.
    if (!IsStandardProfile()) {
        return EntryFail(kFn, "Unsupport C_GetMechanismInfo function", CKR_FUNCTION_FAILED);
    }
    ENTRY_CHECK(kFn, "Check pInfo", pInfo != nullptr, CKR_ARGUMENTS_BAD);
    CK_MECHANISM_INFO stInfo = {};
    // A mechanism missing from the table gives CKR_MECHANISM_INVALID and leaves *pInfo untouched.
    ENTRY_CHECK(kFn, "FindMechanismInfo", FindMechanismInfo(type, &stInfo), CKR_MECHANISM_INVALID);
    *pInfo = stInfo;
    return CKR_OK;
}

P11_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel)
{
    EntryLock lock;
    const char* const kFn = "C_InitToken";
    // The PIN pointer and its length range are checked before the device. A PIN of the wrong
    // length fails with CKR_PIN_LEN_RANGE without touching the token.
    ENTRY_CHECK(kFn, "Check pPin", pPin != nullptr, CKR_ARGUMENTS_BAD);
    bool bLengthFits = ulPinLen >= static_cast<CK_ULONG>(TOKEN_PIN_MIN_LEN) &&
                       ulPinLen <= static_cast<CK_ULONG>(TOKEN_PIN_MAX_LEN);
    ENTRY_CHECK(kFn, "Check ulPinLen", bLengthFits, CKR_PIN_LEN_RANGE);
    // The token layer copies 32 label bytes.
    ENTRY_CHECK(kFn, "Check pLabel", pLabel != nullptr, CKR_ARGUMENTS_BAD);
    DeviceHandle* pDevice = nullptr;
    SessionManager* pSessions = nullptr;
    ENTRY_RETURN(RequireSessionSlot(kFn, slotID, &pDevice, &pSessions));
    // Open sessions hold the token's objects and running operations; the
    // container files must not go from under them.
    CK_ULONG ulSessions = 0;
    // All sessions of the slot are counted, read-only and read/write alike. Any one of them blocks
    // the initialisation.
    ENTRY_CHECK(kFn, "g_pSessionManager(all)", pSessions->GetSessionCount(slotID, 0, &ulSessions) == 0,
                CKR_FUNCTION_FAILED);
    ENTRY_CHECK(kFn, "Check no session open", ulSessions == 0, CKR_SESSION_EXISTS);
    std::unique_ptr<TokenHandle> pToken;
    ENTRY_RETURN(LoadSlotToken(kFn, pDevice, slotID, pToken));
    // The cast keeps the value, since ulPinLen was already bounded by TOKEN_PIN_MAX_LEN. Any
    // nonzero result from the token becomes CKR_FUNCTION_FAILED.
    RESULT ulResult = pToken->InitToken(pPin, static_cast<long>(ulPinLen), pLabel);
    return EntryCheck(kFn, "InitToken", ulResult == 0, CKR_FUNCTION_FAILED);
}

}  // extern "C"
