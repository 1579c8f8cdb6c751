// PLT_TimeFormat: the date and time formats of the locale the host process
// has set for LC_TIME, as the C library's conversion strings (D_FMT "%d.%m.%Y",
// T_FMT "%H:%M:%S").
//
// On POSIX: nl_langinfo_l on a copy of the process's current global locale
// (duplocale(LC_GLOBAL_LOCALE)), so the answer follows whatever the host set
// with setlocale and never changes the locale of any thread. The engine never
// calls setlocale; a test may, playing the host, or replace the provider
// altogether so that every case is deterministic.
#pragma once

#include <string>

// Fills the two formats; false (both left empty) when the locale cannot be
// asked.
using PLT_TimeFormatProvider = bool (*)(std::string* dateFormat, std::string* timeFormat);

// The formats from the installed provider (the system's unless replaced).
bool PLT_GetTimeFormats(std::string* dateFormat, std::string* timeFormat);

// The system's provider itself.
bool PLT_SystemTimeFormats(std::string* dateFormat, std::string* timeFormat);

// Test seam: installs a provider (null puts the system's back); returns the
// one it replaces.
PLT_TimeFormatProvider PLT_SetTimeFormatProvider(PLT_TimeFormatProvider provider);
