// A chain of three stored tables over a real database (its structure in the
// system-item tables of the description file), shared by the end-to-end
// test, the damaged-structure table and the fuzz target over the
// description file. Free of GoogleTest, so the fuzz target can use it.
//
// The chain: A; B extends A (type 1); C refers to B (type 2). A type-2
// child beside a type-1 child of one parent is refused (521), so C hangs
// under B. Every field is indexed from the start where it is indexed at
// all, and inherited fields are searched through their owner.
//
// Usage:
//   stored_chain::Tables t = stored_chain::MakeTables(db);
//   stored_chain::Add(t.b, 7);          // the 7th entity, through B
//   stored_chain::Walk(t.a)             // every record's values as text
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_STRING.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_String.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace stored_chain {

// The file layout of the databases made here: every role in a file of its
// own, so the description file holds the structure alone.
inline constexpr uint32_t kSegmentSize = 4096;
inline constexpr uint8_t kOwnFilesStorageMode = 4;

struct Column {
    const char* mName;
    KRN_FieldType mType;
    KRN_FieldFlags mFlags;
    uint16_t mLength = 0;  // String and VarChar: the most characters; 0 the default
};

// Several types in each table; an indexed unique, a unique without
// Indexed, nullable and indexed text fields, and long texts.
inline const std::vector<Column> kColumnsA = {
    {"a_id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
    {"a_name", kFieldTypeString, kFieldIndexed, 24},
    {"a_note", kFieldTypeVarChar, 0, 300},
    {"a_ratio", kFieldTypeDouble, 0, 0},
    {"a_body", kFieldTypeText, 0, 0},
    {"a_opt", kFieldTypeLong, kFieldNullable, 0}};
inline const std::vector<Column> kColumnsB = {{"b_day", kFieldTypeDate, kFieldIndexed, 0},
                                              {"b_code", kFieldTypeULong, kFieldUnique, 0},
                                              {"b_label", kFieldTypeString, kFieldNullable, 16},
                                              {"b_memo", kFieldTypeText, 0, 0}};
inline const std::vector<Column> kColumnsC = {{"c_note", kFieldTypeVarChar, kFieldIndexed, 100},
                                              {"c_flag", kFieldTypeBoolean, 0, 0},
                                              {"c_count", kFieldTypeShort, kFieldNullable, 0},
                                              {"c_body", kFieldTypeText, 0, 0}};

// A new stored table with these columns on its own table; not opened.
inline RDL_BaseObject* MakeTable(RDL_DataBase* db, const char* name, RDL_BaseObject* parent,
                                 uint8_t type, const std::vector<Column>& columns) {
    RDL_BaseObject* t = RDL_MakeBaseObject(db, name, parent, type, false);
    for (const Column& c : columns) {
        KRN_BaseField* f = KRN_CreateField(c.mName, c.mType);
        if (c.mLength != 0)
            if (auto* s = dynamic_cast<BF_STRING*>(f)) s->SetMaxLength(c.mLength, false);
        if (c.mFlags != 0) f->SetFlags(c.mFlags, false);
        f->SetTable(t->GetOwnTable(), true, false);
    }
    return t;
}

struct Tables {
    RDL_BaseObject* a = nullptr;  // the database owns the tables
    RDL_BaseObject* b = nullptr;
    RDL_BaseObject* c = nullptr;
};

// A, B and C, each made after its parent has its fields, then opened.
inline Tables MakeTables(RDL_DataBase* db) {
    Tables t;
    t.a = MakeTable(db, "A", nullptr, kRDL_NoInheritance, kColumnsA);
    t.b = MakeTable(db, "B", t.a, kRDL_ExtendsParent, kColumnsB);
    t.c = MakeTable(db, "C", t.b, kRDL_RefersToParent, kColumnsC);
    for (RDL_BaseObject* o : {t.a, t.b, t.c}) o->Open();
    return t;
}

// The three tables of a database by name (null where one is missing).
inline Tables Find(const RDL_DataBase& db) {
    return {db.GetBaseObject("A"), db.GetBaseObject("B"), db.GetBaseObject("C")};
}

// Sets field f to the n-th value of its type; a nullable field is NULL
// for every fourth n.
inline void SetNth(KRN_BaseField* f, int n) {
    const std::string name = f->GetName().CStr();
    if ((f->GetFlags() & kFieldNullable) != 0 && n % 4 == 0) {
        f->SetBlank();
        return;
    }
    switch (f->GetType()) {
        case kFieldTypeDate: {
            const int32_t date = KRN_PackDate(2000 + n, uint32_t(1 + n % 12), uint32_t(1 + n % 28));
            f->SetData(&date);
            return;
        }
        case kFieldTypeString:
        case kFieldTypeVarChar:
            f->SetString((name + "-" + std::to_string(n) + (n % 2 ? " odd" : "")).c_str());
            return;
        case kFieldTypeText:
            // Some span several segments of the text file.
            f->SetString((name + "-" + std::to_string(n) + ":" +
                          std::string(size_t(n * 97 % 6000), char('a' + n % 26)))
                             .c_str());
            return;
        case kFieldTypeDouble:
            f->SetString((std::to_string(n) + ".25").c_str());
            return;
        case kFieldTypeBoolean:
            f->SetString(n % 2 ? "1" : "0");
            return;
        default:
            f->SetString(std::to_string(n * 10 + int(name.size())).c_str());
    }
}

// A field's value as its text ("<null>" for none).
inline std::string Text(KRN_BaseField* f) {
    std::unique_ptr<KRN_String> s(f->GetString(100000));
    return s ? std::string(s->CStr()) : std::string("<null>");
}

// Field name → text of one record of an object.
using Row = std::map<std::string, std::string>;

// Every field of the object's current record, as its text.
inline Row Read(RDL_BaseObject* t) {
    Row row;
    for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
        row[t->GetField(i)->GetName().CStr()] = Text(t->GetField(i));
    return row;
}

// Sets every field of t to the n-th entity's values; the row they show.
inline Row Fill(RDL_BaseObject* t, int n) {
    t->SetBlank();
    for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i) SetNth(t->GetField(i), n);
    return Read(t);
}

// The rows of every record of t, walked in RecID order.
inline std::vector<Row> Walk(RDL_BaseObject* t) {
    std::vector<Row> rows;
    for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) rows.push_back(Read(t));
    return rows;
}

