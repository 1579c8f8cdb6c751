// The public database object: the process list and the current-database
// global, the open nesting, what Close and destruction undo (globals
// cleared, objects unbound, host words nulled and release callbacks run
// once), the close error raised by Close and logged by destruction, the
// shutdown in list order, and the forwarding of names and settings.
#include "api/ZKT_DataBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Cursor.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_Link.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "kernel/KRN_DateTimeFormat.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "platform/PLT_File.h"
#include "tests/api/ApiEngine.h"

namespace {

using api_test::CodeOf;

// A database with a bound table T holding records 1..count of a Long N.
struct Filled {
    ZKT_DataBase* mDb;
    ZKT_BaseObject* mT;
    ZKT_Long* mN;
};

class DataBaseTest : public api_test::ApiEngineTest {
protected:
    Filled MakeFilled(const char* name, int32_t count) {
        Filled f{CreateDataBase(name), nullptr, nullptr};
        f.mT = api_test::MakeBoundTable(f.mDb, "T");
        f.mN = api_test::AddBoundField<ZKT_Long>(f.mT, kFieldTypeLong, 0, "N", KRN_FieldFlags(0));
        for (int32_t i = 1; i <= count; ++i) {
            f.mN->SetValue(i);
            EXPECT_EQ(f.mT->AddRecord(), uint32_t(i));
        }
        return f;
    }
};

// What the release callbacks saw, in order.
std::vector<std::string> gReleased;
void ReleaseDataBase(ZKT_DataBase* db) { gReleased.push_back(std::string("db ") + db->GetName()); }
void ReleaseTable(ZKT_BaseObject* t) { gReleased.push_back(std::string("table ") + t->GetName()); }
void ReleaseField(ZKT_Field* f) { gReleased.push_back(std::string("field ") + f->GetName()); }

// A disk that refuses every change while the guard lives.
int32_t FullDiskHook(PLT_FileChange, int, uint64_t, uint64_t) { return ENOSPC; }
struct FullDisk {
    PLT_FileChangeHook mOld = PLT_SetFileChangeHook(FullDiskHook);
    ~FullDisk() { PLT_SetFileChangeHook(mOld); }
};

std::vector<std::string> gDebugLines;
void KeepDebugLine(const char* line) { gDebugLines.emplace_back(line); }

TEST_F(DataBaseTest, ConstructionListsTheDataBaseAndMakesItCurrent) {
    auto* a = new ZKT_DataBase;
    EXPECT_EQ(ZKT_CurrentDataBase, a);
    auto* b = new ZKT_DataBase;
    EXPECT_EQ(ZKT_CurrentDataBase, b);
    ASSERT_NE(ZKT_OpenDataBases, nullptr);
    ASSERT_EQ(ZKT_OpenDataBases->GetCount(), 2u);
    EXPECT_EQ((*ZKT_OpenDataBases)[1], a);
    EXPECT_EQ((*ZKT_OpenDataBases)[2], b);
    EXPECT_EQ(a->GetNesting(), 0);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_NE(a->GetEngineDataBase(), nullptr);
    EXPECT_STREQ(a->GetName(), "");
    EXPECT_EQ(a->GetBaseObjectCount(), 0u);
    // A second start keeps the list and its databases.
    KRN_Array<ZKT_DataBase*>* list = ZKT_OpenDataBases;
    ZKT_Init();
    EXPECT_EQ(ZKT_OpenDataBases, list);
    EXPECT_EQ(ZKT_OpenDataBases->GetCount(), 2u);
    delete a;
    ASSERT_EQ(ZKT_OpenDataBases->GetCount(), 1u);
    EXPECT_EQ((*ZKT_OpenDataBases)[1], b);
}

TEST_F(DataBaseTest, NestingFollowsCreateAndClose) {
    auto* db = new ZKT_DataBase;
    db->Close();  // never opened: nothing
    EXPECT_EQ(db->GetNesting(), 0);
    const std::string path = Path("nest");
    db->Create(path.c_str(), api_test::kApiSegmentSize, api_test::kApiStorageMode,
               api_test::kApiLittleEndian);
    EXPECT_EQ(db->GetNesting(), 1);
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(std::string(db->GetName()), db->GetEngineDataBase()->GetPath().CStr());
    db->Close();
    EXPECT_EQ(db->GetNesting(), 0);
    EXPECT_FALSE(db->IsOpen());
    db->Close();
    EXPECT_EQ(db->GetNesting(), 0);
    // An open that fails in the engine leaves the count and the state.
    EXPECT_NE(CodeOf([&] { db->Open(Path("missing").c_str(), {}); }), 0);
    EXPECT_EQ(db->GetNesting(), 0);
    EXPECT_FALSE(db->IsOpen());
}

// A database object declaring table T with a Long N, as a host program
// declares it before any file exists.
struct Declared {
    ZKT_DataBase* mDb;
    ZKT_BaseObject* mT;
    ZKT_Long* mN;
};
Declared Declare(const std::vector<const char*>& extraTables = {}) {
    Declared d{new ZKT_DataBase, nullptr, nullptr};
    d.mT = d.mDb->NewBaseObject("T");
    d.mN = new ZKT_Long("N", 0);
    for (const char* name : extraTables) d.mDb->NewBaseObject(name);
    return d;
}

TEST_F(DataBaseTest, OpenNestsAndEveryCloseButTheLastKeepsTheObjectsBound) {
    const std::string path = Path("nested");
    Declared d = Declare();
    d.mDb->Create(path.c_str(), api_test::kApiSegmentSize, api_test::kApiStorageMode,
                  api_test::kApiLittleEndian);
    ASSERT_TRUE(d.mN->IsBound());
    d.mN->SetValue(42);
    ASSERT_EQ(d.mT->AddRecord(), 1u);
    // Open without a Close: the count is 2 and the objects are bound anew.
    d.mDb->Open(path.c_str(), {});
    EXPECT_EQ(d.mDb->GetNesting(), 2);
    const struct {
        bool mThirdOpen;   // one more Open first
        uint16_t mAfter;   // nesting after one Close
        bool mStillBound;
    } steps[] = {{true, 2, true}, {false, 1, true}, {false, 0, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mAfter);
        if (step.mThirdOpen) d.mDb->Open(path.c_str(), {});
        ASSERT_TRUE(d.mT->IsBound());
        ASSERT_TRUE(d.mT->GoToRecID(1));
        EXPECT_EQ(d.mN->GetValue(), 42);
        d.mDb->Close();
        EXPECT_EQ(d.mDb->GetNesting(), step.mAfter);
        EXPECT_EQ(d.mDb->IsOpen(), step.mStillBound);
        EXPECT_EQ(d.mT->IsBound(), step.mStillBound);
        EXPECT_EQ(d.mN->IsBound(), step.mStillBound);
    }
}

TEST_F(DataBaseTest, DestroyingADataBaseOpenedThreeTimesClosesItOnce) {
    const std::string path = Path("thrice");
    {
        Declared d = Declare();
        d.mDb->Create(path.c_str(), api_test::kApiSegmentSize, api_test::kApiStorageMode,
                      api_test::kApiLittleEndian);
        d.mDb->Close();
    }
    Declared d = Declare();
    for (int i = 0; i < 3; ++i) d.mDb->Open(path.c_str(), {});
    EXPECT_EQ(d.mDb->GetNesting(), 3);
    d.mN->SetValue(7);
    ASSERT_EQ(d.mT->AddRecord(), 1u);
    EXPECT_EQ(CodeOf([&] { delete d.mDb; }), 0);
    // The record reached the files: another database object reads it.
    Declared again = Declare();
    again.mDb->Open(path.c_str(), {});
    ASSERT_TRUE(again.mT->GoToRecID(1));
    EXPECT_EQ(again.mN->GetValue(), 7);
}

TEST_F(DataBaseTest, AFailedBindingLeavesEveryObjectUnboundAndTheNestingAsItWas) {
    const std::string path = Path("missing");
    {
        Declared d = Declare();
        d.mDb->Create(path.c_str(), api_test::kApiSegmentSize, api_test::kApiStorageMode,
                      api_test::kApiLittleEndian);
        delete d.mDb;
    }
    // Closed before: the files are closed again.
    Declared d = Declare({"Absent"});
    EXPECT_EQ(CodeOf([&] { d.mDb->Open(path.c_str(), {}); }), kErrExpectedBONotFound);
    EXPECT_EQ(d.mDb->GetNesting(), 0);
    EXPECT_FALSE(d.mDb->IsOpen());
    EXPECT_FALSE(d.mT->IsBound());
    EXPECT_FALSE(d.mN->IsBound());
    // Open before: the count goes back to 1 and the files stay open.
    Declared ok = Declare();
    ok.mDb->Open(path.c_str(), {});
    ok.mDb->NewBaseObject("Absent");
    EXPECT_EQ(CodeOf([&] { ok.mDb->Open(path.c_str(), {}); }), kErrExpectedBONotFound);
    EXPECT_EQ(ok.mDb->GetNesting(), 1);
    EXPECT_TRUE(ok.mDb->IsOpen());
    EXPECT_FALSE(ok.mT->IsBound());
    EXPECT_FALSE(ok.mN->IsBound());
    ok.mDb->Close();
    EXPECT_FALSE(ok.mDb->IsOpen());
}

int gCursorReleases = 0;
void ReleaseCursor(ZKT_Cursor*) { ++gCursorReleases; }

TEST_F(DataBaseTest, TheLastCloseAndAReopenDeleteTheLiveCursors) {
    gCursorReleases = 0;
    const std::string path = Path("cursors");
    Declared d = Declare();
    d.mDb->Create(path.c_str(), api_test::kApiSegmentSize, api_test::kApiStorageMode,
                  api_test::kApiLittleEndian);
    d.mN->SetValue(1);
    ASSERT_EQ(d.mT->AddRecord(), 1u);
    const struct {
        const char* mWhat;
        bool mReopen;  // an Open while open, else the last Close
    } cases[] = {{"reopen", true}, {"close", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mWhat);
        ZKT_Cursor* cursor = d.mDb->SqlSelect("SELECT N FROM T");
        void* word = cursor;
        cursor->SetHostLink(&word, nullptr, ReleaseCursor);
        ASSERT_EQ(d.mDb->GetCursors().size(), 1u);
        if (c.mReopen)
            d.mDb->Open(path.c_str(), {});
        else
            while (d.mDb->GetNesting() > 0) d.mDb->Close();
        EXPECT_EQ(word, nullptr);
        EXPECT_TRUE(d.mDb->GetCursors().empty());
    }
    EXPECT_EQ(gCursorReleases, 2);
}

TEST_F(DataBaseTest, DestructionDeletesALiveCursorWhateverTheNesting) {
    for (const bool failedCreate : {false, true}) {
        SCOPED_TRACE(failedCreate);
        gCursorReleases = 0;
        // A second declared T makes Create fail with 501 after the first T
        // was made: the files stay open at nesting 0.
        Declared d = failedCreate ? Declare({"t"}) : Declare();
        const std::string path = Path(failedCreate ? "cursor0" : "cursor1");
        const int32_t code = CodeOf([&] {
            d.mDb->Create(path.c_str(), api_test::kApiSegmentSize, api_test::kApiStorageMode,
                          api_test::kApiLittleEndian);
        });
        EXPECT_EQ(code, failedCreate ? kErrBaseObject : 0);
        EXPECT_EQ(d.mDb->GetNesting(), failedCreate ? 0 : 1);
        ASSERT_TRUE(d.mDb->IsOpen());
        ZKT_Cursor* cursor = d.mDb->SqlSelect("SELECT N FROM T");
        void* word = cursor;
        cursor->SetHostLink(&word, nullptr, ReleaseCursor);
        delete d.mDb;
        EXPECT_EQ(word, nullptr);
        EXPECT_EQ(gCursorReleases, 1);
    }
}

TEST_F(DataBaseTest, CloseToZeroUnbindsEveryTableObjectAndField) {
    auto [db, t, n] = MakeFilled("unbind", 1);
    db->Close();
    EXPECT_FALSE(t->IsBound());
    EXPECT_FALSE(n->IsBound());
    EXPECT_FALSE(t->GetRecIDField()->IsBound());
    EXPECT_EQ(t->GetRecordCount(), 0u);
    EXPECT_FALSE(t->FirstRecord());
    EXPECT_EQ(t->FieldByName("n"), n);
    EXPECT_EQ(db->BaseObjectByName("t"), t);
}

TEST_F(DataBaseTest, DestructionClearsTheGlobalsThatNameTheDyingObject) {
    auto* a = new ZKT_DataBase;
    auto* b = new ZKT_DataBase;
    ZKT_BaseObject* ta = a->NewBaseObject("TA");
    EXPECT_EQ(ZKT_CurrentDataBase, a);
    EXPECT_EQ(ZKT_CurrentBaseObject, ta);
    ZKT_BaseObject* tb = b->NewBaseObject("TB");
    // The dying table object is not the current one: the global stays.
    delete ta;
    EXPECT_EQ(ZKT_CurrentBaseObject, tb);
    EXPECT_EQ(a->GetBaseObjects().GetCount(), 0u);
    delete b;  // deletes tb, the current table object, too
    EXPECT_EQ(ZKT_CurrentBaseObject, nullptr);
    EXPECT_EQ(ZKT_CurrentDataBase, nullptr);
    // A new field joins no table; a new table object is refused, not built
    // on freed memory.
    ZKT_Long alone("alone", 0);
    EXPECT_EQ(alone.GetOwner(), nullptr);
    EXPECT_EQ(CodeOf([] { delete new ZKT_BaseObject("late"); }), kErrAssertionNull);
    // A database that is not the current one leaves the global alone.
    auto* c = new ZKT_DataBase;
    auto* d = new ZKT_DataBase;
    delete c;
    EXPECT_EQ(ZKT_CurrentDataBase, d);
    delete a;
}

TEST_F(DataBaseTest, DestructionNullsEveryHostWordAndReleasesEachObjectOnce) {
    gReleased.clear();
    auto [db, t, n] = MakeFilled("hosts", 0);
    int host = 0;
    void* dbWord = db;
    void* tableWord = t;
    void* fieldWord = n;
    db->SetHostLink(&dbWord, &host, ReleaseDataBase);
    t->SetHostLink(&tableWord, &host, ReleaseTable);
    n->SetHostLink(&fieldWord, &host, ReleaseField);
    EXPECT_EQ(db->GetHostObject(), &host);
    delete db;
    EXPECT_EQ(dbWord, nullptr);
    EXPECT_EQ(tableWord, nullptr);
    EXPECT_EQ(fieldWord, nullptr);
    ASSERT_EQ(gReleased.size(), 3u);
    EXPECT_EQ(gReleased[0].rfind("db ", 0), 0u);
    EXPECT_EQ(gReleased[1], "table T");
    EXPECT_EQ(gReleased[2], "field N");
    EXPECT_EQ(ZKT_OpenDataBases->GetCount(), 0u);
}

TEST_F(DataBaseTest, CloseRaisesTheFirstFlushErrorAfterTheCloseFinished) {
    auto [db, t, n] = MakeFilled("full", 50);
    int32_t code = 0;
    {
        FullDisk full;
        code = CodeOf([&] { db->Close(); });
    }
    // The lost writes are reported, and the close is complete all the same.
    EXPECT_NE(code, 0);
    EXPECT_EQ(db->GetNesting(), 0);
    EXPECT_FALSE(db->IsOpen());
    EXPECT_FALSE(t->IsBound());
    EXPECT_FALSE(n->IsBound());
}

TEST_F(DataBaseTest, DestructionLogsACloseErrorInsteadOfThrowing) {
    Filled f = MakeFilled("fullatend", 1);
    gDebugLines.clear();
    const KRN_DebugLogHook oldLog = KRN_SetDebugLogHook(KeepDebugLine);
    {
        FullDisk full;
        EXPECT_EQ(CodeOf([&] { delete f.mDb; }), 0);
    }
    KRN_SetDebugLogHook(oldLog);
    bool logged = false;
    for (const std::string& line : gDebugLines)
        logged = logged || line.find("close error") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(ZKT_OpenDataBases->GetCount(), 0u);
}

TEST_F(DataBaseTest, ShutDownDeletesEveryListedDataBaseInListOrder) {
    gReleased.clear();
    ZKT_DataBase* open = CreateDataBase("open");
    auto* closed = new ZKT_DataBase;
    void* openWord = open;
    void* closedWord = closed;
    open->SetHostLink(&openWord, nullptr, ReleaseDataBase);
    closed->SetHostLink(&closedWord, nullptr, ReleaseDataBase);
    const std::string openName = std::string("db ") + open->GetName();
    ZKT_ShutDown();
    EXPECT_EQ(ZKT_OpenDataBases, nullptr);
    EXPECT_EQ(ZKT_CurrentDataBase, nullptr);
    EXPECT_EQ(openWord, nullptr);
    EXPECT_EQ(closedWord, nullptr);
    EXPECT_EQ(gReleased, (std::vector<std::string>{openName, "db "}));
    // A new start makes a new empty list.
    ZKT_Init();
    ASSERT_NE(ZKT_OpenDataBases, nullptr);
    EXPECT_EQ(ZKT_OpenDataBases->GetCount(), 0u);
}

TEST_F(DataBaseTest, NamesAndSettingsForwardToTheEngineDataBase) {
    ZKT_DataBase* db = CreateDataBase("settings");
    ZKT_BaseObject* first = api_test::MakeBoundTable(db, "Alpha");
    ZKT_BaseObject* second = db->NewBaseObject("ALPHA");
    ZKT_BaseObject* beta = api_test::MakeBoundTable(db, "Beta");
    EXPECT_EQ(db->BaseObjectByName("alpha"), first);
    EXPECT_EQ(db->BaseObjectByName("Alph"), nullptr);
    EXPECT_EQ(db->BaseObjectByName(nullptr), nullptr);
    EXPECT_EQ(db->FindBaseObject(beta->GetEngineBaseObject()), beta);
    EXPECT_EQ(db->FindBaseObject(nullptr), nullptr);
    EXPECT_NE(db->FindBaseObject(first->GetEngineBaseObject()), second);
    EXPECT_EQ(db->GetBaseObjectCount(), 2u);

    EXPECT_EQ(db->GetSegmentSize(), api_test::kApiSegmentSize);
    EXPECT_EQ(db->GetStorageMode(), api_test::kApiStorageMode);
    EXPECT_FALSE(db->IsReadOnly());
    EXPECT_FALSE(db->IsEncrypted());
    db->SetSchemaVersion(7);
    EXPECT_EQ(db->GetSchemaVersion(), 7u);

    db->SetDateSeparator('.');
    db->SetTimeSeparator('h');
    EXPECT_EQ(db->GetDateSeparator(), '.');
    EXPECT_EQ(db->GetTimeSeparator(), 'h');
    KRN_DateTimeFormat* record = db->GetDateFormatRecord();
    ASSERT_NE(record, nullptr);
    record->mTimeSep = '-';  // changed in place
    EXPECT_EQ(db->GetTimeSeparator(), '-');
    db->SetDateFormat(kDateOrderDayMonthYear);
    EXPECT_EQ(db->GetDateFormat(), kDateOrderDayMonthYear);
    db->Flush();
}

}  // namespace
