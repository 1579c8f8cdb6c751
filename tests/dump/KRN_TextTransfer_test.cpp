// The text exporter and importer over stored tables: a table with a column
// of every stored type and hostile values (quotes, delimiters, line ends,
// empty values, zero bytes) exported and imported back is the same table,
// the documented cases aside; the lines as bytes; the readiness rules, the
// record buffer's growth, the loads and the refusals a unique field makes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dump/KRN_Exporter.h"
#include "dump/KRN_Importer.h"
#include "dump/KRN_TableRowSink.h"
#include "dump/KRN_TransferRows.h"
#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/StoredChain.h"
#include "tests/support/TransferValues.h"

namespace {

using stored_chain::Column;

using transfer_test::AsImported;
using transfer_test::Rows;
using transfer_test::SetNth;
// The one column list serves three ends in the round trip: it makes both tables, tells AsImported
// what kind each cell is, and names the column in a failure message.
const std::vector<Column>& kAllTypes = transfer_test::kTransferColumns;

// A cell of the current record: the bytes of a BLOB-family value, the
// text of any other, "<null>" for NULL.
std::string Cell(KRN_BaseField* f) {
    // A BLOB-family value of length zero comes out as "<null>", so a comparison of Rows cannot
    // tell an empty value from NULL in these columns.
    if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
        std::string bytes(blob->GetValueLength(), '\0');
        if (!bytes.empty()) blob->ReadData(bytes.data(), uint32_t(bytes.size()), 0);
        return bytes.empty() ? "<null>" : bytes;
    }
    // The caller owns the string GetString returns, and a null pointer stands for NULL. Copying by
    // length rather than up to a terminator keeps zero bytes inside a value in the comparison.
    std::unique_ptr<KRN_String> s(f->GetString(100000));
    return s ? std::string(s->CStr(), s->GetLength()) : "<null>";
}

// Walks the table with its own cursor, so the current record of t moves and whatever its fields
// held before is gone. Field numbers start at 1. An empty table gives no rows, because FirstRecord
// then returns false.
Rows ReadRows(RDL_BaseObject* t) {
    Rows rows;
    for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) {
        std::vector<std::string> row;
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            row.push_back(Cell(t->GetField(i)));
        rows.push_back(row);
    }
    return rows;
}

// Rows of a table, walked through its own fields (the cursor form's
// source in these tests).
class TableSource : public KRN_RowSource {
public:
    // The table is borrowed and must outlive the source. Each move goes through the table's own
    // cursor, so nothing else may move t while an export runs over this source.
    explicit TableSource(RDL_BaseObject* t) : mTable(t) {}
    uint16_t GetFieldCount() override { return mTable->GetFieldCount(kRDL_AllFields); }
    KRN_BaseField* GetField(uint16_t i) override { return mTable->GetField(i); }
    uint32_t GetRecordCount() override { return mTable->GetRecordCount(); }
    bool FirstRecord() override { return mTable->FirstRecord(); }
    bool NextRecord() override { return mTable->NextRecord(false); }

private:
    RDL_BaseObject* mTable;
};

