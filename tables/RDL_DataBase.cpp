// RDL_DataBase: the lists and their release, the numbering of new tables, the
// lookups, and the operations over every table.
#include "tables/RDL_DataBase.h"

#include <algorithm>
#include <string>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Mutex.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_Utilities.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_SysItem.h"

RDL_DataBase* RDL_CurrentDataBase = nullptr;

namespace {

RDL_CursorDeleter gCursorDeleter = nullptr;

// One numbering lock for every database of the process.
KRN_Critical& NumberingLock() {
    static KRN_Critical lock;
    return lock;
}

RDL_BaseObject* FindByID(const KRN_Array<RDL_BaseObject*>& list, int32_t number) {
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
        if (list.Get(i)->GetObjectID() == number) return list.Get(i);
    return nullptr;
}

}  // namespace

void RDL_RaiseNotBuilt(const char* operation) {
    throw xKRN_Exception(kErrAssertionFail,
                         (std::string(operation) + " is not available yet").c_str());
}

RDL_DataBase::RDL_DataBase()
    : mTables(kRDL_ListCapacity, false), mTempTables(kRDL_ListCapacity, false) {
    mLinks.reserve(kRDL_ListCapacity);
    mCursors.reserve(kRDL_CursorListCapacity);
    RDL_CurrentDataBase = this;
}

RDL_DataBase::~RDL_DataBase() {
    // The kernel's destructor would close with its own release only.
    try {
        Close();
    } catch (...) {
        // A destructor cannot report a failing close.
    }
    try {
        ClearDataBaseFiles();
    } catch (...) {
    }
    RDL_CurrentDataBase = nullptr;
}

void RDL_DataBase::SetCursorDeleter(RDL_CursorDeleter deleter) {
    gCursorDeleter = deleter;
}

void RDL_DataBase::ClearDataBaseFiles() {
    while (!mCursors.empty()) {
        RDL_Cursor* cursor = mCursors.front();
        mCursors.erase(mCursors.begin());
        if (gCursorDeleter == nullptr)
            RDL_RaiseNotBuilt("RDL_DataBase::ClearDataBaseFiles (deleting cursors)");
        gCursorDeleter(cursor);
    }
    // Each link leaves the list (and its tables' lists) as it goes; an
    // object pointer goes with its table.
    while (!mLinks.empty()) {
        RDL_Link* link = mLinks.back();
        mLinks.pop_back();
        if (link->IsOwnedByDataBase()) delete link;
    }
    mTableNamesValid = false;
    while (mTables.GetCount() != 0) {
        RDL_BaseObject* table = mTables.Get(1);
        mTables.RemoveAt(1, true);
        delete table;
    }
    mStructureStore = nullptr;
    mDataBaseItem = 0;
    mDataEncryptor = nullptr;
    mDataDecryptor = nullptr;
    mStructureEncryptor = nullptr;
    mStructureDecryptor = nullptr;
    KRN_DataBase::ClearDataBaseFiles();
}

// --- what later layers bring ------------------------------------------------------

void RDL_DataBase::CreateStructureStore(bool fill) {
    // A database of the stream format has no system tables of its own:
    // what is there is what an interrupted conversion left.
    if (!fill) RemoveUnfinishedStructureStore();
    // The two system tables join the table list as its first entries.
    RDL_SysItem* store = RDL_MakeSysItemStore(this);
    mStructureStore = store;
    // A new database has an empty catalogue; an existing one has its rows.
    if (fill) store->GetDescription()->Fill();
}

// --- over every table -------------------------------------------------------------

void RDL_DataBase::Reindex() {
    for (uint32_t i = 1; i <= mTables.GetCount(); ++i) mTables.Get(i)->RebuildIndexes();
}

void RDL_DataBase::OptimizeIndexes() {
    for (uint32_t i = 1; i <= mTables.GetCount(); ++i) mTables.Get(i)->OptimizeIndexes();
}

void RDL_DataBase::Defragment() {
    OptimizeIndexes();
    Optimize();
}

