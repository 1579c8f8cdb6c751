// Binding declared table objects and fields to the stored structure: the
// stored structure that Create makes of them, binding by name at Open
// (another order, another letter case), wrapping what was not declared,
// the refusals and the state a refused open leaves, and dropping a table
// with its object.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "fields/BF_STRING.h"
#include "kernel/KRN_ErrorCode.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tests/api/ApiBindingFixture.h"

namespace {

using api_test::CodeOf;

class ZKT_Binding : public api_test::ApiDataBaseTest {
protected:
    // Program A: Orders (with a pointer to Customers, declared before its
    // target) and Customers, one record each; closed and let go.
    void CreateOrdersAndCustomers() {
        ZKT_DataBase* db = NewDataBase();
        ZKT_BaseObject* orders = Declare(db, "Orders");
        auto* number = new ZKT_Long("Number", 0);
        auto* note = new ZKT_String("Note", 40, "German", 0);
        auto* customer = new ZKT_ObjectPtr("Customer", nullptr, 1);
        ZKT_BaseObject* customers = Declare(db, "Customers");
        auto* name = new ZKT_String("Name", 30, "English", 0);
        auto* balance = new ZKT_Double("Balance", 0);
        customer->SetTarget(customers, false);
        Create(db);
        ASSERT_TRUE(orders->IsBound());
        ASSERT_TRUE(customers->IsBound());

        customers->SetBlank();
        name->SetValue("Ada");
        balance->SetValue(12.5);
        const uint32_t ada = customers->AddRecord();
        ASSERT_NE(ada, 0u);
        orders->SetBlank();
        number->SetValue(7);
        note->SetValue("first");
        customer->SetValue(ada);
        ASSERT_NE(orders->AddRecord(), 0u);
        db->Close();
        delete db;
    }

    // Every table object and every field of db unbound.
    static void ExpectAllUnbound(ZKT_DataBase* db) {
        for (uint32_t i = 1; i <= db->GetBaseObjects().GetCount(); ++i) {
            ZKT_BaseObject* t = db->GetBaseObjects().Get(i);
            SCOPED_TRACE(t->GetName());
            EXPECT_FALSE(t->IsBound());
            for (uint32_t k = 1; k <= t->GetFieldArray().GetCount(); ++k)
                EXPECT_FALSE(t->GetFieldArray().Get(k)->IsBound())
                    << t->GetFieldArray().Get(k)->GetName();
        }
    }
};

TEST_F(ZKT_Binding, ReopenBindsByNameInAnotherOrderAndCaseAndWrapsTheRest) {
    CreateOrdersAndCustomers();

    // Program B declares only Orders, its fields in another order and case.
    ZKT_DataBase* db = NewDataBase();
    ZKT_BaseObject* orders = Declare(db, "ORDERS");
    auto* customer = new ZKT_ObjectPtr("customer", nullptr, 0);
    auto* note = new ZKT_String("NOTE", 40, nullptr, 0);
    auto* number = new ZKT_Long("number", 0);
    Open(db);
    ASSERT_TRUE(orders->IsBound());
    EXPECT_EQ(db->GetNesting(), 1);
    EXPECT_STREQ(number->GetEngineField()->GetName().CStr(), "Number");
    EXPECT_STREQ(note->GetEngineField()->GetName().CStr(), "Note");
    EXPECT_EQ(note->GetLanguage(), KRN_GetLanguage("German"));
    EXPECT_EQ(customer->GetEngineLink(),
              static_cast<RDL_Link*>(dynamic_cast<F_ObjectPTR*>(customer->GetEngineField())));

    // Customers is wrapped, with its fields in stored order.
    ASSERT_EQ(db->GetBaseObjects().GetCount(), 2u);
    ZKT_BaseObject* customers = db->BaseObjectByName("customers");
    ASSERT_NE(customers, nullptr);
    ASSERT_TRUE(customers->IsBound());
    auto* name = dynamic_cast<ZKT_String*>(customers->FieldByIndex(1));
    auto* balance = dynamic_cast<ZKT_Double*>(customers->FieldByIndex(2));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(balance, nullptr);
    EXPECT_STREQ(name->GetName(), "Name");
    EXPECT_EQ(name->GetMaxLength(), 30);

    ASSERT_TRUE(orders->FirstRecord());
    EXPECT_EQ(number->GetValue(), 7);
    EXPECT_STREQ(note->GetValue(), "first");
    ASSERT_TRUE(customers->FirstRecord());
    EXPECT_EQ(customer->GetValue(), customers->GetRecID());
    EXPECT_STREQ(name->GetValue(), "Ada");
    EXPECT_EQ(balance->GetValue(), 12.5);
    // The pointer completed after its target was made reaches Customers.
    auto* stored = dynamic_cast<F_ObjectPTR*>(customer->GetEngineField());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetTarget(), customers->GetEngineBaseObject());

