// KRN_BaseField: construction, copying, attachment to a table, the current
// value with its text forms and its old value, the flag word and what each
// flag change does to the index and the NULL-bitmap file (a change that
// fails is undone whole), the key protocol with the index and the build's
// sorter (a NULL value stores no key and only counts), the searches by
// NULL state, value, range, SQL condition and query text (indexing the
// field on first use), the column's files (their ids, objects, creation, sizing, opening
// and renumbering, the copy of a type change) and destruction with the
// shared descriptor.
//
// A setter asked to save writes its property into the field's existing
// description item (never a new item) and flushes the store; a flag change
// saves last and, when a write fails, puts the properties back, so a failed
// change leaves the description as it was.
//
// Operations that need a layer the engine does not have yet (encryption
// under a base object) raise code 307 with a
// message naming the operation, so a caller fails cleanly instead of
// reading a value that was never produced.
#include "fields/KRN_BaseField.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldMethod.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "query/KRN_QueryParser.h"
#include "query/SQL_Condition.h"
#include "tables/KRN_Table.h"
#include "tables/RDL_BaseObject.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;

// Calls f on the column's data file, second file and NULL file, in this
// order, each only when it exists.
template <class F>
void ForEachFile(KRN_FieldDescriptor* d, F f) {
    if (d == nullptr) return;
    if (d->mDataFile != nullptr) f(d->mDataFile);
    if (d->mSecondFile != nullptr) f(d->mSecondFile);
    if (d->mNullFile != nullptr) f(d->mNullFile);
}

// Holds an index lock for a scope; a system wait that fails raises 307.
class IndexLockHolder {
public:
    explicit IndexLockHolder(KRN_Mutex& mutex) : mMutex(mutex) {
        if (!mMutex.Lock(kKRN_WaitForever)) throw xKRN_Exception(kErrAssertionFail);
    }
    ~IndexLockHolder() { mMutex.Unlock(); }
    IndexLockHolder(const IndexLockHolder&) = delete;
    IndexLockHolder& operator=(const IndexLockHolder&) = delete;

private:
    KRN_Mutex& mMutex;
};

// A close that fails while a descriptor dies cannot be reported.
void CloseQuietly(KRN_File* file) {
    if (file == nullptr) return;
    try {
        file->Close();
    } catch (const xKRN_Exception&) {
    }
}

// The item of the base object, under which its fields' items go. A field
// of a bare kernel table, or of a base object not saved yet, has none to go
// under: saving it then is a caller's error (307), not an item at the root.
uint32_t BaseObjectItemOf(const RDL_BaseObject* baseObject) {
    const uint32_t item = baseObject != nullptr ? baseObject->GetSystemItem() : 0;
    if (item == 0)
        throw xKRN_Exception(kErrAssertionFail,
                             "KRN_BaseField::SaveDescription: the field's table has no item");
    return item;
}

}  // namespace

void KRN_BaseField::NotAvailable(const char* operation) {
    KRN_String text("KRN_BaseField::");
    text.Append(operation);
    text.Append(" is not available");
    throw xKRN_Exception(kErrAssertionFail, text.CStr());
}

// --- file ids --------------------------------------------------------------------

int16_t KRN_FieldFileKind(KRN_FieldFile file, int16_t recordKind) {
    switch (file) {
        case KRN_FieldFile::Data:
            return recordKind;
        case KRN_FieldFile::NullBitmap:
            return recordKind == kKindTempRecordFile ? kKindTempNullBitmap : kKindNullBitmap;
        case KRN_FieldFile::SortMap:
            return kKindSortMap;
        case KRN_FieldFile::BLOBStore:
            if (recordKind == kKindDescriptionRecordFile) return kKindDescriptionBLOBStore;
            return recordKind == kKindTempRecordFile ? kKindTempBLOBStore : kKindBLOBStore;
        case KRN_FieldFile::VarCharRefs:
            if (recordKind == kKindDescriptionRecordFile) return kKindDescriptionVarCharRefs;
            return recordKind == kKindTempRecordFile ? kKindTempVarCharRefs : kKindVarCharRefs;
        case KRN_FieldFile::CopyData:
            return kKindCopyData;
        case KRN_FieldFile::CopyBLOBStore:
            return kKindCopyBLOBStore;
    }
    return recordKind;
}

KRN_EmbededFileID KRN_FieldFileID(KRN_FieldFile file, KRN_EmbededFileID recordFile,
                                  uint16_t fieldNumber) {
    return KRN_EmbededFileID(recordFile.GetOwner(), KRN_FieldFileKind(file, recordFile.GetKind()),
                             fieldNumber);
}

KRN_BaseField::KRN_BaseField(const char* name, KRN_FieldType type, KRN_FieldFlags flags)
    : mOrigin(this) {
    if (name == nullptr) return;
    mDescriptor = new KRN_FieldDescriptor;
    mDescriptor->mType = type;
    mName.Assign(name);
    // The storage class is not constructed yet, so only the base's rules
    // apply here.
    KRN_BaseField::SetFlags(flags, false);
}

KRN_BaseField::~KRN_BaseField() {
    delete mQueryText;
    mQueryText = nullptr;
    ReleaseDescriptor();
    FreeOldValue();
}

void KRN_BaseField::ReleaseDescriptor() {
    KRN_FieldDescriptor* d = mDescriptor;
    mDescriptor = nullptr;
    if (d == nullptr || --d->mRefCount != 0) return;
    KRN_DeleteCompiledMethod(*d);
    if (KRN_SecondaryIndex* index = d->mIndex) {
        d->mIndex = nullptr;
        // Every open share of the index goes, so its header is written.
        try {
            while (index->IsOpen()) index->Close();
        } catch (const xKRN_Exception&) {
        }
        delete index;
    }
    CloseQuietly(d->mDataFile);
    CloseQuietly(d->mSecondFile);
    CloseQuietly(d->mNullFile);
    CloseQuietly(d->mSortMap);
    // The storage stays on disk: only the objects go.
    delete d->mSortMap;
    delete d->mDataFile;
    delete d->mSecondFile;
    delete d->mNullFile;
    delete d->mMethodText;
    delete d->mCompressor;
    delete d;
}

// --- attachment --------------------------------------------------------------

void KRN_BaseField::SetTable(KRN_Table* table, bool registerField, bool skipMethod) {
    if (table == nullptr) return;
    mTable = table;
    if (registerField) {
        table->AddField(this);
        if (!skipMethod && mDescriptor != nullptr && mDescriptor->mMethodText != nullptr) {
            // A method that does not compile leaves the field attached and
            // its method uncompiled.
            try {
                CompileMethod();
            } catch (const xKRN_Exception&) {
            }
        }
        CreateStorage(GetFieldNumber());
        LoadIndex();
    }
    mRecID = table->GetRecID();
}

