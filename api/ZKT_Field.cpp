// ZKT_Field: bound and unbound forwarding to the engine field, the owner's
// field array, the host link, and the ZKT_NewField factory.
#include "api/ZKT_Field.h"

#include <string>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DateFields.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "query/KRN_FormulaTask.h"
#include "tables/RDL_Link.h"

namespace {

// The code a family member is viewed as by the public classes of its base.
KRN_FieldType ViewedAs(KRN_FieldType engineCode) {
    // A code without a case of its own comes back unchanged, so ZKT_ViewFits then accepts only a
    // view of exactly that type.
    switch (engineCode) {
        case kFieldTypeVarChar:
            return kFieldTypeString;
        case kFieldTypeText:
        case kFieldTypePicture:
            return kFieldTypeBLOB;
        case kFieldTypeID:
            return kFieldTypeULong;
        default:
            return engineCode;
    }
}

// Defaults of the public layer, which differ from the engine factory's.
constexpr uint16_t kDefaultStringLength = 20;
// Used by ZKT_NewField for fixed binary, variable binary and VarChar fields, which have no length
// of their own when only a type is given.
constexpr uint16_t kDefaultLongLength = 504;
constexpr uint32_t kDefaultSegmentSize = 10240;

}  // namespace

// The test works in one direction only: a String view fits a stored VarChar, but a VarChar view
// does not fit a stored String, since ViewedAs(String) stays String.
bool ZKT_ViewFits(KRN_FieldType viewCode, KRN_FieldType engineCode) {
    return viewCode == engineCode || viewCode == ViewedAs(engineCode);
}

ZKT_Field::ZKT_Field(const char* name, KRN_FieldType type, KRN_FieldFlags flags)
    : mName(name, kZKT_FieldNameLength), mFlags(flags), mType(type) {
    // The owner is not a parameter: whoever makes a field must have set ZKT_CurrentBaseObject
    // before. When it is null, the field belongs to no table object and enters no array.
    mOwner = ZKT_CurrentBaseObject;
    if (mOwner != nullptr) {
        mOwner->GetFieldArray().Add(this);
        // Kept apart from mOwner because a field can name an owner without being listed in its
        // array; the destructor takes out only a listed one.
        mInOwnerArray = true;
    }
}

ZKT_Field::~ZKT_Field() {
    // The host's word is cleared first, so it no longer points here when the callback runs. The
    // callback gets an object whose derived parts are already destroyed: virtual calls on it reach
    // ZKT_Field's own versions.
    if (mHostDataWord != nullptr) {
        *mHostDataWord = nullptr;
        mHostDataWord = nullptr;
    }
    if (mRelease != nullptr) mRelease(this);
    mHostObject = nullptr;
    // The owner must still be alive here. A field that stayed listed would leave a dangling
    // pointer for every later walk over the array, such as binding by name.
    if (mOwner != nullptr && mInOwnerArray) {
        KRN_Array<ZKT_Field*>& fields = mOwner->GetFieldArray();
        fields.RemoveAt(fields.Find(this), true);
        mOwner = nullptr;
    }
    delete mMethodText;
}

void* ZKT_Field::ReservedSlot() {
    return nullptr;
}

uint32_t ZKT_Field::GetValueSize() const {
    return mEngineField ? mEngineField->GetDataSize() : 0;
}

// Bound, the stored spelling wins over the declared one; the two can differ in case, because
// binding ignores it.
const char* ZKT_Field::GetName() const {
    return mEngineField ? mEngineField->GetName().CStr() : mName.CStr();
}

void ZKT_Field::SetName(const char* name) {
    if (name == nullptr) return;
    if (mEngineField != nullptr) mEngineField->SetName(name, true);
    // Also kept while bound: after a close GetName falls back to mName, and the next open looks
    // for the stored field by that name. The engine goes first, so an exception from it leaves
    // mName as it was.
    mName.Assign(name);
}

void ZKT_Field::SetBlank() {
    if (mEngineField) mEngineField->SetBlank();
}

