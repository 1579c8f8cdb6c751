// ZKT_BaseObject: the public object of one table. Declared by a host
// program (its fields are then added by the field constructors) or made to
// wrap a stored table no declared object stands for, it belongs to one
// ZKT_DataBase, keeps its public fields behind a RecID field of its own and
// is bound to its stored table (RDL_BaseObject) only while the database is
// open. Record work, record locks, selections, searches by example and
// sorts forward to the stored table and its kernel table; field creation
// and wrapping are in api/ZKT_BaseObjectFields.cpp.
//
// Relies on ZKT_CurrentDataBase at construction (308 without one) and on
// the stored table for every stored effect; while unbound, record
// operations answer 0, false or null and change nothing.
//
// Must never:
//  (1) leave ZKT_CurrentBaseObject naming a dead table object: the
//      destructor clears it when it names the dying object;
//  (2) move the RecID field from position 1: FieldByIndex never returns it,
//      FieldByName does;
//  (3) touch the stored table when it dies: closing unbinds, only
//      ZKT_DataBase::DeleteBaseObject drops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ZKT_Field.h"
#include "fields/KRN_FieldType.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"

class KRN_ArraySet;
class KRN_BaseField;
class KRN_BitSet;
class KRN_EncryptionKey;
class KRN_Set;
class RDL_BaseObject;
class ZKT_BLOB;
class ZKT_BaseObject;
class ZKT_Boolean;
class ZKT_Byte;
class ZKT_DataBase;
class ZKT_Date;
class ZKT_DateTime;
class ZKT_Double;
class ZKT_FixedBinary;
class ZKT_Float;
class ZKT_LLong;
class ZKT_Link;
class ZKT_Long;
class ZKT_Medium;
class ZKT_ObjectPtr;
class ZKT_Picture;
class ZKT_Short;
class ZKT_String;
class ZKT_Text;
class ZKT_Time;
class ZKT_ULLong;
class ZKT_ULong;
class ZKT_UMedium;
class ZKT_UShort;
class ZKT_VarBinary;
class ZKT_VarChar;

// Called with the table object when it dies (the host binding unlocks its
// host object there).
using ZKT_BaseObjectReleaseCallback = void (*)(ZKT_BaseObject* table);

// Bytes of a name kept at construction (SetName keeps the whole text).
inline constexpr uint32_t kZKT_TableNameLength = 255;
// Array room at construction.
inline constexpr uint32_t kZKT_FieldListCapacity = 10;
// The name of every table object's first field.
inline constexpr const char* kZKT_RecIDName = "RecID";

// One key of ZKT_BaseObject::Sort; the caller owns it.
struct ZKT_SortItem {
    ZKT_Field* mField = nullptr;  // a bound field of the sorted table
    uint8_t mAscending = 1;       // 1 ascending, 0 descending
};

// A query by example for ZKT_BaseObject::Find; the caller owns it. A record
// is found when it satisfies every condition of at least one group.
class ZKT_SearchRequest {
public:
    struct Condition {
        ZKT_Field* mField = nullptr;
        std::string mText;  // the field's search-string syntax
    };
    using Group = std::vector<Condition>;

    // A new empty group after the others; later conditions go into it.
    void AddGroup() { mGroups.emplace_back(); }
    // A condition in the last group (the first group is made when none is).
    void AddCondition(ZKT_Field* field, const char* text) {
        if (mGroups.empty()) AddGroup();
        mGroups.back().push_back(Condition{field, text ? text : ""});
    }
    uint16_t GetGroupCount() const { return static_cast<uint16_t>(mGroups.size()); }
    // 0-based.
    const Group& GetGroup(uint16_t i) const { return mGroups[i]; }

private:
    std::vector<Group> mGroups;
};

class ZKT_BaseObject {
public:
    // Joins ZKT_CurrentDataBase (308 "Assertion NULL" without one: nothing is
    // left behind), becomes ZKT_CurrentBaseObject and makes its RecID field.
    // name: at most its first 255 bytes are kept.
    explicit ZKT_BaseObject(const char* name);
    ZKT_BaseObject(const ZKT_BaseObject&) = delete;
    ZKT_BaseObject& operator=(const ZKT_BaseObject&) = delete;