void KRN_BaseField::InitFrom(KRN_BaseField* source, KRN_Table* table) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    CopyProperties(*source);
    if (source->mDescriptor != mDescriptor) {
        KRN_FieldDescriptor* shared = source->mDescriptor;
        if (shared != nullptr) ++shared->mRefCount;
        ReleaseDescriptor();
        mDescriptor = shared;
    }
    mName.Assign(source->mName);
    mOrigin = source;
    mMethodOwner = source->mMethodOwner;
    if (table != nullptr) SetTable(table, true, false);
    mBaseObject = source->mBaseObject;
}

void KRN_BaseField::CopyProperties(const KRN_BaseField&) {}

void KRN_BaseField::SetBaseObject(RDL_BaseObject* baseObject) {
    mBaseObject = baseObject;
}

KRN_DataBase* KRN_BaseField::GetDataBase() const {
    return mTable ? mTable->GetDataBase() : nullptr;
}

const KRN_DateTimeFormat& KRN_BaseField::GetDateTimeFormat() const {
    const KRN_DataBase* db = GetDataBase();
    return db ? db->GetDateTimeFormat() : KRN_GetDefaultDateTimeFormat();
}

uint16_t KRN_BaseField::GetFieldNumber() const {
    return mTable ? mTable->FindField(this) : 0;
}

bool KRN_BaseField::IsTemporary() const {
    // Temporary tables (those of cursors) have negative numbers.
    return mTable != nullptr && mTable->GetTableNumber() < 0;
}

// --- the current value ----------------------------------------------------------

void KRN_BaseField::SetBlank() {
    if (mValue != nullptr) std::memset(mValue, 0, GetDataSize());
    mNull = 1;
    mChanged = 1;
}

bool KRN_BaseField::IsNull() const {
    return (GetFlags() & kFieldNullable) != 0 && mNull != 0;
}

void KRN_BaseField::SetData(const void* value) {
    if (mValue != nullptr && value != nullptr) std::memmove(mValue, value, GetDataSize());
    mNull = 0;
    mChanged = 1;
}

uint32_t KRN_BaseField::GetData(void* buffer) const {
    const uint32_t size = GetDataSize();
    if (buffer != nullptr && mValue != nullptr) std::memmove(buffer, mValue, size);
    return size;
}

void KRN_BaseField::CalcValue(uint32_t recID, void*) {
    mRecID = recID;
    mNull = 1;
}

uint32_t KRN_BaseField::GetKeyLength(const void*) const {
    return GetDataSize();
}

uint32_t KRN_BaseField::GetMaxKeyLength() const {
    return GetDataSize();
}

uint8_t KRN_BaseField::GetRootByte(const void* value) const {
    const KRN_RootByteFunc rootByte = GetKeyTraits().mRootByte;
    if (rootByte == nullptr) return 0;
    const void* v = value ? value : mValue;
    return v ? rootByte(v) : 0;
}

// The field's ciphers are its data file's; a field without one (calculated,
// record identifier) has none.
KRN_SmartPtr<KRN_Encryption> KRN_BaseField::GetEncryptor() {
    if (mDescriptor == nullptr || mDescriptor->mDataFile == nullptr) return {};
    return mDescriptor->mDataFile->GetEncryptor();
}

KRN_SmartPtr<KRN_Encryption> KRN_BaseField::GetDecryptor() {
    if (mDescriptor == nullptr || mDescriptor->mDataFile == nullptr) return {};
    return mDescriptor->mDataFile->GetDecryptor();
}

void KRN_BaseField::SwapBytes(void*) {}

void KRN_BaseField::UnusedSlot(void*) {}

void KRN_BaseField::AllocOldValue() {
    FreeOldValue();
    mOldValue = new uint8_t[GetDataSize()]();
}

void KRN_BaseField::FreeOldValue() {
    // The buffers are swapped while the old value is current: the storage
    // class's own buffer must come back before the old one is freed.
    PutNewValueBack();
    delete[] mOldValue;
    mOldValue = nullptr;
    mOldTaken = 0;
}

void KRN_BaseField::PutNewValueBack() {
    if (!mOldCurrent) return;
    mNull = mSavedNull;
    if (mOldValue != nullptr) SwapValueBuffers();
    mOldCurrent = 0;
}

void KRN_BaseField::SwapValueBuffers() {
    uint8_t* current = mValue;
    mValue = mOldValue;
    mOldValue = current;
}

void KRN_BaseField::SetQueryText(KRN_String* text) {
    if (text == mQueryText) return;
    delete mQueryText;
    mQueryText = text;
}

// --- text forms ----------------------------------------------------------------

KRN_String* KRN_BaseField::GetString(uint32_t maxChars) {
    if (mDescriptor != nullptr && mDescriptor->mCompiledMethod != nullptr)
        CalcValue(mRecID, mValue);
    if (mNull) return nullptr;
    const int32_t longest = GetMaxTextLength();
    uint32_t room = maxChars;
    if (longest != kNoTextLimit && uint32_t(longest) < room) room = uint32_t(longest);
    std::unique_ptr<KRN_String> text(new KRN_String(room, kKRN_ZeroFill));
    char* start = text->GetText();
    const char* end = KRN_ValueToString(mValue, GetType(), start, room + 1, GetDateTimeFormat());
    text->SetLength(uint32_t(end - start));
    return text.release();
}

KRN_String* KRN_BaseField::GetXMLString() {
    KRN_String* text = GetString(UINT32_MAX);
    if (text != nullptr) text->EscapeXML();
    return text;
}

char* KRN_BaseField::GetStringTo(char* buffer, uint32_t maxChars) {
    if (mDescriptor != nullptr && mDescriptor->mCompiledMethod != nullptr)
        CalcValue(mRecID, mValue);
    if (buffer == nullptr || maxChars == 0) return buffer;
    if (mNull) {
        buffer[0] = '\0';
        return buffer;
    }
    return KRN_ValueToString(mValue, GetType(), buffer, maxChars, GetDateTimeFormat());
}

void KRN_BaseField::SetString(const char* text) {
    KRN_ValueFromString(mValue, GetType(), GetDataSize(), text, GetDateTimeFormat());
    mChanged = 1;
    mNull = 0;
}

void KRN_BaseField::SetXMLString(KRN_String& text) {
    text.FromUTF8(nullptr, 0);
    SetString(text.CStr());
}

// --- the old value ---------------------------------------------------------------

