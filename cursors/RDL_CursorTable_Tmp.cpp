// RDL_CursorTable_Tmp: the materialised table, grouping, the aggregates and
// the order of the result. See RDL_CursorTable_Tmp.h.
#include "cursors/RDL_CursorTable_Tmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cursors/RDL_CursorTable_Indirect.h"
#include "cursors/RDL_I_JoinSet.h"
#include "dump/KRN_Exporter.h"
#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_SM.h"
#include "query/RDL_Parser.h"
#include "query/SQL_LInfo.h"
#include "query/SQL_SelectExpr.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SortOrder.h"

namespace {

// --- the columns ------------------------------------------------------------------------

const char* KindText(uint8_t kind) {
    switch (kind) {
        case kSqlSelectCountAll:
            return "Count(*)";
        case kSqlSelectCount:
            return "Count";
        case kSqlSelectSum:
            return "Sum";
        case kSqlSelectAvg:
            return "Avg";
        case kSqlSelectMin:
            return "Min";
        case kSqlSelectMax:
            return "Max";
        default:
            return "";
    }
}

// How a source type adds into the 8-byte accumulator.
enum class AddAs : uint8_t { Nothing, Unsigned, Signed, Real };

AddAs AddAsOf(KRN_FieldType type) {
    switch (type) {
        case kFieldTypeBoolean:
        case kFieldTypeByte:
        case kFieldTypeUShort:
        case kFieldTypeULong:
        case kFieldTypeUMedium:
        case kFieldTypeULLong:
            return AddAs::Unsigned;
        case kFieldTypeShort:
        case kFieldTypeLong:
        case kFieldTypeMedium:
        case kFieldTypeLLong:
            return AddAs::Signed;
        case kFieldTypeFloat:
        case kFieldTypeDouble:
            return AddAs::Real;
        default:
            return AddAs::Nothing;
    }
}

// The column type of a Sum over source type; 0 (no type) for a source that
// is not a number.
KRN_FieldType SumTypeOf(KRN_FieldType type) {
    switch (AddAsOf(type)) {
        case AddAs::Unsigned:
            return kFieldTypeULLong;
        case AddAs::Signed:
            return kFieldTypeLLong;
        case AddAs::Real:
            return kFieldTypeDouble;
        default:
            return 0;
    }
}

// A result column as it is made: name, type and the two type parameters.
struct ColumnSpec {
    std::string mName;
    KRN_FieldType mType = 0;
    uint32_t mParameter1 = 0;
    std::string mLanguage;  // empty: none
    bool mNullable = false;
};

const char* LanguageNameOf(KRN_BaseField* field) {
    const KRN_Language* language = nullptr;
    if (auto* s = dynamic_cast<BF_STRING*>(field)) language = s->GetLanguage();
    if (auto* t = dynamic_cast<BF_TEXT*>(field)) language = t->GetLanguage();
    return language != nullptr ? language->GetName().CStr() : "";
}

// The column that copies field (its type and the parameters that size it).
void CopyTypeOf(KRN_BaseField* field, ColumnSpec& spec) {
    const KRN_FieldType type = field->GetType();
    spec.mType = type;
    switch (type) {
        case kFieldTypeString:
        case kFieldTypeVarChar:
            spec.mParameter1 = uint32_t(std::max<int32_t>(field->GetMaxTextLength(), 0));
            spec.mLanguage = LanguageNameOf(field);
            return;
        case kFieldTypeObjectPtr:
        case kFieldTypeID:
        case kFieldTypeTablePtr:
            // A record identifier: its number is the value.
            spec.mType = kFieldTypeULong;
            return;
        case kFieldTypeText:
            spec.mParameter1 = static_cast<BF_BLOB*>(field)->GetSegmentSize();
            spec.mLanguage = LanguageNameOf(field);
            return;
        case kFieldTypePicture:
        case kFieldTypeBLOB:
            if (auto* b = dynamic_cast<BF_BLOB*>(field)) spec.mParameter1 = b->GetSegmentSize();
            return;
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            spec.mParameter1 = uint32_t(std::max<int32_t>(field->GetMaxTextLength(), 0));
            return;
        default:
            return;
    }
}

ColumnSpec SpecOf(const SQL_SelectExpr& item) {
    ColumnSpec spec;
    KRN_BaseField* field = item.mField;
    if (item.mKind == kSqlSelectField) {
        CopyTypeOf(field, spec);
        spec.mName = field->GetName().CStr();
        spec.mNullable = (field->GetFlags() & kFieldNullable) != 0;
        return spec;
    }
    spec.mName = KindText(item.mKind);
    if (field != nullptr) {
        spec.mName += "(";
        if (item.mDistinct != 0) spec.mName += "DISTINCT ";
        spec.mName += field->GetName().CStr();
        spec.mName += ")";
    }
    spec.mNullable = true;
    switch (item.mKind) {
        case kSqlSelectCountAll:
        case kSqlSelectCount:
            spec.mType = kFieldTypeULong;
            break;
        case kSqlSelectSum:
            spec.mType = SumTypeOf(field->GetType());
            break;
        case kSqlSelectAvg:
            spec.mType = AddAsOf(field->GetType()) != AddAs::Nothing ? kFieldTypeDouble : 0;
            break;
        default:
            // Min and Max compare whole values of their field's class; the
            // BLOB family has no comparison of values.
            if (!KRN_IsBLOBFamilyType(field->GetType())) CopyTypeOf(field, spec);
            break;
    }
    if (spec.mType == 0 && item.mKind != kSqlSelectField)
        throw xKRN_Exception(kErrWrongFieldType, spec.mName.c_str());
    return spec;
}

// --- values -----------------------------------------------------------------------------

// Loads field's value of record recID; false for NULL and for no record
// (recID 0: an outer-join row without a partner counts as NULL).
bool LoadAt(KRN_BaseField* field, uint32_t recID) {
    if (recID == 0) {
        field->SetBlank();
        return false;
    }
    field->SetRecID(recID);
    if (field->IsMethod())
        field->CalcValue(recID, field->GetValuePtr());
    else
        field->ReadValue(recID, nullptr);
    return !field->IsNull();
}

// column takes source's current value; a column of another type (a record
// identifier's ULong) takes its number.
void AssignValue(KRN_BaseField* column, KRN_BaseField* source) {
    if (column->GetType() == source->GetType()) {
        column->Assign(source);
        return;
    }
    uint32_t number = 0;
    std::memcpy(&number, source->GetValuePtr(), std::min<uint32_t>(4, source->GetDataSize()));
    std::memcpy(column->GetValuePtr(), &number, sizeof number);
    column->SetNullFlag(false);
    column->SetChanged(true);
}

void StoreBits(KRN_BaseField* column, const void* bits, uint32_t size) {
    std::memcpy(column->GetValuePtr(), bits, size);
    column->SetNullFlag(false);
    column->SetChanged(true);
}

void StoreCount(KRN_BaseField* column, uint32_t count) {
    StoreBits(column, &count, sizeof count);
}

// One group's sum: 64-bit integers wrap without a check; reals are summed
// in extended precision so that long columns keep their digits.
struct Accumulator {
    uint64_t mBits = 0;
    long double mReal = 0;
    uint32_t mCount = 0;  // the rows counted (not NULL)

