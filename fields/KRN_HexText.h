// KRN_BytesToHex and KRN_HexToBytes: raw byte values as hexadecimal text and
// back, the text form of the BLOB, picture and binary fields.
//
// The text is pairs of upper-case digits, 16 pairs to a line, separated by
// one blank, lines by a line feed, each line led by the caller's indent in
// tabs. The reader takes pairs of either case separated by white space.
//
// Relies on nothing but KRN_String. Must never:
//  (1) read a byte at or past text + length, whatever the text holds;
//  (2) give bytes for a text it refuses: a digit that is not hexadecimal, a
//      pair without white space (or the end) after it, or a lone digit.
#pragma once

#include <cstdint>
#include <memory>

class KRN_String;

// Pairs per line of the hex text.
inline constexpr uint32_t kHexBytesPerLine = 16;

// A new string, owned by the caller: count bytes as hex text. indent 0 gives
// no tab before a line, otherwise indent + 1 tabs. characterColumn set: each
// line also shows its bytes as characters after a tab (printable bytes as
// themselves, every other one as '.'), its pairs padded to a full line.
KRN_String* KRN_BytesToHex(const uint8_t* bytes, uint32_t count, uint8_t characterColumn,
                           uint32_t indent);

// The bytes of length characters of hex text. On return length holds the
// number of bytes decoded. Null (length 0) for no text and for a text
// refused under (2); a valid text without pairs gives a buffer and length 0.
std::unique_ptr<uint8_t[]> KRN_HexToBytes(const char* text, uint32_t& length);
