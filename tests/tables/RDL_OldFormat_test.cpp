// Databases of the older format versions 1, 18, 289, 292, 384, 390 and 393,
// forged from their layouts (tests/support/OldFormatForge.h) out of a
// current database that holds the values, are opened writable and
// read-only. A writable open converts: every header says 400, the structure
// is in system items with the full catalogue, every value reads as it was
// written, and the next open converts nothing. A read-only open leaves the
// files as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_ErrorCode.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileStops.h"
#include "tests/support/OldFormatForge.h"
#include "tests/support/SlowTest.h"
#include "tests/support/StoredChain.h"
#include "tests/support/TestBlowfishVectors.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

namespace fs = std::filesystem;
using datafile_test::CodeOf;
using stored_chain::Column;

constexpr int32_t kSysNumbers[] = {kSysItemNumber, kSysItemDescriptionNumber};

struct Case {
    uint16_t mVersion;
    uint8_t mOrder;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << "version " << c.mVersion << (c.mOrder == rdl_test::kBigEndian ? " big" : " little");
}

// The columns each version knows: the string family's maximum length is a
// byte before 292; the Text field's stream form appears with the versions
// whose BLOB values are in the current store.
std::vector<Column> ItemColumns(uint16_t version) {
    std::vector<Column> c = {{"i_id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                             {"i_name", kFieldTypeString, kFieldIndexed | kFieldNullable, 24},
                             {"i_ratio", kFieldTypeDouble, 0, 0},
                             {"i_flag", kFieldTypeBoolean, 0, 0},
                             {"i_day", kFieldTypeDate, 0, 0},
                             {"i_note", kFieldTypeVarChar, 0, 100},
                             {"i_blob", kFieldTypeBLOB, 0, 0},
                             {"i_opt", kFieldTypeLong, kFieldNullable, 0}};
    if (version >= kFormatVersion289) c.push_back({"i_body", kFieldTypeText, 0, 0});
    return c;
}
const std::vector<Column> kNoteColumns = {{"n_code", kFieldTypeShort, 0, 0},
                                          {"n_label", kFieldTypeString, 0, 16},
                                          {"n_memo", kFieldTypeVarChar, 0, 200}};

// RecID → (field → text); BLOB values apart, as bytes (none: NULL).
using Rows = std::map<uint32_t, stored_chain::Row>;
using BLOBs = std::map<uint32_t, std::optional<std::vector<uint8_t>>>;

std::vector<uint8_t> BLOBValue(uint32_t rec) {
    std::vector<uint8_t> v;
    const size_t n = rec == 1 ? 300 : rec == 3 ? 25000 : 0;  // 3 spans old segments
    for (size_t i = 0; i < n; ++i) v.push_back(uint8_t(i * 7 + rec));
    return v;
}

bool GoTo(RDL_BaseObject* t, uint32_t rec) {
    for (bool on = t->FirstRecord(); on; on = t->NextRecord(false))
        if (t->GetRecID() == rec) return true;
    return false;
}

BF_BLOB* BLOBField(RDL_BaseObject* t) {
    for (uint16_t k = 1; k <= t->GetFieldCount(kRDL_AllFields); ++k)
        if (t->GetField(k)->GetType() == kFieldTypeBLOB)
            return static_cast<BF_BLOB*>(t->GetField(k));
    return nullptr;
}

// Every live record's texts (the BLOB field's as bytes in blobs).
Rows ReadRows(RDL_BaseObject* t, BLOBs* blobs) {
    Rows rows;
    for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) {
        stored_chain::Row row;
        for (uint16_t k = 1; k <= t->GetFieldCount(kRDL_AllFields); ++k) {
            KRN_BaseField* f = t->GetField(k);
            if (f->GetType() == kFieldTypeBLOB) {
                auto* b = static_cast<BF_BLOB*>(f);
                if (blobs != nullptr)
                    (*blobs)[t->GetRecID()] =
                        b->IsNull() ? std::nullopt
                                    : std::optional<std::vector<uint8_t>>(b->ReadWholeValue());
                continue;
            }
            row[f->GetName().CStr()] = stored_chain::Text(f);
        }
        rows[t->GetRecID()] = row;
    }
    return rows;
}

uint32_t HeaderVersion(const std::string& path) {
    const std::vector<uint8_t> b = old_forge::ReadDisk(path);
    if (b.size() < 8) return 0;
    return old_forge::Get(b.data() + 4, 4, b[1] != old_forge::kLittleEndianByte) & 0xFFFF;
}

