// The bulk sorters of an index build: buffer sizing within the memory
// budget, the packed string entries, sorted insertion into a real index
// (checked against a model by the invariant checker, for one flush and for
// many), page fill like ascending appends, progress on the build task,
// stops during sorting and inserting, and the field's value pointer put
// back whatever happens.
#include "pages/KRN_FieldSorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_IndexerTask.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/pages/IndexInvariantChecker.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using index_check::IndexInvariantChecker;
using index_check::PageLayout;
using sx_test::IndexedField;
using test_fields::KRN_TestLLongField;
using test_fields::KRN_TestLongKeyField;
using test_fields::KRN_TestShortField;
using test_fields::KRN_TestStringField;

constexpr uint32_t kLargeBudget = 64u << 20;
constexpr uint64_t kMiB = 1024 * 1024;

// --- keys of the two field families -------------------------------------------------

struct LongKeys {
    using Field = KRN_TestLongKeyField;
    using Key = int32_t;
    static std::vector<uint8_t> Encode(Key k) {
        std::vector<uint8_t> v(sizeof k);
        std::memcpy(v.data(), &k, sizeof k);
        return v;
    }
    static Key Decode(const std::vector<uint8_t>& bytes) {
        Key k = 0;
        std::memcpy(&k, bytes.data(), sizeof k);
        return k;
    }
};

// The string field as the string family reads and writes keys: through the
// value pointer (which the sorter points at its entries), the length byte
// and the characters only (the page sizes a new entry by the key length).
class KeyStringField : public KRN_TestStringField {
public:
    using KRN_TestStringField::KRN_TestStringField;
    uint32_t GetKeyLength(const void* value) const override {
        return 1u + *static_cast<const uint8_t*>(value ? value : GetValuePtr());
    }
    uint32_t GetData(void* buffer) const override {
        const uint32_t n = GetKeyLength(nullptr);
        if (buffer != nullptr) std::memcpy(buffer, GetValuePtr(), n);
        return n;
    }
};

struct StringKeys {
    using Field = KeyStringField;
    using Key = std::string;
    // The field's stored form: length byte, text, zero padding.
    static std::vector<uint8_t> Encode(const Key& k) {
        std::vector<uint8_t> v(KRN_TestStringField::kMax + 1, 0);
        v[0] = uint8_t(k.size());
        std::memcpy(v.data() + 1, k.data(), k.size());
        return v;
    }
    static Key Decode(const std::vector<uint8_t>& bytes) {
        return Key(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
    }
};

template <class Keys>
using Pairs = std::vector<std::pair<typename Keys::Key, uint32_t>>;

// Feeds the pairs through the field's InsertKey with the sorter, as the
// build's reading pass does, and finishes.
template <class Keys>
void Feed(typename Keys::Field& field, KRN_FieldSorter& sorter, const Pairs<Keys>& pairs) {
    for (const auto& [key, recID] : pairs) {
        const std::vector<uint8_t> value = Keys::Encode(key);
        field.InsertKey(recID, &sorter, value.data(), false);
    }
    sorter.Finish();
}

template <class Keys>
Pairs<Keys> IndexContent(KRN_SecondaryIndex& index, PageLayout layout) {
    IndexInvariantChecker checker(index, layout);
    const std::string error = checker.Check();
    EXPECT_EQ(error, "");
    Pairs<Keys> out;
    for (const auto& e : checker.Entries()) out.emplace_back(Keys::Decode(e.key), e.recID);
    return out;
}

// Pairs over RecIDs 1..n in a shuffled order.
template <class Keys, class Make>
Pairs<Keys> Shuffled(uint32_t n, uint32_t seed, Make make) {
    Pairs<Keys> pairs;
    std::mt19937 rng(seed);
    for (uint32_t r = 1; r <= n; ++r) pairs.emplace_back(make(rng, r), r);
    std::shuffle(pairs.begin(), pairs.end(), rng);
    return pairs;
}

class Recorder : public KRN_Progresser {
public:
    void Progress(uint16_t value) override {
        mValues.push_back(value);
        if (mHook) mHook(value);
    }
    std::vector<uint16_t> mValues;
    std::function<void(uint16_t)> mHook;
};

// A Long field that calls a hook on every comparison.
class HookedLongField : public KRN_TestLongKeyField {
public:
    using KRN_TestLongKeyField::KRN_TestLongKeyField;
    int16_t CompareValues(const void* a, const void* b) override {
        if (mHook) mHook();
        return KRN_TestLongKeyField::CompareValues(a, b);
    }
    std::function<void()> mHook;
};

}  // namespace

