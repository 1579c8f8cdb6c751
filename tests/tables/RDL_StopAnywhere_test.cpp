// Flushed records survive a process that stops anywhere: a seeded workload
// of rounds (adds, updates, deletes, then a flush of the database) over one
// stored table with an indexed unique Long, an indexed String, a VarChar, a
// Text, a BLOB and a nullable Long runs in a child process that is killed
// before its k-th file change (tests/support/FileStops.h), with a small and
// a large cache. The parent then opens what the child left and checks every
// record against a model replayed from the seed, through the unique index
// and the String index: a record that the last completed flush held reads
// back with its values of that round or of the next one (the round under
// way), never missing, never other; one deleted in the round under way may
// be gone. An open that fails counts as a loss too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FileStops.h"
#include "tests/support/SlowTest.h"
#include "tests/support/StoredChain.h"

namespace {

constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFilesMode = 4;
constexpr uint32_t kLargeCache = 8u << 20;

// One record's values; the id is its key in the model.
struct Row {
    std::string name, note, body, blob;
    int32_t opt = 0;
    bool optNull = false;
    bool operator==(const Row&) const = default;
};
using State = std::map<int32_t, Row>;  // id → values

std::string Text(uint32_t seed, size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed * 7 + i * 3 + (i >> 5)) % 26);
    return s;
}

Row MakeRow(int32_t id, uint32_t version, std::mt19937& rng) {
    Row r;
    r.name = "n" + std::to_string(id % 50) + "-" + std::to_string(version % 3);
    r.note = Text(uint32_t(id) * 3 + version, rng() % 280);
    r.body = Text(uint32_t(id) * 5 + version, rng() % 9000);
    r.blob = Text(uint32_t(id) * 11 + version, rng() % 6000);
    r.optNull = rng() % 4 == 0;
    r.opt = r.optNull ? 0 : int32_t(rng() % 100000);
    return r;
}

// The workload's shape, and the model after each round.
struct Plan {
    uint32_t rounds, adds, updates, deletes;
    std::vector<State> after;  // [round], after[0] empty

    // replaceBLOBs: updates give the BLOB and Text columns new values too.
    Plan(uint32_t seed, uint32_t rounds_, uint32_t adds_, uint32_t updates_, uint32_t deletes_,
         bool replaceBLOBs = true)
        : rounds(rounds_), adds(adds_), updates(updates_), deletes(deletes_) {
        std::mt19937 rng(seed);
        State s;
        after.push_back(s);
        int32_t next = 1;
        for (uint32_t r = 1; r <= rounds; ++r) {
            for (uint32_t i = 0; i < adds; ++i, ++next) s[next] = MakeRow(next, r, rng);
            for (uint32_t i = 0; i < updates && !s.empty(); ++i) {
                auto it = std::next(s.begin(), long(rng() % s.size()));
                const Row old = it->second;
                it->second = MakeRow(it->first, r + 100, rng);
                if (!replaceBLOBs) {
                    it->second.blob = old.blob;
                    it->second.body = old.body;
                }
            }
            for (uint32_t i = 0; i < deletes && !s.empty(); ++i)
                s.erase(std::next(s.begin(), long(rng() % s.size())));
            after.push_back(s);
        }
    }
};

// The table's fields by name.
struct Fields {
    KRN_BaseField *id, *name, *note, *body, *opt;
    BF_BLOB* blob;
    explicit Fields(RDL_BaseObject* t)
        : id(t->GetFieldByName("id")),
          name(t->GetFieldByName("name")),
          note(t->GetFieldByName("note")),
          body(t->GetFieldByName("body")),
          opt(t->GetFieldByName("opt")),
          blob(dynamic_cast<BF_BLOB*>(t->GetFieldByName("blob"))) {
        if (!id || !name || !note || !body || !opt || !blob) throw xKRN_Exception(kErrAssertionFail);
    }
    // The values of a new record (fresh: after SetBlank) or of the current one.
    void Put(int32_t key, const Row& r, bool fresh) {
        id->SetData(&key);
        name->SetString(r.name.c_str());
        note->SetString(r.note.c_str());
        if (fresh || Get().body != r.body) body->SetString(r.body.c_str());
        if (fresh || Get().blob != r.blob) {
            if (!fresh) blob->DeleteData();
            blob->WriteData(r.blob.data(), uint32_t(r.blob.size()), 0);
        }
        if (r.optNull) {
            opt->SetBlank();
        } else {
            opt->SetData(&r.opt);
        }
    }
    Row Get() {
        Row r;
        auto text = [](KRN_BaseField* f) {
            std::unique_ptr<KRN_String> s(f->GetString(100000));
            return s ? std::string(s->CStr()) : std::string();
        };
        r.name = text(name);
        r.note = text(note);
        r.body = text(body);
        std::string b(blob->GetValueLength(), '\0');
        b.resize(blob->ReadData(b.data(), uint32_t(b.size()), 0));
        r.blob = b;
        r.optNull = opt->IsNull();
        if (!r.optNull) opt->GetData(&r.opt);
        return r;
    }
    // The one record of this id through the unique index (0: none or more).
    uint32_t Find(int32_t key) {
        id->SetData(&key);
        std::unique_ptr<KRN_BitSet> hit(id->FindValue(nullptr));
        if (!hit || hit->GetCount() != 1) return 0;
        return hit->FindFirstFrom(1);
    }
};

