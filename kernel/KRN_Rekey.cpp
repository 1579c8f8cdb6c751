// KRN_Rekey: the all-or-nothing change of key (see the header).
#include "kernel/KRN_Rekey.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"

namespace {

// These two marks open and close the journal. Resolve uses the lists between them only when it
// finds both, which tells a journal written whole from one cut short by a stop.
constexpr uint32_t kJournalMagic = 0x5A524B59u;
constexpr uint32_t kJournalEnd = 0x444E4521u;
// HostCode puts these codes into the journal and HostOf reads them back, perhaps in a later run,
// so their values have to stay as they are.
constexpr uint8_t kHostDescription = 0;
constexpr uint8_t kHostData = 1;
constexpr uint8_t kHostIndex = 2;
constexpr uint8_t kHostBLOB = 3;
// The kinds of the files a change may name, so that their copies' and
// parked kinds stay apart from each other and from every other kind.
constexpr int16_t kLowestKind = -500;
constexpr int16_t kHighestKind = 500;

// Bytes moved by one read and one write of a copy: whole cache units.
constexpr uint32_t kCopyChunk = 256 * kCacheUnit;

// The innermost live frame of this thread. The constructor keeps the value it finds in mOuter and
// the destructor puts it back, so frames have to end in the reverse order of their start.
thread_local KRN_Rekey* gCurrent = nullptr;

// A fixed identifier lets Resolve find the journal with nothing else to go by. WriteJournal
// deletes a journal already stored under it before creating its own.
constexpr KRN_EmbededFileID kJournalID(0, kKindRekeyJournal, 0);

// Moves the kind and keeps owner and sub-number: a file of kind 12 has its copy at kind 1012 and
// its parked file at kind 2012.
KRN_EmbededFileID Shifted(KRN_EmbededFileID id, int16_t offset) {
    return KRN_EmbededFileID(id.GetOwner(), int16_t(id.GetKind() + offset), id.GetSubNumber());
}

// Tells the host by comparing pointers with the database's files. A file from elsewhere throws,
// since no journal row could name its host.
uint8_t HostCode(KRN_DataBase* db, KRN_DataFile* host) {
    if (host == db->GetDescriptionFile()) return kHostDescription;
    if (host == db->GetDataFile()) return kHostData;
    if (host == db->GetIndexFile(false)) return kHostIndex;
    if (host == db->GetBLOBFile()) return kHostBLOB;
    throw xKRN_Exception(kErrAssertionFail, "KRN_Rekey: a file outside the database");
}

// The reverse of HostCode. An unknown code gives null, and Resolve skips a row whose host is null.
KRN_DataFile* HostOf(KRN_DataBase* db, uint8_t code) {
    switch (code) {
        case kHostDescription: return db->GetDescriptionFile();
        case kHostData: return db->GetDataFile();
        case kHostIndex: return db->GetIndexFile(false);
        case kHostBLOB: return db->GetBLOBFile();
        default: return nullptr;
    }
}

// This and the two helpers below work through a short-lived object made from an identifier,
// because Resolve has only the journal's rows and no file objects of a frame.
bool Exists(KRN_DataFile* host, KRN_EmbededFileID id) {
    KRN_EmbededFile f(host, id);
    return f.Exists();
}
void Rename(KRN_DataFile* host, KRN_EmbededFileID from, KRN_EmbededFileID to) {
    KRN_EmbededFile f(host, from);
    if (!f.ChangeID(to)) KRN_RaiseCorruption(kErrDataFile, "re-keyed file not renamed");
}
void Remove(KRN_DataFile* host, KRN_EmbededFileID id) {
    KRN_EmbededFile f(host, id);
    f.Delete();
}

// Appends numbers in the journal's byte order.
struct Writer {
    std::vector<uint8_t> bytes;
    bool swap;
    // The pointer holds only until the next Grow, which may move the bytes, so each caller fills
    // it at once.
    uint8_t* Grow(size_t n) {
        const size_t at = bytes.size();
        bytes.resize(at + n);
        return bytes.data() + at;
    }
    void U8(uint8_t v) { *Grow(1) = v; }
    void U16(uint16_t v) { KRN_StoreU16(Grow(2), v, swap); }
    void U32(uint32_t v) { KRN_StoreU32(Grow(4), v, swap); }
    void U64(uint64_t v) { KRN_StoreU64(Grow(8), v, swap); }
    // Stores a u16 length and then the bytes without a terminator, so a three-byte text takes 5
    // bytes. A length above 65535 would not fit the u16 and throws.
    void Text(const KRN_String& t) {
        const uint32_t n = t.GetLength();
        if (n > 0xFFFF) throw xKRN_Exception(kErrAssertionFail, "KRN_Rekey: example too long");
        U16(uint16_t(n));
        if (n != 0) std::memcpy(Grow(n), t.CStr(), n);
    }
};

// Reads the journal; every length is checked against the bytes.
struct Reader {
    const std::vector<uint8_t>& bytes;
    bool swap;
    size_t at = 0;
    bool ok = true;
    // Failure sticks: once a read has run short, each later one gives 0 or an empty text, even if
    // bytes are left. As at moves only after a successful test, the subtraction cannot wrap.
    bool Has(size_t n) {
        if (ok && bytes.size() - at >= n) return true;
        ok = false;
        return false;
    }
    uint8_t U8() { return Has(1) ? bytes[at++] : 0; }
    uint16_t U16() {
        if (!Has(2)) return 0;
        at += 2;
        return KRN_LoadU16(&bytes[at - 2], swap);
    }
    uint32_t U32() {
        if (!Has(4)) return 0;
        at += 4;
        return KRN_LoadU32(&bytes[at - 4], swap);
    }
    uint64_t U64() {
        if (!Has(8)) return 0;
        at += 8;
        return KRN_LoadU64(&bytes[at - 8], swap);
    }
    std::string Text() {
        const uint16_t n = U16();
        if (!Has(n)) return {};
        at += n;
        return std::string(reinterpret_cast<const char*>(&bytes[at - n]), n);
    }
};

// Only the low byte of the number counts: "1" and "257" are set, "0" and "256" are not.
// WriteJournal and Resolve both read Encrypted through this, so they judge a value alike.
bool IsSet(const KRN_String& value) {
    return (std::strtol(value.CStr(), nullptr, 10) & 0xFF) != 0;
}

}  // namespace

