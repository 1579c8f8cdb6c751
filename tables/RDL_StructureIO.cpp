// RDL_StructureIO: the Database item's properties and the order in which
// tables are loaded and saved, the tables' own items, and the old structure
// stream in both directions.
#include "tables/RDL_StructureIO.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FilesTableEmb.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_ObjectTable.h"

namespace {

[[noreturn]] void RaiseDamaged(const char* what) {
    KRN_RaiseCorruption(kErrCantReadDomain, what);
}

// The user table numbers that own files in the database's data and
// description files (record files, field files, maps).
std::set<int32_t> UserTableFileOwners(RDL_DataBase& db) {
    std::set<int32_t> owners;
    KRN_DataFile* files[] = {db.GetDataFile(), db.GetDescriptionFile()};
    for (size_t f = 0; f < 2; ++f) {
        KRN_DataFile* file = files[f];
        if (file == nullptr || (f == 1 && file == files[0])) continue;
        KRN_FilesTableEmb& table = file->GetFilesTable();
        const uint32_t slots = table.GetSlotCount();
        for (uint32_t i = 1; i < slots; ++i) {
            KRN_FilesTableRecord record;
            table.ReadRecord(int32_t(i), record);
            if (record.IsEmpty() || record.mID.GetKind() < 0) continue;
            const uint32_t owner = record.mID.GetOwner();
            if (owner >= 1 && owner <= uint32_t(kLastUserTableNumber))
                owners.insert(int32_t(owner));
        }
    }
    return owners;
}

// The identity of a table as its item or its stream record gives it.
struct StoredTable {
    uint32_t mItem = 0;
    KRN_String mName;
    KRN_String mParent;
    bool mLostParent = false;  // a Parent that names no table (cleared)
    int32_t mObjectID = 0;
    int32_t mInheritanceType = kRDL_NoInheritance;
    bool mAbstract = false;
};

bool SameName(const KRN_String& a, const KRN_String& b) {
    return KRN_CompareNoCase(a.CStr(), b.CStr()) == 0;
}

bool IsSystemTableName(const KRN_String& name) {
    return KRN_CompareNoCase(name.CStr(), kSysItemName) == 0 ||
           KRN_CompareNoCase(name.CStr(), kSysItemDescriptionName) == 0;
}

// The checks one table passes on its own: (2)'s number and name, a known
// inheritance type.
void CheckIdentity(const StoredTable& t) {
    if (t.mObjectID <= 0 || t.mObjectID > kLastUserTableNumber) RaiseDamaged("table number");
    if (IsSystemTableName(t.mName)) RaiseDamaged("a system table's name");
    if (t.mInheritanceType != kRDL_NoInheritance && t.mInheritanceType != kRDL_ExtendsParent &&
        t.mInheritanceType != kRDL_RefersToParent)
        RaiseDamaged("inheritance type");
}

int32_t ReadNumber(KRN_StructureStore& store, uint32_t item, int32_t id) {
    return KRN_ReadLong(KRN_ReadFieldProperty(store, item, id).CStr());
}

uint32_t ReadUnsigned(KRN_StructureStore& store, uint32_t item, int32_t id) {
    return KRN_ReadULong(KRN_ReadFieldProperty(store, item, id).CStr());
}

StoredTable ReadTableItem(KRN_StructureStore& store, uint32_t item) {
    StoredTable t;
    t.mItem = item;
    t.mName = KRN_ReadFieldProperty(store, item, kPropBaseObjectName);
    t.mParent = KRN_ReadFieldProperty(store, item, kPropBaseObjectParent);
    t.mInheritanceType = ReadNumber(store, item, kPropBaseObjectInheritanceType);
    t.mAbstract = (ReadNumber(store, item, kPropBaseObjectAbstract) & 0xFFFF) != 0;
    t.mObjectID = ReadNumber(store, item, kPropBaseObjectID);
    CheckIdentity(t);
    return t;
}

// The parent a table of db names; 321 when the name or the number is in
// use. A parent that names no user table is a dangling name: the table
// loads without a parent (and so without inheritance), and the database
// keeps the name for its Diagnose; loading it under another table, or not
// at all, would lose or mix records.
RDL_BaseObject* CheckAgainst(RDL_DataBase& db, StoredTable& t) {
    if (db.GetBaseObject(t.mName.CStr()) != nullptr) RaiseDamaged("two tables of one name");
    if (db.GetBaseObjectByID(t.mObjectID) != nullptr) RaiseDamaged("two tables of one number");
    if (t.mParent.IsEmpty()) return nullptr;
    RDL_BaseObject* parent = db.GetBaseObject(t.mParent.CStr());
    if (parent != nullptr && !parent->IsStructureStore()) return parent;
    db.AddDanglingName(std::string("Table \"") + t.mName.CStr() + "\" names parent \"" +
                       t.mParent.CStr() + "\", which is no table; loaded without a parent.");
    t.mParent.Assign("");
    t.mInheritanceType = kRDL_NoInheritance;
    t.mLostParent = true;
    return nullptr;
}

// Deletes a table after the tables nested under it, each taken from its
// parent's children first.
void DeleteWithDescendants(RDL_BaseObject* table) {
    while (table->GetChildren().GetCount() != 0)
        DeleteWithDescendants(table->GetChildren().Get(table->GetChildren().GetCount()));
    if (RDL_BaseObject* parent = table->GetParent();
        parent != nullptr && parent->GetChildren().Find(table) != 0)
        parent->RemoveChild(table);
    delete table;
}

// A table being made: deleted unless it is kept, and with it the tables of
// its stream record read so far (a record is kept whole or not at all).
class TableUnderConstruction {
public:
    explicit TableUnderConstruction(RDL_BaseObject* table) : mTable(table) {}
    ~TableUnderConstruction() {
        if (mTable != nullptr) DeleteWithDescendants(mTable);
    }
    TableUnderConstruction(const TableUnderConstruction&) = delete;
    TableUnderConstruction& operator=(const TableUnderConstruction&) = delete;
    RDL_BaseObject* Get() const { return mTable; }
    RDL_BaseObject* Keep() {
        RDL_BaseObject* t = mTable;
        mTable = nullptr;
        return t;
    }

private:
    RDL_BaseObject* mTable;
};

// A new table of the current database with that identity and its chain,
// under construction.
// REQUIRES: RDL_CurrentDataBase set; CheckIdentity and CheckAgainst passed.
std::unique_ptr<TableUnderConstruction> MakeTable(const StoredTable& t, RDL_BaseObject* parent) {
    auto guard = std::make_unique<TableUnderConstruction>(new RDL_BaseObject(RDL_CurrentDataBase));
    RDL_BaseObject* table = guard->Get();
    table->Init(t.mName.CStr(), t.mObjectID, parent, uint8_t(t.mInheritanceType));
    table->SetLostParent(t.mLostParent);
    table->BuildChain();
    table->SetAbstract(t.mAbstract);
    return guard;
}

// The RecIDs of parent's child items of that kind, ascending.
std::vector<uint32_t> ChildItems(KRN_StructureStore& store, uint32_t parent, int32_t kind) {
    std::vector<uint32_t> out;
    std::unique_ptr<KRN_Set> set(store.FindItems(parent, kind));
    if (!set) return out;
    std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
    for (uint32_t item = it->FirstItem(); item != 0; item = it->NextItem()) out.push_back(item);
    return out;
}

// The field just made joins the own table; the table owns it from the
// moment it lists it, even when attaching fails after that.
void Attach(RDL_ObjectTable* table, std::unique_ptr<KRN_BaseField> field) {
    // A stored name is taken as saved: refusing it would lock the table out.
    struct Adopting {
        RDL_ObjectTable* mTable;
        explicit Adopting(RDL_ObjectTable* t) : mTable(t) { t->SetAdoptingStoredField(true); }
        ~Adopting() { mTable->SetAdoptingStoredField(false); }
    } adopting(table);
    try {
        // The method is compiled once every field is attached.
        field->SetTable(table, true, true);
    } catch (...) {
        if (table->FindField(field.get()) != 0) (void)field.release();
        throw;
    }
    (void)field.release();
}

// The number of tables up to the root, this one included.
uint32_t ChainDepth(const RDL_BaseObject* table) {
    uint32_t depth = 0;
    for (; table != nullptr; table = table->GetParent()) ++depth;
    return depth;
}

RDL_BaseObject* ReadRecord(KRN_FileStream& stream, RDL_BaseObject* enclosing) {
    if (RDL_CurrentDataBase == nullptr) throw xKRN_Exception(kErrAssertionNull);
    StoredTable t;
    KRN_ReadStreamString(stream, t.mName);
    if (t.mName.GetLength() > kRDL_MaxStreamName) RaiseDamaged("stream table name");
    t.mObjectID = int32_t(KRN_ReadStreamU32(stream));
    KRN_ReadStreamString(stream, t.mParent);
    if (t.mParent.GetLength() > kRDL_MaxStreamName) RaiseDamaged("stream parent name");
    t.mInheritanceType = KRN_ReadStreamU16(stream);
    t.mAbstract = KRN_ReadStreamU16(stream) != 0;
    CheckIdentity(t);
    // A nested record belongs to the record around it, whatever else its
    // parent's name could find.
    if (enclosing != nullptr && !SameName(t.mParent, enclosing->GetName()))
        RaiseDamaged("nested record of another parent");
    RDL_BaseObject* parent = CheckAgainst(*RDL_CurrentDataBase, t);
    if (ChainDepth(parent) >= kRDL_MaxStreamDepth) RaiseDamaged("stream records nest too deep");
    const std::unique_ptr<TableUnderConstruction> table = MakeTable(t, parent);
    table->Get()->ReadFromStream(stream);
    return table->Keep();
}

}  // namespace

