// BF_BOOL: the bit file as values and as index, its searches and its sort
// map.
#include "fields/BF_BOOL.h"

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "fields/BF_Numbers.h"
#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;
// Or-ed into whatever flags the constructor is given, so a caller cannot create the field without
// them.
constexpr KRN_FieldFlags kBoolAdds = kFieldStorage | kFieldIndexed;
// Taken out of a SetFlags mask; the constructor does not apply it, so a field can still be
// Nullable from its creation.
constexpr KRN_FieldFlags kBoolRefuses = kFieldUnique | kFieldNullable;
// Sort-map ranks: records whose bit is set after the others.
constexpr uint32_t kRankClear = 1;
// Both ranks stay above 0 because RemoveKey writes 0 for a record that is gone.
constexpr uint32_t kRankSet = 2;
// Entry 0 of the sort map says whether more than this many records live.
constexpr uint32_t kSortMapMarkerLive = 2;

// The lowest byte of an integer value of the type, as it lies in memory.
uint8_t LowestByte(const uint8_t* p, KRN_FieldType type, uint32_t width) {
    // Mediums lie low byte first on every host.
    if (type == kFieldTypeMedium || type == kFieldTypeUMedium) return p[0];
    // On a big-endian host the low byte comes last: a four-byte 256 lies as 00 00 01 00, so p[3]
    // gives 0.
    return std::endian::native == std::endian::little ? p[0] : p[width - 1];
}

// Reads one byte bound of a range as 0 or 1.
uint8_t TruthOf(const void* value) {
    // Every nonzero byte folds to 1, so bounds of 5 and of 1 mean the same to the searches.
    return *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
}

}  // namespace

BF_BOOL::BF_BOOL(const char* name, KRN_FieldFlags flags)
    : KRN_BaseField(name, kFieldTypeBoolean, KRN_FieldFlags(flags | kBoolAdds)) {
    // The value buffer is the object's own one-byte member, so its address is valid just as long
    // as the field lives.
    mValue = &mBool;
    mNull = 0;
}

void BF_BOOL::SetValue(bool value) {
    *mValue = value ? 1 : 0;
    mNull = 0;
    mChanged = 1;
}

uint32_t BF_BOOL::GetDataSize() const {
    return 1;
}

int32_t BF_BOOL::GetMaxTextLength() const {
    return KRN_GetFieldMaxTextLength(kFieldTypeBoolean, 0);
}

const KRN_KeyTraits& BF_BOOL::GetKeyTraits() const {
    return kKeyTraitsBoolean;
}

// Indexed is dropped from the mask rather than the call refused, so other flags in the same mask
// are still passed on.
void BF_BOOL::ClearFlags(KRN_FieldFlags mask, bool save) {
    KRN_BaseField::ClearFlags(KRN_FieldFlags(mask & ~kFieldIndexed), save);
}

void BF_BOOL::SetFlags(KRN_FieldFlags mask, bool save) {
    KRN_BaseField::SetFlags(KRN_FieldFlags(mask & ~kBoolRefuses), save);
}

// --- values ---------------------------------------------------------------------

