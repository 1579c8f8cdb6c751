// Physical data file and files table: the allocator against a byte model, the
// on-disk images, map growth, removal, opening checks and the repair after an
// unclean close.
#include "kernel/KRN_DataFile.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Encryption.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileStops.h"

using namespace datafile_test;

namespace {

// This is also the smallest segment size the geometry allows. The header takes 1024 bytes too, so
// segment n starts at byte 1024 * n in these files, and one map segment holds 256 entries of four
// bytes.
constexpr uint32_t kSeg = 1024;

// Both directions are built from the same key bytes, so what one cipher writes the other reads
// back. The 9 is the length of the key text without its terminating zero.
KRN_SmartPtr<KRN_Encryption> MakeCipher(bool decipher) {
    KRN_SmartPtr<KRN_EncryptionKey> key(new KRN_EncryptionKey("model key", 9));
    return KRN_MakeEncryption(kCipherBlowfish, key, decipher);
}

// Leaves the file position at the end. The read is skipped for an empty file because data() of an
// empty vector may be null.
std::vector<uint8_t> ReadAll(KRN_File& f) {
    std::vector<uint8_t> out(f.GetLength());
    f.SetPosition(0);
    if (!out.empty()) f.Read(out.data(), uint32_t(out.size()));
    return out;
}

// pos may lie past the end of the file. The tests use that to make gaps, which must then read as
// zeros.
void WriteAt(KRN_File& f, uint64_t pos, const std::vector<uint8_t>& bytes) {
    f.SetPosition(pos);
    f.Write(bytes.data(), uint32_t(bytes.size()));
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. The do/while makes it one statement, and the underscore keeps the name apart from a test's
// own report variable. It fails without ending the test.
#define EXPECT_CHAINS(df)                                          \
    do {                                                           \
        KRN_String report_;                                        \
        EXPECT_TRUE((df).CheckChains(&report_)) << report_.CStr(); \
    } while (0)

class KrnDataFile : public DataFileTest {};

// --- the allocator against a model -------------------------------------------

struct ModelFile {
    // Its GetValue() is the key in the map of files, so a change of id means a new map entry as
    // well.
    KRN_EmbededFileID id;
    // The plain bytes the file must read back, whether or not they are ciphered on disk.
    std::vector<uint8_t> bytes;
    bool ciphered = false;
    // Stays open from creation to the end of the run. Being held by pointer, the stream keeps its
    // address when the ModelFile moves to another key.
    std::unique_ptr<KRN_FileStream> file;
};

// The parameter is the byte order handed to Create.
class KrnDataFileModel : public DataFileTest, public ::testing::WithParamInterface<uint8_t> {};

// Each step does one random operation on a real embedded file and on a plain vector, then checks
// the chains of the whole data file. The contents are compared on read steps, at the end of the
// run, and once more after a reopen with new caches.
TEST_P(KrnDataFileModel, RandomOperationsKeepChainsAndBytes) {
    const std::string path = Path("model.dat");
    const uint8_t order = GetParam();
    KRN_SmartPtr<KRN_Encryption> enc = MakeCipher(false);
    KRN_SmartPtr<KRN_Encryption> dec = MakeCipher(true);
    // A fixed seed for each byte order makes a failing step come back in the next run.
    std::mt19937 rng(1234 + order);
    // Gives 0 to n - 1. n must not be 0, since it is the divisor.
    auto below = [&rng](uint32_t n) { return uint32_t(rng() % n); };

    // Ordered by id, so the file that pick() chooses depends only on the seed.
    std::map<uint64_t, ModelFile> files;
    // Only counts up, so an id is not used again after its file is deleted or renamed.
    uint32_t nextOwner = 100;
    // The negative kinds are removed when a file is opened after an unclean close. This run closes
    // properly, so they must survive like the others.
    const int16_t kinds[] = {3, 5, 6, 10, -2, -3};
    // These two flags show at the end that the run was long enough to reach map growth and a move
    // of the files table. Without them the test could pass and never touch either.
    bool grewMap = false;
    bool tableMoved = false;
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, order);
        df.Open();
        ASSERT_EQ(df.SwapBytes(), order == 1);
        // Returns a pointer into a map node. It stays good while other files are added or removed,
        // but not once this file's own entry is erased.
        auto pick = [&]() -> ModelFile* {
            if (files.empty()) return nullptr;
            auto it = files.begin();
            std::advance(it, below(uint32_t(files.size())));
            return &it->second;
        };
        auto randomBytes = [&](uint32_t n) {
            std::vector<uint8_t> b(n);
            for (auto& x : b) x = uint8_t(rng());
            return b;
        };
        for (int step = 0; step < 1500; ++step) {
            // Out of 100: 22 create, 33 write, 12 set length, 7 delete, 6 change id, 5 change
            // encryption, 2 compact and 13 read. At 320 files the create share falls through to
            // write.
            const uint32_t op = below(100);
            std::string what;
            if (op < 22 && files.size() < 320) {
                what = "create";
                KRN_EmbededFileID id(nextOwner++, kinds[below(6)], uint16_t(below(4)));
                ModelFile m;
                m.id = id;
                m.file = std::make_unique<KRN_FileStream>(&df, id);
                m.file->Create();
                m.file->Open();
                ASSERT_TRUE(m.file->IsOpen());
                files.emplace(id.GetValue(), std::move(m));
            } else if (ModelFile* m = pick(); m == nullptr) {
                // No file exists yet, so there is nothing to work on and nothing has changed that
                // would need a check.
                continue;
            } else if (op < 55) {
                what = "write";
                const uint32_t size = uint32_t(m->bytes.size());
                // The start can lie up to 2999 bytes past the end, which makes the file fill a
                // gap.
                const uint64_t pos = below(size + 3000);
                std::vector<uint8_t> data = randomBytes(1 + below(4000));
                WriteAt(*m->file, pos, data);
                // The gap is zero in the model, and the real file must show the same. A write that
                // ends inside the file leaves its length alone.
                if (m->bytes.size() < pos + data.size()) m->bytes.resize(pos + data.size(), 0);
                std::copy(data.begin(), data.end(), m->bytes.begin() + std::ptrdiff_t(pos));
            } else if (op < 67) {
                what = "set length";
                // From 0 to almost twice the present size plus 2000, so the same step both cuts
                // and extends files.
                const uint32_t n = below(uint32_t(m->bytes.size()) * 2 + 2000);
                m->file->SetLength(n);
                m->bytes.resize(n, 0);
            } else if (op < 74) {
                what = "delete";
                m->file->Delete();
                // Destroys the stream along with the entry. m must not be used after this.
                files.erase(m->id.GetValue());
            } else if (op < 80) {
                what = "change id";
                ModelFile* other = pick();
                if (other != m && below(4) == 0) {
                    // An id that another file holds must be refused, and m goes on under its old
                    // id.
                    EXPECT_FALSE(m->file->ChangeID(other->id));
                } else {
                    KRN_EmbededFileID id(nextOwner++, m->id.GetKind(), m->id.GetSubNumber());
                    ASSERT_TRUE(m->file->ChangeID(id));
                    // The entry is moved out before its node is erased, because m points into that
                    // node. The same open stream then carries on under the new key, so later steps
                    // also test that a renamed stream still finds its record.
                    ModelFile moved = std::move(*m);
                    files.erase(moved.id.GetValue());
                    moved.id = id;
                    files.emplace(id.GetValue(), std::move(moved));
                }
            } else if (op < 85) {
                what = "change encryption";
                // The first argument is the cipher that reads the present bytes, null for a plain
                // file. The other two are the pair used from now on, both null when the file
                // becomes plain again.
                if (m->ciphered)
                    m->file->ChangeEncryption(dec, nullptr, nullptr);
                else
                    m->file->ChangeEncryption(nullptr, enc, dec);
                m->ciphered = !m->ciphered;
            } else if (op < 87) {
                what = "compact";
                // Dirty blocks stay cached: they must land in the moved segments.
                df.Compact();
            } else {
                what = "read";
                EXPECT_EQ(ReadAll(*m->file), m->bytes) << "step " << step;
            }
            // Happens once the 256 entries of the first map segment are used up.
            if (df.GetHeader().mMapSegments > 1) grewMap = true;
            // The map grows into the segments right behind it, and in a new file the table lies
            // there, so it has to give way.
            if (df.GetHeader().mFilesTableSegment != kNewFileFilesTableSegment) tableMoved = true;
            KRN_String report;
            // Checked after every step and fatal, so the report names the operation that did the
            // damage and not a later one that met it.
            ASSERT_TRUE(df.CheckChains(&report))
                << "step " << step << " " << what << ": " << report.CStr();
        }
        for (auto& [k, m] : files) {
            EXPECT_EQ(ReadAll(*m.file), m.bytes);
            m.file->Flush();
            m.file->Close();
        }
        // The streams refer to df, so they go before it is closed.
        for (auto& [k, m] : files) m.file.reset();
        df.Close();
    }
    EXPECT_TRUE(grewMap);
    EXPECT_TRUE(tableMoved);

