// BF_TEXT: the text's bytes over BF_BLOB's value operations with the
// character conversion, the keys of whole texts and of words for single
// insertions and for the build's sorter, the searches by key, value, range
// and prefix, the empty-text scan, and LIKE and REGEX through the
// regular-expression formula. See the header for the invariants (1)-(3).
//
// A prefix bounds a key range only in byte order and only when the key holds
// it whole; any other prefix is answered by testing every record's text, so
// the answer is the records whose text starts with the prefix's bytes.
#include "fields/BF_TEXT.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fields/BF_STRING.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldMethod.h"
#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_Utilities.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

bool IsEmptyText(const void* text) {
    return text != nullptr && *static_cast<const char*>(text) == '\0';
}

}  // namespace

// --- construction and properties -------------------------------------------------

BF_TEXT::BF_TEXT(const char* name, KRN_FieldFlags flags)
    : BF_BLOB(name, flags, kFieldTypeText), mReferenceBuffer(mValue) {
    mLanguage = KRN_GetLanguage(kKRN_ASCIILanguage);
    mCompare = mLanguage ? mLanguage->GetCompareFunc() : KRN_CompareBytes;
}

BF_TEXT::~BF_TEXT() = default;

void BF_TEXT::CopyProperties(const KRN_BaseField& source) {
    // The segment size is not copied.
    const auto* text = dynamic_cast<const BF_TEXT*>(&source);
    if (text == nullptr) return;
    mLanguage = text->mLanguage;
    mCompare = text->mCompare;
}

void BF_TEXT::Assign(KRN_BaseField* source) {
    const KRN_FieldType type = source ? source->GetType() : 0;
    if ((type != kFieldTypeString && type != kFieldTypeVarChar) || source->IsNull()) {
        BF_BLOB::Assign(source);
        return;
    }
    // The whole text, however long, not a text form cut to a fixed size.
    const char* text = reinterpret_cast<const char*>(source->GetValuePtr());
    const uint32_t n = text ? uint32_t(strnlen(text, source->GetDataSize())) : 0;
    const char none = 0;
    WriteData(n ? text : &none, n, 0);
}

void BF_TEXT::CalcValue(uint32_t, void*) {
    // A calculated Text is evaluated when its text is asked for.
}

const KRN_KeyTraits& BF_TEXT::GetKeyTraits() const {
    return kKeyTraitsNoRoot;
}

uint32_t BF_TEXT::GetMaxKeyLength() const {
    return kStringKeyMaxChars;
}

bool BF_TEXT::StoresSwapped() const {
    if (mDescriptor == nullptr) return false;
    if (mDescriptor->mDataFile != nullptr) return mDescriptor->mDataFile->SwapBytes();
    const KRN_BLOBFile* file = GetBLOBFile();
    return file != nullptr && file->SwapBytes();
}

// --- language ----------------------------------------------------------------------

void BF_TEXT::SetLanguage(KRN_Language* language, bool save) {
    if (language == nullptr || language == mLanguage) return;
    const bool changed = mLanguage != nullptr;
    mLanguage = language;
    if (save) SaveProperty(kPropFieldLanguage, language->GetName().CStr());
    SetCompareFunction(language->GetCompareFunc());
    // Two languages may share one function and still split words
    // differently: the index goes with any change of language.
    if (changed && (GetFlags() & kFieldIndexed) != 0) DropIndex(true);
}

void BF_TEXT::SetLanguageByName(const char* name, bool save) {
    SetLanguage(KRN_GetLanguage(name), save);
}

void BF_TEXT::TakeLanguage(KRN_Language* language) {
    if (language == nullptr) return;
    mLanguage = language;
    mCompare = language->GetCompareFunc();
}

// --- description: system items and the old structure stream --------------------

void BF_TEXT::LoadDescription(KRN_StructureStore* store) {
    BF_BLOB::LoadDescription(store);
    TakeLanguage(KRN_ReadFieldLanguage(*store, mDescriptor->mDescriptionItem));
}

