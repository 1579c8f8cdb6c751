// RDL_I_JoinSet: the interface of a table of join rows. A join row is a fixed
// number of u32 record identifiers, one per table of the set's table list
// and in that list's order; 0 in a column means the row has no record of
// that table (a row an outer join kept). Rows are numbered from 1 in
// storage order, and that order is the cursor's order once sorted.
//
// The table list itself is not stored: whoever fills a set keeps it.
// Implementations: RDL_JoinSet_Ram (rows in memory, sortable) and
// RDL_JoinSet_Disk (rows in a logical file of the database's index file).
// Operations an implementation has no use for do nothing (see each class).
#pragma once

#include <cstdint>

class KRN_ArraySet;
class KRN_BitSet;
class RDL_SortOrder;

class RDL_I_JoinSet {
public:
    /* 0 */ virtual ~RDL_I_JoinSet() {}
    // Makes the set's storage; a disk set starts a new chain of files.
    /* 1 */ virtual void Open() = 0;
    // Makes the storage of a successor of other (one join step further).
    /* 2 */ virtual void OpenLike(RDL_I_JoinSet* other) = 0;
    /* 3 */ virtual void ReleaseBuffer() = 0;
    // Maps the storage at the current position for AppendPair.
    /* 4 */ virtual void MapBuffer() = 0;
    // The in-memory rows (still owned by the set); null for a disk set.
    /* 5 */ virtual KRN_ArraySet* GetArray() = 0;
    // Adopts rows (the old storage is deleted); the caller seeks next.
    /* 6 */ virtual void SetArray(KRN_ArraySet* rows) = 0;
    /* 7 */ virtual uint32_t GetRowCount() = 0;
    /* 8 */ virtual uint32_t GetColumnCount() const = 0;
    // Row numbers count from 1.
    /* 9 */ virtual void SeekRow(uint32_t row) = 0;
    /* 10 */ virtual void RemoveRow(uint32_t row) = 0;
    // A two-column row at the end. REQUIRES: two columns.
    /* 11 */ virtual void AppendPair(uint32_t a, uint32_t b) = 0;
    // The row at the position into row (GetColumnCount items); position + 1.
    /* 12 */ virtual void ReadRow(uint32_t* row) = 0;
    // Writes the row at the position (the end when filling); position + 1.
    /* 13 */ virtual void WriteRow(const uint32_t* row) = 0;
    // Appends the row at the end.
    /* 14 */ virtual void AppendRow(const uint32_t* row) = 0;
    // Before a sequential read from the start.
    /* 15 */ virtual void PrepareRead() = 0;
    // No rows afterwards; the set can be filled again.
    /* 16 */ virtual void Clear() = 0;
    // Orders the rows by the keys (see RDL_JoinSet_Ram). groupStarts: where
    // to store the run starts after `level` keys (null: not wanted);
    // finalRunStarts: filled only when it holds null on entry. The caller
    // owns the bit sets. Returns the keys applied (0: nothing changed).
    /* 17 */ virtual uint16_t Sort(const RDL_SortOrder* order, KRN_BitSet** groupStarts,
                                   uint16_t level, KRN_BitSet** finalRunStarts) = 0;
    // Keeps the rows whose numbers are members of rows, in row order.
    /* 18 */ virtual void RetainRows(const KRN_BitSet* rows) = 0;
};