    // With new caches the second pass has to take its bytes from the disk and not from blocks left
    // by the first.
    KRN_FreeCaches();
    KRN_InitCaches(kMinMainCacheSize);
    KRN_DataFile df(path.c_str());
    df.Open();
    EXPECT_FALSE(df.WasLeftOpen());
    EXPECT_CHAINS(df);
    // The extra one is the files table, which counts itself as a file.
    EXPECT_EQ(df.GetHeader().mFileCount, files.size() + 1);
    for (auto& [k, m] : files) {
        KRN_FileStream f(&df, m.id);
        // The table record does not supply the ciphers, so they are set again before the open. The
        // flag tells the deciphering object from the enciphering one, as in MakeCipher.
        if (m.ciphered) {
            f.SetEncryption(enc, false);
            f.SetEncryption(dec, true);
        }
        f.Open();
        ASSERT_TRUE(f.Exists());
        EXPECT_EQ(ReadAll(f), m.bytes) << "owner " << m.id.GetOwner();
        f.Close();
    }
    df.Close();
}

// Names the two runs after the order they write, so a failure shows at once which one broke.
INSTANTIATE_TEST_SUITE_P(ByteOrders, KrnDataFileModel, ::testing::Values(uint8_t(0), uint8_t(1)),
                         [](const auto& info) { return info.param == 0 ? "Little" : "Big"; });

// --- images ----------------------------------------------------------------------

TEST_F(KrnDataFile, NewLittleEndianFileImage) {
    const std::string path = Path("new.dat");
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 3, 0);
    }
    const std::vector<uint8_t> b = ReadDisk(path);
    // Header, one map segment and one table segment of 1024 bytes each.
    ASSERT_EQ(b.size(), 3072u);
    EXPECT_EQ(b[1], 2);  // byte order 0 asks for little-endian
    // Schema 1 in the high half and format 400 (0x190) in the low half.
    EXPECT_EQ(LE32(b, 4), 0x00010190u);
    EXPECT_EQ(LE32(b, 8), 1024u);
    // The storage mode, taken from the second argument of Create.
    EXPECT_EQ(LE32(b, 24), 3u);
    EXPECT_EQ(LE32(b, 36), 0u);  // closed
    // The entry of segment s lies at 1020 + 4 * s, so this is segment 1. A map segment is marked
    // by its own number.
    EXPECT_EQ(LE32(b, 1024), 1u);
    // Segment 2, the files table, is a chain of one segment and holds the end mark.
    EXPECT_EQ(LE32(b, 1028), 0xFFFFFFFFu);
    const std::vector<uint8_t> record0(b.begin() + 2048, b.begin() + 2072);
    // Record 0 describes the table itself: first segment 2, one segment, length 24 in eight bytes,
    // owner 0, kind 1, sub-number 0.
    const std::vector<uint8_t> want = {2, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 1,  0, 0, 0};
    EXPECT_EQ(record0, want);
}

