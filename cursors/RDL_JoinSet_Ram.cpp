// RDL_JoinSet_Ram: rows in one array set, the projection of a join's last
// set, and RetainRows. The sort is in RDL_JoinSet_RamSort.cpp.
#include "cursors/RDL_JoinSet_Ram.h"

#include <cstring>
#include <new>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

// A column count of 0 becomes 1, because GetRowCount divides by it. The header declares mColumns
// ahead of mRows, so the corrected count is already set when the capacity is computed from it.
RDL_JoinSet_Ram::RDL_JoinSet_Ram(uint32_t columns, uint32_t expectedRows, bool joined)
    : mColumns(columns == 0 ? 1 : columns),
      mJoined(joined),
      mRows(std::make_unique<KRN_ArraySet>(mColumns * expectedRows)) {}

RDL_JoinSet_Ram::RDL_JoinSet_Ram(uint32_t columns, KRN_ArraySet* rows, bool joined)
    : mColumns(columns == 0 ? 1 : columns),
      mJoined(joined),
      mRows(rows != nullptr ? rows : new KRN_ArraySet()) {}

RDL_JoinSet_Ram::RDL_JoinSet_Ram(RDL_I_JoinSet* source, const KRN_Array<RDL_Object*>& wanted,
                                 const KRN_Array<RDL_Object*>& sourceTables, bool distinct)
    : mColumns(wanted.GetCount() == 0 ? 1 : wanted.GetCount()),
      mJoined(sourceTables.GetCount() > 1),
      mRows(std::make_unique<KRN_ArraySet>()) {
    const uint32_t rows = source->GetRowCount();
    if (rows == 0) return;
    // Maps each output column to its zero-based source column: source tables (A, B, C) with wanted
    // (C, A) give {2, 0}, so a source row (5, 6, 7) is stored as (7, 5).
    std::vector<uint32_t> from(wanted.GetCount());
    for (uint32_t k = 1; k <= wanted.GetCount(); ++k) {
        const uint32_t at = sourceTables.Find(wanted.Get(k));
        if (at == 0) KRN_Throw(kErrAssertionFail);  // a wanted table the join never met
        from[k - 1] = at - 1;
    }
    // Multiplied in 64 bits because the array set is sized in 32: 1.5 billion rows of 3 columns
    // would wrap round and reserve too little for the writes below.
    const uint64_t items = uint64_t(rows) * mColumns;
    if (items > UINT32_MAX) throw std::bad_alloc();
    mRows->SetCapacity(uint32_t(items));
    uint32_t* out = mRows->GetItems();
    std::vector<uint32_t> row(source->GetColumnCount());
    source->SeekRow(1);
    source->PrepareRead();
    uint32_t stored = 0;  // rows kept so far
    for (uint32_t r = 1; r <= rows; ++r) {
        source->ReadRow(row.data());
        // The row is built in the next free slot before it is judged; a dropped duplicate leaves
        // stored unchanged, so the next row overwrites it.
        uint32_t* dest = out + uint64_t(stored) * mColumns;
        for (uint32_t k = 0; k < from.size(); ++k) dest[k] = row[from[k]];
        // Only neighbours are compared: rows 4, 4, 9, 4 leave 4, 9, 4. Full distinctness therefore
        // needs a source whose equal projected rows lie together.
        if (distinct && stored > 0 &&
            std::memcmp(dest, dest - mColumns, mColumns * sizeof(uint32_t)) == 0)
            continue;
        ++stored;
    }
    // The loop wrote through the raw pointer, so the count is set here, from the rows kept rather
    // than the rows read.
    mRows->SetCount(stored * mColumns);
}

RDL_JoinSet_Ram::~RDL_JoinSet_Ram() = default;

void RDL_JoinSet_Ram::OpenLike(RDL_I_JoinSet* other) {
    // Uses the other set's rows but this set's own columns, as the two widths may differ.
    const uint64_t items = uint64_t(other->GetRowCount()) * mColumns;
    if (items > UINT32_MAX) throw std::bad_alloc();
    if (items > mRows->GetCapacity()) mRows->SetCapacity(uint32_t(items));
}