RDL_BaseObject* MakeTable(RDL_DataBase& db) {
    const std::vector<stored_chain::Column> columns = {
        {"id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
        {"name", kFieldTypeString, kFieldIndexed, 24},
        {"note", kFieldTypeVarChar, 0, 300},
        {"body", kFieldTypeText, 0, 0},
        {"blob", kFieldTypeBLOB, 0, 0},
        {"opt", kFieldTypeLong, kFieldNullable, 0}};
    RDL_BaseObject* t = stored_chain::MakeTable(&db, "T", nullptr, kRDL_NoInheritance, columns);
    t->Open();
    return t;
}

// The child's work: the rounds of the plan, each ended by a flush, which
// is marked. base holds the database made empty beforehand.
void RunRounds(const std::string& base, const Plan& plan, uint32_t cache) {
    KRN_FreeCaches();
    KRN_InitCaches(cache);
    RDL_DataBase db;
    db.Open(base.c_str(), nullptr);
    RDL_BaseObject* t = db.GetBaseObject("T");
    Fields f(t);
    for (uint32_t r = 1; r <= plan.rounds; ++r) {
        const State& before = plan.after[r - 1];
        const State& now = plan.after[r];
        for (const auto& [key, row] : now) {
            auto old = before.find(key);
            if (old != before.end() && old->second == row) continue;
            if (old == before.end()) {
                t->SetBlank();
                f.Put(key, row, true);
                t->AddRecord();
                continue;
            }
            const uint32_t recID = f.Find(key);
            if (recID == 0 || !t->GetOwnTable()->GoToRecord(recID)) throw xKRN_Exception(kErrAssertionFail);
            f.Put(key, row, false);
            t->UpdateRecord();
        }
        for (const auto& [key, row] : before) {
            if (now.count(key)) continue;
            const uint32_t recID = f.Find(key);
            if (recID == 0 || !t->GetOwnTable()->GoToRecord(recID)) throw xKRN_Exception(kErrAssertionFail);
            t->DeleteRecord();
        }
        t->Flush();
        db.Flush();
        test_support::MarkFileChanges();
    }
    db.Close();
}

// What the parent found after one stop.
struct Verdict {
    bool lost = false;
    std::string why;
};

// Opens what a stopped child left; `done` rounds were flushed.
thread_local std::string gWhere;
Verdict Check(const std::string& base, const Plan& plan, size_t done) {
    Verdict v;
    gWhere.clear();
    KRN_SetCorruptionHook([](int32_t, const char* where) { gWhere = where ? where : ""; });
    const State& want = plan.after[done];
    const State* next = done < plan.rounds ? &plan.after[done + 1] : nullptr;
    try {
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        RDL_DataBase db;
        db.Open(base.c_str(), nullptr);
        RDL_BaseObject* t = db.GetBaseObject("T");
        if (t == nullptr) return {true, "table T missing"};
        Fields f(t);
        for (const auto& [key, row] : want) {
            const Row* later = nullptr;
            if (next) {
                auto it = next->find(key);
                if (it == next->end()) continue;  // deleted in the round under way
                later = &it->second;
            }
            const uint32_t recID = f.Find(key);
            if (recID == 0 || !t->GetOwnTable()->GoToRecord(recID))
                return {true, "id " + std::to_string(key) + " not found by its index"};
            // Each value is the flushed one or, for a record the round under
            // way changed, that round's (the record may be part-written).
            const Row got = f.Get();
            const Row& w = later ? *later : row;
            std::string which;
            if (got.name != row.name && got.name != w.name) which += " name";
            if (got.note != row.note && got.note != w.note) which += " note";
            if (got.body != row.body && got.body != w.body) which += " body";
            if (got.blob != row.blob && got.blob != w.blob) which += " blob";
            if (got.optNull != row.optNull && got.optNull != w.optNull) which += " opt NULL";
            if (got.opt != row.opt && got.opt != w.opt) which += " opt";
            if (!which.empty())
                return {true, "id " + std::to_string(key) + " reads other values:" + which};
            // The String index finds the record under its flushed name or the
            // round's.
            bool named = false;
            for (const std::string* n : {&row.name, &w.name}) {
                f.name->SetString(n->c_str());
                std::unique_ptr<KRN_BitSet> byName(f.name->FindValue(nullptr));
                named = named || (byName && byName->Contains(recID));
            }
            if (!named) return {true, "id " + std::to_string(key) + " not found by its name"};
        }
        db.Close();
    } catch (const xKRN_Exception& e) {
        return {true, "error " + std::to_string(e.GetCode()) + " " + gWhere};
    }
    return v;
}

class StopAnywhere : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
        mBase = Path("stops");
    }
    void TearDown() override {
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }
    // An empty database holding table T, as the image every run starts from.
    std::vector<std::vector<uint8_t>> EmptyImage(uint8_t order) {
        {
            RDL_DataBase db;
            db.Create(mBase.c_str(), kSegmentSize, kOwnFilesMode, order);
            MakeTable(db);
            db.SaveStructure();
            db.Close();
        }
        std::vector<std::vector<uint8_t>> images;
        for (const std::string& p : Paths()) images.push_back(datafile_test::ReadDisk(p));
        return images;
    }
    std::vector<std::string> Paths() const {
        const KRN_DataBasePaths p = KRN_BuildDataBasePaths(mBase.c_str());
        return {p.mDescription.CStr(), p.mData.CStr(), p.mIndex.CStr(), p.mBLOB.CStr()};
    }
    void Restore(const std::vector<std::vector<uint8_t>>& images) {
        const std::vector<std::string> paths = Paths();
        for (size_t i = 0; i < paths.size(); ++i) {
            if (images[i].empty())
                std::filesystem::remove(paths[i]);
            else
                datafile_test::WriteDisk(paths[i], images[i]);
        }
    }

    // A new little-endian database whose table T holds records 1 to 3,
    // added after the empty table was flushed.
    RDL_BaseObject* NewTableOfThree(RDL_DataBase& db, uint32_t seed) {
        db.Create(mBase.c_str(), kSegmentSize, kOwnFilesMode, 0);
        RDL_BaseObject* t = MakeTable(db);
        db.SaveStructure();
        db.Flush();
        Fields f(t);
        std::mt19937 rng(seed);
        for (int32_t key = 1; key <= 3; ++key) {
            t->SetBlank();
            f.Put(key, MakeRow(key, 1, rng), true);
            t->AddRecord();
        }
        return t;
    }

    // Stops sampled evenly over the run (at most `samples`); the figures
    // printed; every loss reported.
    void Run(const Plan& plan, uint8_t order, uint32_t cache, uint32_t samples) {
        const auto images = EmptyImage(order);
        auto work = [&] { RunRounds(mBase, plan, cache); };
        const test_support::FileChangeMarks marks = test_support::CountFileChanges(work);
        ASSERT_EQ(marks.marks.size(), plan.rounds);
        Restore(images);
        ASSERT_FALSE(Check(mBase, plan, 0).lost);
        const uint64_t stride = std::max<uint64_t>(1, marks.total / std::max<uint32_t>(samples, 1));
        const Tried t = StopEach(images, work, marks, 1 + (marks.total * 7 / 13) % stride, stride,
                                 [&](size_t done) { return Check(mBase, plan, done).why; });
        std::printf("stop-anywhere, %s cache, %s-endian: %u stops of %llu changes, %u losses\n",
                    cache == kLargeCache ? "large" : "small", order ? "big" : "little", t.stops,
                    static_cast<unsigned long long>(marks.total), t.losses);
        EXPECT_EQ(t.losses, 0u);
    }

    struct Tried {
        uint32_t stops = 0, losses = 0;
    };
    // The work run from the images and killed before each change from
    // first on, every stride; lost judges what a stop left, given the
    // flushes it passed (empty: nothing lost). The first losses reported.
    Tried StopEach(const std::vector<std::vector<uint8_t>>& images,
                   const std::function<void()>& work, const test_support::FileChangeMarks& marks,
                   uint64_t first, uint64_t stride, const std::function<std::string(size_t)>& lost) {
        Tried t;
        for (uint64_t stop = first; stop <= marks.total; stop += stride) {
            Restore(images);
            int status = 0;
            if (!test_support::RunStoppedAt(stop, test_support::StopKind::kKill, work, &status)) {
                ADD_FAILURE() << "stop " << stop << ": the child was not stopped, status " << status;
                continue;
            }
            ++t.stops;
            const std::string why = lost(marks.PassedBefore(stop));
            if (why.empty()) continue;
            if (++t.losses <= 10)
                ADD_FAILURE() << "stop " << stop << " of " << marks.total << " (after "
                              << marks.PassedBefore(stop) << " flushes): " << why;
        }
        return t;
    }

    std::string mBase;
};

