// The string family: a seeded table of String(10) values indexed whole and
// by words, a VarChar(504) indexed by words and an indexed VarChar(5000),
// under "ASCII" and German, in both byte orders, against a model after
// replacements, deletions and a reopen (every value byte-exact, raw forms
// included; each search equal to a scan of the model under the language's
// comparison);
// then the key edge cases as tables: long key prefixes, keys cut by the
// maximum length, words of a text, wordless values through insertion,
// build and removal, the raw form through a reload, and the value pointer
// after a failing search.
#include "fields/BF_STRING.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_TEXT.h"
#include "fields/BF_VarChar.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_WordList.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/support/SlowTest.h"
#include "tests/support/TestLocale.h"

namespace {

using field_test::Members;
using Records = std::vector<uint32_t>;
using Text = std::optional<std::string>;  // nullopt: NULL

constexpr uint16_t kMax = 10;

// The key text of a value: what an index compares.
std::string KeyText(const std::string& s, uint32_t maxLength = kMax) {
    return s.substr(0, std::min<size_t>({s.size(), maxLength, kStringKeyMaxChars}));
}

struct Setting {
    uint8_t mByteOrder;
    const char* mLanguage;
    const char* mLocale;  // null: none needed
};

void PrintTo(const Setting& s, std::ostream* os) {
    *os << field_test::ByteOrderName(s.mByteOrder) << s.mLanguage;
}

// A field test with the language registry.
class StringFieldTest : public field_test::LanguageTableTest {
protected:
    BF_STRING* AttachString(const char* name, uint16_t maxLength, KRN_FieldFlags flags,
                            const char* language = kKRN_ASCIILanguage) {
        auto* f = new BF_STRING(name, maxLength, flags);
        f->SetLanguageByName(language, false);
        return Attach(f);
    }
    static void Put(BF_STRING* f, const Text& v) {
        if (v)
            f->AssignText(v->c_str());
        else
            f->SetBlank();
    }
};

// --- the seeded table ------------------------------------------------------------------

constexpr uint16_t kVarWordsMax = 504;
constexpr uint16_t kLongMax = 5000;

class StringTableModel : public StringFieldTest, public testing::WithParamInterface<Setting> {
protected:
    struct Row {
        Text mWhole;
        std::string mRaw;  // the raw bytes of a raw value; empty for text
        Text mWords;
        Text mVarWords;
        Text mLong;
    };
    using Column = Text Row::*;