bool RDL_DataBase::Diagnose(KRN_String& report, bool verbose) {
    // Damage to a segment map or files table lies under every table: it
    // is named first, whether or not the report is verbose.
    bool sound = CheckFileChains(report);
    sound = mDanglingNames.empty() && sound;
    if (verbose && !mDanglingNames.empty()) {
        report.Append("Structure: problems found.\n");
        for (const std::string& line : mDanglingNames) {
            report.Append(line.c_str());
            report.Append("\n");
        }
        report.Append("\n");
    }
    for (uint32_t i = 1; i <= mTables.GetCount(); ++i)
        if (!mTables.Get(i)->Diagnose(report, verbose)) sound = false;
    return sound;
}

void RDL_DataBase::Dump(const char*, RDL_DumpType type) {
    // The writers come with the dump layer; any other type has none.
    if (type == kRDL_DumpSQL) RDL_RaiseNotBuilt("RDL_DataBase::Dump (the SQL dump writer)");
    if (type == kRDL_DumpXML) RDL_RaiseNotBuilt("RDL_DataBase::Dump (the XML dump writer)");
}

void RDL_DataBase::LoadDump(const char*, const char*, RDL_DumpType type) {
    // XML dumps are the only ones that are read.
    if (type == kRDL_DumpXML) RDL_RaiseNotBuilt("RDL_DataBase::LoadDump (the XML dump reader)");
}

// --- lookups ---------------------------------------------------------------------------

std::string RDL_DataBase::NameKey(const char* name) {
    std::string key(name);
    KRN_ToUpper(key.data(), uint32_t(key.size()));
    return key;
}

RDL_BaseObject* RDL_DataBase::GetBaseObject(const char* name) const {
    if (name == nullptr) return nullptr;
    if (name[0] == 0) {
        for (uint32_t i = 1; i <= mTables.GetCount(); ++i) {
            RDL_BaseObject* t = mTables.Get(i);
            if (t->GetName().IsEmpty()) return t;
        }
        return nullptr;
    }
    if (!mTableNamesValid) {
        mTableNames.clear();
        for (uint32_t i = 1; i <= mTables.GetCount(); ++i) {
            RDL_BaseObject* t = mTables.Get(i);
            if (!t->GetName().IsEmpty()) mTableNames.emplace(NameKey(t->GetName().CStr()), t);
        }
        mTableNamesValid = true;
    }
    const auto at = mTableNames.find(NameKey(name));
    return at != mTableNames.end() ? at->second : nullptr;
}

RDL_BaseObject* RDL_DataBase::GetBaseObjectByID(int32_t number) const {
    return FindByID(mTables, number);
}

RDL_BaseObject* RDL_DataBase::GetTempBaseObjectByID(int32_t number) const {
    return FindByID(mTempTables, number);
}

void RDL_DataBase::CheckNewTableName(const char* name, const RDL_BaseObject* except) const {
    if (name == nullptr) return;
    // Refused rather than cut: a stored name must read back as given.
    if (const std::string fault = KRN_NameFault(name, kKRN_MaxTableNameLength); !fault.empty())
        throw xKRN_Exception(kErrBaseObject, ("table name refused: " + fault).c_str());
    const RDL_BaseObject* holder = GetBaseObject(name);
    const bool reserved = KRN_CompareNoCase(name, kSysItemName) == 0 ||
                          KRN_CompareNoCase(name, kSysItemDescriptionName) == 0;
    if ((holder != nullptr && holder != except) || reserved)
        throw xKRN_Exception(kErrBaseObject,
                             (std::string("a table is already named ") + name).c_str());
}

uint32_t RDL_DataBase::GetUserTableCount() const {
    const uint32_t n = mTables.GetCount();
    return n > mSystemTableCount ? n - mSystemTableCount : 0;
}

RDL_BaseObject* RDL_DataBase::GetUserTable(uint32_t n) const {
    return n >= 1 && n <= GetUserTableCount() ? mTables.Get(n + mSystemTableCount) : nullptr;
}

