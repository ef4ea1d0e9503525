// Files: TokenHandle.cpp creation, opening, token info, queries; TokenFile.cpp
// the token file ".config"; TokenPin.cpp PIN checks, retry counter, changes;
// TokenInit.cpp re-initialisation; TokenObjects.cpp the object table;
// TokenKeyGen.cpp, TokenUnwrap.cpp, TokenDestroy.cpp key generation,
// unwrapping and destruction; TokenSessionObjects.cpp session objects.
//
// TokenHandle: one token folder in memory.  It reads and writes the token
// file ".config", keeps the PIN retry counter, verifies and changes the
// user PIN, re-initialises the token and owns the token's object table.
//
// The PIN is never stored: the token file holds a verifier, the token info
// string sealed under the PIN.  A PIN is right when the verifier opens to
// exactly that string.  Nothing is cached between objects: every PIN
// operation re-reads the token file and rewrites it, holding the token
// folder's lock from the re-read to the rewrite (never across the prompt),
// so processes that check PINs at the same time cannot lose a decrement.
// The lock is not re-entrant: a caller holding it (a container write, say)
// must not call the PIN operations, which take it themselves.
//
// Strings handed out are array-new blocks owned by the caller; the token
// info string is a secret and is wiped by its receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/token/Records.h"
#include "core/token/ResultCodes.h"

class SessionHandle;
class SecretText;
class TokenFolderLock;

constexpr const char* TOKEN_FILE_NAME = ".config";
constexpr uint32_t TOKEN_FILE_TAG = 0x07DD0044;
constexpr uint32_t TOKEN_FILE_VERSION = 0x00030000;
constexpr unsigned int TOKEN_FILE_MAX_SIZE = 10240;

constexpr int TOKEN_LABEL_LEN = 32;
constexpr int TOKEN_MANUFACTURER_LEN = 32;
constexpr int TOKEN_MODEL_LEN = 16;
constexpr int TOKEN_SERIAL_LEN = 16;

// CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED |
// CKF_USER_PIN_TO_BE_CHANGED
constexpr uint32_t TOKEN_DEFAULT_FLAGS = 0x0008040C;
constexpr uint32_t TOKEN_MIN_MAX_FILE_COUNT = 1024;
constexpr uint32_t TOKEN_PIN_TRIES = 6;
constexpr long TOKEN_PIN_MIN_LEN = 6;
constexpr long TOKEN_PIN_MAX_LEN = 16;
// 72 hex characters of the MD5-and-SHA-1 digest.
constexpr int TOKEN_INFO_LEN = 72;
// Object handles carry a 16-bit position, so the object table holds at
// most this many entries.
constexpr size_t OBJECT_TABLE_MAX_ENTRIES = 0xFFFF;

// What C_InitToken receives when the user is to be asked for the PIN:
// 0x01 0x08 "50739162" and a terminating zero byte.
inline constexpr unsigned char PROMPT_SENTINEL_PIN[11] = {0x01, 0x08, '5', '0', '7', '3',
                                                          '9', '1', '6', '2', 0x00};

class TokenHandle {
public:
    TokenHandle(unsigned long ulSlotID, const char* pszTokenName);
    virtual ~TokenHandle();
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;

    // Makes the token file of an existing token folder: a verifier under the
    // default PIN, a fresh serial number.  Null on failure.
    static TokenHandle* CreateNewTokenHandle(unsigned long ulSlotID, const char* pszTokenName);
    // Opens an existing token and loads its containers.  Null on failure.
    static TokenHandle* CreateRegisteredTokenHandle(unsigned long ulSlotID,
                                                    const char* pszTokenName);

