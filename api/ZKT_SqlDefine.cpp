// CREATE TABLE, ALTER TABLE and DROP TABLE, and the column definitions
// they read. They work through the public objects only: the database makes
// and deletes tables, the table object makes and drops fields, the field
// sets its flags. Nothing changes before the whole statement has been read,
// so a syntax fault leaves the database as it was; a failure while fields
// are made keeps the fields made before it (nothing is rolled back).
//
// Must never: (1) act on a name that was cut (a longer name raises 602 or
// 603); (2) ignore text after a statement's last part (604), since a typo
// there would be a change silently not made; (3) report success for a
// change that cannot be made (605 on a read-only database).
#include "api/ZKT_SqlDefine.h"

#include <cstring>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_SqlScan.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"

namespace {

struct TypeName {
    const char* mName;
    KRN_FieldType mType;
};

// The type names a column definition may use, in the order they are
// tried.
constexpr TypeName kTypeNames[] = {
    {"Boolean", kFieldTypeBoolean},
    {"Byte", kFieldTypeByte},
    {"Short", kFieldTypeShort},
    {"UShort", kFieldTypeUShort},
    {"Medium", kFieldTypeMedium},
    {"UMedium", kFieldTypeUMedium},
    {"Long", kFieldTypeLong},
    {"ULong", kFieldTypeULong},
    {"LLong", kFieldTypeLLong},
    {"ULLong", kFieldTypeULLong},
    {"Float", kFieldTypeFloat},
    {"Double", kFieldTypeDouble},
    {"ObjectPtr", kFieldTypeObjectPtr},
    {"Date", kFieldTypeDate},
    {"Time", kFieldTypeTime},
    {"DateTime", kFieldTypeDateTime},
    {"String", kFieldTypeString},
    {"VarChar", kFieldTypeVarChar},
    {"FixedBinary", kFieldTypeFixedBinary},
    {"VarBinary", kFieldTypeVarBinary},
    {"BLOB", kFieldTypeBLOB},
    {"Text", kFieldTypeText},
    {"Picture", kFieldTypePicture},
};

// The attributes that only set a flag of the definition.
struct FlagWord {
    const char* mKeyword;
    bool ZKT_FieldInfo::*mFlag;
};
constexpr FlagWord kFlagWords[] = {
    {"unique", &ZKT_FieldInfo::mUnique},
    {"indexed", &ZKT_FieldInfo::mIndexed},
    {"words", &ZKT_FieldInfo::mWords},
    {"compressed", &ZKT_FieldInfo::mCompressed},
};

const FlagWord* FlagWordAt(const char* p) {
    for (const FlagWord& w : kFlagWords)
        if (ZKT_IsKeyword(p, w.mKeyword)) return &w;
    return nullptr;
}

// The longest length of a string or binary column (a 16-bit count).
constexpr uint64_t kMaxColumnLength = 0xFFFF;
// The largest segment size of a BLOB-family column.
constexpr uint64_t kMaxSegmentSize = 0xFFFFFFFF;

bool TakesLanguage(KRN_FieldType type) {
    return type == kFieldTypeString || type == kFieldTypeText || type == kFieldTypeVarChar;
}

// Past a keyword ZKT_IsKeyword has just matched.
const char* Pass(const char* p) {
    return ZKT_SkipKeyword(p);
}

// METHOD ( expression ): at p the word METHOD; fills the method text and
// returns the position after the closing parenthesis, blanks skipped.
const char* ReadMethod(const char* p, ZKT_FieldInfo& info) {
    p = Pass(p);
    if (*p != '(') KRN_Throw(kErrExpectedOpenParen);
    const char* start = p + 1;
    uint32_t depth = 1;
    const char* q = start;
    for (; *q != 0; ++q) {
        if (*q == '(') ++depth;
        if (*q == ')' && --depth == 0) break;
    }
    if (*q == 0) KRN_Throw(kErrExpectedCloseParen);
    info.mMethodText.Assign(start, static_cast<uint32_t>(q - start));
    info.mHasMethod = true;
    return ZKT_SkipBlanks(q + 1);
}

// REFERENCES table [ON DELETE CASCADE | RESTRICT | SET NULL]; at p the
// word REFERENCES.
const char* ReadReferences(const char* p, ZKT_FieldInfo& info) {
    if (info.mType != kFieldTypeObjectPtr) KRN_Throw(kErrWrongFieldType);
    char target[kZKT_NameSize];
    p = ZKT_ReadName(Pass(p), target, sizeof target, kErrSqlTableNotFound);
    if (target[0] == 0) KRN_Throw(kErrSqlTableNotFound);
    info.mParameter = target;
    if (!ZKT_IsKeyword(p, "on")) return p;
    p = Pass(p);
    if (!ZKT_IsKeyword(p, "delete")) return p;
    p = Pass(p);
    if (ZKT_IsKeyword(p, "cascade")) {
        info.mDeletionControl = kZKT_OnDeleteCascade;
        return Pass(p);
    }
    if (ZKT_IsKeyword(p, "restrict")) {
        info.mDeletionControl = kZKT_OnDeleteRestrict;
        return Pass(p);
    }
    if (ZKT_IsKeyword(p, "set")) {
        p = Pass(p);
        if (!ZKT_IsKeyword(p, "null")) KRN_Throw(kErrExpectedNull);
        info.mDeletionControl = kZKT_OnDeleteSetNull;
        return Pass(p);
    }
    return p;
}

// The length or segment size a column's parameter gives: digits only, in
// the type's range, else 627 (a wrapped or misspelt length would make
// another column than the one asked for). 0 without a parameter, and for
// the types that take none.
uint32_t LengthParameter(const ZKT_FieldInfo& info) {
    uint64_t limit = 0;
    switch (info.mType) {
        case kFieldTypeString:
        case kFieldTypeVarChar:
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            limit = kMaxColumnLength;
            break;
        case kFieldTypeBLOB:
        case kFieldTypeText:
        case kFieldTypePicture:
            limit = kMaxSegmentSize;
            break;
        default:
            return 0;
    }
    if (info.mParameter.IsEmpty()) return 0;
    uint64_t n = 0;
    for (const char* p = info.mParameter.CStr(); *p != 0; ++p) {
        if (*p < '0' || *p > '9') KRN_Throw(kErrInvalidFieldLength);
        n = n * 10 + uint64_t(*p - '0');
        if (n > limit) KRN_Throw(kErrInvalidFieldLength);
    }
    return static_cast<uint32_t>(n);
}

// The table object an object pointer's definition names: a table of this
// database, or the one being created (newName); 602 for any other name,
// since a pointer without the target asked for is a wrong column.
void CheckTarget(const ZKT_DataBase& db, const ZKT_FieldInfo& info, const char* newName) {
    if (info.mType != kFieldTypeObjectPtr || info.mParameter.IsEmpty()) return;
    if (newName != nullptr && KRN_CompareNoCase(info.mParameter.CStr(), newName) == 0) return;
    if (db.BaseObjectByName(info.mParameter.CStr()) == nullptr) KRN_Throw(kErrSqlTableNotFound);
}

void RequireWritable(ZKT_DataBase& db) {
    if (db.IsReadOnly()) KRN_Throw(kErrCantBeUpdated);
}

// "TABLE name" after the statement keyword; the name is read into buffer
// (kZKT_TableNameSize bytes); 620 without TABLE, 602 without a name.
const char* ReadTableHead(const char* text, char* buffer) {
    const char* p = ZKT_StatementStart(text);
    if (!ZKT_IsKeyword(p, "table")) KRN_Throw(kErrExpectedTable);
    p = ZKT_ReadName(Pass(p), buffer, kZKT_TableNameSize, kErrSqlTableNotFound);
    if (buffer[0] == 0) KRN_Throw(kErrSqlTableNotFound);
    return p;
}

}  // namespace