void KRN_BaseField::SaveOldValue() {
    if (IsMethod() || mOldValue == nullptr) return;
    mOldNull = mNull;
    if (!mNull && mValue != nullptr) std::memcpy(mOldValue, mValue, GetDataSize());
    mOldTaken = 1;
}

void KRN_BaseField::LoadOldValue() {
    if (IsMethod()) return;
    mSavedNull = mNull;
    FreeOldValue();
    mOldNull = IsStoredNull(mRecID) ? 1 : 0;
    mOldTaken = 1;
    if (mOldNull) return;
    AllocOldValue();
    mOldTaken = 1;
    ReadStoredValue(mRecID, mOldValue);
}

bool KRN_BaseField::IsValueChanged() {
    const bool isNull = IsNull();
    const bool oldNull = mOldNull != 0;
    if (isNull != oldNull) return true;
    if (isNull) return false;
    if (mOldValue == nullptr || mValue == nullptr) return true;
    return std::memcmp(mValue, mOldValue, GetDataSize()) != 0;
}

void KRN_BaseField::UseOldValue() {
    if (!mOldTaken || mOldCurrent) return;
    mSavedNull = mNull;
    mNull = mOldNull;
    if (mOldValue != nullptr) SwapValueBuffers();
    mOldCurrent = 1;
}

void KRN_BaseField::UseNewValue() {
    PutNewValueBack();
}

// --- stored values -----------------------------------------------------------------

bool KRN_BaseField::IsStoredNull(uint32_t recID) {
    KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
    if (nulls == nullptr || recID == 0) return false;
    const uint32_t index = (recID - 1) / kBitsPerByte;
    if (index >= nulls->GetStoredBytes()) return false;
    nulls->LoadByte(index);
    return ((nulls->GetWindowByte() >> ((recID - 1) % kBitsPerByte)) & 1) != 0;
}

void KRN_BaseField::ReadStoredValue(uint32_t recID, void* buffer) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || recID == 0) return;
    const uint32_t size = GetDataSize();
    data->SetPosition(uint64_t(recID - 1) * size);
    data->Read(buffer, size);
    if (data->SwapBytes()) SwapBytes(buffer);
}

void KRN_BaseField::WriteStoredValue(uint32_t recID, const void* value) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || recID == 0) return;
    const uint32_t size = GetDataSize();
    data->SetPosition(uint64_t(recID - 1) * size);
    if (!data->SwapBytes()) {
        data->Write(value, size);
        return;
    }
    uint8_t local[kValueTextRoom];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* copy = local;
    if (size > sizeof local) {
        large.reset(new uint8_t[size]);
        copy = large.get();
    }
    std::memcpy(copy, value, size);
    ToFileOrder(copy);
    data->Write(copy, size);
}

void KRN_BaseField::WriteStoredRecord(uint32_t recID) {
    mRecID = recID;
    if (KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr) {
        if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
        nulls->SetBit(recID, mNull != 0);
    }
    WriteStoredValue(recID, mValue);
    mChanged = 0;
}

void KRN_BaseField::ToFileOrder(void* value) {
    SwapBytes(value);
}

// --- flags ---------------------------------------------------------------------

KRN_FieldFlags KRN_BaseField::GetFlags() const {
    return mDescriptor ? mDescriptor->mFlags : 0;
}

// What a flag change has done so far, undone unless the change completes:
// the flag word goes back; an index made or replaced goes and one of the
// old kind is made again (its file built again when it had one); a NULL
// file made goes, one deleted is made again (empty). Undoing never raises:
// the failure that got here is the one the caller hears of.
class KRN_BaseField::FlagUndo {
public:
    explicit FlagUndo(KRN_BaseField& field)
        : mField(field),
          mOldFlags(field.mDescriptor->mFlags),
          mIndexFileExisted(field.mDescriptor->mIndex != nullptr &&
                            field.mDescriptor->mIndex->Exists()) {}
    ~FlagUndo() {
        if (!mDone) Undo();
    }
    FlagUndo(const FlagUndo&) = delete;
    FlagUndo& operator=(const FlagUndo&) = delete;

    void NoteIndexChanged() { mIndexChanged = true; }
    void NoteNewNullFile(bool fileExisted) {
        mNewNullFile = true;
        mNullFileExisted = fileExisted;
    }
    void NoteNullFileDropped() { mNullFileDropped = true; }
    void Done() { mDone = true; }

private:
    void Undo() noexcept {
        KRN_FieldDescriptor* d = mField.mDescriptor;
        d->mFlags = mOldFlags;
        try {
            if (mNewNullFile && d->mNullFile != nullptr) {
                std::unique_ptr<KRN_BitSetFile> nulls(d->mNullFile);
                d->mNullFile = nullptr;
                KRN_CloseFully(nulls.get());
                if (!mNullFileExisted && nulls->Exists()) nulls->Delete();
            }
            if (mNullFileDropped && d->mNullFile == nullptr) {
                mField.CreateNullFile();
                if (d->mNullFile != nullptr && mField.IsTableOpen()) {
                    d->mNullFile->Create();
                    d->mNullFile->Open();
                    d->mNullFile->SetBitCount(mField.mTable->GetPhysicalCount());
                }
            }
            if (mIndexChanged) {
                mField.DiscardIndex();
                mField.LoadIndex();
                KRN_SecondaryIndex* index = d->mIndex;
                if (mIndexFileExisted && index != nullptr && mField.IsTableOpen()) {
                    index->SetField(&mField);
                    index->Build();
                }
            }
        } catch (...) {
            // A missing index file is built again at its next use.
        }
    }

    KRN_BaseField& mField;
    const KRN_FieldFlags mOldFlags;
    const bool mIndexFileExisted;
    bool mIndexChanged = false;
    bool mNewNullFile = false;
    bool mNullFileExisted = false;
    bool mNullFileDropped = false;
    bool mDone = false;
};

void KRN_BaseField::SetFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    if (mask & kFieldUnique) mask |= kFieldUniqueImplies;
    const KRN_FieldFlags old = mDescriptor->mFlags;
    if ((old & mask) == mask) return;
    FlagUndo undo(*this);
    mDescriptor->mFlags = KRN_FieldFlags(old | mask);
    const KRN_FieldFlags changed = KRN_FieldFlags(old ^ mDescriptor->mFlags);
    if (mDescriptor->mIndex == nullptr) {
        undo.NoteIndexChanged();
        LoadIndex();
        if (KRN_SecondaryIndex* index = mDescriptor->mIndex; index != nullptr && IsTableOpen()) {
            index->SetField(this);
            index->Build();
        }
    } else if ((changed & kFieldUnique) != 0) {
        undo.NoteIndexChanged();
        ReplaceIndex();
    }
    if ((changed & kFieldNullable) != 0) PrepareNullFile(undo);
    // Saved last: a description must never hold a flag whose index or NULL
    // file could not be made (the next open would fail on it).
    if (save) SaveFlagItems(mask);
    undo.Done();
}

