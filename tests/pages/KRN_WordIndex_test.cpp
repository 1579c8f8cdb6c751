// A string index of a field indexed by words: every distinct word of a
// record's text is one key of the record, words are told apart by the
// field's own comparison, punctuation separates them, and the index counts
// records, not words. Rewriting and deleting texts leaves exactly the words
// of the current texts (the invariant checker reads the pages), and a build
// from the table's records gives the same keys as word-by-word insertion.
// Word bytes come from the language's own table, never from the machine's
// locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_Mutex.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "pages/KRN_WordList.h"
#include "tables/KRN_Table.h"
#include "tests/fields/KRN_TestKeyFields.h"
#include "tests/pages/IndexInvariantChecker.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using index_check::IndexInvariantChecker;
using index_check::PageLayout;

// --- the field --------------------------------------------------------------------------

// A key: a length byte and at most kWordMaxLength bytes of the word.
constexpr uint32_t kWordKeySize = 1 + kWordMaxLength;

void MakeWordKey(const char* text, uint32_t length, uint8_t* key) {
    const uint32_t n = std::min(length, kWordMaxLength);
    key[0] = uint8_t(n);
    std::memcpy(key + 1, text, n);
}

// A comparison that ignores ASCII letter case.
int16_t CompareCaseBlind(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                         const KRN_Language*) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const uint16_t n = std::min(lengthA, lengthB);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t x = uint8_t(lower(a[i])), y = uint8_t(lower(b[i]));
        if (x != y) return int16_t(x < y ? -1 : 1);
    }
    return int16_t(lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1));
}

// Holds a lock for a scope.
class Held {
public:
    explicit Held(KRN_Mutex& mutex) : mMutex(mutex) { mMutex.Lock(kKRN_WaitForever); }
    ~Held() { mMutex.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    KRN_Mutex& mMutex;
};

// A string field indexed by words, kept in memory. Its value is a text
// (mText, one per record in mTexts); its keys are the text's distinct
// words under the field's comparison, each as a length-prefixed key. During
// an index operation the value pointer names a key buffer holding the word
// the index reads; it is put back afterwards, also on failure.
//
// Insertion without a sorter opens the index once around the words, inserts
// each kept word's key and then sets the key count to its value before the
// words plus one: the index counts records. A text without words adds no
// key and still counts once, in both the ordinary and the build path (the
// build counts every record itself). Removal mirrors insertion.
class WordsField : public test_fields::KRN_TestMemoryField {
public:
    WordsField(const char* name, KRN_CompareFunc compare, const KRN_WordBytes& wordBytes)
        : KRN_TestMemoryField(name, kFieldTypeString,
                              KRN_FieldFlags(kFieldIndexed | kFieldByWords)),
          mCompare(compare),
          mWordBytes(&wordBytes) {
        mValue = mKey;
    }

    void Put(const std::string& text) {
        mText = text;
        mNull = 0;
        mChanged = 1;
    }
    const std::string& Text() const { return mText; }
    // The word whose key the index reads next (searches).
    void PutKey(const std::string& word) {
        MakeWordKey(word.data(), uint32_t(word.size()), mValue);
    }

