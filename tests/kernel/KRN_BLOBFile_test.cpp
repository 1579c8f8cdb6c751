// BLOB value file: the byte image of headers and blocks in both orders, values
// against a model through appends, rewrites, length changes and deletes (also
// ciphered and across reopening), the deleted list's order, reuse and links in
// both directions, the tail cut, the diagnostics' lines, damaged chains and
// segment sizes without room for data.
#include "kernel/KRN_BLOBFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_String.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

using namespace datafile_test;

namespace {

// Runs a store of variable-length values, embedded in a host data file, through its public calls
// and through direct edits of its block headers. A value is known by the number of its first
// block, and its bytes run through a chain of fixed-size blocks; freed blocks form a linked list
// with its head in the file header. The fixture creates and reopens the host and the store, reads
// and patches headers in place, and reconciles the value chains and the deleted list against the
// block count. Tests write values, delete or damage something, then compare bytes, links, file
// length and the raised error code. Block numbers in the expectations depend on the order of the
// allocations before them.
const KRN_EmbededFileID kBLOBID(9, 7, 2);
// The expected report lines of the chain checks begin with this indentation.
const std::string kTabs = "\t\t\t\t\t";

KRN_SmartPtr<KRN_Encryption> Cipher(const char* key, bool decipher) {
    // The key length comes from strlen, so the terminating zero is not part of the key.
    KRN_SmartPtr<KRN_EncryptionKey> k(new KRN_EncryptionKey(key, uint32_t(std::strlen(key))));
    return KRN_MakeEncryption(kCipherBlowfish, k, decipher);
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The shifted term breaks the 256-byte period of i * 13, so blocks put in the wrong place show
    // up: with seed 1, byte 0 is 77 and byte 256 is 79. The seed moves the whole sequence, which
    // tells values apart.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 77 + i * 13 + (i >> 7));
    return v;
}

// A physical file with one BLOB file in it, reopened on demand.
class BLOBFileTest : public DataFileTest {
protected:
    // The order matters: the host must be open before the store is created in it, and the ciphers
    // are set before Create so that they are in place for the first access.
    void Make(uint32_t segmentSize, uint8_t byteOrder = kByteOrderLittle, bool ciphered = false) {
        mPath = Path("blob.dat");
        mCiphered = ciphered;
        mHost = std::make_unique<KRN_DataFile>(mPath.c_str());
        mHost->Create(1024, 1, byteOrder);
        mHost->Open();
        mBLOB = std::make_unique<KRN_BLOBFile>(mHost.get(), kBLOBID, segmentSize);
        SetCiphers();
        mBLOB->Create();
        mBLOB->Open();
    }
    // Writing and reading use separate cipher objects, chosen by the second argument. They belong
    // to the store object, so this has to run again for each new one.
    void SetCiphers() {
        if (!mCiphered) return;
        mBLOB->SetEncryption(Cipher("blob key", false), false);
        mBLOB->SetEncryption(Cipher("blob key", true), true);
    }
    // Closes the file and its host and opens both afresh.
    void Reopen() {
        // The store works through a raw pointer to the host, so it is closed and destroyed first.
        mBLOB->Close();
        mBLOB.reset();
        mHost->Close();
        mHost = std::make_unique<KRN_DataFile>(mPath.c_str());
        mHost->Open();
        // The 4096 is deliberately not the size most tests create with: Open has to take the
        // segment size from the stored header, and S() and D() then follow it.
        mBLOB = std::make_unique<KRN_BLOBFile>(mHost.get(), kBLOBID, 4096);
        SetCiphers();
        mBLOB->Open();
    }
    // Only the BLOB file: its header is read again.
    void ReopenBLOB() {
        // Patched bytes are flushed before the object goes. Closing is repeated until the file
        // reports itself closed, and the host stays open throughout.
        mBLOB->Flush();
        while (mBLOB->IsOpen()) mBLOB->Close();
        mBLOB.reset();
        mBLOB = std::make_unique<KRN_BLOBFile>(mHost.get(), kBLOBID, 4096);
        SetCiphers();
        mBLOB->Open();
    }
    // The store goes before the host it points to. Resetting an empty pointer does nothing, so
    // tests may call this by hand in a loop or after resetting both themselves.
    void TearDown() override {
        mBLOB.reset();
        mHost.reset();
        DataFileTest::TearDown();
    }

    uint32_t S() const { return mBLOB->GetSegmentSize(); }
    // Data bytes per block: 128 leaves 96 behind the 32-byte header, and 1024 leaves 992.
    uint32_t D() const { return S() - kBLOBBlockHeaderSize; }
    // Blocks count from 1 and start behind the first 1024 bytes: with 128-byte segments block 2 is
    // at 1152. The cast makes the product 64 bits wide.
    uint64_t BlockPos(uint32_t b) const { return 1024 + uint64_t(b - 1) * S(); }

