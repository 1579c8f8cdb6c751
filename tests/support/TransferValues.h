// The values of the text-transfer tests: one column of every stored type,
// texts that break naive quoting and line splitting, the n-th value of a
// column, and what an import is documented to change. Shared by the
// exporter and importer tests and the cursor's text transfer tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dump/KRN_TextQuoting.h"
#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_String.h"
#include "tests/support/StoredChain.h"

namespace transfer_test {

// A table's rows, each cell a value's text ("<null>" for NULL).
using Rows = std::vector<std::vector<std::string>>;

// One column of every stored type; Nullable where the type allows it.
inline const std::vector<stored_chain::Column> kTransferColumns = {
    {"c_bool", kFieldTypeBoolean, kFieldNullable},
    {"c_byte", kFieldTypeByte, kFieldNullable},
    {"c_short", kFieldTypeShort, kFieldNullable},
    {"c_ushort", kFieldTypeUShort, 0},
    {"c_medium", kFieldTypeMedium, kFieldNullable},
    {"c_umedium", kFieldTypeUMedium, 0},
    {"c_long", kFieldTypeLong, kFieldIndexed},
    {"c_ulong", kFieldTypeULong, kFieldNullable},
    {"c_llong", kFieldTypeLLong, 0},
    {"c_ullong", kFieldTypeULLong, 0},
    {"c_float", kFieldTypeFloat, 0},
    {"c_double", kFieldTypeDouble, kFieldNullable},
    {"c_string", kFieldTypeString, kFieldNullable | kFieldIndexed, 40},
    {"c_varchar", kFieldTypeVarChar, kFieldNullable, 80},
    {"c_date", kFieldTypeDate, kFieldNullable},
    {"c_time", kFieldTypeTime, 0},
    {"c_datetime", kFieldTypeDateTime, 0},
    {"c_text", kFieldTypeText, 0},
    {"c_blob", kFieldTypeBLOB, 0},
    {"c_fixbin", kFieldTypeFixedBinary, 0, 8},
    {"c_varbin", kFieldTypeVarBinary, 0, 16},
    {"c_picture", kFieldTypePicture, 0},
};

// Texts that break naive quoting, line splitting or C strings.
inline const std::vector<std::string> kHostile = {
    "plain",   "",          "\"",       "\"\"",     "\"lead",   "trail\"", "a\"\"b",  "a\",b",
    "\",\"",   "x,y",       "semi;col", "tab\tbed", "cr\rlf\n", "\r\n",    "end\"\r", "\"\"\"",
    "  pad  ", "\xe9t\xe9", "q\"\r\"q", ",",        "\",",      "v\vt",
};
// Text only: a zero byte and a value longer than the line buffer.
inline const std::vector<std::string> kHostileText = {std::string("nul\0in", 6),
                                                      std::string(30000, '"') + ",\r"};

// The n-th value of a column: hostile texts for the text types, the ends
// of the range and NULL for the others.
inline void SetNth(KRN_BaseField* f, size_t n) {
    const KRN_FieldType type = f->GetType();
    const std::string& hostile = kHostile[n % kHostile.size()];
    switch (type) {
        case kFieldTypeString:
        case kFieldTypeVarChar:
            if (n % 7 == 3)
                f->SetBlank();
            else
                f->SetString(hostile.c_str());
            return;
        case kFieldTypeText: {
            const std::string v = n % 5 == 4 ? kHostileText[n / 5 % kHostileText.size()] : hostile;
            if (v.empty()) return;
            static_cast<BF_BLOB*>(f)->WriteData(v.data(), uint32_t(v.size()), 0);
            return;
        }
        case kFieldTypeBLOB:
        case kFieldTypePicture:
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary: {
            // Bytes the hex form must carry: delimiters, quotes, zero.
            std::string v = "\",\r\n" + std::string(1, char(n)) + std::string("\0\xff", 2);
            if (type == kFieldTypeBLOB) v += std::string(n * 13 % 40, char('A' + n % 26));
            KRN_String hex;
            for (unsigned char c : v) {
                const char digits[] = "0123456789ABCDEF";
                hex.Append(digits[c >> 4]);
                hex.Append(digits[c & 15]);
                hex.Append(' ');
            }
            f->SetXMLString(hex);
            return;
        }
        default:
            break;
    }
    if ((f->GetFlags() & kFieldNullable) != 0 && n % 4 == 1) {
        f->SetBlank();
        return;
    }
    const char* numbers[] = {"0", "1", "-1", "127", "-32768", "65535", "2147483647", "42"};
    switch (type) {
        case kFieldTypeDate:
            f->SetString(n % 2 ? "12/31/1999" : "02/29/2024");
            return;
        case kFieldTypeTime:
            f->SetString(n % 2 ? "23:59:59" : "00:00:01");
            return;
        case kFieldTypeDateTime:
            f->SetString(n % 2 ? "01/02/2003 04:05:06" : "12/31/9999 23:59:59");
            return;
        case kFieldTypeFloat:
        case kFieldTypeDouble:
            f->SetString(n % 3 ? "3.1415926535897931" : "-1E-300");
            return;
        case kFieldTypeLLong:
            f->SetString(n % 2 ? "-9223372036854775807" : "9223372036854775807");
            return;
        case kFieldTypeULLong:
            f->SetString("18446744073709551615");
            return;
        default:
            f->SetString(numbers[n % 8]);
    }
}

// The documented cases: an empty text is NULL once imported, and a
// vertical tab arrives as a carriage return.
// (Hex text carries every byte of a binary value.)
inline Rows AsImported(Rows rows, const std::vector<stored_chain::Column>& columns) {
    for (auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            std::string& cell = row[i];
            if (cell.empty()) cell = "<null>";
            if (KRN_IsHexTextType(columns[i].mType)) continue;
            for (char& c : cell)
                if (c == '\v') c = '\r';
        }
    return rows;
}

}  // namespace transfer_test
