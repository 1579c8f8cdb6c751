// The string index page through an index over length-prefixed string test
// fields, in both byte orders: the byte image, the layout words after
// inserts and removals, the scan search with its hint, unique refusal, a
// collation that holds different bytes equal, and runs that empty.
#include "pages/KRN_StringPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_KeyByteOrder.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using sx_test::Items;

using test_fields::KRN_TestStringField;

// The string test field writing its key as the string fields do: the length
// byte and that many bytes, not the whole value buffer.
class KeyStringField : public KRN_TestStringField {
public:
    using KRN_TestStringField::KRN_TestStringField;
    // A null buffer only asks for the size; otherwise the length byte and the text after it are
    // copied, without the unused rest of the value buffer.
    uint32_t GetData(void* buffer) const override {
        const uint32_t n = GetKeyLength(nullptr);
        if (buffer != nullptr) std::memcpy(buffer, GetValuePtr(), n);
        return n;
    }
};

// A string field whose collation folds ASCII letters to lower case (so "b"
// sorts before "C" and "ABC" equals "abc"), counting its key comparisons.
class FoldingStringField : public KeyStringField {
public:
    using KeyStringField::KeyStringField;
    // Counts the call and leaves the comparing to the base class, so a test can read from the
    // counter how many entries a search looked at.
    int32_t CompareToValue(const void* value) override {
        ++mComparisons;
        return KeyStringField::CompareToValue(value);
    }
    // Both values start with their length byte. The folded text is compared over the shorter
    // length first, and only then do the lengths decide: "ab" against "ABC" ties on two bytes and
    // gives -1, while "b" against "ABC" gives 1 at the first byte. Reading the bytes as uint8_t
    // keeps the argument of tolower in 0 to 255; a negative char there would be undefined.
    int16_t CompareValues(const void* a, const void* b) override {
        const uint8_t* x = static_cast<const uint8_t*>(a);
        const uint8_t* y = static_cast<const uint8_t*>(b);
        for (uint32_t i = 0; i < x[0] && i < y[0]; ++i) {
            const int cx = std::tolower(x[1 + i]), cy = std::tolower(y[1 + i]);
            if (cx != cy) return int16_t(cx > cy ? 1 : -1);
        }
        return int16_t(x[0] > y[0] ? 1 : (x[0] < y[0] ? -1 : 0));
    }
    // Only ever grows here, so a test sets it to 0 just before the search it measures.
    uint32_t mComparisons = 0;
};

using Plain = sx_test::IndexedField<KeyStringField, KRN_SXString>;
using Folding = sx_test::IndexedField<FoldingStringField, KRN_SXString>;
using Model = std::set<std::pair<std::string, uint32_t>>;

// A run of one short key on a 1024-byte page: (1024 - 8 - 8) / 4.
constexpr uint32_t kShortKeyRunPerPage = 252;

// The entries of the current page read from its bytes alone (host order).
struct PageView {
    // The four header words in page order: k entries, r RecIDs over all of them, then two byte
    // figures that count from the end of the header, not from the page start.
    uint16_t k = 0, r = 0, lastOffset = 0, entriesSize = 0;
    std::vector<std::string> keys;
    std::vector<uint32_t> counts;
    std::vector<uint16_t> offsets;
};

// Needs an open index with the wanted page already selected. The entries have no directory, so
// each one is found by stepping over those before it; the strings are copied, and the view
// outlives the page buffer.
PageView View(KRN_StringPage& page) {
    const uint8_t* d = page.Access();
    PageView v;
    v.k = KRN_LoadU16(d, false);
    v.r = KRN_LoadU16(d + 2, false);
    v.lastOffset = KRN_LoadU16(d + kStringLastEntryOffset, false);
    v.entriesSize = KRN_LoadU16(d + kStringEntriesSizeOffset, false);
    uint32_t at = 0;
    // The second condition ends the walk once an entry would start at the page end, whatever k
    // says.
    for (uint16_t i = 0; i < v.k && at < 1024u - kStringHeaderSize; ++i) {
        const uint8_t* e = d + kStringHeaderSize + at;
        v.offsets.push_back(uint16_t(at));
        // Built from pointer and length, so a zero byte inside a key would not cut it short.
        v.keys.emplace_back(reinterpret_cast<const char*>(e + 1), e[0]);
        v.counts.push_back(KRN_LoadU32(e + 1 + e[0], false));
        // The length byte and the four count bytes make 5, so "aa" takes 7 bytes and the empty key
        // 5.
        at += e[0] + 5u;
    }
    return v;
}