TEST_F(KrnDataFile, BigEndianHeaderImage) {
    const std::string path = Path("big.dat");
    {
        KRN_DataFile df(path.c_str());
        // An order of 7 is stored as given and the file is written big-endian.
        df.Create(kSeg, 1, 7);
        df.Open();
        // Eight different bytes, so that a word written in the wrong order or place shows in the
        // image.
        df.GetHeader().mKeyCheck[0] = 0x01020304;
        df.GetHeader().mKeyCheck[1] = 0x05060708;
        df.WriteHeader();
        df.Close();
    }
    const std::vector<uint8_t> b = ReadDisk(path);
    const std::vector<uint8_t> want = {
        0,    7,    0x00, 0x20,                                      // reserved, order, origin tag
        0x00, 0x01, 0x01, 0x90,                                      // schema 1, format 400
        0x00, 0x00, 0x04, 0x00,                                      // segment size
        0,    0,    0,    1,    0,    0,    0,    1,    0, 0, 0, 2,  // map segments, files, table
        0,    0,    0,    1,                                         // storage mode
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,              // two reversed words
        0,    0,    0,    0,    0,    0,    0,    0};                // open flag, structure
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), want);
    // The map and record 0 are big-endian too.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1024, b.begin() + 1032),
              (std::vector<uint8_t>{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Reading the file again shows that the swap is undone on the way in, not just applied on the
    // way out.
    KRN_DataFile df(path.c_str());
    df.Open();
    EXPECT_EQ(df.GetHeader().mKeyCheck[1], 0x05060708u);
    EXPECT_EQ(df.GetHeader().GetFormatVersion(), 400);
    df.Close();
}

TEST(KrnFilesTableRecord, ImagesInBothOrdersAndTheOldForm) {
    // In order: first segment, segment count, length, then the id made of owner, kind and
    // sub-number. All values differ, so swapped fields would be noticed.
    const KRN_FilesTableRecord r{5, 1, 100, KRN_EmbededFileID(7, 3, 2)};
    uint8_t big[24];
    KRN_EncodeFilesTableRecord(r, true, big);
    // The length is a 64-bit number. Big-endian puts its zero high half first, so the 100 is the
    // last byte of the second row's first group; little-endian starts with the 100.
    const std::vector<uint8_t> wantBig = {0, 0, 0, 5,   0, 0, 0, 1, 0, 0, 0, 0,
                                          0, 0, 0, 100, 0, 0, 0, 7, 0, 3, 0, 2};
    EXPECT_EQ(std::vector<uint8_t>(big, big + 24), wantBig);
    uint8_t little[24];
    KRN_EncodeFilesTableRecord(r, false, little);
    const std::vector<uint8_t> wantLittle = {5, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0,
                                             0, 0, 0, 0, 7, 0, 0, 0, 3,   0, 2, 0};
    EXPECT_EQ(std::vector<uint8_t>(little, little + 24), wantLittle);
    for (bool swap : {false, true}) {
        uint8_t b[24];
        KRN_EncodeFilesTableRecord(r, swap, b);
        const KRN_FilesTableRecord back = KRN_DecodeFilesTableRecord(b, swap);
        EXPECT_EQ(back.mID, r.mID);
        EXPECT_EQ(back.mLength, 100u);
        // The old record is four bytes shorter because its length has only 32 bits. The other
        // fields keep their order.
        uint8_t old[20];
        KRN_EncodeOldFilesTableRecord(r, swap, old);
        const KRN_FilesTableRecord oldBack = KRN_DecodeOldFilesTableRecord(old, swap);
        EXPECT_EQ(oldBack.mFirstSegment, 5u);
        EXPECT_EQ(oldBack.mID.GetKind(), 3);
    }
    uint8_t old[20];
    KRN_EncodeOldFilesTableRecord(r, true, old);
    EXPECT_EQ(std::vector<uint8_t>(old, old + 20),
              (std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 7, 0, 3, 0, 2}));
}

// A size is rounded down to a power of two and kept within 1024 to 65536: 5000 gives 4096, 1500
// gives 1024, 0 is raised to 1024 and 70000 is lowered to 65536.
TEST(KrnDataFileGeometry, SegmentSizesAreNormalised) {
    const uint32_t cases[][2] = {{0, 1024},      {1000, 1024},   {1500, 1024},   {4096, 4096},
                                 {65536, 65536}, {65537, 65536}, {70000, 65536}, {5000, 4096}};
    for (const auto& c : cases) EXPECT_EQ(KRN_NormalizeSegmentSize(c[0]), c[1]) << c[0];
}

// --- opening ------------------------------------------------------------------

TEST_F(KrnDataFile, OpenRefusesBadGeometryAndNewerFormats) {
    // One 32-bit header field is overwritten at offset with value; code is what Open must raise, 0
    // when it must succeed.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int32_t code;
    };
    // The offsets are 4 for the version word, 8 for the segment size, 12 for the count of map
    // segments and 20 for the table's first segment. The file has only two segments, so 9 map
    // segments cannot fit. The last case writes back the value already there and shows that
    // patching alone does no harm.
    const Case cases[] = {
        {"segment size 0", 8, 0, 301},           {"segment size 1000", 8, 1000, 301},
        {"segment size 131072", 8, 131072, 301}, {"no map segment", 12, 0, 301},
        {"map past the file", 12, 9, 301},       {"files table at 0", 20, 0, 301},
        {"files table in the map", 20, 1, 301},  {"format 401", 4, 0x00010191, 320},
        {"format 400", 4, 0x00010190, 0},
    };
    for (const Case& c : cases) {
        const std::string path = Path("geometry.dat");
        {
            // Created anew for each case, so the patch of the case before is gone.
            KRN_DataFile df(path.c_str());
            df.Create(kSeg, 1, 0);
        }
        // Low byte first, since the file was created with byte order 0.
        PatchDisk(path, c.offset,
                  {uint8_t(c.value), uint8_t(c.value >> 8), uint8_t(c.value >> 16),
                   uint8_t(c.value >> 24)});
        KRN_DataFile df(path.c_str());
        EXPECT_EQ(CodeOf([&] { df.Open(); }), c.code) << c.what;
        if (df.IsOpen()) df.Close();
        EXPECT_FALSE(df.IsOpen()) << c.what;
    }
}

// The header is 44 bytes long. A file that cannot supply it gives the end-of-file code and not the
// 301 of a bad geometry.
TEST_F(KrnDataFile, HeaderShorterThan44BytesIsEndOfFile) {
    const std::string path = Path("short.dat");
    WriteDisk(path, std::vector<uint8_t>(30, 0));
    KRN_DataFile df(path.c_str());
    EXPECT_EQ(CodeOf([&] { df.Open(); }), -39);
    EXPECT_FALSE(df.IsOpen());
}

