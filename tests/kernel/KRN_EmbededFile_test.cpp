// Logical files: records by identifier, ciphered bytes through eviction,
// reopening and re-ciphering, length-prefixed strings, identifier changes,
// long reads past the cache.
#include "kernel/KRN_EmbededFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Encryption.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

using namespace datafile_test;

namespace {

// The key is the text's bytes without the terminating zero. One object works in one direction, so
// a test that writes and reads back builds two from the same key text, one with decipher false and
// one with true.
KRN_SmartPtr<KRN_Encryption> Cipher(const char* key, bool decipher) {
    KRN_SmartPtr<KRN_EncryptionKey> k(new KRN_EncryptionKey(key, uint32_t(std::strlen(key))));
    return KRN_MakeEncryption(kCipherBlowfish, k, decipher);
}

// Byte i is seed + i * 31 + (i >> 8), cut to 8 bits. The i >> 8 term makes each 256-byte run
// differ from the one before: with seed 3, byte 0 is 3 and byte 256 is 4. Without it every segment
// would hold the same bytes, and a swapped or repeated segment would go unnoticed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31 + (i >> 8));
    return v;
}

// Sizes the buffer from the length the stream reports, so a wrong length shows up as a mismatch
// too. An empty file is not read at all. The stream's position is moved, so callers set it again
// before their next positioned read or write.
std::vector<uint8_t> ReadAll(KRN_File& f) {
    std::vector<uint8_t> out(f.GetLength());
    f.SetPosition(0);
    if (!out.empty()) f.Read(out.data(), uint32_t(out.size()));
    return out;
}

// Holds one real data file on disk as host for the logical files. Streams borrow the host through
// a raw pointer, so a stream must not be used after Reopen or TearDown has replaced or destroyed
// it.
class KrnEmbededFile : public DataFileTest {
protected:
    // mOrder is read here, when the file is created, so changing it later has no effect until
    // SetUp runs again. The first argument of Create, 1024, is the segment size that the disk
    // offsets below rely on.
    void SetUp() override {
        DataFileTest::SetUp();
        mPath = Path("logical.dat");
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
    }
    void TearDown() override {
        mDataFile.reset();
        DataFileTest::TearDown();
    }
    // A new host object has to take its tables from disk again, so what a test sees afterwards was
    // really stored. Streams on the old host must be finished first, which is why the tests keep
    // them in inner blocks.
    void Reopen() {
        mDataFile->Close();
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Open();
    }

    // Byte order handed to Create: with 0 a string's count is stored low byte first, with 1 high
    // byte first.
    uint8_t mOrder = 0;
    std::string mPath;
    std::unique_ptr<KRN_DataFile> mDataFile;
};

// Opening an identifier that has no record is not an error: the stream stays closed with length 0,
// and only the read reports a failure, as code -39. Create adds the record, and a second Open then
// finds it.
TEST_F(KrnEmbededFile, OpenWithoutRecordStaysClosedUntilCreated) {
    KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(4, 3, 1));
    f.Open();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetLength(), 0u);
    EXPECT_FALSE(f.Exists());
    EXPECT_EQ(CodeOf([&] {
                  uint8_t b;
                  f.Read(&b, 1);
              }),
              -39);
    f.Create();
    EXPECT_TRUE(f.Exists());
    f.Open();
    EXPECT_TRUE(f.IsOpen());
    f.Close();
}

