// ZKT_DataBase: the public object of one database. It owns the relational
// database (RDL_DataBase), which owns the files, the stored tables and
// fields and the links, and keeps beside it the public table objects, links
// and cursors that belong to it, the open nesting count and the host
// binding's back-links. Most operations forward to the relational database;
// its own decisions are the open nesting, what closing and destruction undo,
// and the binding of declared tables and fields by name.
//
// Relies on RDL_DataBase and its KRN_DataBase base for every stored effect.
// Includes the table object's header: its array's destructor needs the
// complete class.
// The link and cursor classes are reached only through the few free
// functions below, which those classes implement, so this header needs
// neither.
//
// Must never:
//  (1) leave ZKT_CurrentDataBase naming a dead database: the destructor
//      clears it when it names the dying object;
//  (2) outlive its cursors' engine side: every public cursor still alive is
//      deleted at the last Close and in the destructor, whatever the
//      nesting (each array slot is cleared before its item is deleted);
//  (3) drop a flush or close error silently: Close unbinds every object,
//      finishes the close and then raises the first error; destruction and
//      ZKT_ShutDown log it to the debug log and go on, never throwing.
//
// Single thread: the host calls every operation on its own thread.
#pragma once

#include <cstdint>
#include <vector>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"

class KRN_EncryptionKey;
class RDL_BaseObject;
class RDL_DataBase;
class ZKT_Cursor;
class ZKT_DataBase;
class ZKT_Field;
class ZKT_IParameter;
class ZKT_Link;
struct KRN_DateTimeFormat;
struct ZKT_FieldInfo;

// Called with the database when it dies (null for databases, which the host
// binding gives none).
using ZKT_DataBaseReleaseCallback = void (*)(ZKT_DataBase* dataBase);

// Array room at construction.
inline constexpr uint32_t kZKT_BaseObjectListCapacity = 10;
inline constexpr uint32_t kZKT_LinkListCapacity = 10;
inline constexpr uint32_t kZKT_CursorListCapacity = 20;

// --- implemented with the link and cursor classes -----------------------------
// Deletes the whole object-pointer field whose link part link is (it leaves
// every array it is listed in as it dies).
void ZKT_DeleteLink(ZKT_Link* link);
// The link forgets its engine link (the engine's link object goes with the
// closed database).
void ZKT_UnbindLink(ZKT_Link* link);
// After Create made every declared table: a pointer field with a target
// whose stored field has none yet gets the target's stored table (saved).
void ZKT_CompleteLinkTarget(ZKT_Link* link);
// table's object is dying: the cursor's columns stop naming it as their
// owner (a column is in no table object's array, so nothing else would).
void ZKT_CursorForgetTable(ZKT_Cursor* cursor, const ZKT_BaseObject* table);
// Deletes a public cursor (it leaves its database's cursor array and clears
// its host's reference).
void ZKT_DeleteCursor(ZKT_Cursor* cursor);

class ZKT_DataBase {
public:
    // Closed (nesting 0), with an engine database without files; becomes
    // ZKT_CurrentDataBase and joins ZKT_OpenDataBases when that exists.
    ZKT_DataBase();
    ZKT_DataBase(const ZKT_DataBase&) = delete;
    ZKT_DataBase& operator=(const ZKT_DataBase&) = delete;

    // --- virtual operations, in slot order ----------------------------------
    /* 0 */ virtual ~ZKT_DataBase();
    // New files at path, the stored structure of every declared table, then
    // nesting 1.
    /* 1 */ virtual void Create(const char* path, uint32_t segmentSize, uint8_t storageMode,
                                uint8_t byteOrder);
    // Opens the files (key may hold none), adds 1 to the nesting, binds the
    // declared objects and wraps the others. A failure leaves every object
    // unbound and the nesting as it was (the files closed when it was 0).
    /* 2 */ virtual void Open(const char* path, const KRN_SmartPtr<KRN_EncryptionKey>& key);
    /* 3 */ virtual bool IsOpen();
    // Nothing at nesting 0; else one less, and at 0 the cursors deleted,
    // every object unbound and the files closed: the first flush or close
    // error is raised after all of that is done.
    /* 4 */ virtual void Close();
    /* 5 */ virtual uint32_t GetSchemaVersion();
    /* 6 */ virtual void SetSchemaVersion(uint16_t version);
    /* 7 */ virtual uint8_t GetStorageMode();
    /* 8 */ virtual uint32_t GetSegmentSize();
    /* 9 */ virtual bool ChangeEncryptionKey(const char* oldKey, const char* newKey);
    /* 10 */ virtual bool IsReadOnly();
    // The engine's user tables (its own leading ones not counted).
    /* 11 */ virtual uint32_t GetBaseObjectCount();
    /* 12 */ virtual void Flush();
    // A new stored table of that name, wrapped; null on a read-only
    // database.
    /* 13 */ virtual ZKT_BaseObject* CreateBaseObject(const char* name);
    // Drops the stored table and deletes the table object; nothing for null
    // or on a read-only database.
    /* 14 */ virtual void DeleteBaseObject(ZKT_BaseObject* table);
    /* 15 */ virtual void Dump(const char* path, uint8_t type);
    /* 16 */ virtual void LoadDump(const char* dumpPath, const char* newPath, uint8_t type);
    /* 17 */ virtual void SetTimeOut(int32_t value);
    // The engine's record itself, to read and change in place; null without
    // an engine database.
    /* 18 */ virtual KRN_DateTimeFormat* GetDateFormatRecord();
    /* 19 */ virtual uint8_t GetDateFormat();
    /* 20 */ virtual char GetDateSeparator();
    /* 21 */ virtual char GetTimeSeparator();
    /* 22 */ virtual void SetDateFormat(uint8_t order);
    /* 23 */ virtual void SetDateSeparator(char separator);
    /* 24 */ virtual void SetTimeSeparator(char separator);
    // An open cursor owned by the caller; a cursor that does not open is
    // deleted and its status raised.
    /* 25 */ virtual ZKT_Cursor* SqlSelect(const char* text);
    // One statement other than SELECT; count (may be null) takes the
    // affected records of INSERT, UPDATE and DELETE; parameters may be null.
    /* 26 */ virtual void SqlExecute(const char* text, int32_t* count,
                                     KRN_Array<ZKT_IParameter*>* parameters);
    // A new unbound table object of that name in this database.
    /* 27 */ virtual ZKT_BaseObject* NewBaseObject(const char* name);

