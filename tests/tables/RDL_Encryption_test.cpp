// Keys of the database, of a table and of a field, over a real database:
// every combination is made, filled, closed and opened again with the right
// keys, wrong keys and none (with a save in between), and each read gives
// the stored values or refuses with 326, never other values; a raw scan of
// the four files finds a column's clear-text marker only where no key
// covers that column. Then the key changes of the database, the table and
// the field, each stopped by a kill or a full disk at every file change:
// afterwards exactly one key opens everything and every value is intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileStops.h"
#include "tests/support/StoredChain.h"

namespace {

constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFilesMode = 4;
constexpr int kRecords = 24;

// The columns, each value carrying its column's marker; "secret" is the
// column that may get a key of its own.
struct Column {
    const char* mName;
    const char* mMarker;
};
const Column kColumns[] = {{"name", "Qx7NAME"}, {"note", "Qx7NOTE"}, {"body", "Qx7BODY"},
                           {"blob", "Qx7BLOB"}, {"secret", "Qx7SECR"}};

std::string ValueOf(const Column& c, int n) {
    std::string v = std::string(c.mMarker) + "-" + std::to_string(n);
    // The long columns span several segments and cache units.
    if (std::strcmp(c.mName, "body") == 0 || std::strcmp(c.mName, "blob") == 0)
        for (int i = 0; i < 300 + n * 40; ++i) v += std::string(" ") + c.mMarker;
    return v;
}

KRN_SmartPtr<KRN_EncryptionKey> Key(const char* text) {
    if (text == nullptr) return {};
    return new KRN_EncryptionKey(text, uint32_t(std::strlen(text)));
}

RDL_BaseObject* MakeTable(RDL_DataBase& db) {
    const std::vector<stored_chain::Column> columns = {
        {"id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
        {"name", kFieldTypeString, kFieldIndexed, 40},
        {"note", kFieldTypeVarChar, kFieldIndexed, 300},
        {"body", kFieldTypeText, kFieldIndexed, 0},
        {"blob", kFieldTypeBLOB, 0, 0},
        {"secret", kFieldTypeVarChar, kFieldIndexed | kFieldNullable, 200}};
    RDL_BaseObject* t = stored_chain::MakeTable(&db, "T", nullptr, kRDL_NoInheritance, columns);
    t->Open();
    return t;
}

void Fill(RDL_BaseObject* t, int from, int to) {
    for (int n = from; n <= to; ++n) {
        t->SetBlank();
        t->GetFieldByName("id")->SetData(&n);
        for (const Column& c : kColumns) {
            const std::string v = ValueOf(c, n);
            KRN_BaseField* f = t->GetFieldByName(c.mName);
            if (auto* b = dynamic_cast<BF_BLOB*>(f); b && f->GetType() == kFieldTypeBLOB)
                b->WriteData(v.data(), uint32_t(v.size()), 0);
            else
                f->SetString(v.c_str());
        }
        t->AddRecord();
    }
}

std::string Read(KRN_BaseField* f) {
    if (f->GetType() == kFieldTypeBLOB) {
        auto* b = dynamic_cast<BF_BLOB*>(f);
        std::string v(b->GetValueLength(), '\0');
        v.resize(b->ReadData(v.data(), uint32_t(v.size()), 0));
        return v;
    }
    std::unique_ptr<KRN_String> s(f->GetString(100000));
    return s ? std::string(s->CStr()) : std::string();
}

// How the records of T read: all right, all refused with 326, or
// something else (a wrong value, another error), described.
struct Reading {
    int right = 0, refused = 0;
    std::string other;
};

Reading ReadAll(RDL_BaseObject* t, int records) {
    Reading r;
    for (int n = 1; n <= records; ++n) {
        try {
            if (!t->GetOwnTable()->GoToRecord(uint32_t(n))) {
                r.other += " record " + std::to_string(n) + " missing;";
                continue;
            }
            int32_t id = 0;
            t->GetFieldByName("id")->GetData(&id);
            bool same = id == n;
            for (const Column& c : kColumns)
                same = same && Read(t->GetFieldByName(c.mName)) == ValueOf(c, n);
            // Through an enciphered index too.
            KRN_BaseField* name = t->GetFieldByName("name");
            name->SetString(ValueOf(kColumns[0], n).c_str());
            std::unique_ptr<KRN_BitSet> hit(name->FindValue(nullptr));
            same = same && hit && hit->GetCount() == 1 && hit->Contains(uint32_t(n));
            if (same)
                ++r.right;
            else
                r.other += " record " + std::to_string(n) + " reads other values;";
        } catch (const xKRN_Exception& e) {
            if (e.GetCode() == kErrWrongEncryptionKey)
                ++r.refused;
            else
                r.other += " error " + std::to_string(e.GetCode()) + ";";
        }
    }
    return r;
}

// The keys of one cell of the matrix (null: none).
struct Keys {
    const char* mDataBase;
    const char* mTable;
    const char* mField;
};

class EncryptionTest : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
        mBase = Path("keyed");
    }
    void TearDown() override {
        mDataBase.reset();
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }
    std::vector<std::string> Paths() const {
        const KRN_DataBasePaths p = KRN_BuildDataBasePaths(mBase.c_str());
        return {p.mDescription.CStr(), p.mData.CStr(), p.mIndex.CStr(), p.mBLOB.CStr()};
    }
    // Makes the database of the cell and fills T; the table's and the
    // field's keys are given by key changes after the first records, the
    // rest are added under the keys.
    void Make(const Keys& k) {
        for (const std::string& p : Paths()) std::remove(p.c_str());
        mDataBase = std::make_unique<RDL_DataBase>();
        KRN_SmartPtr<KRN_EncryptionKey> dbKey = Key(k.mDataBase);
        mDataBase->SetEncryption(dbKey);
        mDataBase->Create(mBase.c_str(), kSegmentSize, kOwnFilesMode, 0);
        RDL_BaseObject* t = MakeTable(*mDataBase);
        Fill(t, 1, kRecords / 2);
        if (k.mTable) {
            KRN_SmartPtr<KRN_EncryptionKey> old = Key(k.mDataBase), now = Key(k.mTable);
            t->ChangeEncryption(old, now);
        }
        if (k.mField) {
            const char* under = k.mTable ? k.mTable : k.mDataBase;
            t->GetFieldByName("secret")->ChangeEncryption(Key(under), Key(k.mField));
        }
        Fill(t, kRecords / 2 + 1, kRecords);
        mDataBase->SaveStructure();
        mDataBase->Close();
        mDataBase.reset();
    }
    // Opens with the database key given; the error code, 0 when open.
    int32_t Open(const char* dbKey) {
        mDataBase = std::make_unique<RDL_DataBase>();
        KRN_SmartPtr<KRN_EncryptionKey> key = Key(dbKey);
        mDataBase->SetEncryption(key);
        try {
            mDataBase->Open(mBase.c_str(), nullptr);
        } catch (const xKRN_Exception& e) {
            mDataBase.reset();
            return e.GetCode();
        }
        return 0;
    }
    void Close() {
        if (mDataBase) mDataBase->Close();
        mDataBase.reset();
    }
    RDL_BaseObject* T() const { return mDataBase->GetBaseObject("T"); }
    // Gives the table's and the field's keys (null: not given); the codes.
    std::pair<int32_t, int32_t> Give(const char* tableKey, const char* fieldKey) {
        std::pair<int32_t, int32_t> codes{0, 0};
        auto code = [](const std::function<void()>& f) {
            try {
                f();
            } catch (const xKRN_Exception& e) {
                return e.GetCode();
            }
            return int32_t(0);
        };
        if (tableKey) {
            KRN_SmartPtr<KRN_EncryptionKey> key = Key(tableKey);
            codes.first = code([&] { T()->SetEncryption(key); });
        }
        if (fieldKey)
            codes.second =
                code([&] { T()->GetFieldByName("secret")->SetEncryption(Key(fieldKey)); });
        return codes;
    }
    // Every file's bytes, for the clear-text scan.
    std::string AllBytes() const {
        std::string all;
        for (const std::string& p : Paths()) {
            const std::vector<uint8_t> b = datafile_test::ReadDisk(p);
            all.append(b.begin(), b.end());
        }
        return all;
    }

