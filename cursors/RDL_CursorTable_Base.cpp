// RDL_CursorTable_Base: navigation, blanking, per-table selections and the
// sort keys of the result fields. See RDL_CursorTable_Base.h.
#include "cursors/RDL_CursorTable_Base.h"

#include <memory>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_Parser.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SortOrder.h"

// --- navigation ---------------------------------------------------------------------

bool RDL_CursorTable_Base::FirstRecord() {
    mPosition = GetRecordCount() > 0 ? 1 : 0;
    if (mPosition == 0) return false;
    LoadCurrentRecord();
    return true;
}

bool RDL_CursorTable_Base::LastRecord() {
    mPosition = GetRecordCount();
    if (mPosition == 0) return false;
    LoadCurrentRecord();
    return true;
}

bool RDL_CursorTable_Base::NextRecord() {
    if (mPosition >= GetRecordCount()) return false;
    ++mPosition;
    LoadCurrentRecord();
    return true;
}

bool RDL_CursorTable_Base::PrevRecord() {
    if (mPosition <= 1) return false;
    --mPosition;
    LoadCurrentRecord();
    return true;
}

bool RDL_CursorTable_Base::SetCurrentPosition(uint32_t position) {
    if (position >= 1 && position <= GetRecordCount()) {
        mPosition = position;
        LoadCurrentRecord();
        return true;
    }
    mPosition = 0;
    SetBlank();
    return false;
}

void RDL_CursorTable_Base::SetBlank() {
    const uint16_t n = GetFieldCount();
    for (uint16_t i = 1; i <= n; ++i)
        if (KRN_BaseField* field = GetField(i)) field->SetBlank();
}

// --- per-table selections -------------------------------------------------------------

namespace {

// The walk of the WHERE tree: each subtree that names an entry is searched
// by that entry's table and restricts the entry's selection.
class SelectionWalk {
public:
    SelectionWalk(const SQL_ObjectsArray& entries, RDL_Selections& selections)
        : mEntries(entries), mSelections(selections) {}

    void Walk(const SQL_Condition* node) {
        if (node->mEntry != nullptr) {
            Select(node);
            return;
        }
        if (node->mOp == kSqlOpJoin) return;  // a comparison of two entries: the joins take it
        if (node->mOp == kSqlOpAnd && node->mNegated == 0) {
            if (node->mLeft != nullptr) Walk(node->mLeft);
            if (node->mRight != nullptr) Walk(node->mRight);
            return;
        }
        // An OR or a negation over several entries cannot be answered one
        // table at a time: each side alone would select rows the whole
        // condition does not (the parser refuses these; the guard stays).
        if (node->IsLogical() || node->mNegated != 0) throw xKRN_Exception(kErrWrongLink);
        // A leaf naming no entry: the parser names every leaf's.
        throw xKRN_Exception(kErrAssertionNull);
    }

private:
    void Select(const SQL_Condition* node) {
        const uint32_t at = mEntries.Find(node->mEntry);
        if (at == 0) throw xKRN_Exception(kErrAssertionFail, "condition on an entry not in FROM");
        RDL_BaseObject* table = SQL_ObjectsArray::TableOf(node->mEntry);
        std::unique_ptr<KRN_BitSet> found(table->FindByTree(node));
        if (!found) found = std::make_unique<KRN_BitSet>(table->GetOwnTable()->GetPhysicalCount());
        if (KRN_BitSet* earlier = mSelections.Get(at)) {
            // A second subtree on the same entry narrows what the first chose.
            earlier->Intersect(*found);
            return;
        }
        mSelections.Set(at, found.release());
    }

    const SQL_ObjectsArray& mEntries;
    RDL_Selections& mSelections;
};

}  // namespace

RDL_Selections* RDL_CursorTable_Base::SelectPerTable(const RDL_Parser& statement) {
    return SelectPerTable(statement.GetEntries(), statement.GetCondition());
}

RDL_Selections* RDL_CursorTable_Base::SelectPerTable(const SQL_ObjectsArray& entries,
                                                     const SQL_Condition* root) {
    auto selections = std::make_unique<RDL_Selections>(kKRN_ArrayFirstCapacity, true);
    const uint16_t n = uint16_t(entries.GetCount());
    for (uint16_t i = 0; i < n; ++i) selections->Add(nullptr);
    if (root != nullptr) SelectionWalk(entries, *selections).Walk(root);
    for (uint16_t i = 1; i <= n; ++i)
        if (selections->Get(i) == nullptr)
            selections->Set(i, SQL_ObjectsArray::TableOf(entries.Get(i))->GetRecords());
    return selections.release();
}

// --- sort keys ------------------------------------------------------------------------

namespace {

bool HasKeyOn(const RDL_SortOrder& order, const KRN_BaseField* field) {
    for (uint32_t k = 1; k <= order.GetCount(); ++k)
        if (order.Get(k)->mField == field) return true;
    return false;
}

}  // namespace

void RDL_CursorTable_Base::AppendFieldKeys(RDL_SortOrder& order, bool indexed) {
    const uint16_t n = GetFieldCount();
    for (uint16_t i = 1; i <= n; ++i) {
        KRN_BaseField* field = GetField(i);
        if (field == nullptr) continue;
        // A field without a descriptor has no flag word: never indexed.
        const bool isIndexed =
            field->GetDescriptor() != nullptr && (field->GetFlags() & kFieldIndexed) != 0;
        if (isIndexed != indexed || HasKeyOn(order, field)) continue;
        order.Append(i, 1, field, 0);
    }
}

void RDL_CursorTable_Base::AppendIndexedFieldKeys(RDL_SortOrder& order) {
    AppendFieldKeys(order, true);
}

void RDL_CursorTable_Base::AppendOtherFieldKeys(RDL_SortOrder& order) {
    AppendFieldKeys(order, false);
}

void RDL_CursorTable_Base::AppendOrderByColumns(const RDL_Parser& statement, RDL_SortOrder& order) {
    const RDL_SortOrder& orderBy = statement.GetSortOrder();
    for (uint32_t k = 1; k <= orderBy.GetCount(); ++k) {
        const RDL_SortItem* item = orderBy.Get(k);
        order.Append(item->mColumn, item->mAscending,
                     item->mColumn != 0 ? GetField(item->mColumn) : nullptr, 0);
    }
}
