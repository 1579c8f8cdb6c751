// RDL_Psevdonim: an aliased FROM entry; every field question goes to the
// table it names.
#include "query/RDL_Psevdonim.h"

#include "tables/RDL_BaseObject.h"

// Stands in for a table under another name: GetName answers from the alias text, and the field
// getters forward to mTable, which must outlive the entry.
RDL_Psevdonim::RDL_Psevdonim(RDL_BaseObject* table, KRN_String* alias)
    : mTable(table), mAlias(alias != nullptr ? alias : new KRN_String("")) {}

RDL_Psevdonim::~RDL_Psevdonim() {
    delete mAlias;
}

const KRN_String& RDL_Psevdonim::GetName() const {
    // Safe to dereference, as the constructor replaces a null alias by an empty string.
    return *mAlias;
}

uint16_t RDL_Psevdonim::GetFieldCount(RDL_FieldKind kind) const {
    return mTable->GetFieldCount(kind);
}

KRN_Array<KRN_BaseField*>* RDL_Psevdonim::GetFields(RDL_FieldKind kind) const {
    return mTable->GetFields(kind);
}

KRN_BaseField* RDL_Psevdonim::GetField(uint16_t index) const {
    return mTable->GetField(index);
}

KRN_BaseField* RDL_Psevdonim::GetFieldByName(const char* name) const {
    return mTable->GetFieldByName(name);
}
