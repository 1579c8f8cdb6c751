// Shared by the field class tests: a database of either byte order with its
// own data and index files, a kernel table on it whose fields are real field
// classes, and the record steps a table takes around its fields' indexes (the
// indexed table does them once it exists): keys inserted after a record's
// values are written, removed before a record goes, and the update protocol
// that removes each changed field's old key while the old value is current.
//
// Usage:
//   class MyTest : public field_test::FieldTableTest {};
//   auto* f = Attach(new BF_LONG("n", kFieldIndexed));  OpenTable();
//   f->SetValue(5);  AddRecordWithKeys();
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Language.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_Table.h"
#include "tests/fields/FieldRecordSteps.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace field_test {

inline constexpr uint8_t kLittleEndian = 0;
inline constexpr uint8_t kBigEndian = 7;
inline constexpr uint8_t kByteOrders[] = {kLittleEndian, kBigEndian};
// Own data, index and BLOB files.
inline constexpr uint8_t kOwnFilesStorageMode = 4;
inline constexpr uint32_t kTestSegmentSize = 4096;
inline constexpr uint32_t kTestTableNumber = 21;

inline const char* ByteOrderName(uint8_t order) {
    return order == kLittleEndian ? "Little" : "Big";
}

// The members of a bit set, ascending; the set is taken over and freed.
inline std::vector<uint32_t> Members(KRN_BitSet* set) {
    std::unique_ptr<KRN_BitSet> owned(set);
    std::vector<uint32_t> out;
    if (owned) owned->ForEachMember([&out](uint32_t r) { out.push_back(r); });
    return out;
}

// The key count in the header of the field's index (NULL records
// included); the index is opened for it, so a missing file is built.
inline uint32_t KeyCountOf(KRN_BaseField* f) {
    KRN_SecondaryIndex* index = f->GetDescriptor()->mIndex;
    index->SetField(f);
    index->Open();
    const uint32_t n = index->GetKeyCount();
    index->Close();
    return n;
}

// A database and one kernel table in a scratch folder; fields attached
// before OpenTable get their files made with the table's.
class FieldTableTest : public datafile_test::DataFileTest {
protected:
    void MakeDataBase(uint8_t byteOrder) {
        mBase = Path("fields");
        mByteOrder = byteOrder;
        mDataBase = std::make_unique<KRN_FileSetOnlyDataBase>();
        mDataBase->Create(mBase.c_str(), kTestSegmentSize, kOwnFilesStorageMode, byteOrder);
        MakeTable();
    }
    void MakeTable(int16_t kind = kKindRecordFile, uint32_t number = kTestTableNumber) {
        mTable = std::make_unique<KRN_Table>(mDataBase.get(), KRN_EmbededFileID(number, kind, 0));
    }
    void TearDown() override {
        CloseAll();
        DataFileTest::TearDown();
    }
    // The table deletes its fields.
    template <class F>
    F* Attach(F* field) {
        field->SetTable(mTable.get(), true, false);
        return field;
    }
    void OpenTable() { mTable->Open(); }
    // Closes the table (its fields go with it) and the database.
    void CloseAll() {
        mTable.reset();
        if (mDataBase) {
            mDataBase->Close();
            mDataBase.reset();
        }
    }
    // The database opened again, with a new table object to attach fields to.
    void ReopenDataBase() {
        CloseAll();
        mDataBase = std::make_unique<KRN_FileSetOnlyDataBase>();
        mDataBase->Open(mBase.c_str(), nullptr);
        MakeTable();
    }
    // The bytes of a field's data file as they lie in the file (its byte
    // order), read through the cache.
    static std::vector<uint8_t> StoredBytes(KRN_BaseField* field) {
        return FileBytes(field->GetDescriptor()->mDataFile);
    }
    // Every byte of a logical file, read through the cache.
    static std::vector<uint8_t> FileBytes(KRN_EmbededFile* data) {
        data->Open();
        KRN_FileCloser closer(data);
        std::vector<uint8_t> bytes(data->GetLength());
        data->SetPosition(0);
        if (!bytes.empty()) data->Read(bytes.data(), uint32_t(bytes.size()));
        closer.Close();
        return bytes;
    }
    static uint64_t LengthOf(KRN_File* file) {
        file->Open();
        const uint64_t n = file->GetLength();
        file->Close();
        return n;
    }

    std::string mBase;
    uint8_t mByteOrder = kLittleEndian;
    std::unique_ptr<KRN_DataBase> mDataBase;
    std::unique_ptr<KRN_Table> mTable;
};

// The same with the language registry, for tables with string fields.
class LanguageTableTest : public FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        KRN_InitLanguages();
    }
    void TearDown() override {
        FieldTableTest::TearDown();
        KRN_ShutDownLanguages();
    }
};

}  // namespace field_test