    // Moves the file position, as do the other raw helpers, so code using Read or Write directly
    // must set its own position afterwards.
    KRN_BLOBBlockHeader Header(uint32_t b) {
        uint8_t raw[kBLOBBlockHeaderSize];
        mBLOB->SetPosition(BlockPos(b));
        mBLOB->Read(raw, sizeof raw);
        return KRN_BLOBBlockHeader::Decode(raw, mBLOB->SwapBytes());
    }
    // Writes the fields as given with no check of links or counts, which is how the tests produce
    // damaged chains.
    void PutHeader(uint32_t b, const KRN_BLOBBlockHeader& h) {
        uint8_t raw[kBLOBBlockHeaderSize];
        h.Encode(raw, mBLOB->SwapBytes());
        mBLOB->SetPosition(BlockPos(b));
        mBLOB->Write(raw, sizeof raw);
    }
    // Overwrites the deleted-list head on disk and reads the header again.
    void PutDeletedHead(uint32_t head) {
        uint8_t raw[4];
        KRN_StoreU32(raw, head, mBLOB->SwapBytes());
        // The head is the second word of the file header, behind the segment size. The open object
        // would go on with the head it read earlier, hence the reopening.
        mBLOB->SetPosition(4);
        mBLOB->Write(raw, sizeof raw);
        ReopenBLOB();
    }
    std::vector<uint8_t> ReadValue(uint32_t first) {
        std::vector<uint8_t> out(mBLOB->GetValueLength(first));
        mBLOB->ReadValue(out.data(), uint32_t(out.size()), first, 0);
        return out;
    }
    // First block 0 asks for a new value; the result is the block number that names it from then
    // on.
    uint32_t NewValue(const std::vector<uint8_t>& v) {
        return mBLOB->WriteValue(v.data(), uint32_t(v.size()), 0, 0);
    }
    // The deleted list from its head, following next links.
    std::vector<uint32_t> DeletedList() {
        std::vector<uint32_t> out;
        // The size limit ends the walk when damaged links form a loop.
        for (uint32_t b = mBLOB->GetDeletedHead(); b != 0 && out.size() <= 1000;
             b = Header(b).mNextBlock)
            out.push_back(b);
        return out;
    }
    // Every listed block's back link names the one before it.
    void ExpectBackLinks() {
        // The head must have back link 0. Index 0 is what sets a deleted block apart, since the
        // blocks of a value are numbered from 1.
        uint32_t prev = 0;
        for (uint32_t b : DeletedList()) {
            EXPECT_EQ(Header(b).PrevBlock(), prev) << "block " << b;
            EXPECT_EQ(Header(b).mIndex, 0u) << "block " << b;
            prev = b;
        }
    }
    bool CheckAll(const std::vector<uint32_t>& firsts, KRN_String* report = nullptr) {
        KRN_String local;
        KRN_String& r = report ? *report : local;
        // One set is shared by the value chains and the deleted list, so a block claimed twice is
        // reported by the second claimant and a block claimed by nobody leaves the count short.
        KRN_BitSet visited(mBLOB->GetBlockCount());
        bool ok = true;
        // The call stands left of the && so that it still runs after an earlier failure and the
        // report covers the remaining chains.
        for (uint32_t f : firsts) ok = mBLOB->CheckValueChain(r, true, f, visited) && ok;
        ok = mBLOB->CheckDeletedChain(r, true, visited) && ok;
        // No block is lost: each one is in a chain or in the list.
        EXPECT_EQ(visited.CountSet(), mBLOB->GetBlockCount()) << r.CStr();
        return ok;
    }

    std::string mPath;
    // Remembered so that reopening installs the same ciphers as Make did.
    bool mCiphered = false;
    // Declared before mBLOB, so it is destroyed after it.
    std::unique_ptr<KRN_DataFile> mHost;
    std::unique_ptr<KRN_BLOBFile> mBLOB;
};

// --- byte image ----------------------------------------------------------------

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, bool big) {
    // Builds the expected bytes without the library's own conversion: 0x01020304 becomes 01 02 03
    // 04 in big order and 04 03 02 01 in little.
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (big ? 24 - 8 * i : 8 * i)));
    return out;
}

class BLOBFileLayout : public BLOBFileTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(BLOBFileLayout, HeaderAndBlocksInTheHostsByteOrder) {
    const bool big = GetParam() != kByteOrderLittle;
    Make(128, GetParam());
    EXPECT_EQ(mBLOB->GetLength(), 1024u);
    EXPECT_TRUE(mBLOB->IsEmpty());
    // 101 bytes at 96 per block give two blocks holding 96 and 5.
    const uint32_t first = NewValue(Pattern(101, 1));
    mBLOB->SetOriginalLength(first, 0x01020304);
    // Reopening first makes sure that the image compared below is the stored one and not just
    // state of the writing object.
    Reopen();
    ASSERT_EQ(mBLOB->GetLength(), 1024u + 2 * 128);
    EXPECT_FALSE(mBLOB->IsEmpty());
    std::vector<uint8_t> raw(mBLOB->GetLength());
    mBLOB->SetPosition(0);
    mBLOB->Read(raw.data(), uint32_t(raw.size()));

    // Segment size, then the deleted-list head, which is 0 as nothing was freed; the rest of the
    // 32 bytes is zero.
    std::vector<uint8_t> header = Words({128, 0}, big);
    header.resize(32, 0);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 32), header);
    // In order: next block 2, first block 1, index 1, 96 bytes here, value length 101, original
    // length, two zero words. The two lengths are kept in the first block; the second block has
    // zeros there.
    std::vector<uint8_t> b1 = Words({2, 1, 1, 96, 101, 0x01020304, 0, 0}, big);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 1024, raw.begin() + 1056), b1);
    std::vector<uint8_t> b2 = Words({0, 1, 2, 5, 0, 0, 0, 0}, big);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 1152, raw.begin() + 1184), b2);
    // Value bytes are never reversed.
    const std::vector<uint8_t> v = Pattern(101, 1);
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 96, raw.begin() + 1056));
    EXPECT_TRUE(std::equal(v.begin() + 96, v.end(), raw.begin() + 1184));
    EXPECT_EQ(mBLOB->GetOriginalLength(first), 0x01020304u);

    // Both freed blocks end the file, so they are cut off instead of staying in the list.
    mBLOB->DeleteValue(first);
    EXPECT_EQ(mBLOB->GetLength(), 1024u);
    EXPECT_EQ(mBLOB->GetDeletedHead(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, BLOBFileLayout,
                         ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // the raw byte is turned into a word.
                             return std::string(info.param == kByteOrderLittle ? "Little" : "Big");
                         });

// --- values against a model ----------------------------------------------------

struct ModelCase {
    uint32_t segmentSize;
    uint8_t byteOrder;
    bool ciphered;
};

// Gives names such as S128LittlePlain, used both as test name suffix and in failure output.
std::string CaseName(const ModelCase& c) {
    return "S" + std::to_string(c.segmentSize) +
           (c.byteOrder == kByteOrderLittle ? "Little" : "Big") +
           (c.ciphered ? "Ciphered" : "Plain");
}

// GoogleTest finds this by the argument's namespace and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << CaseName(c);
}

class BLOBFileModel : public BLOBFileTest, public ::testing::WithParamInterface<ModelCase> {};