template <class Ix>
class StringPageTest {
public:
    explicit StringPageTest(std::unique_ptr<Ix> ix) : mIx(std::move(ix)) {}

    // The index goes first: if it throws, the model keeps its old state and the two still agree.
    void Insert(const std::string& key, uint32_t recID) {
        mIx->Insert(key, recID);
        mModel.insert({key, recID});
    }
    void Remove(const std::string& key, uint32_t recID) {
        mIx->Remove(key, recID);
        mModel.erase({key, recID});
    }
    KRN_SecondaryIndex& SX() { return mIx->SX(); }
    // The cast is unchecked and relies on both index types used here being string indexes.
    KRN_StringPage& Page() { return *static_cast<KRN_StringPage*>(SX().GetWorkingPage()); }
    uint32_t Pages() { return SX().GetLogicalPageCount(); }
    // Overwrites the value of the field the index reads its key from, so a test that needs another
    // key afterwards must set it again.
    uint32_t Count(const std::string& key) {
        uint32_t count = 0;
        mIx->Set(key);
        SX().FindKey(&count, nullptr);
        return count;
    }
    PageView ViewOf(uint32_t page) {
        SX().Open();
        KRN_FileCloser closer(&SX());
        Page().Select(page);
        PageView v = View(Page());
        closer.Close();
        return v;
    }

    // "" when every page's layout words, counts and free bytes agree with
    // its entries and all of them with the model; else what is wrong.
    std::string Check() {
        std::vector<std::pair<std::string, uint32_t>> seen;
        SX().Open();
        KRN_FileCloser closer(&SX());
        // Logical pages are numbered from 1 and visited in that order, which must also be key
        // order for the comparison with the model to hold.
        for (uint32_t p = 1; p <= Pages(); ++p) {
            const std::string where = "page " + std::to_string(p) + ": ";
            Page().Select(p);
            const PageView v = View(Page());
            // An emptied page has to leave the index, so one without entries is an error in
            // itself.
            if (v.k == 0) return where + "no entries";
            uint32_t bytes = 0, sum = 0;
            for (uint16_t i = 0; i < v.k; ++i) {
                bytes += uint32_t(v.keys[i].size()) + 5;
                sum += v.counts[i];
            }
            if (v.entriesSize != bytes) return where + "word 6 is not the entries' size";
            if (v.lastOffset != v.offsets.back()) return where + "word 4 is not the last entry";
            if (sum != v.r) return where + "counts do not add up to R";
            const uint8_t* d = Page().Access();
            // Entries grow up from the header and the RecID list grows down from the page end.
            // With 12 bytes of entries and 2 RecIDs the gap is bytes 20 to 1015, and it must be
            // zeroed after removals too.
            for (uint32_t at = kStringHeaderSize + bytes; at < 1024u - 4u * v.r; ++at)
                if (d[at] != 0) return where + "free byte " + std::to_string(at) + " not zero";
            // Not reset per entry: all entries share one list, and an entry's RecIDs start where
            // those of the entry before it stop. RecID j lies 4 * (j + 1) bytes before the page
            // end.
            uint32_t j = 0;
            for (uint16_t i = 0; i < v.k; ++i)
                for (uint32_t c = 0; c < v.counts[i]; ++c, ++j)
                    seen.push_back({v.keys[i], KRN_LoadU32(d + 1024 - 4 * (j + 1), false)});
        }
        closer.Close();
        // The set is sorted by key bytes and then RecID, so this also catches a wrong order or a
        // doubled record. It suits the plain field only: the folding one puts "b" before "C", the
        // set the other way round.
        if (seen != std::vector<std::pair<std::string, uint32_t>>(mModel.begin(), mModel.end()))
            return "pages hold " + std::to_string(seen.size()) + " records, the model " +
                   std::to_string(mModel.size());
        return "";
    }