// False for an unbound field as well, so false alone does not prove that there is a value.
bool ZKT_Field::IsNull() const {
    return mEngineField ? mEngineField->IsNull() : false;
}

// Null means unbound. A bound field without text gives a new empty string instead, which the
// caller has to delete, as no pointer to it is kept here.
KRN_String* ZKT_Field::GetValueAsString(uint32_t maxChars) {
    if (mEngineField == nullptr) return nullptr;
    KRN_String* text = mEngineField->GetString(maxChars);
    return text != nullptr ? text : new KRN_String();
}

char* ZKT_Field::GetString(char* buffer, uint16_t maxChars) {
    return mEngineField ? mEngineField->GetStringTo(buffer, maxChars) : nullptr;
}

void ZKT_Field::SetString(const char* text) {
    if (mEngineField) mEngineField->SetString(text);
}

KRN_BitSet* ZKT_Field::FindRange(const void* low, bool lowInclusive, const void* high,
                                 bool highInclusive) {
    // Null when unbound, which is not the same as an empty set; callers of the Find functions must
    // test for it.
    return mEngineField ? mEngineField->FindRange(low, lowInclusive, high, highInclusive) : nullptr;
}

KRN_BitSet* ZKT_Field::FindValue(const void* value) {
    return mEngineField ? mEngineField->FindValue(value) : nullptr;
}

// Searches for the value the engine field holds now. Unbound, recID is left untouched, so it may
// be read only after true.
bool ZKT_Field::FindCurrentValue(uint32_t& recID) {
    return mEngineField ? mEngineField->FindKey(recID) : false;
}

KRN_ArraySet* ZKT_Field::FindRangeOrdered(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) {
    return mEngineField ? mEngineField->FindRangeArray(low, lowInclusive, high, highInclusive)
                        : nullptr;
}

KRN_BitSet* ZKT_Field::FindNulls() {
    return mEngineField ? mEngineField->FindNulls() : nullptr;
}

KRN_BitSet* ZKT_Field::FindNotNulls() {
    return mEngineField ? mEngineField->GetNotNullRecords() : nullptr;
}

KRN_ApplyFormula* ZKT_Field::NewApplyFormula(KRN_Formula* formula, KRN_Set* records, bool ownsSet,
                                             const char* taskName) {
    // Unbound, no task is made and nothing takes over formula or records: they stay with the
    // caller even when ownsSet is true.
    if (mEngineField == nullptr) return nullptr;
    return new KRN_ApplyFormula(mEngineField, formula, records, ownsSet, taskName);
}

KRN_UseFormula* ZKT_Field::NewUseFormula(KRN_ConstFormula* formula, KRN_Set* records, bool ownsSet,
                                         const char* taskName) {
    if (mEngineField == nullptr) return nullptr;
    return new KRN_UseFormula(mEngineField, formula, records, ownsSet, taskName, true);
}

uint8_t* ZKT_Field::GetValuePtr() const {
    return mEngineField ? mEngineField->GetValuePtr() : nullptr;
}

void ZKT_Field::SetNull(bool isNull) {
    if (mEngineField == nullptr) return;
    mEngineField->SetNullFlag(isNull);
    // Marked as changed in both directions, even when the flag already had that value.
    mEngineField->SetChanged(true);
}

void ZKT_Field::ApplyParameters() {}

const char* ZKT_Field::GetMethodText() const {
    // Bound, the text comes from the engine's descriptor and mMethodText is ignored; unbound, the
    // pointer is good only until the next SetMethodText or the field's end.
    if (mEngineField == nullptr) return mMethodText ? mMethodText->CStr() : nullptr;
    const KRN_FieldDescriptor* d = mEngineField->GetDescriptor();
    return (d != nullptr && d->mMethodText != nullptr) ? d->mMethodText->CStr() : nullptr;
}

void ZKT_Field::SetMethodText(const char* text) {
    delete mMethodText;
    mMethodText = nullptr;
    // The copy is kept for a bound field too, so that GetMethodText still has the text once the
    // field is unbound.
    if (text != nullptr) mMethodText = new KRN_String(text);
    if (mEngineField == nullptr) return;
    mEngineField->SetMethod(text, true, true);
    RereadFlags();
}

