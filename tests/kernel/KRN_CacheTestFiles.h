// Test doubles for the cache tests: a file kept in memory (optionally
// ciphered, with failure injection, a write hook and a log of its physical
// calls) and a locker that records the events it receives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"

namespace cachetest {

inline KRN_SmartPtr<KRN_Encryption> MakeCipher(bool decipher) {
    static const char kKey[] = "cache test key";
    KRN_SmartPtr<KRN_EncryptionKey> key(new KRN_EncryptionKey(kKey, sizeof kKey - 1));
    return KRN_MakeEncryption(kCipherBlowfish, key, decipher);
}

struct PhysicalWrite {
    uint64_t position;
    uint32_t count;
    bool operator==(const PhysicalWrite&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const PhysicalWrite& w) {
    return out << "(" << w.position << ", " << w.count << ")";
}

// A file whose storage is a byte vector. It stays open from construction;
// Open and Close only count (opens are logged).
class MemFile : public KRN_File {
public:
    explicit MemFile(KRN_Cache* cache, bool ciphered = false) {
        SetCache(cache);
        mOpenCount = 1;
        if (ciphered) {
            mEncryptor = MakeCipher(false);
            mDecryptor = MakeCipher(true);
        }
    }
    ~MemFile() override {
        try {
            KRN_File::Flush();
        } catch (...) {
        }
    }

    void Open() override {
        ++opens;
        ++mOpenCount;
        if (onOpen) onOpen();
    }
    void Close() override {
        if (mOpenCount) --mOpenCount;
    }
    uint32_t ReadAt(void* buffer, uint64_t position, uint32_t count) override {
        ++reads;
        readLog.push_back({position, count});
        if (failReads) {
            --failReads;
            KRN_Throw(1117);
        }
        if (position >= storage.size()) return 0;
        const uint64_t n = std::min<uint64_t>(count, storage.size() - position);
        std::memcpy(buffer, storage.data() + position, n);
        return static_cast<uint32_t>(n);
    }
    uint32_t WriteAt(const void* buffer, uint64_t position, uint32_t count) override {
        if (onWrite) onWrite();
        if (failWrites) {
            --failWrites;
            KRN_Throw(112);
        }
        writes.push_back({position, count});
        if (position + count > storage.size()) storage.resize(position + count, 0);
        std::memcpy(storage.data() + position, buffer, count);
        return count;
    }
    void SetLength(uint64_t length) override {
        if (mEncryptor && length >= mFileLength) {
            // New bytes of a ciphered file go through the cache, enciphered.
            static const uint8_t zeros[kCacheUnit] = {};
            mFilePosition = mFileLength;
            while (mFilePosition < length) {
                const uint64_t n = std::min<uint64_t>(kCacheUnit, length - mFilePosition);
                Write(zeros, static_cast<uint32_t>(n));
            }
            return;
        }
        // A ciphered storage keeps whole units.
        storage.resize(mEncryptor ? (length + kCacheUnit - 1) / kCacheUnit * kCacheUnit : length,
                       0);
        const uint64_t old = mFileLength;
        mFileLength = length;
        if (length < old) mCache->TrimFileBlocks(this, length);
    }
    uint64_t GetLength() override { return mFileLength; }
    uint64_t GetStoredLength() override { return storedLength; }

    // Gives the file stored bytes (plain) and that length.
    void SetContents(const std::vector<uint8_t>& bytes) {
        storage = bytes;
        mFileLength = bytes.size();
    }
    // The stored bytes deciphered unit by unit, cut to the file's length.
    std::vector<uint8_t> Plain() const {
        std::vector<uint8_t> out = storage;
        if (mDecryptor) {
            out.resize((out.size() + kCacheUnit - 1) / kCacheUnit * kCacheUnit, 0);
            for (size_t off = 0; off < out.size(); off += kCacheUnit)
                KRN_ProcessBuffer(mDecryptor, out.data() + off, kCacheUnit);
        }
        out.resize(mFileLength, 0);
        return out;
    }
    void SetLengthField(uint64_t length) { mFileLength = length; }

    std::vector<uint8_t> storage;
    std::vector<PhysicalWrite> writes;
    // Every physical read asked for, as (position, count).
    std::vector<PhysicalWrite> readLog;
    int reads = 0;
    // What GetStoredLength answers (the base class's answer by default).
    uint64_t storedLength = UINT64_MAX;
    int opens = 0;
    int failReads = 0;
    int failWrites = 0;
    std::function<void()> onWrite;
    // Runs on every open, as a file that reads its header or its host's
    // tables through the cache when it opens.
    std::function<void()> onOpen;
};

struct Event {
    uint32_t code;
    KRN_Block* block;
};

// Records events; forgets a block it holds when told it goes, and re-points
// to the new address when told it moved.
class RecordingLocker : public KRN_BlockLocker {
public:
    void OnBlockEvent(uint32_t code, KRN_Block* block) override {
        events.push_back({code, block});
        if (onEvent) onEvent(code, block);
    }
    std::vector<uint32_t> Codes() const {
        std::vector<uint32_t> c;
        for (const Event& e : events) c.push_back(e.code);
        return c;
    }
    std::vector<Event> events;
    std::function<void(uint32_t, KRN_Block*)> onEvent;
};

}  // namespace cachetest
