// The SQL script driver: runs every tests/sql/*.test file, each as a test
// case of its own named after the file, against a fresh database made
// through ZKT_DataBase::Create in a scratch folder.
//
// Script format (line oriented; a record ends at a blank line):
//
//   # a comment (whole lines only)
//
//   statement ok                 the SQL must run through SqlExecute
//   statement count <n>          ... and report n affected records
//   statement error <code>       ... and raise this engine error code
//   bind <text>                  (right after a statement line, repeatable)
//                                binds the rest of the line as the next
//                                parameter :1, :2 ... of that statement
//   <SQL, one or more lines>
//
//   query <columns> [rowsort]    SqlSelect; the result has that many
//   <SELECT, one or more lines>  columns, and the rows given after ----,
//   ----                         one per line, values separated by a tab,
//   <row>                        NULL written NULL; rowsort compares the
//   <row>                        rows sorted as text
//
//   query error <code>           SqlSelect must raise this code
//   <SELECT>
//
//   reopen                       closes the database and opens it again
//   reopen readonly              ... with the write bits of its files taken
//                                away (the rest of the file is skipped when
//                                the database still opens writable)
//
// A value is read through the cursor's column fields' text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_NumberFields.h"  // ApiEngine.h needs the RecID class
#include "api/ZKT_SqlValue.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Sharable.h"
#include "tests/api/ApiEngine.h"

