// BF_TablePTR: a ULong-like member of the numeric family with a target table.
#include "fields/BF_TablePTR.h"

#include <algorithm>
#include <cstring>

#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

// Values are unsigned (U32) while the key traits are the signed S32 ones, so reading a value and
// choosing its root slot follow different signs.
const KRN_NumberRow kTablePtrRow{kFieldTypeTablePtr, KRN_NumberKind::U32, &kKeyTraitsS32};

namespace {

// Added to whatever flags the caller passes, so even flags 0 gives a stored, indexed field.
constexpr KRN_FieldFlags kTablePtrAdds = kFieldStorage | kFieldIndexed;

}  // namespace

BF_TablePTR::BF_TablePTR(const char* name, KRN_Table* target, KRN_FieldFlags flags)
    : BF_TablePTR(name, target, flags, kTablePtrRow) {}

BF_TablePTR::BF_TablePTR(const char* name, KRN_Table* target, KRN_FieldFlags flags,
                         const KRN_NumberRow& row)
    : BF_Number(name, KRN_FieldFlags(flags | kTablePtrAdds), row), mTarget(target) {}

// The target lives in the field object, not in the shared descriptor, so InitFrom needs this to
// carry it over. A source of another class leaves the target as it was.
void BF_TablePTR::CopyProperties(const KRN_BaseField& source) {
    if (const auto* other = dynamic_cast<const BF_TablePTR*>(&source)) mTarget = other->mTarget;
}

void BF_TablePTR::CalcValue(uint32_t recID, void* buffer) {
    // Names the root base on purpose, passing over the numeric family: it only notes recID and
    // marks the value NULL, and buffer is not written.
    KRN_BaseField::CalcValue(recID, buffer);
}

void BF_TablePTR::Assign(KRN_BaseField* source) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    mChanged = 1;
    mNull = source->IsNull() ? 1 : 0;
    const uint32_t width = GetDataSize();
    // Cleared before the NULL test and the copy: a NULL source leaves 0, and a two-byte source
    // holding 34 12 gives 34 12 00 00 with no bytes of the previous value behind.
    std::memset(mValue, 0, width);
    if (mNull) return;
    // A calculated source is computed for its own current record first, so that the bytes copied
    // below belong to that record.
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    const uint8_t* s = source->GetValuePtr();
    // Never more than the source's value holds: a one-byte source gives
    // one byte.
    if (s != nullptr) std::memcpy(mValue, s, std::min(width, source->GetDataSize()));
}

// Indexed is taken out of the mask, so the index survives; the other bits are cleared as asked.
void BF_TablePTR::ClearFlags(KRN_FieldFlags mask, bool save) {
    BF_Number::ClearFlags(KRN_FieldFlags(mask & ~kFieldIndexed), save);
}

void BF_TablePTR::SetFlags(KRN_FieldFlags mask, bool save) {
    BF_Number::SetFlags(KRN_FieldFlags(mask & ~kFieldNullable), save);
}

bool BF_TablePTR::ReadTarget(uint32_t recID, uint32_t& target) {
    // Set first, so every false return leaves 0, the value for no record.
    target = 0;
    const KRN_FieldDescriptor* d = GetDescriptor();
    // The order matters: the table is tested before it is asked anything, and the number is known
    // to lie in 1 to the physical count before IsLive and IsStoredNull use it.
    if (mTable == nullptr || d == nullptr || d->mDataFile == nullptr || recID == 0 ||
        recID > mTable->GetPhysicalCount() || !mTable->IsLive(recID) || IsStoredNull(recID))
        return false;
    ReadStoredBytes(recID, &target, sizeof target);
    return true;
}

void BF_TablePTR::SetValue(const KRN_RecordOwner& holder) {
    SetUnsigned(holder.GetRecID());
}