void KRN_BaseField::ClearFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    const KRN_FieldFlags old = mDescriptor->mFlags;
    if ((old & mask) == 0) return;
    FlagUndo undo(*this);
    mDescriptor->mFlags = KRN_FieldFlags(old & ~mask);
    const KRN_FieldFlags changed = KRN_FieldFlags(old ^ mDescriptor->mFlags);
    if (mDescriptor->mIndex != nullptr) {
        if ((changed & kFieldUnique) != 0) {
            undo.NoteIndexChanged();
            ReplaceIndex();
        } else if ((changed & kFieldIndexed) != 0) {
            undo.NoteIndexChanged();
            DropIndex(true);
            delete mDescriptor->mIndex;
            mDescriptor->mIndex = nullptr;
        }
    }
    if ((changed & kFieldNullable) != 0 && mDescriptor->mNullFile != nullptr) {
        undo.NoteNullFileDropped();
        KRN_BitSetFile* nulls = mDescriptor->mNullFile;
        mDescriptor->mNullFile = nullptr;
        std::unique_ptr<KRN_BitSetFile> owner(nulls);
        KRN_CloseFully(nulls);
        nulls->Delete();
        owner.reset();
        // The records that were NULL now hold the zero bytes their data file
        // keeps, which the index has no keys for: it is built anew on use.
        DropIndex(true);
    }
    if (save) SaveFlagItems(mask);
    undo.Done();
}

// The properties of one description item as they were before a change
// wrote them, put back unless the change completes: a property that did not
// exist goes again. Putting back never raises: the failure that got here is
// the one the caller hears of.
class KRN_BaseField::PropertyUndo {
public:
    PropertyUndo(KRN_StructureStore& store, uint32_t item) : mStore(store), mItem(item) {}
    ~PropertyUndo() {
        if (!mDone) Undo();
    }
    PropertyUndo(const PropertyUndo&) = delete;
    PropertyUndo& operator=(const PropertyUndo&) = delete;

    // Remembers the property before it is first written.
    void Keep(int32_t id) {
        const uint32_t property = mStore.FindItem(mItem, id);
        mKept.push_back(
            {id, property != 0, property != 0 ? mStore.GetValue(property) : KRN_String()});
    }
    void Done() { mDone = true; }

private:
    struct Kept {
        int32_t mId;
        bool mExisted;
        KRN_String mValue;
    };
    void Undo() noexcept {
        for (auto it = mKept.rbegin(); it != mKept.rend(); ++it) {
            try {
                if (it->mExisted)
                    mStore.SetValue(mItem, it->mId, it->mValue.CStr());
                else if (const uint32_t property = mStore.FindItem(mItem, it->mId))
                    mStore.RemoveItem(property);
            } catch (...) {
                // The next property may still be put back.
            }
        }
        try {
            mStore.Flush();
        } catch (...) {
        }
    }

    KRN_StructureStore& mStore;
    const uint32_t mItem;
    std::vector<Kept> mKept;
    bool mDone = false;
};

void KRN_BaseField::SaveFlagItems(KRN_FieldFlags mask) {
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) return;
    const uint32_t item = mDescriptor->mDescriptionItem;
    PropertyUndo undo(*store, item);
    for (const KRN_FieldFlagProperty& p : kFieldFlagProperties) {
        if ((mask & p.mFlag) == 0) continue;
        undo.Keep(p.mPropertyId);
        store->SetIntValue(item, p.mPropertyId, (mDescriptor->mFlags & p.mFlag) != 0 ? 1 : 0);
    }
    store->Flush();
    undo.Done();
}

KRN_StructureStore* KRN_BaseField::DescriptionStore() const {
    if (mDescriptor == nullptr || mDescriptor->mDescriptionItem == 0) return nullptr;
    const KRN_DataBase* db = GetDataBase();
    return db != nullptr ? db->GetStructureStore() : nullptr;
}

void KRN_BaseField::SaveProperty(int32_t id, const char* text) {
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) return;
    store->SetValue(mDescriptor->mDescriptionItem, id, text);
    store->Flush();
}

void KRN_BaseField::SaveNumberProperty(int32_t id, int64_t value) {
    SaveProperty(id, std::to_string(value).c_str());
}

bool KRN_BaseField::IsTableOpen() const {
    const KRN_DataBaseFile* records = mTable ? mTable->GetRecordFile() : nullptr;
    return records != nullptr && records->IsOpen();
}

void KRN_BaseField::ReplaceIndex() {
    DropIndex(true);
    delete mDescriptor->mIndex;
    mDescriptor->mIndex = nullptr;
    LoadIndex();
    if (KRN_SecondaryIndex* index = mDescriptor->mIndex; index != nullptr && IsTableOpen()) {
        index->SetField(this);
        index->Build();
    }
}

void KRN_BaseField::DiscardIndex() {
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    mDescriptor->mIndex = nullptr;
    std::unique_ptr<KRN_SecondaryIndex> owner(index);
    index->SetField(this);
    KRN_CloseFully(index);
    if (index->Exists()) index->Delete();
}

void KRN_BaseField::PrepareNullFile(FlagUndo& undo) {
    if (mDescriptor->mNullFile != nullptr) return;
    CreateNullFile();
    KRN_BitSetFile* nulls = mDescriptor->mNullFile;
    if (nulls == nullptr || mTable == nullptr) return;
    undo.NoteNewNullFile(nulls->Exists());
    KRN_DataBaseFile* records = mTable->GetRecordFile();
    if (records == nullptr || !records->Exists()) return;
    nulls->Create();
    if (!records->IsOpen()) return;
    nulls->Open();
    // A file left by an earlier life of the flag holds bits of no meaning:
    // every record starts as not NULL.
    nulls->SetBitCount(0);
    if (const uint32_t physical = mTable->GetPhysicalCount(); physical != 0)
        nulls->SetBitCount(physical);
}

void KRN_BaseField::SetName(const char* name, bool save) {
    if (name == nullptr) return;
    // Saved first: a name that could not be saved is not taken.
    if (save) SaveProperty(kPropFieldName, name);
    mName.Assign(name);
}

void KRN_BaseField::LoadIndex() {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    if ((mDescriptor->mFlags & kFieldIndexed) == 0 || mDescriptor->mIndex != nullptr) return;
    mDescriptor->mIndex = NewIndex((mDescriptor->mFlags & kFieldUnique) != 0);
    if (mDescriptor->mSortMap == nullptr) GetSortMap(false);
}

