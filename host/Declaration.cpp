// Declaration.cpp: the declaration and type-name parser of the stand-in host.
// Relies on nothing but the standard library; reads only the text it is given.
#include "host/Declaration.h"

#include <cctype>

namespace standin {

namespace {

// The cast matters: isalpha expects a value in the unsigned char range, and a plain char above 127
// may be negative, which is undefined behaviour.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A cursor over the text that skips blanks between tokens.
class Scanner {
public:
    explicit Scanner(std::string_view t) : t_(t) {}
    void Skip() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    bool AtEnd() {
        Skip();
        return p_ == t_.size();
    }
    // On a mismatch just blanks have been passed, so the caller may try another token from the
    // same place; ParseDeclaration leans on this for its optional parentheses.
    bool Eat(char c) {
        Skip();
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    std::optional<std::string> Ident() {
        Skip();
        if (p_ >= t_.size() || !IsIdentStart(t_[p_])) return std::nullopt;
        size_t s = p_;
        while (p_ < t_.size() && IsIdentChar(t_[p_])) ++p_;
        return std::string(t_.substr(s, p_ - s));
    }
    // The keyword "as" in any case, as a whole word.
    bool EatAs() {
        // Reads a whole identifier before comparing, so "asset" is not taken for "as" plus "set".
        // On failure p_ goes back to the start of that word and leaves it for the next reader.
        Skip();
        size_t save = p_;
        auto w = Ident();
        if (w && EqualNoCase(*w, "as")) return true;
        p_ = save;
        return false;
    }

private:
    std::string_view t_;
    size_t p_ = 0;
};

// Hands a single word to ParseTypeName, whose end-of-text test would fail if it were given the
// rest of the declaration, such as "integer, b as String)".
std::optional<TypeRef> ReadType(Scanner& s) {
    auto name = s.Ident();
    if (!name) return std::nullopt;
    return ParseTypeName(*name);
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool TypeRef::operator==(const TypeRef& o) const {
    return kind == o.kind && (kind != TypeKind::Class || EqualNoCase(className, o.className));
}

std::string TypeRef::Text() const {
    switch (kind) {
        case TypeKind::Integer:
            return "Integer";
        case TypeKind::String:
            return "String";
        case TypeKind::Boolean:
            return "Boolean";
        case TypeKind::Single:
            return "Single";
        case TypeKind::Double:
            return "Double";
        case TypeKind::FolderItem:
            return "FolderItem";
        case TypeKind::MemoryBlock:
            return "MemoryBlock";
        case TypeKind::Picture:
            return "Picture";
        case TypeKind::DatabaseCursor:
            return "DatabaseCursor";
        case TypeKind::StringArray:
            return "String()";
        case TypeKind::Class:
            return className;
    }
    return "?";
}

bool Declaration::SameSignature(const Declaration& o) const {
    if (!EqualNoCase(name, o.name) || parameters.size() != o.parameters.size()) return false;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!(parameters[i].type == o.parameters[i].type)) return false;
    }
    // Two methods without a result match; one with and one without do not. Comparing has_value
    // first means o.result is known to be present when both are dereferenced.
    return result.has_value() == o.result.has_value() && (!result || *result == *o.result);
}

std::optional<TypeRef> ParseTypeName(std::string_view text) {
    Scanner s(text);
    auto name = s.Ident();
    // The AtEnd test refuses trailing text: "integer " passes, "String()" and "my type" give
    // nullopt. The array form is read by ParseDeclaration instead, from the parentheses after the
    // parameter's name.
    if (!name || !s.AtEnd()) return std::nullopt;
    static const struct {
        const char* name;
        TypeKind kind;
    } kBuiltIn[] = {
        {"integer", TypeKind::Integer},
        {"string", TypeKind::String},
        {"boolean", TypeKind::Boolean},
        {"single", TypeKind::Single},
        {"double", TypeKind::Double},
        {"folderitem", TypeKind::FolderItem},
        {"memoryblock", TypeKind::MemoryBlock},
        {"picture", TypeKind::Picture},
        {"databasecursor", TypeKind::DatabaseCursor},
    };
    for (const auto& b : kBuiltIn) {
        if (EqualNoCase(*name, b.name)) return TypeRef{b.kind, {}};
    }
    return TypeRef{TypeKind::Class, *name};
}

std::optional<Declaration> ParseDeclaration(std::string_view text) {
    Declaration d;
    d.text = std::string(text);
    Scanner s(text);
    auto name = s.Ident();
    if (!name) return std::nullopt;
    d.name = *name;
    // For "Name(a as integer, Binds() as String) as integer" the loop reads a as Integer, the
    // comma starts another round, Binds() becomes a StringArray, the closing parenthesis ends the
    // list and the last "as" gives the result. "Close" goes straight to the end test.
    if (s.Eat('(')) {
        if (!s.Eat(')')) {
            do {
                Parameter p;
                auto pn = s.Ident();
                // After a comma another name is required, so "F(a as integer,)" gives nullopt.
                if (!pn) return std::nullopt;
                p.name = *pn;
                bool array = false;
                if (s.Eat('(')) {
                    if (!s.Eat(')')) return std::nullopt;
                    array = true;
                }
                if (!s.EatAs()) return std::nullopt;
                auto t = ReadType(s);
                if (!t) return std::nullopt;
                if (array) {
                    if (t->kind != TypeKind::String) return std::nullopt;  // only String()
                    t = TypeRef{TypeKind::StringArray, {}};
                }
                p.type = *t;
                d.parameters.push_back(std::move(p));
            } while (s.Eat(','));
            if (!s.Eat(')')) return std::nullopt;
        }
    }
    if (s.EatAs()) {
        auto t = ReadType(s);
        if (!t) return std::nullopt;
        d.result = *t;
    }
    // Leftover text fails the whole declaration, as in "Close now".
    if (!s.AtEnd()) return std::nullopt;
    return d;
}

}  // namespace standin
