// Fuzz target for the SQL statement executor: the input is one or more
// statement texts (one per line; a line beginning with SELECT goes through
// SqlSelect and its rows are read), run against a fresh small database
// (two tables, a pointer between them, a few records, two bound
// parameters). An engine error ends one statement and nothing more; a
// crash, a hang or a sanitizer report is a failure.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_SqlScan.h"
#include "api/ZKT_SqlValue.h"
#include "kernel/KRN_Cache.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

// Texts longer than this add nothing a shorter one does not reach.
constexpr size_t kMaxInput = 1 << 12;
// Statements of one input; later lines are not run.
constexpr size_t kMaxStatements = 8;

constexpr const char* kFixture[] = {
    "CREATE TABLE t (a Long INDEXED, b String(20), c Double, d Text(512))",
    "CREATE TABLE u (p ObjectPtr REFERENCES t ON DELETE CASCADE, e Date, f VarChar(40))",
    "INSERT INTO t (a, b, c, d) VALUES (1, 'one', 1.5, 'first')",
    "INSERT INTO t (a, b, c, d) VALUES (2, 'it\\'s', NULL, NULL)",
    "INSERT INTO t (a, b, c, d) VALUES (3, NULL, -2, 'third')",
    "INSERT INTO u (p, e, f) VALUES (1, '2024-01-31', 'x')",
};

struct World {
    World() {
        KRN_InitCaches(kMinMainCacheSize);
        ZKT_Init();
        mParameters.Add(new ZKT_TextParameter("O'Brien"));
        mParameters.Add(new ZKT_TextParameter("NULL"));
    }
    fuzz_support::Scratch mScratch{"sql"};
    ZKT_ParameterArray mParameters{10, true};
    uint32_t mRuns = 0;
};

void ReadRows(ZKT_Cursor& cursor) {
    KRN_Array<ZKT_Field*>& columns = cursor.GetColumns();
    volatile size_t sink = 0;
    for (bool more = cursor.FirstRecord(); more; more = cursor.NextRecord()) {
        for (uint32_t c = 1; c <= columns.GetCount(); ++c) {
            std::unique_ptr<KRN_String> text(columns.Get(c)->GetValueAsString(256));
            if (text) sink = sink + text->GetLength();
        }
    }
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size > kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> statements;
    for (size_t start = 0; start <= input.size() && statements.size() < kMaxStatements;) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        // A NUL ends a text handed to the engine; the rest of that line is
        // not part of the statement.
        statements.push_back(input.substr(start, end - start).c_str());
        start = end + 1;
    }

    const std::string path =
        (world.mScratch.Folder() / ("db" + std::to_string(world.mRuns++))).string();
    {
        ZKT_DataBase db;
        fuzz_support::Guard([&] { db.Create(path.c_str(), 4096, 4, 0); });
        for (const char* fixture : kFixture)
            fuzz_support::Guard([&] { db.SqlExecute(fixture, nullptr, nullptr); });
        for (const std::string& s : statements) {
            fuzz_support::Guard([&] {
                if (ZKT_IsKeyword(s.c_str(), "select")) {
                    std::unique_ptr<ZKT_Cursor> cursor(db.SqlSelect(s.c_str()));
                    ReadRows(*cursor);
                } else {
                    int32_t count = 0;
                    db.SqlExecute(s.c_str(), &count, &world.mParameters);
                }
            });
        }
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(world.mScratch.Folder(), ec))
        std::filesystem::remove_all(e.path(), ec);
    return 0;
}