    void SetUp() override {
        StringFieldTest::SetUp();
        if (GetParam().mLocale != nullptr) ZENDORA_REQUIRE_LOCALE(GetParam().mLocale);
        MakeDataBase(GetParam().mByteOrder);
        UseIndexedTable();
        AttachFields();
        OpenTable();
        mLanguage = KRN_GetLanguage(GetParam().mLanguage);
    }
    // The table that keeps the keys in step with the records.
    void UseIndexedTable() {
        mTable = std::make_unique<KRN_IndexedTable>(
            mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
    }
    void AttachFields() {
        const char* language = GetParam().mLanguage;
        mWhole = AttachString("s", kMax, kFieldIndexed | kFieldNullable, language);
        mWords = AttachString("w", kMax, kFieldIndexed | kFieldByWords, language);
        mVarWords = Attach(
            new BF_VarChar("vw", kVarWordsMax, kFieldIndexed | kFieldByWords | kFieldNullable));
        mVarWords->SetLanguageByName(language, false);
        mLong = Attach(new BF_VarChar("vl", kLongMax, kFieldIndexed | kFieldNullable));
        mLong->SetLanguageByName(language, false);
    }

    // Texts that meet at prefixes and collation edges, then random ones of
    // up to 13 bytes (longer than the field) from letters of both cases,
    // separators and bytes of 0x80 and above.
    Text Seed(uint32_t i) {
        static const char* const kFixed[] = {"",
                                             "ab",
                                             "abc",
                                             "abz",
                                             "ac",
                                             "a",
                                             "a bc",
                                             "aB",
                                             "ab\xFF\xFF",
                                             "abcdefghij",
                                             "abcdefghijkl",
                                             "\xE4pfel",
                                             "Apfel",
                                             "\x80\xFF",
                                             "b, a b",
                                             ",,, !",
                                             "Hello, hello world"};
        if (i < std::size(kFixed)) return std::string(kFixed[i]);
        if (mRandom() % 10 == 0) return std::nullopt;
        static const char kBytes[] =
            "aabbcABC  ,\xE4\xF6\xFC\xC4\x80\xFF"
            "019z";
        std::string s(mRandom() % 14, ' ');
        for (char& c : s) c = kBytes[mRandom() % (sizeof kBytes - 1)];
        return s;
    }
    // Sentences of a small vocabulary (so words repeat across records),
    // empty, NULL, exactly and over the maximum length.
    Text SeedSentence() {
        static const char* const kWords[] = {"ab",    "abc", "Apfel", "\xE4pfel", "hello",
                                             "Hello", "z",   "b",     "x19",      "\x80\xFF"};
        static const char* const kSeparators[] = {" ", ", ", " - ", "!\n", "  "};
        const uint32_t pick = mRandom() % 20;
        if (pick == 0) return std::nullopt;
        if (pick == 1) return std::string();
        if (pick == 2) return std::string(",,, !");
        std::string s;
        const size_t goal = pick == 3 ? kVarWordsMax + 30 : mRandom() % 60;
        while (s.size() < goal) {
            s += kWords[mRandom() % std::size(kWords)];
            s += kSeparators[mRandom() % std::size(kSeparators)];
        }
        if (pick == 4) s.resize(kVarWordsMax, 'q');
        return s;
    }
    // Mostly short texts; some past the 255 bytes of a key, sharing their
    // first 255 bytes, some of exactly and over the maximum length, some
    // with a zero byte (the text ends there).
    Text SeedLong() {
        const uint32_t pick = mRandom() % 16;
        if (pick == 0) return std::nullopt;
        if (pick == 1) return std::string();
        std::string s;
        if (pick <= 4) s = std::string(kStringKeyMaxChars, 'k');
        const size_t goal = pick == 5   ? kLongMax
                            : pick == 6 ? kLongMax + 100
                            : pick <= 4 ? kStringKeyMaxChars + mRandom() % 3
                                        : mRandom() % 40;
        static const char kBytes[] =
            "abcAB \xE4\x80\xFF"
            "9";
        while (s.size() < goal) s += kBytes[mRandom() % (sizeof kBytes - 1)];
        s.resize(goal);
        if (pick == 7 && !s.empty()) s[s.size() / 2] = '\0';
        return s;
    }
    // The text a field keeps of a value: cut at its first zero byte and at
    // the maximum length.
    static Text Stored(const Text& v, uint32_t maxLength = kMax) {
        if (!v) return v;
        return v->substr(0, std::min<size_t>(strnlen(v->c_str(), v->size()), maxLength));
    }
    static void PutVar(BF_VarChar* f, const Text& v) {
        if (v)
            f->AssignText(v->c_str());
        else
            f->SetBlank();
    }
    // The whole field's value: text, NULL or (one in eight) a raw value with
    // zero bytes of the field's own width.
    struct Whole {
        Text mText;        // what the keys and searches see
        std::string mRaw;  // the raw bytes; empty for a text value
    };
    Whole PutWhole(uint32_t seed) {
        if (seed >= 17 && mRandom() % 8 == 0) {
            std::string raw(mRandom() % (kMax - kStringRawLengthSize + 1), '\0');
            for (char& c : raw) c = char(mRandom() % 3 == 0 ? 0 : mRandom() % 256);
            if (raw.empty()) raw = std::string(1, '\0');
            mWhole->SetBinaryValue(raw.data(), uint32_t(raw.size()));
            // The text of the buffer: the length word first, in host order.
            std::string buffer(mWhole->GetText(), kMax);
            return {Stored(buffer), raw};
        }
        const Text v = Seed(seed);
        Put(mWhole, v);
        return {Stored(v), {}};
    }
    void PutRow(uint32_t seed, Row& row) {
        const Whole whole = PutWhole(seed);
        const Text words = Seed(seed + 7), varWords = SeedSentence(), longText = SeedLong();
        Put(mWords, words ? words : Text(""));
        PutVar(mVarWords, varWords);
        PutVar(mLong, longText);
        row = {whole.mText, whole.mRaw, Stored(words ? words : Text("")),
               Stored(varWords, kVarWordsMax), Stored(longText, kLongMax)};
    }
    void Fill() {
        const uint32_t records = ztest::SlowScaled(3000, 300);
        for (uint32_t i = 0; i < records; ++i) {
            Row row;
            PutRow(i, row);
            mModel[mTable->AddRecord(false)] = row;
        }
        // Replacements, then a third of the records goes.
        for (auto& [r, row] : mModel) {
            if (mRandom() % 4 != 0) continue;
            ASSERT_TRUE(mTable->GoToRecord(r));
            PutRow(1000, row);
            ASSERT_TRUE(mTable->UpdateRecord(false));
        }
        for (auto it = mModel.begin(); it != mModel.end();) {
            if (mRandom() % 3 != 0) {
                ++it;
                continue;
            }
            ASSERT_TRUE(mTable->GoToRecord(it->first));
            ASSERT_TRUE(mTable->DeleteRecord(true));
            it = mModel.erase(it);
        }
    }
    void Reopen() {
        ReopenDataBase();
        UseIndexedTable();
        AttachFields();
        OpenTable();
    }

    int Compare(const std::string& a, const std::string& b) const {
        return mLanguage->Compare(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()));
    }
    // The records whose value in the column passes the test (NULL never
    // does).
    template <class F>
    Records Where(Column column, F test) const {
        Records out;
        for (const auto& [r, row] : mModel)
            if (row.*column && test(*(row.*column))) out.push_back(r);
        return out;
    }
    // The words of a text under the language's word bytes.
    std::vector<std::string> WordsOf(const std::string& s) const {
        const KRN_WordBytes& bytes = KRN_WordBytesFor(mLanguage);
        std::vector<std::string> out;
        std::string word;
        for (char c : s + '\0') {
            if (c != '\0' && bytes.Contains(uint8_t(c))) {
                word += c;
            } else if (!word.empty()) {
                out.push_back(word);
                word.clear();
            }
        }
        return out;
    }
    // The records one of whose words in the column has the key.
    Records WithWord(Column column, const std::string& key, uint32_t maxLength) const {
        return Where(column, [&](const std::string& v) {
            for (const std::string& w : WordsOf(v))
                if (Compare(KeyText(w, maxLength), key) == 0) return true;
            return false;
        });
    }