TEST_F(KrnDataFile, OpensCountAndTheLastCloseClearsTheFlag) {
    const std::string path = Path("count.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    // Read from the disk while the file is open: the flag must really be there, not just in a
    // cache, or a process that dies would leave no trace.
    EXPECT_EQ(LE32(ReadDisk(path), 36), 1u);
    df.Open();
    df.Close();
    // The second open only raised the count, so the first close must leave the flag set.
    EXPECT_EQ(LE32(ReadDisk(path), 36), 1u);
    df.Close();
    EXPECT_EQ(LE32(ReadDisk(path), 36), 0u);
}

TEST_F(KrnDataFile, CloseWithoutFlushLeavesTheFlagCleared) {
    const std::string path = Path("dirty.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    // A dirty header block holding the flag 1 sits in the small cache.
    df.GetHeader().mStructureEncrypted = 1;
    df.WriteHeader();
    df.Close();
    // The block written back here was made while the flag was 1. If Close had cleared the flag
    // only on disk and not in that block, this flush would set it again.
    KRN_GetSmallCache()->FlushAll();
    const std::vector<uint8_t> b = ReadDisk(path);
    EXPECT_EQ(LE32(b, 36), 0u);
    // Shows that the changed header did reach the disk, so the cleared flag above was not just an
    // older image.
    EXPECT_EQ(LE32(b, 40), 1u);
}

TEST_F(KrnDataFile, ReadOnlyFileOpensWithoutWriting) {
    const std::string path = Path("ro.dat");
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, 0);
    }
    const std::vector<uint8_t> before = ReadDisk(path);
    // Without the write permission Open has to fall back to read-only access.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    KRN_DataFile df(path.c_str());
    df.Open();
    EXPECT_TRUE(df.IsReadOnly());
    KRN_FileStream f(&df, KRN_EmbededFileID(9, 3, 0));
    f.Delete();  // silently nothing on a read-only host
    df.Close();
    // Even the open flag at offset 36 must stay as it was, so the whole file is compared.
    EXPECT_EQ(ReadDisk(path), before);
}

// --- records ------------------------------------------------------------------

