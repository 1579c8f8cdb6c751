// Declaration.h: parses the declaration texts that plug-ins register for their
// methods ("Name(a as integer, Binds() as String) as integer") and the type
// names of properties.
//
// Handles any letter case of "as" and of type names, irregular spacing, a
// missing parameter list ("Close", "Version as string") and array parameters
// ("Binds() as String"). Registered class names are not known while parsing;
// a type that is none of the built-in names is kept as a class name and
// resolved when a call needs it. Never throws: a text it cannot read gives
// nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

enum class TypeKind {
    Integer,
    String,
    Boolean,
    Single,
    Double,
    FolderItem,
    MemoryBlock,
    Picture,
    DatabaseCursor,
    StringArray,  // a "name() as String" parameter
    Class,
};

struct TypeRef {
    TypeKind kind = TypeKind::Integer;
    std::string className;  // TypeKind::Class only, as written
    bool operator==(const TypeRef& o) const;
    std::string Text() const;
};

struct Parameter {
    std::string name;
    TypeRef type;
};

struct Declaration {
    std::string name;
    std::vector<Parameter> parameters;
    std::optional<TypeRef> result;  // none: the method returns nothing
    std::string text;               // as registered
    // Same name (any case), same parameter types and result.
    bool SameSignature(const Declaration& o) const;
};

// A type name ("integer", "ZBlob", ...) as a TypeRef; nullopt when empty or
// not a plain identifier.
std::optional<TypeRef> ParseTypeName(std::string_view text);

std::optional<Declaration> ParseDeclaration(std::string_view text);

// ASCII letter-case-insensitive equality.
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace standin
