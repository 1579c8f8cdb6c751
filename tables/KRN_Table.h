// KRN_Table: the storage kernel's table, and KRN_TableHeader, the header of
// its record file.
//
// A table owns its record file (which record numbers exist and how many
// record slots there are), the list of its fields, the current record and
// the record lock file; the values live in the fields' own files. The record
// file object is shared by every table object made on the same file id (the
// database hands it out by use count), and with it the header and the lock
// file. Relies on the database file set for the record file and on the
// fields for every value; never hands out the RecID of a record that
// exists, whatever the counts on disk say.
//
// Record file (the logical file named by the table's file id), in the byte
// order of the physical file that holds it:
//
//   offset  size                     content
//   0       4                        live count, u32: records that exist
//   4       4                        physical count, u32: record slots, the
//                                    highest RecID in use
//   8       >= ceil(physical / 8)    live bits: record r is bit (r-1) mod 8
//                                    (LSB first) of byte 8 + (r-1) div 8;
//                                    1 = the record exists
//
// The two counts are swapped for a file of the other byte order; the bit
// bytes never are. Bits above the physical count are 0, and a record above
// (file length - 8) * 8 is absent.
//
// Record lock file: the table's file id with kind -2, always in the
// database's index file; entry r (u32 at 4 * (r-1)) is the thread that holds
// record r, 0 = free. It exists only while the table is open and a record
// has been locked; one left by a run that ended without closing the table
// is made again (every record free) at the first lock.
#pragma once

#include <cstdint>
#include <vector>

#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ReadSpan.h"

class KRN_BaseField;
class KRN_BitSet;
class KRN_DataBase;
class KRN_DataBaseFile;
class KRN_SM;
class KRN_ULongFile;

// The 8-byte header at the start of a table's record file, as a value: the
// live pair is kept in the shared record file object (its two counts), and
// this is its byte form.
struct KRN_TableHeader {
    static constexpr uint32_t kSize = 8;
    static constexpr uint32_t kLiveCountOffset = 0;
    static constexpr uint32_t kPhysicalCountOffset = 4;

    uint32_t mLiveCount = 0;      // records that exist
    uint32_t mPhysicalCount = 0;  // record slots: the highest RecID in use

    // From / into the 8 bytes of the file; swap: the file's byte order is
    // not the machine's.
    void Load(const uint8_t* bytes, bool swap);
    void Store(uint8_t* bytes, bool swap) const;
    // Whether the counts keep live <= physical.
    bool IsConsistent() const { return mLiveCount <= mPhysicalCount; }
    // IsConsistent, and the counts fit the live bits stored after the
    // header: no record beyond the bytes (one byte of slack: a new record's
    // header goes out before its bit), and none set above the physical count
    // (lastSetBit, 0 for none).
    bool FitsBits(uint64_t bitBytes, uint32_t lastSetBit) const {
        return IsConsistent() && uint64_t(mPhysicalCount) <= (bitBytes + 1) * 8 &&
               lastSetBit <= mPhysicalCount;
    }
};

class KRN_Table : public KRN_RecordOwner {
public:
    // Acquires the record file of fileId from the database; opens nothing.
    // fileId: table number in the low 32 bits, the kind (kKindRecordFile,
    // kKindDescriptionRecordFile or kKindTempRecordFile) in bits 32-47.
    // A closed database (or none) hands out no record file: the table then
    // has none and every operation on it raises 307.
    KRN_Table(KRN_DataBase* dataBase, KRN_EmbededFileID fileId);
    // A table on a record file acquired from the database beforehand: the
    // table takes over that use and releases it when it is destroyed.
    KRN_Table(KRN_DataBase* dataBase, KRN_DataBaseFile* recordFile);
    KRN_Table(const KRN_Table&) = delete;
    KRN_Table& operator=(const KRN_Table&) = delete;

    // A table operation on one field, for ForEachField.
    using FieldOperation = void (KRN_Table::*)(KRN_BaseField* field);