TEST_F(KrnDataFile, FirstFileGetsRecordOneAndSegmentThree) {
    const std::string path = Path("first.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    KRN_FileStream f(&df, KRN_EmbededFileID(1, 3, 0));
    f.Create();
    // Record 0 belongs to the files table.
    EXPECT_EQ(f.GetRecordIndex(), 1);
    EXPECT_EQ(f.GetRecord().mFirstSegment, 3u);
    // The header and three segments: 1 for the map, 2 for the table, 3 for the new file.
    EXPECT_EQ(df.GetLength(), 4096u);
    EXPECT_EQ(df.GetSegmentEntry(3), kEndOfChain);
    // The table and the new file.
    EXPECT_EQ(df.GetHeader().mFileCount, 2u);
    EXPECT_CHAINS(df);
    df.Close();
}

TEST_F(KrnDataFile, RemovingRecordsReusesSlotsAndShortensTheTable) {
    const std::string path = Path("remove.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    auto a = std::make_unique<KRN_FileStream>(&df, KRN_EmbededFileID(1, 3, 0));
    auto b = std::make_unique<KRN_FileStream>(&df, KRN_EmbededFileID(2, 3, 0));
    a->Create();
    b->Create();
    EXPECT_EQ(df.GetFilesTable().GetSlotCount(), 3u);
    a->Delete();  // not the last: an empty slot stays
    // The slot count gives the length of the table with its holes, while the file count covers
    // only the records in use, so only the latter falls here.
    EXPECT_EQ(df.GetFilesTable().GetSlotCount(), 3u);
    EXPECT_EQ(df.GetHeader().mFileCount, 2u);
    KRN_FileStream c(&df, KRN_EmbededFileID(3, 3, 0));
    c.Create();
    // The hole left by the first file is filled before the table is made longer.
    EXPECT_EQ(c.GetRecordIndex(), 1);
    b->Delete();  // the last record: the table shrinks
    // b held slot 2, the last one. Slots 0 and 1 stay, for the table and c.
    EXPECT_EQ(df.GetFilesTable().GetSlotCount(), 2u);
    EXPECT_EQ(df.GetHeader().mFileCount, 2u);
    EXPECT_CHAINS(df);
    df.Close();
}

TEST_F(KrnDataFile, FileLengthsKeepExactlyTheNeededSegments) {
    const std::string path = Path("lengths.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    KRN_FileStream f(&df, KRN_EmbededFileID(1, 3, 0));
    f.Create();
    f.Open();
    // The count is the length divided by 1024, rounded up, but at least 1, as length 0 keeps its
    // first segment. The order makes the chain both shrink and grow: 5000 needs 5, 1025 needs 2,
    // 3079 needs 4.
    const std::pair<uint64_t, uint32_t> cases[] = {{5000, 5},         {0, 1}, {1024, 1}, {1025, 2},
                                                   {3 * 1024 + 7, 4}, {1, 1}};
    for (const auto& [length, segments] : cases) {
        f.SetLength(length);
        EXPECT_EQ(f.GetRecord().mSegmentCount, segments) << length;
        EXPECT_CHAINS(df);
    }
    f.Close();
    df.Close();
}

TEST_F(KrnDataFile, WriteFarPastTheEndAppendsSegmentsAndReadsZerosBetween) {
    const std::string path = Path("far.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    // Another file's deleted bytes lie in the segments the next file reuses.
    {
        KRN_FileStream junk(&df, KRN_EmbededFileID(9, 3, 0));
        junk.Create();
        junk.Open();
        // A byte other than zero, so that old contents showing through a gap cannot pass for
        // zeros.
        WriteAt(junk, 0, std::vector<uint8_t>(4 * kSeg, 0xAA));
        // The bytes have to be on the disk before the segments are freed, or the next file would
        // not find them there.
        junk.Flush();
        junk.Close();
        junk.Delete();
    }
    KRN_FileStream f(&df, KRN_EmbededFileID(1, 3, 0));
    f.Create();
    f.Open();
    // One byte at 2048, so the first two segments are linked without being written by the caller.
    // The length becomes 2049, which needs three segments.
    WriteAt(f, 2 * kSeg, {7});
    f.Flush();
    EXPECT_EQ(f.GetRecord().mSegmentCount, 3u);
    EXPECT_EQ(f.GetRecord().mLength, 2 * kSeg + 1u);
    f.SetLength(3 * kSeg + 500);  // growth by length shows zeros too
    std::vector<uint8_t> want(3 * kSeg + 500, 0);
    want[2 * kSeg] = 7;
    f.Close();
    // The zeros must hold on disk as well, so the cached blocks are dropped between writing and
    // reading.
    KRN_GetMainCache()->Reset();
    f.Open();
    EXPECT_EQ(ReadAll(f), want);
    f.Close();
    df.Close();
}

TEST_F(KrnDataFile, ReadErrorInTheTableIsNotAMissingRecord) {
    const std::string path = Path("broken.dat");
    uint32_t secondTableSegment = 0;
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, 0);
        df.Open();
        std::vector<std::unique_ptr<KRN_FileStream>> all;
        // With the table's own record this makes 51 records of 24 bytes, 1224 bytes in all, so the
        // table needs a second segment.
        for (uint32_t i = 1; i <= 50; ++i) {  // 43 records fill the first table segment
            all.push_back(std::make_unique<KRN_FileStream>(&df, KRN_EmbededFileID(i, 3, 0)));
            all.back()->Create();
        }
        secondTableSegment = df.GetSegmentEntry(df.GetHeader().mFilesTableSegment);
        all.clear();
        df.Close();
    }
    // Makes sure that the table's chain really goes on, otherwise the patch below would cut
    // nothing.
    ASSERT_GT(secondTableSegment, 2u);
    // The table's chain now meets a free segment after its first segment.
    PatchDisk(path, 1020 + 4 * 2, {0, 0, 0, 0});
    // The open itself passes, since a chain that ends too early is left to the reads that meet it.
    KRN_DataFile df(path.c_str());
    df.Open();
    // Record 48 starts at byte 48 * 24 = 1152 of the table, behind the break.
    KRN_FileStream late(&df, KRN_EmbededFileID(48, 3, 0));
    // Must raise, not answer false: a false would make the file look as if it did not exist.
    EXPECT_EQ(CodeOf([&] { late.Exists(); }), 301);
    // If the failed search counted as not found, Create would add a second record for an id that
    // already has one.
    EXPECT_EQ(CodeOf([&] { late.Create(); }), 301);
    // 50 files and the table: the failed Create must not have counted a new one.
    EXPECT_EQ(df.GetHeader().mFileCount, 51u);
    df.Close();
}

TEST_F(KrnDataFile, MapGrowthMovesTheTableAndHandsOutTheNextSegment) {
    const std::string path = Path("grow.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    KRN_FileStream f(&df, KRN_EmbededFileID(1, 3, 0));
    f.Create();
    f.Open();
    // Segments 1 (map), 2 (table) and 3..256 for the file: the map is full.
    f.SetLength(254 * uint64_t(kSeg));
    ASSERT_EQ(df.GetSegmentCount(), 256u);
    ASSERT_EQ(df.GetHeader().mMapSegments, 1u);
    // One byte more needs a 255th segment. The map takes segment 2 for its new part, the table
    // moves from there to 257, and the file gets 258.
    f.SetLength(254 * uint64_t(kSeg) + 1);
    EXPECT_EQ(df.GetHeader().mMapSegments, 2u);
    EXPECT_EQ(df.GetHeader().mFilesTableSegment, 257u);
    // The table's place is kept both in the header and in its own record 0, and the two must
    // agree.
    EXPECT_EQ(df.GetFilesTable().GetRecord().mFirstSegment, 257u);
    // Segment 2 now belongs to the map and so names itself.
    EXPECT_EQ(df.GetSegmentEntry(2), 2u);
    EXPECT_EQ(f.GetRecord().mSegmentCount, 255u);
    // The file's chain steps over 257, which the table has taken.
    EXPECT_EQ(df.GetSegmentEntry(256), 258u);
    EXPECT_EQ(df.GetSegmentEntry(258), kEndOfChain);
    EXPECT_CHAINS(df);
    f.Close();
    df.Close();
    // Reads header, map and table again, so the move must have been written and not only kept in
    // memory.
    df.Open();
    EXPECT_EQ(df.GetFilesTable().GetRecord().mFirstSegment, 257u);
    KRN_FileStream g(&df, KRN_EmbededFileID(1, 3, 0));
    g.Open();
    EXPECT_EQ(g.GetLength(), 254 * uint64_t(kSeg) + 1);
    g.Close();
    df.Close();
}

TEST_F(KrnDataFile, AddingAFileWhenTheMapIsFullGrowsItConsistently) {
    const std::string path = Path("growadd.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    KRN_FileStream big(&df, KRN_EmbededFileID(1, 3, 0));
    big.Create();
    big.Open();
    big.SetLength(254 * uint64_t(kSeg));
    ASSERT_EQ(df.GetSegmentCount(), 256u);
    KRN_FileStream next(&df, KRN_EmbededFileID(2, 3, 0));
    // The new file's first segment is what makes the map grow, so the table moves while a record
    // is being added to it. The record must end up in the moved table.
    next.Create();
    EXPECT_EQ(df.GetHeader().mMapSegments, 2u);
    EXPECT_EQ(next.GetRecord().mFirstSegment, 258u);
    EXPECT_CHAINS(df);
    big.Close();
    df.Close();
}

TEST_F(KrnDataFile, TableGrowingWhileTheMapIsFullKeepsTheMapIntact) {
    const std::string path = Path("tablegrow.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    // Map, table, 213 segments for one file and 41 one-segment files fill
    // the 256 entries; the record of the last of them is the first to lie
    // past the table's first segment, whose place the map takes.
    auto big = std::make_unique<KRN_FileStream>(&df, KRN_EmbededFileID(1, 3, 0));
    big->Create();
    big->Open();
    // 1 + 1 + 213 + 41 = 256, so the map becomes full with the last small file.
    big->SetLength(213 * uint64_t(kSeg));
    std::vector<std::unique_ptr<KRN_FileStream>> small;
    for (uint32_t i = 0; i < 41; ++i) {
        small.push_back(std::make_unique<KRN_FileStream>(&df, KRN_EmbededFileID(10 + i, 3, 0)));
        small.back()->Create();
        EXPECT_CHAINS(df);
    }
    // Record 42 takes bytes 1008 to 1031 of the table and so crosses the end of its first segment
    // at 1024. The table needs a second segment just when no entry is free.
    EXPECT_EQ(small.back()->GetRecordIndex(), 42);
    EXPECT_EQ(df.GetHeader().mMapSegments, 2u);
    // The map has taken segment 2. Had the table's chain been linked through the old place, this
    // entry would hold something else.
    EXPECT_EQ(df.GetSegmentEntry(2), 2u);
    EXPECT_EQ(df.GetFilesTable().GetRecord().mSegmentCount, 2u);
    big->Close();
    df.Close();
    df.Open();
    EXPECT_CHAINS(df);
    // Owner 50 is the last small file (10 + 40), the one whose record lies across the two table
    // segments.
    KRN_FileStream last(&df, KRN_EmbededFileID(50, 3, 0));
    EXPECT_TRUE(last.Exists());
    df.Close();
}

TEST_F(KrnDataFile, CompactMovesTheLastSegmentsDownAndRelinks) {
    const std::string path = Path("compact.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    KRN_FileStream gap(&df, KRN_EmbededFileID(1, 3, 0));
    KRN_FileStream keep(&df, KRN_EmbededFileID(2, 3, 0));
    gap.Create();   // segment 3
    keep.Create();  // segment 4, then 5
    keep.Open();
    std::vector<uint8_t> data(2 * kSeg);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    WriteAt(keep, 0, data);
    keep.Flush();
    gap.Delete();  // segment 3 is free; keep's chain 4 -> 5 begins right after it
    // Freeing segment 3 does not shorten the file, because later segments are in use.
    ASSERT_EQ(df.GetSegmentCount(), 5u);
    // Segment 5 is copied into the free segment 3, the link in entry 4 is changed from 5 to 3, and
    // the file is cut after segment 4.
    df.Compact();
    EXPECT_EQ(df.GetSegmentCount(), 4u);
    // The first segment did not move, so the record stays as it was and the chain now runs 4 -> 3,
    // against the order on disk.
    EXPECT_EQ(keep.GetRecord().mFirstSegment, 4u);
    EXPECT_EQ(df.GetSegmentEntry(4), 3u);
    EXPECT_CHAINS(df);
    KRN_GetMainCache()->Reset();
    // keep was open during the move and must follow the new chain without being reopened.
    EXPECT_EQ(ReadAll(keep), data);
    // Everything in use: only a flush.
    df.Compact();
    EXPECT_EQ(df.GetSegmentCount(), 4u);
    keep.Close();
    df.Close();
}

// --- repair after an unclean close --------------------------------------------

TEST_F(KrnDataFile, UncleanCloseRemovesNegativeKindsAndKeepsTheRest) {
    const std::string path = Path("crash.dat");
    const std::string copy = Path("crash-copy.dat");
    KRN_DataFile df(path.c_str());
    df.Create(kSeg, 1, 0);
    df.Open();
    // Owner, kind and sub-number. Owner 1 appears with kind 3 and kind -2, so the repair has to go
    // by the kind and not by the owner.
    const KRN_EmbededFileID ids[] = {{1, 3, 0}, {1, -2, 0}, {2, 6, 1}, {3, -10, 2}, {4, -3, 0}};
    std::vector<std::unique_ptr<KRN_FileStream>> files;
    for (const auto& id : ids) {
        files.push_back(std::make_unique<KRN_FileStream>(&df, id));
        files.back()->Create();
        files.back()->Open();
        // 1500 bytes take two segments, so the repair has real chains to free. The owner as fill
        // byte shows if one file later reads another's segments.
        WriteAt(*files.back(), 0, std::vector<uint8_t>(1500, uint8_t(id.GetOwner())));
    }
    // With both caches written out while df is still open, the copies look like the file of a
    // process that died: complete data and the open flag at 1.
    KRN_GetMainCache()->FlushAll();
    KRN_GetSmallCache()->FlushAll();
    fs::copy_file(path, copy);
    const std::string readOnly = Path("crash-ro.dat");
    fs::copy_file(path, readOnly);
    for (auto& f : files) f->Close();
    files.clear();
    df.Close();

    KRN_DataFile again(copy.c_str());
    again.Open();
    EXPECT_TRUE(again.WasLeftOpen());
    // Of six records, the three with kinds -2, -10 and -3 go. The table and two files stay.
    EXPECT_EQ(again.GetHeader().mFileCount, 3u);
    EXPECT_CHAINS(again);
    for (const auto& id : ids) {
        KRN_FileStream f(&again, id);
        EXPECT_EQ(f.Exists(), id.GetKind() > 0) << id.GetKind();
        if (!f.Exists()) continue;
        f.Open();
        EXPECT_EQ(ReadAll(f), std::vector<uint8_t>(1500, uint8_t(id.GetOwner())));
        f.Close();
    }
    again.Close();
    EXPECT_EQ(LE32(ReadDisk(copy), 36), 0u);

    // Read-only: nothing is repaired, nothing changes on disk.
    const std::vector<uint8_t> before = ReadDisk(readOnly);
    fs::permissions(readOnly,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    KRN_DataFile frozen(readOnly.c_str());
    frozen.Open();
    EXPECT_TRUE(frozen.WasLeftOpen());
    // The table and all five files, the negative kinds included.
    EXPECT_EQ(frozen.GetHeader().mFileCount, 6u);
    KRN_FileStream temp(&frozen, ids[1]);
    EXPECT_TRUE(temp.Exists());
    frozen.Close();
    EXPECT_EQ(ReadDisk(readOnly), before);
}

// --- old files tables ---------------------------------------------------------

// Format 393 with a table of three old 20-byte records (itself, and two
// files whose segments 3 and 4 exist; the first holds ten bytes 0x11), made
// from the old record layout.
std::vector<uint8_t> WriteOldTableImage(const std::string& path, bool big) {
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, big ? 1 : 0);
    }
    std::vector<uint8_t> b = ReadDisk(path);
    // Room for the header and four segments: the map, the old table and one segment for each of
    // the two files.
    b.resize(1024 + 4 * kSeg, 0);
    auto u32 = [big](uint32_t v) {
        return big ? std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                                          uint8_t(v)}
                   : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                          uint8_t(v >> 24)};
    };
    // Copies over bytes that are already there and does not extend b, so the resize above has to
    // come first.
    auto put = [&b](size_t at, const std::vector<uint8_t>& v) {
        std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(at));
    };
    // Schema 1 stays in the high half and only the format changes, to 0x189. All other words are
    // written in the same order as the header says.
    put(4, u32(0x00010189));  // 393
    put(16, u32(3));
    // Entries of segments 3 and 4, each a chain of its own with a single segment.
    put(1020 + 12, u32(kEndOfChain));
    put(1020 + 16, u32(kEndOfChain));
    // The table's length is 60, three records of 20 bytes. It names itself in record 0 as the new
    // table does.
    KRN_FilesTableRecord recs[3] = {{2, 1, 60, kFilesTableID},
                                    {3, 1, 10, KRN_EmbededFileID(5, 3, 1)},
                                    {4, 1, 20, KRN_EmbededFileID(6, 3, 2)}};
    for (int i = 0; i < 3; ++i) {
        uint8_t old[20];
        KRN_EncodeOldFilesTableRecord(recs[i], big, old);
        // The table is segment 2 at byte 2048. The 60 bytes cover the 24-byte record that Create
        // put there.
        put(2048 + 20 * size_t(i), std::vector<uint8_t>(old, old + 20));
    }
    put(3072, std::vector<uint8_t>(10, 0x11));
    WriteDisk(path, b);
    return b;
}

// The two files of WriteOldTableImage read back whole.
void ExpectOldImageFiles(KRN_DataFile& df) {
    KRN_FileStream f(&df, KRN_EmbededFileID(5, 3, 1));
    f.Open();
    EXPECT_EQ(ReadAll(f), std::vector<uint8_t>(10, 0x11));
    f.Close();
    KRN_FileStream g(&df, KRN_EmbededFileID(6, 3, 2));
    // Not opened: the length comes from the table record, which is what the conversion has to
    // carry over.
    EXPECT_EQ(g.GetLength(), 20u);
}

TEST_F(KrnDataFile, OldTableOfTwentyByteRecordsIsConverted) {
    const std::string path = Path("old.dat");
    for (bool big : {false, true}) {
        const std::vector<uint8_t> b = WriteOldTableImage(path, big);

        // Read-only, the old table is read as it stands and nothing is written.
        namespace fs = std::filesystem;
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write |
                                  fs::perms::others_write, fs::perm_options::remove);
        {
            KRN_DataFile ro(path.c_str());
            ro.Open();
            EXPECT_TRUE(ro.IsReadOnly());
            // A read-only file cannot be converted, so its records must be read in steps of 20
            // bytes.
            EXPECT_EQ(ro.GetFilesTable().GetRecordSize(), 20u);
            ExpectOldImageFiles(ro);
            ro.Close();
        }
        EXPECT_EQ(ReadDisk(path), b) << big;
        // Given back so that the next open can convert, and so that the second round can write its
        // image to the same path.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);

        KRN_DataFile df(path.c_str());
        df.Open();
        EXPECT_EQ(df.GetHeader().mOriginTag, 64);
        // Three records of 24 bytes instead of 20.
        EXPECT_EQ(df.GetFilesTable().GetRecord().mLength, 72u);
        EXPECT_CHAINS(df);
        ExpectOldImageFiles(df);
        df.Close();
        // The new table was written elsewhere; the header names it.
        const std::vector<uint8_t> after = ReadDisk(path);
        const uint8_t* h = after.data();
        // Finds the table from the raw bytes alone: its segment number from offset 20 of the
        // header, read in the file's own order, then its place at 1024 + (seg - 1) * 1024.
        const uint32_t seg = KRN_LoadU32(h + 20, KRN_SwapForByteOrder(h[1]));
        const size_t at = 1024 + size_t(seg - 1) * kSeg;
        uint8_t rec0[24];
        std::copy(after.begin() + std::ptrdiff_t(at), after.begin() + std::ptrdiff_t(at + 24), rec0);
        EXPECT_EQ(KRN_DecodeFilesTableRecord(rec0, big).mLength, 72u) << big;
    }
}

// The conversion leaves the format version to the relational layer, which
// may refuse, fail or stop before writing it: a table already converted
// (origin tag 64) is read in its new layout at every later open, never
// converted a second time.
TEST_F(KrnDataFile, ConvertedTableIsNotConvertedAgainWhileTheVersionIsOld) {
    const std::string path = Path("old.dat");
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        WriteOldTableImage(path, big);
        // The first open converts, the second must know the table as converted although the
        // version is still 393, and the third does so while also repairing.
        for (int open = 1; open <= 3; ++open) {
            SCOPED_TRACE(open);
            KRN_DataFile df(path.c_str());
            df.Open();
            // Still the old version, so only the origin tag can tell the later opens which record
            // size to use.
            EXPECT_EQ(df.GetHeader().GetFormatVersion(), 393);
            EXPECT_EQ(df.GetHeader().mOriginTag, kOriginTagConverted);
            EXPECT_EQ(df.GetFilesTable().GetRecordSize(), kFilesTableRecordSize);
            EXPECT_CHAINS(df);
            ExpectOldImageFiles(df);
            if (open == 2) continue;  // left open: the next open repairs
            df.Close();
        }
    }
}