    // Equality, prefix, LEFT and ranges of an indexed whole-value column.
    void CheckWholeSearches(BF_STRING* f, Column column, const std::string& p) {
        const uint32_t max = f->GetMaxLength();
        const std::string key = KeyText(p, max);
        // Equal keys: a long value is equal on its first 255 bytes.
        EXPECT_EQ(Members(f->FindValue(p.c_str())), Where(column, [&](const std::string& v) {
                      return Compare(KeyText(v, max), key) == 0;
                  }));
        // The same text as both bounds, low inclusive, high exclusive: the
        // records whose text starts with its bytes (cut to the maximum), in
        // every language.
        const std::string prefix = p.substr(0, std::min<size_t>(p.size(), max));
        const Records starting = Where(
            column, [&](const std::string& v) { return v.compare(0, prefix.size(), prefix) == 0; });
        KRN_String bound(p.c_str());
        EXPECT_EQ(Members(f->FindRangeText(&bound, true, &bound, false)), starting);
        SQL_Condition left;
        left.mOp = kSqlOpLeft;
        left.mValue.Assign(p.c_str());
        EXPECT_EQ(Members(static_cast<KRN_BitSet*>(f->FindByCondition(&left))), starting);
        // Ranges in the language's order.
        for (const std::string& q : {std::string("abc"), std::string("b")}) {
            const bool lowFirst = Compare(key, KeyText(q, max)) <= 0;
            const std::string lo = lowFirst ? p : q, hi = lowFirst ? q : p;
            if (lo == hi) continue;
            EXPECT_EQ(Members(f->FindRange(lo.c_str(), true, hi.c_str(), false)),
                      Where(column, [&](const std::string& v) {
                          return Compare(KeyText(v, max), KeyText(lo, max)) >= 0 &&
                                 Compare(KeyText(v, max), KeyText(hi, max)) < 0;
                      }));
        }
        EXPECT_EQ(Members(f->FindRange(nullptr, true, p.c_str(), true)),
                  Where(column,
                        [&](const std::string& v) { return Compare(KeyText(v, max), key) <= 0; }));
    }