void KRN_BaseField::CreateNullFile() {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    if ((mDescriptor->mFlags & kFieldNullable) == 0 || mDescriptor->mNullFile != nullptr) return;
    KRN_DataFile* host = GetHostFile(false);
    if (host == nullptr) return;
    mDescriptor->mNullFile =
        new KRN_BitSetFile(host, FileIdOf(KRN_FieldFile::NullBitmap, GetFieldNumber()), 0);
}

// --- the column's files --------------------------------------------------------

void KRN_BaseField::CreateFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Create(); });
}

void KRN_BaseField::DeleteFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->CloseAndDelete(); });
}

void KRN_BaseField::OpenFiles() {
    if (mDescriptor == nullptr) return;
    // The second file first: a VarChar page file reads its page references
    // while it opens.
    if (mDescriptor->mSecondFile != nullptr) mDescriptor->mSecondFile->Open();
    if (mDescriptor->mDataFile != nullptr) mDescriptor->mDataFile->Open();
    if (mDescriptor->mNullFile != nullptr) mDescriptor->mNullFile->Open();
    LoadIndex();
}

void KRN_BaseField::CloseFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Close(); });
}

void KRN_BaseField::FlushFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Flush(); });
}

void KRN_BaseField::SetRecordCount(uint32_t recordCount) {
    if (mDescriptor == nullptr) return;
    if (KRN_EmbededFile* data = mDescriptor->mDataFile) {
        data->Open();
        KRN_FileCloser closer(data);
        const uint64_t length = uint64_t(recordCount) * GetDataSize();
        const uint64_t old = data->GetLength();
        // A data file of the right length means the column is sized already.
        if (old == length) {
            closer.Close();
            return;
        }
        data->SetLength(length);
        if (length > old) data->ZeroFill(old, length - old);
        closer.Close();
    }
    if (KRN_BitSetFile* nulls = mDescriptor->mNullFile) {
        nulls->Open();
        KRN_FileCloser closer(nulls);
        nulls->SetBitCount(recordCount);
        closer.Close();
    }
}

void KRN_BaseField::DeleteValue(uint32_t recID) {
    KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
    // A bit beyond the file already reads as clear.
    if (nulls == nullptr || recID == 0) return;
    if ((recID - 1) / 8 < nulls->GetStoredBytes()) nulls->SetBit(recID, false);
}

// --- searches --------------------------------------------------------------------

KRN_SecondaryIndex* KRN_BaseField::SearchIndex() {
    if (mDescriptor == nullptr || mTable == nullptr) return nullptr;
    if ((mDescriptor->mFlags & kFieldIndexed) == 0) SetFlags(kFieldIndexed, true);
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index != nullptr) index->SetField(this);
    return index;
}

KRN_BitSet* KRN_BaseField::FindNulls() {
    if (mTable == nullptr) return nullptr;
    KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
    if (nulls == nullptr) return mTable->MakeEmptySet();
    nulls->Open();
    KRN_FileCloser closer(nulls);
    std::unique_ptr<KRN_BitSet> set(nulls->ToBitSet());
    closer.Close();
    return set.release();
}

KRN_BitSet* KRN_BaseField::GetNotNullRecords() {
    if (mTable == nullptr) return nullptr;
    std::unique_ptr<KRN_BitSet> records(mTable->GetRecords());
    if (mDescriptor == nullptr || mDescriptor->mNullFile == nullptr) return records.release();
    // Subtracting keeps every existing record above the NULL bits, which a
    // NULL file shorter than the table reads as not NULL.
    std::unique_ptr<KRN_BitSet> nulls(FindNulls());
    if (nulls) records->Subtract(*nulls);
    return records.release();
}

bool KRN_BaseField::FindKey(uint32_t& recID) {
    recID = 0;
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return false;
    return index->FindKey(nullptr, &recID);
}

// A field that gets no index object answers no set rather than an empty
// one: an empty set would claim that no record matches.
KRN_BitSet* KRN_BaseField::FindValue(const void* value) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    const void* key = value ? value : mValue;
    return index->FindRangeBits(true, key, key, true, 0);
}

KRN_ArraySet* KRN_BaseField::FindValueArray(const void* value) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    const void* key = value ? value : mValue;
    return index->FindRange(true, key, key, true);
}

KRN_BitSet* KRN_BaseField::FindRange(const void* low, bool lowInclusive, const void* high,
                                     bool highInclusive) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    return index->FindRangeBits(lowInclusive, low, high, highInclusive, 0);
}

KRN_ArraySet* KRN_BaseField::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                            bool highInclusive) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    return index->FindRange(lowInclusive, low, high, highInclusive);
}

KRN_Set* KRN_BaseField::FindByCondition(const SQL_Condition* condition) {
    if (condition == nullptr || mTable == nullptr) return nullptr;
    const KRN_String* v = &condition->mValue;
    switch (condition->mOp) {
        case kSqlOpEqual:
            return FindRangeText(v, true, v, true);
        case kSqlOpLess:
            return FindRangeText(nullptr, false, v, false);
        case kSqlOpGreater:
            return FindRangeText(v, false, nullptr, false);
        case kSqlOpLessEqual:
            return FindRangeText(nullptr, false, v, true);
        case kSqlOpGreaterEqual:
            return FindRangeText(v, true, nullptr, false);
        case kSqlOpNotEqual: {
            // NULL records are not equal to v: they belong to the result.
            std::unique_ptr<KRN_BitSet> equal(FindRangeText(v, true, v, true));
            if (!equal) return nullptr;
            if (equal->CountSet() >= mTable->GetLiveCount()) return mTable->MakeEmptySet();
            equal->Invert();
            std::unique_ptr<KRN_BitSet> records(mTable->GetRecords());
            equal->Intersect(*records);
            return equal.release();
        }
        case kSqlOpLike:
            return FindLike(v->CStr(), condition->mNumber != 0);
        case kSqlOpRegEx:
            return FindRegEx(v->CStr(), condition->mNumber != 0);
        case kSqlOpIsNull:
            return FindNulls();
        case kSqlOpIsNotNull:
            return GetNotNullRecords();
        case kSqlOpLeft: {
            // The prefix search of the text types only.
            if (!KRN_IsTextSearchType(GetType())) return nullptr;
            return FindRangeText(v, true, v, false);
        }
        default:
            return nullptr;
    }
}

KRN_Set* KRN_BaseField::Find() {
    if (mQueryText == nullptr) return nullptr;
    // A query text serves one search, however the search ends.
    struct QueryTextRelease {
        KRN_BaseField* mField;
        ~QueryTextRelease() { mField->SetQueryText(nullptr); }
    } release{this};
    if (mTable == nullptr) return nullptr;
    KRN_QueryParser parser(this);
    return parser.Parse();
}

