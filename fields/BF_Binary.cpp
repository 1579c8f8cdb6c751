// BF_BinaryField, BF_FixedBinary, BF_VarBinary: the value and its length,
// text forms as hex, the old-value protocol with lengths, the searches by
// scanning, and the two record forms. See the header for (1)-(3).
#include "fields/BF_Binary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fields/BF_BLOB.h"
#include "fields/KRN_ByteRange.h"
#include "fields/KRN_HexText.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_VarCharFile.h"

bool KRN_GetBinaryValue(KRN_BaseField* field, const uint8_t*& bytes, uint32_t& length) {
    // Both binary classes derive from BF_STRING, so the cast reaches their GetBinaryValue. A field
    // of another class gives false and leaves bytes and length as the caller set them.
    const auto* s = dynamic_cast<const BF_STRING*>(field);
    return s != nullptr && s->GetBinaryValue(bytes, length);
}

// --- the shared part --------------------------------------------------------------

template <class Base>
BF_BinaryField<Base>::BF_BinaryField(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : Base(name, maxLength, KRN_FieldFlags(flags & ~kFieldBinaryRefused)) {}

// The common end of the setters: it cuts the bytes to the maximum length, stores the count, and
// marks the value changed and not NULL. A null pointer gives an empty value, which is different
// from NULL.
template <class Base>
void BF_BinaryField<Base>::TakeBytes(const uint8_t* bytes, uint32_t n) {
    const uint32_t k = bytes == nullptr ? 0 : std::min<uint32_t>(n, this->GetMaxLength());
    // memmove, because the source may be this field's own buffer, as when a field is assigned to
    // itself.
    if (k != 0) std::memmove(this->mValue, bytes, k);
    // The cast loses nothing: k is at most the maximum length, which is itself a 16-bit number.
    Length() = uint16_t(k);
    this->mNull = 0;
    this->mChanged = 1;
}

template <class Base>
void BF_BinaryField<Base>::SetValue(const void* bytes, uint32_t n) {
    TakeBytes(static_cast<const uint8_t*>(bytes), n);
}

// Returns the full length even if fewer bytes were copied, so a caller can pass a null buffer to
// learn the size it needs.
template <class Base>
uint32_t BF_BinaryField<Base>::GetValue(void* buffer, uint32_t n) const {
    const uint32_t length = GetValueLength();
    if (buffer != nullptr && n != 0) std::memcpy(buffer, this->mValue, std::min(n, length));
    return length;
}

template <class Base>
void BF_BinaryField<Base>::SetBlank() {
    KRN_BaseField::SetBlank();
    // The length is kept apart from the bytes, so blanking must reset it as well.
    Length() = 0;
}

template <class Base>
void BF_BinaryField<Base>::Assign(KRN_BaseField* source) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    this->mChanged = 1;
    this->mNull = source->IsNull() ? 1 : 0;
    if (this->mNull) {
        // A NULL has no bytes; the old ones may stay in the buffer, but the length of 0 hides
        // them.
        Length() = 0;
        return;
    }
    // The source's own buffer must hold the computed value before its bytes and length are taken
    // below.
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    const KRN_FieldType type = source->GetType();
    const uint8_t* bytes = source->GetValuePtr();
    // A first guess at the length. Text cuts it at its terminator, a binary source replaces it
    // with its value's length, and for other types the whole data size counts.
    uint32_t n = source->GetDataSize();
    if (type == kFieldTypeString || type == kFieldTypeVarChar) {
        n = bytes ? uint32_t(strnlen(reinterpret_cast<const char*>(bytes), n)) : 0;
    } else if (type == kFieldTypeText || type == kFieldTypeBLOB) {
        // Only the bytes the field can hold are read.
        auto* blob = dynamic_cast<BF_BLOB*>(source);
        // The type promises a BLOB field, but ReadData needs the class itself, so a mismatch
        // throws instead of taking the bytes of some other value.
        if (blob == nullptr) throw xKRN_Exception(kErrAssertionFail, "Assign: not a BLOB field");
        Bytes head(std::min<uint32_t>(blob->GetValueLength(), this->GetMaxLength()));
        // An empty BLOB is not read at all. The count that ReadData returns, not the one asked
        // for, becomes the length.
        const uint32_t got = head.empty() ? 0 : blob->ReadData(head.data(), uint32_t(head.size()), 0);
        TakeBytes(head.data(), got);
        return;
    } else if (!KRN_GetBinaryValue(source, bytes, n)) {
        // Any other type: its value's bytes as they lie in memory.
    }
    TakeBytes(bytes, n);
}

