// Every index kind against a model. One table of (test field, unique?, key
// distribution) drives inserts, removals and value changes in batches, as a
// table would (its live count raised before each insert, lowered after each
// removal); after every batch the answers of the index (FindKey, ranges
// with every bound form, ranges to bits, FindBySet, ranks, first and last
// records) must equal those of an ordered multimap of (key, RecID), and
// every few operations the invariant checker reads the pages. Each case
// also reloads the index from its file, in both byte orders of the
// database.
//
// Also here: refusals (344, 370) and ignored removals leave every page as
// it was; a duplicate (key, RecID) changes nothing; the exact page
// capacities at the page size of 1024; rank pairs; the checker names each
// kind of damage; and small cases of faults the model runs found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_LogicalPage.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/pages/IndexInvariantChecker.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

using index_check::IndexInvariantChecker;
using index_check::PageLayout;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers slow every page visit; the shapes stay, the sizes shrink.
constexpr uint32_t kSizeDivisor = 4;
#else
constexpr uint32_t kSizeDivisor = 1;
#endif
// Cases above this many records are checked in fewer, larger batches.
constexpr uint32_t kLargeCase = 20000;

// ---------------------------------------------------------------------------
// Keys: every field's keys are made from a 64-bit ordinal by a mapping that
// keeps the order, so the model orders keys as integers.

enum class FieldKind { Long, ULong, Short, Medium, Double, LLong, String, Byte };

const char* FieldName(FieldKind kind) {
    switch (kind) {
        case FieldKind::Long:
            return "Long";
        case FieldKind::ULong:
            return "ULong";
        case FieldKind::Short:
            return "Short";
        case FieldKind::Medium:
            return "Medium";
        case FieldKind::Double:
            return "Double";
        case FieldKind::LLong:
            return "LLong";
        case FieldKind::String:
            return "String";
        case FieldKind::Byte:
            return "Byte";
    }
    return "?";
}

void PrintTo(FieldKind kind, std::ostream* os) {
    *os << FieldName(kind);
}

constexpr int64_t kStringBias = 1000000000;

struct Domain {
    FieldKind kind;
    int64_t lo;
    int64_t hi;

    static Domain Of(FieldKind kind) {
        switch (kind) {
            case FieldKind::Long:
                return {kind, INT32_MIN, INT32_MAX};
            case FieldKind::ULong:
                return {kind, 0, UINT32_MAX};
            case FieldKind::Short:
                return {kind, INT16_MIN, INT16_MAX};
            case FieldKind::Medium:
                return {kind, -(int64_t(1) << 23), (int64_t(1) << 23) - 1};
            case FieldKind::Double:
            case FieldKind::LLong:
                return {kind, -(int64_t(1) << 40), int64_t(1) << 40};
            case FieldKind::String:
                return {kind, -kStringBias, kStringBias};
            case FieldKind::Byte:
                return {kind, 0, 255};
        }
        return {kind, 0, 0};
    }

    // An ordinal whose key has leading byte b.
    int64_t InSlot(uint8_t b, uint32_t small) const {
        switch (kind) {
            case FieldKind::Long:
                return (int64_t(b) - 128) * (int64_t(1) << 24) + small % (1u << 24);
            case FieldKind::ULong:
                return int64_t(b) * (int64_t(1) << 24) + small % (1u << 24);
            case FieldKind::Short:
                return (int64_t(b) - 128) * 256 + small % 256;
            case FieldKind::Medium:
                return (int64_t(b) - 128) * 65536 + small % 65536;
            default:
                return b;
        }
    }

    // The field's stored value bytes (GetDataSize of them; a string is its
    // length byte and text, zero-padded).
    std::vector<uint8_t> Encode(int64_t ord, uint32_t dataSize) const {
        std::vector<uint8_t> out(dataSize, 0);
        switch (kind) {
            case FieldKind::Long: {
                const int32_t v = int32_t(ord);
                std::memcpy(out.data(), &v, 4);
                break;
            }
            case FieldKind::ULong: {
                const uint32_t v = uint32_t(ord);
                std::memcpy(out.data(), &v, 4);
                break;
            }
            case FieldKind::Short: {
                const int16_t v = int16_t(ord);
                std::memcpy(out.data(), &v, 2);
                break;
            }
            case FieldKind::Medium: {
                const uint32_t u = uint32_t(int32_t(ord));
                out[0] = uint8_t(u);
                out[1] = uint8_t(u >> 8);
                out[2] = uint8_t(u >> 16);
                break;
            }
            case FieldKind::Double: {
                const double v = double(ord) * 0.5;
                std::memcpy(out.data(), &v, 8);
                break;
            }
            case FieldKind::LLong: {
                const int64_t v = ord * 4093;
                std::memcpy(out.data(), &v, 8);
                break;
            }
            case FieldKind::String: {
                // A digit-count letter, the digits, then a tail of varying
                // length with bytes above 0x7F: the order is the number's,
                // the lengths vary and the text goes through the character
                // tables in the other byte order.
                const uint64_t u = uint64_t(ord + kStringBias);
                std::string s;
                if (u != 0) {
                    const std::string digits = std::to_string(u);
                    s.push_back(char('a' + digits.size()));
                    s += digits;
                    const uint32_t tail = uint32_t((u * 7) % 30);
                    for (uint32_t i = 0; i < tail; ++i)
                        s.push_back(char(i % 2 ? 'x' : 0xE0 + (u + i) % 16));
                }
                out[0] = uint8_t(s.size());
                std::memcpy(out.data() + 1, s.data(), s.size());
                break;
            }
            case FieldKind::Byte:
                out[0] = uint8_t(ord);
                break;
        }
        return out;
    }

    // The stored key bytes as the pages hold them (a string without its
    // padding).
    std::vector<uint8_t> StoredKey(int64_t ord, uint32_t dataSize) const {
        std::vector<uint8_t> v = Encode(ord, dataSize);
        if (kind == FieldKind::String) v.resize(1u + v[0]);
        return v;
    }
};

// ---------------------------------------------------------------------------
// The index under test, whatever its field and kind, with the steps a table
// takes around it.

class Harness {
public:
    virtual ~Harness() = default;
    virtual KRN_SecondaryIndex& Index() = 0;
    virtual KRN_BaseField& Field() = 0;
    virtual KRN_DataFile* IndexHost() = 0;
    virtual void CountRecord(uint32_t recID) = 0;
    virtual void UncountRecord() = 0;
    // A logical page's bytes in file order, every page object unpinned.
    virtual std::vector<uint8_t> StoredPage(uint32_t logicalPage) = 0;

    // The field's current value from its stored bytes.
    void SetValue(const uint8_t* value) {
        Field().SetData(value);
        Index().SetField(&Field());
    }
    // A new record: counted, then its key inserted.
    void InsertRecord(const uint8_t* value, uint32_t recID) {
        SetValue(value);
        CountRecord(recID);
        Index().InsertKey(recID);
    }
    // The record's key removed, then the record counted out.
    void RemoveRecord(const uint8_t* value, uint32_t recID) {
        SetValue(value);
        Index().RemoveKey(recID);
        UncountRecord();
    }
    // Everything written, the index closed and defragmented (its pages
    // copied in logical order with their run flags), the header and the
    // pages forgotten, the index opened again from its file (its check
    // finds it complete).
    void Reload() {
        Index().Flush();
        while (Index().IsOpen()) Index().Close();
        Index().Optimize();
        Index().Reset();
        Index().Open();
    }
    // A value change: the old key out, the new one in.
    void ChangeRecord(const uint8_t* before, const uint8_t* after, uint32_t recID) {
        SetValue(before);
        Index().RemoveKey(recID);
        SetValue(after);
        Index().InsertKey(recID);
    }
};

template <class F, class I>
class HarnessOf final : public Harness {
public:
    explicit HarnessOf(std::unique_ptr<sx_test::IndexedField<F, I>> ix) : mIx(std::move(ix)) {}
    KRN_SecondaryIndex& Index() override { return mIx->SX(); }
    KRN_BaseField& Field() override { return mIx->GetField(); }
    KRN_DataFile* IndexHost() override { return mIx->DataBase().GetIndexFile(false); }
    void CountRecord(uint32_t recID) override { mIx->CountRecord(recID); }
    void UncountRecord() override { mIx->UncountRecord(); }
    std::vector<uint8_t> StoredPage(uint32_t logicalPage) override {
        return mIx->StoredPage(logicalPage);
    }

private:
    std::unique_ptr<sx_test::IndexedField<F, I>> mIx;
};