uint32_t BF_TEXT::SaveDescription() {
    const uint32_t item = BF_BLOB::SaveDescription();
    GetDataBase()->GetStructureStore()->SetValue(item, kPropFieldLanguage,
                                                 mLanguage ? mLanguage->GetName().CStr() : "");
    return item;
}

void BF_TEXT::WriteToStream(KRN_EmbededFile* stream) {
    BF_BLOB::WriteToStream(stream);
    KRN_WriteStreamU16(*stream, kStreamNoLanguage);
}

void BF_TEXT::ReadFromStream(KRN_EmbededFile* stream) {
    BF_BLOB::ReadFromStream(stream);
    (void)KRN_ReadStreamU16(*stream);
    TakeLanguage(KRN_GetDefaultLanguage());
}

void BF_TEXT::SetCompareFunction(KRN_CompareFunc compare) {
    if (compare == nullptr || compare == mCompare) return;
    mCompare = compare;
    // The keys stand in the old order: the next use builds them again.
    if ((GetFlags() & kFieldIndexed) != 0) DropIndex(true);
}

// --- flags -------------------------------------------------------------------------

void BF_TEXT::SetFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    // The family keeps no NULL file.
    mask = KRN_FieldFlags(mask & ~kFieldNullable);
    if ((mask & kFieldByWords) != 0 && !IsByWords()) {
        // Words repeat across records: a word index is never unique. The
        // Unique item is saved whatever the caller asks.
        if ((GetFlags() & kFieldUnique) != 0) KRN_BaseField::ClearFlags(kFieldUnique, true);
        mask = KRN_FieldFlags(mask & ~kFieldUnique);
        // An index made before holds whole-text keys: the next use builds
        // the words.
        if (mDescriptor->mIndex != nullptr) DropIndex(true);
    }
    // The index flags as any field's, then Compressed as the BLOB family's
    // (its values converted before the flag is saved).
    KRN_BaseField::SetFlags(KRN_FieldFlags(mask & ~kFieldCompressed), save);
    if ((mask & kFieldCompressed) != 0) BF_BLOB::SetFlags(kFieldCompressed, save);
}

void BF_TEXT::ClearFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    const bool dropsWords = (mask & kFieldByWords) != 0 && IsByWords();
    KRN_BaseField::ClearFlags(KRN_FieldFlags(mask & ~kFieldCompressed), save);
    if (dropsWords && mDescriptor->mIndex != nullptr) DropIndex(true);
    if ((mask & kFieldCompressed) != 0) BF_BLOB::ClearFlags(kFieldCompressed, save);
}

// --- the text ------------------------------------------------------------------------

bool BF_TEXT::RewritesChain() const {
    return (GetFlags() & kFieldIndexed) != 0 && GetReference() != 0;
}

