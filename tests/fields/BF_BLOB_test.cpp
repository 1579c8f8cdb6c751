// BF_BLOB over a kernel table: values of every size against a model through
// replacement, deletion, a change of Compressed and a reopening, in both
// byte orders and both storage forms; the release of dropped chains; empty
// values; partial reads; damaged chains and streams; searches; text forms.
#include "fields/BF_BLOB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_HexText.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Model = std::map<uint32_t, std::optional<Bytes>>;

struct BLOBCase {
    uint8_t mByteOrder;
    bool mCompressed;
};

std::string CaseName(const BLOBCase& c) {
    return std::string(field_test::ByteOrderName(c.mByteOrder)) +
           (c.mCompressed ? "Compressed" : "Plain");
}

void PrintTo(const BLOBCase& c, std::ostream* os) {
    *os << CaseName(c);
}

const BLOBCase kCases[] = {{field_test::kLittleEndian, false},
                           {field_test::kLittleEndian, true},
                           {field_test::kBigEndian, false},
                           {field_test::kBigEndian, true}};

Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Words from a small vocabulary: deflate shrinks it well.
Bytes TextBytes(std::mt19937& rng, size_t n) {
    static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[rng() % 5];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Over the chunk size of the compressor's work buffer, so that the chunked
// loops run on both sides.
constexpr size_t kIncompressibleSize = 120 * 1024;
constexpr size_t kCompressibleSize = 100000;
constexpr uint32_t kRecords = 300;

class BLOBTest : public field_test::FieldTableTest, public ::testing::WithParamInterface<BLOBCase> {
protected:
    KRN_FieldFlags Flags(bool compressed) const { return compressed ? kFieldCompressed : 0; }
    BF_BLOB* Open(bool compressed) {
        mField = Attach(new BF_BLOB("b", Flags(compressed)));
        OpenTable();
        return mField;
    }
    void Reopen(bool compressed) {
        ReopenDataBase();
        Open(compressed);
    }
    void Put(const std::optional<Bytes>& v) {
        mField->SetBlank();
        const uint8_t none = 0;
        if (v) mField->WriteData(v->empty() ? &none : v->data(), uint32_t(v->size()), 0);
    }
    Bytes Read() {
        Bytes out(mField->GetValueLength());
        EXPECT_EQ(mField->ReadData(out.data(), uint32_t(out.size()), 0), out.size());
        return out;
    }
    void Replace(uint32_t r, const std::optional<Bytes>& v) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        mField->DeleteData();
        if (v) {
            const uint8_t none = 0;
            mField->WriteData(v->empty() ? &none : v->data(), uint32_t(v->size()), 0);
        }
        field_test::UpdateRecordWithKeys(*mTable);
    }
    void ExpectModel(const Model& model) {
        EXPECT_EQ(mTable->GetLiveCount(), model.size());
        for (const auto& [r, v] : model) {
            SCOPED_TRACE(testing::Message() << "record " << r);
            ASSERT_TRUE(mTable->GoToRecord(r));
            ASSERT_EQ(mField->IsNull(), !v.has_value());
            if (!v) continue;
            ASSERT_EQ(mField->GetValueLength(), v->size());
            ASSERT_TRUE(Read() == *v);
        }
    }
    uint32_t StoredLength(uint32_t r) {
        EXPECT_TRUE(mTable->GoToRecord(r));
        KRN_BLOBFile* file = mField->GetBLOBFile();
        file->Open();
        const uint32_t n = file->GetValueLength(mField->GetReference());
        file->Close();
        return n;
    }
    uint32_t BlockCount() {
        KRN_BLOBFile* file = mField->GetBLOBFile();
        file->Open();
        const uint32_t n = file->GetBlockCount();
        file->Close();
        return n;
    }

    BF_BLOB* mField = nullptr;
};

