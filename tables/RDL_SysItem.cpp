// RDL_SysItem: the columns of the item table, the item operations over the
// two indexed pointer columns, and the store's maker.
#include "tables/RDL_SysItem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_TEXT.h"
#include "fields/BF_VarChar.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ItemChecksum.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SysItemPointer.h"

namespace {

// A Value as stored: its first kStructureValueMaxLength bytes.
std::string CutValue(const char* text) {
    std::string value = text != nullptr ? text : "";
    if (value.size() > kStructureValueMaxLength) value.resize(kStructureValueMaxLength);
    return value;
}

// The stored values of a 4-byte column for records 1 .. count at [1 ..]:
// the part its file holds in one read, as ReadValue reads each; records
// past the file's end are left to ReadValue.
// Returns how many records were read.
uint32_t ReadColumn(KRN_BaseField* field, uint32_t count, std::vector<uint32_t>& values) {
    KRN_FieldDescriptor* d = field->GetDescriptor();
    KRN_EmbededFile* data = d != nullptr ? d->mDataFile : nullptr;
    if (data == nullptr || field->GetDataSize() != sizeof(uint32_t) || count == 0) return 0;
    const uint64_t whole = data->GetLength() / sizeof(uint32_t);
    const auto n = uint32_t(std::min<uint64_t>(count, whole));
    if (n == 0) return 0;
    data->SetPosition(0);
    data->Read(values.data() + 1, n * uint32_t(sizeof(uint32_t)));
    if (data->SwapBytes())
        for (uint32_t r = 1; r <= n; ++r) field->SwapBytes(&values[r]);
    return n;
}

}  // namespace

RDL_SysItem::RDL_SysItem(RDL_DataBase* dataBase, RDL_SysItemDescription* description)
    : RDL_BaseObject(dataBase, kSysItemName, kSysItemNumber, nullptr, kRDL_NoInheritance),
      mDescription(description) {
    mStructureStore = 1;
}

void RDL_SysItem::TakeStructureKeys() {
    RDL_DataBase* db = GetDataBase();
    if (db == nullptr) return;
    KRN_SmartPtr<KRN_Encryption> encryptor = db->GetStructureEncryptor();
    KRN_SmartPtr<KRN_Encryption> decryptor = db->GetStructureDecryptor();
    if (!encryptor && !decryptor) return;
    SetKey(encryptor, kEncipheringCipher);
    SetKey(decryptor, kDecipheringCipher);
}

void RDL_SysItem::CreateFields() {
    RDL_ObjectTable* own = GetOwnTable();
    mItemDescrPtr =
        own->Attach(new RDL_SysItemPointer("ItemDescrPtr", mDescription->GetOwnTable()));
    mValue = own->Attach(new RDL_ItemValueField("Value"));
    mTextValue = own->Attach(new BF_TEXT("TextValue"));
    mValue->SetLongTextField(mTextValue);
    mParentPtr = own->Attach(new RDL_SysItemPointer("ParentPtr", own));
}

RDL_SysItem* RDL_MakeSysItemStore(RDL_DataBase* dataBase) {
    if (dataBase == nullptr) throw xKRN_Exception(kErrAssertionNull);
    RDL_CurrentDataBase = dataBase;
    // The catalogue joins the table list first; a failure below leaves it
    // there for the database's release.
    RDL_SysItemDescription* description = RDL_MakeSysItemDescription(dataBase);
    auto store = std::make_unique<RDL_SysItem>(dataBase, description);
    store->BuildChain();
    store->CreateFields();
    store->Open();
    return store.release();  // the database's table list holds it
}

// --- lookups ------------------------------------------------------------------------

uint32_t RDL_SysItem::CatalogueRecID(RDL_SysItemId id) {
    const uint32_t catalogue = mDescription->FindKind(id);
    if (catalogue == 0)
        throw xKRN_Exception(kErrAssertionNull,
                             ("sysItem: id " + std::to_string(id) + " is not catalogued").c_str());
    return catalogue;
}

