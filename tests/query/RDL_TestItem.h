// Test leaves for expression trees: RDL_TestItem stands where a field item
// will stand (kind 5) with a settable value in every width, NULL flag,
// result type, length mode, changed flag and field; it counts its reads and
// its destruction, and records the buffer sizes it was handed, so a test
// sees which operands a node read and how it sized their texts. The
// builders below make small trees readable in case tables, and RunTable
// checks a table of trees in every getter width.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>

#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "query/RDL_Item.h"
#include "query/RDL_Item_Double.h"
#include "query/RDL_Item_Func_Cmp.h"
#include "query/RDL_Item_Func_If.h"
#include "query/RDL_Item_Func_Numeric.h"
#include "query/RDL_Item_Func_Oper.h"
#include "query/RDL_Item_Func_String.h"
#include "query/RDL_Item_Str.h"
#include "query/RDL_MakeCompareItem.h"
#include "query/RDL_MakeFunctionItem.h"
#include "tables/KRN_Engine.h"

namespace ztest {

inline constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
inline constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A suite whose items read the engine's tables (ROUND its powers of ten)
// starts the engine first; the stop puts the language registry back for
// the suites that follow.
class RDL_EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KRN_InitEngine(); }
    static void TearDownTestSuite() {
        KRN_ShutDownEngine();
        KRN_InitLanguages();
    }
};

class RDL_TestItem : public RDL_Item {
public:
    RDL_TestItem() : RDL_Item(kRDL_KindField) {}
    ~RDL_TestItem() override {
        if (mDestroyed != nullptr) ++*mDestroyed;
    }

    // --- set-up (each returns the item, for chaining) ----------------------
    // An integer value: the 32-bit form is the low half, as a 64-bit field
    // read through GetLong gives it.
    RDL_TestItem* Int(int64_t v) {
        mLong = static_cast<int32_t>(v);
        mLLong = v;
        mDouble = static_cast<double>(v);
        mText = std::to_string(v);
        SetResultType(kRDL_ResultInteger);
        return Fixed(11);
    }
    // A floating value; the integer forms are cut toward zero.
    RDL_TestItem* Real(double v, const char* text) {
        mLong = RDL_DoubleToLong(v);
        mLLong = RDL_DoubleToLLong(v);
        mDouble = v;
        mText = text;
        SetResultType(kRDL_ResultDouble);
        return Fixed(30);
    }
    // A text value of a string field (fixed length, the text's own unless
    // given) or, with varies set, of a text field.
    RDL_TestItem* Text(const std::string& text, bool varies = false) {
        mText = text;
        SetResultType(kRDL_ResultText);
        if (varies) {
            SetLengthMode(kRDL_LengthVaries);
            return this;
        }
        return Fixed(static_cast<uint32_t>(text.size()));
    }
    RDL_TestItem* Null(bool null = true) {
        mNull = null;
        return this;
    }
    RDL_TestItem* Fixed(uint32_t length) {
        SetFixedLength(length);
        return this;
    }
    // The mode stays undecided until asked; resolving then fixes it.
    RDL_TestItem* UndecidedThenFixed() {
        SetLengthMode(kRDL_LengthUndecided);
        mResolvesFixed = true;
        return this;
    }
    RDL_TestItem* Type(RDL_ResultType type) {
        SetResultType(type);
        return this;
    }
    RDL_TestItem* Changed(bool changed = true) {
        mChanged = changed;
        return this;
    }
    RDL_TestItem* Reads(const KRN_BaseField* field) {
        mField = field;
        return this;
    }
    RDL_TestItem* CountDestruction(int* counter) {
        mDestroyed = counter;
        return this;
    }

    // --- what was asked --------------------------------------------------
    int reads = 0;
    uint32_t lastRecID = 0;
    uint32_t lastSize = 0;  // of the last GetString buffer
    uint32_t largestSize = 0;