// What a stop in the middle of a growth leaves (segments linked beyond what
// the recorded length needs, a map entry for a segment the file never got)
// is repaired when the file is opened after an unclean close, before any
// chain is read, and told in CheckChains's report.
TEST_F(KrnDataFile, OpenAfterAnUncleanCloseTrimsChainsAndFreesEntriesBeyondTheFile) {
    const std::string path = Path("repair.dat");
    const std::vector<uint8_t> data(1500, 0x5A);
    uint32_t beyond = 0;
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, 0);
        df.Open();
        KRN_FileStream f(&df, KRN_EmbededFileID(3, 3, 1));
        f.Create();
        f.Open();
        f.Write(data.data(), uint32_t(data.size()));
        f.Flush();
        // The 1500 bytes need two segments, so these two hang on the end of the chain without
        // being covered by the length.
        df.AppendSegments(&f, 2, false);  // linked, the length left as it was
        // Three past the last segment, an entry for which the file holds no bytes.
        beyond = df.GetSegmentCount() + 3;
        df.SetSegmentEntry(beyond, kEndOfChain);
        KRN_String report;
        // Both kinds of damage must be seen before the repair, or the success after it would prove
        // nothing.
        EXPECT_FALSE(df.CheckChains(&report));
        f.Close();
        df.Close();
    }
    // The close above cleared the flag, and without it the next open would not repair.
    PatchDisk(path, kOpenFlagOffset, {1, 0, 0, 0});  // as a process that died leaves it
    KRN_DataFile df(path.c_str());
    df.Open();
    KRN_String report;
    EXPECT_TRUE(df.CheckChains(&report)) << report.CStr();
    // The report also tells what the open has repaired, even though the check now succeeds.
    const std::string told = report.CStr();
    EXPECT_NE(told.find("cut a chain to its recorded length"), std::string::npos) << told;
    EXPECT_NE(told.find("freed a map entry beyond the file"), std::string::npos) << told;
    EXPECT_EQ(df.GetSegmentEntry(beyond), kFreeSegment);
    KRN_FileStream f(&df, KRN_EmbededFileID(3, 3, 1));
    f.Open();
    EXPECT_EQ(f.GetRecord().mSegmentCount, 2u);
    // Cutting the chain must take only the surplus segments and leave the written ones in order.
    EXPECT_EQ(ReadAll(f), data);
    f.Close();
}

}  // namespace

