// An invariant checker for the pages of a secondary index of any kind. It
// reads every logical page through the index's working page (host order
// while pinned), parses the image by the kind's layout without the kind's
// own code, and answers the first broken invariant:
//
// - counts: a unique page's N, a counted or string page's K and R (the
//   counts add up to R), an addressed page's count, all within the page;
// - order: keys ascend within and across pages in the field's order, RecIDs
//   ascend within a key's group and across the pages of one key;
// - runs: a run page holds one key (K = 1, count = R), a run starts with a
//   run-start page and has at least two pages of that one key, and a key
//   continues onto the next page only inside a run;
// - root slots: non-empty slots increase, each is the first page of the
//   pages whose keys have its leading byte (GetRootByte), empty slots have
//   no keys;
// - addressed ranges: the first page's total is the sum of the range's
//   counts, the other pages' totals are 0.
//
// It also flattens the index into (key bytes, RecID) pairs in index order
// and takes a byte snapshot of every page, inventory entry and root slot,
// so a test can compare content with a model and see an operation that
// must change nothing. The checker opens and closes the index around its
// reads and moves the working page; it writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_ByteCoding.h"
#include "pages/KRN_InventoryPage.h"
#include "pages/KRN_LogicalPage.h"
#include "pages/KRN_RootTable.h"
#include "pages/KRN_SecondaryIndex.h"

namespace index_check {

enum class PageLayout { Unique, Counted, String, Addressed };

struct IndexEntry {
    std::vector<uint8_t> key;  // the stored key (string: length byte and text)
    uint32_t recID;
};

class IndexInvariantChecker {
public:
    IndexInvariantChecker(KRN_SecondaryIndex& index, PageLayout layout)
        : mIndex(index), mLayout(layout) {}

    // "" when every invariant holds, else what is wrong and where. Entries()
    // holds the index's content afterwards (as far as it could be read).
    std::string Check() {
        mEntries.clear();
        OpenGuard open(mIndex);
        std::string error = ReadPages();
        if (error.empty()) error = CheckOrderAndRuns();
        if (error.empty()) error = CheckRoots();
        if (error.empty()) Flatten();
        return error;
    }

    const std::vector<IndexEntry>& Entries() const { return mEntries; }
    // Records held by each logical page, from the last Check.
    std::vector<uint32_t> PageRecordCounts() const {
        std::vector<uint32_t> out;
        for (const Page& p : mPages) {
            uint32_t n = 0;
            for (const Group& g : p.groups) n += uint32_t(g.recIDs.size());
            out.push_back(n);
        }
        return out;
    }
    // The run flags of each logical page, from the last Check.
    std::vector<uint32_t> PageFlags() const {
        std::vector<uint32_t> out;
        for (const Page& p : mPages) out.push_back(p.flags);
        return out;
    }

    // The images of every logical page with its run flags, and the root
    // slots, for tests of operations that must leave the index unchanged.
    std::vector<uint8_t> Snapshot() {
        OpenGuard open(mIndex);
        std::vector<uint8_t> out;
        KRN_LogicalPage* page = mIndex.GetWorkingPage();
        const uint32_t pageSize = mIndex.GetPageSize();
        const uint32_t pages = mIndex.GetLogicalPageCount();
        // Grown by resize and stored in place: g++ 12 at -O3 misreads an
        // insert of a 4-byte array as an overflow.
        auto put32 = [&out](uint32_t v) {
            const size_t at = out.size();
            out.resize(at + 4);
            KRN_StoreU32(out.data() + at, v, false);
        };
        put32(pages);
        for (uint32_t lp = 1; lp <= pages; ++lp) {
            put32(mIndex.GetInventory().GetEntry(lp) & kInventoryFlagsMask);
            page->Select(lp);
            const uint8_t* d = page->Access();
            out.insert(out.end(), d, d + pageSize);
        }
        KRN_RootTable& roots = mIndex.GetRootTable();
        for (uint32_t b = 0; b < roots.GetSlotCount(); ++b) put32(roots.GetSlot(uint8_t(b)));
        return out;
    }

private:
    struct OpenGuard {
        explicit OpenGuard(KRN_SecondaryIndex& index) : mIndex(index) { mIndex.Open(); }
        ~OpenGuard() {
            try {
                mIndex.Close();
            } catch (...) {
            }
        }
        KRN_SecondaryIndex& mIndex;
    };

