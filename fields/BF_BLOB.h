// BF_BLOB: the field of byte strings of any length, and the interface of the
// BLOB family (BF_BLOB and the classes built on it, the Text and Picture
// fields), whose value operations follow the base's slots (89 on).
//
// The record column holds a 4-byte reference per record, an unsigned 32-bit
// column as BF_ULONG keeps it (swapped in a file of the other byte order):
// the first block of the value's chain in the field's own KRN_BLOBFile (the
// descriptor's second file), or 0 for NULL. A reference that is not 0 names
// a value, also one of length 0. A compressed field (flag Compressed) keeps
// each value as one zlib stream of the whole value, through the descriptor's
// compressor; the first block's uncompressed length holds the value's length.
// The family keeps no NULL-bitmap file and never carries Indexed, Unique or
// Nullable.
//
// Replacing a value: a record's chain belongs to the record. Whatever way
// its value is replaced (DeleteData and WriteData, SetString, SetBlank, a
// write at offset 0, a formula, a copy of the column written by WriteData),
// and whatever the buffer went through in between, the write that makes a
// live record name another reference (WriteValue) frees the chain the
// record named before, once the new reference is stored. The buffer's own
// new chain, made since it was loaded and stored by no record, is freed
// when DeleteData drops it.
//
// Relies on KRN_BLOBFile for the chains and on KRN_Compressor for zlib.
// Must never:
//  (1) free a chain that a stored record still names: only a live record's
//      previous chain, after its new reference is written, and the
//      buffer's own unstored chain (its mark is cleared by every write or
//      load of the buffer and when another field takes the chain over);
//  (2) store a compressed value as more than one stream: every compressed
//      write rewrites the whole value from offset 0;
//  (3) leave a table with some values in the old form and some in the new
//      after a change of Compressed: the new chains are made first, the
//      references swapped only when every one was made, the flag set last;
//  (4) answer bytes it did not read: reading past a value's end gives the
//      bytes that exist, and a damaged chain or stream raises.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_BLOBFile.h"

class KRN_Compressor;

// Bytes of the compressor's work buffer: values pass through it in chunks of
// at most this many bytes.
inline constexpr uint32_t kBLOBWorkBufferSize = 51200;
// The segment size below which none is taken.
inline constexpr uint32_t kBLOBMinSegmentSize = 128;
// The zlib level that setting Compressed uses.
inline constexpr int16_t kBLOBCompressionLevel = 9;

class BF_BLOB : public BF_ULONG {
public:
    explicit BF_BLOB(const char* name, KRN_FieldFlags flags = 0);
    ~BF_BLOB() override;

