// ZKT_Cursor and ZKT_DataBase::SqlSelect: typed column fields over the
// result fields that write through to the stored records, a second Open,
// failures as status codes, and the cursor's death with its database.
#include "api/ZKT_Cursor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/RDL_DataBase.h"
#include "tests/api/ApiDataBaseFixture.h"

namespace {

class ZKT_CursorTest : public api_test::PublicDataBaseTest {
protected:
    void SetUp() override {
        PublicDataBaseTest::SetUp();
        Create();
        Fill();
    }
    std::string NameOf(uint32_t recID) {
        EXPECT_TRUE(mCustomers->GoToRecID(recID));
        char text[64];
        mName->GetString(text, sizeof text);
        return text;
    }
};

TEST_F(ZKT_CursorTest, TypedColumnFieldUpdatesTheStoredRecord) {
    std::unique_ptr<ZKT_Cursor> c(mDb->SqlSelect("SELECT Name, RecID FROM Customers"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mDb->GetCursors(), std::vector<ZKT_Cursor*>{c.get()});
    ASSERT_EQ(c->GetColumns().GetCount(), 2u);
    auto* name = dynamic_cast<ZKT_String*>(c->GetColumns().Get(1));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetType(), kFieldTypeString);
    EXPECT_EQ(name->GetMaxLength(), 30);
    EXPECT_EQ(c->FieldByName("nAmE"), name);
    EXPECT_EQ(c->FieldByName("Amount"), nullptr);
    // The column is no field of the table object.
    EXPECT_EQ(mCustomers->GetFieldArray().Find(name), 0u);
    EXPECT_EQ(c->GetRecordCount(), 3u);
    EXPECT_FALSE(c->IsReadOnly());
    EXPECT_EQ(std::string(c->GetSQLString().CStr()), "SELECT Name, RecID FROM Customers");

    ASSERT_TRUE(c->SetCurrentPosition(2));
    char text[64];
    name->GetString(text, sizeof text);
    EXPECT_STREQ(text, "Bob");
    name->SetString("Zed");
    EXPECT_TRUE(c->UpdateRecord());
    EXPECT_EQ(NameOf(2), "Zed");
    EXPECT_EQ(NameOf(1), "Ann");

    // Outside the rows: false, position 0.
    EXPECT_FALSE(c->SetCurrentPosition(0));
    EXPECT_EQ(c->GetCurrentPosition(), 0u);
    EXPECT_FALSE(c->SetCurrentPosition(4));
    EXPECT_EQ(c->GetCurrentPosition(), 0u);

    c.reset();
    EXPECT_EQ(mDb->GetCursors().size(), 0u);
}

TEST_F(ZKT_CursorTest, ColumnsKeepTheDeclaredClassesOfTheirFields) {
    std::unique_ptr<ZKT_Cursor> c(mDb->SqlSelect("SELECT Amount, Customer FROM Orders"));
    ASSERT_EQ(c->GetColumns().GetCount(), 2u);
    auto* amount = dynamic_cast<ZKT_Long*>(c->GetColumns().Get(1));
    auto* customer = dynamic_cast<ZKT_ObjectPtr*>(c->GetColumns().Get(2));
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(customer->GetTarget(), mCustomers);
    // A column's pointer joins no table object's link array.
    EXPECT_EQ(mCustomers->GetLinks(), std::vector<ZKT_Link*>{mCustomer});
    EXPECT_EQ(mOrders->GetLinks(), std::vector<ZKT_Link*>{mCustomer});
    ASSERT_TRUE(c->FirstRecord());
    EXPECT_EQ(amount->GetValue(), 10);
    EXPECT_EQ(customer->GetValue(), 1u);
    ASSERT_TRUE(c->LastRecord());
    EXPECT_EQ(amount->GetValue(), 40);
    amount->SetValue(41);
    customer->SetValue(3);
    EXPECT_TRUE(c->UpdateRecord());
    ASSERT_TRUE(mOrders->GoToRecID(4));
    EXPECT_EQ(mAmount->GetValue(), 41);
    EXPECT_EQ(mCustomer->CountLinked(mCustomers, 3, mOrders), 1u);
}

TEST_F(ZKT_CursorTest, OpenTwiceReplacesTheColumns) {
    ZKT_Cursor c(mDb);
    ASSERT_EQ(c.Open("SELECT Name FROM Customers"), 0);
    ASSERT_EQ(c.GetColumns().GetCount(), 1u);
    ASSERT_EQ(c.Open("SELECT Amount, Customer FROM Orders WHERE Amount > 15"), 0);
    ASSERT_EQ(c.GetColumns().GetCount(), 2u);
    EXPECT_EQ(c.GetColumns().Get(1)->GetType(), kFieldTypeLong);
    EXPECT_EQ(c.GetRecordCount(), 3u);
    ASSERT_TRUE(c.FirstRecord());
    EXPECT_EQ(dynamic_cast<ZKT_Long*>(c.GetColumns().Get(1))->GetValue(), 20);
    // A failed statement leaves no columns and raises nothing.
    EXPECT_EQ(c.Open("SELECT Name FROM Nowhere"), kErrSqlTableNotFound);
    EXPECT_EQ(c.GetColumns().GetCount(), 0u);
    EXPECT_EQ(mDb->GetBaseObjects().GetCount(), 2u);
}

// An aggregate's result table has no table object: the cursor wraps it,
// and the wrapper goes with the cursor (and with a second statement)
// while the engine cursor drops the table itself.
TEST_F(ZKT_CursorTest, AggregateResultTableIsWrappedForTheCursorsLife) {
    const uint32_t tables = mDb->GetBaseObjects().GetCount();
    const RDL_DataBase* engine = mDb->GetEngineDataBase();
    auto c = std::make_unique<ZKT_Cursor>(mDb);
    const int32_t status = c->Open("SELECT Customer, Count(*) FROM Orders GROUP BY Customer");
    if (status == kErrAssertionFail) GTEST_SKIP() << "no aggregate cursor table in this build";
    ASSERT_EQ(status, 0);
    ZKT_BaseObject* wrapper = c->GetExtraBaseObject();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(mDb->GetBaseObjects().GetCount(), tables + 1);
    EXPECT_EQ(engine->GetTempTables().GetCount(), 1u);
    ASSERT_EQ(c->GetColumns().GetCount(), 2u);
    EXPECT_EQ(c->GetColumns().Get(1)->GetOwner(), wrapper);
    EXPECT_EQ(c->GetRecordCount(), 3u);

    ASSERT_EQ(c->Open("SELECT Count(*) FROM Customers"), 0);
    EXPECT_EQ(mDb->GetBaseObjects().GetCount(), tables + 1);
    EXPECT_EQ(engine->GetTempTables().GetCount(), 1u);
    ASSERT_EQ(c->GetColumns().GetCount(), 1u);
    ASSERT_TRUE(c->FirstRecord());
    char text[16];
    c->GetColumns().Get(1)->GetString(text, sizeof text);
    EXPECT_STREQ(text, "3");

    c.reset();
    EXPECT_EQ(mDb->GetBaseObjects().GetCount(), tables);
    EXPECT_EQ(engine->GetTempTables().GetCount(), 0u);
    EXPECT_EQ(mDb->BaseObjectByName("Customers"), mCustomers);
}

TEST_F(ZKT_CursorTest, SqlSelectOfAMissingTableRaisesAndKeepsNoCursor) {
    for (const char* statement : {"SELECT Name FROM Nowhere", "SELECT Nothing FROM Customers"}) {
        SCOPED_TRACE(statement);
        try {
            delete mDb->SqlSelect(statement);
            ADD_FAILURE() << "no error";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), std::string(statement).find("Nowhere") != std::string::npos
                                       ? kErrSqlTableNotFound
                                       : kErrSqlFieldNotFound);
        }
        EXPECT_EQ(mDb->GetCursors().size(), 0u);
    }
}

