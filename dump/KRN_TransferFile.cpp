// The text file of an export or import (see the header).
#include "dump/KRN_TransferFile.h"

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"

void KRN_DropCachedBlocks(KRN_File* file) {
    if (KRN_Cache* cache = KRN_GetMainCache()) cache->DropFileBlocks(file);
}

void KRN_ReleaseTransferFile(KRN_File* file, bool owned) {
    KRN_DropCachedBlocks(file);
    try {
        file->Close();
    } catch (const xKRN_Exception&) {
        // A destructor's step: nothing is lost that a close could save.
    }
    if (owned) delete file;
}
