// RDL_JoinSet_Ram::Sort: rows ordered by ranks. Every key gives one u32 rank
// per row (rows are never compared value by value while a rank exists):
// from the key field's sort map, or, for a key no map can rank (a field
// indexed by words), from the whole values of the records the rows hold,
// compared through the field's own order and language. Rows are sorted by
// the first key, and each further key refines only the runs still tied;
// rows tied on every applied key keep their relative order.
//
// Relies on RDL_BaseObject for the rank maps (carried down an inheritance
// chain where needed) and for the table sort of one-table sets. Must
// never: (1) change the rows when it fails (the new order replaces the old
// one only at the end); (2) leave a map no field owns behind; (3) merge
// rows into one run that differ in an applied key.
#include <algorithm>
#include <compare>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cursors/RDL_JoinSet_Ram.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/BF_TablePTR.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SortOrder.h"

namespace {

// The stored field behind a key: a copy made for a result column reads
// through the field it was copied from.
KRN_BaseField* StoredField(KRN_BaseField* field) {
    while (field != nullptr && field->GetBaseObject() == nullptr && field->GetOrigin() != nullptr &&
           field->GetOrigin() != field)
        field = field->GetOrigin();
    return field;
}

RDL_BaseObject* KeyObject(KRN_BaseField* field) {
    KRN_BaseField* stored = StoredField(field);
    return stored != nullptr ? stored->GetBaseObject() : nullptr;
}

// A map no field owns is closed and deleted with its holder.
class MapHold {
public:
    explicit MapHold(KRN_SM* map) : mMap(map) {}
    ~MapHold() {
        if (mMap == nullptr || mMap->GetField() != nullptr) return;
        try {
            mMap->Close();
        } catch (const xKRN_Exception&) {
            // the map is freed either way
        }
        delete mMap;
    }
    MapHold(const MapHold&) = delete;
    MapHold& operator=(const MapHold&) = delete;
    KRN_SM* Get() const { return mMap; }

private:
    KRN_SM* mMap;
};

// The record of the field's own chain table that record recID of object
// stands on: an inherited field keeps its values in an ancestor's table,
// reached through each table's TablePtr. 0 when the chain does not lead
// there.
uint32_t ChainRecord(RDL_BaseObject* object, const KRN_BaseField* field, uint32_t recID) {
    RDL_ObjectTable* table = object != nullptr ? object->GetOwnTable() : nullptr;
    while (recID != 0 && table != nullptr && static_cast<KRN_Table*>(table) != field->GetTable()) {
        BF_TablePTR* up = table->GetTablePtrField();
        if (up == nullptr) return 0;
        up->ReadValue(recID, nullptr);
        std::memcpy(&recID, up->GetValuePtr(), sizeof recID);
        table = table->GetParent();
    }
    return table != nullptr ? recID : 0;
}

// One record's whole value, or none for NULL.
struct WholeValue {
    bool isNull = false;
    std::vector<uint8_t> bytes;
};

// A field's order over whole values: its language's comparison for texts
// (whose keys hold a first stretch only), its own comparison otherwise.
class WholeOrder {
public:
    WholeOrder(RDL_BaseObject* object, KRN_BaseField* field) : mObject(object), mField(field) {
        if (auto* s = dynamic_cast<BF_STRING*>(field)) {
            mCompare = s->GetCompareFunction();
            mLanguage = s->GetLanguage();
        } else if (auto* t = dynamic_cast<BF_TEXT*>(field)) {
            mCompare = t->GetCompareFunction();
            mLanguage = t->GetLanguage();
            mWholeText = true;
        }
    }
    bool IsText() const { return mCompare != nullptr; }

