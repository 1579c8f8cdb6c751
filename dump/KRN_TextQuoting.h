// KRN_TextQuoting: how one value of a delimited text line is written and
// read back: the delimiters of a transfer, the quoting of a value, the end
// of a field in a record and the value a field holds.
//
// With ',' as the field delimiter every value is enclosed in quote
// characters and every quote character inside it is doubled, so a quote
// followed by a delimiter, or a run of quotes, comes back as it went. The
// reading side also takes the lines of the earlier rule, which left a
// value's first byte and the byte after each doubled quote single: a lone
// quote inside a quoted field that no delimiter follows is a quote of the
// value, and a value is undone by removing each quote and keeping the byte
// after it, which undoes both rules. With any other field delimiter nothing
// is quoted or escaped: a delimiter inside a value splits it.
//
// Relies on nothing of the engine but KRN_String. Must never:
//  (1) read outside [begin, size) of the record it is given: a zero byte is
//      a byte of a value, never an end;
//  (2) change the record it scans (a vertical tab becomes a carriage return
//      in the value only, so a later scan sees the same field ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fields/KRN_FieldType.h"

class KRN_String;

inline constexpr uint8_t kKRN_TextQuote = 0x22;
// The one field delimiter that quotes every value.
inline constexpr uint8_t kKRN_QuotingDelimiter = 0x2C;
// A vertical tab in a value reads as a carriage return.
inline constexpr uint8_t kKRN_VerticalTab = 0x0B;
inline constexpr uint8_t kKRN_TextCarriageReturn = 0x0D;

struct KRN_TextDelimiters {
    KRN_TextDelimiters(uint8_t field, uint8_t record)
        : mField(field), mRecord(record), mQuoting(field == kKRN_QuotingDelimiter) {}
    bool IsDelimiter(uint8_t byte) const { return byte == mField || byte == mRecord; }

    uint8_t mField;
    uint8_t mRecord;
    bool mQuoting;  // exactly when the field delimiter is ','
};

// Appends one value to line: enclosed in quotes with every quote doubled
// when quoting, else as it is.
void KRN_AppendTextValue(std::vector<char>& line, const char* value, size_t length,
                         const KRN_TextDelimiters& delimiters);

// Where the field that begins at record[begin] ends: the index of the
// delimiter that ends it, or size. closed tells which: false when the field
// runs to the end of the bytes (inside quotes, the record goes on in the
// next line). Without quoting the first field or record delimiter ends it.
// With quoting, a field that begins with a quote ends at a quote directly
// followed by a delimiter, two quotes being one quote of the value; a field
// that does not (a line not written by the exporter) runs on to the next
// quote-and-delimiter pair.
size_t KRN_TextFieldEnd(const uint8_t* record, size_t begin, size_t size,
                        const KRN_TextDelimiters& delimiters, bool& closed);

// The value of the field record[begin, end) into value: with quoting the
// enclosing quotes left out and each quote inside removed with the byte
// after it kept; every vertical tab a carriage return.
void KRN_TextFieldValue(const uint8_t* record, size_t begin, size_t end,
                        const KRN_TextDelimiters& delimiters, KRN_String& value);

// The types whose values travel as the hex text of their bytes (the BLOB
// family but Text, and the binaries): written from their GetString form and
// read back by their hex reading, since their SetString reads no text.
bool KRN_IsHexTextType(KRN_FieldType type);
