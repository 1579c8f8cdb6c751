// KRN_SecondaryIndex: header, opening with check and rebuild, key insertion
// and removal, the searches, rank output and the bulk build.
//
// Relies on KRN_PageFile for the page arithmetic, on the working page's kind
// for everything inside a page and on KRN_IndexerTask for the bulk build.
// Every operation that opens the file, sets a read window or takes a lock
// undoes it through a guard, so a failure leaves none of them behind.
#include "pages/KRN_SecondaryIndex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_String.h"
#include "kernel/KRN_Task.h"
#include "pages/KRN_IndexerTask.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_LogicalPage.h"
#include "pages/KRN_RecordSource.h"
#include "pages/KRN_UniquePage.h"

namespace {

KRN_DataFile* IndexHostOf(const KRN_KeySource* field) {
    const KRN_RecordSource* table = field ? field->GetRecordSource() : nullptr;
    KRN_DataBase* db = table ? table->GetDataBase() : nullptr;
    return db ? db->GetIndexFile(false) : nullptr;
}

KRN_EmbededFileID IndexIDOf(const KRN_KeySource* field, uint16_t fieldNumber) {
    const KRN_RecordSource* table = field ? field->GetRecordSource() : nullptr;
    const uint32_t owner = table ? table->GetFileId().GetOwner() : 0;
    return KRN_EmbededFileID(owner, kKindIndexFile, fieldNumber);
}

// Holds a lock for a scope; a system wait that fails raises 307.
class LockHolder {
public:
    explicit LockHolder(KRN_Mutex& mutex) : mMutex(mutex) {
        if (!mMutex.Lock(kKRN_WaitForever)) KRN_Throw(kErrAssertionFail);
    }
    ~LockHolder() { mMutex.Unlock(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    KRN_Mutex& mMutex;
};

// Clears the file's read window when the scope ends.
class WindowClearer {
public:
    explicit WindowClearer(KRN_File* file) : mFile(file) {}
    ~WindowClearer() { mFile->SetReadWindow(0, 0); }
    WindowClearer(const WindowClearer&) = delete;
    WindowClearer& operator=(const WindowClearer&) = delete;

private:
    KRN_File* mFile;
};

// Points the field's value at a bound for a scope, then back.
class ValueRedirect {
public:
    ValueRedirect(KRN_KeySource* field, const void* value)
        : mField(field), mSaved(field->GetValuePtr()) {
        // The field only reads through the pointer while it is redirected.
        mField->SetValuePtr(static_cast<uint8_t*>(const_cast<void*>(value)));
    }
    ~ValueRedirect() { mField->SetValuePtr(mSaved); }
    ValueRedirect(const ValueRedirect&) = delete;
    ValueRedirect& operator=(const ValueRedirect&) = delete;

private:
    KRN_KeySource* mField;
    uint8_t* mSaved;
};

}  // namespace

KRN_SecondaryIndex::KRN_SecondaryIndex(uint16_t fieldNumber, KRN_KeySource* field)
    : KRN_PageFile(IndexHostOf(field), IndexIDOf(field, fieldNumber), true),
      mField(field),
      mRoots(this, field) {
    mPageSize = kIndexPageSize;
    mDataStart = kIndexDataStart;
    SetCacheLimit(kIndexCacheBudget);
}

KRN_SecondaryIndex::~KRN_SecondaryIndex() {
    // The page may hold its block in host order: back to file order and
    // unpinned while the kind's conversion can still run.
    try {
        UnpinAllPages();
    } catch (...) {
    }
    delete mPage;
    mPage = nullptr;
}

void KRN_SecondaryIndex::SetWorkingPage(KRN_LogicalPage* page) {
    if (page == mPage) return;
    delete mPage;
    mPage = page;
}

KRN_PhysicalPage* KRN_SecondaryIndex::GetPage() {
    return mPage;
}

uint32_t KRN_SecondaryIndex::GetTableLiveCount() const {
    const KRN_RecordSource* table = mField ? mField->GetRecordSource() : nullptr;
    return table ? table->GetLiveCount() : 0;
}

uint32_t KRN_SecondaryIndex::GetTablePhysicalCount() const {
    const KRN_RecordSource* table = mField ? mField->GetRecordSource() : nullptr;
    return table ? table->GetPhysicalCount() : 0;
}

// --- header ---------------------------------------------------------------------

void KRN_SecondaryIndex::ReadHeader() {
    if (GetLength() < kIndexHeaderBytes)
        KRN_RaiseCorruption(kErrSXCorrupted, "index file shorter than its header");
    uint8_t bytes[kIndexHeaderBytes];
    SetPosition(0);
    Read(bytes, kIndexHeaderBytes);
    const bool swap = SwapBytes();
    mInventoryPageCount = KRN_LoadU16(bytes + kIndexHeaderInventoryOffset, swap);
    mKeyCount = KRN_LoadU32(bytes + kIndexHeaderKeyCountOffset, swap);
    mPageSize = std::max(KRN_LoadU32(bytes + kIndexHeaderPageSizeOffset, swap), kIndexPageSize);
}

void KRN_SecondaryIndex::WriteHeader() {
    if (!mHeaderDirty) return;
    uint8_t bytes[kIndexHeaderBytes] = {};
    const bool swap = SwapBytes();
    KRN_StoreU16(bytes + kIndexHeaderInventoryOffset, mInventoryPageCount, swap);
    KRN_StoreU16(bytes + kIndexHeaderReservedOffset, 0, swap);
    KRN_StoreU32(bytes + kIndexHeaderKeyCountOffset, mKeyCount, swap);
    KRN_StoreU32(bytes + kIndexHeaderPageSizeOffset, mPageSize, swap);
    SetPosition(0);
    Write(bytes, kIndexHeaderBytes);
    mHeaderDirty = 0;
}

// --- file life ------------------------------------------------------------------

bool KRN_SecondaryIndex::IsEmpty() {
    const uint64_t length = GetLength();
    if (length == 0 || length == uint64_t(mDataStart) + mPageSize) return true;
    if (length > uint64_t(mDataStart) + mPageSize) return false;
    KRN_RaiseCorruption(kErrSXCorrupted, "index file shorter than its first page");
}

void KRN_SecondaryIndex::InstallFieldCiphers() {
    if (mField == nullptr || mEncryptor) return;
    // Installing writes and drops the cached blocks: not for "none" over none.
    const KRN_SmartPtr<KRN_Encryption> encryptor = mField->GetEncryptor();
    const KRN_SmartPtr<KRN_Encryption> decryptor = mField->GetDecryptor();
    if (!encryptor && !decryptor) return;
    SetEncryption(encryptor, false);
    SetEncryption(decryptor, true);
}

void KRN_SecondaryIndex::Create() {
    if (Exists()) return;
    InstallFieldCiphers();
    mKeyCount = 0;
    mPageSize = kIndexPageSize;
    if (IsReadOnly()) MoveToWritableIndexFile();
    CreateLayout();
    KRN_PageFile::Open();
    KRN_FileCloser closer(this);
    mRoots.Clear();
    mRoots.Save(0);
    mInventory.Release();
    Flush();
    closer.Close();
}

void KRN_SecondaryIndex::Delete() {
    KRN_PageFile::Delete();
    if (!IsOpen()) mKeyCount = 0;
    KRN_KeyColumn* column = mField ? mField->GetKeyColumn() : nullptr;
    if (column && column->mSortMap) {
        // Its ranks were taken from the index that is gone.
        KRN_SM* map = column->mSortMap;
        column->mSortMap = nullptr;
        std::unique_ptr<KRN_SM> owner(map);
        map->CloseAndDelete();
    }
}

void KRN_SecondaryIndex::Reset() {
    KRN_PageFile::Reset();
    mKeyCount = 0;
}

void KRN_SecondaryIndex::Open() {
    // The removal opens the file only to free it, and the file's own
    // creation (the cache writes its blocks) is open already: they count.
    if (mDeleting || IsOpen()) {
        KRN_PageFile::Open();
        return;
    }
    if (mInventoryPageCount == 0)
        Check();
    else
        KRN_PageFile::Open();
    if (GetOpenCount() == 1) {
        // A new round of use: the pages are read again on demand.
        mInventory.Release();
        if (mPage) mPage->Release();
    }
}

void KRN_SecondaryIndex::Close() {
    if (!IsOpen()) return;
    if (GetOpenCount() > 1) {
        // Not the last close: the header waits for it.
        KRN_EmbededFile::Close();
        return;
    }
    if (mPage) mPage->Release();
    KRN_PageFile::Close();
}

void KRN_SecondaryIndex::Check() {
    // A local count: an earlier failure of another index (or of this one)
    // never shortens a fresh round of attempts.
    for (uint32_t attempt = 1; attempt <= kIndexCheckAttempts; ++attempt) {
        InstallFieldCiphers();
        if (!Exists()) Build();
        KRN_PageFile::Open();
        // A build that made no file failed like one that made a short file.
        if (!IsOpen()) continue;
        if (IsComplete()) {
            try {
                mRoots.Load();
            } catch (...) {
                // Forget the layout too, so the next open checks again
                // instead of using the table that was refused.
                Close();
                mRoots.Clear();
                Reset();
                throw;
            }
            return;
        }
        Close();
        Delete();
    }
    throw xKRN_FailToBuild();
}

void KRN_SecondaryIndex::OnBlockEvent(uint32_t code, KRN_Block* block) {
    KRN_PageFile::OnBlockEvent(code, block);
}

bool KRN_SecondaryIndex::IsComplete() {
    const KRN_KeyColumn* column = mField ? mField->GetKeyColumn() : nullptr;
    if (column == nullptr || column->mIndex != this) return true;
    return mKeyCount == GetTableLiveCount();
}

// --- building ---------------------------------------------------------------------

void KRN_SecondaryIndex::Build() {
    // The key lock before the build lock, the order InsertKey takes them in,
    // so two threads never wait for each other.
    LockHolder keyLock(mKeyLock);
    LockHolder buildLock(mBuildLock);
    if (Exists()) return;
    if (GetTableLiveCount() == 0) {
        Create();
        return;
    }
    ++mBulkBuilds;
    BuildFromRecords();
}

void KRN_SecondaryIndex::BuildFromRecords() {
    KRN_String caption(kIndexingCaption);
    // The base object's name joins the caption once the relational layer
    // gives fields one; a field without one is named alone.
    if (mField) caption.Append(mField->GetColumnName());
    const int32_t code = KRN_RunTask(new KRN_IndexerTask(caption.CStr(), this));
    if (code != 0) throw xKRN_Exception(code);
}

void KRN_SecondaryIndex::ReleaseForRebuild(KRN_FileCloser& closer) {
    // Rebuild closes once when the file exists: that close is this open's.
    if (Exists())
        closer.Release();
    else
        closer.Close();
}

void KRN_SecondaryIndex::Rebuild() {
    if (Exists()) {
        Close();
        Delete();
    }
    Build();
}

// --- keys -------------------------------------------------------------------------

void KRN_SecondaryIndex::CurrentKey(std::vector<uint8_t>& key) const {
    key.assign(mField->GetDataSize(), 0);
    mField->GetData(key.data());
}

bool KRN_SecondaryIndex::IsCheckedPlace() {
    if (!mChecked.mValid) return false;
    mChecked.mValid = false;
    // Released: the insert would search the whole range afresh, as the
    // check did.
    if (mPage->GetLogicalPage() != 0 || mChecked.mChanges != GetProbes().GetChanges())
        return false;
    std::vector<uint8_t> key;
    CurrentKey(key);
    return key == mChecked.mKey;
}

void KRN_SecondaryIndex::InsertUnderLocator(uint32_t recID) {
    KRN_KeyLocator locator(mPage, mField, true);
    mPage->SetRecID(recID);
    if (locator.IsRangeEmpty()) {
        mChecked.mValid = false;
        mPage->InsertFirstKey();
        locator.SetRangeEmpty(false);
    } else {
        // The unique check searched this range for this key among the same
        // pages: its page is where this search would stop. One page search
        // is left out; the page, and so every byte written, is the same.
        if (IsCheckedPlace())
            mPage->SearchPages(mChecked.mPage, mChecked.mPage);
        else
            mPage->LocatePage();
        mPage->SearchPage();
        while (mPage->GetFreeSpace() < mPage->GetInsertSize()) {
            mPage->Split();
            mPage->SearchPage();
        }
        // A (key, RecID) the index holds already adds nothing: the key
        // count moves only with a page.
        const uint32_t writes = mPage->GetWriteCount();
        mPage->InsertKey();
        if (mPage->GetWriteCount() == writes) return;
    }
    ++mKeyCount;
    mHeaderDirty = 1;
}

void KRN_SecondaryIndex::AddKey(uint32_t recID) {
    InsertUnderLocator(recID);
}

void KRN_SecondaryIndex::InsertKey(uint32_t recID) {
    LockHolder keyLock(mKeyLock);
    // An open that built the index from the table took this record in
    // already. Asking whether the key count moved would also skip the
    // record when the open merely loaded a header not yet in memory.
    const uint32_t builds = mBulkBuilds;
    Open();
    KRN_FileCloser closer(this);
    if (mBulkBuilds == builds) InsertUnderLocator(recID);
    closer.Close();
}

void KRN_SecondaryIndex::RemoveKey(uint32_t recID) {
    LockHolder keyLock(mKeyLock);
    if (!Exists()) return;
    Open();
    KRN_FileCloser closer(this);
    {
        // Made as for a search: a value whose slot is empty has no key to
        // remove, and no page may be added to find that out.
        KRN_KeyLocator locator(mPage, mField, false);
        if (locator.IsRangeEmpty())
            KRN_RaiseCorruption(kErrSXCorrupted, "removal of a key the index does not hold");
        mPage->SetRecID(recID);
        mPage->LocateForRemove();
        // An absent RecID is ignored by the page: the count stays too.
        const uint32_t writes = mPage->GetWriteCount();
        mPage->RemoveKey();
        const bool removed = mPage->GetWriteCount() != writes;
        mPage->MergeAfterRemove();
        if (removed && mKeyCount) {
            --mKeyCount;
            mHeaderDirty = 1;
        }
    }
    closer.Close();
}

// --- searches ---------------------------------------------------------------------

void KRN_SecondaryIndex::OpenReadWindow() {
    if (mInventory.GetDisorder() <= kReadAheadMaxDisorder) SetReadWindow(0, GetLength());
}

void KRN_SecondaryIndex::OpenWalkWindow(const KRN_KeyPosition& low, const KRN_KeyPosition& high) {
    const uint32_t pages = GetLogicalPageCount();
    if (pages == 0 || low.mKind == KRN_KeyPosition::kAfterLast ||
        high.mKind == KRN_KeyPosition::kBeforeFirst)
        return;
    const uint32_t first = low.mKind == KRN_KeyPosition::kBeforeFirst ? 1 : low.mPage;
    const uint32_t last =
        high.mKind == KRN_KeyPosition::kAfterLast ? pages : std::min(high.mPage, pages);
    if (first == 0 || first > last) return;
    if (mInventory.GetDisorder() > kReadAheadMaxDisorder) return;
    // In order, the walk's pages lie between the bound pages' places.
    uint32_t a = 0;
    uint32_t b = 0;
    try {
        a = mPage->EntryOf(first) & kInventoryPageMask;
        b = mPage->EntryOf(last) & kInventoryPageMask;
    } catch (const xKRN_Exception&) {
        // The walk reports a damaged entry where it meets it.
        return;
    }
    if (a > b) std::swap(a, b);
    SetReadWindow(GetPageOffset(a), GetPageOffset(b) + mPageSize);
}

void KRN_SecondaryIndex::MakeBounds(const void* low, bool lowInclusive, const void* high,
                                    bool highInclusive, KRN_KeyPosition& lowBound,
                                    KRN_KeyPosition& highBound) {
    lowBound = KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    highBound = KRN_KeyPosition(KRN_KeyPosition::kAfterLast);
    if (low) {
        ValueRedirect redirect(mField, low);
        KRN_KeyLocator locator(mPage, mField, false);
        mPage->SetRecID(0);
        lowBound = mPage->LowerBound(lowInclusive);
    }
    if (high && lowBound.mKind != KRN_KeyPosition::kAfterLast) {
        ValueRedirect redirect(mField, high);
        KRN_KeyLocator locator(mPage, mField, false);
        // Past every record of the key, so a bound on a run of one key
        // never ends the range early.
        mPage->SetRecID(kUpperBoundRecID);
        highBound = mPage->UpperBound(highInclusive);
    }
}

bool KRN_SecondaryIndex::FindKey(uint32_t* count, uint32_t* lowestRecID) {
    if (count) *count = 0;
    if (lowestRecID) *lowestRecID = 0;
    Open();
    KRN_FileCloser closer(this);
    bool found = false;
    {
        KRN_KeyLocator locator(mPage, mField, false);
        mChecked.mValid = false;
        if (locator.GetFirstPage() != 0) {
            mPage->SetRecID(0);
            // A search of the whole range (no current page to start from).
            const bool fresh = mPage->GetLogicalPage() == 0;
            found = mPage->FindKey(count, lowestRecID);
            if (!found && fresh && mUnique && GetProbes().IsKept() && mPage->GetLogicalPage() != 0 &&
                dynamic_cast<KRN_UniquePage*>(mPage) != nullptr) {
                mChecked.mValid = true;
                mChecked.mPage = mPage->GetLogicalPage();
                mChecked.mChanges = GetProbes().GetChanges();
                CurrentKey(mChecked.mKey);
            }
        }
    }
    closer.Close();
    return found;
}

KRN_ArraySet* KRN_SecondaryIndex::FindRange(bool lowInclusive, const void* low, const void* high,
                                            bool highInclusive) {
    for (bool rebuilt = false;; rebuilt = true) {
        Open();
        KRN_FileCloser closer(this);
        if (IsEmpty()) {
            if (IsComplete()) {
                closer.Close();
                return new KRN_ArraySet();
            }
            // A build that still leaves the index short cannot be answered.
            if (rebuilt) throw xKRN_FailToBuild();
            ReleaseForRebuild(closer);
            Rebuild();
            continue;
        }
        std::unique_ptr<KRN_ArraySet> result;
        {
            WindowClearer window(this);
            KRN_KeyPosition lowBound(KRN_KeyPosition::kBeforeFirst);
            KRN_KeyPosition highBound(KRN_KeyPosition::kAfterLast);
            MakeBounds(low, lowInclusive, high, highInclusive, lowBound, highBound);
            OpenWalkWindow(lowBound, highBound);
            result.reset(mPage->FindRange(lowBound, highBound));
        }
        closer.Close();
        return result.release();
    }
}

KRN_BitSet* KRN_SecondaryIndex::FindRangeBits(bool lowInclusive, const void* low, const void* high,
                                              bool highInclusive, uint32_t recordCount) {
    for (bool rebuilt = false;; rebuilt = true) {
        Open();
        KRN_FileCloser closer(this);
        const uint32_t bits = recordCount ? recordCount : GetTablePhysicalCount();
        if (IsEmpty()) {
            if (IsComplete()) {
                closer.Close();
                return new KRN_BitSet(bits);
            }
            if (rebuilt) throw xKRN_FailToBuild();
            ReleaseForRebuild(closer);
            Rebuild();
            continue;
        }
        std::unique_ptr<KRN_BitSet> result;
        {
            WindowClearer window(this);
            KRN_KeyPosition lowBound(KRN_KeyPosition::kBeforeFirst);
            KRN_KeyPosition highBound(KRN_KeyPosition::kAfterLast);
            MakeBounds(low, lowInclusive, high, highInclusive, lowBound, highBound);
            OpenWalkWindow(lowBound, highBound);
            result.reset(mPage->FindRangeBits(lowBound, highBound, bits));
        }
        closer.Close();
        return result.release();
    }
}

uint64_t KRN_SecondaryIndex::EstimateRange(bool lowInclusive, const void* low, const void* high,
                                           bool highInclusive) {
    Open();
    KRN_FileCloser closer(this);
    uint64_t keys = 0;
    const uint32_t pages = GetLogicalPageCount();
    if (!IsEmpty() && pages != 0) {
        KRN_KeyPosition lowBound(KRN_KeyPosition::kBeforeFirst);
        KRN_KeyPosition highBound(KRN_KeyPosition::kAfterLast);
        MakeBounds(low, lowInclusive, high, highInclusive, lowBound, highBound);
        if (lowBound.mKind != KRN_KeyPosition::kAfterLast &&
            highBound.mKind != KRN_KeyPosition::kBeforeFirst) {
            const uint32_t p1 =
                lowBound.mKind == KRN_KeyPosition::kBeforeFirst ? 1 : lowBound.mPage;
            const uint32_t p2 = highBound.mKind == KRN_KeyPosition::kAfterLast
                                    ? pages
                                    : std::min(highBound.mPage, pages);
            if (p1 != 0 && p1 <= p2)
                keys = (uint64_t(p2 - p1 + 1) * mKeyCount + pages - 1) / pages;
        }
    }
    closer.Close();
    return keys;
}

KRN_ArraySet* KRN_SecondaryIndex::FindBySet(KRN_ArraySet* values) {
    if (values == nullptr) KRN_Throw(kErrAssertionNull);
    // A missing index is built by the open; only then is its emptiness known.
    Open();
    KRN_FileCloser closer(this);
    if (IsEmpty()) {
        closer.Close();
        return nullptr;
    }
    std::unique_ptr<KRN_ArraySet> result;
    {
        WindowClearer window(this);
        values->Sort();
        const uint32_t n = values->GetCount();
        if (n == 0) {
            result = std::make_unique<KRN_ArraySet>();
        } else {
            // The bounds: the smallest and largest value in the field's own
            // order, as whole keys.
            const KRN_SetSearchKeys keys(*values, mField, mField->GetDataSize());
            KRN_KeyPosition lowBound(KRN_KeyPosition::kBeforeFirst);
            KRN_KeyPosition highBound(KRN_KeyPosition::kAfterLast);
            if (IsSparseSet(n)) {
                result = FindEachValue(*values, keys);
            } else {
                MakeBounds(keys.Get(0), true, keys.Get(n - 1), true, lowBound, highBound);
                OpenWalkWindow(lowBound, highBound);
                result.reset(mPage->FindBySet(*values, lowBound, highBound));
            }
        }
    }
    closer.Close();
    return result.release();
}

bool KRN_SecondaryIndex::IsSparseSet(uint32_t valueCount) const {
    // One walk compares every key between the smallest and the largest
    // value; a look-up per value descends to its own keys. Scattered
    // values span nearly the whole index, so a few of them are cheaper
    // looked up one by one.
    return uint64_t(valueCount) * kSparseSetFactor < mKeyCount;
}

std::unique_ptr<KRN_ArraySet> KRN_SecondaryIndex::FindEachValue(const KRN_ArraySet& values,
                                                               const KRN_SetSearchKeys& keys) {
    // The values in the field's order, each walked over its own keys: the
    // RecIDs come out in the order the one walk gives (key order), a
    // repeated value taken once.
    const uint32_t n = keys.GetCount();
    auto result = std::make_unique<KRN_ArraySet>(n);
    KRN_ArraySet one(1);
    // The walk these look-ups stand for reads every page between the
    // smallest value and the largest: a damaged page any look-up probes is
    // refused as that walk would refuse it.
    struct ProbeCheck {
        uint8_t& mFlag;
        uint8_t mWas;
        ~ProbeCheck() { mFlag = mWas; }
    } check{mChecksProbedPages, mChecksProbedPages};
    mChecksProbedPages = 1;
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0 && mField->CompareValues(keys.Get(i - 1), keys.Get(i)) == 0) continue;
        if (IsUnique()) {
            // One key at most holds the value: one descent finds it and
            // its record, where two bounds and a walk find the same.
            ValueRedirect redirect(mField, keys.Get(i));
            KRN_KeyLocator locator(mPage, mField, false);
            if (locator.GetFirstPage() == 0) continue;
            mPage->SetRecID(0);
            uint32_t recID = 0;
            if (mPage->FindKey(nullptr, &recID)) result->Append(recID);
            continue;
        }
        KRN_KeyPosition lowBound(KRN_KeyPosition::kBeforeFirst);
        KRN_KeyPosition highBound(KRN_KeyPosition::kAfterLast);
        MakeBounds(keys.Get(i), true, keys.Get(i), true, lowBound, highBound);
        one.SetCount(0);
        one.Append(values.GetItems()[keys.SourceIndex(i)]);
        std::unique_ptr<KRN_ArraySet> found(mPage->FindBySet(one, lowBound, highBound));
        if (!found) continue;
        const uint32_t* items = found->GetItems();
        for (uint32_t k = 0, m = found->GetCount(); k < m; ++k) result->Append(items[k]);
    }
    return result;
}

