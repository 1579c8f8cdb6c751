// BF_VarChar: the conversion of a field's value pages from the older layout
// (32-bit item count and offsets) to the current one, for databases of
// format version 393.
//
// Relies on KRN_VarCharFile::ConvertPages, which rewrites the file into a
// copy, switches it in and marks it converted. Must never convert an
// enciphered field's pages without its cipher: read through none, its pages
// would be rewritten from ciphered bytes.
#include "fields/BF_VarChar.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_File.h"
#include "pages/KRN_VarCharFile.h"

bool BF_VarChar::ConvertOldPages() {
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || !pages->Exists()) return true;
    // Without its own key given, the file holds the awaited-key stand-in.
    if (WaitsForKey() || (IsEncrypted() && !GetDecryptor())) return false;
    pages->Open();
    KRN_FileCloser closer(pages);
    pages->ConvertPages();
    closer.Close();
    return true;
}

bool BF_VarChar::HasOldPages() {
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || !pages->Exists()) return false;
    // Its header cannot be read before its key is given: still to convert.
    if (WaitsForKey()) return true;
    pages->Open();
    KRN_FileCloser closer(pages);
    const bool old = !pages->HasConvertedMark() && pages->GetLogicalPageCount() != 0;
    closer.Close();
    return old;
}

void BF_VarChar::ConvertPagesWithKey() {
    KRN_DataBase* db = GetDataBase();
    if (db == nullptr || !db->IsOpen() || !db->IsConvertedFrom393() || db->IsReadOnly()) return;
    if (!HasOldPages()) return;
    // Its blocks were cached through no key: read again through this one.
    if (KRN_VarCharFile* pages = GetPageFile()) KRN_CloseFully(pages);
    if (ConvertOldPages()) db->OldPagesConverted();
}
