// The field reference items and their factory.
#include "query/RDL_Item_Field.h"

#include <algorithm>
#include <cstring>

#include "fields/BF_TablePTR.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_ValueText.h"
#include "query/RDL_ValueText.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// A negative maximum from the field means that no bound is known and becomes kRDL_NoLengthLimit;
// zero or more is passed on as it is, so 20 stays 20.
uint32_t LengthOf(const KRN_BaseField* field) {
    const int32_t longest = field->GetMaxTextLength();
    return longest < 0 ? kRDL_NoLengthLimit : uint32_t(longest);
}

// These two types hold 3-byte values, so Decode must not load them as a full 4-byte T.
bool IsMedium(KRN_FieldType type) {
    return type == kFieldTypeMedium || type == kFieldTypeUMedium;
}

// The record of table t's parent that record recID of t names (its
// TablePtr); 0 for none. The current record's pointer is the one in the
// buffer, unless a record is being made on it (the pointer blanked or just
// set): then the parent's current record is the one that goes with it.
// Another record's pointer is read without moving the field.
uint32_t ParentRecord(RDL_ObjectTable& t, uint32_t recID) {
    BF_TablePTR* ptr = t.GetTablePtrField();
    // Record 0 gives 0 again, so once a link is missing, the walk in RecordOfChainField carries 0
    // through all further levels.
    if (ptr == nullptr || recID == 0) return 0;
    if (ptr->GetRecID() == recID) {
        if (ptr->IsChanged() && t.GetParent() != nullptr) return t.GetParent()->GetRecID();
        return ptr->GetValue();
    }
    // A number past the physical count has no stored pointer to read, so it has no parent.
    if (recID > t.GetPhysicalCount()) return 0;
    // The pointer is read into a local and the RecID put back, because the comparison above picks
    // the buffer by that RecID: left at recID, it would pair the buffered pointer with the wrong
    // record at the next call.
    const uint32_t keep = ptr->GetRecID();
    uint32_t parent = 0;
    ptr->ReadValue(recID, &parent);
    ptr->SetRecID(keep);
    return parent;
}

// RecordOfField's walk up the chain from the own table of the field's base
// object to the table that holds the field.
uint32_t RecordOfChainField(const RDL_BaseObject* owner, const KRN_Table* home, uint32_t recID) {
    // r is at each step a record number of t, so the table is compared before r moves up. Example:
    // for a field two levels up, record 7 of the own table names parent record 4, and 4 names
    // record 2 there; the answer is 2.
    uint32_t r = recID;
    for (RDL_ObjectTable* t = owner->GetOwnTable(); t != nullptr; t = t->GetParent()) {
        if (t == home) return r;
        r = ParentRecord(*t, r);
    }
    // Not on the chain: the number is the field's own.
    return recID;
}

// Record recID of the own table of the field's base object, as a record of
// the table that holds the field; recID itself for a field of the own
// table or of no base object (inline: every record walk reads those).
inline uint32_t RecordOfField(const KRN_BaseField* field, uint32_t recID) {
    const RDL_BaseObject* owner = field->GetBaseObject();
    if (owner == nullptr) return recID;
    const KRN_Table* home = field->GetTable();
    if (owner->GetOwnTable() == home) return recID;
    return RecordOfChainField(owner, home, recID);
}

}  // namespace

// --- RDL_Item_Field -------------------------------------------------------------

RDL_Item_Field::RDL_Item_Field(KRN_BaseField* field) : RDL_Item(kRDL_KindField), mField(field) {
    SetFixedLength(LengthOf(field));
}