// --- numbering -----------------------------------------------------------------------------

int32_t RDL_DataBase::NewBaseObjectID() {
    int32_t number = 0;
    {
        KRN_StCritical hold(&NumberingLock());
        // The numbers above belong to the system tables.
        if (mLastTableNumber >= kLastUserTableNumber) throw xKRN_Exception(kErrWrongBaseNumber);
        number = ++mLastTableNumber;
        if (mStructureStore != nullptr && !mReadOnly)
            mStructureStore->SetIntValue(mDataBaseItem, kPropBaseObjectLastID, number);
    }
    FlushStructureStore();
    return number;
}

int32_t RDL_DataBase::NewTempBaseObjectID() const {
    int32_t number = -1;
    while (GetTempBaseObjectByID(number) != nullptr) --number;
    return number;
}

void RDL_DataBase::UpdateBaseObjectLastID() {
    for (uint32_t i = 1; i <= GetUserTableCount(); ++i)
        mLastTableNumber = std::max(mLastTableNumber, GetUserTable(i)->GetObjectID());
    if (mStructureStore != nullptr && !mReadOnly)
        mStructureStore->SetIntValue(mDataBaseItem, kPropBaseObjectLastID, mLastTableNumber);
    FlushStructureStore();
}

void RDL_DataBase::FlushStructureStore() {
    if (mStructureStore != nullptr && !mReadOnly) mStructureStore->Flush();
}

RDL_BaseObject* RDL_DataBase::CreateBaseObject(const char* name) {
    if (mReadOnly) return nullptr;
    RDL_BaseObject* table = RDL_MakeBaseObject(this, name, nullptr, kRDL_NoInheritance, false);
    try {
        table->SaveToSysItem();
        table->Open();
    } catch (...) {
        // No half-made table stays in the list.
        delete table;
        throw;
    }
    return table;
}

// --- membership -----------------------------------------------------------------------------

void RDL_DataBase::JoinTables(RDL_BaseObject* table) {
    (table->GetObjectID() >= 0 ? mTables : mTempTables).Add(table);
    // Last in the list: a name held already stays with the table before it.
    if (table->GetObjectID() >= 0 && mTableNamesValid && !table->GetName().IsEmpty())
        mTableNames.emplace(NameKey(table->GetName().CStr()), table);
}

void RDL_DataBase::LeaveTables(RDL_BaseObject* table) {
    KRN_Array<RDL_BaseObject*>& list = table->GetObjectID() >= 0 ? mTables : mTempTables;
    const uint32_t at = list.Find(table);
    if (at == 0) return;
    list.RemoveAt(at, true);
    if (&list == &mTables) mTableNamesValid = false;
}

void RDL_DataBase::TableRenamed(RDL_BaseObject* table, const char* oldName) {
    if (!mTableNamesValid) return;
    // A table named for the first time just after it joined (a load's
    // Init) adds its name; anything else makes the index again.
    const uint32_t count = mTables.GetCount();
    const bool last = count != 0 && mTables.Get(count) == table;
    if (last && (oldName == nullptr || oldName[0] == 0) && !table->GetName().IsEmpty())
        mTableNames.emplace(NameKey(table->GetName().CStr()), table);
    else if (last || mTables.Find(table) != 0)
        mTableNamesValid = false;
    // Not in the list yet (named by its constructor): its join adds it.
}

void RDL_DataBase::JoinLinks(RDL_Link* link) {
    mLinks.push_back(link);
}

void RDL_DataBase::LeaveLinks(RDL_Link* link) {
    const auto at = std::find(mLinks.begin(), mLinks.end(), link);
    if (at != mLinks.end()) mLinks.erase(at);
}

void RDL_DataBase::JoinCursors(RDL_Cursor* cursor) {
    mCursors.push_back(cursor);
}

void RDL_DataBase::LeaveCursors(RDL_Cursor* cursor) {
    const auto at = std::find(mCursors.begin(), mCursors.end(), cursor);
    if (at != mCursors.end()) mCursors.erase(at);
}
