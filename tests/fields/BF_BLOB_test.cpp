// BF_BLOB over a kernel table: values of every size against a model through
// replacement, deletion, a change of Compressed and a reopening, in both
// byte orders and both storage forms, with Text columns beside it (one
// indexed by words and compressed, one indexed on its whole text) whose
// texts and searches follow a model too; the release of dropped chains;
// empty values; partial reads; damaged chains and streams; searches; text
// forms.
#include "fields/BF_BLOB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_HexText.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_WordList.h"
#include "tests/fields/BinaryColumnsTestSupport.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::Members;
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

using Text = std::optional<std::string>;  // nullopt: NULL
using Records = std::vector<uint32_t>;

// The Text columns' rows.
struct TextRow {
    Text mWords;  // indexed by words, compressed at first
    Text mWhole;  // indexed on its whole text
};
using TextModel = std::map<uint32_t, TextRow>;

// Sentences of a small vocabulary (words repeat across records), with
// bytes of 0x80 and above, empty texts, NULL values, texts that share
// their first 255 bytes, one incompressible text over the compressor's
// chunk and one compressible one of 100 KB.
Text SeedText(std::mt19937& rng, uint32_t r, bool words) {
    static const char* const kWords[] = {"alpha", "beta", "Alpha", "gamma", "ab",      "abc",
                                         "abz",   "x19",  "hello", "Hello", "\xE4pfel", "z"};
    // No line breaks: ^ and $ would then also match inside a text.
    static const char* const kSeparators[] = {" ", ", ", " - ", "!\t", "  ", "\xFF"};
    if (r == 5) return std::string();
    if (r == 6) return std::nullopt;
    std::string s;
    if (r == 7) {
        for (size_t i = 0; i < kIncompressibleSize; ++i) s += char(0x21 + rng() % 0xDE);
        return s;
    }
    const uint32_t pick = rng() % 16;
    if (pick == 0) return std::nullopt;
    if (pick == 1) return std::string();
    if (pick == 2) return std::string(",,, !");
    if (pick == 3 && !words) s = std::string(kStringKeyMaxChars, 'k');
    const size_t goal = r == 11 ? kCompressibleSize : s.size() + rng() % 120;
    while (s.size() < goal) {
        s += kWords[rng() % std::size(kWords)];
        s += kSeparators[rng() % std::size(kSeparators)];
    }
    return s;
}