class OldFormat : public datafile_test::DataFileTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
        mBase = Path("old");
        mPaths = stored_chain::FilePaths(mBase);
    }
    void TearDown() override {
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }
    uint16_t Version() const { return GetParam().mVersion; }

    // The current database holding what the forge keeps: Items (5 records,
    // 4 deleted; BLOB values in 1 and 3, none in 2, an empty one in 5) and
    // Notes (4 records, 2 deleted); what it shows is the model.
    void MakeCurrent() {
        RDL_DataBase db;
        db.Create(mBase.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode,
                  GetParam().mOrder);
        mColumns = {ItemColumns(Version()), kNoteColumns};
        RDL_BaseObject* items =
            stored_chain::MakeTable(&db, "Items", nullptr, kRDL_NoInheritance, mColumns[0]);
        RDL_BaseObject* notes =
            stored_chain::MakeTable(&db, "Notes", nullptr, kRDL_NoInheritance, mColumns[1]);
        items->Open();
        notes->Open();
        for (int n = 1; n <= 5; ++n) {
            stored_chain::Fill(items, n);
            BF_BLOB* b = BLOBField(items);
            if (n == 2 || n == 4) {
                b->SetBlank();
            } else {
                const std::vector<uint8_t> v = BLOBValue(uint32_t(n));
                b->ReplaceValue(v.data(), uint32_t(v.size()));
            }
            items->AddRecord();
        }
        for (int n = 1; n <= 4; ++n) {
            stored_chain::Fill(notes, n + 10);
            notes->AddRecord();
        }
        ASSERT_TRUE(GoTo(items, 4));
        items->DeleteRecord();
        ASSERT_TRUE(GoTo(notes, 2));
        notes->DeleteRecord();
        mItemBLOBNumber = BLOBField(items)->GetFieldNumber();
        if (mNoteKey != nullptr) {
            KRN_BaseField* note = items->GetFieldByName("i_note");
            note->ChangeEncryption(KRN_SmartPtr<KRN_EncryptionKey>(), Key(mNoteKey));
            mNoteNumber = note->GetFieldNumber();
        }
        for (RDL_BaseObject* t : {items, notes}) {
            old_forge::StreamTable st{t->GetName().CStr(), t->GetObjectID(), {}};
            for (uint16_t k = 1; k <= t->GetFieldCount(kRDL_AllFields); ++k) {
                KRN_BaseField* f = t->GetField(k);
                old_forge::StreamField sf{f->GetName().CStr(), f->GetType(), f->GetFlags(), 0, 0};
                if (auto* s = dynamic_cast<BF_STRING*>(f)) sf.mMaxLength = s->GetMaxLength();
                if (auto* b = dynamic_cast<BF_BLOB*>(f)) sf.mSegmentSize = b->GetSegmentSize();
                st.mFields.push_back(sf);
            }
            mStream.push_back(st);
        }
        mItemsNumber = uint32_t(items->GetObjectID());
        mItemPhysical = items->GetOwnTable()->GetPhysicalCount();
        db.SaveStructure();
        db.Close();
        // The model is what an open of the current database shows.
        db.Open(mBase.c_str(), nullptr);
        GiveNoteKey(db);
        mStructure = stored_chain::Describe(db, kFieldUniqueCompanion);
        mItems = ReadRows(db.GetBaseObject("Items"), &mBLOBs);
        mNotes = ReadRows(db.GetBaseObject("Notes"), nullptr);
        db.Close();
    }

    // The current files rewritten in the old form of Version().
    void Forge() {
        const uint16_t v = Version();
        std::vector<old_forge::Physical> files;
        // The current files as MakeCurrent left them (a second forge starts
        // from them again).
        if (mCurrentImages.empty())
            for (const std::string& p : mPaths) mCurrentImages.push_back(old_forge::ReadDisk(p));
        for (const std::vector<uint8_t>& image : mCurrentImages)
            files.push_back(old_forge::Parse(image));
        const bool big = files[0].Big();
        const bool stream = v <= kLastStreamFormatVersion;
        for (old_forge::Physical& f : files) {
            f.mVersionWord = (f.mVersionWord & 0xFFFF0000u) | v;
            if (stream)
                std::erase_if(f.mFiles, [](const old_forge::Logical& l) {
                    return l.mOwner == uint32_t(kSysNumbers[0]) ||
                           l.mOwner == uint32_t(kSysNumbers[1]);
                });
            if (v == kFormatVersion393) ToOldPages(f);
        }
        // The user tables' indexes are left out: the open builds them.
        std::erase_if(files[2].mFiles, [](const old_forge::Logical& l) {
            return (l.mKind == old_forge::kKindIndex || l.mKind == old_forge::kKindSortMap) &&
                   l.mOwner != uint32_t(kSysNumbers[0]) && l.mOwner != uint32_t(kSysNumbers[1]);
        });
        if (stream)
            files[0].mFiles.push_back(
                {kStructureStreamOwner, old_forge::kKindStream, 0,
                 mCutStream ? *mCutStream : old_forge::Stream(mStream, v, big)});
        if (v < kFormatVersion289) ToOldBLOBStore(files[1], files[3]);
        for (size_t i = 0; i < files.size(); ++i)
            old_forge::WriteDisk(mPaths[i], old_forge::WriteOld(files[i]));
    }

    // Every VarChar page file of a physical file (a data file of its
    // table's kind with a page-reference file beside it) in the 32-bit
    // layout.
    void ToOldPages(old_forge::Physical& f) {
        for (old_forge::Logical& l : f.mFiles) {
            if (l.mSub == 0 || (l.mKind != old_forge::kKindRecords && l.mKind != 13)) continue;
            const int16_t refsKind = l.mKind == old_forge::kKindRecords ? 12 : 14;
            old_forge::Logical* refs = f.Find(l.mOwner, refsKind, l.mSub);
            if (refs == nullptr || l.mBytes.size() < 1024) continue;
            // The page file of a field with its own key is enciphered block by
            // block (the reference file never is).
            const bool keyed = mNoteKey != nullptr && l.mOwner == mItemsNumber &&
                               l.mKind == old_forge::kKindRecords && l.mSub == mNoteNumber;
            if (keyed) Cipher(l.mBytes, true);
            const uint32_t p = old_forge::Get(l.mBytes.data() + 4, 4, f.Big());
            if (p >= 1024 && p % 1024 == 0 && (l.mBytes.size() - 1024) % p == 0)
                old_forge::OldVarCharFiles(old_forge::VarCharValues(l.mBytes, f.Big()), p, f.Big(),
                                           &l.mBytes, &refs->mBytes);
            if (keyed) Cipher(l.mBytes, false);
        }
    }

    // Every whole block of bytes through the note key's Blowfish, whose
    // answers on the published vectors are checked first.
    void Cipher(std::vector<uint8_t>& bytes, bool decipher) {
        for (const ztest::BlowfishVector& v : ztest::LoadBlowfishVectors()) {
            KRN_SmartPtr<KRN_EncryptionKey> key =
                new KRN_EncryptionKey(v.key.data(), uint32_t(v.key.size()));
            std::vector<uint8_t> out(8);
            KRN_MakeEncryption(kCipherBlowfish, key, false)
                ->ProcessBlock(v.plain.data(), out.data());
            ASSERT_EQ(out, v.cipher);
        }
        const KRN_SmartPtr<KRN_Encryption> c =
            KRN_MakeEncryption(kCipherBlowfish, Key(mNoteKey), decipher);
        c->ProcessBlocks(bytes.data(), uint32_t(bytes.size() / c->GetBlockSize()));
    }

    // The Items BLOB field's values into an old store of kind 3 in the BLOB
    // file, its references in the data file's column naming them.
    void ToOldBLOBStore(old_forge::Physical& data, old_forge::Physical& blob) {
        const uint16_t sub = mItemBLOBNumber;
        std::erase_if(blob.mFiles, [&](const old_forge::Logical& l) {
            return l.mOwner == mItemsNumber && l.mKind == old_forge::kKindCurrentBLOBStore &&
                   l.mSub == sub;
        });
        std::vector<std::vector<uint8_t>> values;
        std::vector<uint32_t> recs;
        for (const auto& [rec, value] : mBLOBs)
            if (value) {
                values.push_back(*value);
                recs.push_back(rec);
            }
        std::vector<uint32_t> refs;
        blob.mFiles.push_back({mItemsNumber, old_forge::kKindOldBLOBStore, sub,
                               old_forge::OldBLOBStore(values, &refs)});
        old_forge::Logical* column = data.Find(mItemsNumber, old_forge::kKindRecords, sub);
        ASSERT_NE(column, nullptr);
        column->mBytes.assign(size_t(mItemPhysical) * 4, 0);
        // The deleted record 4 keeps a stale reference to a segment that holds
        // another value: the conversion must not carry it over.
        old_forge::Put(column->mBytes.data() + 12, refs[0], 4, data.Big());
        for (size_t i = 0; i < recs.size(); ++i)
            old_forge::Put(column->mBytes.data() + 4 * size_t(recs[i] - 1), refs[i], 4, data.Big());
    }

    // Opens, checks structure and values against the model; the database's
    // error code (0: opened and matched).
    void ExpectModel(RDL_DataBase& db) {
        EXPECT_EQ(stored_chain::Describe(db, kFieldUniqueCompanion), mStructure);
        RDL_BaseObject* items = db.GetBaseObject("Items");
        RDL_BaseObject* notes = db.GetBaseObject("Notes");
        ASSERT_NE(items, nullptr);
        ASSERT_NE(notes, nullptr);
        BLOBs blobs;
        EXPECT_EQ(ReadRows(items, &blobs), mItems);
        EXPECT_EQ(blobs, mBLOBs);
        EXPECT_EQ(ReadRows(notes, nullptr), mNotes);
    }

    void StopAnywhere(test_support::StopKind kind, uint32_t stops);

    static KRN_SmartPtr<KRN_EncryptionKey> Key(const char* text) {
        return new KRN_EncryptionKey(text, uint32_t(std::strlen(text)));
    }
    void GiveNoteKey(RDL_DataBase& db) {
        if (mNoteKey != nullptr)
            db.GetBaseObject("Items")->GetFieldByName("i_note")->SetEncryption(Key(mNoteKey));
    }
    void StreamCut(size_t step);

    void SetWritable(bool writable) {
        for (const std::string& p : mPaths)
            if (fs::exists(p))
                fs::permissions(
                    p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    writable ? fs::perm_options::add : fs::perm_options::remove);
    }

    std::string mBase;
    std::vector<std::string> mPaths;
    std::vector<std::vector<Column>> mColumns;
    std::vector<old_forge::StreamTable> mStream;
    std::optional<std::vector<uint8_t>> mCutStream;  // in place of the stream
    std::vector<std::vector<uint8_t>> mCurrentImages;
    std::vector<std::string> mStructure;
    Rows mItems, mNotes;
    BLOBs mBLOBs;
    uint16_t mItemBLOBNumber = 0;
    // The VarChar field's own key (null: none) and its number.
    const char* mNoteKey = nullptr;
    uint16_t mNoteNumber = 0;
    uint32_t mItemsNumber = 0;
    uint32_t mItemPhysical = 0;
};