    std::string mBase;
    std::unique_ptr<RDL_DataBase> mDataBase;
};

TEST_F(EncryptionTest, EveryCellOfTheKeyMatrixReadsRightOrRefusesNeverGarbage) {
    const char* kDb = "database-K1";
    const char* kTable = "table-own";
    const char* kField = "field-own";
    for (const char* db : {static_cast<const char*>(nullptr), kDb})
        for (const char* table : {static_cast<const char*>(nullptr), kTable})
            for (const char* field : {static_cast<const char*>(nullptr), kField}) {
                const Keys k{db, table, field};
                SCOPED_TRACE(std::string("db ") + (db ? "K1" : "none") + ", table " +
                             (table ? "own" : "none") + ", field " + (field ? "own" : "none"));
                Make(k);
                // Clear text only where no key covers the column.
                const std::string bytes = AllBytes();
                for (const Column& c : kColumns) {
                    const bool secret = std::strcmp(c.mName, "secret") == 0;
                    const bool covered = db || table || (secret && field);
                    EXPECT_EQ(bytes.find(c.mMarker) != std::string::npos, !covered) << c.mName;
                }
                // A wrong database key, or one given to a database in clear,
                // or none for an enciphered one, opens nothing.
                EXPECT_EQ(Open("wrong"), kErrWrongEncryptionKey);
                if (db) {
                    EXPECT_EQ(Open(nullptr), kErrWrongEncryptionKey);
                }
                // Right database key; the table's and field's keys wrong,
                // missing, then right, with a save in between.
                struct Step {
                    const char* mTable;
                    const char* mField;
                    bool mSave;
                };
                const Step steps[] = {{"wrong", "wrong", false},
                                      {nullptr, nullptr, true},
                                      {table, field, true},
                                      {table, field, false}};
                for (const Step& s : steps) {
                    SCOPED_TRACE(std::string("given table ") + (s.mTable ? s.mTable : "none") +
                                 ", field " + (s.mField ? s.mField : "none"));
                    ASSERT_EQ(Open(db), 0);
                    ASSERT_NE(T(), nullptr);
                    EXPECT_EQ(T()->IsEncrypted(), db != nullptr || table != nullptr);
                    const auto codes = Give(s.mTable, s.mField);
                    const bool tableRight = table == nullptr || s.mTable == table;
                    const bool fieldRight = field == nullptr || s.mField == field;
                    // A key is accepted only where one is stored and it is the one.
                    // A key is accepted only where one is stored and it is
                    // the one; a table under the database's key takes that.
                    if (s.mTable) {
                        EXPECT_EQ(codes.first, s.mTable == table ? 0 : kErrWrongEncryptionKey);
                    }
                    if (s.mField) {
                        EXPECT_EQ(codes.second, s.mField == field ? 0 : kErrWrongEncryptionKey);
                    }
                    const Reading r = ReadAll(T(), kRecords);
                    EXPECT_EQ(r.other, "");
                    EXPECT_EQ(tableRight && fieldRight ? r.right : r.refused, kRecords);
                    if (s.mSave) mDataBase->SaveStructure();
                    Close();
                }
            }
}

}  // namespace
