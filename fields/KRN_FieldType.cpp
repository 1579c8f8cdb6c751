// The type table behind the field type names and sizes: one row per code,
// looked up by index for names and sizes and scanned for the name-to-code
// lookup (28 accepted names; the scan compares lengths first).
#include "fields/KRN_FieldType.h"

#include <cstring>

namespace {

// How a value's size depends on the field's maximum length.
enum class SizeRule : uint8_t {
    kNone,    // no storage class
    kFixed,   // a fixed number of bytes
    kMaxPlus  // maximum length plus a fixed number of bytes
};

struct TypeRow {
    const char* mGivenName;     // what the code is called
    const char* mAcceptedName;  // what the lookup accepts; null for none
    bool mFactory;              // the field factory makes a field for it
    SizeRule mSizeRule;
    uint32_t mSize;    // kFixed: the bytes; kMaxPlus: the bytes added to the maximum
    int32_t mMaxText;  // longest text; kMaxTextIsMax: the maximum length
};

// A text length that equals the field's maximum length.
constexpr int32_t kMaxTextIsMax = -2;

constexpr TypeRow kTypeRows[kFieldTypeLast + 1] = {
    /* 0 */ {"", nullptr, false, SizeRule::kFixed, 4, 10},
    /* 1 */ {"Enum", "Enum", false, SizeRule::kNone, 0, 0},
    /* 2 */ {"Boolean", "Boolean", true, SizeRule::kFixed, 1, 5},
    /* 3 */ {"Byte", "Byte", true, SizeRule::kFixed, 1, 3},
    /* 4 */ {"Short", "Short", true, SizeRule::kFixed, 2, 6},
    /* 5 */ {"UShort", "UShort", true, SizeRule::kFixed, 2, 5},
    /* 6 */ {"Long", "Long", true, SizeRule::kFixed, 4, 11},
    /* 7 */ {"ULong", "ULong", true, SizeRule::kFixed, 4, 10},
    /* 8 */ {"Float", "Float", true, SizeRule::kFixed, 4, 20},
    /* 9 */ {"Double", "Double", true, SizeRule::kFixed, 8, 50},
    /* 10 */ {"String", "String", true, SizeRule::kMaxPlus, 1, kMaxTextIsMax},
    /* 11 */ {"", nullptr, false, SizeRule::kNone, 0, 0},
    /* 12 */ {"Date", "Date", true, SizeRule::kFixed, 4, kDateMaxText},
    /* 13 */ {"Time", "Time", true, SizeRule::kFixed, 4, kTimeMaxText},
    /* 14 */ {"DateTime", "DateTime", true, SizeRule::kFixed, 8, kDateTimeMaxText},
    /* 15 */ {"ObjectPtr", "ObjectPtr", true, SizeRule::kFixed, 4, 10},
    /* 16 */ {"", nullptr, false, SizeRule::kNone, 0, 0},
    /* 17 */ {"Text", "Text", true, SizeRule::kFixed, 4, kNoTextLimit},
    /* 18 */ {"Sound", "Sound", false, SizeRule::kNone, 0, 0},
    /* 19 */ {"Picture", "Picture", true, SizeRule::kFixed, 4, kNoTextLimit},
    /* 20 */ {"Movie", "Movie", false, SizeRule::kNone, 0, 0},
    /* 21 */ {"BLOB", "BLOB", true, SizeRule::kFixed, 4, kNoTextLimit},
    /* 22 */ {"Medium", "Medium", true, SizeRule::kFixed, 3, 8},
    /* 23 */ {"UMedium", "UMedium", true, SizeRule::kFixed, 3, 8},
    /* 24 */ {"FixedBinary", "FixedBinary", true, SizeRule::kMaxPlus, 2, kMaxTextIsMax},
    /* 25 */ {"VarBinary", "VarBinary", true, SizeRule::kMaxPlus, 0, kMaxTextIsMax},
    /* 26 */ {"VarChar", "VarChar", true, SizeRule::kMaxPlus, 1, kMaxTextIsMax},
    /* 27 */ {"Long Long", "Long Long", true, SizeRule::kFixed, 8, 20},
    /* 28 */ {"ULong Long", "ULong Long", true, SizeRule::kFixed, 8, 20},
    // 29 is given one name and accepts another.
    /* 29 */ {"Long Double", "LDouble", false, SizeRule::kNone, 0, 0},
    // 30 is accepted by name but given the empty name.
    /* 30 */ {"", "ID", true, SizeRule::kFixed, 4, 10},
};

const TypeRow* RowOf(KRN_FieldType code) {
    return code <= kFieldTypeLast ? &kTypeRows[code] : nullptr;
}

KRN_FieldType CodeOf(const char* text, size_t length) {
    if (text == nullptr) return 0;
    for (uint32_t code = 0; code <= kFieldTypeLast; ++code) {
        const char* accepted = kTypeRows[code].mAcceptedName;
        if (accepted != nullptr && std::strlen(accepted) == length &&
            std::memcmp(accepted, text, length) == 0)
            return static_cast<KRN_FieldType>(code);
    }
    return 0;
}

}  // namespace

KRN_String KRN_GetFieldTypeName(KRN_FieldType code) {
    const TypeRow* row = RowOf(code);
    return KRN_String(row ? row->mGivenName : "");
}

KRN_FieldType KRN_GetFieldTypeCode(const KRN_String& name) {
    return CodeOf(name.GetText(), name.GetLength());
}

KRN_FieldType KRN_GetFieldTypeCode(const char* name) {
    return name ? CodeOf(name, std::strlen(name)) : 0;
}

uint32_t KRN_GetFieldValueSize(KRN_FieldType code, uint16_t maxLength) {
    const TypeRow* row = RowOf(code);
    if (row == nullptr) return 0;
    switch (row->mSizeRule) {
        case SizeRule::kFixed:
            return row->mSize;
        case SizeRule::kMaxPlus:
            return uint32_t(maxLength) + row->mSize;
        case SizeRule::kNone:
            break;
    }
    return 0;
}

int32_t KRN_GetFieldMaxTextLength(KRN_FieldType code, uint16_t maxLength) {
    const TypeRow* row = RowOf(code);
    if (row == nullptr || row->mSizeRule == SizeRule::kNone) return 0;
    return row->mMaxText == kMaxTextIsMax ? int32_t(maxLength) : row->mMaxText;
}

bool KRN_IsFactoryFieldType(KRN_FieldType code) {
    const TypeRow* row = RowOf(code);
    return row != nullptr && row->mFactory;
}

bool KRN_FieldTypeIsSizedByMaxLength(KRN_FieldType code) {
    const TypeRow* row = RowOf(code);
    return row != nullptr && row->mSizeRule == SizeRule::kMaxPlus;
}

bool KRN_IsBLOBFamilyType(KRN_FieldType code) {
    return code == kFieldTypeBLOB || code == kFieldTypeText || code == kFieldTypePicture;
}

KRN_FieldFlags KRN_RefusedFlags(KRN_FieldType code) {
    if (code == kFieldTypeText) return kFieldNullable;
    return KRN_IsBLOBFamilyType(code) ? kFieldBLOBRefused : KRN_FieldFlags(0);
}

bool KRN_IsTextSearchType(KRN_FieldType code) {
    return code == kFieldTypeString || code == kFieldTypeVarChar || code == kFieldTypeText;
}
