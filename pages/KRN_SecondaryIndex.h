// KRN_SecondaryIndex: the index of one indexed field, a page file of its own
// in the database's index file that maps every key value of the field to the
// RecIDs of the records holding it.
//
// The class is abstract: its kinds (KRN_IndexKinds.h) differ only in the page
// kind of the working page that holds the keys. What every kind shares lives
// here: the file layout and header, opening with a check that deletes and
// rebuilds a stale file, key insertion and removal under the key lock, the
// searches, the rank output and the build under the build lock.
//
// Index file layout (numbers in the database file's byte order):
//
// | offset | size  | content                                                |
// |--------|-------|--------------------------------------------------------|
// | 0      | 2     | u16 inventory page count                               |
// | 2      | 2     | reserved; written 0, ignored when read                 |
// | 4      | 4     | u32 key count: key entries + records whose value is    |
// |        |       | NULL (the owner field counts those itself)             |
// | 8      | 4     | u32 page size; a value below 1024 is read as 1024      |
// | 12     | 1012  | not used                                               |
// | 1024   | 4 × n | the root table (KRN_RootTable.h)                       |
// | 2048   |       | data start: the inventory pages, then the key pages    |
//
// An index that exists and holds no key is exactly 3072 bytes long.
//
// Relies on KRN_PageFile for pages, inventory and block events, on the key
// locator for the page range of a value, on its key source (the field,
// pages/KRN_KeySource.h) for the current value and its table for the record
// counts, and on KRN_IndexerTask for a bulk build. Must never leave an open
// count, a read window or a held lock behind when an operation fails, never
// answer from a file shorter than its first page, and never add a page for a
// search or a removal.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/KRN_Mutex.h"
#include "pages/KRN_PageFile.h"
#include "pages/KRN_RootTable.h"

class KRN_ArraySet;
class KRN_KeySource;
class KRN_BitSet;
class KRN_LogicalPage;
class KRN_Set;
class KRN_SM;
class KRN_SetSearchKeys;

// The index's logical file kind in its KRN_EmbededFileID.
inline constexpr int16_t kKindIndexFile = 5;
inline constexpr uint32_t kIndexPageSize = 1024;
inline constexpr uint32_t kIndexDataStart = 2048;
inline constexpr uint32_t kIndexCacheBudget = 10240;
// The header bytes ReadHeader and WriteHeader move.
inline constexpr uint32_t kIndexHeaderBytes = 12;
inline constexpr uint32_t kIndexHeaderInventoryOffset = 0;
inline constexpr uint32_t kIndexHeaderReservedOffset = 2;
inline constexpr uint32_t kIndexHeaderKeyCountOffset = 4;
inline constexpr uint32_t kIndexHeaderPageSizeOffset = 8;
// Length of an index file that exists and holds no key.
inline constexpr uint64_t kEmptyIndexLength = uint64_t(kIndexDataStart) + kIndexPageSize;
// Failed checks in a row before 371 is raised.
inline constexpr uint32_t kIndexCheckAttempts = 3;
// Above this inventory disorder a search does not read ahead.
inline constexpr uint32_t kReadAheadMaxDisorder = 20;
// The RecID an upper bound is searched with: past every record of a key.
inline constexpr uint32_t kUpperBoundRecID = 0xFFFFFFFF;
// The caption of a bulk build: prefix, base object, separator, field.
inline constexpr const char* kIndexingCaption = "Indexing: ";
inline constexpr const char* kIndexingSeparator = ":";

class KRN_SecondaryIndex : public KRN_PageFile {
public:
    // On field->GetDataBase()->GetIndexFile(false); the id: the owning
    // table's number, kind 5, the field number. Nothing is read or written.
    KRN_SecondaryIndex(uint16_t fieldNumber, KRN_KeySource* field);
    // Deletes the working page.
    ~KRN_SecondaryIndex() override;

    // --- KRN_File / KRN_PageFile ---------------------------------------------
    // The file goes (the layout is forgotten) and so does the descriptor's
    // sort map, whose ranks came from the index.
    void Delete() override;
    // First open: Check. Later ones count; the first of a new round drops
    // the cached inventory and working page.
    void Open() override;
    // The last close writes a dirty header and releases the pages.
    void Close() override;
    // 0 or 3072 bytes: true; longer: false; in between: 370.
    bool IsEmpty() override;
    // Nothing when the file exists; else a 3072-byte file without keys (on
    // the writable index file when the host is read-only), closed.
    void Create() override;
    void ReadHeader() override;
    void WriteHeader() override;
    KRN_PhysicalPage* GetPage() override;
    // Forgets the header and the key count and drops the cached blocks.
    void Reset() override;
    // Installs the field's ciphers, builds a missing file and opens it; a
    // file whose key count disagrees with the table is deleted and built
    // again, at most three attempts, then 371 with no file left.
    virtual void Check();
    // The page file's: pinned pages follow a moved block, let go of a
    // released one and go to file order before their block is written.
    void OnBlockEvent(uint32_t code, KRN_Block* block) override;

    // --- the index's own operations -------------------------------------------
    KRN_KeySource* GetField() const { return mField; }
    void SetField(KRN_KeySource* field) { mField = field; }
    bool IsUnique() const { return mUnique != 0; }
    void SetUnique(bool unique) { mUnique = unique ? 1 : 0; }
    uint32_t GetKeyCount() const { return mKeyCount; }
    void SetKeyCount(uint32_t count) { mKeyCount = count; }
    KRN_RootTable& GetRootTable() { return mRoots; }
    KRN_LogicalPage* GetWorkingPage() const { return mPage; }
    // The field's table's count of existing records; 0 without a table.
    uint32_t GetTableLiveCount() const;
    // The field's table's record slots; 0 without a table.
    uint32_t GetTablePhysicalCount() const;