// --- sizing ---------------------------------------------------------------------------

TEST(FieldSorterSizing, BudgetIsThreeQuartersOfMemoryCappedAt256MiB) {
    struct Case {
        uint64_t memory;
        uint32_t budget;
    } cases[] = {
        {0, 0},
        {100, 75},
        {103, 77},  // 77.25 truncated
        {256 * kMiB, 192 * kMiB},
        {uint64_t(kSorterBudgetCap) * 4 / 3, kSorterBudgetCap - 1},
        {uint64_t(kSorterBudgetCap) * 2, kSorterBudgetCap},
        {4096 * kMiB, kSorterBudgetCap},  // past 32 bits
        {UINT64_MAX, kSorterBudgetCap},
    };
    for (const Case& c : cases) EXPECT_EQ(KRN_SorterBudgetFor(c.memory), c.budget) << c.memory;
    EXPECT_EQ(kSorterBudgetCap, 256u * 1024 * 1024);
    const uint32_t here = KRN_SorterMemoryBudget();
    EXPECT_GT(here, 0u);
    EXPECT_LE(here, kSorterBudgetCap);
}

TEST(FieldSorterSizing, FixedBufferHoldsTheRecordsAndOneMoreWithinTheBudget) {
    KRN_TestShortField shortField("s");
    KRN_TestLongKeyField longField("l");
    KRN_TestLLongField llongField("ll");
    struct Case {
        KRN_BaseField* field;
        uint32_t records;
        uint32_t budget;
        uint32_t budgetAfter;
        uint32_t bufferBytes;
    } cases[] = {
        // (4 + 4 + 4) x 1000 = 12000; 1001 entries of 8 bytes.
        {&longField, 1000, kLargeBudget, 12000, 8008},
        {&llongField, 1000, kLargeBudget, 16000, 1001 * 12},
        {&shortField, 5, kLargeBudget, 50, 6 * 6},
        // The budget limits: 120 / 12 + 1 entries.
        {&longField, 1000, 120, 120, 11 * 8},
        // No records: room for one entry all the same.
        {&longField, 0, kLargeBudget, 0, 8},
    };
    for (const Case& c : cases) {
        KRN_FieldSorter sorter(c.field, c.records, nullptr, c.budget);
        sorter.Init();
        EXPECT_EQ(sorter.GetEntrySize(), c.field->GetDataSize() + 4);
        EXPECT_EQ(sorter.GetMemoryBudget(), c.budgetAfter) << c.records << " " << c.budget;
        EXPECT_EQ(sorter.GetBufferSize(), c.bufferBytes) << c.records << " " << c.budget;
        EXPECT_EQ(sorter.GetEntryCount(), 0u);
    }
    // No budget passes the cap, whatever a caller asks.
    KRN_FieldSorter capped(&longField, 1000, nullptr, UINT32_MAX);
    EXPECT_EQ(capped.GetMemoryBudget(), kSorterBudgetCap);
}