void BF_BOOL::Assign(KRN_BaseField* source) {
    // Checked before any member changes, so a null source leaves the field as it was.
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // Set before the source is examined: the field counts as changed even on the paths below that
    // keep its present value.
    mChanged = 1;
    mNull = source->IsNull() ? 1 : 0;
    if (mNull) {
        *mValue = 0;
        return;
    }
    // A calculated source has its value computed into its own buffer first, because that buffer is
    // what gets read below.
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    const uint8_t* p = source->GetValuePtr();
    const KRN_FieldType type = source->GetType();
    // Without source bytes the present value stays, now marked changed and not NULL.
    if (p == nullptr) return;
    switch (type) {
        case kFieldTypeEnum:
        case kFieldTypeBoolean:
        case kFieldTypeByte:
        case kFieldTypeShort:
        case kFieldTypeUShort:
        case kFieldTypeLong:
        case kFieldTypeULong:
        case kFieldTypeObjectPtr:
        case kFieldTypeMedium:
        case kFieldTypeUMedium:
        case kFieldTypeLLong:
        case kFieldTypeULLong:
        case kFieldTypeID:
            // Only the lowest byte counts: 256 gives 0.
            *mValue = LowestByte(p, type, source->GetDataSize()) != 0 ? 1 : 0;
            return;
        case kFieldTypeFloat:
        case kFieldTypeDouble: {
            // A float is widened to double so that both types share one truncation. The low byte
            // decides here too: 256.0 counts as false, like the integer 256.
            const double d =
                type == kFieldTypeFloat ? KRN_LoadValue<float>(p) : KRN_LoadValue<double>(p);
            *mValue = (uint32_t(KRN_TruncateTo32(d)) & 0xFF) != 0 ? 1 : 0;
            return;
        }
        case kFieldTypeString:
        case kFieldTypeVarChar: {
            // The copy is bounded by the data size, since a text that fills its buffer may lack a
            // terminator, and c_str() then supplies one. The text 256 gives 0 here as well.
            const std::string text(
                reinterpret_cast<const char*>(p),
                strnlen(reinterpret_cast<const char*>(p), source->GetDataSize()));
            *mValue = (uint32_t(KRN_ReadLong(text.c_str())) & 0xFF) != 0 ? 1 : 0;
            return;
        }
        // Binary content is not interpreted: the result is false whatever the bytes are.
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            *mValue = 0;
            return;
        default:
            // A BLOB-family source gives false; a type that fits no case keeps the present value.
            if (KRN_IsBLOBFamilyType(type)) *mValue = 0;
            return;
    }
}

KRN_BitSetFile* BF_BOOL::Bits() const {
    // The cast relies on NewDataFile, which makes the data file of this field a KRN_BitSetFile.
    return mDescriptor ? static_cast<KRN_BitSetFile*>(mDescriptor->mDataFile) : nullptr;
}

KRN_EmbededFile* BF_BOOL::NewDataFile(KRN_DataFile* host, KRN_EmbededFileID id) {
    return new KRN_BitSetFile(host, id, 0);
}

// Record 10 shows the arithmetic: byte (10 - 1) / 8 = 1, bit (10 - 1) % 8 = 1, so the second bit
// of the second byte.
uint8_t BF_BOOL::ReadBit(uint32_t recID) {
    KRN_BitSetFile* bits = Bits();
    // Record 0 has to stop here, because recID - 1 would wrap round to the largest 32-bit number.
    if (bits == nullptr || recID == 0) return 0;
    const uint32_t index = (recID - 1) / kBitsPerByte;
    if (index >= bits->GetStoredBytes()) return 0;
    // The byte must be loaded before the window is read on the next line.
    bits->LoadByte(index);
    return (bits->GetWindowByte() >> ((recID - 1) % kBitsPerByte)) & 1;
}

void BF_BOOL::CalcValue(uint32_t recID, void* buffer) {
    // With a null buffer the method is not run at all.
    if (buffer != nullptr) *static_cast<uint8_t*>(buffer) = MethodLong(recID) != 0 ? 1 : 0;
}

// A null buffer reads into the field itself and resets its changed and NULL marks. With a buffer
// of the caller's, the current value and both marks stay, but mRecID moves in either case. The
// result 1 is the size of the value in bytes.
uint32_t BF_BOOL::ReadValue(uint32_t recID, void* buffer) {
    mRecID = recID;
    if (buffer == nullptr) {
        mChanged = 0;
        // A read gives a value: a blanked field must not keep reading as NULL.
        mNull = 0;
    }
    ReadStoredValue(recID, buffer ? buffer : mValue);
    return 1;
}

void BF_BOOL::WriteValue(uint32_t recID) {
    mRecID = recID;
    // mNull is not consulted: the bit follows the value byte alone.
    if (KRN_BitSetFile* bits = Bits()) bits->SetBit(recID, *mValue != 0);
    mChanged = 0;
}

void BF_BOOL::ReadStoredValue(uint32_t recID, void* buffer) {
    *static_cast<uint8_t*>(buffer) = ReadBit(recID);
}

