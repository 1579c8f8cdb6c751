// KRN_BitSetFile and KRN_DataBaseFile: the window, the bit searches and the
// record counts.
#include "kernel/KRN_BitSetFile.h"

#include <algorithm>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_ULongFile.h"

namespace {

// A window index that no stored byte has.
constexpr uint32_t kNoWindow = 0xFFFFFFFF;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint8_t kLastBit = 7;

// Inverse of the split in SetBit: byte index 2, bit 3 gives 2 * 8 + 3 + 1 = 20, and SetBit(20)
// goes back to 19 / 8 = 2 and 19 % 8 = 3.
uint32_t BitNumber(uint32_t index, uint8_t bit) {
    return index * kBitsPerByte + bit + 1;
}

}  // namespace

KRN_BitSetFile::KRN_BitSetFile(KRN_DataFile* host, KRN_EmbededFileID id, uint16_t headerSize)
    : KRN_EmbededFile(host, id), mHeaderSize(headerSize), mWindowIndex(kNoWindow) {}

KRN_BitSetFile::~KRN_BitSetFile() = default;

void KRN_BitSetFile::Open() {
    const bool first = !IsOpen();
    KRN_EmbededFile::Open();
    // A nested open keeps the byte already read; only the open that finds the file closed forces a
    // new read.
    if (first) DropWindowByte();
}

void KRN_BitSetFile::SetLength(uint64_t length) {
    KRN_EmbededFile::SetLength(length);
    DropWindowByte();
}

void KRN_BitSetFile::ResetState() {
    mWindowByte = 0;
    // Index 0, unlike the constructor's kNoWindow, lets EnsureWindow succeed once bytes are
    // stored. NextSet steps before it tests, so after a reset it looks at bit 2 first; FirstSet is
    // the search that tests bit 1.
    mWindowIndex = 0;
    mWindowBit = 0;
    DropWindowByte();
}

uint64_t KRN_BitSetFile::GetStoredBytes() {
    const uint64_t length = GetLength();
    // The comparison comes first because the subtraction is unsigned: a length of 5 with a header
    // of 8 would wrap to a huge count.
    return length > mHeaderSize ? length - mHeaderSize : 0;
}

void KRN_BitSetFile::LoadByte(uint32_t index) {
    // The loaded flag is separate from the index, so dropping the byte keeps the cursor's place
    // and merely forces a new read here.
    if (mWindowLoaded && index == mWindowIndex) return;
    if (index >= GetStoredBytes()) KRN_Throw(kErrReadPastEnd);
    // Reading into a local leaves the window as it was when SetPosition or Read throws.
    uint8_t byte = 0;
    SetPosition(uint64_t(mHeaderSize) + index);
    Read(&byte, 1);
    mWindowByte = byte;
    mWindowIndex = index;
    mWindowLoaded = true;
}

bool KRN_BitSetFile::EnsureWindow() {
    // Fails before the first positioning and also after the file has shrunk below the cursor;
    // NextSet and PrevSet then return 0.
    if (mWindowIndex == kNoWindow || mWindowIndex >= GetStoredBytes()) return false;
    LoadByte(mWindowIndex);
    return true;
}

void KRN_BitSetFile::SetBit(uint32_t b, bool value) {
    if (b == 0) return;
    const uint32_t index = (b - 1) / kBitsPerByte;
    const uint64_t stored = GetStoredBytes();
    // Growth appends zeros up to and including the target byte. With a header of 8, one stored
    // byte and b = 20, index is 2, so pos runs from 9 to 11 and two bytes are written.
    if (stored < uint64_t(index) + 1) {
        static const uint8_t zeros[kCacheUnit] = {};
        uint64_t pos = uint64_t(mHeaderSize) + stored;
        const uint64_t end = uint64_t(mHeaderSize) + index + 1;
        SetPosition(pos);
        while (pos < end) {
            const auto n = uint32_t(std::min<uint64_t>(kCacheUnit, end - pos));
            Write(zeros, n);
            pos += n;
        }
        DropWindowByte();
    }
    // The whole byte is loaded first so that its other seven bits survive the write. This also
    // moves the search cursor to b, so a following NextSet or PrevSet continues from there.
    LoadByte(index);
    mWindowBit = uint8_t((b - 1) % kBitsPerByte);
    const auto mask = uint8_t(1u << mWindowBit);
    mWindowByte = value ? uint8_t(mWindowByte | mask) : uint8_t(mWindowByte & ~mask);
    SetPosition(uint64_t(mHeaderSize) + index);
    Write(&mWindowByte, 1);
}

uint32_t KRN_BitSetFile::FirstSet() {
    if (GetStoredBytes() == 0) return 0;
    LoadByte(0);
    mWindowBit = 0;
    // Bit 1 needs its own test because NextSet starts with the bit after the cursor.
    if (mWindowByte & 1) return 1;
    return NextSet();
}

uint32_t KRN_BitSetFile::LastSet() {
    const uint64_t stored = GetStoredBytes();
    if (stored == 0) return 0;
    LoadByte(uint32_t(stored - 1));
    mWindowBit = kLastBit;
    if ((mWindowByte >> kLastBit) & 1) return BitNumber(mWindowIndex, mWindowBit);
    return PrevSet();
}