TEST_F(StopAnywhere, FlushedRecordsSurviveAStopSmallSample) {
    const Plan plan(11, 3, 12, 4, 3, false);
    Run(plan, 0, kMinMainCacheSize, 12);
}

// A record file block written on its own, as an eviction writes it, takes
// the values it makes live with it first: a stop right after it finds
// every live record's values on the disk.
TEST_F(StopAnywhere, ARecordFileBlockWrittenAloneFindsItsValuesOnTheDisk) {
    RDL_DataBase db;
    RDL_BaseObject* t = NewTableOfThree(db, 5);
    Fields f(t);
    KRN_DataBaseFile* records = t->GetOwnTable()->GetRecordFile();
    KRN_GetMainCache()->FlushFileBlocks(records);
    ASSERT_GE(records->GetStoredLength(), 1u);
    for (KRN_BaseField* field : {f.id, f.name, f.opt}) {
        SCOPED_TRACE(field->GetName().CStr());
        KRN_EmbededFile* values = field->GetDescriptor()->mDataFile;
        ASSERT_NE(values, nullptr);
        EXPECT_GE(values->GetStoredLength(), 3u * field->GetDataSize());
    }
    db.Close();
}

// A replaced value's chain stays out of reuse until the next flush, also
// when the reference it replaces reached the disk through the database's
// flush alone (not the table's).
TEST_F(StopAnywhere, AReplacedBLOBKeepsItsBlocksUntilTheNextFlush) {
    RDL_DataBase db;
    RDL_BaseObject* t = NewTableOfThree(db, 7);
    db.Flush();
    Fields f(t);
    KRN_BLOBFile* file = f.blob->GetBLOBFile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(t->GetOwnTable()->GoToRecord(f.Find(1)));
    Row row = f.Get();
    row.blob = "another value";
    f.Put(1, row, false);
    t->UpdateRecord();
    EXPECT_EQ(file->GetDeferred().size(), 1u);
    db.Flush();
    EXPECT_TRUE(file->GetDeferred().empty());
    KRN_String report;
    EXPECT_TRUE(db.Diagnose(report, true)) << report.CStr();
    db.Close();
}