KRN_FieldType ZKT_FieldTypeByName(const char* name) {
    for (const TypeName& t : kTypeNames)
        if (KRN_CompareNoCase(name, t.mName) == 0) return t.mType;
    return 0;
}

std::unique_ptr<ZKT_FieldInfo> ZKT_ParseFieldDefinition(const char*& position) {
    auto info = std::make_unique<ZKT_FieldInfo>();
    char name[kZKT_NameSize];
    const char* p = ZKT_ReadName(ZKT_SkipBlanks(position), name, sizeof name, kErrSqlFieldNotFound);
    if (name[0] == 0) KRN_Throw(kErrSqlFieldNotFound);
    info->mName = name;

    char word[kZKT_NameSize];
    p = ZKT_ReadName(p, word, sizeof word, kErrWrongFieldType);
    info->mType = ZKT_FieldTypeByName(word);
    if (info->mType == 0) KRN_Throw(kErrWrongFieldType);

    if (*p == '(') {
        p = ZKT_ReadName(ZKT_SkipBlanks(p + 1), word, sizeof word, kErrInvalidFieldLength);
        if (word[0] == 0) KRN_Throw(kErrInvalidFieldLength);
        info->mParameter = word;
        if (*p == ',') {
            p = ZKT_ReadName(ZKT_SkipBlanks(p + 1), word, sizeof word, kErrSyntax);
            if (word[0] == 0 || !TakesLanguage(info->mType)) KRN_Throw(kErrSyntax);
            info->mLanguage = KRN_GetLanguage(word);
        }
        if (*p != ')') KRN_Throw(kErrExpectedCloseParen);
        p = ZKT_SkipBlanks(p + 1);
    }

    for (;;) {
        if (ZKT_IsKeyword(p, "method")) p = ReadMethod(p, *info);
        if (ZKT_IsKeyword(p, "null")) p = Pass(p);
        if (ZKT_IsKeyword(p, "not")) {
            p = Pass(p);
            if (!ZKT_IsKeyword(p, "null")) KRN_Throw(kErrExpectedNull);
            p = Pass(p);
            info->mNullable = false;
        } else if (const FlagWord* flag = FlagWordAt(p)) {
            p = Pass(p);
            (*info).*(flag->mFlag) = true;
        } else if (ZKT_IsKeyword(p, "references")) {
            p = ReadReferences(p, *info);
        } else {
            break;
        }
    }
    position = p;
    return info;
}