TEST_P(OldFormat, WritableOpenConvertsAndKeepsEveryValue) {
    MakeCurrent();
    Forge();
    {
        RDL_DataBase db;
        ASSERT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), 0);
        for (const std::string& p : mPaths) EXPECT_EQ(HeaderVersion(p), 400u) << p;
        EXPECT_EQ(db.GetTables().Get(1)->GetRecordCount(), 83u);
        ExpectModel(db);
        // Each index the forge left out was built, and finds its records.
        RDL_BaseObject* items = db.GetBaseObject("Items");
        for (uint16_t k = 1; k <= items->GetFieldCount(kRDL_AllFields); ++k) {
            KRN_BaseField* f = items->GetField(k);
            if ((f->GetFlags() & kFieldIndexed) == 0) continue;
            SCOPED_TRACE(f->GetName().CStr());
            ASSERT_TRUE(GoTo(items, 3));
            std::unique_ptr<KRN_BitSet> found(f->FindValue(f->GetValuePtr()));
            ASSERT_NE(found, nullptr);
            EXPECT_TRUE(found->Contains(3));
        }
        db.Close();
        const old_forge::Physical index = old_forge::Parse(old_forge::ReadDisk(mPaths[2]));
        uint32_t built = 0;
        for (const old_forge::Logical& l : index.mFiles)
            built += l.mOwner == mItemsNumber && l.mKind == old_forge::kKindIndex;
        EXPECT_EQ(built, 2u);
    }
    // Stored as version 400: read from the system items, nothing converted.
    RDL_DataBase db;
    ASSERT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), 0);
    EXPECT_EQ(db.GetTables().Get(1)->GetRecordCount(), 83u);
    ExpectModel(db);
    db.Close();
}