    // --- non-virtual operations -------------------------------------------------
    bool IsEncrypted();
    void SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key);
    void ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                          const KRN_SmartPtr<KRN_EncryptionKey>& newKey);
    void SetStructureEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key);
    void ChangeStructureEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                   const KRN_SmartPtr<KRN_EncryptionKey>& newKey);
    // The first table object of that name (case ignored); null when none.
    ZKT_BaseObject* BaseObjectByName(const char* name) const;
    // The first table object bound to table; null when none.
    ZKT_BaseObject* FindBaseObject(const RDL_BaseObject* table) const;

    // --- binding declared objects (api/ZKT_DataBaseBinding.cpp) ----------------
    // Binds every declared table object and field by name (524, 525), then
    // wraps the stored tables and fields no object stands for.
    void BindBaseObjects();
    // The stored table of a declared object and its stored fields (501 when
    // the database already has a table of that name).
    void CreateEngineBaseObject(ZKT_BaseObject* table);
    // A new table object bound to table, holding only its RecID field.
    ZKT_BaseObject* WrapEngineBaseObject(RDL_BaseObject* table);

    // --- statement executors --------------------------------------------------
    // Each receives the whole statement text (api/ZKT_SqlData.cpp,
    // ZKT_SqlDefine.cpp, ZKT_SqlMaintain.cpp, ZKT_SqlDiagnose.cpp).
    void ExecInsert(const char* text, int32_t* count, KRN_Array<ZKT_IParameter*>* parameters);
    // position: at VALUES, or at SELECT; columns: the names as written.
    void ExecInsertValues(const char* position, int32_t* count, const char* tableName,
                          const KRN_Array<KRN_String*>& columns,
                          KRN_Array<ZKT_IParameter*>* parameters);
    // parameters: substituted into the SELECT as quoted literals.
    void ExecInsertSelect(const char* position, int32_t* count, const char* tableName,
                          const KRN_Array<KRN_String*>& columns,
                          KRN_Array<ZKT_IParameter*>* parameters);
    void ExecUpdate(const char* text, int32_t* count, KRN_Array<ZKT_IParameter*>* parameters);
    // parameters: substituted into the condition as quoted literals.
    void ExecDelete(const char* text, int32_t* count,
                    KRN_Array<ZKT_IParameter*>* parameters = nullptr);
    void ExecCreate(const char* text);
    void ExecAlter(const char* text);
    void ExecDrop(const char* text);
    void ExecConvert(const char* text);
    void ExecReindex(const char* text);
    void ExecCompact(const char* text);
    void ExecDefragment(const char* text);
    void ExecDiagnose(const char* text);
    // Makes the column a definition describes in table (a table object of
    // this database) and sets its flags; 346 when the name is taken.
    void ZKT_CreateFieldFromInfo(ZKT_BaseObject* table, const ZKT_FieldInfo& info);

    // --- state ------------------------------------------------------------------
    const char* GetName() const { return mName.CStr(); }
    // Never null between construction and destruction.
    RDL_DataBase* GetEngineDataBase() const { return mEngine; }
    uint16_t GetNesting() const { return mNesting; }
    // Declared table objects first, then the wrapped ones; not owning.
    KRN_Array<ZKT_BaseObject*>& GetBaseObjects() { return mBaseObjects; }
    const KRN_Array<ZKT_BaseObject*>& GetBaseObjects() const { return mBaseObjects; }
    // The link and cursor classes are only named here, so these lists are
    // vectors (KRN_Array's delete needs the complete class); not owning.
    std::vector<ZKT_Link*>& GetLinks() { return mLinks; }
    std::vector<ZKT_Cursor*>& GetCursors() { return mCursors; }

    // --- host link (the host binding) ----------------------------------------
    // dataWord: the host object's word that holds this object; the
    // destructor sets it to null before it calls release.
    void SetHostLink(void** dataWord, void* hostObject, ZKT_DataBaseReleaseCallback release);
    // The host object died first: nothing is written back into it.
    void ForgetHostObject();
    void* GetHostObject() const { return mHost.GetHostObject(); }

private:
    // Every public cursor deleted (each taken out of the array first).
    void DeleteCursors();
    // Every table object, field and link forgets its engine object.
    void UnbindAll();
    // Both, before the engine releases its tables, fields, links and
    // cursors.
    void ReleaseEngineObjects();

    KRN_String mName;
    RDL_DataBase* mEngine = nullptr;  // owned
    KRN_Array<ZKT_BaseObject*> mBaseObjects{kZKT_BaseObjectListCapacity, false};
    std::vector<ZKT_Link*> mLinks;
    std::vector<ZKT_Cursor*> mCursors;
    ZKT_HostLink<ZKT_DataBase> mHost;
    uint16_t mNesting = 0;
};