// The allocation, which can throw, comes before the field is touched, since the destructor of a
// half-built Redirect would not run to put the field back. All four saved values are taken before
// the pointer and RecID are changed.
void RDL_Item_Field::Record::Redirect::Begin(RDL_Item_Field& item, uint32_t recID) {
    KRN_BaseField* f = mField;
    // At least 8 bytes, even for a one-byte field. The buffer only grows and stays with the item,
    // so later reads allocate nothing.
    const uint32_t size = std::max<uint32_t>(f->GetDataSize(), sizeof(uint64_t));
    if (item.mOwnSize < size) {
        item.mOwnBuffer = std::make_unique<uint8_t[]>(size);
        item.mOwnSize = size;
    }
    // Cleared at every redirect, so bytes that the coming read does not fill are 0 and not left
    // over from the record before.
    std::memset(item.mOwnBuffer.get(), 0, item.mOwnSize);
    mSavedValue = f->GetValuePtr();
    mSavedRecID = f->GetRecID();
    mSavedNull = f->GetNullFlag();
    mSavedChanged = f->IsChanged();
    mActive = true;
    f->SetValuePtr(item.mOwnBuffer.get());
    f->SetRecID(recID);
}

// The NULL and changed flags go back along with the pointer and RecID, because loading or
// evaluating the other record may have set them.
void RDL_Item_Field::Record::Redirect::End() {
    mField->SetValuePtr(mSavedValue);
    mField->SetRecID(mSavedRecID);
    mField->SetNullFlag(mSavedNull);
    mField->SetChanged(mSavedChanged);
}

// mRecID is declared before mRedirect and so is ready when the redirect compares it with the
// field's RecID. Both use the number in the table that holds the field, not the recID passed in.
RDL_Item_Field::Record::Record(RDL_Item_Field& item, uint32_t recID, Load load)
    : mField(item.mField), mRecID(RecordOfField(item.mField, recID)), mRedirect(item, mRecID) {
    // A calculated field is evaluated for a number even when it already holds the record; the
    // result goes to the field's own buffer then, and to the item's buffer when redirected.
    if (mField->IsMethod()) {
        // A calculated field's text evaluates itself for the RecID it holds.
        if (load == Load::kNumber) mField->CalcValue(mRecID, mField->GetValuePtr());
    } else if (mRedirect.IsActive()) {
        // Skipped for the field's own record, whose buffer may hold unsaved edits that a load
        // would overwrite. If the read throws, mRedirect is already complete, so its destructor
        // still restores the field.
        mField->ReadValue(mRecID, nullptr);
    }
}

// Use the pointer while the Record lives: the item's buffer is cleared again by its next read of
// another record.
const uint8_t* RDL_Item_Field::Record::Bytes() const {
    return mField->GetValuePtr();
}

char* RDL_Item_Field::GetString(uint32_t recID, char* buffer, uint32_t size) {
    Record record(*this, recID, Load::kText);
    // Settled before the size test, so a call with size 0 writes nothing but still leaves the NULL
    // flag right for this record.
    mIsNull = mField->IsNull();
    if (size == 0) return buffer;
    if (mIsNull) {
        buffer[0] = '\0';
        return buffer;
    }
    return mField->GetStringTo(buffer, size);
}

KRN_String* RDL_Item_Field::GetStringObject(uint32_t recID, uint32_t maxLength) {
    Record record(*this, recID, Load::kText);
    mIsNull = mField->IsNull();
    if (mIsNull) return nullptr;
    return mField->GetString(maxLength);
}

bool RDL_Item_Field::IsChanged() const {
    return mField->IsChanged();
}

bool RDL_Item_Field::UsesField(const KRN_BaseField* field) const {
    return field == mField;
}

bool RDL_Item_Field::ReadValueBytes(uint32_t recID, void* buffer, uint32_t size) {
    Record record(*this, recID, Load::kNumber);
    mIsNull = mField->IsNull();
    // Zeroed first, so NULL leaves only zeros and a short value is padded: a 4-byte value read
    // into 8 bytes fills the first 4. A value longer than size is cut.
    std::memset(buffer, 0, size);
    if (!mIsNull) std::memcpy(buffer, record.Bytes(), std::min(size, mField->GetDataSize()));
    return !mIsNull;
}

// --- RDL_Item_Method ----------------------------------------------------------------

bool RDL_Item_Method::IsChanged() const {
    // The compiled method's answer is written to the field's changed flag before that flag is
    // returned, so this const call does alter the field. Without a descriptor or compiled method
    // the flag is returned as it stands.
    const KRN_FieldDescriptor* d = mField->GetDescriptor();
    if (d != nullptr && d->mCompiledMethod != nullptr)
        mField->SetChanged(d->mCompiledMethod->IsChanged());
    return mField->IsChanged();
}

