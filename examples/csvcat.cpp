// csvcat: prints the rows of a comma-separated file, one line a row, values
// separated by one TAB, each line ending in LF.
//
// A host program of the smallest kind: it loads the Delimo plug-in into the
// stand-in host, opens the file with the module method OpenCSVCursor and walks
// the database cursor it returns. Values are printed as they are (no escaping).
//
//   csvcat FILE.csv
//
// Exit status: 0 on success, 1 when the file cannot be opened or the host
// reports a misuse, 2 on a usage error.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "host/Host.h"

#ifndef ZENDORA_DELIMO_PATH
#error "ZENDORA_DELIMO_PATH must name the Delimo plug-in"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: csvcat FILE.csv\n");
        return 2;
    }
    const std::string path = argv[1];
    int status = 0;
    try {
        standin::Host host;
        host.Load(ZENDORA_DELIMO_PATH);
        standin::Ref cursor;
        {
            standin::Ref file = host.FolderItem(std::filesystem::absolute(path).string());
            cursor = standin::AsRef(host.CallModuleMethod("OpenCSVCursor", {file}));
        }
        if (cursor.IsNil()) {
            std::fprintf(stderr, "csvcat: cannot open '%s': %s\n", path.c_str(),
                         std::filesystem::exists(path) ? "not readable" : "no such file");
            return 1;
        }
        {
            standin::DbCursorView rows = host.Cursor(cursor);
            cursor = standin::nil;
            std::string line;
            while (rows.Next()) {
                line.clear();
                int32_t count = rows.ColumnCount();
                for (int32_t i = 0; i < count; ++i) {
                    if (i > 0) line += '\t';
                    line += rows.Column(i).bytes;
                }
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
        }
        for (const std::string& problem : host.CleanReport()) {
            std::fprintf(stderr, "csvcat: host: %s\n", problem.c_str());
            status = 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csvcat: %s\n", e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
