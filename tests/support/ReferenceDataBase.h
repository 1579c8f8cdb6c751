// A small database of all four files (description, data, index, BLOB) for
// the damage tests: the corruption sweep and the whole-database fuzz target.
// It holds a kernel table (an indexed Long key with repeated values and a
// nullable Long, some records deleted), a VarChar value file with its
// reference file and a BLOB file made directly on the set's files, the BLOB
// references in a logical file, and plain logical files on the description
// and the index file. Build makes it; a Session opens it again, Compare
// reads everything back against the Model (records, live bits, index
// searches, VarChar and BLOB values, logical files) and WriteSome writes a
// little of each kind and records it in the Model.
//
// A difference is reported with the logical files the reading depends on,
// so a caller can tell damage no check can see (bytes inside a file's own
// segments, which carry no checksum) from a fault: a value that came out
// wrong although none of the files it rests on was touched.
//
// No test framework here: the fuzz targets include it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_SecondaryIndex.h"
#include "pages/KRN_VarCharFile.h"
#include "tables/KRN_Table.h"
#include "tests/fields/FieldRecordSteps.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace refdb {

// The four physical files, in the order the damage tests number them.
enum Role : uint8_t { kDescription = 0, kData = 1, kIndex = 2, kBLOB = 3 };
inline constexpr uint32_t kRoles = 4;
inline const char* RoleName(uint32_t role) {
    static const char* const names[kRoles] = {"description", "data", "index", "BLOB"};
    return role < kRoles ? names[role] : "?";
}

inline constexpr uint8_t kStorageMode = 4;  // own data, index and BLOB files
inline constexpr uint32_t kSegmentSize = 4096;
inline constexpr uint32_t kTableNumber = 21;
inline constexpr uint32_t kRecords = 150;
inline constexpr int32_t kKeyValues = 50;  // keys repeat: record r has key r * 37 % 50
inline constexpr int32_t kMaxVarChar = 300;
inline constexpr uint32_t kVarChars = 90;
inline constexpr uint32_t kBLOBs = 5;
inline constexpr uint32_t kBLOBBlockSize = 1024;
// Files of the test's own, on the set's physical files.
inline const KRN_EmbededFileID kVarCharID(30, 44, 1);
inline const KRN_EmbededFileID kVarCharRefsID(30, 45, 1);
inline const KRN_EmbededFileID kBLOBStoreID(30, 7, 2);
inline const KRN_EmbededFileID kBLOBRefsID(30, 46, 3);
inline const KRN_EmbededFileID kDescriptionLogID(30, 47, 1);
inline const KRN_EmbededFileID kIndexLogID(30, 48, 1);

// A logical file the test knows by role and id.
struct Dep {
    uint32_t role;
    uint64_t id;
};

struct Row {
    int32_t key;
    int32_t plain;
    bool plainNull;
};

// What the database holds.
struct Model {
    std::map<uint32_t, Row> rows;  // live records by RecID
    uint32_t physical = 0;
    std::map<uint32_t, std::string> varChars;  // by RecID
    uint32_t varCharCount = 0;
    std::vector<std::vector<uint8_t>> blobs;        // in the order of their references
    std::vector<uint8_t> descriptionLog, indexLog;  // the plain logical files
};