template <class Base>
void BF_BinaryField<Base>::SetData(const void* value) {
    // Calls the root class by name, past any version that Base has.
    KRN_BaseField::SetData(value);
}

template <class Base>
uint32_t BF_BinaryField<Base>::GetData(void* buffer) const {
    return KRN_BaseField::GetData(buffer);
}

// Runs the field's method and stores its text as raw bytes. The buffer must have room for
// GetDataSize() bytes, since that whole width is cleared first.
template <class Base>
void BF_BinaryField<Base>::CalcValue(uint32_t recID, void* buffer) {
    if (buffer == nullptr) return;
    // The method's text is the value, up to the maximum length (a text
    // needs no terminator here): its length is where the text ends.
    const uint32_t max = this->GetMaxLength();
    // One character more than the maximum, for a terminator. The sum is made in 32 bits, so a
    // maximum of 65535 does not wrap to 0.
    std::vector<char> text(max + 1u);
    this->MethodText(recID, text.data(), max + 1u);
    // mNull is looked at after the method has run, and a NULL result counts as length 0.
    const uint32_t n = this->mNull ? 0 : uint32_t(strnlen(text.data(), max));
    std::memset(buffer, 0, this->GetDataSize());
    if (n != 0) std::memcpy(buffer, text.data(), n);
    // The length goes into the field itself, whichever buffer was given.
    Length() = uint16_t(n);
}

template <class Base>
KRN_String* BF_BinaryField<Base>::GetString(uint32_t maxChars) {
    if (this->IsMethod()) CalcValue(this->mRecID, this->mValue);
    if (this->mNull) return new KRN_String();
    // maxChars limits the bytes that are converted, not the hex digits: with 10 bytes and a
    // maxChars of 4, four bytes are passed on.
    return KRN_BytesToHex(this->mValue, std::min<uint32_t>(Length(), maxChars), 0, 0);
}

template <class Base>
KRN_String* BF_BinaryField<Base>::GetXMLString() {
    std::unique_ptr<KRN_String> text(new KRN_String());
    // NULL and an empty value both give an empty text, without the line breaks that surround the
    // hex digits.
    if (this->mNull || Length() == 0) return text.release();
    std::unique_ptr<KRN_String> hex(KRN_BytesToHex(this->mValue, Length(), 0, 0));
    text->Append('\n');
    text->Append(*hex);
    text->Append('\n');
    return text.release();
}

template <class Base>
char* BF_BinaryField<Base>::GetStringTo(char* buffer, uint32_t maxChars) {
    if (this->IsMethod()) CalcValue(this->mRecID, this->mValue);
    // A room of 0 must stop here, since maxChars - 1 would wrap below.
    if (buffer == nullptr || maxChars == 0) return buffer;
    if (this->mNull) {
        buffer[0] = '\0';
        return buffer;
    }
    // The raw form writes exactly its room less one byte: the room is the
    // value's, never the buffer's, so nothing past the value is read.
    const uint32_t n = std::min<uint32_t>(Length(), maxChars - 1u);
    char* end = KRN_ValueToString(this->mValue, this->GetType(), buffer, n + 1,
                                  this->GetDateTimeFormat());
    *end = '\0';
    // Points at the terminator, so a caller can go on writing from there. For NULL the start of
    // the buffer is returned, which is the terminator too.
    return end;
}

template <class Base>
void BF_BinaryField<Base>::SetXMLString(KRN_String& text) {
    // Goes in as the length of the text and comes back as the number of bytes decoded.
    uint32_t n = text.GetLength();
    std::unique_ptr<uint8_t[]> bytes = KRN_HexToBytes(text.CStr(), n);
    // Text that yields no bytes leaves the field untouched, including its NULL and changed marks.
    if (!bytes || n == 0) return;
    TakeBytes(bytes.get(), n);
}

template <class Base>
void BF_BinaryField<Base>::SetFlags(KRN_FieldFlags mask, bool save) {
    // Unique would bring Indexed back through the base's own rule.
    Base::SetFlags(KRN_FieldFlags(mask & ~kFieldBinaryRefused), save);
}