// --- operations of layers still to come ---------------------------------------

KRN_Set* KRN_BaseField::FindLike(const char*, bool) {
    return nullptr;
}
KRN_Set* KRN_BaseField::FindRegEx(const char*, bool) {
    return nullptr;
}
KRN_SecondaryIndex* KRN_BaseField::NewIndex(bool unique) {
    if (unique) return new KRN_SXUnique(GetFieldNumber(), this);
    return new KRN_SXNotUnique(GetFieldNumber(), this);
}
void KRN_BaseField::CreateIndex() {
    if (mDescriptor == nullptr) return;
    if (mDescriptor->mIndex == nullptr) LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    index->Create();
}
void KRN_BaseField::DropIndex(bool dropSortMap) {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    KRN_SecondaryIndex* taken = mDescriptor->mIndex;
    // An object LoadIndex makes now is not this call's to drop.
    if ((mDescriptor->mFlags & kFieldIndexed) != 0) LoadIndex();
    if (taken == nullptr || !taken->Exists()) return;
    taken->SetField(this);
    while (taken->IsOpen()) taken->Close();
    taken->Delete();  // the sort map file goes with it
    if (!dropSortMap) return;
    KRN_SM* map = mDescriptor->mSortMap;
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    if (map == nullptr) {
        KRN_DataBase* db = GetDataBase();
        KRN_DataFile* host = db ? db->GetIndexFile(false) : nullptr;
        if (host == nullptr) return;
        owner = std::make_unique<KRN_SM>(0, host,
                                         FileIdOf(KRN_FieldFile::SortMap, GetFieldNumber()), this);
    }
    if (owner->Exists()) owner->CloseAndDelete();
}
void KRN_BaseField::RebuildIndex() {
    if (mDescriptor == nullptr || (mDescriptor->mFlags & kFieldIndexed) == 0) return;
    if (mDescriptor->mIndex == nullptr) LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    index->Rebuild();
}
bool KRN_BaseField::BuildIndex() {
    if (mDescriptor == nullptr) return false;
    if (mDescriptor->mIndex == nullptr && (mDescriptor->mFlags & kFieldIndexed) != 0) LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return false;
    if (index->Exists()) return true;
    index->SetField(this);
    index->Build();
    return true;
}
KRN_SM* KRN_BaseField::GetSortMap(bool build) {
    if (mDescriptor == nullptr || mTable == nullptr) return nullptr;
    const KRN_DataBaseFile* records = mTable->GetRecordFile();
    if (records == nullptr || !records->IsOpen()) return nullptr;
    if ((mDescriptor->mFlags & kFieldIndexed) == 0) SetFlags(kFieldIndexed, true);
    KRN_DataBase* db = GetDataBase();
    KRN_DataFile* host = db ? db->GetIndexFile(false) : nullptr;
    if (host == nullptr) return nullptr;
    if (mDescriptor->mSortMap == nullptr)
        mDescriptor->mSortMap =
            new KRN_SM(0, host, FileIdOf(KRN_FieldFile::SortMap, GetFieldNumber()), this);
    KRN_SM* map = mDescriptor->mSortMap;
    // Only a map the table built since the last record was added is current;
    // one found on disk from an earlier opening never is.
    if (map->Exists() && map->GetRecordCount() == mTable->GetPhysicalCount() + 1) {
        if (!map->IsOpen()) map->Open();
        return map;
    }
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    if (map->Exists()) {
        if (map->IsOpen()) map->Close();
        map->Delete();
    }
    owner.reset();
    if (!build) return nullptr;
    mDescriptor->mSortMap = mTable->MakeSortMap(this);
    return mDescriptor->mSortMap;
}
// --- description: system items and the old structure stream --------------------
// The system-item store (RDL_SysItem, a table of the relational layer)
// implements the kernel's KRN_StructureStore: a field reaches its items
// only through that interface, since it cannot name the tables layer's
// class.

