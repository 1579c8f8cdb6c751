// BF_STRING: the value buffer and its text, raw and record forms; the key
// form and the comparison by language; keys of whole values and of words,
// for single insertions and for the build's sorter; the searches by key,
// value, range and prefix; and the LIKE and REGEX scans through the
// regular-expression formula.
//
// A prefix bounds a key range only in byte order: under a collation "abz"
// sorts after "ab" followed by any byte, and "a bc" may sort inside the
// range. A prefix under any other language, or one longer than a key holds,
// is therefore answered by testing every record's text, so the answer is
// the records whose text starts with the prefix's bytes in every language.
#include "fields/BF_STRING.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_Binary.h"
#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_Utilities.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_SecondaryIndex.h"
#include "pages/KRN_WordList.h"

namespace {

// The text of a value buffer: up to its first zero byte or maxLength.
std::string TextOf(const uint8_t* value, uint32_t maxLength) {
    const char* text = reinterpret_cast<const char*>(value);
    return std::string(text, strnlen(text, maxLength));
}

}  // namespace

// --- construction and properties -------------------------------------------------

BF_STRING::BF_STRING(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : KRN_BaseField(name, kFieldTypeString, KRN_FieldFlags(flags | kFieldStorage)),
      mMaxLength(maxLength) {
    RemakeBuffer();
    mLanguage = KRN_GetLanguage(kKRN_ASCIILanguage);
    mCompare = mLanguage ? mLanguage->GetCompareFunc() : KRN_CompareBytes;
}

BF_STRING::~BF_STRING() {
    // The base frees the old value; the buffer it may have swapped in for
    // ours comes back first.
    FreeOldValue();
    mValue = nullptr;
}

void BF_STRING::RemakeBuffer() {
    FreeOldValue();
    mText.reset(new uint8_t[GetDataSize()]());
    mValue = mText.get();
}

void BF_STRING::CopyProperties(const KRN_BaseField& source) {
    const auto* s = dynamic_cast<const BF_STRING*>(&source);
    if (s == nullptr) return;
    mLanguage = s->mLanguage;
    mCompare = s->mCompare;
    if (s->mMaxLength != mMaxLength) {
        mMaxLength = s->mMaxLength;
        RemakeBuffer();
    }
}

uint32_t BF_STRING::GetDataSize() const {
    return uint32_t(mMaxLength) + 1;
}

int32_t BF_STRING::GetMaxTextLength() const {
    return mMaxLength;
}

const KRN_KeyTraits& BF_STRING::GetKeyTraits() const {
    return kKeyTraitsNoRoot;
}

void BF_STRING::SetMaxLength(uint16_t length, bool save) {
    if (length == mMaxLength) return;
    if (mTable != nullptr && !IsMethod()) CarryValuesTo(length);
    mMaxLength = length;
    RemakeBuffer();
    if (save) SaveNumberProperty(kPropFieldMaxLength, mMaxLength);
}

void BF_STRING::CarryValuesTo(uint16_t length) {
    // A field of this class and the new width, off the table, fills the
    // new files; a failure leaves this field's files and width as they were.
    std::unique_ptr<KRN_BaseField> made(KRN_CreateField(mName.CStr(), GetType()));
    auto* temp = dynamic_cast<BF_STRING*>(made.get());
    if (temp == nullptr) throw xKRN_Exception(kErrAssertionNull);
    temp->SetMaxLength(length, false);
    KRN_FieldCopy copy(*temp, *this);
    if (!copy.HasValues()) return;
    const bool wasOpen = mDescriptor->mDataFile->IsOpen();
    const uint32_t recID = mRecID;
    // Shorter values may have shorter keys: the index is built again on
    // its next use. Longer ones keep every key, which a width never cuts.
    copy.Run(temp->NewCopyFiles(copy), KRN_FieldCopy::Column::Kept, length < mMaxLength);
    TakeCopiedFiles(*temp->mDescriptor);
    mRecID = recID;
    if (!wasOpen) return;
    // The references before the pages, as every opening does.
    if (mDescriptor->mSecondFile != nullptr) mDescriptor->mSecondFile->Open();
    mDescriptor->mDataFile->Open();
}

KRN_CopyFiles BF_STRING::NewCopyFiles(const KRN_FieldCopy& copy) {
    KRN_CopyFiles files;
    files.mData.reset(NewDataFile(copy.Host(false), copy.CopyID(KRN_FieldFile::CopyData)));
    return files;
}

void BF_STRING::TakeCopiedFiles(KRN_FieldDescriptor& from) {
    std::swap(mDescriptor->mDataFile, from.mDataFile);
    std::swap(mDescriptor->mSecondFile, from.mSecondFile);
}

// --- description: system items and the old structure stream --------------------

void BF_STRING::LoadDescription(KRN_StructureStore* store) {
    KRN_BaseField::LoadDescription(store);
    const uint32_t item = mDescriptor->mDescriptionItem;
    mMaxLength = uint16_t(KRN_ReadFieldUnsigned(*store, item, kPropFieldMaxLength, UINT16_MAX));
    RemakeBuffer();
    TakeLanguage(KRN_ReadFieldLanguage(*store, item));
}

uint32_t BF_STRING::SaveDescription() {
    const uint32_t item = KRN_BaseField::SaveDescription();
    KRN_StructureStore* store = GetDataBase()->GetStructureStore();
    store->SetIntValue(item, kPropFieldMaxLength, mMaxLength);
    store->SetValue(item, kPropFieldLanguage, mLanguage ? mLanguage->GetName().CStr() : "");
    return item;
}

void BF_STRING::WriteToStream(KRN_EmbededFile* stream) {
    KRN_BaseField::WriteToStream(stream);
    KRN_WriteStreamU16(*stream, mMaxLength);
    // Readers never interpret the word: "none given".
    KRN_WriteStreamU16(*stream, kStreamNoLanguage);
}

void BF_STRING::ReadFromStream(KRN_EmbededFile* stream) {
    KRN_BaseField::ReadFromStream(stream);
    mMaxLength = KRN_CurrentFormatVersion() < kFormatVersion292 ? KRN_ReadStreamU8(*stream)
                                                              : KRN_ReadStreamU16(*stream);
    if (KRN_CurrentFormatVersion() > kFormatVersion1) (void)KRN_ReadStreamU16(*stream);
    RemakeBuffer();
    TakeLanguage(KRN_GetDefaultLanguage());
}

void BF_STRING::TakeLanguage(KRN_Language* language) {
    // An unattached field has no index to drop: the language is taken as
    // it stands.
    if (language == nullptr) return;
    mLanguage = language;
    mCompare = language->GetCompareFunc();
}

void BF_STRING::SetLanguage(KRN_Language* language, bool save) {
    if (language == nullptr || language == mLanguage) return;
    const bool changed = mLanguage != nullptr;
    mLanguage = language;
    if (save) SaveProperty(kPropFieldLanguage, language->GetName().CStr());
    SetCompareFunction(language->GetCompareFunc());
    // Two languages may share one function and still order and split words
    // differently: the index goes with any change of language.
    if (changed && (GetFlags() & kFieldIndexed) != 0) DropIndex(true);
}

void BF_STRING::SetLanguageByName(const char* name, bool save) {
    SetLanguage(KRN_GetLanguage(name), save);
}

void BF_STRING::SetCompareFunction(KRN_CompareFunc compare) {
    if (compare == nullptr || compare == mCompare) return;
    mCompare = compare;
    // The keys stand in the old order: the next use builds them again.
    if ((GetFlags() & kFieldIndexed) != 0) DropIndex(true);
}

void BF_STRING::SetFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    const bool addsWords = (mask & kFieldByWords) != 0 && !IsByWords();
    if (!addsWords) {
        KRN_BaseField::SetFlags(mask, save);
        return;
    }
    // Words repeat across records: a word index is never unique. The
    // Unique item is saved whatever the caller asks.
    if ((GetFlags() & kFieldUnique) != 0) KRN_BaseField::ClearFlags(kFieldUnique, true);
    mask = KRN_FieldFlags(mask & ~kFieldUnique);
    const bool hadIndex = mDescriptor->mIndex != nullptr;
    KRN_BaseField::SetFlags(mask, save);
    // An index made before holds whole-value keys: the next use builds the
    // words.
    if (hadIndex) DropIndex(true);
}