    // LIKE and REGEX are one search: regular expressions over the texts,
    // NULL values never matching, empty ones passed like any other, case
    // ignored only for a-z against A-Z.
    void CheckPatterns(BF_STRING* f, Column column, const std::vector<std::string>& patterns) {
        for (const std::string& pattern : patterns)
            for (const bool caseSensitive : {true, false}) {
                SCOPED_TRACE("pattern '" + pattern + (caseSensitive ? "'" : "' no case"));
                std::regex re(pattern, caseSensitive ? std::regex::ECMAScript
                                                     : std::regex::ECMAScript | std::regex::icase);
                const Records expected =
                    Where(column, [&](const std::string& v) { return std::regex_search(v, re); });
                EXPECT_EQ(
                    Members(static_cast<KRN_BitSet*>(f->FindRegEx(pattern.c_str(), caseSensitive))),
                    expected);
                EXPECT_EQ(
                    Members(static_cast<KRN_BitSet*>(f->FindLike(pattern.c_str(), caseSensitive))),
                    expected);
            }
    }

    std::map<uint32_t, Row> mModel;
    std::mt19937 mRandom{20};
    BF_STRING* mWhole = nullptr;
    BF_STRING* mWords = nullptr;
    BF_VarChar* mVarWords = nullptr;
    BF_VarChar* mLong = nullptr;
    KRN_Language* mLanguage = nullptr;
};

TEST_P(StringTableModel, ValuesAndSearchesEqualTheModelAfterAReopen) {
    Fill();
    Reopen();

    for (const auto& [r, row] : mModel) {
        SCOPED_TRACE(r);
        mWhole->ReadValue(r, nullptr);
        ASSERT_EQ(mWhole->IsNull(), !row.mWhole);
        EXPECT_EQ(std::string(mWhole->GetText()), row.mWhole.value_or(""));
        if (!row.mRaw.empty()) {
            std::string raw(kMax, '\0');
            raw.resize(mWhole->GetBinaryValue(raw.data(), kMax));
            EXPECT_EQ(raw, row.mRaw);
        }
        mWords->ReadValue(r, nullptr);
        EXPECT_EQ(std::string(mWords->GetText()), *row.mWords);
        const std::pair<BF_VarChar*, Column> varChars[] = {{mVarWords, &Row::mVarWords},
                                                           {mLong, &Row::mLong}};
        for (const auto& [f, column] : varChars) {
            const uint32_t n = f->ReadValue(r, nullptr);
            ASSERT_EQ(f->IsNull(), !(row.*column));
            EXPECT_EQ(std::string(f->GetText(), n), (row.*column).value_or(""));
        }
    }

    const std::vector<std::string> probes = {
        "",         "a",     "ab",   "abc", "aB", "a bc", "ac", "abcdefghij", "abcdefghijkl",
        "\xE4pfel", "Apfel", "\x80", "b",   "z",  "\xFF"};
    for (const std::string& p : probes) {
        SCOPED_TRACE("probe '" + p + "'");
        CheckWholeSearches(mWhole, &Row::mWhole, p);
        // Words: the records one of whose words equals the probe.
        const std::string key = KeyText(p);
        if (!key.empty()) {
            EXPECT_EQ(Members(mWords->FindValue(p.c_str())), WithWord(&Row::mWords, key, kMax));
            EXPECT_EQ(Members(mVarWords->FindValue(p.c_str())),
                      WithWord(&Row::mVarWords, KeyText(p, kVarWordsMax), kVarWordsMax));
        }
    }
    for (const std::string& w : {std::string("hello"), std::string("Hello"), std::string("x19"),
                                 std::string("\xE4pfel"), std::string("q")}) {
        SCOPED_TRACE("word '" + w + "'");
        EXPECT_EQ(Members(mVarWords->FindValue(w.c_str())),
                  WithWord(&Row::mVarWords, w, kVarWordsMax));
    }
    // Long texts: probes about the 255 bytes of a key and the maximum.
    const std::string k255(kStringKeyMaxChars, 'k');
    for (const std::string& p :
         {std::string(""), std::string("a"), std::string("ab"), k255.substr(0, 20), k255,
          k255 + "a", k255 + "ab", std::string(kLongMax + 10, 'k')}) {
        SCOPED_TRACE("long probe of " + std::to_string(p.size()));
        CheckWholeSearches(mLong, &Row::mLong, p);
    }

    CheckPatterns(mWhole, &Row::mWhole,
                  {"a", "^ab", "b$", "a.c", "[0-9]", "^$", "ab|BA", "\xE4", "A"});
    CheckPatterns(mVarWords, &Row::mVarWords, {"hello", "^$", "x1[0-9]", "pfel!"});
    CheckPatterns(mLong, &Row::mLong,
                  {"^$", "ab", "k{255}a",
                   "\xE4"
                   "A"});

    // NULL values count in the index once each, as every word-indexed
    // record does.
    for (BF_STRING* f :
         {mWhole, mWords, static_cast<BF_STRING*>(mVarWords), static_cast<BF_STRING*>(mLong)})
        EXPECT_EQ(field_test::KeyCountOf(f), mModel.size()) << f->GetName().CStr();
}

const Setting kSettings[] = {
    {field_test::kLittleEndian, kKRN_ASCIILanguage, nullptr},
    {field_test::kBigEndian, kKRN_ASCIILanguage, nullptr},
    {field_test::kLittleEndian, "German", "de_DE.UTF-8"},
    {field_test::kBigEndian, "German", "de_DE.UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Settings, StringTableModel, testing::ValuesIn(kSettings),
                         [](const auto& info) {
                             return std::string(field_test::ByteOrderName(info.param.mByteOrder)) +
                                    (info.param.mLocale ? "German" : "ASCII");
                         });

// --- keys and their edge cases -----------------------------------------------------------

class StringKeys : public StringFieldTest, public testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        StringFieldTest::SetUp();
        MakeDataBase(GetParam());
    }
    uint32_t Add(BF_STRING* f, const Text& v) {
        Put(f, v);
        return field_test::AddRecordWithKeys(*mTable);
    }
};