template <class Base>
void BF_BinaryField<Base>::AssignText(const char* text) {
    // The characters are taken as they are, not read as hex digits. The search for the terminator
    // stops at the maximum length, so longer text is cut there.
    TakeBytes(reinterpret_cast<const uint8_t*>(text),
              text ? uint32_t(strnlen(text, this->GetMaxLength())) : 0);
}

template <class Base>
void BF_BinaryField<Base>::SetMaxLength(uint16_t length, bool save) {
    // Setting the same length again keeps the current value.
    if (length == this->GetMaxLength()) return;
    Base::SetMaxLength(length, save);
    // After a change of the maximum, both the current and the old value count as empty.
    mLength = 0;
    mOldLength = 0;
}

template <class Base>
uint32_t BF_BinaryField<Base>::ReadValue(uint32_t recID, void* buffer) {
    // A null target means there is nothing to read into, and the result is then 0.
    uint8_t* target = this->BeginRead(recID, buffer);
    const uint32_t n = target ? ReadRecordBytes(recID, target) : 0;
    // The field's length changes only when the field itself was read. A caller with its own buffer
    // gets the length as the result.
    if (buffer == nullptr) Length() = uint16_t(n);
    return n;
}

template <class Base>
uint32_t BF_BinaryField<Base>::ReadString(uint32_t recID, void* buffer, uint32_t maximum) {
    this->mRecID = recID;
    if (buffer == nullptr || recID == 0) return 0;
    // ReadRecordBytes may write up to the maximum length, while the caller's buffer may be as
    // small as maximum, so the record goes through a buffer of full width.
    Bytes bytes(this->GetDataSize());
    const uint32_t n = ReadRecordBytes(recID, bytes.data());
    // A maximum of 0 stands for the field's own maximum length. No terminator is added, so the
    // caller needs the returned count.
    const uint32_t k = std::min(n, maximum == 0 ? uint32_t(this->GetMaxLength()) : maximum);
    if (k != 0) std::memcpy(buffer, bytes.data(), k);
    return k;
}

template <class Base>
void BF_BinaryField<Base>::ReadStoredValue(uint32_t recID, void* buffer) {
    // This method has no result to return the count in, so it is left in mStoredLength for
    // LoadOldValue to pick up.
    mStoredLength = uint16_t(ReadRecordBytes(recID, static_cast<uint8_t*>(buffer)));
}

// Both WriteValue methods call this first, so that a calculated value is in the buffer before they
// store it.
template <class Base>
void BF_BinaryField<Base>::WriteNullBit(uint32_t recID) {
    this->mRecID = recID;
    KRN_FieldDescriptor* d = this->mDescriptor;
    if (KRN_BitSetFile* nulls = d ? d->mNullFile : nullptr) {
        // Running the method settles mNull, which the next line writes. Without a NULL file the
        // method is not run here.
        if (d->mCompiledMethod != nullptr) CalcValue(recID, this->mValue);
        nulls->SetBit(recID, this->mNull != 0);
    }
}

// --- the old value --------------------------------------------------------------------

template <class Base>
void BF_BinaryField<Base>::SaveOldValue() {
    if (this->IsMethod() || this->mOldValue == nullptr) return;
    Base::SaveOldValue();
    // Kept beside the saved bytes, because IsValueChanged compares lengths as well.
    mOldLength = this->mNull ? 0 : mLength;
}

template <class Base>
void BF_BinaryField<Base>::LoadOldValue() {
    if (this->IsMethod()) return;
    // The base reads the stored bytes through ReadStoredValue, which keeps
    // their count.
    mStoredLength = 0;
    Base::LoadOldValue();
    // If the base read no stored bytes, the count is still the 0 set above.
    mOldLength = this->mOldNull ? 0 : mStoredLength;
}

// Compares in the order NULL state, length, bytes. NULL marks count only on a Nullable field.
template <class Base>
bool BF_BinaryField<Base>::IsValueChanged() {
    const bool nullable = (this->GetFlags() & kFieldNullable) != 0;
    const bool isNull = nullable && this->mNull != 0;
    const bool oldNull = nullable && this->mOldNull != 0;
    if (isNull != oldNull) return true;
    // Two NULLs are equal, whatever bytes are left in the buffers.
    if (isNull) return false;
    // Tested before the bytes: 01 and 01 00 agree in their first byte but are different values.
    if (mLength != mOldLength) return true;
    // With nothing to compare against, the value is taken as changed.
    if (this->mOldValue == nullptr || this->mValue == nullptr) return true;
    // Only the valid bytes are compared, so leftovers beyond the length do not matter.
    return std::memcmp(this->mValue, this->mOldValue, mLength) != 0;
}

