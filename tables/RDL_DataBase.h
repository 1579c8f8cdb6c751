// RDL_DataBase: the database of the relational layer: the kernel's file set
// plus the lists of its tables, temporary tables, links and cursors, the
// numbering of new tables and the operations over every table.
//
// Relies on KRN_DataBase for the files, the ciphers and the date settings,
// and on the structure store (KRN_StructureStore) for the Database item's
// properties. The lists own nothing: the database deletes its cursors, links
// and stored tables (system tables included) whenever it releases its files
// (ClearDataBaseFiles: every close and the destruction); temporary tables
// belong to the cursors that made them.
//
// Must never:
//  (1) hand out a table number twice or one of the two system tables'
//      numbers: numbering runs under one lock shared by every database, and
//      stops with kErrWrongBaseNumber (520) below the system numbers;
//  (2) keep two stored tables of one name: a new or renamed stored table
//      whose name another table or a system table has (compared without
//      regard to case) is refused with kErrBaseObject (501);
//  (3) write on a read-only database: Flush stays silent there, and the
//      record and structure operations without a result raise
//      kErrCantBeUpdated (605).
//
// The table list holds the two tables of the structure store first
// (kSystemTableCount of them: "sysItemDescription", then "sysItem"), then
// the user tables in the order in which they were loaded or created.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_DataBase.h"

class KRN_FileStream;
class RDL_BaseObject;
class RDL_Cursor;
class RDL_Link;

// The kinds of dump a database writes or reads.
using RDL_DumpType = uint8_t;
inline constexpr RDL_DumpType kRDL_DumpSQL = 1;
inline constexpr RDL_DumpType kRDL_DumpXML = 2;

// The numbers and names of the structure store's two tables.
inline constexpr int32_t kSysItemDescriptionNumber = 2147483647;
inline constexpr int32_t kSysItemNumber = 2147483646;
inline constexpr const char* kSysItemDescriptionName = "sysItemDescription";
inline constexpr const char* kSysItemName = "sysItem";
// The highest number a user table can get: the ones above are the system
// tables'.
inline constexpr int32_t kLastUserTableNumber = kSysItemNumber - 1;

// The new references of a BLOB field whose old store is gone, waiting to
// replace its reference column (owner and sub-number the column's, on the
// column's host). A kind no open removes: from the deletion of the old
// store on they are the only copy.
inline constexpr int16_t kKindConvertedBLOBRefs = 15;

// List room at construction.
inline constexpr uint32_t kRDL_ListCapacity = 10;
inline constexpr uint32_t kRDL_CursorListCapacity = 20;
// The time-out property's initial value: all 32 bits set.
inline constexpr uint32_t kRDL_NoTimeOut = 0xFFFFFFFFu;

class RDL_DataBase;

// Raises 307 naming an operation of the relational layer that a later
// piece of work brings.
[[noreturn]] void RDL_RaiseNotBuilt(const char* operation);

// The database that new tables and links join when they are made without
// one (process-wide, unlocked). Set by the constructor, cleared by the
// destructor whichever database it names.
extern RDL_DataBase* RDL_CurrentDataBase;

// Deletes one cursor. The cursor layer installs it (RDL_DataBase::
// SetCursorDeleter) before its first cursor joins a database; a database
// holding cursors without one raises 307 when it releases them.
using RDL_CursorDeleter = void (*)(RDL_Cursor* cursor);

class RDL_DataBase : public KRN_DataBase {
public:
    RDL_DataBase();