const RDL_SysItem::Children& RDL_SysItem::ChildrenOf(uint32_t parent) {
    if (mKeptValid && mKeptParent == parent) return mKeptChildren;
    mKeptValid = false;
    mKeptChildren.clear();
    // The index's answer as CheckLookups read it, with the parents and
    // kinds of its pass: the same checks without reading again.
    if (mIndexedValid) {
        const auto first = std::lower_bound(mIndexedPairs.begin(), mIndexedPairs.end(),
                                            std::make_pair(parent, uint32_t(0)));
        if (mIndexedWhole || (first != mIndexedPairs.end() && first->first == parent)) {
            for (auto at = first; at != mIndexedPairs.end() && at->first == parent; ++at) {
                const uint32_t c = at->second;
                // Liveness from the table itself: a repair after an unclean
                // close may cut records back after the check read them.
                if (!GetOwnTable()->IsLive(c)) continue;
                if (c >= mParentOf.size()) {
                    // Made after the check: its parent was not read there.
                    ForgetKept();
                    return ChildrenOf(parent);
                }
                if (mParentOf[c] != parent) {
                    mKeptChildren.clear();
                    KRN_RaiseCorruption(kErrCantReadDomain,
                                        "structure index names an item of another parent");
                }
                mKeptChildren.emplace_back(mKindOf[c], c);
            }
            std::sort(mKeptChildren.begin(), mKeptChildren.end());
            mKeptParent = parent;
            mKeptValid = true;
            return mKeptChildren;
        }
    }
    std::unique_ptr<KRN_BitSet> children(mParentPtr->FindValue(&parent));
    // A parent has a few children, while a property has an item under every
    // parent of its kind: reading the children's own catalogue RecIDs keeps
    // a lookup from growing with the whole structure, as the index's set of
    // the kind did. The read leaves the columns' current records as they
    // were.
    // (5): an index entry may outlive its record in a damaged file; a write
    // through it would land on whichever record is current.
    // (6): an entry under this parent whose record names another parent is
    // a damaged index; taking the record would read another item's value.
    const uint32_t current = mItemDescrPtr->GetRecID();
    const uint32_t currentParent = mParentPtr->GetRecID();
    const auto restore = [&] {
        mItemDescrPtr->SetRecID(current);
        mParentPtr->SetRecID(currentParent);
    };
    for (uint32_t c = children ? children->FindFirstFrom(1) : 0; c != 0;
         c = children->FindFirstFrom(c + 1)) {
        if (!GetOwnTable()->IsLive(c)) continue;
        uint32_t stored = 0;
        mParentPtr->ReadValue(c, &stored);
        if (stored != parent) {
            restore();
            mKeptChildren.clear();
            KRN_RaiseCorruption(kErrCantReadDomain,
                                "structure index names an item of another parent");
        }
        uint32_t kind = 0;
        mItemDescrPtr->ReadValue(c, &kind);
        mKeptChildren.emplace_back(kind, c);
    }
    restore();
    std::sort(mKeptChildren.begin(), mKeptChildren.end());
    mKeptParent = parent;
    mKeptValid = true;
    return mKeptChildren;
}

std::pair<RDL_SysItem::Children::const_iterator, RDL_SysItem::Children::const_iterator>
RDL_SysItem::OfKind(const Children& children, uint32_t catalogue) {
    const auto first =
        std::lower_bound(children.begin(), children.end(), std::make_pair(catalogue, uint32_t(0)));
    auto last = first;
    while (last != children.end() && last->first == catalogue) ++last;
    return {first, last};
}

uint32_t RDL_SysItem::FindChild(uint32_t parent, uint32_t catalogue) {
    const auto [first, last] = OfKind(ChildrenOf(parent), catalogue);
    return first == last ? 0 : first->second;
}

KRN_Set* RDL_SysItem::FindItems(uint32_t parent, RDL_SysItemId id) {
    // An id the catalogue lacks names no stored item.
    const uint32_t catalogue = mDescription->FindKind(id);
    if (catalogue == 0) return nullptr;
    const auto [first, last] = OfKind(ChildrenOf(parent), catalogue);
    if (first == last) return nullptr;
    std::unique_ptr<KRN_BitSet> items(GetOwnTable()->MakeEmptySet());
    for (auto at = first; at != last; ++at) items->Add(at->second);
    return items.release();
}

uint32_t RDL_SysItem::FindItem(uint32_t parent, RDL_SysItemId id) {
    const uint32_t catalogue = mDescription->FindKind(id);
    return catalogue == 0 ? 0 : FindChild(parent, catalogue);
}

void RDL_SysItem::RebuildLookups() {
    if (IsReadOnly()) return;
    RebuildIndexes();
    Flush();
}