TEST_P(StringKeys, KeysHoldAtMost255BytesAndTheMaximumLength) {
    BF_STRING* longField = AttachString("l", 300, kFieldIndexed);
    OpenTable();
    const std::string base(255, 'x');
    const uint32_t a = Add(longField, base + "a");
    const uint32_t b = Add(longField, base + "b");
    const uint32_t shorter = Add(longField, base.substr(1));
    struct Case {
        std::string mText;
        Records mEqual;   // equal keys: the first 255 bytes
        Records mPrefix;  // texts that start with the bytes
    };
    const Case cases[] = {
        {base + "c", {a, b}, {}},
        {base + "a", {a, b}, {a}},
        {base, {a, b}, {a, b}},
        {base.substr(1), {shorter}, {a, b, shorter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mText.size());
        EXPECT_EQ(Members(longField->FindValue(c.mText.c_str())), c.mEqual);
        EXPECT_EQ(Members(longField->FindRange(c.mText.c_str(), true, c.mText.c_str(), false)),
                  c.mPrefix);
    }
}

TEST_P(StringKeys, TheMaximumLengthCutsValuesAndKeys) {
    BF_STRING* f = AttachString("s", kMax, kFieldIndexed);
    OpenTable();
    const uint32_t r = Add(f, std::string("abcdefghijkl"));
    const uint32_t exact = Add(f, std::string("klmnopqrst"));
    f->ReadValue(r, nullptr);
    EXPECT_STREQ(f->GetText(), "abcdefghij");
    f->ReadValue(exact, nullptr);
    EXPECT_STREQ(f->GetText(), "klmnopqrst");
    EXPECT_EQ(Members(f->FindValue("abcdefghijxyz")), Records{r});
    EXPECT_EQ(Members(f->FindValue("abcdefghi")), Records{});
    uint32_t found = 0;
    f->AssignText("klmnopqrst");
    EXPECT_TRUE(f->FindKey(found));
    EXPECT_EQ(found, exact);
}

TEST_P(StringKeys, AByteOrderPrefixFindsBytesAboveTheLastBound) {
    BF_STRING* f = AttachString("s", kMax, kFieldIndexed);
    OpenTable();
    std::map<std::string, uint32_t> at;
    for (const char* v : {"ab", "abc", "abz", "ab\xFF\xFF", "ac", "a", "aB", "\xFF\xFF", "b"})
        at[v] = Add(f, std::string(v));
    struct Case {
        const char* mPrefix;
        std::vector<const char*> mFound;
    };
    const Case cases[] = {
        {"ab", {"ab", "abc", "abz", "ab\xFF\xFF"}},
        {"ab\xFF", {"ab\xFF\xFF"}},
        {"\xFF", {"\xFF\xFF"}},
        {"a", {"ab", "abc", "abz", "ab\xFF\xFF", "ac", "a", "aB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPrefix);
        Records expected;
        for (const char* v : c.mFound) expected.push_back(at[v]);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Members(f->FindRange(c.mPrefix, true, c.mPrefix, false)), expected);
        std::unique_ptr<KRN_ArraySet> array(f->FindRangeArray(c.mPrefix, true, c.mPrefix, false));
        ASSERT_TRUE(array);
        EXPECT_EQ(array->GetCount(), expected.size());
    }
    // Both bounds inclusive: exactly the text.
    EXPECT_EQ(Members(f->FindRange("ab", true, "ab", true)), Records{at["ab"]});
}

TEST_P(StringKeys, WordsOfATextAreItsDistinctRuns) {
    BF_STRING* f = AttachString("w", 40, kFieldIndexed | kFieldByWords);
    OpenTable();
    const uint32_t hello = Add(f, std::string("Hello, hello world"));
    const uint32_t ones = Add(f, std::string("one one one"));
    struct Case {
        const char* mWord;
        Records mFound;
    };
    const Case cases[] = {{"Hello", {hello}}, {"hello", {hello}}, {"world", {hello}},
                          {"HELLO", {}},      {"one", {ones}},    {"Hello, hello world", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWord);
        EXPECT_EQ(Members(f->FindValue(c.mWord)), c.mFound);
    }
    uint32_t found = 0;
    EXPECT_FALSE(f->FindKey(found));
    EXPECT_EQ(f->GetSortMap(true), nullptr);
    // A record counts once, whatever its words; taking its keys out and
    // putting them back leaves the count and the answers as they were.
    EXPECT_EQ(field_test::KeyCountOf(f), 2u);
    ASSERT_TRUE(mTable->GoToRecord(hello));
    f->RemoveKey(false, hello);
    EXPECT_EQ(field_test::KeyCountOf(f), 1u);
    EXPECT_EQ(Members(f->FindValue("world")), Records{});
    f->InsertKey(hello, nullptr, nullptr, false);
    EXPECT_EQ(field_test::KeyCountOf(f), 2u);
    EXPECT_EQ(Members(f->FindValue("world")), Records{hello});
}

// A value without words has no key in single insertions, removals and
// builds alike, and counts once: a removal after a rebuild finds nothing
// missing and leaves no phantom.
TEST_P(StringKeys, WordlessValuesGetNoKeyAndCountOnce) {
    BF_STRING* f = AttachString("w", 20, kFieldIndexed | kFieldByWords);
    OpenTable();
    const uint32_t empty = Add(f, std::string(""));
    const uint32_t marks = Add(f, std::string(",,, !"));
    const uint32_t word = Add(f, std::string("x, y"));
    EXPECT_EQ(field_test::KeyCountOf(f), 3u);
    f->RebuildIndex();
    EXPECT_EQ(field_test::KeyCountOf(f), 3u);
    EXPECT_EQ(Members(f->FindRange(nullptr, true, nullptr, true)), Records{word});
    for (const uint32_t r : {marks, empty}) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
    }
    EXPECT_EQ(field_test::KeyCountOf(f), 1u);
    EXPECT_EQ(Members(f->FindValue("y")), Records{word});
    EXPECT_EQ(Members(f->FindValue("")), Records{});
    const uint32_t again = Add(f, std::string("- -"));
    EXPECT_EQ(field_test::KeyCountOf(f), 2u);
    f->RebuildIndex();
    EXPECT_EQ(field_test::KeyCountOf(f), 2u);
    ASSERT_TRUE(mTable->GoToRecord(again));
    field_test::DeleteRecordWithKeys(*mTable);
    EXPECT_EQ(field_test::KeyCountOf(f), 1u);
}

// The raw form keeps zero bytes anywhere, so the record is read at its full
// width; bytes of 0x80 and above come back through both character tables.
TEST_P(StringKeys, TheRawFormSurvivesAReload) {
    BF_STRING* f = AttachString("r", 12, kFieldNullable);
    OpenTable();
    const uint8_t raw[] = {0, 1, 0, 0x80, 0xFF, 0, 0xC4, 7, 0, 0, 9, 0x41};
    f->SetBinaryValue(raw, sizeof raw);
    const uint32_t r = field_test::AddRecordWithKeys(*mTable);
    f->SetBlank();
    const uint32_t null = field_test::AddRecordWithKeys(*mTable);
    ReopenDataBase();
    f = AttachString("r", 12, kFieldNullable);
    OpenTable();
    f->ReadValue(null, nullptr);
    EXPECT_TRUE(f->IsNull());
    f->ReadValue(r, nullptr);
    EXPECT_FALSE(f->IsNull());
    uint8_t back[sizeof raw] = {};
    // Ten bytes fit behind the length word of a 12-byte field.
    ASSERT_EQ(f->GetBinaryValue(back, sizeof back), 10u);
    EXPECT_EQ(std::memcmp(back, raw, 10), 0);
    EXPECT_EQ(Members(f->FindNulls()), Records{null});
}

TEST_P(StringKeys, AFailingSearchLeavesTheValueAsItWas) {
    BF_STRING* f = AttachString("s", kMax, kFieldIndexed);
    OpenTable();
    Add(f, std::string("abc"));
    f->AssignText("mine");
    uint8_t* const buffer = f->GetValuePtr();
    try {
        std::unique_ptr<KRN_Set> none(f->FindRegEx("(", true));
        ADD_FAILURE() << "a pattern that does not compile gave a set";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrWrongExpression);
    }
    EXPECT_EQ(f->GetValuePtr(), buffer);
    EXPECT_STREQ(f->GetText(), "mine");
    EXPECT_EQ(Members(static_cast<KRN_BitSet*>(f->FindLike("b", true))), Records{1});
    EXPECT_EQ(f->GetValuePtr(), buffer);
    EXPECT_STREQ(f->GetText(), "mine");
}

