// RDL_JoinSet_Disk: join rows in a logical file through the main cache.
#include "cursors/RDL_JoinSet_Disk.h"

#include <cstring>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ChainSwitch.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

// The logical file of a set. It knows the bytes AppendPair stores straight
// into a cache block, as the cache knows those written through it.
class RDL_JoinSet_Disk::File : public KRN_EmbededFile {
public:
    using KRN_EmbededFile::KRN_EmbededFile;
    void NoteWritten(uint64_t end) {
        if (end > mFileLength) mFileLength = end;
    }
};

namespace {

// Process-wide and unlocked: sets belong to one cursor on one thread. Ids
// only need to be unique among live sets, whose files go with them.
uint32_t sChainCounter = 0;

// A set file that a killed process left is removed when the index file is
// next opened for writing; registered before any database opens.
[[maybe_unused]] const bool sJoinSetKindRegistered = (KRN_RegisterLeftoverKind(kKindJoinSet), true);

// The most rows a set numbers with its u32 row numbers.
constexpr uint64_t kMaxRows = UINT32_MAX;

}  // namespace

RDL_JoinSet_Disk::RDL_JoinSet_Disk(uint32_t columns, KRN_DataBase* owner)
    : mOwner(owner), mColumns(columns == 0 ? 1 : columns) {}

RDL_JoinSet_Disk::~RDL_JoinSet_Disk() {
    try {
        ReleaseBuffer();
    } catch (...) {
        // the block goes with the file below
    }
    if (!mFile) return;
    try {
        while (mFile->IsOpen()) mFile->Close();
        mFile->Delete();
    } catch (...) {
        // a record left behind is a leftover the next writable open removes
    }
}

void RDL_JoinSet_Disk::MakeFile(uint32_t chain, uint16_t index) {
    ReleaseBuffer();
    mFile.reset();
    KRN_DataFile* host = mOwner != nullptr ? mOwner->GetIndexFile(true) : nullptr;
    if (host == nullptr) throw xKRN_Exception(kErrAssertionNull, "RDL_JoinSet_Disk::Open");
    auto file = std::make_unique<File>(host, KRN_EmbededFileID(chain, kKindJoinSet, index));
    // Whatever fails from here leaves no record behind.
    struct Remover {
        File* file;
        ~Remover() {
            if (file == nullptr) return;
            try {
                while (file->IsOpen()) file->Close();
                file->Delete();
            } catch (...) {
                // the next writable open removes it
            }
        }
    } remover{file.get()};
    // Create keeps a file of the same identity that a crash left: its old
    // rows are cut off.
    file->Create();
    file->Open();
    if (file->GetLength() != 0) file->SetLength(0);
    file->SetPosition(0);
    remover.file = nullptr;
    mFile = std::move(file);
}

void RDL_JoinSet_Disk::Open() {
    ++sChainCounter;
    if (sChainCounter == 0) ++sChainCounter;  // past a wrap, 0 stays unused
    MakeFile(sChainCounter, 1);
}

void RDL_JoinSet_Disk::OpenLike(RDL_I_JoinSet* other) {
    auto* disk = dynamic_cast<RDL_JoinSet_Disk*>(other);
    if (disk == nullptr || !disk->mFile)
        throw xKRN_Exception(kErrAssertionFail, "RDL_JoinSet_Disk::OpenLike");
    const KRN_EmbededFileID id = disk->mFile->GetID();
    MakeFile(id.GetOwner(), uint16_t(id.GetSubNumber() + 1));
}

RDL_JoinSet_Disk::File& RDL_JoinSet_Disk::RequireFile(const char* operation) const {
    if (!mFile) throw xKRN_Exception(kErrAssertionFail, operation);
    return *mFile;
}

uint64_t RDL_JoinSet_Disk::GetFileID() const {
    return mFile ? mFile->GetID().GetValue() : 0;
}

KRN_EmbededFile* RDL_JoinSet_Disk::GetFile() const {
    return mFile.get();
}

void RDL_JoinSet_Disk::ReleaseBuffer() {
    if (mMapped == nullptr) return;
    KRN_Block** h = mMapped;
    mMapped = nullptr;
    if (*h != nullptr && (*h)->GetLocker() == this) (*h)->Unlock();
}