class BLOBTest : public field_test::FieldTableTest, public ::testing::WithParamInterface<BLOBCase> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        KRN_InitLanguages();
    }
    void TearDown() override {
        FieldTableTest::TearDown();
        KRN_ShutDownLanguages();
    }
    KRN_FieldFlags Flags(bool compressed) const { return compressed ? kFieldCompressed : 0; }
    BF_BLOB* Open(bool compressed) {
        mField = Attach(new BF_BLOB("b", Flags(compressed)));
        if (mWithTexts) {
            mWords = Attach(new BF_TEXT("tw", kFieldByWords | Flags(mWordsCompressed)));
            mWhole = Attach(new BF_TEXT("tp"));
        }
        mBinaries.Attach(mTable.get());
        OpenTable();
        if (mWithTexts) {
            // A Text field is made indexed on its table; the index file made
            // before a reopen is taken as it is.
            mWords->SetFlags(kFieldIndexed, false);
            mWhole->SetFlags(kFieldIndexed, false);
        }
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
        mBinaries.Put(r);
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
            mBinaries.ExpectRecord(r);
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

    // --- the Text columns ----------------------------------------------------
    static void PutText(BF_TEXT* f, const Text& v) {
        const char none = 0;
        if (v) f->WriteData(v->empty() ? &none : v->data(), uint32_t(v->size()), 0);
    }
    void PutTexts(std::mt19937& rng, uint32_t r, TextRow& row) {
        row = {SeedText(rng, r, true), SeedText(rng, r, false)};
        mWords->SetBlank();
        mWhole->SetBlank();
        PutText(mWords, row.mWords);
        PutText(mWhole, row.mWhole);
    }
    // The texts replaced through DeleteData and WriteData or SetString,
    // and a write into the middle of an indexed text; then the update.
    void ReplaceTexts(std::mt19937& rng, uint32_t r, TextRow& row) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        const uint32_t how = rng() % 3;
        if (how == 2 && row.mWhole && row.mWhole->size() > 4) {
            const std::string patch = "abz ";
            mWhole->WriteData(patch.data(), uint32_t(patch.size()), 2);
            row.mWhole->replace(2, patch.size(), patch);
        } else {
            const TextRow fresh = {SeedText(rng, 1000, true), SeedText(rng, 1000, false)};
            mWhole->DeleteData();
            if (how == 0 || !fresh.mWhole)
                PutText(mWhole, fresh.mWhole);
            else
                mWhole->SetString(fresh.mWhole->c_str());
            row.mWhole = fresh.mWhole;
            mWords->DeleteData();
            PutText(mWords, fresh.mWords);
            row.mWords = fresh.mWords;
        }
        field_test::UpdateRecordWithKeys(*mTable);
    }
    void ExpectTexts(const TextModel& model) {
        for (const auto& [r, row] : model) {
            SCOPED_TRACE(testing::Message() << "text record " << r);
            ASSERT_TRUE(mTable->GoToRecord(r));
            const std::pair<BF_TEXT*, const Text*> columns[] = {{mWords, &row.mWords},
                                                                {mWhole, &row.mWhole}};
            for (const auto& [f, v] : columns) {
                std::unique_ptr<KRN_String> got(f->GetString(UINT32_MAX));
                ASSERT_EQ(got == nullptr, !v->has_value()) << f->GetName().CStr();
                if (got) {
                    ASSERT_TRUE(std::string(got->CStr(), got->GetLength()) == **v);
                }
            }
        }
    }

    template <class F>
    static Records Where(const TextModel& model, Text TextRow::*column, F test) {
        Records out;
        for (const auto& [r, row] : model)
            if (row.*column && test(*(row.*column))) out.push_back(r);
        return out;
    }
    static std::string KeyText(const std::string& s) {
        return s.substr(0, std::min<size_t>(s.size(), kStringKeyMaxChars));
    }
    // The words of a text under "ASCII" (the "C" word bytes).
    static std::vector<std::string> WordsOf(const std::string& s) {
        const KRN_WordBytes& bytes = KRN_CWordBytes();
        std::vector<std::string> out;
        std::string word;
        for (char c : s + '\0') {
            if (c != '\0' && bytes.Contains(uint8_t(c))) {
                word += c;
            } else if (!word.empty()) {
                out.push_back(KeyText(word));
                word.clear();
            }
        }
        return out;
    }

    // Equality, prefix, LEFT, LIKE, REGEX and word searches against the model.
    void ExpectTextSearches(const TextModel& model) {
        const std::string k255(kStringKeyMaxChars, 'k');
        for (const std::string& p :
             {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
              std::string("alpha"), std::string(",,, !"), std::string("\xE4pfel"), k255,
              k255 + "alpha", std::string("zz")}) {
            SCOPED_TRACE("probe '" + p.substr(0, 20) + "' of " + std::to_string(p.size()));
            // Equal keys: a text is equal on its first 255 bytes; the empty
            // text finds the empty texts, never the NULL values.
            const Records equal = Where(model, &TextRow::mWhole, [&](const std::string& v) {
                return p.empty() ? v.empty() : KeyText(v) == KeyText(p);
            });
            EXPECT_EQ(Members(mWhole->FindValue(p.c_str())), equal);
            SQL_Condition same(kSqlOpEqual, mWhole, p.c_str());
            EXPECT_EQ(Members(static_cast<KRN_BitSet*>(mWhole->FindByCondition(&same))), equal);
            // Prefixes up to a key's 255 bytes through the index, longer
            // ones by a scan: the same answer.
            const Records starting = Where(model, &TextRow::mWhole, [&](const std::string& v) {
                return v.compare(0, p.size(), p) == 0;
            });
            KRN_String bound(p.c_str());
            EXPECT_EQ(Members(mWhole->FindRangeText(&bound, true, &bound, false)), starting);
            SQL_Condition left(kSqlOpLeft, mWhole, p.c_str());
            EXPECT_EQ(Members(static_cast<KRN_BitSet*>(mWhole->FindByCondition(&left))), starting);
        }
        for (const std::string& w : {std::string("alpha"), std::string("Alpha"), std::string("x19"),
                                     std::string("pfel"), std::string("k"), std::string("ab")}) {
            SCOPED_TRACE("word '" + w + "'");
            EXPECT_EQ(Members(mWords->FindValue(w.c_str())),
                      Where(model, &TextRow::mWords, [&](const std::string& v) {
                          const auto words = WordsOf(v);
                          return std::find(words.begin(), words.end(), w) != words.end();
                      }));
            // The same text as both bounds, low inclusive and high
            // exclusive: the records with a word that starts with it.
            KRN_String bound(w.c_str());
            EXPECT_EQ(Members(mWords->FindRangeText(&bound, true, &bound, false)),
                      Where(model, &TextRow::mWords, [&](const std::string& v) {
                          for (const std::string& word : WordsOf(v))
                              if (word.compare(0, w.size(), w) == 0) return true;
                          return false;
                      }));
        }
        // LIKE and REGEX are one search over whole texts; ^$ finds the
        // empty texts and never the NULL values.
        for (const std::string& pattern :
             {std::string("alpha"), std::string("^beta"), std::string("a.c"), std::string("^$"),
              std::string("[0-9]"), std::string("ga|de"), std::string("k{255}a"),
              std::string("\xE4p")}) {
            for (const bool caseSensitive : {true, false}) {
                SCOPED_TRACE("pattern '" + pattern + (caseSensitive ? "'" : "' no case"));
                std::regex re(pattern, caseSensitive ? std::regex::ECMAScript
                                                     : std::regex::ECMAScript | std::regex::icase);
                for (const auto& [f, column] : {std::pair{mWords, &TextRow::mWords},
                                                std::pair{mWhole, &TextRow::mWhole}}) {
                    const Records want = Where(model, column, [&](const std::string& v) {
                        return std::regex_search(v, re);
                    });
                    EXPECT_EQ(Members(static_cast<KRN_BitSet*>(
                                  f->FindRegEx(pattern.c_str(), caseSensitive))),
                              want);
                    EXPECT_EQ(Members(static_cast<KRN_BitSet*>(
                                  f->FindLike(pattern.c_str(), caseSensitive))),
                              want);
                }
            }
        }
        // A record counts once in each index, whatever its words.
        EXPECT_EQ(field_test::KeyCountOf(mWords), model.size());
        EXPECT_EQ(field_test::KeyCountOf(mWhole), model.size());
    }

    BF_BLOB* mField = nullptr;
    bool mWithTexts = false;
    bool mWordsCompressed = true;
    BF_TEXT* mWords = nullptr;
    BF_TEXT* mWhole = nullptr;
    field_test::BinaryColumns mBinaries;  // FixedBinary(16), VarBinary(504) when enabled
};

