// KRN_DataBase: the file set of one database: the description file and, by
// storage mode, its own data, index and BLOB files, the record files the
// tables acquire, the ciphers of the data and of the structure, the date
// settings and the temporary index file that takes the writes meant for a
// read-only index file.
//
// Relies on KRN_DataFile for every physical file, on the structure store
// (KRN_StructureStore, made by the database layer) for the structure's items,
// and on the database layer's overrides for loading, saving and converting
// the structure. Physical data files keep a pointer to the set that owns them
// and ask it for the writable index file (GetIndexFile with writing asked).
//
// Must never: open (and so repair or convert) a keyed file before the key
// has been checked against the headers on disk; write a header over a BLOB
// file it has not opened; delete anything but a regular file at a database
// path, or make a missing file through a dangling symbolic link; create a
// temporary file by name in a shared folder (it lives in a private folder of
// its own); free a record file twice; log or keep key material.
//
// A database layer that overrides ClearDataBaseFiles must Close in its own
// destructor: the kernel's destructor closes too, but by then only the
// kernel's ClearDataBaseFiles is called.
//
// Storage modes (the description file's mStorageMode). "desc" and "data"
// mean the role is played by that file; "own" a file of its own with the
// role's extension:
//
// | mode | data | index | BLOB | description file's segment size at creation |
// |------|------|-------|------|---------------------------------------------|
// | 1    | desc | desc  | desc | the requested size                          |
// | 2    | own  | data  | data | 4096                                        |
// | 3    | own  | own   | data | 4096                                        |
// | 4    | own  | own   | own  | 4096                                        |
// | 5    | desc | own   | desc | the requested size                          |
// | 6    | desc | own   | own  | the requested size                          |
// | 7    | desc | desc  | own  | the requested size                          |
// | 8    | own  | data  | own  | 4096                                        |
//
// The structure always lives in the description file. An own BLOB file is
// made on first use (GetBLOBFile): little-endian with 32768-byte segments and
// the description file's key check value.
// An own data or index file missing at open is made with 32768-byte
// segments in the description file's byte order; a missing data file refuses
// the open instead (the records would be lost silently). A mode-6 index file
// is always created little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_DateTimeFormat.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_String.h"

class KRN_DataFile;
class KRN_DataBaseFile;
class KRN_FileStream;
class KRN_StructureStore;

// The storage mode byte of a database.
using KRN_StorageMode = uint8_t;
inline constexpr KRN_StorageMode kFirstStorageMode = 1;
inline constexpr KRN_StorageMode kLastStorageMode = 8;
// What creation makes of a mode outside 1..8.
inline constexpr KRN_StorageMode kDefaultStorageMode = 4;
// The description file's segments when it holds the structure only.
inline constexpr uint32_t kStructureOnlySegmentSize = 4096;
// Segments of files the set makes by itself (missing data and index files,
// the BLOB file, the temporary index file).
inline constexpr uint32_t kMadeFileSegmentSize = 32768;
// The byte-order byte of a little-endian file.
inline constexpr uint8_t kDefaultByteOrder = 0;
// Record-file list room at construction; system tables at construction.
inline constexpr uint32_t kDataBaseFilesCapacity = 10;
inline constexpr uint16_t kSystemTableCount = 2;
// The old structure stream's id: owner 1, kind 2, field 0.
inline constexpr uint32_t kStructureStreamOwner = 1;

// Format versions: the current one and the older ones a conversion reads.
// Other versions up to the current one are refused with 321.
inline constexpr uint16_t kFormatVersion1 = 1;
inline constexpr uint16_t kFormatVersion18 = 18;
inline constexpr uint16_t kFormatVersion289 = 289;
inline constexpr uint16_t kFormatVersion292 = 292;
inline constexpr uint16_t kFormatVersion384 = 384;
inline constexpr uint16_t kFormatVersion390 = 390;
inline constexpr uint16_t kFormatVersion393 = 393;
// Up to this version the structure is a stream, above it system items.
inline constexpr uint16_t kLastStreamFormatVersion = 390;

