// KRN_ChainSwitch: write elsewhere, then switch, for any work that rewrites
// a structure of a physical file as a whole (a conversion of a format, a
// change of cipher, a rebuilt set): the result is written into a scratch
// logical file of its own, checked, and made the structure's by one small
// write; until that write nothing the file held before has changed, so a
// failed, refused or interrupted rewrite leaves the old state whole. And
// KRN_LeftoverKinds, the kinds of logical files that only interrupted work
// leaves behind, which every writable open removes (one clean-up pass).
//
//   KRN_ChainSwitch frame(host, owner, sub);  // scratch (owner, kKindSwitchScratch, sub)
//   frame.Scratch().Write(...);               // the whole result, any length
//   frame.CommitInto(&target);                // or: switch by hand, then Release()
//
// The steps of CommitInto, each on disk before the next: (1) the scratch's
// record leaves the files table (its chain is then held by no record), (2)
// the target's record names the scratch's chain and length (the switch),
// (3) the target's old chain is freed. A stop before (2) leaves the old
// target and, after (1), segments no chain holds; a stop after (2) leaves
// the new target and the old chain held by none: the open after an unclean
// close frees unheld segments (KRN_DataFile::RepairChains), and a scratch
// file still recorded is a leftover the next writable open removes.
//
// Relies on KRN_DataFile for chains and records. Must never: (1) let two
// records name one segment at any step; (2) change the target before the
// switch; (3) leave a scratch file recorded after the frame is gone (the
// destructor removes an uncommitted one; only a stop leaves it).
#pragma once

#include <cstdint>

#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_FilesTableEmb.h"

class KRN_DataFile;

// The kind of the scratch logical files of KRN_ChainSwitch.
inline constexpr int16_t kKindSwitchScratch = -31;

// --- leftover kinds -----------------------------------------------------------
// A writable open of a physical file removes every logical file of a kind
// registered here (kKindSwitchScratch is registered from the start); after
// an unclean close it also removes the files of every negative kind.
void KRN_RegisterLeftoverKind(int16_t kind);
bool KRN_IsLeftoverKind(int16_t kind);

class KRN_ChainSwitch {
public:
    // Makes the scratch file (owner, kKindSwitchScratch, sub) afresh on host
    // (one left by an interrupted run is removed first) and opens it.
    // REQUIRES: host open and writable.
    KRN_ChainSwitch(KRN_DataFile* host, uint32_t owner, uint16_t sub);
    // Without a commit or a release the scratch file is removed.
    ~KRN_ChainSwitch();
    KRN_ChainSwitch(const KRN_ChainSwitch&) = delete;
    KRN_ChainSwitch& operator=(const KRN_ChainSwitch&) = delete;

    // Where the result is written; flushed by the frame before any switch.
    KRN_FileStream& Scratch() { return mScratch; }
    // The scratch's chain and length, its bytes on disk.
    KRN_FilesTableRecord Settle();
    // The target (open, on the same host) takes the scratch's bytes: the
    // three steps of the opening paragraph. The target's cached blocks are
    // dropped; its old bytes are gone afterwards.
    void CommitInto(KRN_EmbededFile* target);
    // For a switch that another record makes (a header naming the chain):
    // settles the scratch and gives its chain up; the caller switches, and
    // the scratch's record goes with the structure it lies in. Returns the
    // chain's record.
    KRN_FilesTableRecord Release();

private:
    KRN_DataFile* mHost;
    KRN_FileStream mScratch;
    bool mDone = false;
};
