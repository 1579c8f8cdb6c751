// RDL_BaseObject: searching and sorting over the chain: the query by
// example, the WHERE tree, the sort by several keys and the carrying of a
// set or a rank map down the chain.
//
// Carrying one step down: the records of the lower table whose TablePtr is
// a member of the set, through the TablePtr index. Every answer is numbered
// by the own table; sets numbered by two different tables are never
// combined.
//
// Must never:
//  (1) leave a query text on a field of the chain once a group is over,
//      whatever ended it (an empty intermediate answer, an error);
//  (2) drop a condition it cannot evaluate: a linked table's field raises
//      until links are built, a leaf its field cannot answer raises 616;
//  (3) answer a negation with a record the own table does not hold.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fields/BF_TablePTR.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_SearchCandidates.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_MapSet.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_ConditionWalker.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SearchSet.h"
#include "tables/RDL_SortOrder.h"

namespace {

// Every field of every chain table loses its query text when the guard
// goes: a text a search did not reach must not leak into the next one.
class ChainQueryTexts {
public:
    explicit ChainQueryTexts(const KRN_Array<RDL_ObjectTable*>& chain) : mChain(chain) {}
    ~ChainQueryTexts() {
        for (uint32_t i = 1; i <= mChain.GetCount(); ++i) {
            RDL_ObjectTable* t = mChain.Get(i);
            for (uint16_t k = 1; k <= t->GetFieldCount(); ++k)
                t->GetField(k)->SetQueryText(nullptr);
        }
    }
    ChainQueryTexts(const ChainQueryTexts&) = delete;
    ChainQueryTexts& operator=(const ChainQueryTexts&) = delete;

private:
    const KRN_Array<RDL_ObjectTable*>& mChain;
};

// A rank map in use: a field's own map stays with the field; one that no
// field owns (carried down the chain) is closed and freed, which deletes
// its storage.
class SortMapHold {
public:
    explicit SortMapHold(KRN_SM* map = nullptr) : mMap(map) {}
    ~SortMapHold() { Reset(nullptr); }
    SortMapHold(const SortMapHold&) = delete;
    SortMapHold& operator=(const SortMapHold&) = delete;

