// Field management on a live chain A <- B (extends) <- C (refers): random
// creates, drops and type changes against a model of every column of every
// table, with calculated fields reading changed fields, indexes and NULLs,
// checked after each step and after save, close, engine restart and
// reopen; no logical file may stay behind a dropped or failed field.
#include "tables/RDL_BaseObject.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_HexText.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FilesTableEmb.h"
#include "platform/PLT_File.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/F_ObjectPTR.h"
#include "tables/KRN_Engine.h"
#include "tests/support/SlowTest.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ChainTest;
using rdl_test::Row;
using rdl_test::Text;

constexpr int kTables = 3;
const char* const kTableNames[kTables] = {"A", "B", "C"};
// The key column of A, which every entity has and no step touches.
constexpr const char* kKey = "k";

// The classes the steps move columns between; their values are small
// integers, which every one of them holds exactly.
const KRN_FieldType kTypes[] = {kFieldTypeShort,  kFieldTypeLong,    kFieldTypeLLong,
                                kFieldTypeDouble, kFieldTypeString,  kFieldTypeVarChar,
                                kFieldTypeText,   kFieldTypeBLOB};
const KRN_FieldType kNumericTypes[] = {kFieldTypeShort, kFieldTypeLong, kFieldTypeLLong,
                                       kFieldTypeDouble};

bool IsBLOBFamily(KRN_FieldType t) {
    return t == kFieldTypeText || t == kFieldTypeBLOB;
}

uint32_t ParameterFor(KRN_FieldType t) {
    if (t == kFieldTypeString) return 20;
    if (t == kFieldTypeVarChar) return 40;
    return 0;
}

// A value of the model: a number, NULL, or what a new column holds for the
// records it did not exist for (nothing written yet).
struct Cell {
    enum Kind { kNumber, kNull, kBlank } mKind = kBlank;
    int64_t mNumber = 0;
};

struct ModelColumn {
    std::string mName;
    int mTable = 0;  // 0 A, 1 B, 2 C
    KRN_FieldType mType = kFieldTypeLong;
    bool mNullable = false;
    bool mIndexed = false;
    std::string mSource;  // calculated: "<source> + 1"
    bool IsCalculated() const { return !mSource.empty(); }
};

struct Entity {
    int64_t mKey = 0;
    int mDepth = 0;  // the table it was added through
    std::map<std::string, Cell> mCells;
};

class FieldModel {
public:
    std::map<std::string, ModelColumn> mColumns;
    std::vector<Entity> mEntities;

    // The text a column shows for the entity.
    std::string Show(const ModelColumn& c, const Entity& e) const {
        if (c.IsCalculated()) {
            const auto src = mColumns.find(c.mSource);
            if (src == mColumns.end()) return "<null>";
            const Cell& v = e.mCells.at(c.mSource);
            if (v.mKind == Cell::kNull) return "<null>";
            const int64_t n = v.mKind == Cell::kNumber ? v.mNumber : 0;
            return std::to_string(n + 1);
        }
        const Cell& v = e.mCells.at(c.mName);
        if (v.mKind == Cell::kNull) return "<null>";
        if (v.mKind == Cell::kBlank) {
            if (c.mType == kFieldTypeString || c.mType == kFieldTypeVarChar) return "";
            if (IsBLOBFamily(c.mType)) return "<null>";
            return "0";
        }
        const std::string text = std::to_string(v.mNumber);
        // A BLOB shows its bytes in hex: the text's bytes here.
        if (c.mType == kFieldTypeBLOB) {
            std::unique_ptr<KRN_String> hex(KRN_BytesToHex(
                reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), 0, 0));
            return hex->CStr();
        }
        return text;
    }
    std::multiset<Row> RowsOf(int depth) const {
        std::multiset<Row> rows;
        for (const Entity& e : mEntities) {
            if (e.mDepth < depth) continue;
            Row row;
            for (const auto& [name, c] : mColumns)
                if (c.mTable <= depth) row[name] = Show(c, e);
            rows.insert(row);
        }
        return rows;
    }
    bool IsReadByACalculation(const std::string& name) const {
        for (const auto& [n, c] : mColumns)
            if (c.mSource == name) return true;
        return false;
    }
};