// --- searches ----------------------------------------------------------------------------

template <class Base>
KRN_BitSet* BF_BinaryField<Base>::ScanValues(
    const std::function<bool(uint32_t, const Bytes&)>& test) {
    // Runs the test over every live record that is not NULL and collects those that pass. All
    // searches of both binary classes come down to this, so each costs a read of the whole column.
    KRN_RecordOwner* table = this->mTable;
    KRN_FieldDescriptor* d = this->mDescriptor;
    if (table == nullptr || d == nullptr) return nullptr;
    std::unique_ptr<KRN_BitSet> found(table->MakeEmptySet());
    std::vector<KRN_File*> files = ValueFiles();
    // A field with no value files, or with one missing, gives an empty set instead of an error.
    if (table->GetLiveCount() == 0 || files.empty() ||
        std::find(files.begin(), files.end(), nullptr) != files.end())
        return found.release();
    // Opened along with the others because the NULL state is asked for each record in the loop.
    if (d->mNullFile != nullptr) files.push_back(d->mNullFile);
    std::vector<std::unique_ptr<KRN_FileCloser>> closers;
    for (KRN_File* f : files) {
        f->Open();
        closers.push_back(std::make_unique<KRN_FileCloser>(f));
    }
    std::unique_ptr<KRN_BitSet> live(table->GetRecords());
    Bytes buffer(this->GetDataSize());
    Bytes value;
    live->ForEachMember([&](uint32_t r) {
        // NULL records never reach the test, so even a range open at both ends leaves them out.
        if (this->IsStoredNull(r)) return;
        const uint32_t n = ReadRecordBytes(r, buffer.data());
        // Cut to the record's own length, so the test does not see bytes left in the buffer by a
        // longer record before it.
        value.assign(buffer.begin(), buffer.begin() + n);
        if (test(r, value)) found->Add(r);
    });
    // The last opened first, each close's errors passing.
    while (!closers.empty()) {
        closers.back()->Close();
        closers.pop_back();
    }
    return found.release();
}

template <class Base>
std::optional<typename BF_BinaryField<Base>::Bytes> BF_BinaryField<Base>::SearchBytes(
    const void* value) {
    // A null pointer means the field's current value. If that is NULL there is no key, which the
    // empty optional reports.
    if (value == nullptr) {
        if (this->IsNull()) return std::nullopt;
        return Bytes(this->mValue, this->mValue + Length());
    }
    const auto* form = static_cast<const uint8_t*>(value);
    // A search value is a 16-bit length followed by its bytes. A length above the maximum is cut,
    // just as TakeBytes cuts a stored value.
    const uint32_t n = std::min<uint32_t>(KRN_LoadValue<uint16_t>(form), this->GetMaxLength());
    return Bytes(form + kBinaryLengthSize, form + kBinaryLengthSize + n);
}

template <class Base>
bool BF_BinaryField<Base>::FindKey(uint32_t& recID) {
    // Cleared first, so the caller reads 0 if nothing is found. Of several matches the lowest
    // record number is given.
    recID = 0;
    std::unique_ptr<KRN_BitSet> found(FindValue(nullptr));
    if (found) recID = found->FindFirstFrom(1);
    return recID != 0;
}

template <class Base>
KRN_BitSet* BF_BinaryField<Base>::FindValue(const void* value) {
    const std::optional<Bytes> key = SearchBytes(value);
    // Searching for NULL finds nothing; it does not return the records that are NULL.
    if (!key) return this->mTable ? this->mTable->MakeEmptySet() : nullptr;
    // The comparison covers length and bytes, so a value that merely begins with the key does not
    // match.
    return ScanValues([&](uint32_t, const Bytes& v) { return v == *key; });
}

template <class Base>
KRN_ArraySet* BF_BinaryField<Base>::FindValueArray(const void* value) {
    return KRN_BaseField::ToArraySet(FindValue(value));
}