    // Reads the token file into the members; on any failure the members are
    // left as they were.  A file without a verifier gives 0x57 with every
    // other member loaded and the verifier empty.
    RESULT ParseTokenFile(const char* pszTokenFileName = nullptr);
    // Writes the members to the token file (atomic replace).
    RESULT GenerateTokenFile();
    // The token info string in a new 260-byte block.
    RESULT GenerateInfo(char** ppszInfo);
    // A copy of m_szTokenName in a new block.
    RESULT GetTokenName(char** ppszTokenName);
    // Tries left of the named token.
    static RESULT GetPINInfo(const char* pszTokenName, int* pnLeftTime);

    // Object search (TokenSearch.cpp).  Each finder walks the object table
    // from a cursor, matches every template attribute against each object
    // of its class and hands out at most ulMaxObjectCount handles (phObject
    // may be null) with the cursor to continue from.  Token objects not yet
    // in memory are loaded unless the template asks for CKA_TOKEN false;
    // those returned stay in the table.  A stored object that cannot be read
    // does not match.  Key and certificate cursors are (table position, key
    // spec of the last object returned); the signature member of an entry
    // comes before its exchange member.  An exhausted cursor stays
    // exhausted.  Nothing is handed out on failure.
    RESULT FindDataByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                CK_ULONG ulSearchIndex, CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject, CK_ULONG* pulObjectCount);
    RESULT FindCertificateByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                       CK_ULONG ulSearchIndex, CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                       CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                       CK_ULONG* pulObjectCount);
    RESULT FindPublicKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                     CK_ULONG ulSearchIndex, CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                     CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                     CK_ULONG* pulObjectCount);
    RESULT FindPrivateKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                      CK_ULONG ulSearchIndex, CK_ULONG ulSearchSpec, CK_ULONG* pulNewSearchIndex,
                                      CK_ULONG* pulNewSearchSpec, CK_OBJECT_HANDLE* phObject,
                                      CK_ULONG* pulObjectCount);
    // Secret keys: the cursor is the table position only.  Keys whose
    // private flag is set are skipped unless bWithPrivate (the slot is
    // logged in).
    RESULT FindSymKeyByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ULONG ulMaxObjectCount,
                                  CK_ULONG ulSearchIndex, CK_ULONG* pulNewSearchIndex, CK_OBJECT_HANDLE* phObject,
                                  CK_ULONG* pulObjectCount, bool bWithPrivate);

    // Object creation from templates (TokenCreate.cpp).  Each checks the
    // whole template before anything changes and is all or nothing: on
    // failure the object table, the objects in it and the container files
    // are as they were (a container made for the call is removed again).
    // The handle is written only on success.
    //
    // Certificates, public keys and private keys go into the key container
    // their CKA_ID (without "#1"/"#2") or label names, made when missing; a
    // key pair slot only ever holds halves of one key pair.  A certificate
    // enters only next to its public key; one that completes its container
    // removes, under import strategy 1, other containers whose certificate
    // has the same non-empty subject.
    RESULT CreateCertificateObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                               CK_OBJECT_HANDLE* pulObjectHandleID);
    RESULT CreatePublicKeyObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                             CK_OBJECT_HANDLE* pulObjectHandleID);
    // RSA 1024 only; the parts must belong together.  A slot without a
    // public key also gets the key's public half.
    RESULT CreatePrivateKeyObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                              CK_OBJECT_HANDLE* pulObjectHandleID);
    // Session secret keys (DES, 3DES, RC4) in a new entry of their own.
    RESULT CreateSymKeyObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                          CK_OBJECT_HANDLE* pulObjectHandleID);
    // One data object per label and application pair, in a data container
    // of its own.
    RESULT CreateDataObjectByAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                        CK_OBJECT_HANDLE* pulObjectHandleID);
    // Import strategy 1: empties in place every other entry whose container
    // certificate has the subject of the certificate that just completed
    // pSource (kind as Container::bIsValid gives it) and deletes its file.
    // Strategy 0 keeps everything.
    RESULT ClearContainer(Container* pSource, int nKind, int nStrategy);
    // 0 when pOther's certificate matches pSource's under the strategy.
    RESULT CheckContainerIsMatch(Container* pSource, int nKind, Container* pOther, int nStrategy);
    // Empties the entry at a 0-based position in place and deletes its
    // container's file; a token container is uncounted in the token file.
    RESULT RemoveContainerEntry(CK_ULONG ulPosition);

    // Key generation, unwrapping and destruction.  Each checks what it can
    // before anything changes and is all or nothing: on failure the object
    // table, the objects in it and the container files are as they were (a
    // container made for the call is removed again, its count with it).
    // Handles are written only on success, the two of a pair together.
    //
    // A new RSA (CKM_RSA_PKCS_KEY_PAIR_GEN) or SM2 (CKM_SM2_KEY_PAIR_GEN)
    // pair in the container the CKA_ID names (made when missing), written
    // with flags, labels and CKA_IDs in one save.  The key type must be the
    // mechanism's, the token flag and algorithm the container's (0xD1); a
    // taken slot, in the entry or the file, gives 0x6.
    RESULT GenerateKeyPairByAttributes(const CK_MECHANISM* pMechanism, const CK_ATTRIBUTE* pPublicKeyTemplate,
                                       CK_ULONG ulPublicKeyAttributeCount, const CK_ATTRIBUTE* pPrivateKeyTemplate,
                                       CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE* phPublicKey,
                                       CK_OBJECT_HANDLE* phPrivateKey);
    // Replaces the pair of the CKA_ID's container and key spec with the one
    // encrypted under that pair's own exchange key (the unwrapping key
    // handle is not looked at).  0x112 for a length above INT_MAX, 0x110
    // for an envelope that gives no key pair.  The container decides
    // whether the new pair is saved.
    RESULT UnWrapKey(const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, const CK_BYTE* pWrappedKey,
                     CK_ULONG ulWrappedKeyLen, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount,
                     CK_OBJECT_HANDLE* phKey);
    // Removes one object; a container left empty goes with its file and
    // its count in the token file, its entry emptied in place.
    RESULT DestroyObject(CK_OBJECT_HANDLE ulObjectHandleID);
    // Empties the entry at a 0-based position in place after its file is
    // gone (or for a session container, which has none) and uncounts it.
    RESULT ReleaseContainerEntry(CK_ULONG ulPosition);

    // Session objects (secret keys, objects of session containers) belong
    // to the session that made them: recorded for a handle just handed out
    // (other objects are ignored), released when that session closes.
    // Session number 0 releases every session object (close-all).
    void SetSessionObjectOwner(CK_OBJECT_HANDLE hObject, unsigned long ulSessionID);
    void ReleaseSessionObjects(unsigned long ulSessionID);

    // Verifies the PIN through the prompt.  Without bShowUI a PIN already
    // verified on this object is not asked again; with bRetry a wrong PIN
    // is asked again while tries are left.
    RESULT CheckPIN(bool bShowUI, bool bRetry);
    // Verifies a given PIN of 6 to 16 bytes; never prompts.
    RESULT CheckPIN(const unsigned char* pbyPIN, long nPINLength);
    RESULT CheckPIN(const char* pszPIN, long nPINLength);
    // Makes sure the PIN is verified (prompting as CheckPIN does when
    // needed) and hands out the token info string.
    RESULT GetRealPIN(char** ppszUserPIN, bool bShowUI, bool bRetry);
    // Changes the PIN of the named token; the new PIN must be 6 to 16 bytes.
    static RESULT ChangePIN(const char* pszTokenName, const char* pszOldPIN,
                            const char* pszNewPIN);
    // Changes the PIN of this token.
    RESULT ModifyPIN(const char* pszOldPIN, const char* pszNewPIN);
    // Sets the PIN without the old one while CKF_USER_PIN_INITIALIZED is
    // clear.  Takes ownership of the array-new text and releases it.
    RESULT SetPIN(char* pszUserPIN);
    // Re-initialises the token: verifies the PIN (through the prompt for the
    // prompt sentinel), seals a fresh verifier under it, takes the 32-byte
    // label and deletes every container file.
    RESULT InitToken(const unsigned char* pbyPIN, long nPINLength, const unsigned char* pbyLabel);
    // Releases the objects of one table entry and nulls its members.
    void ClearContainerObject(_containerObjectInfo& stContainerObject);

    // Private keys opened into the library and held while this token's PIN
    // stays verified (PrivateKeyHandle).  DropHeldKeys gives up all of
    // them, or those of one container; the session layer calls it at
    // logout, the idle timeout and close-all.
    void DropHeldKeys(const Container* pContainer = nullptr);
    // Re-reads the token file: true while held keys may still be used (not
    // locked, PIN verified, verifier unchanged since they were opened);
    // otherwise every held key is dropped.
    bool HeldKeysUsable();
    // A key now held, opened after this object verified the PIN.
    void RegisterHeldKey(PrivateKeyHandle* pKey);
    void ForgetHeldKey(PrivateKeyHandle* pKey);

    // Object handles (TokenObjectHandles.cpp).  A handle packs the low 8
    // bits of the slot ID, the object class, the key spec and the 1-based
    // position of the entry in the object table into 32 bits.  Entries are
    // emptied in place, never moved, so a handle names one entry for the
    // life of this object (InitToken, which empties the whole table, runs
    // on a token object of its own).
    RESULT ConstructObjectHandleID(CK_ULONG ulObjectType, CK_ULONG ulObjectSpec, CK_ULONG ulObjectID,
                                   CK_OBJECT_HANDLE* pulObjectHandleID);
    // Decodes a handle without comparing its slot field.
    RESULT GetObjectInfoFromObjectHandleID(CK_OBJECT_HANDLE ulObjectHandleID, CK_ULONG* pulSlotID,
                                           CK_ULONG* pulObjectType, CK_ULONG* pulObjectSpec,
                                           CK_ULONG* pulObjectID);
    // The handle decodes, its slot field is this token's and its object is
    // present.
    bool bIsObjectHandleIDValid(CK_OBJECT_HANDLE ulObjectHandleID);
    // The object a handle names, borrowed from the table; the caller casts
    // it by *pulObjectType (0 DataHandle, 1 CertificateHandle,
    // 2 PublicKeyHandle, 3 PrivateKeyHandle, 4 SymKeyHandle).
    RESULT GetObjectHandleByObjectHandle(CK_OBJECT_HANDLE ulObjectHandleID, CK_ULONG* pulObjectType,
                                         void** ppObjectHandle);
    // Empties the entry at a 1-based position in place: its objects are
    // released, the container last, and handles into it stop resolving
    // while every other handle keeps naming its object.
    RESULT EmptyObjectEntry(CK_ULONG ulObjectID);
    // Whether a loaded container has exactly this name; *pulPosition gets
    // its 0-based position.
    bool bIsContainerExists(const char* pszContainerName, CK_ULONG* pulPosition = nullptr);
    // Creates a container (a GUID name when pszContainerName is null) and
    // appends its entry; a token container is counted in the token file.
    // Owned by the table; null on failure, with nothing changed.  The
    // caller must not hold the token folder's lock.
    Container* CreateContainer(const char* pszContainerName, bool bIsDataFile, bool bIsToken,
                               uint64_t uAlgorithmType);
    // The loaded container of exactly this name whose file exists.
    Container* CreateRegisteredContainer(const char* pszContainerName, bool bUnused = false);
    // Container name (array-new) and key spec of a key's CKA_ID value.
    static RESULT GetContainerNameByCkID(_CRYPTOAPI_BLOB stCkID, char** ppszContainerName,
                                         CK_ULONG* pulObjectSpec);

    char m_szTokenName[MAX_PATH_LEN];
    unsigned char m_byTokenLabel[TOKEN_LABEL_LEN];
    unsigned char m_byManufacturerID[TOKEN_MANUFACTURER_LEN];
    unsigned char m_byTokenModel[TOKEN_MODEL_LEN];
    unsigned char m_bySerialNumber[TOKEN_SERIAL_LEN];
    uint32_t m_ulFlags;
    uint32_t m_ulMaxFileCount;
    uint32_t m_ulCurrentFileCount;
    uint32_t m_ulCurrentPINCount;
    unsigned long m_ulSlotID;
    SessionHandle* m_pSessionHandle;
    _CRYPTOAPI_BLOB m_stEncryptedPIN;
    bool m_bPINNotVerified;
    std::vector<_containerObjectInfo> m_vtrContainerObjectSet;