    // --- RDL_Item ------------------------------------------------------------
    int32_t GetLong(uint32_t recID) override {
        Read(recID);
        return mNull ? 0 : mLong;
    }
    int64_t GetLLong(uint32_t recID) override {
        Read(recID);
        return mNull ? 0 : mLLong;
    }
    double GetDouble(uint32_t recID) override {
        Read(recID);
        return mNull ? 0.0 : mDouble;
    }
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override {
        Read(recID);
        lastSize = size;
        largestSize = std::max(largestSize, size);
        const std::string text = mNull ? std::string() : mText;
        return RDL_CopyText(text.data(), static_cast<uint32_t>(text.size()), buffer, size);
    }
    // Like a field's string: none for NULL.
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override {
        Read(recID);
        if (mNull) return nullptr;
        auto* s = new KRN_String();
        s->Assign(mText.data(), static_cast<uint32_t>(std::min<size_t>(mText.size(), maxLength)));
        return s;
    }
    uint32_t GetLength(uint32_t) override {
        return GetLengthMode() == kRDL_LengthVaries ? static_cast<uint32_t>(mText.size())
                                                    : GetStoredLength();
    }
    void ResolveLength() override {
        if (mResolvesFixed)
            SetFixedLength(static_cast<uint32_t>(mText.size()));
        else
            RDL_Item::ResolveLength();
    }
    bool IsChanged() const override { return mChanged; }
    bool UsesField(const KRN_BaseField* field) const override {
        return field != nullptr && field == mField;
    }

private:
    void Read(uint32_t recID) {
        ++reads;
        lastRecID = recID;
        mIsNull = mNull;
    }

    int32_t mLong = 0;
    int64_t mLLong = 0;
    double mDouble = 0.0;
    std::string mText;
    bool mNull = false;
    bool mChanged = false;
    bool mResolvesFixed = false;
    const KRN_BaseField* mField = nullptr;
    int* mDestroyed = nullptr;
};

// A text function over one argument that writes its argument's text: the
// text result base's own derived getters and length, on a test class.
class RDL_TestEcho final : public RDL_Item_Func_String {
public:
    explicit RDL_TestEcho(RDL_Item* a) : RDL_Item_Func_String(a) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override {
        char* end = GetArg(0)->GetString(recID, buffer, size);
        mIsNull = GetArg(0)->IsNull();
        return end;
    }
};

// --- builders (each new item owned by the tree it goes into) ---------------
inline RDL_TestItem* Leaf() {
    return new RDL_TestItem();
}
inline RDL_TestItem* I(int64_t v) {
    return Leaf()->Int(v);
}
inline RDL_TestItem* R(double v, const char* text = "") {
    return Leaf()->Real(v, text);
}
inline RDL_TestItem* T(const std::string& text) {
    return Leaf()->Text(text);
}
inline RDL_TestItem* TV(const std::string& text) {
    return Leaf()->Text(text, true);
}
inline RDL_TestItem* NullInt() {
    return I(0)->Null();
}
inline RDL_Item* N(double v) {
    return new RDL_Item_Double(v);
}
inline RDL_Item* S(const char* text) {
    return new RDL_Item_Str(text);
}
inline RDL_Item* Add(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_Plus(a, b);
}
inline RDL_Item* Sub(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_Minus(a, b);
}
inline RDL_Item* Mul(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_Mult(a, b);
}
inline RDL_Item* Div(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_Div(a, b);
}
inline RDL_Item* Mod(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_Mod(a, b);
}
inline RDL_Item* Neg(RDL_Item* a) {
    return new RDL_Item_Func_Neg(a);
}
inline RDL_Item* Shl(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_ShiftLeft(a, b);
}
inline RDL_Item* Shr(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_ShiftRight(a, b);
}
inline RDL_Item* If(RDL_Item* c, RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_If(c, a, b);
}
inline RDL_Item* IfNull(RDL_Item* a, RDL_Item* b) {
    return new RDL_Item_Func_IfNull(a, b);
}
inline RDL_Item* Cmp(RDL_Item* a, RDL_CompareCode code, RDL_Item* b) {
    return RDL_MakeCompareItem(a, b, code);
}
inline RDL_Item* Not(RDL_Item* a) {
    return new RDL_Item_Func_Cmp_Not(a);
}
inline RDL_Item* IsNull(RDL_Item* a) {
    return new RDL_Item_Func_Cmp_IsNull(a);
}
inline RDL_Item* IsNotNull(RDL_Item* a) {
    return new RDL_Item_Func_Cmp_IsNotNull(a);
}
template <class Connective>
RDL_Item* Connect(std::initializer_list<RDL_Item*> items) {
    KRN_Array<RDL_Item*> list;
    for (RDL_Item* item : items) list.Add(item);
    return new Connective(list);
}
inline RDL_Item* And(std::initializer_list<RDL_Item*> items) {
    return Connect<RDL_Item_Func_Cmp_And>(items);
}
inline RDL_Item* Or(std::initializer_list<RDL_Item*> items) {
    return Connect<RDL_Item_Func_Cmp_Or>(items);
}

