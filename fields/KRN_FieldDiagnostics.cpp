// KRN_BaseField's report slots (OptimizeIndex, Diagnose, DiagnoseEmpty,
// DiagnoseRecords) and KRN_ValuesInFile. See the header for the section's
// form and the invariants (1)-(3).
#include "fields/KRN_FieldDiagnostics.h"

#include "fields/KRN_BaseField.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_SecondaryIndex.h"

uint64_t KRN_ValuesInFile(KRN_EmbededFile* file, uint32_t valueSize) {
    if (file == nullptr || valueSize == 0) return 0;
    return file->GetLength() / valueSize;
}

bool KRN_BaseField::HoldsIndexItsFlagsDeny() {
    if (mDescriptor == nullptr || mTable == nullptr || (mDescriptor->mFlags & kFieldIndexed) != 0)
        return false;
    KRN_DataBase* db = GetDataBase();
    KRN_DataFile* host = db ? db->GetIndexFile(false) : nullptr;
    const KRN_RecordOwner* table = GetRecordOwner();
    if (host == nullptr || table == nullptr) return false;
    KRN_EmbededFile probe(
        host, KRN_EmbededFileID(table->GetFileId().GetOwner(), kKindIndexFile, GetFieldNumber()));
    return probe.Exists();
}

void KRN_BaseField::OptimizeIndex() {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    // Opening the index may have to build it, which reads the keys through
    // its current field.
    index->SetField(this);
    index->Optimize();
}

bool KRN_BaseField::Diagnose(KRN_String& report, bool verbose) {
    if (verbose) {
        report.Append("-----> Field: ");
        report.Append('"');
        report.Append(mName);
        report.Append('"');
        report.Append(" of type ");
        report.Append(KRN_GetFieldTypeName(GetType()));
        report.Append('\n');
    }
    KRN_String details;
    bool sound = true;
    // A calculated value is made when it is read: nothing of it is stored.
    if (!IsMethod()) {
        const bool empty = mTable == nullptr || mTable->GetLiveCount() == 0;
        sound = empty ? DiagnoseEmpty(details, verbose) : DiagnoseRecords(details, verbose);
    }
    // A flag word read from the structure has no checksum: an index file
    // the field keeps while its flags say it has none shows a lost flag
    // (taking the index away deletes its file).
    if (HoldsIndexItsFlagsDeny()) {
        sound = false;
        if (verbose) details.Append("(!) Field is not indexed but its index file exists.\n");
    }
    if (verbose) {
        if (sound) {
            report.Append("All right.\n\n");
        } else {
            report.Append("Problems found!\n\n");
            report.Append(details);
            report.Append("\n\n");
        }
    }
    return sound;
}

bool KRN_BaseField::DiagnoseEmpty(KRN_String& details, bool verbose) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr) return true;
    const uint64_t length = data->GetLength();
    if (length == 0) return true;
    if (verbose) {
        details.Append("Table is empty but size of field file is ");
        details.AppendULLong(length);
        details.Append('\n');
    }
    return false;
}

bool KRN_BaseField::DiagnoseRecords(KRN_String& details, bool verbose) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || mTable == nullptr) return true;
    const uint32_t physical = mTable->GetPhysicalCount();
    const uint64_t values = KRN_ValuesInFile(data, GetDataSize());
    if (values == physical) return true;
    if (verbose) {
        details.Append("(!) Table has ");
        details.AppendULong(physical);
        details.Append(" physical records");
        details.Append(" but field has ");
        details.AppendULLong(values);
        details.Append('\n');
    }
    return false;
}