// Searches strictly after the cursor. With byte 0 equal to 0x09 and the cursor on bit 0, it steps
// over bits 1 and 2 and returns 4 for bit 3. When nothing is found the cursor rests on the last
// stored bit, so a repeated call returns 0 again.
uint32_t KRN_BitSetFile::NextSet() {
    if (!EnsureWindow()) return 0;
    const uint64_t stored = GetStoredBytes();
    for (;;) {
        if (mWindowBit < kLastBit) {
            ++mWindowBit;
        } else {
            if (uint64_t(mWindowIndex) + 1 >= stored) return 0;
            LoadByte(mWindowIndex + 1);
            mWindowBit = 0;
        }
        if ((mWindowByte >> mWindowBit) & 1) return BitNumber(mWindowIndex, mWindowBit);
    }
}

uint32_t KRN_BitSetFile::PrevSet() {
    if (!EnsureWindow()) return 0;
    for (;;) {
        if (mWindowBit > 0) {
            --mWindowBit;
        } else {
            if (mWindowIndex == 0) return 0;
            LoadByte(mWindowIndex - 1);
            mWindowBit = kLastBit;
        }
        if ((mWindowByte >> mWindowBit) & 1) return BitNumber(mWindowIndex, mWindowBit);
    }
}

// Unlike NextSet, tests the current bit before stepping. A first byte of 0x07 gives 4; a file
// whose stored bits are all set gives 0, not the number after the last bit.
uint32_t KRN_BitSetFile::FirstClear() {
    const uint64_t stored = GetStoredBytes();
    if (stored == 0) return 0;
    LoadByte(0);
    mWindowBit = 0;
    for (;;) {
        if (((mWindowByte >> mWindowBit) & 1) == 0) return BitNumber(mWindowIndex, mWindowBit);
        if (mWindowBit < kLastBit) {
            ++mWindowBit;
        } else {
            if (uint64_t(mWindowIndex) + 1 >= stored) return 0;
            LoadByte(mWindowIndex + 1);
            mWindowBit = 0;
        }
    }
}

void KRN_BitSetFile::SetBitCount(uint32_t n) {
    // Rounds up to whole bytes without overflowing for large n: with a header of 8, n = 9 gives 8
    // + 8 / 8 + 1 = 10. Shrinking to 9 bits therefore keeps bits 10 to 16 as they were.
    const uint64_t target = uint64_t(mHeaderSize) + (n == 0 ? 0 : (n - 1) / kBitsPerByte + 1);
    const uint64_t length = GetLength();
    if (target == length) return;
    SetLength(target);
    if (target > length) ZeroFill(length, target - length);
}

KRN_BitSet* KRN_BitSetFile::ToBitSet() {
    const uint64_t stored = GetStoredBytes();
    const uint64_t bits64 = stored * kBitsPerByte;
    // The in-memory set counts bits in 32 bits, so a larger file is cut off at that limit.
    const auto bits = uint32_t(std::min<uint64_t>(bits64, 0xFFFFFFFFu));
    auto* set = new KRN_BitSet(bits);
    if (bits == 0) return set;
    SetReadWindow(0, GetLength());
    try {
        SetPosition(mHeaderSize);
        Read(set->GetBytes(), uint32_t(std::min<uint64_t>(set->GetByteCount(), stored)));
    } catch (...) {
        // The read window is reset on this path as on the normal one, and the set is deleted
        // because no caller owns it yet.
        SetReadWindow(0, 0);
        delete set;
        throw;
    }
    SetReadWindow(0, 0);
    return set;
}

KRN_DataBaseFile::KRN_DataBaseFile(KRN_DataBase* dataBase, KRN_DataFile* host, KRN_EmbededFileID id)
    : KRN_BitSetFile(host, id, kHeaderSize), mDataBase(dataBase) {}

KRN_DataBaseFile::~KRN_DataBaseFile() {
    delete mLockFile;
}

void KRN_DataBaseFile::SetWrittenFirst(const void* owner, std::function<void()> flush) {
    for (auto it = mWrittenFirst.begin(); it != mWrittenFirst.end(); ++it) {
        // An owner has at most one entry; replacing its function in place keeps the order in which
        // owners flush.
        if (it->first != owner) continue;
        if (flush) {
            it->second = std::move(flush);
        } else {
            mWrittenFirst.erase(it);
        }
        return;
    }
    if (flush) mWrittenFirst.emplace_back(owner, std::move(flush));
}

void KRN_DataBaseFile::BlockWriting(uint64_t, uint64_t) {
    if (mFlushingFirst || mWrittenFirst.empty()) return;
    mFlushingFirst = true;
    // Clears the flag on a throw too. KRN_Block::Flush calls this before it marks the block clean,
    // so a failing owner flush leaves the block dirty and unwritten.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{mFlushingFirst};
    // A copy: an owner's flush may close a table, which takes its entry.
    const auto owners = mWrittenFirst;
    for (const auto& [owner, flush] : owners) flush();
}

void KRN_DataBaseFile::LoadCounts() {
    uint8_t buf[kHeaderSize];
    SetPosition(0);
    Read(buf, kHeaderSize);
    // Both counts change only after the whole header has been read, so a read that throws leaves
    // the old pair.
    mLiveCount = KRN_LoadU32(buf, SwapBytes());
    mPhysicalCount = KRN_LoadU32(buf + 4, SwapBytes());
}

void KRN_DataBaseFile::StoreCounts() {
    uint8_t buf[kHeaderSize];
    KRN_StoreU32(buf, mLiveCount, SwapBytes());
    KRN_StoreU32(buf + 4, mPhysicalCount, SwapBytes());
    SetPosition(0);
    Write(buf, kHeaderSize);
}
