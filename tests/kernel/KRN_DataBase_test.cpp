// KRN_DataBase: the file set by storage mode and byte order, paths and
// extension settings, keys, format versions, read-only sets, the temporary
// index file and the record-file list. A small database layer (TestDataBase)
// keeps its structure as items in a logical file of the description file,
// ciphered with the structure ciphers, so create, close and open run for
// real.
#include "kernel/KRN_DataBase.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/KRN_Table.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MemoryStructureStore.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using datafile_test::CodeOf;
using datafile_test::ReadDisk;
namespace fs = std::filesystem;

// Names the logical file in the description file that holds the store. TestStore binds its stream
// to this ID on create and on open, so both sides must keep using the same value.
const KRN_EmbededFileID kStoreID(4, 21, 0);
// Tests that write BLOB values and read them back after a reopen pass this same ID both times;
// with another ID the second KRN_BLOBFile would look for a different logical file.
const KRN_EmbededFileID kBLOBValuesID(9, 7, 2);
// First word of a saved store. Load compares it after deciphering, which is how a wrong structure
// key shows up as an error instead of as garbage items.
constexpr uint32_t kStoreMagic = 0x5A535431;
constexpr uint32_t kDataBaseItem = test_support::MemoryStructureStore::kDataBaseItem;
// Property ID of the one text the tests store and look for again. An open builds a new TestStore,
// so finding this text afterwards proves that the items came back from disk.
constexpr int32_t kPropPayload = -1;

// The in-memory store's items {RecID, parent, id, value, long text} kept in
// a logical file of the description file: magic, count, then per item four
// u32 (RecID, parent, id, whether a long text follows) and the value and the
// long text as strings.
class TestStore : public test_support::MemoryStructureStore {
public:
    // Binds the stream to its host and sets the ciphers, but neither creates nor opens the logical
    // file. CreateNew or Load has to follow before Save can write.
    TestStore(KRN_DataFile* host, const KRN_SmartPtr<KRN_Encryption>& encryptor,
              const KRN_SmartPtr<KRN_Encryption>& decryptor)
        : mFile(host, kStoreID) {
        Cipher(encryptor, decryptor);
    }

    // The flag of SetEncryption picks the direction: false sets the cipher for writing, true the
    // one for reading. Both are replaced together, so that what Save writes is what a later Load
    // can decipher.
    void Cipher(const KRN_SmartPtr<KRN_Encryption>& encryptor,
                const KRN_SmartPtr<KRN_Encryption>& decryptor) {
        mFile.SetEncryption(encryptor, false);
        mFile.SetEncryption(decryptor, true);
    }

    // Makes and opens the logical file, then resets the items in memory. No header or item is
    // written here; that waits for Save.
    void CreateNew() {
        mFile.Create();
        mFile.Open();
        Reset();
    }
    // 328 when the bytes do not decipher to a store (a wrong structure key).
    void Load() {
        mFile.Open();
        // Items of an earlier load or of Reset would otherwise mix with those read now, since the
        // loop below adds by RecID and removes nothing.
        Items().clear();
        mFile.SetPosition(0);
        uint32_t head[2] = {0, 0};
        // A file shorter than the two header words (8 bytes) cannot be a saved store, so it gets
        // the same error as a bad magic and the Read below does not run past the end.
        if (mFile.GetLength() < sizeof head) throw xKRN_WrongStructureEncryptionKey();
        mFile.Read(head, sizeof head);
        if (head[0] != kStoreMagic) throw xKRN_WrongStructureEncryptionKey();
        for (uint32_t i = 0; i < head[1]; ++i) {
            uint32_t w[4];
            mFile.Read(w, sizeof w);
            KRN_String value, text;
            mFile.ReadString(value);
            mFile.ReadString(text);
            // Rebuilds the item in the order Save wrote it: w[0] is the map key, w[1] the parent,
            // w[2] the ID turned back to signed, w[3] the long-text flag. The flag is kept apart
            // from the text so that an empty long text still differs from having none.
            Items()[w[0]] = Item{w[1], int32_t(w[2]), value.CStr(), text.CStr(), w[3] != 0};
        }
    }
    // Rewrites the whole store from memory; there is no partial update. Items must therefore have
    // been loaded or created first, or the old contents are replaced by whatever the map holds.
    void Save() {
        // Truncating first keeps no tail of a longer earlier store behind the new items.
        mFile.SetLength(0);
        mFile.SetPosition(0);
        const uint32_t head[2] = {kStoreMagic, uint32_t(Items().size())};
        mFile.Write(head, sizeof head);
        for (const auto& [rec, item] : Items()) {
            // The ID goes through uint32_t and comes back through int32_t in Load, so negative IDs
            // survive: kPropPayload, -1, is stored as 0xFFFFFFFF and read as -1.
            const uint32_t w[4] = {rec, item.parent, uint32_t(item.id), item.hasText ? 1u : 0u};
            mFile.Write(w, sizeof w);
            mFile.WriteString(item.value.c_str());
            mFile.WriteString(item.text.c_str());
        }
        mFile.Flush();
    }

    // Reports only whether the structure is ciphered: null without a decryptor, otherwise a
    // placeholder key. The real key is not kept in the store, so the returned key must not be used
    // to decipher anything.
    KRN_SmartPtr<KRN_EncryptionKey> GetEncryptionKey() override {
        if (!mFile.GetDecryptor()) return nullptr;
        return new KRN_EncryptionKey("k", 1);
    }
    KRN_SmartPtr<KRN_Encryption> GetEncryption() override { return mFile.GetDecryptor(); }
    // Moves the store to new ciphers by rewriting it from the items in memory, so nothing is read
    // back with the old cipher. The ciphers have to change before Save, or the file would be
    // written with the old one.
    void ReEncrypt(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                   const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                   const KRN_SmartPtr<KRN_Encryption>& newDecryptor) override {
        const KRN_SmartPtr<KRN_Encryption> mine = mFile.GetDecryptor();
        // Goes on only if the caller's old decryptor is the one in use. With a cipher set, the two
        // must be equal; with none set, the old decryptor must be null too. Otherwise the call
        // returns without a count or a write, which the structure key test relies on.
        if (mine ? !mine->IsEqual(oldDecryptor) : bool(oldDecryptor)) return;
        ++mReEncryptions;
        Cipher(newEncryptor, newDecryptor);
        Save();
    }
    // Save truncates the file before writing, so a read-only host has to be left out here.
    void Flush() override {
        if (!mFile.IsReadOnly()) Save();
    }

    int mReEncryptions = 0;

private:
    KRN_FileStream mFile;
};

// A database layer just large enough for KRN_DataBase to create, open, convert and close real
// files. The overrides put a TestStore behind the base class and count their calls, so a test can
// tell which steps an open took and which it never reached.
class TestDataBase : public KRN_DataBase {
public:
    // Close must run here and not be left to the base destructor: by then this part of the object
    // is gone and calls to ClearDataBaseFiles and the other overrides would no longer arrive here.
    // Exceptions are swallowed because one leaving a destructor ends the process.
    ~TestDataBase() override {
        try {
            Close();
        } catch (...) {
        }
    }

    // The store takes the structure ciphers as they are at this moment, so a structure key has to
    // be set before Open. For a new database the logical file is made at once; for an existing one
    // it stays unopened until LoadStructureItems. mStore owns the object, mStructureStore only
    // points to it.
    void CreateStructureStore(bool newDataBase) override {
        mStore =
            std::make_unique<TestStore>(mDescriptionFile, mStructureEncryptor, mStructureDecryptor);
        if (newDataBase) mStore->CreateNew();
        mStructureStore = mStore.get();
        mDataBaseItem = kDataBaseItem;
        ++mStoresMade;
    }
    void LoadStructureItems() override {
        // Counted before the version check, so mLoads tells that the base class asked for the
        // items, even when an old format means none are read.
        ++mLoads;
        // The version tests patch only the headers: an old format's items
        // are counted, not read.
        if (KRN_CurrentFormatVersion() == kCurrentFormatVersion) mStore->Load();
    }
    void SaveStructureItems() override {
        ++mSaves;
        mStore->Save();
    }
    // Order matters: first the base class's borrowed pointer, then the store with its stream on
    // the description file, and last the files themselves. Reversed, the stream would still refer
    // to a host that is already gone.
    void ClearDataBaseFiles() override {
        mStructureStore = nullptr;
        mStore.reset();
        KRN_DataBase::ClearDataBaseFiles();
    }
    // Takes the place of reading an old stream format. The stream's content is ignored; only the
    // fact that this path was chosen is recorded.
    void ReadStructureStream(KRN_FileStream*) override { ++mStreamReads; }
    void Reindex() override {}
    void Defragment() override {}

