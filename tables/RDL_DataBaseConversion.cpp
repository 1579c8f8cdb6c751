// RDL_DataBase: the conversion of databases written in older format versions
// (1, 18, 289, 292, 384, 390 and 393) to the current one.
//
// Versions up to 390 hold their structure in the old structure stream; it is
// read once, at the version the header names, and every later step converts
// data only. 1 and 18 keep BLOB values in the old BLOB store; 1 also keeps
// string indexes the current index cannot read. 393 holds system items but
// old VarChar pages (KRN_VarCharFile::ConvertPages by copy, BF_VarChar).
//
// Relies on the kernel's open (the files tables are converted there, and a
// file found newer than the description file is one whose conversion went
// on), on KRN_DataBase::WriteFormatVersion (the description file last) and on
// KRN_ChainSwitch for every rewrite of a file that must change in one write.
//
// Must never:
//  (1) write the current version before the structure is stored as system
//      items, every value converted and every file flushed, or at all on a
//      read-only database: until the description file says 400 the old
//      stream stays the source, and the next open converts again;
//  (2) convert anything twice: a retry starts from empty system tables, a
//      field's BLOB values move to a new store and a new reference column
//      that replace the old ones only once complete, and a VarChar field's
//      pages are copied into new files that replace the old ones in one
//      switch;
//  (3) delete an old BLOB store before the new store has its kind and the
//      references naming it are kept under a kind no open removes;
//  (4) write 400 over a version-393 database that still has a VarChar field
//      whose key was not given: its pages stay old until it receives it.
#include <memory>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_VarChar.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_ChainSwitch.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FilesTableEmb.h"
#include "kernel/KRN_oldBLOBFile.h"
#include "tables/KRN_IndexedTable.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SysItem.h"
#include "tables/RDL_SysItemDescription.h"

namespace {

// The old BLOB store of a field: its current store's id with this kind.
constexpr int16_t kKindOldBLOBStore = 3;
// The new store while it is being filled: every bit of the kind set (a
// leftover kind: an interrupted filling is removed by the next open).
constexpr int16_t kKindNewBLOBStore = -1;

// The new references of a column whose old store is gone, kept until they
// replace the column; see kKindConvertedBLOBRefs in the header.
KRN_EmbededFileID WithKind(KRN_EmbededFileID id, int16_t kind) {
    return KRN_EmbededFileID(id.GetOwner(), kind, id.GetSubNumber());
}

// Reads a whole logical file into bytes (closed again afterwards).
std::vector<uint8_t> ReadWhole(KRN_EmbededFile& file) {
    file.Open();
    KRN_FileCloser closer(&file);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetLength()));
    file.SetPosition(0);
    if (!bytes.empty()) file.Read(bytes.data(), uint32_t(bytes.size()));
    closer.Close();
    return bytes;
}

// The column's bytes replaced by bytes in one write (KRN_ChainSwitch).
void SwitchColumn(KRN_EmbededFile* column, const std::vector<uint8_t>& bytes) {
    const KRN_EmbededFileID id = column->GetID();
    KRN_ChainSwitch frame(column->GetHost(), id.GetOwner(), id.GetSubNumber());
    if (!bytes.empty()) {
        frame.Scratch().SetPosition(0);
        frame.Scratch().Write(bytes.data(), uint32_t(bytes.size()));
    }
    column->Open();
    KRN_FileCloser closer(column);
    frame.CommitInto(column);
    closer.Close();
}

// The BLOB fields of a table's own table (inherited ones are their owner's).
std::vector<BF_BLOB*> OwnBLOBFields(RDL_BaseObject* table) {
    std::vector<BF_BLOB*> fields;
    RDL_ObjectTable* own = table->GetOwnTable();
    if (own == nullptr) return fields;
    for (uint16_t k = 1; k <= own->GetFieldCount(); ++k) {
        KRN_BaseField* f = own->GetField(k);
        if (f != nullptr && f->GetType() == kFieldTypeBLOB)
            if (auto* blob = dynamic_cast<BF_BLOB*>(f)) fields.push_back(blob);
    }
    return fields;
}

