// KRN_VarCharPage, KRN_VarCharPage_T and KRN_VarCharPage_2: the data pages of
// a VarChar value file (kernel/KRN_VarCharFile.h) and the working page through
// which the file reads, resizes, splits, merges, appends and drops them.
//
// Page layout (P = the file's page size, a multiple of 1024 up to 64512):
//
// | position              | size       | content                                |
// |-----------------------|------------|----------------------------------------|
// | 0                     | offset[c]  | values of records first + 0 .. c - 1;  |
// |                       |            | value i = bytes offset[i] .. [i+1] - 1 |
// | offset[c]             | free room  | F = P - (2 (c + 1) + offset[c] + 2)    |
// | P - 4 - 2i, i = c..0  | u16 each   | offset[i]; offset[0] = 0 at P - 4      |
// | P - 2                 | u16        | item count c                           |
//
// Count and offsets are in the physical file's byte order on disk and in host
// order while the page is pinned; value bytes are never converted. A page
// does not store its first RecID: the value file's page reference file keeps
// it by physical page. An all-zero page is a page of count 0.
//
// Relies on KRN_PhysicalPage for pinning (re-read through Access after every
// cache operation, because the cache may move or take back the block) and on
// the page inventory for the logical order. Must never read or write outside
// the page for a count or offset read from disk (351), and never change a page
// before it has found it damaged.
#pragma once

#include <cstdint>

#include "pages/KRN_PhysicalPage.h"

class KRN_VarCharFile;
class KRN_String;
class KRN_RecordSource;

inline constexpr uint32_t kVarCharPageUnit = 1024;
inline constexpr uint32_t kVarCharMinPageSize = 1024;
// The 16-bit offsets reach no further.
inline constexpr uint32_t kVarCharMaxPageSize = 64512;
// Room for two values of the maximum length: 2n + 8 bytes.
inline constexpr uint32_t kVarCharPageOverhead = 8;
// The largest maximum length whose page fits kVarCharMaxPageSize.
inline constexpr uint32_t kVarCharMaxValueLength = (kVarCharMaxPageSize - kVarCharPageOverhead) / 2;
// The only page kind.
inline constexpr uint16_t kVarCharPageKind = 2;
// Two neighbours merge when each has at least this share of the page free.
inline constexpr double kVarCharMergeFreeShare = 0.8;
// Older layout: u32 count at P - 4, u32 offset i at P - 8 - 4i.
inline constexpr uint32_t kVarCharOldCountBack = 4;
inline constexpr uint32_t kVarCharOldOffsetBack = 8;
// Current layout: u16 count at P - 2, u16 offset i at P - 4 - 2i.
inline constexpr uint32_t kVarCharCountBack = 2;
inline constexpr uint32_t kVarCharOffsetBack = 4;

class KRN_VarCharPage : public KRN_PhysicalPage {
public:
    // Kind 2: a new KRN_VarCharPage_2; any other kind: null.
    static KRN_VarCharPage* Make(KRN_VarCharFile* file, uint16_t kind);
    // 2n + 8 rounded up to a multiple of 1024, at least 1024.
    static uint32_t PageSizeForLength(uint32_t maxLength);

    explicit KRN_VarCharPage(KRN_VarCharFile* file);
    ~KRN_VarCharPage() override;

    // Takes a logical page number: false when it is current already; else
    // the inventory's physical page is pinned and its first RecID read.
    bool SetPage(uint32_t logicalPage) override;

    // --- the layout's operations ---------------------------------------------
    virtual uint32_t PageSizeFor(uint32_t maxLength) const = 0;
    virtual uint16_t GetItemCount() = 0;
    virtual void SetItemCount(uint16_t count) = 0;
    virtual uint32_t GetMaxItemCount() const = 0;
    // Appends pages of n empty records in all after the current page,
    // numbered from next on (next moves past them). Returns 0.
    virtual uint32_t AppendPages(uint32_t n, uint32_t& next);
    // Empty records at the end of the current page while it has room; the
    // rest of n is returned.
    virtual uint32_t AddEmptyItems(uint32_t n) = 0;
    // Room of exactly length bytes for the record (its old bytes kept at
    // the start); the record's page is current afterwards. Returns the
    // value's offset in that page. value, when given, is the record's new
    // bytes: a shrink copies them before the page may merge, since the
    // merge writes the page through.
    virtual uint16_t ResizeRecord(uint32_t recID, uint16_t length, const void* value = nullptr) = 0;
    // Offset and length of a record of the current page.
    virtual uint16_t GetRecord(uint32_t recID, uint16_t& length) = 0;
    // Checks the current page; table (may be null) tells which records
    // exist. Writes lines only when verbose.
    virtual bool Diagnose(KRN_String& report, bool verbose, KRN_RecordSource* table) = 0;