class FieldManagement : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        KRN_InitEngine();
        MakeDataBase(rdl_test::kLittleEndian);
        mT[0] = MakeTable("A", nullptr, kRDL_NoInheritance,
                          {{kKey, kFieldTypeLong, kFieldIndexed | kFieldUnique}});
        mT[1] = MakeTable("B", mT[0], kRDL_ExtendsParent, {});
        mT[2] = MakeTable("C", mT[1], kRDL_RefersToParent, {});
        for (RDL_BaseObject* t : mT) {
            t->SaveToSysItem();
            t->Open();
        }
        mDataBase->SaveStructure();
        ModelColumn key;
        key.mName = kKey;
        key.mIndexed = true;
        mModel.mColumns[kKey] = key;
    }
    void TearDown() override {
        mDataBase.reset();
        KRN_ShutDownEngine();
        ChainTest::TearDown();
    }

    void Bind() {
        for (int t = 0; t < kTables; ++t) {
            mT[t] = mDataBase->GetBaseObject(kTableNames[t]);
            ASSERT_NE(mT[t], nullptr);
        }
    }
    void RestartAndReopen() {
        RestartEngineAndReopen();
        Bind();
    }

    // Sets f to the cell (a blank cell is never written).
    static void Put(KRN_BaseField* f, const Cell& v) {
        const std::string text = std::to_string(v.mNumber);
        if (f->GetType() == kFieldTypeBLOB) {
            auto* blob = dynamic_cast<BF_BLOB*>(f);
            blob->DeleteData();
            if (v.mKind != Cell::kNull) blob->WriteData(text.data(), uint32_t(text.size()), 0);
        } else if (v.mKind == Cell::kNull) {
            f->SetBlank();
        } else {
            f->SetString(text.c_str());
        }
    }
    Cell Draw(const ModelColumn& c) {
        Cell v;
        if (c.mNullable && mRng() % 4 == 0) {
            v.mKind = Cell::kNull;
        } else {
            v.mKind = Cell::kNumber;
            v.mNumber = int64_t(mRng() % 30000);
        }
        return v;
    }

    void AddEntity(int depth) {
        Note("add through " + std::string(kTableNames[depth]));
        Entity e;
        e.mKey = ++mLastKey;
        e.mDepth = depth;
        RDL_BaseObject* t = mT[depth];
        t->SetBlank();
        for (const auto& [name, c] : mModel.mColumns) {
            if (c.IsCalculated()) continue;
            if (c.mTable > depth) {
                e.mCells[name] = Cell{};
                continue;
            }
            Cell v = name == kKey ? Cell{Cell::kNumber, e.mKey} : Draw(c);
            Put(t->GetFieldByName(name.c_str()), v);
            e.mCells[name] = v;
        }
        ASSERT_NE(t->AddRecord(), 0u);
        mModel.mEntities.push_back(e);
    }

    Entity* EntityOf(int64_t key) {
        for (Entity& e : mModel.mEntities)
            if (e.mKey == key) return &e;
        return nullptr;
    }

    // Writes the column's cells of every entity that has it (drawn anew
    // when draw, else as the model holds them).
    void Fill(const ModelColumn& c, bool draw) {
        RDL_BaseObject* t = mT[c.mTable];
        KRN_BaseField* f = t->GetFieldByName(c.mName.c_str());
        KRN_BaseField* key = t->GetFieldByName(kKey);
        ASSERT_TRUE(f != nullptr && key != nullptr);
        for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) {
            Entity* e = EntityOf(std::stoll(Text(key)));
            ASSERT_NE(e, nullptr);
            if (draw) e->mCells[c.mName] = Draw(c);
            Put(f, e->mCells[c.mName]);
            t->UpdateRecord();
        }
    }

    std::string NewName() { return "f" + std::to_string(++mLastName); }

    // A column of table, or none.
    std::vector<std::string> ColumnsWhere(bool (*keep)(const ModelColumn&)) const {
        std::vector<std::string> out;
        for (const auto& [name, c] : mModel.mColumns)
            if (name != kKey && keep(c)) out.push_back(name);
        return out;
    }

    void StepCreate() {
        ModelColumn c;
        c.mName = NewName();
        c.mTable = int(mRng() % kTables);
        // A calculated field now and then, over a numeric column it sees.
        std::vector<std::string> sources;
        for (const auto& [name, s] : mModel.mColumns)
            if (name != kKey && !s.IsCalculated() && s.mTable <= c.mTable &&
                (s.mType == kFieldTypeLong || s.mType == kFieldTypeShort ||
                 s.mType == kFieldTypeLLong || s.mType == kFieldTypeDouble))
                sources.push_back(name);
        if (!sources.empty() && mRng() % 4 == 0) {
            c.mSource = sources[mRng() % sources.size()];
            c.mType = kFieldTypeLong;
        } else {
            c.mType = kTypes[mRng() % std::size(kTypes)];
        }
        Note("create " + c.mName + " in " + kTableNames[c.mTable] + " type " +
             std::to_string(c.mType) + (c.IsCalculated() ? " = " + c.mSource + " + 1" : ""));
        const std::string method = c.mSource + " + 1";
        KRN_BaseField* f =
            mT[c.mTable]->CreateField(c.mName.c_str(), c.mType, ParameterFor(c.mType), nullptr,
                                      c.IsCalculated() ? method.c_str() : nullptr);
        ASSERT_NE(f, nullptr);
        if (!IsBLOBFamily(c.mType) && mRng() % 2 == 0) {
            f->SetFlags(kFieldNullable, true);
            c.mNullable = true;
        }
        if (c.mType != kFieldTypeBLOB && mRng() % 2 == 0) {
            f->SetFlags(kFieldIndexed, true);
            c.mIndexed = true;
        }
        for (Entity& e : mModel.mEntities) e.mCells[c.mName] = Cell{};
        mModel.mColumns[c.mName] = c;
        // What the records already there read before anything is written.
        Check("created");
        if (!c.IsCalculated()) Fill(c, true);
    }

    void StepDrop() {
        const std::vector<std::string> names =
            ColumnsWhere([](const ModelColumn&) { return true; });
        if (names.empty()) return;
        const std::string name = names[mRng() % names.size()];
        Note("drop " + name);
        ModelColumn c = mModel.mColumns[name];
        mT[c.mTable]->DropField(mT[c.mTable]->GetFieldByName(name.c_str()));
        mModel.mColumns.erase(name);
        for (Entity& e : mModel.mEntities) e.mCells.erase(name);
    }

    void StepRetype() {
        const std::vector<std::string> names =
            ColumnsWhere([](const ModelColumn& c) { return !c.IsCalculated(); });
        if (names.empty()) return;
        const std::string name = names[mRng() % names.size()];
        ModelColumn& c = mModel.mColumns[name];
        const bool numericOnly = mModel.IsReadByACalculation(name);
        KRN_FieldType to = numericOnly ? kNumericTypes[mRng() % std::size(kNumericTypes)]
                                       : kTypes[mRng() % std::size(kTypes)];
        Note("retype " + name + " " + std::to_string(c.mType) + " -> " + std::to_string(to));
        RDL_BaseObject* t = mT[c.mTable];
        KRN_BaseField* f = t->GetFieldByName(name.c_str());
        if (c.mType == kFieldTypeBLOB) {
            // Out of the BLOB class no change is made.
            EXPECT_EQ(CodeOf([&] { t->ChangeFieldType(f, to, ParameterFor(to)); }), kErrInternal);
            EXPECT_EQ(t->GetFieldByName(name.c_str()), f);
            return;
        }
        KRN_BaseField* made = t->ChangeFieldType(f, to, ParameterFor(to));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetType(), to);
        if (to == c.mType) return;
        const KRN_FieldType from = c.mType;
        if (IsBLOBFamily(from) && !IsBLOBFamily(to)) c.mNullable = true;
        if (IsBLOBFamily(to)) c.mNullable = false;
        if (to == kFieldTypeBLOB) c.mIndexed = false;
        c.mType = to;
        const auto isText = [](KRN_FieldType t) {
            return t == kFieldTypeString || t == kFieldTypeVarChar;
        };
        for (Entity& e : mModel.mEntities) {
            Cell& v = e.mCells[name];
            if (IsBLOBFamily(from)) {
                // A value of the family without bytes is NULL; a number
                // read out of the family is 0.
                if (v.mKind == Cell::kBlank) v.mKind = Cell::kNull;
                if (v.mKind == Cell::kNumber && !IsBLOBFamily(to) && !isText(to)) v.mNumber = 0;
            } else if (v.mKind == Cell::kBlank && !(isText(from) && isText(to))) {
                // What a new column held reads as the new class's form of it.
                if (!isText(from)) v = Cell{Cell::kNumber, 0};
            }
        }
    }

    void StepUpdate() {
        const std::vector<std::string> names =
            ColumnsWhere([](const ModelColumn& c) { return !c.IsCalculated(); });
        if (names.empty()) return;
        const ModelColumn c = mModel.mColumns[names[mRng() % names.size()]];
        Note("update " + c.mName);
        Fill(c, true);
    }

    // The steps so far, for the message of a failure.
    void Note(const std::string& step) { mSteps += step + "\n"; }

    // Every table shows the model's rows; the structure holds together.
    void Check(const std::string& when) {
        SCOPED_TRACE(when + " of\n" + mSteps);
        for (int d = 0; d < kTables; ++d) {
            RDL_BaseObject* t = mT[d];
            SCOPED_TRACE(kTableNames[d]);
            ASSERT_TRUE(t->CheckInvariants());
            const std::vector<Row> walked = stored_chain::Walk(t);
            const std::multiset<Row> rows(walked.begin(), walked.end());
            ASSERT_EQ(rows, mModel.RowsOf(d));
            for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i) {
                KRN_BaseField* f = t->GetField(i);
                const ModelColumn& c = mModel.mColumns.at(f->GetName().CStr());
                EXPECT_EQ(f->GetType(), c.mType) << f->GetName().CStr();
            }
        }
        KRN_String report;
        EXPECT_TRUE(mT[kTables - 1]->Diagnose(report, true)) << report.CStr();
        ExpectNoOrphanFiles();
    }

    // Every logical file numbered for a field belongs to the field its
    // table has at that number: one of its files, or its index or sort map.
    void ExpectNoOrphanFiles() {
        std::map<uint32_t, RDL_ObjectTable*> owners;
        for (RDL_BaseObject* t : mT)
            owners[uint32_t(t->GetOwnTable()->GetTableNumber())] = t->GetOwnTable();
        std::set<uint64_t> allowed;
        for (const auto& [number, table] : owners) {
            for (uint16_t i = 1; i <= table->GetFieldCount(); ++i) {
                KRN_BaseField* f = table->GetField(i);
                KRN_FieldDescriptor* d = f->GetDescriptor();
                const uint16_t n = table->FindField(f);
                for (KRN_EmbededFile* file :
                     {d->mDataFile, d->mSecondFile, static_cast<KRN_EmbededFile*>(d->mNullFile)})
                    if (file != nullptr) allowed.insert(file->GetID().GetValue());
                if ((d->mFlags & kFieldIndexed) != 0) {
                    allowed.insert(KRN_EmbededFileID(number, kKindIndexFile, n).GetValue());
                    allowed.insert(KRN_EmbededFileID(number, kKindSortMap, n).GetValue());
                }
            }
        }
        for (const uint64_t value : Files()) {
            const KRN_EmbededFileID id(value);
            if (owners.count(id.GetOwner()) == 0 || id.GetSubNumber() == 0) continue;
            EXPECT_EQ(allowed.count(value), 1u)
                << "orphan file of table " << id.GetOwner() << " kind " << id.GetKind()
                << " number " << id.GetSubNumber();
        }
    }

    // Every logical file of the database's hosts.
    std::set<uint64_t> Files() {
        std::set<uint64_t> out;
        std::set<KRN_DataFile*> hosts = {mDataBase->GetDataFile(), mDataBase->GetIndexFile(false),
                                         mDataBase->GetBLOBFile(),
                                         mDataBase->GetDescriptionFile()};
        for (KRN_DataFile* host : hosts) {
            if (host == nullptr) continue;
            KRN_FilesTableEmb& files = host->GetFilesTable();
            for (uint32_t i = 1; i < files.GetSlotCount(); ++i) {
                KRN_FilesTableRecord record;
                files.ReadRecord(int32_t(i), record);
                if (!record.IsEmpty()) out.insert(record.mID.GetValue());
            }
        }
        return out;
    }


    void Run(int steps, int reopenEvery, uint32_t seed) {
        mRng.seed(seed);
        for (int i = 0; i < 6; ++i) AddEntity(i % kTables);
        for (int step = 1; step <= steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const uint32_t r = mRng() % 100;
            try {
                if (r < 35)
                    StepCreate();
                else if (r < 55)
                    StepDrop();
                else if (r < 85)
                    StepRetype();
                else if (r < 95)
                    AddEntity(int(mRng() % kTables));
                else
                    StepUpdate();
            } catch (const xKRN_Exception& e) {
                FAIL() << "error " << e.GetCode() << " " << (e.GetMessage() ? e.GetMessage() : "")
                       << " in\n"
                       << mSteps;
            }
            if (HasFatalFailure()) return;
            Check("after the step");
            if (HasFatalFailure()) return;
            if (step % reopenEvery == 0) {
                Note("reopen");
                RestartAndReopen();
                Check("after reopening");
                if (HasFatalFailure()) return;
            }
        }
        RestartAndReopen();
        Check("at the end, reopened");
    }

    RDL_BaseObject* mT[kTables] = {};
    FieldModel mModel;
    std::mt19937 mRng;
    int64_t mLastKey = 0;
    int mLastName = 0;
    std::string mSteps;
};

