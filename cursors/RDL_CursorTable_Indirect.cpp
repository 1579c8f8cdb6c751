// RDL_CursorTable_Indirect: building the rows and loading them. See
// RDL_CursorTable_Indirect.h.
#include "cursors/RDL_CursorTable_Indirect.h"

#include "cursors/RDL_I_JoinSet.h"
#include "cursors/RDL_JoinSet_Builder.h"
#include "cursors/RDL_JoinSet_Ram.h"
#include "fields/BF_TablePTR.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_Parser.h"
#include "query/SQL_LInfo.h"
#include "query/SQL_ObjectsArray.h"
#include "query/SQL_SelectExpr.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SortOrder.h"

// Turns a parsed SELECT into rows of record identifiers and reads values through cloned fields
// when a row is loaded. Build fixes the order of work: the columns first, then selections and
// join, then one sort, then the read-only decision. One 0-based column number ties the parts
// together: it indexes the table list, the join set's columns and mRow, and each result field
// carries it as its cursor table position. Loading fetches a row's identifiers into mRow, and
// LoadField then picks the field's identifier by that number.
RDL_CursorTable_Indirect::RDL_CursorTable_Indirect(RDL_DataBase* owner)
    : RDL_CursorTable_Base(owner),
      mTables(kKRN_ArrayFirstCapacity, false),
      mFields(kKRN_ArrayFirstCapacity, true) {}

RDL_CursorTable_Indirect::~RDL_CursorTable_Indirect() {
    // The rows first: a join set on disk deletes its file with itself.
    mJoinSet.reset();
}

// Before a join has succeeded the count is 0, so the base class's navigation finds no row to load.
uint32_t RDL_CursorTable_Indirect::GetRecordCount() {
    return mJoinSet ? mJoinSet->GetRowCount() : 0;
}

RDL_BaseObject* RDL_CursorTable_Indirect::GetTable(uint16_t i) const {
    return i >= 1 && size_t(i) <= mEntryTables.size() ? mEntryTables[i - 1] : nullptr;
}

// --- the build ------------------------------------------------------------------------

