// ZKT_DataBase: binding the declared table objects and fields to the stored
// structure by name (case ignored), wrapping the stored tables and fields no
// object stands for, making the stored table of a declared object, and
// dropping a table together with its object.
//
// Relies on the relational database for the stored tables and on the table
// objects' field wrapping (api/ZKT_BaseObjectFields.cpp). Open's frame (the
// nesting count and the unbinding after a failure) is ZKT_DataBase.cpp's.
// Must never:
//  (1) bind two objects to one stored table or one stored field: two
//      declared tables of one name are refused with 501, two declared
//      fields of one table with one name with 346, before anything is bound;
//  (2) bind a typed view over a stored field of another class (525 naming
//      the field, from ZKT_Field::SetEngineField);
//  (3) let a declared table bind to one of the engine's own tables: only
//      user tables count as found.
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

bool SameName(const char* a, const char* b) {
    return KRN_CompareNoCase(a, b) == 0;
}

// The RecID field takes the kernel table's record-identifier field, which
// the stored table's lookup by name finds before its own fields.
void BindRecID(ZKT_BaseObject* table, RDL_BaseObject* stored) {
    if (ZKT_ULong* recID = table->GetRecIDField())
        recID->SetEngineField(stored->GetFieldByName(kZKT_RecIDName));
}

// The stored user table of that name; null when none (see (3)).
RDL_BaseObject* UserTableByName(const RDL_DataBase& db, const char* name) {
    RDL_BaseObject* stored = db.GetBaseObject(name);
    if (stored == nullptr) return nullptr;
    const uint32_t position = db.GetTables().Find(stored);
    return position > db.GetSystemTableCount() ? stored : nullptr;
}

[[noreturn]] void Refuse(int32_t code, const std::string& what) {
    throw xKRN_Exception(code, what.c_str());
}

// (1): every refusal found before anything is bound.
void CheckDeclaredNames(const KRN_Array<ZKT_BaseObject*>& tables) {
    for (uint32_t i = 1; i <= tables.GetCount(); ++i) {
        ZKT_BaseObject* t = tables.Get(i);
        for (uint32_t j = 1; j < i; ++j)
            if (SameName(tables.Get(j)->GetName(), t->GetName()))
                Refuse(kErrBaseObject, std::string("two table objects are named ") + t->GetName());
        const KRN_Array<ZKT_Field*>& fields = t->GetFieldArray();
        for (uint32_t a = 1; a <= fields.GetCount(); ++a)
            for (uint32_t b = 1; b < a; ++b)
                if (SameName(fields.Get(a)->GetName(), fields.Get(b)->GetName()))
                    Refuse(kErrFieldNameNotUnique, std::string("two fields of ") + t->GetName() +
                                                       " are named " + fields.Get(a)->GetName());
    }
}

// An object pointer's link part takes the stored field's link.
void BindPointerLink(ZKT_Field* field, KRN_BaseField* column) {
    if (auto* pointer = dynamic_cast<ZKT_ObjectPtr*>(field))
        pointer->SetEngineLink(dynamic_cast<F_ObjectPTR*>(column));
}

// Clears the target of every pointer into table (saved).
void ClearPointersInto(ZKT_BaseObject* table) {
    // Backwards: clearing a target takes the link out of this array.
    auto& links = table->GetLinks();
    for (size_t i = links.size(); i-- > 0;) {
        if (i >= links.size()) continue;
        auto* pointer = dynamic_cast<ZKT_ObjectPtr*>(links[i]);
        if (pointer != nullptr && pointer->GetTarget() == table) pointer->SetTarget(nullptr, true);
    }
}