// The format of the structure being read (process-wide, unlocked): 400
// while a current database is read, an old version while its conversion
// reads it. Only KRN_DataBase::FormatVersionReading sets it.
uint32_t KRN_CurrentFormatVersion();

// --- extension settings -------------------------------------------------------
// Process-wide, read afresh by every create and open.
enum class KRN_FileRole : uint8_t { Description = 0, Data = 1, Index = 2, BLOB = 3 };
inline constexpr uint32_t kFileRoleCount = 4;
// A setting's buffer: the dot, at most 30 characters, the terminator.
inline constexpr uint32_t kExtensionBufferSize = 32;
inline constexpr uint32_t kMaxExtensionText = kExtensionBufferSize - 2;

// Sets the text after the dot of a role's extension. Refused (false, the
// setting unchanged) for null, more than 30 characters, '/', "..", or a
// control character: the text becomes part of every database path, and
// creation deletes what lies at those paths.
bool KRN_SetExtension(KRN_FileRole role, const char* text);
// The setting with its dot (".zds", ".dat", ".ind", ".blb" by default).
const char* KRN_GetExtension(KRN_FileRole role);
void KRN_ResetExtensions();

// The four paths of a database. A path that ends in the description
// extension (compared in lower case against the setting as stored) loses
// it; then each role's extension is appended.
struct KRN_DataBasePaths {
    KRN_String mDescription;
    KRN_String mData;
    KRN_String mIndex;
    KRN_String mBLOB;
};
KRN_DataBasePaths KRN_BuildDataBasePaths(const char* path);

class KRN_DataBase {
public:
    // Makes version the format the stream readers see for its lifetime and
    // then restores the one before, also when the reading throws. The
    // database being opened holds one around the reading of its structure;
    // a conversion holds one of the old format around its reading.
    class FormatVersionReading {
    public:
        explicit FormatVersionReading(uint32_t version);
        ~FormatVersionReading();
        FormatVersionReading(const FormatVersionReading&) = delete;
        FormatVersionReading& operator=(const FormatVersionReading&) = delete;

    private:
        uint32_t mSaved;
    };

    KRN_DataBase();
    KRN_DataBase(const KRN_DataBase&) = delete;
    KRN_DataBase& operator=(const KRN_DataBase&) = delete;