namespace {

namespace fs = std::filesystem;

// Enough for every text a script compares.
constexpr uint32_t kMaxValueChars = 1u << 20;

fs::path ScriptFolder() {
    return fs::path(ZENDORA_SOURCE_DIR) / "tests" / "sql";
}

std::vector<std::string> ScriptNames() {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(ScriptFolder()))
        if (e.path().extension() == ".test") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ErrorText(const xKRN_Exception& e) {
    KRN_String text;
    e.GetErrorText(&text);
    return std::to_string(e.GetCode()) + " " + text.CStr();
}

// One record of a script.
struct Record {
    enum Kind { kStatement, kQuery, kReopen } kind = kStatement;
    int line = 0;
    bool expectError = false;
    int32_t code = 0;
    std::optional<int32_t> count;
    std::vector<std::string> binds;
    std::string sql;
    uint32_t columns = 0;
    bool rowsort = false;
    bool readOnly = false;
    std::vector<std::string> rows;
};

// Reads the records of a script; a malformed record fails the test.
std::vector<Record> Parse(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    std::vector<Record> records;
    size_t i = 0;
    while (i < lines.size()) {
        const std::string& head = lines[i];
        if (head.empty() || head[0] == '#') {
            ++i;
            continue;
        }
        Record r;
        r.line = int(i + 1);
        std::istringstream words(head);
        std::string w1, w2, w3;
        words >> w1 >> w2 >> w3;
        ++i;
        if (w1 == "reopen") {
            r.kind = Record::kReopen;
            r.readOnly = w2 == "readonly";
            records.push_back(r);
            continue;
        }
        if (w1 == "statement") {
            if (w2 == "ok") {
            } else if (w2 == "count") {
                r.count = std::stoi(w3);
            } else if (w2 == "error") {
                r.expectError = true;
                r.code = std::stoi(w3);
            } else {
                ADD_FAILURE() << path << ":" << r.line << ": unknown statement line";
            }
            while (i < lines.size() && lines[i].rfind("bind ", 0) == 0)
                r.binds.push_back(lines[i++].substr(5));
        } else if (w1 == "query") {
            r.kind = Record::kQuery;
            if (w2 == "error") {
                r.expectError = true;
                r.code = std::stoi(w3);
            } else {
                r.columns = uint32_t(std::stoul(w2));
                r.rowsort = w3 == "rowsort";
            }
        } else {
            ADD_FAILURE() << path << ":" << r.line << ": unknown record '" << head << "'";
            while (i < lines.size() && !lines[i].empty()) ++i;
            continue;
        }
        bool inRows = false;
        for (; i < lines.size() && !lines[i].empty(); ++i) {
            if (r.kind == Record::kQuery && lines[i] == "----") {
                inRows = true;
                continue;
            }
            if (inRows) {
                r.rows.push_back(lines[i]);
            } else {
                if (!r.sql.empty()) r.sql += '\n';
                r.sql += lines[i];
            }
        }
        records.push_back(r);
    }
    return records;
}

class SqlScript : public api_test::ApiEngineTest,
                  public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        ApiEngineTest::SetUp();
        mPath = Path("script");
        mDb = CreateDataBase("script");
    }

    // Closes and opens the database again; false when a read-only reopen
    // found the files writable all the same.
    bool Reopen(bool readOnly) {
        mDb->Close();
        if (readOnly) {
            for (const fs::directory_entry& e : fs::directory_iterator(mScratch->Path()))
                fs::permissions(
                    e.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
        }
        mDb->Open(mPath.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
        return !readOnly || mDb->IsReadOnly();
    }

    void RunStatement(const Record& r, const std::string& where) {
        ZKT_ParameterArray parameters(10, true);
        for (const std::string& b : r.binds)
            parameters.Add(new ZKT_TextParameter(b.data(), uint32_t(b.size())));
        int32_t count = -1;
        try {
            mDb->SqlExecute(r.sql.c_str(), &count, r.binds.empty() ? nullptr : &parameters);
        } catch (const xKRN_Exception& e) {
            if (!r.expectError) {
                ADD_FAILURE() << where << ": raised " << ErrorText(e) << "\n" << r.sql;
            } else if (e.GetCode() != r.code) {
                ADD_FAILURE() << where << ": raised " << ErrorText(e) << ", expected " << r.code
                              << "\n"
                              << r.sql;
            }
            return;
        }
        if (r.expectError) {
            ADD_FAILURE() << where << ": ran, expected error " << r.code << "\n" << r.sql;
        } else if (r.count && count != *r.count) {
            ADD_FAILURE() << where << ": count " << count << ", expected " << *r.count << "\n"
                          << r.sql;
        }
    }

    void RunQuery(const Record& r, const std::string& where) {
        std::unique_ptr<ZKT_Cursor> cursor;
        try {
            cursor.reset(mDb->SqlSelect(r.sql.c_str()));
        } catch (const xKRN_Exception& e) {
            if (!r.expectError || e.GetCode() != r.code)
                ADD_FAILURE() << where << ": raised " << ErrorText(e) << "\n" << r.sql;
            return;
        }
        if (r.expectError) {
            ADD_FAILURE() << where << ": opened, expected error " << r.code << "\n" << r.sql;
            return;
        }
        KRN_Array<ZKT_Field*>& columns = cursor->GetColumns();
        if (columns.GetCount() != r.columns) {
            ADD_FAILURE() << where << ": " << columns.GetCount() << " columns, expected "
                          << r.columns << "\n"
                          << r.sql;
            return;
        }
        std::vector<std::string> rows;
        for (bool more = cursor->FirstRecord(); more; more = cursor->NextRecord()) {
            std::string row;
            for (uint32_t c = 1; c <= columns.GetCount(); ++c) {
                ZKT_Field* f = columns.Get(c);
                if (c > 1) row += '\t';
                if (f->IsNull()) {
                    row += "NULL";
                } else {
                    std::unique_ptr<KRN_String> text(f->GetValueAsString(kMaxValueChars));
                    row += text ? text->CStr() : "NULL";
                }
            }
            rows.push_back(row);
        }
        std::vector<std::string> expected = r.rows;
        if (r.rowsort) {
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        if (rows != expected) {
            std::string got, want;
            for (const std::string& s : rows) got += s + "\n";
            for (const std::string& s : expected) want += s + "\n";
            ADD_FAILURE() << where << ": rows differ\n"
                          << r.sql << "\n--- got\n"
                          << got << "--- expected\n"
                          << want;
        }
    }

    std::string mPath;
    ZKT_DataBase* mDb = nullptr;  // listed: ZKT_ShutDown deletes it
};

TEST_P(SqlScript, Runs) {
    const fs::path path = ScriptFolder() / (GetParam() + ".test");
    for (const Record& r : Parse(path)) {
        const std::string where = path.filename().string() + ":" + std::to_string(r.line);
        switch (r.kind) {
            case Record::kReopen:
                if (!Reopen(r.readOnly)) GTEST_SKIP() << where << ": files stay writable";
                break;
            case Record::kStatement:
                RunStatement(r, where);
                break;
            case Record::kQuery:
                RunQuery(r, where);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SqlScript, ::testing::ValuesIn(ScriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