uint32_t BF_BOOL::GetHeldRecordCount() {
    // A bit file holds whole bytes: every bit of its last byte counts.
    KRN_BitSetFile* bits = Bits();
    // No bit file sets no limit, which the largest count expresses.
    if (bits == nullptr) return UINT32_MAX;
    bits->Open();
    KRN_FileCloser closer(bits);
    // Two stored bytes give 16, even if the table has just 9 records. The result is capped below
    // so that it fits 32 bits.
    const uint64_t held = bits->GetStoredBytes() * kBitsPerByte;
    closer.Close();
    return held < UINT32_MAX ? uint32_t(held) : UINT32_MAX;
}

void BF_BOOL::SetRecordCount(uint32_t recordCount) {
    if (mDescriptor == nullptr) return;
    // The bit file and the NULL file are both numbered by record, so they are resized together.
    // Either may be absent.
    for (KRN_BitSetFile* file : {Bits(), mDescriptor->mNullFile}) {
        if (file == nullptr) continue;
        file->Open();
        KRN_FileCloser closer(file);
        file->SetBitCount(recordCount);
        closer.Close();
    }
}

void BF_BOOL::SetRawData(const void* bytes, uint32_t length) {
    KRN_BitSetFile* bits = Bits();
    if (bits == nullptr || bytes == nullptr) return;
    bits->Open();
    KRN_FileCloser closer(bits);
    const uint64_t room = bits->GetLength();
    // Excess input is dropped, and input shorter than the file leaves the bytes after it
    // unchanged.
    const uint32_t n = length < room ? length : uint32_t(room);
    bits->SetPosition(0);
    if (n != 0) bits->Write(bytes, n);
    bits->Flush();
    // The bytes changed under the bit window.
    bits->ResetState();
    closer.Close();
}

// --- searches ----------------------------------------------------------------------

KRN_BitSet* BF_BOOL::AllRecords() {
    // The set belongs to the caller; FindValue takes its own into a unique_ptr.
    return mTable ? mTable->GetRecords() : nullptr;
}

KRN_BitSet* BF_BOOL::NoRecords() {
    return mTable ? mTable->MakeEmptySet() : nullptr;
}

// The file's bytes are read straight into a record set, which then holds the records that are
// true. For false the set is inverted, and in both cases it is cut down to the table's existing
// records.
KRN_BitSet* BF_BOOL::FindValue(const void* value) {
    if (mTable == nullptr) return nullptr;
    const uint8_t v = TruthOf(value ? value : mValue);
    KRN_BitSetFile* bits = Bits();
    // A calculated Boolean has no bit file to search.
    if (bits == nullptr || IsMethod()) return NoRecords();
    const uint32_t n = mTable->GetPhysicalCount();
    auto set = std::make_unique<KRN_BitSet>(n);
    bits->Open();
    KRN_FileCloser closer(bits);
    const uint64_t stored = bits->GetStoredBytes();
    // Rounded up to whole bytes: 9 records need (9 + 7) / 8 = 2.
    uint64_t want = (uint64_t(n) + kBitsPerByte - 1) / kBitsPerByte;
    // A shorter file is read as far as it goes; the records beyond it count as false, as in
    // ReadBit.
    if (want > stored) want = stored;
    if (want != 0) {
        // The window spans exactly the bytes wanted. It must be put back to (0, 0) on both ways
        // out, or later accesses would run with this search's setting.
        bits->SetReadWindow(0, want);
        bits->SetPosition(0);
        try {
            bits->Read(set->GetBytes(), uint32_t(want));
        } catch (...) {
            bits->SetReadWindow(0, 0);
            throw;
        }
        bits->SetReadWindow(0, 0);
    }
    closer.Close();
    // Inverting also turns on bits that belong to no record. With 9 records in two bytes, those
    // for 10 to 16 would be set, so the spare bits are cleared after this step, not before it.
    if (v == 0) set->Invert();
    set->ClearSpareBits();
    std::unique_ptr<KRN_BitSet> records(AllRecords());
    // A deleted record still has a bit in the file; this drops it from the answer.
    if (records) set->Intersect(*records);
    return set.release();
}

