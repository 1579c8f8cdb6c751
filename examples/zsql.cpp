// zsql: runs a script of SQL statements against a database, through the
// engine's public interface, and prints what each one did.
//
//   zsql DATABASE [SCRIPT]      (no SCRIPT, or "-": the standard input)
//
// DATABASE is the path of the description file; when no file is there (nor
// one with the ".zds" ending added) a new database is created on it. The
// script is cut into statements at each ';' outside quotes ('...' or
// "...", where a backslash escapes the quote) and square brackets; text
// from "--" to the end of the line outside them is a comment. Each
// statement is echoed after "> " with its blanks folded, then:
//   - a SELECT prints its rows as a table: a header, a rule, one line a row
//     (NULL printed as NULL), and the row count;
//   - INSERT, UPDATE and DELETE print the records they affected;
//   - any other statement prints "ok"; after a DIAGNOSE, also the first
//     line of the report it wrote beside the database.
// A statement that fails prints its number, the script line it starts on,
// the engine's code and text, and the next statement runs.
//
// The engine is started as a host program starts it: the caches first
// (KRN_InitCaches with the main cache size), then ZKT_Init and the query
// layer's start; ZKT_ShutDown and the caches' release at the end.
//
// Exit status: 0 when every statement ran, 1 when any failed or the
// database could not be opened, 2 on a usage error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"

namespace {

// Main cache of 8 MB: plenty for a script's tables.
constexpr uint32_t kMainCacheSize = 8u << 20;
// A new database keeps everything in its description file.
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOneFileMode = 1;
constexpr uint8_t kLittleEndian = 0;
// Characters of a value shown in a cell; longer ones end in "...".
constexpr uint32_t kCellLimit = 60;
constexpr const char kDescriptionExtension[] = ".zds";
constexpr const char kReportName[] = "Diagnose report.txt";

struct Statement {
    std::string text;
    int line = 0;  // the script line its first character stands on
};

// Cuts the script at ';' outside quotes and brackets; comments go.
std::vector<Statement> SplitScript(const std::string& script) {
    std::vector<Statement> out;
    Statement current;
    int line = 1;
    char quote = 0;  // the quote or ']' a run of text waits for; 0 outside
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (quote == 0 && c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n') ++i;
            if (i < script.size()) {
                ++line;
                current.text += '\n';
            }
            continue;
        }
        if (quote == 0 && c == ';') {
            if (current.line != 0) out.push_back(current);
            current = Statement();
            continue;
        }
        if (current.line == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            current.line = line;
            current.text.clear();
        }
        if (current.line != 0) current.text += c;
        if (c == '\n') ++line;
        if (quote != 0) {
            // A backslash escapes the literal's own quote (never a ']').
            if (c == '\\' && quote != ']' && i + 1 < script.size() && script[i + 1] == quote) {
                current.text += script[++i];
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            quote = ']';
        }
    }
    if (current.line != 0) out.push_back(current);
    return out;
}

// The statement on one line, each run of blanks one space.
std::string Folded(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        const bool isBlank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (isBlank) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The first word, in lower case.
std::string FirstWord(const std::string& text) {
    std::string word;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            if (word.empty() && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
            break;
        }
        word += static_cast<char>(c | 0x20);
    }
    return word;
}

// A value as one cell: line ends, TABs and backslashes written as escapes.
std::string Cell(ZKT_Field& field) {
    if (field.IsNull()) return "NULL";
    std::unique_ptr<KRN_String> value(field.GetValueAsString(kCellLimit + 1));
    std::string text = value ? value->CStr() : "";
    if (text.size() > kCellLimit) text = text.substr(0, kCellLimit) + "...";
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Display width: bytes that do not start a UTF-8 sequence's tail.
size_t Width(const std::string& text) {
    size_t n = 0;
    for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string Padded(const std::string& text, size_t width) {
    return text + std::string(width - std::min(width, Width(text)), ' ');
}

void PrintRows(ZKT_Cursor& cursor) {
    KRN_Array<ZKT_Field*>& columns = cursor.GetColumns();
    const uint32_t count = columns.GetCount();
    std::vector<std::string> header;
    std::vector<size_t> widths;
    for (uint32_t c = 1; c <= count; ++c) {
        header.emplace_back(columns.Get(c)->GetName());
        widths.push_back(Width(header.back()));
    }
    std::vector<std::vector<std::string>> rows;
    for (bool more = cursor.FirstRecord(); more; more = cursor.NextRecord()) {
        std::vector<std::string> row;
        for (uint32_t c = 1; c <= count; ++c) {
            row.push_back(Cell(*columns.Get(c)));
            widths[c - 1] = std::max(widths[c - 1], Width(row.back()));
        }
        rows.push_back(std::move(row));
    }
    auto printLine = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) line += " | ";
            // The last column is not padded: no blanks at the end of a line.
            line += c + 1 < cells.size() ? Padded(cells[c], widths[c]) : cells[c];
        }
        std::printf("%s\n", line.c_str());
    };
    printLine(header);
    std::string rule;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) rule += "-+-";
        rule += std::string(widths[c], '-');
    }
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows) printLine(row);
    std::printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
}