    // --- virtual operations, in slot order (those of KRN_DataBase first) ---
    /* 0 */ ~RDL_DataBase() override;
    // Deletes every cursor, link and stored table (each list slot emptied
    // before its object goes), forgets the store, releases the ciphers,
    // then the kernel's record files. Temporary tables are not touched.
    /* 8 */ void ClearDataBaseFiles() override;
    // The stored structure (tables/RDL_StructureIO.cpp). The old stream:
    // the tables without a parent, each with its children nested, then the
    // links; system tables are never written into it.
    /* 15 */ void WriteStructureStream(KRN_FileStream* stream) override;
    /* 16 */ void ReadStructureStream(KRN_FileStream* stream) override;
    // The Database item's properties (the key test among them), then every
    // table, parents before their children, then the links. A damaged
    // structure is refused with kErrCantReadDomain (321) before any table
    // is loaded; a last table number below the loaded ones is raised.
    /* 19 */ void LoadStructureItems() override;
    // The Database item's properties, every user table, the links; then
    // the files flushed.
    /* 20 */ void SaveStructureItems() override;
    /* 24 */ void ChangeEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                   KRN_SmartPtr<KRN_EncryptionKey>& newKey) override;
    /* 27 */ bool ConvertFromVersion1(bool readOnly) override;
    /* 28 */ bool ConvertFromVersion18(bool readOnly) override;
    /* 29 */ bool ConvertFromVersion289(bool readOnly) override;
    /* 30 */ bool ConvertFromVersion292(bool readOnly) override;
    /* 31 */ bool ConvertFromVersion384(bool readOnly) override;
    /* 32 */ bool ConvertFromVersion390(bool readOnly) override;
    /* 33 */ bool ConvertFromVersion393(bool readOnly) override;
    /* 34 */ void CreateStructureStore(bool fill) override;
    // Every table's RebuildIndexes, system tables included, in list order.
    /* 35 */ void Reindex() override;
    // OptimizeIndexes, then the file set's Optimize.
    /* 36 */ void Defragment() override;
    /* 37 */ virtual void OptimizeIndexes();
    // Every table's report, even after one failed; true only when all
    // were true and the structure loaded named nothing it lacks. The
    // dangling names come first, one line each, before the first table.
    /* 38 */ virtual bool Diagnose(KRN_String& report, bool verbose);
    // Type 1 SQL text, 2 XML; any other type does nothing.
    /* 39 */ virtual void Dump(const char* path, RDL_DumpType type);
    // Type 2 XML; any other type does nothing.
    /* 40 */ virtual void LoadDump(const char* dumpPath, const char* newPath, RDL_DumpType type);

    // --- conversion of older formats (tables/RDL_DataBaseConversion.cpp) ---
    // Every BLOB field of every user table: its values from the old store
    // into a new one, its references replaced in one switch.
    void ConvertBLOBFields();
    // The table's VarChar fields (a table with records) convert their
    // pages; its BLOB fields repair their deleted chains.
    void ConvertTableStores(RDL_BaseObject* table);
    void ConvertUserTableStores();
    // Whether a VarChar field of a user table still has older pages.
    bool HasPendingOldPages() const;
    // The current version, once no field of a 393 database is left to
    // convert.
    void OldPagesConverted() override;

    // --- lookups ---------------------------------------------------------------
    // The first table of the list (system tables included) whose name equals
    // name without regard to case; null when none (or name is null).
    RDL_BaseObject* GetBaseObject(const char* name) const;
    RDL_BaseObject* GetBaseObjectByID(int32_t number) const;
    RDL_BaseObject* GetTempBaseObjectByID(int32_t number) const;

    // --- numbering ---------------------------------------------------------------
    // The last table number + 1, stored at once as BaseObjectLastID; 520
    // once the user numbers are used up.
    int32_t NewBaseObjectID();
    // The first of -1, -2, -3, ... that no temporary table carries.
    int32_t NewTempBaseObjectID() const;
    // Raises the last table number to the largest user-table number (never
    // lowers it), stores it and flushes the store.
    void UpdateBaseObjectLastID();
    int32_t GetLastTableNumber() const { return mLastTableNumber; }
    // For the structure loader: the stored BaseObjectLastID.
    void SetLastTableNumber(int32_t number) { mLastTableNumber = number; }
    uint32_t GetLastFieldNumber() const { return mLastFieldNumber; }
    void SetLastFieldNumber(uint32_t number) { mLastFieldNumber = number; }
    uint32_t GetTimeOut() const { return mTimeOut; }
    void SetTimeOut(uint32_t timeOut) { mTimeOut = timeOut; }

    // A new user table without parent, saved and opened; null on a
    // read-only database. 501 for a name in use.
    RDL_BaseObject* CreateBaseObject(const char* name);
    // 501 when a stored table other than except (null: none) or a system
    // table already has name, and for an empty name, one with a control
    // character or one longer than kKRN_MaxTableNameLength (127) bytes.
    void CheckNewTableName(const char* name, const RDL_BaseObject* except) const;

    // --- the lists ---------------------------------------------------------------
    // Stored tables: the system tables first (GetSystemTableCount), then the
    // user tables. Entries are read 1-based.
    const KRN_Array<RDL_BaseObject*>& GetTables() const { return mTables; }
    const KRN_Array<RDL_BaseObject*>& GetTempTables() const { return mTempTables; }
    // Links and cursors live in classes this layer only names, so their
    // lists are vectors of pointers (an array that may delete its items
    // needs the complete class).
    const std::vector<RDL_Link*>& GetLinks() const { return mLinks; }
    const std::vector<RDL_Cursor*>& GetCursors() const { return mCursors; }
    uint16_t GetSystemTableCount() const { return mSystemTableCount; }
    uint32_t GetUserTableCount() const;
    // The n-th user table (1-based); null outside 1..count.
    RDL_BaseObject* GetUserTable(uint32_t n) const;

    // Membership, kept by the members' own constructors and destructors.
    // A table joins the table list for a number of 0 or more, else the
    // temporary list; leaving a list it is not in does nothing.
    void JoinTables(RDL_BaseObject* table);
    void LeaveTables(RDL_BaseObject* table);
    // A table's name changed from oldName (its own Init and SetName).
    void TableRenamed(RDL_BaseObject* table, const char* oldName);
    // A registered link joins at its construction and leaves at its
    // destruction; the database deletes the links left when it releases
    // its files.
    void JoinLinks(RDL_Link* link);
    void LeaveLinks(RDL_Link* link);
    void JoinCursors(RDL_Cursor* cursor);
    void LeaveCursors(RDL_Cursor* cursor);
    static void SetCursorDeleter(RDL_CursorDeleter deleter);

    // The store's pending changes written; nothing without a store or on a
    // read-only database.
    void FlushStructureStore();

    // --- what the loaded structure lacks -------------------------------------------
    // A line for Diagnose: a name in the structure (a parent, a target, a
    // branch) that names no table, or files that no table of it owns.
    void AddDanglingName(std::string line) { mDanglingNames.push_back(std::move(line)); }
    const std::vector<std::string>& GetDanglingNames() const { return mDanglingNames; }