// The old store of a BLOB field, on the host of its current store.
std::unique_ptr<KRN_oldBLOBFile> OldStoreOf(BF_BLOB* field) {
    KRN_BLOBFile* store = field->GetBLOBFile();
    if (store == nullptr) return nullptr;
    return std::make_unique<KRN_oldBLOBFile>(store->GetHost(),
                                             WithKind(store->GetID(), kKindOldBLOBStore));
}

// One BLOB field's values from its old store into a new one. The steps, each
// on disk before the next: the new store (kind all bits set) and the new
// references (kind kKindConvertedBLOBRefs) are written whole; the new store
// takes the field's store kind; the old store is deleted (from here on the
// field counts as converted); the references replace the column in one
// switch. An interrupted run is taken up again from what exists: an old
// store means start over, references without an old store mean the switch.
void ConvertBLOBField(RDL_BaseObject* table, BF_BLOB* field) {
    KRN_FieldDescriptor* d = field->GetDescriptor();
    KRN_BLOBFile* store = field->GetBLOBFile();
    KRN_EmbededFile* column = d ? d->mDataFile : nullptr;
    if (store == nullptr || column == nullptr) return;
    KRN_DataFile* dataHost = column->GetHost();
    KRN_FileStream refs(dataHost, WithKind(column->GetID(), kKindConvertedBLOBRefs));
    std::unique_ptr<KRN_oldBLOBFile> old = OldStoreOf(field);
    if (!old->Exists()) {
        if (refs.Exists()) {
            SwitchColumn(column, ReadWhole(refs));
            refs.Delete();
        }
        return;
    }
    // Not converted yet: whatever an earlier run made goes.
    if (refs.Exists()) refs.Delete();
    const KRN_EmbededFileID storeId = store->GetID();
    KRN_BLOBFile fresh(store->GetHost(), WithKind(storeId, kKindNewBLOBStore), kOldBLOBSegmentSize);
    if (fresh.Exists()) fresh.Delete();
    fresh.Create();
    fresh.Open();
    KRN_FileCloser freshCloser(&fresh);
    old->Open();
    KRN_FileCloser oldCloser(old.get());

    const uint32_t count = table->GetOwnTable()->GetPhysicalCount();
    std::unique_ptr<KRN_BitSet> live(table->GetRecords());
    const bool swap = column->SwapBytes();
    std::vector<uint8_t> newRefs(size_t(count) * 4, 0);
    column->Open();
    KRN_FileCloser columnCloser(column);
    std::vector<uint8_t> value;
    for (uint32_t r = 1; r <= count; ++r) {
        // A deleted record's slot may name a chain freed or reused.
        if (live == nullptr || !live->Contains(r)) continue;
        uint8_t slot[4] = {0, 0, 0, 0};
        column->SetPosition(uint64_t(r - 1) * 4);
        column->Read(slot, 4);
        const uint32_t oldRef = KRN_LoadU32(slot, swap);
        if (oldRef == 0) continue;
        const uint32_t n = old->GetValueLength(oldRef);
        value.assign(n, 0);
        if (n != 0 && old->ReadValue(oldRef, value.data(), n) != n)
            KRN_RaiseCorruption(kErrDataFile, "old BLOB value shorter than its length");
        // An empty value still gets a chain of its own (length 0, not NULL).
        const uint8_t none = 0;
        const uint32_t newRef = fresh.WriteValue(n != 0 ? value.data() : &none, n, 0, 0);
        KRN_StoreU32(newRefs.data() + size_t(r - 1) * 4, newRef, swap);
    }
    columnCloser.Close();
    // Its blocks on disk before anything names the store.
    fresh.Flush();
    freshCloser.Close();
    refs.Create();
    refs.Open();
    KRN_FileCloser refsCloser(&refs);
    refs.SetPosition(0);
    if (!newRefs.empty()) refs.Write(newRefs.data(), uint32_t(newRefs.size()));
    refs.Flush();
    refsCloser.Close();
    refs.GetHost()->Flush();
    fresh.GetHost()->Flush();

    // The new store takes the field's kind before the old one goes.
    KRN_CloseFully(store);
    if (store->Exists()) store->Delete();
    if (!fresh.ChangeID(storeId))
        throw xKRN_Exception(kErrDataFile, "ConvertBLOBFields: the new store was not renamed");
    fresh.GetHost()->Flush();
    oldCloser.Close();
    old->Delete();
    old->GetHost()->Flush();
    SwitchColumn(column, newRefs);
    refs.Delete();
    dataHost->Flush();
}

}  // namespace