// The report's first line, read from beside the database.
void PrintReportVerdict(const std::string& dataBasePath) {
    const std::filesystem::path report =
        std::filesystem::path(dataBasePath).parent_path() / kReportName;
    std::ifstream in(report);
    std::string first;
    if (in && std::getline(in, first)) std::printf("report: %s\n", first.c_str());
}

// Runs one statement; false when it failed (reported on stderr).
bool Run(ZKT_DataBase& db, const Statement& statement, size_t number) {
    const std::string word = FirstWord(statement.text);
    std::printf("> %s\n", Folded(statement.text).c_str());
    try {
        if (word == "select") {
            std::unique_ptr<ZKT_Cursor> cursor(db.SqlSelect(statement.text.c_str()));
            PrintRows(*cursor);
        } else {
            int32_t count = 0;
            db.SqlExecute(statement.text.c_str(), &count, nullptr);
            if (word == "insert" || word == "update" || word == "delete")
                std::printf("(%d record%s affected)\n", count, count == 1 ? "" : "s");
            else
                std::printf("ok\n");
            if (word == "diagnose") PrintReportVerdict(db.GetName());
        }
    } catch (const xKRN_Exception& e) {
        KRN_String text;
        e.GetErrorText(&text);
        std::fflush(stdout);
        std::fprintf(stderr, "error in statement %zu (line %d): %d %s\n", number, statement.line,
                     e.GetCode(), text.CStr());
        return false;
    }
    std::printf("\n");
    return true;
}

std::string ReadAll(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zsql DATABASE [SCRIPT]\n");
        return 2;
    }
    const std::string dbPath = argv[1];
    std::string script;
    if (argc == 3 && std::strcmp(argv[2], "-") != 0) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zsql: cannot read %s\n", argv[2]);
            return 2;
        }
        script = ReadAll(in);
    } else {
        script = ReadAll(std::cin);
    }

    KRN_InitCaches(kMainCacheSize);
    ZKT_Init();
    int status = 0;
    {
        // Owned by ZKT_OpenDataBases, which ZKT_ShutDown deletes.
        ZKT_DataBase* db = new ZKT_DataBase();
        try {
            if (Exists(dbPath) || Exists(dbPath + kDescriptionExtension))
                db->Open(dbPath.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
            else
                db->Create(dbPath.c_str(), kSegmentSize, kOneFileMode, kLittleEndian);
        } catch (const xKRN_Exception& e) {
            KRN_String text;
            e.GetErrorText(&text);
            std::fprintf(stderr, "zsql: cannot open %s: %d %s\n", dbPath.c_str(), e.GetCode(),
                         text.CStr());
            status = 1;
        }
        if (status == 0) {
            const std::vector<Statement> statements = SplitScript(script);
            for (size_t i = 0; i < statements.size(); ++i)
                if (!Run(*db, statements[i], i + 1)) status = 1;
            try {
                db->Close();
            } catch (const xKRN_Exception& e) {
                std::fprintf(stderr, "zsql: closing the database failed: %d\n", e.GetCode());
                status = 1;
            }
        }
    }
    ZKT_ShutDown();
    KRN_FreeCaches();
    std::fflush(stdout);
    return status;
}
