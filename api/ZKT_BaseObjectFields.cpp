// ZKT_BaseObject: field creation, dropping and retyping, and the public
// fields made over stored ones (wrapping, declared fields made stored,
// cursor columns).
//
// Relies on the stored table's field management (RDL_BaseObject::
// CreateField, DropField, ChangeFieldType) for every stored effect, and on
// ZKT_NewField for the public class of a type code. The type parameters
// travel in ZKT_FieldParameters, so a language or a target table is never
// squeezed into a 32-bit word.
// Must never:
//  (1) leave the array of a bound table out of step with its stored table:
//      after RecID, a wrapped field stands at its stored position;
//  (2) keep a public field over a stored field the table no longer has:
//      a drop or retype deletes the public field only once the stored one
//      is gone, and unbinds it first;
//  (3) write through a public field before it is bound: wrapping copies the
//      stored parameters into the field while it is still unbound, so the
//      copy never changes (or saves) the stored field.
#include <memory>
#include <string>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_DateFields.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "fields/BF_BLOB.h"
#include "fields/BF_Binary.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// Every bit of a flag word.
constexpr KRN_FieldFlags kAllFlags = KRN_FieldFlags(~KRN_FieldFlags(0));

// Moves item to 1-based position (past the end: the last).
void MoveTo(KRN_Array<ZKT_Field*>& fields, ZKT_Field* item, uint32_t position) {
    const uint32_t from = fields.Find(item);
    if (from == 0 || from == position) return;
    fields.RemoveAt(from, true);
    fields.Add(item);
    if (position == 0 || position >= fields.GetCount()) return;
    for (uint32_t i = fields.GetCount(); i > position; --i) fields.Set(i, fields.Get(i - 1));
    fields.Set(position, item);
}

// The language of a creator given by name; null keeps the default.
KRN_Language* LanguageByName(const char* name) {
    return (name != nullptr && *name != 0) ? KRN_GetLanguage(name) : nullptr;
}

// The stored field's type parameters, flags and method copied into the
// unbound public field (see (3)).
void CopyStoredSettings(ZKT_Field* field, KRN_BaseField* stored) {
    field->ClearFlag(kAllFlags);
    field->SetFlag(stored->GetFlags());
    if (const char* method = stored->GetDescriptor() && stored->GetDescriptor()->mMethodText
                                 ? stored->GetDescriptor()->mMethodText->CStr()
                                 : nullptr)
        field->SetMethodText(method);
    if (auto* s = dynamic_cast<ZKT_String*>(field)) {
        if (auto* e = dynamic_cast<BF_STRING*>(stored)) {
            s->SetMaxLength(e->GetMaxLength());
            if (e->GetLanguage() != nullptr)
                s->SetLanguage(e->GetLanguage()->GetName().CStr(), false);
        }
    } else if (auto* f = dynamic_cast<ZKT_FixedBinary*>(field)) {
        if (auto* e = dynamic_cast<BF_FixedBinary*>(stored)) f->SetMaxLength(e->GetMaxLength());
    } else if (auto* v = dynamic_cast<ZKT_VarBinary*>(field)) {
        if (auto* e = dynamic_cast<BF_VarBinary*>(stored)) v->SetMaxLength(e->GetMaxLength());
    } else if (auto* b = dynamic_cast<ZKT_BLOB*>(field)) {
        if (auto* e = dynamic_cast<BF_BLOB*>(stored)) b->SetSegmentSize(e->GetSegmentSize(), false);
        if (auto* t = dynamic_cast<ZKT_Text*>(field)) {
            auto* e = dynamic_cast<BF_TEXT*>(stored);
            if (e != nullptr && e->GetLanguage() != nullptr)
                t->SetLanguage(e->GetLanguage()->GetName().CStr(), false);
        }
    }
}

// An object pointer's target (the table object bound to the stored
// target: directly, or moving the link between link arrays), deletion
// control and engine link.
void WrapPointer(ZKT_DataBase* db, ZKT_Field* field, KRN_BaseField* stored, uint8_t direct) {
    auto* pointer = dynamic_cast<ZKT_ObjectPtr*>(field);
    auto* engine = dynamic_cast<F_ObjectPTR*>(stored);
    if (pointer == nullptr || engine == nullptr) return;
    RDL_BaseObject* storedTarget = engine->GetTarget();
    ZKT_BaseObject* target =
        storedTarget != nullptr && db != nullptr ? db->FindBaseObject(storedTarget) : nullptr;
    if (direct != 0)
        pointer->SetTargetDirect(target);
    else if (target != nullptr)
        pointer->SetTarget(target, false);
    pointer->SetDeletionControl(engine->GetDeletionControl(), false);
    pointer->SetEngineLink(engine);
}

}  // namespace

ZKT_Field* ZKT_BaseObject::NewFieldByType(const char* name, KRN_FieldType type) {
    return ZKT_NewField(name, type);
}