inline std::string Pattern(uint32_t seed, uint32_t length) {
    std::string s(length, '\0');
    for (uint32_t i = 0; i < length; ++i) s[i] = char(seed * 131 + i * 7 + (i >> 8));
    return s;
}
inline std::vector<uint8_t> Bytes(uint32_t seed, uint32_t length) {
    const std::string s = Pattern(seed, length);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The reference contents, as Build writes them.
inline Model ReferenceModel() {
    Model m;
    for (uint32_t r = 1; r <= kRecords; ++r)
        if (r % 17 != 0) m.rows[r] = Row{int32_t(r * 37 % kKeyValues), int32_t(r * 1000 + 7), r % 5 == 0};
    m.physical = kRecords;
    for (uint32_t r = 1; r <= kVarChars; ++r)
        if (r % 7 != 3) m.varChars[r] = Pattern(r, (r * 53) % (kMaxVarChar + 1));
    m.varCharCount = kVarChars;
    for (uint32_t n = 1; n <= kBLOBs; ++n) m.blobs.push_back(Bytes(1000 + n, 700 + n * 1900));
    m.descriptionLog = Bytes(77, 5000);
    m.indexLog = Bytes(78, 3000);
    return m;
}

// The database opened (made first by Build), with every file of the test
// open. Closing order: the test's files, the table, the set.
class Session {
public:
    // create: a new database at base (its four paths are made from it).
    Session(const std::string& base, bool create, uint8_t byteOrder = 0) {
        mDataBase = std::make_unique<KRN_FileSetOnlyDataBase>();
        if (create)
            mDataBase->Create(base.c_str(), kSegmentSize, kStorageMode, byteOrder);
        else
            mDataBase->Open(base.c_str(), nullptr);
        mTable = std::make_unique<KRN_Table>(mDataBase.get(),
                                             KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        mKey = new BF_LONG("key", kFieldIndexed);
        mPlain = new BF_LONG("plain", kFieldNullable);
        mKey->SetTable(mTable.get(), true, false);
        mPlain->SetTable(mTable.get(), true, false);
        mTable->Open();
        KRN_DataFile* data = mDataBase->GetDataFile();
        mVarChar = std::make_unique<KRN_VarCharFile>(data, kVarCharID, nullptr, kMaxVarChar);
        mVarCharRefs = std::make_unique<KRN_FileStream>(data, kVarCharRefsID);
        mBLOBRefs = std::make_unique<KRN_FileStream>(data, kBLOBRefsID);
        mBLOB = std::make_unique<KRN_BLOBFile>(mDataBase->GetBLOBFile(), kBLOBStoreID,
                                               kBLOBBlockSize);
        mDescriptionLog =
            std::make_unique<KRN_FileStream>(mDataBase->GetDescriptionFile(), kDescriptionLogID);
        mIndexLog = std::make_unique<KRN_FileStream>(mDataBase->GetIndexFile(true), kIndexLogID);
        for (KRN_EmbededFile* f : Files()) {
            if (create) f->Create();
            f->Open();
            // A file that lost its record stays closed; Compare reports it.
            if (!f->IsOpen()) mMissing.push_back(DepOf(f));
        }
        mVarChar->SetRefFile(mVarCharRefs.get());
    }
    ~Session() {
        try {
            Close();
        } catch (const xKRN_Exception&) {
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Everything written reaches the files.
    void Flush() {
        for (KRN_EmbededFile* f : Files()) f->Flush();
        mTable->Flush();
        mDataBase->Flush();
    }
    // Closes all; the first failure is raised after everything was closed.
    void Close() {
        if (!mDataBase) return;
        for (KRN_EmbededFile* f : Files())
            while (f->IsOpen()) f->Close();
        mVarChar.reset();
        mVarCharRefs.reset();
        mBLOBRefs.reset();
        mBLOB.reset();
        mDescriptionLog.reset();
        mIndexLog.reset();
        mTable.reset();  // its fields go with it
        std::unique_ptr<KRN_DataBase> base = std::move(mDataBase);
        base->Close();
    }

    // The role of a physical file of the set.
    uint32_t RoleOf(const KRN_DataFile* file) {
        if (file == mDataBase->GetDescriptionFile()) return kDescription;
        if (file == mDataBase->GetDataFile()) return kData;
        if (file == mDataBase->GetBLOBFile()) return kBLOB;
        return kIndex;
    }
    Dep DepOf(KRN_EmbededFile* f) { return Dep{RoleOf(f->GetHost()), f->GetID().GetValue()}; }
    std::vector<Dep> RecordDeps() { return {DepOf(mTable->GetRecordFile())}; }
    std::vector<Dep> FieldDeps(KRN_BaseField* f) {
        std::vector<Dep> deps = RecordDeps();
        deps.push_back(DepOf(f->GetDescriptor()->mDataFile));
        if (f->GetDescriptor()->mNullFile) deps.push_back(DepOf(f->GetDescriptor()->mNullFile));
        return deps;
    }
    std::vector<Dep> IndexDeps() {
        std::vector<Dep> deps = FieldDeps(mKey);
        deps.push_back(DepOf(mKey->GetDescriptor()->mIndex));
        return deps;
    }

    KRN_DataBase& DataBase() { return *mDataBase; }
    KRN_Table& Table() { return *mTable; }
    BF_LONG& Key() { return *mKey; }
    BF_LONG& Plain() { return *mPlain; }
    KRN_VarCharFile& VarChar() { return *mVarChar; }
    KRN_BLOBFile& BLOB() { return *mBLOB; }
    KRN_FileStream& BLOBRefs() { return *mBLOBRefs; }
    KRN_FileStream& DescriptionLog() { return *mDescriptionLog; }
    KRN_FileStream& IndexLog() { return *mIndexLog; }
    const std::vector<Dep>& Missing() const { return mMissing; }

private:
    std::vector<KRN_EmbededFile*> Files() {
        std::vector<KRN_EmbededFile*> files;
        for (KRN_EmbededFile* f :
             {static_cast<KRN_EmbededFile*>(mVarChar.get()), static_cast<KRN_EmbededFile*>(mVarCharRefs.get()),
              static_cast<KRN_EmbededFile*>(mBLOBRefs.get()), static_cast<KRN_EmbededFile*>(mBLOB.get()),
              static_cast<KRN_EmbededFile*>(mDescriptionLog.get()),
              static_cast<KRN_EmbededFile*>(mIndexLog.get())})
            if (f) files.push_back(f);
        return files;
    }

    std::unique_ptr<KRN_DataBase> mDataBase;
    std::unique_ptr<KRN_Table> mTable;
    BF_LONG* mKey = nullptr;    // owned by the table
    BF_LONG* mPlain = nullptr;  // owned by the table
    std::unique_ptr<KRN_VarCharFile> mVarChar;
    std::unique_ptr<KRN_FileStream> mVarCharRefs;
    std::unique_ptr<KRN_FileStream> mBLOBRefs;
    std::unique_ptr<KRN_BLOBFile> mBLOB;
    std::unique_ptr<KRN_FileStream> mDescriptionLog;
    std::unique_ptr<KRN_FileStream> mIndexLog;
    std::vector<Dep> mMissing;  // the test's files found without a record
};

// One reading that came out different from the model.
struct Difference {
    std::string what;
    std::vector<Dep> deps;
};

namespace detail {

inline void SetRow(Session& s, const Row& row) {
    s.Key().SetValue(row.key);
    s.Plain().SetValue(row.plain);
    if (row.plainNull) s.Plain().SetBlank();
}

inline std::vector<uint8_t> ReadAll(KRN_FileStream& f, uint64_t limit) {
    const uint64_t n = f.GetLength() < limit ? f.GetLength() : limit;
    std::vector<uint8_t> bytes(n);
    f.SetPosition(0);
    if (n) f.Read(bytes.data(), uint32_t(n));
    return bytes;
}

inline void WriteAt(KRN_FileStream& f, uint64_t at, const std::vector<uint8_t>& bytes) {
    f.SetPosition(at);
    f.Write(bytes.data(), uint32_t(bytes.size()));
}

}  // namespace detail

// Reads everything back; the differences from the model (empty: the right
// data). Engine errors are raised. The reads are bounded by the model, so a
// damaged count cannot make them long.
inline std::vector<Difference> Compare(Session& s, const Model& m) {
    std::vector<Difference> out;
    auto differ = [&out](std::string what, std::vector<Dep> deps) {
        out.push_back(Difference{std::move(what), std::move(deps)});
    };
    for (const Dep& d : s.Missing()) differ("a file is missing", {d});
    if (!s.Missing().empty()) return out;
    KRN_Table& t = s.Table();
    if (t.GetLiveCount() != m.rows.size() || t.GetPhysicalCount() != m.physical)
        differ("record counts " + std::to_string(t.GetLiveCount()) + "/" +
                   std::to_string(t.GetPhysicalCount()),
               s.RecordDeps());
    for (uint32_t r = 1; r <= m.physical; ++r) {
        auto row = m.rows.find(r);
        const bool live = t.IsLive(r);
        if (live != (row != m.rows.end())) {
            differ("live bit of record " + std::to_string(r), s.RecordDeps());
            continue;
        }
        if (!live) continue;
        if (!t.GoToRecord(r)) {
            differ("record " + std::to_string(r) + " not found", s.RecordDeps());
            continue;
        }
        if (s.Key().GetValue() != row->second.key)
            differ("key of record " + std::to_string(r), s.FieldDeps(&s.Key()));
        if (s.Plain().IsNull() != row->second.plainNull ||
            (!row->second.plainNull && s.Plain().GetValue() != row->second.plain))
            differ("plain of record " + std::to_string(r), s.FieldDeps(&s.Plain()));
    }

    // Index searches: every key value, one absent, and a range.
    std::map<int32_t, std::vector<uint32_t>> byKey;
    for (const auto& [r, row] : m.rows) byKey[row.key].push_back(r);
    KRN_SecondaryIndex* index = s.Key().GetDescriptor()->mIndex;
    if (index == nullptr) {
        differ("no index", s.IndexDeps());
    } else {
        index->Open();
        KRN_FileCloser closer(index);
        index->SetField(&s.Key());
        for (int32_t k = -1; k <= kKeyValues + 1; ++k) {
            auto it = byKey.find(k);
            s.Key().SetValue(k);
            uint32_t count = 0, lowest = 0;
            const bool found = index->FindKey(&count, &lowest);
            const bool want = it != byKey.end();
            if (found != want || (want && (count != it->second.size() || lowest != it->second[0])))
                differ("index search for " + std::to_string(k), s.IndexDeps());
        }
        const int32_t low = 10, high = 29;
        std::unique_ptr<KRN_BitSet> bits(index->FindRangeBits(
            true, reinterpret_cast<const uint8_t*>(&low), reinterpret_cast<const uint8_t*>(&high),
            true, 0));
        std::vector<uint32_t> got, want;
        if (bits) bits->ForEachMember([&got](uint32_t r) { got.push_back(r); });
        for (const auto& [r, row] : m.rows)
            if (row.key >= low && row.key <= high) want.push_back(r);
        if (got != want) differ("index range", s.IndexDeps());
        closer.Close();
    }

    KRN_VarCharFile& v = s.VarChar();
    const std::vector<Dep> varDeps{Dep{kData, kVarCharID.GetValue()},
                                   Dep{kData, kVarCharRefsID.GetValue()}};
    if (v.GetRecordCount() != m.varCharCount)
        differ("VarChar count " + std::to_string(v.GetRecordCount()), varDeps);
    std::string buffer;
    for (uint32_t r = 1; r <= m.varCharCount; ++r) {
        auto it = m.varChars.find(r);
        const std::string want = it == m.varChars.end() ? std::string() : it->second;
        buffer.assign(kMaxVarChar + 1, '\0');
        buffer.resize(v.ReadValue(r, buffer.data(), kMaxVarChar + 1));
        if (buffer != want) differ("VarChar " + std::to_string(r), varDeps);
    }

    const std::vector<Dep> blobDeps{Dep{kBLOB, kBLOBStoreID.GetValue()},
                                    Dep{kData, kBLOBRefsID.GetValue()}};
    const std::vector<uint8_t> refs = detail::ReadAll(s.BLOBRefs(), m.blobs.size() * 4);
    if (refs.size() != m.blobs.size() * 4) differ("BLOB references", blobDeps);
    for (size_t n = 0; n < refs.size() / 4; ++n) {
        const uint32_t first = KRN_LoadU32(refs.data() + 4 * n, false);
        const std::vector<uint8_t>& want = m.blobs[n];
        if (s.BLOB().GetValueLength(first) != want.size()) {
            differ("BLOB length " + std::to_string(n), blobDeps);
            continue;
        }
        std::vector<uint8_t> got(want.size());
        s.BLOB().ReadValue(got.data(), uint32_t(got.size()), first, 0);
        if (got != want) differ("BLOB " + std::to_string(n), blobDeps);
    }

    if (detail::ReadAll(s.DescriptionLog(), m.descriptionLog.size() + 1) != m.descriptionLog)
        differ("description log", {Dep{kDescription, kDescriptionLogID.GetValue()}});
    if (detail::ReadAll(s.IndexLog(), m.indexLog.size() + 1) != m.indexLog)
        differ("index log", {Dep{kIndex, kIndexLogID.GetValue()}});
    return out;
}

// A little of every kind written (round n tells the values apart), the
// model moved along.
inline void WriteSome(Session& s, Model& m, uint32_t n) {
    KRN_Table& t = s.Table();
    // A new record, and the first live one changed.
    const Row added{int32_t(n % kKeyValues), int32_t(900000 + n), false};
    detail::SetRow(s, added);
    const uint32_t recID = field_test::AddRecordWithKeys(t);
    m.rows[recID] = added;
    if (recID > m.physical) m.physical = recID;
    if (!m.rows.empty() && t.GoToRecord(m.rows.begin()->first)) {
        Row changed = m.rows.begin()->second;
        changed.key = (changed.key + 13) % kKeyValues;
        changed.plain = -int32_t(n);
        changed.plainNull = false;
        detail::SetRow(s, changed);
        field_test::UpdateRecordWithKeys(t);
        m.rows.begin()->second = changed;
    }

    const uint32_t newVar = m.varCharCount + 1;
    s.VarChar().SetRecordCount(newVar);
    m.varCharCount = newVar;
    m.varChars[newVar] = Pattern(5000 + n, 250);
    m.varChars[2] = Pattern(6000 + n, 290);
    for (uint32_t r : {newVar, 2u})
        s.VarChar().WriteValue(r, m.varChars[r].data(), uint32_t(m.varChars[r].size()));

    m.blobs.push_back(Bytes(7000 + n, 2500));
    uint8_t ref[4];
    KRN_StoreU32(ref, s.BLOB().WriteValue(m.blobs.back().data(), uint32_t(m.blobs.back().size()), 0, 0),
                 false);
    detail::WriteAt(s.BLOBRefs(), uint64_t(m.blobs.size() - 1) * 4, std::vector<uint8_t>(ref, ref + 4));

    const std::vector<uint8_t> patch = Bytes(8000 + n, 1500);
    detail::WriteAt(s.DescriptionLog(), 4000, patch);
    m.descriptionLog.resize(5500);
    std::memcpy(m.descriptionLog.data() + 4000, patch.data(), patch.size());
    detail::WriteAt(s.IndexLog(), 100, patch);
    std::memcpy(m.indexLog.data() + 100, patch.data(), patch.size());
}

// Makes the reference database at base: four files, closed.
inline void Build(const std::string& base, uint8_t byteOrder) {
    const Model m = ReferenceModel();
    Session s(base, true, byteOrder);
    for (uint32_t r = 1; r <= m.physical; ++r) {
        auto it = m.rows.find(r);
        detail::SetRow(s, it != m.rows.end() ? it->second : Row{0, 0, true});
        field_test::AddRecordWithKeys(s.Table());
    }
    for (uint32_t r = 1; r <= m.physical; ++r) {
        if (m.rows.count(r)) continue;
        s.Table().GoToRecord(r);
        field_test::DeleteRecordWithKeys(s.Table());
    }
    s.VarChar().SetRecordCount(m.varCharCount);
    for (const auto& [r, value] : m.varChars)
        s.VarChar().WriteValue(r, value.data(), uint32_t(value.size()));
    for (size_t n = 0; n < m.blobs.size(); ++n) {
        uint8_t ref[4];
        KRN_StoreU32(ref, s.BLOB().WriteValue(m.blobs[n].data(), uint32_t(m.blobs[n].size()), 0, 0),
                     false);
        detail::WriteAt(s.BLOBRefs(), n * 4, std::vector<uint8_t>(ref, ref + 4));
    }
    detail::WriteAt(s.DescriptionLog(), 0, m.descriptionLog);
    detail::WriteAt(s.IndexLog(), 0, m.indexLog);
    s.Flush();
    s.Close();
}

// The paths of the four files, by role.
inline std::vector<std::string> RolePaths(const std::string& base) {
    const KRN_DataBasePaths p = KRN_BuildDataBasePaths(base.c_str());
    return {p.mDescription.CStr(), p.mData.CStr(), p.mIndex.CStr(), p.mBLOB.CStr()};
}

// One input of the whole-database fuzz target: a 16-byte header of four
// little-endian u32 lengths (description, data, index, BLOB), then the four
// files' bytes in that order. Unpack clips each length to what is left.
inline constexpr size_t kPackHeader = 4 * kRoles;
inline std::vector<uint8_t> Pack(const std::vector<std::vector<uint8_t>>& files) {
    std::vector<uint8_t> out(kPackHeader);
    for (uint32_t role = 0; role < kRoles; ++role) {
        KRN_StoreU32(out.data() + 4 * role, uint32_t(files[role].size()), false);
        out.insert(out.end(), files[role].begin(), files[role].end());
    }
    return out;
}
inline std::vector<std::vector<uint8_t>> Unpack(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> files(kRoles);
    uint8_t header[kPackHeader] = {};
    std::memcpy(header, data, size < kPackHeader ? size : kPackHeader);
    size_t at = size < kPackHeader ? size : kPackHeader;
    for (uint32_t role = 0; role < kRoles; ++role) {
        const size_t n = std::min<size_t>(KRN_LoadU32(header + 4 * role, false), size - at);
        files[role].assign(data + at, data + at + n);
        at += n;
    }
    return files;
}

}  // namespace refdb