    // Each hook reads the structure in its version and, when writable,
    // writes the current format, as the database layer does.
    bool Convert(uint16_t version, bool readOnly) {
        mHooks.push_back(version);
        {
            // The braces limit the old format to the reading. When they close, the current format
            // is in force again, so WriteFormatVersion below does not run under the old one.
            FormatVersionReading reading(version);
            // Recorded from the global function rather than from the argument, to show that the
            // scope object really changed what readers see.
            mVersionSeen = KRN_CurrentFormatVersion();
            LoadStructure();
        }
        // A refusal returns before anything is written, so the version on disk stays: the 390 case
        // with mRefuse set still shows 390 afterwards.
        if (mRefuse) return false;
        if (!readOnly) WriteFormatVersion();
        return true;
    }
    // Each hook passes its own number to Convert, so mHooks shows which of them the base class
    // picked and in what order.
    bool ConvertFromVersion1(bool r) override { return Convert(1, r); }
    bool ConvertFromVersion18(bool r) override { return Convert(18, r); }
    bool ConvertFromVersion289(bool r) override { return Convert(289, r); }
    bool ConvertFromVersion292(bool r) override { return Convert(292, r); }
    bool ConvertFromVersion384(bool r) override { return Convert(384, r); }
    bool ConvertFromVersion390(bool r) override { return Convert(390, r); }
    bool ConvertFromVersion393(bool r) override { return Convert(393, r); }

    using KRN_DataBase::ExistingBLOBFile;
    TestStore* Store() { return mStore.get(); }
    // Changes the item in memory only. SaveStructure, or a Flush of the store, has to follow
    // before another database object can see it.
    void SetPayload(const char* text) { mStore->SetValue(kDataBaseItem, kPropPayload, text); }
    // Needs a live store, so call it only between a successful Create or Open and the Close that
    // destroys the store.
    std::string Payload() { return mStore->GetPropertyValue(kDataBaseItem, kPropPayload).CStr(); }

    std::unique_ptr<TestStore> mStore;
    // The hook list and the counters below belong to the object and are not reset by Close or by a
    // failed open, so they add up when one object is opened several times.
    std::vector<uint16_t> mHooks;
    uint32_t mVersionSeen = 0;
    // Set before Open to make a conversion hook answer false after it has read the structure.
    bool mRefuse = false;
    int mStoresMade = 0, mLoads = 0, mSaves = 0, mStreamReads = 0;
};

// Disk facts of a physical file's header.
struct DiskHeader {
    bool exists = false;
    bool big = false;
    uint32_t segmentSize = 0;
    uint32_t version = 0;
    uint32_t keyCheck[2] = {0, 0};
    uint32_t structureEncrypted = 0;
};

// LE32 gives the little-endian reading, and a big-endian file needs that swapped. The bytes 00 00
// 01 90 read as 0x90010000 and swap to 0x00000190, which is 400.
uint32_t Word(const std::vector<uint8_t>& b, size_t at, bool big) {
    const uint32_t le = datafile_test::LE32(b, at);
    return big ? __builtin_bswap32(le) : le;
}

// Reads the header straight from disk, past KRN_DataFile, so tests check what was really written.
// A file shorter than a header is reported like an absent one, so exists means that a whole header
// was there.
DiskHeader ReadHeader(const std::string& path) {
    DiskHeader h;
    if (!fs::exists(path)) return h;
    const std::vector<uint8_t> b = ReadDisk(path);
    if (b.size() < kDataFileHeaderSize) return h;
    h.exists = true;
    // Byte 1 tells the byte order and has to be looked at first, since the words that follow
    // depend on it. Any value but the little-endian mark counts as big-endian.
    h.big = b[1] != kByteOrderLittle;
    // This word holds two numbers: the format version in the low 16 bits and the schema version in
    // the high 16. Callers mask or shift to get the one they want.
    h.version = Word(b, 4, h.big);
    h.segmentSize = Word(b, 8, h.big);
    h.keyCheck[0] = Word(b, 28, h.big);
    h.keyCheck[1] = Word(b, 32, h.big);
    h.structureEncrypted = Word(b, 40, h.big);
    return h;
}

// An old format's version on a file made now: its files table keeps the
// 24-byte records, marked as converted already (origin tag 64), since the
// old 20-byte layout is not what the file holds.
void PatchVersion(const std::string& path, uint16_t format) {
    DiskHeader h = ReadHeader(path);
    // Replaces the format half and keeps the schema half. With schema 1 and format 400 the word is
    // 0x00010190; patched to 390 it becomes 0x00010186.
    const uint32_t word = (h.version & 0xFFFF0000u) | format;
    std::vector<uint8_t> bytes(4);
    // Writes the word in the file's own order. 0x00010186 gives 00 01 01 86 when big, where the
    // shifts run 24, 16, 8, 0, and 86 01 01 00 when little.
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(word >> (h.big ? 24 - 8 * i : 8 * i));
    datafile_test::PatchDisk(path, 4, bytes);
    if (format <= kLastOldFilesTableFormat) {
        const uint16_t tag = kOriginTagConverted;
        // The tag takes two bytes at offset 2, also in the file's order: 0, 64 for a big-endian
        // file and 64, 0 for a little-endian one.
        datafile_test::PatchDisk(path, 2,
                                 {uint8_t(h.big ? tag >> 8 : tag), uint8_t(h.big ? tag : tag >> 8)});
    }
}

// Byte i is seed + 7 * i modulo 256. As 7 is odd, a value comes back only after 256 bytes, so data
// read from a slightly wrong place does not match.
std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// Gives each test a base path in its own folder and the default extensions. Files are reached both
// through KRN_DataBase and directly on disk, so tests can compare what the class reports with the
// bytes it left.
class KrnDataBase : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        // Extension settings are global to the process, so they are reset before and after each
        // test; a test that changes them and then fails would otherwise move the files of the next
        // one.
        KRN_ResetExtensions();
        mBase = Path("Base");
    }
    void TearDown() override {
        KRN_ResetExtensions();
        DataFileTest::TearDown();
    }
    std::string File(const char* ext) const { return mBase + ext; }
    // Every file of the folder with its bytes.
    std::map<std::string, std::vector<uint8_t>> Snapshot() const {
        std::map<std::string, std::vector<uint8_t>> all;
        // Paths are the keys, so comparing two snapshots notices a file that was added or removed
        // as well as one whose bytes changed.
        for (const auto& e : fs::directory_iterator(mDir))
            all[e.path().string()] = ReadDisk(e.path());
        return all;
    }
    // Makes a database holding the payload "structure" and closes it, leaving only files behind.
    // The key is set before the payload is saved. An ASSERT in here ends this helper, not the test
    // that called it.
    void MakeDataBase(uint8_t mode, uint8_t order = 0, const char* key = nullptr) {
        TestDataBase db;
        db.Create(mBase.c_str(), 2048, mode, order);
        if (key) {
            // Null as the old key stands for a database that has no key yet.
            ASSERT_TRUE(db.ChangeEncryptionKey(nullptr, key));
        }
        db.SetPayload("structure");
        db.SaveStructure();
        db.Close();
    }

    std::string mBase;
};

// --- storage modes ----------------------------------------------------------------

struct ModeCase {
    // The mode number given to Create, with the parts for which that mode keeps a separate
    // physical file.
    uint8_t mode;
    // A part whose flag is false adds no file of its own on disk; its logical files live in a
    // physical file it shares with another part.
    bool ownData, ownIndex, ownBLOB;
};
// The expected layout is written out and not computed, because the numbers follow no simple rule:
// mode 5 separates the index but not the data, mode 8 the data and BLOBs but not the index.
const ModeCase kModes[] = {
    {1, false, false, false}, {2, true, false, false}, {3, true, true, false},
    {4, true, true, true},    {5, false, true, false}, {6, false, true, true},
    {7, false, false, true},  {8, true, false, true},
};

