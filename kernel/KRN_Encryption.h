// Keys, ciphers and the key check value: KRN_EncryptionKey (a user's key, an
// owned copy of its bytes), the abstract block cipher KRN_Encryption with its
// key-check text, the factory KRN_MakeEncryption, KRN_ProcessBuffer (a cipher
// run in place over every whole block of a buffer) and KRN_HashPassword (the
// 8-byte check value the database file headers keep to tell a wrong key).
//
// Relies on KRN_Sharable/KRN_SmartPtr for sharing and on the Blowfish classes
// (KRN_Blowfish.h), the only cipher kind.
//
// Must never leave key material behind: key bytes and subkeys are wiped when
// freed. Ciphering allocates nothing and raises nothing; the cache runs it on
// every block it reads or writes. The constants of KRN_HashPassword and the
// check-text sample are part of every stored database: never change them.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"

// A user's key: the engine's own copy of the key bytes (not zero-terminated,
// zero bytes allowed). A null KRN_SmartPtr<KRN_EncryptionKey> means no key; a
// key of length 0 counts as no key too.
class KRN_EncryptionKey : public KRN_Sharable {
public:
    KRN_EncryptionKey(const void* bytes, uint32_t length);
    ~KRN_EncryptionKey() override;

    KRN_EncryptionKey(const KRN_EncryptionKey&) = delete;
    KRN_EncryptionKey& operator=(const KRN_EncryptionKey&) = delete;

    const uint8_t* GetBytes() const { return mBytes.get(); }
    uint32_t GetLength() const { return mLength; }

private:
    std::unique_ptr<uint8_t[]> mBytes;
    uint32_t mLength;
};

// The algorithm number given to KRN_MakeEncryption; no other value makes a cipher.
using KRN_CipherKind = uint8_t;
constexpr KRN_CipherKind kCipherBlowfish = 1;

// Block cipher made from a key, fixed at construction to one direction.
class KRN_Encryption : public KRN_Sharable {
public:
    // Bytes of the sample block that the key-check text enciphers.
    static constexpr uint32_t kCheckSampleSize = 8;

    explicit KRN_Encryption(bool decipher) : mDecipher(decipher) {}
    ~KRN_Encryption() override = default;

    // True when `other` is a cipher of the same kind with the same key
    // schedule (same key and same direction); false for null.
    virtual bool IsEqual(const KRN_Encryption* other) const = 0;
    virtual void ProcessBlockInPlace(uint8_t* block) const = 0;
    // Enciphers (deciphers, for a deciphering object) one block; `in` and `out`
    // may be the same place.
    virtual void ProcessBlock(const uint8_t* in, uint8_t* out) const = 0;
    virtual uint32_t GetBlockSize() const = 0;
    // Processes `blockCount` consecutive whole blocks in place.
    virtual void ProcessBlocks(uint8_t* bytes, uint32_t blockCount) const;

    bool IsEqual(const KRN_SmartPtr<KRN_Encryption>& other) const { return IsEqual(other.Get()); }
    bool IsDecipher() const { return mDecipher; }
    // True for the stand-in of a key that was stored but not given yet
    // (KRN_MakeAwaitedKey): a file holding it refuses to read or write.
    virtual bool AwaitsKey() const { return false; }

    // Key-check text: the fixed sample block processed by this cipher, as
    // upper-case hexadecimal (two characters a byte). KRN_MakeEncryption makes
    // it for every enciphering cipher; a deciphering cipher has none (empty).
    void MakeCheckText();
    const KRN_String& GetCheckText() const { return mCheckText; }

private:
    bool mDecipher;
    KRN_String mCheckText;
};

// The cipher of `kind` made from `key`, enciphering or (with `decipher`)
// deciphering; null for a null key, a key of length 0 or an unknown kind.
KRN_SmartPtr<KRN_Encryption> KRN_MakeEncryption(KRN_CipherKind kind,
                                                const KRN_SmartPtr<KRN_EncryptionKey>& key,
                                                bool decipher);

// The stand-in cipher of an object (a table, a field) whose own key was
// stored but not given: equal to no cipher, so no re-keying takes it for a
// key, and every file holding it refuses its reads and writes with
// xKRN_WrongEncryptionKey (326) instead of reading garbage or mixing keys.
// Its check text is empty; it processes no byte.
KRN_SmartPtr<KRN_Encryption> KRN_MakeAwaitedKey(bool decipher);
// True when `cipher` is such a stand-in.
inline bool KRN_AwaitsKey(const KRN_SmartPtr<KRN_Encryption>& cipher) {
    return cipher && cipher->AwaitsKey();
}

// Runs `cipher` in place over each whole block of the n bytes, in order; a
// trailing part shorter than a block is left unchanged. A null cipher changes
// nothing.
void KRN_ProcessBuffer(const KRN_Encryption* cipher, void* buffer, uint32_t n);
inline void KRN_ProcessBuffer(const KRN_SmartPtr<KRN_Encryption>& cipher, void* buffer,
                              uint32_t n) {
    KRN_ProcessBuffer(cipher.Get(), buffer, n);
}

// Number of 32-bit words in a key check value (stored low word first).
constexpr uint32_t kKeyCheckWords = 2;

// Folds a zero-terminated key text into its check value: two words, each below
// 2^31; blanks and tabs do not count. A null or empty text gives 0, 0 (the
// value stored for no key). Returns `result`.
uint32_t* KRN_HashPassword(const char* text, uint32_t* result);