    // A second open wraps nothing again; two closes close.
    Open(db);
    EXPECT_EQ(db->GetNesting(), 2);
    EXPECT_EQ(db->GetBaseObjects().GetCount(), 2u);
    EXPECT_EQ(customers->GetFieldArray().GetCount(), 3u);
    EXPECT_TRUE(customers->IsBound());
    db->Close();
    EXPECT_TRUE(db->IsOpen());
    db->Close();
    EXPECT_FALSE(db->IsOpen());
    ExpectAllUnbound(db);
}

// Each refused open leaves every declared object unbound, the database
// closed (it was at nesting 0) and nothing wrapped.
TEST_F(ZKT_Binding, RefusedOpenLeavesEverythingUnbound) {
    CreateOrdersAndCustomers();
    struct Case {
        const char* mWhat;
        std::function<void(ZKT_DataBase*)> mDeclare;
        int32_t mCode;
        const char* mNamed;  // in the message; null: not checked
    };
    const Case cases[] = {
        {"a table the database lacks", [](ZKT_DataBase* db) { Declare(db, "Suppliers"); },
         kErrExpectedBONotFound, "Suppliers"},
        {"an engine table's name", [](ZKT_DataBase* db) { Declare(db, "SYSITEM"); },
         kErrExpectedBONotFound, "SYSITEM"},
        {"fewer fields than stored",
         [](ZKT_DataBase* db) {
             Declare(db, "Orders");
             new ZKT_Long("Number", 0);
         },
         kErrExpectedFieldNotFound, "Orders"},
        {"a field the stored table lacks",
         [](ZKT_DataBase* db) {
             Declare(db, "Orders");
             new ZKT_Long("Number", 0);
             new ZKT_String("Remark", 40, nullptr, 0);
             new ZKT_ObjectPtr("Customer", nullptr, 0);
         },
         kErrExpectedFieldNotFound, "Remark"},
        {"a view of another class",
         [](ZKT_DataBase* db) {
             Declare(db, "Orders");
             new ZKT_String("Number", 10, nullptr, 0);
             new ZKT_String("Note", 40, nullptr, 0);
             new ZKT_ObjectPtr("Customer", nullptr, 0);
         },
         kErrExpectedFieldNotFound, "Number"},
        {"two tables of one name",
         [](ZKT_DataBase* db) {
             Declare(db, "Customers");
             new ZKT_String("Name", 30, nullptr, 0);
             new ZKT_Double("Balance", 0);
             Declare(db, "customers");
         },
         kErrBaseObject, "customers"},
        {"two fields of one name",
         [](ZKT_DataBase* db) {
             Declare(db, "Customers");
             new ZKT_String("Name", 30, nullptr, 0);
             new ZKT_Double("Balance", 0);
             new ZKT_Long("NAME", 0);
         },
         kErrFieldNameNotUnique, "NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        ZKT_DataBase* db = NewDataBase();
        c.mDeclare(db);
        const uint32_t declared = db->GetBaseObjects().GetCount();
        try {
            Open(db);
            ADD_FAILURE() << "opened";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), c.mCode);
            if (c.mNamed != nullptr) {
                ASSERT_NE(e.GetMessage(), nullptr);
                EXPECT_NE(std::string(e.GetMessage()).find(c.mNamed), std::string::npos)
                    << e.GetMessage();
            }
        }
        EXPECT_EQ(db->GetNesting(), 0);
        EXPECT_FALSE(db->IsOpen());
        EXPECT_EQ(db->GetBaseObjects().GetCount(), declared);
        ExpectAllUnbound(db);
        delete db;
    }
}

