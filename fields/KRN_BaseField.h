// KRN_BaseField: the abstract base of every column of every table, and its
// shared descriptor KRN_FieldDescriptor. A field is the key source its index
// and its VarChar file read (pages/KRN_KeySource.h): the slots that source
// names are the field's own, and the value pointer, RecID and flags it holds
// are the field's.
//
// Every layer reaches a value through the virtual operations below, kept in
// a fixed order (the slot numbers in the comments); storage classes append
// their own after the last. All field objects of one column share one
// descriptor, which owns what exists once per column (type code, flags,
// files, index, sort map, compiled method, description item), so a change
// made through one copy is seen by all; each object keeps its own name,
// current value and attachment. The descriptor's count is a plain counter:
// fields are used from one thread at a time.
//
// A field made without a name has no descriptor and is only good for
// InitFrom. The base never owns the value buffer (the storage class points
// it at storage of its own); it owns its name, old-value buffer and query
// text. Destroying the last field of a column closes and destroys the
// column's file objects and index object but leaves their storage on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "fields/KRN_FieldType.h"
#include "kernel/KRN_DateTimeFormat.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ReadSpan.h"
#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_KeySource.h"

class KRN_ArraySet;
class KRN_BitSet;
class KRN_BitSetFile;
class KRN_Compressor;
class KRN_DataBase;
class KRN_DataFile;
class KRN_Encryption;
class KRN_EncryptionKey;
class KRN_FieldSorter;
class KRN_IndexerTask;
class KRN_SecondaryIndex;
class KRN_Set;
class KRN_SM;
class KRN_StructureStore;
class KRN_ItemOwner;
class KRN_RecordOwner;
class KRN_Table;
class RDL_BaseObject;
class RDL_Item;
class RDL_Object;
class SQL_Condition;

// The record shared by every field object of one column. Made zeroed with a
// reference count of 1; every owned member (the index's share, in
// KRN_KeyColumn, included) is destroyed with it, when the last field that
// shares it goes.
struct KRN_FieldDescriptor : KRN_KeyColumn {
    // Wider than the 16 bits the column's copies would need in practice, so
    // no number of copies can wrap it and free the descriptor under them.
    uint32_t mRefCount = 1;
    KRN_FieldType mType = 0;
    KRN_FieldFlags mFlags = 0;
    RDL_Item* mCompiledMethod = nullptr;    // owned
    KRN_String* mMethodText = nullptr;      // owned
    uint32_t mDescriptionItem = 0;          // RecID in the system items; 0 = not saved
    KRN_Compressor* mCompressor = nullptr;  // owned
    // The column's files hold the stand-in of a key not given yet.
    bool mAwaitingKey = false;
};

// --- the ids of a field's files ----------------------------------------------
// A field's logical files carry its table's number in the low word and, in
// the high word, the field's number over a kind. The kinds follow where the
// table's record file lies (kind 3 on the data file, 13 on the description
// file, -3 on the index file for a temporary table):
//
// | file                                    | record 3 | 13  | -3  |
// |-----------------------------------------|----------|-----|-----|
// | data file                               | 3        | 13  | -3  |
// | NULL-bitmap file                        | 10       | 10  | -10 |
// | sort map (always on the index file)     | 6        | 6   | 6   |
// | BLOB store                              | 7        | 14  | -7  |
// | VarChar page references                 | 12       | 14  | -12 |
// | data file filled by a type change       | -1       | -1  | -1  |
// | BLOB store filled by a type change      | -4       | -4  | -4  |
enum class KRN_FieldFile : uint8_t {
    Data,
    NullBitmap,
    SortMap,
    BLOBStore,
    VarCharRefs,
    CopyData,
    CopyBLOBStore
};
inline constexpr int16_t kKindBLOBStore = 7;
inline constexpr int16_t kKindDescriptionBLOBStore = 14;
inline constexpr int16_t kKindTempBLOBStore = -7;
inline constexpr int16_t kKindVarCharRefs = 12;
inline constexpr int16_t kKindDescriptionVarCharRefs = 14;
inline constexpr int16_t kKindTempVarCharRefs = -12;
inline constexpr int16_t kKindCopyData = -1;
inline constexpr int16_t kKindCopyBLOBStore = -4;

