// KRN_InByteRange and KRN_HexBounds: the comparison by which the fields
// without an index (the BLOB family, the binary fields) answer value and
// range searches over a scan, and their bounds read from hex text.
//
// Values compare byte by byte as unsigned bytes, a shorter value first on a
// common prefix. Relies on the hex text reader only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class KRN_String;

using KRN_Bytes = std::vector<uint8_t>;
// A bound of a range; none is an open end.
using KRN_ByteBound = std::optional<KRN_Bytes>;

// Whether v lies between the bounds.
bool KRN_InByteRange(const KRN_Bytes& v, const KRN_ByteBound& low, bool lowInclusive,
                     const KRN_ByteBound& high, bool highInclusive);

// The bounds that two hex texts give (a null text: an open end) into low
// and high; false when a text is not hex, the search then not applying.
bool KRN_HexBounds(const KRN_String* lowText, const KRN_String* highText, KRN_ByteBound& low,
                   KRN_ByteBound& high);
