// The base searches against a model (tests/fields/FieldSearchModel.h): a
// kernel table whose keys the test inserts and removes by hand, in both
// byte orders, with a close and reopen every few batches.
#include <gtest/gtest.h>

#include "tests/fields/FieldSearchModel.h"

namespace {

using field_test::FieldSearchModel;

TEST_P(FieldSearchModel, EverySearchEqualsAScanOfTheModel) {
    // The plain Medium is indexed by its first search.
    EXPECT_EQ(mMedium->GetFlags() & kFieldIndexed, 0);
    RunBatches([] {}, [] {});
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldSearchModel, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