// 1500 bytes fill one 1024-byte segment and 476 bytes of a second. Blowfish works on 8-byte blocks
// and 1500 = 187 * 8 + 4, so the last cipher block straddles the end of the file and its padding
// must be stored without being counted in the length.
TEST_F(KrnEmbededFile, CipheredOddLengthSurvivesEvictionReopenAndReciphering) {
    const KRN_EmbededFileID id(8, 3, 2);
    const std::vector<uint8_t> data = Pattern(1500, 3);
    KRN_SmartPtr<KRN_Encryption> enc = Cipher("first", false), dec = Cipher("first", true);
    KRN_SmartPtr<KRN_Encryption> enc2 = Cipher("second", false), dec2 = Cipher("second", true);
    {
        KRN_FileStream f(mDataFile.get(), id);
        f.Create();
        // The flag names the direction: false sets the cipher used for writing, true the one for
        // reading. Every new stream on a ciphered file is given both again before it is opened.
        f.SetEncryption(enc, false);
        f.SetEncryption(dec, true);
        f.Open();
        f.Write(data.data(), uint32_t(data.size()));
        KRN_GetMainCache()->Reset();              // written in whole units, then gone
        EXPECT_EQ(f.GetRecord().mLength, 1500u);  // never the padded 2048
        EXPECT_EQ(ReadAll(f), data);
        f.Close();
    }
    Reopen();
    {
        KRN_FileStream f(mDataFile.get(), id);
        f.SetEncryption(enc, false);
        f.SetEncryption(dec, true);
        f.Open();
        EXPECT_EQ(f.GetLength(), 1500u);
        EXPECT_EQ(ReadAll(f), data);
        f.ChangeEncryption(dec2, enc2, dec2);  // not its cipher: nothing happens
        EXPECT_EQ(ReadAll(f), data);
        // The first argument must match the cipher in use; the other two become the new writing
        // and reading ciphers. The stored bytes are converted, so the same stream still reads the
        // same plain data at the same length.
        f.ChangeEncryption(dec, enc2, dec2);
        EXPECT_EQ(f.GetLength(), 1500u);
        EXPECT_EQ(ReadAll(f), data);
        f.Close();
    }
    Reopen();
    {
        KRN_FileStream f(mDataFile.get(), id);
        f.SetEncryption(enc2, false);
        f.SetEncryption(dec2, true);
        f.Open();
        EXPECT_EQ(ReadAll(f), data);
        f.ChangeEncryption(dec2, nullptr, nullptr);
        EXPECT_EQ(ReadAll(f), data);
        // The chain has to be looked up while the host is open. The record gives the first
        // segment, and that segment's entry gives the next one, which holds bytes 1024 to 1499.
        const uint32_t first = f.GetRecord().mFirstSegment;
        const uint32_t second = mDataFile->GetSegmentEntry(first);
        f.Close();
        mDataFile->Close();
        // Plain again: the disk holds the bytes themselves, the last cipher
        // block across 1500 included.
        const std::vector<uint8_t> disk = ReadDisk(mPath);
        // Segments are numbered from 1 and follow a leading 1024 bytes, so segment 1 starts at
        // offset 1024 and segment 3 at 3072. The two segments need not be neighbours, hence two
        // separate offsets.
        const size_t a = 1024 + size_t(first - 1) * 1024, b = 1024 + size_t(second - 1) * 1024;
        EXPECT_TRUE(
            std::equal(data.begin(), data.begin() + 1024, disk.begin() + std::ptrdiff_t(a)));
        EXPECT_TRUE(std::equal(data.begin() + 1024, data.end(), disk.begin() + std::ptrdiff_t(b)));
        mDataFile->Open();
    }
}

// The cut at 2004 = 250 * 8 + 4 falls inside a cipher block, and the whole unit up to 2048 is
// stored. Growing again must turn the leftovers after 2004 into zeros instead of bringing the old
// pattern back.
TEST_F(KrnEmbededFile, CipheredGrowthAfterAShrinkInsideAUnitShowsZeros) {
    KRN_SmartPtr<KRN_Encryption> enc = Cipher("k", false), dec = Cipher("k", true);
    // Shrunk while ciphered, or shrunk plain and then ciphered: either way
    // the old bytes after the new end share the last unit with live ones.
    for (bool cipherFirst : {true, false}) {
        KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(cipherFirst ? 1 : 2, 3, 0));
        f.Create();
        if (cipherFirst) {
            f.SetEncryption(enc, false);
            f.SetEncryption(dec, true);
        }
        f.Open();
        const std::vector<uint8_t> data = Pattern(3000, 5);
        f.Write(data.data(), 3000);
        // Puts all 3000 bytes on disk before the cut, so there really are old bytes behind the new
        // end.
        f.Flush();
        f.SetLength(2004);
        if (!cipherFirst) f.ChangeEncryption(nullptr, enc, dec);
        // With the cache emptied, the next write has to work from what the disk holds, stale
        // remains included.
        KRN_GetMainCache()->Reset();
        // Starts 1384 bytes past the end, so the write itself has to fill the gap from 2004 to
        // 3388.
        f.SetPosition(3388);
        f.Write("tail", 4);
        std::vector<uint8_t> want(data.begin(), data.begin() + 2004);
        want.resize(3388, 0);
        want.insert(want.end(), {'t', 'a', 'i', 'l'});
        EXPECT_EQ(ReadAll(f), want) << cipherFirst;
        f.Close();
    }
}

