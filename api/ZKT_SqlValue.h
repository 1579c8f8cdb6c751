// The values and bound parameters of the SQL statement executor.
//
// ZKT_IParameter is what a host hands in for one bound parameter (`:N` in a
// statement); the executor only reads it. ZKT_Value is one value of an
// INSERT or UPDATE as a byte range: a plain ZKT_Value owns nothing (its
// range lies in the statement text or in a parameter's bytes and is valid
// only while the statement runs, and is not zero-terminated), a
// ZKT_ValueStrQuoted owns an unescaped copy. ZKT_ValueList owns the values
// of one statement.
//
// Relies on: the kernel's array and string only.
// Must never: (1) write into the statement text or a parameter's bytes;
// (2) read a range past its end (bound bytes may hold any byte, NUL
// included).
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_String.h"

// One bound parameter. Virtual operations in slot order.
class ZKT_IParameter {
public:
    ZKT_IParameter() = default;
    ZKT_IParameter(const ZKT_IParameter&) = delete;
    ZKT_IParameter& operator=(const ZKT_IParameter&) = delete;
    /* 1 */ virtual ~ZKT_IParameter() = default;
    // Bytes of the value.
    /* 2 */ virtual uint32_t GetLength() const = 0;
    // The first byte of the value (valid while the statement runs).
    /* 3 */ virtual const char* GetBytes() const = 0;
};

// Bound parameters, 1-based; the caller builds, owns and deletes it.
using ZKT_ParameterArray = KRN_Array<ZKT_IParameter*>;

// A parameter holding a copy of its bytes: what a host or a test binds.
class ZKT_TextParameter : public ZKT_IParameter {
public:
    explicit ZKT_TextParameter(const char* text) : mText(text) {}
    // Any bytes, NUL included.
    ZKT_TextParameter(const char* bytes, uint32_t length) { mText.Assign(bytes, length); }
    uint32_t GetLength() const override { return mText.GetLength(); }
    const char* GetBytes() const override { return mText.CStr(); }

private:
    KRN_String mText;
};

// Where a value came from; decides the NULL word (ZKT_Value::IsNull).
enum class ZKT_ValueKind : uint8_t {
    kUnquoted = 0,
    kSingleQuoted = 1,
    kDoubleQuoted = 2,
    kBound = 3,
};

class ZKT_Value {
public:
    // The bytes [start, end); owns nothing.
    ZKT_Value(const char* start, const char* end, ZKT_ValueKind kind)
        : mStart(start), mEnd(end), mKind(kind) {}
    ZKT_Value(const ZKT_Value&) = delete;
    ZKT_Value& operator=(const ZKT_Value&) = delete;
    virtual ~ZKT_Value() = default;

    const char* GetStart() const { return mStart; }
    const char* GetEnd() const { return mEnd; }
    uint32_t GetLength() const { return static_cast<uint32_t>(mEnd - mStart); }
    ZKT_ValueKind GetKind() const { return mKind; }
    // The bytes as a string of their own (NUL bytes of a bound value kept).
    KRN_String ToString() const { return KRN_String(mStart, GetLength()); }
    // Whether the value stands for NULL: exactly the word NULL in any case,
    // unquoted or bound; a quoted 'NULL' is the text NULL.
    bool IsNull() const;

protected:
    const char* mStart;
    const char* mEnd;
    ZKT_ValueKind mKind;
};

// A quoted value holding escaped quotes: owns a zero-terminated copy of
// [start, end) in which every backslash standing right before `quote` is
// dropped; start and end describe the copy.
class ZKT_ValueStrQuoted : public ZKT_Value {
public:
    ZKT_ValueStrQuoted(const char* start, const char* end, char quote);
    ~ZKT_ValueStrQuoted() override;

private:
    char* mCopy = nullptr;  // owned (new[])
};

// Initial room of a value list.
inline constexpr uint32_t kZKT_ValueListCapacity = 10;

// The values of one statement; deletes them when it dies.
class ZKT_ValueList : public KRN_Array<ZKT_Value*> {
public:
    ZKT_ValueList() : KRN_Array<ZKT_Value*>(kZKT_ValueListCapacity, true) {}
};

// The value object for a range ZKT_ReadValue gave: a ZKT_ValueStrQuoted
// when escapes > 0 (never for a bound value, whose bytes stand as they
// are), else a plain ZKT_Value. The caller owns it.
ZKT_Value* ZKT_MakeValue(const char* start, const char* end, uint32_t escapes, ZKT_ValueKind kind);