// The kind of a field's file for a table whose record file has recordKind.
int16_t KRN_FieldFileKind(KRN_FieldFile file, int16_t recordKind);
// The id of field number fieldNumber's file for the table whose record file
// has the id recordFile.
KRN_EmbededFileID KRN_FieldFileID(KRN_FieldFile file, KRN_EmbededFileID recordFile,
                                  uint16_t fieldNumber);

// The selectors of SetFilesCipher.
inline constexpr uint8_t kEncipheringCipher = 0;
inline constexpr uint8_t kDecipheringCipher = 1;

class KRN_BaseField : public KRN_KeySource {
public:
    // name null: no descriptor (a field to be made a copy by InitFrom).
    // Otherwise a fresh descriptor of the type, the name copied, and the
    // base's own flag rules applied to flags (Unique brings Indexed).
    KRN_BaseField(const char* name, KRN_FieldType type, KRN_FieldFlags flags);
    KRN_BaseField(const KRN_BaseField&) = delete;
    KRN_BaseField& operator=(const KRN_BaseField&) = delete;

    // --- virtual operations, in slot order --------------------------------
    /* 0 */ virtual ~KRN_BaseField();
    // Nothing without a table. With register set, the table lists the field
    // and the field compiles its method (a failure is swallowed), makes its
    // file objects and its index object; then it takes the table's current
    // record.
    /* 1 */ virtual void SetTable(KRN_RecordOwner* table, bool registerField, bool skipMethod);
    // Makes this nameless field a copy of source, sharing its descriptor;
    // attaches it to table when one is given.
    /* 2 */ virtual void InitFrom(KRN_BaseField* source, KRN_RecordOwner* table);
    // Copies the class's own properties from a field of the same class.
    /* 3 */ virtual void CopyProperties(const KRN_BaseField& source);
    /* 4 */ virtual void SetBlank();
    /* 5 */ virtual bool IsNull() const;
    /* 6 */ virtual void Assign(KRN_BaseField* source) = 0;
    /* 7 */ virtual void SetData(const void* value);
    /* 8 */ virtual uint32_t GetData(void* buffer) const override;
    /* 9 */ virtual KRN_BitSet* FindNulls();
    /* 10 */ virtual void CalcValue(uint32_t recID, void* buffer);
    /* 11 */ virtual void SetName(const char* name, bool save);
    /* 12 */ virtual uint32_t GetDataSize() const override = 0;
    // kNoTextLimit for no limit.
    /* 13 */ virtual int32_t GetMaxTextLength() const override = 0;
    // value null: the current value.
    /* 14 */ virtual uint32_t GetKeyLength(const void* value) const override;
    /* 15 */ virtual uint32_t GetMaxKeyLength() const override;
    /* 16 */ virtual const KRN_KeyTraits& GetKeyTraits() const override = 0;
    // New strings are owned by the caller; null for a NULL value. At most
    // min(maxChars, GetMaxTextLength) characters.
    /* 17 */ virtual KRN_String* GetString(uint32_t maxChars);
    /* 18 */ virtual KRN_String* GetXMLString();
    // maxChars: the buffer's bytes, terminator included; the text is cut to
    // fit. Returns the end of the text written (the buffer itself for NULL).
    /* 19 */ virtual char* GetStringTo(char* buffer, uint32_t maxChars);
    /* 20 */ virtual void SetString(const char* text);
    /* 21 */ virtual void SetXMLString(KRN_String& text);
    /* 22 */ virtual void SetBaseObject(KRN_ItemOwner* baseObject);
    // Final, so that the record reads (IsMethod, IsNull) ask it without a call.
    /* 23 */ virtual KRN_FieldFlags GetFlags() const final {
        return mDescriptor ? mDescriptor->mFlags : 0;
    }
    /* 24 */ virtual void ClearFlags(KRN_FieldFlags mask, bool save);
    /* 25 */ virtual void SetFlags(KRN_FieldFlags mask, bool save);
    /* 26 */ virtual bool FindKey(uint32_t& recID);
    // Searches return new sets owned by the caller, or null where no search
    // applies. A null value or bound means the current value or an open bound.
    /* 27 */ virtual KRN_BitSet* FindValue(const void* value);
    /* 28 */ virtual KRN_ArraySet* FindValueArray(const void* value);
    /* 29 */ virtual KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                           bool highInclusive);
    /* 30 */ virtual KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive,
                                                  const void* high, bool highInclusive);
    /* 31 */ virtual KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                               const KRN_String* high, bool highInclusive) = 0;
    // The query text run through KRN_QueryParser; null without one. The
    // text is gone afterwards, also when the parse raises: one text, one
    // search.
    /* 32 */ virtual KRN_Set* Find();
    /* 33 */ virtual KRN_Set* FindByCondition(const SQL_Condition* condition);
    /* 34 */ virtual KRN_Set* FindLike(const char* pattern, bool caseSensitive);
    /* 35 */ virtual KRN_Set* FindRegEx(const char* pattern, bool caseSensitive);
    // Reads one value at *cursor and moves the cursor past it (as the class
    // says); the new string, owned by the caller, holds the value's form.
    /* 36 */ virtual KRN_String* ParseKey(const char** cursor) = 0;
    /* 37 */ virtual void LoadIndex() override;
    /* 38 */ virtual KRN_SecondaryIndex* NewIndex(bool unique);
    /* 39 */ virtual void CreateIndex();
    /* 40 */ virtual void DropIndex(bool dropSortMap);
    /* 41 */ virtual void RebuildIndex();
    /* 42 */ virtual bool BuildIndex();
    // recID 0: the current record.
    /* 43 */ virtual void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                                    bool updateSortMap) override;
    /* 44 */ virtual void RemoveKey(bool updateSortMap, uint32_t recID);
    /* 45 */ virtual uint8_t GetRootByte(const void* value) const override;
    // 1, 0 or -1 as the current value is greater than, equal to or less
    // than the stored key.
    /* 46 */ virtual int32_t CompareToValue(const void* value) override = 0;
    /* 47 */ virtual int16_t CompareValues(const void* a, const void* b) override = 0;
    /* 48 */ virtual KRN_SM* GetSortMap(bool build);
    /* 49 */ virtual KRN_FieldSorter* NewSorter(uint32_t recordCount,
                                                KRN_IndexerTask* task) override;
    // --- diagnostics (bodies in fields/KRN_FieldDiagnostics.cpp) ----------
    // Defragments the index's pages; an Indexed field gets its index object
    // first, a field without an index has nothing to do.
    /* 50 */ virtual void OptimizeIndex();
    // The field's section of the integrity report: its header line and, by
    // the table's live count, DiagnoseEmpty or DiagnoseRecords (neither for
    // a calculated field). The texts are appended to, only when verbose;
    // true when nothing was wrong.
    /* 51 */ virtual bool Diagnose(KRN_String& report, bool verbose);
    // No live record: the data file must be empty.
    /* 52 */ virtual bool DiagnoseEmpty(KRN_String& details, bool verbose);
    // The whole values of the data file against the physical record count.
    /* 53 */ virtual bool DiagnoseRecords(KRN_String& details, bool verbose);
    // --- end of diagnostics ------------------------------------------------
    // The description item's flag properties OR'ed into the flag word (a
    // property is set when its number's low 8 bits are not 0; nothing is
    // cleared, indexed or written back) and a Method's text kept, not
    // compiled. REQUIRES: the descriptor knows its description item. The
    // store is the system-item table (RDL_SysItem), reached through the
    // kernel's interface.
    /* 54 */ virtual void LoadDescription(KRN_StructureStore* store);
    // Writes the field's description item in its database's store, making
    // it when the field has none; returns its RecID (0 on a read-only
    // store). The store is not flushed. REQUIRES: attached to a table.
    /* 55 */ virtual uint32_t SaveDescription();
    // The field record of the old structure stream at the stream's position:
    // name, type byte, flag word, and a method's text.
    /* 56 */ virtual void WriteToStream(KRN_EmbededFile* stream);
    // The rest of a record whose name and type the factory has read: the
    // whole flag word and, from format 384, a method's text. 321 for a
    // record the stream does not hold whole.
    /* 57 */ virtual void ReadFromStream(KRN_EmbededFile* stream);
    /* 58 */ virtual void CreateStorage(uint16_t fieldNumber);
    /* 59 */ virtual void CreateNullFile();
    /* 60 */ virtual void CreateFiles();
    /* 61 */ virtual void DeleteFiles();
    /* 62 */ virtual void SetRecordCount(uint32_t recordCount);
    /* 63 */ virtual void OpenFiles();
    /* 64 */ virtual void CloseFiles();
    /* 65 */ virtual void Create();
    // Removes the field's description item with its properties, when it
    // has one; the store is not flushed.
    /* 66 */ virtual void DeleteDescription();
    /* 67 */ virtual void FlushFiles();
    /* 68 */ virtual void SetFieldNumber(uint16_t fieldNumber);
    // buffer null: into the value buffer, setting the flags. Returns the
    // value bytes.
    /* 69 */ virtual uint32_t ReadValue(uint32_t recID, void* buffer) override = 0;
    /* 70 */ virtual void WriteValue(uint32_t recID) = 0;
    /* 71 */ virtual void DeleteValue(uint32_t recID);
    /* 72 */ virtual void CopyValues(KRN_BaseField* source, bool dropSourceIndex);
    /* 73 */ virtual void CopyVarValues(KRN_BaseField* source, bool dropSourceIndex);
    // Reverses a value's bytes in place; nothing for one-byte values and text.
    /* 74 */ virtual void SwapBytes(void* value);
    // Kept so that the later slots keep their places; does nothing.
    /* 75 */ virtual void UnusedSlot(void* value);
    /* 76 */ virtual void InheritEncryption();
    /* 77 */ virtual bool IsEncrypted();
    /* 78 */ virtual void SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key);
    /* 79 */ virtual void ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                           const KRN_SmartPtr<KRN_EncryptionKey>& newKey);
    // which: kEncipheringCipher or kDecipheringCipher.
    /* 80 */ virtual void SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which);
    /* 81 */ virtual void ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                            const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                            const KRN_SmartPtr<KRN_Encryption>& newDecryptor);
    /* 82 */ virtual KRN_SmartPtr<KRN_Encryption> GetEncryptor() override;
    /* 83 */ virtual KRN_SmartPtr<KRN_Encryption> GetDecryptor() override;
    // The old value is taken (Save: from the current value; Load: from the
    // record as stored) and can then be made current (UseOldValue) and the
    // new value current again (UseNewValue). UseOldValue acts only on a field
    // that took an old value, and UseNewValue only after it, so a caller that
    // runs them over every field cannot hand a stale old value to the index.
    /* 84 */ virtual void SaveOldValue();
    /* 85 */ virtual void LoadOldValue();
    /* 86 */ virtual bool IsValueChanged();
    /* 87 */ virtual void UseNewValue();
    /* 88 */ virtual void UseOldValue();

    // --- what the index asks once per operation (not slots) ---------------
    KRN_RecordSource* GetRecordSource() const override;
    KRN_KeyColumn* GetKeyColumn() const override { return mDescriptor; }
    // By the type code (KRN_KeyFormOf).
    KRN_KeyForm GetKeyForm() const override;
    KRN_KeyReading GetKeyReading() const override;
    const KRN_String& GetColumnName() const override { return mName; }

    // --- non-virtual operations --------------------------------------------
    // The database of the field's table; null without a table.
    KRN_DataBase* GetDataBase() const;
    // The settings its text conversions use: its database's own copy, or the
    // process default for a field without a database.
    const KRN_DateTimeFormat& GetDateTimeFormat() const;
    // 1-based position in the table's field list; 0 when not listed.
    uint16_t GetFieldNumber() const;
    // SetFieldNumber from a number the caller knows: every file of the
    // field under oldNumber (the index and the sort map too, with or
    // without their objects) gets fieldNumber. SetFieldNumber reads the old
    // number off the value files, which a calculated field lacks. Objects
    // of files that do not exist are made again under the new number once
    // the table lists the field there (CreateStorage and LoadIndex after,
    // otherwise). Raises kErrField (303) when a new id is taken or a file
    // is not renamed.
    void RenumberFiles(uint16_t oldNumber, uint16_t fieldNumber);
    // An old-value buffer of GetDataSize bytes (the one held before is freed);
    // no old value is taken yet.
    void AllocOldValue();
    // Frees the buffer and forgets the old value; a field whose old value is
    // current gets its new value back first.
    void FreeOldValue();
    // --- the method (bodies in fields/KRN_FieldMethod.cpp) ----------------
    // Makes the field calculated with text (nothing for a field with a data
    // file, or for the text it has, compared without regard to case); with
    // compile, compiles it and swallows a failure (the placeholder stays).
    // save: Method and MethodText are written into the description.
    void SetMethod(const char* text, bool save, bool compile);
    // Parses the text over the owner object's fields; a text that does not
    // parse, or reads its own field (directly or through other methods:
    // kErrWrongExpression (616) at offset 0), leaves the placeholder, which
    // answers NULL, and raises the parser's error. Nothing without an owner.
    void CompileMethod();
    // A calculated field's changed flag becomes whether its method reads a
    // field changed in the current buffers; returns it (false without a
    // compiled method).
    bool MarkChangedByMethod();
    // The named object whose fields the method's names resolve to, not
    // owned: the one set here, else the base object the field belongs to
    // (null: none).
    RDL_Object* GetMethodOwner() const;
    void SetMethodOwner(RDL_Object* owner) { mMethodOwner = owner; }
    // Takes ownership of text (null clears); the text held before is freed.
    void SetQueryText(KRN_String* text);
    void FlushIndex();
    KRN_BitSet* GetNotNullRecords();
    // The physical file that holds the field's files (forBLOB: its BLOB store).
    KRN_DataFile* GetHostFile(bool forBLOB);
    bool IsTemporary() const;

    // --- members that the other layers read and set -----------------------
    KRN_FieldDescriptor* GetDescriptor() const { return mDescriptor; }
    KRN_FieldType GetType() const { return mDescriptor ? mDescriptor->mType : 0; }
    const KRN_String& GetName() const { return mName; }
    KRN_Table* GetTable() const { return mTableObject; }
    // The same table, as the fields ask it.
    KRN_RecordOwner* GetRecordOwner() const { return mTable; }
    RDL_BaseObject* GetBaseObject() const { return mDeclaringObject; }
    // GetRecID, GetValuePtr, GetNullFlag (the raw flag: IsNull answers it
    // only for a Nullable field), IsChanged and their setters: the key
    // source's.
    uint8_t* GetOldValuePtr() const { return mOldValue; }
    bool GetOldNullFlag() const { return mOldNull != 0; }
    void SetOldNullFlag(bool isNull) { mOldNull = isNull ? 1 : 0; }
    bool GetSavedNullFlag() const { return mSavedNull != 0; }
    void SetSavedNullFlag(bool isNull) { mSavedNull = isNull ? 1 : 0; }
    KRN_String* GetQueryText() const { return mQueryText; }
    int32_t GetCursorTablePosition() const { return mCursorTablePosition; }
    void SetCursorTablePosition(int32_t position) { mCursorTablePosition = position; }
    // The 1-based FROM position of the entry through which the last SELECT
    // condition named the field (0 after construction); the cursor reads it.
    int32_t GetFromPosition() const { return mFromPosition; }
    void SetFromPosition(int32_t position) { mFromPosition = position; }
    // The field this one was copied from; itself when made directly.
    KRN_BaseField* GetOrigin() const { return mOrigin; }
    bool IsMethod() const { return (GetFlags() & kFieldMethod) != 0; }
    // The records whose values the field's files hold whole (the first n),
    // or UINT32_MAX for a field that stores nothing per record (calculated,
    // no data file). The table's repair after an unclean close cuts its
    // records back to the least of these. Not one of the interface's
    // operations.
    virtual uint32_t GetHeldRecordCount();
    // The table's flush is complete (the record file written after every
    // field's files): what waited for the references on disk to change
    // may go. Nothing here. Not one of the interface's operations.
    virtual void TableFlushed() {}
    // Whether the flags say the field has no index while the database
    // holds its index file (Diagnose names it).
    bool HoldsIndexItsFlagsDeny();
    // A key of the column's own was stored but not given yet: its files
    // refuse reads and writes (326) until SetEncryption gives it.
    bool WaitsForKey() const { return mDescriptor != nullptr && mDescriptor->mAwaitingKey; }