// --- base objects: items -----------------------------------------------------------

RDL_BaseObject* RDL_LoadBaseObject(KRN_StructureStore* store, uint32_t item) {
    if (store == nullptr || RDL_CurrentDataBase == nullptr) throw xKRN_Exception(kErrAssertionNull);
    StoredTable t = ReadTableItem(*store, item);
    RDL_BaseObject* parent = CheckAgainst(*RDL_CurrentDataBase, t);
    const std::unique_ptr<TableUnderConstruction> table = MakeTable(t, parent);
    table->Get()->SetSystemItem(item);
    table->Get()->TakeStoredCiphers();
    table->Get()->LoadFields(store);
    return table->Keep();
}

void RDL_BaseObject::LoadFields(KRN_StructureStore* store) {
    if (store == nullptr || mOwnTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    for (const uint32_t item : ChildItems(*store, mSystemItem, kItemKindField)) {
        std::unique_ptr<KRN_BaseField> field(KRN_MakeFieldFromDescription(store, item));
        // An item that names no field class is passed over.
        if (field) Attach(mOwnTable, std::move(field));
    }
    // Now that every field a method may read is attached.
    CompileMethods();
    Open();
}

uint32_t RDL_BaseObject::SaveToSysItem() {
    if (IsTemporary()) return 0;
    if (mOwnTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
    if (mDataBase->IsReadOnly() || IsReadOnly()) return 0;
    if (mSystemItem == 0) {
        mSystemItem = store->AddItem(mDataBase->GetDataBaseItem(), kItemKindBaseObject);
        if (mSystemItem == 0) return 0;
    }
    const uint32_t item = mSystemItem;
    store->SetValue(item, kPropBaseObjectName, mName.CStr());
    store->SetIntValue(item, kPropBaseObjectID, mObjectID);
    store->SetIntValue(item, kPropBaseObjectEncrypted, mEncryptor ? 1 : 0);
    // The database's own cipher object is described with the database; a
    // key still awaited keeps the stored example, all that can prove it.
    if (mEncryptor && !KRN_AwaitsKey(mEncryptor) &&
        mEncryptor.Get() != mDataBase->GetDataEncryptor().Get())
        store->SetValue(item, kPropBaseObjectEncryptedExample, mEncryptor->GetCheckText().CStr());
    store->SetValue(item, kPropBaseObjectParent,
                    mParent != nullptr ? mParent->GetName().CStr() : "");
    store->SetIntValue(item, kPropBaseObjectInheritanceType, mInheritanceType);
    store->SetIntValue(item, kPropBaseObjectAbstract, mAbstract);
    // Only the own table's fields: an inherited field is its ancestor's, and
    // a copy saved here before its ancestor would put the ancestor's field
    // under this item.
    for (uint16_t k = uint16_t(mOwnTable->GetSystemFieldCount() + 1);
         k <= mOwnTable->GetFieldCount(); ++k)
        mOwnTable->GetField(k)->SaveDescription();
    return item;
}

// --- base objects: the old stream ----------------------------------------------------

RDL_BaseObject* RDL_ReadBaseObject(KRN_FileStream& stream) {
    return ReadRecord(stream, nullptr);
}

void RDL_BaseObject::WriteToStream(KRN_FileStream& stream) {
    if (mOwnTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    stream.WriteString(mName.CStr());
    KRN_WriteStreamU32(stream, uint32_t(mObjectID));
    stream.WriteString(mParent != nullptr ? mParent->GetName().CStr() : "");
    KRN_WriteStreamU16(stream, mInheritanceType);
    KRN_WriteStreamU16(stream, mAbstract);
    const uint16_t first = uint16_t(mOwnTable->GetSystemFieldCount() + 1);
    KRN_WriteStreamU32(stream, uint32_t(mOwnTable->GetFieldCount() + 1 - first));
    for (uint16_t k = first; k <= mOwnTable->GetFieldCount(); ++k)
        mOwnTable->GetField(k)->WriteToStream(&stream);
    KRN_WriteStreamU32(stream, mChildren.GetCount());
    for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) mChildren.Get(i)->WriteToStream(stream);
}

void RDL_BaseObject::ReadFromStream(KRN_FileStream& stream) {
    if (mOwnTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const uint32_t fields = KRN_ReadStreamU32(stream);
    for (uint32_t i = 0; i < fields; ++i)
        Attach(mOwnTable, std::unique_ptr<KRN_BaseField>(KRN_ReadFieldFromStream(&stream)));
    // Now that every field a method may read is attached.
    CompileMethods();
    Open();
    const uint32_t children = KRN_ReadStreamU32(stream);
    for (uint32_t i = 0; i < children; ++i) ReadRecord(stream, this);
}

// --- the database ------------------------------------------------------------------------

namespace {

// A one-character text; empty for character 0.
std::string OneCharacter(char c) {
    return c == '\0' ? std::string() : std::string(1, c);
}

char ReadSeparator(KRN_StructureStore& store, uint32_t item, int32_t id, char fallback) {
    const KRN_String text = KRN_ReadFieldProperty(store, item, id);
    const char c = text.IsEmpty() ? '\0' : text.CStr()[0];
    return KRN_IsPrintableSeparator(c) ? c : fallback;
}

// A number the item may lack: fallback when it does.
int64_t ReadNumberOr(KRN_StructureStore& store, uint32_t item, int32_t id, int64_t fallback) {
    if (store.FindItem(item, id) == 0) return fallback;
    return ReadNumber(store, item, id);
}

// Settings that would print dates no reader takes back fall back to the
// built-in ones, as the locale's do.
void ReadDateSettings(KRN_StructureStore& store, uint32_t item, KRN_DateTimeFormat& f) {
    const int32_t order = ReadNumber(store, item, kPropDateFormat);
    f.mDateFormat = order >= kDateOrderMonthDayYear && order <= kDateOrderYearMonthDay
                        ? uint8_t(order)
                        : kDateOrderMonthDayYear;
    f.mDateSep = ReadSeparator(store, item, kPropDateSep, kDefaultDateSeparator);
    f.mTimeSep = ReadSeparator(store, item, kPropTimeSep, kDefaultTimeSeparator);
    f.mDateCentury1 = int32_t(ReadNumberOr(store, item, kPropDateCentury1, kDefaultDateCentury1));
    f.mDateCentury2 = int32_t(ReadNumberOr(store, item, kPropDateCentury2, kDefaultDateCentury2));
    // A missing bound must not read as 0, which switches completion off.
    const int64_t bound = ReadNumberOr(store, item, kPropDateBound, kDefaultDateBound);
    f.mDateBound = bound >= 0 && bound <= 0xFFFF ? uint16_t(bound) : kDefaultDateBound;
}

// The key given before opening against the stored check text; a database
// stored enciphered opened without a key is refused too, since its reads
// would be garbage and its writes would go in clear into enciphered files.
void CheckDataKey(KRN_StructureStore& store, uint32_t item,
                  const KRN_SmartPtr<KRN_Encryption>& encryptor) {
    const bool encrypted = ReadNumber(store, item, kPropEncrypted) != 0;
    if (encrypted != bool(encryptor)) throw xKRN_WrongEncryptionKey();
    if (!encryptor || store.FindItem(item, kPropEncryptedExample) == 0) return;
    if (KRN_ReadFieldProperty(store, item, kPropEncryptedExample)
            .Compare(encryptor->GetCheckText()) != 0)
        throw xKRN_WrongEncryptionKey();
}

// The BaseObject items in an order that loads every parent before its
// children (ascending item RecID among those ready), after the checks of
// the whole set: no two tables share a name or a number, no parent cycle.
// A parent named that is not among them is left to the loader (a dangling
// name): such a table is ready at once.
std::vector<StoredTable> PlanTables(KRN_StructureStore& store, uint32_t dataBaseItem) {
    std::vector<StoredTable> items;
    for (const uint32_t item : ChildItems(store, dataBaseItem, kItemKindBaseObject))
        items.push_back(ReadTableItem(store, item));
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = i + 1; j < items.size(); ++j) {
            if (SameName(items[i].mName, items[j].mName)) RaiseDamaged("two tables of one name");
            if (items[i].mObjectID == items[j].mObjectID) RaiseDamaged("two tables of one number");
        }
    std::vector<StoredTable> order;
    std::vector<bool> placed(items.size(), false);
    auto isPlaced = [&](const KRN_String& name) {
        for (size_t i = 0; i < items.size(); ++i)
            if (placed[i] && SameName(items[i].mName, name)) return true;
        return false;
    };
    auto isStored = [&](const KRN_String& name) {
        for (const StoredTable& t : items)
            if (SameName(t.mName, name)) return true;
        return false;
    };
    auto waits = [&](const StoredTable& t) {
        return !t.mParent.IsEmpty() && isStored(t.mParent) && !isPlaced(t.mParent);
    };
    for (bool progress = true; progress && order.size() < items.size();) {
        progress = false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (placed[i] || waits(items[i])) continue;
            placed[i] = true;
            order.push_back(items[i]);
            progress = true;
        }
    }
    // What is left is in a cycle of parents.
    if (order.size() != items.size()) RaiseDamaged("tables whose parents form a cycle");
    return order;
}

}  // namespace

void RDL_DataBase::LoadStructureItems() {
    RDL_CurrentDataBase = this;
    KRN_StructureStore* store = mStructureStore;
    if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
    mDanglingNames.clear();
    // Lookups that miss an item would load part of the structure as all.
    store->CheckLookups();
    if (mDataBaseItem == 0) mDataBaseItem = store->FindItem(0, kItemKindDataBase);
    const uint32_t item = mDataBaseItem;
    const std::set<int32_t> owners = UserTableFileOwners(*this);
    // Tables have files but the structure has no Database item: it cannot
    // be read, and opening it empty would hand those files to new tables.
    if (item == 0 && !owners.empty()) RaiseDamaged("the structure names no database");
    ReadDateSettings(*store, item, mDateTimeFormat);
    CheckDataKey(*store, item, mDataEncryptor);
    mLastTableNumber = ReadNumber(*store, item, kPropBaseObjectLastID);
    mLastFieldNumber = ReadUnsigned(*store, item, kPropFieldLastID);
    mTimeOut = ReadUnsigned(*store, item, kPropTimeOut);

    const std::vector<StoredTable> tables = PlanTables(*store, item);
    for (const StoredTable& t : tables) RDL_LoadBaseObject(store, t.mItem);

    // A link whose table or field is gone (or of a kind not rebuilt) is
    // skipped.
    for (const uint32_t link : ChildItems(*store, item, kItemKindLink))
        RDL_LoadLinkFromItem(store, link);

    // The next table must not reuse a loaded table's number (and files), nor
    // the number of files no table of the structure owns: a new table of
    // that number would take their records for its own.
    int32_t largest = 0;
    for (const StoredTable& t : tables) largest = std::max(largest, t.mObjectID);
    for (const int32_t owner : owners) {
        largest = std::max(largest, owner);
        if (GetBaseObjectByID(owner) == nullptr)
            AddDanglingName("Files of table number " + std::to_string(owner) +
                            " are owned by no table of the structure; the number stays "
                            "unused.");
    }
    if (mLastTableNumber < 0) mLastTableNumber = 0;
    if (mLastTableNumber == 0 || mLastTableNumber < largest) {
        mLastTableNumber = std::max(mLastTableNumber, largest);
        UpdateBaseObjectLastID();
    }

    // After an unclean close an index may name pages whose bytes never
    // reached the disk: every index is rebuilt from the values. A table
    // that cannot be read yet (one waiting for its key) keeps its indexes.
    if (!mReadOnly && WasLeftOpen()) {
        for (uint32_t i = 1; i <= GetUserTableCount(); ++i) {
            try {
                GetUserTable(i)->RebuildIndexes();
            } catch (const xKRN_Exception&) {
            }
        }
        Flush();
    }
}

void RDL_DataBase::SaveStructureItems() {
    KRN_StructureStore* store = mStructureStore;
    if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
    if (mReadOnly) return;
    if (mDataBaseItem == 0) mDataBaseItem = store->AddItem(0, kItemKindDataBase);
    const uint32_t item = mDataBaseItem;
    const KRN_DateTimeFormat& f = mDateTimeFormat;
    store->SetIntValue(item, kPropDateFormat, f.mDateFormat);
    store->SetValue(item, kPropDateSep, OneCharacter(f.mDateSep).c_str());
    store->SetValue(item, kPropTimeSep, OneCharacter(f.mTimeSep).c_str());
    store->SetIntValue(item, kPropDateCentury1, f.mDateCentury1);
    store->SetIntValue(item, kPropDateCentury2, f.mDateCentury2);
    store->SetIntValue(item, kPropDateBound, f.mDateBound);
    store->SetIntValue(item, kPropEncrypted, mDataEncryptor ? 1 : 0);
    if (mDataEncryptor)
        store->SetValue(item, kPropEncryptedExample, mDataEncryptor->GetCheckText().CStr());
    store->SetIntValue(item, kPropStructureEncrypted, mStructureEncryptor ? 1 : 0);
    store->SetIntValue(item, kPropBaseObjectLastID, mLastTableNumber);
    store->SetValue(item, kPropFieldLastID, std::to_string(mLastFieldNumber).c_str());
    store->SetValue(item, kPropTimeOut, std::to_string(mTimeOut).c_str());
    for (uint32_t i = 1; i <= GetUserTableCount(); ++i)
        if (!GetUserTable(i)->IsStructureStore()) GetUserTable(i)->SaveToSysItem();
    for (RDL_Link* link : std::vector<RDL_Link*>(mLinks))
        if (link->IsSaved()) link->SaveToSysItem();
    store->Flush();
    Flush();
}

void RDL_DataBase::ReadStructureStream(KRN_FileStream* stream) {
    if (stream == nullptr) throw xKRN_Exception(kErrAssertionNull);
    RDL_CurrentDataBase = this;
    const uint32_t tables = KRN_ReadStreamU32(*stream);
    for (uint32_t i = 0; i < tables; ++i) RDL_ReadBaseObject(*stream);
    const uint32_t links = KRN_ReadStreamU32(*stream);
    for (uint32_t i = 0; i < links; ++i) RDL_LoadLinkFromStream(*stream);
    // The conversion stores the number; until then new tables must not
    // reuse a read one.
    for (uint32_t i = 1; i <= GetUserTableCount(); ++i)
        mLastTableNumber = std::max(mLastTableNumber, GetUserTable(i)->GetObjectID());
}

void RDL_DataBase::WriteStructureStream(KRN_FileStream* stream) {
    if (stream == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // The roots: every other table is written inside its parent's record.
    // The system tables belong to the item form only: a stream holding them
    // would be refused by its own reader.
    std::vector<RDL_BaseObject*> roots;
    for (uint32_t i = 1; i <= GetUserTableCount(); ++i) {
        RDL_BaseObject* t = GetUserTable(i);
        if (!t->IsStructureStore() && t->GetParent() == nullptr) roots.push_back(t);
    }
    KRN_WriteStreamU32(*stream, uint32_t(roots.size()));
    for (RDL_BaseObject* t : roots) t->WriteToStream(*stream);
    std::vector<RDL_Link*> saved;
    for (RDL_Link* link : mLinks)
        if (link->IsSaved()) saved.push_back(link);
    KRN_WriteStreamU32(*stream, uint32_t(saved.size()));
    for (RDL_Link* link : saved) link->WriteToStream(*stream);
}