TEST_P(BLOBTest, ValuesOfEverySizeSurviveReplacementDeletionACompressionChangeAndReopening) {
    MakeDataBase(GetParam().mByteOrder);
    bool compressed = GetParam().mCompressed;
    Open(compressed);
    std::mt19937 rng(21);
    Model model;
    const uint32_t kEmpty = 5, kNull = 6, kRandom = 7, kText = 11;
    for (uint32_t r = 1; r <= kRecords; ++r) {
        std::optional<Bytes> v;
        if (r == kEmpty)
            v = Bytes();
        else if (r == kRandom)
            v = RandomBytes(rng, kIncompressibleSize);
        else if (r == kText)
            v = TextBytes(rng, kCompressibleSize);
        else if (r != kNull && r % 17 != 0)
            v = (r % 2) ? RandomBytes(rng, rng() % 3000) : TextBytes(rng, rng() % 5000);
        Put(v);
        ASSERT_EQ(field_test::AddRecordWithKeys(*mTable), r);
        model[r] = v;
    }
    ExpectModel(model);

    // Replacement through the drop-and-write protocol and a record update.
    for (uint32_t r = 4; r <= kRecords; r += 4) {
        std::optional<Bytes> v;
        if (r % 8 != 0) v = TextBytes(rng, rng() % 4000);
        if (r == 8) v = RandomBytes(rng, kIncompressibleSize);
        Replace(r, v);
        model[r] = v;
    }
    // A write into the middle of a stored value, then the record update.
    for (uint32_t r = 9; r <= kRecords; r += 9) {
        if (!model[r] || model[r]->size() < 10) continue;
        ASSERT_TRUE(mTable->GoToRecord(r));
        const Bytes patch = RandomBytes(rng, 20);
        const uint32_t at = uint32_t(model[r]->size() / 2);
        mField->WriteData(patch.data(), uint32_t(patch.size()), at);
        field_test::UpdateRecordWithKeys(*mTable);
        Bytes& m = *model[r];
        if (m.size() < at + patch.size()) m.resize(at + patch.size());
        std::copy(patch.begin(), patch.end(), m.begin() + at);
    }
    ExpectModel(model);

    for (uint32_t r = 3; r <= kRecords; r += 3) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        model.erase(r);
    }
    ExpectModel(model);
    const uint32_t storedBefore = StoredLength(kText);

    // The populated table changes form, and back, with a reopening each time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "toggle " << round);
        if (compressed)
            mField->ClearFlags(kFieldCompressed, false);
        else
            mField->SetFlags(kFieldCompressed, false);
        compressed = !compressed;
        EXPECT_EQ((mField->GetFlags() & kFieldCompressed) != 0, compressed);
        ExpectModel(model);
        // Compared by length, never with a golden stream.
        const uint32_t storedNow = StoredLength(kText);
        if (compressed) {
            EXPECT_LT(storedNow, kCompressibleSize / 4);
        } else {
            EXPECT_EQ(storedNow, kCompressibleSize);
            EXPECT_LE(storedBefore, kCompressibleSize);
        }
        Reopen(compressed);
        ExpectModel(model);
    }
}

TEST_P(BLOBTest, FreedChainsAreReusedSoTheFileDoesNotGrowOverRoundsOfReplacement) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    std::mt19937 rng(7);
    std::vector<size_t> sizes;
    for (uint32_t r = 1; r <= 40; ++r) {
        sizes.push_back(r == 1 ? kIncompressibleSize : rng() % 9000);
        Put(RandomBytes(rng, sizes.back()));
        field_test::AddRecordWithKeys(*mTable);
    }
    uint32_t afterFirst = 0;
    for (int round = 1; round <= 10; ++round) {
        for (uint32_t r = 1; r <= 40; ++r) Replace(r, RandomBytes(rng, sizes[r - 1]));
        const uint32_t blocks = BlockCount();
        if (round == 1)
            afterFirst = blocks;
        else
            EXPECT_LE(blocks, afterFirst) << "round " << round;
    }
    Model model;
    rng.seed(99);
    for (uint32_t r = 1; r <= 40; ++r) {
        model[r] = RandomBytes(rng, sizes[r - 1]);
        Replace(r, model[r]);
    }
    ExpectModel(model);
}