    std::unique_ptr<Ix> mIx;
    Model mModel;
};

class StringPages : public sx_test::IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    StringPageTest<Plain> MakePlain() {
        return StringPageTest<Plain>(MakeIndexed<KeyStringField, KRN_SXString>(GetParam()));
    }
    StringPageTest<Folding> MakeFolding() {
        return StringPageTest<Folding>(MakeIndexed<FoldingStringField, KRN_SXString>(GetParam()));
    }
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, StringPages, ::testing::ValuesIn(sx_test::kByteOrders),
                         [](const auto& info) { return sx_test::ByteOrderName(info.param); });

TEST_P(StringPages, StoredImageFollowsTheLayoutTable) {
    auto t = MakePlain();
    // The greater key goes in first, so the image also shows that entries are stored sorted and
    // not in order of arrival.
    t.Insert("a\xE9", 0x01020304);
    t.Insert("", 7);
    const std::vector<uint8_t> page = t.mIx->StoredPage(1);
    const bool big = GetParam() == sx_test::kBigEndian;
    // In the big-endian image characters from kCharTableBase up are translated through the table,
    // while 'a' stays as it is.
    const uint8_t e9 = big ? KRN_CharsOutTable[0xE9 - kCharTableBase] : 0xE9;
    auto word = [&](uint16_t v) {
        return big ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}
                   : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    };
    auto u32 = [&](uint32_t v) {
        std::vector<uint8_t> b{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        if (big) std::reverse(b.begin(), b.end());
        return b;
    };
    std::vector<uint8_t> want;
    for (uint16_t w : {2, 2, 5, 12}) {  // K, R, last entry at 5, 12 bytes of entries
        const auto b = word(w);
        want.insert(want.end(), b.begin(), b.end());
    }
    // "" (5 bytes), then "a\xE9" (7 bytes), each followed by its count.
    want.push_back(0);
    for (uint8_t b : u32(1)) want.push_back(b);
    for (uint8_t b : {uint8_t(2), uint8_t('a'), e9}) want.push_back(b);
    for (uint8_t b : u32(1)) want.push_back(b);
    // 8 header bytes and 12 bytes of entries.
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 20), want);
    for (size_t at = 20; at < 1016; ++at) ASSERT_EQ(page[at], 0) << at;
    // The list from the page end: the RecID of "" first, then that of "a\xE9".
    const auto r0 = u32(7), r1 = u32(0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 1020, page.end()), r0);
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 1016, page.begin() + 1020), r1);
}

// Each new key sorts before all present ones, so every insert shifts the entries and the
// last-entry word has to move although the last entry stays the same.
TEST_P(StringPages, DescendingInsertsKeepTheLayoutWordsRight) {
    auto t = MakePlain();
    std::vector<std::string> keys;
    // Lengths run from 0 to 6, so several keys come out empty; sorting brings them together and
    // unique leaves one, which is inserted last.
    for (int i = 0; i < 26; ++i) keys.push_back(std::string(size_t(i % 7), char('z' - i)));
    keys.push_back("");
    std::sort(keys.rbegin(), keys.rend());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    uint32_t recID = 1;
    for (const std::string& key : keys) {
        t.Insert(key, recID++);
        ASSERT_EQ(t.Check(), "") << "after " << key.size() << " bytes of " << key;
    }
    ASSERT_EQ(t.Pages(), 1u);
    const PageView v = t.ViewOf(1);
    EXPECT_EQ(v.keys.front(), "");
    EXPECT_EQ(v.offsets[1], 5u);  // a key of length 0 is a 5-byte entry
    EXPECT_EQ(t.Count(""), 1u);
}