ZKT_Field* ZKT_BaseObject::MakeFieldWrapper(KRN_BaseField* field, uint8_t direct) {
    if (field == nullptr) return nullptr;
    std::unique_ptr<ZKT_Field> made(NewFieldByType(field->GetName().CStr(), field->GetType()));
    if (!made)
        throw xKRN_Exception(
            kErrAssertionNull,
            (std::string("no public field for ") + field->GetName().CStr()).c_str());
    CopyStoredSettings(made.get(), field);
    if (field->GetType() == kFieldTypeObjectPtr) WrapPointer(mDataBase, made.get(), field, direct);
    made->SetEngineField(field);
    return made.release();
}

ZKT_Field* ZKT_BaseObject::WrapEngineField(KRN_BaseField* field) {
    if (field == nullptr) return nullptr;
    ZKT_CurrentBaseObject = this;
    ZKT_Field* made = MakeFieldWrapper(field, 0);
    if (mEngine != nullptr) {
        const uint32_t k = mEngine->GetFieldIndex(field);
        MoveTo(mFields, made, k + 1);
    }
    return made;
}

void ZKT_BaseObject::WrapNewEngineFields() {
    if (mEngine == nullptr) return;
    const uint16_t n = mEngine->GetFieldCount(0);
    if (mFields.GetCount() >= uint32_t(n) + 1) return;
    for (uint16_t i = 1; i <= n; ++i) WrapEngineField(mEngine->GetField(i));
}

void ZKT_BaseObject::CreateEngineFields() {
    if (mDataBase != nullptr) RDL_CurrentDataBase = mDataBase->GetEngineDataBase();
    RDL_ObjectTable* own = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    if (own == nullptr) throw xKRN_Exception(kErrAssertionNull, "a stored table without its table");
    for (uint32_t i = 2; i <= mFields.GetCount(); ++i) {
        ZKT_Field* field = mFields.Get(i);
        std::unique_ptr<KRN_BaseField> stored(KRN_CreateField(field->GetName(), field->GetType()));
        if (!stored)
            throw xKRN_Exception(kErrAssertionNull,
                                 (std::string("no stored field for ") + field->GetName()).c_str());
        // Read before binding: bound, the field answers the stored one's.
        const std::string method = field->GetMethodText() ? field->GetMethodText() : "";
        field->SetEngineField(stored.get());
        // Unbound again if the table refuses it (346 for a name it has).
        struct Unbind {
            ZKT_Field* mField;
            ~Unbind() {
                if (mField) mField->SetEngineField(nullptr);
            }
        } unbind{field};
        stored->SetFlags(field->GetLocalFlags(), false);
        // Compiled once every field is attached: a method may name a later one.
        if (!method.empty()) stored->SetMethod(method.c_str(), false, false);
        field->ApplyParameters();
        try {
            stored->SetTable(own, true, true);
        } catch (...) {
            // Listed already: the table owns it.
            if (own->FindField(stored.get()) != 0) (void)stored.release();
            throw;
        }
        (void)stored.release();
        unbind.mField = nullptr;
    }
    mEngine->CompileMethods();
}

ZKT_Field* ZKT_BaseObject::MakeCursorField(ZKT_Field* field) {
    ZKT_CurrentBaseObject = nullptr;
    ZKT_CurrentDataBase = mDataBase;
    if (field == nullptr) return nullptr;
    ZKT_Field* made = MakeFieldWrapper(field->GetEngineField(), 1);
    if (made != nullptr) made->SetOwner(this);
    return made;
}

ZKT_Field* ZKT_BaseObject::CreateField(const char* name, KRN_FieldType type,
                                       const ZKT_FieldParameters& parameters, const char* method) {
    ZKT_CurrentBaseObject = this;
    if (mEngine == nullptr) return nullptr;
    KRN_BaseField* stored;
    if (type == kFieldTypeObjectPtr) {
        RDL_BaseObject* target =
            parameters.mTarget != nullptr ? parameters.mTarget->GetEngineBaseObject() : nullptr;
        stored = mEngine->CreateObjectPtrField(name, target, parameters.mDeletionControl);
    } else {
        const char* language =
            parameters.mLanguage != nullptr ? parameters.mLanguage->GetName().CStr() : nullptr;
        stored = mEngine->CreateField(name, type, parameters.mLength, language, method);
    }
    return WrapEngineField(stored);
}

void ZKT_BaseObject::DropField(ZKT_Field* field) {
    if (mEngine == nullptr || field == nullptr || field->GetOwner() != this ||
        field == GetRecIDField())
        return;
    KRN_BaseField* stored = field->GetEngineField();
    if (stored != nullptr) {
        const uint16_t before = mEngine->GetFieldCount(0);
        mEngine->DropField(stored);
        // Not this table's own field (an ancestor's): it stays, and so does
        // its public field.
        if (mEngine->GetFieldCount(0) == before) return;
        field->SetEngineField(nullptr);
    }
    delete field;
}