    uint32_t GetDataSize() const override { return kWordKeySize; }
    uint32_t GetMaxKeyLength() const override { return kWordKeySize; }
    uint32_t GetKeyLength(const void* value) const override {
        return 1u + *static_cast<const uint8_t*>(value ? value : mValue);
    }
    uint32_t GetData(void* buffer) const override {
        const uint32_t n = GetKeyLength(nullptr);
        if (buffer != nullptr) std::memmove(buffer, mValue, n);
        return n;
    }
    const KRN_KeyTraits& GetKeyTraits() const override { return kKeyTraitsNoRoot; }
    int16_t CompareValues(const void* a, const void* b) override {
        const uint8_t* x = static_cast<const uint8_t*>(a);
        const uint8_t* y = static_cast<const uint8_t*>(b);
        const int16_t c = mCompare(reinterpret_cast<const char*>(x + 1), x[0],
                                   reinterpret_cast<const char*>(y + 1), y[0], nullptr);
        return int16_t(c > 0 ? 1 : (c < 0 ? -1 : 0));
    }

    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        auto it = mTexts.find(recID);
        const std::string text = it == mTexts.end() ? std::string() : it->second;
        if (buffer != nullptr) {
            MakeWordKey(text.data(), uint32_t(text.size()), static_cast<uint8_t*>(buffer));
        } else {
            mText = text;
            mNull = 0;
            mChanged = 0;
            mRecID = recID;
        }
        return kWordKeySize;
    }
    void WriteValue(uint32_t recID) override {
        mTexts[recID] = mText;
        mRecID = recID;
        mChanged = 0;
    }

    // value, when given: a zero-terminated text standing in for the current
    // one.
    void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value, bool) override {
        if (recID == 0) recID = mRecID;
        // A copy: an open that builds the index reads other records' texts
        // into the field.
        const std::string text = value ? std::string(static_cast<const char*>(value)) : mText;
        KRN_WordList words(text.c_str(), 0, mWordBytes);
        words.Sort(mCompare, nullptr);
        words.MarkDuplicates(nullptr);
        if (sorter != nullptr) {
            ForEachKept(words, [&](const KRN_Word& w) {
                MakeWordKey(w.mText, w.mLength, sorter->GetWriteCursor());
                sorter->AddKey(recID);
            });
            return;
        }
        KRN_SecondaryIndex* index = GetDescriptor()->mIndex;
        if (index == nullptr) return;
        index->SetField(this);
        uint8_t key[kWordKeySize] = {};
        ValuePointer pointer(this, key);
        Held lock(index->GetKeyLock());
        // A first open checks the file against the table; when it had to
        // build the file, the count it leaves covers this record already.
        const bool checks = index->GetInventoryPageCount() == 0;
        index->Open();
        KRN_FileCloser closer(index);
        if (!checks || index->GetKeyCount() != index->GetTableLiveCount()) {
            const uint32_t before = index->GetKeyCount();
            ForEachKept(words, [&](const KRN_Word& w) {
                MakeWordKey(w.mText, w.mLength, key);
                index->InsertKey(recID);
            });
            index->SetKeyCount(before + 1);
            index->SetHeaderDirty(true);
        }
        closer.Close();
    }
    void RemoveKey(bool, uint32_t recID) override {
        if (recID == 0) recID = mRecID;
        KRN_SecondaryIndex* index = GetDescriptor()->mIndex;
        if (index == nullptr) return;
        index->SetField(this);
        const std::string text = mText;
        KRN_WordList words(text.c_str(), 0, mWordBytes);
        words.Sort(mCompare, nullptr);
        words.MarkDuplicates(nullptr);
        uint8_t key[kWordKeySize] = {};
        ValuePointer pointer(this, key);
        Held lock(index->GetKeyLock());
        // A missing file is built later from the table, without the record.
        if (!index->Exists()) return;
        index->Open();
        KRN_FileCloser closer(index);
        const uint32_t before = index->GetKeyCount();
        ForEachKept(words, [&](const KRN_Word& w) {
            MakeWordKey(w.mText, w.mLength, key);
            index->RemoveKey(recID);
        });
        index->SetKeyCount(before != 0 ? before - 1 : 0);
        index->SetHeaderDirty(true);
        closer.Close();
    }
    KRN_FieldSorter* NewSorter(uint32_t recordCount, KRN_IndexerTask* task) override {
        ++mSorters;
        auto sorter = std::make_unique<KRN_FieldSorterStr>(this, recordCount, task);
        sorter->Init();
        return sorter.release();
    }

    std::map<uint32_t, std::string> mTexts;
    int mSorters = 0;

