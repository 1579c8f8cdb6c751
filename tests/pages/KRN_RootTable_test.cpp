// Root table and key locator: slot moves when ranges open and close, the
// stored form in either byte order, the one-range index without slots, the
// locator's range for a key and its refusal of slots the index cannot hold.
#include "pages/KRN_RootTable.h"

#include <gtest/gtest.h>

#include "tests/pages/IndexPageTestSupport.h"

using namespace index_test;

namespace {

class RootTableTest : public IndexOrders {};

// A key of leading byte b (Long keys: the top byte with its sign bit flipped).
int32_t KeyOfByte(uint8_t b, int32_t low = 0) {
    // Flipping the top bit makes the order of the bytes the order of the signed keys: byte 0 gives
    // the smallest int32_t, byte 0x80 gives 0 and byte 200 (0xC8) gives 0x48000000. A low part
    // from 0 to 0xFFFFFF leaves the leading byte as it is.
    return int32_t((uint32_t(b) ^ 0x80u) << 24) + low;
}

TEST_P(RootTableTest, NewRootsGoBeforeTheNextSlotAndDropsCloseTheirSlot) {
    auto f = MakeIndex();
    KRN_RootTable& roots = f->mRoots;
    f->Insert(KeyOfByte(10), 1);
    f->Insert(KeyOfByte(200), 2);
    EXPECT_EQ(roots.GetSlot(10), 1u);
    EXPECT_EQ(roots.GetSlot(200), 2u) << "above every byte: appended, nothing moves";
    // Between the two: the new page takes the place of byte 200's first page.
    f->Insert(KeyOfByte(50), 3);
    // Ranges lie in the order of their bytes, so 50 takes page 2 and the slot of 200 moves up from
    // 2 to 3, while the slot of 10 before it stays.
    EXPECT_EQ(roots.GetSlot(10), 1u);
    EXPECT_EQ(roots.GetSlot(50), 2u);
    EXPECT_EQ(roots.GetSlot(200), 3u);
    EXPECT_TRUE(roots.IsRootPage(2));
    EXPECT_FALSE(roots.IsRootPage(4));
    // Slots without pages are skipped: from byte 11 the next used slot is that of byte 50, which
    // starts at page 2.
    EXPECT_EQ(roots.NextRootPage(11), 2u);
    EXPECT_EQ(roots.NextRootPage(201), 4u) << "past the last slot: page count + 1";
    // Dropping the only page of a range empties its slot; later ones fall.
    f->Remove(KeyOfByte(50), 3);
    EXPECT_TRUE(roots.IsSlotEmpty(50));
    EXPECT_EQ(roots.GetSlot(200), 2u);
    EXPECT_EQ(f->Check({{KeyOfByte(10), 1}, {KeyOfByte(200), 2}}), "");
}

TEST_P(RootTableTest, DroppingTheFirstPageOfALongerRangeKeepsItsSlot) {
    auto f = MakeIndex();
    const uint32_t perPage = (kIndexPageSize - kHeader) / kEntry;
    Model model;
    f->Insert(KeyOfByte(3), 1);
    model.insert({KeyOfByte(3), 1});
    // Twice perPage entries fill two pages exactly. Byte 3 has page 1, byte 9 has pages 2 and 3,
    // so byte 20 must start at page 4.
    for (uint32_t r = 1; r <= 2 * perPage; ++r) {
        f->Insert(KeyOfByte(9), r);
        model.insert({KeyOfByte(9), r});
    }
    f->Insert(KeyOfByte(20), 1);
    model.insert({KeyOfByte(20), 1});
    ASSERT_EQ(f->mRoots.GetSlot(9), 2u);
    ASSERT_EQ(f->mRoots.GetSlot(20), 4u);
    // Removing the first perPage entries empties page 2. Old page 3 becomes page 2, so slot 9
    // keeps its number while slot 20 falls from 4 to 3.
    for (uint32_t r = 1; r <= perPage; ++r) {
        f->Remove(KeyOfByte(9), r);
        model.erase({KeyOfByte(9), r});
    }
    EXPECT_EQ(f->mRoots.GetSlot(9), 2u) << "the next page of the range took the number";
    EXPECT_EQ(f->mRoots.GetSlot(20), 3u);
    EXPECT_EQ(f->Check(model), "");
}

TEST_P(RootTableTest, SearchInAnEmptySlotAddsNoPage) {
    auto f = MakeIndex();
    f->Insert(KeyOfByte(1), 1);
    f->mField.Put(KeyOfByte(2));
    // The last argument is false for a search. The empty range then answers 0 for both ends and
    // the page count stays at 1.
    KRN_KeyLocator locator(&f->mPage, &f->mField, false);
    EXPECT_TRUE(locator.IsRangeEmpty());
    EXPECT_EQ(locator.GetFirstPage(), 0u);
    EXPECT_EQ(locator.GetLastPage(), 0u);
    EXPECT_EQ(f->GetLogicalPageCount(), 1u);
    EXPECT_EQ(f->mPage.GetLocator(), &locator);
}

TEST_P(RootTableTest, LocatorRangeIsTheBytesPages) {
    auto f = MakeIndex();
    const uint32_t perPage = (kIndexPageSize - kHeader) / kEntry;
    // These entries fill three pages, first numbered 1 to 3. The later insert of byte 127 goes in
    // front and shifts them to 2 to 4, and byte 255 follows as page 5.
    for (uint32_t r = 1; r <= 3 * perPage; ++r) f->Insert(KeyOfByte(128, int32_t(r)), r);
    f->Insert(KeyOfByte(127), 1);
    f->Insert(KeyOfByte(255), 1);
    struct Case {
        uint8_t byte;
        uint32_t first, last;
    } cases[] = {{127, 1, 1}, {128, 2, 4}, {255, 5, 5}};
    for (const Case& c : cases) {
        // The low part 77 is not a key of bytes 127 and 255. The range is found from the leading
        // byte alone, so an absent key still gets the pages of its byte.
        f->mField.Put(KeyOfByte(c.byte, 77));
        KRN_KeyLocator locator(&f->mPage, &f->mField, false);
        EXPECT_EQ(locator.GetLeadingByte(), c.byte);
        EXPECT_EQ(locator.GetFirstPage(), c.first) << int(c.byte);
        EXPECT_EQ(locator.GetLastPage(), c.last) << int(c.byte);
        EXPECT_FALSE(locator.IsRangeEmpty());
    }
    EXPECT_EQ(f->mPage.GetLocator(), nullptr) << "the locator ends with its scope";
}

TEST_P(RootTableTest, StoredInTheFilesByteOrderAndLoadedToHostOrder) {
    auto f = MakeIndex();
    f->Insert(KeyOfByte(0), 1);
    f->Insert(KeyOfByte(1), 1);
    f->Insert(KeyOfByte(255), 1);
    f->Flush();
    const bool big = GetParam() != kByteOrderLittle;
    // Slot b lies at 4 * b from the start of the table, so bytes 4 to 7 are the slot of byte 1.
    // Its low-order byte is at 4 in little-endian order and at 7 in big-endian order.
    const auto bytes = Stored(kTestIndexID, kRootTablePosition, 256 * kRootSlotBytes);
    ASSERT_EQ(bytes.size(), 256 * kRootSlotBytes);
    const std::vector<uint8_t> one =
        big ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), one);
    EXPECT_EQ(bytes[big ? 7 : 4], 2);
    EXPECT_EQ(bytes[255 * 4 + (big ? 3 : 0)], 3);
    EXPECT_EQ(f->mRoots.GetSlot(1), 2u) << "memory stays in host order after a save";
    // A new index object starts without the table in memory, so the slots checked below must come
    // from the file.
    f->Close();
    f = std::make_unique<TestIndexFile>(mDataFile.get(), kKeyTraitsS32);
    f->Open();
    EXPECT_EQ(f->mRoots.GetSlot(0), 1u);
    EXPECT_EQ(f->mRoots.GetSlot(1), 2u);
    EXPECT_EQ(f->mRoots.GetSlot(255), 3u);
    EXPECT_EQ(f->mRoots.NextRootPage(2), 3u) << "a loaded table finds its later slots";
}