// Runs 16 passes, eight modes by two byte orders. Each one creates a set, stores a structure,
// record files and BLOB values, checks the headers on disk, then reads everything back through a
// new object.
TEST_F(KrnDataBase, EveryStorageModeAndByteOrderStoresAndReadsBackTheWholeSet) {
    // An empty value, two lengths one byte apart, and one several times the 1024 that the BLOB
    // file gets as its third argument.
    const uint32_t sizes[] = {0, 992, 993, 5000};
    for (const ModeCase& c : kModes) {
        for (const uint8_t order : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + " order " + std::to_string(order));
            // The passes share one base path. Files left by a mode with more of them would make
            // the checks for absent files fail.
            for (const auto& e : fs::directory_iterator(mDir)) fs::remove(e.path());
            const bool big = order != 0;
            // Declared outside the block because the value numbers returned by WriteValue are
            // needed again after the database is closed and reopened.
            std::vector<uint32_t> blobs;
            {
                TestDataBase db;
                db.Create(mBase.c_str(), 2048, c.mode, order);
                EXPECT_EQ(db.GetStorageMode(), c.mode);
                EXPECT_EQ(db.mStoresMade, 1);
                db.SetPayload("tables and links");
                db.SaveStructure();

                // The three kinds and the hosts below are parallel arrays: kind k must land in
                // hosts[k]. In mode 1 no part has a file of its own, so there the test shows
                // sharing rather than separation.
                const int16_t kinds[] = {kKindRecordFile, kKindDescriptionRecordFile,
                                         kKindTempRecordFile};
                KRN_DataFile* hosts[] = {db.GetDataFile(), db.GetDescriptionFile(),
                                         db.GetIndexFile(false)};
                for (int k = 0; k < 3; ++k) {
                    KRN_DataBaseFile* rf =
                        db.AcquireDataBaseFile(KRN_EmbededFileID(30, kinds[k], 0).GetValue());
                    EXPECT_EQ(rf->GetHost(), hosts[k]);
                    rf->Create();
                    rf->Open();
                    // Each kind gets its own bit, 3, 4 and 5. On reopening, FirstSet must give the
                    // same number, which would reveal record files mixed up within a shared
                    // physical file.
                    rf->SetBit(uint32_t(3 + k), true);
                    rf->Close();
                    db.ReleaseDataBaseFile(rf);
                }
                // Three acquires were each matched by a release, so the list has to be empty
                // again.
                EXPECT_EQ(db.GetDataBaseFileCount(), 0u);

                // The separate BLOB file is made on disk by the first BLOB.
                EXPECT_EQ(db.IsBLOBFileReady(), !c.ownBLOB);
                EXPECT_FALSE(fs::exists(File(".blb")));
                KRN_DataFile* host = db.GetBLOBFile();
                EXPECT_EQ(fs::exists(File(".blb")), c.ownBLOB);
                KRN_BLOBFile values(host, kBLOBValuesID, 1024);
                values.Create();
                values.Open();
                for (uint32_t n : sizes) {
                    const std::vector<uint8_t> v = Pattern(n, uint8_t(n));
                    blobs.push_back(values.WriteValue(v.data(), n, 0, 0));
                }
                values.Close();
                db.Close();
                EXPECT_FALSE(db.IsOpen());
            }

            const DiskHeader desc = ReadHeader(File(".zds"));
            ASSERT_TRUE(desc.exists);
            EXPECT_EQ(desc.big, big);
            // The requested 2048 goes to the file that holds the data. When the data has its own
            // file, the description file gets 4096 instead.
            EXPECT_EQ(desc.segmentSize, (c.ownData ? 4096u : 2048u));
            const DiskHeader data = ReadHeader(File(".dat"));
            EXPECT_EQ(data.exists, c.ownData);
            if (c.ownData) {
                EXPECT_EQ(data.segmentSize, 2048u);
                EXPECT_EQ(data.big, big);
            }
            const DiskHeader index = ReadHeader(File(".ind"));
            EXPECT_EQ(index.exists, c.ownIndex);
            if (c.ownIndex) {
                EXPECT_EQ(index.segmentSize, 2048u);
                // The index file follows the order given to Create except in mode 6, where it
                // stays little-endian even if the description file is big-endian.
                EXPECT_EQ(index.big, c.mode == 6 ? false : big);
            }
            const DiskHeader blob = ReadHeader(File(".blb"));
            EXPECT_EQ(blob.exists, c.ownBLOB);
            if (c.ownBLOB) {
                // A separate BLOB file ignores both arguments of Create: its segments are 32768
                // bytes and it is little-endian in either pass.
                EXPECT_EQ(blob.segmentSize, 32768u);
                EXPECT_FALSE(blob.big);
            }

            // A new object, so nothing held in memory by the first one can satisfy the checks
            // below.
            TestDataBase db;
            db.Open(mBase.c_str(), nullptr);
            EXPECT_EQ(db.Payload(), "tables and links");
            EXPECT_EQ(db.mLoads, 1);
            EXPECT_FALSE(db.IsReadOnly());
            const int16_t kinds[] = {kKindRecordFile, kKindDescriptionRecordFile,
                                     kKindTempRecordFile};
            for (int k = 0; k < 3; ++k) {
                KRN_DataBaseFile* rf =
                    db.AcquireDataBaseFile(KRN_EmbededFileID(30, kinds[k], 0).GetValue());
                rf->Open();
                EXPECT_EQ(rf->FirstSet(), uint32_t(3 + k));
                rf->Close();
                db.ReleaseDataBaseFile(rf);
            }
            EXPECT_EQ(db.IsBLOBFileReady(), !c.ownBLOB);
            KRN_BLOBFile values(db.GetBLOBFile(), kBLOBValuesID, 1024);
            values.Open();
            for (size_t i = 0; i < std::size(sizes); ++i) {
                // An ASSERT, since the buffer and the read below depend on the length being right.
                ASSERT_EQ(values.GetValueLength(blobs[i]), sizes[i]);
                std::vector<uint8_t> got(sizes[i]);
                values.ReadValue(got.data(), sizes[i], blobs[i], 0);
                EXPECT_EQ(got, Pattern(sizes[i], uint8_t(sizes[i])));
            }
            values.Close();
        }
    }
}

TEST_F(KrnDataBase, ModesOutsideOneToEightCreateModeFour) {
    // The two values just outside the valid range on either side. Both fall back to mode 4 instead
    // of failing.
    for (const uint8_t mode : {uint8_t(0), uint8_t(9)}) {
        for (const auto& e : fs::directory_iterator(mDir)) fs::remove(e.path());
        TestDataBase db;
        db.Create(mBase.c_str(), 8192, mode, 0);
        EXPECT_EQ(db.GetStorageMode(), 4u);
        EXPECT_EQ(db.GetSegmentSize(), 8192u);
        db.Close();
        EXPECT_TRUE(fs::exists(File(".dat")));
        EXPECT_TRUE(fs::exists(File(".ind")));
        // Mode 4 has a separate BLOB file, but nothing asked for it here, so it was never made.
        EXPECT_FALSE(fs::exists(File(".blb")));
    }
}

// The first set is mode 4 with its BLOB file made, four files in all. Creating mode 1 over it
// rewrites the description file and must leave the other three byte for byte as they were.
TEST_F(KrnDataBase, CreatingOverAnotherModeReplacesOnlyTheFilesOfTheNewMode) {
    MakeDataBase(4);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        // Needed only for its effect: without this call there would be no .blb file to compare.
        db.GetBLOBFile();
    }
    const auto before = Snapshot();
    MakeDataBase(1);
    const auto after = Snapshot();
    for (const char* ext : {".dat", ".ind", ".blb"})
        EXPECT_EQ(after.at(File(ext)), before.at(File(ext)));
    EXPECT_NE(after.at(File(".zds")), before.at(File(".zds")));
}

// --- paths and extensions ------------------------------------------------------------

TEST(KrnDataBasePaths, DescriptionExtensionIsCutInAnyCaseAndTheSettingsAppended) {
    // These tests have no fixture to restore the extension settings, so they reset them
    // themselves.
    KRN_ResetExtensions();
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"Base.ZDS", "Base"},
        {"Base", "Base"},
        {"Base.zds", "Base"},
        {"Base.zds.bak", "Base.zds.bak"},
        {".zds", ""},
        {"zds", "zds"},
        {"", ""},
    };
    // Only an ending equal to the description extension is cut, in any case. "Base.zds.bak" does
    // not end in it, so its description path becomes "Base.zds.bak.zds"; "zds" lacks the dot and
    // stays a base name; ".zds" leaves an empty base.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const KRN_DataBasePaths p = KRN_BuildDataBasePaths(c.path);
        const std::string base = c.base;
        EXPECT_STREQ(p.mDescription.CStr(), (base + ".zds").c_str());
        EXPECT_STREQ(p.mData.CStr(), (base + ".dat").c_str());
        EXPECT_STREQ(p.mIndex.CStr(), (base + ".ind").c_str());
        EXPECT_STREQ(p.mBLOB.CStr(), (base + ".blb").c_str());
    }
}