// --- RDL_Item_Typed -------------------------------------------------------------------

namespace {

// A value of T in the width a getter answers.
template <class W, class T>
W Widen(T v) {
    // Tested first, so integers and floats alike take this branch; a 64-bit integer beyond 2^53
    // may be rounded.
    if constexpr (std::is_same_v<W, double>) {
        return double(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        // A plain cast of NaN or of a value out of range is undefined in C++, so floating values
        // go through the conversion functions.
        if constexpr (std::is_same_v<W, int32_t>)
            return RDL_DoubleToLong(double(v));
        else
            return RDL_DoubleToLLong(double(v));
    } else if constexpr (std::is_same_v<W, int32_t>) {
        // Example: a 64-bit 0x100000005 gives 5, and an unsigned 4294967295 gives -1.
        return int32_t(uint32_t(v));  // the low 32 bits
    } else {
        return int64_t(v);  // widened by T's sign; a u64 keeps its 64 bits
    }
}

}  // namespace

// The cast gives null for a field that is not a BF_FixedNumber; Column then answers null and
// batches are read record by record.
template <class T, class Base>
RDL_Item_Typed<T, Base>::RDL_Item_Typed(KRN_BaseField* field)
    : Base(field),
      mMedium(IsMedium(field->GetType())),
      mNumber(dynamic_cast<BF_FixedNumber*>(field)) {
    this->SetResultType(std::is_floating_point_v<T> ? kRDL_ResultDouble : kRDL_ResultInteger);
}

template <class T, class Base>
T RDL_Item_Typed<T, Base>::Decode(const uint8_t* bytes) const {
    // Only the 32-bit types can be a Medium, as RDL_MakeFieldItem pairs them, so other types skip
    // the test. The bytes FF FF FF give -1 for Medium and 16777215 for UMedium.
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>) {
        if (mMedium)
            return std::is_signed_v<T> ? T(KRN_LoadMedium(bytes)) : T(KRN_LoadUMedium(bytes));
    }
    return KRN_LoadValue<T>(bytes);
}

template <class T, class Base>
bool RDL_Item_Typed<T, Base>::Read(uint32_t recID, T& value) {
    typename Base::Record record(*this, recID, Base::Load::kNumber);
    this->mIsNull = this->mField->IsNull();
    // Set before the NULL test, so the getters can ignore the result and still answer 0 for NULL;
    // their callers learn of the NULL from mIsNull.
    value = 0;
    if (this->mIsNull) return false;
    value = Decode(record.Bytes());
    return true;
}

template <class T, class Base>
int32_t RDL_Item_Typed<T, Base>::GetLong(uint32_t recID) {
    T v;
    Read(recID, v);
    return Widen<int32_t>(v);
}

template <class T, class Base>
int64_t RDL_Item_Typed<T, Base>::GetLLong(uint32_t recID) {
    T v;
    Read(recID, v);
    return Widen<int64_t>(v);
}

template <class T, class Base>
double RDL_Item_Typed<T, Base>::GetDouble(uint32_t recID) {
    T v;
    Read(recID, v);
    return Widen<double>(v);
}

template <class T, class Base>
BF_FixedNumber* RDL_Item_Typed<T, Base>::Column() const {
    // A calculated field evaluates itself record by record.
    if constexpr (!std::is_same_v<Base, RDL_Item_Field>) return nullptr;
    // ReadsColumns is asked anew for each batch, so its answer is not kept in the item.
    if (mNumber == nullptr || !mNumber->ReadsColumns()) return nullptr;
    // An inherited field's records are found through the chain, one by one.
    const RDL_BaseObject* owner = mNumber->GetBaseObject();
    if (owner != nullptr && owner->GetOwnTable() != mNumber->GetTable()) return nullptr;
    return mNumber;
}

