// The sum each structure item's Value carries: its stored form in both byte
// orders, damaged texts and sums refused at the open and named by Diagnose,
// and a store written without sums that opens, reads and writes as before.
#include "tables/RDL_ItemChecksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fields/BF_TEXT.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_VarCharFile.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SysItem.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/StoredChain.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using datafile_test::CodeOf;

Bytes Of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(ItemTextSum, GivesTheFoldedCrc32AndChangesWithEveryFlip) {
    const Bytes check = Of("123456789");
    EXPECT_EQ(RDL_ItemTextSum(check.data(), uint32_t(check.size())), 0x433D23u);
    EXPECT_EQ(RDL_ItemTextSum(nullptr, 0), 0xB704CEu);
    // Every single-bit and single-byte change of a flag text and a name.
    for (const std::string& text : {std::string("272"), std::string("c_note_with_a_longer_name")}) {
        Bytes t = Of(text);
        const uint32_t sum = RDL_ItemTextSum(t.data(), uint32_t(t.size()));
        for (size_t at = 0; at < t.size(); ++at)
            for (uint32_t x = 1; x < 256; ++x) {
                t[at] ^= uint8_t(x);
                EXPECT_NE(RDL_ItemTextSum(t.data(), uint32_t(t.size())), sum) << at << " ^ " << x;
                t[at] ^= uint8_t(x);
            }
    }
}

class ItemChecksum : public datafile_test::DataFileTest,
                     public ::testing::WithParamInterface<rdl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
        mBase = Path("sums");
    }
    void TearDown() override {
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }
    static RDL_SysItem& Store(RDL_DataBase& db) {
        return *static_cast<RDL_SysItem*>(db.GetStructureStore());
    }
    static KRN_VarCharFile& Pages(RDL_DataBase& db) {
        return *Store(db).GetValueField()->GetPageFile();
    }
    static std::vector<uint32_t> LiveItems(RDL_DataBase& db) {
        std::vector<uint32_t> live;
        KRN_Table* own = Store(db).GetOwnTable();
        for (uint32_t r = 1; r <= own->GetPhysicalCount(); ++r)
            if (own->IsLive(r)) live.push_back(r);
        return live;
    }
    static Bytes Raw(RDL_DataBase& db, uint32_t item) {
        Bytes raw(kItemStoredMaxLength + 1);
        raw.resize(Pages(db).ReadValue(item, raw.data(), kItemStoredMaxLength));
        return raw;
    }
    static void WriteRaw(RDL_DataBase& db, uint32_t item, const Bytes& raw) {
        Pages(db).WriteValue(item, raw.data(), uint32_t(raw.size()));
    }
    // The stored form of an ASCII text.
    Bytes Summed(const std::string& text) const {
        Bytes out = Of(text);
        const uint32_t sum = RDL_ItemTextSum(out.data(), uint32_t(out.size()));
        const bool big = GetParam().mOrder == rdl_test::kBigEndian;
        out.push_back(0);
        out.push_back(uint8_t(big ? sum >> 16 : sum));
        out.push_back(uint8_t(sum >> 8));
        out.push_back(uint8_t(big ? sum : sum >> 16));
        return out;
    }
    // The chain and a table with a name of high characters, records in
    // both, saved and closed.
    void MakeSound() {
        RDL_DataBase db;
        db.Create(mBase.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode,
                  GetParam().mOrder);
        const stored_chain::Tables t = stored_chain::MakeTables(&db);
        RDL_BaseObject* high =
            stored_chain::MakeTable(&db, "T\xC3\xA4gliche", nullptr, kRDL_NoInheritance,
                                    {{"s\xC3\xBC\xC3\x9F", kFieldTypeLong, kFieldIndexed, 0}});
        high->Open();
        for (int n = 1; n <= 6; ++n) {
            RDL_BaseObject* into = n % 2 ? t.c : high;
            stored_chain::Fill(into, n);
            into->AddRecord();
        }
        db.SaveStructure();
        db.Close();
        mSound = Describe();
    }
    std::vector<std::string> Describe() {
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        std::vector<std::string> d = stored_chain::Describe(db);
        db.Close();
        return d;
    }
    int32_t OpenCode() {
        return CodeOf([&] {
            RDL_DataBase db;
            db.Open(mBase.c_str(), nullptr);
            db.Close();
        });
    }
    std::string DescriptionPath() const { return stored_chain::FilePaths(mBase)[0]; }

    std::string mBase;
    std::vector<std::string> mSound;
};