// ---------------------------------------------------------------------------
// The table of cases.

enum class Keys { Uniform, Ascending, Descending, OneKey, HotAndSingles, RootSlots };

const char* KeysName(Keys keys) {
    switch (keys) {
        case Keys::Uniform:
            return "Uniform";
        case Keys::Ascending:
            return "Ascending";
        case Keys::Descending:
            return "Descending";
        case Keys::OneKey:
            return "OneKey";
        case Keys::HotAndSingles:
            return "HotAndSingles";
        case Keys::RootSlots:
            return "RootSlots";
    }
    return "?";
}

// The database byte orders a case runs in.
enum Orders : uint8_t { kLittleOnly = 1, kBigOnly = 2, kBoth = 3 };

struct ModelCase {
    FieldKind field;
    bool unique;
    Keys keys;
    uint32_t records;  // inserted while the index is built up
    uint8_t orders = kBoth;
};

struct ModelParam {
    ModelCase c;
    uint8_t order;
};

// Every page kind and key width runs in both byte orders at least once.
const ModelCase kModelCases[] = {
    {FieldKind::Long, true, Keys::Uniform, 1200},
    {FieldKind::Long, true, Keys::Ascending, 1200, kLittleOnly},
    {FieldKind::Long, true, Keys::Descending, 1200, kLittleOnly},
    {FieldKind::Long, true, Keys::RootSlots, 1200},
    {FieldKind::Long, false, Keys::Uniform, 1200},
    {FieldKind::Long, false, Keys::Ascending, 1200, kLittleOnly},
    {FieldKind::Long, false, Keys::Descending, 1200, kLittleOnly},
    {FieldKind::Long, false, Keys::OneKey, 100000, kLittleOnly},
    {FieldKind::Long, false, Keys::OneKey, 4000, kBigOnly},
    {FieldKind::Long, false, Keys::HotAndSingles, 1500},
    {FieldKind::Long, false, Keys::RootSlots, 1200, kLittleOnly},
    {FieldKind::ULong, false, Keys::Uniform, 1200},
    {FieldKind::ULong, true, Keys::RootSlots, 1200, kLittleOnly},
    {FieldKind::Short, false, Keys::Uniform, 1200, kLittleOnly},
    {FieldKind::Short, false, Keys::HotAndSingles, 1200},
    {FieldKind::Short, false, Keys::RootSlots, 1200, kLittleOnly},
    {FieldKind::Short, true, Keys::Descending, 1200, kLittleOnly},
    {FieldKind::Medium, true, Keys::Uniform, 1200},
    {FieldKind::Medium, true, Keys::RootSlots, 1200, kLittleOnly},
    {FieldKind::Medium, false, Keys::HotAndSingles, 1200, kLittleOnly},
    {FieldKind::Double, false, Keys::Uniform, 1200, kLittleOnly},
    {FieldKind::Double, false, Keys::HotAndSingles, 1200},
    {FieldKind::Double, true, Keys::Ascending, 1200, kLittleOnly},
    {FieldKind::LLong, true, Keys::Uniform, 1200},
    {FieldKind::LLong, false, Keys::Descending, 1200, kLittleOnly},
    {FieldKind::LLong, false, Keys::OneKey, 1200, kLittleOnly},
    {FieldKind::String, true, Keys::Uniform, 1200},
    {FieldKind::String, true, Keys::Ascending, 1200, kLittleOnly},
    {FieldKind::String, true, Keys::Descending, 1200, kLittleOnly},
    {FieldKind::String, false, Keys::Uniform, 1200, kLittleOnly},
    {FieldKind::String, false, Keys::HotAndSingles, 1200},
    {FieldKind::String, false, Keys::OneKey, 2000},
    {FieldKind::Byte, false, Keys::Uniform, 1200, kLittleOnly},
    {FieldKind::Byte, false, Keys::OneKey, 1200},
    {FieldKind::Byte, false, Keys::HotAndSingles, 1200, kLittleOnly},
    {FieldKind::Byte, false, Keys::RootSlots, 1200},
};

void PrintTo(const ModelParam& p, std::ostream* os) {
    *os << FieldName(p.c.field) << (p.c.unique ? " unique " : " ") << KeysName(p.c.keys) << " "
        << p.c.records << " " << sx_test::ByteOrderName(p.order);
}

std::vector<ModelParam> AllModelParams() {
    std::vector<ModelParam> out;
    for (const uint8_t order : sx_test::kByteOrders)
        for (const ModelCase& c : kModelCases)
            if (c.orders & (order == sx_test::kLittleEndian ? kLittleOnly : kBigOnly))
                out.push_back({c, order});
    return out;
}

std::string ModelParamName(const ::testing::TestParamInfo<ModelParam>& info) {
    const ModelCase& c = info.param.c;
    return std::string(FieldName(c.field)) + (c.unique ? "Unique" : "Dup") + KeysName(c.keys) +
           std::to_string(c.records) + (sx_test::ByteOrderName(info.param.order));
}

PageLayout LayoutOf(FieldKind field, bool unique) {
    if (field == FieldKind::Byte) return PageLayout::Addressed;
    if (field == FieldKind::String) return PageLayout::String;
    return unique ? PageLayout::Unique : PageLayout::Counted;
}

// ---------------------------------------------------------------------------
// The model: ordered (key ordinal, RecID) pairs, a multimap of key to RecID
// whose equal keys keep their RecIDs ascending.

using Pair = std::pair<int64_t, uint32_t>;
using Model = std::set<Pair>;
// The model flattened for the checks, which read it many times.
using Flat = std::vector<Pair>;

std::vector<uint32_t> RecIDsOf(Flat::const_iterator from, Flat::const_iterator to) {
    std::vector<uint32_t> out;
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
}

std::vector<uint32_t> ItemsOf(const KRN_ArraySet* set) {
    if (set == nullptr) return {};
    return std::vector<uint32_t>(set->GetItems(), set->GetItems() + set->GetCount());
}

// ---------------------------------------------------------------------------
// The driver of one case: the index, the model and the operations on both.

class ModelRun {
public:
    ModelRun(Harness& harness, const ModelCase& c, uint32_t seed)
        : mHarness(harness),
          mCase(c),
          mDomain(Domain::Of(c.field)),
          mDataSize(harness.Field().GetDataSize()),
          mRng(seed),
          mChecker(harness.Index(), LayoutOf(c.field, c.unique)) {
        mCheckEvery = std::max<uint32_t>(500, c.records / 8);
    }

    KRN_SecondaryIndex& Index() { return mHarness.Index(); }

    // --- operations ---------------------------------------------------------
    void Insert(int64_t key, uint32_t recID) {
        const std::vector<uint8_t> v = mDomain.Encode(key, mDataSize);
        mHarness.InsertRecord(v.data(), recID);
        mModel.insert({key, recID});
        mFlatDirty = true;
        mKeyOf[recID] = key;
        ++mCount[key];
        AddLive(recID);
        mMaxRecID = std::max(mMaxRecID, recID);
        Tick();
    }
    void Remove(uint32_t recID) {
        const int64_t key = mKeyOf.at(recID);
        const std::vector<uint8_t> v = mDomain.Encode(key, mDataSize);
        mHarness.RemoveRecord(v.data(), recID);
        Forget(recID, key);
        mFree.push_back(recID);
        Tick();
    }
    // A value change: the old key goes, the new one comes, the record stays.
    void Change(uint32_t recID, int64_t key) {
        const int64_t old = mKeyOf.at(recID);
        const std::vector<uint8_t> before = mDomain.Encode(old, mDataSize);
        const std::vector<uint8_t> after = mDomain.Encode(key, mDataSize);
        mHarness.ChangeRecord(before.data(), after.data(), recID);
        Forget(recID, old);
        mModel.insert({key, recID});
        mFlatDirty = true;
        mKeyOf[recID] = key;
        ++mCount[key];
        AddLive(recID);
        Tick();
    }

