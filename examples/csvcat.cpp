// csvcat: prints the rows of a comma-separated file, one line a row, values
// separated by one TAB, each line ending in LF.
//
// A host program of the smallest kind: it loads the Delimo plug-in into the
// stand-in host, opens the file with the module method OpenCSVCursor and walks
// the database cursor it returns. Values are printed as they are (no escaping).
//
//   csvcat FILE.csv
//
// The cursor has no error channel: its rows also end, silently, at a line too
// long for its largest buffer. So once the rows end, csvcat looks for such a
// line itself, in a regular file large enough to hold one, and says that it
// stopped there. (A FIFO cannot be read twice; there the rows just end.)
//
// Exit status: 0 on success; 1 when the file cannot be opened, the rows stop
// at a line over the limit, the rows cannot be written, or the host reports a
// misuse; 2 on a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delimo/Delimo_CursorState.h"
#include "host/Host.h"

#ifndef ZENDORA_DELIMO_PATH
#error "ZENDORA_DELIMO_PATH must name the Delimo plug-in"
#endif

namespace fs = std::filesystem;

namespace {

// The longest line, its line end not counted, that the cursor reads: a line
// must end before the cursor's largest buffer is full.
constexpr uint64_t kLongestLine = kDelimo_MaxBufferSize - 1;

const char* WhyNotOpened(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return "no such file";
    if (fs::is_directory(status)) return "is a directory";
    return "not readable";
}

// True when `path` is a regular file holding a line longer than kLongestLine
// (a longer run of bytes without CR or LF).
bool HoldsOverlongLine(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) <= kLongestLine) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1u << 20);
    uint64_t run = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            run = c == '\r' || c == '\n' ? 0 : run + 1;
            if (run > kLongestLine) return true;
        }
    }
    return false;
}

bool WriteOut(const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

int CannotWrite() {
    std::fprintf(stderr, "csvcat: cannot write the rows: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: csvcat FILE.csv\n");
        return 2;
    }
    // With standard output closed, a file opened later would take its number.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fprintf(stderr, "csvcat: cannot write the rows: standard output is closed\n");
        return 1;
    }
    const std::string path = argv[1];
    int status = 0;
    try {
        standin::Host host;
        host.Load(ZENDORA_DELIMO_PATH);
        standin::Ref cursor;
        {
            standin::Ref file = host.FolderItem(fs::absolute(path).string());
            cursor = standin::AsRef(host.CallModuleMethod("OpenCSVCursor", {file}));
        }
        if (cursor.IsNil()) {
            std::fprintf(stderr, "csvcat: cannot open '%s': %s\n", path.c_str(),
                         WhyNotOpened(path));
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
                if (!WriteOut(line)) return CannotWrite();
            }
        }
        if (HoldsOverlongLine(path)) {
            std::fprintf(stderr,
                         "csvcat: stopped at a line longer than the limit of %llu bytes; the "
                         "rows from it on are not printed\n",
                         static_cast<unsigned long long>(kLongestLine));
            status = 1;
        }
        for (const std::string& problem : host.CleanReport()) {
            std::fprintf(stderr, "csvcat: host: %s\n", problem.c_str());
            status = 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csvcat: %s\n", e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0) return CannotWrite();
    return status;
}
