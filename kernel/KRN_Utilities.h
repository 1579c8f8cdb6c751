// Small utilities shared by several layers: the name and quoted-literal
// scanners of SQL and expression text, the length-prefixed copy, questions
// to the operating system (through platform/PLT_System), the path of a file
// beside another file, and the platform start/stop hooks.
//
// The scanners never read at or past `end`; KRN_ReplaceFileName never
// writes past the capacity it is given.
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"

// Longest text a length-prefixed buffer holds (its length is one byte).
inline constexpr uint32_t kKRN_PascalStringMax = 255;

// The ASCII white space of the scanners (blank, tab, LF, VT, FF, CR); no
// locale is consulted.
inline bool KRN_IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Names longer than this are cut by KRN_ScanIdentifier: the tokenizers keep
// lengths in 16 bits. A caller that must not confuse a cut name with its
// prefix compares the bytes consumed with the limit.
inline constexpr uint32_t kMaxIdentifierLength = 0xFFFF;

// Reads one name token at *cursor (updated), skipping white space first. A
// token in brackets runs to and including the first "]" (or to end); the
// brackets are not part of the result. Otherwise it ends at end, a zero
// byte or a delimiter (. space tab CR LF , ( ) = > < * / - + % ; : @ # ^ &
// { } |), which is not consumed. A cursor on a delimiter gives the empty
// string and stays just after the white space.
KRN_String KRN_ScanIdentifier(const char** cursor, const char* end);

// Reads a single-quoted literal; *cursor stands on the opening quote and is
// set after the consumed bytes. Backslash-quote gives one quote. Without a
// closing quote before end, the last byte before end is not taken. The
// caller owns the result.
KRN_String* KRN_ScanQuotedText(const char** cursor, const char* end);

// Copies at most min(limit, 255) bytes of text into buffer[1..] and stores
// the count in buffer[0]; no terminator. Nothing when a pointer is null.
void KRN_MakePascalString(const char* text, uint8_t* buffer, uint32_t limit);

// Total physical memory in bytes, saturated to 0xFFFFFFFF.
uint32_t KRN_GetPhysicalMemory();
// The same, unsaturated.
uint64_t KRN_GetPhysicalMemory64();
// The calling thread's identifier (record locks store it as the owner).
uint32_t KRN_GetCurrentThreadID();

// A 64-bit count kept where a u32 is stored: values above 0xFFFFFFFF become
// 0xFFFFFFFF instead of wrapping.
constexpr uint32_t KRN_SaturateU32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Writes into buffer the folder part of path (up to and including its last
// "/"; nothing when there is none) followed by name, zero-terminated.
// capacity is the buffer's size in bytes, terminator included; a result
// that does not fit raises 308 and leaves the buffer unchanged.
void KRN_ReplaceFileName(const char* path, char* buffer, const char* name, uint32_t capacity);

// Engine start and stop hooks of the platform; nothing to do on this one.
void KRN_InitPlatform();
void KRN_ShutDownPlatform();