template <class Base>
KRN_BitSet* BF_BinaryField<Base>::FindRange(const void* low, bool lowInclusive, const void* high,
                                           bool highInclusive) {
    // A null bound is an open end here, never the current value.
    const KRN_ByteBound lo = low ? SearchBytes(low) : std::nullopt;
    const KRN_ByteBound hi = high ? SearchBytes(high) : std::nullopt;
    // An empty optional marks an open end. SearchBytes returns a key for every pointer that is not
    // null, so only a missing bound gives one.
    return ScanValues([&](uint32_t, const Bytes& v) {
        return KRN_InByteRange(v, lo, lowInclusive, hi, highInclusive);
    });
}

template <class Base>
KRN_ArraySet* BF_BinaryField<Base>::FindRangeArray(const void* low, bool lowInclusive,
                                                  const void* high, bool highInclusive) {
    return KRN_BaseField::ToArraySet(FindRange(low, lowInclusive, high, highInclusive));
}

template <class Base>
KRN_BitSet* BF_BinaryField<Base>::FindRangeText(const KRN_String* low, bool lowInclusive,
                                               const KRN_String* high, bool highInclusive) {
    KRN_ByteBound lo, hi;
    // Bounds that cannot be converted give a null pointer, which a caller can tell from the empty
    // set of a search without matches.
    if (!KRN_HexBounds(low, high, lo, hi)) return nullptr;
    // Cut as a stored value would be.
    for (KRN_ByteBound* b : {&lo, &hi})
        if (*b && (*b)->size() > this->GetMaxLength()) (*b)->resize(this->GetMaxLength());
    return ScanValues([&](uint32_t, const Bytes& v) {
        return KRN_InByteRange(v, lo, lowInclusive, hi, highInclusive);
    });
}

template <class Base>
bool BF_BinaryField<Base>::GetBinaryValue(const uint8_t*& bytes, uint32_t& length) const {
    bytes = GetBytes();
    // Gives the real length, where GetDataSize would give the full width. Assign relies on this
    // through KRN_GetBinaryValue.
    length = GetValueLength();
    return true;
}

template <class Base>
KRN_Set* BF_BinaryField<Base>::FindLike(const char* pattern, bool caseSensitive) {
    // The pattern is handed on unchanged, so it is read as a regular expression here too.
    return FindRegEx(pattern, caseSensitive);
}

template <class Base>
KRN_Set* BF_BinaryField<Base>::FindRegEx(const char* pattern, bool caseSensitive) {
    if (this->mTable == nullptr) return nullptr;
    // The formula marks a set of its own; the scan collects the answer.
    std::unique_ptr<KRN_BitSet> marks(this->mTable->MakeEmptySet());
    // The matcher was given a plain pointer to marks, so that set has to live until the scan is
    // over.
    const auto matches = KRN_FormulaHooks("regular-expression scan")
                             .RegExTest(marks.get(), pattern, caseSensitive, this->GetLanguage());
    std::string text;
    return ScanValues([&](uint32_t r, const Bytes& v) {
        // Copied into a string to get a terminator. The matcher receives only a pointer, so a zero
        // byte ends the text: 41 00 42 is matched as the single letter A.
        text.assign(v.begin(), v.end());
        return matches(r, text.c_str());
    });
}

template <class Base>
KRN_SM* BF_BinaryField<Base>::GetSortMap(bool) {
    // Null whether or not a build is asked for, so callers must be able to do without a map.
    return nullptr;
}

// The template's bodies are in a .cpp, so other files can link only against the two instantiations
// made here.
template class BF_BinaryField<BF_STRING>;
template class BF_BinaryField<BF_VarChar>;

// --- BF_FixedBinary ------------------------------------------------------------------------