template <class T, class Base>
template <class W>
void RDL_Item_Typed<T, Base>::ReadBatch(const RDL_Batch& batch, W* values, uint8_t* nulls) {
    BF_FixedNumber* column = Column();
    // raw has room for 8 bytes per record, so a wider value must take the single reads.
    if (column != nullptr && column->GetDataSize() > sizeof(uint64_t)) column = nullptr;
    if (column == nullptr) {
        for (uint32_t i = 0; i < batch.mCount; ++i) {
            T v;
            Read(batch.mRecIDs[i], v);
            values[i] = Widen<W>(v);
            nulls[i] = this->mIsNull ? 1 : 0;
        }
        return;
    }
    const uint32_t size = column->GetDataSize();
    alignas(8) uint8_t raw[kRDL_BatchSize * sizeof(uint64_t)];
    uint8_t rawNulls[kRDL_BatchSize];
    // The field's own record is read from its buffer, unsaved edits and all.
    const uint32_t own = column->GetRecID();
    const bool nullable = (column->GetFlags() & kFieldNullable) != 0;
    uint32_t first = 0;
    uint32_t read = 0;
    // Needed because first starts at 0: without it, a small record number would pass for part of a
    // window that was never read.
    bool window = false;
    for (uint32_t i = 0; i < batch.mCount; ++i) {
        const uint32_t r = batch.mRecIDs[i];
        T v = 0;
        bool isNull;
        if (r == own) {
            isNull = column->IsNull();
            if (!isNull) v = Decode(column->GetValuePtr());
        } else {
            // One ReadColumn call serves kRDL_BatchSize consecutive records from r on. Record
            // numbers may come in any order, but a step back before first or past the window's end
            // costs a new call, so rising numbers are cheapest.
            if (!window || r < first || r - first >= kRDL_BatchSize) {
                first = r;
                read = column->ReadColumn(r, kRDL_BatchSize, raw, rawNulls);
                window = true;
            }
            // read is the count ReadColumn delivered, which can be less than asked for; slots from
            // there on hold nothing usable.
            if (r - first < read) {
                // A set NULL bit reads as 0, NULL only for a Nullable field.
                isNull = rawNulls[r - first] != 0 && nullable;
                // With 2-byte values, record first + 3 starts at raw + 6. When the NULL byte is
                // set, v keeps its 0.
                if (rawNulls[r - first] == 0) v = Decode(raw + size_t(r - first) * size);
            } else {
                // Past the data file's end: the single read says what it is.
                isNull = !Read(r, v);
            }
        }
        values[i] = Widen<W>(v);
        nulls[i] = isNull ? 1 : 0;
    }
    // Leaves the flag as a single read of the last record would, whatever the reads in the loop
    // did to it. An empty batch leaves it alone.
    if (batch.mCount != 0) this->mIsNull = nulls[batch.mCount - 1] != 0;
}

// The type of values picks W, and with it the Widen rule, in all three batch getters.
template <class T, class Base>
void RDL_Item_Typed<T, Base>::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    ReadBatch(batch, values, nulls);
}

template <class T, class Base>
void RDL_Item_Typed<T, Base>::GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) {
    ReadBatch(batch, values, nulls);
}

template <class T, class Base>
void RDL_Item_Typed<T, Base>::GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) {
    ReadBatch(batch, values, nulls);
}

// --- RDL_Item_StringField -------------------------------------------------------------

RDL_Item_StringField::RDL_Item_StringField(KRN_BaseField* field, RDL_ResultType type)
    : RDL_Item_Method(field) {
    SetResultType(type);
}

bool RDL_Item_StringField::ReadText(uint32_t recID, KRN_String& text) {
    // kNumber, though text is wanted: the bytes are read directly, so a calculated field must be
    // evaluated first.
    Record record(*this, recID, Load::kNumber);
    mIsNull = mField->IsNull();
    if (mIsNull) return false;
    const auto* bytes = reinterpret_cast<const char*>(record.Bytes());
    const uint32_t size = mField->GetDataSize();
    // A value that fills the field has no terminator, so the search stops at size: in 4 bytes,
    // "AB" followed by zeros gives length 2 and "ABCD" gives 4.
    const void* zero = std::memchr(bytes, 0, size);
    text.Assign(bytes, zero ? uint32_t(static_cast<const char*>(zero) - bytes) : size);
    return true;
}