protected:
    // Slots 80 and 81 over the files a class keeps its values in (the
    // others stay in the clear); null entries are passed over. The change
    // runs only when the column's deciphering cipher is the old one (none
    // for none).
    void SetCipherOf(std::initializer_list<KRN_EmbededFile*> files,
                     const KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which);
    void ChangeCipherOf(std::initializer_list<KRN_EmbededFile*> files,
                        const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                        const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                        const KRN_SmartPtr<KRN_Encryption>& newDecryptor);
    // The old and the current value buffers change places (never a copy).
    void SwapValueBuffers();
    // Whether record recID's NULL bit is set: false without a NULL-bitmap
    // file, for record 0 and for a bit beyond the file.
    bool IsStoredNull(uint32_t recID) {
        KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
        return nulls != nullptr && KRN_ReadStoredBit(nulls, mNullSpan, recID);
    }
    // The record's value as stored, into buffer in host order: GetDataSize
    // bytes of the data file, swapped (SwapBytes) for a file of the other
    // byte order. Not one of the interface's operations.
    virtual void ReadStoredValue(uint32_t recID, void* buffer);
    // Whether a range search may test stored values record by record (a
    // plain stored number) rather than walk the index.
    bool TestsStoredValues() const;
    // The candidates the range (null bound: open) holds, as a new set over
    // the physical count.
    KRN_BitSet* TestCandidates(const KRN_ArraySet& candidates, const void* low,
                               bool lowInclusive, const void* high, bool highInclusive);
    // ReadStoredValue's work for a value of size bytes, without a call while
    // the block of the last read holds it.
    void ReadStoredBytes(uint32_t recID, void* buffer, uint32_t size) {
        KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
        if (data == nullptr || recID == 0) return;
        const uint64_t position = uint64_t(recID - 1) * size;
        if (!mDataSpan.Read(data, position, size, buffer)) {
            ReadStoredBytesThroughCache(data, position, buffer, size);
            return;
        }
        data->SetPosition(position + size);
        if (mDataSwaps) SwapBytes(buffer);
    }
    // The stored values of up to count records from first on, GetDataSize
    // bytes each in host order, into values, and their NULL bits into nulls
    // (1 = NULL), as ReadStoredBytes and IsStoredNull give them one by one:
    // the values in one read of the data file, the bits in one read of the
    // NULL file. Stops at the data file's end (the records past it are left
    // to the reads one by one, which raise as they do); returns how many
    // records were read.
    uint32_t ReadStoredColumn(uint32_t first, uint32_t count, uint8_t* values, uint8_t* nulls);
    // The fixed-width record step of WriteValue: the NULL bit from the NULL
    // flag (a calculated field evaluated first), the value buffer at the
    // record (WriteStoredValue), the changed flag cleared.
    void WriteStoredRecord(uint32_t recID);
    // The value bytes at the record in the data file, in the file's order
    // (ToFileOrder on a copy); the bytes given are left as they are.
    void WriteStoredValue(uint32_t recID, const void* value);
    // Turns a value of GetDataSize bytes from host form into the form of a
    // file of the other byte order, in place: SwapBytes, its own inverse,
    // unless the class converts differently in each direction. Not one of
    // the interface's operations.
    virtual void ToFileOrder(void* value);
    // A new object for the field's data file (a plain logical file; the
    // Boolean field's is a bit file). CreateStorage and a type change make
    // data files through it. Not one of the interface's operations.
    virtual KRN_EmbededFile* NewDataFile(KRN_DataFile* host, KRN_EmbededFileID id);
    // The id of one of the field's files under field number fieldNumber.
    KRN_EmbededFileID FileIdOf(KRN_FieldFile file, uint16_t fieldNumber) const;
    // The compiled method evaluated for the record in one width, the NULL
    // flag taking the item's; without a compiled method NULL with 0. For
    // CalcValue.
    int32_t MethodLong(uint32_t recID);
    int64_t MethodLLong(uint32_t recID);
    double MethodDouble(uint32_t recID);
    // The text into buffer (size counts the terminator; zero-filled first);
    // false for NULL, the text then empty.
    bool MethodText(uint32_t recID, char* buffer, uint32_t size);
    // A search's bit set as an array set; the bit set is freed (null: null).
    static KRN_ArraySet* ToArraySet(KRN_BitSet* bits);
    // Code 307 naming the operation, for the parts a later layer brings.
    [[noreturn]] static void NotAvailable(const char* operation);
    // The store that holds the field's description item; null for a field
    // never saved (no item) or whose table's database keeps no store. The
    // setters that save one property write through it.
    KRN_StructureStore* DescriptionStore() const;
    // One property of the field's description item set to text, or to a
    // number as decimal text, then the store flushed; nothing for a field
    // without an item, and a read-only store writes nothing.
    void SaveProperty(int32_t id, const char* text);
    void SaveNumberProperty(int32_t id, int64_t value);

    // Points the value pointer elsewhere for a scope and always back, so an
    // index reads a key through the field; exceptions included.
    class ValuePointerScope {
    public:
        ValuePointerScope(KRN_BaseField* field, uint8_t* value)
            : mField(field), mSaved(field->mValue) {
            field->mValue = value;
        }
        ~ValuePointerScope() { mField->mValue = mSaved; }
        ValuePointerScope(const ValuePointerScope&) = delete;
        ValuePointerScope& operator=(const ValuePointerScope&) = delete;

    private:
        KRN_BaseField* mField;
        uint8_t* mSaved;
    };

    // A NULL value, which the index counts but stores no key for: the field
    // keeps a NULL-bitmap file and its NULL flag is set.
    bool IsNullKey() const;
    // The sort map closed, deleted and forgotten: new ranks cannot be
    // slotted into it, so it is built again on demand.
    void ForgetSortMap();
    // A record that the index counts once whatever keys it has (a NULL
    // value: none; a value indexed by words: one per word): inside one open
    // of the index, under its key lock, keys() inserts the record's keys and
    // the key count goes up by one. An open that had to build the file
    // already covers the record, so nothing more is done then.
    void InsertCountedOnce(KRN_SecondaryIndex* index, const std::function<void()>& keys);
    // What every RemoveKey does first: recID 0 made the current record, the
    // record's sort-map entry cleared (updateSortMap), a calculated value
    // evaluated. The index, named this field's current one; null for none.
    KRN_SecondaryIndex* BeginKeyRemoval(bool updateSortMap, uint32_t& recID);
    // The mirror of InsertCountedOnce: keys() removes the record's keys and
    // the count goes down by one. A missing file is left to be built from
    // the table later, without the record.
    void RemoveCountedOnce(KRN_SecondaryIndex* index, const std::function<void()>& keys);

    KRN_FieldDescriptor* mDescriptor = nullptr;
    KRN_String mName;
    // The table that holds the records, as the fields ask it, and as the
    // layers above name it (the same object).
    KRN_RecordOwner* mTable = nullptr;
    KRN_Table* mTableObject = nullptr;
    // The base object that declares the field, as the field asks it and as
    // the layers above name it (the same object).
    KRN_ItemOwner* mBaseObject = nullptr;
    RDL_BaseObject* mDeclaringObject = nullptr;
    // mRecID, mValue (the storage class's), mNull, mChanged: the key
    // source's.
    uint8_t* mOldValue = nullptr;  // owned
    uint8_t mOldNull = 1;
    uint8_t mSavedNull = 1;
    uint8_t mOldTaken = 0;             // SaveOldValue or LoadOldValue ran since the last free
    uint8_t mOldCurrent = 0;           // between UseOldValue and UseNewValue
    KRN_String* mQueryText = nullptr;  // owned
    int32_t mCursorTablePosition = 0;
    int32_t mFromPosition = 0;
    KRN_BaseField* mOrigin = nullptr;
    RDL_Object* mMethodOwner = nullptr;