TEST_P(StringPages, RemovalsMoveTheLastEntryWordAndTheLastOneDropsThePage) {
    auto t = MakePlain();
    t.Insert("aa", 1);
    t.Insert("b", 2);
    t.Insert("cccc", 3);
    // The entries take 7, 6 and 9 bytes and start at 0, 7 and 13. Without the last one, the last
    // entry starts at 7 and the total is 13.
    t.Remove("cccc", 3);  // the last entry: word 4 names "b"
    PageView v = t.ViewOf(1);
    EXPECT_EQ(v.lastOffset, 7u);
    EXPECT_EQ(v.entriesSize, 13u);
    EXPECT_EQ(t.Check(), "");
    t.Remove("aa", 1);  // the first: "b" moves to the start
    v = t.ViewOf(1);
    EXPECT_EQ(v.lastOffset, 0u);
    EXPECT_EQ(v.entriesSize, 6u);
    EXPECT_EQ(t.Check(), "");
    t.Remove("b", 2);
    EXPECT_EQ(t.Pages(), 0u);
    // A search in an index without pages must still answer, with no records.
    EXPECT_EQ(t.Count("b"), 0u);
}

TEST_P(StringPages, ModelOfInsertsAndRemovalsOverSplitsAndMerges) {
    auto t = MakePlain();
    // A fixed seed makes a failure repeat at the same step.
    std::mt19937 rng(11);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        std::string key(size_t(rng() % 24), 'x');
        // About a third of the bytes are 0x80 or higher, where a signed comparison would order
        // keys differently from the model.
        for (char& c : key) c = char(rng() % 3 == 0 ? 0x80 + rng() % 0x80 : 'a' + rng() % 26);
        keys.push_back(key);
    }
    keys.push_back("");
    for (int step = 0; step < 3000; ++step) {
        const std::string& key = keys[rng() % keys.size()];
        const uint32_t recID = 1 + rng() % 400;
        if (rng() % 3 == 0 && !t.mModel.empty()) {
            auto it = t.mModel.begin();
            std::advance(it, rng() % t.mModel.size());
            // Copied, because Remove erases the element the iterator points at.
            const auto victim = *it;
            t.Remove(victim.first, victim.second);
        } else if (!t.mModel.count({key, recID})) {
            // A pair already present is skipped: the model is a set and could hold it only once.
            t.Insert(key, recID);
        }
        if (step % 250 == 249) {
            ASSERT_EQ(t.Check(), "") << "step " << step;
        }
    }
    // Makes sure the keys really spread over several pages; on a single one the run would prove
    // little.
    ASSERT_GT(t.Pages(), 3u);
    std::vector<uint32_t> all;
    for (const auto& entry : t.mModel) all.push_back(entry.second);
    EXPECT_EQ(Items(t.SX().FindRange(true, nullptr, nullptr, true)), all);
    std::map<std::string, uint32_t> counts;
    for (const auto& entry : t.mModel) ++counts[entry.first];
    for (const auto& [key, count] : counts) EXPECT_EQ(t.Count(key), count);
}

TEST_P(StringPages, ASearchJustAboveTheCurrentEntryScansOnFromIt) {
    auto t = MakeFolding();
    for (int i = 0; i < 40; ++i) t.Insert("k" + std::to_string(100 + i), uint32_t(i + 1));
    ASSERT_EQ(t.Pages(), 1u);
    FoldingStringField& field = t.mIx->GetField();
    t.SX().Open();
    KRN_FileCloser closer(&t.SX());
    t.Page().Select(1);
    // Finding "k120" makes it the current entry, which the next search takes as its hint.
    t.mIx->Set(std::string("k120"));
    ASSERT_TRUE(t.Page().SearchPage());
    field.mComparisons = 0;
    t.mIx->Set(std::string("k121"));
    EXPECT_TRUE(t.Page().SearchPage());
    EXPECT_EQ(field.mComparisons, 2u);  // the hint, then the entry after it
    // Each entry takes 4 + 5 = 9 bytes, and "k121" is the one at index 21 counted from "k100".
    EXPECT_EQ(t.Page().EntryOffset(t.Page().GetCurrentEntry()), 21u * 9u);
    // Below the hint the scan starts again from the first entry.
    t.mIx->Set(std::string("k105x"));
    EXPECT_FALSE(t.Page().SearchPage());
    // A missed search leaves the current entry at the first greater key: "k105x" falls between
    // "k105" and "k106", and "k106" has index 6.
    EXPECT_EQ(t.Page().EntryOffset(t.Page().GetCurrentEntry()), 6u * 9u);
    closer.Close();
}

