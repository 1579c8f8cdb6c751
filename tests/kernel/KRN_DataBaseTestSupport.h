// A database file set whose relational-layer operations do nothing, for tests
// that only need the set as the owner of files (the index file, record files).
#pragma once

#include "kernel/KRN_DataBase.h"

class KRN_FileSetOnlyDataBase : public KRN_DataBase {
public:
    void LoadStructureItems() override {}
    void SaveStructureItems() override {}
    void CreateStructureStore(bool) override {}
    void Reindex() override {}
    void Defragment() override {}
};