    // Adds the key of the field's current value for the record, under the
    // key lock, opening (and so maybe building) the index around it.
    void InsertKey(uint32_t recID);
    // The insertion alone: no lock, no open, no close (the bulk build).
    void AddKey(uint32_t recID);
    // Removes the key of the field's current value for the record; 370 when
    // it is not there. Nothing when the index file does not exist.
    void RemoveKey(uint32_t recID);
    // Whether the current value has a key; count (may be null) the records
    // holding it, lowestRecID (may be null) the smallest RecID among them.
    bool FindKey(uint32_t* count, uint32_t* lowestRecID);
    // New sets owned by the caller; a null bound is open.
    KRN_ArraySet* FindRange(bool lowInclusive, const void* low, const void* high,
                            bool highInclusive);
    // recordCount 0: the table's physical count.
    KRN_BitSet* FindRangeBits(bool lowInclusive, const void* low, const void* high,
                              bool highInclusive, uint32_t recordCount);
    // About how many keys the range holds, from the pages its two bounds
    // lie on (their pages times the keys a page holds on average): cheap,
    // two descents, no page of the range read. 0 for an empty range or an
    // empty index (a missing one is built by the open, as for a search).
    uint64_t EstimateRange(bool lowInclusive, const void* low, const void* high,
                           bool highInclusive);
    // Records whose key, read as a u32, is one of the values (sorted in
    // place); null when the index holds no key.
    KRN_ArraySet* FindBySet(KRN_ArraySet* values);
    // A new KRN_BitSet over the table's physical count: the records whose
    // key, read as a u32, is a member of set.
    KRN_Set* SelectInSet(KRN_Set* set);
    // Every indexed record's rank into the map; on an index the caller has
    // opened. Entry 0 tells whether the ranks cover the table.
    void WriteRanks(KRN_SM* map, uint32_t firstRank);
    // For every indexed record, in key order: target[RecID] = source[key as
    // u32]. A failure deletes the target's file.
    void WriteRankPairs(KRN_SM* source, KRN_SM* target);
    // Every (key read as a u32, RecID) entry in key order into out, in one
    // walk over the pages; false, out untouched, when the index holds no key
    // or its page kind lists no entries (a search answers then).
    bool ListU32Pairs(std::vector<std::pair<uint32_t, uint32_t>>& out);
    // Makes the index file when it does not exist, under the build lock.
    void Build();
    // Deletes the file when it exists, then builds it.
    void Rebuild();
    // True when the field's descriptor does not name this index, else when
    // the key count equals the table's live count.
    bool IsComplete();

    // Whether a query's page search checks every page it probes in full,
    // not only the page it stops on: while a set is looked up value by
    // value (FindEachValue).
    bool ChecksProbedPages() const { return mChecksProbedPages != 0; }

    KRN_Mutex& GetKeyLock() { return mKeyLock; }
    KRN_Mutex& GetBuildLock() { return mBuildLock; }

protected:
    // Owned; the kinds' constructors call it.
    void SetWorkingPage(KRN_LogicalPage* page);
    // The building step of Build for a table with records: the build task.
    virtual void BuildFromRecords();
    // The two bounds of a search from low and high (null: open), made under
    // a search locator; the high bound past every RecID of its key.
    void MakeBounds(const void* low, bool lowInclusive, const void* high, bool highInclusive,
                    KRN_KeyPosition& lowBound, KRN_KeyPosition& highBound);

private:
    // A set this many times smaller than the key count is looked up value
    // by value rather than walked from its smallest value to its largest.
    static constexpr uint64_t kSparseSetFactor = 64;
    bool IsSparseSet(uint32_t valueCount) const;
    // FindBySet by one look-up per value; keys: values in the field's order.
    std::unique_ptr<KRN_ArraySet> FindEachValue(const KRN_ArraySet& values,
                                                const KRN_SetSearchKeys& keys);
    uint8_t mChecksProbedPages = 0;
    // The insertion steps under the key locator.
    void InsertUnderLocator(uint32_t recID);
    void InstallFieldCiphers();
    // A search that found the index short gives its open to Rebuild.
    void ReleaseForRebuild(KRN_FileCloser& closer);
    // The read window over the whole file when the inventory is in order.
    void OpenReadWindow();
    // The read window over the pages a walk between two bounds reads, when
    // the inventory is in order. Made after the bounds: their page searches
    // probe far-apart pages, each of which a window would read with all
    // that follows it.
    void OpenWalkWindow(const KRN_KeyPosition& low, const KRN_KeyPosition& high);
    void ClearReadWindow() { SetReadWindow(0, 0); }

    KRN_KeySource* mField;  // not owned
    KRN_Mutex mKeyLock;
    KRN_Mutex mBuildLock;
    uint32_t mKeyCount = 0;
    uint8_t mUnique = 0;
    KRN_RootTable mRoots;
    KRN_LogicalPage* mPage = nullptr;  // owned
    // Builds from the table's records so far: an InsertKey whose open built
    // the index has nothing left to insert.
    uint32_t mBulkBuilds = 0;

    // The page a unique check's search stopped on, for the insert of the
    // same key that follows it: valid while no page changed and the key is
    // the same, the insert's search would stop there again.
    struct CheckedPlace {
        bool mValid = false;
        uint32_t mPage = 0;
        uint64_t mChanges = 0;
        std::vector<uint8_t> mKey;
    };
    CheckedPlace mChecked;
    // The field's current key as the index would store it.
    void CurrentKey(std::vector<uint8_t>& key) const;
    // True when mChecked holds the page the insert's search would stop on.
    bool IsCheckedPlace();
};
