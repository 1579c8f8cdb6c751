// The typed public fields of the BLOB family: ZKT_BLOB, and over it
// ZKT_Text (with a language) and ZKT_Picture (JPEG pictures).
//
// The bytes live in the table's BLOB store and go through the engine field,
// never through its value buffer. The segment size (and Text's language)
// is kept while unbound and pushed once to a new engine field, unsaved.
// Binding has checked that the engine field is of the BLOB family (of Text
// or Picture for those two views).
#pragma once

#include <cstdint>

#include "api/ZKT_Field.h"
#include "kernel/KRN_Language.h"
#include "platform/PLT_GlobalMemory.h"

class BF_BLOB;
class BF_Picture;
class BF_TEXT;
class KRN_Set;

class ZKT_BLOB : public virtual ZKT_Field {
public:
    // Flags 0: a BLOB takes none.
    ZKT_BLOB(const char* name, uint32_t segmentSize);
    /* 1 */ ~ZKT_BLOB() override;
    // Stored length of the current value; 0 without one or unbound.
    /* 2 */ virtual uint32_t GetDataSize();
    // At offset 0 a new value; null bytes empty the value.
    /* 3 */ virtual void WriteData(const void* bytes, uint32_t count, uint32_t offset);
    /* 4 */ virtual void DeleteData();
    // Returns the count asked for; 0 unbound.
    /* 5 */ virtual uint32_t ReadData(void* buffer, uint32_t count, uint32_t offset);
    /* 6 */ virtual void SetDataSize(uint32_t length);
    /* 7 */ virtual void TouchFile(bool flag);
    /* 8 */ virtual void ReadFromDiskFile(const char* path);
    /* 9 */ void ApplyParameters() override;

    // Bound: the engine raises a size below its least and saves when asked,
    // and the local size becomes the engine's; unbound: taken as it is.
    void SetSegmentSize(uint32_t size, bool save);
    uint32_t GetSegmentSize() const { return mSegmentSize; }

protected:
    // Text and Picture build the ZKT_Field part themselves.
    explicit ZKT_BLOB(uint32_t segmentSize);
    BF_BLOB* Engine() const;

    uint32_t mSegmentSize;
};

class ZKT_Text : public virtual ZKT_Field, public virtual ZKT_BLOB {
public:
    // Of the flags only IndexByWords is kept; the language is "ASCII".
    ZKT_Text(const char* name, uint32_t segmentSize, KRN_FieldFlags flags);
    // Unbound: "ASCII", whatever SetLanguage kept for the engine field.
    /* 1 */ virtual KRN_Language* GetLanguage() const;
    /* 2 */ virtual void SetLanguage(const char* languageName, bool save);
    // An indexed field whose function changes loses its index first.
    /* 3 */ virtual void SetCompareFunction(KRN_CompareFunc compare);
    // New sets owned by the caller; null unbound.
    /* 4 */ virtual KRN_Set* FindLike(const char* pattern, bool caseSensitive);
    /* 5 */ virtual KRN_Set* FindRegEx(const char* pattern, bool caseSensitive);
    /* 6 */ void ApplyParameters() override;
    /* 7 */ ~ZKT_Text() override;

private:
    BF_TEXT* TextEngine() const;

    KRN_Language* mLanguage;
};

class ZKT_Picture : public virtual ZKT_Field, public virtual ZKT_BLOB {
public:
    ZKT_Picture(const char* name, uint32_t segmentSize, KRN_FieldFlags flags);
    // A new bitmap owned by the caller; null without a value or unbound.
    /* 1 */ virtual PLT_GlobalHandle GetPicture();
    // Quality above 100 is 100; false when the conversion failed, for no
    // bitmap, or unbound.
    /* 2 */ virtual bool SetPicture(PLT_GlobalHandle bitmap, uint16_t quality);
    /* 3 */ virtual void WriteRawPicture(const uint8_t* bytes, uint32_t length);
    // The stored JPEG bytes into buffer (*length its capacity) or, buffer
    // null, a new buffer (delete[]) of the stored size; *length the bytes
    // given. Null without a picture or unbound.
    /* 4 */ virtual uint8_t* ReadRawPicture(uint32_t* length, uint8_t* buffer);
    /* 5 */ ~ZKT_Picture() override;

private:
    BF_Picture* PictureEngine() const;
};
