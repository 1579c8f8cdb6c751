// The String field: a seeded table of String(10) values indexed whole and by
// words, under "ASCII" and German, in both byte orders, against a model
// after replacements, deletions and a reopen (every value byte-exact; each
// search equal to a scan of the model under the language's comparison);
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

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_WordList.h"
#include "query/SQL_Condition.h"
#include "tests/fields/FieldTableTestSupport.h"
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
class StringFieldTest : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        KRN_InitLanguages();
    }
    void TearDown() override {
        FieldTableTest::TearDown();
        KRN_ShutDownLanguages();
    }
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

class StringTableModel : public StringFieldTest, public testing::WithParamInterface<Setting> {
protected:
    void SetUp() override {
        StringFieldTest::SetUp();
        if (GetParam().mLocale != nullptr) ZENDORA_REQUIRE_LOCALE(GetParam().mLocale);
        MakeDataBase(GetParam().mByteOrder);
        AttachFields();
        OpenTable();
        mLanguage = KRN_GetLanguage(GetParam().mLanguage);
    }
    void AttachFields() {
        mWhole = AttachString("s", kMax, kFieldIndexed | kFieldNullable, GetParam().mLanguage);
        mWords = AttachString("w", kMax, kFieldIndexed | kFieldByWords, GetParam().mLanguage);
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
    static Text Stored(const Text& v) {
        if (!v) return v;
        return v->substr(0, std::min<size_t>(v->size(), kMax));
    }
    void Add(const Text& whole, const Text& words) {
        Put(mWhole, whole);
        Put(mWords, words ? words : Text(""));
        const uint32_t r = field_test::AddRecordWithKeys(*mTable);
        mModel[r] = {Stored(whole), Stored(words ? words : Text(""))};
    }
    void Fill() {
        for (uint32_t i = 0; i < 300; ++i) Add(Seed(i), Seed(i + 7));
        // Replacements, then a third of the records goes.
        for (auto& [r, row] : mModel) {
            if (mRandom() % 4 != 0) continue;
            ASSERT_TRUE(mTable->GoToRecord(r));
            const Text whole = Seed(1000), words = Seed(1000);
            Put(mWhole, whole);
            Put(mWords, words ? words : Text(""));
            field_test::UpdateRecordWithKeys(*mTable);
            row = {Stored(whole), Stored(words ? words : Text(""))};
        }
        for (auto it = mModel.begin(); it != mModel.end();) {
            if (mRandom() % 3 != 0) {
                ++it;
                continue;
            }
            ASSERT_TRUE(mTable->GoToRecord(it->first));
            field_test::DeleteRecordWithKeys(*mTable);
            it = mModel.erase(it);
        }
    }
    void Reopen() {
        ReopenDataBase();
        AttachFields();
        OpenTable();
    }

    int Compare(const std::string& a, const std::string& b) const {
        return mLanguage->Compare(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()));
    }
    // The records whose whole value passes the test (NULL never does).
    template <class F>
    Records WholeWhere(F test) const {
        Records out;
        for (const auto& [r, row] : mModel)
            if (row.mWhole && test(*row.mWhole)) out.push_back(r);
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

    struct Row {
        Text mWhole;
        Text mWords;
    };
    std::map<uint32_t, Row> mModel;
    std::mt19937 mRandom{20};
    BF_STRING* mWhole = nullptr;
    BF_STRING* mWords = nullptr;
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
        mWords->ReadValue(r, nullptr);
        EXPECT_EQ(std::string(mWords->GetText()), *row.mWords);
    }

    const std::vector<std::string> probes = {
        "",         "a",     "ab",   "abc", "aB", "a bc", "ac", "abcdefghij", "abcdefghijkl",
        "\xE4pfel", "Apfel", "\x80", "b",   "z",  "\xFF"};
    for (const std::string& p : probes) {
        SCOPED_TRACE("probe '" + p + "'");
        const std::string key = KeyText(p);
        EXPECT_EQ(Members(mWhole->FindValue(p.c_str())),
                  WholeWhere([&](const std::string& v) { return Compare(KeyText(v), key) == 0; }));
        // The same text as both bounds, low inclusive, high exclusive: the
        // records whose text starts with its bytes, in every language.
        KRN_String bound(p.c_str());
        EXPECT_EQ(
            Members(mWhole->FindRangeText(&bound, true, &bound, false)),
            WholeWhere([&](const std::string& v) { return v.compare(0, key.size(), key) == 0; }));
        SQL_Condition left;
        left.mOp = kSqlOpLeft;
        left.mValue.Assign(p.c_str());
        EXPECT_EQ(
            Members(static_cast<KRN_BitSet*>(mWhole->FindByCondition(&left))),
            WholeWhere([&](const std::string& v) { return v.compare(0, key.size(), key) == 0; }));
        // Ranges in the language's order.
        for (const std::string& q : {std::string("abc"), std::string("b")}) {
            const bool lowFirst = Compare(key, KeyText(q)) <= 0;
            const std::string lo = lowFirst ? p : q, hi = lowFirst ? q : p;
            if (lo == hi) continue;
            EXPECT_EQ(Members(mWhole->FindRange(lo.c_str(), true, hi.c_str(), false)),
                      WholeWhere([&](const std::string& v) {
                          return Compare(KeyText(v), KeyText(lo)) >= 0 &&
                                 Compare(KeyText(v), KeyText(hi)) < 0;
                      }));
        }
        EXPECT_EQ(Members(mWhole->FindRange(nullptr, true, p.c_str(), true)),
                  WholeWhere([&](const std::string& v) { return Compare(KeyText(v), key) <= 0; }));
        // Words: the records one of whose words equals the probe.
        Records words;
        for (const auto& [r, row] : mModel)
            for (const std::string& w : WordsOf(*row.mWords))
                if (Compare(KeyText(w), key) == 0) {
                    words.push_back(r);
                    break;
                }
        if (!key.empty()) {
            EXPECT_EQ(Members(mWords->FindValue(p.c_str())), words);
        }
    }

    // LIKE and REGEX are one search: regular expressions over the texts,
    // NULL values never matching, empty ones passed like any other, case
    // ignored only for a-z against A-Z.
    const std::vector<std::string> patterns = {"a",  "^ab",   "b$",   "a.c", "[0-9]",
                                               "^$", "ab|BA", "\xE4", "A"};
    for (const std::string& pattern : patterns)
        for (const bool caseSensitive : {true, false}) {
            SCOPED_TRACE("pattern '" + pattern + (caseSensitive ? "'" : "' no case"));
            std::regex re(pattern, caseSensitive ? std::regex::ECMAScript
                                                 : std::regex::ECMAScript | std::regex::icase);
            const Records expected =
                WholeWhere([&](const std::string& v) { return std::regex_search(v, re); });
            EXPECT_EQ(Members(static_cast<KRN_BitSet*>(
                          mWhole->FindRegEx(pattern.c_str(), caseSensitive))),
                      expected);
            EXPECT_EQ(
                Members(static_cast<KRN_BitSet*>(mWhole->FindLike(pattern.c_str(), caseSensitive))),
                expected);
        }

    // NULL values count in the index once each, as every word-indexed
    // record does.
    EXPECT_EQ(field_test::KeyCountOf(mWhole), mModel.size());
    EXPECT_EQ(field_test::KeyCountOf(mWords), mModel.size());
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
