// PLT_TempDir: private temporary folders and the careful removal of files
// the engine made itself, on POSIX.
//
// A temporary folder is made with mkdtemp (mode 0700, a name nobody else can
// have taken) in TMPDIR, or /tmp when TMPDIR is unset or empty, so that files
// inside it can be made by name without racing other users of a shared
// folder. Removal never follows a symbolic link: only a regular file is
// deleted, and only an empty folder is removed.
//
// Answers are 0 or the Windows error numbers of PLT_File.h.
#pragma once

#include <cstdint>
#include <string>

// Makes a new folder "<temporary folder>/<prefix>XXXXXX" (the X's replaced
// by the system) readable, writable and searchable by its owner only, and
// puts its path into *path.
int32_t PLT_MakePrivateTempDir(const char* prefix, std::string* path);

// Removes an empty folder.
int32_t PLT_RemoveEmptyDir(const char* path);

// Whether anything exists at the path itself (a dangling symbolic link
// counts; the link is not followed).
bool PLT_PathIsPresent(const char* path);

// Deletes the file at path when it is a regular file (as PLT_FileDelete
// does: refused while an open holds it or when it is read-only). A symbolic
// link, folder or device is refused with 5 and left alone; a missing path
// gives 2 or 3.
int32_t PLT_DeleteRegularFile(const char* path);