// The model maps a first block to the bytes its value should hold. Each step applies one random
// operation to both sides and then compares lengths, chains and block counts, so a defect surfaces
// at the step that caused it; full contents are compared at the end.
TEST_P(BLOBFileModel, RandomOperationsAgreeWithTheModel) {
    const ModelCase c = GetParam();
    Make(c.segmentSize, c.byteOrder, c.ciphered);
    std::map<uint32_t, std::vector<uint8_t>> model;
    // The seed is derived from the case, so a failing step number comes back on the next run.
    std::mt19937 rng(c.segmentSize * 31 + c.byteOrder + (c.ciphered ? 7 : 0));
    // n must not be 0, as the remainder would divide by zero; the callers below see to that.
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // Needs at least one value, which is why an empty model forces operation 0.
    auto anyValue = [&] {
        auto it = model.begin();
        std::advance(it, pick(uint32_t(model.size())));
        return it;
    };
    // Lengths around block boundaries are the interesting ones.
    auto length = [&] {
        const uint32_t d = D();
        // With 96 data bytes: nothing, 96 to 288 in whole blocks, one byte more or less than
        // those, or anything below 480.
        switch (pick(6)) {
            case 0:
                return 0u;
            case 1:
                return d * (1 + pick(3));
            case 2:
                return d * (1 + pick(3)) + 1;
            case 3:
                return d * (1 + pick(3)) - 1;
            default:
                return pick(5 * d);
        }
    };
    uint32_t seed = 0;
    for (int step = 0; step < 400; ++step) {
        const uint32_t op = model.empty() ? 0 : pick(7);
        if (op == 0) {
            std::vector<uint8_t> v = Pattern(length(), ++seed);
            // Whole, or piece by piece as a compressing field writes.
            uint32_t first = 0;
            if (pick(2) == 0) {
                first = NewValue(v);
            } else {
                uint32_t at = 0;
                // A do loop, because an empty value still needs one call to get its block.
                do {
                    // Pieces are a whole block or 0 to D() + 2 bytes, so they end before, on and
                    // just after block boundaries; a piece of no bytes must also keep the
                    // reference.
                    const uint32_t k =
                        std::min<uint32_t>(uint32_t(v.size()) - at, pick(2) ? D() : pick(D() + 3));
                    const uint32_t got = mBLOB->WriteValue(v.data() + at, k, first, at);
                    if (first != 0) {
                        ASSERT_EQ(got, first);
                    }
                    first = got;
                    at += k;
                } while (at < v.size());
            }
            // A first block still in use by another value must not be given to a new one.
            ASSERT_EQ(model.count(first), 0u) << "block " << first << " handed out twice";
            model[first] = v;
        } else if (op == 1) {
            auto it = anyValue();
            const std::vector<uint8_t> more = Pattern(length(), ++seed);
            const auto at = uint32_t(it->second.size());
            // Writing at exactly the old length is an append, and the reference must not change.
            ASSERT_EQ(mBLOB->WriteValue(more.data(), uint32_t(more.size()), it->first, at),
                      it->first);
            it->second.insert(it->second.end(), more.begin(), more.end());
        } else if (op == 2) {
            auto it = anyValue();
            // An empty value has no byte to overwrite, and pick(0) is not allowed. Skipping also
            // leaves out the checks below, which is fine as nothing changed.
            if (it->second.empty()) continue;
            const uint32_t at = pick(uint32_t(it->second.size()));
            // At most D() bytes reach past the old end, so one write can both replace and extend.
            const std::vector<uint8_t> v =
                Pattern(1 + pick(uint32_t(it->second.size()) - at + D()), ++seed);
            mBLOB->WriteValue(v.data(), uint32_t(v.size()), it->first, at);
            if (at + v.size() > it->second.size()) it->second.resize(at + v.size());
            std::copy(v.begin(), v.end(), it->second.begin() + at);
        } else if (op == 3 || op == 4) {
            auto it = anyValue();
            // The block number is read from the map node, so the node is erased afterwards.
            mBLOB->DeleteValue(it->first);
            model.erase(it);
        } else if (op == 5) {
            auto it = anyValue();
            const uint32_t n = length();
            mBLOB->SetValueLength(it->first, n);
            // Grown bytes are not cleared: only the kept prefix is known.
            if (n > it->second.size()) {
                std::vector<uint8_t> now(n);
                mBLOB->ReadValue(now.data(), n, it->first, 0);
                ASSERT_TRUE(std::equal(it->second.begin(), it->second.end(), now.begin()));
                // The grown tail is taken over as read, so later steps hold the store to those
                // bytes.
                it->second = now;
            } else {
                it->second.resize(n);
            }
        } else {
            auto it = anyValue();
            const auto size = uint32_t(it->second.size());
            // The start may equal the length, which leaves an empty read at the very end.
            const uint32_t at = pick(size + 1);
            const uint32_t n = pick(size - at + 1);
            std::vector<uint8_t> part(n);
            mBLOB->ReadValue(part.data(), n, it->first, at);
            ASSERT_TRUE(std::equal(part.begin(), part.end(), it->second.begin() + at));
        }
        // Reopens after steps 96, 193, 290 and 387, so later operations continue from what was
        // stored.
        if (step % 97 == 96) Reopen();

        std::vector<uint32_t> firsts;
        uint64_t blocks = 0;
        for (const auto& [first, v] : model) {
            firsts.push_back(first);
            blocks += mBLOB->BlocksFor(uint32_t(v.size()));
            ASSERT_EQ(mBLOB->GetValueLength(first), v.size());
        }
        KRN_String report;
        ASSERT_TRUE(CheckAll(firsts, &report)) << "step " << step << "\n" << report.CStr();
        ASSERT_EQ(mBLOB->GetLength(), 1024 + uint64_t(mBLOB->GetBlockCount()) * S());
        // Each block is either needed by a value or deleted: neither leaked blocks nor surplus
        // ones in a chain pass.
        ASSERT_EQ(mBLOB->GetBlockCount(), blocks + DeletedList().size());
        // No deleted block ends the file.
        if (mBLOB->GetBlockCount() != 0) {
            ASSERT_NE(Header(mBLOB->GetBlockCount()).mIndex, 0u);
        }
    }
    Reopen();
    for (const auto& [first, v] : model) ASSERT_EQ(ReadValue(first), v);
}

