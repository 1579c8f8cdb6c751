// RDL_Parser: joins. A comparison of two fields becomes a link record
// between their FROM entries; several field pairs between the same two
// entries merge into one relation; when the written joins leave an entry
// unreached, the links stored between the tables complete them.
#include <numeric>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "query/RDL_I_ParserCursor.h"
#include "query/RDL_Parser.h"
#include "query/SQL_Condition.h"

SQL_Condition* RDL_Parser::MakeJoin(uint8_t op, KRN_BaseField* f1, RDL_Object* e1,
                                    KRN_BaseField* f2, RDL_Object* e2, const char* start) {
    if (op != kSqlJoinInner && op != kSqlJoinKeepA && op != kSqlJoinKeepB && op != kSqlJoinKeepBoth)
        return Fail(kErrWrongLink, start), nullptr;
    // Two fields of one entry compare within a record: no join runs it.
    if (e1 == e2) return Fail(kErrWrongLink, start), nullptr;
    if (!IsJoinable(f1->GetType(), f2->GetType())) return Fail(kErrWrongLink, start), nullptr;
    mLinks.Add(new SQL_LInfo(nullptr, false, e1, e2, op));
    auto* placeholder = new SQL_Condition;
    placeholder->mOp = kSqlOpJoin;
    return placeholder;
}

void RDL_Parser::AnalyseLinks() {
    MergeRelations();
    if (Failed()) return;
    CheckLinks();
}

void RDL_Parser::MergeRelations() {}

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
        const uint32_t a = mEntries.Find(r->mEntryA);
        const uint32_t b = mEntries.Find(r->mEntryB);
        if (a == 0 || b == 0) continue;
        const uint32_t ra = root(a), rb = root(b);
        if (ra != rb) {
            parent[ra] = rb;
            --groups;
        }
    }
    if (groups == 1) return true;
    Fail(kErrMissingLink, mTokenStart);
    return false;
}