// A BLOB or Text reference file block written on its own, as an eviction
// writes it, takes the chains it names with it first: a stop right after it
// finds each updated record naming a whole value, its old one or its new.
TEST_F(StopAnywhere, AReferenceBlockWrittenAloneFindsItsChainOnTheDisk) {
    const std::string newBlob = Text(91, 5000), newBody = Text(92, 7000);
    const ztest::ChildResult run = ztest::RunInChild(
        [&](int fd) {
            RDL_DataBase db;
            RDL_BaseObject* t = NewTableOfThree(db, 8);
            t->Flush();
            db.Flush();
            Fields f(t);
            if (!t->GetOwnTable()->GoToRecord(f.Find(1))) ztest::WriteReportAndExit("no record 1", fd);
            Row row = f.Get();
            row.blob = newBlob;
            row.body = newBody;
            f.Put(1, row, false);
            t->UpdateRecord();
            // The references alone, then a stop: nothing else is written.
            for (KRN_BaseField* field : {static_cast<KRN_BaseField*>(f.blob), f.body})
                KRN_GetMainCache()->FlushFileBlocks(field->GetDescriptor()->mDataFile);
            ztest::WriteReportAndExit("", fd);
        },
        60000);
    ASSERT_TRUE(run.Exited()) << run.status;
    ASSERT_EQ(run.report, "");
    std::mt19937 rng(8);
    const Row old = MakeRow(1, 1, rng);
    RDL_DataBase db;
    db.Open(mBase.c_str(), nullptr);
    RDL_BaseObject* t = db.GetBaseObject("T");
    ASSERT_NE(t, nullptr);
    Fields f(t);
    ASSERT_TRUE(t->GetOwnTable()->GoToRecord(f.Find(1)));
    Row got;
    const int32_t code = datafile_test::CodeOf([&] { got = f.Get(); });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(got.blob == old.blob || got.blob == newBlob);
    EXPECT_TRUE(got.body == old.body || got.body == newBody);
    db.Close();
}

