// RDL_ItemChecksum: the item text's sum, its stored form and its checks.
#include "tables/RDL_ItemChecksum.h"

#include <bit>
#include <cstring>

#include <zlib.h>

#include "fields/BF_TEXT.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_VarCharFile.h"

namespace {

constexpr uint32_t kSumMask = 0xFFFFFF;
// Mixed into every sum, so that zeroed bytes (an empty text and a zero sum)
// never pass.
constexpr uint32_t kSumSalt = 0xB704CE;

// Whether the value's file keeps its numbers high byte first.
bool FileIsBigEndian(const KRN_VarCharFile* pages) {
    // SwapBytes tells that the file's order differs from the host's. On a little-endian host with
    // swapping on, false != true gives true: the file is big-endian.
    return (std::endian::native == std::endian::big) != pages->SwapBytes();
}

}  // namespace

uint32_t RDL_ItemTextSum(const uint8_t* text, uint32_t n) {
    // zlib's CRC-32, its top byte folded into the three bytes the value has
    // room for.
    const uint32_t crc = uint32_t(crc32(0L, n ? text : Z_NULL, n));
    // A CRC of 0x12345678 folds to 0x1234566A, is masked to 0x34566A and salted to 0x8352A4. The
    // CRC of no bytes is 0, so an empty text has the sum 0xB704CE.
    return ((crc ^ (crc >> 24)) & kSumMask) ^ kSumSalt;
}

std::vector<uint8_t> RDL_LongTextToStore(const char* text, bool summed) {
    const uint32_t n = uint32_t(std::strlen(text));
    std::vector<uint8_t> out(text, text + n);
    if (!summed) return out;
    const uint32_t sum = RDL_ItemTextSum(out.data(), n);
    // The order is fixed here, low byte first, whatever the host or file. A text "ab" with the sum
    // 0x8352A4 becomes six bytes: 'a', 'b', 0, A4, 52, 83.
    out.insert(out.end(), {0, uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16)});
    return out;
}

// Works in place. Bytes of the wrong form are left as they came, but in a summed store the vector
// is cut to the text before the sum is compared, so it is shortened even when the result is false.
bool RDL_LongTextFromStore(std::vector<uint8_t>& bytes, bool summed) {
    const size_t n = bytes.size();
    // The marker is looked for only at the fourth byte from the end, so a zero among the three sum
    // bytes is not mistaken for it.
    const bool hasSum = n >= kItemSumSize && bytes[n - kItemSumSize] == 0;
    if (hasSum != summed) return false;
    if (!summed) return std::memchr(bytes.data(), 0, n) == nullptr;
    const uint32_t stored =
        uint32_t(bytes[n - 1]) << 16 | uint32_t(bytes[n - 2]) << 8 | bytes[n - 3];
    bytes.resize(n - kItemSumSize);
    return std::memchr(bytes.data(), 0, bytes.size()) == nullptr &&
           RDL_ItemTextSum(bytes.data(), uint32_t(bytes.size())) == stored;
}

RDL_ItemValueField::RDL_ItemValueField(const char* name)
    : BF_VarChar(name, uint16_t(kItemStoredMaxLength)) {}

// Target must have room for limit + 1 bytes, as a zero byte always follows the text. The verdict
// covers the whole stored value, even when limit cuts the copy short.
uint32_t RDL_ItemValueField::ReadItemText(uint32_t recID, uint8_t* target, uint32_t limit,
                                          Form& form) {
    form = Form::kPlain;
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || recID == 0) {
        target[0] = 0;
        return 0;
    }
    uint8_t raw[kItemStoredMaxLength + 1];
    uint32_t n = pages->ReadValue(recID, raw, kItemStoredMaxLength);
    uint32_t stored = 0;
    // With n = 10 the marker is raw[6], the sum lies in raw[7] to raw[9], and n drops to 6, the
    // text's length. An empty text in a summed store still takes four bytes.
    if (n >= kItemSumSize && raw[n - kItemSumSize] == 0) {
        form = Form::kSummed;
        const uint8_t* s = raw + n - 3;
        stored = FileIsBigEndian(pages) ? uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]
                                        : uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
        n -= kItemSumSize;
    }
    // A zero byte anywhere else is no text's.
    if (n != 0 && std::memchr(raw, 0, n) != nullptr) form = Form::kBroken;
    // The sum was taken over the host form, so the characters must be converted before it is
    // compared. The search for a zero byte above runs on the bytes as the file holds them.
    if (n != 0 && pages->SwapBytes()) KRN_ConvertCharsIn(raw, raw, n);
    // Only a value still marked kSummed is compared, so a kBroken verdict from a stray zero byte
    // stands.
    if (form == Form::kSummed && RDL_ItemTextSum(raw, n) != stored) form = Form::kBroken;
    const uint32_t k = n < limit ? n : limit;
    if (k != 0) std::memcpy(target, raw, k);
    target[k] = 0;
    return k;
}