// 200 leaves 168 data bytes, so positions cannot be right just because sizes are powers of two.
INSTANTIATE_TEST_SUITE_P(Geometries, BLOBFileModel,
                         ::testing::Values(ModelCase{128, kByteOrderLittle, false},
                                           ModelCase{128, 1, false},
                                           ModelCase{1024, kByteOrderLittle, true},
                                           ModelCase{200, 1, true}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             return CaseName(info.param);
                         });

// --- block boundaries ----------------------------------------------------------

TEST_F(BLOBFileTest, ValuesFillWholeBlocksAndAppendsAtABoundaryLinkANewOne) {
    Make(1024);
    EXPECT_EQ(mBLOB->BlocksFor(0), 1u);
    EXPECT_EQ(mBLOB->BlocksFor(992), 1u);
    EXPECT_EQ(mBLOB->BlocksFor(993), 2u);

    const std::vector<uint8_t> v = Pattern(993, 3);
    const uint32_t a = mBLOB->WriteValue(v.data(), 992, 0, 0);
    EXPECT_EQ(mBLOB->GetBlockCount(), 1u);
    EXPECT_EQ(mBLOB->WriteValue(v.data(), 0, a, 992), a);  // nothing to add: no block
    EXPECT_EQ(mBLOB->GetBlockCount(), 1u);
    // The one byte past a full block links block 2; block 1 stays at 992.
    EXPECT_EQ(mBLOB->WriteValue(v.data() + 992, 1, a, 992), a);
    EXPECT_EQ(mBLOB->GetBlockCount(), 2u);
    EXPECT_EQ(Header(1).mBytesInBlock, 992u);
    EXPECT_EQ(Header(1).mNextBlock, 2u);
    EXPECT_EQ(Header(2).mBytesInBlock, 1u);
    EXPECT_EQ(Header(2).mIndex, 2u);
    EXPECT_EQ(ReadValue(a), v);

    // An empty value is one block holding nothing.
    const uint32_t e = mBLOB->WriteValue(nullptr, 0, 0, 0);
    // Blocks 1 and 2 belong to the first value, so the empty one takes block 3 and does not share.
    EXPECT_EQ(e, 3u);
    EXPECT_EQ(mBLOB->GetValueLength(e), 0u);
    EXPECT_EQ(Header(e).mBytesInBlock, 0u);
    EXPECT_TRUE(CheckAll({a, e}));
}

TEST_F(BLOBFileTest, RangesPastTheValueRaise38) {
    Make(128);
    const std::vector<uint8_t> v = Pattern(150, 4);
    const uint32_t a = NewValue(v);
    uint8_t buf[200];
    // The value has 150 bytes, so 150 is the last valid start. In the last case 0xFFFFFFFF + 2
    // wraps to 1 in 32 bits and would look like a valid range.
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"read from past the end", [&] { mBLOB->ReadValue(buf, 1, a, 151); }},
        {"read across the end", [&] { mBLOB->ReadValue(buf, 2, a, 149); }},
        {"write from past the end", [&] { mBLOB->WriteValue(buf, 1, a, 151); }},
        {"new value not from 0", [&] { mBLOB->WriteValue(buf, 1, 0, 1); }},
        {"length beyond 32 bits", [&] { mBLOB->WriteValue(buf, 2, a, 0xFFFFFFFF); }},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), 38) << c.what;
    mBLOB->ReadValue(buf, 0, a, 150);  // an empty range at the end is fine
    mBLOB->ReadValue(buf, 5, 0, 0);    // and so is block 0
    // Refused calls must leave bytes and block count untouched; 150 bytes are still two blocks of
    // 96 and 54.
    EXPECT_EQ(ReadValue(a), v);
    EXPECT_EQ(mBLOB->GetBlockCount(), 2u);
    EXPECT_TRUE(CheckAll({a}));
}

// --- deleted list --------------------------------------------------------------