// --- the steps the open calls ---------------------------------------------------------

bool RDL_DataBase::ConvertFromVersion1(bool readOnly) {
    return ConvertStreamFormat(kFormatVersion1, readOnly);
}
bool RDL_DataBase::ConvertFromVersion18(bool readOnly) {
    return ConvertStreamFormat(kFormatVersion18, readOnly);
}
bool RDL_DataBase::ConvertFromVersion289(bool readOnly) {
    return ConvertStreamFormat(kFormatVersion289, readOnly);
}
bool RDL_DataBase::ConvertFromVersion292(bool readOnly) {
    return ConvertStreamFormat(kFormatVersion292, readOnly);
}
bool RDL_DataBase::ConvertFromVersion384(bool readOnly) {
    return ConvertStreamFormat(kFormatVersion384, readOnly);
}
bool RDL_DataBase::ConvertFromVersion390(bool readOnly) {
    return ConvertStreamFormat(kFormatVersion390, readOnly);
}

bool RDL_DataBase::ConvertStreamFormat(uint16_t version, bool readOnly) {
    // A run stopped before the version was written left system tables:
    // the open made them afresh (RemoveUnfinishedStructureStore), so the
    // items are made again from the stream, never added twice.
    try {
        FormatVersionReading reading(version);
        LoadStructure();
    } catch (const xKRN_Exception& e) {
        // A stream that ends inside a record is a structure the database
        // cannot read, whatever byte it ends at.
        if (e.GetCode() == kErrReadPastEnd || e.GetCode() == kErrAssertionFail)
            throw xKRN_CantReadDomain();
        throw;
    }
    const bool oldBLOBs = version < kFormatVersion289;
    if (readOnly) {
        // The current BLOB field cannot read the old store: an open that
        // answered from it would give every value as missing.
        return !(oldBLOBs && HasOldBLOBValues());
    }
    if (version == kFormatVersion1) DropStringIndexes();
    if (oldBLOBs && ExistingBLOBFile() != nullptr) ConvertBLOBFields();
    RDL_SysItemDescription* catalogue =
        static_cast<RDL_SysItem*>(mStructureStore)->GetDescription();
    if (catalogue->GetRecordCount() == 0) catalogue->Fill();
    SaveStructure();
    Flush();
    WriteFormatVersion();
    return true;
}

void RDL_DataBase::RemoveUnfinishedStructureStore() {
    if (mDescriptionFile == nullptr || mDescriptionFile->IsReadOnly()) return;
    if (mDescriptionFile->GetHeader().GetFormatVersion() > kLastStreamFormatVersion) return;
    KRN_DataFile* index = GetIndexFile(false);
    for (KRN_DataFile* host : {mDescriptionFile, index}) {
        if (host == nullptr || host->IsReadOnly() || (host == index && index == mDescriptionFile))
            continue;
        KRN_FilesTableEmb& table = host->GetFilesTable();
        bool removed = false;
        for (uint32_t i = 1; i < table.GetSlotCount(); ++i) {
            KRN_FilesTableRecord r;
            table.ReadRecord(int32_t(i), r);
            const int32_t owner = int32_t(r.mID.GetOwner());
            if (r.IsEmpty() || (owner != kSysItemNumber && owner != kSysItemDescriptionNumber))
                continue;
            // A stop may have cut the file's creation short: its chain is
            // not read.
            host->DiscardFileRecord(int32_t(i));
            removed = true;
        }
        if (removed) host->Flush();
    }
}

bool RDL_DataBase::HasOldBLOBValues() {
    if (ExistingBLOBFile() == nullptr) return false;
    for (uint32_t t = 1; t <= GetUserTableCount(); ++t)
        for (BF_BLOB* field : OwnBLOBFields(GetUserTable(t))) {
            std::unique_ptr<KRN_oldBLOBFile> old = OldStoreOf(field);
            if (old == nullptr || !old->Exists()) continue;
            old->Open();
            KRN_FileCloser closer(old.get());
            const bool empty = old->IsEmpty();
            closer.Close();
            if (!empty) return true;
        }
    return false;
}