uint32_t RDL_ItemValueField::ReadValue(uint32_t recID, void* buffer) {
    uint8_t* target = BeginRead(recID, buffer);
    // Without a target nothing is read, and mLastRecID and mLastForm keep describing the earlier
    // read.
    if (target == nullptr) return 0;
    mLastRecID = recID;
    return ReadItemText(recID, target, kItemTextMaxLength, mLastForm);
}

uint32_t RDL_ItemValueField::ReadString(uint32_t recID, void* buffer, uint32_t maximum) {
    mRecID = recID;
    if (buffer == nullptr) return 0;
    // A maximum of 0 stands for the field's data size. Either way the limit is held to
    // kItemTextMaxLength, and the buffer needs one byte more for the closing zero.
    const uint32_t limit = maximum == 0 ? GetDataSize() : maximum;
    mLastRecID = recID;
    return ReadItemText(recID, static_cast<uint8_t*>(buffer),
                        limit < kItemTextMaxLength ? limit : kItemTextMaxLength, mLastForm);
}

void RDL_ItemValueField::ReadStoredValue(uint32_t recID, void* buffer) {
    // The verdict goes to a local, so this read does not disturb the one kept for CheckRead.
    Form form;
    ReadItemText(recID, static_cast<uint8_t*>(buffer), kItemTextMaxLength, form);
}

void RDL_ItemValueField::WriteValue(uint32_t recID) {
    // The first call may read the store to settle its form, so the form is known before any byte
    // of the new value is written.
    if (!IsSummed()) {
        BF_VarChar::WriteValue(recID);
        return;
    }
    mRecID = recID;
    if (KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr)
        nulls->SetBit(recID, mNull != 0);
    if (KRN_VarCharFile* pages = GetPageFile()) {
        uint32_t n = GetTextLength();
        // The cut keeps n + kItemSumSize within out: at most 504 + 4 = 508 bytes.
        if (n > kItemTextMaxLength) n = kItemTextMaxLength;
        uint8_t out[kItemStoredMaxLength];
        // Summed from the host form, before any conversion, because ReadItemText compares the sum
        // after converting back.
        const uint32_t sum = RDL_ItemTextSum(mValue, n);
        if (n != 0) {
            if (pages->SwapBytes())
                KRN_ConvertCharsOut(mValue, out, n);
            else
                std::memcpy(out, mValue, n);
        }
        out[n] = 0;
        const bool big = FileIsBigEndian(pages);
        // The sum 0x8352A4 is stored as 83 52 A4 in a big-endian file and as A4 52 83 in a
        // little-endian one. The middle byte is the same in both.
        out[n + 1] = uint8_t(big ? sum >> 16 : sum);
        out[n + 2] = uint8_t(sum >> 8);
        out[n + 3] = uint8_t(big ? sum : sum >> 16);
        pages->WriteValue(recID, out, n + kItemSumSize);
    }
    mChanged = 0;
}

void RDL_ItemValueField::DeleteValue(uint32_t recID) {
    mValue[0] = 0;
    mNull = 0;
    // The base class is called directly, as this class's own WriteValue would add a marker and a
    // sum to the empty text in a summed store.
    BF_VarChar::WriteValue(recID);
}