    struct Group {
        std::vector<uint8_t> key;
        std::vector<uint32_t> recIDs;
    };
    struct Page {
        uint32_t logical;
        uint32_t flags;
        uint32_t total = 0;  // addressed pages
        std::vector<Group> groups;
    };

    static std::string At(uint32_t lp) { return "page " + std::to_string(lp) + ": "; }

    std::string ReadPages() {
        mPages.clear();
        KRN_LogicalPage* page = mIndex.GetWorkingPage();
        if (page == nullptr) return "the index has no working page";
        const uint32_t pageSize = mIndex.GetPageSize();
        const uint32_t pages = mIndex.GetLogicalPageCount();
        std::vector<uint32_t> physicalSeen;
        for (uint32_t lp = 1; lp <= pages; ++lp) {
            const KRN_InventoryEntry entry = mIndex.GetInventory().GetEntry(lp);
            const uint32_t physical = entry & kInventoryPageMask;
            if (physical <= mIndex.GetInventoryPageCount() || physical > mIndex.GetPageCount())
                return At(lp) + "inventory names physical page " + std::to_string(physical);
            for (uint32_t seen : physicalSeen)
                if (seen == physical)
                    return At(lp) + "physical page " + std::to_string(physical) + " named twice";
            physicalSeen.push_back(physical);
            page->Select(lp);
            const uint8_t* d = page->Access();
            if (d == nullptr) return At(lp) + "not pinned";
            std::vector<uint8_t> image(d, d + pageSize);
            Page parsed{lp, entry & kInventoryFlagsMask, 0, {}};
            std::string error;
            switch (mLayout) {
                case PageLayout::Unique:
                    error = ParseUnique(image, parsed);
                    break;
                case PageLayout::Counted:
                case PageLayout::String:
                    error = ParseCounted(image, parsed);
                    break;
                case PageLayout::Addressed:
                    error = ParseAddressed(image, parsed);
                    break;
            }
            if (!error.empty()) return At(lp) + error;
            mPages.push_back(std::move(parsed));
        }
        return "";
    }

    std::string ParseUnique(const std::vector<uint8_t>& d, Page& page) {
        const uint32_t k = mIndex.GetField()->GetDataSize();
        const uint32_t n = KRN_LoadU32(d.data(), false);
        const uint32_t capacity = (uint32_t(d.size()) - 4) / (k + 4);
        if (n == 0) return "an empty page is left in the index";
        if (n > capacity) return "N = " + std::to_string(n) + " exceeds the page";
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = d.data() + 4 + i * (k + 4);
            page.groups.push_back({std::vector<uint8_t>(e, e + k), {KRN_LoadU32(e + k, false)}});
        }
        if (page.flags != 0) return "a unique page carries run flags";
        return "";
    }

    std::string ParseCounted(const std::vector<uint8_t>& d, Page& page) {
        const bool strings = mLayout == PageLayout::String;
        const uint32_t h = strings ? 8 : 4;
        const uint32_t pageSize = uint32_t(d.size());
        const uint32_t kCount = KRN_LoadU16(d.data(), false);
        const uint32_t rCount = KRN_LoadU16(d.data() + 2, false);
        if (kCount == 0 || rCount == 0)
            return "K = " + std::to_string(kCount) + ", R = " + std::to_string(rCount) +
                   ": an emptied page is left in the index";
        uint32_t entriesSize = 0;
        uint32_t lastOffset = 0;
        if (!strings) {
            entriesSize = kCount * (mIndex.GetField()->GetDataSize() + 4);
        } else {
            lastOffset = KRN_LoadU16(d.data() + 4, false);
            entriesSize = KRN_LoadU16(d.data() + 6, false);
        }
        if (h + entriesSize + 4 * rCount > pageSize)
            return "entries (" + std::to_string(entriesSize) + " bytes) and " +
                   std::to_string(rCount) + " RecIDs overflow the page";
        const uint32_t maxKey = mIndex.GetField()->GetMaxKeyLength();
        uint32_t offset = 0;
        uint32_t used = 0;
        uint32_t lastSeen = 0;
        for (uint32_t i = 0; i < kCount; ++i) {
            const uint8_t* e = d.data() + h + offset;
            uint32_t keyLength = mIndex.GetField()->GetDataSize();
            if (strings) {
                if (offset + 1 > entriesSize)
                    return "entry " + std::to_string(i) + " past the size";
                keyLength = 1u + e[0];
                if (keyLength > maxKey) return "entry " + std::to_string(i) + " key too long";
            }
            if (offset + keyLength + 4 > entriesSize)
                return "entry " + std::to_string(i) + " runs past the entries size";
            const uint32_t count = KRN_LoadU32(e + keyLength, false);
            if (count == 0) return "entry " + std::to_string(i) + " has count 0";
            if (used + count > rCount)
                return "counts exceed R = " + std::to_string(rCount) + " at entry " +
                       std::to_string(i);
            Group g{std::vector<uint8_t>(e, e + keyLength), {}};
            for (uint32_t j = used; j < used + count; ++j)
                g.recIDs.push_back(KRN_LoadU32(d.data() + pageSize - 4 * (j + 1), false));
            used += count;
            page.groups.push_back(std::move(g));
            lastSeen = offset;
            offset += keyLength + 4;
        }
        if (offset != entriesSize)
            return "entries take " + std::to_string(offset) + " bytes, the header says " +
                   std::to_string(entriesSize);
        if (strings && lastOffset != lastSeen)
            return "last-entry offset " + std::to_string(lastOffset) + " instead of " +
                   std::to_string(lastSeen);
        if (used != rCount)
            return "counts add up to " + std::to_string(used) + ", R = " + std::to_string(rCount);
        return "";
    }