private:
    // Points the value pointer at a key buffer for a scope.
    class ValuePointer {
    public:
        ValuePointer(WordsField* field, uint8_t* key) : mField(field), mSaved(field->mValue) {
            field->mValue = key;
        }
        ~ValuePointer() { mField->mValue = mSaved; }
        ValuePointer(const ValuePointer&) = delete;
        ValuePointer& operator=(const ValuePointer&) = delete;

    private:
        WordsField* mField;
        uint8_t* mSaved;
    };

    template <class F>
    static void ForEachKept(const KRN_WordList& words, F&& f) {
        for (uint32_t i = 0; i < words.GetWordCount(); ++i)
            if (words.GetWord(i).mText != nullptr) f(words.GetWord(i));
    }

    KRN_CompareFunc mCompare;
    const KRN_WordBytes* mWordBytes;
    std::string mText;
    uint8_t mKey[kWordKeySize] = {};
};

// Byte order; ASCII letters and digits make words.
class ByteWordsField : public WordsField {
public:
    explicit ByteWordsField(const char* name)
        : WordsField(name, &KRN_CompareBytes, KRN_CWordBytes()) {}
    static std::string Canonical(std::string word) { return word; }
};

// ASCII case ignored; ASCII letters and digits make words.
class CaseBlindWordsField : public WordsField {
public:
    explicit CaseBlindWordsField(const char* name)
        : WordsField(name, &CompareCaseBlind, KRN_CWordBytes()) {}
    static std::string Canonical(std::string word) {
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return word;
    }
};

// Byte order; the word bytes of French (the Western European code page).
class FrenchWordsField : public WordsField {
public:
    explicit FrenchWordsField(const char* name)
        : WordsField(name, &KRN_CompareBytes, KRN_WordBytesFor(KRN_LanguageCode("French"))) {}
    static std::string Canonical(std::string word) { return word; }
};

// --- the table around it -------------------------------------------------------------------

// An index of kind KRN_SXString over a words field of class Field on a
// table, and the steps a table takes for a record: its value and live bit
// stored and the record counted before the keys go in; the old text's
// keys removed before a new text's go in; the keys removed before the
// record is counted out.
template <class Field>
class WordTable {
public:
    using SetUp = sx_test::IndexedField<Field, KRN_SXString>;

    explicit WordTable(std::unique_ptr<SetUp> setUp) : mSetUp(std::move(setUp)) {}

    Field& GetField() { return mSetUp->GetField(); }
    KRN_SXString& Index() { return mSetUp->GetIndex(); }
    KRN_DataBaseFile* RecordFile() { return mSetUp->Table().GetRecordFile(); }
    const std::map<uint32_t, std::string>& Texts() const { return mTexts; }

    uint32_t Add(const std::string& text) {
        const uint32_t recID = RecordFile()->mPhysicalCount + 1;
        GetField().Put(text);
        GetField().WriteValue(recID);
        RecordFile()->SetBit(recID, true);
        mSetUp->CountRecord(recID);
        GetField().InsertKey(recID, nullptr, nullptr, false);
        mTexts[recID] = text;
        return recID;
    }
    void Rewrite(uint32_t recID, const std::string& text) {
        GetField().Put(mTexts.at(recID));
        GetField().RemoveKey(false, recID);
        GetField().Put(text);
        GetField().WriteValue(recID);
        GetField().InsertKey(recID, nullptr, nullptr, false);
        mTexts[recID] = text;
    }
    void Delete(uint32_t recID) {
        GetField().Put(mTexts.at(recID));
        GetField().RemoveKey(false, recID);
        RecordFile()->SetBit(recID, false);
        mSetUp->UncountRecord();
        mTexts.erase(recID);
    }