    // The index alone, without the table's counting or the model: for
    // operations that must be refused or ignored.
    void RawInsert(int64_t key, uint32_t recID) {
        PutValue(key);
        Index().InsertKey(recID);
    }
    void RawRemove(int64_t key, uint32_t recID) {
        PutValue(key);
        Index().RemoveKey(recID);
    }
    IndexInvariantChecker& Checker() { return mChecker; }
    void IgnoreKeyCount() { mCheckKeyCount = false; }

    // --- key generation -----------------------------------------------------
    bool Present(int64_t key) const { return mCount.count(key) != 0; }

    int64_t UniformKey() {
        return std::uniform_int_distribution<int64_t>(mDomain.lo, mDomain.hi)(mRng);
    }
    // Keys of a non-unique index: a value grid coarse enough for repeats.
    int64_t GridKey() {
        const uint64_t span = uint64_t(mDomain.hi - mDomain.lo);
        const uint64_t cells =
            std::min<uint64_t>(std::max<uint32_t>(mCase.records / 4, 2), span + 1);
        const uint64_t cell = mRng() % cells;
        return mDomain.lo + int64_t((span + 1) * cell / cells + (span + 1) / cells / 2);
    }
    int64_t OneKey() const {
        switch (mCase.field) {
            case FieldKind::Byte:
                return 200;
            case FieldKind::String:
                return 4242;
            default:
                return -5;
        }
    }
    int64_t HotKey(uint32_t which) const {
        const int64_t span = mDomain.hi - mDomain.lo;
        return mDomain.lo + span / 7 * (2 * which + 1) + (mCase.field == FieldKind::Byte ? 0 : 3);
    }
    int64_t SlotKey() {
        // A few bytes at a time, moving with the batch, so that slots keep
        // opening and emptying.
        const uint8_t b = uint8_t(mSlotBase + mRng() % 5 * 37);
        return mDomain.InSlot(b, uint32_t(mRng()));
    }

