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
// Which kind a field makes follows from its type code (KRN_ChooseIndexKind,
// fields/KRN_KeyTraits.h).
#pragma once

#include <cstdint>

#include "pages/KRN_SecondaryIndex.h"

class KRN_KeySource;

// One record per key: unique pages; the unique flag set.
class KRN_SXUnique : public KRN_SecondaryIndex {
public:
    KRN_SXUnique(uint16_t fieldNumber, KRN_KeySource* field);
    ~KRN_SXUnique() override;
};

// Equal keys allowed: counted pages with their plain 4-byte header.
class KRN_SXNotUnique : public KRN_SecondaryIndex {
public:
    KRN_SXNotUnique(uint16_t fieldNumber, KRN_KeySource* field);
    ~KRN_SXNotUnique() override;
};

// Length-prefixed keys of varying length. Made not unique; the string
// fields set the flag from their own Unique flag.
class KRN_SXString : public KRN_SecondaryIndex {
public:
    KRN_SXString(uint16_t fieldNumber, KRN_KeySource* field);
    ~KRN_SXString() override;
};

// No stored key: the Byte value is the leading key byte, and its page range
// holds RecIDs only.
class KRN_SXOnBYTE : public KRN_SecondaryIndex {
public:
    KRN_SXOnBYTE(uint16_t fieldNumber, KRN_KeySource* field);
    ~KRN_SXOnBYTE() override;
};

// The field numbers a binary relation gives the indexes of its two sides.
inline constexpr uint16_t kRelationFirstSideField = 12;
inline constexpr uint16_t kRelationSecondSideField = 21;
