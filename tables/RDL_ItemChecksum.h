// RDL_ItemChecksum: the sum each structure item's text carries, so that a
// damaged Value (a flag word that gained bits, a name with a flipped byte)
// is refused rather than read as another structure. The sum is written in
// the same value as the text it covers: one page write carries both, and a
// stop between two writes can never leave a text beside another text's sum.
//
// A stored Value (sysItem's "Value" column, one VarChar page value) of a
// summed store:
//
// | bytes          | content                                              |
// |----------------|------------------------------------------------------|
// | 0 .. n - 1     | the text, n <= 504 bytes, in the file's character    |
// |                | form (as a VarChar value)                            |
// | n              | 0x00: no text holds a zero byte, so it marks the sum |
// | n + 1 .. n + 3 | sum of the text's n bytes in host form: zlib's CRC-32 |
// |                | c, (c ^ c >> 24) & 0xFFFFFF ^ 0xB704CE, in the file's |
// |                | byte order (little-endian: low byte first)           |
//
// A long text (the "TextValue" column, a Text chain) of a summed store is
// its text, a zero byte and the same sum low byte first, every byte
// passing the Text field's character form; a NULL long text has none.
//
// A plain Value is the text alone (n bytes, no zero byte), as databases
// written before the sum keep it. A store is summed or plain as a whole:
// a new store (no live item) is summed, an existing one takes the form of
// its lowest live item and keeps it for every write. The page file's value
// limit is 508 (504 + 4), which keeps its page size at 1024 bytes, the size
// a limit of 504 gave: the files of a plain store are read as before. A
// deleted item's value is empty, without a sum, as a VarChar page keeps
// every deleted record.
//
// Relies on BF_VarChar for the page file, the NULL file and the character
// form, and on the table for the records' liveness. Must never:
//  (1) hand a text to the record machinery with its sum: reads strip it, so
//      records, copies and searches see the text alone;
//  (2) mix the forms in one store: a write takes the store's form, and a
//      read of a live item of the other form, or of a sum that fails, is
//      refused by CheckRead with kErrCantReadDomain (321);
//  (3) raise from a record read or a Diagnose: the record read keeps its
//      verdict for CheckRead, and DiagnoseRecords names each item that
//      fails, by its Value or its long text.
#pragma once

#include <cstdint>
#include <vector>

#include "fields/BF_VarChar.h"
#include "kernel/KRN_StructureStore.h"

// The longest text an item keeps, and the stored value's limit with the sum.
inline constexpr uint32_t kItemTextMaxLength = kStructureValueMaxLength;
inline constexpr uint32_t kItemSumSize = 4;  // the zero byte and three sum bytes
inline constexpr uint32_t kItemStoredMaxLength = kItemTextMaxLength + kItemSumSize;

// The 24-bit sum of n bytes (see the table above).
uint32_t RDL_ItemTextSum(const uint8_t* text, uint32_t n);

// A long text as stored: the text, and behind it its sum when summed.
std::vector<uint8_t> RDL_LongTextToStore(const char* text, bool summed);
// The text of a stored long text (the bytes as the Text field reads them);
// false when its form is not the store's or its sum fails.
bool RDL_LongTextFromStore(std::vector<uint8_t>& bytes, bool summed);

class BF_TEXT;

class RDL_ItemValueField : public BF_VarChar {
public:
    // What a read found in a stored value.
    enum class Form : uint8_t { kPlain, kSummed, kBroken };

    explicit RDL_ItemValueField(const char* name);

    // The text, its sum stripped (1); the verdict kept for CheckRead.
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 91 */ uint32_t ReadString(uint32_t recID, void* buffer, uint32_t maximum) override;
    // The text, cut to kItemTextMaxLength, with its sum in a summed store;
    // as BF_VarChar writes it in a plain one.
    /* 70 */ void WriteValue(uint32_t recID) override;
    // A deleted record keeps no bytes, sum or not.
    /* 71 */ void DeleteValue(uint32_t recID) override;
    // The page file's own check, then every live item's form and sum (3).
    /* 53 */ bool DiagnoseRecords(KRN_String& details, bool verbose) override;
    // New files start a new store: its form is decided again.
    /* 58 */ void CreateStorage(uint16_t fieldNumber) override;

    // (2): 321 when the last read of record recID found a sum that fails,
    // or the other form than the store's.
    void CheckRead(uint32_t recID);
    // Whether the store's values carry sums; decided on the first call
    // after the files were made or the form forgotten.
    bool IsSummed();
    void ForgetForm() { mStoreForm = kUndecided; }
    // The store's long-text column, which DiagnoseRecords checks too.
    void SetLongTextField(BF_TEXT* field) { mLongText = field; }

protected:
    void ReadStoredValue(uint32_t recID, void* buffer) override;

private:
    static constexpr uint8_t kUndecided = 0xFF;
    // The stored value of recID into target (at most limit bytes of text and
    // a zero byte), its form into form; the text's length.
    uint32_t ReadItemText(uint32_t recID, uint8_t* target, uint32_t limit, Form& form);

    BF_TEXT* mLongText = nullptr;  // not owned
    uint8_t mStoreForm = kUndecided;  // a Form, or kUndecided
    uint32_t mLastRecID = 0;
    Form mLastForm = Form::kPlain;
};
