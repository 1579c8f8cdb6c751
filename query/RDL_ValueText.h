// RDL_ValueText: the text forms in which expression items write and read
// numbers: "%ld" (Long), "%lld" (Long Long) and "%.16G" (Double) out, and
// strtol, "%lld", "%lli", decimal and strtod readings in.
//
// Always the "C" locale, whatever locale the host process has set: a
// method's text and its results must not change with the user's settings.
// Relies on PLT_System for the floating forms. Must never write past the
// buffer's size (at most size - 1 characters and a terminator) nor read
// past a text's terminator; never raises.
#pragma once

#include <cstdint>

// Write the value and return the terminator's position (the buffer itself,
// untouched, for size 0).
char* RDL_WriteLong(int32_t v, char* buffer, uint32_t size);
char* RDL_WriteLLong(int64_t v, char* buffer, uint32_t size);
char* RDL_WriteDouble(double v, char* buffer, uint32_t size);

// strtol in base 10 kept to 32 bits: leading white space, an optional sign,
// digits up to the first other byte; 0 without digits; beyond the range the
// nearest bound.
int32_t RDL_ReadLong(const char* text);
// The "%lld" scan: as RDL_ReadLong in 64 bits; 0 when nothing matches.
int64_t RDL_ReadLLong(const char* text);
// The "%lli" scan: a 64-bit integer whose base follows its prefix ("0x" or
// "0X" hexadecimal, a leading "0" octal, else decimal), saturated; 0 when
// nothing matches.
int64_t RDL_ReadLLongAnyBase(const char* text);
// strtod: 0.0 when the text holds no number. Also hexadecimal, inf and nan:
// only for the text a function computed.
double RDL_ReadDouble(const char* text);
// A decimal number only: leading white space, an optional sign, digits with
// an optional point and fraction, an optional exponent; 0.0 when there are
// no digits. The reading of a literal's or a field's text, which holds what
// a user typed: "0x1F", "inf" and "nan" are no numbers there.
double RDL_ReadDecimal(const char* text);