BF_FixedBinary::BF_FixedBinary(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : BF_BinaryField<BF_STRING>(name, maxLength, flags) {
    // Replaces the type that the text base class was constructed with.
    if (mDescriptor != nullptr) mDescriptor->mType = kFieldTypeFixedBinary;
    // The base made its buffer for text; a record's width is wider.
    RemakeBuffer();
}

BF_FixedBinary::~BF_FixedBinary() = default;

uint32_t BF_FixedBinary::GetDataSize() const {
    // The length word is part of each record: a maximum of 10 gives 12 bytes. The 32-bit sum keeps
    // a maximum of 65535 from wrapping.
    return uint32_t(GetMaxLength()) + kBinaryLengthSize;
}

uint32_t BF_FixedBinary::ReadRecordBytes(uint32_t recID, uint8_t* target) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || recID == 0) return 0;
    // Records lie one after another at a fixed width: with 12 bytes each, record 3 starts at 24.
    // The product is made in 64 bits so that large files do not overflow it.
    data->SetPosition(uint64_t(recID - 1) * GetDataSize());
    uint8_t word[kBinaryLengthSize];
    data->Read(word, kBinaryLengthSize);
    // A damaged length reads the record's whole width, never beyond it (1).
    const uint32_t n = std::min<uint32_t>(KRN_LoadU16(word, data->SwapBytes()), GetMaxLength());
    // Reading goes on right behind the length word, and no more than n bytes of target are
    // written.
    if (n != 0) data->Read(target, n);
    return n;
}

void BF_FixedBinary::WriteValue(uint32_t recID) {
    // Must come first: for a calculated field with a NULL file it fills the value that is copied
    // below.
    WriteNullBit(recID);
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data != nullptr && recID != 0) {
        const uint32_t size = GetDataSize();
        std::unique_ptr<uint8_t[]> record(new uint8_t[size]);
        KRN_StoreU16(record.get(), std::min(GetValueLength(), GetMaxLength()), data->SwapBytes());
        // The whole maximum width is copied whatever the length, so every record has the same
        // size; mValue must therefore hold at least that many bytes.
        std::memcpy(record.get() + kBinaryLengthSize, mValue, GetMaxLength());
        data->SetPosition(uint64_t(recID - 1) * size);
        data->Write(record.get(), size);
    }
    // Cleared even if there was no file to write to.
    mChanged = 0;
}

void BF_FixedBinary::SwapBytes(void* value) {
    if (value == nullptr) return;
    auto* b = static_cast<uint8_t*>(value);
    // Only the two bytes of the length have a byte order; the value's bytes after them stay as
    // they are.
    std::swap(b[0], b[1]);
}

void BF_FixedBinary::ToFileOrder(void* value) {
    SwapBytes(value);
}

std::vector<KRN_File*> BF_FixedBinary::ValueFiles() const {
    // Without a descriptor the list holds a null pointer, which ScanValues answers with an empty
    // set.
    return {mDescriptor ? mDescriptor->mDataFile : nullptr};
}

// --- BF_VarBinary --------------------------------------------------------------------------

BF_VarBinary::BF_VarBinary(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : BF_BinaryField<BF_VarChar>(name, maxLength, flags) {
    if (mDescriptor != nullptr) mDescriptor->mType = kFieldTypeVarBinary;
}

BF_VarBinary::~BF_VarBinary() = default;

uint32_t BF_VarBinary::GetDataSize() const {
    // No length word is counted here, unlike in the fixed form: the page file's ReadValue reports
    // the length.
    return GetMaxLength();
}

uint32_t BF_VarBinary::ReadRecordBytes(uint32_t recID, uint8_t* target) {
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || recID == 0) return 0;
    // The maximum length is passed as the limit, so target must have room for that many bytes.
    return pages->ReadValue(recID, target, GetMaxLength());
}

void BF_VarBinary::WriteValue(uint32_t recID) {
    WriteNullBit(recID);
    if (KRN_VarCharFile* pages = GetPageFile())
        pages->WriteValue(recID, mValue, std::min(GetValueLength(), GetMaxLength()));
    mChanged = 0;
}

void BF_VarBinary::DeleteValue(uint32_t recID) {
    // A deleted record is written as an empty value that is not NULL. This goes through the
    // field's own state, so its current value is emptied as well.
    Length() = 0;
    mNull = 0;
    WriteValue(recID);
}

// The value is plain bytes without a length in front, so no part of it depends on byte order.
void BF_VarBinary::SwapBytes(void*) {}

void BF_VarBinary::ToFileOrder(void*) {}

std::vector<KRN_File*> BF_VarBinary::ValueFiles() const {
    // The references first: the page file's repair reads them.
    if (mDescriptor == nullptr) return {nullptr};
    // ScanValues opens the files in this order and closes them in reverse.
    return {mDescriptor->mSecondFile, mDescriptor->mDataFile};
}