void KRN_BaseField::LoadDescription(KRN_StructureStore* store) {
    if (store == nullptr || mDescriptor == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const uint32_t item = mDescriptor->mDescriptionItem;
    bool method = false;
    for (const KRN_FieldFlagProperty& p : kFieldFlagProperties) {
        if (!KRN_ReadFieldFlag(*store, item, p.mPropertyId)) continue;
        // Only added, and alone: Unique brings no Indexed here.
        if (p.mFlag == kFieldMethod)
            method = true;
        else
            mDescriptor->mFlags = KRN_FieldFlags(mDescriptor->mFlags | p.mFlag);
    }
    if (method) {
        const KRN_String text = store->GetPropertyTextValue(item, kPropFieldMethodText);
        SetMethod(text.CStr(), false, false);
    }
}

uint32_t KRN_BaseField::SaveDescription() {
    if (mDescriptor == nullptr || mTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_DataBase* db = GetDataBase();
    KRN_StructureStore* store = db ? db->GetStructureStore() : nullptr;
    if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
    uint32_t item = mDescriptor->mDescriptionItem;
    if (item == 0) {
        item = store->AddItem(BaseObjectItemOf(mBaseObject), kItemKindField);
        mDescriptor->mDescriptionItem = item;
    }
    store->SetValue(item, kPropFieldName, mName.CStr());
    store->SetIntValue(item, kPropFieldType, mDescriptor->mType);
    const KRN_SmartPtr<KRN_Encryption> encryptor = GetEncryptor();
    store->SetIntValue(item, kPropFieldEncrypted, encryptor ? 1 : 0);
    if (encryptor) {
        // Only a key of the field's own is described: its base object's
        // cipher is described with the base object.
        if (mBaseObject != nullptr) NotAvailable("SaveDescription (a key of the field's own)");
        store->SetValue(item, kPropFieldEncryptedExample, encryptor->GetCheckText().CStr());
    }
    for (const KRN_FieldFlagProperty& p : kFieldFlagProperties)
        store->SetIntValue(item, p.mPropertyId, (mDescriptor->mFlags & p.mFlag) != 0 ? 1 : 0);
    const KRN_String* text = mDescriptor->mMethodText;
    store->SetTextValue(item, kPropFieldMethodText, text ? text->CStr() : nullptr);
    return item;
}

void KRN_BaseField::WriteToStream(KRN_EmbededFile* stream) {
    if (stream == nullptr || mDescriptor == nullptr) throw xKRN_Exception(kErrAssertionNull);
    stream->WriteString(mName.CStr());
    KRN_WriteStreamU8(*stream, mDescriptor->mType);
    KRN_WriteStreamU16(*stream, mDescriptor->mFlags);
    if ((mDescriptor->mFlags & kFieldMethod) != 0) {
        const KRN_String* text = mDescriptor->mMethodText;
        stream->WriteString(text ? text->CStr() : "");
    }
}

void KRN_BaseField::ReadFromStream(KRN_EmbededFile* stream) {
    if (stream == nullptr || mDescriptor == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // Taken whole, replacing what the constructor set.
    mDescriptor->mFlags = KRN_ReadStreamU16(*stream);
    // Streams before this format keep no method text.
    if (KRN_CurrentFormatVersion < kFormatVersion384) return;
    if ((mDescriptor->mFlags & kFieldMethod) == 0) return;
    KRN_String text;
    KRN_ReadStreamString(*stream, text);
    SetMethod(text.CStr(), false, false);
}

void KRN_BaseField::CreateStorage(uint16_t fieldNumber) {
    if (mDescriptor != nullptr && mTable != nullptr && (mDescriptor->mFlags & kFieldStorage) != 0 &&
        mDescriptor->mDataFile == nullptr) {
        // A table whose database has no files open gives its fields none.
        if (KRN_DataFile* host = GetHostFile(false))
            mDescriptor->mDataFile = NewDataFile(host, FileIdOf(KRN_FieldFile::Data, fieldNumber));
    }
    if (mTable != nullptr) CreateNullFile();
    InheritEncryption();
}
void KRN_BaseField::Create() {
    if (mDescriptor == nullptr || mTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    CreateFiles();
    SetRecordCount(mTable->GetPhysicalCount());
    OpenFiles();
    if ((mDescriptor->mFlags & kFieldIndexed) != 0 && mDescriptor->mIndex == nullptr) LoadIndex();
    if (KRN_SecondaryIndex* index = mDescriptor->mIndex) {
        // The first open makes the file and builds it from the records.
        index->SetField(this);
        index->Open();
        index->Close();
    }
    // Fields of temporary tables and of bare kernel tables keep no
    // description; a base object's fields are described in the structure.
    if (!IsTemporary() && mBaseObject != nullptr) SaveDescription();
}
void KRN_BaseField::DeleteDescription() {
    // A field never saved has no item to remove.
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) return;
    // The item goes with its properties (a read-only store keeps both);
    // the store is not flushed.
    if (store->RemoveItem(mDescriptor->mDescriptionItem)) mDescriptor->mDescriptionItem = 0;
}
void KRN_BaseField::SetFieldNumber(uint16_t fieldNumber) {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    KRN_FieldDescriptor* d = mDescriptor;
    // The number the files have now: the field stood one place further on
    // when nothing says otherwise.
    uint16_t oldNumber = uint16_t(fieldNumber + 1);
    for (KRN_EmbededFile* f :
         {d->mDataFile, d->mSecondFile, static_cast<KRN_EmbededFile*>(d->mNullFile)})
        if (f != nullptr) {
            oldNumber = f->GetID().GetSubNumber();
            break;
        }
    if (oldNumber == fieldNumber) return;

    // Every file that exists, with its new id. The index and the sort map
    // may have files without objects: a plain logical file on their id
    // renames those.
    struct Move {
        KRN_EmbededFile* mFile;
        KRN_EmbededFileID mTo;
    };
    std::vector<Move> moves;
    std::vector<std::unique_ptr<KRN_EmbededFile>> probes;
    auto renumbered = [fieldNumber](KRN_EmbededFileID id) {
        return KRN_EmbededFileID(id.GetOwner(), id.GetKind(), fieldNumber);
    };
    auto plan = [&](KRN_EmbededFile* f) {
        if (f != nullptr && f->Exists()) moves.push_back({f, renumbered(f->GetID())});
    };
    auto planProbe = [&](KRN_DataFile* host, KRN_EmbededFileID oldId) {
        if (host == nullptr) return;
        probes.push_back(std::make_unique<KRN_EmbededFile>(host, oldId));
        plan(probes.back().get());
    };
    plan(d->mDataFile);
    plan(d->mSecondFile);
    plan(d->mNullFile);
    KRN_DataBase* db = GetDataBase();
    KRN_DataFile* indexHost = db ? db->GetIndexFile(false) : nullptr;
    const bool indexed = (d->mFlags & kFieldIndexed) != 0;
    if (d->mIndex != nullptr)
        plan(d->mIndex);
    else if (indexed)
        planProbe(indexHost,
                  KRN_EmbededFileID(mTable->GetFileId().GetOwner(), kKindIndexFile, oldNumber));
    if (d->mSortMap != nullptr)
        plan(d->mSortMap);
    else if (indexed)
        planProbe(indexHost, FileIdOf(KRN_FieldFile::SortMap, oldNumber));

    // No file is renamed while any new id is taken: two fields would share
    // one file.
    for (const Move& m : moves) {
        KRN_FilesTableRecord other;
        int32_t index = 0;
        if (m.mFile->GetHost()->GetFilesTable().FindRecord(other, m.mTo, &index))
            throw xKRN_Exception(kErrField,
                                 "KRN_BaseField::SetFieldNumber: the new file id is taken");
    }
    for (const Move& m : moves)
        if (!m.mFile->ChangeID(m.mTo))
            throw xKRN_Exception(kErrField,
                                 "KRN_BaseField::SetFieldNumber: a file was not renamed");

    // Objects whose files do not exist yet are made again under the new
    // number.
    auto dropObject = [](auto*& object) {
        if (object == nullptr || object->Exists()) return;
        while (object->IsOpen()) object->Close();
        delete object;
        object = nullptr;
    };
    dropObject(d->mDataFile);
    dropObject(d->mSecondFile);
    dropObject(d->mNullFile);
    dropObject(d->mSortMap);
    if (d->mIndex != nullptr && !d->mIndex->Exists()) {
        delete d->mIndex;
        d->mIndex = nullptr;
    }
    CreateStorage(fieldNumber);
    LoadIndex();
}
void KRN_BaseField::CopyValues(KRN_BaseField* source, bool dropSourceIndex) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const KRN_FieldType type = source->GetType();
    if (type == kFieldTypeVarChar || type == kFieldTypeVarBinary) {
        CopyVarValues(source, dropSourceIndex);
        return;
    }
    CopyAllValues(source, dropSourceIndex);
}
void KRN_BaseField::CopyVarValues(KRN_BaseField* source, bool dropSourceIndex) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    CopyAllValues(source, dropSourceIndex);
}

void KRN_BaseField::CopyAllValues(KRN_BaseField* source, bool dropSourceIndex) {
    KRN_FieldCopy copy(*this, *source);
    if (!copy.HasValues()) return;
    if (mDescriptor == nullptr || source->mTable == nullptr)
        throw xKRN_Exception(kErrAssertionNull);
    if (KRN_IsBLOBFamilyType(GetType())) NotAvailable("CopyValues (into a BLOB store)");
    // A plain data file on the source's own physical file: the field that
    // takes the source's place looks for its data there at every opening.
    KRN_CopyFiles files;
    files.mData.reset(NewDataFile(copy.Host(false), copy.CopyID(KRN_FieldFile::CopyData)));
    if (GetType() == kFieldTypeObjectPtr) copy.CarryNoValues();
    copy.Run(std::move(files), KRN_FieldCopy::Column::Replaced, dropSourceIndex);
}
void KRN_BaseField::InheritEncryption() {
    // A field of a bare kernel table has no base object, whose ciphers are
    // the only ones it could take.
    if (mDescriptor == nullptr || mBaseObject == nullptr || GetEncryptor()) return;
    // A base object without a key has no cipher to hand on.
    if (!mBaseObject->GetEncryptor()) return;
    NotAvailable("InheritEncryption");
}
bool KRN_BaseField::IsEncrypted() {
    NotAvailable("IsEncrypted");
}
void KRN_BaseField::SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>&) {
    NotAvailable("SetEncryption");
}
void KRN_BaseField::ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>&,
                                     const KRN_SmartPtr<KRN_EncryptionKey>&) {
    NotAvailable("ChangeEncryption");
}
void KRN_BaseField::SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>&, uint8_t) {
    NotAvailable("SetFilesCipher");
}
void KRN_BaseField::ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>&,
                                      const KRN_SmartPtr<KRN_Encryption>&,
                                      const KRN_SmartPtr<KRN_Encryption>&) {
    NotAvailable("ChangeFilesCipher");
}
void KRN_BaseField::FlushIndex() {
    if (mDescriptor != nullptr && mDescriptor->mIndex != nullptr) mDescriptor->mIndex->Flush();
}
KRN_DataFile* KRN_BaseField::GetHostFile(bool forBLOB) {
    KRN_DataBase* db = GetDataBase();
    if (db == nullptr) return nullptr;
    if (mTable->GetFileId().GetKind() == kKindDescriptionRecordFile)
        return db->GetDescriptionFile();
    if (IsTemporary()) return db->GetIndexFile(true);
    return forBLOB ? db->GetBLOBFile() : db->GetDataFile();
}