void BF_STRING::ClearFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    const bool dropsWords = (mask & kFieldByWords) != 0 && IsByWords();
    KRN_BaseField::ClearFlags(mask, save);
    if (dropsWords && mDescriptor->mIndex != nullptr) DropIndex(true);
}

// --- the value ---------------------------------------------------------------------

uint32_t BF_STRING::GetTextLength() const {
    return uint32_t(strnlen(GetText(), mMaxLength));
}

void BF_STRING::AssignText(const char* text) {
    const size_t n = text ? strnlen(text, mMaxLength) : 0;
    if (n != 0) std::memmove(mValue, text, n);
    std::memset(mValue + n, 0, GetDataSize() - n);
    mNull = 0;
    mChanged = 1;
}

void BF_STRING::CalcValue(uint32_t recID, void* buffer) {
    // The value size, not the text's room: the binary members keep a value
    // of another size in a buffer of that size.
    MethodText(recID, static_cast<char*>(buffer), GetDataSize());
}

void BF_STRING::Assign(KRN_BaseField* source) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    mChanged = 1;
    mNull = source->IsNull() ? 1 : 0;
    if (mNull) {
        std::memset(mValue, 0, GetDataSize());
        return;
    }
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    const KRN_FieldType type = source->GetType();
    if (type == kFieldTypeText) {
        // Only the bytes this field holds are read; the text ends at its
        // first zero byte, as every text of this field does.
        auto* text = dynamic_cast<BF_BLOB*>(source);
        if (text == nullptr) throw xKRN_Exception(kErrAssertionFail, "Assign: not a Text field");
        std::vector<char> head(std::min<uint32_t>(text->GetValueLength(), mMaxLength) + 1u, '\0');
        const uint32_t got =
            head.size() > 1 ? text->ReadData(head.data(), uint32_t(head.size() - 1), 0) : 0;
        head[got] = '\0';
        AssignText(head.data());
        return;
    }
    if (type == kFieldTypeString || type == kFieldTypeVarChar) {
        const char* text = reinterpret_cast<const char*>(source->GetValuePtr());
        const std::string copy(text ? text : "", text ? strnlen(text, source->GetDataSize()) : 0);
        AssignText(copy.c_str());
        mNull = 0;
        return;
    }
    // Binaries give their bytes up to the first zero byte, never more than
    // their length: their buffer may be shorter than this one.
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (KRN_GetBinaryValue(source, bytes, length)) {
        const char* chars = reinterpret_cast<const char*>(bytes);
        AssignText(std::string(chars, strnlen(chars, length)).c_str());
        return;
    }
    // Every other type by its text form.
    std::unique_ptr<char[]> text(new char[GetDataSize()]());
    if (source->GetValuePtr() != nullptr)
        KRN_ValueToString(source->GetValuePtr(), type, text.get(), GetDataSize(),
                          source->GetDateTimeFormat());
    AssignText(text.get());
}

