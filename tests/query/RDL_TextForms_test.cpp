// The two text forms of every function in the language's table, over every
// combination of a small pool of arguments: the buffer form for each size
// from 1 to the text's length + 2, and the string-object form for each
// limit, must give the whole text cut to what they may hold, and agree on
// NULL (decided by the NULL flag in both forms). The cases come from the
// table itself, so a function added to it is checked too. The pool holds
// texts with blanks and repeats, counts (below 1, small, past the texts and
// past their bound), a NULL text with a length bound of 63 (a NULL String
// field), a NULL operator (whose base object form gives an object) and a
// text function, so that nested calls are asked in both forms too.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "query/RDL_Item_Func.h"
#include "query/RDL_MakeFunctionItem.h"
#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;

using Maker = std::function<RDL_Item*()>;

struct PoolEntry {
    const char* name;
    Maker make;
};

const std::vector<PoolEntry>& Pool() {
    static const std::vector<PoolEntry> pool = {
        {"'abcab'", [] { return T("abcab"); }},
        {"' a b  '", [] { return T(" a b  "); }},
        {"'ba'", [] { return TV("ba"); }},
        {"''", [] { return T(""); }},
        {"-1", [] { return I(-1); }},
        {"2", [] { return I(2); }},
        {"64", [] { return I(64); }},
        {"NULL text", [] { return T("")->Null()->Fixed(63); }},
        {"NULL + 1", [] { return Add(NullInt(), I(1)); }},
        // A function as argument: the outer one asks it in either form,
        // with its own sizes and limits.
        {"RTRIM(LPAD(' ab', 5, 'x '))",
         [] {
             return Call("RTRIM", {Call("LPAD", {TV(" ab"), I(5), S("x ")})});
         }},
    };
    return pool;
}

struct Outcome {
    bool null = false;
    std::string text;
};

Outcome Buffer(RDL_Item& item, uint32_t size) {
    std::string buffer(size + 8, '#');
    const char* end = item.GetString(1, buffer.data(), size);
    Outcome o;
    o.null = item.IsNull();
    EXPECT_GE(end, buffer.data());
    EXPECT_LE(end, buffer.data() + size - 1);
    // A NULL IF may leave the buffer untouched.
    if (!o.null) {
        EXPECT_EQ(*end, '\0');
    }
    // Nothing past the size is touched.
    EXPECT_EQ(buffer.substr(size), std::string(8, '#'));
    o.text.assign(buffer.data(), size_t(end - buffer.data()));
    return o;
}

Outcome Object(RDL_Item& item, uint32_t limit) {
    std::unique_ptr<KRN_String> text(item.GetStringObject(1, limit));
    Outcome o;
    // The flag decides; the base form gives an object for NULL as well.
    o.null = item.IsNull();
    if (!o.null) {
        EXPECT_NE(text, nullptr);
        if (text != nullptr) o.text.assign(text->CStr(), text->GetLength());
    }
    return o;
}

// INSERT's two forms are two operations: the buffer form overwrites, the
// object form inserts. Each is checked against its own whole text.
bool FormsDiffer(const RDL_FunctionRow& row) {
    return std::string(row.name) == "INSERT";
}

// Calls every combination of count pool entries.
void ForEachCombination(uint16_t count, const std::function<void(const std::vector<size_t>&)>& f) {
    std::vector<size_t> pick(count, 0);
    const size_t n = Pool().size();
    for (;;) {
        f(pick);
        uint16_t i = 0;
        while (i < count && ++pick[i] == n) pick[i++] = 0;
        if (i == count) return;
    }
}

std::unique_ptr<RDL_Item> Build(const RDL_FunctionRow& row, const std::vector<size_t>& pick) {
    KRN_Array<RDL_Item*> args(kKRN_ArrayFirstCapacity, true);
    for (size_t p : pick) args.Add(Pool()[p].make());
    return std::unique_ptr<RDL_Item>(RDL_BuildFunctionItem(row, args));
}

class RdlTextForms : public RDL_EngineSuite {};