    /* 3 */ void CopyProperties(const KRN_BaseField& source) override;
    /* 4 */ void SetBlank() override;
    /* 5 */ bool IsNull() const override;
    /* 6 */ void Assign(KRN_BaseField* source) override;
    /* 9 */ KRN_BitSet* FindNulls() override;
    // Computes nothing: a calculated value of the family is a text, not a
    // reference, and is evaluated when its bytes or length are asked for.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    /* 13 */ int32_t GetMaxTextLength() const override;
    /* 17 */ KRN_String* GetString(uint32_t maxChars) override;
    /* 18 */ KRN_String* GetXMLString() override;
    // The text form of GetString (hex for BLOB, the letters for Text) cut to
    // the buffer; the value buffer holds only the chain's reference.
    /* 19 */ char* GetStringTo(char* buffer, uint32_t maxChars) override;
    /* 21 */ void SetXMLString(KRN_String& text) override;
    /* 24 */ void ClearFlags(KRN_FieldFlags mask, bool save) override;
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;
    // The value and range searches compare whole values byte by byte
    // (shorter first on a common prefix) over a scan of the live records: the
    // family has no index. A value or bound is a reference (the value
    // buffer's form); FindRangeText takes bounds as hex text. NULL values
    // never match.
    /* 26 */ bool FindKey(uint32_t& recID) override;
    /* 27 */ KRN_BitSet* FindValue(const void* value) override;
    /* 28 */ KRN_ArraySet* FindValueArray(const void* value) override;
    /* 29 */ KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    /* 30 */ KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) override;
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    /* 48 */ KRN_SM* GetSortMap(bool build) override;
    // The report checks look at the BLOB file too: with no live record it
    // must hold no block; otherwise every live record's chain is walked, then
    // the deleted list, and a block reached by neither is an orphan
    // (DiagnoseOrphans). Only headers are read; nothing is changed.
    /* 52 */ bool DiagnoseEmpty(KRN_String& details, bool verbose) override;
    /* 53 */ bool DiagnoseRecords(KRN_String& details, bool verbose) override;
    // Frees the chains the records stopped naming (see
    // KRN_BLOBFile::DeleteValueAfterFlush).
    void TableFlushed() override;
    // After the base's part: Segment (never below kBLOBMinSegmentSize) and,
    // for a Compressed field, the Compression level (0 when missing, 321
    // outside 0 to 9); the compressor is made, nothing converted. The
    // family's refused flags are dropped whatever the description says.
    /* 54 */ void LoadDescription(KRN_StructureStore* store) override;
    /* 55 */ uint32_t SaveDescription() override;
    // After the base's part: the segment size as u32 (read from format
    // 292); a field read from the stream is compressed at level 9 when its
    // flag word says so.
    /* 56 */ void WriteToStream(KRN_EmbededFile* stream) override;
    /* 57 */ void ReadFromStream(KRN_EmbededFile* stream) override;
    /* 58 */ void CreateStorage(uint16_t fieldNumber) override;
    /* 59 */ void CreateNullFile() override;
    // Loading the buffer clears the mark of its own unstored chain (1).
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    // Stores the reference; on a live record whose stored reference was
    // another, then frees the chain it named (a failure there leaves an
    // orphan, never a record without its value). A record being added is
    // not live yet: its slot's old reference is a deleted record's, freed
    // already.
    /* 70 */ void WriteValue(uint32_t recID) override;
    // Frees the chain the record stores (the column's reference, whatever
    // the buffer holds).
    /* 71 */ void DeleteValue(uint32_t recID) override;
    // Every record's value of source (a field of any class on its table;
    // this field is not on one) into a new reference column and a new BLOB
    // store of this field's segment size, which become this field's; the
    // source's value files and NULL bits go (KRN_FieldCopy). A NULL value
    // becomes reference 0; a compressed source's values are written
    // compressed at its level. Both slots are the same copy.
    /* 72 */ void CopyValues(KRN_BaseField* source, bool dropSourceIndex) override;
    /* 73 */ void CopyVarValues(KRN_BaseField* source, bool dropSourceIndex) override;
    /* 80 */ void SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>& cipher,
                                 uint8_t which) override;
    /* 81 */ void ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                    const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                    const KRN_SmartPtr<KRN_Encryption>& newDecryptor) override;
    /* 82 */ KRN_SmartPtr<KRN_Encryption> GetEncryptor() override;
    /* 83 */ KRN_SmartPtr<KRN_Encryption> GetDecryptor() override;

    // --- the family's slots ------------------------------------------------
    // The current value's length in bytes (uncompressed); 0 without a value.
    /* 89 */ virtual uint32_t GetValueLength();
    // bytes null: the value becomes NULL. Offset 0 starts a new chain, the
    // buffer's own (a record's previous chain is freed when the record is
    // written; a chain of the buffer's own that it replaces is left to the
    // orphan check, as no DeleteData dropped it); another offset writes into
    // the current value, which must reach it.
    /* 90 */ virtual void WriteData(const void* bytes, uint32_t count, uint32_t offset);
    // Up to count bytes from offset; answers the bytes read, fewer at the
    // value's end and 0 without a value.
    /* 91 */ virtual uint32_t ReadData(void* buffer, uint32_t count, uint32_t offset);
    // Drops the current value (reference 0). A record's chain is freed when
    // the record is written; the buffer's own unstored chain at once (1).
    /* 92 */ virtual void DeleteData();
    // Cuts or extends the current value (added bytes are zero on a
    // compressed field, unspecified on a plain one). Length 0 keeps an
    // empty value, never NULL.
    /* 93 */ virtual void SetValueLength(uint32_t length);
    /* 94 */ virtual bool Verify(uint32_t argument);
    // marks: one bit per block of the BLOB file, set for every block a chain
    // check reached; false when some block is left clear (null: nothing to
    // judge).
    /* 95 */ virtual bool DiagnoseOrphans(KRN_String& report, bool verbose, KRN_BitSet* marks);

    // --- other operations ----------------------------------------------------
    uint32_t GetSegmentSize() const { return mSegmentSize; }
    // max(size, kBLOBMinSegmentSize); a BLOB file that exists keeps its own.
    // save: the size is written as the description's Segment.
    void SetSegmentSize(uint32_t size, bool save);
    // Brings the compressor in line with the Compressed flag, converting the
    // stored values when the table has records. save: a compressor made
    // has its level written as the description's Compression.
    void SetCompression(int16_t level, bool save);
    // The conversion passes, see (3); both leave the flag word alone.
    void CompressValues();
    void DecompressValues();
    // The disk file's contents, after a descriptor of zero bytes, as the new
    // current value (compressed like WriteData); the previous value is
    // dropped as by DeleteData.
    void ReadFromDiskFile(const char* path);
    void TouchFile(bool flag);
    // Frees the current value's chain at once and makes the value NULL: for
    // a value that no stored record names (a record whose add failed).
    void DropValueNow();
    // The entry point for a field that shares this column's descriptor and
    // was written by WriteData (a cursor's result field, a copy of the
    // column): this field's buffer takes written's reference and is
    // changed, and written's chain is no longer its own unstored one, so no
    // DeleteData of written frees it. The record update that follows
    // (WriteValue) frees the chain the record named before. Assign from a
    // field of the same column does the same.
    // REQUIRES: written shares this field's descriptor.
    void TakeValueOf(BF_BLOB& written);

    // A new chain of count bytes becomes the current value; the value it
    // replaces is dropped as by DeleteData, so each record keeps a chain of
    // its own (a replace formula writes one value into many records).
    void ReplaceValue(const void* bytes, uint32_t count);
    // The whole value a reference names (uncompressed); none for 0.
    std::vector<uint8_t> ReadValueOf(uint32_t reference);

    // The current reference (0 for NULL).
    uint32_t GetReference() const;
    // The whole current value (uncompressed), in the form the field's
    // reads give (a Text field converts its characters).
    virtual std::vector<uint8_t> ReadWholeValue();
    KRN_BLOBFile* GetBLOBFile() const;

