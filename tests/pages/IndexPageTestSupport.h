// Shared by the index foundation tests: a test index page kind over fixed
// (Long key, RecID) entries, an index page file holding it with a root table,
// the insert and remove steps an index runs around its working page, and an
// invariant checker that reads every page back against a model.
//
// Entry order is (key signed, RecID), so equal keys may fill many pages of
// one range. Page image: u16 entry count, u16 spare, then 8-byte entries
// (u32 key, u32 RecID), all in the file's byte order on disk.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_LogicalPage.h"
#include "pages/KRN_RootTable.h"
#include "tests/fields/KRN_TestField.h"
#include "tests/pages/PageFileTestSupport.h"

namespace index_test {

using namespace pages_test;

using Entry = std::pair<int32_t, uint32_t>;
using Model = std::set<Entry>;

inline constexpr uint16_t kHeader = 4;
// A 1024-byte page holds (1024 - 4) / 8 = 127 entries, with 4 bytes left over.
inline constexpr uint16_t kEntry = 8;
inline constexpr uint32_t kIndexPageSize = 1024;
inline constexpr uint32_t kIndexDataStart = 2048;
inline const KRN_EmbededFileID kTestIndexID(9, 41, 1);

// A Long field whose key traits the test chooses.
class TraitsField : public KRN_TestLongField {
public:
    // Only the address is kept, so the traits must outlive the field.
    explicit TraitsField(const KRN_KeyTraits& traits) : KRN_TestLongField("k"), mTraits(&traits) {}
    const KRN_KeyTraits& GetKeyTraits() const override { return *mTraits; }

private:
    const KRN_KeyTraits* mTraits;
};

// The working page of the test index. The caller sets mSought, the locate and search steps then
// find its page and its place, and the insert or remove acts there.
class TestKeyPage : public KRN_LogicalPage {
public:
    TestKeyPage(KRN_PageFile* file, KRN_RootTable* roots)
        : KRN_LogicalPage(nullptr, file, roots, 4, kHeader) {}

    // Must be set before a locate, search, insert, remove or split, because they all take the
    // entry from here and not as an argument.
    Entry mSought{0, 0};
    // Index of the first entry not below mSought, set by SearchPage(). It is stale once the page
    // changes, so search again before using it.
    uint16_t mPlace = 0;

    uint16_t Count() { return KRN_LoadU16(Access(), false); }
    Entry At(uint16_t i) {
        const uint8_t* e = Access() + kHeader + i * kEntry;
        // The cast gives signed key order: a stored 0xFFFFFFFF reads as -1 and sorts before 0.
        return {int32_t(KRN_LoadU32(e, false)), KRN_LoadU32(e + 4, false)};
    }
    std::vector<Entry> Entries() {
        std::vector<Entry> out;
        for (uint16_t i = 0, n = Count(); i < n; ++i) out.push_back(At(i));
        return out;
    }

    void ToHostOrder() override {
        // Swapping twice would restore the old order, so the page's current order is tested first.
        if (!IsHostOrder()) Swap(true);
        KRN_PhysicalPage::ToHostOrder();
    }
    void ToFileOrder() override {
        if (IsHostOrder()) Swap(false);
        KRN_PhysicalPage::ToFileOrder();
    }

