// RDL_ObjectTable: one table of a base object's chain: the indexed table of
// one stored record file, with the system fields that tie the chain.
//
// The root table comes first; every further table holds the system field
// "TablePtr" (Indexed, Unique) with the RecID of the matching record of the
// table before it, and the owner's own table (the last) holds "RecID". The
// system fields stand first in the field list; the owner lists only the
// fields after them. Adding a record adds the parents' records first and
// links them; a move moves every table above to the linked records.
//
// Relies on KRN_IndexedTable for records and keys and on its owner for the
// chain. Must never:
//  (1) keep parent records of an add that failed in this table: they are
//      removed again before the error passes on;
//  (2) check RecID or TablePtr in the unique check of the user fields;
//  (3) give two field objects of one column two descriptors: a copy for
//      another owner shares every field's descriptor, TablePtr included;
//  (4) number a copy's field otherwise than the table's own object does:
//      the number names the column's files (data, NULL bits, index, sort
//      map), so a copy without RecID counts it all the same.
#pragma once

#include <cstdint>

#include "fields/KRN_FieldType.h"
#include "kernel/KRN_EmbededFile.h"
#include "tables/KRN_IndexedTable.h"

class BF_TablePTR;
class F_ID;
class RDL_BaseObject;

inline constexpr const char* kRDL_RecIDName = "RecID";
inline constexpr const char* kRDL_TablePtrName = "TablePtr";
// What a type change gives a new field for a parameter of 0.
inline constexpr uint16_t kRDL_DefaultStringLength = 20;
inline constexpr uint32_t kRDL_DefaultSegmentSize = 10240;

class RDL_ObjectTable : public KRN_IndexedTable {
public:
    // fileId 0: the owner's number with kind 13 for the structure store's
    // tables, -3 for a temporary owner, 3 otherwise. With an owner, joins
    // the end of its chain (the root when it is the only table). No system
    // field and no file yet.
    // REQUIRES: owner or dataBase given.
    explicit RDL_ObjectTable(RDL_BaseObject* owner, uint64_t fileId = 0,
                             KRN_DataBase* dataBase = nullptr);

    // --- overridden slots ----------------------------------------------------------
    // RecID for the owner's own table, TablePtr (to the parent) for every
    // table but the root; each missing one made and counted.
    void AddSystemFields() override;
    // The parents' records first (removed again when this table fails),
    // then TablePtr, then this table's record.
    uint32_t AddRecord(bool check) override;
    bool FirstRecord() override;
    bool LastRecord() override;
    bool NextRecord(bool tolerant) override;
    bool PrevRecord() override;
    bool GoToRecord(uint32_t recID) override;
    // KRN_Table::AddField; a user field of an owned table joins the owner.
    // A new user field of the own table is refused, before it is listed,
    // with 349 for an empty name, one with a control character or one
    // longer than kKRN_MaxNameLength (503) bytes, and with 346 when the
    // owner already has a field of that name (case ignored, RecID included),
    // and with 349 on an open table of a stored owner but through the
    // owner's CreateField (the field would get no files).
    uint16_t AddField(KRN_BaseField* field) override;
    // Set while a field of the stored structure is attached: its name was
    // checked when it was made.
    void SetAdoptingStoredField(bool on) { mAdoptingStoredField = on; }
    // The unique check on every field after the system fields.
    void CheckUniqueAll() override;

    // --- other operations ------------------------------------------------------------
    // The parent goes to the record TablePtr names (none without a current
    // record), and so on up to the root.
    void SyncParents();
    // A second table object over the same record file: with a new owner it
    // joins that owner's chain with this table's root state; every field
    // after the system fields is copied sharing its descriptor.
    RDL_ObjectTable* Clone(RDL_BaseObject* newOwner);
    bool IsOwnTable() const;
    // The field that stands in field's place with the type code: field
    // itself for its own type; else a field of the new class (parameter:
    // the maximum length of the string family, 20 for 0; the segment size
    // of the BLOB family, 10240 for 0) that holds field's values, shares
    // field's descriptor (flags, NULL bits, method, description item) with
    // the new type and the new files, and takes field's position here and
    // in the owner's list; field is deleted. The old index always goes (its
    // keys are in the old type's form); the next use builds a new one. A
    // described column's item is rewritten (Type and the new class's own
    // properties) and the store flushed.
    // 308 for a field not listed or a code without a class, 307 for a
    // system field and for a column with more copies than chainCopies (the
    // children's chains, which the owner replaces with ReplaceChainCopy).
    // A failure while the values are copied leaves field as it was.
    KRN_BaseField* ChangeFieldType(KRN_BaseField* field, KRN_FieldType type, uint32_t parameter,
                                   uint32_t chainCopies = 0);
    // After a type change of the column: copy, listed here, becomes a field
    // of source's class over the column's descriptor, copied from source;
    // copy is deleted. Returns the new copy.
    KRN_BaseField* ReplaceChainCopy(KRN_BaseField* copy, KRN_BaseField* source);
    // Set while the owner's CreateField attaches a new field to this open
    // table; any other new field of an open stored table is refused.
    void SetCreatingField(bool on) { mCreatingField = on; }

    RDL_ObjectTable* GetParent() const { return mParent; }
    RDL_BaseObject* GetOwner() const { return mOwner; }
    bool IsRoot() const { return mRoot; }
    uint16_t GetSystemFieldCount() const { return mSystemFieldCount; }
    F_ID* GetRecIDField() const { return mRecIDField; }
    BF_TablePTR* GetTablePtrField() const { return mTablePtrField; }
    // The TablePtr value of the current record (0 without TablePtr).
    uint32_t GetParentRecID() const;
    // Attaches (lists, with storage and index) a field made for this table.
    // The table owns it from the moment it lists it, also when the attach
    // fails after that; a field the attach never listed is deleted.
    void AttachField(KRN_BaseField* field);
    // AttachField, answering the field with its own type.
    template <class Field>
    Field* Attach(Field* field) {
        AttachField(field);
        return field;
    }

private:
    // The owner's own-table kinds of record file.
    static KRN_EmbededFileID FileIdFor(const RDL_BaseObject* owner, uint64_t fileId);
    // After a move of this table: the parents follow when it moved.
    bool Moved(bool moved);
    // Attaches a system field made by AddSystemFields or Clone; counted
    // first, so the owner does not list it.
    void AttachSystemField(KRN_BaseField* field);

    // The checks of AddField on a new field's name.
    void CheckNewFieldName(const KRN_BaseField* field) const;

    RDL_BaseObject* mOwner;              // not owned
    RDL_ObjectTable* mParent = nullptr;  // not owned
    bool mRoot = false;
    uint16_t mSystemFieldCount = 0;
    F_ID* mRecIDField = nullptr;            // in the field list
    BF_TablePTR* mTablePtrField = nullptr;  // in the field list
    bool mAdoptingStoredField = false;
    bool mCreatingField = false;
};
