// KRN_TextQuoting: the value rules of delimited text (see the header).
#include "dump/KRN_TextQuoting.h"

#include "kernel/KRN_String.h"

void KRN_AppendTextValue(std::vector<char>& line, const char* value, size_t length,
                         const KRN_TextDelimiters& delimiters) {
    if (!delimiters.mQuoting) {
        line.insert(line.end(), value, value + length);
        return;
    }
    line.push_back(char(kKRN_TextQuote));
    const char* run = value;
    const char* end = value + length;
    for (const char* p = value; p != end; ++p) {
        if (uint8_t(*p) != kKRN_TextQuote) continue;
        // The run up to and with the quote, then its second.
        line.insert(line.end(), run, p + 1);
        line.push_back(char(kKRN_TextQuote));
        run = p + 1;
    }
    line.insert(line.end(), run, end);
    line.push_back(char(kKRN_TextQuote));
}

size_t KRN_TextFieldEnd(const uint8_t* record, size_t begin, size_t size,
                        const KRN_TextDelimiters& delimiters, bool& closed) {
    closed = false;
    if (begin >= size) return size;
    closed = true;
    // An empty field, and the empty one after the last delimiter of a line.
    if (delimiters.IsDelimiter(record[begin])) return begin;
    if (!delimiters.mQuoting) {
        for (size_t i = begin; i < size; ++i)
            if (delimiters.IsDelimiter(record[i])) return i;
        closed = false;
        return size;
    }
    if (record[begin] == kKRN_TextQuote) {
        size_t i = begin + 1;
        while (i < size) {
            if (record[i] != kKRN_TextQuote) {
                ++i;
                continue;
            }
            // The closing quote at the end of the bytes (a last line
            // without its record delimiter).
            if (i + 1 == size) return size;
            const uint8_t next = record[i + 1];
            if (delimiters.IsDelimiter(next)) return i + 1;
            // Two quotes are one quote of the value; a lone one that no
            // delimiter follows (the earlier rule's first byte) is one too.
            i += next == kKRN_TextQuote ? 2 : 1;
        }
        closed = false;
        return size;
    }
    // Not written by the exporter: on to the next quote-and-delimiter pair.
    for (size_t i = begin; i + 1 < size; ++i)
        if (record[i] == kKRN_TextQuote && delimiters.IsDelimiter(record[i + 1])) return i + 1;
    closed = false;
    return size;
}

void KRN_TextFieldValue(const uint8_t* record, size_t begin, size_t end,
                        const KRN_TextDelimiters& delimiters, KRN_String& value) {
    if (delimiters.mQuoting) {
        if (begin < end && record[begin] == kKRN_TextQuote) ++begin;
        if (begin < end && record[end - 1] == kKRN_TextQuote) --end;
    }
    const uint32_t n = static_cast<uint32_t>(end - begin);
    value.Assign(record + begin, n);
    char* text = value.GetText();
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // From the second byte on, a quote goes and the byte after it stays.
        if (delimiters.mQuoting && i > 0 && uint8_t(text[i]) == kKRN_TextQuote) {
            if (++i == n) break;
        }
        const char c = text[i];
        text[out++] = uint8_t(c) == kKRN_VerticalTab ? char(kKRN_TextCarriageReturn) : c;
    }
    value.SetLength(out);
}

bool KRN_IsHexTextType(KRN_FieldType type) {
    switch (type) {
        case kFieldTypeBLOB:
        case kFieldTypePicture:
        case kFieldTypeSound:
        case kFieldTypeMovie:
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            return true;
        default:
            return false;
    }
}