// The parser gets ReadText's terminated copy, so it cannot run past the field's bytes.
int32_t RDL_Item_StringField::GetLong(uint32_t recID) {
    KRN_String text;
    return ReadText(recID, text) ? RDL_ReadLong(text.CStr()) : 0;
}

int64_t RDL_Item_StringField::GetLLong(uint32_t recID) {
    KRN_String text;
    return ReadText(recID, text) ? RDL_ReadLLongAnyBase(text.CStr()) : 0;
}

double RDL_Item_StringField::GetDouble(uint32_t recID) {
    KRN_String text;
    return ReadText(recID, text) ? RDL_ReadDecimal(text.CStr()) : 0.0;
}

// --- RDL_Item_TextField ----------------------------------------------------------------

RDL_Item_TextField::RDL_Item_TextField(KRN_BaseField* field) : RDL_Item_Field(field) {
    SetResultType(kRDL_ResultText);
    // Set after the base constructor, which has already given the item a fixed length taken from
    // the field.
    SetLengthMode(kRDL_LengthVaries);
}

char* RDL_Item_TextField::GetString(uint32_t recID, char* buffer, uint32_t size) {
    Record record(*this, recID, Load::kText);
    mIsNull = false;
    if (size == 0) return buffer;
    // One byte is kept for the terminator. Size 0 has returned above, since size - 1 would wrap to
    // 4294967295.
    std::unique_ptr<KRN_String> text(mField->GetString(size - 1));
    if (!text) {
        buffer[0] = '\0';
        return buffer;
    }
    return RDL_CopyText(text->CStr(), text->GetLength(), buffer, size);
}

// Fetches the whole text just to measure it, at each call; the NULL flag is left as it was.
uint32_t RDL_Item_TextField::GetLength(uint32_t recID) {
    Record record(*this, recID, Load::kText);
    std::unique_ptr<KRN_String> text(mField->GetString(kRDL_NoLengthLimit));
    return text ? text->GetLength() : 0;
}

// --- the factory -------------------------------------------------------------------------

namespace {

// The choice sets the item's Base, which decides how IsChanged answers and whether Column may read
// by column.
template <class T>
RDL_Item* Typed(KRN_BaseField* field) {
    if (field->IsMethod()) return new RDL_Item_TypeMethod<T>(field);
    return new RDL_Item_TypeField<T>(field);
}

RDL_Item* StringItem(KRN_BaseField* field, RDL_ResultType type) {
    return new RDL_Item_StringField(field, type);
}

}  // namespace

RDL_Item* RDL_MakeFieldItem(KRN_BaseField* field) {
    if (field == nullptr) return nullptr;
    // T must match the width and sign of the stored value, because Decode loads the buffer as a T.
    switch (field->GetType()) {
        case kFieldTypeEnum:
        case kFieldTypeBoolean:
        case kFieldTypeByte:
            return Typed<uint8_t>(field);
        case kFieldTypeShort:
            return Typed<int16_t>(field);
        case kFieldTypeUShort:
            return Typed<uint16_t>(field);
        case kFieldTypeLong:
        case kFieldTypeMedium:
            return Typed<int32_t>(field);
        case kFieldTypeULong:
        case kFieldTypeObjectPtr:
        case kFieldTypeUMedium:
        case kFieldTypeID:
            return Typed<uint32_t>(field);
        case kFieldTypeLLong:
            return Typed<int64_t>(field);
        case kFieldTypeULLong:
            return Typed<uint64_t>(field);
        case kFieldTypeFloat:
            return Typed<float>(field);
        case kFieldTypeDouble:
            return Typed<double>(field);
        case kFieldTypeString:
        case kFieldTypeVarChar:
        case kFieldTypeDate:
        case kFieldTypeTime:
        case kFieldTypeDateTime:
            return StringItem(field, kRDL_ResultText);
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            return StringItem(field, kRDL_ResultUndecided);
        case kFieldTypeText:
            return new RDL_Item_TextField(field);
        // Callers must test for null here, just as for a null field.
        default:
            return nullptr;
    }
}