// A flipped map entry can make one file's chain run into another's: reads
// still pass, and the first write through one file overwrites the other.
// The open refuses such a file (301) without writing a byte, writable or
// read-only, clean close or not; a chain that only ends early is left to
// the reads that meet it.
TEST_F(KrnDataFile, OpenRefusesASegmentHeldByTwoChains) {
    const std::string path = Path("crossed.dat");
    uint32_t firstOfA = 0, firstOfB = 0, lastOfA = 0;
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, 0);
        df.Open();
        KRN_FileStream a(&df, KRN_EmbededFileID(3, 3, 1)), b(&df, KRN_EmbededFileID(4, 3, 1));
        for (KRN_FileStream* f : {&a, &b}) {
            f->Create();
            f->Open();
            // Each file gets two segments, so A has a last segment different from its first, which
            // the cases below need.
            WriteAt(*f, 0, std::vector<uint8_t>(2 * kSeg, 0x11));
        }
        firstOfA = a.GetRecord().mFirstSegment;
        firstOfB = b.GetRecord().mFirstSegment;
        lastOfA = df.GetLastChainSegment(&a);
        a.Close();
        b.Close();
        df.Close();
    }
    // Every case starts again from this undamaged image.
    const std::vector<uint8_t> sound = ReadDisk(path);
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool crossing;  // A's last segment names B's first; else A's first ends A
        bool leftOpen, readOnly;
        int32_t code;
    } cases[] = {
        {"A runs into B", true, false, false, 301},
        {"A runs into B, after an unclean close", true, true, false, 301},
        {"A runs into B, read-only", true, false, true, 301},
        {"A ends early (not shared)", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDisk(path, sound);
        // When crossing, A's last entry, which held the end mark, gets the number of B's first
        // segment. Otherwise A's first entry gets the end mark, so the chain is one segment long
        // where the record says two, but no segment is shared.
        const uint32_t at = c.crossing ? lastOfA : firstOfA;
        std::vector<uint8_t> e(4);
        KRN_StoreU32(e.data(), c.crossing ? firstOfB : kEndOfChain, false);
        PatchDisk(path, size_t(kMapEntryBase + 4 * at), e);
        // After an unclean close the open would also repair. It has to find the shared segment
        // before it changes anything.
        if (c.leftOpen) PatchDisk(path, kOpenFlagOffset, {1, 0, 0, 0});
        // Done after the patches, which need to write the file themselves.
        if (c.readOnly) fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
        const std::vector<uint8_t> before = ReadDisk(path);
        KRN_DataFile df(path.c_str());
        EXPECT_EQ(CodeOf([&] { df.Open(); }), c.code);
        if (c.code != 0) {
            EXPECT_FALSE(df.IsOpen());
            // Covers the open flag as well: a refused file must not be marked as open.
            EXPECT_EQ(ReadDisk(path), before);
        }
        if (df.IsOpen()) df.Close();
        // Needed so that the next case can write the sound image back.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    }
}

// A conversion of the old files table writes the new table elsewhere and
// switches the header to it: stopped at any write, the next open finds the
// files whole (converting again when the switch had not happened), with
// sound chains.
TEST_F(KrnDataFile, FilesTableConversionStoppedAnywhereLeavesTheFilesWhole) {
    const std::string path = Path("old.dat");
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        // The old image is kept because each run of convert changes the file on disk.
        const std::vector<uint8_t> image = WriteOldTableImage(path, big);
        auto convert = [&] {
            KRN_DataFile df(path.c_str());
            df.Open();
            df.Close();
        };
        // One full conversion, run only to learn how many changes to the file there are to stop
        // at.
        const test_support::FileChangeMarks marks = test_support::CountFileChanges(convert);
        // A conversion needs several writes. With fewer counted, the loop below would try hardly
        // any stopping point.
        ASSERT_GT(marks.total, 2u);
        for (uint64_t stop = 1; stop <= marks.total; ++stop) {
            SCOPED_TRACE(stop);
            WriteDisk(path, image);
            ASSERT_TRUE(test_support::RunStoppedAt(stop, test_support::StopKind::kKill, convert));
            // Blocks cached by an earlier run must not stand in for what the stop has left on the
            // disk.
            KRN_FreeCaches();
            KRN_InitCaches(kMinMainCacheSize);
            KRN_DataFile df(path.c_str());
            ASSERT_EQ(CodeOf([&] { df.Open(); }), 0);
            // 24-byte records in every case, whether the stopped run had already switched the
            // header or this open had to convert again.
            EXPECT_EQ(df.GetFilesTable().GetRecordSize(), kFilesTableRecordSize);
            EXPECT_CHAINS(df);
            ExpectOldImageFiles(df);
            df.Close();
        }
    }
}

