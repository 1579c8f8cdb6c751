// RDL_JoinSet_Ram: a join set whose rows live in memory, in one array set
// (row r, column c is item (r - 1) * columns + c). The final rows of every
// cursor are such a set: the one-table selection adopted as it stands, or
// the projection of the last disk set of a join onto the cursor's tables.
// Only this kind sorts (RDL_JoinSet_RamSort.cpp).
//
// Relies on KRN_ArraySet for storage and, when sorting, on the key fields'
// sort maps and the table sort. Must never: (1) hold an item count that is
// not a multiple of the column count; (2) read or write a row outside
// 1..GetRowCount (an out-of-range row raises 307); (3) lose its old rows when
// a sort fails.
#pragma once

#include <cstdint>
#include <memory>

#include "cursors/RDL_I_JoinSet.h"
#include "kernel/KRN_Array.h"

class KRN_ArraySet;
class RDL_Object;

class RDL_JoinSet_Ram : public RDL_I_JoinSet {
public:
    // Empty, with room for expectedRows rows. REQUIRES: columns >= 1.
    RDL_JoinSet_Ram(uint32_t columns, uint32_t expectedRows, bool joined);
    // Adopts rows (its items are the rows; null: no rows).
    RDL_JoinSet_Ram(uint32_t columns, KRN_ArraySet* rows, bool joined);
    // The rows of source reduced to the wanted tables, in wanted order;
    // sourceTables names source's columns. With distinct, a row equal to the
    // row kept just before it is dropped. REQUIRES: every wanted table is one
    // of sourceTables.
    RDL_JoinSet_Ram(RDL_I_JoinSet* source, const KRN_Array<RDL_Object*>& wanted,
                    const KRN_Array<RDL_Object*>& sourceTables, bool distinct);
    ~RDL_JoinSet_Ram() override;
    RDL_JoinSet_Ram(const RDL_JoinSet_Ram&) = delete;
    RDL_JoinSet_Ram& operator=(const RDL_JoinSet_Ram&) = delete;

    void Open() override {}
    // Reserves other's row count of rows.
    void OpenLike(RDL_I_JoinSet* other) override;
    void ReleaseBuffer() override {}
    void MapBuffer() override {}
    KRN_ArraySet* GetArray() override { return mRows.get(); }
    void SetArray(KRN_ArraySet* rows) override;
    uint32_t GetRowCount() override;
    uint32_t GetColumnCount() const override { return mColumns; }
    void SeekRow(uint32_t row) override;
    // Closes the gap; the position stays at that row number.
    void RemoveRow(uint32_t row) override;
    // Position unchanged.
    void AppendPair(uint32_t a, uint32_t b) override;
    void ReadRow(uint32_t* row) override;
    // Appends and moves the position one row on.
    void WriteRow(const uint32_t* row) override;
    // Appends; position unchanged.
    void AppendRow(const uint32_t* row) override;
    void PrepareRead() override {}
    void Clear() override;
    // Ranks from the key fields' sort maps, refined key by key over ties;
    // rows tied on every applied key keep their relative order. Keys that
    // cannot be ranked (indexed by words, or no sort map) are ordered by
    // their whole values through the field's comparison. Returns 0 for no
    // rows or no keys, else 1 for one key and 1 + the keys applied for more.
    uint16_t Sort(const RDL_SortOrder* order, KRN_BitSet** groupStarts, uint16_t level,
                  KRN_BitSet** finalRunStarts) override;
    void RetainRows(const KRN_BitSet* rows) override;

    bool IsJoined() const { return mJoined; }
    // The result of the last Sort.
    uint16_t GetKeysApplied() const { return mKeysApplied; }
    // The 1-based row that ReadRow reads next.
    uint32_t GetPosition() const { return mPosition; }

private:
    // Appends n items, doubling the capacity when they do not fit.
    void AppendItems(const uint32_t* items, uint32_t n);
    // Item index of the first item of row, or 307 outside 1..GetRowCount.
    uint32_t RowStart(uint32_t row, const char* operation);
    // The table sort of a one-table set; false when it could not order.
    bool SortAsTable(const RDL_SortOrder& order, KRN_BitSet** groupStarts, uint16_t level,
                     KRN_BitSet** finalRunStarts, uint16_t* result);

    uint32_t mColumns;
    bool mJoined;
    uint16_t mKeysApplied = 0;
    std::unique_ptr<KRN_ArraySet> mRows;
    uint32_t mPosition = 1;
};