TEST_F(BLOBFileTest, DeletedBlocksQueueFirstBlockFirstAndAreTakenFromTheHead) {
    Make(128);
    const uint32_t a = NewValue(Pattern(3 * 96, 1));  // blocks 1-3
    const uint32_t b = NewValue(Pattern(3 * 96, 2));  // 4-6
    const uint32_t c = NewValue(Pattern(2 * 96, 3));  // 7-8
    ASSERT_EQ(b, 4u);
    ASSERT_EQ(c, 7u);

    // Blocks 7 and 8 still end the file, so nothing is cut and the freed chain can be seen in the
    // list.
    mBLOB->DeleteValue(b);
    EXPECT_EQ(DeletedList(), (std::vector<uint32_t>{4, 5, 6}));
    // A freed chain goes in front of the list with its own order kept: 1, 2, 3 come before 4, 5,
    // 6.
    mBLOB->DeleteValue(a);
    EXPECT_EQ(DeletedList(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    ExpectBackLinks();
    EXPECT_EQ(mBLOB->GetLength(), 1024u + 8 * 128);

    // The next block comes from the head, and the new head has no back link.
    const uint32_t d = NewValue(Pattern(10, 4));
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(DeletedList(), (std::vector<uint32_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(Header(2).PrevBlock(), 0u);
    ExpectBackLinks();
    EXPECT_TRUE(CheckAll({c, d}));

    // Freeing the last value cuts every deleted block from the end.
    mBLOB->DeleteValue(c);
    EXPECT_EQ(mBLOB->GetLength(), 1024u + 128);
    EXPECT_EQ(mBLOB->GetDeletedHead(), 0u);
    EXPECT_TRUE(CheckAll({d}));
    EXPECT_EQ(ReadValue(d), Pattern(10, 4));
}

TEST_F(BLOBFileTest, TailCutRelinksTheBlocksLeftInTheList) {
    Make(128);
    const uint32_t a = NewValue(Pattern(2 * 96, 1));  // 1-2
    const uint32_t b = NewValue(Pattern(50, 2));      // 3
    const uint32_t c = NewValue(Pattern(2 * 96, 3));  // 4-5
    mBLOB->DeleteValue(a);
    mBLOB->DeleteValue(c);  // list 4 5 1 2 before the cut
    // Blocks 4 and 5 leave from the front of the list, so block 1 becomes head and its back link
    // must turn to 0.
    EXPECT_EQ(mBLOB->GetLength(), 1024u + 3 * 128);
    EXPECT_EQ(DeletedList(), (std::vector<uint32_t>{1, 2}));
    ExpectBackLinks();
    EXPECT_TRUE(CheckAll({b}));
    Reopen();
    EXPECT_EQ(mBLOB->GetDeletedHead(), 1u);
    // 200 bytes need three blocks: two come from the list and the third is new block 4, as 3 is in
    // use.
    EXPECT_EQ(NewValue(Pattern(200, 5)), 1u);  // 1, 2, then the end of the file
    EXPECT_EQ(Header(2).mNextBlock, 4u);
}

// --- length changes -------------------------------------------------------------

TEST_F(BLOBFileTest, SetValueLengthKeepsTheReferenceAndAPrefixOfTheBytes) {
    const std::vector<uint8_t> v = Pattern(250, 6);  // 96 + 96 + 58 at S = 128
    // Expected blocks are the length over 96 rounded up, with at least one: 288 fits 3, 289 needs
    // 4, 600 needs 7, and length 0 keeps the first block so that the reference stays valid.
    const struct {
        uint32_t n;
        uint32_t blocks;
    } cases[] = {{250, 3}, {0, 1}, {96, 1}, {97, 2}, {192, 2}, {288, 3}, {289, 4}, {600, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Make(128);
        const uint32_t a = NewValue(v);
        // As this block 4 ends the file, blocks freed by shrinking stay in the list, and growth
        // must continue behind it.
        const uint32_t after = NewValue(Pattern(20, 7));  // holds the file's end
        mBLOB->SetValueLength(a, c.n);
        EXPECT_EQ(mBLOB->GetValueLength(a), c.n);
        EXPECT_EQ(mBLOB->GetValueLength(after), 20u);
        std::vector<uint8_t> now = ReadValue(a);
        // Only bytes present both before and after the change are known: 250 when growing, n when
        // shrinking.
        const size_t kept = std::min<size_t>(c.n, v.size());
        EXPECT_TRUE(std::equal(v.begin(), v.begin() + kept, now.begin()));
        // Blocks not in the deleted list are those of a plus the single one of the second value.
        EXPECT_EQ(mBLOB->GetBlockCount() - DeletedList().size(), c.blocks + 1);
        ExpectBackLinks();
        EXPECT_TRUE(CheckAll({a, after}));
        // Runs the fixture's own cycle by hand, so the next length starts without state from this
        // one.
        TearDown();
        SetUp();
    }
}

// --- failures ----------------------------------------------------------------------

TEST_F(BLOBFileTest, FailedAppendLeavesTheValueAtItsOldLength) {
    Make(128);
    const std::vector<uint8_t> v = Pattern(150, 8);
    const uint32_t a = NewValue(v);
    const uint32_t b = NewValue(Pattern(40, 9));
    // A deleted-list head outside the file: the next allocation fails.
    PutDeletedHead(999);
    const std::vector<uint8_t> more = Pattern(300, 10);
    // Block 2 holds 54 bytes and has room for 42, so 258 of the 300 need new blocks and the
    // allocation is reached after part of the append would fit.
    EXPECT_EQ(CodeOf([&] { mBLOB->WriteValue(more.data(), 300, a, 150); }), 301);
    EXPECT_EQ(CodeOf([&] { mBLOB->SetValueLength(a, 1000); }), 301);
    EXPECT_EQ(CodeOf([&] { NewValue(more); }), 301);
    // Both values are whole and own their blocks; nothing was freed.
    EXPECT_EQ(ReadValue(a), v);
    EXPECT_EQ(ReadValue(b), Pattern(40, 9));
    EXPECT_EQ(mBLOB->GetBlockCount(), 3u);
    KRN_String report;
    // The deleted list is left out of this check, since its head is wrong on purpose; sharing the
    // set still proves that the two values have no block in common.
    KRN_BitSet visited(3);
    EXPECT_TRUE(mBLOB->CheckValueChain(report, true, a, visited));
    EXPECT_TRUE(mBLOB->CheckValueChain(report, true, b, visited));
    EXPECT_EQ(report.CStr(), std::string());

    // The repair finds no deleted block and empties the list.
    mBLOB->RepairDeletedChain();
    EXPECT_EQ(mBLOB->GetDeletedHead(), 0u);
    // The same append that failed now succeeds, so the failed attempts left nothing behind that
    // blocks it.
    EXPECT_EQ(mBLOB->WriteValue(more.data(), 300, a, 150), a);
    std::vector<uint8_t> all = v;
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(ReadValue(a), all);
    EXPECT_TRUE(CheckAll({a, b}));
}

TEST_F(BLOBFileTest, StaleReferenceIsRefused) {
    Make(128);
    const uint32_t a = NewValue(Pattern(200, 1));  // 1-3
    const uint32_t b = NewValue(Pattern(150, 2));  // 4-5
    mBLOB->DeleteValue(a);
    uint8_t buf[8];
    // Block 1 is deleted; block 5 lies inside a chain but heads none.
    for (uint32_t ref : {a, b + 1}) {
        EXPECT_EQ(CodeOf([&] { mBLOB->GetValueLength(ref); }), 301) << ref;
        EXPECT_EQ(CodeOf([&] { mBLOB->ReadValue(buf, 1, ref, 0); }), 301) << ref;
        EXPECT_EQ(CodeOf([&] { mBLOB->WriteValue(buf, 1, ref, 0); }), 301) << ref;
        EXPECT_EQ(CodeOf([&] { mBLOB->SetValueLength(ref, 0); }), 301) << ref;
        EXPECT_EQ(CodeOf([&] { mBLOB->DeleteValue(ref); }), 301) << ref;
    }
    // A refused call must not have altered the list either.
    EXPECT_EQ(DeletedList(), (std::vector<uint32_t>{1, 2, 3}));
    ExpectBackLinks();
    EXPECT_EQ(ReadValue(b), Pattern(150, 2));
    EXPECT_TRUE(CheckAll({b}));
}

// --- damaged chains ---------------------------------------------------------------

TEST_F(BLOBFileTest, ValueChainLoopRaises301AndTheCheckEnds) {
    Make(128);
    const uint32_t a = NewValue(Pattern(3 * 96, 1));  // 1-3
    KRN_BLOBBlockHeader h = Header(2);
    h.mNextBlock = 1;  // 1 -> 2 -> 1 -> ...
    PutHeader(2, h);
    const uint64_t length = mBLOB->GetLength();
    std::vector<uint8_t> buf(3 * 96);
    // The third block reached is block 1 again, whose index is 1 where 3 is due, so the walk stops
    // with an error instead of returning wrong bytes.
    EXPECT_EQ(CodeOf([&] { mBLOB->ReadValue(buf.data(), 3 * 96, a, 0); }), 301);
    EXPECT_EQ(CodeOf([&] { mBLOB->ReadValue(buf.data(), 1, a, 2 * 96 + 5); }), 301);
    EXPECT_EQ(CodeOf([&] { mBLOB->WriteValue(buf.data(), 1, a, 3 * 96); }), 301);
    // Both directions are refused: shrinking would free blocks reached through the loop, and
    // growing would have to find the chain's end.
    EXPECT_EQ(CodeOf([&] { mBLOB->SetValueLength(a, 10); }), 301);
    EXPECT_EQ(CodeOf([&] { mBLOB->SetValueLength(a, 1000); }), 301);
    EXPECT_EQ(CodeOf([&] { mBLOB->DeleteValue(a); }), 301);
    // Nothing was freed or cut, and the length is the stored one.
    EXPECT_EQ(mBLOB->GetDeletedHead(), 0u);
    EXPECT_EQ(mBLOB->GetLength(), length);
    // The length comes from the first block's header, which the damage did not touch, so no walk
    // is needed.
    EXPECT_EQ(mBLOB->GetValueLength(a), 3u * 96);

    KRN_String report;
    // The check walks 1, 2, 1. The third visit finds a block already in the set and with the wrong
    // index, and the file's three blocks bound the walk. The first-block field is right, so it is
    // not reported.
    KRN_BitSet visited(mBLOB->GetBlockCount());
    EXPECT_FALSE(mBLOB->CheckValueChain(report, true, a, visited));
    EXPECT_EQ(report.CStr(), kTabs + "Block 1 already belong to OTHER record." +
                                 "Probably developer forget call SetBlank() before AddRecord().\n" +
                                 kTabs + "Block 1 has wrong mIndex must be 3 in fact 1\n" + kTabs +
                                 "Chain of block 1 is longer than the file's 3 blocks\n");
}

TEST_F(BLOBFileTest, DeletedListLoopIsReportedAndRepairRaises301) {
    Make(128);
    const uint32_t a = NewValue(Pattern(3 * 96, 1));  // 1-3
    NewValue(Pattern(10, 2));                         // 4 keeps the end
    mBLOB->DeleteValue(a);
    KRN_BLOBBlockHeader h = Header(3);
    h.mNextBlock = 1;
    PutHeader(3, h);

    KRN_String report;
    KRN_BitSet visited(4);
    // The walk is 1, 2, 3 and back to 1, whose back link is 0 where 3 is expected; the four blocks
    // of the file limit it.
    EXPECT_FALSE(mBLOB->CheckDeletedChain(report, true, visited));
    EXPECT_EQ(report.CStr(), kTabs + "Deleted block 1 has wrong mPrevBlock must be 3 in fact 0\n" +
                                 kTabs + "Deleted list is longer than the file's 4 blocks\n");
    KRN_String quiet;
    // With reporting off the text stays empty, but the result still tells of the damage.
    EXPECT_FALSE(mBLOB->CheckDeletedChain(quiet, false, visited));
    EXPECT_EQ(quiet.GetLength(), 0u);
    EXPECT_EQ(CodeOf([&] { mBLOB->RepairDeletedChain(); }), 301);

    // A head that names itself as next is not handed out.
    h = Header(1);
    h.mNextBlock = 1;
    PutHeader(1, h);
    // Taking block 1 would leave 1 as the new head, so the same block would be given out again and
    // again. The refusal leaves the head unchanged.
    EXPECT_EQ(CodeOf([&] { NewValue(Pattern(5, 3)); }), 301);
    EXPECT_EQ(mBLOB->GetDeletedHead(), 1u);
}

TEST_F(BLOBFileTest, ChecksReportEachFindingInTheirOwnWords) {
    Make(128);
    const uint32_t a = NewValue(Pattern(3 * 96, 1));  // 1-3
    const uint32_t b = NewValue(Pattern(2 * 96, 2));  // 4-5
    const uint32_t c = NewValue(Pattern(50, 3));      // 6
    KRN_BLOBBlockHeader h = Header(4);
    h.mNextBlock = 3;  // b runs into a's last block
    PutHeader(4, h);
    h = Header(6);
    h.mBytesInBlock = 200;
    PutHeader(6, h);

    KRN_String report;
    // Shared by the three checks, and a goes first: its blocks are marked by the time b runs into
    // block 3, so the finding is charged to b.
    KRN_BitSet visited(mBLOB->GetBlockCount());
    EXPECT_TRUE(mBLOB->CheckValueChain(report, true, a, visited));
    EXPECT_FALSE(mBLOB->CheckValueChain(report, true, b, visited));
    EXPECT_FALSE(mBLOB->CheckValueChain(report, true, c, visited));
    // The report grows across the calls. Block 3 is second in b's chain, so index 2 and first
    // block 4 are due, while it still carries a's 3 and 1.
    EXPECT_EQ(report.CStr(), kTabs + "Block 3 already belong to OTHER record." +
                                 "Probably developer forget call SetBlank() before AddRecord().\n" +
                                 kTabs + "Block 3 has wrong mIndex must be 2 in fact 3\n" + kTabs +
                                 "Block 3 has wrong mFirstBlock must be 4 in fact 1\n" + kTabs +
                                 "Block 6 has wrong mBytesInBlock must be <= 96 in fact 200\n");
    // Block 5 is reached by nothing: the field finds it from the set.
    EXPECT_FALSE(visited.Contains(5));

    // A next block beyond the end of the file.
    h = Header(6);
    h.mBytesInBlock = 50;
    h.mNextBlock = 10;
    PutHeader(6, h);
    KRN_String bounds;
    // A fresh set, so marks from the checks above are not taken for a second owner.
    KRN_BitSet v2(6);
    EXPECT_FALSE(mBLOB->CheckValueChain(bounds, true, c, v2));
    // Six blocks end at 1024 + 6 * 128 = 1792. Block 10 would start at 1024 + 9 * 128 = 2176 and
    // have its last byte at 2303.
    EXPECT_EQ(bounds.CStr(), kTabs +
                                 "Block 10 has beging after EOF file length is 1792 but block "
                                 "beging is 2176\n" +
                                 kTabs +
                                 "Block 10 has end after EOF file length is 1792 but block end "
                                 "is 2303\n");

    // A last block short of one byte is not whole.
    h.mNextBlock = 0;
    PutHeader(6, h);
    mBLOB->SetLength(mBLOB->GetLength() - 1);
    KRN_String partial;
    KRN_BitSet v3(6);
    EXPECT_FALSE(mBLOB->CheckValueChain(partial, true, c, v3));
    // Block 6 covers 1664 to 1791 inclusive, but a length of 1791 makes 1790 the last byte
    // present.
    EXPECT_EQ(partial.CStr(),
              kTabs + "Block 6 has end after EOF file length is 1791 but block end is 1791\n");
    uint8_t byte;
    // The wanted byte is still in the file, yet a block that is not whole is refused altogether.
    EXPECT_EQ(CodeOf([&] { mBLOB->ReadValue(&byte, 1, c, 0); }), 301);
}

TEST_F(BLOBFileTest, RepairFindsTheHeadFixesBackLinksAndCutsTheTail) {
    Make(128);
    const uint32_t a = NewValue(Pattern(2 * 96, 1));  // 1-2
    const uint32_t b = NewValue(Pattern(30, 2));      // 3
    const uint32_t c = NewValue(Pattern(30, 3));      // 4
    mBLOB->DeleteValue(a);                            // list 1 2
    // Damage as an interrupted release leaves it: block 4 freed behind 2 but
    // not cut, wrong back links, and a head outside the file.
    KRN_BLOBBlockHeader h = Header(2);
    h.mNextBlock = c;
    h.PrevBlock() = 0;
    PutHeader(2, h);
    // The third word is the index, and 0 marks the block as deleted; block 4 ends the file in this
    // state.
    PutHeader(c, KRN_BLOBBlockHeader{0, 7, 0, 0, 0, 0, {}});
    PutDeletedHead(50);

    // The list 1, 2, 4 has to be found without the stored head. Block 4 is then cut from the end,
    // leaving three blocks, of which 3 is b.
    mBLOB->RepairDeletedChain();
    EXPECT_EQ(mBLOB->GetDeletedHead(), 1u);
    EXPECT_EQ(DeletedList(), (std::vector<uint32_t>{1, 2}));
    ExpectBackLinks();
    EXPECT_EQ(mBLOB->GetLength(), 1024u + 3 * 128);
    EXPECT_TRUE(CheckAll({b}));
    // Reading the header afresh shows that the repaired head was stored and not just held in
    // memory.
    ReopenBLOB();
    EXPECT_EQ(mBLOB->GetDeletedHead(), 1u);
}

// --- segment sizes -------------------------------------------------------------------

TEST_F(BLOBFileTest, SegmentSizeWithoutRoomForDataIsRefused) {
    // The header takes 32 bytes, so 32 leaves no data and 33 leaves one byte, the smallest size
    // accepted.
    const struct {
        uint32_t size;
        int32_t code;
    } cases[] = {{0, 301}, {32, 301}, {33, 0}, {10240, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Creates a valid store first; the size word at offset 0 is then overwritten, so Open
        // meets the value from the disk.
        Make(64);
        uint8_t raw[4];
        KRN_StoreU32(raw, c.size, mBLOB->SwapBytes());
        mBLOB->SetPosition(0);
        mBLOB->Write(raw, sizeof raw);
        mBLOB->Close();
        mBLOB.reset();
        // The 1024 given here matches no case, so the size check below shows that the stored one
        // wins.
        KRN_BLOBFile f(mHost.get(), kBLOBID, 1024);
        EXPECT_EQ(CodeOf([&] { f.Open(); }), c.code);
        EXPECT_EQ(f.IsOpen(), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(f.GetSegmentSize(), c.size);
        }
        f.Close();
        TearDown();
        SetUp();
    }
    Make(64);
    // Another file ID, so the call cannot meet the store Make has just created. The bad size must
    // be refused before anything is created.
    KRN_BLOBFile bad(mHost.get(), KRN_EmbededFileID(9, 7, 3), 32);
    EXPECT_EQ(CodeOf([&] { bad.Create(); }), 307);
    EXPECT_FALSE(bad.Exists());
}

// --- disk files --------------------------------------------------------------------

TEST_F(BLOBFileTest, DiskFileIsStoredBehindAZeroDescriptorAndReplacesTheOldValue) {
    Make(128);
    const std::vector<uint8_t> bytes = Pattern(70000, 5);
    const std::string disk = Path("picture.bin");
    WriteDisk(disk, bytes);
    const uint32_t old = NewValue(Pattern(300, 6));
    const uint32_t v = mBLOB->WriteFromDiskFile(disk.c_str(), old);
    // The old value ended the file, so freeing it first would have given its blocks to the new
    // one. A different reference shows that the new value was stored while the old still existed.
    EXPECT_NE(v, old);
    std::vector<uint8_t> expected(kBLOBDiskFileDescriptorSize, 0);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(ReadValue(v), expected);
    // Only v is listed, so the count in the check holds only if the old value's blocks went to the
    // deleted list.
    EXPECT_TRUE(CheckAll({v}));

    // A missing disk file changes nothing.
    const uint64_t length = mBLOB->GetLength();
    EXPECT_NE(CodeOf([&] { mBLOB->WriteFromDiskFile(Path("missing.bin").c_str(), v); }), 0);
    // The old value is given up only once the new one is stored, so a failed import must leave it
    // readable.
    EXPECT_EQ(ReadValue(v), expected);
    EXPECT_EQ(mBLOB->GetLength(), length);
}

}  // namespace

// --- reads in stretches ------------------------------------------------------------

// A value's blocks that follow each other are read in stretches: values in
// one run of blocks longer than a stretch, two values whose blocks
// alternate, and one in reused blocks out of order give every range
// (around block boundaries and across stretches) as written, from dirty
// cached blocks and from the disk alike.
TEST_F(BLOBFileTest, RangesReadInStretchesAgreeAcrossRunsInterleavedAndReusedChains) {
    for (const uint32_t s : {128u, 1024u, 4096u}) {
        SCOPED_TRACE(s);
        Make(s);
        std::map<uint32_t, std::vector<uint8_t>> values;
        // A run longer than a stretch.
        const std::vector<uint8_t> big = Pattern(300 * 1024 + 17, 1);
        values[NewValue(big)] = big;
        // Two values written in turn, a block at a time: their blocks alternate.
        std::vector<uint8_t> x = Pattern(9 * D() + 5, 2), y = Pattern(7 * D(), 3);
        uint32_t fx = 0, fy = 0;
        // Position 0 with reference 0 creates each value; later rounds append a block to each in
        // turn. y ends after 7 blocks, and x goes on alone to its tenth.
        for (uint32_t at = 0; at < x.size() || at < y.size(); at += D()) {
            if (at < x.size())
                fx = mBLOB->WriteValue(x.data() + at, std::min<uint32_t>(D(), uint32_t(x.size()) - at),
                                       fx, at);
            if (at < y.size())
                fy = mBLOB->WriteValue(y.data() + at, std::min<uint32_t>(D(), uint32_t(y.size()) - at),
                                       fy, at);
        }
        values[fx] = x;
        values[fy] = y;
        // Blocks freed and taken again from the deleted list's head.
        const uint32_t gone = NewValue(Pattern(6 * D(), 4));
        const std::vector<uint8_t> tail = Pattern(2 * D(), 5);
        values[NewValue(tail)] = tail;
        // The tail value keeps the end of the file, so these six blocks stay in the list.
        mBLOB->DeleteValue(gone);
        // Nine blocks: six from the list and three new ones behind the tail value, so the chain
        // jumps in the middle.
        const std::vector<uint8_t> reused = Pattern(8 * D() + 3, 6);
        values[NewValue(reused)] = reused;
        for (const bool fromDisk : {false, true}) {
            if (fromDisk) {
                // Flushed first so that the blocks are on disk before the cache is emptied; the
                // second pass then has to fetch them.
                mBLOB->Flush();
                KRN_GetMainCache()->Reset();
            }
            for (const auto& [first, v] : values) {
                const auto n = uint32_t(v.size());
                // Data bytes in one stretch: for 128 it is 2048 blocks of 96, or 196608. Starts
                // just before and after this number cross from one stretch into the next.
                const uint32_t stretch = 256 * 1024 / S() * D();
                for (const uint32_t at : {0u, 1u, D() - 1, D(), D() + 1, n / 2, stretch - 1,
                                          stretch + 1, n - 1}) {
                    if (at >= n) continue;
                    for (const uint32_t want : {1u, D(), 3 * D() + 1, n}) {
                        // Clipped to the value's end, since a longer read would raise 38.
                        const uint32_t k = std::min(want, n - at);
                        std::vector<uint8_t> out(k);
                        mBLOB->ReadValue(out.data(), k, first, at);
                        ASSERT_TRUE(std::equal(out.begin(), out.end(), v.begin() + at))
                            << "value " << first << " at " << at << " for " << k;
                    }
                }
            }
        }
        std::vector<uint32_t> firsts;
        for (const auto& [first, v] : values) firsts.push_back(first);
        ASSERT_TRUE(CheckAll(firsts));
        mBLOB.reset();
        mHost.reset();
    }
}

// A damaged block in the middle of a run is found as it is when the
// blocks are read one by one: each header check refuses it with 301.
TEST_F(BLOBFileTest, ADamagedHeaderInsideARunRaises301) {
    // Each case changes a single field, so an error can be traced to the check of that field. 1000
    // exceeds the 96 data bytes, and block 100000 is far behind the 20 in the file.
    struct Damage {
        const char* what;
        std::function<void(KRN_BLOBBlockHeader&)> change;
    } damages[] = {
        {"index", [](KRN_BLOBBlockHeader& h) { h.mIndex += 1; }},
        {"first block", [](KRN_BLOBBlockHeader& h) { h.mFirstBlock += 1; }},
        {"byte count", [](KRN_BLOBBlockHeader& h) { h.mBytesInBlock = 1000; }},
        {"next past the file", [](KRN_BLOBBlockHeader& h) { h.mNextBlock = 100000; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Make(128);
        const uint32_t first = NewValue(Pattern(20 * 96, 1));  // blocks 1-20
        KRN_BLOBBlockHeader h = Header(7);
        d.change(h);
        PutHeader(7, h);
        // Without this the read could be served from cached blocks and would not exercise the
        // reading of a run from disk.
        mBLOB->Flush();
        KRN_GetMainCache()->Reset();
        std::vector<uint8_t> out(20 * 96);
        EXPECT_EQ(CodeOf([&] { mBLOB->ReadValue(out.data(), 20 * 96, first, 0); }), 301);
        // The bytes before the damaged block still read.
        EXPECT_EQ(CodeOf([&] { mBLOB->ReadValue(out.data(), 5 * 96, first, 0); }), 0);
        mBLOB.reset();
        mHost.reset();
    }
}