void RDL_DataBase::DropStringIndexes() {
    for (uint32_t t = 1; t <= GetUserTableCount(); ++t) {
        RDL_ObjectTable* own = GetUserTable(t)->GetOwnTable();
        if (own == nullptr) continue;
        for (uint16_t k = 1; k <= own->GetFieldCount(); ++k) {
            KRN_BaseField* f = own->GetField(k);
            if (f == nullptr || f->GetType() != kFieldTypeString) continue;
            f->DropIndex(true);
            // Built again in the current form, so the open searches through it.
            f->RebuildIndex();
        }
    }
}

void RDL_DataBase::ConvertBLOBFields() {
    for (uint32_t t = 1; t <= GetUserTableCount(); ++t) {
        RDL_BaseObject* table = GetUserTable(t);
        for (BF_BLOB* field : OwnBLOBFields(table)) ConvertBLOBField(table, field);
    }
}

// --- version 393 ---------------------------------------------------------------------

void RDL_DataBase::ConvertTableStores(RDL_BaseObject* table) {
    RDL_ObjectTable* own = table ? table->GetOwnTable() : nullptr;
    if (own == nullptr) return;
    for (uint16_t k = 1; k <= own->GetFieldCount(); ++k) {
        KRN_BaseField* f = own->GetField(k);
        if (auto* varChar = dynamic_cast<BF_VarChar*>(f)) {
            if (own->GetPhysicalCount() != 0) varChar->ConvertOldPages();
        } else if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
            KRN_BLOBFile* store = blob->GetBLOBFile();
            if (store == nullptr || !store->Exists()) continue;
            store->Open();
            KRN_FileCloser closer(store);
            store->RepairDeletedChain();
            closer.Close();
        }
    }
}

void RDL_DataBase::ConvertUserTableStores() {
    for (uint32_t t = 1; t <= GetUserTableCount(); ++t) ConvertTableStores(GetUserTable(t));
}

bool RDL_DataBase::HasPendingOldPages() const {
    for (uint32_t t = 1; t <= GetUserTableCount(); ++t) {
        RDL_ObjectTable* own = GetUserTable(t)->GetOwnTable();
        if (own == nullptr) continue;
        for (uint16_t k = 1; k <= own->GetFieldCount(); ++k)
            if (auto* varChar = dynamic_cast<BF_VarChar*>(own->GetField(k)))
                if (varChar->HasOldPages()) return true;
    }
    return false;
}

bool RDL_DataBase::ConvertFromVersion393(bool readOnly) {
    // The old pages cannot be read in place, and a read-only open cannot
    // convert them.
    if (readOnly) return false;
    RDL_SysItem* store = static_cast<RDL_SysItem*>(mStructureStore);
    ConvertTableStores(store);
    ConvertTableStores(store->GetDescription());
    store->GetDescription()->RebuildIndexes();
    store->GetDescription()->Complete();
    {
        const bool verify = mVerifyIndexes;
        mVerifyIndexes = false;
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{mVerifyIndexes, verify};
        FormatVersionReading reading(kFormatVersion393);
        LoadStructure();
    }
    ConvertUserTableStores();
    for (uint32_t t = 1; t <= GetUserTableCount(); ++t)
        if (RDL_ObjectTable* own = GetUserTable(t)->GetOwnTable()) own->VerifyIndexes();
    Flush();
    // A field whose key was not given keeps its old pages; the version
    // stays 393, and the field converts them when it receives its key (or
    // the next open that has it does).
    if (HasPendingOldPages())
        mConvertedFrom393 = true;
    else
        WriteFormatVersion();
    return true;
}

void RDL_DataBase::OldPagesConverted() {
    if (!mConvertedFrom393 || mReadOnly || mDescriptionFile == nullptr) return;
    if (mDescriptionFile->GetHeader().GetFormatVersion() != kFormatVersion393) return;
    if (HasPendingOldPages()) return;
    Flush();
    WriteFormatVersion();
}