TEST(KrnDataBasePaths, ExtensionSettingsRefuseTextThatCouldLeaveTheFolder) {
    KRN_ResetExtensions();
    // The longest extension accepted and, below, the shortest one refused for its length: 30
    // characters pass, 31 do not.
    const std::string thirty(30, 'x');
    const std::string thirtyOne(31, 'x');
    struct Case {
        std::string text;
        bool taken;
    } cases[] = {
        {"db", true},        {thirty, true},  {thirtyOne, false}, {"a/b", false},
        {"..", false},       {"x..y", false}, {".hidden", false}, {"tab\there", false},
        {"bell\x7f", false}, {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Back to the default before each case, so that a refused text can be seen to leave ".dat"
        // in place rather than the setting of the case before.
        KRN_ResetExtensions();
        EXPECT_EQ(KRN_SetExtension(KRN_FileRole::Data, c.text.c_str()), c.taken);
        // The setting is given without a dot and returned with one. The empty text is accepted and
        // so comes back as a single ".".
        EXPECT_STREQ(KRN_GetExtension(KRN_FileRole::Data),
                     c.taken ? ("." + c.text).c_str() : ".dat");
    }
    EXPECT_FALSE(KRN_SetExtension(KRN_FileRole::Data, nullptr));

    // An upper-case setting is never recognised at the end of a path.
    ASSERT_TRUE(KRN_SetExtension(KRN_FileRole::Description, "ZDB"));
    EXPECT_STREQ(KRN_BuildDataBasePaths("Base.ZDB").mDescription.CStr(), "Base.ZDB.ZDB");
    ASSERT_TRUE(KRN_SetExtension(KRN_FileRole::Description, "zdb"));
    // A lower-case setting does match an upper-case ending: ".ZDB" is cut and ".zdb" appended,
    // where the setting above left the path uncut.
    EXPECT_STREQ(KRN_BuildDataBasePaths("Base.ZDB").mDescription.CStr(), "Base.zdb");
    KRN_ResetExtensions();
}

TEST_F(KrnDataBase, CreateRefusesASymbolicLinkAtADatabasePathAndLeavesItsTarget) {
    const std::string victim = Path("victim");
    { std::ofstream(victim) << "keep me"; }
    // Mode 2 keeps its data in a separate file, so Create has to make ".dat" and meets the link
    // there.
    fs::create_symlink(victim, File(".dat"));
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Create(mBase.c_str(), 2048, 2, 0); }), kPLT_ErrAccessDenied);
    db.Close();
    // is_symlink looks at the link itself, so this shows that it was neither followed nor replaced
    // by a real file.
    EXPECT_TRUE(fs::is_symlink(File(".dat")));
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(KrnDataBase, FilesMadeOnDemandAreNotMadeThroughADanglingLink) {
    MakeDataBase(4);
    const std::string elsewhere = Path("elsewhere");
    // The target does not exist. An ordinary existence test follows the link and reports nothing
    // there, and creating the file through it would make "elsewhere", which the last check of this
    // test rules out.
    fs::create_symlink(elsewhere, File(".blb"));
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_EQ(CodeOf([&] { db.GetBLOBFile(); }), kPLT_ErrAccessDenied);
        EXPECT_FALSE(db.IsBLOBFileReady());
    }
    // Open makes an absent index file again, so a dangling link in its place tests the same rule
    // during Open instead of in GetBLOBFile.
    fs::remove(File(".ind"));
    fs::create_symlink(elsewhere, File(".ind"));
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), kPLT_ErrAccessDenied);
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(KrnDataBase, CreateUsesTheExtensionSettings) {
    ASSERT_TRUE(KRN_SetExtension(KRN_FileRole::Description, "main"));
    ASSERT_TRUE(KRN_SetExtension(KRN_FileRole::Data, "rows"));
    {
        TestDataBase db;
        // The given path already ends in the configured extension, so it must be cut once and put
        // back, not doubled into ".main.main".
        db.Create((mBase + ".main").c_str(), 2048, 2, 0);
        EXPECT_STREQ(db.GetPath().CStr(), File(".main").c_str());
    }
    EXPECT_TRUE(fs::exists(File(".main")));
    EXPECT_TRUE(fs::exists(File(".rows")));
    EXPECT_FALSE(fs::exists(File(".zds")));
}

// --- opening, keys and versions ----------------------------------------------------------

TEST_F(KrnDataBase, RightKeyOpensAndAWrongOrMissingKeyIsRefusedWithoutChangingAFile) {
    // Mode 1 has no separate files, mode 4 separates data, index and BLOBs, and mode 7 only the
    // BLOBs, so the key is checked with different sets of headers.
    for (const uint8_t mode : {uint8_t(1), uint8_t(4), uint8_t(7)}) {
        SCOPED_TRACE(int(mode));
        for (const auto& e : fs::directory_iterator(mDir)) fs::remove(e.path());
        MakeDataBase(mode, 1, "secret");
        {
            // The separate BLOB file exists and carries the key check too.
            TestDataBase db;
            db.Open(mBase.c_str(), "secret");
            db.GetBLOBFile();
            EXPECT_EQ(db.Payload(), "structure");
        }
        const auto before = Snapshot();
        // An empty key and a null key both count as no key and are refused like a wrong one. The
        // cast is needed because the list elements must have one common type to be deduced.
        for (const char* key : {"wrong", "", static_cast<const char*>(nullptr)}) {
            TestDataBase db;
            EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), key); }), kErrWrongPassword);
            EXPECT_FALSE(db.IsOpen());
            // A refused open must leave the object as closed as before, with no file held, and
            // zero loads shows that the key is judged before the structure is read.
            EXPECT_EQ(db.GetDescriptionFile(), nullptr);
            EXPECT_EQ(db.mLoads, 0);
            EXPECT_EQ(Snapshot(), before);
        }
        TestDataBase db;
        db.Open(mBase.c_str(), "secret");
        EXPECT_TRUE(db.IsOpen());
    }
}

TEST_F(KrnDataBase, WrongKeyRepairsNoFileLeftOpenAndEveryKeyedHeaderCounts) {
    MakeDataBase(4, 0, "secret");
    {
        TestDataBase db;
        db.Open(mBase.c_str(), "secret");
        db.GetBLOBFile();
    }
    // Left open: a first open would repair it.
    for (const char* ext : {".zds", ".dat"}) datafile_test::PatchDisk(File(ext), 36, {1, 0, 0, 0});
    // Taken after the open marks were patched in, so a repair by the refused open would show up as
    // a difference.
    const auto before = Snapshot();
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), "wrong"); }), kErrWrongPassword);
    EXPECT_EQ(Snapshot(), before);

    // A BLOB file of another key refuses the set before anything is opened.
    datafile_test::PatchDisk(File(".blb"), 28, {1, 2, 3, 4});
    // The patch changed the first key check word, at offset 28, in the BLOB file alone. The
    // description and data files still match "secret", yet the open below must fail.
    const auto patched = Snapshot();
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), "secret"); }), kErrWrongPassword);
    EXPECT_EQ(Snapshot(), patched);
}

TEST_F(KrnDataBase, UnkeyedDatabaseRefusesAKeyAndTheBLOBFileHeaderIsCheckedOnlyOnceItExists) {
    MakeDataBase(4);
    TestDataBase db;
    // The same object is used again on the next line, which also shows that a refused open does
    // not spoil it for a later one.
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), "any"); }), kErrWrongPassword);
    db.Open(mBase.c_str(), nullptr);
    EXPECT_FALSE(fs::exists(File(".blb")));
    EXPECT_TRUE(db.CheckEncryptionKey(nullptr));
    EXPECT_FALSE(db.CheckEncryptionKey("x"));
}