KRN_Rekey::KRN_Rekey(KRN_DataBase* db) : mDataBase(db), mOuter(gCurrent) {
    // Tested before gCurrent is set: no destructor runs after a constructor throws, so nothing
    // would put the outer frame back.
    if (db == nullptr || db->GetStructureStore() == nullptr) throw xKRN_DatabaseIsNotOpened();
    gCurrent = this;
}

KRN_Rekey::~KRN_Rekey() {
    gCurrent = mOuter;
    // Once the key check is being written, the stored item may already name the new key, and
    // Resolve then needs the copies. After a finished Commit there is nothing left to discard.
    if (mCommitting) return;
    try {
        Discard();
    } catch (const xKRN_Exception&) {
        // What is left is removed by the next writable open.
    }
}

KRN_Rekey* KRN_Rekey::Current() {
    return gCurrent;
}

void KRN_Rekey::Add(KRN_EmbededFile* file, const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                    const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    if (file == nullptr) return;
    // A file added twice keeps its first pair of ciphers. A second entry would make a second copy
    // under the same identifier.
    for (const Entry& e : mEntries)
        if (e.mFile == file) return;
    const int16_t kind = file->GetID().GetKind();
    if (kind < kLowestKind || kind > kHighestKind)
        throw xKRN_Exception(kErrAssertionFail, "KRN_Rekey: a file kind out of range");
    mEntries.push_back(
        Entry{file, HostCode(mDataBase, file->GetHost()), newEncryptor, newDecryptor, nullptr});
}

void KRN_Rekey::Redo(uint32_t item, int32_t property, int32_t value) {
    if (item != 0) mLater.push_back(Later{item, property, value});
}

void KRN_Rekey::WriteJournal(uint32_t item, int32_t encryptedProperty, int32_t exampleProperty,
                             const KRN_SmartPtr<KRN_Encryption>& newEncryptor) {
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    KRN_DataFile* host = mDataBase->GetDescriptionFile();
    // The whole journal is built in memory first, so an example that is too long throws before the
    // stream is created.
    Writer w{{}, host->SwapBytes()};
    w.U32(kJournalMagic);
    w.U32(item);
    w.U32(uint32_t(encryptedProperty));
    w.U32(uint32_t(exampleProperty));
    w.U8(newEncryptor ? 1 : 0);
    w.Text(newEncryptor ? newEncryptor->GetCheckText() : KRN_String());
    // The old flag and example are read before Commit overwrites them, since an undo in Resolve
    // has no other source for them.
    w.U8(IsSet(store->GetPropertyValue(item, encryptedProperty)) ? 1 : 0);
    w.Text(store->FindItem(item, exampleProperty) != 0
               ? store->GetPropertyValue(item, exampleProperty)
               : KRN_String());
    w.U32(uint32_t(mEntries.size()));
    for (const Entry& e : mEntries) {
        w.U8(e.mHost);
        w.U64(e.mFile->GetID().GetValue());
    }
    w.U32(uint32_t(mLater.size()));
    for (const Later& l : mLater) {
        w.U32(l.mItem);
        w.U32(uint32_t(l.mProperty));
        w.U32(uint32_t(l.mValue));
    }
    w.U32(kJournalEnd);
    mJournal = std::make_unique<KRN_FileStream>(host, kJournalID);
    if (mJournal->Exists()) mJournal->Delete();
    mJournal->Create();
    mJournal->Open();
    mJournal->SetPosition(0);
    mJournal->Write(w.bytes.data(), uint32_t(w.bytes.size()));
    // The journal's bytes and its record in the files table are flushed before Commit makes the
    // first copy. Otherwise a stop could leave copies on disk that no journal names, and Resolve
    // would not find them.
    mJournal->Flush();
    host->GetFilesTable().Flush();
}

