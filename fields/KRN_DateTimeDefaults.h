// KRN_DateTimeDefaults: the process default of the date and time settings,
// taken from the LC_TIME formats the host has set (platform/PLT_TimeFormat),
// and how those formats become a settings record.
//
// The date order follows the positions of the day, month and year
// conversions in the date format (month-day-year 0, day-month-year 1,
// year-month-day 2); each separator is the first character of its format
// that is neither part of a %-conversion nor a letter or digit. An order the
// engine has no code for (a missing part, year-day-month and the like) gives
// month-day-year, and a missing or unprintable separator gives '/' or ':'
// (a multi-byte character counts as unprintable), so a locale's odd answer
// never leaves every date printing as empty text.
//
// Relies on the platform layer for the formats; never calls setlocale. The
// default record is the static one of kernel/KRN_DateTimeFormat.h: the engine
// start fills it, its stop puts the built-in values back.
#pragma once

#include "kernel/KRN_DateTimeFormat.h"

// The settings a date format and a time format (the C library's strings, as
// "%d.%m.%Y" and "%H:%M:%S") give, with the built-in centuries and bound.
// Null formats count as empty.
KRN_DateTimeFormat KRN_DateTimeFormatFromLocale(const char* dateFormat, const char* timeFormat);

// Engine start: the default record from the host's locale.
void KRN_InitDateTimeFormat();
// Engine stop: the default record back to the built-in values.
void KRN_FreeDateTimeFormat();