void RDL_ItemValueField::CreateStorage(uint16_t fieldNumber) {
    // The cached form belongs to the old files. Kept, it could impose a plain form on the new,
    // empty store.
    ForgetForm();
    BF_VarChar::CreateStorage(fieldNumber);
}

bool RDL_ItemValueField::IsSummed() {
    if (mStoreForm == kUndecided) {
        // This start value is the answer when the loop meets no live record, which makes a new
        // store summed. The result is cached until ForgetForm, so later calls read nothing.
        Form form = Form::kSummed;
        if (mTable != nullptr && GetPageFile() != nullptr) {
            const uint32_t physical = mTable->GetPhysicalCount();
            uint8_t text[kItemTextMaxLength + 1];
            for (uint32_t r = 1; r <= physical; ++r) {
                if (!mTable->IsLive(r)) continue;
                ReadItemText(r, text, kItemTextMaxLength, form);
                break;
            }
        }
        // A sum that fails is still a sum: the store is a summed one.
        mStoreForm = uint8_t(form == Form::kPlain ? Form::kPlain : Form::kSummed);
    }
    return mStoreForm == uint8_t(Form::kSummed);
}

void RDL_ItemValueField::CheckRead(uint32_t recID) {
    if (recID == 0 || mTable == nullptr || !mTable->IsLive(recID)) return;
    Form form = mLastForm;
    // The kept verdict serves when the last read was of this very record. Otherwise the value is
    // read again into a scratch buffer, leaving mLastRecID and mLastForm alone.
    if (mLastRecID != recID) {
        uint8_t text[kItemTextMaxLength + 1];
        ReadItemText(recID, text, kItemTextMaxLength, form);
    }
    const Form expected = IsSummed() ? Form::kSummed : Form::kPlain;
    // Expected is only ever kSummed or kPlain, so kBroken differs from it in either kind of store
    // and always raises.
    if (form != expected)
        KRN_RaiseCorruption(kErrCantReadDomain, form == Form::kBroken
                                                    ? "structure item text fails its checksum"
                                                    : "structure item text of another form");
}

bool RDL_ItemValueField::DiagnoseRecords(KRN_String& details, bool verbose) {
    // The base check's result is kept rather than returned at once, so the items are still
    // examined after it fails.
    bool sound = BF_VarChar::DiagnoseRecords(details, verbose);
    if (mTable == nullptr || GetPageFile() == nullptr) return sound;
    const Form expected = IsSummed() ? Form::kSummed : Form::kPlain;
    const uint32_t physical = mTable->GetPhysicalCount();
    uint8_t text[kItemTextMaxLength + 1];
    for (uint32_t r = 1; r <= physical; ++r) {
        if (!mTable->IsLive(r)) continue;
        Form form;
        ReadItemText(r, text, kItemTextMaxLength, form);
        if (form == expected) continue;
        sound = false;
        // Without verbose the walk goes on but adds no text; the result is false all the same.
        if (!verbose) continue;
        details.Append("(!) Structure item ");
        details.AppendULong(r);
        details.Append(form == Form::kBroken ? ": its text fails its checksum\n"
                       : expected == Form::kSummed ? ": its text carries no checksum\n"
                                                   : ": its text carries a checksum\n");
    }
    if (mLongText == nullptr) return sound;
    const bool summed = expected == Form::kSummed;
    for (uint32_t r = 1; r <= physical; ++r) {
        if (!mTable->IsLive(r)) continue;
        // This read positions the field on record r, so that GetReference and ReadWholeValue below
        // speak of that record. A reference of 0 means there is no long text to check.
        mLongText->ReadValue(r, nullptr);
        if (mLongText->GetReference() == 0) continue;
        std::vector<uint8_t> bytes = mLongText->ReadWholeValue();
        if (RDL_LongTextFromStore(bytes, summed)) continue;
        sound = false;
        if (!verbose) continue;
        details.Append("(!) Structure item ");
        details.AppendULong(r);
        details.Append(": its long text fails its checksum\n");
    }
    return sound;
}