// A plain file keeps its position, 1, while a ciphered one ends up at the new length, 2500. Code
// that grows a ciphered file must therefore set the position again before it reads or writes on.
TEST_F(KrnEmbededFile, GrowingByLengthWritesZerosAndMovesThePositionOnlyWhenCiphered) {
    KRN_SmartPtr<KRN_Encryption> enc = Cipher("k", false), dec = Cipher("k", true);
    for (bool ciphered : {false, true}) {
        KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(ciphered ? 2 : 1, 3, 0));
        f.Create();
        if (ciphered) {
            f.SetEncryption(enc, false);
            f.SetEncryption(dec, true);
        }
        f.Open();
        f.Write("abc", 3);
        f.SetPosition(1);
        f.SetLength(2500);
        EXPECT_EQ(f.GetPosition(), ciphered ? 2500u : 1u);
        KRN_GetMainCache()->Reset();
        std::vector<uint8_t> want(2500, 0);
        want[0] = 'a', want[1] = 'b', want[2] = 'c';
        EXPECT_EQ(ReadAll(f), want) << ciphered;
        f.SetLength(2);  // shortening keeps what lies below the new end
        EXPECT_EQ(ReadAll(f), std::vector<uint8_t>({'a', 'b'}));
        f.Close();
    }
}

// Closing the stream leaves its blocks in the cache; closing the host is what has to write them.
// The FlushAll after it would find blocks without an open host if any had been left behind.
TEST_F(KrnEmbededFile, LastCloseOfTheHostWritesPendingBlocks) {
    const std::vector<uint8_t> data = Pattern(5000, 1);
    {
        KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
        f.Create();
        f.Open();
        f.Write(data.data(), uint32_t(data.size()));
        f.Close();  // not write-through: the bytes wait in the cache
        mDataFile->Close();
        KRN_GetMainCache()->FlushAll();  // nothing left to write, nothing fails
        mDataFile->Open();
    }
    KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
    f.Open();
    EXPECT_EQ(ReadAll(f), data);
    f.Close();
}

// The 3000 bytes are still unwritten when the file is cut to 1200, so one cached block lies across
// the new end. Emptying the cache then has to write just the part below 1200, and must not bring
// the recorded length back up.
TEST_F(KrnEmbededFile, ShorteningWithADirtyBlockAcrossTheEndNeverWritesPastIt) {
    KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
    f.Create();
    f.Open();
    const std::vector<uint8_t> data = Pattern(3000, 9);
    f.Write(data.data(), 3000);
    f.SetLength(1200);
    KRN_GetMainCache()->Reset();
    EXPECT_EQ(f.GetRecord().mLength, 1200u);
    EXPECT_EQ(ReadAll(f), std::vector<uint8_t>(data.begin(), data.begin() + 1200));
    KRN_String report;
    EXPECT_TRUE(mDataFile->CheckChains(&report)) << report.CStr();
    f.Close();
}

TEST_F(KrnEmbededFile, StringsRoundTripInBothOrdersAndOversizedCountsAreRefused) {
    for (uint8_t order : {uint8_t(0), uint8_t(1)}) {
        mOrder = order;
        // The byte order is fixed when the file is created, so each round throws the host away and
        // makes a new one after mOrder is set.
        TearDown();
        SetUp();
        KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(1, 2, 0));
        f.Create();
        f.Open();
        // The result is the number of bytes stored: a 4-byte count plus the characters, without a
        // terminator. That makes 4 + 5 = 9 here and 4 for the empty string.
        EXPECT_EQ(f.WriteString("hello"), 9u);
        EXPECT_EQ(f.WriteString(""), 4u);
        f.SetPosition(0);
        uint8_t count[4];
        f.Read(count, 4);
        const uint8_t want[4] = {0, 0, 0, 5};
        const uint8_t wantLittle[4] = {5, 0, 0, 0};
        EXPECT_EQ(std::memcmp(count, order ? want : wantLittle, 4), 0);
        f.SetPosition(0);
        KRN_String s;
        EXPECT_EQ(f.ReadString(s), 9u);
        EXPECT_STREQ(s.CStr(), "hello");
        EXPECT_EQ(f.ReadString(s), 4u);
        EXPECT_EQ(s.GetLength(), 0u);
        // A count larger than what follows: 307, the position stays.
        f.SetPosition(0);
        // Too large in either order: 65535 low byte first, 4294901760 high byte first, while 9
        // bytes follow the count in this 13-byte file.
        const uint8_t huge[4] = {0xFF, 0xFF, 0, 0};
        f.Write(huge, 4);
        f.SetPosition(0);
        EXPECT_EQ(CodeOf([&] { f.ReadString(s); }), 307);
        EXPECT_EQ(f.GetPosition(), 0u);
        f.Close();
    }
}