    void Add(AddAs as, KRN_FieldType type, const KRN_BaseField* field) {
        ++mCount;
        const uint8_t* p = field->GetValuePtr();
        if (as == AddAs::Real) {
            if (type == kFieldTypeFloat) {
                float f;
                std::memcpy(&f, p, sizeof f);
                mReal += f;
            } else {
                double d;
                std::memcpy(&d, p, sizeof d);
                mReal += d;
            }
            return;
        }
        if (as == AddAs::Nothing) return;
        uint64_t v = 0;
        std::memcpy(&v, p, std::min<uint32_t>(8, field->GetDataSize()));
        switch (type) {
            case kFieldTypeBoolean:
            case kFieldTypeByte:
                v &= 0xFF;
                break;
            case kFieldTypeShort:
                v = uint64_t(int64_t(int16_t(v & 0xFFFF)));
                break;
            case kFieldTypeUShort:
                v &= 0xFFFF;
                break;
            case kFieldTypeLong:
                v = uint64_t(int64_t(int32_t(v & 0xFFFFFFFFu)));
                break;
            case kFieldTypeULong:
                v &= 0xFFFFFFFFu;
                break;
            case kFieldTypeMedium:
                // The sign is bit 23.
                v &= 0xFFFFFF;
                if ((v & 0x800000) != 0) v |= ~uint64_t(0xFFFFFF);
                break;
            case kFieldTypeUMedium:
                v &= 0xFFFFFF;
                break;
            default:
                break;
        }
        mBits += v;
    }
};

// What a Sum, Avg or Count column stores for one group.
struct Result {
    bool mNull = true;
    uint64_t mBits = 0;  // the column's value bytes (a count, a sum or a double)
};

Result SumOrAverage(uint8_t kind, AddAs as, const Accumulator& acc) {
    Result r;
    if (acc.mCount == 0) return r;
    r.mNull = false;
    if (kind == kSqlSelectSum) {
        if (as == AddAs::Real) {
            const double d = double(acc.mReal);
            std::memcpy(&r.mBits, &d, sizeof d);
        } else {
            r.mBits = acc.mBits;
        }
        return r;
    }
    double average = 0;
    if (as == AddAs::Unsigned)
        average = double(acc.mBits) / acc.mCount;
    else if (as == AddAs::Signed)
        average = double(int64_t(acc.mBits)) / acc.mCount;
    else if (as == AddAs::Real)
        average = double(acc.mReal / acc.mCount);
    std::memcpy(&r.mBits, &average, sizeof average);
    return r;
}

void Store(KRN_BaseField* column, const Result& r) {
    if (r.mNull) return;  // the blanked column stays NULL
    StoreBits(column, &r.mBits, std::min<uint32_t>(8, column->GetDataSize()));
}

// A field's current value as it is compared: a text's characters (up to
// its terminator), a BLOB-family value's text, any other value's bytes.
struct WholeValue {
    bool mNull = true;
    std::vector<uint8_t> mBytes;
};

bool IsTextType(KRN_FieldType type) {
    return type == kFieldTypeString || type == kFieldTypeVarChar;
}
bool IsByteOrdered(KRN_FieldType type) {
    return type == kFieldTypeFixedBinary || type == kFieldTypeVarBinary ||
           KRN_IsBLOBFamilyType(type);
}

size_t ViewLength(const KRN_BaseField* field) {
    const auto* p = reinterpret_cast<const char*>(field->GetValuePtr());
    return IsTextType(field->GetType()) ? strnlen(p, field->GetDataSize()) : field->GetDataSize();
}

int Sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// <0, 0, >0 for two values of field's class: texts by the field's language
// (a tie over the compared stretch decided by the rest), binaries and the
// BLOB family by their bytes, every other type by the class's comparison.
int CompareViews(KRN_BaseField* field, const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    const KRN_FieldType type = field->GetType();
    if (IsTextType(type)) {
        auto* s = static_cast<BF_STRING*>(field);
        const size_t n = std::min<size_t>(an, UINT16_MAX);
        const size_t m = std::min<size_t>(bn, UINT16_MAX);
        if (KRN_CompareFunc compare = s->GetCompareFunction()) {
            const int c = compare(reinterpret_cast<const char*>(a), uint16_t(n),
                                  reinterpret_cast<const char*>(b), uint16_t(m), s->GetLanguage());
            if (c != 0) return Sign(c);
        }
    } else if (!IsByteOrdered(type)) {
        return Sign(field->CompareValues(a, b));
    }
    const auto c = std::lexicographical_compare_three_way(a, a + an, b, b + bn);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// column's current value against source's (same class).
int CompareCurrent(KRN_BaseField* column, KRN_BaseField* source) {
    return CompareViews(column, column->GetValuePtr(), ViewLength(column), source->GetValuePtr(),
                        ViewLength(source));
}

WholeValue ReadWhole(KRN_BaseField* field, uint32_t recID) {
    WholeValue v;
    if (!LoadAt(field, recID)) return v;
    v.mNull = false;
    if (KRN_IsBLOBFamilyType(field->GetType())) {
        std::unique_ptr<KRN_String> text(field->GetString(UINT32_MAX));
        if (text) v.mBytes.assign(text->CStr(), text->CStr() + text->GetLength());
    } else {
        // A text's characters; any other class compares its whole buffer.
        v.mBytes.assign(field->GetValuePtr(), field->GetValuePtr() + ViewLength(field));
    }
    return v;
}

// <0, 0, >0; NULL before every value.
int CompareWhole(KRN_BaseField* field, const WholeValue& a, const WholeValue& b) {
    if (a.mNull || b.mNull) return a.mNull == b.mNull ? 0 : (a.mNull ? -1 : 1);
    return CompareViews(field, a.mBytes.data(), a.mBytes.size(), b.mBytes.data(), b.mBytes.size());
}

}  // namespace

// --- the fill ---------------------------------------------------------------------------

// Computes the result records from the inner table's rows. Rows are read
// straight from the join set's storage (the final set of a cursor is in
// memory); a row position p is 0-based here.
class RDL_CursorTable_Tmp::Filler {
public:
    Filler(const RDL_Parser& statement, RDL_CursorTable_Indirect& inner, RDL_BaseObject& table)
        : mStatement(statement), mInner(inner), mTable(table) {
        const KRN_Array<SQL_SelectExpr*>& list = statement.GetSelectList();
        for (uint32_t i = 1; i <= list.GetCount(); ++i) mItems.push_back(list.Get(i));
        mRows = inner.GetRecordCount();
    }

