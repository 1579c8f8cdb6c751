// KRN_Blowfish: key schedule and the enciphering routine. The deciphering
// object differs only by its reversed subkeys.
#include "kernel/KRN_Blowfish.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

namespace {

#include "kernel/KRN_BlowfishTables.inc"

// Mixes the key into the subkeys, then runs the cipher over its own tables to replace them. The
// finished subkeys and S-boxes stay unchanged until the destructor wipes them. Each block method
// goes through ProcessBlock, which loads eight bytes as two words, runs Encipher and stores the
// result.
constexpr uint32_t kRounds = 16;

inline uint32_t LoadU32BE(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreU32BE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

KRN_Blowfish::KRN_Blowfish(const uint8_t* key, uint32_t length, bool decipher)
    : KRN_Encryption(decipher) {
    std::memcpy(mSubkeys, kBlowfishInitialSubkeys, sizeof mSubkeys);
    std::memcpy(mSBoxes, kBlowfishInitialSBoxes, sizeof mSBoxes);

    if (length > 0) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < kSubkeyCount; ++i) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = (word << 8) | key[k];
                // The key repeats without a break between words: a 5-byte key gives bytes 0,1,2,3
                // and then 4,0,1,2.
                k = k + 1 == length ? 0 : k + 1;
            }
            mSubkeys[i] ^= word;
        }
    }

    uint32_t left = 0;
    uint32_t right = 0;
    for (uint32_t i = 0; i < kSubkeyCount; i += 2) {
        // Each result feeds the next call, which already uses the subkeys replaced so far, so this
        // order is fixed.
        Encipher(left, right);
        mSubkeys[i] = left;
        mSubkeys[i + 1] = right;
    }
    for (uint32_t box = 0; box < kSBoxCount; ++box) {
        for (uint32_t i = 0; i < kSBoxWords; i += 2) {
            Encipher(left, right);
            mSBoxes[box][i] = left;
            mSBoxes[box][i + 1] = right;
        }
    }

    // Reversing must wait until here, since the schedule above needs the subkeys in forward order.
    if (decipher) std::reverse(mSubkeys, mSubkeys + kSubkeyCount);
}

KRN_Blowfish::~KRN_Blowfish() {
    // A plain memset on a dying object could be optimised away.
    explicit_bzero(mSubkeys, sizeof mSubkeys);
    explicit_bzero(mSBoxes, sizeof mSBoxes);
}

void KRN_Blowfish::Encipher(uint32_t& left, uint32_t& right) const {
    uint32_t l = left;
    uint32_t r = right;
    // Two rounds per pass: the halves trade roles instead of being swapped.
    for (uint32_t i = 0; i < kRounds; i += 2) {
        l ^= mSubkeys[i];
        r ^= Round(l);
        r ^= mSubkeys[i + 1];
        l ^= Round(r);
    }
    l ^= mSubkeys[kRounds];
    r ^= mSubkeys[kRounds + 1];
    // The last round's swap is undone: the halves come out crossed.
    left = r;
    right = l;
}

void KRN_Blowfish::ProcessBlock(const uint8_t* in, uint8_t* out) const {
    uint32_t left = LoadU32BE(in);
    uint32_t right = LoadU32BE(in + 4);
    // Both words are loaded before any store, so in and out may be the same block.
    Encipher(left, right);
    StoreU32BE(out, left);
    StoreU32BE(out + 4, right);
}

void KRN_Blowfish::ProcessBlockInPlace(uint8_t* block) const {
    KRN_Blowfish::ProcessBlock(block, block);
}

// Blocks are ciphered independently, with no chaining.
void KRN_Blowfish::ProcessBlocks(uint8_t* bytes, uint32_t blockCount) const {
    for (uint32_t i = 0; i < blockCount; ++i, bytes += kBlockSize)
        KRN_Blowfish::ProcessBlock(bytes, bytes);
}

bool KRN_Blowfish::IsEqual(const KRN_Encryption* other) const {
    // A null or other cipher gives null here and compares unequal.
    const auto* blowfish = dynamic_cast<const KRN_Blowfish*>(other);
    if (blowfish == nullptr) return false;
    return std::memcmp(mSubkeys, blowfish->mSubkeys, sizeof mSubkeys) == 0;
}