// What the database holds in memory of its structure, one line per table
// and per field, in list order. ignored: flag bits left out of the lines.
inline std::vector<std::string> Describe(const RDL_DataBase& db, KRN_FieldFlags ignored = 0) {
    std::vector<std::string> out;
    for (uint32_t i = 1; i <= db.GetUserTableCount(); ++i) {
        const RDL_BaseObject* t = db.GetUserTable(i);
        out.push_back(std::string(t->GetName().CStr()) + " #" + std::to_string(t->GetObjectID()) +
                      " parent '" + (t->GetParent() ? t->GetParent()->GetName().CStr() : "") +
                      "' type " + std::to_string(t->GetInheritanceType()) + " abstract " +
                      std::to_string(t->IsAbstract()) + " chain " +
                      std::to_string(t->GetChain().GetCount()) +
                      (t->CheckInvariants() ? "" : " BROKEN"));
        for (uint16_t k = 1; k <= t->GetFieldCount(kRDL_AllFields); ++k) {
            KRN_BaseField* f = t->GetField(k);
            std::string line = std::string("  ") + f->GetName().CStr() + " type " +
                               std::to_string(f->GetType()) + " flags " +
                               std::to_string(f->GetFlags() & ~ignored);
            if (auto* s = dynamic_cast<BF_STRING*>(f))
                line += " length " + std::to_string(s->GetMaxLength());
            if (const KRN_String* m = f->GetDescriptor()->mMethodText)
                line += " method '" + std::string(m->CStr()) + "'";
            out.push_back(line);
        }
    }
    return out;
}

// The files of a database, by role (description, data, index, BLOB).
inline std::vector<std::string> FilePaths(const std::string& base) {
    const KRN_DataBasePaths p = KRN_BuildDataBasePaths(base.c_str());
    return {p.mDescription.CStr(), p.mData.CStr(), p.mIndex.CStr(), p.mBLOB.CStr()};
}

// The sound database of the damage tests: the chain with `entities`
// entities added through A, B and C in turn, its structure saved, closed.
// REQUIRES: the caches made and the engine started.
inline void MakeSoundDataBase(const std::string& base, uint8_t byteOrder, int entities) {
    RDL_DataBase db;
    db.Create(base.c_str(), kSegmentSize, kOwnFilesStorageMode, byteOrder);
    const Tables t = MakeTables(&db);
    RDL_BaseObject* const through[] = {t.a, t.b, t.c};
    for (int n = 1; n <= entities; ++n) {
        Fill(through[n % 3], n);
        through[n % 3]->AddRecord();
    }
    db.SaveStructure();
    db.Close();
}

}  // namespace stored_chain
