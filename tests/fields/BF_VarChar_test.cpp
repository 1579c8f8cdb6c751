// The VarChar field's own share: values in pages of their own in both byte
// orders (empty, NULL, exactly the maximum, cut above it, high bytes), the
// character conversion in the stored pages, the NULL bit of a record, a
// deleted record's value, the page size from the maximum length, record
// counts and the empty-table diagnosis. Keys and searches are the String
// field's and are checked with it (BF_STRING_test.cpp).
#include "fields/BF_VarChar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_VarCharFile.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using Text = std::optional<std::string>;  // nullopt: NULL

class VarCharTest : public field_test::FieldTableTest, public testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        KRN_InitLanguages();
        MakeDataBase(GetParam());
    }
    void TearDown() override {
        FieldTableTest::TearDown();
        KRN_ShutDownLanguages();
    }
    BF_VarChar* AttachVarChar(uint16_t maxLength, KRN_FieldFlags flags = kFieldNullable) {
        return Attach(new BF_VarChar("v", maxLength, flags));
    }
    uint32_t Add(BF_VarChar* f, const Text& v) {
        if (v)
            f->AssignText(v->c_str());
        else
            f->SetBlank();
        return field_test::AddRecordWithKeys(*mTable);
    }
    static bool Contains(const std::vector<uint8_t>& bytes, const std::string& part) {
        return std::string(bytes.begin(), bytes.end()).find(part) != std::string::npos;
    }
};

TEST_P(VarCharTest, ValuesComeBackAfterAReopen) {
    constexpr uint16_t kMax = 40;
    BF_VarChar* f = AttachVarChar(kMax);
    OpenTable();
    EXPECT_EQ(f->GetType(), kFieldTypeVarChar);
    struct Case {
        const char* mName;
        Text mValue;
        Text mStored;
    };
    const std::string exact(kMax, 'q');
    const Case cases[] = {
        {"empty", std::string(), std::string()},
        {"null", std::nullopt, std::nullopt},
        {"short", std::string("abc"), std::string("abc")},
        {"exactly the maximum", exact, exact},
        {"over the maximum", exact + "rest", exact},
        {"high bytes", std::string("\x80\xE4\xFF z"), std::string("\x80\xE4\xFF z")},
        // A text ends at its first zero byte.
        {"embedded zero", std::string("ab\0cd", 5), std::string("ab")},
    };
    std::vector<uint32_t> recIDs;
    for (const Case& c : cases) recIDs.push_back(Add(f, c.mValue));
    ReopenDataBase();
    f = AttachVarChar(kMax);
    OpenTable();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.mName);
        const uint32_t n = f->ReadValue(recIDs[i], nullptr);
        EXPECT_EQ(f->IsNull(), !c.mStored);
        const std::string stored = c.mStored.value_or("");
        EXPECT_EQ(n, c.mStored ? stored.size() : 0u);
        EXPECT_EQ(std::string(f->GetText()), stored);
        // ReadString: at most its maximum, then a terminator.
        char partial[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        const uint32_t m = f->ReadString(recIDs[i], partial, 4);
        EXPECT_EQ(std::string(partial, m), stored.substr(0, 4));
        EXPECT_EQ(partial[m], '\0');
    }
}

// High bytes go to the pages through the character conversion in a file of
// the other byte order and as they are in the host's.
TEST_P(VarCharTest, StoredPagesHoldTheFileOrdersBytes) {
    BF_VarChar* f = AttachVarChar(20);
    OpenTable();
    const std::string text = "\xE4\xF6\xFC\x80!";
    Add(f, text);
    mTable->Flush();
    std::string onDisk = text;
    if (f->GetPageFile()->SwapBytes()) {
        auto* b = reinterpret_cast<uint8_t*>(onDisk.data());
        KRN_ConvertCharsOut(b, b, uint32_t(onDisk.size()));
        ASSERT_NE(onDisk, text);
    }
    // Through a plain file on the same id: the page file's cached pages may
    // be in host form.
    KRN_EmbededFile plain(f->GetPageFile()->GetHost(), f->GetPageFile()->GetID());
    const std::vector<uint8_t> bytes = FileBytes(&plain);
    EXPECT_TRUE(Contains(bytes, onDisk));
    if (onDisk != text) {
        EXPECT_FALSE(Contains(bytes, text));
    }
}

// Record r's NULL state is bit r - 1 of the NULL file, least significant
// first.
TEST_P(VarCharTest, TheNullBitOfRecordRIsBitRMinusOne) {
    BF_VarChar* f = AttachVarChar(10);
    OpenTable();
    for (uint32_t r = 1; r <= 10; ++r) Add(f, r == 3 || r == 9 ? Text() : Text("x"));
    const std::vector<uint8_t> bits = FileBytes(f->GetDescriptor()->mNullFile);
    ASSERT_EQ(bits.size(), 2u);
    EXPECT_EQ(bits[0], 0x04);
    EXPECT_EQ(bits[1], 0x01);
    EXPECT_EQ(field_test::Members(f->FindNulls()), (std::vector<uint32_t>{3, 9}));
}