    // --- virtual operations, in slot order ---------------------------------
    // Closes the set (errors dropped).
    virtual ~KRN_DataBase();
    // The description file's path; empty while closed.
    virtual KRN_String GetPath();
    // High 16 bits of the description file's version word; 0 while closed.
    virtual uint32_t GetSchemaVersion();
    // Writes the schema version with format 400 into every header; nothing
    // while closed.
    virtual void SetSchemaVersion(uint16_t schemaVersion);
    // A new database over whatever was at its paths (regular files only).
    virtual void Create(const char* path, uint32_t segmentSize, uint8_t storageMode,
                        uint8_t byteOrder);
    // key: the database key text or null. A failing open leaves the set
    // closed and passes the error on.
    virtual void Open(const char* path, const char* key);
    // Nothing when closed. Closes every file even when one fails; the first
    // error goes to the caller.
    virtual void Close();
    virtual void Reserved() {}
    // Deletes every listed record file.
    virtual void ClearDataBaseFiles();
    // System items above format 390, else the old structure stream.
    virtual void LoadStructure();
    // SaveStructureItems unless read-only.
    virtual void SaveStructure();
    virtual KRN_DataFile* GetDescriptionFile() { return mDescriptionFile; }
    virtual KRN_DataFile* GetDataFile() { return mDataFile; }
    // The BLOB role's file, made on disk and opened on first use; null while
    // closed.
    virtual KRN_DataFile* GetBLOBFile();
    // The index role's file; when writing is asked and that file is
    // read-only, the temporary index file that takes the writes.
    virtual KRN_DataFile* GetIndexFile(bool forWriting);
    virtual void WriteStructureStream(KRN_FileStream* stream) { (void)stream; }
    virtual void ReadStructureStream(KRN_FileStream* stream) { (void)stream; }
    virtual void Compact();
    virtual void Optimize();
    // Supplied by the database layer.
    virtual void LoadStructureItems() = 0;
    virtual void SaveStructureItems() = 0;
    virtual bool IsEncrypted();
    virtual bool IsStructureEncrypted();
    // A key of length 0 is dropped from the caller's reference.
    virtual void SetEncryption(KRN_SmartPtr<KRN_EncryptionKey>& key);
    virtual void ChangeEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                  KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
        (void)oldKey;
        (void)newKey;
    }
    virtual void SetStructureEncryption(KRN_SmartPtr<KRN_EncryptionKey>& key);
    // 328 when the structure is enciphered with another key than oldKey.
    virtual void ChangeStructureEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                           KRN_SmartPtr<KRN_EncryptionKey>& newKey);
    // Conversion hooks, one per old format: true when the structure was read.
    virtual bool ConvertFromVersion1(bool /*readOnly*/) { return true; }
    virtual bool ConvertFromVersion18(bool /*readOnly*/) { return true; }
    virtual bool ConvertFromVersion289(bool /*readOnly*/) { return true; }
    virtual bool ConvertFromVersion292(bool /*readOnly*/) { return true; }
    virtual bool ConvertFromVersion384(bool /*readOnly*/) { return true; }
    virtual bool ConvertFromVersion390(bool /*readOnly*/) { return true; }
    virtual bool ConvertFromVersion393(bool /*readOnly*/) { return true; }
    // Supplied by the database layer.
    virtual void CreateStructureStore(bool newDataBase) = 0;
    virtual void Reindex() = 0;
    virtual void Defragment() = 0;

    // --- other operations ----------------------------------------------------
    bool IsOpen() const;
    // key: text or null. Compares the key's check value with the headers of
    // the description, data and (when it exists on disk) BLOB files.
    bool CheckEncryptionKey(const char* key);
    // False and nothing written when the old key does not match.
    bool ChangeEncryptionKey(const char* oldKey, const char* newKey);
    // Format 400 (the schema version kept) into every header of the set.
    void WriteFormatVersion();
    // Both caches and every file of the set (record files after the
    // values); nothing when read-only. A failure is raised and leaves every
    // table refusing writes (605) until a flush succeeds.
    void Flush();
    // The description, data and BLOB files only.
    void FlushFiles();
    // Every open file of the set checks its chains (KRN_DataFile::
    // CheckChains); each finding is a line of report, naming the file.
    // True when every file is sound.
    bool CheckFileChains(KRN_String& report);
    // The open physical files of the set, each once.
    std::vector<KRN_DataFile*> GetOpenFiles() const;
    // Whether a file of the set was found left open (an unclean close) when
    // it was opened.
    bool WasLeftOpen() const;
    KRN_DataBaseFile* AcquireDataBaseFile(uint64_t id);
    // Drops one use; deletes the file when none is left. A file that is not
    // in the list (for instance one already deleted by Close) is ignored.
    void ReleaseDataBaseFile(KRN_DataBaseFile* file);
    bool ListsDataBaseFile(const KRN_DataBaseFile* file) const;
    uint32_t GetDataBaseFileCount() const { return mDataBaseFiles.GetCount(); }

    void SetDateFormat(uint8_t dateOrder);
    void SetDateSeparator(char separator);
    void SetTimeSeparator(char separator);
    void SetDateCentury1(int32_t century);
    void SetDateCentury2(int32_t century);
    // 0 switches the completion of two-digit years off.
    void SetDateBound(uint16_t bound);
    const KRN_DateTimeFormat& GetDateTimeFormat() const { return mDateTimeFormat; }
    KRN_DateTimeFormat& GetDateTimeFormat() { return mDateTimeFormat; }

    uint32_t GetStorageMode() const;
    uint32_t GetSegmentSize() const;
    bool IsReadOnly() const { return mReadOnly; }
    bool IsBLOBFileReady() const { return mBLOBFileReady; }
    // The temporary index file while there is one.
    KRN_DataFile* GetTempIndexFile() const { return mTempIndexFile; }
    KRN_StructureStore* GetStructureStore() const { return mStructureStore; }
    bool GetVerifyIndexes() const { return mVerifyIndexes; }
    bool IsConvertedFrom393() const { return mConvertedFrom393; }
    // A field converted its older pages after the open (it received its
    // key): the database layer stores the current version once no field is
    // left to convert.
    virtual void OldPagesConverted() {}
    uint32_t GetDataBaseItem() const { return mDataBaseItem; }
    const KRN_SmartPtr<KRN_Encryption>& GetDataEncryptor() const { return mDataEncryptor; }
    const KRN_SmartPtr<KRN_Encryption>& GetDataDecryptor() const { return mDataDecryptor; }
    const KRN_SmartPtr<KRN_Encryption>& GetStructureEncryptor() const {
        return mStructureEncryptor;
    }
    const KRN_SmartPtr<KRN_Encryption>& GetStructureDecryptor() const {
        return mStructureDecryptor;
    }