// Record counts and live bits that reached the disk ahead of the values
// they make live (a stop with the values' writes lost) are cut back, at the
// next writable open, to what every field holds; the indexes are then
// rebuilt from the values. A database still in an older format (its
// conversion stopped part-way) is left to the conversion.
TEST_F(StopAnywhere, CountsAheadOfTheValuesAreCutBackAtTheNextOpen) {
    const ztest::ChildResult run = ztest::RunInChild(
        [&](int fd) {
            RDL_DataBase db;
            RDL_BaseObject* t = NewTableOfThree(db, 6);
            t->Flush();
            db.Flush();
            // Two more records live on the disk, their values nowhere.
            KRN_DataBaseFile* records = t->GetOwnTable()->GetRecordFile();
            records->SetBit(4, true);
            records->SetBit(5, true);
            records->mLiveCount = 5;
            records->mPhysicalCount = 5;
            records->StoreCounts();
            records->Flush();
            db.Flush();
            ztest::WriteReportAndExit("", fd);
        },
        60000);
    ASSERT_TRUE(run.Exited()) << run.status;
    RDL_DataBase db;
    db.Open(mBase.c_str(), nullptr);
    RDL_BaseObject* t = db.GetBaseObject("T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetOwnTable()->GetPhysicalCount(), 3u);
    EXPECT_EQ(t->GetOwnTable()->GetLiveCount(), 3u);
    Fields f(t);
    for (uint32_t r = 4; r <= 5; ++r) EXPECT_FALSE(t->GetOwnTable()->GoToRecord(r)) << r;
    for (int32_t key = 1; key <= 3; ++key) EXPECT_NE(f.Find(key), 0u) << key;
    KRN_String report;
    EXPECT_TRUE(db.Diagnose(report, true)) << report.CStr();
    db.Close();
}

// Structure changes, one round per flush: a table renamed, its field
// renamed and indexed or not, a new table. Every item text goes out with its
// sum in one value write, so a stop between any two writes leaves a
// database that opens, each item (a name, a flag word) as the last
// completed flush or the round under way wrote it.
// A structure line's leading blanks and name.
std::string NameOf(const std::string& line) {
    const size_t start = line.find_first_not_of(' ');
    return line.substr(0, line.find(' ', start));
}

void StructureRound(RDL_DataBase& db, uint32_t round) {
    RDL_BaseObject* s = db.GetBaseObject(("S" + std::to_string(round - 1)).c_str());
    if (s == nullptr) throw xKRN_Exception(kErrAssertionFail);
    s->SetName(("S" + std::to_string(round)).c_str());
    KRN_BaseField* f = s->GetField(1);
    f->SetName(("s_long_" + std::to_string(round)).c_str(), true);
    if (round % 2)
        f->SetFlags(kFieldIndexed, true);
    else
        f->ClearFlags(kFieldIndexed, true);
    stored_chain::MakeTable(&db, ("U" + std::to_string(round)).c_str(), nullptr,
                            kRDL_NoInheritance, stored_chain::kColumnsC)
        ->Open();
    db.SaveStructure();
    db.Flush();
}

class StopAnywhereStructure : public StopAnywhere {
protected:
    // Stops at samples changes spread over the run (every change for 0).
    void Run(uint64_t samples);
};

TEST_F(StopAnywhereStructure, ChangesStoppedAnywhereOpenAsWritten) {
    Run(40);
}
class StopAnywhereStructureSlow : public StopAnywhereStructure {};
TEST_F(StopAnywhereStructureSlow, EveryChange) {
    Run(0);
}

void StopAnywhereStructure::Run(uint64_t samples) {
    constexpr uint32_t kRounds = 4;
    {
        RDL_DataBase db;
        db.Create(mBase.c_str(), kSegmentSize, kOwnFilesMode, 1);
        stored_chain::MakeTable(&db, "S0", nullptr, kRDL_NoInheritance, stored_chain::kColumnsA)
            ->Open();
        db.SaveStructure();
        db.Close();
    }
    std::vector<std::vector<uint8_t>> images;
    for (const std::string& p : Paths()) images.push_back(datafile_test::ReadDisk(p));
    // The structure after each round, run here without a stop.
    std::vector<std::vector<std::string>> after;
    {
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        after.push_back(stored_chain::Describe(db));
        for (uint32_t r = 1; r <= kRounds; ++r) {
            StructureRound(db, r);
            after.push_back(stored_chain::Describe(db));
        }
        db.Close();
    }
    auto work = [&] {
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        for (uint32_t r = 1; r <= kRounds; ++r) {
            StructureRound(db, r);
            test_support::MarkFileChanges();
        }
        db.Close();
    };
    Restore(images);
    const test_support::FileChangeMarks marks = test_support::CountFileChanges(work);
    ASSERT_EQ(marks.marks.size(), kRounds);
    const uint64_t stride = samples == 0 ? 1 : std::max<uint64_t>(1, marks.total / samples);
    const Tried t = StopEach(images, work, marks, 1, stride, [&](size_t done) {
        std::vector<std::string> got;
        const int32_t code = datafile_test::CodeOf([&] {
            RDL_DataBase db;
            db.Open(mBase.c_str(), nullptr);
            got = stored_chain::Describe(db);
            db.Close();
        });
        if (code != 0) return "open raised " + std::to_string(code);
        // A line's name and the rest of it are items of their own, each of
        // which the last flush or the round under way wrote.
        std::set<std::string> names, rests;
        for (const size_t k : {done, std::min<size_t>(done + 1, kRounds)})
            for (const std::string& line : after[k]) {
                names.insert(NameOf(line));
                rests.insert(line.substr(NameOf(line).size()));
            }
        for (const std::string& line : got)
            if (!names.count(NameOf(line)) || !rests.count(line.substr(NameOf(line).size())))
                return "'" + line + "' was never written";
        return std::string();
    });
    std::printf("stop-anywhere over structure changes: %u stops of %llu changes, %u losses\n",
                t.stops, static_cast<unsigned long long>(marks.total), t.losses);
    EXPECT_EQ(t.losses, 0u);
}

// One part of the slow run: a seed, a byte order and a cache.
struct SlowPart {
    const char* name;
    uint32_t seed;
    uint8_t order;
    uint32_t cache;
};
class StopAnywhereSlow : public StopAnywhere, public ::testing::WithParamInterface<SlowPart> {};

TEST_P(StopAnywhereSlow, FlushedRecordsSurviveAStop) {
    const SlowPart& p = GetParam();
    const Plan plan(p.seed, 5, 40, 15, 10, false);
    Run(plan, p.order, p.cache, ztest::SlowScaled(200, 20));
}
INSTANTIATE_TEST_SUITE_P(Parts, StopAnywhereSlow,
                         ::testing::Values(SlowPart{"SmallCacheBig", 22, 1, kMinMainCacheSize},
                                           SlowPart{"SmallCacheLittle", 21, 0, kMinMainCacheSize},
                                           SlowPart{"LargeCache", 23, 0, kLargeCache}),
                         [](const auto& info) { return std::string(info.param.name); });

// Updates give the BLOB and Text values new chains: the old chain's blocks
// are reused only after the flush that drops the old reference, so a stop
// in between leaves the flushed record naming its own bytes.
class StopAnywhereBLOBSlow : public StopAnywhere {};
TEST_F(StopAnywhereBLOBSlow, ReplacedBLOBValues) {
    const Plan plan(24, 4, 20, 12, 5, true);
    Run(plan, 0, kMinMainCacheSize, ztest::SlowScaled(200, 20));
}

}  // namespace