private:
    enum class VerifierState { Matches, NotOpened, Differs };

    // The prompt form of CheckPIN; pKeptPIN, when given, receives the PIN
    // that was verified.
    RESULT CheckPINByPrompt(bool bShowUI, bool bRetry, SecretText* pKeptPIN);
    // Prompts, verifies under the lock and, with bRetry, asks again.
    RESULT PromptAndVerify(const char* pszFunction, bool bRetry, SecretText* pKeptPIN);
    RESULT PromptForPIN(const char* pszFunction, int nMode, SecretText& stPIN);
    // Re-reads the token file under the caller's lock and checks that a PIN
    // can be tried: not locked, a verifier present.
    RESULT ReloadForPINCheck(const char* pszFunction);
    // Takes the lock, re-reads, builds the token info string and spends
    // one try on disk: every PIN attempt starts here.
    RESULT BeginPINTry(const char* pszFunction, TokenFolderLock& stLock, SecretText& stInfo);
    // Writes the count less one before a PIN is tried, so a try is never
    // made without being counted; the members follow the file.
    RESULT SpendTry();
    // A right PIN: the count back to full on disk.
    RESULT RestoreTries();
    VerifierState OpenVerifier(const char* pszPIN, const SecretText& stInfo) const;
    RESULT BuildInfo(SecretText& stInfo);
    // m_stEncryptedPIN becomes the token info string sealed under pszPIN.
    RESULT SealVerifier(const char* pszPIN, const SecretText& stInfo);
    // A new PIN in place: the verifier sealed under it, the change request
    // cleared and the tries back to full (in memory; the caller writes).
    RESULT InstallNewPIN(const char* pszPIN, const SecretText& stInfo);
    RESULT ReplacePIN(const char* pszFunction, const char* pszOldPIN, const char* pszNewPIN,
                      bool bMarkNotVerified);
    void ReleaseVerifier();
    // The named token's folder must already be inside the key set folder.
    static RESULT CheckTokenFolder(const char* pszFunction, const char* pszLabel,
                                   const char* pszTokenName);
    void ReleaseContainerObjects();
    // Opens one candidate entry of the token folder as a container; null
    // when it is not one.
    Container* OpenContainerEntry(const char* pszEntryPath);

    struct _sessionObjectOwner {
        CK_ULONG ulPosition;        // 0-based entry position
        unsigned long ulSessionID;  // session number within the slot
    };
    std::vector<_sessionObjectOwner> m_vtrSessionObjectOwners;
    std::vector<PrivateKeyHandle*> m_vtrHeldKeys;
    // The verifier the held keys were opened under.
    std::vector<uint8_t> m_vtrHeldVerifier;
};

// ParseTokenFile's 0x57 means "loaded, but no verifier": the PIN checks
// then refuse the empty verifier.  Every other non-zero code is a failure.
inline bool TokenParseFailed(RESULT ulResult)
{
    return ulResult != 0 && ulResult != ERROR_INVALID_PARAMETER;
}

// True for names that are a leading part of ".config" (the token file, and
// names such as ".c"): such entries are never containers.
bool IsTokenFileEntryName(const char* pszName);