    // Answers 0 for any entry within the page's span, present or not: with (5,1) and (9,2) on the
    // page, (7,3) gives 0, (4,9) gives -1 and (9,3) gives 1. An empty page also gives 0.
    int16_t Compare() override {
        const uint16_t n = Count();
        if (n == 0) return 0;
        if (mSought < At(0)) return -1;
        if (mSought > At(uint16_t(n - 1))) return 1;
        return 0;
    }
    // On a miss mPlace is still the insert position: among (5,1), (5,4), (9,2), seeking (5,3)
    // gives false and place 1. If all entries are smaller, it equals the count.
    bool SearchPage() override {
        const uint16_t n = Count();
        mPlace = 0;
        while (mPlace < n && At(mPlace) < mSought) ++mPlace;
        return mPlace < n && At(mPlace) == mSought;
    }
    void InsertKey() override { Put(mPlace, mSought); }
    void InsertFirstKey() override {
        // A failed ASSERT_EQ returns from this method, so a page that already has entries stays
        // unchanged.
        ASSERT_EQ(Count(), 0) << "a new root page is empty";
        Put(0, mSought);
    }
    void RemoveKey() override {
        // Searches by itself, so callers need no SearchPage() first. An absent entry raises before
        // any byte is changed.
        if (!SearchPage()) KRN_RaiseCorruption(kErrSXCorrupted, "test page");
        uint8_t* d = Access();
        const uint16_t n = Count();
        // Source and target overlap, hence memmove. Removing the last entry moves 0 bytes.
        std::memmove(d + kHeader + mPlace * kEntry, d + kHeader + (mPlace + 1) * kEntry,
                     (n - mPlace - 1) * kEntry);
        KRN_StoreU16(d, uint16_t(n - 1), false);
        WriteBack();
    }
    uint16_t GetFreeSpace() override {
        // With 127 entries this is 1024 - 4 - 1016 = 4, less than one entry, so the page counts as
        // full.
        return uint16_t(GetPageFile()->GetPageSize() - kHeader - Count() * kEntry);
    }
    uint16_t GetInsertSize() override { return kEntry; }
    // Appends the image's entries behind those of the page stored at physicalPage. The image must
    // therefore be in host order and sort after that page, and both counts together must fit in
    // 127.
    void MergeInto(const uint8_t* image, uint32_t physicalPage) override {
        const uint32_t logical = GetPageFile()->GetInventory().FindLogical(physicalPage);
        SetPage(logical);
        const uint16_t add = KRN_LoadU16(image, false);
        const uint16_t n = Count();
        uint8_t* d = Access();
        std::memcpy(d + kHeader + n * kEntry, image + kHeader, add * kEntry);
        KRN_StoreU16(d, uint16_t(n + add), false);
        WriteBack();
    }
    // The image is the page being split and keeps its lower half; the current page receives the
    // upper half. With 127 entries, 63 stay and 64 move. The image needs at least two entries,
    // since the last kept one is read back.
    uint8_t SplitInto(uint8_t* image) override {
        const uint16_t n = KRN_LoadU16(image, false);
        const uint16_t keep = n / 2;
        uint8_t* d = Access();
        std::memcpy(d + kHeader, image + kHeader + keep * kEntry, (n - keep) * kEntry);
        KRN_StoreU16(d, uint16_t(n - keep), false);
        KRN_StoreU16(image, keep, false);
        const uint8_t* lastKept = image + kHeader + (keep - 1) * kEntry;
        const Entry last{int32_t(KRN_LoadU32(lastKept, false)), KRN_LoadU32(lastKept + 4, false)};
        // 2 means the sought entry belongs on the new page, 1 on the old one. An entry falling
        // between the two halves goes to the new page.
        return mSought > last ? 2 : 1;
    }
    void AppendToRange() override { InsertPageAfter(GetLogicalPage() + 1); }

