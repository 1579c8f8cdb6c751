// The leading-key-byte functions of the fixed-width fields, the shared
// KRN_KeyTraits records built on them, and what a field's type code fixes of
// its index: the index kind it makes and its keys' byte-order form.
//
// A leading key byte rises with the value, so the root slot of an index grows
// with the key and the index's page ranges follow each other in key order.
// Each function reads its value in host byte order from a possibly unaligned
// place (a key inside a page image, a sorter entry) and so never dereferences
// a typed pointer. Must never depend on the value's alignment.
#pragma once

#include <cstdint>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "pages/KRN_KeyByteOrder.h"

// Root slots of an index whose field spreads its keys by a leading byte.
inline constexpr uint16_t kRootSlotsByByte = 256;
// Boolean fields: two slots (they have no index object).
inline constexpr uint16_t kRootSlotsBoolean = 2;
// Floating point: one slot, leading byte always 0.
inline constexpr uint16_t kRootSlotsSingle = 1;
// Strings, binaries, text, 64-bit integers, date-time: the whole index is
// one range from logical page 1.
inline constexpr uint16_t kRootSlotsNone = 0;
// The traits word that every class carries.
inline constexpr uint16_t kKeyTraitsFlags = 1;

uint8_t KRN_RootByteU8(const void* value);
uint8_t KRN_RootByteS16(const void* value);
uint8_t KRN_RootByteU16(const void* value);
// value: a signed 32-bit number holding a sign-extended 24-bit value.
uint8_t KRN_RootByteS24(const void* value);
uint8_t KRN_RootByteS32(const void* value);
uint8_t KRN_RootByteU32(const void* value);

// The traits the field classes share, by key form.
inline constexpr KRN_KeyTraits kKeyTraitsU8{KRN_RootByteU8, kKeyTraitsFlags, kRootSlotsByByte};
inline constexpr KRN_KeyTraits kKeyTraitsS16{KRN_RootByteS16, kKeyTraitsFlags, kRootSlotsByByte};
inline constexpr KRN_KeyTraits kKeyTraitsU16{KRN_RootByteU16, kKeyTraitsFlags, kRootSlotsByByte};
inline constexpr KRN_KeyTraits kKeyTraitsS24{KRN_RootByteS24, kKeyTraitsFlags, kRootSlotsByByte};
inline constexpr KRN_KeyTraits kKeyTraitsS32{KRN_RootByteS32, kKeyTraitsFlags, kRootSlotsByByte};
inline constexpr KRN_KeyTraits kKeyTraitsU32{KRN_RootByteU32, kKeyTraitsFlags, kRootSlotsByByte};
inline constexpr KRN_KeyTraits kKeyTraitsBoolean{KRN_RootByteU8, kKeyTraitsFlags,
                                                 kRootSlotsBoolean};
inline constexpr KRN_KeyTraits kKeyTraitsOneRoot{nullptr, kKeyTraitsFlags, kRootSlotsSingle};
inline constexpr KRN_KeyTraits kKeyTraitsNoRoot{nullptr, kKeyTraitsFlags, kRootSlotsNone};

// --- what the type code fixes -------------------------------------------------
// The byte-order form of an index key of the type:
//
// | type codes                                   | key form |
// |----------------------------------------------|----------|
// | Short, UShort                                | Swap2    |
// | Long, ULong, Float, Date, Time, ObjectPtr    | Swap4    |
// | Double, DateTime, Long Long, ULong Long      | Swap8    |
// | String, Text, VarChar                        | Text     |
// | any other (Byte, Medium, UMedium, binaries,  | AsStored |
// | TablePtr 0, codes outside the table)         |          |
//
// TablePtr keys (code 0) are never converted: existing files hold them as
// they are.
KRN_KeyForm KRN_KeyFormOf(KRN_FieldType type);

enum class KRN_IndexKind : uint8_t { None, Unique, NotUnique, String, OnByte };

struct KRN_IndexChoice {
    KRN_IndexKind mKind;
    bool mUnique;  // the index's unique flag
};

// The index a field of the type makes when asked for a unique one or not
// (the kinds: pages/KRN_IndexKinds.h). Never an index for a Boolean field.
constexpr KRN_IndexChoice KRN_ChooseIndexKind(KRN_FieldType type, bool unique) {
    switch (type) {
        case kFieldTypeBoolean:
            return {KRN_IndexKind::None, false};
        case kFieldTypeByte:
            // The value is the leading key byte itself: no page refuses an
            // equal one.
            return {KRN_IndexKind::OnByte, false};
        case kFieldTypeString:
        case kFieldTypeVarChar:
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            return {KRN_IndexKind::String, unique};
        case kFieldTypeText:
            return {KRN_IndexKind::String, false};
        default:
            return unique ? KRN_IndexChoice{KRN_IndexKind::Unique, true}
                          : KRN_IndexChoice{KRN_IndexKind::NotUnique, false};
    }
}