// f raises the error of a text result past kRDL_MaxResultLength.
template <class F>
void ExpectTooLong(F f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrWrongExpression);
        ASSERT_NE(e.GetMessage(), nullptr);
        EXPECT_STREQ(e.GetMessage(), "Text result longer than 67108864 characters");
    }
}

// A call of the named function (any case) over the arguments, built through
// the function table; an unknown name fails the test and gives an empty item.
inline RDL_Item* Call(const char* name, std::initializer_list<RDL_Item*> args) {
    KRN_Array<RDL_Item*> list;
    for (RDL_Item* arg : args) list.Add(arg);
    const RDL_FunctionRow* row = RDL_FindFunction(name, static_cast<uint32_t>(std::strlen(name)));
    if (row == nullptr) {
        ADD_FAILURE() << "no function " << name;
        list.DeleteItems();
        return RDL_MakeEmptyItem();
    }
    return RDL_BuildFunctionItem(*row, list);
}

// The text GetString wrote into a heap buffer of exactly size bytes (a write
// past it is an ASan report), up to the end it returned, which must lie in
// the buffer and hold the terminator. A NULL that left the buffer as it was
// (IF, IFNULL and the base item may) gives "<untouched>".
inline std::string Written(RDL_Item& item, uint32_t size, uint32_t recID = 1) {
    const std::unique_ptr<char[]> buffer(new char[size]);
    std::memset(buffer.get(), 'x', size);
    const char* end = item.GetString(recID, buffer.get(), size);
    const auto n = static_cast<size_t>(end - buffer.get());
    if (n == 0 && item.IsNull() && buffer[0] != '\0') return "<untouched>";
    if (n >= size || *end != '\0') {
        ADD_FAILURE() << "end " << n << " outside a buffer of " << size << " or not terminated";
        return std::string();
    }
    return std::string(buffer.get(), n);
}

// The text of GetStringObject with the limit, or "<none>" when it gives none.
inline std::string Object(RDL_Item& item, uint32_t limit = kRDL_NoLengthLimit, uint32_t recID = 1) {
    const std::unique_ptr<KRN_String> text(item.GetStringObject(recID, limit));
    if (text == nullptr) return "<none>";
    return std::string(text->CStr(), text->GetLength());
}

// The text a getter wrote, read up to the end it returned.
inline std::string StringOf(RDL_Item& item, uint32_t recID, uint32_t size = 64) {
    std::string buffer(size, 'x');
    const char* end = item.GetString(recID, buffer.data(), size);
    return std::string(buffer.data(), static_cast<size_t>(end - buffer.data()));
}

// --- case tables -------------------------------------------------------------

// What each getter gives. object is the text of GetStringObject, or null
// when it gives no object; null is the NULL flag after every getter.
struct Expect {
    int32_t l;
    int64_t ll;
    double d;
    const char* text;
    bool null;
    const char* object;
};

struct Row {
    const char* name;
    std::function<RDL_Item*()> build;
    Expect expect;
};

