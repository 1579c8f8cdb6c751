// KRN_EncryptionKey, the shared parts of KRN_Encryption (block loop, key-check
// text), the cipher factory, KRN_ProcessBuffer and KRN_HashPassword.
#include "kernel/KRN_Encryption.h"

#include <string.h>  // explicit_bzero

#include <cstring>

#include "kernel/KRN_Blowfish.h"

namespace {

// The block every key-check text enciphers. Stored databases hold its
// enciphered form: never change it.
constexpr uint8_t kCheckSample[KRN_Encryption::kCheckSampleSize] = {0x5A, 0x44, 0x42, 0x4B,
                                                                    0x65, 0x79, 0x31, 0x00};
// Bounds the stack buffers of MakeCheckText: a 64-byte block needs 128 hex characters.
constexpr uint32_t kMaxBlockSize = 64;

// Constants of the key check value. Every stored database header holds values
// made with them: never change them.
constexpr uint32_t kHashSeedFirst = 0x2F6B3D91u;
constexpr uint32_t kHashSeedSecond = 0x15C4A7E3u;
constexpr uint32_t kHashSeedSum = 0x00000007u;
constexpr uint32_t kHashLowBitsMask = 0x3Fu;
constexpr uint32_t kHashFirstShift = 8;
constexpr uint32_t kHashSecondShift = 5;
constexpr uint32_t kHashResultMask = 0x7FFFFFFFu;

// The stand-in of a key not given yet: see KRN_MakeAwaitedKey.
class KRN_AwaitedKey final : public KRN_Encryption {
public:
    explicit KRN_AwaitedKey(bool decipher) : KRN_Encryption(decipher) {}
    bool IsEqual(const KRN_Encryption*) const override { return false; }
    void ProcessBlockInPlace(uint8_t*) const override {}
    void ProcessBlock(const uint8_t* in, uint8_t* out) const override {
        if (in != out) std::memmove(out, in, kBlockSize);
    }
    uint32_t GetBlockSize() const override { return kBlockSize; }
    bool AwaitsKey() const override { return true; }

private:
    static constexpr uint32_t kBlockSize = KRN_Encryption::kCheckSampleSize;
};

}  // namespace

KRN_SmartPtr<KRN_Encryption> KRN_MakeAwaitedKey(bool decipher) {
    return KRN_SmartPtr<KRN_Encryption>(new KRN_AwaitedKey(decipher));
}

KRN_EncryptionKey::KRN_EncryptionKey(const void* bytes, uint32_t length)
    : mBytes(new uint8_t[length == 0 ? 1 : length]), mLength(length) {
    // The test keeps a null pointer with length 0 away from memcpy, which may not be given null
    // even for no bytes.
    if (length > 0) std::memcpy(mBytes.get(), bytes, length);
}

KRN_EncryptionKey::~KRN_EncryptionKey() {
    // Runs before mBytes frees the array. A plain memset could be dropped by the optimizer as a
    // write to dying memory.
    explicit_bzero(mBytes.get(), mLength);
}

void KRN_Encryption::ProcessBlocks(uint8_t* bytes, uint32_t blockCount) const {
    const uint32_t size = GetBlockSize();
    for (uint32_t i = 0; i < blockCount; ++i, bytes += size) ProcessBlockInPlace(bytes);
}

void KRN_Encryption::MakeCheckText() {
    static const char kHexDigits[] = "0123456789ABCDEF";
    const uint32_t size = GetBlockSize();
    // The size is checked before the fixed buffers are filled; a larger block would run past them.
    if (mDecipher || size == 0 || size > kMaxBlockSize) {
        mCheckText.Assign("");
        return;
    }
    uint8_t block[kMaxBlockSize];
    // The sample repeats to fill a longer block: a 16-byte block holds it twice.
    for (uint32_t i = 0; i < size; ++i) block[i] = kCheckSample[i % kCheckSampleSize];
    ProcessBlockInPlace(block);
    char text[2 * kMaxBlockSize];
    for (uint32_t i = 0; i < size; ++i) {
        text[2 * i] = kHexDigits[block[i] >> 4];
        text[2 * i + 1] = kHexDigits[block[i] & 0x0F];
    }
    // text has no terminating zero, so the length is passed: 16 characters for an 8-byte block.
    mCheckText.Assign(text, 2 * size);
}

KRN_SmartPtr<KRN_Encryption> KRN_MakeEncryption(KRN_CipherKind kind,
                                                const KRN_SmartPtr<KRN_EncryptionKey>& key,
                                                bool decipher) {
    if (!key || key->GetLength() == 0 || kind != kCipherBlowfish) return {};
    KRN_SmartPtr<KRN_Encryption> cipher;
    if (decipher)
        cipher = new KRN_BlowfishDecryption(key->GetBytes(), key->GetLength());
    else
        cipher = new KRN_BlowfishEncryption(key->GetBytes(), key->GetLength());
    // Must follow construction: MakeCheckText calls virtual methods that need the finished cipher
    // object and its key.
    cipher->MakeCheckText();
    return cipher;
}

void KRN_ProcessBuffer(const KRN_Encryption* cipher, void* buffer, uint32_t n) {
    if (cipher == nullptr) return;
    const uint32_t size = cipher->GetBlockSize();
    if (size == 0) return;
    // Integer division drops the tail: 20 bytes with 8-byte blocks give 2 blocks, and the last 4
    // bytes stay as they were.
    cipher->ProcessBlocks(static_cast<uint8_t*>(buffer), n / size);
}

uint32_t* KRN_HashPassword(const char* text, uint32_t* result) {
    // Only a null or zero-length text takes this path. A text of blanks alone goes through the
    // loop and yields the two seeds, not 0, 0.
    if (text == nullptr || *text == '\0') {
        result[0] = 0;
        result[1] = 0;
        return result;
    }
    uint32_t first = kHashSeedFirst;
    uint32_t second = kHashSeedSecond;
    uint32_t sum = kHashSeedSum;
    // Bytes are read unsigned so that values from 0x80 up give the same result whether or not the
    // platform's char is signed.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const uint32_t b = *p;
        if (b == ' ' || b == '\t') continue;
        // The arithmetic wraps at 32 bits, and the order matters: second uses the new first, while
        // sum still lacks this byte. For "A" (65): (17 + 7) * 65 = 0x618, plus 0x6B3D9100, XORed
        // into the seed gives first = 0x4456AA89; second becomes 0x1286FECC and sum 72.
        first ^= (((first & kHashLowBitsMask) + sum) * b) + (first << kHashFirstShift);
        second += (second << kHashSecondShift) ^ first;
        sum += b;
    }
    result[0] = first & kHashResultMask;
    result[1] = second & kHashResultMask;
    return result;
}
