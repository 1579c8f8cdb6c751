// The typed public fields of strings and binaries: ZKT_String, ZKT_VarChar
// (the same operations on a variable-length column), ZKT_FixedBinary and
// ZKT_VarBinary.
//
// Each keeps its type parameters (maximum length; for strings a language
// from the process registry, not owned) while unbound and pushes them once
// to a newly made engine field (ApplyParameters, unsaved); while bound the
// getters read the engine field and the setters change both. Values are
// cut silently to the maximum length. Binding has already checked that the
// engine field is of the string or binary family these casts name.
#pragma once

#include <cstdint>

#include "api/ZKT_Field.h"

class BF_FixedBinary;
class BF_STRING;
class BF_VarBinary;
class KRN_Language;

class ZKT_String : public virtual ZKT_Field {
public:
    // languageName null or empty: the default language.
    ZKT_String(const char* name, uint16_t maxLength, const char* languageName,
               KRN_FieldFlags flags);
    /* 1 */ ~ZKT_String() override;
    /* 2 */ virtual void SetValue(const char* text);
    // The text in the engine field's buffer (valid until the value changes),
    // a method field evaluated first; null unbound.
    /* 3 */ virtual const char* GetValue();
    // save on while bound: stored values carry over to the new length.
    /* 4 */ virtual void SetMaxLength(uint16_t length);
    /* 5 */ void ApplyParameters() override;

    uint16_t GetMaxLength() const;
    KRN_Language* GetLanguage() const;
    void SetLanguage(const char* languageName, bool save);
    // The raw form: a u16 count and that many bytes in the value buffer.
    // Copies min(count, stored count, maximum length - 2) bytes (none for a
    // maximum length of 2 or less), so a count word larger than the buffer
    // never reads past it; returns the number copied.
    uint16_t ReadRawData(void* buffer, uint16_t count) const;
    // Keeps min(count, maximum length - 2) bytes; not NULL, changed.
    void WriteRawData(const void* bytes, uint16_t count);

protected:
    // ZKT_VarChar builds the ZKT_Field part itself.
    ZKT_String(uint16_t maxLength, const char* languageName);

private:
    BF_STRING* Engine() const;

    uint16_t mMaxLength;
    KRN_Language* mLanguage = nullptr;
};

class ZKT_VarChar : public virtual ZKT_Field, public virtual ZKT_String {
public:
    ZKT_VarChar(const char* name, uint16_t maxLength, const char* languageName,
                KRN_FieldFlags flags);
    ~ZKT_VarChar() override;
};

// The operations of both binary classes over their engine class E.
template <class E>
class ZKT_Binary : public virtual ZKT_Field {
public:
    // The value's byte count: a calculated field's from its method, else the
    // stored one; 0 unbound.
    /* 1 */ virtual uint32_t GetDataLength();
    // Copies min(count, byte count) bytes, a method field evaluated first;
    // returns the stored byte count, which may exceed what was copied.
    /* 2 */ virtual uint16_t GetValue(void* buffer, uint16_t count);
    // Keeps min(count, maximum length) bytes; not NULL, changed.
    /* 3 */ virtual void SetValue(const void* bytes, uint16_t count);
    /* 4 */ virtual uint16_t GetMaxLength() const;
    /* 5 */ virtual void SetMaxLength(uint16_t length);
    /* 6 */ void ApplyParameters() override;

protected:
    explicit ZKT_Binary(uint16_t maxLength) : ZKT_Field(nullptr, 0, 0), mMaxLength(maxLength) {}
    E* Engine() const;

    uint16_t mMaxLength;
};

class ZKT_FixedBinary : public ZKT_Binary<BF_FixedBinary> {
public:
    ZKT_FixedBinary(const char* name, uint16_t maxLength, KRN_FieldFlags flags);
    /* 7 */ ~ZKT_FixedBinary() override;
};

class ZKT_VarBinary : public ZKT_Binary<BF_VarBinary> {
public:
    ZKT_VarBinary(const char* name, uint16_t maxLength, KRN_FieldFlags flags);
    /* 7 */ ~ZKT_VarBinary() override;
};