    // The key of the n-th new record.
    int64_t NextKey() {
        const uint32_t n = mInserted++;
        const int64_t span = mDomain.hi - mDomain.lo;
        const int64_t step = std::max<int64_t>(span / (int64_t(mCase.records) * 3), 1);
        for (int attempt = 0;; ++attempt) {
            int64_t key = 0;
            switch (mCase.keys) {
                case Keys::Uniform:
                    key = mCase.unique ? UniformKey() : GridKey();
                    break;
                case Keys::Ascending:
                    key = mDomain.lo + int64_t(mCase.unique ? n : n / 3) * step;
                    break;
                case Keys::Descending:
                    key = mDomain.hi - int64_t(mCase.unique ? n : n / 3) * step;
                    break;
                case Keys::OneKey:
                    key = OneKey();
                    break;
                case Keys::HotAndSingles:
                    key = mRng() % 2 ? HotKey(mRng() % 2) : UniformKey();
                    break;
                case Keys::RootSlots:
                    key = SlotKey();
                    break;
            }
            key = std::clamp(key, mDomain.lo, mDomain.hi);
            if (!mCase.unique || !Present(key)) return key;
            if (attempt > 50) return AbsentKey();
        }
    }
    // A key no record holds; false when the domain is full (Byte).
    bool FindAbsentKey(int64_t& key) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            key = UniformKey();
            if (!Present(key)) return true;
        }
        return false;
    }
    int64_t AbsentKey() {
        int64_t key = 0;
        EXPECT_TRUE(FindAbsentKey(key)) << "every key is taken";
        return key;
    }
    uint32_t RandomRecord() { return mLive[mRng() % mLive.size()]; }
    uint32_t NewRecID() {
        if (!mFree.empty() && mRng() % 2) {
            const size_t i = mRng() % mFree.size();
            const uint32_t r = mFree[i];
            mFree[i] = mFree.back();
            mFree.pop_back();
            return r;
        }
        return ++mNextRecID;
    }
    uint32_t AppendRecID() { return ++mNextRecID; }

    // --- the phases -----------------------------------------------------------
    void Run() {
        // A large case (a run of hundreds of pages) is checked less often:
        // each check reads every page and every record.
        const bool large = mCase.records > kLargeCase;
        const uint32_t batches = large ? 3 : 4;
        const uint32_t batch = std::max<uint32_t>(mCase.records / batches, 1);
        for (uint32_t b = 0; b < batches; ++b) {
            SCOPED_TRACE("build batch " + std::to_string(b));
            mSlotBase = uint8_t(b * 41);
            for (uint32_t i = 0; i < batch; ++i) Insert(NextKey(), AppendRecID());
            CheckAll();
            if (::testing::Test::HasFatalFailure()) return;
        }
        Reload();
        if (::testing::Test::HasFatalFailure()) return;
        const uint32_t churn = std::min<uint32_t>(batch, 600);
        for (uint32_t b = 0; b < 2; ++b) {
            SCOPED_TRACE("churn batch " + std::to_string(b));
            mSlotBase = uint8_t(100 + b * 29);
            if (mCase.keys == Keys::RootSlots) DrainSlot();
            for (uint32_t i = 0; i < churn; ++i) {
                const uint32_t dice = mRng() % 100;
                if (dice < 35 && !mLive.empty()) {
                    Remove(RandomRecord());
                } else if (dice < 65 && !mLive.empty()) {
                    Change(RandomRecord(), NextKey());
                } else {
                    Insert(NextKey(), NewRecID());
                }
            }
            CheckAll();
            if (::testing::Test::HasFatalFailure()) return;
        }
        Reload();
        if (::testing::Test::HasFatalFailure()) return;
        {
            SCOPED_TRACE("drain to a twentieth");
            while (mLive.size() > mModel.size() / 20 + 1 && mLive.size() > 1)
                Remove(DrainRecord(large));
            CheckAll();
            if (::testing::Test::HasFatalFailure()) return;
        }
        {
            SCOPED_TRACE("drain to empty");
            while (!mLive.empty()) Remove(DrainRecord(large));
            EXPECT_EQ(Index().GetLogicalPageCount(), 0u) << "an index without keys keeps no page";
            CheckAll();
            if (::testing::Test::HasFatalFailure()) return;
        }
        {
            SCOPED_TRACE("filled again");
            for (uint32_t i = 0; i < 40; ++i) Insert(NextKey(), NewRecID());
            CheckAll();
        }
    }

    // The next record to drain. A removal inside a run walks back from the
    // run's last page, so a large run is drained mostly from its end, with
    // a random record now and then.
    uint32_t DrainRecord(bool large) {
        if (!large || mRng() % 64 == 0) return RandomRecord();
        return mKeyOf.rbegin()->first;
    }

    // The pages are read back from the defragmented file (converted again
    // in the other byte order); the next batch's checks query them.
    void Reload() {
        SCOPED_TRACE("defragmented and reloaded from the file");
        mHarness.Reload();
        CheckInvariants();
        if (::testing::Test::HasFatalFailure()) return;
        CheckContent();
        CheckFindKey();
        CheckRange(nullptr, false, nullptr, false, true);
    }

    // Removes every record of the leading byte of a random record.
    void DrainSlot() {
        if (mLive.empty()) return;
        const uint8_t b = RootByte(mKeyOf.at(RandomRecord()));
        std::vector<uint32_t> victims;
        for (const auto& [r, key] : mKeyOf)
            if (RootByte(key) == b) victims.push_back(r);
        for (uint32_t r : victims) Remove(r);
        EXPECT_EQ(Index().GetRootTable().GetSlot(b), 0u) << "slot " << int(b) << " stays taken";
    }
    uint8_t RootByte(int64_t key) {
        const std::vector<uint8_t> v = mDomain.Encode(key, mDataSize);
        return mHarness.Field().GetRootByte(v.data());
    }

    // --- the checks -------------------------------------------------------------
    void Tick() {
        CheckKeptEntries();
        if (++mOps % mCheckEvery == 0) CheckInvariants();
    }
    void CheckInvariants() {
        CheckKeptEntries();
        const std::string error = mChecker.Check();
        ASSERT_EQ(error, "") << "after operation " << mOps;
    }
    // Every inventory entry the page searches keep in place of reading the
    // inventory is the inventory's own, after each operation: splits,
    // merges, dropped pages, moves and reloads included.
    void CheckKeptEntries() {
        KRN_SecondaryIndex& ix = Index();
        const uint32_t pages = ix.GetLogicalPageCount();
        for (uint32_t p = 1; p <= pages; ++p) {
            uint32_t kept = 0;
            if (!ix.GetProbes().GetEntry(p, kept)) continue;
            ++mKeptEntriesSeen;
            ASSERT_EQ(kept, ix.GetInventory().GetEntry(p))
                << "kept entry of logical page " << p << " after operation " << mOps;
        }
        // Past the pages in use nothing may be answered.
        uint32_t stale = 0;
        ASSERT_FALSE(ix.GetProbes().GetEntry(pages + 1, stale)) << "after operation " << mOps;
    }
    uint64_t KeptEntriesSeen() const { return mKeptEntriesSeen; }

    void CheckAll() {
        CheckInvariants();
        if (::testing::Test::HasFatalFailure()) return;
        CheckContent();
        NoteEdgeKeys();
        CheckFindKey();
        CheckRanges();
        CheckFindBySet();
        CheckRanks();
        CheckFirstAndLast();
    }

    void CheckContent() {
        const auto& entries = mChecker.Entries();
        ASSERT_EQ(entries.size(), mModel.size());
        if (mCheckKeyCount) {
            EXPECT_EQ(Index().GetKeyCount(), mModel.size());
        }
        size_t i = 0;
        for (const auto& [key, r] : Sorted()) {
            const std::vector<uint8_t> stored = mDomain.StoredKey(key, mDataSize);
            const std::vector<uint8_t> want =
                mCase.field == FieldKind::Byte ? std::vector<uint8_t>{stored[0]} : stored;
            ASSERT_EQ(entries[i].key, want) << "entry " << i << " key " << key;
            ASSERT_EQ(entries[i].recID, r) << "entry " << i << " key " << key;
            ++i;
        }
    }

    // The first and last key of every page, from the checker's last read.
    void NoteEdgeKeys() {
        mEdgeKeys.clear();
        const auto& entries = mChecker.Entries();
        if (entries.size() != mModel.size()) return;
        size_t at = 0;
        for (uint32_t n : mChecker.PageRecordCounts()) {
            if (n == 0 || at + n > entries.size()) return;
            mEdgeKeys.push_back(mKeyOf.at(entries[at].recID));
            mEdgeKeys.push_back(mKeyOf.at(entries[at + n - 1].recID));
            at += n;
        }
    }

    void PutValue(int64_t key) {
        const std::vector<uint8_t> v = mDomain.Encode(key, mDataSize);
        mHarness.SetValue(v.data());
    }

    void CheckFindKey() {
        std::vector<int64_t> probes;
        for (int i = 0; i < 12 && !mLive.empty(); ++i) probes.push_back(mKeyOf.at(RandomRecord()));
        for (int i = 0; i < 6; ++i) {
            int64_t key;
            if (FindAbsentKey(key)) probes.push_back(key);
        }
        if (!mModel.empty()) {
            probes.push_back(mModel.begin()->first);
            probes.push_back(mModel.rbegin()->first);
        }
        for (int i = 0; i < 4 && !mEdgeKeys.empty(); ++i)
            probes.push_back(mEdgeKeys[mRng() % mEdgeKeys.size()]);
        for (int64_t key : probes) {
            PutValue(key);
            uint32_t count = 12345, lowest = 12345;
            const bool found = Index().FindKey(&count, &lowest);
            auto it = mCount.find(key);
            const uint32_t want = it == mCount.end() ? 0 : it->second;
            const uint32_t wantLowest = want ? mModel.lower_bound({key, 0})->second : 0;
            EXPECT_EQ(found, want != 0) << "key " << key;
            EXPECT_EQ(count, want) << "key " << key;
            EXPECT_EQ(lowest, wantLowest) << "key " << key;
        }
    }

    // Bound candidates: keys present, keys absent, the ends of the index,
    // and keys at or beside the first and last key of a page.
    int64_t BoundKey() {
        const uint32_t dice = mRng() % 6;
        if (dice >= 4 && !mEdgeKeys.empty()) {
            const int64_t edge = mEdgeKeys[mRng() % mEdgeKeys.size()];
            return std::clamp<int64_t>(edge + int64_t(mRng() % 3) - 1, mDomain.lo, mDomain.hi);
        }
        if (dice < 2 && !mLive.empty()) return mKeyOf.at(RandomRecord());
        int64_t absent;
        if ((dice == 2 || mModel.empty()) && FindAbsentKey(absent)) return absent;
        if (mModel.empty()) return mDomain.lo;
        return mRng() % 2 ? mModel.begin()->first : mModel.rbegin()->first;
    }

    std::vector<uint32_t> Expected(const int64_t* low, bool lowInclusive, const int64_t* high,
                                   bool highInclusive) {
        const Flat& flat = Sorted();
        auto from = flat.begin();
        auto to = flat.end();
        if (low)
            from = lowInclusive
                       ? std::lower_bound(flat.begin(), flat.end(), Pair{*low, 0})
                       : std::upper_bound(flat.begin(), flat.end(), Pair{*low, UINT32_MAX});
        if (high)
            to = highInclusive ? std::upper_bound(flat.begin(), flat.end(), Pair{*high, UINT32_MAX})
                               : std::lower_bound(flat.begin(), flat.end(), Pair{*high, 0});
        if (low && high && (*low > *high || (*low == *high && !(lowInclusive && highInclusive))))
            return {};
        return RecIDsOf(from, to);
    }

    void CheckRange(const int64_t* low, bool lowInclusive, const int64_t* high, bool highInclusive,
                    bool withBits) {
        const std::string what = std::string("range ") + (lowInclusive ? "[" : "(") +
                                 (low ? std::to_string(*low) : "open") + ", " +
                                 (high ? std::to_string(*high) : "open") +
                                 (highInclusive ? "]" : ")");
        const std::vector<uint8_t> lv =
            low ? mDomain.Encode(*low, mDataSize) : std::vector<uint8_t>();
        const std::vector<uint8_t> hv =
            high ? mDomain.Encode(*high, mDataSize) : std::vector<uint8_t>();
        const void* lp = low ? lv.data() : nullptr;
        const void* hp = high ? hv.data() : nullptr;
        const std::vector<uint32_t> want = Expected(low, lowInclusive, high, highInclusive);
        std::unique_ptr<KRN_ArraySet> got(Index().FindRange(lowInclusive, lp, hp, highInclusive));
        ASSERT_NE(got, nullptr) << what;
        EXPECT_EQ(ItemsOf(got.get()), want) << what;
        if (!withBits) return;
        // A bit count of 0 asks for the table's record slots, the highest
        // RecID it gave out.
        for (uint32_t asked : {0u, std::max(mMaxRecID / 2, 1u)}) {
            const uint32_t bits = asked ? asked : mMaxRecID;
            std::unique_ptr<KRN_BitSet> set(
                Index().FindRangeBits(lowInclusive, lp, hp, highInclusive, asked));
            ASSERT_NE(set, nullptr) << what;
            EXPECT_EQ(set->GetBitCount(), bits) << what;
            std::vector<uint32_t> wantBits;
            for (uint32_t r : want)
                if (r >= 1 && r <= bits) wantBits.push_back(r);
            std::sort(wantBits.begin(), wantBits.end());
            std::vector<uint32_t> gotBits;
            for (uint32_t r = 1; r <= bits; ++r)
                if (set->Contains(r)) gotBits.push_back(r);
            EXPECT_EQ(gotBits, wantBits) << what << " to " << bits << " bits";
        }
    }

    void CheckRanges() {
        for (int pair = 0; pair < 3; ++pair) {
            int64_t a = BoundKey(), b = BoundKey();
            if (a > b) std::swap(a, b);
            for (int form = 0; form < 4; ++form)
                CheckRange(&a, form & 1, &b, form & 2, form == pair);
            // A reversed range holds nothing.
            if (a != b) CheckRange(&b, true, &a, true, false);
        }
        const int64_t k = BoundKey();
        // A key alone: every record of it, also across a run of pages.
        CheckRange(&k, true, &k, true, true);
        CheckRange(&k, true, nullptr, false, false);
        CheckRange(&k, false, nullptr, false, false);
        CheckRange(nullptr, false, &k, true, false);
        CheckRange(nullptr, false, &k, false, false);
        CheckRange(nullptr, false, nullptr, false, true);
    }

    void CheckFindBySet() {
        // A set search reads a key's first four bytes as a number: only keys
        // of four bytes are numbers there.
        if (mCase.field != FieldKind::Long && mCase.field != FieldKind::ULong) return;
        // The values of the key's upper half (negative Long, ULong from
        // 2^31) order differently as Long and as ULong.
        const bool isLong = mCase.field == FieldKind::Long;
        auto upper = [isLong](int64_t v) { return isLong ? v < 0 : v > INT32_MAX; };
        for (const bool bothHalves : {false, true}) {
            std::set<int64_t> values;
            for (int i = 0; i < 10 && !mLive.empty(); ++i) values.insert(mKeyOf.at(RandomRecord()));
            for (int i = 0; i < 8; ++i) values.insert(AbsentKey());
            values.insert(isLong ? -1 : int64_t(UINT32_MAX));
            values.insert(0);
            if (!bothHalves) {
                const bool inUpper = !mModel.empty() && upper(mModel.begin()->first) &&
                                     upper(mModel.rbegin()->first);
                std::erase_if(values, [&](int64_t v) { return upper(v) != inUpper; });
            }
            CheckFindBySet(values, bothHalves ? "values partly absent, of both halves"
                                              : "values partly absent, of one half");
        }
    }
    void CheckFindBySet(const std::set<int64_t>& values, const char* what) {
        KRN_ArraySet set;
        std::vector<uint32_t> shuffled;
        for (int64_t v : values) shuffled.push_back(uint32_t(v));
        std::shuffle(shuffled.begin(), shuffled.end(), mRng);
        for (uint32_t v : shuffled) set.Append(v);
        // A value given twice takes its keys once, whether the set is walked
        // in one pass (small indexes) or looked up value by value (large).
        if (!shuffled.empty()) set.Append(shuffled.front());
        std::unique_ptr<KRN_ArraySet> got(Index().FindBySet(&set));
        if (mModel.empty()) {
            EXPECT_EQ(got, nullptr) << "an index without keys answers no set";
            return;
        }
        // In key order, each key's RecIDs ascending.
        std::vector<uint32_t> want;
        for (const auto& [key, r] : Sorted())
            if (values.count(key)) want.push_back(r);
        ASSERT_NE(got, nullptr) << what;
        EXPECT_EQ(ItemsOf(got.get()), want) << what;
    }

    void CheckRanks() {
        KRN_DataFile* host = mHarness.IndexHost();
        KRN_SM map(mMaxRecID + 1, host, KRN_SM::MakeID(0x7A11, 99));
        map.Create();
        map.Open();
        Index().Open();
        Index().WriteRanks(&map, 1);
        Index().Close();
        uint32_t rank = 0;
        int64_t lastKey = 0;
        bool first = true;
        for (const auto& [key, r] : Sorted()) {
            if (first || key != lastKey) ++rank;
            first = false;
            lastKey = key;
            ASSERT_EQ(map.Get(r), rank) << "record " << r << " key " << key;
        }
        const uint32_t distinct = rank;
        EXPECT_EQ(map.Get(0), distinct == mModel.size() ? 0u : 1u);
        map.Close();
    }

    void CheckFirstAndLast() {
        std::vector<uint32_t> all = RecIDsOf(Sorted().begin(), Sorted().end());
        std::vector<uint32_t> reversed(all.rbegin(), all.rend());
        KRN_LogicalPage* page = Index().GetWorkingPage();
        Index().Open();
        struct Closer {
            KRN_SecondaryIndex& index;
            ~Closer() { index.Close(); }
        } closer{Index()};
        if (all.empty()) return;
        const uint32_t n = uint32_t(all.size());
        for (uint32_t want : {1u, std::min<uint32_t>(n, 300), n, n + 3}) {
            std::unique_ptr<KRN_ArraySet> head(page->FirstRecords(want));
            std::unique_ptr<KRN_ArraySet> tail(page->LastRecords(want));
            const uint32_t take = std::min(want, n);
            EXPECT_EQ(ItemsOf(head.get()), std::vector<uint32_t>(all.begin(), all.begin() + take))
                << "first " << want;
            EXPECT_EQ(ItemsOf(tail.get()),
                      std::vector<uint32_t>(reversed.begin(), reversed.begin() + take))
                << "last " << want;
        }
        EXPECT_EQ(page->FirstRecID(), all.front());
        // The last RecID is the largest of the last key.
        EXPECT_EQ(page->LastRecID(), all.back());
    }