TEST(FieldSorterSizing, StringBufferIsTwoThirdsOfTheBudgetAtMostWhatTheRecordsNeed) {
    KeyStringField field("s");
    // The test field's longest key is 41 bytes: 46 per record.
    struct Case {
        uint32_t records;
        uint32_t budget;
        uint32_t bufferBytes;
    } cases[] = {
        {1000, 3000, 2000},
        {1000, 3001, 2000},  // two thirds after the division by three
        {10, 3000, 460},
        {0, 3000, kSorterStrMaxEntry},    // never below one longest entry
        {1000, 100, kSorterStrMaxEntry},  // the same for a tiny budget
    };
    for (const Case& c : cases) {
        KRN_FieldSorterStr sorter(&field, c.records, nullptr, c.budget);
        sorter.Init();
        EXPECT_EQ(sorter.GetBufferSize(), c.bufferBytes) << c.records << " " << c.budget;
    }
}

TEST(FieldSorterSizing, StringEntriesTakeTheirLengthPlusFive) {
    KeyStringField field("s");
    KRN_FieldSorterStr sorter(&field, 100, nullptr, kLargeBudget);
    sorter.Init();
    const std::string longest(KRN_TestStringField::kMax, 'z');
    const std::string texts[] = {"", "a", "", "hello", longest};
    uint8_t* expected = sorter.GetWriteCursor();
    uint32_t recID = 1;
    for (const std::string& t : texts) {
        const std::vector<uint8_t> value = StringKeys::Encode(t);
        field.InsertKey(recID++, &sorter, value.data(), false);
        expected += t.size() + 5;
        EXPECT_EQ(sorter.GetWriteCursor(), expected) << '"' << t << '"';
    }
    EXPECT_EQ(sorter.GetEntryCount(), 5u);
}

// --- sorted insertion into an index ------------------------------------------------------

class FieldSorterBuild : public sx_test::IndexFolder {
protected:
    // The index after feeding the pairs with the given budget (0: the
    // field's own NewSorter); flushes counts the sorter's inserting flushes.
    template <class Keys, class Index, class Sorter>
    Pairs<Keys> Build(uint8_t order, uint32_t budget, const Pairs<Keys>& pairs, PageLayout layout,
                      uint32_t* flushes) {
        auto ix = MakeIndexed<typename Keys::Field, Index>(order);
        const uint32_t n = uint32_t(pairs.size());
        ix->SetLiveCount(n, n);
        auto& field = ix->GetField();
        uint8_t* const own = field.GetValuePtr();
        std::unique_ptr<KRN_FieldSorter> sorter;
        if (budget == 0) {
            sorter.reset(field.NewSorter(n, nullptr));
        } else {
            sorter = std::make_unique<Sorter>(&field, n, nullptr, budget);
            sorter->Init();
        }
        Feed<Keys>(field, *sorter, pairs);
        EXPECT_EQ(field.GetValuePtr(), own);
        EXPECT_EQ(sorter->GetInsertedCount(), n);
        EXPECT_EQ(sorter->GetEntryCount(), 0u);
        *flushes = sorter->GetFlushCount();
        return IndexContent<Keys>(ix->SX(), layout);
    }
};

TEST_F(FieldSorterBuild, LongKeysComeOutInKeyThenRecIDOrderWhateverTheFlushes) {
    // Negative and positive keys with many duplicates, and distinct ones.
    const auto duplicated = Shuffled<LongKeys>(
        3000, 7, [](std::mt19937& rng, uint32_t) { return int32_t(rng() % 400) - 200; });
    const auto distinct = Shuffled<LongKeys>(
        3000, 8, [](std::mt19937&, uint32_t r) { return int32_t(r * 2654435761u); });
    // 4-byte keys: 12 bytes per entry, so 3000 / 250 = 12 or more flushes.
    constexpr uint32_t kSmall = 250 * 12;
    for (const uint8_t order : sx_test::kByteOrders) {
        for (const uint32_t budget : {0u, kSmall}) {
            SCOPED_TRACE(std::string(sx_test::ByteOrderName(order)) + " budget " +
                         std::to_string(budget));
            uint32_t flushes = 0;
            Pairs<LongKeys> model = duplicated;
            std::sort(model.begin(), model.end());
            EXPECT_EQ((Build<LongKeys, KRN_SXNotUnique, KRN_FieldSorter>(
                          order, budget, duplicated, PageLayout::Counted, &flushes)),
                      model);
            EXPECT_EQ(flushes > 1, budget != 0) << flushes;

            model = distinct;
            std::sort(model.begin(), model.end());
            EXPECT_EQ((Build<LongKeys, KRN_SXUnique, KRN_FieldSorter>(
                          order, budget, distinct, PageLayout::Unique, &flushes)),
                      model);
            EXPECT_EQ(flushes > 1, budget != 0) << flushes;
        }
    }
}

