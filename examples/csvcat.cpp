// csvcat: prints the rows of a comma-separated file, one line a row, values
// separated by one TAB, each line ending in LF.
//
// A host program of the smallest kind: it loads the Delimo plug-in into the
// stand-in host, opens the file with the module method OpenCSVCursor and walks
// the database cursor it returns. A value is printed as it is, except that a
// line end, a TAB or a backslash in it (a quoted value may hold them) is
// written as \n, \r, \t or \\, so that one row stays one line and its values
// stay apart.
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
#include <sys/stat.h>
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

constexpr const char kUsage[] =
    "usage: csvcat FILE.csv\n"
    "Prints the rows of FILE.csv, one line a row, values separated by a TAB.\n"
    "A line end, TAB or backslash inside a value is written as \\n, \\r, \\t or \\\\.\n";

// The system's reason why path cannot be read: what opening it says (a
// name too long, a missing folder, no permission), or that it is a folder.
std::string WhyNotOpened(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer does not hold us here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info;
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    return folder ? std::strerror(EISDIR) : "the cursor could not read it";
}

// One value as printed: the bytes that would break the line or the columns
// written as escapes.
void AppendEscaped(std::string* line, const std::string& value) {
    for (const char c : value) {
        switch (c) {
            case '\n':
                *line += "\\n";
                break;
            case '\r':
                *line += "\\r";
                break;
            case '\t':
                *line += "\\t";
                break;
            case '\\':
                *line += "\\\\";
                break;
            default:
                *line += c;
        }
    }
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
        std::fputs(kUsage, stderr);
        return 2;
    }
    // With standard output closed, a file opened later would take its number.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fprintf(stderr, "csvcat: cannot write the rows: standard output is closed\n");
        return 1;
    }
    const std::string path = argv[1];
    auto cannotOpen = [&] {
        std::fprintf(stderr, "csvcat: cannot open '%s': %s\n", path.c_str(),
                     WhyNotOpened(path).c_str());
        return 1;
    };
    std::error_code absoluteFailed;
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, absoluteFailed);
    if (path.empty() || absoluteFailed) return cannotOpen();
    int status = 0;
    try {
        standin::Host host;
        host.Load(ZENDORA_DELIMO_PATH);
        standin::Ref cursor;
        {
            standin::Ref file = host.FolderItem(absolute.string());
            cursor = standin::AsRef(host.CallModuleMethod("OpenCSVCursor", {file}));
        }
        if (cursor.IsNil()) return cannotOpen();
        {
            standin::DbCursorView rows = host.Cursor(cursor);
            cursor = standin::nil;
            std::string line;
            while (rows.Next()) {
                line.clear();
                int32_t count = rows.ColumnCount();
                for (int32_t i = 0; i < count; ++i) {
                    if (i > 0) line += '\t';
                    AppendEscaped(&line, rows.Column(i).bytes);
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