    // (word in the field's canonical form, RecID), sorted, as the pages hold
    // them; the checker's complaint, if any, in error.
    std::vector<std::pair<std::string, uint32_t>> Stored(std::string& error) {
        IndexInvariantChecker checker(Index(), PageLayout::String);
        error = checker.Check();
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const index_check::IndexEntry& e : checker.Entries()) {
            const std::string word(e.key.begin() + 1, e.key.end());
            out.emplace_back(Field::Canonical(word), e.recID);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The same from the texts: ASCII letter and digit runs, cut to the key
    // limit, once per canonical form.
    std::vector<std::pair<std::string, uint32_t>> Expected() const {
        std::set<std::pair<std::string, uint32_t>> pairs;
        for (const auto& [recID, text] : mTexts)
            for (const std::string& w : AsciiWords(text)) pairs.emplace(Field::Canonical(w), recID);
        return {pairs.begin(), pairs.end()};
    }

    static std::vector<std::string> AsciiWords(const std::string& text) {
        auto isWordByte = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        std::vector<std::string> out;
        for (size_t i = 0; i < text.size();) {
            if (!isWordByte(text[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < text.size() && isWordByte(text[j])) ++j;
            out.push_back(text.substr(i, std::min<size_t>(j - i, kWordMaxLength)));
            i = j;
        }
        return out;
    }

    // Records holding the word, and the lowest of them, by the index.
    std::pair<uint32_t, uint32_t> Find(const std::string& word) {
        GetField().PutKey(word);
        Index().SetField(&GetField());
        uint32_t count = 0, lowest = 0;
        Index().FindKey(&count, &lowest);
        return {count, lowest};
    }

private:
    std::unique_ptr<SetUp> mSetUp;
    std::map<uint32_t, std::string> mTexts;
};

class WordIndex : public sx_test::IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    template <class Field>
    std::unique_ptr<WordTable<Field>> MakeTable() {
        return std::make_unique<WordTable<Field>>(MakeIndexed<Field, KRN_SXString>(GetParam()));
    }
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, WordIndex, ::testing::ValuesIn(sx_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(sx_test::ByteOrderName(info.param));
                         });

using Words = std::vector<std::string>;

// The words one record holds, sorted.
template <class Field>
Words WordsOf(WordTable<Field>& table, uint32_t recID) {
    std::string error;
    Words out;
    for (const auto& [word, r] : table.Stored(error))
        if (r == recID) out.push_back(word);
    EXPECT_EQ(error, "");
    return out;
}

// --- texts and their keys -----------------------------------------------------------------

TEST_P(WordIndex, EachDistinctWordOfATextIsOneKeyAndTheRecordCountsOnce) {
    const std::string longRun(300, 'x');
    struct Case {
        std::string text;
        Words keys;  // sorted by bytes
    };
    const Case cases[] = {
        {"Hello, hello world", {"Hello", "hello", "world"}},  // case variants are words
        {"one one one", {"one"}},
        {"say hello", {"hello", "say"}},
        {"it's e-mail_2u!", {"2u", "e", "it", "mail", "s"}},
        {"tab\tand\nnew  line.", {"and", "line", "new", "tab"}},
        {" ,.;:!?-- ", {}},  // no word: no key, one record
        {"", {}},
        {"404 Not Found 404", {"404", "Found", "Not"}},
        {longRun + " y", {std::string(kWordMaxLength, 'x'), "y"}},  // cut to the key limit
        {"Z\xFC"
         "rich",
         {"Z", "rich"}},  // above 127 nothing is a word byte in the "C" table
    };
    auto table = MakeTable<ByteWordsField>();
    std::vector<uint32_t> recIDs;
    for (const Case& c : cases) {
        recIDs.push_back(table->Add(c.text));
        EXPECT_EQ(table->Index().GetKeyCount(), recIDs.size()) << "records, not words";
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(WordsOf(*table, recIDs[i]), cases[i].keys);
    }
    // Two records say "hello", one "Hello"; "HELLO" nobody.
    EXPECT_EQ(table->Find("hello"), std::make_pair(2u, recIDs[0]));
    EXPECT_EQ(table->Find("Hello"), std::make_pair(1u, recIDs[0]));
    EXPECT_EQ(table->Find("HELLO"), std::make_pair(0u, 0u));
    EXPECT_EQ(table->Find("404"), std::make_pair(1u, recIDs[7]));
    EXPECT_EQ(table->Find(std::string(kWordMaxLength, 'x')), std::make_pair(1u, recIDs[8]));
    std::string error;
    EXPECT_EQ(table->Stored(error), table->Expected());
    EXPECT_EQ(error, "");
}

TEST_P(WordIndex, WordBytesComeFromTheLanguagesTableAndTheProcessLocaleIsLeftAlone) {
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    // Western European letters: e acute, i diaeresis, u diaeresis.
    const std::string text =
        "caf\xE9 na\xEFve Z\xFC"
        "rich";
    auto french = MakeTable<FrenchWordsField>();
    const uint32_t r = french->Add(text);
    EXPECT_EQ(WordsOf(*french, r), (Words{"Z\xFC"
                                          "rich",
                                          "caf\xE9", "na\xEFve"}));
    auto plain = MakeTable<ByteWordsField>();
    const uint32_t s = plain->Add(text);
    EXPECT_EQ(WordsOf(*plain, s), (Words{"Z", "caf", "na", "rich", "ve"}));
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), locale);
}

