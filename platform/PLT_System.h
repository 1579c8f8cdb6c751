// PLT_System: facts about the machine and the calling thread, and number
// formatting and reading that ignore the process locale.
//
// On POSIX/Linux: physical memory from sysconf, the kernel thread id from
// gettid(), printf-style formatting and strtod reading under a private "C"
// locale object (bound to the calling thread for the length of one call, or
// passed to strtod_l), so the process locale and other threads are never
// touched.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Total physical memory of the machine in bytes (64 bits: no wrap on large
// machines).
uint64_t PLT_GetPhysicalMemory();

// The kernel's id of the calling thread (unique among live threads of the
// system; stable for the thread's life). Record locks store it on disk.
uint32_t PLT_GetCurrentThreadId();

// snprintf as under the "C" locale, whatever locale the process has set.
// Returns what vsnprintf returns.
int PLT_FormatC(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int PLT_VFormatC(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// strtod as under the "C" locale (the decimal point is always '.'), whatever
// locale the process has set. end (may be null) receives the first byte not
// read, text itself when no number was read.
double PLT_ParseDoubleC(const char* text, const char** end);
