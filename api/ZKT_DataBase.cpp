// ZKT_DataBase: construction and destruction, the open nesting, closing,
// and the operations that forward to the relational database. Binding is in
// api/ZKT_DataBaseBinding.cpp, the statements in api/ZKT_Sql*.cpp.
#include "api/ZKT_DataBase.h"

#include <exception>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_DateTimeFormat.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

// The answers of the date record's readers without an engine database.
constexpr char kNoEngineDateSeparator = '/';
constexpr char kNoEngineTimeSeparator = ':';

// The key text the engine's open takes: the key's bytes, or null for none.
std::string KeyText(const KRN_SmartPtr<KRN_EncryptionKey>& key, bool& hasKey) {
    hasKey = key && key->GetLength() > 0;
    if (!hasKey) return std::string();
    return std::string(reinterpret_cast<const char*>(key->GetBytes()), key->GetLength());
}

// Runs a close that must not throw (destruction, shutdown): an error goes to
// the debug log and is dropped.
template <class F>
void CloseLogged(F&& close) noexcept {
    try {
        close();
    } catch (const xKRN_Exception& e) {
        KRN_DebugLog(("ZKT_DataBase: close error " + std::to_string(e.GetCode()) + " dropped: " +
                      (e.GetMessage() ? e.GetMessage() : ""))
                         .c_str());
    } catch (const std::exception& e) {
        KRN_DebugLog((std::string("ZKT_DataBase: close error dropped: ") + e.what()).c_str());
    } catch (...) {
        KRN_DebugLog("ZKT_DataBase: close error dropped");
    }
}

}  // namespace

ZKT_DataBase::ZKT_DataBase() {
    mLinks.reserve(kZKT_LinkListCapacity);
    mCursors.reserve(kZKT_CursorListCapacity);
    // Everything the engine's construction makes belongs to this database.
    ZKT_CurrentDataBase = this;
    mEngine = new RDL_DataBase();
    if (ZKT_OpenDataBases != nullptr) ZKT_OpenDataBases->Add(this);
}

ZKT_DataBase::~ZKT_DataBase() {
    mHost.Dying(this);
    if (ZKT_OpenDataBases != nullptr) {
        const uint32_t at = ZKT_OpenDataBases->Find(this);
        if (at != 0) ZKT_OpenDataBases->RemoveAt(at, true);
    }
    // Closed fully whatever the nesting; never thrown from here.
    if (mNesting > 0) {
        mNesting = 1;
        CloseLogged([&] { Close(); });
    }
    // A cursor its owner left alive would keep an engine cursor that the
    // engine database deletes below.
    DeleteCursors();
    // Each link is the link part of an object-pointer field: deleting it
    // deletes the field, which leaves its table object's array.
    while (ZKT_Link* link = ZKT_TakeFirst(mLinks)) ZKT_DeleteLink(link);
    while (ZKT_BaseObject* table = ZKT_TakeFirst(mBaseObjects)) delete table;
    if (mEngine->IsOpen()) CloseLogged([&] { mEngine->Close(); });
    delete mEngine;
    mEngine = nullptr;
    if (ZKT_CurrentDataBase == this) ZKT_CurrentDataBase = nullptr;
}

void ZKT_DataBase::DeleteCursors() {
    while (ZKT_Cursor* cursor = ZKT_TakeFirst(mCursors)) ZKT_DeleteCursor(cursor);
}

void ZKT_DataBase::UnbindAll() {
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i) {
        ZKT_BaseObject* table = mBaseObjects.Get(i);
        if (table == nullptr) continue;
        table->SetEngineBaseObject(nullptr);
        KRN_Array<ZKT_Field*>& fields = table->GetFieldArray();
        for (uint32_t k = 1; k <= fields.GetCount(); ++k)
            if (ZKT_Field* f = fields.Get(k)) f->SetEngineField(nullptr);
    }
    for (ZKT_Link* link : mLinks)
        if (link != nullptr) ZKT_UnbindLink(link);
}