TEST_P(StringPages, AUniqueIndexRefusesAPresentTextAndLeavesThePage) {
    for (const bool unique : {true, false}) {
        SCOPED_TRACE(unique ? "unique" : "not unique");
        auto t = MakeFolding();
        t.SX().SetUnique(unique);
        // A full first page, so that a refused key would have split it.
        t.Insert("ABC", 5000);
        uint32_t recID = 1;
        // A "t" key takes 10 bytes of entry and 4 of RecID, so some 72 of them bring the second
        // page. Their RecIDs stay far below 5000 and cannot meet the two used for "ABC".
        for (; t.Pages() < 2; ++recID) t.Insert("t" + std::to_string(1000 + recID), recID);
        const std::vector<uint8_t> before = t.mIx->StoredPage(1);
        const uint32_t pages = t.Pages();
        t.mIx->Set(std::string("abc"));
        // The record is counted before its key goes in, so the refused case has to take the count
        // back.
        t.mIx->CountRecord(5001);
        const int32_t code = datafile_test::CodeOf([&] { t.SX().InsertKey(5001); });
        if (unique) {
            t.mIx->UncountRecord();
            EXPECT_EQ(code, kErrFieldIsUnique);
            EXPECT_EQ(t.Pages(), pages);
            EXPECT_EQ(t.mIx->StoredPage(1), before);
            EXPECT_EQ(t.Count("abc"), 1u);
        } else {
            EXPECT_EQ(code, 0);
            // InsertKey was called past the wrapper, so the model is told here, under the spelling
            // that was stored first.
            t.mModel.insert({"ABC", 5001});
            EXPECT_EQ(t.Count("Abc"), 2u);
            // Count left "Abc" in the field. The same value then serves as both ends of the range,
            // which selects just this one key.
            t.mIx->Set(std::string("abc"));
            EXPECT_EQ(Items(t.SX().FindRange(true, t.mIx->GetField().GetValuePtr(),
                                             t.mIx->GetField().GetValuePtr(), true)),
                      (std::vector<uint32_t>{5000, 5001}));
        }
    }
}

TEST_P(StringPages, KeysFollowTheFieldsCollation) {
    auto t = MakeFolding();
    t.Insert("b", 1);
    t.Insert("C", 2);
    t.Insert("a", 3);
    t.Insert("B", 4);  // equal to "b" in this collation: one key
    // Plain byte order would give 4, 2, 3, 1 instead. Under the one key "b" the RecIDs 1 and 4
    // follow in ascending order.
    EXPECT_EQ(Items(t.SX().FindRange(true, nullptr, nullptr, true)),
              (std::vector<uint32_t>{3, 1, 4, 2}));
    EXPECT_EQ(t.ViewOf(1).k, 3u);
}

TEST_P(StringPages, ARunPageWhoseLastRecIDGoesIsDropped) {
    auto t = MakePlain();
    t.Insert("a", 1);
    // Two full pages and 20 more, 524 records, so the run cannot fit on two pages.
    const uint32_t runSize = 2 * kShortKeyRunPerPage + 20;
    for (uint32_t r = 100; r < 100 + runSize; ++r) t.Insert("run", r);
    t.Insert("z", 2);
    const uint32_t pages = t.Pages();
    ASSERT_GE(pages, 4u);
    // The highest RecIDs lie on the run's last page; remove them from the top.
    uint32_t top = 100 + runSize;
    while (t.Pages() == pages) t.Remove("run", --top);
    EXPECT_EQ(t.Pages(), pages - 1);
    EXPECT_EQ(t.Check(), "");
    // top is now the lowest RecID removed, so 100 to top - 1 are left.
    EXPECT_EQ(t.Count("run"), top - 100);
    while (top > 100) t.Remove("run", --top);
    EXPECT_EQ(t.Count("run"), 0u);
    EXPECT_EQ(t.Check(), "");
    // The keys on both sides of the run must survive the dropping of its pages.
    EXPECT_EQ(Items(t.SX().FindRange(true, nullptr, nullptr, true)), (std::vector<uint32_t>{1, 2}));
}

}  // namespace
