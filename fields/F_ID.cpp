// F_ID: values from record numbers, searches from the table's record file.
#include "fields/F_ID.h"

#include <cstring>
#include <memory>

#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"

namespace {

constexpr uint32_t kIDSize = 4;

}  // namespace

F_ID::F_ID(const char* name) : KRN_BaseField(name, kFieldTypeID, 0) {
    // The base class works through mValue, so pointing it at mID lets SetData, GetString and the
    // others serve this field without a buffer of its own to allocate.
    mValue = reinterpret_cast<uint8_t*>(&mID);
    // No data, NULL or index file is ever made for it.
    if (mDescriptor != nullptr)
        mDescriptor->mFlags = KRN_FieldFlags(mDescriptor->mFlags & ~kFieldStorage);
}

uint32_t F_ID::GetValue() const {
    // Read through mValue rather than mID: while UseOldValue is in force the base has swapped the
    // buffers, and mValue then points to the old value.
    return KRN_LoadValue<uint32_t>(mValue);
}

void F_ID::Assign(KRN_BaseField*) {}

uint32_t F_ID::GetDataSize() const {
    return kIDSize;
}

int32_t F_ID::GetMaxTextLength() const {
    return KRN_GetFieldMaxTextLength(kFieldTypeID, 0);
}

const KRN_KeyTraits& F_ID::GetKeyTraits() const {
    return kKeyTraitsS32;
}

void F_ID::SetFlags(KRN_FieldFlags mask, bool save) {
    KRN_BaseField::SetFlags(KRN_FieldFlags(mask & ~kFieldIndexed), save);
}

// SetTable and the base's SetFlags both call this; doing nothing keeps the descriptor's index
// null.
void F_ID::LoadIndex() {}

KRN_SM* F_ID::GetSortMap(bool) {
    return nullptr;
}

KRN_String* F_ID::ParseKey(const char**) {
    return nullptr;
}

int16_t F_ID::CompareValues(const void* a, const void* b) {
    const uint32_t x = KRN_LoadValue<uint32_t>(a);
    const uint32_t y = KRN_LoadValue<uint32_t>(b);
    // Compared, not subtracted: 65537 - 1 is 65536, which cut to 16 bits would be 0 and report the
    // two as equal.
    return int16_t(x > y ? 1 : (x < y ? -1 : 0));
}

int32_t F_ID::CompareToValue(const void* value) {
    return CompareValues(mValue, value);
}

uint32_t F_ID::ReadValue(uint32_t recID, void* buffer) {
    mRecID = recID;
    // With a buffer, only mRecID moves and the current value with its flags stays. Without one,
    // the number becomes the current value, not NULL and unchanged. Neither way tests whether the
    // record exists.
    if (buffer != nullptr) {
        std::memcpy(buffer, &recID, sizeof recID);
        return kIDSize;
    }
    std::memcpy(mValue, &recID, sizeof recID);
    mNull = 0;
    mChanged = 0;
    return kIDSize;
}

void F_ID::WriteValue(uint32_t) {}

// --- searches from record numbers ------------------------------------------------------

KRN_BitSet* F_ID::RecordRange(const uint32_t* low, bool lowInclusive, const uint32_t* high,
                              bool highInclusive) {
    if (mTable == nullptr) return nullptr;
    // Open at both ends: the existing records are the answer as they stand. The caller owns the
    // set, as with the sets built below.
    if (low == nullptr && high == nullptr) return mTable->GetRecords();
    const uint32_t n = mTable->GetPhysicalCount();
    auto set = std::make_unique<KRN_BitSet>(n);
    if (n == 0) return set.release();
    uint32_t from = 1;
    uint32_t to = n;
    if (low != nullptr) {
        from = *low;
        if (!lowInclusive) {
            // Nothing lies above the largest number. Adding 1 would wrap to 0, which the next step
            // turns into 1, and every record would match.
            if (from == UINT32_MAX) return set.release();
            ++from;
        }
        // Record numbers start at 1: an inclusive 0 is the same bound.
        if (from == 0) from = 1;
    }
    if (high != nullptr) {
        to = *high;
        if (!highInclusive) {
            // The same guard at the lower end: 0 - 1 would wrap to the largest number and open the
            // range.
            if (to == 0) return set.release();
            --to;
        }
        // Reached by an inclusive 0 or an exclusive 1; no record lies that low.
        if (to == 0) return set.release();
    }
    set->SetRange(from, to);
    // The range still counts deleted records. Low 3 exclusive and high 7 inclusive set bits 4 to
    // 7; if record 5 is deleted, 4, 6 and 7 remain.
    std::unique_ptr<KRN_BitSet> records(mTable->GetRecords());
    if (records) set->Intersect(*records);
    return set.release();
}

KRN_BitSet* F_ID::FindRangeText(const KRN_String* low, bool lowInclusive, const KRN_String* high,
                                bool highInclusive) {
    const uint32_t l = low ? KRN_ReadULong(low->CStr()) : 0;
    const uint32_t h = high ? KRN_ReadULong(high->CStr()) : 0;
    // A missing bound is passed as a null pointer, so its placeholder 0 is not taken for a bound
    // of 0.
    return RecordRange(low ? &l : nullptr, lowInclusive, high ? &h : nullptr, highInclusive);
}

KRN_BitSet* F_ID::FindRange(const void* low, bool lowInclusive, const void* high,
                            bool highInclusive) {
    const uint32_t l = low ? KRN_LoadValue<uint32_t>(low) : 0;
    const uint32_t h = high ? KRN_LoadValue<uint32_t>(high) : 0;
    return RecordRange(low ? &l : nullptr, lowInclusive, high ? &h : nullptr, highInclusive);
}

KRN_ArraySet* F_ID::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) {
    return ToArraySet(FindRange(low, lowInclusive, high, highInclusive));
}

KRN_BitSet* F_ID::FindValue(const void* value) {
    const void* v = value ? value : mValue;
    // One value is a range closed at both ends. For 0 the low bound rises to 1 while the high
    // bound stays 0, so the set comes back empty.
    return FindRange(v, true, v, true);
}

KRN_ArraySet* F_ID::FindValueArray(const void* value) {
    return ToArraySet(FindValue(value));
}

bool F_ID::FindKey(uint32_t& recID) {
    const uint32_t v = GetValue();
    // recID is 0 whenever the result is false, also for a field without a table.
    recID = mTable != nullptr && mTable->IsLive(v) ? v : 0;
    return recID != 0;
}