// A value dropped by DeleteData belongs to the record it was read from: a
// record added instead of an update, or a move to another record, never
// frees it later under a record that still names it.
TEST_P(BLOBTest, ADroppedChainIsFreedOnlyByItsOwnRecordsWrite) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    const Bytes a(3000, 'a'), b(3000, 'b'), c(3000, 'c'), d(3000, 'd');
    Put(a);
    field_test::AddRecordWithKeys(*mTable);
    Put(b);
    field_test::AddRecordWithKeys(*mTable);

    ASSERT_TRUE(mTable->GoToRecord(1));
    mField->DeleteData();
    mField->WriteData(c.data(), uint32_t(c.size()), 0);
    ASSERT_EQ(field_test::AddRecordWithKeys(*mTable), 3u);

    ASSERT_TRUE(mTable->GoToRecord(2));
    mField->DeleteData();
    ASSERT_TRUE(mTable->GoToRecord(1));  // the drop is forgotten
    ASSERT_TRUE(mTable->GoToRecord(2));
    mField->DeleteData();
    mField->WriteData(d.data(), uint32_t(d.size()), 0);
    field_test::UpdateRecordWithKeys(*mTable);
    // New values take any blocks freed wrongly.
    std::mt19937 rng(3);
    Model model{{1, a}, {2, d}, {3, c}};
    for (uint32_t r = 4; r <= 8; ++r) {
        model[r] = RandomBytes(rng, 3000);
        Put(model[r]);
        field_test::AddRecordWithKeys(*mTable);
    }
    ExpectModel(model);
}

// Length 0 keeps an empty value: the reference stays and names a chain of
// its own, never one that later values take.
TEST_P(BLOBTest, SetValueLengthZeroKeepsAnEmptyValueThatIsNotNull) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    Put(Bytes(5000, 'x'));
    field_test::AddRecordWithKeys(*mTable);
    ASSERT_TRUE(mTable->GoToRecord(1));
    mField->SetValueLength(100);
    EXPECT_EQ(mField->GetValueLength(), 100u);
    mField->SetValueLength(0);
    EXPECT_NE(mField->GetReference(), 0u);
    EXPECT_FALSE(mField->IsNull());
    EXPECT_EQ(mField->GetValueLength(), 0u);
    field_test::UpdateRecordWithKeys(*mTable);
    Put(Bytes(9000, 'y'));
    field_test::AddRecordWithKeys(*mTable);
    Reopen(GetParam().mCompressed);
    ExpectModel({{1, Bytes()}, {2, Bytes(9000, 'y')}});
}

// Reading past the end is no error: the answer is the bytes produced (a read
// of 10 bytes of a shorter value answers its length, not 10).
TEST_P(BLOBTest, ReadDataAnswersTheBytesReadAtAnyOffset) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    uint8_t probe[10] = {1, 2, 3};
    EXPECT_EQ(mField->ReadData(probe, 10, 0), 0u);
    EXPECT_EQ(probe[0], 1);
    EXPECT_TRUE(mField->IsNull());
    EXPECT_EQ(mField->GetValueLength(), 0u);

    std::mt19937 rng(5);
    const Bytes v = TextBytes(rng, kCompressibleSize);
    Put(v);
    field_test::AddRecordWithKeys(*mTable);
    ASSERT_TRUE(mTable->GoToRecord(1));
    const uint32_t offsets[] = {0, 1, 51199, 51200, 99990, 99999, 100000, 200000};
    for (uint32_t at : offsets) {
        SCOPED_TRACE(at);
        Bytes out(100, 0xEE);
        const uint32_t want = at >= v.size() ? 0 : std::min<uint32_t>(100, uint32_t(v.size()) - at);
        ASSERT_EQ(mField->ReadData(out.data(), 100, at), want);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + want, v.begin() + at));
        EXPECT_TRUE(
            std::all_of(out.begin() + want, out.end(), [](uint8_t x) { return x == 0xEE; }));
    }
}

