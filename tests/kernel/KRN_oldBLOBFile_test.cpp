// Old BLOB file: values read whole and in part from first segments with and
// without further segments (in the machine's order whatever the host's), and
// damaged counts, segment numbers and segment sizes.
#include "kernel/KRN_oldBLOBFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/KRN_DataFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

using namespace datafile_test;

namespace {

const KRN_EmbededFileID kOldID(4, 8, 1);
constexpr uint32_t kS = kOldBLOBSegmentSize;

// The i >> 9 term tells segments apart. Without it the bytes repeat every 256, and since a segment
// is 40 * 256 = 10240 bytes, one further segment read in place of another would compare equal.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 53 + i * 7 + (i >> 9));
    return v;
}

class OldBLOBFileTest : public DataFileTest, public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mPath = Path("old.dat");
        mHost = std::make_unique<KRN_DataFile>(mPath.c_str());
        // The parameter is used nowhere else, so both runs write the same segment bytes and expect
        // the same results.
        mHost->Create(1024, 1, GetParam());
        mHost->Open();
        mFile = std::make_unique<KRN_oldBLOBFile>(mHost.get(), kOldID);
        mFile->Create();
        mFile->Open();
    }
    void TearDown() override {
        // Goes first because it was built on the raw pointer to mHost.
        mFile.reset();
        mHost.reset();
        DataFileTest::TearDown();
    }
    // Stores with the same flag for both host byte orders, so the words do not follow the order
    // given to Create.
    void PutWords(uint64_t at, const std::vector<uint32_t>& words) {
        std::vector<uint8_t> raw(words.size() * 4);
        for (size_t i = 0; i < words.size(); ++i) KRN_StoreU32(raw.data() + 4 * i, words[i], false);
        mFile->SetPosition(at);
        mFile->Write(raw.data(), uint32_t(raw.size()));
    }
    void PutBytes(uint64_t at, const uint8_t* bytes, size_t n) {
        mFile->SetPosition(at);
        mFile->Write(bytes, uint32_t(n));
    }
    // Segments count from 1 behind a 1024-byte header: segment 3 starts at 1024 + 2 * 10240 =
    // 21504. Passing 0 would wrap s - 1 to a huge offset.
    static uint64_t SegmentAt(uint32_t s) { return 1024 + uint64_t(s - 1) * kS; }
    // Lays out a value the old way: its first segment, then the listed ones.
    void PutValue(uint32_t first, const std::vector<uint32_t>& further,
                  const std::vector<uint8_t>& value) {
        // The first segment holds the value's length, the number of further segments and their
        // numbers, then value bytes.
        std::vector<uint32_t> head = {uint32_t(value.size()), uint32_t(further.size())};
        head.insert(head.end(), further.begin(), further.end());
        PutWords(SegmentAt(first), head);
        // The list takes space from the value: one further segment leaves 10240 - 8 - 4 = 10228
        // bytes. The list must fit, or this unsigned subtraction wraps.
        const size_t room = kS - 8 - 4 * further.size();
        size_t done = std::min(room, value.size());
        PutBytes(SegmentAt(first) + 8 + 4 * further.size(), value.data(), done);
        // Further segments have no header. 25000 bytes over two of them split into 10224, 10240
        // and 4536.
        for (uint32_t s : further) {
            const size_t k = std::min<size_t>(kS, value.size() - done);
            PutBytes(SegmentAt(s), value.data() + done, k);
            done += k;
        }
        // Whole segments, as the old format kept them.
        const uint32_t last = std::max(first, further.empty() ? 0u : further.back());
        // Must not shorten the file: for the list {7, 6}, back() is 6 while segment 7 is already
        // written behind it.
        if (mFile->GetLength() < SegmentAt(last) + kS) mFile->SetLength(SegmentAt(last) + kS);
    }

    std::string mPath;
    std::unique_ptr<KRN_DataFile> mHost;
    std::unique_ptr<KRN_oldBLOBFile> mFile;
};

TEST_P(OldBLOBFileTest, NewFileIsOnlyItsHeaderInTheMachinesOrder) {
    EXPECT_EQ(mFile->GetLength(), 1024u);
    EXPECT_TRUE(mFile->IsEmpty());
    uint8_t raw[8];
    mFile->SetPosition(0);
    mFile->Read(raw, sizeof raw);
    EXPECT_EQ(KRN_LoadU32(raw, false), kS);
    EXPECT_EQ(KRN_LoadU32(raw + 4, false), 0u);
    PutValue(1, {}, Pattern(5, 1));
    EXPECT_FALSE(mFile->IsEmpty());
}