TEST_P(OldFormat, ReadOnlyOpenChangesNoFile) {
    MakeCurrent();
    Forge();
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& p : mPaths) before.push_back(old_forge::ReadDisk(p));
    SetWritable(false);
    RDL_DataBase db;
    const int32_t code = CodeOf([&] { db.Open(mBase.c_str(), nullptr); });
    const uint16_t v = Version();
    if (v == kFormatVersion393 || v < kFormatVersion289) {
        // 393: its pages cannot be read in the old layout. 1 and 18: their
        // BLOB values lie in the old store, which the current field cannot
        // read; an open would show every one of them missing.
        EXPECT_EQ(code, kErrCantReadDomain);
    } else {
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(db.IsReadOnly());
        ExpectModel(db);
        db.Close();
    }
    SetWritable(true);
    for (size_t i = 0; i < mPaths.size(); ++i)
        EXPECT_EQ(old_forge::ReadDisk(mPaths[i]), before[i]) << mPaths[i];
}

// A conversion stopped at a file change (killed there, or from there on
// with a full disk) and the next open: it finishes the conversion or starts
// it over; never a database that says 400 and lost its structure or a value.
// stops: how many stops, spread evenly over the run and ending at its last
// change (0: every change, scaled for the slow run).
void OldFormat::StopAnywhere(test_support::StopKind kind, uint32_t stops) {
    MakeCurrent();
    Forge();
    std::vector<std::vector<uint8_t>> forged;
    for (const std::string& p : mPaths) forged.push_back(old_forge::ReadDisk(p));
    const auto restore = [&] {
        for (size_t i = 0; i < mPaths.size(); ++i) old_forge::WriteDisk(mPaths[i], forged[i]);
    };
    const std::function<void()> convert = [&] {
        RDL_DataBase db;
        db.Open(mBase.c_str(), nullptr);
        db.Close();
    };
    const test_support::FileChangeMarks marks = test_support::CountFileChanges(convert);
    ASSERT_GT(marks.total, 0u);
    const uint64_t total = marks.total;
    const uint64_t count = stops != 0 ? stops : ztest::SlowScaled(uint32_t(total), 10);
    const uint64_t every = std::max<uint64_t>(1, total / std::min(count, total));
    uint32_t stopped = 0;
    for (uint64_t stop = 1; stop <= marks.total; ++stop) {
        if (stop % every != 0 && stop != marks.total) continue;
        SCOPED_TRACE("stop " + std::to_string(stop) + " of " + std::to_string(marks.total));
        restore();
        int status = 0;
        if (test_support::RunStoppedAt(stop, kind, convert, &status))
            ++stopped;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        RDL_DataBase db;
        ASSERT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), 0);
        for (const std::string& p : mPaths) EXPECT_EQ(HeaderVersion(p), 400u) << p;
        EXPECT_EQ(db.GetTables().Get(1)->GetRecordCount(), 83u);
        EXPECT_EQ(CodeOf([&] { ExpectModel(db); }), 0);
        db.Close();
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(stopped, 0u);
}