// Gives each test a fresh database and the steps it is made of: Table and Fill build the data,
// Export and Import run the code under test on disk files, Disk and Write reach those files as raw
// bytes. ReadRows then turns a table back into values that can be compared.
class TextTransfer : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        // The base fixture comes first, since Path is its method and the database is created under
        // it. The global current database is set last, once Create has succeeded.
        DataFileTest::SetUp();
        mDataBase = std::make_unique<RDL_DataBase>();
        mDataBase->Create(Path("db").c_str(), stored_chain::kSegmentSize,
                          stored_chain::kOwnFilesStorageMode, 0);
        RDL_CurrentDataBase = mDataBase.get();
    }
    void TearDown() override {
        // Released before the base fixture is torn down, the reverse of the order in SetUp.
        mDataBase.reset();
        DataFileTest::TearDown();
    }
    RDL_BaseObject* Table(const char* name, const std::vector<Column>& columns,
                          RDL_BaseObject* parent = nullptr) {
        // A parent makes the new table extend it, so its field list then includes the inherited
        // fields. The table is opened here, and tests add records to it straight away.
        RDL_BaseObject* t =
            stored_chain::MakeTable(mDataBase.get(), name, parent,
                                    parent ? kRDL_ExtendsParent : kRDL_NoInheritance, columns);
        t->Open();
        return t;
    }
    // rows records of t, the n-th one filled by SetNth(n).
    static void Fill(RDL_BaseObject* t, size_t rows) {
        for (size_t n = 0; n < rows; ++n) {
            // Starts each record from blank fields, so that a value SetNth leaves unset cannot be
            // carried over from record n - 1.
            t->SetBlank();
            for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
                SetNth(t->GetField(i), n);
            // AddRecord returns the new record's number, with 0 for failure. An ASSERT leaves just
            // this function, so the calling test goes on after a failed Fill, already marked as
            // failed.
            ASSERT_NE(t->AddRecord(), 0u);
        }
    }
    // Every record of t, table form, into the file; its bytes.
    std::string Export(RDL_BaseObject* t, const std::string& file, uint8_t fd = ',',
                       uint8_t rd = '\r') {
        KRN_TextExporter exporter(t->GetRecords(), true, new KRN_FileWin(file.c_str()), true, fd,
                                  rd);
        // The order of the AddField calls is the order of the columns in the file. Import relies
        // on the same order when it is given Fields(t).
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            exporter.AddField(t->GetField(i));
        exporter.Run();
        // The file is read while the exporter still exists, so Run itself must have brought all
        // bytes to disk; nothing may be left for the destructor to write.
        return Disk(file);
    }
    static std::string Disk(const std::string& file) {
        const std::vector<uint8_t> bytes = datafile_test::ReadDisk(file);
        return std::string(bytes.begin(), bytes.end());
    }
    static void Write(const std::string& file, const std::string& text) {
        datafile_test::WriteDisk(file, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The file into t's fields in order (null entries skip a column); the
    // new record ids. A not-ready input imports nothing.
    struct Outcome {
        bool mReady = false;
        std::vector<uint32_t> mAdded;
        uint32_t mRefused = 0;
        // Stays 0 when Run returns normally, otherwise holds the code of the xKRN_Exception it
        // raised.
        int32_t mError = 0;
    };
    static Outcome Import(const std::string& file, const std::vector<KRN_BaseField*>& targets,
                          uint8_t fd = ',', uint8_t rd = '\r', KRN_RowSink* sink = nullptr) {
        Outcome out;
        KRN_TextImporter importer(new KRN_FileWin(file.c_str()), true, fd, rd);
        importer.SetRowSink(sink);
        // Prepare must come before IsReady, which gives its verdict on the input. Fields are added
        // after that, and a not-ready input returns early with no ids, no refusals and no error.
        importer.Prepare();
        out.mReady = importer.IsReady();
        if (!out.mReady) return out;
        for (KRN_BaseField* f : targets) importer.AddField(f);
        KRN_ArraySet added(1000);
        importer.SetAuxiliary(&added, false);
        // The exception is turned into a code so that a test can look at a partly done import.
        // Other exception types pass through and fail the test.
        try {
            importer.Run();
        } catch (const xKRN_Exception& e) {
            out.mError = e.GetCode();
        }
        // Read after the catch on purpose: an import that ended in an error still reports the
        // records it had added and the count it refused. The set is numbered from 1.
        for (uint32_t i = 1; i <= added.GetCount(); ++i) out.mAdded.push_back(added.Get(i));
        out.mRefused = importer.GetRefusedCount();
        return out;
    }
    static std::vector<KRN_BaseField*> Fields(RDL_BaseObject* t) {
        std::vector<KRN_BaseField*> out;
        // For a table with a parent this list holds the inherited fields too, so an input line
        // must carry their columns as well.
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            out.push_back(t->GetField(i));
        return out;
    }

    std::unique_ptr<RDL_DataBase> mDataBase;
};

// --- the round trip ------------------------------------------------------------------

TEST_F(TextTransfer, EveryTypeWithHostileValuesComesBackThroughTheComma) {
    RDL_BaseObject* from = Table("From", kAllTypes);
    Fill(from, 60);
    const Rows rows = ReadRows(from);
    for (const uint8_t rd : {uint8_t('\r'), uint8_t('\n')}) {
        SCOPED_TRACE(rd == '\r' ? "CR" : "LF");
        // Each record delimiter gets its own target table and file, so the second round cannot
        // pass on rows left by the first.
        RDL_BaseObject* to = Table(rd == '\r' ? "ToCR" : "ToLF", kAllTypes);
        const std::string file = Path(rd == '\r' ? "cr.csv" : "lf.csv");
        Export(from, file, ',', rd);
        const Outcome got = Import(file, Fields(to), ',', rd);
        ASSERT_TRUE(got.mReady);
        EXPECT_EQ(got.mError, 0);
        EXPECT_EQ(got.mAdded.size(), rows.size());
        const Rows back = ReadRows(to);
        ASSERT_EQ(back.size(), rows.size());
        // The target is compared with AsImported(rows), not with the rows themselves, because some
        // values are documented to come back changed.
        const Rows expected = AsImported(rows, kAllTypes);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < kAllTypes.size(); ++c)
                EXPECT_EQ(back[r][c], expected[r][c]) << "row " << r << " " << kAllTypes[c].mName;
        // The indexes were dropped for the load and serve searches again.
        for (KRN_BaseField* f : {from->GetField(7), to->GetField(7)}) f->SetString("42");
        // FindValue searches for the value just set in the field and hands over the set it
        // returns. The source table supplies the expected count, so the test needs no knowledge of
        // how often 42 occurs in the column.
        std::unique_ptr<KRN_BitSet> want(from->GetField(7)->FindValue(nullptr));
        std::unique_ptr<KRN_BitSet> found(to->GetField(7)->FindValue(nullptr));
        ASSERT_TRUE(want && found);
        EXPECT_EQ(found->GetCount(), want->GetCount());
        // Without this check two empty results would agree and the comparison above would prove
        // nothing.
        EXPECT_GT(found->GetCount(), 0u);
    }
}

