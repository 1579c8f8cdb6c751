// The typed BLOB, Text and Picture fields over the columns of a stored
// table: values written, read, resized and deleted through the BLOB store
// and kept by the record, NULL as "no value", the segment size and Text's
// language kept unbound and pushed to a new engine field, the flags each
// constructor keeps, and what an unbound field answers.
#include "api/ZKT_BLOBFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_Set.h"
#include "tests/api/ApiFieldFixture.h"

namespace {

class ZKT_BLOBFields : public api_test::StoredTableTest {};

std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST_F(ZKT_BLOBFields, ValuesGoThroughTheStoreAndStayWithTheRecord) {
    // A BLOB view fits a Text and a Picture column too.
    for (KRN_FieldType column : {kFieldTypeBLOB, kFieldTypeText, kFieldTypePicture}) {
        SCOPED_TRACE(int(column));
        const std::string name = "b" + std::to_string(column);
        auto b = std::make_unique<ZKT_BLOB>(name.c_str(), 512);
        b->SetEngineField(Column(name, column, 512));
        mT->SetBlank();
        EXPECT_TRUE(b->IsNull());
        EXPECT_EQ(b->GetDataSize(), 0u);
        // Larger than a segment, written in two pieces.
        std::vector<uint8_t> bytes = Pattern(1500, uint8_t(column));
        b->WriteData(bytes.data(), 1000, 0);
        b->WriteData(bytes.data() + 1000, 500, 1000);
        EXPECT_FALSE(b->IsNull());
        EXPECT_EQ(b->GetDataSize(), 1500u);
        StoreAndReload();
        std::vector<uint8_t> got(1500);
        EXPECT_EQ(b->ReadData(got.data(), 1500, 0), 1500u);
        EXPECT_EQ(got, bytes);
        std::vector<uint8_t> middle(10);
        b->ReadData(middle.data(), 10, 995);
        EXPECT_EQ(middle, std::vector<uint8_t>(bytes.begin() + 995, bytes.begin() + 1005));
        b->SetDataSize(700);
        EXPECT_EQ(b->GetDataSize(), 700u);
        mT->UpdateRecord();
        mT->SetBlank();
        ASSERT_TRUE(mT->LastRecord());
        EXPECT_EQ(b->GetDataSize(), 700u);
        b->DeleteData();
        EXPECT_EQ(b->GetDataSize(), 0u);
        EXPECT_TRUE(b->IsNull());
        b->TouchFile(true);
    }
}

TEST_F(ZKT_BLOBFields, SegmentSizeIsRaisedByTheEngineOnlyWhenBound) {
    auto b = std::make_unique<ZKT_BLOB>("seg", 10240);
    b->SetSegmentSize(64, false);
    EXPECT_EQ(b->GetSegmentSize(), 64u);
    // Pushed to a new engine field, before it has a table.
    std::unique_ptr<KRN_BaseField> engine(KRN_CreateField("seg", kFieldTypeBLOB));
    b->SetEngineField(engine.get());
    b->ApplyParameters();
    EXPECT_EQ(static_cast<BF_BLOB*>(engine.get())->GetSegmentSize(), kBLOBMinSegmentSize);
    EXPECT_EQ(b->GetSegmentSize(), 64u);
    b->SetSegmentSize(64, false);
    EXPECT_EQ(b->GetSegmentSize(), kBLOBMinSegmentSize);
    b->SetEngineField(nullptr);
    EXPECT_EQ(b->GetSegmentSize(), kBLOBMinSegmentSize);
}

TEST(ZKT_BLOBFieldsFlags, TextKeepsOnlyIndexByWordsAndPictureEverything) {
    const KRN_FieldFlags given = kFieldIndexed | kFieldByWords | kFieldCompressed;
    ZKT_Text text("t", 1024, given);
    ZKT_Picture picture("p", 1024, given);
    ZKT_BLOB blob("b", 1024);
    EXPECT_EQ(text.GetLocalFlags(), kFieldByWords);
    EXPECT_EQ(picture.GetLocalFlags(), given);
    EXPECT_EQ(blob.GetLocalFlags(), 0);
    EXPECT_EQ(text.GetType(), kFieldTypeText);
    EXPECT_EQ(picture.GetType(), kFieldTypePicture);
    EXPECT_EQ(text.GetSegmentSize(), 1024u);
}

TEST_F(ZKT_BLOBFields, TextLanguageIsASCIIUntilPushed) {
    auto t = std::make_unique<ZKT_Text>("memo", 1024, 0);
    EXPECT_EQ(t->GetLanguage(), KRN_GetLanguage("ASCII"));
    t->SetLanguage("English", false);
    EXPECT_EQ(t->GetLanguage(), KRN_GetLanguage("ASCII"));
    std::unique_ptr<KRN_BaseField> engine(KRN_CreateField("memo", kFieldTypeText));
    t->SetEngineField(engine.get());
    t->ApplyParameters();
    EXPECT_EQ(t->GetLanguage(), KRN_GetLanguage("English"));
    EXPECT_EQ(static_cast<BF_TEXT*>(engine.get())->GetSegmentSize(), 1024u);
    EXPECT_FALSE(t->TestFlag(kFieldByWords));
    t->SetEngineField(nullptr);
    EXPECT_EQ(t->GetLanguage(), KRN_GetLanguage("ASCII"));
}

TEST_F(ZKT_BLOBFields, TextSearchesReachTheEngineField) {
    auto t = std::make_unique<ZKT_Text>("memo", 1024, 0);
    Bind(t, kFieldTypeText);
    t->SetLanguage("English", true);
    for (const char* s : {"apple pie", "banana split", "apple crumble"}) {
        mT->SetBlank();
        t->WriteData(s, uint32_t(std::string(s).size()), 0);
        ASSERT_NE(mT->AddRecord(), 0u);
    }
    // A Text field takes a like pattern as a regular expression.
    std::unique_ptr<KRN_Set> like(t->FindLike("^apple", false));
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->GetCount(), 2u);
    std::unique_ptr<KRN_Set> regex(t->FindRegEx("an+a", true));
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(regex->GetCount(), 1u);
}