// A refused change returns false and leaves the stream's identifier as it was, both for another
// file's identifier and for the files table's own. After a successful one the old identifier has
// no record and the new one leads to the same bytes. A stream without a record also gets false,
// not an error.
TEST_F(KrnEmbededFile, ChangeIdRefusesTakenIdentifiersAndKeepsTheBytes) {
    KRN_FileStream a(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
    KRN_FileStream b(mDataFile.get(), KRN_EmbededFileID(2, 3, 0));
    a.Create();
    b.Create();
    a.Open();
    a.Write("xyz", 3);
    a.Flush();
    EXPECT_FALSE(a.ChangeID(b.GetID()));
    EXPECT_FALSE(a.ChangeID(kFilesTableID));
    EXPECT_EQ(a.GetID(), KRN_EmbededFileID(1, 3, 0));
    EXPECT_TRUE(a.ChangeID(KRN_EmbededFileID(3, 3, 0)));
    a.Close();
    KRN_FileStream old(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
    EXPECT_FALSE(old.Exists());
    KRN_FileStream moved(mDataFile.get(), KRN_EmbededFileID(3, 3, 0));
    moved.Open();
    EXPECT_EQ(ReadAll(moved), std::vector<uint8_t>({'x', 'y', 'z'}));
    moved.Close();
    KRN_FileStream missing(mDataFile.get(), KRN_EmbededFileID(99, 3, 0));
    EXPECT_FALSE(missing.ChangeID(KRN_EmbededFileID(100, 3, 0)));
}

// The same stream object is used throughout, so Delete must clear what the stream remembers: index
// -1 and an empty record. A remembered record would make the second Create or Open show the old
// length.
TEST_F(KrnEmbededFile, DeletedFileForgetsItsRecordAndCanBeMadeAgain) {
    KRN_FileStream f(mDataFile.get(), KRN_EmbededFileID(5, 3, 0));
    f.Create();
    f.Open();
    f.Write("data", 4);
    f.Close();
    f.Delete();
    EXPECT_FALSE(f.Exists());
    EXPECT_EQ(f.GetRecordIndex(), -1);
    EXPECT_TRUE(f.GetRecord().IsEmpty());
    f.Create();
    f.Open();
    EXPECT_EQ(f.GetLength(), 0u);
    f.Close();
    KRN_String report;
    EXPECT_TRUE(mDataFile->CheckChains(&report)) << report.CStr();
}

// A damaged files table can rename a file's record (a flipped sub-number):
// opening the file then finds no record and leaves it closed. Every way of
// writing it must fail at once with the data-file code (301), never be taken
// into the cache and fail later with an assertion (307) at a flush; the
// renamed record keeps its bytes.
TEST_F(KrnEmbededFile, WritesToAFileWhoseRecordWentMissingFailAtOnceAsDamage) {
    const KRN_EmbededFileID id(30, 47, 1), renamed(30, 47, 4);
    const std::vector<uint8_t> before = Pattern(5000, 77), patch = Pattern(1500, 9);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything: the stream and
        // the bytes come in as arguments, and the ciphered case builds its own cipher.
        void (*write)(KRN_FileStream& f, const std::vector<uint8_t>& bytes);
    };
    const Case cases[] = {
        {"a write through the cache",
         [](KRN_FileStream& f, const std::vector<uint8_t>& b) {
             // The write covers 4000 to 5499 and so crosses the old end at 5000, touching both
             // bytes the file once had and new ones.
             f.SetPosition(4000);
             f.Write(b.data(), uint32_t(b.size()));
         }},
        {"a chain write, as a cached block's flush makes",
         [](KRN_FileStream& f, const std::vector<uint8_t>& b) {
             f.WriteAt(b.data(), 4000, uint32_t(b.size()));
         }},
        {"a growth", [](KRN_FileStream& f, const std::vector<uint8_t>&) { f.SetLength(6000); }},
        {"a ciphered growth",
         [](KRN_FileStream& f, const std::vector<uint8_t>&) {
             f.SetEncryption(Cipher("k", false), false);
             f.SetLength(6000);
         }},
    };
    {
        KRN_FileStream f(mDataFile.get(), id);
        f.Create();
        f.Open();
        f.Write(before.data(), uint32_t(before.size()));
        f.Close();
        f.Flush();
        // Stands in for the damage: the bytes stay in their chain, but the record now answers to
        // another identifier.
        ASSERT_TRUE(f.ChangeID(renamed));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        KRN_FileStream f(mDataFile.get(), id);
        f.Open();
        ASSERT_FALSE(f.IsOpen());
        EXPECT_EQ(CodeOf([&] { c.write(f, patch); }), 301);
        // Code 0 means nothing was thrown. A refused write that had still left a block in the
        // cache would fail here.
        EXPECT_EQ(CodeOf([&] { f.Flush(); }), 0);
        EXPECT_FALSE(f.Exists());
        KRN_FileStream kept(mDataFile.get(), renamed);
        kept.Open();
        EXPECT_TRUE(ReadAll(kept) == before);
        kept.Close();
        KRN_String report;
        EXPECT_TRUE(mDataFile->CheckChains(&report)) << report.CStr();
    }
}

// A database whose index file is read-only hands out a writable one.
class TwoFileBase : public KRN_FileSetOnlyDataBase {
public:
    KRN_DataFile* mReadOnly = nullptr;
    KRN_DataFile* mWritable = nullptr;
    // Gives the second file just when writing is asked for and the first is read-only; otherwise
    // the first. Neither pointer is owned.
    KRN_DataFile* GetIndexFile(bool forWriting) override {
        return forWriting && mReadOnly->IsReadOnly() ? mWritable : mReadOnly;
    }
};

TEST_F(KrnEmbededFile, MoveToWritableIndexFileTakesTheDatabasesWritableFile) {
    const std::string roPath = Path("index.dat");
    {
        KRN_DataFile df(roPath.c_str());
        df.Create(1024, 1, 0);
    }
    fs::permissions(roPath,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    TwoFileBase base;
    // The host needs the database's address and the database needs the host's, so the base is
    // built first and its pointers are filled in afterwards, before the stream asks for a writable
    // file.
    KRN_DataFile ro(roPath.c_str(), &base);
    ro.Open();
    base.mReadOnly = &ro;
    base.mWritable = mDataFile.get();
    KRN_FileStream f(&ro, KRN_EmbededFileID(1, 6, 1));
    // The stream asks its host's database for an index file to write to and switches to it, so the
    // Create that follows puts the record into mDataFile.
    f.MoveToWritableIndexFile();
    EXPECT_EQ(f.GetHost(), mDataFile.get());
    f.Create();
    EXPECT_TRUE(f.Exists());
    // Without a database there is nowhere to go.
    KRN_DataFile lone(roPath.c_str());
    lone.Open();
    KRN_FileStream g(&lone, KRN_EmbededFileID(2, 6, 1));
    EXPECT_EQ(CodeOf([&] { g.MoveToWritableIndexFile(); }), 308);
    lone.Close();
    ro.Close();
}

}  // namespace

// One Write larger than the main cache evicts blocks of that same write
// before it returns; what they carry must count as written (recorded length,
// no zero fill over it), read back at once, after small writes that follow,
// and after a reopen. Checked against a byte model, plain and ciphered.
TEST_F(KrnEmbededFile, WritesLargerThanTheCacheMatchTheModelPlainAndCiphered) {
    KRN_SmartPtr<KRN_Encryption> enc = Cipher("k", false), dec = Cipher("k", true);
    struct Step {
        uint64_t at;
        uint32_t size;
    };
    // The first write starts at 102400 in an empty file and ends at 198992; the second starts
    // beyond that, at 1048576, so both leave gaps that must read as zeros. Later steps write into
    // those gaps, over older data, and across the end: 3048000 + 3333 passes the old length
    // 3048576 by 2757 bytes.
    const Step steps[] = {{102400, 96592}, {1048576, 2000000}, {300, 17}, {5000, 250000},
                          {3048000, 3333},  {204800, 1},       {2, 130000}};
    for (bool ciphered : {false, true}) {
        SCOPED_TRACE(ciphered ? "ciphered" : "plain");
        const KRN_EmbededFileID id(ciphered ? 2 : 1, 3, 0);
        std::vector<uint8_t> model;
        auto open = [&](KRN_FileStream& f) {
            if (ciphered) {
                f.SetEncryption(enc, false);
                f.SetEncryption(dec, true);
            }
            f.Open();
        };
        {
            KRN_FileStream f(mDataFile.get(), id);
            f.Create();
            open(f);
            uint8_t seed = 1;
            for (const Step& s : steps) {
                const std::vector<uint8_t> data = Pattern(s.size, seed++);
                f.SetPosition(s.at);
                f.Write(data.data(), s.size);
                // The model grows as the file should, with zeros in any gap, and does not shrink
                // when a write lies inside it.
                if (model.size() < s.at + s.size) model.resize(s.at + s.size, 0);
                std::copy(data.begin(), data.end(), model.begin() + std::ptrdiff_t(s.at));
                ASSERT_EQ(f.GetLength(), model.size());
                ASSERT_TRUE(ReadAll(f) == model) << "after the write at " << s.at;
            }
            f.Close();
        }
        Reopen();
        KRN_FileStream f(mDataFile.get(), id);
        open(f);
        EXPECT_EQ(f.GetLength(), model.size());
        EXPECT_TRUE(ReadAll(f) == model);
        f.Close();
    }
}

namespace {

// Long reads may come straight from the chain, past the cache: against a
// byte model, through writes that stay dirty in the cache, flushes, cache
// resets, cuts and a second file whose growth interleaves the chains, every
// read of any length gives the model's bytes, and one that found no block
// of the file in the cache leaves none there.
TEST_F(KrnEmbededFile, LongReadsPastTheCacheAgreeWithTheModelAroundDirtyBlocks) {
    KRN_FileStream a(mDataFile.get(), KRN_EmbededFileID(4, 3, 1));
    KRN_FileStream b(mDataFile.get(), KRN_EmbededFileID(5, 3, 1));
    for (KRN_FileStream* f : {&a, &b}) {
        f->Create();
        f->Open();
    }
    std::vector<uint8_t> model;
    // A fixed seed and a plain remainder instead of a library distribution give the same steps on
    // every run, so a failing step number can be reproduced.
    std::mt19937 rng(20261228);
    auto pick = [&](uint32_t n) { return n == 0 ? 0u : uint32_t(rng() % n); };
    uint8_t seed = 0;
    uint32_t pastCache = 0;
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = pick(10);
        const auto size = uint32_t(model.size());
        // An empty file forces a write, because the reads below need at least one byte to pick
        // from. Otherwise the ten values give three parts writes, four reads, one flush, one reset
        // and one possible cut.
        if (op <= 2 || model.empty()) {
            // A write inside or at the end, long or short, left in the cache.
            const uint32_t at = pick(size + 1);
            const std::vector<uint8_t> v = Pattern(1 + pick(pick(2) ? 12000 : 300), ++seed);
            a.SetPosition(at);
            a.Write(v.data(), uint32_t(v.size()));
            if (at + v.size() > model.size()) model.resize(at + v.size());
            std::copy(v.begin(), v.end(), model.begin() + at);
            // The other file grows too, so that the chains interleave.
            const std::vector<uint8_t> w = Pattern(1 + pick(3000), seed);
            b.SetPosition(b.GetLength());
            b.Write(w.data(), uint32_t(w.size()));
        } else if (op <= 6) {
            const uint32_t at = pick(size);
            // The length is at least 1 and at most size - at, so no read runs past the end: with
            // size 100 and at 99, n is 1.
            const uint32_t n = 1 + pick(std::min<uint32_t>(size - at, pick(2) ? 20000 : 5000));
            // Has to be taken before the read, since a read may itself put blocks into the cache.
            const bool uncached = a.GetBlockCount() == 0;
            std::vector<uint8_t> out(n);
            a.SetPosition(at);
            a.Read(out.data(), n);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + at)) << at << " " << n;
            ASSERT_EQ(a.GetPosition(), at + n);
            if (uncached && n >= 4 * kCacheUnit) {
                EXPECT_EQ(a.GetBlockCount(), 0u) << "a long read with nothing cached";
                ++pastCache;
            }
        } else if (op == 7) {
            a.Flush();
        } else if (op == 8) {
            KRN_GetMainCache()->Reset();
        } else if (pick(4) == 0) {
            // From 0 to the current size, so this step cuts or changes nothing but does not grow.
            // A cut to 0 makes the next step a write.
            const uint32_t n = pick(size + 1);
            a.SetLength(n);
            model.resize(n);
        }
    }
    // Makes sure the direct path was really exercised: with 20 or fewer such reads the check on
    // the block count would prove little.
    EXPECT_GT(pastCache, 20u);
    // Unwritten blocks go to disk first, so the last comparison covers the stored file as a whole.
    KRN_GetMainCache()->Reset();
    EXPECT_EQ(ReadAll(a), model);
}

}  // namespace
