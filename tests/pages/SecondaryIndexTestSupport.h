// Shared by the secondary index tests: a database made in a scratch folder in
// either byte order, a table on it, a test key field (KRN_TestKeyFields.h)
// attached to the table, and an index of a chosen kind for that field,
// created and opened. The helpers take the steps a table takes around its
// index (the live count is raised before the record's key goes in, so the
// index's check sees a complete index), and read the index file's bytes as
// the cache holds them in file order or as they lie on disk.
//
// Usage:
//   class MyTest : public sx_test::IndexFolder {};
//   auto ix = MakeIndexed<test_fields::KRN_TestLongKeyField, KRN_SXNotUnique>(order);
//   ix->Insert(-5, 1);  ix->Index().FindKey(&count, &recID);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_LogicalPage.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_Table.h"
#include "tests/fields/KRN_TestKeyFields.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace sx_test {

using datafile_test::CodeOf;

// The database's byte-order byte: little-endian, and one of the big-endian
// values.
inline constexpr uint8_t kLittleEndian = 0;
inline constexpr uint8_t kBigEndian = 7;
inline constexpr uint8_t kByteOrders[] = {kLittleEndian, kBigEndian};
// Everything in the description file: the index file is the database file.
inline constexpr uint8_t kAllInOneStorageMode = 1;
inline constexpr uint32_t kTestSegmentSize = 2048;
inline constexpr uint32_t kTestTableNumber = 11;
inline constexpr uint16_t kTestFieldNumber = 2;

inline const char* ByteOrderName(uint8_t order) {
    return order == kLittleEndian ? "Little" : "Big";
}

// The RecIDs of a result set, in its order; the set is taken over and freed
// (null: none).
inline std::vector<uint32_t> Items(KRN_ArraySet* set) {
    std::unique_ptr<KRN_ArraySet> owned(set);
    if (!owned) return {};
    return std::vector<uint32_t>(owned->GetItems(), owned->GetItems() + owned->GetCount());
}

// The members of a bit set, ascending; the set is taken over and freed.
inline std::vector<uint32_t> Members(KRN_BitSet* set) {
    std::unique_ptr<KRN_BitSet> owned(set);
    std::vector<uint32_t> out;
    owned->ForEachMember([&out](uint32_t r) { out.push_back(r); });
    return out;
}

// The RecIDs of an ordered model of (key, RecID) pairs whose key lies within
// the bounds (none: open), in the model's order.
template <class Model>
std::vector<uint32_t> InRange(const Model& model, std::optional<int32_t> low, bool lowInclusive,
                              std::optional<int32_t> high, bool highInclusive) {
    std::vector<uint32_t> out;
    for (const auto& [key, recID] : model) {
        if (low && (key < *low || (key == *low && !lowInclusive))) continue;
        if (high && (key > *high || (key == *high && !highInclusive))) continue;
        out.push_back(recID);
    }
    return out;
}

// The working page's set search over the whole index, the values handed
// over ascending as u32 as the index does.
inline std::vector<uint32_t> SetSearchOverAll(KRN_SecondaryIndex& index,
                                              const std::vector<int32_t>& values) {
    KRN_ArraySet set;
    for (int32_t v : values) set.Append(uint32_t(v));
    set.Sort();
    index.Open();
    KRN_FileCloser closer(&index);
    std::vector<uint32_t> out =
        Items(index.GetWorkingPage()->FindBySet(set, KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst),
                                                KRN_KeyPosition(KRN_KeyPosition::kAfterLast)));
    closer.Close();
    return out;
}

// The RecIDs of an ordered model of (key, RecID) pairs whose key is one of
// the values, in the model's order.
template <class Model>
std::vector<uint32_t> InSet(const Model& model, const std::vector<int32_t>& values) {
    std::vector<uint32_t> out;
    for (const auto& [key, recID] : model)
        if (std::find(values.begin(), values.end(), key) != values.end()) out.push_back(recID);
    return out;
}

// A sort map on the database's index file, created and opened, one entry
// per RecID up to size - 1.
inline std::unique_ptr<KRN_SM> NewSortMap(KRN_DataBase& dataBase, uint32_t size, uint16_t number) {
    auto map = std::make_unique<KRN_SM>(size, dataBase.GetIndexFile(false),
                                        KRN_SM::MakeID(kTestTableNumber, number));
    map->Create();
    map->Open();
    return map;
}

// A database, a table, a field of class Field on it and an index of class
// Index (constructible from (field number, field)) over the field. The
// field's descriptor names the index, so the index's completeness check
// compares its key count with the table's live count.
template <class Field, class Index>
class IndexedField {
public:
    IndexedField(const std::string& basePath, uint8_t byteOrder) {
        mDataBase.Create(basePath.c_str(), kTestSegmentSize, kAllInOneStorageMode, byteOrder);
        mTable = std::make_unique<KRN_Table>(
            &mDataBase, KRN_EmbededFileID(kTestTableNumber, kKindRecordFile, 0));
        mTable->Open();
        mField = std::make_unique<Field>("key");
        // Attached without registering: the test field has no storage class
        // to make files with.
        mField->SetTable(mTable.get(), false, true);
        mIndex = std::make_unique<Index>(kTestFieldNumber, mField.get());
        mField->GetDescriptor()->mIndex = mIndex.get();
        mIndex->Create();
        mIndex->Open();
    }
    ~IndexedField() {
        try {
            while (mIndex->IsOpen()) mIndex->Close();
        } catch (...) {
        }
        mField->GetDescriptor()->mIndex = nullptr;
        mIndex.reset();
        mField.reset();
        mTable.reset();
        try {
            mDataBase.Close();
        } catch (...) {
        }
    }
    IndexedField(const IndexedField&) = delete;
    IndexedField& operator=(const IndexedField&) = delete;