TEST_P(OldFormat, ConversionKilledAnywhereFinishesAtTheNextOpen) {
    StopAnywhere(test_support::StopKind::kKill, 8);
}

TEST_P(OldFormat, ConversionOnAFullDiskFinishesAtTheNextOpen) {
    StopAnywhere(test_support::StopKind::kFullDisk, 8);
}

// Every file change of every version's conversion.
class OldFormatSlow : public OldFormat {};

TEST_P(OldFormatSlow, ConversionKilledAtEveryChangeFinishesAtTheNextOpen) {
    StopAnywhere(test_support::StopKind::kKill, 0);
}

TEST_P(OldFormatSlow, ConversionOnAFullDiskAtEveryChangeFinishesAtTheNextOpen) {
    StopAnywhere(test_support::StopKind::kFullDisk, 0);
}

// A 393 database whose VarChar field has a key of its own, opened without
// it: the other fields convert, that field's pages wait, and the version
// stays 393 through any number of opens; once the field receives its key
// its pages convert and the database is stored as 400.
class OldFormatKeyed : public OldFormat {};

TEST_P(OldFormatKeyed, OwnKeyFieldConvertsWhenItsKeyIsGiven) {
    mNoteKey = "note-own-key";
    MakeCurrent();
    Forge();
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        RDL_DataBase db;
        ASSERT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), 0);
        db.Close();
        for (const std::string& p : mPaths) EXPECT_EQ(HeaderVersion(p), kFormatVersion393) << p;
    }
    {
        RDL_DataBase db;
        ASSERT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), 0);
        ASSERT_EQ(CodeOf([&] { GiveNoteKey(db); }), 0);
        for (const std::string& p : mPaths) EXPECT_EQ(HeaderVersion(p), 400u) << p;
        ExpectModel(db);
        db.Close();
    }
    RDL_DataBase db;
    ASSERT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), 0);
    GiveNoteKey(db);
    ExpectModel(db);
    db.Close();
}

