// The values of the SQL statement executor; see the header.
#include "api/ZKT_SqlValue.h"

#include "api/ZKT_SqlScan.h"

bool ZKT_Value::IsNull() const {
    return ZKT_IsNullWord(mStart, mEnd, mKind);
}

ZKT_ValueStrQuoted::ZKT_ValueStrQuoted(const char* start, const char* end, char quote)
    : ZKT_Value(start, start,
                quote == '"' ? ZKT_ValueKind::kDoubleQuoted : ZKT_ValueKind::kSingleQuoted) {
    // Dropping backslashes only shortens the text, so n + 1 bytes always hold the copy and its
    // terminator.
    const auto n = static_cast<uint32_t>(end - start);
    mCopy = new char[n + 1];
    uint32_t out = 0;
    for (const char* p = start; p < end; ++p) {
        // With a single quote as quote, the five bytes it\'s become the four bytes it's. A
        // backslash before any other byte stays, and the p + 1 < end test keeps the look-ahead
        // inside the range.
        if (*p == '\\' && p + 1 < end && p[1] == quote) continue;
        mCopy[out++] = *p;
    }
    mCopy[out] = 0;
    mStart = mCopy;
    mEnd = mCopy + out;
}

ZKT_ValueStrQuoted::~ZKT_ValueStrQuoted() {
    delete[] mCopy;
}

ZKT_Value* ZKT_MakeValue(const char* start, const char* end, uint32_t escapes, ZKT_ValueKind kind) {
    if (escapes > 0 && kind != ZKT_ValueKind::kBound && kind != ZKT_ValueKind::kUnquoted)
        return new ZKT_ValueStrQuoted(start, end,
                                      kind == ZKT_ValueKind::kDoubleQuoted ? '"' : '\'');
    return new ZKT_Value(start, end, kind);
}