    KRN_DataBase& DataBase() { return mDataBase; }
    KRN_Table& Table() { return *mTable; }
    Field& GetField() { return *mField; }
    Index& GetIndex() { return *mIndex; }
    KRN_SecondaryIndex& SX() { return *mIndex; }

    // The field's current value (the key the index reads next).
    template <class V>
    void Set(const V& value) {
        mField->Put(value);
        mIndex->SetField(mField.get());
    }
    // The table counts a new record recID, as it does before the record's
    // keys are inserted.
    void CountRecord(uint32_t recID) {
        KRN_DataBaseFile* file = mTable->GetRecordFile();
        ++file->mLiveCount;
        file->mPhysicalCount = std::max(file->mPhysicalCount, recID);
    }
    // The table counts a record out.
    void UncountRecord() {
        KRN_DataBaseFile* file = mTable->GetRecordFile();
        if (file->mLiveCount) --file->mLiveCount;
    }
    void SetLiveCount(uint32_t live, uint32_t physical) {
        KRN_DataBaseFile* file = mTable->GetRecordFile();
        file->mLiveCount = live;
        file->mPhysicalCount = std::max(live, physical);
    }
    // A new record with the value: counted, then its key inserted.
    template <class V>
    void Insert(const V& value, uint32_t recID) {
        Set(value);
        CountRecord(recID);
        mIndex->InsertKey(recID);
    }
    // The record's key removed, then the record counted out.
    template <class V>
    void Remove(const V& value, uint32_t recID) {
        Set(value);
        mIndex->RemoveKey(recID);
        UncountRecord();
    }

    // Bytes of the index file read through the cache with every page object
    // unpinned first, so they are in the file's byte order.
    std::vector<uint8_t> CachedBytes(uint64_t position, uint32_t count) {
        mIndex->Open();
        KRN_FileCloser closer(mIndex.get());
        mIndex->UnpinAllPages();
        std::vector<uint8_t> bytes(count);
        mIndex->SetPosition(position);
        mIndex->Read(bytes.data(), count);
        closer.Close();
        return bytes;
    }
    // Bytes of the index file as they lie on disk (written blocks only),
    // read past the cache; pinned pages are left as they are.
    std::vector<uint8_t> DiskBytes(uint64_t position, uint32_t count) {
        mIndex->Open();
        KRN_FileCloser closer(mIndex.get());
        std::vector<uint8_t> bytes(count, 0);
        mIndex->ReadAt(bytes.data(), position, count);
        closer.Close();
        return bytes;
    }
    // The physical page number of a logical page.
    uint32_t PhysicalPageOf(uint32_t logicalPage) {
        mIndex->Open();
        KRN_FileCloser closer(mIndex.get());
        const uint32_t physical = mIndex->GetInventory().GetPhysicalPage(logicalPage);
        closer.Close();
        return physical;
    }
    // A logical page's bytes in file order, through the cache.
    std::vector<uint8_t> StoredPage(uint32_t logicalPage) {
        const uint32_t physical = PhysicalPageOf(logicalPage);
        return CachedBytes(mIndex->GetPageOffset(physical), mIndex->GetPageSize());
    }
    // The same from disk.
    std::vector<uint8_t> DiskPage(uint32_t logicalPage) {
        const uint32_t physical = PhysicalPageOf(logicalPage);
        return DiskBytes(mIndex->GetPageOffset(physical), mIndex->GetPageSize());
    }
    bool SwapsBytes() const { return mIndex->SwapBytes(); }

private:
    KRN_FileSetOnlyDataBase mDataBase;  // first made, last gone
    std::unique_ptr<KRN_Table> mTable;
    std::unique_ptr<Field> mField;
    std::unique_ptr<Index> mIndex;
};

// A scratch folder with fresh caches per test; MakeIndexed puts a new
// database into it for each call.
class IndexFolder : public datafile_test::DataFileTest {
protected:
    template <class Field, class Index>
    std::unique_ptr<IndexedField<Field, Index>> MakeIndexed(uint8_t byteOrder) {
        const std::string base = Path(("db" + std::to_string(mMade++)).c_str());
        return std::make_unique<IndexedField<Field, Index>>(base, byteOrder);
    }
    // A main cache of another size (the default one is the smallest); call
    // it before MakeIndexed.
    static void UseMainCache(uint32_t bytes) {
        KRN_FreeCaches();
        KRN_InitCaches(bytes);
    }

private:
    int mMade = 0;
};

}  // namespace sx_test