    // Not used by these tests.
    bool FindKey(uint32_t*, uint32_t*) override { return SearchPage(); }
    KRN_ArraySet* FindRange(const KRN_KeyPosition&, const KRN_KeyPosition&) override {
        return nullptr;
    }
    KRN_BitSet* FindRangeBits(const KRN_KeyPosition&, const KRN_KeyPosition&, uint32_t) override {
        return nullptr;
    }
    KRN_ArraySet* FirstRecords(uint32_t) override { return nullptr; }
    KRN_ArraySet* LastRecords(uint32_t) override { return nullptr; }
    KRN_KeyPosition LowerBound(bool) override {
        return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    }
    KRN_KeyPosition UpperBound(bool) override {
        return KRN_KeyPosition(KRN_KeyPosition::kAfterLast);
    }
    KRN_ArraySet* FindBySet(const KRN_ArraySet&, const KRN_KeyPosition&,
                            const KRN_KeyPosition&) override {
        return nullptr;
    }
    uint32_t FirstRecID() override { return 0; }
    uint32_t LastRecID() override { return 0; }
    uint32_t WriteRanks(KRN_SM*, uint32_t firstRank) override { return firstRank; }
    void WriteRankPairs(KRN_SM*, KRN_SM*) override {}

private:
    void Put(uint16_t at, Entry e) {
        uint8_t* d = Access();
        const uint16_t n = Count();
        // Checked before anything moves, so a throw leaves the page as it was. at may equal n,
        // which appends.
        if (GetFreeSpace() < kEntry || at > n) KRN_Throw(kErrAssertionFail);
        // Opens a gap of one entry: with n = 3 and at = 1, 16 bytes move from offset 12 to offset
        // 20.
        std::memmove(d + kHeader + (at + 1) * kEntry, d + kHeader + at * kEntry, (n - at) * kEntry);
        KRN_StoreU32(d + kHeader + at * kEntry, uint32_t(e.first), false);
        KRN_StoreU32(d + kHeader + at * kEntry + 4, e.second, false);
        KRN_StoreU16(d, uint16_t(n + 1), false);
        WriteBack();
    }
    // Count first when leaving host order, last when coming to it.
    void Swap(bool toHost) {
        uint8_t* d = GetData();
        if (!d) return;
        // When coming to host order the count is still in file order and is swapped on loading;
        // when leaving, it is read as it stands.
        uint16_t n = KRN_LoadU16(d, toHost);
        if (toHost) KRN_StoreU16(d, n, false);
        const uint32_t limit = (GetPageFile()->GetPageSize() - kHeader) / kEntry;
        // Keeps the loop inside the page when the stored count is larger than a page can hold.
        if (n > limit) n = uint16_t(limit);
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t* e = d + kHeader + i * kEntry;
            // Reversing bytes is its own inverse, so the same two lines serve both directions.
            KRN_StoreU32(e, KRN_LoadU32(e, true), false);
            KRN_StoreU32(e + 4, KRN_LoadU32(e + 4, true), false);
        }
        if (!toHost) KRN_StoreU16(d, n, true);
    }
};

// An index page file: header u16 inventory page count, u16 spare, u32 page
// size; the root table at 1024; data from 2048.
class TestIndexFile : public pages_test::TestHeaderPageFile {
public:
    TestIndexFile(KRN_DataFile* host, const KRN_KeyTraits& traits)
        : TestHeaderPageFile(host, kTestIndexID, true),
          mField(traits),
          mRoots(this, &mField),
          mPage(this, &mRoots) {
        mPageSize = kIndexPageSize;
        mDataStart = kIndexDataStart;
    }
    ~TestIndexFile() override {
        try {
            // Pins are released before closing, and Close() repeats because the file may have been
            // opened more than once. Exceptions are swallowed, as one leaving a destructor would
            // end the program.
            UnpinAllPages();
            while (IsOpen()) Close();
        } catch (...) {
        }
    }
    void Create() override {
        CreateLayout();
        // The base Open() is called because this class's own would load a root table that has not
        // been written yet.
        KRN_PageFile::Open();
        mRoots.Clear();
        mRoots.Save(0);
        Close();
    }
    void Open() override {
        KRN_PageFile::Open();
        mRoots.Load();
    }
    KRN_PhysicalPage* GetPage() override { return &mPage; }
    void Reset() override { KRN_PageFile::Reset(); }

    // The insertion and removal steps of an index around its working page.
    void Insert(int32_t key, uint32_t recID) {
        // The key goes to both places: the field serves the locator, and mSought serves the page's
        // own comparisons.
        mField.Put(key);
        mPage.mSought = {key, recID};
        KRN_KeyLocator locator(&mPage, &mField, true);
        mPage.SetRecID(recID);
        if (locator.IsRangeEmpty()) {
            mPage.InsertFirstKey();
            // Set only after the entry is stored, so a throw from InsertFirstKey() leaves the
            // range marked empty.
            locator.SetRangeEmpty(false);
            return;
        }
        mPage.LocatePage();
        mPage.SearchPage();
        // A split can change both the working page and the place, so each round searches again
        // before the space is retested. Splitting 127 entries leaves 516 or 508 free bytes, enough
        // for the new entry.
        while (mPage.GetFreeSpace() < mPage.GetInsertSize()) {
            mPage.Split();
            mPage.SearchPage();
        }
        mPage.InsertKey();
    }
    void Remove(int32_t key, uint32_t recID) {
        mField.Put(key);
        mPage.mSought = {key, recID};
        KRN_KeyLocator locator(&mPage, &mField, true);
        mPage.SetRecID(recID);
        // No SearchPage() is needed here because RemoveKey() does it. The merge comes last, since
        // only then does the page show its reduced count.
        mPage.LocateForRemove();
        mPage.RemoveKey();
        mPage.MergeAfterRemove();
    }