void RDL_SysItem::CheckLookups() {
    ForgetKept();
    mDescription->CheckKindIndex();
    KRN_Table* own = GetOwnTable();
    const uint32_t current = mParentPtr->GetRecID();
    const uint32_t currentKind = mItemDescrPtr->GetRecID();
    const uint32_t physical = own->GetPhysicalCount();
    // Each live record's parent and kind, which the lookups of the load
    // then take from here (8).
    std::vector<uint32_t> parentOf(size_t(physical) + 1, 0);
    std::vector<uint32_t> kindOf(size_t(physical) + 1, 0);
    std::vector<uint32_t> live;
    bool parentsInTable = true;
    // The two columns and the record file's live bits each taken in one
    // read, not one look-up per record.
    const uint32_t parentsRead = ReadColumn(mParentPtr, physical, parentOf);
    const uint32_t kindsRead = ReadColumn(mItemDescrPtr, physical, kindOf);
    const std::unique_ptr<KRN_BitSet> records(own->GetRecords());
    for (uint32_t r = records ? records->FindFirstFrom(1) : 0; r != 0 && r <= physical;
         r = records->FindFirstFrom(r + 1)) {
        if (r > parentsRead) mParentPtr->ReadValue(r, &parentOf[r]);
        if (r > kindsRead) mItemDescrPtr->ReadValue(r, &kindOf[r]);
        live.push_back(r);
        parentsInTable = parentsInTable && parentOf[r] <= physical;
    }
    mParentPtr->SetRecID(current);
    mItemDescrPtr->SetRecID(currentKind);
    const Children byParent = SortByParent(live, parentOf, parentsInTable);

    // The whole index in one walk, checked against the records in sorted
    // order: the same check as one lookup per parent.
    Children indexed;
    bool whole = false;
    KRN_FieldDescriptor* descriptor = mParentPtr->GetDescriptor();
    if (descriptor != nullptr && descriptor->mIndex != nullptr &&
        (descriptor->mFlags & kFieldIndexed) != 0) {
        descriptor->mIndex->SetField(mParentPtr);
        // A walk that fails leaves the verdict to the lookups, which meet
        // the same pages one parent at a time.
        try {
            whole = descriptor->mIndex->ListU32Pairs(indexed);
        } catch (const xKRN_Exception&) {
            whole = false;
            indexed.clear();
        }
    }
    if (whole) {
        // The answer of a lookup: a set of RecIDs, each once. The walk gives
        // them in key order already unless the index is damaged.
        if (!std::is_sorted(indexed.begin(), indexed.end()))
            std::sort(indexed.begin(), indexed.end());
        indexed.erase(std::unique(indexed.begin(), indexed.end()), indexed.end());
        // Both in (parent, item) order: one merge.
        auto at = indexed.begin();
        for (const auto& record : byParent) {
            while (at != indexed.end() &&
                   (at->first < record.first ||
                    (at->first == record.first && at->second < record.second)))
                ++at;
            if (at == indexed.end() || at->first != record.first || at->second != record.second)
                KRN_RaiseCorruption(kErrCantReadDomain, "structure index misses an item");
        }
    } else {
        indexed = SearchParentIndex(byParent);
    }
    mIndexedPairs = std::move(indexed);
    mIndexedWhole = whole;
    mParentOf = std::move(parentOf);
    mKindOf = std::move(kindOf);
    mIndexedValid = true;
}