// A Text source gives its text, cut to the width, converted back to host
// form in a file of the other byte order; an empty Text an empty text, a
// NULL one NULL.
TEST_P(StringKeys, AssignFromATextTakesItsTextCutToTheWidth) {
    auto* text = Attach(new BF_TEXT("t"));
    BF_STRING* fixed = AttachString("s", 5, kFieldNullable);
    BF_STRING* var = Attach(new BF_VarChar("v", 5, kFieldNullable));
    OpenTable();
    const Text cases[] = {std::string("abc"), std::string("abcdefgh"), std::string(),
                          std::string("\xE4\xF6\x80z"), std::nullopt};
    for (const Text& c : cases) {
        SCOPED_TRACE(c.value_or("<null>"));
        if (c)
            text->WriteData(c->data(), uint32_t(c->size()), 0);
        else
            text->SetBlank();
        const uint32_t r = field_test::AddRecordWithKeys(*mTable);
        ASSERT_TRUE(mTable->GoToRecord(r));
        for (BF_STRING* s : {fixed, var}) {
            s->AssignText("old");
            s->Assign(text);
            EXPECT_EQ(s->IsNull(), !c);
            EXPECT_EQ(std::string(s->GetText()), c.value_or("").substr(0, 5));
        }
    }
}

// A String of the greatest length has a value of 65,536 bytes; its size
// once went through 16 bits, so SetString wrote nothing ("hello" read back
// as "") and the text forms lost their last byte. Every way in and out,
// through a record and a reopen, at the lengths around the bounds.
TEST_P(StringKeys, TheLongestStringKeepsEveryValue) {
    constexpr uint16_t kLongest = 65535;
    BF_STRING* f = AttachString("s", kLongest, kFieldIndexed);
    OpenTable();
    ASSERT_EQ(f->GetDataSize(), 65536u);
    std::string full(kLongest, 'x');
    for (size_t i = 0; i < full.size(); i += 251) full[i] = char('a' + i % 26);
    const std::vector<std::string> values = {"hello", "", full.substr(0, 65534), full,
                                             full + "past the end"};
    std::vector<uint32_t> records;
    for (const std::string& v : values) {
        f->SetString(v.c_str());
        records.push_back(field_test::AddRecordWithKeys(*mTable));
    }
    std::vector<char> buffer(70000);
    auto check = [&] {
        for (size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(values[i].size());
            const std::string want = values[i].substr(0, kLongest);
            f->ReadValue(records[i], nullptr);
            EXPECT_EQ(std::string(f->GetText()), want);
            std::unique_ptr<KRN_String> text(f->GetString(UINT32_MAX));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text->CStr(), text->GetLength()), want);
            char* end = f->GetStringTo(buffer.data(), uint32_t(buffer.size()));
            EXPECT_EQ(std::string(buffer.data(), end), want);
        }
        EXPECT_EQ(Members(f->FindValue("hello")), Records{records[0]});
    };
    check();
    ReopenDataBase();
    f = AttachString("s", kLongest, kFieldIndexed);
    OpenTable();
    check();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, StringKeys, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