TEST_P(ItemChecksum, EachValueIsItsTextThenAZeroAndItsSumInTheFileOrder) {
    MakeSound();
    RDL_DataBase db;
    db.Open(mBase.c_str(), nullptr);
    const std::vector<uint32_t> live = LiveItems(db);
    ASSERT_GT(live.size(), 40u);
    for (const uint32_t item : live) {
        SCOPED_TRACE(item);
        const std::string text = Store(db).GetValue(item).CStr();
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const Bytes raw = Raw(db, item);
        ASSERT_EQ(raw.size(), text.size() + kItemSumSize);
        // Characters of 0x80 and above take the file's form; the sum is the
        // host form's.
        if (ascii) {
            EXPECT_EQ(raw, Summed(text));
        }
    }
    // The high-character names came back whole.
    EXPECT_NE(db.GetBaseObject("T\xC3\xA4gliche"), nullptr);
    KRN_String report;
    EXPECT_TRUE(db.Diagnose(report, true)) << report.CStr();
    db.Close();
}

TEST_P(ItemChecksum, TheLongestTextKeepsItsSumWithinThePageLimit) {
    MakeSound();
    const std::string long600(600, 'x');
    uint32_t item = 0;
    {
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        RDL_BaseObject* a = db.GetBaseObject("A");
        item = Store(db).SetValue(a->GetSystemItem(), kPropBaseObjectName, long600.c_str());
        ASSERT_NE(item, 0u);
        EXPECT_EQ(Raw(db, item), Summed(long600.substr(0, kItemTextMaxLength)));
        // Put back, so that the table keeps its name.
        Store(db).SetValue(a->GetSystemItem(), kPropBaseObjectName, "A");
        db.Close();
    }
    EXPECT_EQ(OpenCode(), 0);
    EXPECT_EQ(Describe(), mSound);
}

// Damage on the disk to one item's stored value: a text byte, a sum byte,
// the sum cut off, a zero byte inside the text, a whole other text with
// its own sum. Each item of the chosen ones, in turn.
TEST_P(ItemChecksum, ADamagedValueRefusesTheOpen) {
    MakeSound();
    const Bytes sound = datafile_test::ReadDisk(DescriptionPath());
    struct Damage {
        const char* name;
        std::function<Bytes(Bytes)> apply;  // same length as given
    };
    const Damage damages[] = {
        {"text byte", [](Bytes b) { b[0] ^= 0x02; return b; }},
        {"sum byte", [](Bytes b) { b[b.size() - 2] ^= 0x40; return b; }},
        {"zero in the text", [](Bytes b) { b[0] = 0; return b; }},
        {"zero byte kept, sum of another text",
         [](Bytes b) {
             b[b.size() - 1] ^= 0x01;
             b[0] ^= 0x01;
             return b;
         }},
    };
    // Items found by their stored bytes in the description file: the
    // table names, a field name, a flag word.
    for (const std::string text : {"A", "B", "c_note"}) {
        const Bytes stored = Summed(text);
        const auto at = std::search(sound.begin(), sound.end(), stored.begin(), stored.end());
        ASSERT_NE(at, sound.end()) << text;
        for (const Damage& d : damages) {
            SCOPED_TRACE(text + ": " + d.name);
            Bytes image = sound;
            const Bytes damaged = d.apply(stored);
            std::copy(damaged.begin(), damaged.end(), image.begin() + (at - sound.begin()));
            datafile_test::WriteDisk(DescriptionPath(), image);
            EXPECT_EQ(OpenCode(), kErrCantReadDomain);
            // A refused open changes nothing.
            EXPECT_EQ(datafile_test::ReadDisk(DescriptionPath()), image);
        }
    }
    datafile_test::WriteDisk(DescriptionPath(), sound);
    EXPECT_EQ(Describe(), mSound);
}

// An open database's Diagnose reads every item: a failing sum and a value
// without one are named by their items.
TEST_P(ItemChecksum, DiagnoseNamesEachItemWhoseValueFails) {
    MakeSound();
    RDL_DataBase db;
    db.Open(mBase.c_str(), nullptr);
    const std::vector<uint32_t> live = LiveItems(db);
    const uint32_t failing = live[live.size() / 2];
    const uint32_t plain = live.back();
    Bytes raw = Raw(db, failing);
    raw[raw.size() - 1] ^= 0x10;
    WriteRaw(db, failing, raw);
    raw = Raw(db, plain);
    raw.resize(raw.size() - kItemSumSize);
    WriteRaw(db, plain, raw);
    KRN_String report;
    EXPECT_FALSE(db.Diagnose(report, true));
    const std::string text = report.CStr();
    EXPECT_NE(text.find("(!) Structure item " + std::to_string(failing) +
                        ": its text fails its checksum\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(!) Structure item " + std::to_string(plain) +
                        ": its text carries no checksum\n"),
              std::string::npos)
        << text;
    KRN_String quiet;
    EXPECT_FALSE(db.Diagnose(quiet, false));
    // The item's own read refuses too.
    EXPECT_EQ(CodeOf([&] { (void)Store(db).GetValue(failing); }), kErrCantReadDomain);
    EXPECT_EQ(CodeOf([&] { (void)Store(db).GetValue(plain); }), kErrCantReadDomain);
}

