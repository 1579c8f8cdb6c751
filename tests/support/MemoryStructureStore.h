// An in-memory structure store for the tests of the kernel and the fields:
// items {parent, kind or property id, Value, long text} by RecID in a map,
// the Database item at RecID 1. It keeps the store's rules that callers rely
// on (a Value is cut to kStructureValueMaxLength bytes, SetValue refuses
// parent 0, a property is found before it is added), so a test sees what
// the system-item table would store. Subclasses persist the items (the
// kernel tests keep them in a logical file) or leave them in memory.
//
// No test framework here, so a fuzz target may include it too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"

namespace test_support {

class MemoryStructureStore : public KRN_StructureStore {
public:
    static constexpr uint32_t kDataBaseItem = 1;
    static constexpr int32_t kDataBaseKind = -1;

    struct Item {
        uint32_t parent = 0;
        int32_t id = 0;
        std::string value;
        std::string text;
        bool hasText = false;
    };

    MemoryStructureStore() { Reset(); }

    // Only the Database item left.
    void Reset() {
        mItems.clear();
        mItems[kDataBaseItem] = Item{0, kDataBaseKind, "0", "", false};
    }

    uint32_t FindItem(uint32_t parent, int32_t id) override {
        for (const auto& [rec, item] : mItems)
            if (item.parent == parent && item.id == id && rec != kDataBaseItem) return rec;
        return 0;
    }
    KRN_String GetValue(uint32_t item) override {
        auto it = mItems.find(item);
        return it == mItems.end() ? KRN_String("") : KRN_String(it->second.value.c_str());
    }
    uint32_t SetValue(uint32_t parent, int32_t id, const char* text) override {
        if (mSetError != 0 && mSetsBeforeError-- == 0) throw xKRN_Exception(mSetError);
        if (parent == 0) return 0;
        uint32_t rec = FindItem(parent, id);
        if (rec == 0) rec = NewItem(parent, id, "");
        mItems[rec].value = Cut(text);
        return rec;
    }
    uint32_t SetIntValue(uint32_t parent, int32_t id, int32_t value) override {
        return SetValue(parent, id, std::to_string(value).c_str());
    }
    uint32_t AddItem(uint32_t parent, int32_t kind) override {
        if (mAddError != 0) throw xKRN_Exception(mAddError);
        if (mReadOnly) return 0;
        return NewItem(parent, kind, "0");
    }
    KRN_String GetTextValue(uint32_t item) override {
        auto it = mItems.find(item);
        if (it == mItems.end() || !it->second.hasText) return KRN_String("");
        return KRN_String(it->second.text.c_str());
    }
    uint32_t SetTextValue(uint32_t parent, int32_t id, const char* text) override {
        uint32_t rec = FindItem(parent, id);
        if (rec == 0) rec = NewItem(parent, id, "");
        if (rec == 0) return 0;
        Item& item = mItems[rec];
        item.hasText = text != nullptr;
        item.text = text ? text : "";
        return rec;
    }

    KRN_Set* FindItems(uint32_t parent, int32_t id) override {
        auto set = std::make_unique<KRN_ArraySet>();
        for (const auto& [rec, item] : mItems)
            if (item.parent == parent && item.id == id && rec != kDataBaseItem) set->Append(rec);
        return set->GetCount() == 0 ? nullptr : set.release();
    }
    bool RemoveItem(uint32_t item) override {
        if (mItems.find(item) == mItems.end() || item == kDataBaseItem) return false;
        // Breadth-first over the descendants; each item is erased once, so a
        // damaged parent cycle ends.
        std::vector<uint32_t> pending{item};
        while (!pending.empty()) {
            const uint32_t rec = pending.back();
            pending.pop_back();
            if (mItems.erase(rec) == 0) continue;
            for (const auto& [child, entry] : mItems)
                if (entry.parent == rec) pending.push_back(child);
        }
        return true;
    }
    KRN_SmartPtr<KRN_EncryptionKey> GetEncryptionKey() override { return nullptr; }
    KRN_SmartPtr<KRN_Encryption> GetEncryption() override { return nullptr; }
    void ReEncrypt(const KRN_SmartPtr<KRN_Encryption>&, const KRN_SmartPtr<KRN_Encryption>&,
                   const KRN_SmartPtr<KRN_Encryption>&) override {}
    void Flush() override { ++mFlushes; }

    // --- for the tests ----------------------------------------------------
    // Writes a Value as it stands, uncut: a damaged store.
    void PutRawValue(uint32_t parent, int32_t id, const std::string& value) {
        uint32_t rec = FindItem(parent, id);
        if (rec == 0) rec = NewItem(parent, id, "");
        mItems[rec].value = value;
    }
    void Erase(uint32_t parent, int32_t id) {
        if (const uint32_t rec = FindItem(parent, id)) mItems.erase(rec);
    }
    size_t ItemCount() const { return mItems.size(); }
    // Children of parent.
    size_t ChildCount(uint32_t parent) const {
        size_t n = 0;
        for (const auto& entry : mItems) n += entry.second.parent == parent ? 1 : 0;
        return n;
    }
    std::map<uint32_t, Item>& Items() { return mItems; }

    bool mReadOnly = false;
    // Non-zero: AddItem raises it, as a store that cannot grow would.
    int32_t mAddError = 0;
    // Non-zero: SetValue raises it once mSetsBeforeError writes have gone
    // through, as a store whose file fails midway would.
    int32_t mSetError = 0;
    int mSetsBeforeError = 0;
    int mFlushes = 0;

private:
    uint32_t NewItem(uint32_t parent, int32_t id, const char* value) {
        if (mReadOnly) return 0;
        const uint32_t rec = mItems.empty() ? 1 : mItems.rbegin()->first + 1;
        mItems[rec] = Item{parent, id, value, "", false};
        return rec;
    }
    static std::string Cut(const char* text) {
        std::string s = text ? text : "";
        if (s.size() > kStructureValueMaxLength) s.resize(kStructureValueMaxLength);
        return s;
    }

    std::map<uint32_t, Item> mItems;
};

}  // namespace test_support