void BF_STRING::SetBinaryValue(const void* bytes, uint32_t n) {
    uint16_t k = 0;
    if (mMaxLength >= kStringRawLengthSize) {
        const uint32_t room = mMaxLength - kStringRawLengthSize;
        k = uint16_t(n < room ? n : room);
    }
    if (bytes == nullptr) k = 0;
    KRN_StoreValue(mValue, k);
    if (k != 0) std::memmove(mValue + kStringRawLengthSize, bytes, k);
    mNull = 0;
    mChanged = 1;
}

uint32_t BF_STRING::GetBinaryValue(void* buffer, uint32_t n) const {
    if (mMaxLength < kStringRawLengthSize || buffer == nullptr) return 0;
    uint32_t k = KRN_LoadValue<uint16_t>(mValue);
    const uint32_t room = mMaxLength - kStringRawLengthSize;
    if (k > room) k = room;
    if (k > n) k = n;
    if (k != 0) std::memcpy(buffer, mValue + kStringRawLengthSize, k);
    return k;
}

// --- records -------------------------------------------------------------------------

uint8_t* BF_STRING::BeginRead(uint32_t recID, void* buffer) {
    mRecID = recID;
    if (buffer != nullptr) return static_cast<uint8_t*>(buffer);
    mChanged = 0;
    mNull = IsStoredNull(recID) ? 1 : 0;
    if (!mNull) return mValue;
    std::memset(mValue, 0, GetDataSize());
    return nullptr;
}

uint32_t BF_STRING::ReadValue(uint32_t recID, void* buffer) {
    uint8_t* target = BeginRead(recID, buffer);
    if (target == nullptr) return 0;
    if (mDescriptor == nullptr || mDescriptor->mDataFile == nullptr) return 0;
    // The whole width: a raw value holds zero bytes anywhere.
    ReadStoredValue(recID, target);
    return uint32_t(strnlen(reinterpret_cast<const char*>(target), mMaxLength)) + 1;
}

bool BF_STRING::GetBinaryValue(const uint8_t*&, uint32_t&) const {
    return false;
}