// A long text carries the same sum behind a zero byte (low byte first,
// through the Text field's character form): read back whole, refused by its
// read and named by Diagnose when the sum fails, none for a NULL text.
TEST_P(ItemChecksum, ALongTextCarriesItsSum) {
    MakeSound();
    RDL_DataBase db;
    db.Open(mBase.c_str(), nullptr);
    RDL_SysItem& store = Store(db);
    const uint32_t proc = store.AddItem(db.GetDataBaseItem(), -9);
    const std::string text = "a long text \xC3\xA9 " + std::string(3000, 'q');
    const uint32_t item = store.SetTextValue(proc, -901, text.c_str());
    ASSERT_NE(item, 0u);
    EXPECT_EQ(store.GetTextValue(item).CStr(), text);
    BF_TEXT* column = store.GetTextValueField();
    ASSERT_TRUE(store.GetOwnTable()->GoToRecord(item));
    Bytes stored = column->ReadWholeValue();
    Bytes want = Of(text);
    const uint32_t sum = RDL_ItemTextSum(want.data(), uint32_t(want.size()));
    want.insert(want.end(), {0, uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16)});
    EXPECT_EQ(stored, want);
    // No text, no sum.
    const uint32_t none = store.SetTextValue(proc, -901, nullptr);
    EXPECT_EQ(none, item);
    EXPECT_EQ(store.GetTextValue(item).CStr(), std::string());
    KRN_String report;
    EXPECT_TRUE(db.Diagnose(report, true)) << report.CStr();
    // The text's first byte changed, the sum kept.
    stored[0] ^= 0x01;
    ASSERT_TRUE(store.GetOwnTable()->GoToRecord(item));
    column->WriteData(stored.data(), uint32_t(stored.size()), 0);
    store.UpdateRecord();
    EXPECT_EQ(CodeOf([&] { (void)store.GetTextValue(item); }), kErrCantReadDomain);
    KRN_String damaged;
    EXPECT_FALSE(db.Diagnose(damaged, true));
    EXPECT_NE(std::string(damaged.CStr())
                  .find("(!) Structure item " + std::to_string(item) +
                        ": its long text fails its checksum\n"),
              std::string::npos)
        << damaged.CStr();
}

// A store written before the sum (every value plain): it opens with the
// same structure, takes new items and changes plain, and stays so.
TEST_P(ItemChecksum, AStoreWithoutSumsOpensAndStaysWithout) {
    MakeSound();
    {
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        for (const uint32_t item : LiveItems(db)) {
            Bytes raw = Raw(db, item);
            ASSERT_GE(raw.size(), kItemSumSize);
            raw.resize(raw.size() - kItemSumSize);
            WriteRaw(db, item, raw);
        }
        Store(db).GetValueField()->ForgetForm();
        db.Close();
    }
    EXPECT_EQ(Describe(), mSound);
    {
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        RDL_BaseObject* d = stored_chain::MakeTable(&db, "D", nullptr, kRDL_NoInheritance,
                                                    stored_chain::kColumnsC);
        d->Open();
        db.GetBaseObject("A")->SetName("A2");
        db.SaveStructure();
        db.Close();
    }
    RDL_DataBase db;
    db.Open(mBase.c_str(), nullptr);
    EXPECT_NE(db.GetBaseObject("D"), nullptr);
    EXPECT_NE(db.GetBaseObject("A2"), nullptr);
    for (const uint32_t item : LiveItems(db)) {
        const Bytes raw = Raw(db, item);
        EXPECT_EQ(std::find(raw.begin(), raw.end(), 0), raw.end()) << item;
    }
    KRN_String report;
    EXPECT_TRUE(db.Diagnose(report, true)) << report.CStr();
    db.Close();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ItemChecksum, ::testing::ValuesIn(rdl_test::kByteOrderCases),
                         [](const auto& info) {
                             return std::string(info.param.mOrder == rdl_test::kBigEndian
                                                    ? "Big"
                                                    : "Little");
                         });

}  // namespace
