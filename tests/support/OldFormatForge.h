// Databases of older format versions, forged byte by byte from their
// layouts: no database written by an older version exists here. The forge
// reads the physical files of a current database (made by the test with the
// values it wants) from their layout, keeps the logical files whose layout
// no conversion changes (record files, value columns, NULL bitmaps, VarChar
// pages and references, indexes), and writes each physical file again in the
// old form: the old format version, the files table in 20-byte records, the
// structure as the old stream (versions up to 390), BLOB values in the old
// BLOB store (1 and 18), VarChar pages in the 32-bit layout (393). Nothing
// here calls the engine's writers, so a fault of a writer cannot hide on both
// sides.
//
// The physical file (every number in the file's byte order: byte 1 is 2 for
// little-endian, anything else big-endian):
//
// | bytes                       | content                                      |
// |-----------------------------|----------------------------------------------|
// | 0                           | 0                                            |
// | 1                           | byte order                                   |
// | 2 .. 3                      | origin tag (u16)                             |
// | 4 .. 7                      | version word: schema << 16 | format (u32)    |
// | 8, 12, 16, 20, 24           | segment size, map segments, file count,      |
// |                             | files-table segment, storage mode (u32 each) |
// | 28 .. 35                    | key check (two u32, low word first)          |
// | 36, 40                      | open flag, structure enciphered (u32 each)   |
// | 44 .. 1023                  | zero                                         |
// | 1024 + (s - 1) * S          | segment s; segments 1 .. map segments hold   |
// |                             | the map: u32 entry of s at 1020 + 4 s (0     |
// |                             | free, 0xFFFFFFFF last, k next, s for a map   |
// |                             | segment)                                     |
//
// Files-table record (the table is a logical file whose record 0 is its own,
// id owner 0, kind 1, sub-number 0):
//
// | offset | current (24 bytes)  | old (20 bytes)      |
// |--------|---------------------|---------------------|
// | 0      | u32 first segment   | u32 first segment   |
// | 4      | u32 segment count   | u32 segment count   |
// | 8      | u64 length          | u32 length          |
// | 16/12  | u32 owner           | u32 owner           |
// | 20/16  | u16 kind            | u16 kind            |
// | 22/18  | u16 sub-number      | u16 sub-number      |
//
// The old structure stream (owner 1, kind 2, sub-number 0 of the description
// file; numbers in its byte order, texts as u32 length and bytes): u32 table
// count, the table records, u32 link count, the links. A table record: name,
// i32 number, parent name, u16 inheritance type, u16 abstract, u32 field
// count, the field records, u32 child count, the children's records. A field
// record: name, u8 type, u16 flag word, from 384 the method text when the
// flag word has 0x0400, then the class's part: the string family (String,
// VarChar) the maximum length (u8 before 292, else u16) and, after 1, a u16
// language word; BLOB from 292 the u32 segment size; Text the BLOB part and
// a u16 language word.
//
// The old BLOB store (kind 3 under the owner and sub-number of the field's
// current store; u32 in the machine's order, never swapped): u32 segment
// size S, u32 free head 0, zero to 1024; segment s at 1024 + (s - 1) S; a
// value's first segment: u32 length, u32 count c of further segments, c u32
// segment numbers, the first bytes; further segments hold S bytes each.
//
// VarChar pages (after the 1024-byte header: u16 inventory page count, u16
// mark, u32 page size P; inventory entries u32 at 1024 + 4 (i - 1), bits
// 0-29 the physical page of logical page i; page p at 1024 + (p - 1) P):
// current layout u16 count at P - 2 and u16 offset i at P - 4 - 2i; older
// layout u32 count at P - 4 and u32 offset i at P - 8 - 4i.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace old_forge {