void ZKT_DataBase::ZKT_CreateFieldFromInfo(ZKT_BaseObject* table, const ZKT_FieldInfo& info) {
    ZKT_FieldParameters parameters;
    if (info.mType == kFieldTypeObjectPtr) {
        parameters.mTarget =
            info.mParameter.IsEmpty() ? nullptr : BaseObjectByName(info.mParameter.CStr());
        if (!info.mParameter.IsEmpty() && parameters.mTarget == nullptr)
            KRN_Throw(kErrSqlTableNotFound);
        parameters.mDeletionControl = info.mDeletionControl;
    } else {
        parameters.mLength = LengthParameter(info);
        parameters.mLanguage = info.mLanguage;
    }
    ZKT_Field* field = table->CreateField(info.mName.CStr(), info.mType, parameters,
                                          info.mHasMethod ? info.mMethodText.CStr() : nullptr);
    if (field == nullptr) KRN_Throw(kErrFieldNameNotUnique);
    if (info.mNullable) field->SetFlag(kFieldNullable);
    if (info.mCompressed) field->SetFlag(kFieldCompressed);
    if (info.mUnique) field->SetFlag(kFieldUnique);
    if (info.mWords) field->SetFlag(kFieldByWords);
    if (info.mIndexed) field->SetFlag(kFieldIndexed);
}

void ZKT_DataBase::ExecCreate(const char* text) {
    char tableName[kZKT_TableNameSize];
    const char* p = ReadTableHead(text, tableName);
    if (*p != '(') KRN_Throw(kErrExpectedOpenParen);
    p = ZKT_SkipBlanks(p + 1);

    KRN_Array<ZKT_FieldInfo*> columns(kKRN_ArrayFirstCapacity, true);
    while (*p != 0) {
        columns.Add(ZKT_ParseFieldDefinition(p).release());
        if (*p == ')') {
            p = ZKT_SkipBlanks(p + 1);
            break;
        }
        if (*p != ',') KRN_Throw(kErrExpectedComma);
        p = ZKT_SkipBlanks(p + 1);
    }
    ZKT_RequireStatementEnd(p);
    for (uint32_t i = 1; i <= columns.GetCount(); ++i) {
        // Lengths and targets are checked before the table is made, so
        // that a fault there leaves no half-made table behind.
        LengthParameter(*columns.Get(i));
        CheckTarget(*this, *columns.Get(i), tableName);
    }
    RequireWritable(*this);

    ZKT_BaseObject* table = CreateBaseObject(tableName);
    if (table == nullptr) KRN_Throw(kErrCantBeUpdated);
    for (uint32_t i = 1; i <= columns.GetCount(); ++i)
        ZKT_CreateFieldFromInfo(table, *columns.Get(i));
    Flush();
}

void ZKT_DataBase::ExecAlter(const char* text) {
    char tableName[kZKT_TableNameSize];
    const char* p = ReadTableHead(text, tableName);
    ZKT_BaseObject* table = BaseObjectByName(tableName);
    if (table == nullptr) KRN_Throw(kErrSqlTableNotFound);

    if (ZKT_IsKeyword(p, "drop")) {
        char column[kZKT_NameSize];
        p = ZKT_ReadName(Pass(p), column, sizeof column, kErrSqlFieldNotFound);
        ZKT_RequireStatementEnd(p);
        ZKT_Field* field = column[0] != 0 ? table->FieldByName(column) : nullptr;
        // The record identifier is no column of the table's own.
        if (field == nullptr || table->GetFieldIndex(field) == 0) KRN_Throw(kErrSqlFieldNotFound);
        RequireWritable(*this);
        table->DropField(field);
        Flush();
        return;
    }
    if (ZKT_IsKeyword(p, "add")) {
        p = Pass(p);
        std::unique_ptr<ZKT_FieldInfo> info = ZKT_ParseFieldDefinition(p);
        ZKT_RequireStatementEnd(p);
        LengthParameter(*info);
        CheckTarget(*this, *info, nullptr);
        RequireWritable(*this);
        ZKT_CreateFieldFromInfo(table, *info);
        Flush();
        return;
    }
    // A sub-command this engine does not have (RENAME, MODIFY, a typo).
    KRN_Throw(kErrSyntax);
}

void ZKT_DataBase::ExecDrop(const char* text) {
    char tableName[kZKT_TableNameSize];
    const char* p = ReadTableHead(text, tableName);
    ZKT_RequireStatementEnd(p);
    ZKT_BaseObject* table = BaseObjectByName(tableName);
    if (table == nullptr) KRN_Throw(kErrSqlTableNotFound);
    RequireWritable(*this);
    DeleteBaseObject(table);
    Flush();
}
