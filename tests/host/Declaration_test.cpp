// Tests of the declaration parser: the spellings plug-ins register and the
// texts it must refuse.
#include "host/Declaration.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

// Runs ParseDeclaration over texts and compares the three parts it yields: the name as written,
// the parameter types and the optional result. Types are compared through Text(), which gives
// built-in names one spelling, so "string" and "BOOLEAN" come back as "String" and "Boolean".
// Texts to be refused must give an empty optional, and pairs of parsed declarations go through
// SameSignature.
struct ParseCase {
    const char* text;
    const char* name;
    std::vector<std::string> params;  // type texts
    const char* result;               // nullptr: none
};

TEST(DeclarationParser, ReadsTheRegisteredSpellings) {
    const ParseCase cases[] = {
        {"ZendoraVersion as string", "ZendoraVersion", {}, "String"},
        {"Close", "Close", {}, nullptr},
        {"Reset()", "Reset", {}, nullptr},
        {"Dump( inDumpFile as FolderItem, inDumpType as Integer )",
         "Dump",
         {"FolderItem", "Integer"},
         nullptr},
        {"SqlExecute(Query as string, Binds() as String) as integer",
         "SqlExecute",
         {"String", "String()"},
         "Integer"},
        {"OpenCSVCursor(f As FolderItem) As DatabaseCursor",
         "OpenCSVCursor",
         {"FolderItem"},
         "DatabaseCursor"},
        {"Field(name AS string)  As ZField", "Field", {"String"}, "ZField"},
        {"Blob as ZBlob", "Blob", {}, "ZBlob"},
        {"IsOpen as BOOLEAN", "IsOpen", {}, "Boolean"},
        {"Paint(p as picture, m as memoryblock)", "Paint", {"Picture", "MemoryBlock"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = ParseDeclaration(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->name, c.name);
        std::vector<std::string> params;
        for (const auto& p : d->parameters) params.push_back(p.type.Text());
        EXPECT_EQ(params, c.params);
        if (c.result) {
            ASSERT_TRUE(d->result.has_value());
            EXPECT_EQ(d->result->Text(), c.result);
        } else {
            EXPECT_FALSE(d->result.has_value());
        }
    }
}

TEST(DeclarationParser, RefusesMalformedTexts) {
    // "F(a() as integer)" is refused although "Binds() as String" is accepted above, so the array
    // marker is not open to every element type. The last text shows that leftovers after a
    // complete declaration also refuse it.
    for (const char* text :
         {"", "(a as integer)", "F(a as)", "F(a integer)", "F(a as integer", "F(a as integer,)",
          "F as", "F(a() as integer)", "F x", "F(a as integer) as string extra"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseDeclaration(text).has_value());
    }
}

TEST(DeclarationParser, ClassTypesCompareInAnyCase) {
    auto a = ParseDeclaration("Put(x as ZBLOB) as integer");
    // Differs from the first text in the case of method, parameter and class names and in the
    // spacing around the parentheses, none of which may make the signatures differ.
    auto b = ParseDeclaration("put( X As zblob )AS Integer");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->SameSignature(*b));
    auto c = ParseDeclaration("Put(x as ZText) as integer");
    EXPECT_FALSE(a->SameSignature(*c));
}

}  // namespace
}  // namespace standin