// A version word that a flip turned into an old one (400 into 144 or 392)
// on a table of 24-byte records: the records do not read as 20-byte ones,
// and the open refuses the file without writing a byte.
TEST_F(KrnDataFile, WrongOldVersionOnANewTableConvertsNothing) {
    const std::string path = Path("new.dat");
    for (uint8_t order : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(order));
        {
            KRN_DataFile df(path.c_str());
            df.Create(kSeg, 1, order);
            df.Open();
            for (uint32_t i = 1; i <= 6; ++i) {
                // Six files of 300 to 1800 bytes give the table seven records, enough for the
                // 20-byte steps to fall out of line with the 24-byte records.
                KRN_FileStream f(&df, KRN_EmbededFileID(i, 3, 1));
                f.Create();
                f.Open();
                WriteAt(f, 0, std::vector<uint8_t>(300 * i, uint8_t(i)));
                f.Close();
            }
            df.Close();
        }
        const bool big = KRN_SwapForByteOrder(ReadDisk(path)[1]);
        for (uint16_t version : {uint16_t(144), uint16_t(392)}) {
            SCOPED_TRACE(version);
            std::vector<uint8_t> bytes = ReadDisk(path);
            const std::vector<uint8_t> sound = bytes;
            // Only the low half, the format, is replaced. The schema in the high half stays, so
            // the version is the only thing wrong with the file.
            const uint32_t word = (KRN_LoadU32(&bytes[4], big) & 0xFFFF0000u) | version;
            KRN_StoreU32(&bytes[4], word, big);
            WriteDisk(path, bytes);
            KRN_DataFile df(path.c_str());
            EXPECT_EQ(CodeOf([&] { df.Open(); }), 301);
            // Compared with the patched image: neither a conversion nor the open flag may have
            // been written.
            EXPECT_EQ(ReadDisk(path), bytes);
            // Puts the right version back, so the second value is tried on an otherwise untouched
            // file.
            WriteDisk(path, sound);
        }
    }
}