protected:
    // For the family's classes: the type code is theirs.
    BF_BLOB(const char* name, KRN_FieldFlags flags, KRN_FieldType type);

    void SetReference(uint32_t reference);
    // The whole value of a chain as compressor (null: plain) stored it.
    std::vector<uint8_t> ReadChain(KRN_BLOBFile& file, uint32_t reference,
                                   KRN_Compressor* compressor);
    // A value written whole in compressor's form (null: plain): into the
    // chain of reference (0: a new chain); returns the chain's first block.
    uint32_t WriteChain(KRN_BLOBFile& file, const uint8_t* bytes, uint32_t count,
                        uint32_t reference, KRN_Compressor* compressor);
    // A calculated value (flag Method) is the text its method gives for
    // the record; no chain holds it. A new set of the live records for
    // which test (the text's NULL state, its length) answers true.
    KRN_BitSet* ScanMethodTexts(const std::function<bool(bool, uint32_t)>& test);

private:
    // The descriptor's chains reach the disk before its references.
    static void LinkChainsFirst(KRN_FieldDescriptor* d);
    // One pass of (3) toward compressor's form (null: plain).
    void ConvertValues(KRN_Compressor* from, KRN_Compressor* to);
    // A new set of the live records whose value passes test; NULL values
    // are never offered.
    KRN_BitSet* ScanValues(const std::function<bool(const std::vector<uint8_t>&)>& test);
    // The bytes a reference names, for the searches.
    std::optional<std::vector<uint8_t>> BytesOfReference(const void* reference);
    // The reference a live record stores; 0 for a record not live (one
    // being added) or beyond the column.
    uint32_t StoredReferenceOfLive(uint32_t recID);
    // Writes a reference (host order) into the record's column.
    void StoreReference(uint32_t recID, uint32_t reference);

    // Marks the chain this buffer made (a write that started a chain) until
    // a record stores it or the buffer is loaded: no record names it (1).
    void MarkOwnChain(uint32_t chain) { mOwnChain = chain; }

    uint32_t mSegmentSize = kBLOBDefaultSegmentSize;
    // The buffer's own chain, stored by no record; 0 for none (1).
    uint32_t mOwnChain = 0;
};