TEST_P(BLOBTest, ValuesOfEverySizeSurviveReplacementDeletionACompressionChangeAndReopening) {
    MakeDataBase(GetParam().mByteOrder);
    bool compressed = GetParam().mCompressed;
    mWithTexts = true;
    mBinaries.Enable();
    Open(compressed);
    std::mt19937 rng(21);
    Model model;
    TextModel texts;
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
        PutTexts(rng, r, texts[r]);
        mBinaries.Put(r);
        ASSERT_EQ(field_test::AddRecordWithKeys(*mTable), r);
        model[r] = v;
    }
    ExpectModel(model);
    ExpectTexts(texts);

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
    for (auto& [r, row] : texts)
        if (r % 5 == 0 || r == 7) ReplaceTexts(rng, r, row);
    ExpectModel(model);
    ExpectTexts(texts);

    for (uint32_t r = 3; r <= kRecords; r += 3) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        model.erase(r);
        texts.erase(r);
        mBinaries.Erase(r);
    }
    ExpectModel(model);
    ExpectTextSearches(texts);
    const uint32_t storedBefore = StoredLength(kText);

    // The populated table changes form, and back, with a reopening each time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "toggle " << round);
        if (compressed)
            mField->ClearFlags(kFieldCompressed, false);
        else
            mField->SetFlags(kFieldCompressed, false);
        compressed = !compressed;
        if (mWordsCompressed)
            mWords->ClearFlags(kFieldCompressed, false);
        else
            mWords->SetFlags(kFieldCompressed, false);
        mWordsCompressed = !mWordsCompressed;
        EXPECT_EQ((mField->GetFlags() & kFieldCompressed) != 0, compressed);
        EXPECT_EQ((mWords->GetFlags() & kFieldCompressed) != 0, mWordsCompressed);
        ExpectModel(model);
        ExpectTexts(texts);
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
        ExpectTexts(texts);
    }
    ExpectTextSearches(texts);
    mBinaries.ExpectEqualitySearches();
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