void RDL_JoinSet_Ram::SetArray(KRN_ArraySet* rows) {
    mRows.reset(rows != nullptr ? rows : new KRN_ArraySet());
    mPosition = 1;
}

uint32_t RDL_JoinSet_Ram::GetRowCount() {
    return mRows->GetCount() / mColumns;
}

uint32_t RDL_JoinSet_Ram::RowStart(uint32_t row, const char* operation) {
    if (row == 0 || row > GetRowCount()) throw xKRN_Exception(kErrAssertionFail, operation);
    return (row - 1) * mColumns;
}

void RDL_JoinSet_Ram::SeekRow(uint32_t row) {
    // One past the end is where WriteRow continues a filled set.
    if (row == 0 || row > GetRowCount() + 1)
        throw xKRN_Exception(kErrAssertionFail, "RDL_JoinSet_Ram::SeekRow");
    mPosition = row;
}

void RDL_JoinSet_Ram::RemoveRow(uint32_t row) {
    const uint32_t first = RowStart(row, "RDL_JoinSet_Ram::RemoveRow");
    mPosition = row;
    // RowStart is zero-based while RemoveItems counts from 1. The next ReadRow at the unchanged
    // position returns the row that followed the removed one.
    mRows->RemoveItems(first + 1, mColumns);
}

void RDL_JoinSet_Ram::AppendItems(const uint32_t* items, uint32_t n) {
    if (uint64_t(mRows->GetCount()) + n > UINT32_MAX) throw std::bad_alloc();
    mRows->AppendItems(items, n);
}

// Adds exactly two items, so in a set of any other width the row boundaries would shift.
void RDL_JoinSet_Ram::AppendPair(uint32_t a, uint32_t b) {
    const uint32_t pair[2] = {a, b};
    AppendItems(pair, 2);
}

void RDL_JoinSet_Ram::ReadRow(uint32_t* row) {
    // After the last row the position is one past the end, so a further read raises the error
    // instead of signalling an end; callers must count rows.
    const uint32_t first = RowStart(mPosition, "RDL_JoinSet_Ram::ReadRow");
    std::memcpy(row, mRows->GetItems() + first, mColumns * sizeof(uint32_t));
    ++mPosition;
}

void RDL_JoinSet_Ram::WriteRow(const uint32_t* row) {
    // The row goes to the end wherever the position stands; the two agree only if the position was
    // one past the last row.
    AppendItems(row, mColumns);
    ++mPosition;
}

void RDL_JoinSet_Ram::AppendRow(const uint32_t* row) {
    AppendItems(row, mColumns);
}

void RDL_JoinSet_Ram::Clear() {
    mRows->SetCapacity(0);
    mPosition = 1;
}

void RDL_JoinSet_Ram::RetainRows(const KRN_BitSet* rows) {
    const uint32_t count = GetRowCount();
    // Members past the last row name nothing.
    uint32_t n = 0;
    if (rows != nullptr)
        rows->ForEachMember([&](uint32_t r) {
            if (r <= count) ++n;
        });
    if (n == 0) {
        Clear();
        return;
    }
    // With every row kept, neither the rows nor the position change, whereas a real reduction
    // sends the position back to 1.
    if (n == count) return;
    auto kept = std::make_unique<KRN_ArraySet>(n * mColumns);
    const uint32_t* old = mRows->GetItems();
    uint32_t* out = kept->GetItems();
    uint32_t stored = 0;
    // With 5 rows and members 2, 5 and 9, n is 2 and 9 is skipped again here, so the copies
    // exactly fill the new array.
    rows->ForEachMember([&](uint32_t r) {
        if (r > count) return;
        std::memcpy(out + uint64_t(stored) * mColumns, old + uint64_t(r - 1) * mColumns,
                    mColumns * sizeof(uint32_t));
        ++stored;
    });
    kept->SetCount(stored * mColumns);
    mRows = std::move(kept);
    mPosition = 1;
}