    KRN_SM* Get() const { return mMap; }
    void Reset(KRN_SM* map) {
        if (mMap != nullptr && mMap != map && mMap->GetField() == nullptr) {
            try {
                mMap->Close();
            } catch (const xKRN_Exception&) {
                // the map is freed either way
            }
            delete mMap;
        }
        mMap = map;
    }

private:
    KRN_SM* mMap;
};

// The set taken over as an array set of its members.
std::unique_ptr<KRN_ArraySet> ToArraySet(KRN_Set* set) {
    std::unique_ptr<KRN_Set> owned(set);
    if (auto* array = dynamic_cast<KRN_ArraySet*>(set)) {
        owned.release();
        return std::unique_ptr<KRN_ArraySet>(array);
    }
    if (auto* bits = dynamic_cast<KRN_BitSet*>(set)) return std::make_unique<KRN_ArraySet>(*bits);
    auto out = std::make_unique<KRN_ArraySet>(set->GetCount());
    std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
    for (bool more = it && it->First(); more; more = it->Next()) out->Append(it->GetCurrent());
    return out;
}

// The TablePtr index of a table below the root, its object loaded when the
// field is indexed and has none.
KRN_SecondaryIndex* TablePtrIndex(RDL_ObjectTable& table) {
    BF_TablePTR* ptr = table.GetTablePtrField();
    if (ptr == nullptr || ptr->GetDescriptor() == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_FieldDescriptor* d = ptr->GetDescriptor();
    if (d->mIndex == nullptr && (d->mFlags & kFieldIndexed) != 0) ptr->LoadIndex();
    if (d->mIndex == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // The descriptor is shared by the column's copies: this table's copy
    // reads the keys.
    d->mIndex->SetField(ptr);
    return d->mIndex;
}

// Values from which the TablePtr keys no longer order as the values.
constexpr uint32_t kOrderedTargetLimit = 0x80000000u;
// Wrong guesses of a carry looked up one by one: this many, and one more
// for each share of the values.
constexpr uint32_t kTargetLookups = 8;
constexpr uint32_t kTargetLookupShare = 16;

// The records of the values keys[from..] into records[from..], by one set
// search of the index; false when a record found does not store a value
// asked for (the index and the records disagree).
bool FindTargetsOf(KRN_SecondaryIndex& index, BF_TablePTR& ptr, const std::vector<uint32_t>& keys,
                   size_t from, std::vector<uint32_t>& records) {
    KRN_ArraySet rest(uint32_t(keys.size() - from));
    for (size_t i = from; i < keys.size(); ++i) rest.Append(keys[i]);
    std::unique_ptr<KRN_ArraySet> found(index.FindBySet(&rest));
    if (!found) return true;
    // In key order, one record per value at most: each is matched to its
    // value by the TablePtr it stores.
    size_t at = from;
    const uint32_t* items = found->GetItems();
    for (uint32_t k = 0, m = found->GetCount(); k < m; ++k) {
        uint32_t target = 0;
        if (!ptr.ReadTarget(items[k], target)) return false;
        while (at < keys.size() && keys[at] < target) ++at;
        if (at == keys.size() || keys[at] != target) return false;
        records[at++] = items[k];
    }
    return true;
}

bool ByWords(const KRN_BaseField* field) {
    return (field->GetFlags() & kFieldByWords) != 0;
}

}  // namespace

// --- chain helpers -------------------------------------------------------------------

uint32_t RDL_BaseObject::ChainPositionOf(const KRN_BaseField* field) const {
    if (field == nullptr || field->GetBaseObject() != this) return 0;
    for (uint32_t i = 1; i <= mChain.GetCount(); ++i)
        if (static_cast<const KRN_Table*>(mChain.Get(i)) == field->GetTable()) return i;
    return 0;
}

KRN_BitSet* RDL_BaseObject::NewOwnSet() const {
    return new KRN_BitSet(mOwnTable != nullptr ? mOwnTable->GetPhysicalCount() : 0);
}

KRN_ArraySet* RDL_BaseObject::CarryDown(KRN_ArraySet& values, RDL_ObjectTable& lower) {
    KRN_SecondaryIndex* index = TablePtrIndex(lower);
    values.Sort();
    const uint32_t n = values.GetCount();
    const uint32_t* items = values.GetItems();
    // Left to the index: values from 2^31 up, whose keys no longer order as
    // the values (the root byte is signed); an empty lower table, which the
    // index answers with no set; an index that is not unique, which may
    // hold a value on several records.
    if (n == 0 || items[n - 1] >= kOrderedTargetLimit || lower.GetLiveCount() == 0 ||
        !index->IsUnique())
        return index->FindBySet(&values);

    // A record added through the lowest table has the same RecID at every
    // level, and one added higher up shifts the RecIDs below it by a steady
    // distance: the record holding a value is guessed at the distance of
    // the last one found and confirmed by its stored TablePtr (the index is
    // unique: no other live record holds the value). A wrong guess is
    // looked up in the index, which gives the next distance; once lookups
    // stop paying, the rest is left to one set search. The RecIDs come out
    // in the order of the values, as the index's set search gives them.
    BF_TablePTR* ptr = lower.GetTablePtrField();
    std::vector<uint32_t> keys;
    keys.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        if (i == 0 || items[i] != items[i - 1]) keys.push_back(items[i]);
    std::vector<uint32_t> records(keys.size(), 0);
    int64_t distance = 0;
    uint32_t lookups = 0;
    size_t i = 0;
    for (; i < keys.size(); ++i) {
        const int64_t guess = int64_t(keys[i]) + distance;
        uint32_t target = 0;
        if (guess > 0 && guess < kOrderedTargetLimit && ptr->ReadTarget(uint32_t(guess), target) &&
            target == keys[i]) {
            records[i] = uint32_t(guess);
            continue;
        }
        if (lookups >= kTargetLookups + keys.size() / kTargetLookupShare) break;
        ++lookups;
        KRN_ArraySet one(1);
        one.Append(keys[i]);
        std::unique_ptr<KRN_ArraySet> found(index->FindBySet(&one));
        if (found && found->GetCount() != 0) {
            records[i] = found->GetItems()[0];
            distance = int64_t(records[i]) - int64_t(keys[i]);
        }
    }
    if (i < keys.size() && !FindTargetsOf(*index, *ptr, keys, i, records))
        return index->FindBySet(&values);
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(keys.size()));
    for (const uint32_t r : records)
        if (r != 0) result->Append(r);
    return result.release();
}

KRN_Set* RDL_BaseObject::TranslateSet(KRN_Set* set, const RDL_ObjectTable* table) {
    std::unique_ptr<KRN_Set> current(set);
    if (table == mOwnTable) return current.release();
    const uint32_t p = mChain.Find(const_cast<RDL_ObjectTable*>(table));
    if (p == 0) throw xKRN_Exception(kErrAssertionFail);
    for (uint32_t i = p + 1; i <= mChain.GetCount() && current; ++i) {
        std::unique_ptr<KRN_ArraySet> values = ToArraySet(current.release());
        current.reset(CarryDown(*values, *mChain.Get(i)));
    }
    return current.release();
}

// --- the query by example ---------------------------------------------------------

KRN_BitSet* RDL_BaseObject::Find(RDL_SearchSet* set) {
    if (set == nullptr) return nullptr;
    std::unique_ptr<KRN_BitSet> result;
    for (uint16_t n = 1; n <= set->GetGroupCount(); ++n) {
        RDL_SearchGroup* group = set->GetGroup(n);
        group->ResetUsed();
        std::unique_ptr<KRN_BitSet> found(FindGroup(*group));
        if (!found) continue;
        if (!result)
            result = std::move(found);
        else
            result.reset(KRN_BitSet::MakeUnion(*result, *found));
    }
    return result.release();
}

KRN_BitSet* RDL_BaseObject::FindGroup(RDL_SearchGroup& group) {
    // The tables of the conditions outside the chain, each reached through
    // a link of this object: its records restrict this object's through
    // the link (intersecting them as record numbers of this table would be
    // a wrong answer, dropping the condition a wider one).
    std::vector<std::pair<RDL_BaseObject*, RDL_Link*>> linked;
    for (uint32_t i = 1; i <= group.GetConditionCount(); ++i) {
        const RDL_FieldCondition* c = group.GetCondition(i);
        if (c->mField == nullptr) throw xKRN_Exception(kErrAssertionNull);
        if (ChainPositionOf(c->mField) != 0) continue;
        RDL_BaseObject* other = c->mField->GetBaseObject();
        RDL_Link* link = other != nullptr && other != this ? GetLinkTo(other, 1) : nullptr;
        if (link == nullptr)
            throw xKRN_Exception(kErrAssertionFail,
                                 "a condition on a field outside the chain and its links");
        bool listed = false;
        for (const auto& entry : linked) listed = listed || entry.first == other;
        if (!listed) linked.emplace_back(other, link);
    }
    std::unique_ptr<KRN_BitSet> result;
    {
        ChainQueryTexts clear(mChain);
        group.PassToFields(this);
        result.reset(FindInChain());
    }
    for (const auto& entry : linked) {
        // Plain names, not a structured binding: the lambda below captures
        // them, which clang refuses for bindings before C++20's fix.
        RDL_BaseObject* const other = entry.first;
        RDL_Link* const link = entry.second;
        std::unique_ptr<KRN_BitSet> found;
        {
            ChainQueryTexts clear(other->mChain);
            group.PassToFields(other);
            found.reset(other->FindInChain());
        }
        // The records of this object linked with any record found there.
        std::unique_ptr<KRN_BitSet> carried(NewOwnSet());
        if (found)
            found->ForEachMember([&](uint32_t r) {
                std::unique_ptr<KRN_Set> mine(link->FindLinked(other, r));
                if (!mine) return;
                std::unique_ptr<KRN_SetIterator> it(mine->MakeIterator());
                for (bool more = it->First(); more; more = it->Next())
                    if (it->GetCurrent() <= carried->GetBitCount()) carried->Add(it->GetCurrent());
            });
        result.reset(result ? KRN_BitSet::MakeIntersection(*result, *carried) : carried.release());
    }
    return result.release();
}

KRN_BitSet* RDL_BaseObject::FindInChain() {
    std::unique_ptr<KRN_BitSet> acc;  // numbered by the table reached so far
    for (uint32_t i = 1; i <= mChain.GetCount(); ++i) {
        RDL_ObjectTable* t = mChain.Get(i);
        // The records carried down, when few, are the candidates of this
        // table's conditions: their sets are intersected with them below.
        std::unique_ptr<KRN_ArraySet> candidates;
        if (acc) {
            KRN_ArraySet values(*acc);
            acc.reset();
            std::unique_ptr<KRN_ArraySet> down(CarryDown(values, *t));
            if (!down || down->GetCount() == 0) return NewOwnSet();
            acc = std::make_unique<KRN_BitSet>(t->GetPhysicalCount(), *down);
            if (KRN_IsFewOf(down->GetCount(), t->GetPhysicalCount())) candidates = std::move(down);
        }
        KRN_SearchCandidates scope(t, candidates.get());
        std::unique_ptr<KRN_BitSet> own(t->FindByFieldQueries());
        if (!own) continue;
        if (own->IsEmpty()) return NewOwnSet();
        if (!acc) {
            acc = std::move(own);
        } else {
            acc.reset(KRN_BitSet::MakeIntersection(*acc, *own));
            if (acc->IsEmpty()) return NewOwnSet();
        }
    }
    return acc.release();
}

// --- the WHERE tree -----------------------------------------------------------------

KRN_BitSet* RDL_BaseObject::CarryTo(KRN_BitSet* set, uint32_t from, uint32_t to) const {
    std::unique_ptr<KRN_BitSet> current(set);
    for (uint32_t i = from + 1; i <= to; ++i) {
        RDL_ObjectTable* lower = mChain.Get(i);
        KRN_ArraySet values(*current);
        std::unique_ptr<KRN_ArraySet> down(CarryDown(values, *lower));
        current = down ? std::make_unique<KRN_BitSet>(lower->GetPhysicalCount(), *down)
                       : std::make_unique<KRN_BitSet>(lower->GetPhysicalCount());
    }
    return current.release();
}

// Sets numbered by the chain table at a level: two sides meet in the
// numbering of the lower of their tables, so a subtree on one ancestor's
// fields is combined there and carried down once.
struct RDL_BaseObject::TreeSearch {
    using Numbering = uint32_t;
    RDL_BaseObject& mObject;