private:
    // The conversion of a database whose structure is the old stream.
    bool ConvertStreamFormat(uint16_t version, bool readOnly);
    // Before the system tables are made over a writable database whose
    // structure is the old stream: every file of theirs (left by a
    // conversion that stopped) is removed, so a stop between a table's
    // field files and its record file does not refuse the next open.
    void RemoveUnfinishedStructureStore();
    bool HasOldBLOBValues();
    void DropStringIndexes();

    KRN_Array<RDL_BaseObject*> mTables;
    // GetBaseObject's index over mTables: each name in ASCII capitals (the
    // folding of KRN_CompareNoCase) to the first table of the list with
    // it; tables without a name are left to the walk. Made at the first
    // look-up after it was forgotten, kept through the joins of a load (a
    // load asks for every new table's name and its parent's).
    using TableNames = std::unordered_map<std::string, RDL_BaseObject*>;
    static std::string NameKey(const char* name);
    mutable TableNames mTableNames;
    mutable bool mTableNamesValid = false;
    KRN_Array<RDL_BaseObject*> mTempTables;
    std::vector<RDL_Link*> mLinks;
    std::vector<RDL_Cursor*> mCursors;
    uint32_t mTimeOut = kRDL_NoTimeOut;
    int32_t mLastTableNumber = 0;
    uint32_t mLastFieldNumber = 0;
    std::vector<std::string> mDanglingNames;
};