TEST_F(KrnDataBase, ChangingTheKeyWritesTheDescriptionDataAndExistingBLOBHeadersOnly) {
    MakeDataBase(4);
    {
        // Makes the separate BLOB file in a session of its own, so that the key change below meets
        // one that already exists but that nobody has asked for yet.
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        db.GetBLOBFile();
        db.Close();
    }
    const DiskHeader indexBefore = ReadHeader(File(".ind"));
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        // The database has no key, so any old key but none is wrong and the change is refused with
        // false, not with an exception.
        EXPECT_FALSE(db.ChangeEncryptionKey("wrong", "new"));
        EXPECT_TRUE(db.ChangeEncryptionKey(nullptr, "new"));
    }
    uint32_t check[2];
    // Gives the two words a keyed header stores at offsets 28 and 32, so the headers can be
    // compared without opening the files.
    KRN_HashPassword("new", check);
    for (const char* ext : {".zds", ".dat", ".blb"}) {
        const DiskHeader h = ReadHeader(File(ext));
        EXPECT_EQ(h.keyCheck[0], check[0]) << ext;
        EXPECT_EQ(h.keyCheck[1], check[1]) << ext;
    }
    // The index file takes no part in the key check, so its header must keep the words it had.
    EXPECT_EQ(ReadHeader(File(".ind")).keyCheck[0], indexBefore.keyCheck[0]);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), "new");
        // An empty new key removes protection: afterwards the check word is zero and a null key
        // opens the set.
        EXPECT_TRUE(db.ChangeEncryptionKey("new", ""));
    }
    TestDataBase db;
    db.Open(mBase.c_str(), nullptr);
    EXPECT_EQ(ReadHeader(File(".blb")).keyCheck[0], 0u);
}

TEST_F(KrnDataBase, KeyAndSchemaChangesOpenTheBLOBFileBeforeWritingItsHeader) {
    // A header written over the separate BLOB file before it is opened would
    // replace the real one with zeros.
    MakeDataBase(8);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        KRN_BLOBFile values(db.GetBLOBFile(), kBLOBValuesID, 1024);
        values.Create();
        values.Open();
        const std::vector<uint8_t> v = Pattern(3000, 1);
        values.WriteValue(v.data(), 3000, 0, 0);
        values.Close();
    }
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        // Neither this call nor SetSchemaVersion is preceded by GetBLOBFile here, so both have to
        // open the existing BLOB file themselves before touching its header.
        EXPECT_TRUE(db.ChangeEncryptionKey(nullptr, "k2"));
        db.SetSchemaVersion(7);
    }
    const DiskHeader blob = ReadHeader(File(".blb"));
    // Zeros here would mean that the header was overwritten unread. The segment size has to
    // survive while the schema version, the high half of the version word, becomes 7.
    EXPECT_EQ(blob.segmentSize, 32768u);
    EXPECT_EQ(blob.version >> 16, 7u);
    TestDataBase db;
    db.Open(mBase.c_str(), "k2");
    EXPECT_EQ(db.GetSchemaVersion(), 7u);
    KRN_BLOBFile values(db.GetBLOBFile(), kBLOBValuesID, 1024);
    values.Open();
    // The number returned when the value was written was not kept; 1 is the number of the first
    // value in a new BLOB file.
    EXPECT_EQ(values.GetValueLength(1), 3000u);
    values.Close();
}

TEST_F(KrnDataBase, BLOBFileMadeAfterAKeyChangeCarriesTheKeyCheck) {
    MakeDataBase(7);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_TRUE(db.ChangeEncryptionKey(nullptr, "later"));
        db.SetSchemaVersion(3);
        EXPECT_FALSE(fs::exists(File(".blb")));  // nothing to write yet
        // The file is made only now, after the key and the schema have changed, so its header must
        // take the key check in force and not the one the database was opened with.
        db.GetBLOBFile();
    }
    uint32_t check[2];
    KRN_HashPassword("later", check);
    EXPECT_EQ(ReadHeader(File(".blb")).keyCheck[0], check[0]);
    EXPECT_EQ(ReadHeader(File(".blb")).keyCheck[1], check[1]);
    // Opening checks the BLOB header along with the others, so a file made without the key check
    // would lock the right key out.
    TestDataBase db;
    db.Open(mBase.c_str(), "later");
    EXPECT_TRUE(db.IsOpen());
}

TEST_F(KrnDataBase, BLOBFileThatFailsToOpenStaysNotReadyAndIsTriedAgain) {
    MakeDataBase(6);
    // Long enough to be a whole physical file, but its header is damaged.
    datafile_test::WriteDisk(File(".blb"), std::vector<uint8_t>(4096, 0));
    TestDataBase db;
    db.Open(mBase.c_str(), nullptr);
    // Any error will do here; CodeOf gives 0 when nothing is thrown.
    EXPECT_NE(CodeOf([&] { db.GetBLOBFile(); }), 0);
    EXPECT_FALSE(db.IsBLOBFileReady());
    EXPECT_TRUE(fs::exists(File(".blb")));  // not ours to remove
    // With the damaged file gone the same database object must try again. A remembered failure, or
    // a half-set ready state, would break this second call.
    fs::remove(File(".blb"));
    KRN_DataFile* blob = db.GetBLOBFile();
    EXPECT_TRUE(db.IsBLOBFileReady());
    EXPECT_TRUE(blob->IsOpen());
}

// A BLOB file whose creation meets a full disk must not stay behind: every
// later request would refuse it for good. Stubs shorter than any complete
// physical file (what such a creation leaves) count as absent at open.
TEST_F(KrnDataBase, FailedBLOBFileCreationLeavesNoStubAndWorksOnceThereIsRoom) {
    MakeDataBase(4);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        {
            // Files cannot grow past 4096 bytes while this object lives, too little for a BLOB
            // file with its 32768-byte segments. The limit ends with the block, so the next call
            // has room.
            test_support::FileSizeLimit limit(4096);
            EXPECT_EQ(CodeOf([&] { db.GetBLOBFile(); }), kPLT_ErrFileTooLarge);
        }
        EXPECT_FALSE(db.IsBLOBFileReady());
        EXPECT_FALSE(fs::exists(File(".blb")));
        KRN_DataFile* blob = db.GetBLOBFile();
        EXPECT_TRUE(blob->IsOpen());
    }
    // From an empty file up to 3071 bytes, filled with ones so that they hold no real header.
    // ExistingBLOBFile treats each as absent, and GetBLOBFile makes a proper file in its place.
    for (size_t stub : {size_t(0), size_t(44), size_t(3071)}) {
        SCOPED_TRACE(stub);
        datafile_test::WriteDisk(File(".blb"), std::vector<uint8_t>(stub, 1));
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_EQ(db.ExistingBLOBFile(), nullptr);
        KRN_DataFile* blob = db.GetBLOBFile();
        ASSERT_NE(blob, nullptr);
        EXPECT_TRUE(blob->IsOpen());
        KRN_String report;
        // CheckChains writes its findings into the report, which is printed only if the check
        // fails.
        EXPECT_TRUE(blob->CheckChains(&report)) << report.CStr();
    }
}

// A BLOB file cut below the size of a complete physical file after values
// were stored in it is damaged, not a creation stub: it was once deleted and
// made again empty, losing every value silently.
TEST_F(KrnDataBase, ATruncatedBLOBFileThatHeldValuesIsRefusedNotMadeAgain) {
    MakeDataBase(4);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        KRN_BLOBFile values(db.GetBLOBFile(), KRN_EmbededFileID(9, 7, 2), 1024);
        values.Create();
        values.Open();
        const std::vector<uint8_t> bytes(3000, 0x5A);
        values.WriteValue(bytes.data(), uint32_t(bytes.size()), 0, 0);
        values.Close();
    }
    const std::vector<uint8_t> whole = datafile_test::ReadDisk(File(".blb"));
    // The same kind of lengths as the stubs above, 44 and 3071 among them, but cut from a file
    // that held a value. The contents and not the size alone must decide between making the file
    // again and refusing it.
    for (size_t cut : {size_t(44), size_t(2048), size_t(3071)}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> image = whole;
        ASSERT_GT(image.size(), cut);
        image.resize(cut);
        datafile_test::WriteDisk(File(".blb"), image);
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_EQ(CodeOf([&] { db.GetBLOBFile(); }), kErrDataFile);
        // An unchanged length shows that the refused file was not replaced by a new, empty one.
        EXPECT_EQ(fs::file_size(File(".blb")), cut);
    }
}

TEST_F(KrnDataBase, SchemaVersionOfAClosedSetIsZeroAndSettingItDoesNothing) {
    TestDataBase db;
    EXPECT_EQ(db.GetSchemaVersion(), 0u);
    // There is no open header to write to, so the call is dropped. It is not remembered either:
    // the database created below starts with schema version 1, not 9.
    db.SetSchemaVersion(9);
    EXPECT_EQ(db.GetSchemaVersion(), 0u);
    db.Create(mBase.c_str(), 2048, 1, 0);
    EXPECT_EQ(db.GetSchemaVersion(), 1u);
}