inline constexpr uint32_t kHeaderArea = 1024;
inline constexpr uint8_t kLittleEndianByte = 2;
inline constexpr uint32_t kLastInChain = 0xFFFFFFFFu;
inline constexpr uint32_t kOldRecordSize = 20;
inline constexpr uint32_t kRecordSize = 24;
inline constexpr int16_t kKindTable = 1;
inline constexpr int16_t kKindStream = 2;
inline constexpr int16_t kKindRecords = 3;
inline constexpr int16_t kKindIndex = 5;
inline constexpr int16_t kKindSortMap = 6;
inline constexpr int16_t kKindCurrentBLOBStore = 7;
inline constexpr int16_t kKindOldBLOBStore = 3;
inline constexpr uint32_t kOldBLOBSegment = 10240;

// --- numbers in a byte order ----------------------------------------------------

inline uint32_t Get(const uint8_t* p, int n, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(p[big ? n - 1 - i : i]) << (8 * i);
    return v;
}
inline void Put(uint8_t* p, uint32_t v, int n, bool big) {
    for (int i = 0; i < n; ++i) p[big ? n - 1 - i : i] = uint8_t(v >> (8 * i));
}
inline void Append(std::vector<uint8_t>& out, uint32_t v, int n, bool big) {
    const size_t at = out.size();
    out.resize(at + size_t(n));
    Put(out.data() + at, v, n, big);
}