    void Run() {
        if (mRows == 0) {
            AddEmptyRecord();
            return;
        }
        const uint16_t level = uint16_t(mStatement.GetGroupBy().GetCount());
        if (level == 0) {
            FillWholeSet();
            return;
        }
        FillGroups(level);
    }

private:
    // Result field i of the inner table (null for Count(*)).
    KRN_BaseField* Source(size_t i) const { return mInner.GetField(uint16_t(i + 1)); }
    KRN_BaseField* Column(size_t i) const { return mTable.GetField(uint16_t(i + 1)); }

    void Refresh() {
        KRN_ArraySet* storage = mInner.GetJoinSet()->GetArray();
        if (storage == nullptr)
            throw xKRN_Exception(kErrAssertionNull, "the rows of an aggregate are not in memory");
        mItemsOf = storage->GetItems();
        mColumns = mInner.GetJoinSet()->GetColumnCount();
    }
    uint32_t RecordAt(uint32_t position, const KRN_BaseField* field) const {
        const auto column = uint32_t(field->GetCursorTablePosition());
        return column < mColumns ? mItemsOf[uint64_t(position) * mColumns + column] : 0;
    }
    bool Load(KRN_BaseField* field, uint32_t position) {
        return LoadAt(field, RecordAt(position, field));
    }