TEST_P(BLOBTest, ADamagedChainOrStreamRaises) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    Put(Bytes(4000, 'z'));
    field_test::AddRecordWithKeys(*mTable);
    ASSERT_TRUE(mTable->GoToRecord(1));
    const uint32_t ref = mField->GetReference();
    uint8_t out[16];

    const uint32_t bogus = 1000000;
    mField->SetData(&bogus);
    EXPECT_THROW(mField->GetValueLength(), xKRN_Exception);
    EXPECT_THROW(mField->ReadData(out, 16, 0), xKRN_Exception);

    if (GetParam().mCompressed) {
        mField->SetData(&ref);
        KRN_BLOBFile* file = mField->GetBLOBFile();
        file->Open();
        const Bytes garbage(8, 0x5A);
        file->WriteValue(garbage.data(), uint32_t(garbage.size()), ref, 2);
        file->Close();
        EXPECT_THROW(mField->ReadData(out, 16, 0), xKRN_Exception);
    }
}

TEST_P(BLOBTest, SearchesScanTheRecordsAndEqualAnOracle) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    std::mt19937 rng(11);
    const std::vector<Bytes> pool = {Bytes(), {0x01}, {0x01, 0x00}, {0x02}, Bytes(70000, 0x03)};
    Model model;
    for (uint32_t r = 1; r <= 60; ++r) {
        std::optional<Bytes> v;
        if (r % 7 != 0) v = pool[rng() % pool.size()];
        Put(v);
        field_test::AddRecordWithKeys(*mTable);
        model[r] = v;
    }
    for (uint32_t r = 5; r <= 60; r += 10) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        model.erase(r);
    }
    auto oracle = [&](auto test) {
        std::vector<uint32_t> out;
        for (const auto& [r, v] : model)
            if (test(v)) out.push_back(r);
        return out;
    };
    EXPECT_EQ(field_test::Members(mField->FindNulls()),
              oracle([](const std::optional<Bytes>& v) { return !v; }));

    // Bounds as the field's own text (hex); empty text is the empty value.
    struct Range {
        const char* mLow;
        bool mLowIn;
        const char* mHigh;
        bool mHighIn;
    };
    const Range ranges[] = {{"01", true, "01", true},
                            {"", true, "", true},
                            {"01", false, "02", true},
                            {nullptr, false, "01 00", false},
                            {"02", true, nullptr, false}};
    for (const Range& q : ranges) {
        SCOPED_TRACE(testing::Message()
                     << (q.mLow ? q.mLow : "-") << ".." << (q.mHigh ? q.mHigh : "-"));
        std::optional<Bytes> lo, hi;
        std::optional<KRN_String> loText, hiText;
        if (q.mLow) {
            loText.emplace(q.mLow);
            uint32_t n = loText->GetLength();
            auto b = KRN_HexToBytes(q.mLow, n);
            lo = Bytes(b.get(), b.get() + n);
        }
        if (q.mHigh) {
            hiText.emplace(q.mHigh);
            uint32_t n = hiText->GetLength();
            auto b = KRN_HexToBytes(q.mHigh, n);
            hi = Bytes(b.get(), b.get() + n);
        }
        auto want = oracle([&](const std::optional<Bytes>& v) {
            if (!v) return false;
            if (lo && (q.mLowIn ? *v < *lo : *v <= *lo)) return false;
            if (hi && (q.mHighIn ? *v > *hi : *v >= *hi)) return false;
            return true;
        });
        EXPECT_EQ(
            field_test::Members(mField->FindRangeText(loText ? &*loText : nullptr, q.mLowIn,
                                                      hiText ? &*hiText : nullptr, q.mHighIn)),
            want);
    }
    // A value search by the current value's reference.
    for (const auto& [r, v] : model) {
        if (!v) continue;
        ASSERT_TRUE(mTable->GoToRecord(r));
        EXPECT_EQ(field_test::Members(mField->FindValue(nullptr)),
                  oracle([&](const std::optional<Bytes>& w) { return w == v; }));
        uint32_t first = 0;
        EXPECT_TRUE(mField->FindKey(first));
        EXPECT_EQ(first, oracle([&](const std::optional<Bytes>& w) { return w == v; }).front());
        break;
    }
    const KRN_String notHex("zz");
    EXPECT_EQ(mField->FindRangeText(&notHex, true, &notHex, true), nullptr);
}

