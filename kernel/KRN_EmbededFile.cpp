// KRN_EmbededFile: a logical file over its host's chain operations.
#include "kernel/KRN_EmbededFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"

KRN_EmbededFile::KRN_EmbededFile(KRN_DataFile* host, KRN_EmbededFileID id)
    : mFileID(id), mHost(host) {
    // A chain read of a few units that no block holds costs one read of the
    // data file either way; its blocks would only push others out.
    mDirectReadMin = 4 * kCacheUnit;
    if (host) host->mEmbededFiles.Add(this);
}

KRN_EmbededFile::~KRN_EmbededFile() {
    try {
        if (mHost && mBlockCount) KRN_File::Flush();
    } catch (...) {
        // a destructor reports nothing
    }
    if (mHost) {
        const uint32_t i = mHost->mEmbededFiles.Find(this);
        if (i) mHost->mEmbededFiles.RemoveAt(i, true);
    }
}

KRN_FileStream::~KRN_FileStream() = default;

KRN_DataFile* KRN_EmbededFile::Host() const {
    if (!mHost) KRN_Throw(kErrAssertionNull);
    return mHost;
}

bool KRN_EmbededFile::SwapBytes() const {
    return mHost && mHost->SwapBytes();
}

bool KRN_EmbededFile::IsReadOnly() const {
    return mHost && mHost->IsReadOnly();
}

void KRN_EmbededFile::Open() {
    if (IsOpen()) {
        ++mOpenCount;
        return;
    }
    Host();  // 308 when the host has gone
    if (mRecord.IsEmpty()) LookUpRecord();
    mFilePosition = 0;
    mFileLength = mRecord.mLength;
    // Bytes written through the cache and not yet on the chain belong to the
    // file all the same (the cache reopens a closed file to write them).
    if (mBlocksTail) {
        const KRN_Block* tail = *mBlocksTail;
        const uint64_t cachedEnd = tail->GetPosition() + tail->GetValid();
        if (cachedEnd > mFileLength) mFileLength = cachedEnd;
    }
    if (mRecord.mFirstSegment != 0) ++mOpenCount;
}

void KRN_EmbededFile::LookUpRecord() {
    KRN_DataFile* h = Host();
    KRN_FilesTableRecord r;
    int32_t index = 0;
    if (!h->mFilesTable.FindRecord(r, mFileID, &index)) return;
    h->CheckRecord(r);
    mRecord = r;
    mRecordIndex = index;
    ForgetChainPosition();
}

void KRN_EmbededFile::Close() {
    if (!IsOpen()) return;
    if (mOpenCount == 1) {
        if (mWriteThrough) Flush();
        mFilePosition = 0;
    }
    --mOpenCount;
}

uint32_t KRN_EmbededFile::ReadAt(void* buffer, uint64_t position, uint32_t count) {
    KRN_DataFile* h = Host();
    RefuseAwaitedKey();
    uint64_t limit = mRecord.mLength;
    if (mDecryptor) {
        // Whole units lie on disk; the cipher block across the end needs its
        // real bytes.
        const uint64_t units = (limit + kCacheUnit - 1) / kCacheUnit * kCacheUnit;
        const uint64_t room = uint64_t(mRecord.mSegmentCount) * h->GetSegmentSize();
        limit = std::min(units, room);
    }
    if (position >= limit) return 0;
    const auto n = uint32_t(std::min<uint64_t>(count, limit - position));
    return h->ReadChain(this, buffer, position, n);
}

void KRN_EmbededFile::RefuseAwaitedKey() const {
    if (KRN_AwaitsKey(mDecryptor) || KRN_AwaitsKey(mEncryptor)) throw xKRN_WrongEncryptionKey();
}

uint32_t KRN_EmbededFile::Write(const void* buffer, uint32_t count) {
    RefuseAwaitedKey();
    if (count != 0 && !IsOpen()) Host()->RequireRecord(this);
    return KRN_File::Write(buffer, count);
}