ZKT_Field* ZKT_BaseObject::ChangeFieldType(ZKT_Field* field, KRN_FieldType type,
                                           uint32_t parameter) {
    if (mEngine == nullptr || field == nullptr || field->GetOwner() != this) return nullptr;
    KRN_BaseField* old = field->GetEngineField();
    KRN_BaseField* replacement = mEngine->ChangeFieldType(old, type, parameter);
    if (replacement == nullptr) return nullptr;
    if (replacement == old) return field;
    const uint32_t position = mFields.Find(field);
    // The relational layer deleted the old stored field.
    field->SetEngineField(nullptr);
    delete field;
    ZKT_Field* made = WrapEngineField(replacement);
    MoveTo(mFields, made, position == 0 ? mFields.GetCount() : position);
    return made;
}

// --- the typed creators ---------------------------------------------------------

namespace {

// CreateField's result seen as the class of the creator (null: none made).
template <class Z>
Z* CreateTyped(ZKT_BaseObject* table, const char* name, KRN_FieldType type, uint32_t length,
               const char* language, const char* method) {
    ZKT_FieldParameters p;
    p.mLength = length;
    p.mLanguage = LanguageByName(language);
    return dynamic_cast<Z*>(table->CreateField(name, type, p, method));
}

}  // namespace

#define ZKT_PLAIN_CREATOR(Type, Code)                                                       \
    ZKT_##Type* ZKT_BaseObject::Create##Type##Field(const char* name, const char* method) { \
        return CreateTyped<ZKT_##Type>(this, name, Code, 0, nullptr, method);               \
    }

ZKT_PLAIN_CREATOR(Boolean, kFieldTypeBoolean)
ZKT_PLAIN_CREATOR(Byte, kFieldTypeByte)
ZKT_PLAIN_CREATOR(Short, kFieldTypeShort)
ZKT_PLAIN_CREATOR(UShort, kFieldTypeUShort)
ZKT_PLAIN_CREATOR(Medium, kFieldTypeMedium)
ZKT_PLAIN_CREATOR(UMedium, kFieldTypeUMedium)
ZKT_PLAIN_CREATOR(Long, kFieldTypeLong)
ZKT_PLAIN_CREATOR(ULong, kFieldTypeULong)
ZKT_PLAIN_CREATOR(LLong, kFieldTypeLLong)
ZKT_PLAIN_CREATOR(ULLong, kFieldTypeULLong)
ZKT_PLAIN_CREATOR(Float, kFieldTypeFloat)
ZKT_PLAIN_CREATOR(Double, kFieldTypeDouble)
ZKT_PLAIN_CREATOR(Date, kFieldTypeDate)
ZKT_PLAIN_CREATOR(Time, kFieldTypeTime)
ZKT_PLAIN_CREATOR(DateTime, kFieldTypeDateTime)

#undef ZKT_PLAIN_CREATOR

ZKT_String* ZKT_BaseObject::CreateStringField(const char* name, uint16_t maxLength,
                                              const char* language, const char* method) {
    return CreateTyped<ZKT_String>(this, name, kFieldTypeString, maxLength, language, method);
}

ZKT_VarChar* ZKT_BaseObject::CreateVarCharField(const char* name, uint16_t maxLength,
                                                const char* language, const char* method) {
    return CreateTyped<ZKT_VarChar>(this, name, kFieldTypeVarChar, maxLength, language, method);
}

ZKT_FixedBinary* ZKT_BaseObject::CreateFixedBinaryField(const char* name, uint16_t maxLength,
                                                        const char* method) {
    return CreateTyped<ZKT_FixedBinary>(this, name, kFieldTypeFixedBinary, maxLength, nullptr,
                                        method);
}

ZKT_VarBinary* ZKT_BaseObject::CreateVarBinaryField(const char* name, uint16_t maxLength,
                                                    const char* method) {
    return CreateTyped<ZKT_VarBinary>(this, name, kFieldTypeVarBinary, maxLength, nullptr, method);
}

ZKT_BLOB* ZKT_BaseObject::CreateBLOBField(const char* name, uint32_t segmentSize) {
    return CreateTyped<ZKT_BLOB>(this, name, kFieldTypeBLOB, segmentSize, nullptr, nullptr);
}

ZKT_Text* ZKT_BaseObject::CreateTextField(const char* name, uint32_t segmentSize,
                                          const char* language, const char* method) {
    return CreateTyped<ZKT_Text>(this, name, kFieldTypeText, segmentSize, language, method);
}

ZKT_Picture* ZKT_BaseObject::CreatePictureField(const char* name, uint32_t segmentSize) {
    return CreateTyped<ZKT_Picture>(this, name, kFieldTypePicture, segmentSize, nullptr, nullptr);
}

ZKT_ObjectPtr* ZKT_BaseObject::CreateObjectPtrField(const char* name, ZKT_BaseObject* target,
                                                    uint8_t deletionControl) {
    ZKT_FieldParameters p;
    p.mTarget = target;
    p.mDeletionControl = deletionControl;
    return dynamic_cast<ZKT_ObjectPtr*>(CreateField(name, kFieldTypeObjectPtr, p, nullptr));
}
