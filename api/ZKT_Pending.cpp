// Operations of the public database and table objects that are not built
// yet: each raises 307 naming itself, so the library links and a caller
// learns plainly what is missing. The commit that builds an operation
// removes its stub here.
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "tables/RDL_DataBase.h"

// --- issue-41struct ---
void ZKT_DataBase::DeleteBaseObject(ZKT_BaseObject*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::DeleteBaseObject");
}
void ZKT_DataBase::LoadDump(const char*, const char*, uint8_t) {
    RDL_RaiseNotBuilt("ZKT_DataBase::LoadDump");
}
void ZKT_DataBase::BindBaseObjects() { RDL_RaiseNotBuilt("ZKT_DataBase::BindBaseObjects"); }
void ZKT_DataBase::CreateEngineBaseObject(ZKT_BaseObject*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::CreateEngineBaseObject");
}
ZKT_BaseObject* ZKT_DataBase::WrapEngineBaseObject(RDL_BaseObject*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::WrapEngineBaseObject");
}
ZKT_Field* ZKT_BaseObject::CreateField(const char*, KRN_FieldType, const ZKT_FieldParameters&,
                                       const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateField");
}
void ZKT_BaseObject::DropField(ZKT_Field*) { RDL_RaiseNotBuilt("ZKT_BaseObject::DropField"); }
ZKT_Field* ZKT_BaseObject::ChangeFieldType(ZKT_Field*, KRN_FieldType, uint32_t) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::ChangeFieldType");
}
ZKT_Boolean* ZKT_BaseObject::CreateBooleanField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateBooleanField");
}
ZKT_Byte* ZKT_BaseObject::CreateByteField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateByteField");
}
ZKT_Short* ZKT_BaseObject::CreateShortField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateShortField");
}
ZKT_UShort* ZKT_BaseObject::CreateUShortField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateUShortField");
}
ZKT_Medium* ZKT_BaseObject::CreateMediumField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateMediumField");
}
ZKT_UMedium* ZKT_BaseObject::CreateUMediumField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateUMediumField");
}
ZKT_Long* ZKT_BaseObject::CreateLongField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateLongField");
}
ZKT_ULong* ZKT_BaseObject::CreateULongField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateULongField");
}
ZKT_LLong* ZKT_BaseObject::CreateLLongField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateLLongField");
}
ZKT_ULLong* ZKT_BaseObject::CreateULLongField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateULLongField");
}
ZKT_Float* ZKT_BaseObject::CreateFloatField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateFloatField");
}
ZKT_Double* ZKT_BaseObject::CreateDoubleField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateDoubleField");
}
ZKT_Date* ZKT_BaseObject::CreateDateField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateDateField");
}
ZKT_Time* ZKT_BaseObject::CreateTimeField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateTimeField");
}
ZKT_DateTime* ZKT_BaseObject::CreateDateTimeField(const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateDateTimeField");
}
ZKT_String* ZKT_BaseObject::CreateStringField(const char*, uint16_t, const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateStringField");
}
ZKT_VarChar* ZKT_BaseObject::CreateVarCharField(const char*, uint16_t, const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateVarCharField");
}
ZKT_FixedBinary* ZKT_BaseObject::CreateFixedBinaryField(const char*, uint16_t, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateFixedBinaryField");
}
ZKT_VarBinary* ZKT_BaseObject::CreateVarBinaryField(const char*, uint16_t, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateVarBinaryField");
}
ZKT_BLOB* ZKT_BaseObject::CreateBLOBField(const char*, uint32_t) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateBLOBField");
}
ZKT_Text* ZKT_BaseObject::CreateTextField(const char*, uint32_t, const char*, const char*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateTextField");
}
ZKT_Picture* ZKT_BaseObject::CreatePictureField(const char*, uint32_t) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreatePictureField");
}
ZKT_ObjectPtr* ZKT_BaseObject::CreateObjectPtrField(const char*, ZKT_BaseObject*, uint8_t) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateObjectPtrField");
}
ZKT_Field* ZKT_BaseObject::NewFieldByType(const char*, KRN_FieldType) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::NewFieldByType");
}
ZKT_Field* ZKT_BaseObject::MakeFieldWrapper(KRN_BaseField*, uint8_t) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::MakeFieldWrapper");
}
ZKT_Field* ZKT_BaseObject::WrapEngineField(KRN_BaseField*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::WrapEngineField");
}
void ZKT_BaseObject::WrapNewEngineFields() {
    RDL_RaiseNotBuilt("ZKT_BaseObject::WrapNewEngineFields");
}
void ZKT_BaseObject::CreateEngineFields() {
    RDL_RaiseNotBuilt("ZKT_BaseObject::CreateEngineFields");
}
ZKT_Field* ZKT_BaseObject::MakeCursorField(ZKT_Field*) {
    RDL_RaiseNotBuilt("ZKT_BaseObject::MakeCursorField");
}

// --- issue-41ptr ---

// --- issue-42lex ---
void ZKT_DataBase::SqlExecute(const char*, int32_t*, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::SqlExecute");
}
void ZKT_DataBase::ExecCreate(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecCreate"); }
void ZKT_DataBase::ExecAlter(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecAlter"); }
void ZKT_DataBase::ExecDrop(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecDrop"); }
void ZKT_DataBase::ZKT_CreateFieldFromInfo(ZKT_BaseObject*, const ZKT_FieldInfo&) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ZKT_CreateFieldFromInfo");
}

// --- issue-42dml ---
void ZKT_DataBase::ExecInsert(const char*, int32_t*, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecInsert");
}
void ZKT_DataBase::ExecInsertValues(const char*, int32_t*, const char*,
                                    const KRN_Array<KRN_String*>&, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecInsertValues");
}
void ZKT_DataBase::ExecInsertSelect(const char*, int32_t*, const char*,
                                    const KRN_Array<KRN_String*>&) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecInsertSelect");
}
void ZKT_DataBase::ExecUpdate(const char*, int32_t*, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecUpdate");
}
void ZKT_DataBase::ExecDelete(const char*, int32_t*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecDelete");
}