protected:
    // Binds the roles of a new database by mode and creates its files.
    void CreateFiles(const KRN_DataBasePaths& paths, uint32_t segmentSize, uint8_t byteOrder);
    void BindFiles(const KRN_DataBasePaths& paths, const char* key);
    void DetectReadOnly();
    void LoadByFormatVersion();
    // A data file object on path for an own role of a new database; what
    // lies at the path is deleted first (regular files only).
    KRN_DataFile* MakeFreshFile(const KRN_String& path);
    // Opens an own data or index file; a missing one is made again
    // (remakeWhenMissing) or refused with 2.
    void OpenOwnFile(KRN_DataFile* file, bool remakeWhenMissing);
    // The BLOB role's file when its header can be used: opened on demand
    // when it exists on disk, null while it does not.
    KRN_DataFile* ExistingBLOBFile();
    void DropTempIndexFile();
    // Flush's work: every open logical file, both caches, every file.
    void FlushOpenFiles();
    // After FlushOpenFiles: frees the BLOB chains waiting for it.
    void ReleaseDeferredChains();

    KRN_Array<KRN_DataBaseFile*> mDataBaseFiles;
    KRN_StructureStore* mStructureStore = nullptr;  // not owned
    uint16_t mSystemTableCount = kSystemTableCount;
    uint32_t mDataBaseItem = 0;
    KRN_DataFile* mDescriptionFile = nullptr;
    KRN_DataFile* mDataFile = nullptr;
    KRN_DataFile* mBLOBFile = nullptr;
    KRN_DataFile* mIndexFile = nullptr;
    KRN_DataFile* mTempIndexFile = nullptr;
    // The private folder that holds the temporary index file.
    std::string mTempIndexFolder;
    bool mBLOBFileReady = false;
    bool mReadOnly = false;
    KRN_DateTimeFormat mDateTimeFormat;
    KRN_FileStream* mStructureStream = nullptr;
    KRN_SmartPtr<KRN_Encryption> mDataEncryptor;
    KRN_SmartPtr<KRN_Encryption> mDataDecryptor;
    KRN_SmartPtr<KRN_Encryption> mStructureEncryptor;
    KRN_SmartPtr<KRN_Encryption> mStructureDecryptor;
    // While clear, opening a table neither builds nor checks its missing
    // indexes (a conversion reads the structure before the files are in
    // their current form).
    bool mVerifyIndexes = true;
    // Set while a database of format 393 is open and may still hold a
    // VarChar field with pages of the older layout (one whose key was not
    // given yet): that field converts them when it receives its key.
    bool mConvertedFrom393 = false;
};
