// KRN_PageProbes: a page is answered only between its Put and the next
// Forget of it (or of everything), with the keys it was put with; a logical
// page's inventory entry only between its PutEntry and the next retirement
// of the entries.
#include "pages/KRN_PageProbes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Keys = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;

// The model: page -> its keys (empty vectors: a page without entries).
void ExpectLikeModel(const KRN_PageProbes& probes, const std::map<uint32_t, Keys>& model,
                     uint32_t pages, uint16_t keyLength) {
    for (uint32_t p = 0; p <= pages; ++p) {
        const uint8_t* first = nullptr;
        const uint8_t* last = nullptr;
        bool empty = false;
        const bool known = probes.Get(p, keyLength, first, last, empty);
        const auto it = model.find(p);
        ASSERT_EQ(known, it != model.end()) << "page " << p;
        if (!known) continue;
        ASSERT_EQ(empty, it->second.first.empty()) << "page " << p;
        if (empty) continue;
        EXPECT_EQ(std::vector<uint8_t>(first, first + keyLength), it->second.first) << p;
        EXPECT_EQ(std::vector<uint8_t>(last, last + keyLength), it->second.second) << p;
    }
}

TEST(PageProbes, AnswerEachPageFromItsLastPutUntilItIsForgotten) {
    constexpr uint16_t kKey = 8;
    constexpr uint32_t kPages = 300;
    KRN_PageProbes probes;
    std::map<uint32_t, Keys> model;
    std::mt19937 rng(5);
    for (uint32_t step = 0; step < 20000; ++step) {
        const uint32_t page = rng() % (kPages + 1);
        const uint32_t dice = rng() % 100;
        if (dice < 50) {
            std::vector<uint8_t> first(kKey), last(kKey);
            for (auto& b : first) b = uint8_t(rng());
            for (auto& b : last) b = uint8_t(rng());
            probes.Put(page, first.data(), last.data(), kKey);
            // Page 0 is no data page: never kept.
            if (page != 0) model[page] = {first, last};
        } else if (dice < 65) {
            probes.PutEmpty(page);
            if (page != 0) model[page] = {};
        } else if (dice < 99) {
            probes.Forget(page);
            model.erase(page);
        } else {
            probes.ForgetAll();
            model.clear();
        }
        if (step % 997 == 0) ExpectLikeModel(probes, model, kPages + 1, kKey);
    }
    ExpectLikeModel(probes, model, kPages + 1, kKey);
}

TEST(PageProbes, KeepNothingForAnotherKeyLengthOrWhenSwitchedOff) {
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    bool empty = false;
    KRN_PageProbes probes;
    probes.Put(3, a, a, 8);
    probes.PutEmpty(4);
    // Keys of another length are not these keys.
    EXPECT_FALSE(probes.Get(3, 4, first, last, empty));
    // A put of another length starts over with it.
    probes.Put(5, a, a, 4);
    EXPECT_FALSE(probes.Get(3, 8, first, last, empty));
    EXPECT_FALSE(probes.Get(4, 4, first, last, empty));
    EXPECT_TRUE(probes.Get(5, 4, first, last, empty));
    // Switched off: forgets what it had and keeps nothing new.
    probes.SetKept(false);
    EXPECT_FALSE(probes.Get(5, 4, first, last, empty));
    probes.Put(6, a, a, 4);
    probes.PutEmpty(7);
    EXPECT_FALSE(probes.Get(6, 4, first, last, empty));
    EXPECT_FALSE(probes.Get(7, 4, first, last, empty));
    // Pages past the kept range are never answered.
    probes.SetKept(true);
    probes.Put(KRN_PageProbes::kMaxPages, a, a, 4);
    EXPECT_FALSE(probes.Get(KRN_PageProbes::kMaxPages, 4, first, last, empty));
}