TEST_P(OldBLOBFileTest, ValuesAreReadWholeAndInPart) {
    const struct {
        size_t size;
        std::vector<uint32_t> further;
    } cases[] = {
        {0, {}},
        {10232, {}},      // fills its first segment
        {10233, {1}},     // 10228 in the first segment, 5 in the next
        {25000, {2, 1}},  // listed out of file order
    };
    uint32_t first = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> v = Pattern(c.size, first);
        std::vector<uint32_t> further;
        for (uint32_t k : c.further) further.push_back(first + k);
        PutValue(first, further, v);
        EXPECT_EQ(mFile->GetValueLength(first), c.size);
        // The spare bytes keep their 0xEE unless a read runs past the value, and give the empty
        // value a byte to check.
        std::vector<uint8_t> got(c.size + 16, 0xEE);
        EXPECT_EQ(mFile->ReadValue(first, got.data(), uint32_t(c.size)), c.size);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), got.begin()));
        EXPECT_EQ(got[c.size], 0xEE);
        // A shorter read fills exactly what was asked.
        if (c.size > 0) {
            // Stays below the size so that part[n] exists. For 25000 it is 16666, which ends
            // inside the second segment read; for 10233 it is 6821, still in the first.
            const uint32_t n = uint32_t(c.size) - 1 - uint32_t(c.size / 3);
            std::vector<uint8_t> part(c.size, 0xEE);
            EXPECT_EQ(mFile->ReadValue(first, part.data(), n), n);
            EXPECT_TRUE(std::equal(v.begin(), v.begin() + n, part.begin()));
            EXPECT_EQ(part[n], 0xEE);
        }
        // A buffer larger than the value takes only the value.
        std::vector<uint8_t> big(c.size + 100, 0xEE);
        EXPECT_EQ(mFile->ReadValue(first, big.data(), uint32_t(big.size())), c.size);
        EXPECT_EQ(big[c.size], 0xEE);
        // The next free segment, exact because PutValue leaves whole segments. The four values
        // start at 1, 2, 3 and 5.
        first = uint32_t(mFile->GetLength() - 1024) / kS + 1;
    }
    // Read again after reopening.
    mFile->Close();
    mFile = std::make_unique<KRN_oldBLOBFile>(mHost.get(), kOldID, 1);
    mFile->Open();
    EXPECT_EQ(mFile->GetSegmentSize(), kS);
    EXPECT_EQ(mFile->GetValueLength(3), 10233u);
}

TEST_P(OldBLOBFileTest, DamagedValuesStopOrRaise301) {
    const std::vector<uint8_t> v = Pattern(3 * kS, 9);
    PutValue(1, {2, 3}, v);
    std::vector<uint8_t> buf(4 * kS);

    // A length beyond what the segments hold stops at the last listed one.
    PutWords(SegmentAt(1), {uint32_t(10 * kS), 2});
    // Rewriting two words left the list {2, 3} in place, so 10224 + 20480 = 30704 bytes can be
    // read although the length claims 102400.
    EXPECT_EQ(mFile->ReadValue(1, buf.data(), uint32_t(buf.size())), kS - 16 + 2 * kS);

    const struct {
        const char* what;
        std::vector<uint32_t> head;
    } cases[] = {
        {"more segments than the first can list", {10, (kS - 8) / 4 + 1}},
        {"segment 0 listed", {uint32_t(2 * kS), 2, 2, 0}},
    };
    for (const auto& c : cases) {
        PutWords(SegmentAt(1), c.head);
        EXPECT_EQ(CodeOf([&] { mFile->ReadValue(1, buf.data(), uint32_t(buf.size())); }), 301)
            << c.what;
    }
    // The most the first segment can list is still read.
    std::vector<uint32_t> full = {8, (kS - 8) / 4};
    // 2 + 2558 words fill all 10240 bytes, leaving no room for value bytes in the first segment.
    // All 8 must come from segment 2, which PutValue filled from offset kS - 16 of v.
    full.resize(2 + (kS - 8) / 4, 2);
    PutWords(SegmentAt(1), full);
    uint8_t eight[8];
    EXPECT_EQ(mFile->ReadValue(1, eight, sizeof eight), 8u);
    EXPECT_TRUE(std::equal(eight, eight + 8, v.begin() + (kS - 16)));
    EXPECT_EQ(CodeOf([&] { mFile->GetValueLength(0); }), 301);
    // Past the end of the file.
    EXPECT_EQ(CodeOf([&] { mFile->GetValueLength(50); }), -39);
}

TEST_P(OldBLOBFileTest, SegmentSizeWithoutRoomForAHeaderIsRefused) {
    // The two header words need 8 bytes, so 9 is the smallest size that leaves room for a value
    // byte.
    for (uint32_t size : {0u, 8u, 9u}) {
        SCOPED_TRACE(size);
        PutWords(0, {size});
        // The changed size must be written out before a second object opens the same embedded
        // file.
        mFile->Flush();
        mFile->Close();
        auto f = std::make_unique<KRN_oldBLOBFile>(mHost.get(), kOldID);
        const int32_t expected = size <= 8 ? 301 : 0;
        EXPECT_EQ(CodeOf([&] { f->Open(); }), expected);
        EXPECT_EQ(f->IsOpen(), expected == 0);
        f.reset();
        mFile = std::make_unique<KRN_oldBLOBFile>(mHost.get(), kOldID);
        // The qualified call skips KRN_oldBLOBFile's own Open, which raises 301 for sizes 0 and 8,
        // so the next round can still write its size through mFile.
        static_cast<KRN_EmbededFile*>(mFile.get())->KRN_EmbededFile::Open();
    }
}

INSTANTIATE_TEST_SUITE_P(HostByteOrders, OldBLOBFileTest,
                         ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(info.param == kByteOrderLittle ? "Little" : "Big");
                         });

}  // namespace
