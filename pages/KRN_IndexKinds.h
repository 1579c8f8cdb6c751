// The four index kinds and which one a field's index is.
//
// Every kind is a KRN_SecondaryIndex that adds no member and differs only in
// the page kind of its working page (and, for one, its unique flag):
//
// | kind            | class           | working page                 | unique flag            |
// |-----------------|-----------------|------------------------------|------------------------|
// | Unique          | KRN_SXUnique    | KRN_UniquePage               | 1                      |
// | NotUnique       | KRN_SXNotUnique | KRN_CountedPage (4-byte hdr) | 0                      |
// | String          | KRN_SXString    | KRN_StringPage               | set by the string field|
// | OnByte          | KRN_SXOnBYTE    | KRN_AdressedPage             | 0                      |
//
// Each class's constructor takes (field number, field), builds the index on
// them and makes its working page; making an index object touches no file.
// This header also fixes the choice the field classes make in NewIndex, so
// that every caller makes the same one. Must never give an index to a
// Boolean field.
#pragma once

#include <cstdint>

#include "fields/KRN_FieldType.h"
#include "pages/KRN_SecondaryIndex.h"

class KRN_BaseField;

// One record per key: unique pages; the unique flag set.
class KRN_SXUnique : public KRN_SecondaryIndex {
public:
    KRN_SXUnique(uint16_t fieldNumber, KRN_BaseField* field);
    ~KRN_SXUnique() override;
};

// Equal keys allowed: counted pages with their plain 4-byte header.
class KRN_SXNotUnique : public KRN_SecondaryIndex {
public:
    KRN_SXNotUnique(uint16_t fieldNumber, KRN_BaseField* field);
    ~KRN_SXNotUnique() override;
};

// Length-prefixed keys of varying length. Made not unique; the string
// fields set the flag from their own Unique flag.
class KRN_SXString : public KRN_SecondaryIndex {
public:
    KRN_SXString(uint16_t fieldNumber, KRN_BaseField* field);
    ~KRN_SXString() override;
};

// No stored key: the Byte value is the leading key byte, and its page range
// holds RecIDs only.
class KRN_SXOnBYTE : public KRN_SecondaryIndex {
public:
    KRN_SXOnBYTE(uint16_t fieldNumber, KRN_BaseField* field);
    ~KRN_SXOnBYTE() override;
};

enum class KRN_IndexKind : uint8_t { None, Unique, NotUnique, String, OnByte };

// The field numbers a binary relation gives the indexes of its two sides.
inline constexpr uint16_t kRelationFirstSideField = 12;
inline constexpr uint16_t kRelationSecondSideField = 21;

struct KRN_IndexChoice {
    KRN_IndexKind mKind;
    bool mUnique;  // the index's unique flag
};

// The index a field of the type makes when asked for a unique one or not.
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
