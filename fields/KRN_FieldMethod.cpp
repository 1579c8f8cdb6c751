// KRN_BaseField's method: SetMethod, CompileMethod and the evaluation
// helpers of CalcValue, over the method compiler the query layer registers
// (fields/KRN_QueryHooks.h), which owns the parse, the refusal of methods
// that read their own field and the evaluation through a child's chain.
#include "fields/KRN_FieldMethod.h"

#include <cstring>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_ItemOwner.h"
#include "fields/KRN_QueryHooks.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"

void KRN_DeleteCompiledMethod(KRN_FieldDescriptor& descriptor) {
    if (descriptor.mCompiledMethod == nullptr) return;
    KRN_MethodHooks("DeleteCompiledMethod").Delete(descriptor.mCompiledMethod);
    descriptor.mCompiledMethod = nullptr;
}

void KRN_RefreshMethodFields(const RDL_Object& owner, const KRN_BaseField& changed) {
    if (const auto refresh = KRN_GetQueryHooks().mRefreshMethods) refresh(owner, changed);
}

RDL_Object* KRN_BaseField::GetMethodOwner() const {
    if (mMethodOwner != nullptr) return mMethodOwner;
    return mBaseObject != nullptr ? mBaseObject->AsObject() : nullptr;
}

void KRN_BaseField::SetMethod(const char* text, bool save, bool compile) {
    KRN_FieldDescriptor* d = mDescriptor;
    if (d == nullptr || text == nullptr) return;
    // A stored column keeps its values: it does not become calculated.
    if (d->mDataFile != nullptr) return;
    KRN_String*& held = d->mMethodText;
    if (held != nullptr && KRN_CompareNoCase(held->CStr(), text, -1) == 0) return;
    if (held != nullptr) {
        // The keys of the fields that read this one were computed from the
        // old method's values.
        if (const RDL_Object* owner = GetMethodOwner()) KRN_RefreshMethodFields(*owner, *this);
        KRN_DeleteCompiledMethod(*d);
        delete held;
        held = nullptr;
    }
    held = new KRN_String(text);
    SetFlags(kFieldMethod, save);
    ClearFlags(kFieldStorage, save);
    if (compile) {
        try {
            CompileMethod();
        } catch (const xKRN_Exception&) {
            // The field keeps its text and flag, and the placeholder answers
            // NULL for every record.
        }
    }
    // The field's own keys came from another method (or none, for a build
    // the flag change ran): built again on next use.
    DropIndex(true);
    if (save) SaveMethodItems();
}

void KRN_BaseField::SaveMethodItems() {
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) return;
    const KRN_String* text = mDescriptor->mMethodText;
    store->SetTextValue(mDescriptor->mDescriptionItem, kPropFieldMethodText,
                        text ? text->CStr() : nullptr);
    // Method as the flag word has it, and the store flushed.
    SaveFlagItems(kFieldMethod);
}

void KRN_BaseField::CompileMethod() {
    if (mDescriptor == nullptr) return;
    KRN_MethodHooks("CompileMethod").Compile(*this, mMethodOwner);
}

bool KRN_BaseField::MarkChangedByMethod() {
    if (mDescriptor == nullptr || mDescriptor->mCompiledMethod == nullptr) return false;
    const bool changed = KRN_MethodHooks("MarkChangedByMethod").IsChanged(*this);
    mChanged = changed ? 1 : 0;
    return changed;
}

// --- evaluation ----------------------------------------------------------------------
// A field without a compiled method computes nothing: NULL, without asking
// the compiler.

int32_t KRN_BaseField::MethodLong(uint32_t recID) {
    if (mDescriptor == nullptr || mDescriptor->mCompiledMethod == nullptr) {
        SetNullFlag(true);
        return 0;
    }
    return KRN_MethodHooks("MethodLong").Long(*this, recID);
}

int64_t KRN_BaseField::MethodLLong(uint32_t recID) {
    if (mDescriptor == nullptr || mDescriptor->mCompiledMethod == nullptr) {
        SetNullFlag(true);
        return 0;
    }
    return KRN_MethodHooks("MethodLLong").LLong(*this, recID);
}

double KRN_BaseField::MethodDouble(uint32_t recID) {
    if (mDescriptor == nullptr || mDescriptor->mCompiledMethod == nullptr) {
        SetNullFlag(true);
        return 0;
    }
    return KRN_MethodHooks("MethodDouble").Double(*this, recID);
}

bool KRN_BaseField::MethodText(uint32_t recID, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return false;
    if (mDescriptor == nullptr || mDescriptor->mCompiledMethod == nullptr) {
        std::memset(buffer, 0, size);
        mNull = 1;
        return false;
    }
    return KRN_MethodHooks("MethodText").Text(*this, recID, buffer, size);
}

bool KRN_MethodText(KRN_BaseField& field, uint32_t recID, uint32_t limit, KRN_String& text) {
    const KRN_FieldDescriptor* d = field.GetDescriptor();
    if (d == nullptr || d->mCompiledMethod == nullptr) {
        text.SetLength(0);
        field.SetNullFlag(true);
        return false;
    }
    return KRN_MethodHooks("MethodText").ReadText(field, recID, limit, text);
}