// No AddField is called for the cursor form: the columns come from the source's own field list.
// Both forms walk the same table, so their files must match byte for byte.
TEST_F(TextTransfer, TheCursorFormWritesWhatTheTableFormWrites) {
    RDL_BaseObject* t = Table("T", kAllTypes);
    Fill(t, 25);
    const std::string table = Export(t, Path("table.csv"));
    TableSource source(t);
    {
        KRN_TextExporter exporter(&source, new KRN_FileWin(Path("cursor.csv").c_str()), true, ',',
                                  '\r');
        exporter.Run();
    }
    EXPECT_EQ(Disk(Path("cursor.csv")), table);
}

TEST_F(TextTransfer, OtherDelimitersEscapeNothing) {
    RDL_BaseObject* t =
        Table("T", {{"n", kFieldTypeLong, 0}, {"s", kFieldTypeString, kFieldNullable, 20}});
    const std::pair<const char*, const char*> rows[] = {
        {"1", "say \"hi\""}, {"2", nullptr}, {"-3", "a;b"}};
    for (const auto& [n, s] : rows) {
        t->SetBlank();
        t->GetField(1)->SetString(n);
        // A null entry leaves the string field as SetBlank set it, which is how the second row
        // gets its NULL.
        if (s) t->GetField(2)->SetString(s);
        t->AddRecord();
    }
    // With ';' a NULL is just nothing between the delimiters, and the value a;b is written so that
    // it looks like two fields.
    EXPECT_EQ(Export(t, Path("semi.txt"), ';', '\r'), "1;say \"hi\"\r2;\r-3;a;b\r");
    // With ',' numbers are quoted like text, each inner quote is doubled, and NULL becomes a pair
    // of quotes. So say "hi" ends in three quotes: two for its last quote and one that closes the
    // value.
    EXPECT_EQ(Export(t, Path("comma.csv"), ',', '\n'),
              "\"1\",\"say \"\"hi\"\"\"\n\"2\",\"\"\n\"-3\",\"a;b\"\n");
    // Read back with ';': the delimiter inside a value splits it.
    RDL_BaseObject* u =
        Table("U", {{"n", kFieldTypeLong, 0}, {"s", kFieldTypeString, kFieldNullable, 20}});
    const Outcome got = Import(Path("semi.txt"), Fields(u), ';', '\r');
    ASSERT_TRUE(got.mReady);
    // The last line, -3;a;b, reads as three fields for two targets: s gets "a", and the third
    // field, "b", has no target and is dropped.
    EXPECT_EQ(ReadRows(u), (Rows{{"1", "say \"hi\""}, {"2", "<null>"}, {"-3", "a"}}));
}

// --- the exporter's edges ------------------------------------------------------------