    // --- virtual operations, in slot order ----------------------------------
    // Deletes every public field (RecID included) and leaves its database's
    // array; the stored table is not touched.
    /* 0 */ virtual ~ZKT_BaseObject();
    // Null; only fills its place.
    /* 1 */ virtual void* ReservedSlot();
    /* 2 */ virtual const char* GetName() const;
    // While bound the stored table is renamed (and saved) first; then the
    // whole text becomes the own name.
    /* 3 */ virtual void SetName(const char* name);
    // kind 0 (and above 2) every stored field, 1 and 2 its two groups; RecID
    // never counted; 0 unbound.
    /* 4 */ virtual uint16_t GetFieldCount(uint8_t kind);
    // RecID included; case ignored.
    /* 5 */ virtual ZKT_Field* FieldByName(const char* name);
    // 1-based, RecID not counted; null for 0 and beyond the last.
    /* 6 */ virtual ZKT_Field* FieldByIndex(uint16_t index);
    // FieldByIndex's index of field; 0 for RecID and for a stranger.
    /* 7 */ virtual uint16_t GetFieldIndex(ZKT_Field* field);
    /* 8 */ virtual uint32_t GetRecordCount();
    // Existing and deleted record slots.
    /* 9 */ virtual uint32_t GetPhysicalRecordCount();
    /* 10 */ virtual void SetBlank();
    // The new record's RecID; 0 on a read-only database.
    /* 11 */ virtual uint32_t AddRecord();
    /* 12 */ virtual void UpdateRecord();
    /* 13 */ virtual bool DeleteRecord();
    /* 14 */ virtual void DeleteAllRecords();
    // set stays the caller's.
    /* 15 */ virtual void DeleteRecords(KRN_Set* set);
    /* 16 */ virtual bool FirstRecord();
    /* 17 */ virtual bool LastRecord();
    /* 18 */ virtual bool NextRecord();
    /* 19 */ virtual bool PrevRecord();
    // The current record (0 when none).
    /* 20 */ virtual uint32_t GetRecID();
    // Loads the record when it exists.
    /* 21 */ virtual bool GoToRecID(uint32_t recID);
    // The record's bit in the record file: false for 0, beyond the file and
    // for a deleted record.
    /* 22 */ virtual bool RecordExists(uint32_t recID);
    // True when free (now held by this thread) or already this thread's.
    /* 23 */ virtual bool LockRecord(uint32_t recID);
    // 307 when another thread holds it.
    /* 24 */ virtual void UnlockRecord(uint32_t recID);
    // The holding thread's identifier; 0 when free.
    /* 25 */ virtual uint32_t GetRecordLocker(uint32_t recID);
    // Every set returned is the caller's; null unbound.
    /* 26 */ virtual KRN_BitSet* SelectAllRecords();
    // Sized for the physical record count.
    /* 27 */ virtual KRN_BitSet* MakeEmptySet();
    // Union of the groups, each the intersection of its conditions; null
    // when no group yields a set.
    /* 28 */ virtual KRN_Set* Find(const ZKT_SearchRequest& request);
    // REQUIRES: bound, and field a bound field of this table.
    /* 29 */ virtual KRN_ArraySet* SortByField(KRN_Set* set, ZKT_Field* field, uint8_t ascending);
    // REQUIRES: bound, and every key's field a bound field of this table.
    /* 30 */ virtual KRN_ArraySet* Sort(KRN_Set* set, const KRN_Array<ZKT_SortItem*>& keys);
    /* 31 */ virtual void Flush();

