// Shared by the batch evaluation tests: a table of either byte order with a
// Nullable Long a, a Long b and a Nullable Double d, the random rows put into
// them and a model of the live records' values, kept as records are added
// and deleted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "fields/BF_Numbers.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace batch_test {

struct Row {
    std::optional<int32_t> a;
    int32_t b = 0;
    std::optional<double> d;
};

class RowTable : public field_test::FieldTableTest,
                 public ::testing::WithParamInterface<uint8_t> {
protected:
    // a, b and d attached (to the table MakeDataBase made); the test's own
    // fields follow them.
    void AttachRowFields() {
        a = Attach(new BF_LONG("a", kFieldNullable));
        b = Attach(new BF_LONG("b"));
        d = Attach(new BF_DOUBLE("d", kFieldNullable));
    }
    // Random values of a (NULL one time in 8), b and d (NULL one in 10).
    void PutRow() {
        if (rng() % 8 == 0)
            a->SetBlank();
        else
            a->SetValue(int32_t(rng() % 2000001) - 1000000);
        b->SetValue(int32_t(rng() % 20001) - 10000);
        if (rng() % 10 == 0)
            d->SetBlank();
        else
            d->SetValue(double(rng() % 1000) / 1000.0);
    }
    // The fields' values as record r's in the model.
    void Remember(uint32_t r) {
        Row row;
        if (!a->IsNull()) row.a = a->GetValue();
        row.b = b->GetValue();
        if (!d->IsNull()) row.d = d->GetValue();
        model[r] = row;
    }
    // Deletes record r when it is live.
    void Delete(uint32_t r) {
        if (!mTable->GoToRecord(r)) return;
        ASSERT_TRUE(mTable->DeleteRecord(true));
        model.erase(r);
    }

    std::mt19937 rng{20261228};
    BF_LONG* a = nullptr;
    BF_LONG* b = nullptr;
    BF_DOUBLE* d = nullptr;
    std::map<uint32_t, Row> model;
};

inline std::string ByteOrderTestName(const ::testing::TestParamInfo<uint8_t>& info) {
    return field_test::ByteOrderName(info.param);
}

}  // namespace batch_test