TEST_F(FieldManagement, RandomStructureChangesKeepEveryColumnOfEveryTable) {
    Run(80, 10, 36);
}

class FieldManagementSlow : public FieldManagement {};

TEST_F(FieldManagementSlow, ManyRandomStructureChangesKeepEveryColumnOfEveryTable) {
    const int steps = int(ztest::SlowScaled(300, 40, 10));
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Run(steps, 25, seed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace

namespace {

// The fixed cases of field management over the same chain.
class FieldManagementCases : public FieldManagement {
protected:
    // Field names of every table, in list order.
    std::vector<std::vector<std::string>> Lists() const {
        std::vector<std::vector<std::string>> out;
        for (RDL_BaseObject* t : mT) {
            out.emplace_back();
            for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
                out.back().push_back(t->GetField(i)->GetName().CStr());
        }
        return out;
    }
    // The Field items under each table's item.
    std::vector<std::vector<uint32_t>> FieldItems() const {
        std::vector<std::vector<uint32_t>> out;
        KRN_StructureStore* store = mDataBase->GetStructureStore();
        for (RDL_BaseObject* t : mT)
            out.push_back(rdl_test::Members(store->FindItems(t->GetSystemItem(), kItemKindField)));
        return out;
    }
    // A chain with values, an indexed column in A read by a calculated
    // field of C, and a dropped first column of A, whose item number the
    // next create takes again: a new field of A then goes before the others,
    // which move one number up.
    void Prepare() {
        for (int i = 0; i < 6; ++i) AddEntity(i % kTables);
        for (const char* name : {"gone", "a1", "a2"}) {
            ModelColumn c;
            c.mName = name;
            c.mNullable = true;
            c.mIndexed = true;
            ASSERT_NE(mT[0]->CreateField(name, kFieldTypeLong, 0, nullptr, nullptr), nullptr);
            mT[0]->GetFieldByName(name)->SetFlags(kFieldNullable | kFieldIndexed, true);
            for (Entity& e : mModel.mEntities) e.mCells[name] = Cell{};
            mModel.mColumns[name] = c;
            Fill(c, true);
        }
        ModelColumn calc;
        calc.mName = "c1";
        calc.mTable = 2;
        calc.mSource = "a2";
        calc.mIndexed = true;
        KRN_BaseField* f = mT[2]->CreateField("c1", kFieldTypeLong, 0, nullptr, "a2 + 1");
        ASSERT_NE(f, nullptr);
        f->SetFlags(kFieldIndexed, true);
        mModel.mColumns["c1"] = calc;
        mT[0]->DropField(mT[0]->GetFieldByName("gone"));
        mModel.mColumns.erase("gone");
        Check("prepared");
    }
};

uint64_t gFileChanges = 0;
uint64_t gFailFrom = 0;
// A disk that fills at change gFailFrom: from there on nothing that needs
// new space is made (a write past the end, a longer length, a
// reservation); bytes within a file are still written.
int32_t FullDiskFrom(PLT_FileChange change, int handle, uint64_t position, uint64_t count) {
    if (++gFileChanges < gFailFrom) return 0;
    struct stat st {};
    if (fstat(handle, &st) != 0) return kPLT_ErrDiskFull;
    const uint64_t size = uint64_t(st.st_size);
    if (change == PLT_FileChange::kWrite && position + count <= size) return 0;
    if (change == PLT_FileChange::kSetLength && position <= size) return 0;
    return kPLT_ErrDiskFull;
}

TEST_F(FieldManagementCases, ACreateThatFailsAnywhereLeavesTheDatabaseAsItWas) {
    // A create used to add its item first and undo nothing: a failure left
    // an item that the next open loaded as a field without files. Here
    // every file change of a create of a Text field in A (copied into B
    // and C, moving A's fields up) in turn meets a full disk.
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    mDataBase->Flush();
    const auto lists = Lists();
    const auto items = FieldItems();
    const auto files = Files();
    gFileChanges = 0;
    gFailFrom = UINT64_MAX;
    PLT_FileChangeHook old = PLT_SetFileChangeHook(FullDiskFrom);
    KRN_BaseField* made = mT[0]->CreateField("new", kFieldTypeText, 0, nullptr, nullptr);
    mDataBase->Flush();
    PLT_SetFileChangeHook(old);
    ASSERT_NE(made, nullptr);
    const uint64_t total = gFileChanges;
    ASSERT_GT(total, 0u);
    mT[0]->DropField(made);
    mDataBase->Flush();
    ASSERT_EQ(Lists(), lists);
    // Each stop starts from a copy of these files, closed.
    mDataBase.reset();
    const std::string base = mBase;

    int failed = 0;
    for (uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE("full disk from file change " + std::to_string(k) + " of " +
                     std::to_string(total));
        // A child process: a failed write may leave the cache to a later
        // flush, and each stop starts from the same files.
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            mBase = base + "-" + std::to_string(k);
            const std::vector<std::string> from = stored_chain::FilePaths(base);
            const std::vector<std::string> to = stored_chain::FilePaths(mBase);
            for (size_t i = 0; i < from.size(); ++i)
                if (std::filesystem::exists(from[i])) std::filesystem::copy_file(from[i], to[i]);
            ReopenDataBase();
            Bind();
            gFileChanges = 0;
            gFailFrom = k;
            PLT_SetFileChangeHook(FullDiskFrom);
            bool created = false;
            try {
                created = mT[0]->CreateField("new", kFieldTypeText, 0, nullptr, nullptr) != nullptr;
            } catch (const xKRN_Exception&) {
            }
            PLT_SetFileChangeHook(nullptr);
            if (!created) try {
                EXPECT_EQ(Lists(), lists);
                EXPECT_EQ(FieldItems(), items);
                Check("after the refused create");
                try {
                    mDataBase->Flush();
                } catch (const xKRN_Exception&) {
                }
                EXPECT_EQ(Files(), files);
                RestartAndReopen();
                EXPECT_EQ(Lists(), lists);
                Check("reopened");
            } catch (const xKRN_Exception& e) {
                ADD_FAILURE() << "error " << e.GetCode() << " "
                              << (e.GetMessage() ? e.GetMessage() : "");
            }
            fflush(stdout);
            _exit(HasFailure() ? 1 : created ? 3 : 0);
        }
        int status = -1;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 1);
        if (WEXITSTATUS(status) == 0) ++failed;
    }
    // The stops before the create's last change refused it.
    EXPECT_GT(failed, 0);
    ReopenDataBase();
    Bind();
}

TEST_F(FieldManagementCases, AnAncestorsFieldIsChangedInItsOwnTable) {
    // Named through a child, an ancestor's field was handed to the child's
    // own table, which does not hold it.
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    KRN_BaseField* inherited = mT[2]->GetFieldByName("a1");
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(CodeOf([&] { mT[2]->ChangeFieldType(inherited, kFieldTypeString, 10); }), kErrField);
    // A drop through the child does nothing, as a drop of a field not
    // listed does.
    mT[2]->DropField(inherited);
    Check("refused through C");
    // Through A the change reaches every copy.
    ASSERT_NE(mT[0]->ChangeFieldType(mT[0]->GetFieldByName("a1"), kFieldTypeString, 10), nullptr);
    mModel.mColumns["a1"].mType = kFieldTypeString;
    for (Entity& e : mModel.mEntities)
        if (Cell& v = e.mCells["a1"]; v.mKind == Cell::kBlank) v = Cell{Cell::kNumber, 0};
    for (RDL_BaseObject* t : mT) EXPECT_EQ(t->GetFieldByName("a1")->GetType(), kFieldTypeString);
    Check("changed through A");
    RestartAndReopen();
    Check("reopened");
}

TEST_F(FieldManagementCases, DroppingAFieldAMethodReadsLeavesTheMethodAnsweringNull) {
    // A drop compiled the methods again only when the field had storage:
    // a method reading a calculated field kept evaluating the freed field.
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    ModelColumn reader;
    reader.mName = "c2";
    reader.mTable = 2;
    reader.mSource = "c1";
    ASSERT_NE(mT[2]->CreateField("c2", kFieldTypeLong, 0, nullptr, "c1 + 1"), nullptr);
    // c2 reads the calculated c1 (a2 + 1); then c1 goes, then a2.
    for (uint16_t step = 0; step < 2; ++step) {
        const std::string dropped = step == 0 ? "c1" : "a2";
        SCOPED_TRACE("drop " + dropped);
        KRN_BaseField* f = mT[step == 0 ? 2 : 0]->GetFieldByName(dropped.c_str());
        ASSERT_NE(f, nullptr);
        mT[step == 0 ? 2 : 0]->DropField(f);
        KRN_BaseField* c2 = mT[2]->GetFieldByName("c2");
        for (bool on = mT[2]->FirstRecord(); on; on = mT[2]->NextRecord(false))
            EXPECT_EQ(Text(c2), "<null>");
    }
    mModel.mColumns.erase("c1");
    mModel.mColumns.erase("a2");
    for (Entity& e : mModel.mEntities) e.mCells.erase("a2");
    mModel.mColumns["c2"] = reader;
    Check("after both drops");
    RestartAndReopen();
    Check("reopened");
}

TEST_F(FieldManagementCases, TheFieldManagementRules) {
    for (int i = 0; i < 4; ++i) AddEntity(i % kTables);
    // A name another field has, in any case, RecID included, or one a child
    // has: no field.
    ASSERT_NE(mT[2]->CreateField("own", kFieldTypeLong, 0, nullptr, nullptr), nullptr);
    for (const char* name : {"K", "recid", "RECID", "OWN"})
        EXPECT_EQ(mT[0]->CreateField(name, kFieldTypeLong, 0, nullptr, nullptr), nullptr) << name;
    EXPECT_EQ(mT[0]->CreateField("x", 11, 0, nullptr, nullptr), nullptr);  // no class
    // Every existing record gets the new column; the count stays.
    const uint32_t count = mT[0]->GetRecordCount();
    KRN_BaseField* s = mT[0]->CreateField("s", kFieldTypeString, 7, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mT[0]->GetRecordCount(), count);
    EXPECT_EQ(dynamic_cast<BF_STRING*>(s)->GetMaxLength(), 7u);
    // Its own type: the same field.
    EXPECT_EQ(mT[0]->ChangeFieldType(s, kFieldTypeString, 30), s);
    // A BLOB keeps its class.
    KRN_BaseField* b = mT[1]->CreateField("b", kFieldTypeBLOB, 0, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CodeOf([&] { mT[1]->ChangeFieldType(b, kFieldTypeText, 0); }), kErrInternal);
    EXPECT_EQ(mT[1]->GetFieldByName("b"), b);
    // A field of another table is no field of this one.
    EXPECT_EQ(mT[0]->ChangeFieldType(mT[2]->GetFieldByName("own"), kFieldTypeDouble, 0), nullptr);
    mT[0]->DropField(mT[2]->GetFieldByName("own"));
    EXPECT_NE(mT[2]->GetFieldByName("own"), nullptr);
}

TEST_F(FieldManagementCases, APointerFieldIsCreatedAndDroppedWithItsLink) {
    for (int i = 0; i < 4; ++i) AddEntity(i % kTables);
    auto* p = dynamic_cast<F_ObjectPTR*>(
        mT[2]->CreateObjectPtrField("to_a", mT[0], kRDL_DeletionClear));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetTarget(), mT[0]);
    const size_t links = mDataBase->GetLinks().size();
    ASSERT_TRUE(mT[2]->FirstRecord());
    p->SetValue(1);
    mT[2]->UpdateRecord();
    RestartAndReopen();
    p = dynamic_cast<F_ObjectPTR*>(mT[2]->GetFieldByName("to_a"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetTarget(), mT[0]);
    EXPECT_EQ(p->GetDeletionControl(), kRDL_DeletionClear);
    ASSERT_TRUE(mT[2]->FirstRecord());
    EXPECT_EQ(p->GetValue(), 1u);
    EXPECT_EQ(CodeOf([&] { mT[2]->ChangeFieldType(p, kFieldTypeLong, 0); }), kErrInternal);
    mT[2]->DropField(p);
    EXPECT_EQ(mDataBase->GetLinks().size(), links - 1);
    RestartAndReopen();
    EXPECT_EQ(mT[2]->GetFieldByName("to_a"), nullptr);
    EXPECT_EQ(mDataBase->GetLinks().size(), links - 1);
    ExpectNoOrphanFiles();
}

TEST_F(FieldManagementCases, ARenumberingThatFailsRaisesAndEveryFieldKeepsItsValues) {
    // A renumbering error was ignored: the field stayed on its old files
    // while its number named others, and two fields could share a file.
    // A stray index file where the indexed a2 must move when a1 goes makes
    // the move fail.
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    RDL_ObjectTable* own = mT[0]->GetOwnTable();
    KRN_BaseField* a1 = mT[0]->GetFieldByName("a1");
    KRN_BaseField* a2 = mT[0]->GetFieldByName("a2");
    a1->ClearFlags(kFieldIndexed, true);
    mModel.mColumns["a1"].mIndexed = false;
    const uint16_t number = own->FindField(a1);
    ASSERT_EQ(own->FindField(a2), number + 1);
    KRN_EmbededFile stray(mDataBase->GetIndexFile(true),
                          KRN_EmbededFileID(uint32_t(own->GetTableNumber()), kKindIndexFile, number));
    stray.Create();
    stray.Close();
    EXPECT_EQ(CodeOf([&] { mT[0]->DropField(a1); }), kErrField);
    // a1 is gone; a2 still reads its own values from its own files.
    mModel.mColumns.erase("a1");
    for (Entity& e : mModel.mEntities) e.mCells.erase("a1");
    for (int d = 0; d < kTables; ++d) {
        const std::vector<Row> walked = stored_chain::Walk(mT[d]);
        EXPECT_EQ(std::multiset<Row>(walked.begin(), walked.end()), mModel.RowsOf(d));
    }
}

TEST_F(FieldManagementCases, FieldsCreatedOnATableMadeAfterOpeningTakeRecords) {
    // Attached to a table CreateBaseObject made, a field had no files, and
    // the first add raised 301 "DataFile error". A bare attach is refused
    // now (349); CreateField makes the files.
    RDL_BaseObject* d = mDataBase->CreateBaseObject("D");
    ASSERT_NE(d, nullptr);
    KRN_BaseField* bare = KRN_CreateField("bare", kFieldTypeLong);
    EXPECT_EQ(CodeOf([&] { d->GetOwnTable()->AttachField(bare); }), kErrCannotCreateField);
    EXPECT_EQ(d->GetFieldCount(kRDL_AllFields), 0u);
    ASSERT_NE(d->CreateField("n", kFieldTypeLong, 0, nullptr, nullptr), nullptr);
    ASSERT_NE(d->CreateField("t", kFieldTypeVarChar, 30, nullptr, nullptr), nullptr);
    for (int i = 1; i <= 5; ++i) {
        d->SetBlank();
        d->GetFieldByName("n")->SetString(std::to_string(i).c_str());
        d->GetFieldByName("t")->SetString(("row " + std::to_string(i)).c_str());
        ASSERT_NE(d->AddRecord(), 0u);
    }
    RestartAndReopen();
    d = mDataBase->GetBaseObject("D");
    ASSERT_NE(d, nullptr);
    std::vector<Row> expected;
    for (int i = 1; i <= 5; ++i)
        expected.push_back({{"n", std::to_string(i)}, {"t", "row " + std::to_string(i)}});
    EXPECT_EQ(stored_chain::Walk(d), expected);
}

}  // namespace