uint32_t KRN_EmbededFile::WriteAt(const void* buffer, uint64_t position, uint32_t count) {
    KRN_DataFile* h = Host();
    RefuseAwaitedKey();
    // The chain write allocates and zeroes whatever lies between the old end
    // and the position.
    const uint32_t n = h->WriteChain(this, buffer, position, count);
    if (!mEncryptor && position + count > mFileLength) mFileLength = position + count;
    h->mFilesTable.Flush();
    return n;
}

void KRN_EmbededFile::SetLength(uint64_t length) {
    const uint64_t old = mFileLength;
    if (mEncryptor && length >= old) {
        // New bytes pass through the cache to be enciphered like any data.
        static const uint8_t zeros[kCacheUnit] = {};
        mFilePosition = old;
        while (mFilePosition < length)
            Write(zeros, uint32_t(std::min<uint64_t>(kCacheUnit, length - mFilePosition)));
    } else {
        // A cut reaches the disk at once: what the cache holds below the new
        // end goes first, so that no place on disk still names what is cut.
        if (length < mRecord.mLength && mBlockCount) Flush();
        Host()->SetFileLength(this, length, true);
    }
    mFileLength = length;
    if (length < old) TrimCachedBlocks();
}

uint64_t KRN_EmbededFile::GetLength() {
    if (IsOpen()) return mFileLength;
    KRN_FilesTableRecord r;
    int32_t index = 0;
    Host()->mFilesTable.FindRecord(r, mFileID, &index);
    return r.mLength;
}

void KRN_EmbededFile::TrimCachedBlocks() {
    if (mCache) mCache->TrimFileBlocks(this, mFileLength);
}

void KRN_EmbededFile::Create() {
    if (Exists()) return;
    KRN_DataFile* h = Host();
    if (mCache && mBlockCount) mCache->DropFileBlocks(this);
    KRN_File::ResetState();
    ForgetChainPosition();
    h->AddFileRecord(this);
}

bool KRN_EmbededFile::Exists() {
    if (mRecordIndex >= 0) return true;
    KRN_FilesTableRecord r;
    int32_t index = 0;
    return Host()->mFilesTable.FindRecord(r, mFileID, &index);
}

void KRN_EmbededFile::Delete() {
    if (!mHost || !Exists() || IsReadOnly()) return;
    KRN_DataFile* h = mHost;
    Open();
    if (mCache && mBlockCount) mCache->DropFileBlocks(this);
    if (mRecordIndex > 0) {
        KRN_FilesTableRecord r = mRecord;
        h->RemoveFileRecord(r, mRecordIndex);
    }
    ForgetChainPosition();
    Close();
    mRecordIndex = -1;
    // Forgotten, so that the next Open looks the identifier up again.
    mRecord.Clear();
    ResetState();
}

void KRN_EmbededFile::SetEncryption(const KRN_SmartPtr<KRN_Encryption>& cipher, bool forReading) {
    if (mBlockCount) {
        Flush();
        if (mCache) mCache->DropFileBlocks(this);
    }
    if (forReading)
        mDecryptor = cipher;
    else
        mEncryptor = cipher;
}

void KRN_EmbededFile::ChangeEncryption(const KRN_SmartPtr<KRN_Encryption>& oldCipher,
                                       const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                       const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    if (!mDecryptor) {
        if (oldCipher) return;
    } else if (!mDecryptor->IsEqual(oldCipher.Get())) {
        return;
    }
    if (!IsEmpty()) {
        Open();
        KRN_FileCloser closer(this);
        Flush();
        if (mCache && mBlockCount) mCache->DropFileBlocks(this);
        KRN_DataFile* h = Host();
        h->RequireOpen(this);
        // Whole units, the last one included, and the length stays: the last
        // cipher block of an odd length must be deciphered from its real bytes.
        const uint64_t length = mRecord.mLength;
        uint8_t unit[kCacheUnit];
        for (uint64_t u = 0; u < length; u += kCacheUnit) {
            h->TransferChain(this, unit, u, kCacheUnit, false);
            KRN_ProcessBuffer(mDecryptor, unit, kCacheUnit);
            // Past the end the unit must decipher to zero under the new key.
            if (length - u < kCacheUnit)
                std::memset(unit + (length - u), 0, kCacheUnit - (length - u));
            KRN_ProcessBuffer(newEncryptor, unit, kCacheUnit);
            h->TransferChain(this, unit, u, kCacheUnit, true);
        }
        closer.Close();
    }
    mEncryptor = newEncryptor;
    mDecryptor = newDecryptor;
}