void KRN_Rekey::WriteCopy(Entry& e) {
    KRN_EmbededFile* file = e.mFile;
    file->Open();
    KRN_FileCloser closer(file);
    // Everything cached reaches the chain, which is copied as it lies.
    file->Flush();
    const uint64_t length = file->GetRecord().mLength;
    // An empty file has nothing to encipher again. It gets no copy, and Commit only switches its
    // ciphers.
    if (length == 0) return;
    KRN_DataFile* host = file->GetHost();
    e.mCopy = std::make_unique<KRN_FileStream>(host, Shifted(file->GetID(), kKindRekeyCopyOffset));
    if (e.mCopy->Exists()) e.mCopy->Delete();
    e.mCopy->Create();
    e.mCopy->Open();
    // Every unit is written below: no zeros first.
    host->SetFileLength(e.mCopy.get(), length, false);
    const KRN_SmartPtr<KRN_Encryption> old = file->GetDecryptor();
    // Whole units, the last one included: the last cipher block of an odd
    // length deciphers from its real bytes, and past the end the unit must
    // decipher to zero under the new key.
    const uint64_t units = (length + kCacheUnit - 1) / kCacheUnit * kCacheUnit;
    std::vector<uint8_t> buffer(kCopyChunk);
    for (uint64_t at = 0; at < units; at += kCopyChunk) {
        const auto n = uint32_t(std::min<uint64_t>(kCopyChunk, units - at));
        uint8_t* bytes = buffer.data();
        host->TransferChain(file, bytes, at, n, false);
        KRN_ProcessBuffer(old, bytes, n);
        // Clears what the old cipher made of the bytes past the end. With a unit of 512 and a
        // length of 1000, units is 1024, so the last 24 bytes are zeroed before the new cipher
        // runs over all 1024.
        if (at + n > length) std::memset(bytes + (length - at), 0, size_t(at + n - length));
        KRN_ProcessBuffer(e.mEncryptor, bytes, n);
        host->TransferChain(e.mCopy.get(), bytes, at, n, true);
    }
    // The copy's record has to be on disk before the key check is written, because Resolve
    // finishes a committed change from the copies it finds.
    host->GetFilesTable().Flush();
    closer.Close();
}

// A failure up to the last WriteCopy leaves the files and the key check as they were, and the
// destructor discards the copies. After that the way back is closed, and Resolve decides from the
// stored item.
void KRN_Rekey::Commit(uint32_t item, int32_t encryptedProperty, int32_t exampleProperty,
                       const KRN_SmartPtr<KRN_Encryption>& newEncryptor) {
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    if (store == nullptr || item == 0) throw xKRN_DatabaseIsNotOpened();
    // Every item the change writes exists before it, holding what it holds
    // now: the commit point and the later writes then change values only,
    // never the store's item lookups.
    const auto touch = [&](uint32_t at, int32_t property, const char* absent) {
        if (store->FindItem(at, property) == 0) store->SetValue(at, property, absent);
    };
    touch(item, encryptedProperty, "0");
    if (newEncryptor) touch(item, exampleProperty, "");
    for (const Later& l : mLater) touch(l.mItem, l.mProperty, "0");
    store->Flush();
    WriteJournal(item, encryptedProperty, exampleProperty, newEncryptor);
    for (Entry& e : mEntries) WriteCopy(e);
    // The commit point: the example first (harmless while Encrypted says
    // otherwise), then Encrypted.
    mCommitting = true;
    if (newEncryptor) store->SetValue(item, exampleProperty, newEncryptor->GetCheckText().CStr());
    store->SetIntValue(item, encryptedProperty, newEncryptor ? 1 : 0);
    // This flush has to come before the loop below: a file that took its new chain while the
    // stored item still held the old key check would be read under the wrong key.
    store->Flush();
    for (Entry& e : mEntries) {
        if (e.mCopy) {
            // The copy's object is then let go without Delete, since its chain now belongs to the
            // file.
            e.mFile->TakeChainOf(*e.mCopy, Shifted(e.mFile->GetID(), kKindRekeyParkedOffset));
            e.mCopy.reset();
        }
        // Files without a copy take the new pair too, so that bytes written to them later are
        // under the new key.
        e.mFile->SetEncryption(e.mEncryptor, false);
        e.mFile->SetEncryption(e.mDecryptor, true);
    }
    for (const Later& l : mLater) store->SetIntValue(l.mItem, l.mProperty, l.mValue);
    store->Flush();
    // The journal goes last: until the later writes are flushed, it is what a stopped change would
    // be finished from.
    mJournal->Delete();
    mJournal.reset();
}