// The buffer form reads the stored value, not the chain reference the
// record holds: a Text gives its letters, a BLOB its bytes in hex, each cut
// to the buffer.
TEST_F(ZKT_BLOBFields, TextFormIntoABufferReadsTheStoredValue) {
    auto t = std::make_unique<ZKT_Text>("memo", 1024, 0);
    Bind(t, kFieldTypeText);
    auto b = std::make_unique<ZKT_BLOB>("bytes", 512);
    b->SetEngineField(Column("bytes", kFieldTypeBLOB, 512));
    mT->SetBlank();
    t->SetString("abc def");
    const uint8_t raw[] = {0x01, 0xAB, 0xFF};
    b->WriteData(raw, sizeof raw, 0);
    ASSERT_NE(mT->AddRecord(), 0u);
    StoreAndReload();
    char buffer[100];
    char* end = t->GetString(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abc def");
    EXPECT_EQ(end, buffer + 7);
    t->GetString(buffer, 4);
    EXPECT_STREQ(buffer, "abc");
    b->GetString(buffer, sizeof buffer);
    std::unique_ptr<KRN_String> hex(b->GetValueAsString(100));
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(buffer, hex->CStr());
    EXPECT_GT(std::string(buffer).size(), 0u);
}

TEST_F(ZKT_BLOBFields, RawPictureRoundTrips) {
    auto p = std::make_unique<ZKT_Picture>("pic", 1024, 0);
    Bind(p, kFieldTypePicture);
    // Any bytes from a JPEG start marker on are kept as the picture.
    std::vector<uint8_t> jpeg = Pattern(300, 3);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    jpeg[2] = 0xFF;
    p->WriteRawPicture(jpeg.data(), uint32_t(jpeg.size()));
    StoreAndReload();
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> got(p->ReadRawPicture(&length, nullptr));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(length, jpeg.size());
    EXPECT_EQ(std::vector<uint8_t>(got.get(), got.get() + length), jpeg);
    EXPECT_FALSE(p->SetPicture(nullptr, 250));
}

TEST(ZKT_BLOBFieldsUnbound, BoundOnlyOperationsAnswerNothing) {
    ZKT_BLOB b("b", 2048);
    ZKT_Text t("t", 2048, 0);
    ZKT_Picture p("p", 2048, 0);
    uint8_t buffer[4] = {9, 9, 9, 9};
    b.WriteData(buffer, 4, 0);
    EXPECT_EQ(b.GetDataSize(), 0u);
    EXPECT_EQ(b.ReadData(buffer, 4, 0), 0u);
    EXPECT_EQ(buffer[0], 9);
    b.SetDataSize(3);
    b.DeleteData();
    b.TouchFile(true);
    b.ReadFromDiskFile("/nonexistent");
    EXPECT_FALSE(b.IsNull());
    EXPECT_EQ(b.GetSegmentSize(), 2048u);
    t.SetCompareFunction(nullptr);
    EXPECT_EQ(t.FindLike("a%", false), nullptr);
    EXPECT_EQ(t.FindRegEx("a", false), nullptr);
    EXPECT_EQ(p.GetPicture(), nullptr);
    EXPECT_FALSE(p.SetPicture(buffer, 50));
    uint32_t length = 77;
    EXPECT_EQ(p.ReadRawPicture(&length, nullptr), nullptr);
    EXPECT_EQ(length, 77u);
    p.WriteRawPicture(buffer, 4);
    EXPECT_EQ(p.GetSegmentSize(), 2048u);
}

}  // namespace
