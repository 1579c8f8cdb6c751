// Shared helpers of the regular-expression tests: the caller's translate table
// (a-z folded onto A-Z, every other byte itself) and an owning pattern handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "regex/RX_Compiler.h"
#include "regex/RX_Matcher.h"
#include "regex/RX_Pattern.h"

namespace rxtest {

inline const uint8_t* CallerTable() {
    static uint8_t table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    return table;
}

inline const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A compiled pattern, released on destruction.
class Compiled {
public:
    explicit Compiled(const std::string& pattern, bool ignoreCase = false, bool withMap = true)
        : mRx(RX_NewPattern(ignoreCase ? kRxIgnoreCase : 0, withMap)) {
        mError = RX_Compile(Bytes(pattern), static_cast<int32_t>(pattern.size()), mRx);
    }
    ~Compiled() { RX_Free(mRx); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    RX_Pattern* get() const { return mRx; }
    RX_Pattern* operator->() const { return mRx; }
    const char* error() const { return mError; }

    int32_t Search(const std::string& text, int32_t start = 0) const {
        return RX_Search(mRx, Bytes(text), static_cast<int32_t>(text.size()), start,
                         static_cast<int32_t>(text.size()) - start, nullptr);
    }

private:
    RX_Pattern* mRx;
    const char* mError = nullptr;
};

// Installs the caller's table for a test and removes it afterwards.
class RxTest : public ::testing::Test {
protected:
    void SetUp() override { RX_SetTranslateTable(CallerTable()); }
    void TearDown() override { RX_SetTranslateTable(nullptr); }
};

}  // namespace rxtest