TEST_F(FieldSorterBuild, StringKeysComeOutInTheFieldsOrderWhateverTheFlushes) {
    const auto pairs = Shuffled<StringKeys>(1500, 9, [](std::mt19937& rng, uint32_t) {
        // Lengths 0..kMax, few letters, so prefixes and equal keys abound.
        std::string s(rng() % (KRN_TestStringField::kMax + 1), 'a');
        for (char& c : s) c = char('a' + rng() % 3);
        return s;
    });
    Pairs<StringKeys> model = pairs;
    std::sort(model.begin(), model.end());
    // Room for about 20 longest entries per flush.
    constexpr uint32_t kSmall = 20 * kSorterStrMaxEntry * 3 / 2;
    for (const uint8_t order : sx_test::kByteOrders) {
        for (const uint32_t budget : {kLargeBudget, kSmall}) {
            SCOPED_TRACE(std::string(sx_test::ByteOrderName(order)) + " budget " +
                         std::to_string(budget));
            uint32_t flushes = 0;
            EXPECT_EQ((Build<StringKeys, KRN_SXString, KRN_FieldSorterStr>(
                          order, budget, pairs, PageLayout::String, &flushes)),
                      model);
            EXPECT_EQ(flushes > 1, budget == kSmall) << flushes;
        }
    }
}

TEST_F(FieldSorterBuild, ShuffledKeysFillPagesLikeAscendingAppends) {
    constexpr uint32_t n = 5000;
    const auto pairs =
        Shuffled<LongKeys>(n, 11, [](std::mt19937&, uint32_t r) { return int32_t(r) * 3 - 7000; });
    auto sorted = MakeIndexed<KRN_TestLongKeyField, KRN_SXUnique>(sx_test::kLittleEndian);
    sorted->SetLiveCount(n, n);
    std::unique_ptr<KRN_FieldSorter> sorter(sorted->GetField().NewSorter(n, nullptr));
    Feed<LongKeys>(sorted->GetField(), *sorter, pairs);

    // The same keys inserted one by one, ascending, and as they come.
    auto ascending = MakeIndexed<KRN_TestLongKeyField, KRN_SXUnique>(sx_test::kLittleEndian);
    auto asTheyCome = MakeIndexed<KRN_TestLongKeyField, KRN_SXUnique>(sx_test::kLittleEndian);
    Pairs<LongKeys> inOrder = pairs;
    std::sort(inOrder.begin(), inOrder.end());
    for (const auto& [key, recID] : inOrder) ascending->Insert(key, recID);
    for (const auto& [key, recID] : pairs) asTheyCome->Insert(key, recID);

    EXPECT_EQ(sorted->SX().GetLogicalPageCount(), ascending->SX().GetLogicalPageCount());
    EXPECT_LT(sorted->SX().GetLogicalPageCount(), asTheyCome->SX().GetLogicalPageCount());
    EXPECT_EQ(IndexContent<LongKeys>(sorted->SX(), PageLayout::Unique), inOrder);
}