// Every way a record's value is replaced, each on every fifth record of a
// BLOB and an indexed Text column: the chain the record named is freed once
// the record is written with its new reference, whatever the buffer went
// through in between, so the integrity report finds no orphan; and no chain
// still named is freed (values added afterwards take every freed block,
// and each record still reads its own value).
TEST_P(BLOBTest, EveryWayOfReplacingAValueFreesTheChainItsRecordNamed) {
    MakeDataBase(GetParam().mByteOrder);
    mWithTexts = true;
    mWordsCompressed = GetParam().mCompressed;
    Open(GetParam().mCompressed);
    using Value = std::optional<std::string>;           // nullopt: NULL
    std::map<uint32_t, std::pair<Value, Value>> model;  // BLOB, Text
    std::mt19937 rng(33);
    // Printable bytes (SetString takes no NUL), one to three blocks and more.
    auto value = [&](bool null) -> Value {
        if (null) return std::nullopt;
        std::string v(rng() % 4000, ' ');
        for (char& c : v) c = char(0x21 + rng() % 0x5E);
        return v;
    };
    auto put = [](BF_BLOB* f, const Value& v) {
        const char none = 0;
        if (v) f->WriteData(v->empty() ? &none : v->data(), uint32_t(v->size()), 0);
    };
    const uint32_t kFirst = 60;
    for (uint32_t r = 1; r <= kFirst; ++r) {
        model[r] = {value(r % 7 == 0), value(r % 11 == 0)};
        mField->SetBlank();
        mWhole->SetBlank();
        put(mField, model[r].first);
        put(mWhole, model[r].second);
        ASSERT_EQ(field_test::AddRecordWithKeys(*mTable), r);
    }
    // Copies of the columns outside the table, as a cursor's result fields.
    std::unique_ptr<BF_BLOB> blobCopy(static_cast<BF_BLOB*>(KRN_CloneField(mField, nullptr)));
    std::unique_ptr<BF_BLOB> textCopy(static_cast<BF_BLOB*>(KRN_CloneField(mWhole, nullptr)));

    auto expectAll = [&] {
        EXPECT_EQ(mTable->GetLiveCount(), model.size());
        for (const auto& [r, row] : model) {
            SCOPED_TRACE(testing::Message() << "record " << r);
            ASSERT_TRUE(mTable->GoToRecord(r));
            for (const auto& [f, v] : {std::pair{mField, &row.first}, {mWhole, &row.second}}) {
                ASSERT_EQ(f->IsNull(), !v->has_value()) << f->GetName().CStr();
                if (!*v) continue;
                const std::vector<uint8_t> got = f->ReadWholeValue();
                ASSERT_TRUE(std::string(got.begin(), got.end()) == **v) << f->GetName().CStr();
            }
        }
        for (BF_BLOB* f : {mField, static_cast<BF_BLOB*>(mWhole)}) {
            KRN_String report;
            EXPECT_TRUE(f->Diagnose(report, true)) << report.CStr();
        }
        EXPECT_EQ(field_test::KeyCountOf(mWhole), model.size());
    };

    // The columns a case replaces on one record: each field (Text last),
    // its copy, and the value it is to hold.
    struct Target {
        BF_BLOB* mField;
        BF_BLOB* mCopy;
        Value mValue;
    };
    using Targets = std::vector<Target>;
    // replace: with the table on the record, leaves each target's value in
    // its field; the record is updated after it.
    struct Case {
        const char* what;
        bool textOnly;  // SetString is the Text field's
        bool null;      // the value becomes NULL
        std::function<void(const Targets&, uint32_t r)> replace;
    };
    const Case cases[] = {
        {"DeleteData, SetBlank, WriteData", false, false,
         [&](const Targets& ts, uint32_t) {
             for (const Target& t : ts) t.mField->DeleteData();
             mTable->SetBlank();
             for (const Target& t : ts) put(t.mField, t.mValue);
         }},
        {"SetString", true, false,
         [&](const Targets& ts, uint32_t) {
             for (const Target& t : ts)
                 static_cast<BF_TEXT*>(t.mField)->SetString(t.mValue->c_str());
         }},
        {"SetBlank", false, true, [&](const Targets&, uint32_t) { mTable->SetBlank(); }},
        // The statements' way: the new bytes at offset 0, no DeleteData.
        {"WriteData at offset 0", false, false,
         [&](const Targets& ts, uint32_t) {
             for (const Target& t : ts) put(t.mField, t.mValue);
         }},
        {"DeleteData, a move away and back, WriteData", false, false,
         [&](const Targets& ts, uint32_t r) {
             for (const Target& t : ts) t.mField->DeleteData();
             ASSERT_TRUE(mTable->GoToRecord(r == 1 ? 2 : 1));
             ASSERT_TRUE(mTable->GoToRecord(r));
             for (const Target& t : ts) put(t.mField, t.mValue);
         }},
        {"DeleteData and WriteData twice", false, false,
         [&](const Targets& ts, uint32_t) {
             for (const Target& t : ts) {
                 t.mField->DeleteData();
                 put(t.mField, value(false));
                 t.mField->DeleteData();
                 put(t.mField, t.mValue);
             }
         }},
        {"DeleteData", false, true,
         [&](const Targets& ts, uint32_t) {
             for (const Target& t : ts) t.mField->DeleteData();
         }},
        // A copy of the column loads the record, is written by WriteData and
        // hands its value over; dropping the copy's value afterwards leaves
        // the chain the record now names.
        {"a copy written by WriteData, taken by Assign", false, false,
         [&](const Targets& ts, uint32_t r) {
             for (const Target& t : ts) {
                 t.mCopy->ReadValue(r, nullptr);
                 t.mCopy->DeleteData();
                 put(t.mCopy, t.mValue);
                 t.mField->Assign(t.mCopy);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t r = 5; r <= kFirst; r += 5) {
            ASSERT_TRUE(mTable->GoToRecord(r));
            auto& [blobValue, textValue] = model[r];
            Targets targets;
            if (!c.textOnly) {
                blobValue = value(c.null);
                targets.push_back({mField, blobCopy.get(), blobValue});
            }
            textValue = value(c.null);
            targets.push_back({mWhole, textCopy.get(), textValue});
            c.replace(targets, r);
            field_test::UpdateRecordWithKeys(*mTable);
            for (BF_BLOB* copy : {blobCopy.get(), textCopy.get()}) copy->DeleteData();
        }
        expectAll();
    }
    // New values take the freed blocks: a chain freed while a record named
    // it would show in that record.
    for (uint32_t r = kFirst + 1; r <= kFirst + 40; ++r) {
        model[r] = {value(false), value(false)};
        mField->SetBlank();
        mWhole->SetBlank();
        put(mField, model[r].first);
        put(mWhole, model[r].second);
        ASSERT_EQ(field_test::AddRecordWithKeys(*mTable), r);
    }
    expectAll();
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