void KRN_EmbededFile::TakeChainOf(KRN_EmbededFile& copy, KRN_EmbededFileID parkAs) {
    KRN_DataFile* h = Host();
    const KRN_EmbededFileID mine = mFileID;
    if (mCache && mBlockCount) mCache->DropFileBlocks(this);
    if (Exists() && !ChangeID(parkAs)) KRN_RaiseCorruption(kErrDataFile, "file not parked");
    if (!copy.ChangeID(mine)) KRN_RaiseCorruption(kErrDataFile, "copy not renamed");
    {
        KRN_EmbededFile parked(h, parkAs);
        parked.Delete();
    }
    copy.mRecord.Clear();
    copy.mRecordIndex = -1;
    copy.mFileID = KRN_EmbededFileID();
    copy.ResetState();
    // This object names its identifier again, now the copy's record.
    mFileID = mine;
    mRecord.Clear();
    mRecordIndex = -1;
    ForgetChainPosition();
    LookUpRecord();
    mFilePosition = 0;
    mFileLength = mRecord.mLength;
}

bool KRN_EmbededFile::ChangeID(KRN_EmbededFileID id) {
    if (id.IsEmpty() || id == kFilesTableID) return false;
    bool opened = false;
    try {
        if (!Exists()) return false;
        KRN_DataFile* h = Host();
        KRN_FilesTableRecord other;
        int32_t index = 0;
        if (h->mFilesTable.FindRecord(other, id, &index)) return false;
        Open();
        opened = IsOpen();
        if (opened) {
            mFileID = id;
            mRecord.mID = id;
            h->mFilesTable.WriteRecord(mRecordIndex, &mRecord);
            h->mFilesTable.Flush();
        }
        opened = false;
        Close();
        return true;
    } catch (...) {
        try {
            if (opened) Close();
        } catch (...) {
        }
        return false;
    }
}

uint32_t KRN_EmbededFile::WriteString(const char* text) {
    const auto n = uint32_t(std::strlen(text));
    uint8_t buf[4];
    KRN_StoreU32(buf, n, SwapBytes());
    Write(buf, sizeof buf);
    Write(text, n);
    return n + 4;
}

uint32_t KRN_EmbededFile::ReadString(KRN_String& out) {
    const uint64_t start = mFilePosition;
    uint8_t buf[4];
    Read(buf, sizeof buf);
    const uint32_t n = KRN_LoadU32(buf, SwapBytes());
    const uint64_t length = GetLength();
    if (mFilePosition > length || n > length - mFilePosition) {
        mFilePosition = start;
        KRN_Throw(kErrAssertionFail);
    }
    std::unique_ptr<char[]> bytes(new char[n ? n : 1]);
    try {
        Read(bytes.get(), n);
    } catch (...) {
        mFilePosition = start;
        throw;
    }
    out.Assign(bytes.get(), n);
    return n + 4;
}

void KRN_EmbededFile::MoveToWritableIndexFile() {
    KRN_DataFile* h = Host();
    if (!h->IsReadOnly()) return;
    KRN_DataBase* db = h->GetDataBase();
    KRN_DataFile* target = db ? db->GetIndexFile(true) : nullptr;
    if (!target || target == h) KRN_Throw(kErrAssertionNull);
    if (mCache && mBlockCount) mCache->DropFileBlocks(this);
    const uint32_t i = h->mEmbededFiles.Find(this);
    if (i) h->mEmbededFiles.RemoveAt(i, true);
    mHost = target;
    target->mEmbededFiles.Add(this);
    // Its record, if it had one, belongs to the other file.
    mRecord.Clear();
    mRecordIndex = -1;
    ForgetChainPosition();
    KRN_File::ResetState();
}