TEST_F(KrnDataBase, FormatVersionsRunTheirHookOrAreRefused) {
    // One row per version: whether the hook agrees, the error expected from Open (0 for success)
    // and the format the files carry afterwards. 300 has no hook, and 401 is newer than the
    // current format.
    struct Case {
        uint16_t version;
        bool hookReads;  // what the conversion hook answers
        int32_t code;
        uint16_t onDisk;  // format afterwards
    } cases[] = {
        {1, true, 0, 400},
        {18, true, 0, 400},
        {289, true, 0, 400},
        {292, true, 0, 400},
        {384, true, 0, 400},
        {390, true, 0, 400},
        {393, true, 0, 400},
        {390, false, kErrCantReadDomain, 390},
        {300, true, kErrCantReadDomain, 300},
        {401, true, kErrCantOpenNewVersion, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        for (const auto& e : fs::directory_iterator(mDir)) fs::remove(e.path());
        MakeDataBase(3);
        // Mode 3 has exactly these three files. They are patched together because files that
        // disagree on their format can be refused before any hook runs.
        for (const char* ext : {".zds", ".dat", ".ind"}) PatchVersion(File(ext), c.version);
        TestDataBase db;
        db.mRefuse = !c.hookReads;
        EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), c.code);
        EXPECT_EQ(db.IsOpen(), c.code == 0);
        const bool known = c.version != 300 && c.version != 401;
        // Exactly one hook runs for a known version, even if it then refuses. For 300 and 401 none
        // may run.
        EXPECT_EQ(db.mHooks, known ? std::vector<uint16_t>{c.version} : std::vector<uint16_t>{});
        if (known) {
            // Formats up to 390 keep the structure as a stream, later ones as
            // items.
            EXPECT_EQ(db.mVersionSeen, c.version);
            EXPECT_EQ(db.mStreamReads, c.version <= 390 ? 1 : 0);
            EXPECT_EQ(db.mLoads, c.version <= 390 ? 0 : 1);
        }
        // The old format must not remain in force, neither after a conversion nor after a refused
        // one.
        EXPECT_EQ(KRN_CurrentFormatVersion(), 400u);
        db.Close();
        for (const char* ext : {".zds", ".dat", ".ind"})
            EXPECT_EQ(ReadHeader(File(ext)).version & 0xFFFF, c.onDisk) << ext;
    }
}

// The description file's format is the database's. A file newer than it is
// the rest of a conversion that stopped before its commit (the description
// file is written last): the conversion runs again and the open goes on.
// Any other disagreement (a flipped version word: 400 into 144 is byte 6 of
// a big-endian file ^= 0x01) is refused with 301 and no byte of any file
// changes; the versions put back, the database opens as before.
// A conversion nests the old format inside the open; a reader that throws
// must not leave the old format behind for the next database opened.
TEST(KrnDataBaseFormatVersion, ReadingScopesNestAndRestoreAlsoWhenTheReadingThrows) {
    // The format version is global state, so the test first makes sure that it starts from the
    // current one.
    ASSERT_EQ(KRN_CurrentFormatVersion(), kCurrentFormatVersion);
    {
        KRN_DataBase::FormatVersionReading outer(kFormatVersion390);
        EXPECT_EQ(KRN_CurrentFormatVersion(), kFormatVersion390);
        try {
            // The throw destroys this inner scope before the handler is entered. It has to put
            // back 390, the value it found, and not the current format, which is for the outer
            // scope to restore.
            KRN_DataBase::FormatVersionReading inner(kFormatVersion292);
            EXPECT_EQ(KRN_CurrentFormatVersion(), kFormatVersion292);
            throw std::runtime_error("reader failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(KRN_CurrentFormatVersion(), kFormatVersion390);
    }
    EXPECT_EQ(KRN_CurrentFormatVersion(), kCurrentFormatVersion);
}

TEST_F(KrnDataBase, FilesOfOneDataBaseAgreeOnTheirFormat) {
    // The format patched into each of the three files, the expected error and the hooks that have
    // to run. A refused row runs none; a row where all agree on 400 needs none.
    struct Case {
        const char* what;
        uint16_t description, data, index;
        int32_t code;
        std::vector<uint16_t> hooks;
    } cases[] = {
        {"all agree", 400, 400, 400, 0, {}},
        {"data flipped to 144", 400, 144, 400, kErrDataFile, {}},
        {"index flipped to 144", 400, 400, 144, kErrDataFile, {}},
        {"data older than the description", 400, 393, 400, kErrDataFile, {}},
        {"data older, description old too", 390, 384, 390, kErrDataFile, {}},
        {"conversion stopped before its commit", 393, 400, 400, 0, {393}},
        {"conversion stopped half-way", 390, 400, 390, 0, {390}},
    };
    for (uint8_t order : {uint8_t(0), uint8_t(1)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (order ? ", big-endian" : ", little-endian"));
            for (const auto& e : fs::directory_iterator(mDir)) fs::remove(e.path());
            MakeDataBase(3, order);
            // The bytes before any patch, written back further down to show that a refused set was
            // not harmed.
            const auto sound = Snapshot();
            PatchVersion(File(".zds"), c.description);
            PatchVersion(File(".dat"), c.data);
            PatchVersion(File(".ind"), c.index);
            const auto before = Snapshot();
            {
                TestDataBase db;
                // Follow "conversion stopped half-way": description 390, data 400, index 390. No
                // file is older than the description, so hook 390 runs and all three end at 400.
                // With description 390 and data 384 the data is older, so the open is refused
                // before a hook.
                EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), c.code);
                EXPECT_EQ(db.mHooks, c.hooks);
                if (c.code != 0) {
                    EXPECT_FALSE(db.IsOpen());
                    // Compared inside EXPECT_TRUE so that a failure does not print the bytes of
                    // every file.
                    EXPECT_TRUE(Snapshot() == before);
                }
            }
            if (c.code == 0) {
                for (const char* ext : {".zds", ".dat", ".ind"})
                    EXPECT_EQ(ReadHeader(File(ext)).version & 0xFFFF, 400u) << ext;
                continue;
            }
            for (const auto& [path, bytes] : sound) datafile_test::WriteDisk(path, bytes);
            TestDataBase db;
            db.Open(mBase.c_str(), nullptr);
            EXPECT_EQ(db.Payload(), "structure");
        }
    }
}

TEST_F(KrnDataBase, KeyIsCheckedBeforeAnOldFormatIsConverted) {
    MakeDataBase(1, 0, "secret");
    // Mode 1 has no other file whose version would have to agree. Without the key check coming
    // first, this version would run hook 289.
    PatchVersion(File(".zds"), 289);
    const auto before = Snapshot();
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), "wrong"); }), kErrWrongPassword);
    EXPECT_TRUE(db.mHooks.empty());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(KrnDataBase, MissingFilesAtOpen) {
    // A missing index file is made again in the description file's order.
    MakeDataBase(3, 1);
    fs::remove(File(".ind"));
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_EQ(db.Payload(), "structure");
    }
    const DiskHeader index = ReadHeader(File(".ind"));
    EXPECT_TRUE(index.exists);
    EXPECT_TRUE(index.big);
    // The rebuilt index file takes its byte order from the description file but not the old
    // segment size: the deleted one had 2048.
    EXPECT_EQ(index.segmentSize, 32768u);

    // Without its data file the database is refused, not opened empty.
    fs::remove(File(".dat"));
    // Rows exist nowhere else, so an absent data file has to be an error, and the open must not
    // leave a new empty one behind.
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), kPLT_ErrFileNotFound);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(fs::exists(File(".dat")));

    // No description file: the system's number, nothing made.
    fs::remove(File(".zds"));
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), kPLT_ErrFileNotFound);
    EXPECT_FALSE(fs::exists(File(".zds")));
}

TEST_F(KrnDataBase, DeletedBLOBFileIsMadeAgainEmptyOnFirstUse) {
    // Created big-endian, so the little-endian BLOB file checked below cannot have taken its order
    // from the set.
    MakeDataBase(4, 1);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        db.GetBLOBFile();
    }
    fs::remove(File(".blb"));
    TestDataBase db;
    db.Open(mBase.c_str(), nullptr);
    EXPECT_FALSE(fs::exists(File(".blb")));
    KRN_DataFile* blob = db.GetBLOBFile();
    EXPECT_TRUE(db.IsBLOBFileReady());
    // The file is little-endian, so bytes are swapped exactly when the host is big-endian. Written
    // this way the check holds on either kind of host.
    EXPECT_FALSE(blob->SwapBytes() != (std::endian::native == std::endian::big));
    db.Close();
    EXPECT_FALSE(ReadHeader(File(".blb")).big);
}

