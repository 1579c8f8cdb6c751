// RDL_Parser: joins. A comparison of two fields becomes a link record
// between their FROM entries: an object-pointer field against the RecID of
// its target refers to the pointer's own link, other pairs get a key-field
// relation the record owns. Several pairs between the same two entries
// merge into one relation; when the written joins leave the entries
// unconnected, the links stored between the tables complete them.
#include <numeric>
#include <vector>

#include "fields/F_ID.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "query/RDL_I_ParserCursor.h"
#include "query/RDL_Parser.h"
#include "query/SQL_Condition.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_RdbRelation.h"

namespace {

// The key fields of a one-pair relation made from the WHERE clause.
void KeysOf(const RDL_RdbRelation& r, KRN_BaseField*& first, KRN_BaseField*& second) {
    first = r.GetFirst() != nullptr ? r.GetFirst()->mField : nullptr;
    second = r.GetSecond() != nullptr ? r.GetSecond()->mField : nullptr;
}

// The node that stands in the tree where a join was written.
SQL_Condition* NewPlaceholder() {
    auto* placeholder = new SQL_Condition;
    placeholder->mOp = kSqlOpJoin;
    return placeholder;
}

}  // namespace

SQL_Condition* RDL_Parser::MakeJoin(uint8_t op, KRN_BaseField* f1, RDL_Object* e1,
                                    KRN_BaseField* f2, RDL_Object* e2, const char* start) {
    if (op != kSqlJoinInner && op != kSqlJoinKeepA && op != kSqlJoinKeepB && op != kSqlJoinKeepBoth)
        return Fail(kErrWrongLink, start), nullptr;
    // Two fields of one entry compare within a record: no join runs it.
    if (e1 == e2) return Fail(kErrWrongLink, start), nullptr;
    // An object pointer against the RecID of its target joins through the
    // pointer's own link.
    auto* p1 = dynamic_cast<F_ObjectPTR*>(f1);
    auto* p2 = dynamic_cast<F_ObjectPTR*>(f2);
    const bool id1 = dynamic_cast<F_ID*>(f1) != nullptr;
    const bool id2 = dynamic_cast<F_ID*>(f2) != nullptr;
    if ((p1 != nullptr && id2) || (p2 != nullptr && id1)) {
        F_ObjectPTR* pointer = p1 != nullptr ? p1 : p2;
        if (pointer->GetTarget() != SQL_ObjectsArray::TableOf(p1 != nullptr ? e2 : e1))
            return Fail(kErrWrongLink, start), nullptr;
        mLinks.Add(new SQL_LInfo(static_cast<RDL_Link*>(pointer), false, e1, e2, op));
        return NewPlaceholder();
    }

    if (!IsJoinable(f1->GetType(), f2->GetType())) return Fail(kErrWrongLink, start), nullptr;
    RDL_CurrentDataBase = mCursor->GetDataBase();  // a link joins the current database
    mLinks.Add(new SQL_LInfo(new RDL_RdbRelation(f1, f2, true), true, e1, e2, op));
    return NewPlaceholder();
}

void RDL_Parser::AnalyseLinks() {
    MergeRelations();
    if (Failed()) return;
    // A first check that fails puts the scan back to its token; the stored
    // links may still complete the list, and the clauses after it (GROUP
    // BY, ORDER BY) are read from where the scan stood.
    const char* scan = mScan;
    if (CheckLinks()) return;
    mCursor->SetErrorCode(0);
    mScan = scan;
    const uint32_t n = mEntries.GetCount();
    for (uint32_t i = 1; i <= n; ++i) {
        RDL_BaseObject* ti = SQL_ObjectsArray::TableOf(mEntries.Get(i));
        for (uint32_t j = i + 1; j <= n; ++j) {
            RDL_BaseObject* tj = SQL_ObjectsArray::TableOf(mEntries.Get(j));
            if (ti == nullptr || tj == nullptr) continue;
            const uint16_t count = ti->CountLinksTo(tj);
            for (uint16_t k = 1; k <= count; ++k) {
                RDL_Link* link = ti->GetLinkTo(tj, k);
                if (link == nullptr || mLinks.FindLink(link) != 0) break;
                mLinks.Add(
                    new SQL_LInfo(link, false, mEntries.Get(i), mEntries.Get(j), kSqlJoinInner));
            }
        }
    }
    CheckLinks();
}

void RDL_Parser::MergeRelations() {
    for (uint32_t i = 1; i <= mLinks.GetCount(); ++i) {
        SQL_LInfo* ri = mLinks.Get(i);
        if (dynamic_cast<RDL_RdbRelation*>(ri->mLink) == nullptr &&
            dynamic_cast<RDL_RdbRelationMult*>(ri->mLink) == nullptr)
            continue;
        for (uint32_t j = i + 1; j <= mLinks.GetCount();) {
            SQL_LInfo* rj = mLinks.Get(j);
            auto* single = dynamic_cast<RDL_RdbRelation*>(rj->mLink);
            if (single == nullptr || !rj->Joins(ri->mEntryA, ri->mEntryB)) {
                ++j;
                continue;
            }
            // Every pair reads in record i's orientation, and so must the
            // kind: keeping b's records is keeping a's seen the other way.
            const bool same = rj->mEntryA == ri->mEntryA;
            if ((same ? rj->mKind : SQL_LInfo::Swapped(rj->mKind)) != ri->mKind)
                return Fail(kErrWrongLink, mTokenStart);
            auto* merged = dynamic_cast<RDL_RdbRelationMult*>(ri->mLink);
            if (merged == nullptr) {
                merged = new RDL_RdbRelationMult(true);
                KRN_BaseField *a = nullptr, *b = nullptr;
                KeysOf(*static_cast<RDL_RdbRelation*>(ri->mLink), a, b);
                merged->AddKeyPair(a, b);
                delete ri->mLink;
                ri->mLink = merged;
                ri->mOwnsLink = 1;
            }
            KRN_BaseField *a = nullptr, *b = nullptr;
            KeysOf(*single, a, b);
            if (same)
                merged->AddKeyPair(a, b);
            else
                merged->AddKeyPair(b, a);
            mLinks.RemoveAt(j);  // its relation goes with it
        }
    }
}

bool RDL_Parser::CheckLinks() {
    const uint32_t n = mEntries.GetCount();
    if (n <= 1) return true;
    // Every entry must reach every other through the records: a count of
    // records per entry passes two separate pairs, whose join never ends.
    std::vector<uint32_t> parent(n + 1);
    std::iota(parent.begin(), parent.end(), 0u);
    auto root = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    uint32_t groups = n;
    for (uint32_t i = 1; i <= mLinks.GetCount(); ++i) {
        const SQL_LInfo* r = mLinks.Get(i);
        const uint32_t a = root(mEntries.Find(r->mEntryA));
        const uint32_t b = root(mEntries.Find(r->mEntryB));
        if (a != b && a != 0 && b != 0) {
            parent[a] = b;
            --groups;
        }
    }
    if (groups == 1) return true;
    Fail(kErrMissingLink, mTokenStart);
    return false;
}
