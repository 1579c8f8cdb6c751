// Function items own their arguments: missing ones become empty items, any
// number of them is kept and destroyed (past 255 included), and a list past
// the 16-bit count is refused instead of cut short.
#include "query/RDL_Item_Func.h"

#include <gtest/gtest.h>

#include <memory>

#include "kernel/KRN_Exception.h"
#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

TEST(RdlItemFunc, MissingArgumentsBecomeEmptyItems) {
    const std::unique_ptr<RDL_Item_Func> item(new RDL_Item_Func_If(nullptr, N(1), nullptr));
    ASSERT_EQ(item->GetArgCount(), 3);
    EXPECT_EQ(item->GetArg(0)->GetKind(), kRDL_KindEmpty);
    EXPECT_EQ(item->GetArg(1)->GetKind(), kRDL_KindNumber);
    EXPECT_EQ(item->GetArg(2)->GetKind(), kRDL_KindEmpty);
    EXPECT_EQ(item->GetKind(), kRDL_KindFunction);
    EXPECT_EQ(item->GetResultType(), kRDL_ResultUndecided);

    KRN_Array<RDL_Item*> list;
    list.Add(I(1));
    list.Add(nullptr);
    const std::unique_ptr<RDL_Item_Func> conj(new RDL_Item_Func_Cmp_And(list));
    ASSERT_EQ(conj->GetArgCount(), 2);
    EXPECT_EQ(conj->GetArg(1)->GetKind(), kRDL_KindEmpty);
    EXPECT_EQ(conj->GetLong(0), 0);  // the empty item counts as false
}

// An OR of 300 terms, an AND and a text function over 300 arguments keep
// every argument and destroy every one (ASan reports anything left over).
TEST(RdlItemFunc, ManyArgumentsAreKeptAndDestroyed) {
    constexpr int kCount = 300;
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        int destroyed = 0;
        KRN_Array<RDL_Item*> list;
        for (int i = 0; i < kCount; ++i)
            list.Add(I(i == kCount - 1 ? 1 : 0)->CountDestruction(&destroyed));
        RDL_Item_Func* item = nullptr;
        if (kind == 0) item = new RDL_Item_Func_Cmp_Or(list);
        if (kind == 1) item = new RDL_Item_Func_Cmp_And(list);
        if (kind == 2) item = new RDL_Item_Func_String(list);
        ASSERT_EQ(item->GetArgCount(), kCount);
        // OR is decided by the last term, AND by the first.
        if (kind < 2) {
            EXPECT_EQ(item->GetLong(0), kind == 0 ? 1 : 0);
        }
        EXPECT_EQ(static_cast<RDL_TestItem*>(item->GetArg(kCount - 1))->GetLLong(0), 1);
        delete item;
        EXPECT_EQ(destroyed, kCount);
    }
}

TEST(RdlItemFunc, ListBeyondTheArgumentCountIsRefused) {
    int destroyed = 0;
    KRN_Array<RDL_Item*> list(kRDL_MaxArgCount + 1);
    for (uint32_t i = 0; i <= kRDL_MaxArgCount; ++i) list.Add(Leaf()->CountDestruction(&destroyed));
    try {
        delete new RDL_Item_Func_Cmp_Or(list);
        FAIL() << "no exception";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrAssertionFail);
    }
    EXPECT_EQ(destroyed, 0);  // nothing was taken

    // One fewer fits.
    RDL_Item* last = list.Get(list.GetCount());
    list.RemoveAt(list.GetCount(), true);
    delete last;
    std::unique_ptr<RDL_Item_Func> full(new RDL_Item_Func_Cmp_Or(list));
    EXPECT_EQ(full->GetArgCount(), kRDL_MaxArgCount);
    full.reset();
    EXPECT_EQ(destroyed, int(kRDL_MaxArgCount) + 1);
}

}  // namespace
