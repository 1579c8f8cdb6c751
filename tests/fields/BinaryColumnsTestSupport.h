// A FixedBinary(16) and a VarBinary(504) column that ride along in another
// field's end-to-end test: seeded values (empty, NULL, exactly the maximum,
// cut above it, repeats) against a model, checked record by record and by
// equality searches against an oracle. Idle until enabled, so a fixture can
// attach it in every test and use it in some.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Binary.h"
#include "tables/KRN_Table.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace field_test {

class BinaryColumns {
public:
    static constexpr uint16_t kFixedMax = 16;
    static constexpr uint16_t kVarMax = 504;

    void Enable() { mEnabled = true; }
    // Before the table opens; the table owns the fields.
    void Attach(KRN_Table* table) {
        if (!mEnabled) return;
        mFixed = new BF_FixedBinary("fb", kFixedMax, kFieldNullable);
        mVar = new BF_VarBinary("vb", kVarMax, kFieldNullable);
        mFixed->SetTable(table, true, false);
        mVar->SetTable(table, true, false);
    }
    // New current values for record r, which the caller then adds or updates.
    void Put(uint32_t r) {
        if (!mEnabled) return;
        Column* columns[] = {&mFixedModel, &mVarModel};
        const uint16_t maxima[] = {kFixedMax, kVarMax};
        KRN_BaseField* fields[] = {mFixed, mVar};
        for (int i = 0; i < 2; ++i) {
            const std::optional<Bytes> v = Draw(maxima[i]);
            Set(fields[i], v);
            if (v && v->size() > maxima[i])
                (*columns[i])[r] = Bytes(v->begin(), v->begin() + maxima[i]);
            else
                (*columns[i])[r] = v;
        }
    }
    void Erase(uint32_t r) {
        mFixedModel.erase(r);
        mVarModel.erase(r);
    }
    // The table stands on record r.
    void ExpectRecord(uint32_t r) {
        if (!mEnabled) return;
        ExpectValue(mFixed, mFixed->GetBytes(), mFixed->GetValueLength(), mFixedModel.at(r));
        ExpectValue(mVar, mVar->GetBytes(), mVar->GetValueLength(), mVarModel.at(r));
    }
    void ExpectEqualitySearches() {
        if (!mEnabled) return;
        ExpectSearches(mFixed, mFixedModel);
        ExpectSearches(mVar, mVarModel);
    }

private:
    using Bytes = std::vector<uint8_t>;
    using Column = std::map<uint32_t, std::optional<Bytes>>;

    // NULL, empty, a repeated value, exactly the maximum, over it, or random.
    std::optional<Bytes> Draw(uint16_t max) {
        switch (mRng() % 8) {
            case 0:
                return std::nullopt;
            case 1:
                return Bytes();
            case 2:
                return Bytes{0x00, 0x80, 0xFF};
            case 3:
                return Bytes(max, uint8_t(0xA0 + mRng() % 2));
            case 4:
                return Bytes(max + 9u, 0x3C);
            default: {
                Bytes b(mRng() % (max + 1u));
                for (auto& x : b) x = uint8_t(mRng());
                return b;
            }
        }
    }
    static void Set(KRN_BaseField* f, const std::optional<Bytes>& v) {
        f->SetBlank();
        if (!v) return;
        if (auto* x = dynamic_cast<BF_FixedBinary*>(f))
            x->SetValue(v->data(), uint32_t(v->size()));
        else
            dynamic_cast<BF_VarBinary*>(f)->SetValue(v->data(), uint32_t(v->size()));
    }
    static void ExpectValue(KRN_BaseField* f, const uint8_t* bytes, uint32_t n,
                            const std::optional<Bytes>& want) {
        SCOPED_TRACE(f->GetName().CStr());
        ASSERT_EQ(f->IsNull(), !want.has_value());
        EXPECT_TRUE(Bytes(bytes, bytes + n) == (want ? *want : Bytes()));
    }
    static void ExpectSearches(KRN_BaseField* f, const Column& model) {
        SCOPED_TRACE(f->GetName().CStr());
        // Keyed by the bytes as a string: g++ 12 at -O3 warns falsely
        // (-Wstringop-overread) inside the comparison of byte-vector keys.
        std::map<std::string, std::vector<uint32_t>> holders;
        for (const auto& [r, v] : model)
            if (v) holders[std::string(v->begin(), v->end())].push_back(r);
        for (const auto& [text, records] : holders) {
            const Bytes v(text.begin(), text.end());
            Bytes form(2 + v.size());
            const uint16_t n = uint16_t(v.size());
            std::memcpy(form.data(), &n, 2);
            std::copy(v.begin(), v.end(), form.begin() + 2);
            EXPECT_EQ(Members(f->FindValue(form.data())), records);
        }
    }

    bool mEnabled = false;
    std::mt19937 mRng{132};
    BF_FixedBinary* mFixed = nullptr;
    BF_VarBinary* mVar = nullptr;
    Column mFixedModel;
    Column mVarModel;
};

}  // namespace field_test