TEST_P(RootTableTest, WithoutSlotsTheIndexIsOneRangeFromPageOne) {
    auto f = MakeIndex(kKeyTraitsNoRoot);
    KRN_RootTable& roots = f->mRoots;
    EXPECT_EQ(roots.GetByteSize(), 0u);
    EXPECT_TRUE(roots.IsSlotEmpty(0));
    EXPECT_TRUE(roots.IsRootPage(1));
    EXPECT_EQ(roots.NextRootPage(42), 1u);
    Model model;
    const uint32_t perPage = (kIndexPageSize - kHeader) / kEntry;
    for (uint32_t r = 1; r <= 2 * perPage + 5; ++r) {
        // The product wraps modulo 2^32. As the factor is odd, different r give different keys,
        // spread over many leading bytes that must all fall into the one range.
        const int32_t key = int32_t(r * 2654435761u);
        f->Insert(key, r);
        model.insert({key, r});
    }
    EXPECT_FALSE(roots.IsSlotEmpty(0));
    EXPECT_EQ(f->Check(model), "");
    f->mField.Put(0);
    KRN_KeyLocator locator(&f->mPage, &f->mField, false);
    EXPECT_EQ(locator.GetFirstPage(), 1u);
    EXPECT_EQ(locator.GetLastPage(), f->GetLogicalPageCount());
    // Nothing stored at the root table's place.
    f->Flush();
    EXPECT_EQ(Stored(kTestIndexID, kRootTablePosition, 4), std::vector<uint8_t>(4, 0));
}