// A newer program with one more field than the stored table opens it; the
// extra field stays unbound and answers as an unbound field does.
TEST_F(ZKT_Binding, ExtraDeclaredFieldStaysUnbound) {
    CreateOrdersAndCustomers();
    ZKT_DataBase* db = NewDataBase();
    Declare(db, "Orders");
    auto* number = new ZKT_Long("Number", 0);
    new ZKT_String("Note", 40, nullptr, 0);
    new ZKT_ObjectPtr("Customer", nullptr, 0);
    auto* extra = new ZKT_Long("Extra", 0);
    Open(db);
    EXPECT_TRUE(number->IsBound());
    EXPECT_FALSE(extra->IsBound());
    extra->SetValue(5);
    EXPECT_EQ(extra->GetValue(), 0);
}

// A declared method may name a field declared after it: methods are
// compiled once every stored field of the table is made.
TEST_F(ZKT_Binding, DeclaredMethodMayNameALaterField) {
    ZKT_DataBase* db = NewDataBase();
    ZKT_BaseObject* t = Declare(db, "T");
    auto* twice = new ZKT_Double("Twice", 0);
    twice->SetMethodText("Value * 2");
    auto* value = new ZKT_Double("Value", 0);
    Create(db);
    ASSERT_TRUE(twice->GetEngineField()->IsMethod());
    t->SetBlank();
    value->SetValue(21);
    ASSERT_NE(t->AddRecord(), 0u);
    ASSERT_TRUE(t->FirstRecord());
    EXPECT_EQ(twice->GetValue(), 42.0);
}

TEST_F(ZKT_Binding, CreateRefusesDuplicateDeclarations) {
    {
        ZKT_DataBase* db = NewDataBase();
        Declare(db, "T");
        Declare(db, "t");
        EXPECT_EQ(CodeOf([&] { Create(db); }), kErrBaseObject);
        delete db;
    }
    {
        ZKT_DataBase* db = NewDataBase();
        Declare(db, "T");
        new ZKT_Long("A", 0);
        new ZKT_String("a", 10, nullptr, 0);
        EXPECT_EQ(CodeOf([&] { Create(db); }), kErrFieldNameNotUnique);
        delete db;
    }
}

TEST_F(ZKT_Binding, DeleteBaseObjectClearsThePointersIntoIt) {
    CreateOrdersAndCustomers();
    ZKT_DataBase* db = NewDataBase();
    Open(db);
    ZKT_BaseObject* orders = db->BaseObjectByName("Orders");
    ZKT_BaseObject* customers = db->BaseObjectByName("Customers");
    ASSERT_NE(orders, nullptr);
    ASSERT_NE(customers, nullptr);
    auto* pointer = dynamic_cast<ZKT_ObjectPtr*>(orders->FieldByName("Customer"));
    ASSERT_NE(pointer, nullptr);
    ASSERT_EQ(pointer->GetTarget(), customers);

    db->DeleteBaseObject(nullptr);
    db->DeleteBaseObject(customers);
    EXPECT_EQ(db->BaseObjectByName("Customers"), nullptr);
    EXPECT_EQ(db->GetBaseObjects().GetCount(), 1u);
    EXPECT_EQ(db->GetEngineDataBase()->GetBaseObject("Customers"), nullptr);
    EXPECT_EQ(pointer->GetTarget(), nullptr);
    auto* stored = dynamic_cast<F_ObjectPTR*>(pointer->GetEngineField());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetTarget(), nullptr);

    // Gone for good: the next open has nothing to wrap.
    db->Close();
    Open(db);
    EXPECT_EQ(db->GetBaseObjects().GetCount(), 1u);
    EXPECT_EQ(db->GetBaseObjectCount(), 1u);
}

// A loader that fails is what the caller hears of, not what binding to
// the database it left says afterwards.
TEST_F(ZKT_Binding, LoadDumpPassesTheLoadersErrorOn) {
    ZKT_DataBase* db = NewDataBase();
    Declare(db, "T");
    EXPECT_EQ(CodeOf([&] { db->LoadDump(Path("dump.xml").c_str(), DbPath().c_str(), 2); }),
              kErrAssertionFail);
    ExpectAllUnbound(db);
}

}  // namespace
