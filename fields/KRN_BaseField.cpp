// KRN_BaseField: construction, copying, attachment to a table, the current
// value with its text forms and its old value, the flag word and what each
// flag change does to the index and the NULL-bitmap file (a change that
// fails is undone whole), and destruction with the shared descriptor. The
// column's files and storage are in KRN_BaseFieldStorage.cpp, the searches
// and the key protocol with the index in KRN_BaseFieldSearches.cpp, the
// descriptions and streams in KRN_BaseFieldDescription.cpp.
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
#include "fields/KRN_ItemOwner.h"
#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// A close that fails while a descriptor dies cannot be reported.
void CloseQuietly(KRN_File* file) {
    if (file == nullptr) return;
    try {
        file->Close();
    } catch (const xKRN_Exception&) {
    }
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
            KRN_CloseFully(index);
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

void KRN_BaseField::SetTable(KRN_RecordOwner* table, bool registerField, bool skipMethod) {
    if (table == nullptr) return;
    mTable = table;
    mTableObject = table->AsTable();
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

void KRN_BaseField::InitFrom(KRN_BaseField* source, KRN_RecordOwner* table) {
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
    mDeclaringObject = source->mDeclaringObject;
}

void KRN_BaseField::CopyProperties(const KRN_BaseField&) {}

void KRN_BaseField::SetBaseObject(KRN_ItemOwner* baseObject) {
    mBaseObject = baseObject;
    mDeclaringObject = baseObject != nullptr ? baseObject->AsBaseObject() : nullptr;
}

KRN_DataBase* KRN_BaseField::GetDataBase() const {
    return mTable ? mTable->GetDataBase() : nullptr;
}

KRN_RecordSource* KRN_BaseField::GetRecordSource() const {
    return mTable;
}

KRN_KeyForm KRN_BaseField::GetKeyForm() const {
    return KRN_KeyFormOf(GetType());
}

KRN_KeyReading KRN_BaseField::GetKeyReading() const {
    const KRN_FieldType type = GetType();
    const KRN_FieldFlags flags = GetFlags();
    KRN_KeyReading reading;
    reading.mCalculated = (flags & kFieldMethod) != 0;
    reading.mThroughField = type == kFieldTypeVarChar || reading.mCalculated;
    reading.mByWords = (flags & kFieldByWords) != 0;
    reading.mInSecondFile = KRN_IsBLOBFamilyType(type);
    reading.mIndexed = mDescriptor != nullptr && (mDescriptor->mFlags & kFieldIndexed) != 0;
    return reading;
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

// --- flags ---------------------------------------------------------------------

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
