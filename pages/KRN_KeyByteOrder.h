// The byte order of one index key, and the two character tables that carry
// text between this platform's character set and that of database files
// stored in the other byte order.
//
// Index pages of such files are converted in place when pinned and back
// before their block is written; the page kinds convert their own header
// words, counts and RecIDs and call KRN_SwapIndexKey once per key. A page
// search reads the pages it probes unconverted and compares their keys
// through a host-order copy (KRN_HostOrderKey). The conversion is the key
// form the index's key source gives (the field picks it by its type code):
//
// | key form | key                   | conversion                        |
// |----------|-----------------------|-----------------------------------|
// | Swap2    | 2 bytes               | the two bytes exchanged           |
// | Swap4    | 4 bytes               | the four bytes reversed           |
// | Swap8    | 8 bytes               | the eight bytes reversed          |
// | Text     | length n, n chars     | chars >= 0x80 mapped              |
// | AsStored | as stored             | unchanged                         |
//
// Must never read past the key's own bytes: a text key's length byte bounds
// the characters mapped, and the caller guarantees that many bytes follow it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/KRN_ByteCoding.h"

inline constexpr uint32_t kCharTableSize = 128;
// The largest text key: its length byte and up to 255 characters.
inline constexpr uint32_t kMaxTextKeyBytes = 256;
inline constexpr uint8_t kCharTableBase = 0x80;

// Index: byte value - 0x80. Mutual inverses, each a permutation of 0x80-0xFF.
extern const uint8_t KRN_CharsInTable[kCharTableSize];
extern const uint8_t KRN_CharsOutTable[kCharTableSize];

// Copy count bytes, each byte of 0x80 and above replaced through the input
// (towards this platform) or output (towards the file) table; source and
// destination may be the same buffer.
void KRN_ConvertCharsIn(const uint8_t* source, uint8_t* destination, uint32_t count);
void KRN_ConvertCharsOut(const uint8_t* source, uint8_t* destination, uint32_t count);

// How one key's bytes change between the two byte orders; a Swap form's
// value is the number of leading bytes reversed.
enum class KRN_KeyForm : uint8_t { AsStored = 0, Text = 1, Swap2 = 2, Swap4 = 4, Swap8 = 8 };

// The number of leading bytes that KRN_SwapIndexKey reverses for a key form;
// 0 for text and for keys that are never converted.
constexpr uint32_t KRN_KeySwapWidth(KRN_KeyForm form) {
    return form == KRN_KeyForm::Text ? 0 : uint32_t(form);
}
// True for the text keys whose characters are mapped.
constexpr bool KRN_IsTextKey(KRN_KeyForm form) {
    return form == KRN_KeyForm::Text;
}

// Converts one key in place; towardsHost selects the character table.
void KRN_SwapIndexKey(uint8_t* key, KRN_KeyForm form, bool towardsHost);

// A host-order copy of one key of an image left in the other byte order,
// for the field to compare (a page search reads such images as they lie).
// A numeric key is one swapping load and store, a text key its length byte
// and its mapped characters: the same bytes KRN_SwapIndexKey would leave.
class KRN_HostOrderKey {
public:
    // capacity: bytes of the largest key of the type (text keys: at least
    // kMaxTextKeyBytes whatever it says).
    KRN_HostOrderKey(KRN_KeyForm form, uint32_t capacity);

    // The key's length stored bytes in host order, valid until the next
    // call (the key itself for types never converted). REQUIRES: length <= capacity; a text key's
    // length byte counts no more characters than follow it within length.
    const uint8_t* From(const uint8_t* key, uint32_t length) {
        if (mWidth == 0 && !mText) return key;
        uint8_t* out = mKey.data();
        if (mWidth != 0 && length == mWidth) {
            if (mWidth == 4)
                KRN_StoreU32(out, KRN_LoadU32(key, true), false);
            else if (mWidth == 8)
                KRN_StoreU64(out, KRN_LoadU64(key, true), false);
            else
                KRN_StoreU16(out, KRN_LoadU16(key, true), false);
            return out;
        }
        if (mText) {
            out[0] = key[0];
            KRN_ConvertCharsIn(key + 1, out + 1, key[0]);
            return out;
        }
        std::memcpy(out, key, length);
        KRN_SwapIndexKey(out, mForm, true);
        return out;
    }

private:
    std::vector<uint8_t> mKey;
    KRN_KeyForm mForm;
    uint32_t mWidth;
    bool mText;
};