    // "" when the pages, the inventory and the root table agree with the
    // model, else what is wrong.
    std::string Check(const Model& model) {
        // Returns at the first disagreement. The walk moves the working page, so a caller must not
        // rely on where it stood before.
        const uint32_t pages = GetLogicalPageCount();
        const uint16_t slots = mRoots.GetSlotCount();
        std::vector<Entry> all;
        std::set<uint32_t> physical;
        // Below every byte value, so the first page always starts a range.
        int lastByte = -1;
        // 0 stands for a byte without pages, which is also what its root slot must hold.
        std::vector<uint32_t> firstOf(256, 0);
        for (uint32_t lp = 1; lp <= pages; ++lp) {
            mPage.SetPage(lp);
            physical.insert(mPage.GetPageNumber());
            const auto entries = mPage.Entries();
            if (entries.empty()) return "logical page " + std::to_string(lp) + " is empty";
            const uint8_t b = mField.GetRootByte(&entries.front().first);
            for (const Entry& e : entries)
                if (mField.GetRootByte(&e.first) != b)
                    return "page " + std::to_string(lp) + " mixes leading bytes";
            if (int(b) < lastByte) return "leading bytes fall at page " + std::to_string(lp);
            // Only the first page of each byte is noted: leading bytes 1, 1, 3 on pages 1 to 3
            // give firstOf[1] = 1 and firstOf[3] = 3.
            if (int(b) != lastByte) firstOf[b] = lp;
            lastByte = b;
            all.insert(all.end(), entries.begin(), entries.end());
        }
        // The model is sorted and free of duplicates, so comparing in page order also catches
        // misplaced and repeated entries.
        if (all != std::vector<Entry>(model.begin(), model.end()))
            return "entries differ from the model (" + std::to_string(all.size()) + " vs " +
                   std::to_string(model.size()) + ")";
        // Every physical page behind the inventory pages must have been reached through a logical
        // number, or it is lost to the index.
        for (uint32_t p = GetInventoryPageCount() + 1; p <= GetPageCount(); ++p)
            if (!physical.count(p)) return "physical page " + std::to_string(p) + " unnamed";
        // Slots are compared only when the table has one per leading byte.
        if (slots == kRootSlotsByByte) {
            for (uint32_t b = 0; b < 256; ++b)
                if (mRoots.GetSlot(uint8_t(b)) != firstOf[b])
                    return "slot " + std::to_string(b) + " holds " +
                           std::to_string(mRoots.GetSlot(uint8_t(b))) + " instead of " +
                           std::to_string(firstOf[b]);
        }
        // The locators in Insert() and Remove() are local, so the page must be without one between
        // calls.
        if (mPage.GetLocator() != nullptr) return "the page kept a locator";
        return "";
    }

    // Keep this order: mRoots is built with the address of mField and mPage with that of mRoots,
    // so each must be constructed after, and destroyed before, the one it uses.
    TraitsField mField;
    KRN_RootTable mRoots;
    TestKeyPage mPage;
};

// A page file test in either byte order with an index file of given traits.
class IndexOrders : public PageFileOrders {
protected:
    // The index comes back created and open. The traits are held by address and must outlive it.
    std::unique_ptr<TestIndexFile> MakeIndex(const KRN_KeyTraits& traits = kKeyTraitsS32) {
        auto f = std::make_unique<TestIndexFile>(mDataFile.get(), traits);
        f->Create();
        f->Open();
        return f;
    }
};

}  // namespace index_test
