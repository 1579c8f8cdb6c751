// Shared by the tests of the public links and cursors: a public database of
// declared tables in the scratch folder of ApiEngineTest:
//   Orders(Amount Long, Customer ObjectPtr → Customers), declared first,
//   Customers(Name String(30)).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "kernel/KRN_Encryption.h"
#include "tables/RDL_Link.h"
#include "tests/api/ApiEngine.h"

namespace api_test {

class PublicDataBaseTest : public ApiEngineTest {
protected:
    void SetUp() override {
        ApiEngineTest::SetUp();
        Declare(kRDL_DeletionClear, "shop");
    }
    void TearDown() override {
        delete mDb;
        mDb = nullptr;
        ApiEngineTest::TearDown();
    }

    // The declared objects of a database at name; the pointer's target is
    // given after Customers exists, as a host program that declares Orders
    // first does.
    void Declare(uint8_t deletionControl, const char* name) {
        mPath = Path(name);
        mDb = new ZKT_DataBase();
        mOrders = new ZKT_BaseObject("Orders");
        mAmount = new ZKT_Long("Amount", 0);
        mCustomer = new ZKT_ObjectPtr("Customer", nullptr, deletionControl);
        mCustomers = new ZKT_BaseObject("Customers");
        mName = new ZKT_String("Name", 30, nullptr, 0);
        mCustomer->SetTarget(mCustomers, false);
    }
    void Create() {
        mDb->Create(mPath.c_str(), kApiSegmentSize, kApiStorageMode, kApiLittleEndian);
    }
    void Reopen() {
        mDb->Close();
        mDb->Open(mPath.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
    }
    // Customers Ann, Bob, Cy (RecIDs 1, 2, 3); orders 10 → 1, 20 → 1,
    // 30 → 2, 40 → none (RecIDs 1 to 4).
    void Fill() {
        for (const char* n : {"Ann", "Bob", "Cy"}) {
            mCustomers->SetBlank();
            mName->SetString(n);
            ASSERT_NE(mCustomers->AddRecord(), 0u);
        }
        const std::pair<int32_t, uint32_t> orders[] = {{10, 1}, {20, 1}, {30, 2}, {40, 0}};
        for (const auto& [amount, customer] : orders) {
            mOrders->SetBlank();
            mAmount->SetValue(amount);
            mCustomer->SetValue(customer);
            ASSERT_NE(mOrders->AddRecord(), 0u);
        }
    }

    std::string mPath;
    ZKT_DataBase* mDb = nullptr;
    ZKT_BaseObject* mOrders = nullptr;
    ZKT_Long* mAmount = nullptr;
    ZKT_ObjectPtr* mCustomer = nullptr;
    ZKT_BaseObject* mCustomers = nullptr;
    ZKT_String* mName = nullptr;
};

}  // namespace api_test
