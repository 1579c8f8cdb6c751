// Fuzz target for the SELECT parser: the input is a statement text, parsed
// against the fixture database (tests/support/SelectFixture.h: a chain, an
// object pointer, a binary relation and two unrelated tables). Every input
// must end in a parse or one of the parser's codes, never in an exception,
// a crash, a hang or a sanitizer report; a successful parse's products
// must be whole (every pointer the cursor would follow is walked).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_Cache.h"
#include "query/RDL_Parser.h"
#include "query/SQL_Condition.h"
#include "tables/KRN_Engine.h"
#include "tests/fuzz/FuzzScratch.h"
#include "tests/support/SelectFixture.h"

namespace {

// Texts longer than this add nothing a shorter one does not reach.
constexpr size_t kMaxInput = 1 << 14;

// The codes the parser reports.
bool IsParserCode(int32_t code) {
    switch (code) {
        case 600:
        case 601:
        case 602:
        case 603:
        case 604:
        case 606:
        case 607:
        case 608:
        case 609:
        case 612:
        case 613:
        case 615:
        case 616:
        case 618:
            return true;
        default:
            return false;
    }
}

// Touches every node; a leaf needs a field and an entry, a placeholder
// stands alone.
size_t Walk(const SQL_Condition* node, const SQL_Condition* parent) {
    if (node == nullptr) return 0;
    if (node->mParent != parent) std::abort();
    if (node->IsLogical()) {
        if (node->mLeft == nullptr || node->mRight == nullptr) std::abort();
        return 1 + Walk(node->mLeft, node) + Walk(node->mRight, node);
    }
    if (node->mOp == kSqlOpJoin) return 1;
    if (node->mField == nullptr || node->mEntry == nullptr) std::abort();
    return 1 + node->mField->GetName().GetLength() + node->mValue.GetLength();
}

void CheckProducts(const RDL_Parser& p) {
    volatile size_t sink = Walk(p.GetCondition(), nullptr);
    const SQL_ObjectsArray& entries = p.GetEntries();
    for (uint32_t i = 1; i <= p.GetSelectList().GetCount(); ++i) {
        const SQL_SelectExpr* x = p.GetSelectList().Get(i);
        if (x->mKind != kSqlSelectCountAll && x->mField == nullptr) std::abort();
        if (x->mField != nullptr) sink = sink + x->mField->GetName().GetLength();
    }
    for (uint32_t i = 1; i <= p.GetLinks().GetCount(); ++i) {
        const SQL_LInfo* r = p.GetLinks().Get(i);
        if (entries.Find(r->mEntryA) == 0 || entries.Find(r->mEntryB) == 0) std::abort();
    }
    for (uint32_t i = 1; i <= p.GetSortOrder().GetCount(); ++i) {
        const RDL_SortItem* k = p.GetSortOrder().Get(i);
        if (k->mColumn > p.GetSelectList().GetCount()) std::abort();
    }
    (void)sink;
}

struct World {
    World() {
        KRN_InitEngine();
        KRN_InitCaches(kMinMainCacheSize);
        mDataBase = select_fixture::Make((mScratch.Folder() / "select").string());
    }
    fuzz_support::Scratch mScratch{"select"};
    std::unique_ptr<RDL_DataBase> mDataBase;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size > kMaxInput) return 0;
    select_fixture::Cursor cursor(world.mDataBase.get(),
                                  std::string(reinterpret_cast<const char*>(data), size));
    RDL_Parser parser(&cursor);
    const int32_t code = parser.Parse();  // the parser never throws
    if (code != cursor.GetErrorCode()) std::abort();
    if (code == 0)
        CheckProducts(parser);
    else if (!IsParserCode(code))
        std::abort();
    return 0;
}