KRN_ArraySet* KRN_BaseField::ToArraySet(KRN_BitSet* bits) {
    std::unique_ptr<KRN_BitSet> owned(bits);
    return owned ? new KRN_ArraySet(*owned) : nullptr;
}

KRN_EmbededFile* KRN_BaseField::NewDataFile(KRN_DataFile* host, KRN_EmbededFileID id) {
    return new KRN_EmbededFile(host, id);
}

KRN_EmbededFileID KRN_BaseField::FileIdOf(KRN_FieldFile file, uint16_t fieldNumber) const {
    return KRN_FieldFileID(file, mTable ? mTable->GetFileId() : KRN_EmbededFileID(), fieldNumber);
}

// --- keys ----------------------------------------------------------------------

bool KRN_BaseField::IsNullKey() const {
    return mDescriptor != nullptr && mDescriptor->mNullFile != nullptr && mNull != 0;
}

void KRN_BaseField::ForgetSortMap() {
    KRN_SM* map = mDescriptor ? mDescriptor->mSortMap : nullptr;
    if (map == nullptr) return;
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    map->CloseAndDelete();
}

void KRN_BaseField::InsertCountedOnce(KRN_SecondaryIndex* index,
                                      const std::function<void()>& keys) {
    IndexLockHolder keyLock(index->GetKeyLock());
    // A first open checks the file against the table (building it when
    // missing or stale): the count it leaves already covers this record.
    const bool checks = index->GetInventoryPageCount() == 0;
    index->Open();
    KRN_FileCloser closer(index);
    if (!checks || index->GetKeyCount() != index->GetTableLiveCount()) {
        const uint32_t before = index->GetKeyCount();
        if (keys) keys();
        index->SetKeyCount(before + 1);
        index->SetHeaderDirty(true);
    }
    closer.Close();
}

void KRN_BaseField::RemoveCountedOnce(KRN_SecondaryIndex* index,
                                      const std::function<void()>& keys) {
    IndexLockHolder keyLock(index->GetKeyLock());
    // As for a key: a missing file is built later from the table, without
    // the record; building it now would count the record's new value.
    if (!index->Exists()) return;
    index->Open();
    KRN_FileCloser closer(index);
    const uint32_t before = index->GetKeyCount();
    if (keys) keys();
    index->SetKeyCount(before != 0 ? before - 1 : 0);
    index->SetHeaderDirty(true);
    closer.Close();
}

void KRN_BaseField::InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                              bool updateSortMap) {
    if (mDescriptor == nullptr) return;
    if (recID == 0) recID = mRecID;
    if (updateSortMap) ForgetSortMap();
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    if (sorter != nullptr) {
        // A build counts every record itself, NULL ones included.
        if (IsNullKey()) return;
        {
            ValuePointerScope pointer(
                this, value ? static_cast<uint8_t*>(const_cast<void*>(value)) : mValue);
            GetData(sorter->GetWriteCursor());
        }
        sorter->AddKey(recID);
        return;
    }
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    if (!IsNullKey()) {
        index->InsertKey(recID);
        return;
    }
    // A NULL value has no key; it only counts.
    InsertCountedOnce(index, nullptr);
}

KRN_SecondaryIndex* KRN_BaseField::BeginKeyRemoval(bool updateSortMap, uint32_t& recID) {
    if (mDescriptor == nullptr) return nullptr;
    if (recID == 0) recID = mRecID;
    if (updateSortMap && mDescriptor->mSortMap != nullptr) mDescriptor->mSortMap->Put(recID, 0);
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index != nullptr) index->SetField(this);
    return index;
}

void KRN_BaseField::RemoveKey(bool updateSortMap, uint32_t recID) {
    KRN_SecondaryIndex* index = BeginKeyRemoval(updateSortMap, recID);
    if (index == nullptr) return;
    if (!IsNullKey()) {
        index->RemoveKey(recID);
        return;
    }
    RemoveCountedOnce(index, nullptr);
}

KRN_FieldSorter* KRN_BaseField::NewSorter(uint32_t recordCount, KRN_IndexerTask* task) {
    std::unique_ptr<KRN_FieldSorter> sorter(new KRN_FieldSorter(this, recordCount, task));
    sorter->Init();
    return sorter.release();
}
