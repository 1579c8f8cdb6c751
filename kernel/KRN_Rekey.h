// KRN_Rekey: a change of key over many logical files that either happens
// whole or not at all, whatever stops it. Each file is written again under
// the new ciphers into a new file of its own (the old one untouched), and
// the change takes effect at one commit point: the write of the key check
// (Encrypted, and before it EncryptedExample) on one structure item. Then
// each new file takes its old one's identifier, the old one goes, and the
// properties that follow the change are written.
//
//   KRN_Rekey frame(db);                  // the current frame of this thread
//   frame.Add(file, newEnc, newDec);      // by the cipher slots of the fields
//   frame.Redo(item, property, value);    // written after the commit point
//   frame.Commit(item, encProp, exampleProp, newEnc);
//
// The steps of Commit, each on disk before the next: (0) every item the
// change writes made when missing (so that the later steps change values
// only, an empty example counting as none); (1) the journal (a
// logical file of the description file, layout below) lists the files and
// the later writes; (2) each file's copy under the new ciphers; (3) the key
// check, the commit point; (4) for each file, its record renamed to the
// parked kind, the copy's renamed to the file's identifier, the parked one
// removed; (5) the later writes; (6) the journal removed. A writable open
// (Resolve, before the structure is read) finishes a change whose key check
// on the item equals the journal's, and otherwise removes the copies: the
// data then reads under exactly one key. A read-only open changes nothing.
//
// Journal, in the description file's byte order:
//
// | offset | size | field                                                |
// |--------|------|------------------------------------------------------|
// | 0      | 4    | magic 0x5A524B59                                     |
// | 4      | 4    | item whose key check commits (u32)                   |
// | 8      | 4    | its Encrypted property id (i32)                      |
// | 12     | 4    | its EncryptedExample property id (i32)               |
// | 16     | 1    | Encrypted after the change (0 or 1)                  |
// | 17     | 2    | n = length of the example after the change (u16)     |
// | 19     | n    | the example text (none when Encrypted is 0)          |
// | then   | 1    | Encrypted before the change (0 or 1)                 |
// | then   | 2    | m = length of the example before the change (u16)    |
// | then   | m    | that example text (written back by an undo)          |
// | then   | 4    | f = file count (u32)                                 |
// | then   | 9·f  | each: host (u8: 0 description, 1 data, 2 index, 3    |
// |        |      | BLOB file), the file's identifier (u64)              |
// | then   | 4    | r = later writes (u32)                               |
// | then   | 12·r | each: item (u32), property id (i32), value (i32)     |
// | then   | 4    | end magic 0x444E4521                                 |
//
// Relies on KRN_EmbededFile (ChangeID, TakeChainOf) and on the structure
// store. Must never: (1) change a file the change names before the commit
// point; (2) leave a copy recorded after a frame that did not commit; (3)
// apply the journal of a change whose key check was not written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Encryption.h"

class KRN_DataBase;

// The kinds of the copies, of the parked old files and of the journal; a
// file's copy and parked file carry its owner and sub-number, their kind
// this offset above its own.
inline constexpr int16_t kKindRekeyCopyOffset = 1000;
inline constexpr int16_t kKindRekeyParkedOffset = 2000;
inline constexpr int16_t kKindRekeyJournal = 3000;

class KRN_Rekey {
public:
    // REQUIRES: db open and writable. The frame is the thread's current
    // one until it goes.
    explicit KRN_Rekey(KRN_DataBase* db);
    // Without a commit the copies and the journal are removed.
    ~KRN_Rekey();
    KRN_Rekey(const KRN_Rekey&) = delete;
    KRN_Rekey& operator=(const KRN_Rekey&) = delete;

    // The frame the cipher slots add their files to; null outside one.
    static KRN_Rekey* Current();

    // The file (under its current deciphering cipher) is to be written
    // again under the new pair; it holds the pair from the switch on.
    void Add(KRN_EmbededFile* file, const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
             const KRN_SmartPtr<KRN_Encryption>& newDecryptor);
    // An integer property written after the commit point.
    void Redo(uint32_t item, int32_t property, int32_t value);
    // The steps of the opening paragraph; the key check is the example of
    // newEncryptor (when there is one) and Encrypted 1, else Encrypted 0.
    void Commit(uint32_t item, int32_t encryptedProperty, int32_t exampleProperty,
                const KRN_SmartPtr<KRN_Encryption>& newEncryptor);

    // At a writable open, before the structure is read: a change stopped
    // after its commit point is finished, one stopped before it undone.
    static void Resolve(KRN_DataBase* db);

private:
    struct Entry {
        KRN_EmbededFile* mFile;
        uint8_t mHost;
        KRN_SmartPtr<KRN_Encryption> mEncryptor, mDecryptor;
        std::unique_ptr<KRN_FileStream> mCopy;
    };
    struct Later {
        uint32_t mItem;
        int32_t mProperty;
        int32_t mValue;
    };

    void WriteJournal(uint32_t item, int32_t encryptedProperty, int32_t exampleProperty,
                      const KRN_SmartPtr<KRN_Encryption>& newEncryptor);
    void WriteCopy(Entry& e);
    void Discard();

    KRN_DataBase* mDataBase;
    KRN_Rekey* mOuter;
    std::vector<Entry> mEntries;
    std::vector<Later> mLater;
    std::unique_ptr<KRN_FileStream> mJournal;
    // Whether the key check's write has begun: from then on a failure
    // leaves the copies for the next open, which reads the item to decide.
    bool mCommitting = false;
};