TEST_F(FieldSorterBuild, FinishWithoutEntriesInsertsNothingAndNeedsNoIndex) {
    KRN_TestLongKeyField loose("loose");  // no table, no index
    KRN_FieldSorter sorter(&loose, 10, nullptr, kLargeBudget);
    sorter.Init();
    uint8_t* const start = sorter.GetWriteCursor();
    sorter.Finish();
    EXPECT_EQ(sorter.GetWriteCursor(), start);
    EXPECT_EQ(sorter.GetInsertedCount(), 0u);
    EXPECT_EQ(sorter.GetFlushCount(), 0u);
    // A key to insert without an index to take it is refused.
    const std::vector<uint8_t> value = LongKeys::Encode(5);
    loose.InsertKey(1, &sorter, value.data(), false);
    EXPECT_THROW(sorter.Finish(), xKRN_Exception);
}

TEST_F(FieldSorterBuild, AFailedInsertionPutsTheValuePointerBack) {
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXUnique>(sx_test::kLittleEndian);
    ix->SetLiveCount(3, 3);
    auto& field = ix->GetField();
    field.Put(77);
    uint8_t* const own = field.GetValuePtr();
    std::unique_ptr<KRN_FieldSorter> sorter(field.NewSorter(3, nullptr));
    for (uint32_t r = 1; r <= 3; ++r) {
        const std::vector<uint8_t> value = LongKeys::Encode(r == 3 ? 1 : int32_t(r));
        field.InsertKey(r, sorter.get(), value.data(), false);
    }
    try {
        sorter->Finish();
        ADD_FAILURE() << "a second equal key went into a unique index";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrFieldIsUnique);
    }
    EXPECT_EQ(field.GetValuePtr(), own);
    EXPECT_EQ(field.Get(), 77);
}

// --- progress and stops -----------------------------------------------------------------

class FieldSorterTask : public sx_test::IndexFolder {
protected:
    // A new empty index for the table's kRecords records, and a running
    // build task on it.
    void Fresh() {
        mTask.reset();
        mIx = MakeIndexed<HookedLongField, KRN_SXNotUnique>(sx_test::kLittleEndian);
        mIx->SetLiveCount(kRecords, kRecords);
        mTask = std::make_unique<KRN_IndexerTask>("Indexing: t:key", &mIx->SX());
        mTask->SetProgresser(&mRecorder, false);
        mTask->SetState(kKRN_TaskRunning);
        mRecorder.mValues.clear();
    }
    void TearDown() override {
        mTask.reset();
        mIx.reset();
        sx_test::IndexFolder::TearDown();
    }
    // A sorter filled with kRecords keys, descending, so the sort has work.
    std::unique_ptr<KRN_FieldSorter> Filled(uint32_t budget) {
        auto sorter =
            std::make_unique<KRN_FieldSorter>(&mIx->GetField(), kRecords, mTask.get(), budget);
        sorter->Init();
        for (uint32_t r = 1; r <= kRecords; ++r) {
            const std::vector<uint8_t> value = LongKeys::Encode(int32_t(kRecords - r));
            mIx->GetField().InsertKey(r, sorter.get(), value.data(), false);
        }
        return sorter;
    }
    size_t IndexedCount() { return IndexContent<LongKeys>(mIx->SX(), PageLayout::Counted).size(); }

    static constexpr uint32_t kRecords = 1000;
    std::unique_ptr<IndexedField<HookedLongField, KRN_SXNotUnique>> mIx;
    std::unique_ptr<KRN_IndexerTask> mTask;
    Recorder mRecorder;
};

