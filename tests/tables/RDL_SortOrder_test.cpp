// RDL_SortOrder: keys keep their four members in append order across the
// capacity doublings, and the list owns its items.
#include "tables/RDL_SortOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SortOrder, KeysKeepTheirMembersInOrderAcrossGrowth) {
    RDL_SortOrder order;
    EXPECT_EQ(order.GetCapacity(), 10u);
    EXPECT_TRUE(order.OwnsItems());
    std::vector<KRN_BaseField*> fields;
    for (uintptr_t i = 1; i <= 25; ++i) fields.push_back(reinterpret_cast<KRN_BaseField*>(i * 16));
    for (uint32_t i = 0; i < 25; ++i) order.Append(uint16_t(i), uint8_t(i % 2), fields[i], i * 3);
    order.AddKey(fields[0], false);
    ASSERT_EQ(order.GetCount(), 26u);
    EXPECT_EQ(order.GetCapacity(), 40u);
    for (uint32_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        const RDL_SortItem* k = order.Get(i + 1);
        EXPECT_EQ(k->mColumn, i);
        EXPECT_EQ(k->mAscending, i % 2);
        EXPECT_EQ(k->mField, fields[i]);
        EXPECT_EQ(k->mTableColumn, i * 3);
    }
    // A table's own sort names no result column and reads no join column.
    const RDL_SortItem* own = order.Get(26);
    EXPECT_EQ(own->mColumn, 0);
    EXPECT_EQ(own->mAscending, 0);
    EXPECT_EQ(own->mTableColumn, 0u);
    EXPECT_EQ(order.Get(27), nullptr);
}

}  // namespace
