// BF_VarChar: the conversion of a field's value pages from the older layout
// (32-bit item count and offsets) to the current one, for databases of
// format version 393.
//
// Relies on KRN_VarCharFile::ConvertPages, which rewrites the file into a
// copy, switches it in and marks it converted. Must never convert an
// enciphered field's pages without its cipher: read through none, its pages
// would be rewritten from ciphered bytes.
#include <cstdlib>

#include "fields/BF_VarChar.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_VarCharFile.h"

namespace {

// Whether a field's stored description says its files are enciphered: read
// there, since the field's own cipher may not have been given yet.
bool StoredAsEnciphered(KRN_StructureStore* store, uint32_t item) {
    if (store == nullptr || item == 0) return false;
    return std::strtol(store->GetPropertyValue(item, kPropFieldEncrypted).CStr(), nullptr, 10) != 0;
}

}  // namespace

bool BF_VarChar::ConvertOldPages() {
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || !pages->Exists()) return true;
    if (!GetDecryptor() && StoredAsEnciphered(DescriptionStore(), mDescriptor->mDescriptionItem))
        return false;
    pages->Open();
    KRN_FileCloser closer(pages);
    pages->ConvertPages();
    closer.Close();
    return true;
}

bool BF_VarChar::HasOldPages() {
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || !pages->Exists()) return false;
    pages->Open();
    KRN_FileCloser closer(pages);
    const bool old = !pages->HasConvertedMark() && pages->GetLogicalPageCount() != 0;
    closer.Close();
    return old;
}