KRN_ArraySet* BF_BOOL::FindValueArray(const void* value) {
    return ToArraySet(FindValue(value));
}

// With two possible values, a range comes down to all records, none, or one FindValue. Bounds are
// folded to 0 or 1 first, and a null bound is an open end.
KRN_BitSet* BF_BOOL::FindRange(const void* low, bool lowInclusive, const void* high,
                               bool highInclusive) {
    if (mTable == nullptr) return nullptr;
    if (IsMethod()) return NoRecords();
    const uint8_t zero = 0;
    const uint8_t one = 1;
    if (low == nullptr && high == nullptr) return AllRecords();
    if (low == nullptr) {
        // Up to and including 1 takes in both values; below 1 leaves only false.
        if (TruthOf(high)) return highInclusive ? AllRecords() : FindValue(&zero);
        return highInclusive ? FindValue(&zero) : NoRecords();
    }
    if (high == nullptr) {
        // From 1 upwards leaves only true, and nothing lies above 1.
        if (TruthOf(low)) return lowInclusive ? FindValue(&one) : NoRecords();
        return lowInclusive ? AllRecords() : FindValue(&one);
    }
    const uint8_t l = TruthOf(low);
    const uint8_t h = TruthOf(high);
    if (l == h) return FindValue(&l);
    if (lowInclusive && highInclusive) return AllRecords();
    // Between 0 and 1, leaving out the low end keeps true; the next line keeps false, and with
    // both ends left out no value remains.
    if (highInclusive) return FindValue(&h);
    if (lowInclusive) return FindValue(&l);
    return NoRecords();
}

KRN_ArraySet* BF_BOOL::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                      bool highInclusive) {
    return ToArraySet(FindRange(low, lowInclusive, high, highInclusive));
}

KRN_BitSet* BF_BOOL::FindRangeText(const KRN_String* low, bool lowInclusive, const KRN_String* high,
                                   bool highInclusive) {
    uint8_t l = 0;
    uint8_t h = 0;
    const KRN_DateTimeFormat& format = GetDateTimeFormat();
    if (low) KRN_ValueFromString(&l, kFieldTypeBoolean, 0, low->CStr(), format);
    if (high) KRN_ValueFromString(&h, kFieldTypeBoolean, 0, high->CStr(), format);
    // A missing text is passed on as a null pointer, not as the 0 in l or h, so it stays an open
    // end.
    return FindRange(low ? &l : nullptr, lowInclusive, high ? &h : nullptr, highInclusive);
}

KRN_String* BF_BOOL::ParseKey(const char** cursor) {
    const char* text = (cursor && *cursor) ? *cursor : "";
    const char* end = text;
    // Only the low byte of the number is kept: 300 gives the key 44. The cursor still moves past
    // the whole number.
    const uint32_t low = uint32_t(KRN_ReadLong(text, &end)) & 0xFF;
    if (cursor && *cursor) *cursor = end;
    KRN_String* key = new KRN_String;
    key->AssignULong(low);
    return key;
}

// --- the bit file as the index ----------------------------------------------------------

KRN_SecondaryIndex* BF_BOOL::NewIndex(bool) {
    return nullptr;
}

// Nothing to create, as WriteValue keeps the bit file up to date by itself.
void BF_BOOL::CreateIndex() {}

bool BF_BOOL::BuildIndex() {
    // Reports success, since there is no separate index that could fail to build.
    return true;
}

// The key arguments are ignored. A sort map that no longer fits the table's physical count is
// thrown away here, and GetSortMap makes a new one when asked to build.
void BF_BOOL::InsertKey(uint32_t, KRN_FieldSorter*, const void*, bool updateSortMap) {
    if (!updateSortMap || mDescriptor == nullptr || mDescriptor->mSortMap == nullptr) return;
    KRN_SM* map = mDescriptor->mSortMap;
    if (map->IsCurrent(mTable ? mTable->GetPhysicalCount() : 0, false)) return;
    // Detached from the descriptor before it is deleted, so an exception cannot leave a pointer to
    // a freed map behind.
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    map->CloseAndDelete();
}