uint32_t BF_STRING::ReadString(uint32_t recID, void* buffer, uint32_t maximum) {
    mRecID = recID;
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || buffer == nullptr || recID == 0) return 0;
    const uint32_t size = GetDataSize();
    const uint32_t n = (maximum == 0 || maximum > size) ? size : maximum;
    data->SetPosition(uint64_t(recID - 1) * size);
    auto* bytes = static_cast<uint8_t*>(buffer);
    data->Read(bytes, n);
    if (data->SwapBytes()) KRN_ConvertCharsIn(bytes, bytes, n);
    return n;
}

void BF_STRING::WriteValue(uint32_t recID) {
    // The whole buffer, so the raw form goes to the file whole.
    WriteStoredRecord(recID);
}

void BF_STRING::SwapBytes(void* value) {
    if (value == nullptr) return;
    auto* b = static_cast<uint8_t*>(value);
    KRN_ConvertCharsIn(b, b, GetDataSize());
}

void BF_STRING::ToFileOrder(void* value) {
    if (value == nullptr) return;
    auto* b = static_cast<uint8_t*>(value);
    KRN_ConvertCharsOut(b, b, GetDataSize());
}

// --- keys ------------------------------------------------------------------------------

void BF_STRING::MakeKey(const void* text, uint8_t* key) const {
    KRN_MakePascalString(static_cast<const char*>(text), key, mMaxLength);
}

void BF_STRING::SetData(const void* value) {
    if (value != nullptr) {
        const uint32_t n = GetKeyLength(value);
        std::memmove(mValue, value, n < GetDataSize() ? n : GetDataSize());
    }
    mNull = 0;
    mChanged = 1;
}

uint32_t BF_STRING::GetData(void* buffer) const {
    const uint32_t n = GetKeyLength(nullptr);
    if (buffer != nullptr) std::memmove(buffer, mValue, n);
    return n;
}

uint32_t BF_STRING::GetKeyLength(const void* value) const {
    const void* key = value ? value : mValue;
    return key ? 1u + *static_cast<const uint8_t*>(key) : 1u;
}

uint32_t BF_STRING::GetMaxKeyLength() const {
    return kStringKeyMaxChars;
}

int16_t BF_STRING::CompareValues(const void* a, const void* b) {
    return KRN_CompareKeys(mCompare, mLanguage, a, b);
}

int32_t BF_STRING::CompareToValue(const void* value) {
    const int16_t c = CompareValues(mValue, value);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

KRN_SecondaryIndex* BF_STRING::NewIndex(bool unique) {
    auto* index = new KRN_SXString(GetFieldNumber(), this);
    index->SetUnique(unique);
    return index;
}

KRN_SM* BF_STRING::GetSortMap(bool build) {
    // Words give a record many places in the order, or none.
    if (IsByWords()) return nullptr;
    return KRN_BaseField::GetSortMap(build);
}

KRN_FieldSorter* BF_STRING::NewSorter(uint32_t recordCount, KRN_IndexerTask* task) {
    std::unique_ptr<KRN_FieldSorter> sorter(new KRN_FieldSorterStr(this, recordCount, task));
    sorter->Init();
    return sorter.release();
}

void BF_STRING::AddWordKeys(KRN_FieldSorter* sorter, const KRN_WordList& words, uint32_t recID) {
    KRN_AddWordKeys(sorter, words, recID);
}

// A value indexed by words has one key per kept word, and a value without
// words none: the index counts the record once either way, so insertion,
// removal and a build agree on every value.
void BF_STRING::InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                          bool updateSortMap) {
    if (mDescriptor == nullptr) return;
    if (recID == 0) recID = mRecID;
    if (updateSortMap) ForgetSortMap();
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    KRN_SecondaryIndex* index = sorter ? nullptr : mDescriptor->mIndex;
    if (sorter == nullptr && index == nullptr) return;
    if (index != nullptr) index->SetField(this);
    if (IsNullKey()) {
        // No key; a build counts every record itself.
        if (index != nullptr) InsertCountedOnce(index, nullptr);
        return;
    }
    const uint8_t* text = value ? static_cast<const uint8_t*>(value) : mValue;
    if (!IsByWords()) {
        if (sorter != nullptr) {
            MakeKey(text, sorter->GetWriteCursor());
            sorter->AddKey(recID);
            return;
        }
        KRN_StringKeyBuffer key(GetDataSize());
        MakeKey(text, key.Get());
        ValuePointerScope pointer(this, key.Get());
        index->InsertKey(recID);
        return;
    }
    const KRN_ValueWords words(TextOf(text, mMaxLength), mLanguage, mCompare);
    if (sorter != nullptr) {
        AddWordKeys(sorter, words.List(), recID);
        return;
    }
    InsertCountedOnce(index,
                      [&] { ForEachWordKey(words.List(), [&] { index->InsertKey(recID); }); });
}