INSTANTIATE_TEST_SUITE_P(Versions, OldFormatKeyed,
                         ::testing::Values(Case{kFormatVersion393, rdl_test::kLittleEndian},
                                           Case{kFormatVersion393, rdl_test::kBigEndian}));

// The version word of every file of the database set to version.
void SetHeaderVersions(const std::vector<std::string>& paths, uint16_t version) {
    for (const std::string& p : paths) {
        std::vector<uint8_t> b = old_forge::ReadDisk(p);
        const bool big = b[1] != old_forge::kLittleEndianByte;
        const uint32_t word = old_forge::Get(b.data() + 4, 4, big);
        old_forge::Put(b.data() + 4, (word & 0xFFFF0000u) | version, 4, big);
        old_forge::WriteDisk(p, b);
    }
}

// One version's forge under other headers, and its stream cut short.
class OldFormatDamage : public OldFormat {};

TEST_P(OldFormatDamage, VersionsNoStepKnowsAreRefused) {
    MakeCurrent();
    Forge();
    const struct {
        uint16_t mVersion;
        int32_t mCode;
    } cases[] = {{100, kErrCantReadDomain}, {392, kErrCantReadDomain}, {401, 320}, {0xFFFF, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mVersion);
        SetHeaderVersions(mPaths, c.mVersion);
        std::vector<std::vector<uint8_t>> before;
        for (const std::string& p : mPaths) before.push_back(old_forge::ReadDisk(p));
        RDL_DataBase db;
        EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), c.mCode);
        for (size_t i = 0; i < mPaths.size(); ++i)
            EXPECT_EQ(HeaderVersion(mPaths[i]), c.mVersion) << mPaths[i];
    }
}

// A stream cut at any byte is refused with 321, read-only and writable
// alike; a writable open leaves the old version for the next one. step:
// every step-th cut, and the last one.
void OldFormat::StreamCut(size_t step) {
    MakeCurrent();
    const std::vector<uint8_t> whole =
        old_forge::Stream(mStream, Version(), GetParam().mOrder == rdl_test::kBigEndian);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        if (cut % step != 0 && cut + 1 != whole.size()) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        mCutStream = std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        Forge();
        const bool writable = cut % 2 == 0;
        if (!writable) SetWritable(false);
        RDL_DataBase db;
        EXPECT_EQ(CodeOf([&] { db.Open(mBase.c_str(), nullptr); }), kErrCantReadDomain);
        SetWritable(true);
        EXPECT_EQ(HeaderVersion(mPaths[0]), Version());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_P(OldFormatDamage, StreamCutShortIsRefused) {
    StreamCut(9);
}

class OldFormatDamageSlow : public OldFormat {};

TEST_P(OldFormatDamageSlow, StreamCutAtEveryByteIsRefused) {
    StreamCut(1);
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (uint16_t v : {kFormatVersion390, kFormatVersion384, kFormatVersion292, kFormatVersion289,
                       kFormatVersion18, kFormatVersion1, kFormatVersion393})
        for (uint8_t order : {rdl_test::kLittleEndian, rdl_test::kBigEndian})
            cases.push_back({v, order});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, OldFormat, ::testing::ValuesIn(AllCases()));
INSTANTIATE_TEST_SUITE_P(Versions, OldFormatSlow, ::testing::ValuesIn(AllCases()));
const auto kDamageCases = ::testing::Values(Case{kFormatVersion390, rdl_test::kLittleEndian},
                                            Case{kFormatVersion18, rdl_test::kBigEndian});
INSTANTIATE_TEST_SUITE_P(Versions, OldFormatDamage, kDamageCases);
INSTANTIATE_TEST_SUITE_P(Versions, OldFormatDamageSlow, kDamageCases);

}  // namespace