void KRN_Rekey::Discard() {
    // Copies go before the journal, so that if a deletion throws, the journal still lists what is
    // left for Resolve.
    for (Entry& e : mEntries)
        if (e.mCopy) {
            e.mCopy->Delete();
            e.mCopy.reset();
        }
    if (mJournal) {
        mJournal->Delete();
        mJournal.reset();
    }
}

// Needs no cipher, as the copies already hold their final bytes: it only renames, removes and sets
// values. It can itself be stopped and run again, because each step tests what exists or writes a
// fixed value, and the journal is removed last.
void KRN_Rekey::Resolve(KRN_DataBase* db) {
    if (db == nullptr || db->IsReadOnly()) return;
    KRN_DataFile* desc = db->GetDescriptionFile();
    KRN_StructureStore* store = db->GetStructureStore();
    if (desc == nullptr || store == nullptr) return;
    KRN_FileStream journal(desc, kJournalID);
    if (!journal.Exists()) return;
    journal.Open();
    std::vector<uint8_t> bytes(size_t(journal.GetLength()));
    journal.SetPosition(0);
    if (!bytes.empty()) journal.Read(bytes.data(), uint32_t(bytes.size()));
    journal.Close();
    Reader r{bytes, desc->SwapBytes()};
    const bool magic = r.U32() == kJournalMagic;
    const uint32_t item = r.U32();
    const auto encryptedProperty = int32_t(r.U32());
    const auto exampleProperty = int32_t(r.U32());
    const uint8_t newFlag = r.U8();
    const std::string newExample = r.Text();
    const uint8_t oldFlag = r.U8();
    const std::string oldExample = r.Text();
    const uint32_t files = r.U32();
    struct File {
        uint8_t host;
        KRN_EmbededFileID id;
    };
    std::vector<File> list;
    // A row is 9 bytes, a u8 and a u64. Testing for a whole row ends the loop when the bytes run
    // out, however large a damaged count is, and leaves ok false.
    for (uint32_t i = 0; i < files && r.Has(9); ++i) {
        const uint8_t host = r.U8();
        list.push_back(File{host, KRN_EmbededFileID(r.U64())});
    }
    const uint32_t later = r.U32();
    std::vector<Later> writes;
    for (uint32_t i = 0; i < later && r.Has(12); ++i) {
        const uint32_t it = r.U32();
        const auto property = int32_t(r.U32());
        writes.push_back(Later{it, property, int32_t(r.U32())});
    }
    // A journal not written whole was stopped before any copy was made.
    if (!magic || !r.ok || r.U32() != kJournalEnd || !r.ok) {
        journal.Delete();
        return;
    }
    // Going from one key to another, Encrypted is 1 before and after, so only the example tells
    // the two states apart. When encryption is taken off, Commit writes no example and the flag
    // alone decides.
    const bool committed =
        IsSet(store->GetPropertyValue(item, encryptedProperty)) == (newFlag != 0) &&
        (newFlag == 0 ||
         std::string(store->GetPropertyValue(item, exampleProperty).CStr()) == newExample);
    for (const File& f : list) {
        KRN_DataFile* host = HostOf(db, f.host);
        if (host == nullptr) continue;
        const KRN_EmbededFileID copy = Shifted(f.id, kKindRekeyCopyOffset);
        const KRN_EmbededFileID parked = Shifted(f.id, kKindRekeyParkedOffset);
        if (committed) {
            // The tests cover a stop between any two steps. If the old file is already parked,
            // only the copy's rename is left; if the copy has its final identifier, only the
            // parked file remains to be removed.
            if (Exists(host, copy)) {
                if (Exists(host, f.id)) Rename(host, f.id, parked);
                Rename(host, copy, f.id);
            }
            if (Exists(host, parked)) Remove(host, parked);
        } else {
            if (Exists(host, copy)) Remove(host, copy);
            // Puts a parked file back only when nothing holds its identifier, so an original still
            // in place is not touched.
            if (!Exists(host, f.id) && Exists(host, parked)) Rename(host, parked, f.id);
        }
    }
    if (committed) {
        for (const Later& l : writes) store->SetIntValue(l.mItem, l.mProperty, l.mValue);
    } else {
        // A key check torn by the stop is put back as it was (an empty
        // example counts as none).
        if (store->FindItem(item, exampleProperty) != 0)
            store->SetValue(item, exampleProperty, oldExample.c_str());
        store->SetIntValue(item, encryptedProperty, oldFlag);
    }
    store->Flush();
    journal.Delete();
}