bool ZKT_Field::TestFlag(KRN_FieldFlags mask) const {
    // Every bit of the mask must be set: flags 2 tested with mask 6 give 2 & 6 = 2, which is not
    // 6, so false. An empty mask gives true, except for a bound field without a descriptor.
    if (mEngineField == nullptr) return (mFlags & mask) == mask;
    if (mEngineField->GetDescriptor() == nullptr) return false;
    return (mEngineField->GetFlags() & mask) == mask;
}

void ZKT_Field::SetFlag(KRN_FieldFlags mask) {
    if (mEngineField == nullptr) {
        mFlags = KRN_FieldFlags(mFlags | mask);
        return;
    }
    mEngineField->SetFlags(mask, true);
    // mFlags is then copied back from the engine rather than computed here, so it holds what the
    // engine really accepted and serves TestFlag after unbinding.
    RereadFlags();
}

void ZKT_Field::ClearFlag(KRN_FieldFlags mask) {
    if (mEngineField == nullptr) {
        mFlags = KRN_FieldFlags(mFlags & ~mask);
        return;
    }
    mEngineField->ClearFlags(mask, true);
    RereadFlags();
}

bool ZKT_Field::IsEncrypted() const {
    return mEngineField ? mEngineField->IsEncrypted() : false;
}

void ZKT_Field::SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key) {
    if (mEngineField) mEngineField->SetEncryption(key);
}

void ZKT_Field::ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                 const KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    if (mEngineField) mEngineField->ChangeEncryption(oldKey, newKey);
}

uint32_t ZKT_Field::GetRecID() const {
    return mEngineField ? mEngineField->GetRecID() : 0;
}

void ZKT_Field::SetEngineField(KRN_BaseField* field) {
    // Null unbinds and needs no type test. The test comes before the assignment, so a refused
    // field leaves the earlier binding in place.
    if (field != nullptr && !ZKT_ViewFits(mType, field->GetType())) {
        const std::string what =
            std::string(GetName()) + " (" + KRN_GetFieldTypeName(mType).CStr() + ") over " +
            field->GetName().CStr() + " (" + KRN_GetFieldTypeName(field->GetType()).CStr() + ")";
        throw xKRN_Exception(kErrExpectedFieldNotFound, what.c_str());
    }
    // mFlags is not reread here: while bound, TestFlag asks the engine, and mFlags follows at the
    // next change of flags or method.
    mEngineField = field;
}

void ZKT_Field::SetHostLink(void** dataWord, void* hostObject, ZKT_ReleaseCallback release) {
    mHostDataWord = dataWord;
    mHostObject = hostObject;
    mRelease = release;
}

// mRelease stays set, so the destructor still calls it; only the write into the host's word is
// dropped.
void ZKT_Field::ForgetHostObject() {
    mHostDataWord = nullptr;
    mHostObject = nullptr;
}

uint8_t* ZKT_Field::ValueToRead(bool evaluate) const {
    if (mEngineField == nullptr) return nullptr;
    // Computes the method for the engine field's current record into the value buffer that is
    // returned below. Without evaluate, the caller sees whatever the buffer held before.
    if (evaluate && mEngineField->IsMethod())
        mEngineField->CalcValue(mEngineField->GetRecID(), mEngineField->GetValuePtr());
    return mEngineField->GetValuePtr();
}

void ZKT_Field::ValueWritten() {
    // Needs a bound field; setters make sure of it by returning first on a null buffer. Without
    // this line, a value set on a null field would still be reported as null by IsNull.
    mEngineField->SetNullFlag(false);
    mEngineField->SetChanged(true);
}

void ZKT_Field::RereadFlags() {
    mFlags = mEngineField->GetFlags();
}