RDL_SysItem::Children RDL_SysItem::SortByParent(const std::vector<uint32_t>& live,
                                                const std::vector<uint32_t>& parentOf,
                                                bool parentsInTable) {
    Children sorted;
    sorted.reserve(live.size());
    if (!parentsInTable) {
        for (const uint32_t r : live) sorted.emplace_back(parentOf[r], r);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    // Parents are RecIDs of the table: a count per parent places every
    // record in one pass, ascending within its parent as live is.
    std::vector<uint32_t> start(parentOf.size() + 1, 0);
    for (const uint32_t r : live) ++start[parentOf[r] + 1];
    for (size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    sorted.resize(live.size());
    for (const uint32_t r : live) sorted[start[parentOf[r]]++] = {parentOf[r], r};
    return sorted;
}

RDL_SysItem::Children RDL_SysItem::SearchParentIndex(const Children& recordsByParent) {
    Children indexed;
    for (auto first = recordsByParent.begin(); first != recordsByParent.end();) {
        uint32_t key = first->first;
        auto last = first;
        while (last != recordsByParent.end() && last->first == key) ++last;
        const std::unique_ptr<KRN_BitSet> found(mParentPtr->FindValue(&key));
        for (auto at = first; at != last; ++at)
            if (!found || !found->Contains(at->second))
                KRN_RaiseCorruption(kErrCantReadDomain, "structure index misses an item");
        for (uint32_t c = found->FindFirstFrom(1); c != 0; c = found->FindFirstFrom(c + 1))
            indexed.emplace_back(key, c);
        first = last;
    }
    return indexed;
}

void RDL_SysItem::ForgetKept() {
    mKeptValid = false;
    if (!mIndexedValid) return;
    mIndexedValid = false;
    mIndexedWhole = false;
    mIndexedPairs.clear();
    mParentOf.clear();
    mKindOf.clear();
}

bool RDL_SysItem::IsItemLive(uint32_t item) {
    return item != 0 && GetOwnTable()->IsLive(item);
}

bool RDL_SysItem::GoToItem(uint32_t item) {
    return item != 0 && GetOwnTable()->GoToRecord(item);
}

// --- values -------------------------------------------------------------------------

KRN_String RDL_SysItem::GetValue(uint32_t item) {
    // A record that went may still name freed pages: it reads as empty.
    if (!IsItemLive(item)) return KRN_String("");
    mValue->ReadValue(item, nullptr);
    mValue->CheckRead(item);
    // GetString's text (the read text up to its first zero byte, at most
    // kStructureValueMaxLength), made in one allocation: a load reads tens
    // of thousands of Values. The column has no method to compute.
    if (mValue->GetNullFlag()) return KRN_String("");
    return KRN_String(mValue->GetText(), kStructureValueMaxLength);
}

KRN_String RDL_SysItem::GetTextValue(uint32_t item) {
    if (!IsItemLive(item)) return KRN_String("");
    mTextValue->ReadValue(item, nullptr);
    if (mTextValue->GetReference() == 0) return KRN_String("");
    std::vector<uint8_t> bytes = mTextValue->ReadWholeValue();
    if (!RDL_LongTextFromStore(bytes, mValue->IsSummed()))
        KRN_RaiseCorruption(kErrCantReadDomain, "structure item long text fails its checksum");
    KRN_String text("");
    text.Assign(bytes.data(), uint32_t(bytes.size()));
    return text;
}

uint32_t RDL_SysItem::FindProperty(uint32_t parent, RDL_SysItemId id) {
    // An id the catalogue lacks names no stored item.
    const uint32_t catalogue = mDescription->FindKind(id);
    if (catalogue == 0) return 0;
    const auto [first, last] = OfKind(ChildrenOf(parent), catalogue);
    if (first == last) return 0;
    // (4): a second item of one property is damage; either could be read.
    if (last - first > 1) throw xKRN_CantReadDomain();
    return first->second;
}

KRN_String RDL_SysItem::GetPropertyValue(uint32_t parent, RDL_SysItemId id) {
    return GetValue(FindProperty(parent, id));
}

KRN_String RDL_SysItem::GetPropertyTextValue(uint32_t parent, RDL_SysItemId id) {
    return GetTextValue(FindProperty(parent, id));
}

// --- writes -------------------------------------------------------------------------

uint32_t RDL_SysItem::AddRecordFor(uint32_t parent, uint32_t catalogue, const char* value) {
    if (IsReadOnly()) return 0;
    SetBlank();
    mItemDescrPtr->SetValue(catalogue);
    mValue->SetString(CutValue(value).c_str());
    mParentPtr->SetValue(parent);
    return AddRecord();
}

uint32_t RDL_SysItem::AddItem(uint32_t parent, RDL_SysItemId kind) {
    return AddRecordFor(parent, CatalogueRecID(kind), "0");
}

uint32_t RDL_SysItem::SetValue(uint32_t parent, RDL_SysItemId id, const char* text) {
    if (parent == 0) return 0;
    const uint32_t catalogue = CatalogueRecID(id);
    if (IsReadOnly()) return 0;
    const uint32_t item = FindChild(parent, catalogue);
    if (item == 0) return AddRecordFor(parent, catalogue, text);
    GoToItem(item);
    mValue->SetString(CutValue(text).c_str());
    UpdateRecord();
    return item;
}

uint32_t RDL_SysItem::SetIntValue(uint32_t parent, RDL_SysItemId id, int32_t value) {
    KRN_String text;
    text.AssignLong(value);
    return SetValue(parent, id, text.CStr());
}

uint32_t RDL_SysItem::SetTextValue(uint32_t parent, RDL_SysItemId id, const char* text) {
    const uint32_t catalogue = CatalogueRecID(id);
    if (IsReadOnly()) return 0;
    const uint32_t item = FindChild(parent, catalogue);
    if (item == 0) {
        SetBlank();
        mItemDescrPtr->SetValue(catalogue);
        mParentPtr->SetValue(parent);
        WriteLongText(text);
        return AddRecord();
    }
    GoToItem(item);
    // The old chain is freed when the record is written.
    mTextValue->DeleteData();
    WriteLongText(text);
    UpdateRecord();
    return item;
}

void RDL_SysItem::WriteLongText(const char* text) {
    if (text == nullptr) return;
    const std::vector<uint8_t> stored = RDL_LongTextToStore(text, mValue->IsSummed());
    mTextValue->WriteData(stored.data(), uint32_t(stored.size()), 0);
}

bool RDL_SysItem::RemoveItem(uint32_t item) {
    if (IsReadOnly() || !GoToItem(item)) return false;
    // (3): every record is visited once, so a cycle of parents ends; the
    // walk never outgrows the table.
    std::vector<uint32_t> below;
    std::set<uint32_t> seen{item};
    uint32_t parent = item;
    for (size_t next = 0;; parent = below[next++]) {
        std::unique_ptr<KRN_BitSet> children(mParentPtr->FindValue(&parent));
        for (uint32_t c = children ? children->FindFirstFrom(1) : 0; c != 0;
             c = children->FindFirstFrom(c + 1))
            if (seen.insert(c).second) below.push_back(c);
        if (next == below.size()) break;
    }
    // The item itself first: a refusal leaves the whole subtree.
    GoToItem(item);
    if (!DeleteRecord()) return false;
    for (const uint32_t rec : below)
        if (GoToItem(rec)) DeleteRecord();
    return true;
}

namespace {

// (8): the kept children are forgotten when a record step begins and when
// it ends, whatever way (a lookup on the way would keep the old state).
class ForgetKeptScope {
public:
    explicit ForgetKeptScope(RDL_SysItem* store) : mStore(store) { mStore->ForgetKept(); }
    ~ForgetKeptScope() { mStore->ForgetKept(); }
    ForgetKeptScope(const ForgetKeptScope&) = delete;
    ForgetKeptScope& operator=(const ForgetKeptScope&) = delete;

private:
    RDL_SysItem* mStore;
};

}  // namespace

uint32_t RDL_SysItem::AddRecord() {
    const ForgetKeptScope forget(this);
    return RDL_BaseObject::AddRecord();
}

void RDL_SysItem::UpdateRecord() {
    const ForgetKeptScope forget(this);
    RDL_BaseObject::UpdateRecord();
}

bool RDL_SysItem::DeleteRecord() {
    const ForgetKeptScope forget(this);
    return RDL_BaseObject::DeleteRecord();
}

// --- ciphers and writing ------------------------------------------------------------

KRN_SmartPtr<KRN_EncryptionKey> RDL_SysItem::GetEncryptionKey() {
    return KRN_SmartPtr<KRN_EncryptionKey>();
}

KRN_SmartPtr<KRN_Encryption> RDL_SysItem::GetEncryption() {
    return GetDecryptor();
}

void RDL_SysItem::ReEncrypt(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                            const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                            const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    const KRN_SmartPtr<KRN_Encryption>& current = GetDecryptor();
    const bool same = current ? current->IsEqual(oldDecryptor) : !oldDecryptor;
    if (!same || (!current && !newEncryptor)) return;
    KRN_SmartPtr<KRN_Encryption> oldCopy = oldDecryptor;
    KRN_SmartPtr<KRN_Encryption> encryptor = newEncryptor;
    KRN_SmartPtr<KRN_Encryption> decryptor = newDecryptor;
    ReplaceCiphers(oldCopy, encryptor, decryptor);
}

void RDL_SysItem::Flush() {
    RDL_BaseObject::Flush();
    // The lookups of items by parent and kind go out with the items: an item
    // whose index entry never reached the disk makes every later open
    // refuse the structure (321), where a user table's index is rebuilt.
    const uint16_t count = GetFieldCount(kRDL_AllFields);
    for (uint16_t i = 1; i <= count; ++i) GetField(i)->FlushIndex();
}
