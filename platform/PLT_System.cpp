// PLT_System on Linux: sysconf, gettid and a "C" locale object.
//
// The "C" locale object is made once and never freed (it must outlive every
// thread that may still format); uselocale only affects the calling thread.
#include "platform/PLT_System.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

uint64_t PLT_GetPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint32_t PLT_GetCurrentThreadId() {
    return static_cast<uint32_t>(gettid());
}

int PLT_VFormatC(char* buffer, size_t size, const char* format, va_list args) {
    const locale_t c = CLocale();
    if (c == static_cast<locale_t>(nullptr)) return vsnprintf(buffer, size, format, args);
    const locale_t previous = uselocale(c);
    const int n = vsnprintf(buffer, size, format, args);
    uselocale(previous);
    return n;
}

int PLT_FormatC(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = PLT_VFormatC(buffer, size, format, args);
    va_end(args);
    return n;
}

double PLT_ParseDoubleC(const char* text, const char** end) {
    char* stop = nullptr;
    const locale_t c = CLocale();
    const double v = c == static_cast<locale_t>(nullptr) ? strtod(text, &stop)
                                                         : strtod_l(text, &stop, c);
    if (end != nullptr) *end = stop;
    return v;
}