    void AddEmptyRecord() {
        mTable.SetBlank();
        for (size_t i = 0; i < mItems.size(); ++i)
            if (mItems[i]->mKind == kSqlSelectCountAll || mItems[i]->mKind == kSqlSelectCount)
                StoreCount(Column(i), 0);
        mTable.AddRecord();
    }

    // The rows of [first, end) that count for an aggregate: not NULL, and
    // with distinctStarts (row positions + 1) only the first of each run.
    template <class F>
    void ForCounted(KRN_BaseField* source, uint32_t first, uint32_t end,
                    const KRN_BitSet* distinctStarts, F f) {
        for (uint32_t p = first; p < end; ++p) {
            if (distinctStarts != nullptr && !distinctStarts->Contains(p + 1)) continue;
            if (Load(source, p)) f(p);
        }
    }

    // Count, Sum or Avg of item i over [first, end).
    Result Numeric(size_t i, uint32_t first, uint32_t end, const KRN_BitSet* distinctStarts,
                   bool wholeSet) {
        const SQL_SelectExpr& item = *mItems[i];
        KRN_BaseField* source = Source(i);
        Result r;
        if (item.mKind == kSqlSelectCount) {
            uint32_t n = 0;
            const bool plain = distinctStarts == nullptr && !source->IsMethod() &&
                               (source->GetFlags() & kFieldNullable) == 0;
            if (plain) {
                // Never NULL: only a row without a record does not count.
                for (uint32_t p = first; p < end; ++p) n += RecordAt(p, source) != 0 ? 1 : 0;
            } else {
                ForCounted(source, first, end, distinctStarts, [&](uint32_t) { ++n; });
            }
            // Over a group, no value leaves the column NULL; over the whole
            // set the count is stored as it is.
            if (n != 0 || wholeSet) {
                r.mNull = false;
                r.mBits = n;
            }
            return r;
        }
        return SumOrAverage(item.mKind, AddAsOf(source->GetType()),
                            Accumulate(i, first, end, distinctStarts));
    }

    // The values of item i's field over [first, end) added up.
    Accumulator Accumulate(size_t i, uint32_t first, uint32_t end,
                           const KRN_BitSet* distinctStarts) {
        KRN_BaseField* source = Source(i);
        const KRN_FieldType type = source->GetType();
        const AddAs as = AddAsOf(type);
        Accumulator acc;
        ForCounted(source, first, end, distinctStarts,
                   [&](uint32_t) { acc.Add(as, type, source); });
        return acc;
    }