TEST_F(FieldSorterTask, InsertingStepsThePercentEveryTwoPercentOfTheRecordsUpTo100) {
    struct Case {
        uint16_t startPercent;  // where the reading pass left it
        uint32_t budget;
        size_t steps;  // values reported
        uint16_t last;
    } cases[] = {
        // 1000 records: a step after keys 21, 41, ... 981, 49 steps.
        {50, kLargeBudget, 49, 99},
        // The counter stops at 100 (and still reports).
        {90, kLargeBudget, 49, 100},
        // Several flushes: the steps continue from the keys inserted so far.
        {50, 100 * 12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startPercent) + " " + std::to_string(c.budget));
        Fresh();
        mTask->SetPercent(c.startPercent);
        auto sorter = Filled(c.budget);
        sorter->Finish();
        const std::vector<uint16_t>& v = mRecorder.mValues;
        ASSERT_FALSE(v.empty());
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        EXPECT_LE(v.back(), kKRN_PercentMax);
        EXPECT_GT(v.front(), c.startPercent);
        if (c.steps != 0) {
            EXPECT_EQ(v.size(), c.steps);
            EXPECT_EQ(v.back(), c.last);
            EXPECT_EQ(mTask->GetPercent(), c.last);
        } else {
            EXPECT_GT(sorter->GetFlushCount(), 1u);
            // Each flush may lose part of a step, never more.
            EXPECT_GE(v.size() + sorter->GetFlushCount(), size_t(49));
            EXPECT_LE(v.size(), size_t(49));
        }
        if (c.startPercent == 50 && c.steps != 0) {
            for (size_t i = 0; i < v.size(); ++i) {
                EXPECT_EQ(v[i], 51 + i);
            }
        }
        EXPECT_EQ(IndexedCount(), kRecords);
    }
}

TEST_F(FieldSorterTask, AStopLeavesTheRestUninsertedWithoutAnError) {
    enum class When { BeforeFinish, DuringRuns, DuringMerges, DuringInsertion };
    for (const When when :
         {When::BeforeFinish, When::DuringRuns, When::DuringMerges, When::DuringInsertion}) {
        SCOPED_TRACE(int(when));
        Fresh();
        auto sorter = Filled(kLargeBudget);
        uint32_t compares = 0;
        // The descending keys take about 7500 comparisons to sort in short
        // runs, then about 500 per merge pass.
        auto stopAt = [&](uint32_t n) {
            mIx->GetField().mHook = [&compares, n, this] {
                if (++compares == n) mTask->SetState(kKRN_TaskStopRequest);
            };
        };
        switch (when) {
            case When::BeforeFinish:
                mTask->SetState(kKRN_TaskEnded);
                break;
            case When::DuringRuns:
                stopAt(500);
                break;
            case When::DuringMerges:
                stopAt(9000);
                break;
            case When::DuringInsertion:
                mRecorder.mHook = [&](uint16_t) { mTask->SetState(kKRN_TaskStopRequest); };
                break;
        }
        EXPECT_NO_THROW(sorter->Finish());
        mIx->GetField().mHook = nullptr;
        mRecorder.mHook = nullptr;
        if (when == When::DuringInsertion) {
            // Stopped right after the key that made the first step.
            EXPECT_EQ(mRecorder.mValues.size(), 1u);
            EXPECT_EQ(sorter->GetInsertedCount(), 21u);
            EXPECT_EQ(IndexedCount(), 21u);
            EXPECT_EQ(sorter->GetEntryCount(), 0u);
        } else {
            // Nothing inserted; the buffer keeps its entries.
            EXPECT_TRUE(mRecorder.mValues.empty());
            EXPECT_EQ(sorter->GetInsertedCount(), 0u);
            EXPECT_EQ(IndexedCount(), 0u);
            EXPECT_EQ(sorter->GetEntryCount(), kRecords);
            // What a stop leaves is every entry once: finished after all,
            // the sorter inserts them all in order.
            mTask->SetState(kKRN_TaskRunning);
            sorter->Finish();
            Pairs<LongKeys> model;
            for (uint32_t r = 1; r <= kRecords; ++r) model.emplace_back(int32_t(kRecords - r), r);
            std::sort(model.begin(), model.end());
            EXPECT_EQ(IndexContent<LongKeys>(mIx->SX(), PageLayout::Counted), model);
        }
    }
}