// Binds the declared fields of table to those of stored by name: the first
// n of them, n the stored field count; the ones after stay unbound.
void BindDeclaredFields(ZKT_BaseObject* table, RDL_BaseObject* stored) {
    const uint16_t n = stored->GetFieldCount(0);
    for (uint16_t i = 1; i <= n; ++i) {
        ZKT_Field* field = table->FieldByIndex(i);
        if (field == nullptr)
            Refuse(kErrExpectedFieldNotFound, std::string(table->GetName()) + " declares " +
                                                  std::to_string(i - 1) + " of its " +
                                                  std::to_string(n) + " stored fields");
        KRN_BaseField* column = stored->GetFieldByName(field->GetName());
        // The record identifier is found first, but it is no declared field.
        if (column == nullptr || stored->GetFieldIndex(column) == 0)
            Refuse(kErrExpectedFieldNotFound, std::string("the stored table ") + table->GetName() +
                                                  " has no field " + field->GetName());
        field->SetEngineField(column);
        if (field->GetType() == kFieldTypeObjectPtr) BindPointerLink(field, column);
    }
}

}  // namespace

void ZKT_DataBase::BindBaseObjects() {
    CheckDeclaredNames(mBaseObjects);
    // Declared objects (and those wrapped at an earlier open), by name.
    const uint32_t declared = mBaseObjects.GetCount();
    for (uint32_t i = 1; i <= declared; ++i) {
        ZKT_BaseObject* table = mBaseObjects.Get(i);
        RDL_BaseObject* stored = UserTableByName(*mEngine, table->GetName());
        if (stored == nullptr)
            Refuse(kErrExpectedBONotFound,
                   std::string("the database has no table ") + table->GetName());
        table->SetEngineBaseObject(stored);
        BindRecID(table, stored);
        BindDeclaredFields(table, stored);
    }
    // Undeclared tables, then their fields.
    const uint32_t userTables = mEngine->GetUserTableCount();
    for (uint32_t k = 1; k <= userTables; ++k) {
        RDL_BaseObject* stored = mEngine->GetUserTable(k);
        if (stored != nullptr && FindBaseObject(stored) == nullptr) WrapEngineBaseObject(stored);
    }
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i)
        mBaseObjects.Get(i)->WrapNewEngineFields();
}

void ZKT_DataBase::CreateEngineBaseObject(ZKT_BaseObject* table) {
    if (mEngine->GetBaseObject(table->GetName()) != nullptr)
        Refuse(kErrBaseObject, std::string("the database has a table ") + table->GetName());
    RDL_BaseObject* stored =
        RDL_MakeBaseObject(mEngine, table->GetName(), nullptr, kRDL_NoInheritance, false);
    table->SetEngineBaseObject(stored);
    table->CreateEngineFields();
    stored->Open();
    BindRecID(table, stored);
}

ZKT_BaseObject* ZKT_DataBase::WrapEngineBaseObject(RDL_BaseObject* table) {
    ZKT_BaseObject* made = NewBaseObject(table->GetName().CStr());
    made->SetEngineBaseObject(table);
    BindRecID(made, table);
    return made;
}

void ZKT_DataBase::LoadDump(const char* dumpPath, const char* newPath, uint8_t type) {
    try {
        mEngine->LoadDump(dumpPath, newPath, type);
        BindBaseObjects();
        mName.Assign(mEngine->GetPath().CStr());
    } catch (...) {
        // The objects are bound to what the database holds now; the loader's
        // error is the one to report, not what rebinding to a half-built
        // (or closed) database says after it.
        if (mEngine->IsOpen()) {
            try {
                BindBaseObjects();
            } catch (const xKRN_Exception&) {
            }
        }
        throw;
    }
}

void ZKT_DataBase::DeleteBaseObject(ZKT_BaseObject* table) {
    if (table == nullptr || table->GetDataBase() != this || IsReadOnly()) return;
    RDL_BaseObject* stored = table->GetEngineBaseObject();
    // A closed database keeps the table: there is nothing to drop.
    if (stored == nullptr) return;
    ClearPointersInto(table);
    stored->Drop();
    // The stored fields went with the stored table.
    table->SetEngineBaseObject(nullptr);
    KRN_Array<ZKT_Field*>& fields = table->GetFieldArray();
    for (uint32_t i = 1; i <= fields.GetCount(); ++i) fields.Get(i)->SetEngineField(nullptr);
    delete table;
}