TEST_F(TextTransfer, NothingToWriteLeavesAnEmptyFileInPlaceOfTheOldOne) {
    RDL_BaseObject* t = Table("T", {{"n", kFieldTypeLong, 0}});
    const std::string file = Path("out.csv");
    Write(file, "old contents\r");
    EXPECT_EQ(Export(t, file), "");  // a table without records
    // The second half tests the other way to have nothing to write: the table now has records but
    // the exporter gets no field. The old contents are written again first, since the export above
    // has just emptied the file.
    Fill(t, 3);
    Write(file, "old contents\r");
    KRN_TextExporter none(t->GetRecords(), true, new KRN_FileWin(file.c_str()), true, ',', '\r');
    none.Run();  // no field added
    EXPECT_EQ(Disk(file), "");
    // Having nothing to do counts as a normal end of the task, not as an error.
    EXPECT_EQ(none.GetState(), kKRN_TaskEnded);
}

TEST_F(TextTransfer, LinesLongerThanTheLineBufferAreWrittenWhole) {
    RDL_BaseObject* t = Table("T", {{"a", kFieldTypeText, 0}, {"b", kFieldTypeText, 0}});
    // Three times the buffer size, so the value cannot fit the line buffer even after one refill.
    const std::string big(3 * kKRN_ExportLineBufferSize, 'x');
    t->SetBlank();
    static_cast<BF_BLOB*>(t->GetField(1))->WriteData(big.data(), uint32_t(big.size()), 0);
    // A lone quote follows the long value to show that quoting still works after the buffer has
    // overflowed. It is written as four quotes: one opening, two for the quote itself, one
    // closing.
    static_cast<BF_BLOB*>(t->GetField(2))->WriteData("\"", 1, 0);
    t->AddRecord();
    EXPECT_EQ(Export(t, Path("big.csv")), "\"" + big + "\",\"\"\"\"\r");
}

// A failing source ends the export with its error; the source files get
// their budget and read window back.
TEST_F(TextTransfer, AFailureEndsTheExportAndGivesTheSharesBack) {
    RDL_BaseObject* t = Table("T", {{"n", kFieldTypeLong, 0}, {"s", kFieldTypeString, 0, 20}});
    Fill(t, 5);
    class Failing : public TableSource {
    public:
        using TableSource::TableSource;
        bool NextRecord() override {
            // FirstRecord gives record 1, the first move gives record 2, and the second move
            // throws. The failure thus comes in the middle of the run, with records already handed
            // out.
            if (++mMoves == 2) throw xKRN_Exception(kErrCantBeUpdated);
            return TableSource::NextRecord();
        }
        int mMoves = 0;
    } source(t);
    KRN_File* data = t->GetField(2)->GetDescriptor()->mDataFile;
    uint64_t start = 0, end = 0;
    uint32_t before = 0, budget = 0;
    // The budget is noted before the exporter exists, as the value it must return to.
    data->GetCacheLimits(start, end, before);
    {
        KRN_TextExporter exporter(&source, new KRN_FileWin(Path("out.csv").c_str()), true, ',',
                                  '\r');
        // The source's error must come out of Run with its own code, neither swallowed nor
        // replaced.
        EXPECT_EQ(datafile_test::CodeOf([&] { exporter.Run(); }), kErrCantBeUpdated);
    }
    // Asked again after the exporter is destroyed. The window must be back at 0 to 0 and the
    // budget at the value noted before.
    data->GetCacheLimits(start, end, budget);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(budget, before);
}

// --- the importer's edges ------------------------------------------------------------