    // --- the file's walk ------------------------------------------------------
    // Makes the page holding recID current, by interpolation over the first
    // RecIDs of the reference file; a RecID past the end ends on the last page.
    void SeekRecord(uint32_t recID);
    // A new zeroed page at the end of the file, entered at the logical
    // position with the given first RecID; it becomes current.
    void InsertNewPage(uint32_t position, uint32_t firstRecID);
    // Removes a logical page; the working page is released.
    void DeletePage(uint32_t logicalPage);
    // Removes up to n records from the end of the current (last) page, the
    // page itself when it loses them all. Returns what is left of n.
    uint32_t DropTail(uint32_t n);

    uint32_t GetLogicalPage() const { return mLogicalPage; }
    uint32_t GetFirstRecID() const { return mFirstRecID; }
    bool IsSwapEnabled() const { return mSwapEnabled; }
    void SetSwapEnabled(bool on) { mSwapEnabled = on; }
    KRN_VarCharFile* GetVarCharFile() const { return mVarCharFile; }

protected:
    uint32_t PageSize() const;

    KRN_VarCharFile* mVarCharFile;
    uint32_t mLogicalPage = 0;
    uint32_t mFirstRecID = 0;
    bool mSwapEnabled = true;
};

template <typename CountT, typename OffsetT>
class KRN_VarCharPage_T : public KRN_VarCharPage {
public:
    using KRN_VarCharPage::KRN_VarCharPage;

    // The physical page's release, then no logical page and no pointers.
    void Release() override;
    void SetData(uint8_t* data) override;
    void MoveData(uint8_t* data) override { SetData(data); }

    uint32_t PageSizeFor(uint32_t maxLength) const override { return PageSizeForLength(maxLength); }
    uint16_t GetItemCount() override;
    void SetItemCount(uint16_t count) override;
    uint32_t GetMaxItemCount() const override;
    uint32_t AddEmptyItems(uint32_t n) override;
    uint16_t ResizeRecord(uint32_t recID, uint16_t length, const void* value = nullptr) override;
    uint16_t GetRecord(uint32_t recID, uint16_t& length) override;
    bool Diagnose(KRN_String& report, bool verbose, KRN_RecordSource* table) override;

    // Moves the upper part of the current page (at least one record; the
    // lower keeps at least one) to a new page after it; the page holding
    // recID is current afterwards.
    void SplitPage(uint32_t recID);
    // After a shrink: appends the current page to the previous one when both
    // have at least 0.8 P free. Returns the previous page's end of values
    // (the shift of the current page's offsets), 0 when nothing merged.
    uint16_t MergeWithPrevious();

protected:
    // The pinned image (pinned again when the cache took it back).
    uint8_t* Image();
    uint32_t Count(const uint8_t* d) const;
    uint32_t Offset(const uint8_t* d, uint32_t i) const;
    void PutCount(uint8_t* d, uint32_t count) const;
    void PutOffset(uint8_t* d, uint32_t i, uint32_t value) const;
    // Free room of a page whose count and end are sound; negative when not.
    int32_t FreeRoom(const uint8_t* d) const;
    // 351 unless the count fits, the offsets never decrease and the end of
    // values lies below the offset table.
    void CheckWhole(const uint8_t* d) const;
    // Swaps the count (first or last) and the offsets of a pinned image.
    void SwapImage(bool countFirst);

    CountT* mCountPtr = nullptr;
    OffsetT* mOffsetPtr = nullptr;
};

// The page of kind 2: the 16-bit layout with its byte-order conversion.
class KRN_VarCharPage_2 : public KRN_VarCharPage_T<uint16_t, uint16_t> {
public:
    using KRN_VarCharPage_T<uint16_t, uint16_t>::KRN_VarCharPage_T;
    ~KRN_VarCharPage_2() override;
    void ToHostOrder() override;
    void ToFileOrder() override;
};
