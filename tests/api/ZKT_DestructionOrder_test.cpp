// Every order of destroying a database, a table object, a field, a cursor
// and a link (5! = 120) over one small open database: each object's host
// side sees its release exactly once, nothing is used after it was freed
// and nothing leaks (the sanitizer run checks the last two).
//
// The host owns what it destroys: an object already gone with another one
// (its host word nulled) is not destroyed again, as a host wrapper whose
// engine object went does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "api/ZKT_Cursor.h"
#include "tests/api/ApiDataBaseFixture.h"

namespace {

enum Kind : int { kDataBase, kTable, kField, kCursor, kLink, kKinds };
const char* const kKindNames[kKinds] = {"database", "table", "field", "cursor", "link"};

// The host's view: the data word of each host wrapper and how many times
// its release came.
struct Host {
    std::array<void*, kKinds> mWord{};
    std::array<const void*, kKinds> mObject{};  // what each word held
    std::array<int, kKinds> mReleases{};
};
Host* gHost = nullptr;

void CountRelease(Kind kind) {
    ASSERT_NE(gHost, nullptr);
    ++gHost->mReleases[kind];
}
void DataBaseReleased(ZKT_DataBase*) {
    CountRelease(kDataBase);
}
void TableReleased(ZKT_BaseObject*) {
    CountRelease(kTable);
}
// By address: a dying field is no longer of its typed class.
void FieldReleased(ZKT_Field* field) {
    ASSERT_NE(gHost, nullptr);
    CountRelease(field == gHost->mObject[kLink] ? kLink : kField);
}
void CursorReleased(ZKT_Cursor*) {
    CountRelease(kCursor);
}

class ZKT_DestructionOrder : public api_test::PublicDataBaseTest {
protected:
    // The fixture's database deleted here, in the order given.
    void RunOrder(const std::array<int, kKinds>& order) {
        Host host;
        gHost = &host;
        Create();
        Fill();
        auto* cursor = mDb->SqlSelect("SELECT Name, RecID FROM Customers");
        host.mWord = {mDb, mCustomers, mName, cursor, static_cast<ZKT_Field*>(mCustomer)};
        std::copy(host.mWord.begin(), host.mWord.end(), host.mObject.begin());
        mDb->SetHostLink(&host.mWord[kDataBase], &host, &DataBaseReleased);
        mCustomers->SetHostLink(&host.mWord[kTable], &host, &TableReleased);
        mName->SetHostLink(&host.mWord[kField], &host, &FieldReleased);
        cursor->SetHostLink(&host.mWord[kCursor], &host, &CursorReleased);
        mCustomer->SetHostLink(&host.mWord[kLink], &host, &FieldReleased);

        for (const int kind : order) {
            void* word = host.mWord[kind];
            if (word == nullptr) continue;  // went with an earlier one
            switch (kind) {
                case kDataBase:
                    delete static_cast<ZKT_DataBase*>(word);
                    break;
                case kTable:
                    delete static_cast<ZKT_BaseObject*>(word);
                    break;
                case kField:
                    delete static_cast<ZKT_Field*>(word);
                    break;
                case kCursor:
                    delete static_cast<ZKT_Cursor*>(word);
                    break;
                case kLink:
                    // Through its link part, as a dying database deletes it.
                    delete dynamic_cast<ZKT_Link*>(static_cast<ZKT_Field*>(word));
                    break;
            }
            EXPECT_EQ(host.mWord[kind], nullptr) << kKindNames[kind];
        }
        mDb = nullptr;
        for (int kind = 0; kind < kKinds; ++kind) {
            EXPECT_EQ(host.mWord[kind], nullptr) << kKindNames[kind];
            EXPECT_EQ(host.mReleases[kind], 1) << kKindNames[kind];
        }
        // Nothing names a dead object.
        EXPECT_EQ(ZKT_CurrentDataBase, nullptr);
        EXPECT_EQ(ZKT_CurrentBaseObject, nullptr);
        EXPECT_EQ(ZKT_OpenDataBases->GetCount(), 0u);
        gHost = nullptr;
    }
};

TEST_F(ZKT_DestructionOrder, EveryOrderReleasesEachObjectOnce) {
    std::array<int, kKinds> order = {kDataBase, kTable, kField, kCursor, kLink};
    int orders = 0;
    do {
        std::string trace;
        for (const int kind : order) trace += std::string(kKindNames[kind]) + " ";
        SCOPED_TRACE(trace);
        if (mDb == nullptr) Declare(kRDL_DeletionClear, ("order" + std::to_string(orders)).c_str());
        RunOrder(order);
        ++orders;
        if (HasFatalFailure()) return;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 120);
}

}  // namespace
