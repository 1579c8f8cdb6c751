// RDL_Psevdonim: a FROM entry written with an alias. It answers to the
// alias and hands every field question to the table it names.
//
// Ownership: owns its alias text; never the table, which belongs to the
// database.
#pragma once

#include "kernel/KRN_String.h"
#include "tables/RDL_Object.h"

class RDL_BaseObject;

class RDL_Psevdonim : public RDL_Object {
public:
    // Takes over alias (deleted with the entry).
    RDL_Psevdonim(RDL_BaseObject* table, KRN_String* alias);
    ~RDL_Psevdonim() override;

    const KRN_String& GetName() const override;
    uint16_t GetFieldCount(RDL_FieldKind kind) const override;
    KRN_Array<KRN_BaseField*>* GetFields(RDL_FieldKind kind) const override;
    KRN_BaseField* GetField(uint16_t index) const override;
    KRN_BaseField* GetFieldByName(const char* name) const override;

    RDL_BaseObject* GetTable() const { return mTable; }

private:
    RDL_BaseObject* mTable;  // not owned
    KRN_String* mAlias;      // owned
};
