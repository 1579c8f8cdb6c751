// PLT_TempDir on Linux: mkdtemp, rmdir, lstat and unlink.
#include "platform/PLT_TempDir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/PLT_File.h"

// Creates, probes and removes paths with direct POSIX calls, keeping no state between them; apart
// from the yes-or-no presence test, a failed call's errno is returned as an engine error number.
int32_t PLT_MakePrivateTempDir(const char* prefix, std::string* path) {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    // mkdtemp overwrites the X's in place, so it gets a writable, zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return PLT_MapFileError(errno, pattern.c_str(), true);
    *path = buffer.data();
    return 0;
}

int32_t PLT_RemoveEmptyDir(const char* path) {
    if (::rmdir(path) != 0) return PLT_MapFileError(errno, path, true);
    return 0;
}

bool PLT_PathIsPresent(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0;
}

int32_t PLT_DeleteRegularFile(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return PLT_MapFileError(errno, path);
    // lstat describes a link itself, so a symbolic link fails this test and never reaches
    // PLT_FileDelete.
    if (!S_ISREG(st.st_mode)) return kPLT_ErrAccessDenied;
    return PLT_FileDelete(path);
}
