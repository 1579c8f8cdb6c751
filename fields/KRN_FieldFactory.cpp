// KRN_FieldFactory: one row per type code (the class's constructor with the
// factory's defaults); copies through the field's own InitFrom.
#include "fields/KRN_FieldFactory.h"

#include <atomic>
#include <memory>

#include "fields/BF_BLOB.h"
#include "fields/BF_BOOL.h"
#include "fields/BF_Binary.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_Picture.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/BF_VarChar.h"
#include "fields/F_ID.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "kernel/KRN_StructureStore.h"

namespace {

using Maker = KRN_FieldMaker;

template <class Field>
KRN_BaseField* Make(const char* name) {
    return new Field(name);
}

KRN_BaseField* MakeString(const char* name) {
    return new BF_STRING(name, kDefaultStringMaxLength);
}

KRN_BaseField* MakeVarChar(const char* name) {
    return new BF_VarChar(name, kDefaultVarCharMaxLength);
}

// A class that has not landed yet: 307 naming it, so a stored field of that
// type is never taken for an unknown code.
[[noreturn]] void Missing(const char* className) {
    KRN_String text("KRN_CreateField: ");
    text.Append(className);
    text.Append(" is not available");
    throw xKRN_Exception(kErrAssertionFail, text.CStr());
}

struct FactoryRow {
    KRN_FieldType mType;
    Maker mMake;             // null: no class for the code yet
    const char* mClassName;  // for the error of a class not built yet
};

// Codes absent from the table have no class.
constexpr FactoryRow kFactoryRows[] = {
    {kFieldTypeBoolean, Make<BF_BOOL>, "BF_BOOL"},
    {kFieldTypeByte, Make<BF_BYTE>, "BF_BYTE"},
    {kFieldTypeShort, Make<BF_SHORT>, "BF_SHORT"},
    {kFieldTypeUShort, Make<BF_USHORT>, "BF_USHORT"},
    {kFieldTypeLong, Make<BF_LONG>, "BF_LONG"},
    {kFieldTypeULong, Make<BF_ULONG>, "BF_ULONG"},
    {kFieldTypeFloat, Make<BF_FLOAT>, "BF_FLOAT"},
    {kFieldTypeDouble, Make<BF_DOUBLE>, "BF_DOUBLE"},
    {kFieldTypeString, MakeString, "BF_STRING"},
    {kFieldTypeDate, Make<BF_DATE>, "BF_DATE"},
    {kFieldTypeTime, Make<BF_TIME>, "BF_TIME"},
    {kFieldTypeDateTime, Make<BF_DateTime>, "BF_DateTime"},
    {kFieldTypeObjectPtr, nullptr, "F_ObjectPTR"},
    {kFieldTypeText, Make<BF_TEXT>, "BF_TEXT"},
    {kFieldTypePicture, Make<BF_Picture>, "BF_Picture"},
    {kFieldTypeBLOB, Make<BF_BLOB>, "BF_BLOB"},
    {kFieldTypeMedium, Make<BF_Medium>, "BF_Medium"},
    {kFieldTypeUMedium, Make<BF_UMedium>, "BF_UMedium"},
    {kFieldTypeFixedBinary, Make<BF_FixedBinary>, "BF_FixedBinary"},
    {kFieldTypeVarBinary, Make<BF_VarBinary>, "BF_VarBinary"},
    {kFieldTypeVarChar, MakeVarChar, "BF_VarChar"},
    {kFieldTypeLLong, Make<BF_LLong>, "BF_LLong"},
    {kFieldTypeULLong, Make<BF_ULLong>, "BF_ULLong"},
    {kFieldTypeID, Make<F_ID>, "F_ID"},
};

const FactoryRow* RowOf(KRN_FieldType type) {
    for (const FactoryRow& row : kFactoryRows)
        if (row.mType == type) return &row;
    return nullptr;
}

// Makers installed from an upper layer, by type code; they override the
// row's own (null) maker.
std::atomic<Maker> gRegisteredMakers[256];

}  // namespace

void KRN_RegisterFieldMaker(KRN_FieldType type, KRN_FieldMaker maker) {
    if (RowOf(type) == nullptr) {
        KRN_String text("KRN_RegisterFieldMaker: type ");
        text.AppendLong(int32_t(type));
        text.Append(" has no class");
        throw xKRN_Exception(kErrAssertionFail, text.CStr());
    }
    gRegisteredMakers[uint8_t(type)].store(maker);
}

KRN_BaseField* KRN_CreateField(const char* name, KRN_FieldType type) {
    const FactoryRow* row = RowOf(type);
    if (row == nullptr) return nullptr;
    Maker make = row->mMake;
    if (make == nullptr) make = gRegisteredMakers[uint8_t(type)].load();
    if (make == nullptr) Missing(row->mClassName);
    // A constructor that fails frees its object as it unwinds.
    return make(name);
}

KRN_BaseField* KRN_CloneField(KRN_BaseField* source, KRN_RecordOwner* table, KRN_FieldType type) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const KRN_FieldType made = type != 0 ? type : source->GetType();
    std::unique_ptr<KRN_BaseField> copy(KRN_CreateField(nullptr, made));
    if (!copy) return nullptr;
    copy->InitFrom(source, table);
    // Shared with the source: an override retypes every copy of the column.
    if (KRN_FieldDescriptor* d = copy->GetDescriptor(); d != nullptr && d->mType != made)
        d->mType = made;
    return copy.release();
}

KRN_BaseField* KRN_MakeFieldFromDescription(KRN_StructureStore* store, uint32_t item) {
    if (store == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const KRN_String name = KRN_ReadFieldProperty(*store, item, kPropFieldName);
    // Every field is saved with its name: a field item without one is damage
    // (a missing property reads as empty), and a nameless field would load.
    if (name.GetLength() == 0) throw xKRN_CantReadDomain();
    // The low 8 bits, so "256" names no class.
    const auto type = KRN_FieldType(KRN_ReadFieldNumber(*store, item, kPropFieldType) & 0xFF);
    std::unique_ptr<KRN_BaseField> field(KRN_CreateField(name.CStr(), type));
    if (!field) return nullptr;
    field->GetDescriptor()->mDescriptionItem = item;
    field->LoadDescription(store);
    return field.release();
}

KRN_BaseField* KRN_ReadFieldFromStream(KRN_EmbededFile* stream) {
    if (stream == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_String name;
    KRN_ReadStreamString(*stream, name);
    if (name.GetLength() > kMaxStreamFieldName) throw xKRN_CantReadDomain();
    const uint8_t type = KRN_ReadStreamU8(*stream);
    std::unique_ptr<KRN_BaseField> field(KRN_CreateField(name.CStr(), type));
    if (!field) throw xKRN_CantReadDomain();
    field->ReadFromStream(stream);
    return field.release();
}
