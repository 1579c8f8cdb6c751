// KRN_Blowfish: the 16-round, 64-bit-block cipher with its key schedule from
// the initial subkeys and S-boxes (the fractional hexadecimal digits of pi,
// generated into KRN_BlowfishTables.inc by kernel/tools/gen_blowfish_tables.py).
// KRN_BlowfishEncryption and KRN_BlowfishDecryption only fix the direction: the
// deciphering object holds the subkeys in reverse order, so that the one
// enciphering routine deciphers.
//
// A block's bytes 0-3 are the left word and bytes 4-7 the right word, each most
// significant byte first. At most the first 72 key bytes take part.
//
// Must never allocate or raise while ciphering; subkeys and S-boxes are wiped
// when the object is freed.
#pragma once

#include <cstdint>

#include "kernel/KRN_Encryption.h"

class KRN_Blowfish : public KRN_Encryption {
public:
    static constexpr uint32_t kSubkeyCount = 18;
    static constexpr uint32_t kSBoxCount = 4;
    static constexpr uint32_t kSBoxWords = 256;
    static constexpr uint32_t kSBoxWordCount = kSBoxCount * kSBoxWords;
    static constexpr uint32_t kBlockSize = 8;
    static constexpr uint32_t kMaxKeyBytes = kSubkeyCount * 4;

    ~KRN_Blowfish() override;

    bool IsEqual(const KRN_Encryption* other) const override;
    using KRN_Encryption::IsEqual;
    void ProcessBlockInPlace(uint8_t* block) const override;
    void ProcessBlock(const uint8_t* in, uint8_t* out) const override;
    uint32_t GetBlockSize() const override { return kBlockSize; }
    void ProcessBlocks(uint8_t* bytes, uint32_t blockCount) const override;

    const uint32_t* GetSubkeys() const { return mSubkeys; }

protected:
    // A key of length 0 leaves the initial subkeys unmixed (the factory never
    // makes one).
    KRN_Blowfish(const uint8_t* key, uint32_t length, bool decipher);

private:
    uint32_t Round(uint32_t x) const {
        return ((mSBoxes[0][x >> 24] + mSBoxes[1][(x >> 16) & 0xFF]) ^
                mSBoxes[2][(x >> 8) & 0xFF]) +
               mSBoxes[3][x & 0xFF];
    }
    void Encipher(uint32_t& left, uint32_t& right) const;

    uint32_t mSubkeys[kSubkeyCount];
    uint32_t mSBoxes[kSBoxCount][kSBoxWords];
};

class KRN_BlowfishEncryption : public KRN_Blowfish {
public:
    KRN_BlowfishEncryption(const uint8_t* key, uint32_t length)
        : KRN_Blowfish(key, length, false) {}
};

class KRN_BlowfishDecryption : public KRN_Blowfish {
public:
    KRN_BlowfishDecryption(const uint8_t* key, uint32_t length) : KRN_Blowfish(key, length, true) {}
};