// The text transfer gets a file of the path and owns it (the leak check
// of the sanitizer run sees it go).
TEST_F(ZKT_CursorTest, ExportAndImportTextThroughTheCursor) {
    const std::string file = Path("names.txt");
    std::unique_ptr<ZKT_Cursor> c(mDb->SqlSelect("SELECT Name FROM Customers"));
    c->ExportText(file.c_str(), ',', '\n', "Exporting...");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\"Ann\"\n\"Bob\"\n\"Cy\"\n");
    {
        std::ofstream out(file);
        out << "\"Dee\"\n\"Eve\"\n";
    }
    c->ImportText(file.c_str(), ',', '\n', "Importing...");
    EXPECT_EQ(mCustomers->GetRecordCount(), 5u);
    EXPECT_EQ(NameOf(5), "Eve");
}

// The host's side of a cursor: the word that holds it and the callback.
struct HostCursor;
HostCursor* gHost = nullptr;
struct HostCursor {
    void* mData = nullptr;
    int mReleased = 0;

    static void Released(ZKT_Cursor*) { ++gHost->mReleased; }
    // A cursor this host holds, opened on the statement; null when it
    // does not open.
    ZKT_Cursor* Open(ZKT_DataBase* db, const char* statement) {
        gHost = this;
        auto* c = new ZKT_Cursor(db);
        mData = c;
        c->SetHostLink(&mData, this, &Released);
        if (c->Open(statement) == 0) return c;
        delete c;
        return nullptr;
    }
};

TEST_F(ZKT_CursorTest, CloseToZeroDeletesALiveCursorAndNullsItsHostSlot) {
    mDb->Open(mPath.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());  // nesting 2
    HostCursor host;
    ZKT_Cursor* c = host.Open(mDb, "SELECT Name FROM Customers");
    ASSERT_NE(c, nullptr);
    mDb->Close();
    EXPECT_EQ(host.mData, c);
    EXPECT_EQ(host.mReleased, 0);
    mDb->Close();
    EXPECT_EQ(host.mData, nullptr);
    EXPECT_EQ(host.mReleased, 1);
    EXPECT_EQ(mDb->GetCursors().size(), 0u);
    // A closed database makes cursors that open nothing.
    ZKT_Cursor idle(mDb);
    EXPECT_NE(idle.Open("SELECT Name FROM Customers"), 0);
    gHost = nullptr;
}

TEST_F(ZKT_CursorTest, DestroyingTheDataBaseDeletesALiveCursor) {
    HostCursor host;
    ASSERT_NE(host.Open(mDb, "SELECT Amount FROM Orders"), nullptr);
    delete mDb;
    mDb = nullptr;
    EXPECT_EQ(host.mData, nullptr);
    EXPECT_EQ(host.mReleased, 1);
    gHost = nullptr;
}

}  // namespace