    // --- virtual operations, in slot order --------------------------------
    // Closes, deletes every field still listed, releases the record file.
    virtual ~KRN_Table();
    // Once per object: AddSystemFields, then OpenFiles.
    virtual void Open();
    virtual void AddSystemFields();
    // Create when the record file does not exist, then LoadFiles.
    virtual void OpenFiles();
    virtual void Create();
    virtual void DeleteFiles();
    // Opens the existing files and reads the header.
    virtual void LoadFiles();
    // Closes the files; deletes the lock file.
    virtual void Close();
    virtual void Reopen();
    // The fields' files, then the record file. A failure is raised and
    // leaves the table refusing AddRecord, UpdateRecord, DeleteRecord and
    // Truncate with kErrCantBeUpdated (605) until a flush succeeds.
    virtual void Flush();
    // Adds a record from the fields' buffers and returns its RecID.
    virtual uint32_t AddRecord(bool check);
    // Update: the changed values of the current record are written; a
    // stored field set to the value it had is not, and a calculated field
    // counts as changed when its method reads a field that changed.
    // Both report whether the record was changed: false, raising nothing,
    // without a current record, for one already deleted (through another
    // table object) and for a refusal (check or no force: a record locked
    // by another thread or stored in a read-only file).
    virtual bool UpdateRecord(bool check);
    virtual bool DeleteRecord(bool force);
    virtual void Truncate();
    virtual bool FirstRecord();
    virtual bool LastRecord();
    virtual bool NextRecord(bool tolerant);
    virtual bool PrevRecord();
    virtual bool GoToRecord(uint32_t recID);
    // The 1-based position the field gets; a null field fails with 308.
    uint16_t AddField(KRN_BaseField* field) override;
    virtual void RemoveField(KRN_BaseField* field);
    virtual void CheckUniqueAll();
    virtual void CheckUniqueForAdd(KRN_BaseField* field);
    virtual void CheckUniqueForUpdate(KRN_BaseField* field);

    // --- other operations ----------------------------------------------------
    bool CanChangeRecord(uint32_t recID);
    // Every field blanks its buffer.
    void SetBlank();
    // New sets owned by the caller: the existing records (8 bits for every
    // stored bit byte), and an empty set sized for the physical count.
    KRN_BitSet* GetRecords() final;
    KRN_BitSet* MakeEmptySet() const final;
    bool LockRecord(uint32_t recID);
    void UnlockRecord(uint32_t recID);
    // 0 for a free record and for every record without a lock file.
    uint32_t GetRecordLocker(uint32_t recID);
    void TrimTail();
    // Calls op with each field from position first to the last (the count
    // is read once).
    void ForEachField(FieldOperation op, uint16_t first);
    // The position AddField would give the field.
    uint16_t FieldPositionFor(const KRN_BaseField* field) const;
    // A new sort map of the field, owned by the caller (the field keeps it):
    // entry r holds record r's rank in the field's key order, NULL records
    // of a Nullable field rank 1 and the keys count on from 2; entry 0 is 0
    // when the last rank equals the live count (no two records share a
    // key), else 1. Null for a table without record slots and for a field
    // that gets no index. A failure leaves no map file and drops the
    // field's index (the next use builds it again).
    // REQUIRES: field is one of this table's and Indexed.
    KRN_SM* MakeSortMap(KRN_BaseField* field) final;