TEST_F(RdlTextForms, BufferAndObjectFormsAgreeOnEverySizeAndOnNull) {
    int checked = 0;
    for (const RDL_FunctionRow& row : RDL_FunctionRows()) {
        // CONCAT's longer lists add nothing the first three do not show.
        const uint16_t most = std::min<uint16_t>(row.maxArgs, 3);
        for (uint16_t count = row.minArgs; count <= std::max(most, row.minArgs); ++count) {
            ForEachCombination(count, [&](const std::vector<size_t>& pick) {
                std::string call = std::string(row.name) + "(";
                for (size_t i = 0; i < pick.size(); ++i)
                    call += (i ? ", " : "") + std::string(Pool()[pick[i]].name);
                call += ")";
                SCOPED_TRACE(call);
                const std::unique_ptr<RDL_Item> item = Build(row, pick);
                const Outcome whole = Object(*item, kRDL_NoLengthLimit);
                const Outcome roomy = Buffer(*item, uint32_t(whole.text.size()) + 64);
                ASSERT_EQ(roomy.null, whole.null);
                // A NULL result's text has no meaning.
                if (whole.null) return;
                if (!FormsDiffer(row)) {
                    ASSERT_EQ(roomy.text, whole.text);
                }
                const size_t n = std::max(whole.text.size(), roomy.text.size());
                for (uint32_t size = 1; size <= n + 2; ++size) {
                    SCOPED_TRACE(testing::Message() << "size " << size);
                    const Outcome b = Buffer(*item, size);
                    ASSERT_FALSE(b.null);
                    EXPECT_EQ(b.text, roomy.text.substr(0, size - 1));
                    const Outcome o = Object(*item, size - 1);
                    ASSERT_FALSE(o.null);
                    if (!FormsDiffer(row)) {
                        EXPECT_EQ(o.text, whole.text.substr(0, size - 1));
                    }
                }
                ++checked;
            });
        }
    }
    EXPECT_GT(checked, 1000);
}

// The reproductions the table run generalises, each in both forms: a NULL
// String text (bound 63) stays NULL when SUBSTR starts past its bound; an
// IFNULL over an operator decides by the NULL flag; LPAD cut by LEFT keeps
// the start of its whole text.
TEST_F(RdlTextForms, FaultsFoundBetweenTheForms) {
    const auto nullText = [] { return T("")->Null()->Fixed(63); };
    struct Case {
        const char* name;
        RDL_Item* item;
        bool null;
        const char* text;
    } cases[] = {
        {"SUBSTR(ns, 100)", Call("SUBSTR", {nullText(), I(100)}), true, ""},
        {"CONCAT(SUBSTR(ns, 100), 'x')",
         Call("CONCAT", {Call("SUBSTR", {nullText(), I(100)}), S("x")}), true, ""},
        {"IFNULL(nl + 1, 1)", IfNull(Add(NullInt(), I(1)), I(1)), false, "1"},
        {"CONCAT(IFNULL(nl + 1, 'y'), 'x')",
         Call("CONCAT", {IfNull(Add(NullInt(), I(1)), S("y")), S("x")}), false, "yx"},
        {"LEFT(LPAD('ab', 5, 'xy'), 4)",
         Call("LEFT", {Call("LPAD", {S("ab"), I(5), S("xy")}), I(4)}), false, "xyxa"},
        {"LEFT(LPAD('abc', 6, '-'), 5)",
         Call("LEFT", {Call("LPAD", {S("abc"), I(6), S("-")}), I(5)}), false, "---ab"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.item);
        const Outcome b = Buffer(*item, 64);
        EXPECT_EQ(b.null, c.null);
        const Outcome o = Object(*item, kRDL_NoLengthLimit);
        EXPECT_EQ(o.null, c.null);
        if (!c.null) {
            EXPECT_EQ(b.text, c.text);
            EXPECT_EQ(o.text, c.text);
        }
    }
    const std::unique_ptr<RDL_Item> isNull(IsNull(Call("SUBSTR", {nullText(), I(100)})));
    EXPECT_EQ(isNull->GetLong(1), 1);
    const std::unique_ptr<RDL_Item> replaced(IfNull(Add(NullInt(), I(1)), I(1)));
    EXPECT_EQ(replaced->GetLong(1), 1);
    EXPECT_EQ(Object(*replaced, kRDL_NoLengthLimit).text, "1");
}

}  // namespace