    // Min or Max of item i over [first, end) into its column.
    void Extreme(size_t i, uint32_t first, uint32_t end) {
        KRN_BaseField* source = Source(i);
        KRN_BaseField* column = Column(i);
        const bool isMin = mItems[i]->mKind == kSqlSelectMin;
        bool have = false;
        ForCounted(source, first, end, nullptr, [&](uint32_t) {
            if (have) {
                const int c = CompareCurrent(column, source);
                if (isMin ? c <= 0 : c >= 0) return;
            }
            AssignValue(column, source);
            have = true;
        });
    }

    // Columns i whose values depend on the run starts of a distinct key.
    bool IsDistinctNumeric(size_t i) const {
        const uint8_t k = mItems[i]->mKind;
        return mItems[i]->mDistinct != 0 &&
               (k == kSqlSelectCount || k == kSqlSelectSum || k == kSqlSelectAvg);
    }
    // Whether items i and j aggregate the same values (one field through one
    // join column).
    bool SameValues(size_t i, size_t j) const {
        KRN_BaseField* a = Source(i);
        KRN_BaseField* b = Source(j);
        return a != nullptr && b != nullptr && mItems[i]->mField == mItems[j]->mField &&
               a->GetCursorTablePosition() == b->GetCursorTablePosition();
    }

    // The sort of the rows by the GROUP BY keys and, when distinct is not
    // npos, the field of that item; the group starts (0-based positions, the
    // last entry the row count) and the run starts of the whole order.
    void SortRows(uint16_t level, size_t distinct, std::vector<uint32_t>& groups,
                  std::unique_ptr<KRN_BitSet>& runs) {
        RDL_SortOrder order;
        mInner.AppendGroupByKeys(mStatement, order);
        // A row without a record of a key's table belongs to the NULL group.
        for (uint32_t k = 1; k <= order.GetCount(); ++k) order.Get(k)->mMissingIsNull = 1;
        if (distinct != kNone) {
            // The stored field ranks the records; its copy names the column.
            order.Append(0, 1, mItems[distinct]->mField,
                         uint32_t(Source(distinct)->GetCursorTablePosition()));
        }
        KRN_BitSet* starts = nullptr;
        KRN_BitSet* finals = nullptr;
        mInner.GetJoinSet()->Sort(&order, level != 0 ? &starts : nullptr, level,
                                  distinct != kNone ? &finals : nullptr);
        std::unique_ptr<KRN_BitSet> startsHold(starts);
        runs.reset(finals);
        Refresh();
        groups.clear();
        if (level == 0) {
            groups = {0, mRows};
            return;
        }
        if (startsHold) {
            startsHold->ForEachMember([&](uint32_t p) { groups.push_back(p - 1); });
        } else {
            GroupsByValues(groups);
        }
        if (groups.empty() || groups.front() != 0) groups.insert(groups.begin(), 0);
        groups.push_back(mRows);
        if (distinct != kNone && !runs) {
            // No run could be told: every row is its own run.
            runs = std::make_unique<KRN_BitSet>(mRows);
            runs->SetRange(1, mRows);
        }
    }

    // Group starts where the sort gave none: a row starts a group when a
    // GROUP BY field's whole value differs from the row before.
    void GroupsByValues(std::vector<uint32_t>& groups) {
        const KRN_Array<KRN_BaseField*>& groupBy = mStatement.GetGroupBy();
        std::vector<KRN_BaseField*> keys;
        for (uint32_t k = 1; k <= groupBy.GetCount(); ++k) {
            // The inner table's copy reads the right join column.
            KRN_BaseField* key = nullptr;
            for (size_t i = 0; i < mItems.size() && key == nullptr; ++i)
                if (mItems[i]->mField == groupBy.Get(k)) key = Source(i);
            if (key == nullptr) throw xKRN_Exception(kErrOrderByField);
            keys.push_back(key);
        }
        std::vector<WholeValue> previous(keys.size());
        for (uint32_t p = 0; p < mRows; ++p) {
            bool starts = p == 0;
            for (size_t k = 0; k < keys.size(); ++k) {
                WholeValue v = ReadWhole(keys[k], RecordAt(p, keys[k]));
                if (p != 0 && CompareWhole(keys[k], previous[k], v) != 0) starts = true;
                previous[k] = std::move(v);
            }
            if (starts) groups.push_back(p);
        }
    }