// Keys shorter than the slot are kept zero-filled after their bytes, longer
// ones not at all; a query (checkedOnly) is answered only for pages put as
// checked, and a page stays checked while it is known.
TEST(PageProbes, KeepShortKeysPaddedAndAnswerQueriesOnlyForCheckedPages) {
    constexpr uint16_t kWidth = 6;
    const uint8_t a[8] = {3, 'a', 'b', 'c', 9, 9, 9, 9};
    const uint8_t z[8] = {5, 'v', 'w', 'x', 'y', 'z', 9, 9};
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    bool empty = false;
    KRN_PageProbes probes;
    probes.Put(2, a, 4, z, 6, kWidth, false);
    ASSERT_TRUE(probes.Get(2, kWidth, first, last, empty));
    EXPECT_EQ(std::vector<uint8_t>(first, first + kWidth),
              (std::vector<uint8_t>{3, 'a', 'b', 'c', 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(last, last + kWidth),
              (std::vector<uint8_t>{5, 'v', 'w', 'x', 'y', 'z'}));
    EXPECT_FALSE(probes.Get(2, kWidth, first, last, empty, true)) << "not checked";
    // Checked once, it stays so when put again unchecked; a forget ends it.
    probes.Put(2, a, 4, z, 6, kWidth, true);
    EXPECT_TRUE(probes.Get(2, kWidth, first, last, empty, true));
    probes.Put(2, a, 4, z, 6, kWidth, false);
    EXPECT_TRUE(probes.Get(2, kWidth, first, last, empty, true));
    probes.Forget(2);
    probes.Put(2, a, 4, z, 6, kWidth, false);
    EXPECT_FALSE(probes.Get(2, kWidth, first, last, empty, true));
    // The same for a page without entries.
    probes.PutEmpty(3, false);
    EXPECT_FALSE(probes.Get(3, kWidth, first, last, empty, true));
    probes.PutEmpty(3, true);
    ASSERT_TRUE(probes.Get(3, kWidth, first, last, empty, true));
    EXPECT_TRUE(empty);
    // A key longer than the slot: the page is not known, whatever it was.
    probes.Put(2, a, 4, z, 7, kWidth, true);
    EXPECT_FALSE(probes.Get(2, kWidth, first, last, empty));
}

// The model: logical page -> its entry. A page's forget (its bytes changed)
// leaves the entries, which say where pages lie, not what they hold.
TEST(PageProbes, AnswerEachEntryFromItsLastPutUntilTheEntriesAreRetired) {
    constexpr uint32_t kPages = 400;
    KRN_PageProbes probes;
    std::map<uint32_t, uint32_t> model;
    std::mt19937 rng(11);
    auto expectLikeModel = [&](uint32_t step) {
        for (uint32_t p = 0; p <= kPages + 1; ++p) {
            uint32_t entry = 0;
            const bool known = probes.GetEntry(p, entry);
            const auto it = model.find(p);
            ASSERT_EQ(known, it != model.end()) << "page " << p << " step " << step;
            if (!known) continue;
            ASSERT_EQ(entry, it->second) << "page " << p << " step " << step;
        }
    };
    for (uint32_t step = 0; step < 30000; ++step) {
        const uint32_t page = rng() % (kPages + 1);
        const uint32_t dice = rng() % 1000;
        if (dice < 600) {
            // Every bit pattern, the run flags included, is an entry.
            const uint32_t entry = uint32_t(rng());
            probes.PutEntry(page, entry);
            if (page != 0) model[page] = entry;
        } else if (dice < 950) {
            probes.Forget(page);
        } else if (dice < 995) {
            probes.ForgetEntries();
            model.clear();
        } else {
            probes.ForgetAll();
            model.clear();
        }
        if (step % 499 == 0) expectLikeModel(step);
        if (::testing::Test::HasFatalFailure()) return;
    }
    expectLikeModel(30000);
    // Switched off: the entries go, and none is taken.
    probes.SetKept(false);
    uint32_t entry = 0;
    for (uint32_t p = 1; p <= kPages; ++p) ASSERT_FALSE(probes.GetEntry(p, entry)) << p;
    probes.PutEntry(5, 77);
    EXPECT_FALSE(probes.GetEntry(5, entry));
    probes.SetKept(true);
    probes.PutEntry(KRN_PageProbes::kMaxPages, 77);
    EXPECT_FALSE(probes.GetEntry(KRN_PageProbes::kMaxPages, entry));
}

}  // namespace