// Each object made here joins the array of ZKT_CurrentBaseObject through the ZKT_Field
// constructor, so that must be set before the call. A type without a case gives null, which
// callers have to test.
ZKT_Field* ZKT_NewField(const char* name, KRN_FieldType type) {
    switch (type) {
        case kFieldTypeBoolean:
            return new ZKT_Boolean(name, 0);
        case kFieldTypeByte:
            return new ZKT_Byte(name, 0);
        case kFieldTypeShort:
            return new ZKT_Short(name, 0);
        case kFieldTypeUShort:
            return new ZKT_UShort(name, 0);
        case kFieldTypeLong:
            return new ZKT_Long(name, 0);
        case kFieldTypeULong:
        case kFieldTypeID:
            return new ZKT_ULong(name, 0);
        case kFieldTypeFloat:
            return new ZKT_Float(name, 0);
        case kFieldTypeDouble:
            return new ZKT_Double(name, 0);
        case kFieldTypeString:
            return new ZKT_String(name, kDefaultStringLength, nullptr, 0);
        case kFieldTypeDate:
            return new ZKT_Date(name, 0);
        case kFieldTypeTime:
            return new ZKT_Time(name, 0);
        case kFieldTypeDateTime:
            return new ZKT_DateTime(name, 0);
        case kFieldTypeObjectPtr:
            return new ZKT_ObjectPtr(name, nullptr, kRDL_DeletionClear);
        case kFieldTypeText:
            return new ZKT_Text(name, kDefaultSegmentSize, 0);
        case kFieldTypePicture:
            return new ZKT_Picture(name, kDefaultSegmentSize, 0);
        case kFieldTypeBLOB:
            return new ZKT_BLOB(name, kDefaultSegmentSize);
        case kFieldTypeMedium:
            return new ZKT_Medium(name, 0);
        case kFieldTypeUMedium:
            return new ZKT_UMedium(name, 0);
        case kFieldTypeFixedBinary:
            return new ZKT_FixedBinary(name, kDefaultLongLength, 0);
        case kFieldTypeVarBinary:
            return new ZKT_VarBinary(name, kDefaultLongLength, 0);
        case kFieldTypeVarChar:
            return new ZKT_VarChar(name, kDefaultLongLength, nullptr, 0);
        case kFieldTypeLLong:
            return new ZKT_LLong(name, 0);
        case kFieldTypeULLong:
            return new ZKT_ULLong(name, 0);
        default:
            return nullptr;
    }
}

ZKT_Field* ZKT_NewField(const char* name, KRN_FieldType type,
                        const ZKT_FieldParameters& parameters) {
    // Handled first because target and deletion control go in through the constructor; the factory
    // by type alone would make a pointer without a target.
    if (type == kFieldTypeObjectPtr)
        return new ZKT_ObjectPtr(name, parameters.mTarget, parameters.mDeletionControl);
    ZKT_Field* field = ZKT_NewField(name, type);
    if (field == nullptr) return nullptr;
    const char* language =
        parameters.mLanguage != nullptr ? parameters.mLanguage->GetName().CStr() : nullptr;
    if (auto* s = dynamic_cast<ZKT_String*>(field)) {
        // Zero means not given and keeps the default of 20. The cast keeps the low 16 bits, so
        // lengths must stay within 65535.
        if (parameters.mLength != 0) s->SetMaxLength(uint16_t(parameters.mLength));
        if (language != nullptr) s->SetLanguage(language, false);
    } else if (auto* f = dynamic_cast<ZKT_FixedBinary*>(field)) {
        if (parameters.mLength != 0) f->SetMaxLength(uint16_t(parameters.mLength));
    } else if (auto* v = dynamic_cast<ZKT_VarBinary*>(field)) {
        if (parameters.mLength != 0) v->SetMaxLength(uint16_t(parameters.mLength));
    } else if (auto* b = dynamic_cast<ZKT_BLOB*>(field)) {
        if (parameters.mLength != 0) b->SetSegmentSize(parameters.mLength, false);
        // Only a text field among the BLOB family takes a language; for a picture or plain BLOB it
        // is ignored.
        if (auto* t = dynamic_cast<ZKT_Text*>(field); t != nullptr && language != nullptr)
            t->SetLanguage(language, false);
    }
    return field;
}