    // The distinct numeric columns' results per group, one sort per field
    // they aggregate; the first DISTINCT field's sort comes last, so that
    // the rows stay in its order for the other columns.
    void DistinctResults(uint16_t level, std::vector<std::vector<Result>>& results,
                         size_t& firstDistinct, std::vector<uint32_t>& groups) {
        firstDistinct = kNone;
        for (size_t i = 0; i < mItems.size() && firstDistinct == kNone; ++i)
            if (mItems[i]->mDistinct != 0 && Source(i) != nullptr) firstDistinct = i;
        results.assign(mItems.size(), {});
        std::vector<size_t> fields;  // one item per distinct field, the first one's last
        for (size_t i = 0; i < mItems.size(); ++i) {
            if (!IsDistinctNumeric(i) || SameValues(i, firstDistinct)) continue;
            bool seen = false;
            for (size_t j : fields) seen = seen || SameValues(i, j);
            if (!seen) fields.push_back(i);
        }
        fields.push_back(firstDistinct);
        for (size_t f : fields) {
            std::unique_ptr<KRN_BitSet> runs;
            SortRows(level, f, groups, runs);
            if (f == kNone) continue;
            for (size_t i = 0; i < mItems.size(); ++i) {
                if (!IsDistinctNumeric(i) || !SameValues(i, f)) continue;
                for (size_t g = 0; g + 1 < groups.size(); ++g)
                    results[i].push_back(
                        Numeric(i, groups[g], groups[g + 1], runs.get(), level == 0));
            }
        }
    }

    void FillGroups(uint16_t level) {
        std::vector<std::vector<Result>> distinct;
        size_t firstDistinct = kNone;
        std::vector<uint32_t> groups;
        DistinctResults(level, distinct, firstDistinct, groups);
        // A Sum and an Avg of one field read its values once per group.
        std::vector<std::pair<size_t, Accumulator>> sums;
        for (size_t g = 0; g + 1 < groups.size(); ++g) {
            const uint32_t first = groups[g];
            const uint32_t end = groups[g + 1];
            sums.clear();
            mTable.SetBlank();
            for (size_t i = 0; i < mItems.size(); ++i) {
                KRN_BaseField* column = Column(i);
                switch (mItems[i]->mKind) {
                    case kSqlSelectField:
                        // Not grouped: the group's first row.
                        if (Load(Source(i), first)) AssignValue(column, Source(i));
                        break;
                    case kSqlSelectCountAll:
                        StoreCount(column, end - first);
                        break;
                    case kSqlSelectMin:
                    case kSqlSelectMax:
                        Extreme(i, first, end);
                        break;
                    case kSqlSelectSum:
                    case kSqlSelectAvg: {
                        if (IsDistinctNumeric(i)) {
                            Store(column, distinct[i][g]);
                            break;
                        }
                        const Accumulator* acc = nullptr;
                        for (const auto& [j, a] : sums)
                            if (SameValues(i, j)) acc = &a;
                        if (acc == nullptr) {
                            sums.emplace_back(i, Accumulate(i, first, end, nullptr));
                            acc = &sums.back().second;
                        }
                        Store(column, SumOrAverage(mItems[i]->mKind,
                                                   AddAsOf(Source(i)->GetType()), *acc));
                        break;
                    }
                    default:
                        Store(column, IsDistinctNumeric(i)
                                          ? distinct[i][g]
                                          : Numeric(i, first, end, nullptr, false));
                        break;
                }
            }
            mTable.AddRecord();
        }
    }

    void FillWholeSet() {
        std::vector<std::vector<Result>> distinct;
        size_t firstDistinct = kNone;
        std::vector<uint32_t> groups;
        bool anyDistinct = false;
        for (size_t i = 0; i < mItems.size(); ++i) anyDistinct = anyDistinct || IsDistinctNumeric(i);
        if (anyDistinct) {
            DistinctResults(0, distinct, firstDistinct, groups);
        } else {
            Refresh();
        }
        mTable.SetBlank();
        for (size_t i = 0; i < mItems.size(); ++i) {
            KRN_BaseField* column = Column(i);
            switch (mItems[i]->mKind) {
                case kSqlSelectField:
                    break;  // no group: the column stays blank
                case kSqlSelectCountAll:
                    StoreCount(column, mRows);
                    break;
                case kSqlSelectMin:
                case kSqlSelectMax:
                    // A scan of every row: right also for keys no sort map
                    // ranks, whose sorted order would not be the values'.
                    Extreme(i, 0, mRows);
                    break;
                default:
                    Store(column,
                          IsDistinctNumeric(i) ? distinct[i][0] : Numeric(i, 0, mRows, nullptr, true));
                    break;
            }
        }
        mTable.AddRecord();
    }