    // recID: a record of the object's own table.
    WholeValue Read(uint32_t recID) const {
        WholeValue v;
        mField->ReadValue(ChainRecord(mObject, mField, recID), nullptr);
        if (mField->IsNull()) {
            v.isNull = true;
        } else if (mWholeText) {
            v.bytes = static_cast<BF_TEXT*>(mField)->ReadWholeValue();
        } else if (IsText()) {
            const auto* p = reinterpret_cast<const char*>(mField->GetValuePtr());
            v.bytes.assign(p, p + strnlen(p, mField->GetDataSize()));
        } else {
            const uint8_t* p = mField->GetValuePtr();
            v.bytes.assign(p, p + mField->GetDataSize());
        }
        return v;
    }
    // <0, 0, >0; NULL before every value.
    int Compare(const WholeValue& x, const WholeValue& y) const {
        if (x.isNull || y.isNull) return x.isNull == y.isNull ? 0 : (x.isNull ? -1 : 1);
        if (!IsText()) return mField->CompareValues(x.bytes.data(), y.bytes.data());
        const size_t n = std::min<size_t>(x.bytes.size(), UINT16_MAX);
        const size_t m = std::min<size_t>(y.bytes.size(), UINT16_MAX);
        const int c =
            mCompare(reinterpret_cast<const char*>(x.bytes.data()), uint16_t(n),
                     reinterpret_cast<const char*>(y.bytes.data()), uint16_t(m), mLanguage);
        if (c != 0) return c;
        // Texts alike over the compared stretch: the rest decides.
        const auto rest = std::lexicographical_compare_three_way(
            x.bytes.begin() + n, x.bytes.end(), y.bytes.begin() + m, y.bytes.end());
        return rest < 0 ? -1 : (rest > 0 ? 1 : 0);
    }

private:
    RDL_BaseObject* mObject;
    KRN_BaseField* mField;
    KRN_CompareFunc mCompare = nullptr;
    const KRN_Language* mLanguage = nullptr;
    bool mWholeText = false;
};

// Ranks of records by one key: from the key's sort map when it has one,
// else from whole values. Record 0 (no record, an outer join's missing
// partner) ranks lowest, below NULL, in both forms.
class KeyRanks {
public:
    KeyRanks(const RDL_SortItem& key, const std::vector<uint32_t>& records) {
        KRN_BaseField* stored = StoredField(key.mField);
        if (stored == nullptr) return;
        RDL_BaseObject* object = stored->GetBaseObject();
        if (object != nullptr) mMap = std::make_unique<MapHold>(object->GetRecordSortMap(stored));
        if (mMap && mMap->Get() != nullptr) {
            mUsable = true;
            if (key.mMissingIsNull != 0) mMissing = NullRank(object, stored, records);
            return;
        }
        RankByValues(object, stored, records);
        mUsable = true;
        if (key.mMissingIsNull != 0) mMissing = kNullValueRank;
    }
    bool IsUsable() const { return mUsable; }
    // Record 0 ranks 0 whatever the map's entry 0 holds (a flag, 0 or 1):
    // records rank from 1, and a missing partner must never tie with the
    // lowest value or with NULL, or DISTINCT would take the two rows for one;
    // a key that asks for it (a GROUP BY key) ranks it with NULL instead.
    uint32_t Rank(uint32_t recID) {
        if (recID == 0) return mMissing;
        if (mMap && mMap->Get() != nullptr) return mMap->Get()->Get(recID);
        auto it = mValueRanks.find(recID);
        return it != mValueRanks.end() ? it->second : 0;
    }

private:
    static constexpr uint32_t kNullValueRank = 1;

    // The rank the map gives NULL, from a NULL record among records; 0
    // (below every value) when none of them is NULL.
    uint32_t NullRank(RDL_BaseObject* object, KRN_BaseField* field,
                      const std::vector<uint32_t>& records) {
        if ((field->GetFlags() & kFieldNullable) == 0) return 0;
        std::unique_ptr<KRN_BitSet> nulls(field->FindNulls());
        if (!nulls) return 0;
        for (uint32_t r : records)
            if (r != 0 && nulls->Contains(ChainRecord(object, field, r))) return Rank(r);
        return 0;
    }

