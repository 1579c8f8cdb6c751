// The text file of an export or import: what both tasks do with it when
// they are done. Relies on the main cache; never writes a cached block of
// the file (what an export wrote was flushed by its run).
#pragma once

class KRN_File;

// Drops the file's blocks from the main cache without writing them;
// nothing without a main cache.
void KRN_DropCachedBlocks(KRN_File* file);
// Drops its blocks, closes it (a failing close is swallowed: the task is
// going) and deletes it when owned.
void KRN_ReleaseTransferFile(KRN_File* file, bool owned);