TEST_P(BLOBTest, AssignCopiesBytesOrTextAndSharesOnlyWithinTheColumn) {
    MakeDataBase(GetParam().mByteOrder);
    auto* other = Attach(new BF_BLOB("o", Flags(!GetParam().mCompressed)));
    auto* number = Attach(new BF_LONG("n", kFieldNullable));
    Open(GetParam().mCompressed);
    number->SetValue(42);
    mField->Assign(number);
    EXPECT_TRUE(Read() == Bytes({'4', '2'}));
    number->SetBlank();
    mField->Assign(number);
    EXPECT_TRUE(mField->IsNull());

    const uint8_t none = 0;
    other->WriteData(&none, 0, 0);
    mField->Assign(other);
    EXPECT_FALSE(mField->IsNull());
    EXPECT_EQ(mField->GetValueLength(), 0u);
    const Bytes v(60000, 'q');
    other->WriteData(v.data(), uint32_t(v.size()), 0);
    mField->Assign(other);
    EXPECT_TRUE(Read() == v);
    EXPECT_NE(mField->GetReference(), other->GetReference());

    auto* copy = new BF_BLOB(nullptr);
    copy->InitFrom(mField, nullptr);
    copy->Assign(mField);
    EXPECT_EQ(copy->GetReference(), mField->GetReference());
    delete copy;
}

TEST_P(BLOBTest, TextFormsAreHex) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    const uint8_t none = 0;
    mField->WriteData(&none, 0, 0);
    std::unique_ptr<KRN_String> xml(mField->GetXMLString());
    EXPECT_STREQ(xml->CStr(), "");
    KRN_String empty("");
    mField->SetXMLString(empty);
    EXPECT_FALSE(mField->IsNull());
    KRN_String text("0A ff 00");
    mField->SetXMLString(text);
    EXPECT_TRUE(Read() == Bytes({0x0A, 0xFF, 0x00}));
    std::unique_ptr<KRN_String> two(mField->GetString(2));
    EXPECT_STREQ(two->CStr(), "0A FF");
    xml.reset(mField->GetXMLString());
    EXPECT_STREQ(xml->CStr(), "\n0A FF 00\n");
    KRN_String bad("0x");
    EXPECT_THROW(mField->SetXMLString(bad), xKRN_Exception);
    EXPECT_TRUE(Read() == Bytes({0x0A, 0xFF, 0x00}));
}

TEST_P(BLOBTest, ADiskFileIsStoredLikeAnyOtherValue) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    std::mt19937 rng(8);
    const Bytes contents = TextBytes(rng, 70000);
    const std::string path = Path("disk.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    mField->ReadFromDiskFile(path.c_str());
    field_test::AddRecordWithKeys(*mTable);
    Bytes want(kBLOBDiskFileDescriptorSize, 0);
    want.insert(want.end(), contents.begin(), contents.end());
    Reopen(GetParam().mCompressed);
    ExpectModel({{1, want}});
    if (GetParam().mCompressed) {
        EXPECT_LT(StoredLength(1), contents.size() / 4);
    }
}

TEST_P(BLOBTest, TheFamilyRefusesIndexUniqueAndNullableAndClampsItsSegment) {
    MakeDataBase(GetParam().mByteOrder);
    Open(GetParam().mCompressed);
    const KRN_FieldFlags before = mField->GetFlags();
    mField->SetFlags(KRN_FieldFlags(kFieldIndexed | kFieldUnique | kFieldNullable), false);
    EXPECT_EQ(mField->GetFlags(), before);
    EXPECT_EQ(mField->GetDescriptor()->mIndex, nullptr);
    mField->SetSegmentSize(100, false);
    EXPECT_EQ(mField->GetSegmentSize(), kBLOBMinSegmentSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, BLOBTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BLOBCase>& info) {
                             return CaseName(info.param);
                         });

}  // namespace