    using Walker = KRN_ConditionWalker<TreeSearch>;

    std::unique_ptr<KRN_BitSet> Leaf(const SQL_Condition* node, const SQL_Condition* upper,
                                     uint32_t* level, const Walker::Candidates& candidates) {
        *level = mObject.ChainPositionOf(node->mField);
        if (*level == 0)
            throw xKRN_Exception(kErrAssertionFail,
                                 "RDL_BaseObject::FindByTree: a field outside the table's chain");
        RDL_ObjectTable* table = mObject.mChain.Get(*level);
        // Candidates of another level number other records: not this leaf's.
        KRN_SearchCandidates scope(
            table, candidates.mNumbering == *level ? candidates.mMembers : nullptr);
        return std::unique_ptr<KRN_BitSet>(
            KRN_BitSet::Adopt(Walker::FindLeaf(node, upper), table->GetPhysicalCount()));
    }
    // The level a node's set will be numbered by (0: it has none): its
    // field's, the lowest of its sides', the own table's when negated.
    uint32_t LevelOf(const SQL_Condition* node) const {
        if (node == nullptr) return 0;
        if (node->mNegated) return mObject.mChain.GetCount();
        if (!node->IsLogical())
            return node->mOp == kSqlOpJoin ? 0 : mObject.ChainPositionOf(node->mField);
        return std::max(LevelOf(node->mLeft), LevelOf(node->mRight));
    }
    void Lower(std::unique_ptr<KRN_BitSet>& set, uint32_t* level, const SQL_Condition* other) {
        const uint32_t target = LevelOf(other);
        if (target <= *level) return;
        set.reset(mObject.CarryTo(set.release(), *level, target));
        *level = target;
    }
    void Align(std::unique_ptr<KRN_BitSet>& left, uint32_t* leftLevel,
               std::unique_ptr<KRN_BitSet>& right, uint32_t rightLevel) {
        if (*leftLevel < rightLevel)
            left.reset(mObject.CarryTo(left.release(), *leftLevel, rightLevel));
        if (rightLevel < *leftLevel)
            right.reset(mObject.CarryTo(right.release(), rightLevel, *leftLevel));
        *leftLevel = std::max(*leftLevel, rightLevel);
    }
    std::unique_ptr<KRN_BitSet> Complement(std::unique_ptr<KRN_BitSet> set, uint32_t* level) {
        // Against the own table's records: an ancestor's record without a
        // record of this object is no answer.
        const uint32_t own = mObject.mChain.GetCount();
        set.reset(mObject.CarryTo(set.release(), *level, own));
        *level = own;
        std::unique_ptr<KRN_BitSet> records(mObject.mOwnTable->GetRecords());
        records->Subtract(*set);
        return records;
    }
};

KRN_BitSet* RDL_BaseObject::FindByTree(const SQL_Condition* root) {
    if (root == nullptr || mOwnTable == nullptr) return nullptr;
    TreeSearch search{*this};
    uint32_t level = 0;
    KRN_BitSet* set = KRN_ConditionWalker<TreeSearch>::Walk(search, root, &level).release();
    return set != nullptr ? CarryTo(set, level, mChain.GetCount()) : nullptr;
}

// --- sorting ------------------------------------------------------------------------

KRN_BaseField* RDL_BaseObject::SortSource(KRN_BaseField* field) const {
    if (field == nullptr) return nullptr;
    // A chain copy of an ancestor's field was copied too, but it is this
    // object's own column: it sorts as itself.
    if (ChainPositionOf(field) != 0) return field;
    return field->GetOrigin();
}

KRN_SM* RDL_BaseObject::GetFieldSortMap(KRN_BaseField* source) {
    const uint32_t p = ChainPositionOf(source);
    if (p == 0) return nullptr;
    if ((source->GetFlags() & kFieldIndexed) == 0) source->SetFlags(kFieldIndexed, true);
    KRN_SM* map = source->GetSortMap(true);
    if (map == nullptr || p == mChain.GetCount()) return map;
    return CarrySortMap(mChain.Get(p), map, mOwnTable);
}

KRN_SM* RDL_BaseObject::CarrySortMap(RDL_ObjectTable* source, KRN_SM* map,
                                     RDL_ObjectTable* target) {
    RDL_ObjectTable* parent = target->GetParent();
    if (parent == nullptr) throw xKRN_Exception(kErrAssertionNull);
    SortMapHold from(parent != source ? CarrySortMap(source, map, parent) : map);
    KRN_DataBase* db = target->GetDataBase();
    KRN_DataFile* host = db != nullptr ? db->GetIndexFile(false) : nullptr;
    if (host == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_SecondaryIndex* index = TablePtrIndex(*target);
    // Field number 0 is no field's: the map stands alone.
    auto carried =
        std::make_unique<KRN_SM>(target->GetPhysicalCount() + 1, host,
                                 KRN_FieldFileID(KRN_FieldFile::SortMap, target->GetFileId(), 0));
    if (carried->Exists()) carried->Delete();
    carried->Create();
    carried->Open();
    index->WriteRankPairs(from.Get(), carried.get());
    return carried.release();
}

KRN_SM* RDL_BaseObject::GetRecordSortMap(KRN_BaseField* field) {
    KRN_BaseField* source = SortSource(field);
    if (source == nullptr || ByWords(source) || mOwnTable == nullptr) return nullptr;
    return GetFieldSortMap(source);
}

KRN_ArraySet* RDL_BaseObject::Sort(KRN_Set* set, const RDL_SortOrder* order, uint16_t* keyCount,
                                   KRN_BitSet** startsA, uint16_t groupKey, KRN_BitSet** startsB) {
    std::unique_ptr<KRN_Set> owned(set);
    const uint32_t n = order != nullptr ? order->GetCount() : 0;
    if (!owned || owned->IsEmpty() || n == 0 || mOwnTable == nullptr) return nullptr;
    const RDL_SortItem& first = *order->Get(1);
    KRN_BaseField* source = SortSource(first.mField);
    if (source == nullptr || ByWords(source)) return nullptr;

    std::unique_ptr<KRN_MapSet> work;
    {
        // Members above the physical count drop out; a repeated one counts once.
        std::unique_ptr<KRN_BitSet> bits(
            KRN_BitSet::Adopt(owned.release(), mOwnTable->GetPhysicalCount()));
        work = std::make_unique<KRN_MapSet>(bits->GetCount());
        work->LoadRecords(*bits);
    }
    {
        SortMapHold map(GetFieldSortMap(source));
        if (map.Get() == nullptr) return nullptr;
        work->LoadKeys(map.Get());
    }
    if (work->GetCount() > 0) {
        work->mAscending = first.mAscending != 0;
        KRN_MapPair* pairs = work->GetPairs();
        KRN_MapPair* last = pairs + work->GetCount() - 1;
        if (work->mAscending)
            KRN_MapSet::SortPairsAscending(pairs, last);
        else
            KRN_MapSet::SortPairsDescending(pairs, last);
    }
    if (groupKey == 1 && startsA != nullptr) *startsA = work->MakeGroupStartSet();
    if (n > 1) {
        work->FindTies();
        RefineByFollowingKeys(*work, *order, keyCount, startsA, groupKey);
    } else if (keyCount != nullptr) {
        *keyCount = 1;
    }
    std::unique_ptr<KRN_ArraySet> result(work->MakeArraySet());
    if (startsB != nullptr && *startsB == nullptr) *startsB = work->MakeGroupStartSet();
    return result.release();
}

void RDL_BaseObject::RefineByFollowingKeys(KRN_MapSet& work, const RDL_SortOrder& order,
                                           uint16_t* keyCount, KRN_BitSet** startsA,
                                           uint16_t groupKey) {
    const uint32_t n = order.GetCount();
    uint32_t i = 2;
    for (; i <= n && work.HasTies(); ++i) {
        if (!RefineByKey(work, *order.Get(i))) break;
        if (i == groupKey && startsA != nullptr) *startsA = work.MakeGroupStartSet();
    }
    if (keyCount != nullptr) *keyCount = uint16_t(i < n ? i : n);
}

bool RDL_BaseObject::RefineByKey(KRN_MapSet& work, const RDL_SortItem& item) {
    KRN_BaseField* source = SortSource(item.mField);
    if (source == nullptr || ByWords(source)) return false;
    SortMapHold map(GetFieldSortMap(source));
    if (map.Get() == nullptr) return false;
    work.RefineTies(map.Get(), item.mAscending != 0);
    return true;
}