KRN_Set* KRN_SecondaryIndex::SelectInSet(KRN_Set* set) {
    KRN_ArraySet values;
    if (set) {
        std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
        for (bool more = it && it->First(); more; more = it->Next())
            values.Append(it->GetCurrent());
    }
    std::unique_ptr<KRN_ArraySet> found(FindBySet(&values));
    auto result = std::make_unique<KRN_BitSet>(GetTablePhysicalCount());
    if (found) {
        const uint32_t* items = found->GetItems();
        for (uint32_t i = 0, n = found->GetCount(); i < n; ++i) result->Add(items[i]);
    }
    return result.release();
}

// --- ranks ------------------------------------------------------------------------

void KRN_SecondaryIndex::WriteRanks(KRN_SM* map, uint32_t firstRank) {
    if (map == nullptr) KRN_Throw(kErrAssertionNull);
    // The key count also counts records whose value is NULL: an index of
    // such records alone has no page to rank.
    const bool keys = mKeyCount != 0 && GetLogicalPageCount() != 0;
    const uint32_t last = keys ? mPage->WriteRanks(map, firstRank) : firstRank - 1;
    map->Put(0, last == GetTableLiveCount() ? 0 : 1);
    map->Flush();
    if (KRN_DataFile* host = map->GetHost()) host->Flush();
}

bool KRN_SecondaryIndex::ListU32Pairs(std::vector<std::pair<uint32_t, uint32_t>>& out) {
    Open();
    KRN_FileCloser closer(this);
    // An empty index may be one to build: a search decides that.
    if (IsEmpty()) {
        closer.Close();
        return false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    bool listed = false;
    {
        OpenReadWindow();
        WindowClearer window(this);
        listed = mPage->ListU32Pairs(pairs);
    }
    closer.Close();
    if (listed) out.insert(out.end(), pairs.begin(), pairs.end());
    return listed;
}

void KRN_SecondaryIndex::WriteRankPairs(KRN_SM* source, KRN_SM* target) {
    if (source == nullptr || target == nullptr) KRN_Throw(kErrAssertionNull);
    Open();
    KRN_FileCloser closer(this);
    try {
        OpenReadWindow();
        WindowClearer window(this);
        mPage->WriteRankPairs(source, target);
    } catch (...) {
        // Half-written pairs must not be taken for a map.
        try {
            if (KRN_Cache* cache = target->GetCache()) cache->DropFileBlocks(target);
            target->CloseAndDelete();
        } catch (...) {
        }
        throw;
    }
    closer.Close();
}