private:
    const Flat& Sorted() {
        if (mFlatDirty) {
            mFlat.assign(mModel.begin(), mModel.end());
            mFlatDirty = false;
        }
        return mFlat;
    }
    void Forget(uint32_t recID, int64_t key) {
        mModel.erase({key, recID});
        mFlatDirty = true;
        mKeyOf.erase(recID);
        if (--mCount[key] == 0) mCount.erase(key);
        const uint32_t at = mLivePos.at(recID);
        mLive[at] = mLive.back();
        mLivePos[mLive[at]] = at;
        mLive.pop_back();
        mLivePos.erase(recID);
    }
    void AddLive(uint32_t recID) {
        mLivePos[recID] = uint32_t(mLive.size());
        mLive.push_back(recID);
    }

    Harness& mHarness;
    ModelCase mCase;
    Domain mDomain;
    uint32_t mDataSize;
    std::mt19937 mRng;
    IndexInvariantChecker mChecker;
    Model mModel;
    Flat mFlat;
    std::vector<int64_t> mEdgeKeys;
    bool mFlatDirty = false;
    std::map<uint32_t, int64_t> mKeyOf;
    std::map<int64_t, uint32_t> mCount;
    std::vector<uint32_t> mLive;
    std::map<uint32_t, uint32_t> mLivePos;  // RecID -> its place in mLive
    std::vector<uint32_t> mFree;
    uint32_t mNextRecID = 0;
    uint32_t mMaxRecID = 0;
    uint32_t mInserted = 0;
    uint32_t mOps = 0;
    uint64_t mKeptEntriesSeen = 0;
    uint32_t mCheckEvery;
    uint8_t mSlotBase = 0;
    bool mCheckKeyCount = true;
};

// ---------------------------------------------------------------------------
// Fixtures.

class IndexKindTest : public sx_test::IndexFolder {
protected:
    template <class F, class I>
    std::unique_ptr<Harness> Build(uint8_t order) {
        return std::make_unique<HarnessOf<F, I>>(MakeIndexed<F, I>(order));
    }
    template <class F>
    std::unique_ptr<Harness> BuildNumber(bool unique, uint8_t order) {
        return unique ? Build<F, KRN_SXUnique>(order) : Build<F, KRN_SXNotUnique>(order);
    }
    std::unique_ptr<Harness> Make(FieldKind field, bool unique, uint8_t order) {
        using namespace test_fields;
        std::unique_ptr<Harness> h;
        switch (field) {
            case FieldKind::Long:
                h = BuildNumber<KRN_TestLongKeyField>(unique, order);
                break;
            case FieldKind::ULong:
                h = BuildNumber<KRN_TestULongField>(unique, order);
                break;
            case FieldKind::Short:
                h = BuildNumber<KRN_TestShortField>(unique, order);
                break;
            case FieldKind::Medium:
                h = BuildNumber<KRN_TestMediumField>(unique, order);
                break;
            case FieldKind::Double:
                h = BuildNumber<KRN_TestDoubleField>(unique, order);
                break;
            case FieldKind::LLong:
                h = BuildNumber<KRN_TestLLongField>(unique, order);
                break;
            case FieldKind::String:
                h = Build<KRN_TestStringField, KRN_SXString>(order);
                h->Index().SetUnique(unique);
                break;
            case FieldKind::Byte:
                h = Build<KRN_TestByteField, KRN_SXOnBYTE>(order);
                break;
        }
        return h;
    }
};

class IndexModel : public IndexKindTest, public ::testing::WithParamInterface<ModelParam> {};

TEST_P(IndexModel, AnswersLikeTheModelThroughInsertsRemovalsAndChanges) {
    const ModelParam& p = GetParam();
    std::unique_ptr<Harness> h = Make(p.c.field, p.c.unique, p.order);
    ModelCase c = p.c;
    c.records = std::max<uint32_t>(c.records / kSizeDivisor, 50);
    // A seed of the case's name (FNV-1a), the same on every platform.
    uint32_t seed = 2166136261u;
    for (const char ch : ModelParamName({p, 0})) seed = (seed ^ uint8_t(ch)) * 16777619u;
    ModelRun run(*h, c, seed);
    run.Run();
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexModel, ::testing::ValuesIn(AllModelParams()), ModelParamName);

