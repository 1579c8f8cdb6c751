// A database file set whose relational-layer operations do nothing, for tests
// that only need the set as the owner of files (the index file, record files),
// and one that keeps its structure items in memory.
#pragma once

#include "kernel/KRN_DataBase.h"
#include "tests/support/MemoryStructureStore.h"

class KRN_FileSetOnlyDataBase : public KRN_DataBase {
public:
    void LoadStructureItems() override {}
    void SaveStructureItems() override {}
    void CreateStructureStore(bool) override {}
    void Reindex() override {}
    void Defragment() override {}
};

// The same file set whose structure store is an in-memory one, so fields
// can save their descriptions into it.
class KRN_MemoryStoreDataBase : public KRN_FileSetOnlyDataBase {
public:
    void CreateStructureStore(bool) override {
        mStructureStore = &mStore;
        mDataBaseItem = test_support::MemoryStructureStore::kDataBaseItem;
    }
    test_support::MemoryStructureStore mStore;
};