void ZKT_DataBase::ReleaseEngineObjects() {
    // The engine is about to release its tables, fields, links and cursors:
    // nothing public may keep pointing at them.
    DeleteCursors();
    UnbindAll();
}

void ZKT_DataBase::Create(const char* path, uint32_t segmentSize, uint8_t storageMode,
                          uint8_t byteOrder) {
    if (mEngine->IsOpen()) ReleaseEngineObjects();
    mEngine->Create(path, segmentSize, storageMode, byteOrder);
    mName = mEngine->GetPath();
    const uint32_t n = mBaseObjects.GetCount();
    for (uint32_t i = 1; i <= n; ++i) CreateEngineBaseObject(mBaseObjects.Get(i));
    for (ZKT_Link* link : mLinks)
        if (link != nullptr) ZKT_CompleteLinkTarget(link);
    mEngine->SaveStructureItems();
    mNesting = 1;
}

void ZKT_DataBase::Open(const char* path, const KRN_SmartPtr<KRN_EncryptionKey>& key) {
    const uint16_t before = mNesting;
    // The engine closes an open set before it opens again.
    if (mEngine->IsOpen()) ReleaseEngineObjects();
    mName = path;
    bool hasKey = false;
    const std::string keyText = KeyText(key, hasKey);
    try {
        mEngine->Open(path, hasKey ? keyText.c_str() : nullptr);
        ++mNesting;
        BindBaseObjects();
    } catch (...) {
        // Nothing stays bound to a structure the caller was told failed.
        DeleteCursors();
        UnbindAll();
        if (!mEngine->IsOpen()) {
            mNesting = 0;
        } else {
            mNesting = before;
            if (before == 0) CloseLogged([&] { mEngine->Close(); });
        }
        throw;
    }
}

bool ZKT_DataBase::IsOpen() { return mEngine != nullptr && mEngine->IsOpen(); }

void ZKT_DataBase::Close() {
    if (mNesting == 0) return;
    if (--mNesting > 0) return;
    // Unbound before the engine releases what the objects point at; the
    // engine's close finishes every step and raises the first error after.
    ReleaseEngineObjects();
    if (mEngine != nullptr) mEngine->Close();
}

uint32_t ZKT_DataBase::GetSchemaVersion() {
    return mEngine != nullptr ? mEngine->GetSchemaVersion() : 0;
}

void ZKT_DataBase::SetSchemaVersion(uint16_t version) {
    if (mEngine != nullptr) mEngine->SetSchemaVersion(version);
}

uint8_t ZKT_DataBase::GetStorageMode() {
    return mEngine != nullptr ? static_cast<uint8_t>(mEngine->GetStorageMode()) : 0;
}

uint32_t ZKT_DataBase::GetSegmentSize() {
    return mEngine != nullptr ? mEngine->GetSegmentSize() : 0;
}

bool ZKT_DataBase::ChangeEncryptionKey(const char* oldKey, const char* newKey) {
    return mEngine != nullptr && mEngine->ChangeEncryptionKey(oldKey, newKey);
}

bool ZKT_DataBase::IsReadOnly() { return mEngine != nullptr && mEngine->IsReadOnly(); }

uint32_t ZKT_DataBase::GetBaseObjectCount() {
    return mEngine != nullptr ? mEngine->GetUserTableCount() : 0;
}

void ZKT_DataBase::Flush() {
    if (mEngine != nullptr) mEngine->Flush();
}

ZKT_BaseObject* ZKT_DataBase::CreateBaseObject(const char* name) {
    ZKT_CurrentDataBase = this;
    RDL_BaseObject* table = mEngine->CreateBaseObject(name);
    if (table == nullptr) return nullptr;
    ZKT_BaseObject* wrapped = WrapEngineBaseObject(table);
    return wrapped;
}