// The name of a (case, byte order) parameter: the case's name, then the
// order's.
template <class Case>
std::string CaseAndOrderName(const ::testing::TestParamInfo<std::tuple<Case, uint8_t>>& info) {
    return std::string(std::get<0>(info.param).name) +
           sx_test::ByteOrderName(std::get<1>(info.param));
}

// ---------------------------------------------------------------------------
// Page searches read the pages they probe as they lie in the file's byte
// order: after every kind of search, each page let go holds exactly the
// bytes it held before, and the answers are the model's. One case per page
// kind, each with ranges of many pages (and runs where the kind has them).

struct ProbeCase {
    const char* name;
    FieldKind field;
    bool unique;
    void (*fill)(ModelRun&);
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

void ManyDistinctKeys(ModelRun& run) {
    for (uint32_t i = 0; i < 3000; ++i) run.Insert(int64_t((i * 7919) % 3000) * 3, i + 1);
}
void RepeatedKeysAndARun(ModelRun& run) {
    for (uint32_t i = 0; i < 3000; ++i) run.Insert(int64_t((i * 7919) % 500) * 3, i + 1);
    for (uint32_t r = 5001; r <= 5600; ++r) run.Insert(301, r);
}
void EveryByteValue(ModelRun& run) {
    for (uint32_t i = 0; i < 3000; ++i) run.Insert(int64_t((i * 7919) % 256), i + 1);
}

const ProbeCase kProbeCases[] = {
    {"Unique", FieldKind::Long, true, ManyDistinctKeys},
    {"Counted", FieldKind::Long, false, RepeatedKeysAndARun},
    {"UniqueString", FieldKind::String, true, ManyDistinctKeys},
    {"String", FieldKind::String, false, RepeatedKeysAndARun},
    {"Addressed", FieldKind::Byte, false, EveryByteValue},
};

class IndexProbes : public IndexKindTest,
                    public ::testing::WithParamInterface<std::tuple<ProbeCase, uint8_t>> {
protected:
    std::vector<std::vector<uint8_t>> StoredPages(Harness& h) {
        std::vector<std::vector<uint8_t>> pages;
        for (uint32_t p = 1; p <= h.Index().GetLogicalPageCount(); ++p)
            pages.push_back(h.StoredPage(p));
        return pages;
    }
};

TEST_P(IndexProbes, LeaveEveryStoredPageByteIdentical) {
    const auto& [c, order] = GetParam();
    std::unique_ptr<Harness> h = Make(c.field, c.unique, order);
    ModelRun run(*h, {c.field, c.unique, Keys::Uniform, 3000}, 19);
    c.fill(run);
    ASSERT_GT(h->Index().GetLogicalPageCount(), 8u);
    const std::vector<std::vector<uint8_t>> before = StoredPages(*h);
    // Key searches, bounds and ranges, set searches, ranks, first and last
    // records, each against the model.
    run.CheckAll();
    const std::vector<std::vector<uint8_t>> after = StoredPages(*h);
    ASSERT_EQ(after.size(), before.size());
    for (size_t p = 0; p < before.size(); ++p)
        EXPECT_TRUE(after[p] == before[p]) << "logical page " << p + 1;
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexProbes,
                         ::testing::Combine(::testing::ValuesIn(kProbeCases),
                                            ::testing::ValuesIn(sx_test::kByteOrders)),
                         CaseAndOrderName<ProbeCase>);

// ---------------------------------------------------------------------------
// An insert's, a removal's or a unique check's page search answers the pages
// it knows from the keys the page file keeps: the same changes leave every
// page byte for byte as searches that pin each probed page do, and the
// answers are the model's on the way. Every kind and byte order of the
// model cases, each run once with the keys kept and once without.

class IndexKeptProbes : public IndexKindTest, public ::testing::WithParamInterface<ModelParam> {
};

TEST_P(IndexKeptProbes, LeaveTheSamePagesAsPinningEveryProbe) {
    const ModelParam& p = GetParam();
    ModelCase c = p.c;
    // The large cases add only more of the same pages.
    c.records = std::min<uint32_t>(std::max<uint32_t>(c.records / kSizeDivisor, 50), 4000);
    std::vector<std::vector<uint8_t>> pages[2];
    for (int kept = 0; kept < 2; ++kept) {
        SCOPED_TRACE(kept ? "kept" : "pinned");
        std::unique_ptr<Harness> h = Make(c.field, c.unique, p.order);
        h->Index().GetProbes().SetKept(kept != 0);
        ModelRun run(*h, c, 1234);
        run.Run();
        if (::testing::Test::HasFatalFailure()) return;
        // The entry checks had kept entries to check.
        if (kept) {
            EXPECT_GT(run.KeptEntriesSeen(), 0u);
        }
        for (uint32_t page = 1; page <= h->Index().GetLogicalPageCount(); ++page)
            pages[kept].push_back(h->StoredPage(page));
    }
    ASSERT_EQ(pages[0].size(), pages[1].size());
    for (size_t i = 0; i < pages[0].size(); ++i)
        EXPECT_TRUE(pages[0][i] == pages[1][i]) << "logical page " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexKeptProbes, ::testing::ValuesIn(AllModelParams()),
                         ModelParamName);

// ---------------------------------------------------------------------------
// Refused and ignored operations change no byte of any page.

struct RefusalCase {
    const char* name;
    FieldKind field;
    bool unique;
    void (*setup)(ModelRun&);
    void (*act)(ModelRun&);
    int32_t code;  // 0: the operation is ignored
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// A removal that may be ignored or refused, as long as nothing changes.
constexpr int32_t kIgnoredOrRefused = -1;

// Long keys of leading byte 0x80 (0 and up) and of another byte (0x10).
constexpr int64_t kHighSlotKey = -(int64_t(0x70) << 24);

void TwoFullUniquePages(ModelRun& run) {
    for (uint32_t i = 0; i < 254; ++i) run.Insert(int64_t(i) * 2, i + 1);
}
void KeysWithTwoRecords(ModelRun& run) {
    for (uint32_t i = 0; i < 60; ++i) {
        run.Insert(int64_t(i) * 2, 2 * i + 1);
        run.Insert(int64_t(i) * 2, 2 * i + 2);
    }
}
void RunOfThreePages(ModelRun& run) {
    for (uint32_t r = 1; r <= 600; ++r) run.Insert(run.OneKey(), r * 2);
    run.Insert(run.OneKey() + 1, 5000);
}
void StringKeys(ModelRun& run) {
    for (uint32_t i = 0; i < 200; ++i) run.Insert(int64_t(i) * 1000, i + 1);
}

const RefusalCase kRefusals[] = {
    {"UniqueKeyEqualToTheLastOfAFullRange", FieldKind::Long, true, TwoFullUniquePages,
     [](ModelRun& run) { run.RawInsert(253 * 2, 9000); }, kErrFieldIsUnique},
    {"UniqueKeyInsideAPage", FieldKind::Long, true, TwoFullUniquePages,
     [](ModelRun& run) { run.RawInsert(40, 9000); }, kErrFieldIsUnique},
    {"UniqueText", FieldKind::String, true, StringKeys,
     [](ModelRun& run) { run.RawInsert(77000, 9000); }, kErrFieldIsUnique},
    {"AbsentUniqueKeyRemoved", FieldKind::Long, true, TwoFullUniquePages,
     [](ModelRun& run) { run.RawRemove(41, 41); }, kErrSXCorrupted},
    {"UniqueKeyOfAnEmptySlotRemoved", FieldKind::Long, true, TwoFullUniquePages,
     [](ModelRun& run) { run.RawRemove(kHighSlotKey, 1); }, kErrSXCorrupted},
    {"AbsentRecIDRemovedFromARun", FieldKind::Long, false, RunOfThreePages,
     [](ModelRun& run) { run.RawRemove(run.OneKey(), 601); }, kErrSXCorrupted},
    {"AbsentRecIDRemovedFromAStringRun", FieldKind::String, false, RunOfThreePages,
     [](ModelRun& run) { run.RawRemove(run.OneKey(), 3); }, kErrSXCorrupted},
    {"AbsentRecIDRemovedFromANormalPage", FieldKind::Long, false, KeysWithTwoRecords,
     [](ModelRun& run) { run.RawRemove(14, 3); }, 0},
    {"AbsentKeyRemovedFromANormalPage", FieldKind::Long, false, KeysWithTwoRecords,
     [](ModelRun& run) { run.RawRemove(15, 16); }, 0},
    {"KeyOfAnEmptySlotRemovedFromACountedIndex", FieldKind::Long, false, KeysWithTwoRecords,
     [](ModelRun& run) { run.RawRemove(kHighSlotKey, 1); }, kIgnoredOrRefused},
    {"AbsentRecIDRemovedFromAnAddressedRange", FieldKind::Byte, false, RunOfThreePages,
     [](ModelRun& run) { run.RawRemove(run.OneKey(), 7); }, kErrSXCorrupted},
    {"ValueWithoutRecordsRemovedFromAnAddressedIndex", FieldKind::Byte, false, RunOfThreePages,
     [](ModelRun& run) { run.RawRemove(3, 2); }, kErrSXCorrupted},
};

class IndexRefusal : public IndexKindTest,
                     public ::testing::WithParamInterface<std::tuple<RefusalCase, uint8_t>> {};

TEST_P(IndexRefusal, LeavesEveryPageAsItWas) {
    const auto& [c, order] = GetParam();
    std::unique_ptr<Harness> h = Make(c.field, c.unique, order);
    ModelRun run(*h, {c.field, c.unique, Keys::Uniform, 1000}, 7);
    c.setup(run);
    ASSERT_EQ(run.Checker().Check(), "");
    const std::vector<uint8_t> before = run.Checker().Snapshot();
    const uint32_t keyCount = run.Index().GetKeyCount();
    int32_t code = 0;
    try {
        c.act(run);
    } catch (const xKRN_Exception& e) {
        code = e.GetCode();
    }
    if (c.code == kIgnoredOrRefused) {
        EXPECT_TRUE(code == 0 || code == kErrSXCorrupted) << code;
    } else {
        EXPECT_EQ(code, c.code);
    }
    EXPECT_TRUE(run.Checker().Snapshot() == before) << "a page, a run flag or a root slot changed";
    if (code != 0) {
        EXPECT_EQ(run.Index().GetKeyCount(), keyCount);
    } else {
        // What an ignored removal does to the key count is the index's
        // business; the pages are what must not change.
        run.IgnoreKeyCount();
    }
    // The index goes on working: the model's records are all still there
    // and a new key finds its place.
    EXPECT_EQ(run.Checker().Check(), "");
    run.CheckContent();
    run.Insert(run.AbsentKey(), 100000);
    EXPECT_EQ(run.Checker().Check(), "");
    run.CheckContent();
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexRefusal,
                         ::testing::Combine(::testing::ValuesIn(kRefusals),
                                            ::testing::ValuesIn(sx_test::kByteOrders)),
                         CaseAndOrderName<RefusalCase>);

// ---------------------------------------------------------------------------
// A (key, RecID) the index holds already: no page changes, and the addressed
// range's total stays the sum of its counts.

class IndexDuplicatePair : public IndexKindTest, public ::testing::WithParamInterface<FieldKind> {};

TEST_P(IndexDuplicatePair, ChangesNoPage) {
    std::unique_ptr<Harness> h = Make(GetParam(), false, sx_test::kLittleEndian);
    ModelRun run(*h, {GetParam(), false, Keys::Uniform, 1000}, 11);
    // A page of three keys with ten records each, then a key of 300
    // records: its pages follow, the first full, the last with room.
    for (uint32_t r = 1; r <= 30; ++r) run.Insert(r % 3, r);
    for (uint32_t r = 100; r < 400; ++r) run.Insert(9, r);
    ASSERT_EQ(run.Checker().Check(), "");
    const std::vector<uint8_t> before = run.Checker().Snapshot();
    for (const auto& [key, r] : {std::pair<int64_t, uint32_t>{1, 7}, {2, 2}, {9, 399}, {9, 390}}) {
        run.RawInsert(key, r);
        EXPECT_TRUE(run.Checker().Snapshot() == before) << "key " << key << " RecID " << r;
    }
    // On a full page the room is made first; the records and the counts
    // stay those of the model.
    for (const auto& [key, r] : {std::pair<int64_t, uint32_t>{9, 100}, {9, 250}}) {
        run.RawInsert(key, r);
        ASSERT_EQ(run.Checker().Check(), "") << "key " << key << " RecID " << r;
        run.IgnoreKeyCount();
        run.CheckContent();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexDuplicatePair,
                         ::testing::Values(FieldKind::Long, FieldKind::String, FieldKind::Byte),
                         [](const ::testing::TestParamInfo<FieldKind>& info) {
                             return std::string(FieldName(info.param));
                         });

// ---------------------------------------------------------------------------
// Page capacities at the page size of 1024: a page takes exactly so many
// records filled in ascending order, and the next one opens a second page.

struct CapacityCase {
    const char* name;
    FieldKind field;
    bool unique;
    bool oneKey;
    uint32_t capacity;
};

const CapacityCase kCapacities[] = {
    {"UniqueFourByteKeys", FieldKind::Long, true, false, 127},
    {"DistinctFourByteKeys", FieldKind::Long, false, false, 85},
    {"RunOfOneFourByteKey", FieldKind::Long, false, true, 253},
    {"AddressedRecIDs", FieldKind::Byte, false, true, 254},
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexCapacity : public IndexKindTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(IndexCapacity, AtPageSize1024) {
    const CapacityCase& c = GetParam();
    std::unique_ptr<Harness> h = Make(c.field, c.unique, sx_test::kLittleEndian);
    ASSERT_EQ(h->Index().GetPageSize(), 1024u);
    ModelRun run(*h, {c.field, c.unique, Keys::Ascending, 1000}, 3);
    auto key = [&](uint32_t i) { return c.oneKey ? int64_t(42) : int64_t(i); };
    for (uint32_t i = 1; i <= c.capacity; ++i) run.Insert(key(i), i);
    ASSERT_EQ(run.Checker().Check(), "");
    EXPECT_EQ(run.Checker().PageRecordCounts(), std::vector<uint32_t>{c.capacity});
    run.Insert(key(c.capacity + 1), c.capacity + 1);
    ASSERT_EQ(run.Checker().Check(), "");
    EXPECT_EQ(run.Checker().PageRecordCounts(), (std::vector<uint32_t>{c.capacity, 1}));
    if (c.oneKey && c.field != FieldKind::Byte) {
        EXPECT_EQ(run.Checker().PageFlags(),
                  (std::vector<uint32_t>{kInventoryFlagsMask, kInventoryInRun}));
    }
    run.CheckContent();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexCapacity, ::testing::ValuesIn(kCapacities),
                         [](const ::testing::TestParamInfo<CapacityCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Rank pairs: the keys are record pointers into another table; every
// indexed record gets the source's entry of its key, also across a run.

struct PairsCase {
    const char* name;
    bool unique;
    uint32_t keys;    // keys 1 .. keys
    uint32_t perKey;  // records of each key
};

void PrintTo(const PairsCase& c, std::ostream* os) {
    *os << c.name;
}

const PairsCase kPairs[] = {
    {"UniquePages", true, 400, 1},
    {"CountedPages", false, 120, 3},
    {"ARunOfPages", false, 2, 700},
};

class IndexRankPairs : public IndexKindTest, public ::testing::WithParamInterface<PairsCase> {};

TEST_P(IndexRankPairs, TakeTheSourceEntryOfEachRecordsKey) {
    const PairsCase& c = GetParam();
    std::unique_ptr<Harness> h = Make(FieldKind::Long, c.unique, sx_test::kBigEndian);
    ModelRun run(*h, {FieldKind::Long, c.unique, Keys::Uniform, 100}, 1);
    std::mt19937 rng(9);
    std::vector<uint32_t> recIDs(c.keys * c.perKey);
    for (uint32_t i = 0; i < recIDs.size(); ++i) recIDs[i] = i + 1;
    std::shuffle(recIDs.begin(), recIDs.end(), rng);
    std::map<uint32_t, uint32_t> keyOf;
    for (uint32_t i = 0; i < recIDs.size(); ++i) {
        keyOf[recIDs[i]] = 1 + i % c.keys;
        run.Insert(1 + i % c.keys, recIDs[i]);
    }
    ASSERT_EQ(run.Checker().Check(), "");
    auto entryOf = [](uint32_t key) { return key * 7919u + 3; };
    KRN_SM source(c.keys + 1, h->IndexHost(), KRN_SM::MakeID(0x7A12, 98));
    source.Create();
    source.Open();
    for (uint32_t k = 1; k <= c.keys; ++k) source.Put(k, entryOf(k));
    const uint32_t records = uint32_t(recIDs.size()) + 5;
    KRN_SM target(records + 1, h->IndexHost(), KRN_SM::MakeID(0x7A13, 97));
    target.Create();
    target.Open();
    run.Index().WriteRankPairs(&source, &target);
    for (const auto& [r, key] : keyOf) ASSERT_EQ(target.Get(r), entryOf(key)) << "record " << r;
    for (uint32_t r = uint32_t(recIDs.size()) + 1; r <= records; ++r)
        EXPECT_EQ(target.Get(r), 0u) << "record " << r << " has no key";
    target.Close();
    source.Close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexRankPairs, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairsCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The checker itself: each kind of damage to a page is named.

struct DamageCase {
    const char* name;
    FieldKind field;
    bool unique;
    void (*setup)(ModelRun&);
    void (*damage)(KRN_SecondaryIndex&);
    const char* expect;  // part of the checker's answer
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Changes the pinned image of a logical page (host order) and writes it.
template <class F>
void OnPage(KRN_SecondaryIndex& index, uint32_t logicalPage, F change) {
    index.Open();
    KRN_LogicalPage* page = index.GetWorkingPage();
    page->Select(logicalPage);
    change(page->Access(), index.GetPageSize());
    page->WriteBack();
    index.Close();
}

void SwapU32(uint8_t* a, uint8_t* b) {
    const uint32_t x = KRN_LoadU32(a, false);
    KRN_StoreU32(a, KRN_LoadU32(b, false), false);
    KRN_StoreU32(b, x, false);
}

void TenKeys(ModelRun& run) {
    for (uint32_t i = 0; i < 10; ++i) run.Insert(i, i + 1);
}
void FiveKeysTwice(ModelRun& run) {
    for (uint32_t i = 0; i < 10; ++i) run.Insert(i / 2, i + 1);
}
void OneKeyOnTwoPages(ModelRun& run) {
    for (uint32_t r = 1; r <= 300; ++r) run.Insert(5, r);
}

const DamageCase kDamages[] = {
    {"UniqueKeysOutOfOrder", FieldKind::Long, true, TenKeys,
     [](KRN_SecondaryIndex& ix) {
         OnPage(ix, 1, [](uint8_t* d, uint32_t) { SwapU32(d + 4, d + 12); });
     },
     "not strictly ascending"},
    {"CountsAboveR", FieldKind::Long, false, FiveKeysTwice,
     [](KRN_SecondaryIndex& ix) {
         OnPage(ix, 1, [](uint8_t* d, uint32_t) { KRN_StoreU32(d + 8, 3, false); });
     },
     "counts exceed R"},
    {"GroupRecIDsFall", FieldKind::Long, false, FiveKeysTwice,
     [](KRN_SecondaryIndex& ix) {
         OnPage(ix, 1, [](uint8_t* d, uint32_t size) { SwapU32(d + size - 4, d + size - 8); });
     },
     "RecIDs of entry 0 not ascending"},
    {"EmptiedPageLeft", FieldKind::Long, false, FiveKeysTwice,
     [](KRN_SecondaryIndex& ix) {
         OnPage(ix, 1, [](uint8_t* d, uint32_t) { KRN_StoreU32(d, 0, false); });
     },
     "emptied page"},
    {"RunFlagsCleared", FieldKind::Long, false, OneKeyOnTwoPages,
     [](KRN_SecondaryIndex& ix) {
         ix.Open();
         ix.GetInventory().SetEntry(2, ix.GetInventory().GetEntry(2) & ~kInventoryFlagsMask);
         ix.Close();
     },
     "a run of one page"},
    {"StringLastEntryOffsetWrong", FieldKind::String, false, FiveKeysTwice,
     [](KRN_SecondaryIndex& ix) {
         OnPage(ix, 1, [](uint8_t* d, uint32_t) {
             KRN_StoreU16(d + 4, uint16_t(KRN_LoadU16(d + 4, false) + 1), false);
         });
     },
     "last-entry offset"},
    {"AddressedTotalOff", FieldKind::Byte, false, FiveKeysTwice,
     [](KRN_SecondaryIndex& ix) {
         OnPage(ix, 1, [](uint8_t* d, uint32_t) { KRN_StoreU32(d + 4, 1, false); });
     },
     "the range holds 2"},
};

class IndexCheckerDamage : public IndexKindTest,
                           public ::testing::WithParamInterface<DamageCase> {};

TEST_P(IndexCheckerDamage, IsNamed) {
    const DamageCase& c = GetParam();
    std::unique_ptr<Harness> h = Make(c.field, c.unique, sx_test::kLittleEndian);
    ModelRun run(*h, {c.field, c.unique, Keys::Uniform, 100}, 1);
    c.setup(run);
    ASSERT_EQ(run.Checker().Check(), "");
    c.damage(run.Index());
    EXPECT_NE(run.Checker().Check().find(c.expect), std::string::npos) << run.Checker().Check();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexCheckerDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Small cases of faults the model runs found.

TEST_F(IndexKindTest, StringKeyInsertedBeforeOthersKeepsTheirEntries) {
    std::unique_ptr<Harness> h = Make(FieldKind::String, false, sx_test::kLittleEndian);
    ModelRun run(*h, {FieldKind::String, false, Keys::Uniform, 100}, 5);
    // The new first entry is written into the room made for it only.
    run.Insert(5, 1);
    run.Insert(3, 2);
    run.Insert(4, 3);
    ASSERT_EQ(run.Checker().Check(), "");
    run.CheckContent();
    run.CheckFindKey();
}

TEST_F(IndexKindTest, FindBySetTakesValuesOfBothSigns) {
    std::unique_ptr<Harness> h = Make(FieldKind::Long, false, sx_test::kLittleEndian);
    ModelRun run(*h, {FieldKind::Long, false, Keys::Uniform, 100}, 5);
    run.Insert(-5, 1);
    run.Insert(3, 2);
    run.Insert(-5, 3);
    KRN_ArraySet values;
    for (int32_t v : {3, -5, 7}) values.Append(uint32_t(v));
    std::unique_ptr<KRN_ArraySet> got(run.Index().FindBySet(&values));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ItemsOf(got.get()), (std::vector<uint32_t>{1, 3, 2}));
}

TEST_F(IndexKindTest, MediumRangeSearchesTheSlotOfItsBounds) {
    std::unique_ptr<Harness> h = Make(FieldKind::Medium, true, sx_test::kLittleEndian);
    ModelRun run(*h, {FieldKind::Medium, true, Keys::Uniform, 100}, 5);
    // Three leading bytes; the field's value is the last key inserted.
    run.Insert(5, 1);
    run.Insert(70000, 2);
    run.Insert(-70000, 3);
    const int64_t k = 5, low = -70000, high = 70000;
    run.CheckRange(&k, true, &k, true, true);
    run.CheckRange(&low, true, &high, false, true);
}

TEST_F(IndexKindTest, DefragmentingAnOpenIndexKeepsItsPages) {
    std::unique_ptr<Harness> h = Make(FieldKind::Long, false, sx_test::kLittleEndian);
    ModelRun run(*h, {FieldKind::Long, false, Keys::Uniform, 600}, 5);
    // Splits leave the pages out of physical order; one key forms a run.
    for (uint32_t r = 1; r <= 600; ++r) run.Insert(r % 3 ? run.UniformKey() : -5, r);
    ASSERT_EQ(run.Checker().Check(), "");
    run.Index().Open();
    const uint32_t disorder = run.Index().GetInventory().GetDisorder();
    run.Index().Close();
    ASSERT_GT(disorder, 0u);
    // The caller (as a field does) holds the index open around it.
    run.Index().Optimize();
    ASSERT_EQ(run.Checker().Check(), "");
    run.CheckContent();
    run.CheckFindKey();
    run.CheckRange(nullptr, false, nullptr, false, true);
}

}  // namespace