    // --- field creation and wrapping (api/ZKT_BaseObjectFields.cpp) ----------
    // REQUIRES: bound. Null when the table has a field of that name.
    /* 32 */ virtual ZKT_Field* CreateField(const char* name, KRN_FieldType type,
                                            const ZKT_FieldParameters& parameters,
                                            const char* method);
    /* 33 */ virtual void DropField(ZKT_Field* field);
    // The public field that now stands in field's place (field is deleted).
    /* 34 */ virtual ZKT_Field* ChangeFieldType(ZKT_Field* field, KRN_FieldType type,
                                                 uint32_t parameter);
    /* 35 */ virtual ZKT_Boolean* CreateBooleanField(const char* name, const char* method);
    /* 36 */ virtual ZKT_Byte* CreateByteField(const char* name, const char* method);
    /* 37 */ virtual ZKT_Short* CreateShortField(const char* name, const char* method);
    /* 38 */ virtual ZKT_UShort* CreateUShortField(const char* name, const char* method);
    /* 39 */ virtual ZKT_Medium* CreateMediumField(const char* name, const char* method);
    /* 40 */ virtual ZKT_UMedium* CreateUMediumField(const char* name, const char* method);
    /* 41 */ virtual ZKT_Long* CreateLongField(const char* name, const char* method);
    /* 42 */ virtual ZKT_ULong* CreateULongField(const char* name, const char* method);
    /* 43 */ virtual ZKT_LLong* CreateLLongField(const char* name, const char* method);
    /* 44 */ virtual ZKT_ULLong* CreateULLongField(const char* name, const char* method);
    /* 45 */ virtual ZKT_Float* CreateFloatField(const char* name, const char* method);
    /* 46 */ virtual ZKT_Double* CreateDoubleField(const char* name, const char* method);
    /* 47 */ virtual ZKT_Date* CreateDateField(const char* name, const char* method);
    /* 48 */ virtual ZKT_Time* CreateTimeField(const char* name, const char* method);
    /* 49 */ virtual ZKT_DateTime* CreateDateTimeField(const char* name, const char* method);
    // language: a registered language's name; null, empty or unknown: the
    // default language.
    /* 50 */ virtual ZKT_String* CreateStringField(const char* name, uint16_t maxLength,
                                                   const char* language, const char* method);
    /* 51 */ virtual ZKT_VarChar* CreateVarCharField(const char* name, uint16_t maxLength,
                                                     const char* language, const char* method);
    /* 52 */ virtual ZKT_FixedBinary* CreateFixedBinaryField(const char* name, uint16_t maxLength,
                                                             const char* method);
    /* 53 */ virtual ZKT_VarBinary* CreateVarBinaryField(const char* name, uint16_t maxLength,
                                                         const char* method);
    /* 54 */ virtual ZKT_BLOB* CreateBLOBField(const char* name, uint32_t segmentSize);
    /* 55 */ virtual ZKT_Text* CreateTextField(const char* name, uint32_t segmentSize,
                                               const char* language, const char* method);
    /* 56 */ virtual ZKT_Picture* CreatePictureField(const char* name, uint32_t segmentSize);
    /* 57 */ virtual ZKT_ObjectPtr* CreateObjectPtrField(const char* name, ZKT_BaseObject* target,
                                                         uint8_t deletionControl);
    // A new unbound public field of the code's class (it joins
    // ZKT_CurrentBaseObject); null for a code without a public class.
    /* 58 */ virtual ZKT_Field* NewFieldByType(const char* name, KRN_FieldType type);

    // A new public field bound to field with its flags and parameters; null
    // for null, 308 when none can be made. direct: an object pointer's target
    // is stored without touching any link array.
    ZKT_Field* MakeFieldWrapper(KRN_BaseField* field, uint8_t direct);
    // MakeFieldWrapper placed at field's stored position in the array.
    ZKT_Field* WrapEngineField(KRN_BaseField* field);
    // One public field per stored field, unless the array already has them.
    void WrapNewEngineFields();
    // A stored field for each declared field after RecID, bound (308 when
    // one cannot be made).
    void CreateEngineFields();
    // A field like field, bound to the same stored field, in no array; the
    // caller owns it.
    ZKT_Field* MakeCursorField(ZKT_Field* field);

    // --- non-virtual operations -------------------------------------------------
    bool IsEncrypted();
    void SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key);
    void ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                          const KRN_SmartPtr<KRN_EncryptionKey>& newKey);

    // --- state ------------------------------------------------------------------
    // The columns, 1-based: the RecID field first; not owning (every field
    // joins in its constructor and leaves in its destructor).
    KRN_Array<ZKT_Field*>& GetFieldArray() { return mFields; }
    const KRN_Array<ZKT_Field*>& GetFieldArray() const { return mFields; }
    ZKT_DataBase* GetDataBase() const { return mDataBase; }
    ZKT_ULong* GetRecIDField() const { return mRecID; }
    // Null while unbound.
    RDL_BaseObject* GetEngineBaseObject() const { return mEngine; }
    bool IsBound() const { return mEngine != nullptr; }
    // Binds to table, or unbinds with null (the fields are left as they are).
    void SetEngineBaseObject(RDL_BaseObject* table) { mEngine = table; }
    // The links of the object-pointer fields that belong to this table or
    // point at it; not owning (a vector: the link class is only named here).
    std::vector<ZKT_Link*>& GetLinks() { return mLinks; }

    // --- host link (the host binding) ----------------------------------------
    void SetHostLink(void** dataWord, void* hostObject, ZKT_BaseObjectReleaseCallback release);
    // The host object died first: nothing is written back into it.
    void ForgetHostObject();
    void* GetHostObject() const { return mHost.GetHostObject(); }

private:
    KRN_String mName;
    KRN_Array<ZKT_Field*> mFields{kZKT_FieldListCapacity, false};
    ZKT_DataBase* mDataBase = nullptr;
    ZKT_ULong* mRecID = nullptr;
    RDL_BaseObject* mEngine = nullptr;
    std::vector<ZKT_Link*> mLinks;
    ZKT_HostLink<ZKT_BaseObject> mHost;
};