TEST_F(KrnDataBase, StorageModeOutsideOneToEightIsRefusedAtOpen) {
    MakeDataBase(1);
    // Offset 24 holds the storage mode, here in little-endian order. Create turns a bad mode into
    // 4, but Open must refuse it, since a guess would look for the wrong files.
    datafile_test::PatchDisk(File(".zds"), 24, {9, 0, 0, 0});
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), kErrDataFile);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(KrnDataBase, NoMainCacheRefusesCreateAndOpenBeforeAnyFile) {
    // Without the main cache both calls have to fail before touching the disk; an empty folder
    // afterwards shows that Create did not leave a partial set.
    KRN_FreeCaches();
    TestDataBase db;
    EXPECT_EQ(CodeOf([&] { db.Create(mBase.c_str(), 2048, 1, 0); }), kErrCacheNotExists);
    EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), kErrCacheNotExists);
    EXPECT_TRUE(fs::is_empty(mDir));
}

// --- structure key -----------------------------------------------------------------------------

TEST_F(KrnDataBase, StructureKeyChangesAreCheckedAndMissingStructureKeyIsRefused) {
    KRN_SmartPtr<KRN_EncryptionKey> none;
    KRN_SmartPtr<KRN_EncryptionKey> key = new KRN_EncryptionKey("struct", 6);
    KRN_SmartPtr<KRN_EncryptionKey> other = new KRN_EncryptionKey("other", 5);
    {
        TestDataBase db;
        db.Create(mBase.c_str(), 2048, 2, 0);
        db.SetPayload("ciphered");
        EXPECT_FALSE(db.IsStructureEncrypted());
        // Any old key is ignored while the structure is not enciphered.
        db.ChangeStructureEncryption(other, key);
        EXPECT_TRUE(db.IsStructureEncrypted());
        EXPECT_EQ(db.Store()->mReEncryptions, 1);
        // The structure is now ciphered with key, so other does not match. The call throws before
        // the store is rewritten, which the unchanged count confirms.
        EXPECT_EQ(CodeOf([&] { db.ChangeStructureEncryption(other, none); }),
                  kErrWrongStructureEncryptionKey);
        EXPECT_EQ(db.Store()->mReEncryptions, 1);
        EXPECT_TRUE(db.IsStructureEncrypted());
    }
    EXPECT_EQ(ReadHeader(File(".zds")).structureEncrypted, 1u);
    {
        TestDataBase db;
        EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }),
                  kErrWrongStructureEncryptionKey);
        EXPECT_FALSE(db.IsOpen());
        // The header alone tells that a structure key is needed, so the open is refused before a
        // store is made.
        EXPECT_EQ(db.mStoresMade, 0);
        // The wrong structure key deciphers nothing the store can read.
        db.SetStructureEncryption(other);
        // This time a key is set, so the store is made and its Load fails on the magic word,
        // giving the same error by a different route.
        EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }),
                  kErrWrongStructureEncryptionKey);
        db.SetStructureEncryption(key);
        db.Open(mBase.c_str(), nullptr);
        EXPECT_EQ(db.Payload(), "ciphered");
        // A null new key takes the cipher off: the store is rewritten in plain form, and the last
        // open of this test needs no structure key.
        db.ChangeStructureEncryption(key, none);
        EXPECT_FALSE(db.IsStructureEncrypted());
    }
    EXPECT_EQ(ReadHeader(File(".zds")).structureEncrypted, 0u);
    TestDataBase db;
    db.Open(mBase.c_str(), nullptr);
    EXPECT_EQ(db.Payload(), "ciphered");
}

TEST_F(KrnDataBase, DataKeysAndDateSettingsReachTheStore) {
    TestDataBase db;
    KRN_SmartPtr<KRN_EncryptionKey> empty = new KRN_EncryptionKey("", 0);
    db.SetEncryption(empty);
    // SetEncryption takes the pointer by reference and clears the caller's copy when the key is
    // empty, so an empty key ends up the same as none.
    EXPECT_FALSE(empty);
    EXPECT_FALSE(db.GetDataEncryptor());
    KRN_SmartPtr<KRN_EncryptionKey> key = new KRN_EncryptionKey("data", 4);
    db.SetEncryption(key);
    EXPECT_TRUE(db.GetDataEncryptor());
    EXPECT_TRUE(db.GetDataDecryptor());
    EXPECT_TRUE(db.IsEncrypted());

    db.SetDateFormat(kDateOrderYearMonthDay);  // no store yet: only the record
    EXPECT_EQ(db.GetDateTimeFormat().mDateFormat, kDateOrderYearMonthDay);
    db.Create(mBase.c_str(), 2048, 1, 0);
    KRN_SmartPtr<KRN_EncryptionKey> none;
    db.SetEncryption(none);
    EXPECT_FALSE(db.IsEncrypted());
    // With no key set, this stored property alone makes IsEncrypted true.
    db.Store()->SetIntValue(kDataBaseItem, kPropEncrypted, 1);
    EXPECT_TRUE(db.IsEncrypted());
    db.SetDateFormat(kDateOrderDayMonthYear);
    db.SetDateSeparator('.');
    db.SetTimeSeparator('h');
    // The date order is stored as its number in text form, while the separators below are stored
    // as the character itself.
    EXPECT_STREQ(db.Store()->GetPropertyValue(kDataBaseItem, kPropDateFormat).CStr(), "1");
    EXPECT_STREQ(db.Store()->GetPropertyValue(kDataBaseItem, kPropDateSep).CStr(), ".");
    EXPECT_STREQ(db.Store()->GetPropertyValue(kDataBaseItem, kPropTimeSep).CStr(), "h");
    EXPECT_EQ(db.GetDateTimeFormat().mDateSep, '.');
    EXPECT_EQ(db.GetDateTimeFormat().mTimeSep, 'h');
    db.SetDateCentury1(1800);
    db.SetDateCentury2(2100);
    // Zero is a real setting here and must be stored as "0", not be treated as unset.
    db.SetDateBound(0);
    EXPECT_STREQ(db.Store()->GetPropertyValue(kDataBaseItem, kPropDateCentury1).CStr(), "1800");
    EXPECT_STREQ(db.Store()->GetPropertyValue(kDataBaseItem, kPropDateCentury2).CStr(), "2100");
    EXPECT_STREQ(db.Store()->GetPropertyValue(kDataBaseItem, kPropDateBound).CStr(), "0");
    EXPECT_EQ(db.GetDateTimeFormat().mDateCentury1, 1800);
    EXPECT_EQ(db.GetDateTimeFormat().mDateCentury2, 2100);
    EXPECT_EQ(db.GetDateTimeFormat().mDateBound, 0);
}

// --- read-only sets and the temporary index file ---------------------------------------------