    std::string ParseAddressed(const std::vector<uint8_t>& d, Page& page) {
        const uint32_t count = KRN_LoadU32(d.data(), false);
        page.total = KRN_LoadU32(d.data() + 4, false);
        if (count == 0) return "an empty page is left in the index";
        if (8 + 4 * uint64_t(count) > d.size())
            return "count " + std::to_string(count) + " overflows";
        Group g;  // the key is filled in from the root slots
        for (uint32_t j = 0; j < count; ++j)
            g.recIDs.push_back(KRN_LoadU32(d.data() + 8 + 4 * j, false));
        page.groups.push_back(std::move(g));
        if (page.flags != 0) return "an addressed page carries run flags";
        return "";
    }

    // <0, 0, >0 in the field's order.
    int Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return mIndex.GetField()->CompareValues(a.data(), b.data());
    }

    static bool Ascending(const std::vector<uint32_t>& ids) {
        for (size_t i = 1; i < ids.size(); ++i)
            if (ids[i - 1] >= ids[i]) return false;
        return true;
    }

    std::string CheckOrderAndRuns() {
        if (mLayout == PageLayout::Addressed) {
            for (const Page& p : mPages)
                if (!Ascending(p.groups[0].recIDs)) return At(p.logical) + "RecIDs not ascending";
            return "";
        }
        const bool counted = mLayout != PageLayout::Unique;
        for (size_t i = 0; i < mPages.size(); ++i) {
            const Page& p = mPages[i];
            for (size_t g = 0; g < p.groups.size(); ++g) {
                if (!Ascending(p.groups[g].recIDs))
                    return At(p.logical) + "RecIDs of entry " + std::to_string(g) +
                           " not ascending";
                if (g > 0 && Compare(p.groups[g - 1].key, p.groups[g].key) >= 0)
                    return At(p.logical) + "keys not strictly ascending at entry " +
                           std::to_string(g);
            }
            const bool inRun = (p.flags & kInventoryInRun) != 0;
            const bool runStart = (p.flags & kInventoryRunStart) != 0;
            if (runStart && !inRun) return At(p.logical) + "run start without the run flag";
            if (inRun && p.groups.size() != 1)
                return At(p.logical) + "a run page holds several keys";
            if (runStart) {
                const bool followed =
                    i + 1 < mPages.size() &&
                    (mPages[i + 1].flags & kInventoryFlagsMask) == kInventoryInRun;
                if (!followed) return At(p.logical) + "a run of one page";
            }
            if (i == 0) {
                if (inRun && !runStart) return At(p.logical) + "a run continues from no page";
                continue;
            }
            const Page& q = mPages[i - 1];
            const Group& before = q.groups.back();
            const Group& first = p.groups.front();
            const int c = Compare(before.key, first.key);
            if (c > 0) return At(p.logical) + "its first key is below the previous page's last key";
            const bool continues = inRun && !runStart;
            if (continues) {
                if ((q.flags & kInventoryInRun) == 0)
                    return At(p.logical) + "a run continues from a page outside it";
                if (c != 0) return At(p.logical) + "a run changes its key";
            }
            if (c == 0) {
                if (!counted) return At(p.logical) + "a unique key is on two pages";
                if (!continues)
                    return At(p.logical) + "a key continues onto a page outside its run";
                if (before.recIDs.back() >= first.recIDs.front())
                    return At(p.logical) + "the run's RecIDs do not ascend from the previous page";
            }
        }
        return "";
    }

    std::string CheckRoots() {
        KRN_RootTable& roots = mIndex.GetRootTable();
        const uint32_t slots = roots.GetSlotCount();
        const uint32_t pages = uint32_t(mPages.size());
        if (mLayout == PageLayout::Addressed) return CheckAddressedRanges(roots);
        if (slots == 0) return "";
        KRN_KeySource* field = mIndex.GetField();
        std::vector<uint32_t> firstOf(slots, 0);
        int lastByte = -1;
        for (const Page& p : mPages) {
            const uint8_t b = field->GetRootByte(p.groups.front().key.data());
            for (const Group& g : p.groups)
                if (field->GetRootByte(g.key.data()) != b)
                    return At(p.logical) + "keys of several leading bytes";
            if (b >= slots)
                return At(p.logical) + "leading byte " + std::to_string(b) + " has no slot";
            if (int(b) < lastByte) return At(p.logical) + "leading bytes fall";
            if (int(b) != lastByte) firstOf[b] = p.logical;
            lastByte = b;
        }
        for (uint32_t b = 0; b < slots; ++b)
            if (roots.GetSlot(uint8_t(b)) != firstOf[b])
                return "slot " + std::to_string(b) + " holds " +
                       std::to_string(roots.GetSlot(uint8_t(b))) + ", its first page is " +
                       std::to_string(firstOf[b]) + " (of " + std::to_string(pages) + ")";
        return "";
    }

    std::string CheckAddressedRanges(KRN_RootTable& roots) {
        const uint32_t slots = roots.GetSlotCount();
        const uint32_t pages = uint32_t(mPages.size());
        uint32_t expectFirst = 1;
        for (uint32_t b = 0; b < slots; ++b) {
            const uint32_t first = roots.GetSlot(uint8_t(b));
            if (first == 0) continue;
            if (first != expectFirst)
                return "slot " + std::to_string(b) + " holds " + std::to_string(first) +
                       ", the previous range ends at " + std::to_string(expectFirst - 1);
            uint32_t next = pages + 1;
            for (uint32_t c = b + 1; c < slots; ++c)
                if (roots.GetSlot(uint8_t(c)) != 0) {
                    next = roots.GetSlot(uint8_t(c));
                    break;
                }
            if (next <= first || next > pages + 1)
                return "slot " + std::to_string(b) + ": range " + std::to_string(first) + " .. " +
                       std::to_string(next - 1);
            uint64_t sum = 0;
            uint32_t lastRecID = 0;
            for (uint32_t lp = first; lp < next; ++lp) {
                Page& p = mPages[lp - 1];
                p.groups[0].key = {uint8_t(b)};
                sum += p.groups[0].recIDs.size();
                if (lp > first && p.total != 0)
                    return At(lp) + "total " + std::to_string(p.total) +
                           " on a later page of a range";
                if (lp > first && p.groups[0].recIDs.front() <= lastRecID)
                    return At(lp) + "RecIDs do not ascend from the previous page of the range";
                lastRecID = p.groups[0].recIDs.back();
            }
            if (mPages[first - 1].total != sum)
                return At(first) + "total " + std::to_string(mPages[first - 1].total) +
                       ", the range holds " + std::to_string(sum);
            expectFirst = next;
        }
        if (expectFirst != pages + 1)
            return "pages " + std::to_string(expectFirst) + " .. " + std::to_string(pages) +
                   " belong to no slot";
        return "";
    }

    void Flatten() {
        for (const Page& p : mPages)
            for (const Group& g : p.groups)
                for (uint32_t r : g.recIDs) mEntries.push_back({g.key, r});
    }

    KRN_SecondaryIndex& mIndex;
    PageLayout mLayout;
    std::vector<Page> mPages;
    std::vector<IndexEntry> mEntries;
};

}  // namespace index_check