// --- the value without a table -------------------------------------------------------------

TEST(StringValue, TextInAndOut) {
    KRN_InitLanguages();
    {
        BF_STRING zero("z", 0);
        zero.AssignText("abc");
        EXPECT_EQ(zero.GetDataSize(), 1u);
        EXPECT_STREQ(zero.GetText(), "");
        BF_STRING f("s", 5);
        f.SetString("abcdefg");
        EXPECT_STREQ(f.GetText(), "abcde");
        std::unique_ptr<KRN_String> text(f.GetString(100));
        EXPECT_STREQ(text->CStr(), "abcde");
        BF_STRING source("t", 20);
        source.AssignText("xyz");
        f.Assign(&source);
        EXPECT_STREQ(f.GetText(), "xyz");
        struct Case {
            const char* mText;
            const char* mValue;
            const char* mRest;
        };
        const Case cases[] = {{"'ab c' rest", "ab c", " rest"},
                              {"\"x\"", "x", ""},
                              {"plain", "plain", ""},
                              {"a'b", "a", "b"}};
        for (const Case& c : cases) {
            const char* cursor = c.mText;
            std::unique_ptr<KRN_String> key(f.ParseKey(&cursor));
            EXPECT_STREQ(key->CStr(), c.mValue) << c.mText;
            EXPECT_STREQ(cursor, c.mRest) << c.mText;
        }
        f.SetLanguageByName("no such language", false);
        EXPECT_EQ(f.GetCompareFunction(), &KRN_CompareBytes);
    }
    KRN_ShutDownLanguages();
}

}  // namespace