inline std::vector<uint8_t> ReadDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteDisk(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// --- physical files -------------------------------------------------------------------

struct Logical {
    uint32_t mOwner = 0;
    int16_t mKind = 0;
    uint16_t mSub = 0;
    std::vector<uint8_t> mBytes;
};

struct Physical {
    uint8_t mByteOrder = kLittleEndianByte;
    uint32_t mVersionWord = 0;
    uint32_t mSegmentSize = 0;
    uint32_t mStorageMode = 0;
    uint32_t mKeyCheck[2] = {0, 0};
    uint32_t mStructureEncrypted = 0;
    std::vector<Logical> mFiles;  // every file but the files table

    bool Big() const { return mByteOrder != kLittleEndianByte; }
    Logical* Find(uint32_t owner, int16_t kind, uint16_t sub) {
        for (Logical& f : mFiles)
            if (f.mOwner == owner && f.mKind == kind && f.mSub == sub) return &f;
        return nullptr;
    }
};

// The logical files of a current physical file, read from its layout.
inline Physical Parse(const std::vector<uint8_t>& image) {
    if (image.size() < kHeaderArea) throw std::runtime_error("forge: no header");
    Physical p;
    p.mByteOrder = image[1];
    const bool big = p.Big();
    const uint8_t* h = image.data();
    p.mVersionWord = Get(h + 4, 4, big);
    p.mSegmentSize = Get(h + 8, 4, big);
    const uint32_t fileCount = Get(h + 16, 4, big);
    const uint32_t tableSegment = Get(h + 20, 4, big);
    p.mStorageMode = Get(h + 24, 4, big);
    p.mKeyCheck[0] = Get(h + 28, 4, big);
    p.mKeyCheck[1] = Get(h + 32, 4, big);
    p.mStructureEncrypted = Get(h + 40, 4, big);
    const uint32_t s = p.mSegmentSize;
    auto entry = [&](uint32_t seg) { return Get(h + 1020 + 4 * size_t(seg), 4, big); };
    auto chain = [&](uint32_t first, uint64_t length) {
        std::vector<uint8_t> bytes;
        uint32_t seg = first;
        while (bytes.size() < length) {
            if (seg == 0 || seg == kLastInChain) throw std::runtime_error("forge: short chain");
            const size_t at = kHeaderArea + size_t(seg - 1) * s;
            const size_t n = size_t(std::min<uint64_t>(s, length - bytes.size()));
            if (at + n > image.size()) throw std::runtime_error("forge: chain past the file");
            bytes.insert(bytes.end(), image.begin() + std::ptrdiff_t(at),
                         image.begin() + std::ptrdiff_t(at + n));
            seg = entry(seg);
        }
        return bytes;
    };
    // Record 0 holds the table's own length.
    const std::vector<uint8_t> head = chain(tableSegment, kRecordSize);
    // The u64 length is one 8-byte word in the file's order.
    auto length64 = [big](const uint8_t* at) {
        const uint64_t a = Get(at, 4, big), b = Get(at + 4, 4, big);
        return big ? (a << 32) | b : (b << 32) | a;
    };
    const uint64_t tableLength = length64(head.data() + 8);
    const std::vector<uint8_t> table = chain(tableSegment, tableLength);
    uint32_t seen = 1;
    for (size_t at = kRecordSize; at + kRecordSize <= table.size() && seen < fileCount;
         at += kRecordSize) {
        const uint8_t* r = table.data() + at;
        Logical f;
        f.mOwner = Get(r + 16, 4, big);
        f.mKind = int16_t(Get(r + 20, 2, big));
        f.mSub = uint16_t(Get(r + 22, 2, big));
        if (f.mOwner == 0 && f.mKind == 0 && f.mSub == 0) continue;
        ++seen;
        const uint64_t length = length64(r + 8);
        f.mBytes = chain(Get(r, 4, big), length);
        p.mFiles.push_back(std::move(f));
    }
    return p;
}

// The physical file in the old form: version word as given, 20-byte
// records, the map in segment 1, the files table from segment 2, then each
// file's segments in a row, every chain in segment order; closed cleanly.
inline std::vector<uint8_t> WriteOld(const Physical& p) {
    const bool big = p.Big();
    const uint32_t s = p.mSegmentSize;
    auto segmentsFor = [s](uint64_t length) {
        return std::max<uint32_t>(1, uint32_t((length + s - 1) / s));
    };
    const uint64_t tableLength = uint64_t(kOldRecordSize) * (p.mFiles.size() + 1);
    uint32_t total = 1 + segmentsFor(tableLength);
    for (const Logical& f : p.mFiles) total += segmentsFor(f.mBytes.size());
    if (total > s / 4) throw std::runtime_error("forge: the map needs one segment");
    std::vector<uint8_t> image(kHeaderArea + size_t(total) * s, 0);
    uint8_t* h = image.data();
    h[1] = p.mByteOrder;
    Put(h + 2, 32, 2, big);
    Put(h + 4, p.mVersionWord, 4, big);
    Put(h + 8, s, 4, big);
    Put(h + 12, 1, 4, big);
    Put(h + 16, uint32_t(p.mFiles.size() + 1), 4, big);
    Put(h + 20, 2, 4, big);
    Put(h + 24, p.mStorageMode, 4, big);
    Put(h + 28, p.mKeyCheck[0], 4, big);
    Put(h + 32, p.mKeyCheck[1], 4, big);
    Put(h + 40, p.mStructureEncrypted, 4, big);
    auto setEntry = [&](uint32_t seg, uint32_t v) { Put(h + 1020 + 4 * size_t(seg), v, 4, big); };
    setEntry(1, 1);
    std::vector<uint8_t> table;
    uint32_t next = 2;
    // Lays a file's bytes into its run of segments; its record's words.
    auto place = [&](const std::vector<uint8_t>& bytes, uint64_t length) {
        const uint32_t first = next, count = segmentsFor(length);
        for (uint32_t i = 0; i < count; ++i)
            setEntry(first + i, i + 1 == count ? kLastInChain : first + i + 1);
        if (!bytes.empty())
            std::memcpy(h + kHeaderArea + size_t(first - 1) * s, bytes.data(), bytes.size());
        next += count;
        return std::pair<uint32_t, uint32_t>(first, count);
    };
    auto record = [&](std::vector<uint8_t>& out, uint32_t first, uint32_t count, uint64_t length,
                      uint32_t owner, int16_t kind, uint16_t sub) {
        Append(out, first, 4, big);
        Append(out, count, 4, big);
        Append(out, uint32_t(length), 4, big);
        Append(out, owner, 4, big);
        Append(out, uint16_t(kind), 2, big);
        Append(out, sub, 2, big);
    };
    // The table's own record first: its place is known before its bytes.
    const uint32_t tableCount = segmentsFor(tableLength);
    record(table, 2, tableCount, tableLength, 0, kKindTable, 0);
    next = 2 + tableCount;
    for (const Logical& f : p.mFiles) {
        const auto [first, count] = place(f.mBytes, f.mBytes.size());
        record(table, first, count, f.mBytes.size(), f.mOwner, f.mKind, f.mSub);
    }
    for (uint32_t i = 0; i < tableCount; ++i)
        setEntry(2 + i, i + 1 == tableCount ? kLastInChain : 3 + i);
    std::memcpy(h + kHeaderArea + size_t(1) * s, table.data(), table.size());
    return image;
}

// --- the old structure stream ----------------------------------------------------------

struct StreamField {
    std::string mName;
    uint8_t mType = 0;
    uint16_t mFlags = 0;
    uint16_t mMaxLength = 0;    // the string family
    uint32_t mSegmentSize = 0;  // the BLOB family
};
struct StreamTable {
    std::string mName;
    int32_t mNumber = 0;
    std::vector<StreamField> mFields;
};

inline constexpr uint8_t kTypeString = 10;
inline constexpr uint8_t kTypeText = 17;
inline constexpr uint8_t kTypeBLOB = 21;
inline constexpr uint8_t kTypeVarChar = 26;
inline constexpr uint16_t kFlagMethod = 0x0400;

// Tables without parents or links, in the stream form of version.
inline std::vector<uint8_t> Stream(const std::vector<StreamTable>& tables, uint16_t version,
                                   bool big) {
    std::vector<uint8_t> out;
    auto text = [&](const std::string& t) {
        Append(out, uint32_t(t.size()), 4, big);
        out.insert(out.end(), t.begin(), t.end());
    };
    Append(out, uint32_t(tables.size()), 4, big);
    for (const StreamTable& t : tables) {
        text(t.mName);
        Append(out, uint32_t(t.mNumber), 4, big);
        text("");
        Append(out, 0, 2, big);
        Append(out, 0, 2, big);
        Append(out, uint32_t(t.mFields.size()), 4, big);
        for (const StreamField& f : t.mFields) {
            text(f.mName);
            Append(out, f.mType, 1, big);
            Append(out, f.mFlags, 2, big);
            if (version >= 384 && (f.mFlags & kFlagMethod) != 0) text("");
            if (f.mType == kTypeString || f.mType == kTypeVarChar) {
                Append(out, f.mMaxLength, version < 292 ? 1 : 2, big);
                if (version > 1) Append(out, 0xFFFF, 2, big);
            }
            if (f.mType == kTypeBLOB || f.mType == kTypeText) {
                if (version >= 292) Append(out, f.mSegmentSize, 4, big);
                if (f.mType == kTypeText) Append(out, 0xFFFF, 2, big);
            }
        }
        Append(out, 0, 4, big);  // no children
    }
    Append(out, 0, 4, big);  // no links
    return out;
}

// --- the old BLOB store ------------------------------------------------------------------

// The values as an old store (machine order: little-endian here); refs[i]
// the first segment of values[i].
inline std::vector<uint8_t> OldBLOBStore(const std::vector<std::vector<uint8_t>>& values,
                                         std::vector<uint32_t>* refs,
                                         uint32_t s = kOldBLOBSegment) {
    std::vector<uint8_t> out(kHeaderArea, 0);
    Put(out.data(), s, 4, false);
    uint32_t segments = 0;
    auto newSegment = [&] {
        out.resize(out.size() + s, 0);
        return ++segments;
    };
    for (const std::vector<uint8_t>& v : values) {
        // Further segments: what the first one cannot hold with their list.
        uint32_t c = 0;
        while (uint64_t(s - 8 - 4 * c) + uint64_t(c) * s < v.size()) ++c;
        const uint32_t first = newSegment();
        refs->push_back(first);
        std::vector<uint32_t> more;
        for (uint32_t i = 0; i < c; ++i) more.push_back(newSegment());
        uint8_t* f = out.data() + kHeaderArea + size_t(first - 1) * s;
        Put(f, uint32_t(v.size()), 4, false);
        Put(f + 4, c, 4, false);
        for (uint32_t i = 0; i < c; ++i) Put(f + 8 + 4 * i, more[i], 4, false);
        const size_t head = std::min<size_t>(v.size(), s - 8 - 4 * c);
        if (head != 0) std::memcpy(f + 8 + 4 * c, v.data(), head);
        size_t done = head;
        for (uint32_t i = 0; i < c; ++i) {
            const size_t n = std::min<size_t>(s, v.size() - done);
            std::memcpy(out.data() + kHeaderArea + size_t(more[i] - 1) * s, v.data() + done, n);
            done += n;
        }
    }
    return out;
}

// --- VarChar pages ------------------------------------------------------------------------

// The values of a VarChar page file in RecID order, read from the current
// layout through its inventory.
inline std::vector<std::vector<uint8_t>> VarCharValues(const std::vector<uint8_t>& file, bool big) {
    if (file.size() < kHeaderArea) throw std::runtime_error("forge: VarChar header");
    const uint32_t inventory = Get(file.data(), 2, big);
    const uint32_t p = Get(file.data() + 4, 4, big);
    const size_t pages = (file.size() - kHeaderArea) / p;
    std::vector<std::vector<uint8_t>> values;
    for (size_t lp = 1; lp + inventory <= pages; ++lp) {
        const uint32_t phys = Get(file.data() + kHeaderArea + 4 * (lp - 1), 4, big) & 0x3FFFFFFFu;
        if (phys == 0 || phys > pages) break;
        const uint8_t* d = file.data() + kHeaderArea + size_t(phys - 1) * p;
        const uint32_t c = Get(d + p - 2, 2, big);
        for (uint32_t i = 0; i < c; ++i) {
            const uint32_t from = Get(d + p - 4 - 2 * i, 2, big);
            const uint32_t to = Get(d + p - 4 - 2 * (i + 1), 2, big);
            values.emplace_back(d + from, d + to);
        }
    }
    return values;
}

// A page file of page size p holding values (RecIDs from 1) in the older
// layout, and its page-reference file: the inventory in the first pages,
// then the data pages in logical order, each filled while its values and
// its 32-bit table fit.
inline void OldVarCharFiles(const std::vector<std::vector<uint8_t>>& values, uint32_t p, bool big,
                            std::vector<uint8_t>* pages, std::vector<uint8_t>* refs) {
    std::vector<std::vector<size_t>> runs;  // value indexes of each page
    size_t bytes = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t c = runs.empty() ? 0 : runs.back().size();
        if (runs.empty() || bytes + values[i].size() + 4 * (c + 2) + 4 > p) {
            runs.emplace_back();
            bytes = 0;
        }
        runs.back().push_back(i);
        bytes += values[i].size();
    }
    const uint32_t inventory = std::max<uint32_t>(1, uint32_t((runs.size() * 4 + p - 1) / p));
    const size_t physical = inventory + runs.size();
    pages->assign(kHeaderArea + physical * p, 0);
    Put(pages->data(), inventory, 2, big);
    Put(pages->data() + 4, p, 4, big);
    refs->assign(physical * 4, 0);
    uint32_t first = 1;
    for (size_t lp = 1; lp <= runs.size(); ++lp) {
        const uint32_t phys = uint32_t(inventory + lp);
        Put(pages->data() + kHeaderArea + 4 * (lp - 1), phys, 4, big);
        Put(refs->data() + 4 * size_t(phys - 1), first, 4, big);
        uint8_t* d = pages->data() + kHeaderArea + size_t(phys - 1) * p;
        const std::vector<size_t>& run = runs[lp - 1];
        uint32_t at = 0;
        Put(d + p - 4, uint32_t(run.size()), 4, big);
        for (size_t k = 0; k < run.size(); ++k) {
            Put(d + p - 8 - 4 * k, at, 4, big);
            if (!values[run[k]].empty())
                std::memcpy(d + at, values[run[k]].data(), values[run[k]].size());
            at += uint32_t(values[run[k]].size());
        }
        Put(d + p - 8 - 4 * run.size(), at, 4, big);
        first += uint32_t(run.size());
    }
}

}  // namespace old_forge