void RemoveWriteBits(const std::string& path) {
    // Removes just the three write bits; the read bits stay, so the file can still be opened for
    // reading.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// A database with write bits that this user may not write (another owner's
// files, as root's 0644 files are to everybody else) opens read-only, as one
// without write bits does, instead of failing with 5. Run by a child that
// gives up root for an unprivileged user.
TEST_F(KrnDataBase, FilesTheUserCannotWriteOpenReadOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files another user cannot write";
    MakeDataBase(4);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        db.GetBLOBFile();
    }
    std::error_code ec;
    // The child runs as a different user and must be able to enter and list the folder to reach
    // the files.
    fs::permissions(mDir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                    ec);
    const auto before = Snapshot();
    // Giving up root cannot be undone within a process, so it happens in a child. Failed
    // expectations there would not reach the parent's test result, so the outcome travels back as
    // an exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 10;
        // The group has to change first: after setuid the process no longer has the right to call
        // setgid. If either fails, status stays 10 and the parent skips the test.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            try {
                TestDataBase db;
                db.Open(mBase.c_str(), nullptr);
                status = db.IsReadOnly() && db.Payload() == "structure" ? 0 : 11;
                // Must do nothing on a read-only set. If it throws, one of the handlers replaces
                // the status already set.
                db.Flush();
            } catch (const xKRN_Exception& e) {
                status = e.GetCode() == kPLT_ErrAccessDenied ? 12 : 13;
            } catch (...) {
                status = 14;
            }
        }
        // Leaves without running exit handlers or returning into the test runner, which would
        // otherwise carry on with the remaining tests in the child as well.
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "could not become an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "12: refused with 5, 11: not read-only or not read";
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(KrnDataBase, DescriptionFileWithoutWriteBitsOpensReadOnlyAndFlushWritesNothing) {
    MakeDataBase(2);
    // The data file keeps its write bits, yet the description file alone makes the whole set
    // read-only.
    RemoveWriteBits(File(".zds"));
    const auto before = Snapshot();
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_TRUE(db.IsReadOnly());
        EXPECT_EQ(db.Payload(), "structure");
        db.SaveStructure();
        // SaveStructure has to stop before SaveStructureItems is reached, so the count stays at
        // zero.
        EXPECT_EQ(db.mSaves, 0);
        db.Flush();
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(KrnDataBase, ReadOnlyIndexFileSendsWritesToAPrivateTemporaryFileRemovedAtClose) {
    MakeDataBase(3);
    RemoveWriteBits(File(".ind"));
    const fs::path tmp = mDir / "tmp";
    fs::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied now because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldTmp ? oldTmp : "";
    // Temporary files go to an empty folder of this test, so it can check at the end that none was
    // left.
    setenv("TMPDIR", tmp.c_str(), 1);
    {
        TestDataBase db;
        db.Open(mBase.c_str(), nullptr);
        EXPECT_FALSE(db.IsReadOnly());  // the index file does not count
        // Asking for a writable index file yields the temporary one, since the real one is
        // read-only. The second call must return the same file and not make another.
        KRN_DataFile* writable = db.GetIndexFile(true);
        EXPECT_EQ(writable, db.GetTempIndexFile());
        EXPECT_EQ(db.GetIndexFile(true), writable);
        // Asking without the wish to write still gives the real index file, whose contents remain
        // readable.
        KRN_DataFile* index = db.GetIndexFile(false);
        EXPECT_TRUE(index->IsReadOnly());
        KRN_DataBaseFile* a =
            db.AcquireDataBaseFile(KRN_EmbededFileID(5, kKindTempRecordFile, 0).GetValue());
        KRN_DataBaseFile* b =
            db.AcquireDataBaseFile(KRN_EmbededFileID(6, kKindTempRecordFile, 0).GetValue());
        ASSERT_NE(db.GetTempIndexFile(), nullptr);
        EXPECT_EQ(a->GetHost(), db.GetTempIndexFile());
        EXPECT_EQ(b->GetHost(), db.GetTempIndexFile());
        // Copied before Close destroys the file object. Its layout is a folder beginning with
        // "zdx" under TMPDIR and, within it, a file beginning with "zdx".
        const std::string path = db.GetTempIndexFile()->GetPath().CStr();
        const fs::path folder = fs::path(path).parent_path();
        EXPECT_EQ(folder.parent_path(), tmp);
        EXPECT_EQ(folder.filename().string().rfind("zdx", 0), 0u);
        EXPECT_EQ(fs::path(path).filename().string().rfind("zdx", 0), 0u);
        // Full rights for the owner and none for group or others, so other ordinary users cannot
        // reach the file inside.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_FALSE(ReadHeader(path).big);
        EXPECT_EQ(ReadHeader(path).segmentSize, 32768u);
        a->Create();
        a->Open();
        a->SetBit(2, true);
        a->Close();
        db.ReleaseDataBaseFile(a);
        db.ReleaseDataBaseFile(b);
        db.Close();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(folder));
    }
    // An unset variable and an empty one are different, so the variable is removed again if it was
    // not there before.
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// --- record files
// ---------------------------------------------------------------------------------

TEST_F(KrnDataBase, RecordFilesAreSharedByIdCountedAndNeverFreedTwice) {
    TestDataBase db;
    db.Create(mBase.c_str(), 2048, 2, 0);
    const uint64_t id = KRN_EmbededFileID(8, kKindRecordFile, 0).GetValue();
    KRN_DataBaseFile* a = db.AcquireDataBaseFile(id);
    // The same ID gives the same object with a higher use count, so two users of one logical file
    // never hold separate objects for it.
    KRN_DataBaseFile* again = db.AcquireDataBaseFile(id);
    EXPECT_EQ(a, again);
    EXPECT_EQ(a->mUseCount, 2u);
    EXPECT_EQ(a->mDataBase, &db);
    db.ReleaseDataBaseFile(a);
    // The first release only lowers the count from 2 to 1. The second one brings it to 0 and takes
    // the file off the list.
    EXPECT_TRUE(db.ListsDataBaseFile(a));
    db.ReleaseDataBaseFile(a);
    EXPECT_EQ(db.GetDataBaseFileCount(), 0u);

    // Kind 6 is not a record-file kind, so there is no host for it. The call throws and must not
    // leave an entry in the list.
    EXPECT_EQ(CodeOf([&] { db.AcquireDataBaseFile(KRN_EmbededFileID(8, 6, 0).GetValue()); }),
              kErrAssertionNull);
    EXPECT_EQ(db.GetDataBaseFileCount(), 0u);

    // Close deletes every listed file; a release afterwards is harmless.
    for (uint32_t owner = 1; owner <= 12; ++owner)
        db.AcquireDataBaseFile(KRN_EmbededFileID(owner, kKindRecordFile, 0).GetValue());
    KRN_DataBaseFile* late =
        db.AcquireDataBaseFile(KRN_EmbededFileID(99, kKindRecordFile, 0).GetValue());
    EXPECT_EQ(db.GetDataBaseFileCount(), 13u);
    db.Close();
    EXPECT_EQ(db.GetDataBaseFileCount(), 0u);
    // late points to an object that Close has already deleted. Passing it on is harmless only as
    // long as the release looks it up in the list and does not dereference it first.
    db.ReleaseDataBaseFile(late);
    db.Close();  // twice is harmless
    // A closed set has no host files, so even an ID that worked before is refused.
    EXPECT_EQ(CodeOf([&] { db.AcquireDataBaseFile(id); }), kErrAssertionNull);
}

TEST_F(KrnDataBase, TablesTakeTheirRecordFilesFromTheSetAndMayOutliveItsClose) {
    TestDataBase db;
    db.Create(mBase.c_str(), 2048, 4, 0);
    const KRN_EmbededFileID id(12, kKindRecordFile, 0);
    {
        KRN_Table first(&db, id);
        KRN_Table second(&db, id);
        ASSERT_NE(first.GetRecordFile(), nullptr);
        EXPECT_EQ(first.GetRecordFile(), second.GetRecordFile());
        EXPECT_EQ(first.GetRecordFile()->GetHost(), db.GetDataFile());
        // Each table holds one use of the shared record file. Both give it back when the block
        // ends, which empties the list.
        EXPECT_EQ(first.GetRecordFile()->mUseCount, 2u);
        EXPECT_EQ(db.GetDataBaseFileCount(), 1u);
    }
    EXPECT_EQ(db.GetDataBaseFileCount(), 0u);

    // Held by a pointer so that the table can be destroyed after the database is closed, whereas a
    // plain local would live until the end of the test.
    auto late =
        std::make_unique<KRN_Table>(&db, KRN_EmbededFileID(13, kKindDescriptionRecordFile, 0));
    EXPECT_EQ(late->GetRecordFile()->GetHost(), db.GetDescriptionFile());
    db.Close();
    late.reset();  // its record file went with the close
    // Unlike AcquireDataBaseFile, which throws on a closed set, the table's constructor succeeds
    // and simply has no record file.
    KRN_Table none(&db, id);
    EXPECT_EQ(none.GetRecordFile(), nullptr);
}

TEST_F(KrnDataBase, CompactOptimizeAndFlushFilesRunOnceOverEverySharedFile) {
    // In mode 1 one physical file plays all parts, in mode 4 each part has its own, and mode 6
    // lies between. Work done per part instead of per file would hit a shared file more than once.
    for (const uint8_t mode : {uint8_t(1), uint8_t(4), uint8_t(6)}) {
        for (const auto& e : fs::directory_iterator(mDir)) fs::remove(e.path());
        TestDataBase db;
        db.Create(mBase.c_str(), 2048, mode, 0);
        db.SetPayload("x");
        db.SaveStructure();
        db.FlushFiles();
        db.Compact();
        db.Optimize();
        // The first Compact ran while a separate BLOB file did not exist yet; the one after this
        // call has to include it.
        db.GetBLOBFile();
        db.Compact();
        db.Close();
        // The same object is opened again after its Close, and the payload shows that compacting
        // kept the structure readable.
        db.Open(mBase.c_str(), nullptr);
        EXPECT_EQ(db.Payload(), "x");
    }
}

}  // namespace