TEST_P(WordIndex, UnderACaseBlindComparisonCaseVariantsAreOneKey) {
    auto table = MakeTable<CaseBlindWordsField>();
    const uint32_t first = table->Add("Hello, hello world");
    EXPECT_EQ(WordsOf(*table, first), (Words{"hello", "world"}));
    const uint32_t second = table->Add("HELLO again");
    EXPECT_EQ(table->Index().GetKeyCount(), 2u);
    EXPECT_EQ(table->Find("hElLo"), std::make_pair(2u, first));

    // Removing a text removes the one key its case variants share.
    table->Delete(first);
    EXPECT_EQ(table->Find("hello"), std::make_pair(1u, second));
    EXPECT_EQ(table->Find("world"), std::make_pair(0u, 0u));
    std::string error;
    EXPECT_EQ(table->Stored(error), table->Expected());
    EXPECT_EQ(error, "");
    EXPECT_EQ(table->Index().GetKeyCount(), 1u);
}

// --- edits against a model ------------------------------------------------------------------

// Texts from a vocabulary with case variants, digits, a word longer than a
// key, and separators of several kinds; some texts have no word at all.
class TextMaker {
public:
    explicit TextMaker(uint32_t seed) : mRng(seed) {}

    std::string Make() {
        static const char* const kVocabulary[] = {
            "alpha", "Alpha", "ALPHA", "beta",  "Beta",    "gamma", "delta", "epsilon", "zeta",
            "eta",   "theta", "iota",  "kappa", "lambda",  "mu",    "nu",    "xi",      "omicron",
            "pi",    "rho",   "sigma", "tau",   "upsilon", "phi",   "chi",   "psi",     "omega",
            "7",     "42",    "2026",  "a",     "B",       "x1y2",
        };
        static const char* const kSeparators[] = {" ", ", ", ". ", "; ", "!",    "?",
                                                  "-", "'",  "\t", "\n", " -- ", "_"};
        const std::string longWord(kWordMaxLength + 20, 'L');
        std::uniform_int_distribution<int> words(0, 12);
        std::uniform_int_distribution<size_t> pickWord(0, std::size(kVocabulary));
        std::uniform_int_distribution<size_t> pickSeparator(0, std::size(kSeparators) - 1);
        std::string text;
        if (mRng() % 8 == 0) return mRng() % 2 ? "" : " ... ";
        for (int i = 0, n = words(mRng); i < n; ++i) {
            const size_t w = pickWord(mRng);
            text += w == std::size(kVocabulary) ? longWord : kVocabulary[w];
            text += kSeparators[pickSeparator(mRng)];
        }
        return text;
    }
    std::mt19937& Rng() { return mRng; }

private:
    std::mt19937 mRng;
};