    // NULL ranks 1, values from 2 up in the field's order, equal values alike.
    void RankByValues(RDL_BaseObject* object, KRN_BaseField* field, std::vector<uint32_t> records) {
        std::sort(records.begin(), records.end());
        records.erase(std::unique(records.begin(), records.end()), records.end());
        if (!records.empty() && records.front() == 0) records.erase(records.begin());
        const WholeOrder whole(object, field);
        std::vector<WholeValue> values;
        values.reserve(records.size());
        for (uint32_t r : records) values.push_back(whole.Read(r));
        std::vector<uint32_t> order(records.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        auto less = [&](uint32_t a, uint32_t b) { return whole.Compare(values[a], values[b]) < 0; };
        std::sort(order.begin(), order.end(), less);
        uint32_t rank = 1;
        for (uint32_t i = 0; i < order.size(); ++i) {
            if (i == 0 || less(order[i - 1], order[i])) ++rank;
            mValueRanks[records[order[i]]] = values[order[i]].isNull ? kNullValueRank : rank;
        }
    }

    std::unique_ptr<MapHold> mMap;
    std::unordered_map<uint32_t, uint32_t> mValueRanks;
    uint32_t mMissing = 0;  // the rank of record 0
    bool mUsable = false;
};

struct Pair {
    uint32_t key;
    uint32_t row;  // 1-based row of the old order
};

// The first position of every run of equal keys (every position without ties).
KRN_BitSet* RunStarts(const std::vector<Pair>& pairs) {
    auto* starts = new KRN_BitSet(uint32_t(pairs.size()));
    for (uint32_t p = 0; p < pairs.size(); ++p)
        if (p == 0 || pairs[p].key != pairs[p - 1].key) starts->Add(p + 1);
    return starts;
}

void SortRange(std::vector<Pair>::iterator first, std::vector<Pair>::iterator last,
               bool ascending) {
    std::sort(first, last, [ascending](const Pair& a, const Pair& b) {
        if (a.key != b.key) return ascending ? a.key < b.key : a.key > b.key;
        return a.row < b.row;
    });
}

// Whether any key needs the row-wise sort even for a one-table set.
bool NeedsRowWise(const RDL_SortOrder& order) {
    RDL_BaseObject* first = KeyObject(order.Get(1)->mField);
    for (uint32_t i = 1; i <= order.GetCount(); ++i) {
        KRN_BaseField* stored = StoredField(order.Get(i)->mField);
        if (stored == nullptr || KeyObject(stored) != first) return true;
        if ((stored->GetFlags() & kFieldByWords) != 0) return true;
    }
    return false;
}

}  // namespace

bool RDL_JoinSet_Ram::SortAsTable(const RDL_SortOrder& order, KRN_BitSet** groupStarts,
                                  uint16_t level, KRN_BitSet** finalRunStarts, uint16_t* result) {
    RDL_BaseObject* object = KeyObject(order.Get(1)->mField);
    if (object == nullptr) return false;
    // The table sort consumes what it is given: a copy, so that the rows
    // stay when it declines or fails. Its final runs are asked for also
    // when only groups are wanted: groups at a level the sort never
    // reached are the runs of the order reached.
    uint16_t keys = 0;
    KRN_BitSet* starts = nullptr;
    KRN_BitSet* finals = nullptr;
    const bool wantFinals = finalRunStarts != nullptr || groupStarts != nullptr;
    std::unique_ptr<KRN_ArraySet> sorted(object->Sort(new KRN_ArraySet(*mRows), &order, &keys,
                                                      groupStarts ? &starts : nullptr, level,
                                                      wantFinals ? &finals : nullptr));
    std::unique_ptr<KRN_BitSet> startsHold(starts), finalsHold(finals);
    // Records above the table's count or repeated would drop out there.
    if (!sorted || sorted->GetCount() != mRows->GetCount()) return false;
    mRows = std::move(sorted);
    mPosition = 1;
    if (groupStarts != nullptr) {
        if (!startsHold && finalsHold) startsHold = std::make_unique<KRN_BitSet>(*finalsHold);
        *groupStarts = startsHold.release();
    }
    if (finalRunStarts != nullptr) *finalRunStarts = finalsHold.release();
    *result = keys;
    return true;
}

uint16_t RDL_JoinSet_Ram::Sort(const RDL_SortOrder* order, KRN_BitSet** groupStarts, uint16_t level,
                               KRN_BitSet** finalRunStarts) {
    const uint32_t rows = GetRowCount();
    if (rows == 0 || order == nullptr || order->GetCount() == 0) return 0;
    const uint32_t keyCount = order->GetCount();
    for (uint32_t i = 1; i <= keyCount; ++i)
        if (order->Get(i)->mTableColumn >= mColumns)
            throw xKRN_Exception(kErrAssertionFail, "RDL_JoinSet_Ram::Sort");

    // A finalRunStarts that holds a set on entry is left alone.
    const bool wantFinal = finalRunStarts != nullptr && *finalRunStarts == nullptr;
    if (!mJoined && !NeedsRowWise(*order)) {
        uint16_t result = 0;
        if (SortAsTable(*order, groupStarts, level, wantFinal ? finalRunStarts : nullptr,
                        &result)) {
            mKeysApplied = result;
            return result;
        }
    }

    const uint32_t* items = mRows->GetItems();
    auto recordOf = [&](const Pair& p, uint32_t column) {
        return items[uint64_t(p.row - 1) * mColumns + column];
    };
    std::vector<Pair> pairs(rows);
    for (uint32_t r = 0; r < rows; ++r) pairs[r] = {0, r + 1};
    // The records of a column in the rows of [first, last).
    auto recordsOf = [&](uint32_t column, size_t first, size_t last) {
        std::vector<uint32_t> records;
        records.reserve(last - first);
        for (size_t p = first; p < last; ++p) records.push_back(recordOf(pairs[p], column));
        return records;
    };

    std::unique_ptr<KRN_BitSet> groups;
    const RDL_SortItem& first = *order->Get(1);
    {
        KeyRanks ranks(first, recordsOf(first.mTableColumn, 0, rows));
        if (!ranks.IsUsable()) {
            mKeysApplied = 1;
            return 1;
        }
        for (Pair& p : pairs) p.key = ranks.Rank(recordOf(p, first.mTableColumn));
    }
    SortRange(pairs.begin(), pairs.end(), first.mAscending != 0);
    if (level == 1 && groupStarts != nullptr) groups.reset(RunStarts(pairs));

    uint16_t result = 1;
    bool hasTies = true;
    if (keyCount > 1) {
        hasTies = false;
        for (uint32_t p = 1; p < rows && !hasTies; ++p) hasTies = pairs[p].key == pairs[p - 1].key;
        result = 2;
        for (uint32_t j = 2; j <= keyCount && hasTies; ++j) {
            const RDL_SortItem& key = *order->Get(j);
            // Only the records of tied rows need ranks.
            std::vector<uint32_t> tied;
            for (uint32_t p = 0; p < rows;) {
                uint32_t q = p + 1;
                while (q < rows && pairs[q].key == pairs[p].key) ++q;
                if (q - p > 1)
                    for (uint32_t k = p; k < q; ++k)
                        tied.push_back(recordOf(pairs[k], key.mTableColumn));
                p = q;
            }
            KeyRanks ranks(key, tied);
            if (!ranks.IsUsable()) break;
            uint32_t ordinal = 1;
            for (uint32_t p = 0; p < rows;) {
                uint32_t q = p + 1;
                while (q < rows && pairs[q].key == pairs[p].key) ++q;
                if (q - p == 1) {
                    pairs[p].key = ordinal;
                } else {
                    for (uint32_t k = p; k < q; ++k)
                        pairs[k].key = ranks.Rank(recordOf(pairs[k], key.mTableColumn));
                    SortRange(pairs.begin() + p, pairs.begin() + q, key.mAscending != 0);
                    uint32_t previous = pairs[p].key;
                    for (uint32_t k = p; k < q; ++k) {
                        if (pairs[k].key != previous) {
                            ++ordinal;
                            previous = pairs[k].key;
                        }
                        pairs[k].key = ordinal;
                    }
                }
                ++ordinal;
                p = q;
            }
            hasTies = ordinal - 1 != rows;
            if (j == level && groupStarts != nullptr) groups.reset(RunStarts(pairs));
            result = uint16_t(j + 1);
        }
    }
    // Groups at a level the refinement never reached: the order reached.
    if (groupStarts != nullptr && !groups) groups.reset(RunStarts(pairs));
    std::unique_ptr<KRN_BitSet> finals(wantFinal ? RunStarts(pairs) : nullptr);

    auto sorted = std::make_unique<KRN_ArraySet>(mRows->GetCount());
    uint32_t* out = sorted->GetItems();
    for (uint32_t p = 0; p < rows; ++p)
        std::copy_n(items + uint64_t(pairs[p].row - 1) * mColumns, mColumns,
                    out + uint64_t(p) * mColumns);
    sorted->SetCount(mRows->GetCount());
    mRows = std::move(sorted);
    mPosition = 1;
    if (groupStarts != nullptr) *groupStarts = groups.release();
    if (wantFinal) *finalRunStarts = finals.release();
    mKeysApplied = result;
    return result;
}