TEST_F(TextTransfer, ReadinessAndTheShapeOfRecords) {
    struct Case {
        // Also used as the table's name, so it must differ from case to case within the one
        // database.
        const char* name;
        std::string text;
        // When this is false the expected rows are empty, since Import stops before adding a
        // record.
        bool ready;
        Rows rows;
    };
    const Case cases[] = {
        {"empty input", "", true, {}},
        {"one line without its delimiter", "\"1\",\"a\"", false, {}},
        {"a last line without its delimiter",
         "\"1\",\"a\"\r\"2\",\"b\"",
         true,
         {{"1", "a"}, {"2", "b"}}},
        {"CR LF line ends", "\"1\",\"a\"\r\n\"2\",\"b\"\r\n", true, {{"1", "a"}, {"2", "b"}}},
        {"fewer columns", "\"1\"\r\"2\",\"b\"\r", true, {{"1", "<null>"}, {"2", "b"}}},
        {"more columns", "\"1\",\"a\",\"x\"\r", true, {{"1", "a"}}},
        {"NULL and empty", "\"\",\"\"\r,\r", true, {{"<null>", "<null>"}, {"<null>", "<null>"}}},
        {"a value over lines",
         "\"1\",\"a\r\nb\"\r\"2\",\"c\"\r",
         true,
         {{"1", "a\r\nb"}, {"2", "c"}}},
        // Written by the earlier rule: a first quote and the byte after a
        // doubled quote left single.
        {"the earlier rule's quotes",
         "\"1\",\"\"lead\"\r\"2\",\"a\"\"b\"\r\"3\",\"\"\"\"x\"\r",
         true,
         {{"1", "\"lead"}, {"2", "a\"b"}, {"3", "\"\"x"}}},
        {"a vertical tab", "\"1\",\"v\vt\"\r", true, {{"1", "v\rt"}}},
        // ... and runs on to the next quote and delimiter, its lone quote gone.
        {"an unquoted last value joins the next line",
         "\"1\",a\r\"2\",\"b\"\r",
         true,
         {{"1", "a\r2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // n is nullable so that an empty or absent first column can be stored as NULL. An empty s
        // shows as "<null>" because Cell reads an empty text that way.
        RDL_BaseObject* t =
            Table(c.name, {{"n", kFieldTypeLong, kFieldNullable}, {"s", kFieldTypeText, 0}});
        const std::string file = Path("in.csv");
        Write(file, c.text);
        const Outcome got = Import(file, Fields(t));
        EXPECT_EQ(got.mReady, c.ready);
        // In the last case the field that starts at a runs up to the quote after 2, which a comma
        // follows. "b" is then a third column without a target, so two lines make one record.
        EXPECT_EQ(ReadRows(t), c.rows);
    }
}

TEST_F(TextTransfer, LongRecordsAndValuesCutToTheirField) {
    // A field of 5 takes the first five characters of "abcdefgh" and the import goes on without an
    // error; the text beside it is not cut.
    RDL_BaseObject* t = Table("T", {{"s", kFieldTypeString, 0, 5}, {"x", kFieldTypeText, 0}});
    const std::string longText(3 * kKRN_ImportRecordBufferSize + 17, 'y');
    Write(Path("in.csv"), "\"abcdefgh\",\"" + longText + "\"\r\"ab\",\"z\"\r");
    const Outcome got = Import(Path("in.csv"), Fields(t));
    ASSERT_TRUE(got.mReady);
    EXPECT_EQ(ReadRows(t), (Rows{{"abcde", longText}, {"ab", "z"}}));
    // The buffer doubles, but never past what the input holds.
    for (const std::string& text : {std::string("\"1\",\"a\"\r"), "\"" + longText + "\"\r"}) {
        Write(Path("bound.csv"), text);
        KRN_TextImporter importer(new KRN_FileWin(Path("bound.csv").c_str()), true, ',', '\r');
        importer.Prepare();
        EXPECT_TRUE(importer.IsReady());
        // Checked after Prepare alone. The short text is 8 bytes long, so its buffer may be at
        // most 10; the long one lets the buffer grow, but again by no more than 2 bytes past the
        // input.
        EXPECT_LE(importer.GetRecordBufferSize(), text.size() + 2);
    }
}

// A value its field cannot read ends the import after the records before
// it are in; the target files get their block size back.
TEST_F(TextTransfer, AValueThatCannotBeReadEndsTheImport) {
    RDL_BaseObject* t = Table("T", {{"n", kFieldTypeLong, 0}, {"b", kFieldTypeBLOB, 0}});
    // A BLOB column is read as hex, so 41 42 becomes the bytes AB. The second line cannot be read
    // that way, and the third is valid but must not be reached.
    Write(Path("in.csv"), "\"1\",\"41 42\"\r\"2\",\"not hex\"\r\"3\",\"43\"\r");
    const Outcome got = Import(Path("in.csv"), Fields(t));
    EXPECT_EQ(got.mError, kErrField);
    EXPECT_EQ(got.mAdded, (std::vector<uint32_t>{1}));
    EXPECT_EQ(ReadRows(t), (Rows{{"1", "AB"}}));
    for (uint16_t i = 1; i <= 2; ++i)
        EXPECT_EQ(t->GetField(i)->GetDescriptor()->mDataFile->GetBlockSize(), kNoBlockSizeBound);
}

TEST_F(TextTransfer, SkippedColumnsAndTheAttachedSet) {
    RDL_BaseObject* t = Table("T", {{"a", kFieldTypeLong, 0}, {"b", kFieldTypeLong, 0}});
    // The skipped column holds a comma inside quotes in one line and is empty in the other. It
    // must still be parsed as one column, or the value for b would come from the wrong place.
    Write(Path("in.csv"), "\"1\",\"skip, me\",\"10\"\r\"2\",\"\",\"20\"\r");
    const Outcome got = Import(Path("in.csv"), {t->GetField(1), nullptr, t->GetField(2)});
    EXPECT_EQ(got.mAdded, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ReadRows(t), (Rows{{"1", "10"}, {"2", "20"}}));
}

TEST_F(TextTransfer, DuplicatesOfAUniqueFieldAreCountedAndRaisedAfterTheRun) {
    // The same text goes through both ways of loading. An empty table gives the bulk load, while a
    // table with 5000 records gives the load record by record.
    for (const bool bulk : {true, false}) {
        SCOPED_TRACE(bulk ? "bulk load" : "record by record");
        RDL_BaseObject* t =
            Table(bulk ? "Bulk" : "Each", {{"k", kFieldTypeLong, kFieldIndexed | kFieldUnique},
                                           {"s", kFieldTypeString, kFieldIndexed, 10}});
        if (!bulk) {
            // Records enough that a small text is no bulk load: its length
            // at most a tenth of the record file's.
            for (int n = 100; n < 5100; ++n) {
                t->SetBlank();
                t->GetField(1)->SetString(std::to_string(n).c_str());
                t->AddRecord();
            }
        }
        // The third line repeats key 1 from the file itself. Key 100 is a duplicate just in the
        // filled table, whose keys run from 100 to 5099.
        Write(Path("in.csv"),
              "\"1\",\"a\"\r\"2\",\"b\"\r\"1\",\"c\"\r\"100\",\"d\"\r\"3\",\"e\"\r");
        // Kept outside Import so that GetLoad can be asked after the importer is gone.
        KRN_TableRowSink sink(t->GetOwnTable());
        const Outcome got = Import(Path("in.csv"), Fields(t), ',', '\r', &sink);
        EXPECT_EQ(sink.GetLoad(), bulk ? KRN_TableRowSink::Load::UniqueIndexes
                                       : KRN_TableRowSink::Load::RecordByRecord);
        EXPECT_EQ(got.mError, kErrFieldIsUnique);
        // The bulk load refuses the second 1 and adds 4 of the 5 records. Record by record, 100 is
        // refused as well, which leaves 3.
        EXPECT_EQ(got.mRefused, bulk ? 1u : 2u);
        EXPECT_EQ(got.mAdded.size(), bulk ? 4u : 3u);
        // The records after a refused one are in, and found through the indexes.
        t->GetField(2)->SetString("e");
        std::unique_ptr<KRN_BitSet> e(t->GetField(2)->FindValue(nullptr));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetCount(), 1u);
        t->GetField(1)->SetString("1");
        std::unique_ptr<KRN_BitSet> one(t->GetField(1)->FindValue(nullptr));
        ASSERT_TRUE(one);
        // One hit for key 1 shows that the refused record left no second entry behind in the
        // unique index.
        EXPECT_EQ(one->GetCount(), 1u);
    }
}

TEST_F(TextTransfer, AnInheritedTableGetsItsParentRecordsToo) {
    RDL_BaseObject* a =
        Table("A", {{"a_k", kFieldTypeLong, kFieldIndexed}, {"a_s", kFieldTypeString, 0, 10}});
    // B extends A, so a line for B has three columns: a_k, a_s and then b_n.
    RDL_BaseObject* b = Table("B", {{"b_n", kFieldTypeLong, 0}}, a);
    Write(Path("in.csv"), "\"1\",\"one\",\"10\"\r\"2\",\"two\",\"20\"\r");
    // B's fields: the inherited ones first.
    const Outcome got = Import(Path("in.csv"), Fields(b));
    EXPECT_EQ(got.mError, 0);
    EXPECT_EQ(ReadRows(b), (Rows{{"1", "one", "10"}, {"2", "two", "20"}}));
    // The parent shows a record of its own for each imported line, holding just its two fields.
    EXPECT_EQ(ReadRows(a), (Rows{{"1", "one"}, {"2", "two"}}));
}

}  // namespace