void BF_BOOL::RemoveKey(bool updateSortMap, uint32_t recID) {
    if (!updateSortMap || mDescriptor == nullptr || mDescriptor->mSortMap == nullptr) return;
    // A recID of 0 stands for the current record. It must be replaced, because entry 0 of the map
    // holds the marker.
    mDescriptor->mSortMap->Put(recID == 0 ? mRecID : recID, 0);
}

int32_t BF_BOOL::CompareToValue(const void* value) {
    const uint8_t a = *mValue;
    const uint8_t b = *static_cast<const uint8_t*>(value);
    return a > b ? 1 : (a < b ? -1 : 0);
}

int16_t BF_BOOL::CompareValues(const void* a, const void* b) {
    // The difference of two bytes lies between -255 and 255, so the cast loses nothing.
    return int16_t(int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b)));
}

// An existing map is reused if its size fits the table; otherwise it is deleted, and a new one is
// filled from the bit file if build is true.
KRN_SM* BF_BOOL::GetSortMap(bool build) {
    if (mDescriptor == nullptr || mTable == nullptr) return nullptr;
    const KRN_DataBaseFile* records = mTable->GetRecordFile();
    if (records == nullptr || !records->IsOpen()) return nullptr;
    KRN_DataBase* db = GetDataBase();
    KRN_DataFile* host = db ? db->GetIndexFile(false) : nullptr;
    if (host == nullptr) return nullptr;
    const KRN_EmbededFileID id = FileIdOf(KRN_FieldFile::SortMap, GetFieldNumber());
    // Made with a count of 0, this object serves to look for a map already in the index file.
    if (mDescriptor->mSortMap == nullptr) mDescriptor->mSortMap = new KRN_SM(0, host, id, this);
    KRN_SM* map = mDescriptor->mSortMap;
    const uint32_t physical = mTable->GetPhysicalCount();
    // One entry more than there are records, for the marker in entry 0.
    if (map->Exists() && map->GetRecordCount() == physical + 1) {
        if (!map->IsOpen()) map->Open();
        return map;
    }
    mDescriptor->mSortMap = nullptr;
    {
        std::unique_ptr<KRN_SM> owner(map);
        if (map->Exists()) map->CloseAndDelete();
    }
    // A map of the wrong size has already been deleted by now, even when no new one is wanted.
    if (!build) return nullptr;

    auto made = std::make_unique<KRN_SM>(physical + 1, host, id, this);
    made->Create();
    made->Open();
    made->Put(0, mTable->GetLiveCount() > kSortMapMarkerLive ? 1 : 0);
    const uint8_t one = 1;
    std::unique_ptr<KRN_BitSet> set(FindValue(&one));
    // FindValue returns existing records only, so a deleted record gets the clear rank whatever
    // its old bit says.
    for (uint32_t r = 1; r <= physical; ++r)
        made->Put(r, set && set->Contains(r) ? kRankSet : kRankClear);
    // Handed to the descriptor only once it is filled; if a step above throws, the descriptor
    // holds no half-made map.
    mDescriptor->mSortMap = made.release();
    return mDescriptor->mSortMap;
}

bool BF_BOOL::DiagnoseRecords(KRN_String& details, bool verbose) {
    KRN_BitSetFile* bits = Bits();
    if (bits == nullptr || mTable == nullptr) return true;
    const uint32_t physical = mTable->GetPhysicalCount();
    // 16 records need 2 bytes and 17 need 3. Zero is handled apart, because physical - 1 would
    // wrap.
    const uint64_t expected = physical == 0 ? 0 : uint64_t((physical - 1) / kBitsPerByte) + 1;
    bits->Open();
    KRN_FileCloser closer(bits);
    const uint64_t actual = bits->GetLength();
    closer.Close();
    if (actual == expected) return true;
    // Without verbose the result is the same, and only the text is left out.
    if (verbose) {
        details.Append("(!) Table has ");
        details.AppendULong(physical);
        details.Append(" physical records");
        details.Append(" so Bool field must have length = ");
        details.AppendULLong(expected);
        details.Append(" but it is = ");
        details.AppendULLong(actual);
        details.Append("\n");
    }
    return false;
}