    static constexpr size_t kNone = size_t(-1);

    const RDL_Parser& mStatement;
    RDL_CursorTable_Indirect& mInner;
    RDL_BaseObject& mTable;
    std::vector<const SQL_SelectExpr*> mItems;
    uint32_t mRows = 0;
    const uint32_t* mItemsOf = nullptr;
    uint32_t mColumns = 0;
};

// --- the cursor table -----------------------------------------------------------------

RDL_CursorTable_Tmp::RDL_CursorTable_Tmp(RDL_DataBase* owner) : RDL_CursorTable_Base(owner) {}

RDL_CursorTable_Tmp::~RDL_CursorTable_Tmp() {
    mOrder.reset();
    DropTable();
}

void RDL_CursorTable_Tmp::DropTable() {
    RDL_BaseObject* table = mTable;
    mTable = nullptr;
    if (table == nullptr) return;
    try {
        RDL_ObjectTable* own = table->GetOwnTable();
        own->Close();
        own->DeleteFiles();
    } catch (const xKRN_Exception&) {
        // Files that could not go are removed by the next writable open.
    }
    delete table;
}

uint16_t RDL_CursorTable_Tmp::GetFieldCount() {
    return mTable != nullptr ? mTable->GetFieldCount(kRDL_AllFields) : 0;
}

KRN_BaseField* RDL_CursorTable_Tmp::GetField(uint16_t index) {
    return mTable != nullptr ? mTable->GetField(index) : nullptr;
}

uint32_t RDL_CursorTable_Tmp::GetRecordCount() {
    return mOrder ? mOrder->GetCount() : 0;
}

void RDL_CursorTable_Tmp::ImportText(KRN_File* file, bool ownsFile, char, char, const char*) {
    // Nothing is imported into a computed result; a file handed over goes.
    if (ownsFile) delete file;
}

void RDL_CursorTable_Tmp::ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                                     char recordDelimiter, const char* taskName) {
    auto* output = dynamic_cast<KRN_FileWin*>(file);
    if (output == nullptr || mTable == nullptr) {
        if (ownsFile) delete file;
        throw xKRN_Exception(kErrAssertionNull, "RDL_CursorTable_Tmp::ExportText");
    }
    KRN_TextExporter exporter(mTable->GetRecords(), true, output, ownsFile,
                              uint8_t(fieldDelimiter), uint8_t(recordDelimiter), taskName);
    for (uint16_t i = 1; i <= GetFieldCount(); ++i) exporter.AddField(GetField(i));
    exporter.Run();
}

void RDL_CursorTable_Tmp::Build(RDL_Parser* statement) {
    if (statement == nullptr) throw xKRN_Exception(kErrAssertionNull);
    if (mTable != nullptr) throw xKRN_Exception(kErrAssertionFail, "RDL_CursorTable_Tmp built twice");
    try {
        mTable = RDL_MakeBaseObject(GetOwner(), kRDL_TmpTableName, nullptr, kRDL_NoInheritance, true);
        mTable->Open();
        MakeColumns(*statement);
        {
            RDL_CursorTable_Indirect inner(GetOwner());
            inner.PrepareColumns(*statement);
            inner.SelectAndJoin(*statement);
            Filler(*statement, inner, *mTable).Run();
        }
        OrderRows(*statement);
    } catch (...) {
        mOrder.reset();
        DropTable();
        throw;
    }
}

void RDL_CursorTable_Tmp::MakeColumns(const RDL_Parser& statement) {
    // An outer join's row without a partner shows NULL in a copied column
    // even where the field itself is never NULL.
    bool outer = false;
    const SQL_LinkArray& links = statement.GetLinks();
    for (uint32_t i = 1; i <= links.GetCount(); ++i)
        outer = outer || links.Get(i)->mKind != kSqlJoinInner;
    const KRN_Array<SQL_SelectExpr*>& list = statement.GetSelectList();
    for (uint32_t i = 1; i <= list.GetCount(); ++i) {
        ColumnSpec spec = SpecOf(*list.Get(i));
        spec.mNullable = spec.mNullable || outer;
        // A name taken (the same column twice, or RecID) gets a suffix.
        std::string name = spec.mName;
        for (uint32_t n = 2; mTable->GetFieldByName(name.c_str()) != nullptr; ++n)
            name = spec.mName + "#" + std::to_string(n);
        KRN_BaseField* column =
            mTable->CreateField(name.c_str(), spec.mType, spec.mParameter1,
                                spec.mLanguage.empty() ? nullptr : spec.mLanguage.c_str(), nullptr);
        if (column == nullptr) throw xKRN_Exception(kErrWrongFieldType, name.c_str());
        if (spec.mNullable) column->SetFlags(kFieldNullable, true);
    }
}