TEST_P(RootTableTest, SlotsBeyondThePagesAreACorruptIndex) {
    // Slots naming pages the index does not have, as a damaged file gives:
    // a range that starts past its end, and one whose end lies past the
    // last page.
    struct Case {
        uint8_t damagedByte;
        uint32_t page;
        uint8_t soughtByte;
    } cases[] = {{9, 7, 9}, {6, 9, 5}};
    for (const Case& c : cases) {
        auto f = MakeIndex();
        f->Insert(KeyOfByte(5), 1);
        f->mRoots.Update(c.damagedByte, c.page, true);
        f->mField.Put(KeyOfByte(c.soughtByte));
        try {
            KRN_KeyLocator locator(&f->mPage, &f->mField, false);
            ADD_FAILURE() << "no error for byte " << int(c.soughtByte);
        } catch (const xKRN_SXCorrupted& e) {
            EXPECT_EQ(e.GetCode(), kErrSXCorrupted);
        }
        // The destructor does not run for an object whose constructor threw, so the constructor
        // itself has to take the locator off the page again.
        EXPECT_EQ(f->mPage.GetLocator(), nullptr);
    }
}

// Traits of one slot with a function that answers other bytes.
constexpr KRN_KeyTraits kOneSlotWithBytes{KRN_RootByteS32, kKeyTraitsFlags, 1};

TEST_P(RootTableTest, ALeadingBytePastTheSlotsIsRefusedAndLeavesNoLocator) {
    auto f = MakeIndex(kOneSlotWithBytes);
    f->mField.Put(KeyOfByte(0));
    f->Insert(KeyOfByte(0), 1);
    // With one slot the only valid leading byte is 0, and byte 3 is past it. The locator is built
    // with true, as for an insert, so the page count also shows that the refusal comes before a
    // page is added.
    f->mField.Put(KeyOfByte(3));
    EXPECT_THROW(KRN_KeyLocator(&f->mPage, &f->mField, true), xKRN_Exception);
    EXPECT_EQ(f->mPage.GetLocator(), nullptr);
    EXPECT_EQ(f->GetLogicalPageCount(), 1u) << "no page was added";
}

TEST(KeyPosition, KindsAndDefaults) {
    const KRN_KeyPosition before(KRN_KeyPosition::kBeforeFirst);
    EXPECT_EQ(before.mPage, 0u);
    EXPECT_EQ(before.mPlace, 0u);
    // The two outer kinds carry the lowest and the highest numbers their fields can hold, 16 bits
    // wide for the place and 32 for the page.
    const KRN_KeyPosition after(KRN_KeyPosition::kAfterLast);
    EXPECT_EQ(after.mPage, 0xFFFFFFFFu);
    EXPECT_EQ(after.mPlace, 0xFFFFu);
    const KRN_KeyPosition at(3u, uint16_t(9));
    EXPECT_EQ(at.mKind, KRN_KeyPosition::kAtPlace);
    EXPECT_EQ(at.mPage, 3u);
    EXPECT_EQ(at.mPlace, 9u);
}

INSTANTIATE_TEST_SUITE_P(Orders, RootTableTest, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

}  // namespace