void RDL_CursorTable_Indirect::Build(RDL_Parser* statement) {
    if (statement == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // Must run before the join: Join hands mTables to the builder, and the sort keys look their
    // columns up in mEntryTables.
    PrepareColumns(*statement);
    SelectAndJoin(*statement);
    // One sort serves either case, because ApplyDistinct puts the ORDER BY keys in front of its
    // own.
    if (statement->IsSelectDistinct())
        ApplyDistinct(*statement);
    else
        ApplyOrderBy(*statement);
    DecideReadOnly(*statement);
}

void RDL_CursorTable_Indirect::CollectTables(const RDL_Parser& statement) {
    const SQL_ObjectsArray& entries = statement.GetEntries();
    const KRN_Array<SQL_SelectExpr*>& list = statement.GetSelectList();
    for (uint32_t e = 1; e <= entries.GetCount(); ++e) {
        RDL_Object* entry = entries.Get(e);
        bool contributes = statement.HasAggregates();
        RDL_BaseObject* table = SQL_ObjectsArray::TableOf(entry);
        for (uint32_t i = 1; !contributes && i <= list.GetCount(); ++i) {
            const KRN_BaseField* field = list.Get(i)->mField;
            // The comparison is by table, not by entry: if two FROM entries are aliases of one
            // table and a field of it is selected, both entries enter the list.
            contributes = field != nullptr && field->GetBaseObject() == table;
        }
        if (contributes) {
            // The two lists grow together, so position i means the same entry in both; GetTable
            // and TableColumnOf depend on that.
            mTables.Add(entry);
            mEntryTables.push_back(table);
        }
    }
}

void RDL_CursorTable_Indirect::PrepareColumns(const RDL_Parser& statement) {
    CollectTables(statement);
    const KRN_Array<SQL_SelectExpr*>& list = statement.GetSelectList();
    for (uint32_t i = 1; i <= list.GetCount(); ++i) {
        const SQL_SelectExpr* item = list.Get(i);
        if (item->mField == nullptr) {
            // The null holds the place of select-list item i, so that GetField(i) keeps matching
            // the item's number. Code walking mFields has to test for null.
            mFields.Add(nullptr);
            continue;
        }
        MakeResultField(item->mField, item->mEntry);
        // The display names of Min and Max come with the aggregate table.
    }
}

KRN_BaseField* RDL_CursorTable_Indirect::MakeResultField(KRN_BaseField* base, RDL_Object* entry) {
    if (RDL_BaseObject* owner = base->GetBaseObject()) RDL_CurrentDataBase = owner->GetDataBase();
    std::unique_ptr<KRN_BaseField> clone(KRN_CloneField(base, nullptr));
    if (!clone) {
        // An empty entry keeps the later columns at their numbers.
        mFields.Add(nullptr);
        return nullptr;
    }
    // Reads the base table's records without joining its field list.
    clone->SetTable(base->GetRecordOwner(), false, false);
    // Find counts from 1 and answers 0 for an absent entry, while the stored position counts from
    // 0: the second entry of the table list gives at = 2 and position 1, which reads mRow[1].
    const uint32_t at = mTables.Find(entry);
    if (at == 0)
        throw xKRN_Exception(kErrAssertionFail, "a selected field's entry gives no column");
    clone->SetCursorTablePosition(int32_t(at - 1));
    // The array owns the clone from here on; the unique_ptr lets go only afterwards, so a throw up
    // to this point still frees it.
    mFields.Add(clone.get());
    return clone.release();
}

void RDL_CursorTable_Indirect::SelectAndJoin(const RDL_Parser& statement) {
    Join(statement, SelectPerTable(statement));
}

// Ownership is taken in the first statement, so the selections are freed whichever later step
// throws.
void RDL_CursorTable_Indirect::Join(const RDL_Parser& statement, RDL_Selections* selections) {
    std::unique_ptr<RDL_Selections> owned(selections);
    std::unique_ptr<RDL_I_JoinSet> rows;
    if (owned->GetCount() == 1) {
        // One table: its selection is the rows, in record order.
        auto records = std::make_unique<KRN_ArraySet>(*owned->Get(1));
        owned.reset();
        // The array is released only after the join set has been constructed, so a failing
        // construction does not leak it.
        rows = std::make_unique<RDL_JoinSet_Ram>(1, records.get(), false);
        records.release();
    } else {
        // The builder's sets on disk go with it, also when a step fails. It
        // takes the selections over once it stands.
        RDL_JoinSet_Builder builder(GetOwner(), &statement.GetEntries(),
                                    &const_cast<RDL_Parser&>(statement).GetLinks(), owned.get());
        owned.release();
        builder.Run();
        rows.reset(builder.TakeResult(mTables, statement.IsFromDistinct()));
    }
    // The member is replaced only once the new rows are complete; mRow is then sized to one slot
    // per join column, which ReadRow relies on.
    mJoinSet = std::move(rows);
    mRow.assign(mJoinSet->GetColumnCount(), 0);
}

// The first match wins, so a field of a table listed twice under aliases resolves to the earlier
// column. A null field, or one without a table, skips the loop and ends in the same error as an
// unlisted table.
uint32_t RDL_CursorTable_Indirect::TableColumnOf(const KRN_BaseField* field) const {
    const RDL_BaseObject* table = field != nullptr ? field->GetBaseObject() : nullptr;
    for (uint32_t i = 1; table != nullptr && i <= mEntryTables.size(); ++i)
        if (mEntryTables[i - 1] == table) return i - 1;
    throw xKRN_Exception(kErrOrderByField);
}

void RDL_CursorTable_Indirect::AppendOrderByKeys(const RDL_Parser& statement,
                                                 RDL_SortOrder& order) {
    const RDL_SortOrder& orderBy = statement.GetSortOrder();
    for (uint32_t k = 1; k <= orderBy.GetCount(); ++k) {
        const RDL_SortItem* item = orderBy.Get(k);
        // A nonzero column means the item is in the select list and its result field is the key;
        // otherwise the parser's own field is used. A column whose result field is null makes
        // TableColumnOf throw.
        KRN_BaseField* field = item->mColumn != 0 ? GetField(item->mColumn) : item->mField;
        order.Append(item->mColumn, item->mAscending, field, TableColumnOf(field));
    }
}

void RDL_CursorTable_Indirect::AppendGroupByKeys(const RDL_Parser& statement,
                                                 RDL_SortOrder& order) {
    const KRN_Array<KRN_BaseField*>& groupBy = statement.GetGroupBy();
    for (uint32_t k = 1; k <= groupBy.GetCount(); ++k) {
        KRN_BaseField* field = groupBy.Get(k);
        order.Append(0, 1, field, TableColumnOf(field));
    }
}

bool RDL_CursorTable_Indirect::AppendDistinctKey(const RDL_Parser& statement,
                                                 RDL_SortOrder& order) {
    const KRN_Array<SQL_SelectExpr*>& list = statement.GetSelectList();
    for (uint32_t i = 1; i <= list.GetCount(); ++i) {
        const SQL_SelectExpr* item = list.Get(i);
        // Only the first DISTINCT item becomes a key; later ones are not looked at.
        if (item->mDistinct == 0) continue;
        order.Append(0, 1, item->mField, TableColumnOf(item->mField));
        return true;
    }
    return false;
}

void RDL_CursorTable_Indirect::ApplyOrderBy(const RDL_Parser& statement) {
    RDL_SortOrder order;
    AppendOrderByKeys(statement, order);
    if (order.GetCount() == 0) return;  // the rows keep the join's order
    // The null last argument asks for no run-start set; only ApplyDistinct needs one.
    mJoinSet->Sort(&order, nullptr, 0, nullptr);
}

void RDL_CursorTable_Indirect::ApplyDistinct(const RDL_Parser& statement) {
    RDL_SortOrder order;
    AppendOrderByKeys(statement, order);
    // The result fields' keys read the columns of their own entries.
    const uint32_t orderByKeys = order.GetCount();
    if (order.GetCount() < mFields.GetCount()) AppendIndexedFieldKeys(order);
    if (order.GetCount() < mFields.GetCount()) AppendOtherFieldKeys(order);
    // The keys added after the ORDER BY keys carry table column 0, so each gets its field's real
    // column here. With one ORDER BY key and three keys in all, items 2 and 3 are corrected; left
    // at 0, a field of the second table would be read with the first table's identifiers.
    for (uint32_t k = orderByKeys + 1; k <= order.GetCount(); ++k) {
        RDL_SortItem* item = order.Get(k);
        item->mTableColumn = uint32_t(item->mField->GetCursorTablePosition());
    }
    if (order.GetCount() == 0 || mJoinSet->GetRowCount() == 0) return;
    KRN_BitSet* keep = nullptr;
    // The sort orders unranked keys by whole values, so a run start set
    // never joins rows that differ in some key.
    mJoinSet->Sort(&order, nullptr, 0, &keep);
    if (keep == nullptr) return;  // nothing could be told apart: every row stays
    std::unique_ptr<KRN_BitSet> owned(keep);
    // One row per run stays: sorted rows A, A, B have run starts at the first A and at B, so two
    // rows remain.
    mJoinSet->RetainRows(owned.get());
}

void RDL_CursorTable_Indirect::DecideReadOnly(const RDL_Parser& statement) {
    mReadOnly = 0;
    // The count is of contributing tables, not FROM entries: a join that selects columns of one
    // table only stays editable whatever its links are.
    if (mTables.GetCount() == 1) return;
    const SQL_LinkArray& links = statement.GetLinks();
    for (uint32_t i = 1; i <= links.GetCount(); ++i)
        if (links.Get(i)->mLink != nullptr && links.Get(i)->mLink->HasManySide()) {
            mReadOnly = 1;
            return;
        }
}

// --- loading --------------------------------------------------------------------------

void RDL_CursorTable_Indirect::ReadRow(uint32_t row) {
    mJoinSet->SeekRow(row);
    mJoinSet->ReadRow(mRow.data());
}

uint32_t RDL_CursorTable_Indirect::RecordOfField(const KRN_BaseField* field, uint32_t recID) const {
    // The field's position counts from 0 and GetTable from 1.
    const RDL_BaseObject* table = GetTable(uint16_t(field->GetCursorTablePosition() + 1));
    const KRN_Table* target = field->GetTable();
    RDL_ObjectTable* own = table != nullptr ? table->GetOwnTable() : nullptr;
    if (own == nullptr || own == target || recID == 0) return recID;
    // The chain's tables number their records apart: each step up reads
    // the record's TablePtr.
    uint32_t r = recID;
    // Say the field belongs to the grandparent table and recID is 7: the own table's TablePtr at 7
    // gives 4, the parent's at 4 gives 2, and the grandparent is the target, so 2 is returned. A 0
    // on the way ends the climb, and LoadField then blanks the field.
    for (RDL_ObjectTable* t = own; t != nullptr; t = t->GetParent()) {
        if (t == target) return r;
        BF_TablePTR* up = t->GetTablePtrField();
        if (up == nullptr) break;
        uint32_t parent = 0;
        up->ReadValue(r, &parent);
        if (parent == 0) return 0;
        r = parent;
    }
    // Not a table of the entry's chain: the identifier is its own.
    return recID;
}

void RDL_CursorTable_Indirect::LoadField(KRN_BaseField* field) {
    const auto column = uint32_t(field->GetCursorTablePosition());
    // A column outside mRow counts as identifier 0, so the field is blanked.
    const uint32_t r = RecordOfField(field, column < mRow.size() ? mRow[column] : 0);
    if (r == 0) {
        field->SetBlank();  // an outer-join row without a record of that table
    } else if (field->IsMethod()) {
        field->SetRecID(r);  // computed when it is read
    } else {
        field->SetRecID(r);
        field->ReadValue(r, nullptr);
    }
}

void RDL_CursorTable_Indirect::LoadCurrentRecord() {
    const uint32_t position = GetCurrentPosition();
    // A position can be 0 or lie past the last row; blanking then keeps the fields from showing
    // the values of a row loaded earlier.
    if (position == 0 || !mJoinSet || position > mJoinSet->GetRowCount()) {
        RDL_CursorTable_Base::SetBlank();
        return;
    }
    ReadRow(position);
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
        if (KRN_BaseField* field = mFields.Get(i)) LoadField(field);
}

// mRow holds this row's identifiers afterwards, while the position and the other result fields
// still belong to the current row. The caller keeps row within the row count, since only 0 is
// filtered here.
void RDL_CursorTable_Indirect::LoadFieldAtRow(KRN_BaseField* field, uint32_t row) {
    if (row == 0 || field == nullptr || !mJoinSet) return;
    ReadRow(row);
    LoadField(field);
}