void RDL_JoinSet_Disk::MapBuffer() {
    File& f = RequireFile("RDL_JoinSet_Disk::MapBuffer");
    ReleaseBuffer();
    KRN_Cache* cache = f.GetCache();
    if (cache == nullptr) KRN_Throw(kErrCacheNotExists);
    KRN_Block** h = cache->GetBlock(&f, f.GetPosition(), uint32_t(RowBytes()), true);
    (*h)->Lock(this);
    // A block some other locker holds is not ours to write straight into;
    // AppendPair then writes through the cache.
    if ((*h)->GetLocker() == this) mMapped = h;
}

void RDL_JoinSet_Disk::OnBlockEvent(uint32_t code, KRN_Block* block) {
    if (code != kBlockReleased || mMapped == nullptr || *mMapped != block) return;
    mMapped = nullptr;
    block->Unlock();
}

uint32_t RDL_JoinSet_Disk::GetRowCount() {
    File& f = RequireFile("RDL_JoinSet_Disk::GetRowCount");
    const uint64_t rows = f.GetLength() / RowBytes();
    return rows > kMaxRows ? uint32_t(kMaxRows) : uint32_t(rows);
}

void RDL_JoinSet_Disk::SeekRow(uint32_t row) {
    File& f = RequireFile("RDL_JoinSet_Disk::SeekRow");
    if (row == 0) throw xKRN_Exception(kErrAssertionFail, "RDL_JoinSet_Disk::SeekRow");
    f.SetPosition(uint64_t(row - 1) * RowBytes());
}

void RDL_JoinSet_Disk::AppendPair(uint32_t a, uint32_t b) {
    File& f = RequireFile("RDL_JoinSet_Disk::AppendPair");
    if (mColumns != 2) throw xKRN_Exception(kErrAssertionFail, "RDL_JoinSet_Disk::AppendPair");
    const uint32_t pair[2] = {a, b};
    const uint64_t position = f.GetPosition();
    if (position / RowBytes() >= kMaxRows) KRN_Throw(kErrInternal);
    // A block with fewer than 8 bytes left (or none, after a release) is
    // replaced by the one holding the position.
    auto holds = [&]() {
        const KRN_Block* b = mMapped != nullptr ? *mMapped : nullptr;
        return b != nullptr && position >= b->GetPosition() &&
               position - b->GetPosition() + sizeof pair <= b->GetCapacity();
    };
    if (!holds()) MapBuffer();
    if (holds()) {
        KRN_Block* block = *mMapped;
        std::memcpy(block->GetData() + (position - block->GetPosition()), pair, sizeof pair);
        f.GetCache()->MarkDirty(mMapped, position, sizeof pair);
        f.SetPosition(position + sizeof pair);
        f.NoteWritten(position + sizeof pair);
    } else {
        f.Write(pair, sizeof pair);
    }
}

void RDL_JoinSet_Disk::ReadRow(uint32_t* row) {
    RequireFile("RDL_JoinSet_Disk::ReadRow").Read(row, uint32_t(RowBytes()));
}

void RDL_JoinSet_Disk::WriteRow(const uint32_t* row) {
    File& f = RequireFile("RDL_JoinSet_Disk::WriteRow");
    if (f.GetPosition() / RowBytes() >= kMaxRows) KRN_Throw(kErrInternal);
    f.Write(row, uint32_t(RowBytes()));
}

void RDL_JoinSet_Disk::AppendRow(const uint32_t* row) {
    File& f = RequireFile("RDL_JoinSet_Disk::AppendRow");
    f.SetPosition(f.GetLength());
    WriteRow(row);
}

void RDL_JoinSet_Disk::PrepareRead() {
    File& f = RequireFile("RDL_JoinSet_Disk::PrepareRead");
    f.SetReadWindow(0, f.GetLength());
}

void RDL_JoinSet_Disk::Clear() {
    File& f = RequireFile("RDL_JoinSet_Disk::Clear");
    ReleaseBuffer();
    f.SetLength(0);
    f.SetPosition(0);
}

uint16_t RDL_JoinSet_Disk::Sort(const RDL_SortOrder* order, KRN_BitSet** groupStarts,
                                uint16_t level, KRN_BitSet** finalRunStarts) {
    (void)order;
    (void)groupStarts;
    (void)level;
    (void)finalRunStarts;
    return 0;
}