TEST_P(VarCharTest, ADeletedValueIsEmptyAndNotNull) {
    BF_VarChar* f = AttachVarChar(10);
    OpenTable();
    const uint32_t a = Add(f, Text());
    Add(f, Text("keep"));
    f->SetBlank();
    f->DeleteValue(a);
    EXPECT_STREQ(f->GetText(), "");
    EXPECT_FALSE(f->IsNull());
    f->AssignText("other");
    EXPECT_EQ(f->ReadValue(a, nullptr), 0u);
    EXPECT_FALSE(f->IsNull());
    EXPECT_STREQ(f->GetText(), "");
    f->ReadValue(2, nullptr);
    EXPECT_STREQ(f->GetText(), "keep");
}

TEST_P(VarCharTest, PagesHoldTwoValuesOfTheMaximumLength) {
    struct Case {
        uint16_t mMax;
        uint32_t mPageSize;
    };
    const Case cases[] = {{1, 1024}, {504, 1024}, {508, 1024}, {509, 2048}, {2000, 4096}};
    uint16_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mMax);
        auto* f = Attach(new BF_VarChar(("v" + std::to_string(++number)).c_str(), c.mMax));
        EXPECT_EQ(f->GetPageFile()->GetPageSize(), c.mPageSize);
    }
    EXPECT_EQ(BF_VarChar("d").GetMaxLength(), kDefaultVarCharMaxLength);
}

// Values that grow split pages out of file order; the defragmentation puts
// them back in order and every record keeps its value, also after a reopen.
TEST_P(VarCharTest, OptimizeIndexReordersTheValuePages) {
    constexpr uint16_t kMax = 300;
    BF_VarChar* f = AttachVarChar(kMax, kFieldNullable | kFieldIndexed);
    OpenTable();
    std::mt19937 rng(7);
    std::vector<Text> model(1);
    for (uint32_t r = 1; r <= 1500; ++r) {
        model.push_back(r % 11 == 0 ? Text() : Text(std::string(1 + rng() % 8, char('a' + r % 26))));
        ASSERT_EQ(Add(f, model.back()), r);
    }
    for (uint32_t k = 0; k < 600; ++k) {
        const uint32_t r = 1 + rng() % 1500;
        model[r] = std::string(100 + rng() % 200, char('A' + k % 26));
        ASSERT_TRUE(mTable->GoToRecord(r));
        f->AssignText(model[r]->c_str());
        field_test::UpdateRecordWithKeys(*mTable);
    }
    ASSERT_GT(f->GetPageFile()->GetInventory().GetDisorder(), 0);
    f->OptimizeIndex();
    EXPECT_EQ(f->GetPageFile()->GetInventory().GetDisorder(), 0);
    auto check = [&](BF_VarChar* field, const char* when) {
        SCOPED_TRACE(when);
        for (uint32_t r = 1; r < model.size(); ++r) {
            field->ReadValue(r, nullptr);
            ASSERT_EQ(field->IsNull(), !model[r]) << r;
            ASSERT_EQ(std::string(field->GetText()), model[r].value_or("")) << r;
        }
        // The index still finds what the pages hold.
        const std::string probe = *model[1];
        size_t expected = 0;
        for (uint32_t r = 1; r < model.size(); ++r) expected += model[r] == probe;
        EXPECT_EQ(field_test::Members(field->FindValue(probe.c_str())).size(), expected);
    };
    check(f, "after the defragmentation");
    ReopenDataBase();
    f = AttachVarChar(kMax, kFieldNullable | kFieldIndexed);
    OpenTable();
    check(f, "after a reopen");
}

TEST_P(VarCharTest, RecordCountsAndTheEmptyTableDiagnosis) {
    BF_VarChar* f = AttachVarChar(504);
    OpenTable();
    KRN_String report;
    EXPECT_TRUE(f->DiagnoseEmpty(report, true));
    EXPECT_TRUE(report.IsEmpty());
    // Values of the maximum length fill a page each two.
    const std::string full(504, 'm');
    f->SetRecordCount(6);
    for (uint32_t r = 1; r <= 6; ++r) {
        f->AssignText(full.c_str());
        f->WriteValue(r);
    }
    EXPECT_FALSE(f->DiagnoseEmpty(report, false));
    EXPECT_TRUE(report.IsEmpty());
    EXPECT_FALSE(f->DiagnoseEmpty(report, true));
    const uint32_t pages = f->GetPageFile()->GetLogicalPageCount();
    EXPECT_GE(pages, 3u);
    EXPECT_EQ(std::string(report.CStr()), "(!) Table is empty but VarChar file has " +
                                              std::to_string(pages) + " logical pages.\n");
    // Growing adds empty records; shrinking drops them from the end.
    f->SetRecordCount(9);
    EXPECT_EQ(f->ReadValue(9, nullptr), 0u);
    EXPECT_EQ(f->ReadValue(6, nullptr), 504u);
    f->SetRecordCount(2);
    EXPECT_EQ(f->GetPageFile()->GetRecordCount(), 2u);
    f->SetRecordCount(0);
    EXPECT_TRUE(f->DiagnoseEmpty(report, false));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, VarCharTest, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