void BF_STRING::RemoveKey(bool updateSortMap, uint32_t recID) {
    KRN_SecondaryIndex* index = BeginKeyRemoval(updateSortMap, recID);
    if (index == nullptr) return;
    if (IsNullKey()) {
        RemoveCountedOnce(index, nullptr);
        return;
    }
    if (!IsByWords()) {
        KRN_StringKeyBuffer key(GetDataSize());
        MakeKey(mValue, key.Get());
        ValuePointerScope pointer(this, key.Get());
        index->RemoveKey(recID);
        return;
    }
    const KRN_ValueWords words(TextOf(mValue, mMaxLength), mLanguage, mCompare);
    RemoveCountedOnce(index,
                      [&] { ForEachWordKey(words.List(), [&] { index->RemoveKey(recID); }); });
}

void BF_STRING::ForEachWordKey(const KRN_WordList& words, const std::function<void()>& step) {
    // Pointed at the key only now: an open before this may have built the
    // index, reading records into the value buffer.
    KRN_StringKeyBuffer key(GetDataSize());
    ValuePointerScope pointer(this, key.Get());
    KRN_ForEachKeptWord(words, [&](const KRN_Word& w) {
        KRN_MakeWordKey(w, key.Get());
        step();
    });
}

// --- searches --------------------------------------------------------------------------

bool BF_STRING::FindKey(uint32_t& recID) {
    recID = 0;
    if (mDescriptor == nullptr || mTable == nullptr) return false;
    if ((GetFlags() & kFieldIndexed) == 0) SetFlags(kFieldIndexed, true);
    // A record holds many words: no one key stands for its value.
    if (IsByWords()) return false;
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return false;
    index->SetField(this);
    KRN_StringKeyBuffer key(GetDataSize());
    MakeKey(mValue, key.Get());
    ValuePointerScope pointer(this, key.Get());
    return index->FindKey(nullptr, &recID);
}

KRN_BitSet* BF_STRING::FindValue(const void* value) {
    KRN_StringKeyBuffer key(GetDataSize());
    MakeKey(value ? value : mValue, key.Get());
    return KRN_BaseField::FindValue(key.Get());
}

KRN_ArraySet* BF_STRING::FindValueArray(const void* value) {
    KRN_StringKeyBuffer key(GetDataSize());
    MakeKey(value ? value : mValue, key.Get());
    return KRN_BaseField::FindValueArray(key.Get());
}

KRN_StringKeying BF_STRING::Keying() {
    KRN_StringKeying k;
    k.mField = this;
    k.mCompare = mCompare;
    k.mMaxLength = mMaxLength;
    k.mValueSize = GetDataSize();
    k.mMakeKey = [](const char* text, uint32_t maxLength, uint8_t* key) {
        KRN_MakePascalString(text, key, maxLength);
    };
    k.mFindPrefix = [](KRN_BaseField* field, const char* prefix) {
        return KRN_FindStringPrefix(static_cast<BF_STRING*>(field)->Keying(), prefix);
    };
    return k;
}

KRN_BitSet* BF_STRING::FindRange(const void* low, bool lowInclusive, const void* high,
                                 bool highInclusive) {
    return KRN_FindStringRange(Keying(), low, lowInclusive, high, highInclusive);
}

KRN_ArraySet* BF_STRING::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                        bool highInclusive) {
    return KRN_FindStringRangeArray(Keying(), low, lowInclusive, high, highInclusive);
}

KRN_BitSet* BF_STRING::FindRangeText(const KRN_String* low, bool lowInclusive,
                                     const KRN_String* high, bool highInclusive) {
    return FindRange(low ? low->CStr() : nullptr, lowInclusive, high ? high->CStr() : nullptr,
                     highInclusive);
}

KRN_Set* BF_STRING::FindLike(const char* pattern, bool caseSensitive) {
    // LIKE here is the regular-expression search.
    return FindRegEx(pattern, caseSensitive);
}

KRN_Set* BF_STRING::FindRegEx(const char* pattern, bool caseSensitive) {
    return KRN_FindRegExByScan(this, pattern, caseSensitive, mLanguage);
}

// --- text ------------------------------------------------------------------------------

KRN_String* BF_STRING::ParseKey(const char** cursor) {
    return KRN_ParseStringKey(cursor, true);
}