inline void CheckAllWidths(RDL_Item& item, const Expect& e) {
    EXPECT_EQ(item.GetLong(1), e.l) << "GetLong";
    EXPECT_EQ(item.IsNull(), e.null) << "GetLong";
    EXPECT_EQ(item.GetLLong(1), e.ll) << "GetLLong";
    EXPECT_EQ(item.IsNull(), e.null) << "GetLLong";
    const double d = item.GetDouble(1);
    if (std::isnan(e.d))
        EXPECT_TRUE(std::isnan(d)) << "GetDouble";
    else
        EXPECT_EQ(d, e.d) << "GetDouble";
    EXPECT_EQ(item.IsNull(), e.null) << "GetDouble";
    EXPECT_EQ(StringOf(item, 1), e.text) << "GetString";
    EXPECT_EQ(item.IsNull(), e.null) << "GetString";
    const std::unique_ptr<KRN_String> object(item.GetStringObject(1, kRDL_NoLengthLimit));
    if (e.object == nullptr) {
        EXPECT_EQ(object, nullptr) << "GetStringObject";
    } else {
        ASSERT_NE(object, nullptr) << "GetStringObject";
        EXPECT_STREQ(object->CStr(), e.object) << "GetStringObject";
    }
    EXPECT_EQ(item.IsNull(), e.null) << "GetStringObject";
}

inline void RunTable(const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::unique_ptr<RDL_Item> item(rows[i].build());
        CheckAllWidths(*item, rows[i].expect);
    }
}

// A row whose tree is built with the table (the run owns and deletes it).
struct ItemRow {
    const char* name;
    RDL_Item* item;
    Expect expect;
};

inline void RunItemTable(const ItemRow* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::unique_ptr<RDL_Item> item(rows[i].item);
        CheckAllWidths(*item, rows[i].expect);
    }
}

// --- text function tables ------------------------------------------------

inline constexpr uint32_t kRoomy = 256;

// The buffer form into a roomy buffer and the object form without limit,
// both giving text (empty for NULL in the buffer, "<none>" as an object).
struct TextRow {
    const char* name;
    RDL_Item* item;  // owned by the run
    std::string text;
    bool null;
};

inline void RunTextTable(const TextRow* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::unique_ptr<RDL_Item> item(rows[i].item);
        EXPECT_EQ(Written(*item, kRoomy), rows[i].null ? "" : rows[i].text);
        EXPECT_EQ(item->IsNull(), rows[i].null);
        EXPECT_EQ(Object(*item), rows[i].null ? "<none>" : rows[i].text);
        EXPECT_EQ(item->IsNull(), rows[i].null);
        EXPECT_EQ(item->GetResultType(), kRDL_ResultText);
    }
}

// The buffer form into exactly size bytes and the object form with a limit.
struct CutRow {
    const char* name;
    RDL_Item* item;  // owned by the run
    uint32_t size;
    const char* text;
    uint32_t limit;
    const char* object;
};

inline void RunCutTable(const CutRow* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::unique_ptr<RDL_Item> item(rows[i].item);
        EXPECT_EQ(Written(*item, rows[i].size), rows[i].text) << "size " << rows[i].size;
        EXPECT_EQ(Object(*item, rows[i].limit), rows[i].object) << "limit " << rows[i].limit;
    }
}

// Length for record 1 and the mode it settles in.
struct LengthRow {
    const char* name;
    RDL_Item* item;  // owned by the run
    uint32_t length;
    RDL_LengthMode mode;
};

inline void RunLengthTable(const LengthRow* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::unique_ptr<RDL_Item> item(rows[i].item);
        EXPECT_EQ(item->TextLength(1), rows[i].length);
        EXPECT_EQ(item->GetLengthMode(), rows[i].mode);
    }
}

inline constexpr RDL_LengthMode kFixed = kRDL_LengthFixed;
inline constexpr RDL_LengthMode kVaries = kRDL_LengthVaries;

}  // namespace ztest