    // --- what callers read ----------------------------------------------------
    KRN_Table* AsTable() final { return this; }
    KRN_DataBase* GetDataBase() const final { return mDataBase; }
    KRN_DataBaseFile* GetRecordFile() const final { return mRecordFile; }
    KRN_EmbededFileID GetFileId() const final { return mFileId; }
    // The low 32 bits of the file id; negative for a temporary table.
    int32_t GetTableNumber() const final { return static_cast<int32_t>(mFileId.GetOwner()); }
    bool IsOpened() const final { return mOpened; }
    uint32_t GetRecID() const final { return mRecID; }
    uint16_t GetFieldCount() const final { return static_cast<uint16_t>(mFields.GetCount()); }
    // The field at a 1-based position; null outside 1..count.
    KRN_BaseField* GetField(uint16_t position) const final { return mFields.Get(position); }
    KRN_KeySource* GetKeySource(uint16_t position) const final;
    // The field's number, which names its files: its 1-based position in
    // the list after the leading fields of the stored table that this
    // object lacks (SetLeadingFieldsLacked); 0 when it is not listed.
    uint16_t FindField(const KRN_BaseField* field) const final;
    // 1-based position of the field in this object's list; 0 when it is
    // not listed.
    uint16_t GetFieldPosition(const KRN_BaseField* field) const;
    // A second object over a stored table whose fields it lists without the
    // first count of them (a chain copy has no RecID): its fields take the
    // numbers, and so the files, that the table's own object gives them.
    // REQUIRES: no field listed yet.
    void SetLeadingFieldsLacked(uint16_t count);
    uint16_t GetLeadingFieldsLacked() const { return mLeadingFieldsLacked; }
    // The counts of the shared record file (0 without one).
    KRN_TableHeader GetHeader() const;
    uint32_t GetLiveCount() const final;
    uint32_t GetPhysicalCount() const final;
    // Whether record r exists: its live bit is set (false for 0 and for every
    // record above the stored bits).
    bool IsLive(uint32_t recID) final;
    // After an unclean close, once the fields are open: records the counts
    // make live beyond what every field's files hold (a record file block
    // that reached the disk before the values it makes live) are cut off,
    // every field cut to the same count, the counts taken from the bits. A
    // field that cannot be read (waiting for its key) neither bounds nor is
    // cut. A read-only set repairs nothing and raises kErrTableIsCorrupted
    // (361) instead.
    void CutToHeldValues();
    // Whether the database's files are still in an older format: a
    // conversion is under way and the fields' held counts are not read.
    bool ConversionPending() const;

protected:
    // Raises kErrCantBeUpdated (605), naming the failed flush, while the
    // last flush of the table's files failed.
    void RefuseAfterFailedFlush();
    // Raises xKRN_WrongEncryptionKey (326) while a field waits for a key of
    // its own (or its table's) that was stored but not given.
    void RefuseAwaitedKeys() const;
    // Counts that contradict the live bits after an unclean close of a
    // writable set are taken from the bits again (true); otherwise false.
    bool RecountAfterStop();
    // The record file, or 307 when the table has none.
    KRN_DataBaseFile* RecordFile() const;
    // Writes the in-memory counts at offset 0 of the record file.
    void WriteHeader();
    // Every field loads the record (a calculated field only takes the RecID);
    // tolerant: a field that cannot be read is blanked instead.
    void LoadRecord(uint32_t recID, bool tolerant);
    // The next / previous existing record after / before r; 0 when none.
    uint32_t NextLive(uint32_t r);
    uint32_t PrevLive(uint32_t r);
    // Whether the physical file that holds the record file is read-only.
    bool IsReadOnly() const;

    // The steps of an update that every table takes, keys or none.
    // A stored field whose changed flag is set holds the record's stored
    // value as its old value from here on; set to the value it already
    // had, it lets the old value go and is no longer changed. Whether the
    // value changed.
    // REQUIRES: field has storage and no old value held.
    static bool SettleStoredChange(KRN_BaseField* field);
    // Every field whose changed flag is set writes its value to the current
    // record.
    void WriteChangedFields();
    // Every listed field's old value released, whatever way the update
    // ends (the fields are added to the list as the update meets them).
    class OldValuesRelease {
    public:
        explicit OldValuesRelease(const std::vector<KRN_BaseField*>& fields) : mFields(fields) {}
        ~OldValuesRelease();
        OldValuesRelease(const OldValuesRelease&) = delete;
        OldValuesRelease& operator=(const OldValuesRelease&) = delete;

    private:
        const std::vector<KRN_BaseField*>& mFields;
    };

    bool mOpened = false;
    KRN_DataBase* mDataBase = nullptr;        // not owned
    KRN_DataBaseFile* mRecordFile = nullptr;  // one use of the shared object
    // The use was acquired from the database's record-file list, which
    // takes it back (and may already have deleted the file at its close).
    bool mUseFromDataBase = false;
    uint32_t mRecID = 0;
    // Not owning, but the table's destructor deletes every field still in it.
    KRN_Array<KRN_BaseField*> mFields;

private:
    void ReleaseRecordFile();
    KRN_ULongFile* MakeLockFile();

    KRN_EmbededFileID mFileId;
    uint16_t mLeadingFieldsLacked = 0;
    bool mRecordFileOpen = false;  // this object holds one open of the record file
    // The record file's block the last live test read (KRN_ReadSpan.h).
    KRN_ReadSpan mLiveSpan;
};
