// KRN_Table: the field list (ordered by the fields' description items), the
// header's byte form, and the operations that reach the fields only.
//
// Operations on the record file need the database file set; until that
// layer is in the engine they raise code 307 with a message naming the
// operation, so no caller mistakes an empty answer for an empty table.
#include "tables/KRN_Table.h"

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"

namespace {

[[noreturn]] void NotAvailable(const char* operation) {
    KRN_String text("KRN_Table::");
    text.Append(operation);
    text.Append(" is not available");
    throw xKRN_Exception(kErrAssertionFail, text.CStr());
}

uint32_t LoadU32(const uint8_t* p, bool bigEndian) {
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

void StoreU32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = uint8_t(v >> (8 * i));
        p[bigEndian ? 3 - i : i] = byte;
    }
}

// The description item that orders a field in its table's list.
uint32_t OrderOf(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d ? d->mDescriptionItem : 0;
}

}  // namespace

// --- header ----------------------------------------------------------------------

void KRN_TableHeader::Load(const uint8_t* bytes, bool otherOrder) {
    mLiveCount = LoadU32(bytes + kLiveCountOffset, otherOrder);
    mPhysicalCount = LoadU32(bytes + kPhysicalCountOffset, otherOrder);
}

void KRN_TableHeader::Store(uint8_t* bytes, bool otherOrder) const {
    StoreU32(bytes + kLiveCountOffset, mLiveCount, otherOrder);
    StoreU32(bytes + kPhysicalCountOffset, mPhysicalCount, otherOrder);
}

// --- life ------------------------------------------------------------------------

KRN_Table::KRN_Table(KRN_DataBase* dataBase, uint64_t fileId)
    : mDataBase(dataBase), mHeader(&mOwnHeader), mFileId(fileId) {}

KRN_Table::~KRN_Table() {
    // Nothing can be opened without a record file, so there is nothing to
    // close; the fields still listed belong to the table.
    mFields.DeleteItems();
}

void KRN_Table::Open() {
    if (mOpened) return;
    AddSystemFields();
    OpenFiles();
    mOpened = true;
}

void KRN_Table::AddSystemFields() {}

void KRN_Table::Reopen() {
    Close();
    LoadFiles();
}

// --- fields ----------------------------------------------------------------------

uint16_t KRN_Table::FieldPositionFor(const KRN_BaseField* field) const {
    const uint32_t count = mFields.GetCount();
    const uint32_t order = field ? OrderOf(field) : 0;
    if (order == 0) return static_cast<uint16_t>(count + 1);
    for (uint32_t i = count; i >= 1; --i)
        if (OrderOf(mFields.Get(i)) < order) return static_cast<uint16_t>(i + 1);
    return 1;
}

uint16_t KRN_Table::AddField(KRN_BaseField* field) {
    if (field == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const uint16_t position = FieldPositionFor(field);
    mFields.Add(field);
    // Shift the fields after the position one place up.
    for (uint32_t i = mFields.GetCount(); i > position; --i) mFields.Set(i, mFields.Get(i - 1));
    mFields.Set(position, field);
    return position;
}

void KRN_Table::RemoveField(KRN_BaseField* field) {
    const uint32_t position = mFields.Find(field);
    if (position != 0) mFields.RemoveAt(position, true);
}

uint16_t KRN_Table::FindField(const KRN_BaseField* field) const {
    return static_cast<uint16_t>(mFields.Find(const_cast<KRN_BaseField*>(field)));
}

void KRN_Table::ForEachField(FieldOperation op, uint16_t first) {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = first == 0 ? 1 : first; i <= count; ++i) (this->*op)(mFields.Get(i));
}

void KRN_Table::SetBlank() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->SetBlank();
}

void KRN_Table::CheckUniqueAll() {
    ForEachField(&KRN_Table::CheckUniqueForAdd, 1);
}

void KRN_Table::CheckUniqueForAdd(KRN_BaseField*) {}

void KRN_Table::CheckUniqueForUpdate(KRN_BaseField*) {}

// --- sets --------------------------------------------------------------------------

KRN_BitSet* KRN_Table::MakeEmptySet() const {
    return new KRN_BitSet(mHeader->mPhysicalCount);
}

// --- record locks without a lock file ------------------------------------------------

uint32_t KRN_Table::GetRecordLocker(uint32_t) {
    // The lock file lives in the record file object; without one no record
    // was ever locked.
    if (mRecordFile == nullptr) return 0;
    NotAvailable("GetRecordLocker");
}

void KRN_Table::UnlockRecord(uint32_t) {
    if (mRecordFile == nullptr) return;
    NotAvailable("UnlockRecord");
}

// --- operations on the record file -------------------------------------------------

void KRN_Table::OpenFiles() {
    NotAvailable("OpenFiles");
}
void KRN_Table::Create() {
    NotAvailable("Create");
}
void KRN_Table::DeleteFiles() {
    NotAvailable("DeleteFiles");
}
void KRN_Table::LoadFiles() {
    NotAvailable("LoadFiles");
}
void KRN_Table::Close() {
    NotAvailable("Close");
}
void KRN_Table::Flush() {
    NotAvailable("Flush");
}
uint32_t KRN_Table::AddRecord(bool) {
    NotAvailable("AddRecord");
}
void KRN_Table::UpdateRecord(bool) {
    NotAvailable("UpdateRecord");
}
void KRN_Table::DeleteRecord(bool) {
    NotAvailable("DeleteRecord");
}
void KRN_Table::Truncate() {
    NotAvailable("Truncate");
}
bool KRN_Table::FirstRecord() {
    NotAvailable("FirstRecord");
}
bool KRN_Table::LastRecord() {
    NotAvailable("LastRecord");
}
bool KRN_Table::NextRecord(bool) {
    NotAvailable("NextRecord");
}
bool KRN_Table::PrevRecord() {
    NotAvailable("PrevRecord");
}
bool KRN_Table::GoToRecord(uint32_t) {
    NotAvailable("GoToRecord");
}
bool KRN_Table::CanChangeRecord(uint32_t) {
    NotAvailable("CanChangeRecord");
}
KRN_BitSet* KRN_Table::GetRecords() {
    NotAvailable("GetRecords");
}
bool KRN_Table::LockRecord(uint32_t) {
    NotAvailable("LockRecord");
}
void KRN_Table::TrimTail() {
    NotAvailable("TrimTail");
}
void KRN_Table::WriteHeader() {
    NotAvailable("WriteHeader");
}
void KRN_Table::LoadRecord(uint32_t, bool) {
    NotAvailable("LoadRecord");
}