// Random adds, rewrites and deletes; every so often the pages' invariants,
// the stored (word, RecID) pairs against the current texts, the key count
// against the live count, and the record counts of a few words.
template <class Field>
void EditAndCheck(WordTable<Field>& table, TextMaker& maker, int operations, int checkEvery) {
    std::mt19937& rng = maker.Rng();
    for (int op = 1; op <= operations; ++op) {
        const auto& texts = table.Texts();
        const uint32_t choice = rng() % 20;
        if (texts.size() < 20 || choice < 9) {
            table.Add(maker.Make());
        } else {
            auto it = std::next(texts.begin(), std::ptrdiff_t(rng() % texts.size()));
            if (choice < 16)
                table.Rewrite(it->first, maker.Make());
            else
                table.Delete(it->first);
        }
        if (op % checkEvery != 0 && op != operations) continue;
        SCOPED_TRACE("after operation " + std::to_string(op));
        std::string error;
        const auto stored = table.Stored(error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(stored, table.Expected()) << "a stale or a missing word";
        ASSERT_EQ(table.Index().GetKeyCount(), table.Texts().size());
        for (const char* word : {"alpha", "ALPHA", "42", "omega"}) {
            uint32_t count = 0, lowest = 0;
            const std::string canonical = Field::Canonical(word);
            for (const auto& [w, r] : stored)
                if (w == canonical) {
                    ++count;
                    if (lowest == 0 || r < lowest) lowest = r;
                }
            EXPECT_EQ(table.Find(word), std::make_pair(count, lowest)) << word;
        }
    }
}

TEST_P(WordIndex, RewritesAndDeletionsLeaveExactlyTheWordsOfTheCurrentTexts) {
    {
        SCOPED_TRACE("byte order");
        auto table = MakeTable<ByteWordsField>();
        TextMaker maker(11u + GetParam());
        EditAndCheck(*table, maker, 3000, 250);
    }
    {
        SCOPED_TRACE("case ignored");
        auto table = MakeTable<CaseBlindWordsField>();
        TextMaker maker(23u + GetParam());
        EditAndCheck(*table, maker, 3000, 250);
    }
}

TEST_P(WordIndex, AWordIndexBuiltFromTheRecordsHoldsTheKeysOfWordByWordInsertion) {
    auto table = MakeTable<ByteWordsField>();
    TextMaker maker(31u + GetParam());
    EditAndCheck(*table, maker, 600, 600);
    std::string error;
    const auto incremental = table->Stored(error);
    ASSERT_EQ(error, "");

    // The file goes; the next search builds it from the stored texts
    // through the string sorter.
    KRN_SXString& index = table->Index();
    while (index.IsOpen()) index.Close();
    index.Delete();
    ASSERT_FALSE(index.Exists());
    std::unique_ptr<KRN_ArraySet> all(index.FindRange(true, nullptr, nullptr, true));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(table->GetField().mSorters, 1);
    EXPECT_EQ(index.GetKeyCount(), table->Texts().size()) << "records, not words";
    EXPECT_EQ(all->GetCount(), incremental.size());
    EXPECT_EQ(table->Stored(error), incremental);
    EXPECT_EQ(error, "");

    // The built index takes further edits word by word.
    EditAndCheck(*table, maker, 300, 100);

    // A new record whose insertion meets a missing file: the open builds
    // the index with the record's words, and they are not added again.
    while (index.IsOpen()) index.Close();
    index.Delete();
    const uint32_t recID = table->Add("fresh words, fresh keys");
    EXPECT_EQ(table->GetField().mSorters, 2);
    EXPECT_EQ(WordsOf(*table, recID), (Words{"fresh", "keys", "words"}));
    EXPECT_EQ(table->Stored(error), table->Expected());
    EXPECT_EQ(error, "");
    EXPECT_EQ(index.GetKeyCount(), table->Texts().size());
}

}  // namespace