void BF_TEXT::WriteData(const void* bytes, uint32_t count, uint32_t offset) {
    if (bytes == nullptr) {
        BF_BLOB::WriteData(bytes, count, offset);
        return;
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    if (offset != 0 && RewritesChain()) {
        std::vector<uint8_t> whole = ReadWholeValue();
        if (offset > whole.size() || uint64_t(offset) + count > UINT32_MAX)
            KRN_Throw(kErrBLOBOutOfRange);
        if (offset + count > whole.size()) whole.resize(offset + count);
        std::memcpy(whole.data() + offset, in, count);
        DeleteData();
        WriteData(whole.data(), uint32_t(whole.size()), 0);
        return;
    }
    if (!StoresSwapped() || count == 0) {
        BF_BLOB::WriteData(bytes, count, offset);
        return;
    }
    std::vector<uint8_t> copy(count);
    KRN_ConvertCharsOut(in, copy.data(), count);
    BF_BLOB::WriteData(copy.data(), count, offset);
}

uint32_t BF_TEXT::ReadData(void* buffer, uint32_t count, uint32_t offset) {
    // A calculated text is the method's, converted by nothing.
    if (IsMethod()) return BF_BLOB::ReadData(buffer, count, offset);
    const uint32_t n = BF_BLOB::ReadData(buffer, count, offset);
    if (n != 0 && StoresSwapped()) {
        auto* b = static_cast<uint8_t*>(buffer);
        KRN_ConvertCharsIn(b, b, n);
    }
    return n;
}

std::vector<uint8_t> BF_TEXT::ReadWholeValue() {
    std::vector<uint8_t> bytes = BF_BLOB::ReadWholeValue();
    if (!bytes.empty() && StoresSwapped())
        KRN_ConvertCharsIn(bytes.data(), bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

void BF_TEXT::SetValueLength(uint32_t length) {
    if (!RewritesChain()) {
        BF_BLOB::SetValueLength(length);
        return;
    }
    std::vector<uint8_t> whole = ReadWholeValue();
    whole.resize(length);
    DeleteData();
    const uint8_t none = 0;
    WriteData(whole.empty() ? &none : whole.data(), length, 0);
}

KRN_String* BF_TEXT::GetString(uint32_t maxChars) {
    if (IsMethod()) {
        auto text = std::make_unique<KRN_String>();
        if (!KRN_MethodText(*this, mRecID, maxChars, *text)) return nullptr;
        return text.release();
    }
    if (GetReference() == 0) return nullptr;
    const uint32_t n = std::min(GetValueLength(), maxChars);
    std::unique_ptr<KRN_String> text(new KRN_String(n, kKRN_ZeroFill));
    const uint32_t read = n != 0 ? ReadData(text->GetText(), n, 0) : 0;
    text->SetLength(read);
    return text.release();
}

void BF_TEXT::SetString(const char* text) {
    // A record's value held before is freed when the record is written.
    const char* t = text ? text : "";
    WriteData(t, uint32_t(std::strlen(t)), 0);
}

std::string BF_TEXT::CurrentText(bool whole) {
    if (IsMethod()) {
        KRN_String text;
        KRN_MethodText(*this, mRecID, whole ? UINT32_MAX : kStringKeyMaxChars, text);
        return std::string(text.CStr(), text.GetLength());
    }
    if (GetReference() == 0) return {};
    if (whole) {
        const std::vector<uint8_t> bytes = ReadWholeValue();
        return std::string(bytes.begin(), bytes.end());
    }
    std::string text(kStringKeyMaxChars, '\0');
    text.resize(ReadData(text.data(), kStringKeyMaxChars, 0));
    return text;
}

// --- keys ------------------------------------------------------------------------------

const uint8_t* BF_TEXT::CurrentKey() const {
    // Outside an index operation the value pointer names a reference.
    if (mValue == nullptr || mValue == mReferenceBuffer || mValue == mOldValue) return mKey;
    return mValue;
}

void BF_TEXT::MakeKey(const std::string& text, uint8_t* key) {
    const uint32_t n = uint32_t(std::min<size_t>(text.size(), kStringKeyMaxChars));
    key[0] = uint8_t(n);
    if (n != 0) std::memcpy(key + 1, text.data(), n);
}

void BF_TEXT::SetData(const void* value) {
    if (value != nullptr) {
        const auto* key = static_cast<const uint8_t*>(value);
        std::memmove(mKey, key, 1u + key[0]);
    }
}

uint32_t BF_TEXT::GetData(void* buffer) const {
    const uint8_t* key = CurrentKey();
    const uint32_t n = 1u + key[0];
    if (buffer != nullptr) std::memmove(buffer, key, n);
    return n;
}

uint32_t BF_TEXT::GetKeyLength(const void* value) const {
    const auto* key = value ? static_cast<const uint8_t*>(value) : CurrentKey();
    return 1u + key[0];
}

int16_t BF_TEXT::CompareValues(const void* a, const void* b) {
    return KRN_CompareKeys(mCompare, mLanguage, a, b);
}

int32_t BF_TEXT::CompareToValue(const void* value) {
    const int16_t c = CompareValues(CurrentKey(), value);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

KRN_SecondaryIndex* BF_TEXT::NewIndex(bool) {
    // Keys hold the first 255 bytes only: the index is never a unique one.
    return new KRN_SXString(GetFieldNumber(), this);
}

KRN_SM* BF_TEXT::GetSortMap(bool build) {
    // Words give a record many places in the order, or none.
    if (IsByWords()) return nullptr;
    return KRN_BaseField::GetSortMap(build);
}

KRN_FieldSorter* BF_TEXT::NewSorter(uint32_t recordCount, KRN_IndexerTask* task) {
    std::unique_ptr<KRN_FieldSorter> sorter(new KRN_FieldSorterStr(this, recordCount, task));
    sorter->Init();
    return sorter.release();
}

void BF_TEXT::ForEachWordKey(const KRN_WordList& words, const std::function<void()>& step) {
    // Pointed at the key only now: an open before this may have built the
    // index, reading records into the value buffer.
    ValuePointerScope pointer(this, mKey);
    KRN_ForEachKeptWord(words, [&](const KRN_Word& w) {
        KRN_MakeWordKey(w, mKey);
        step();
    });
}

// An empty text, like a NULL value and like a text without words on a word
// index, has no key: the index counts the record once either way.
void BF_TEXT::InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                        bool updateSortMap) {
    if (mDescriptor == nullptr) return;
    if (recID == 0)
        recID = mRecID;
    else
        mRecID = recID;
    if (value != nullptr) {
        uint32_t reference = 0;
        std::memcpy(&reference, value, sizeof reference);
        SetReference(reference);
    }
    if (updateSortMap) ForgetSortMap();
    KRN_SecondaryIndex* index = sorter ? nullptr : mDescriptor->mIndex;
    if (sorter == nullptr && index == nullptr) return;
    if (index != nullptr) index->SetField(this);
    const bool words = IsByWords();
    const std::string text = CurrentText(words);
    if (text.empty()) {
        // A build counts every record itself.
        if (index != nullptr) InsertCountedOnce(index, nullptr);
        return;
    }
    if (!words) {
        if (sorter != nullptr) {
            MakeKey(text, sorter->GetWriteCursor());
            sorter->AddKey(recID);
            return;
        }
        MakeKey(text, mKey);
        ValuePointerScope pointer(this, mKey);
        index->InsertKey(recID);
        return;
    }
    const KRN_ValueWords list(text, mLanguage, mCompare);
    if (sorter != nullptr) {
        KRN_AddWordKeys(sorter, list.List(), recID);
        return;
    }
    InsertCountedOnce(index,
                      [&] { ForEachWordKey(list.List(), [&] { index->InsertKey(recID); }); });
}

void BF_TEXT::RemoveKey(bool updateSortMap, uint32_t recID) {
    KRN_SecondaryIndex* index = BeginKeyRemoval(updateSortMap, recID);
    if (index == nullptr) return;
    const bool words = IsByWords();
    const std::string text = CurrentText(words);
    if (text.empty()) {
        RemoveCountedOnce(index, nullptr);
        return;
    }
    if (!words) {
        MakeKey(text, mKey);
        ValuePointerScope pointer(this, mKey);
        index->RemoveKey(recID);
        return;
    }
    const KRN_ValueWords list(text, mLanguage, mCompare);
    RemoveCountedOnce(index,
                      [&] { ForEachWordKey(list.List(), [&] { index->RemoveKey(recID); }); });
}

// --- searches --------------------------------------------------------------------------

bool BF_TEXT::FindKey(uint32_t& recID) {
    recID = 0;
    if (mDescriptor == nullptr || mTable == nullptr) return false;
    if ((GetFlags() & kFieldIndexed) == 0) SetFlags(kFieldIndexed, true);
    // A record holds many words, and an empty text none: no one key stands
    // for the value.
    if (IsByWords()) return false;
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return false;
    const std::string text = CurrentText(false);
    if (text.empty()) return false;
    index->SetField(this);
    MakeKey(text, mKey);
    ValuePointerScope pointer(this, mKey);
    return index->FindKey(nullptr, &recID);
}

KRN_BitSet* BF_TEXT::ScanReferences(const std::function<bool(uint32_t, uint32_t)>& test) {
    if (mTable == nullptr || mDescriptor == nullptr) return nullptr;
    if (IsMethod())
        return ScanMethodTexts(
            [&](bool null, uint32_t length) { return !null && test(0, length); });
    std::unique_ptr<KRN_BitSet> found(mTable->MakeEmptySet());
    KRN_BLOBFile* file = GetBLOBFile();
    KRN_EmbededFile* data = mDescriptor->mDataFile;
    if (file == nullptr || data == nullptr || mTable->GetLiveCount() == 0) return found.release();
    const bool compressed = mDescriptor->mCompressor != nullptr;
    std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
    data->Open();
    KRN_FileCloser dataCloser(data);
    file->Open();
    KRN_FileCloser fileCloser(file);
    live->ForEachMember([&](uint32_t r) {
        uint32_t ref = 0;
        ReadStoredValue(r, &ref);
        if (ref == 0) return;
        const uint32_t length =
            compressed ? file->GetOriginalLength(ref) : file->GetValueLength(ref);
        if (test(ref, length)) found->Add(r);
    });
    fileCloser.Close();
    dataCloser.Close();
    return found.release();
}

KRN_BitSet* BF_TEXT::FindEmpty() {
    return ScanReferences([](uint32_t, uint32_t length) { return length == 0; });
}

KRN_BitSet* BF_TEXT::FindValue(const void* value) {
    if (value == nullptr) {
        const std::string text = CurrentText(false);
        if (IsNull()) return mTable ? mTable->MakeEmptySet() : nullptr;
        return FindValue(text.c_str());
    }
    // Empty texts have no key.
    if (IsEmptyText(value)) return FindEmpty();
    uint8_t key[kStringKeyBufferSize];
    MakeKey(static_cast<const char*>(value), key);
    return KRN_BaseField::FindValue(key);
}

KRN_ArraySet* BF_TEXT::FindValueArray(const void* value) {
    return ToArraySet(FindValue(value));
}

KRN_StringKeying BF_TEXT::Keying() {
    KRN_StringKeying k;
    k.mField = this;
    k.mCompare = mCompare;
    k.mValueSize = kStringKeyBufferSize;
    // One text as both bounds is the value search, which knows the empty
    // texts (they have no key).
    k.mSameBoundsFindValue = true;
    k.mMakeKey = [](const char* text, uint32_t, uint8_t* key) { MakeKey(text, key); };
    k.mFindPrefix = [](KRN_BaseField* field, const char* prefix) {
        return static_cast<BF_TEXT*>(field)->FindPrefix(prefix);
    };
    return k;
}

KRN_BitSet* BF_TEXT::FindRange(const void* low, bool lowInclusive, const void* high,
                               bool highInclusive) {
    return KRN_FindStringRange(Keying(), low, lowInclusive, high, highInclusive);
}

KRN_ArraySet* BF_TEXT::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                      bool highInclusive) {
    return ToArraySet(FindRange(low, lowInclusive, high, highInclusive));
}

KRN_BitSet* BF_TEXT::FindRangeText(const KRN_String* low, bool lowInclusive, const KRN_String* high,
                                   bool highInclusive) {
    return FindRange(low ? low->CStr() : nullptr, lowInclusive, high ? high->CStr() : nullptr,
                     highInclusive);
}

KRN_BitSet* BF_TEXT::FindPrefix(const char* prefix) {
    // Every text starts with the empty one, the empty texts too.
    if (mTable != nullptr && *prefix == '\0')
        return ScanReferences([](uint32_t, uint32_t) { return true; });
    return KRN_FindStringPrefix(Keying(), prefix);
}

KRN_Set* BF_TEXT::FindLike(const char* pattern, bool caseSensitive) {
    return FindRegEx(pattern, caseSensitive);
}

KRN_Set* BF_TEXT::FindRegEx(const char* pattern, bool caseSensitive) {
    return KRN_FindRegExByScan(this, pattern, caseSensitive, mLanguage);
}

KRN_String* BF_TEXT::ParseKey(const char** cursor) {
    return KRN_ParseStringKey(cursor, false);
}
