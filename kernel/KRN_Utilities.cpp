// Small utilities: scanners, length-prefixed copy, OS questions, sibling
// file paths, platform hooks.
//
// Relies on platform/PLT_System for the OS questions. Scanners stop at the
// given end whatever the bytes hold; the path helper checks the capacity
// before writing a byte.
#include "kernel/KRN_Utilities.h"

#include <cstring>

#include "kernel/KRN_Exception.h"
#include "platform/PLT_System.h"

namespace {

bool IsDelimiter(char c) {
    switch (c) {
        case '.':
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case ',':
        case '(':
        case ')':
        case '=':
        case '>':
        case '<':
        case '*':
        case '/':
        case '-':
        case '+':
        case '%':
        case ';':
        case ':':
        case '@':
        case '#':
        case '^':
        case '&':
        case '{':
        case '}':
        case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

KRN_String KRN_ScanIdentifier(const char** cursor, const char* end) {
    if (cursor == nullptr || *cursor == nullptr) return KRN_String("");
    const char* p = *cursor;
    while (p < end && KRN_IsWhiteSpace(*p)) ++p;
    const char* start = p;
    if (p < end && *p == '[') {
        ++p;
        while (p < end && *p != ']') ++p;
        if (p < end) ++p;  // the closing bracket belongs to the token
    } else {
        while (p < end && *p != 0 && !IsDelimiter(*p)) ++p;
    }
    *cursor = p;
    const char* first = start;
    const char* last = p;
    if (first < last && *first == '[') ++first;
    if (first < last && last[-1] == ']') --last;
    uint32_t n = static_cast<uint32_t>(last - first);
    if (n > kMaxIdentifierLength) n = kMaxIdentifierLength;
    KRN_String result;
    result.Assign(first, n);
    return result;
}

KRN_String* KRN_ScanQuotedText(const char** cursor, const char* end) {
    auto* result = new KRN_String("");
    if (cursor == nullptr || *cursor == nullptr || *cursor >= end) return result;
    const char* p = *cursor + 1;  // after the opening quote
    bool closed = false;
    while (p < end) {
        if (*p == '\\' && p + 1 < end && p[1] == '\'') {
            result->Append('\'');
            p += 2;
        } else if (*p == '\'') {
            ++p;
            closed = true;
            break;
        } else {
            result->Append(*p);
            ++p;
        }
    }
    // Callers append one blank behind the text they scan; an unterminated
    // literal leaves that byte out.
    if (!closed && result->GetLength() > 0) result->Truncate(result->GetLength() - 1);
    *cursor = p;
    return result;
}

void KRN_MakePascalString(const char* text, uint8_t* buffer, uint32_t limit) {
    if (text == nullptr || buffer == nullptr) return;
    if (limit > kKRN_PascalStringMax) limit = kKRN_PascalStringMax;
    uint32_t n = 0;
    while (n < limit && text[n] != 0) {
        buffer[1 + n] = static_cast<uint8_t>(text[n]);
        ++n;
    }
    buffer[0] = static_cast<uint8_t>(n);
}

uint64_t KRN_GetPhysicalMemory64() {
    return PLT_GetPhysicalMemory();
}

uint32_t KRN_GetPhysicalMemory() {
    return KRN_SaturateU32(PLT_GetPhysicalMemory());
}

uint32_t KRN_GetCurrentThreadID() {
    return PLT_GetCurrentThreadId();
}

void KRN_ReplaceFileName(const char* path, char* buffer, const char* name, uint32_t capacity) {
    if (buffer == nullptr) KRN_Throw(kErrAssertionNull);
    if (path == nullptr) path = "";
    if (name == nullptr) name = "";
    const char* slash = std::strrchr(path, '/');
    const size_t folder = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    const size_t nameLength = std::strlen(name);
    if (folder + nameLength + 1 > capacity) KRN_Throw(kErrAssertionNull);
    // path and buffer may be the same storage: the folder part stays where
    // it is, so move rather than copy.
    std::memmove(buffer, path, folder);
    std::memmove(buffer + folder, name, nameLength + 1);
}

void KRN_InitPlatform() {}

void KRN_ShutDownPlatform() {}