private:
    // The blocks of the data file and of the NULL file that the last stored
    // reads found, for the reads of their neighbours without a cache look-up
    // (KRN_ReadSpan.h says when a span is trusted).
    // ReadStoredBytes past the span: the file's current block, then Read;
    // the span is taken on the block found.
    void ReadStoredBytesThroughCache(KRN_EmbededFile* data, uint64_t position, void* buffer,
                                     uint32_t size);
    KRN_ReadSpan mDataSpan;
    KRN_ReadSpan mNullSpan;
    bool mDataSwaps = false;  // the data file of the data span is of the other byte order

    // Puts the flag word, the index and the NULL-bitmap file back as they
    // were when a flag change fails (SetFlags, ClearFlags).
    class FlagUndo;
    // Puts description properties back as they were when a save of several
    // of them fails (SaveFlagItems).
    class PropertyUndo;

    // The index a search uses, lazily indexing the field (SetFlags Indexed,
    // saved) and naming this field the index's current one; null for a
    // field without a table or one that gets no index object.
    KRN_SecondaryIndex* SearchIndex();
    // Whether the field's table has its record file open.
    bool IsTableOpen() const;
    // The flags of mask that have description properties, written as the
    // flag word now has them (1 or 0) into the description item, and the
    // store flushed; nothing for a field never saved. When a write fails,
    // the properties already written get their old values back.
    void SaveFlagItems(KRN_FieldFlags mask);
    // SetMethod's save: MethodText (none without a text) and Method.
    void SaveMethodItems();
    // After the Unique bit changed: the old index goes with its file and an
    // object of the other kind is made and, on an open table, built.
    void ReplaceIndex();
    // Closes, deletes the file of and frees the index object.
    void DiscardIndex();
    // The NULL-bitmap file that Nullable now asks for: made, and on a table
    // created, opened and sized with every bit clear.
    void PrepareNullFile(FlagUndo& undo);
    void PutNewValueBack();
    // The type change's copy (CopyValues, CopyVarValues).
    void CopyAllValues(KRN_BaseField* source, bool dropSourceIndex);
    // Drops this field's share of the descriptor; the last share destroys it.
    void ReleaseDescriptor();
};
