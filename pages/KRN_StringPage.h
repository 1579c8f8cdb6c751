// KRN_StringPage: the index page of string indexes. Its keys are the fields'
// length-prefixed values, so entries vary in size; two more header words say
// where the last entry lies and how many bytes the entries take. Everything
// else (counts, the RecID list, runs, insert, remove, split, merge, byte
// order and the queries) is the counted page's, reached through the entry
// slots this class replaces.
//
// Page image (file byte order while unpinned, host order while pinned, in
// file order while a page search probes it, as the counted page; P = page
// size):
//
// | offset    | size         | field                                          |
// |-----------|--------------|------------------------------------------------|
// | 0         | 2            | u16 K: entries                                 |
// | 2         | 2            | u16 R: RecIDs                                  |
// | 4         | 2            | u16 offset of the last entry from the first    |
// |           |              | entry (0 when there is none)                   |
// | 6         | 2            | u16 entries size: bytes of all entries         |
// | 8         | entries size | entries, keys strictly ascending in the        |
// |           |              | field's collation                              |
// | P - 4 x R | 4 x R        | RecID list (as the counted page)               |
//
// Entry: u8 n (key length), n key bytes, u32 count; n + 5 bytes in all. Free
// space = P - 8 - entries size - 4 x R. Entry bytes an operation frees are
// zero-filled.
//
// Relies on the field for comparing (its collation), writing and sizing
// keys, and on the counted page for everything that changes a page. Must
// never step an entry walk past the entries area or the page (sizes read
// from a page are bounded before use), and never compare keys by their bytes:
// a collation may hold different bytes equal.
#pragma once

#include <cstdint>

#include "pages/KRN_CountedPage.h"

inline constexpr uint16_t kStringHeaderSize = 8;
inline constexpr uint16_t kStringLastEntryOffset = 4;
inline constexpr uint16_t kStringEntriesSizeOffset = 6;
// The length byte and the count around a key's bytes.
inline constexpr uint16_t kStringEntryOverhead = 5;
inline constexpr uint16_t kStringLengthSize = 1;

class KRN_StringPage : public KRN_CountedPage {
public:
    explicit KRN_StringPage(KRN_SecondaryIndex* index);
    ~KRN_StringPage() override;

    using KRN_LogicalPage::GetKeyLength;

    void SetData(uint8_t* data) override;
    void MoveData(uint8_t* data) override;
    // 4 on a run page or when the key was found; else the current key's
    // length (n + 1) + 8.
    uint16_t GetInsertSize() override;
    // A scan from the first entry, or from the current entry when it lies in
    // the entries area (repeated searches for nearby keys start near the
    // last place). True at once on a run page.
    bool SearchPage() override;

    // The four header words.
    void SwapHeader() override;
    bool BeforeOrderChange() override;
    void OpenEntry() override;
    void RemoveEntry() override;
    // n + 1.
    uint16_t GetKeyLength(const uint8_t* entry) override;
    uint8_t* GetLastEntry() override;
    uint8_t* GetCountPtr(uint8_t* entry) override;
    bool NextEntry(uint8_t*& entry) override;
    uint8_t* PrevEntry(uint8_t* entry) override;
    uint16_t GetEntriesSize() override;
    void SetEntriesLayout(uint16_t entriesSize, uint16_t lastEntryOffset, uint8_t* header) override;
    uint32_t GetRecIDsBefore() override;

    // Header word 4: the offset of the last entry from the first.
    uint16_t GetLastEntryOffset() const;

private:
    // The end of the entries area, bounded by the page.
    uint8_t* EntriesEnd();

    uint8_t* mStringHeader = nullptr;
};