void ZKT_DataBase::Dump(const char* path, uint8_t type) {
    if (mEngine != nullptr) mEngine->Dump(path, type);
}

void ZKT_DataBase::SetTimeOut(int32_t value) {
    if (mEngine != nullptr) mEngine->SetTimeOut(static_cast<uint32_t>(value));
}

KRN_DateTimeFormat* ZKT_DataBase::GetDateFormatRecord() {
    return mEngine != nullptr ? &mEngine->GetDateTimeFormat() : nullptr;
}

uint8_t ZKT_DataBase::GetDateFormat() {
    return mEngine != nullptr ? mEngine->GetDateTimeFormat().mDateFormat : 0;
}

char ZKT_DataBase::GetDateSeparator() {
    return mEngine != nullptr ? mEngine->GetDateTimeFormat().mDateSep : kNoEngineDateSeparator;
}

char ZKT_DataBase::GetTimeSeparator() {
    return mEngine != nullptr ? mEngine->GetDateTimeFormat().mTimeSep : kNoEngineTimeSeparator;
}

void ZKT_DataBase::SetDateFormat(uint8_t order) {
    if (mEngine != nullptr) mEngine->SetDateFormat(order);
}

void ZKT_DataBase::SetDateSeparator(char separator) {
    if (mEngine != nullptr) mEngine->SetDateSeparator(separator);
}

void ZKT_DataBase::SetTimeSeparator(char separator) {
    if (mEngine != nullptr) mEngine->SetTimeSeparator(separator);
}

ZKT_BaseObject* ZKT_DataBase::NewBaseObject(const char* name) {
    ZKT_CurrentDataBase = this;
    return new ZKT_BaseObject(name);
}

// --- non-virtual operations ---------------------------------------------------------

bool ZKT_DataBase::IsEncrypted() { return mEngine != nullptr && mEngine->IsEncrypted(); }

void ZKT_DataBase::SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key) {
    if (mEngine == nullptr) return;
    KRN_SmartPtr<KRN_EncryptionKey> ref(key);
    mEngine->SetEncryption(ref);
}

void ZKT_DataBase::ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                    const KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    if (mEngine == nullptr) return;
    KRN_SmartPtr<KRN_EncryptionKey> oldRef(oldKey);
    KRN_SmartPtr<KRN_EncryptionKey> newRef(newKey);
    mEngine->ChangeEncryption(oldRef, newRef);
}

void ZKT_DataBase::SetStructureEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key) {
    if (mEngine == nullptr) return;
    KRN_SmartPtr<KRN_EncryptionKey> ref(key);
    mEngine->SetStructureEncryption(ref);
}

void ZKT_DataBase::ChangeStructureEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                             const KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    if (mEngine == nullptr) return;
    KRN_SmartPtr<KRN_EncryptionKey> oldRef(oldKey);
    KRN_SmartPtr<KRN_EncryptionKey> newRef(newKey);
    mEngine->ChangeStructureEncryption(oldRef, newRef);
}

ZKT_BaseObject* ZKT_DataBase::BaseObjectByName(const char* name) const {
    if (name == nullptr) return nullptr;
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i) {
        ZKT_BaseObject* table = mBaseObjects.Get(i);
        if (table != nullptr && KRN_CompareNoCase(table->GetName(), name) == 0) return table;
    }
    return nullptr;
}

ZKT_BaseObject* ZKT_DataBase::FindBaseObject(const RDL_BaseObject* table) const {
    if (table == nullptr) return nullptr;
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i) {
        ZKT_BaseObject* object = mBaseObjects.Get(i);
        if (object != nullptr && object->GetEngineBaseObject() == table) return object;
    }
    return nullptr;
}

void ZKT_DataBase::SetHostLink(void** dataWord, void* hostObject,
                               ZKT_DataBaseReleaseCallback release) {
    mHost.Set(dataWord, hostObject, release);
}

void ZKT_DataBase::ForgetHostObject() { mHost.Forget(); }