void RDL_CursorTable_Tmp::OrderRows(const RDL_Parser& statement) {
    mOrder = std::make_unique<KRN_ArraySet>(*std::unique_ptr<KRN_BitSet>(mTable->GetRecords()));
    RDL_SortOrder order;
    AppendOrderByColumns(statement, order);
    if (order.GetCount() == 0) return;
    for (uint32_t k = 1; k <= order.GetCount(); ++k)
        if (order.Get(k)->mField == nullptr) throw xKRN_Exception(kErrOrderByField);
    // The table sort orders by ranks; a key no map ranks is sorted by its
    // values instead, all keys with it, so that later keys still apply.
    bool ranked = true;
    for (uint32_t k = 1; k <= order.GetCount() && ranked; ++k) {
        KRN_SM* map = mTable->GetRecordSortMap(order.Get(k)->mField);
        ranked = map != nullptr;
        if (map != nullptr && map->GetField() == nullptr) {
            map->Close();
            delete map;
        }
    }
    if (ranked && mOrder->GetCount() > 1) {
        uint16_t keys = 0;
        std::unique_ptr<KRN_ArraySet> sorted(mTable->Sort(new KRN_ArraySet(*mOrder), &order, &keys,
                                                          nullptr, 0, nullptr));
        if (sorted && sorted->GetCount() == mOrder->GetCount()) {
            mOrder = std::move(sorted);
            return;
        }
    }
    SortByValues(order);
}

void RDL_CursorTable_Tmp::SortByValues(const RDL_SortOrder& order) {
    const uint32_t n = mOrder->GetCount();
    const uint32_t keys = order.GetCount();
    std::vector<std::vector<WholeValue>> values(keys);
    for (uint32_t k = 0; k < keys; ++k) {
        values[k].reserve(n);
        for (uint32_t r = 1; r <= n; ++r)
            values[k].push_back(ReadWhole(order.Get(k + 1)->mField, mOrder->Get(r)));
    }
    std::vector<uint32_t> at(n);
    for (uint32_t i = 0; i < n; ++i) at[i] = i;
    std::stable_sort(at.begin(), at.end(), [&](uint32_t a, uint32_t b) {
        for (uint32_t k = 0; k < keys; ++k) {
            const RDL_SortItem& item = *order.Get(k + 1);
            const int c = CompareWhole(item.mField, values[k][a], values[k][b]);
            if (c != 0) return item.mAscending != 0 ? c < 0 : c > 0;
        }
        return false;
    });
    auto sorted = std::make_unique<KRN_ArraySet>(n);
    for (uint32_t i : at) sorted->Append(mOrder->Get(i + 1));
    mOrder = std::move(sorted);
}

void RDL_CursorTable_Tmp::LoadCurrentRecord() {
    const uint32_t position = GetCurrentPosition();
    if (mTable == nullptr || !mOrder || position == 0 || position > mOrder->GetCount()) return;
    mTable->GetOwnTable()->GoToRecord(mOrder->Get(position));
}

void RDL_CursorTable_Tmp::ReadRowValues(RDL_ValueRecord* values, uint32_t row) {
    if (values == nullptr || !mOrder) return;
    const uint32_t recID = mOrder->Get(row);
    const uint16_t n = GetFieldCount();
    for (uint16_t i = 1; i <= n; ++i) {
        KRN_BaseField* column = GetField(i);
        RDL_ValueRecord& value = values[i - 1];
        if (KRN_IsBLOBFamilyType(column->GetType())) continue;
        if (column->IsMethod()) {
            column->CalcValue(recID, value.mBuffer);
            value.mNull = column->IsNull() ? 1 : 0;
            continue;
        }
        value.mNull = 0;
        if (KRN_BitSetFile* nulls = column->GetDescriptor()->mNullFile; nulls != nullptr) {
            const uint32_t index = (recID - 1) / 8;
            if (recID != 0 && index < nulls->GetStoredBytes()) {
                nulls->LoadByte(index);
                value.mNull = uint8_t((nulls->GetWindowByte() >> ((recID - 1) % 8)) & 1);
            }
        }
        if (value.mNull == 0) column->ReadValue(recID, value.mBuffer);
    }
}
