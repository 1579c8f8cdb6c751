// KRN_ChainSwitch and the leftover kinds (see the header for the steps).
#include "kernel/KRN_ChainSwitch.h"

#include <algorithm>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"

namespace {

// Registered while the engine starts, before any file opens.
std::vector<int16_t>& LeftoverKinds() {
    // Built on the first call, so a registration made from another file's static initialiser finds
    // the list ready, with the scratch kind already in it.
    static std::vector<int16_t> kinds{kKindSwitchScratch};
    return kinds;
}

}  // namespace

void KRN_RegisterLeftoverKind(int16_t kind) {
    std::vector<int16_t>& kinds = LeftoverKinds();
    // Registering a kind twice keeps one entry.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

bool KRN_IsLeftoverKind(int16_t kind) {
    const std::vector<int16_t>& kinds = LeftoverKinds();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

KRN_ChainSwitch::KRN_ChainSwitch(KRN_DataFile* host, uint32_t owner, uint16_t sub)
    : mHost(host), mScratch(host, KRN_EmbededFileID(owner, kKindSwitchScratch, sub)) {
    if (mScratch.Exists()) mScratch.Delete();
    mScratch.Create();
    mScratch.Open();
}

KRN_ChainSwitch::~KRN_ChainSwitch() {
    // After a commit or release the chain belongs to another structure, and deleting the scratch
    // here would take it away.
    if (mDone) return;
    try {
        mScratch.Delete();
    } catch (const xKRN_Exception&) {
        // a scratch file still recorded is removed by the next writable open
    }
}

KRN_FilesTableRecord KRN_ChainSwitch::Settle() {
    mScratch.Flush();
    mHost->GetFilesTable().Flush();
    // Read after both flushes, so the chain and length returned match what was written.
    return mScratch.GetRecord();
}

KRN_FilesTableRecord KRN_ChainSwitch::Release() {
    const KRN_FilesTableRecord chain = Settle();
    while (mScratch.IsOpen()) mScratch.Close();
    // Set last: if settling or closing throws, the destructor still removes the scratch.
    mDone = true;
    return chain;
}

void KRN_ChainSwitch::CommitInto(KRN_EmbededFile* target) {
    // Kept as a copy, since the scratch's own record is dropped before the switch needs it.
    const KRN_FilesTableRecord chain = Settle();
    while (mScratch.IsOpen()) mScratch.Close();
    mHost->ForgetFileRecord(&mScratch);
    // Set before the switch: should that throw, the destructor must not delete a scratch that no
    // longer has a record.
    mDone = true;
    mHost->SwitchChain(target, chain);
}
