// Two programs over one database, each in a process of its own as two host
// programs would be: A declares Orders (a pointer to Customers declared
// before its target, and a field of every type) and Customers, creates the
// database and fills it; B declares only Orders, its fields in another
// order and letter case, opens it, reads every value back typed, updates a
// record through a SELECT cursor's column, nests opens and closes, closes
// with a cursor alive and meets the refusals of a declaration the stored
// structure does not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_DateFields.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "tables/F_ObjectPTR.h"
#include "tests/api/ApiEngine.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using api_test::kApiLittleEndian;
using api_test::kApiMainCacheSize;
using api_test::kApiSegmentSize;
using api_test::kApiStorageMode;

// Generous: the sanitizer build is slow.
constexpr int kChildMillis = 120000;

// The values of one order, written by A and expected by B.
struct OrderValues {
    uint32_t mCustomer;  // a RecID of Customers
    uint8_t mShipped;
    uint8_t mTiny;
    int16_t mSmall;
    uint16_t mUSmall;
    int32_t mMid;
    uint32_t mUMid;
    int32_t mQty;
    uint32_t mUQty;
    int64_t mBig;
    uint64_t mUBig;
    float mRatio;
    double mPrice;
    int32_t mYear;
    uint16_t mMonth, mDay, mHour, mMinute, mSecond;
    const char* mNote;
    const char* mRemark;
    std::vector<uint8_t> mCode;   // 4 bytes
    std::vector<uint8_t> mBytes;  // up to 16
    std::vector<uint8_t> mAttachment;
    const char* mBody;
    std::vector<uint8_t> mPhoto;  // JPEG bytes
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

std::vector<uint8_t> Jpeg(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes = Pattern(n, seed);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[2] = 0xFF;
    return bytes;
}

// Order 1 holds ordinary values, order 2 the limits of each number class.
std::vector<OrderValues> Orders() {
    return {
        {2, 1, 200, -1234, 54321, -70000, 70000, 7, 4000000000u, -5000000000LL,
         18000000000000000000ull, 1.5f, 1234.5678, 2024, 2, 29, 23, 59, 58, "first",
         "a longer remark held in a VarChar", {1, 2, 3, 4}, {9, 8, 7}, Pattern(3000, 1),
         "Text of the first order", Jpeg(500, 5)},
        {1, 0, 255, std::numeric_limits<int16_t>::min(), 65535, -8388608, 16777215,
         std::numeric_limits<int32_t>::min(), 4294967295u, std::numeric_limits<int64_t>::min(),
         std::numeric_limits<uint64_t>::max(), -3.25e30f, -1e300, 1, 1, 1, 0, 0, 0, "",
         "x", {0, 0, 0, 255}, Pattern(16, 2), Pattern(1, 3), "t", Jpeg(3, 6)},
    };
}

// The public fields of Orders, however a program declares them.
struct OrderFields {
    ZKT_BaseObject* mTable = nullptr;
    ZKT_ObjectPtr* mCustomer = nullptr;
    ZKT_Boolean* mShipped = nullptr;
    ZKT_Byte* mTiny = nullptr;
    ZKT_Short* mSmall = nullptr;
    ZKT_UShort* mUSmall = nullptr;
    ZKT_Medium* mMid = nullptr;
    ZKT_UMedium* mUMid = nullptr;
    ZKT_Long* mQty = nullptr;
    ZKT_ULong* mUQty = nullptr;
    ZKT_LLong* mBig = nullptr;
    ZKT_ULLong* mUBig = nullptr;
    ZKT_Float* mRatio = nullptr;
    ZKT_Double* mPrice = nullptr;
    ZKT_Date* mDueDay = nullptr;
    ZKT_Time* mDueTime = nullptr;
    ZKT_DateTime* mStamp = nullptr;
    ZKT_String* mNote = nullptr;
    ZKT_VarChar* mRemark = nullptr;
    ZKT_FixedBinary* mCode = nullptr;
    ZKT_VarBinary* mBytes = nullptr;
    ZKT_BLOB* mAttachment = nullptr;
    ZKT_Text* mBody = nullptr;
    ZKT_Picture* mPhoto = nullptr;
};

// Program A's declaration: the stored order of the fields.
OrderFields DeclareOrdersA(ZKT_DataBase* db) {
    OrderFields f;
    f.mTable = db->NewBaseObject("Orders");
    f.mCustomer = new ZKT_ObjectPtr("Customer", nullptr, 1);
    f.mShipped = new ZKT_Boolean("Shipped", 0);
    f.mTiny = new ZKT_Byte("Tiny", 0);
    f.mSmall = new ZKT_Short("Small", 0);
    f.mUSmall = new ZKT_UShort("USmall", 0);
    f.mMid = new ZKT_Medium("Mid", 0);
    f.mUMid = new ZKT_UMedium("UMid", 0);
    f.mQty = new ZKT_Long("Qty", kFieldIndexed);
    f.mUQty = new ZKT_ULong("UQty", 0);
    f.mBig = new ZKT_LLong("Big", 0);
    f.mUBig = new ZKT_ULLong("UBig", 0);
    f.mRatio = new ZKT_Float("Ratio", 0);
    f.mPrice = new ZKT_Double("Price", 0);
    f.mDueDay = new ZKT_Date("DueDay", 0);
    f.mDueTime = new ZKT_Time("DueTime", 0);
    f.mStamp = new ZKT_DateTime("Stamp", 0);
    f.mNote = new ZKT_String("Note", 40, "German", kFieldIndexed);
    f.mRemark = new ZKT_VarChar("Remark", 200, nullptr, 0);
    f.mCode = new ZKT_FixedBinary("Code", 4, 0);
    f.mBytes = new ZKT_VarBinary("Bytes", 16, 0);
    f.mAttachment = new ZKT_BLOB("Attachment", 1024);
    f.mBody = new ZKT_Text("Body", 1024, 0);
    f.mPhoto = new ZKT_Picture("Photo", 1024, 0);
    return f;
}

// Program B's declaration: reversed and in other letter case; qtyAsString
// declares Qty with a class its stored Long column does not fit.
OrderFields DeclareOrdersB(ZKT_DataBase* db, bool qtyAsString = false) {
    OrderFields f;
    f.mTable = db->NewBaseObject("ORDERS");
    f.mPhoto = new ZKT_Picture("photo", 1024, 0);
    f.mBody = new ZKT_Text("BODY", 1024, 0);
    f.mAttachment = new ZKT_BLOB("attachment", 1024);
    f.mBytes = new ZKT_VarBinary("BYTES", 16, 0);
    f.mCode = new ZKT_FixedBinary("code", 4, 0);
    f.mRemark = new ZKT_VarChar("REMARK", 200, nullptr, 0);
    f.mNote = new ZKT_String("note", 40, nullptr, 0);
    f.mStamp = new ZKT_DateTime("STAMP", 0);
    f.mDueTime = new ZKT_Time("duetime", 0);
    f.mDueDay = new ZKT_Date("DUEDAY", 0);
    f.mPrice = new ZKT_Double("price", 0);
    f.mRatio = new ZKT_Float("RATIO", 0);
    f.mUBig = new ZKT_ULLong("ubig", 0);
    f.mBig = new ZKT_LLong("BIG", 0);
    f.mUQty = new ZKT_ULong("uqty", 0);
    if (qtyAsString)
        new ZKT_String("QTY", 10, nullptr, 0);
    else
        f.mQty = new ZKT_Long("QTY", 0);
    f.mUMid = new ZKT_UMedium("umid", 0);
    f.mMid = new ZKT_Medium("MID", 0);
    f.mUSmall = new ZKT_UShort("usmall", 0);
    f.mSmall = new ZKT_Short("SMALL", 0);
    f.mTiny = new ZKT_Byte("tiny", 0);
    f.mShipped = new ZKT_Boolean("SHIPPED", 0);
    f.mCustomer = new ZKT_ObjectPtr("customer", nullptr, 0);
    return f;
}

void Put(const OrderFields& f, const OrderValues& v) {
    f.mTable->SetBlank();
    f.mCustomer->SetValue(v.mCustomer);
    f.mShipped->SetValue(v.mShipped);
    f.mTiny->SetValue(v.mTiny);
    f.mSmall->SetValue(v.mSmall);
    f.mUSmall->SetValue(v.mUSmall);
    f.mMid->SetValue(v.mMid);
    f.mUMid->SetValue(v.mUMid);
    f.mQty->SetValue(v.mQty);
    f.mUQty->SetValue(v.mUQty);
    f.mBig->SetValue(v.mBig);
    f.mUBig->SetValue(v.mUBig);
    f.mRatio->SetValue(v.mRatio);
    f.mPrice->SetValue(v.mPrice);
    f.mDueDay->SetDate(v.mYear, v.mMonth, v.mDay);
    f.mDueTime->SetTime(v.mHour, v.mMinute, v.mSecond);
    f.mStamp->SetDate(v.mYear, v.mMonth, v.mDay);
    f.mStamp->SetTime(v.mHour, v.mMinute, v.mSecond);
    f.mNote->SetValue(v.mNote);
    f.mRemark->SetValue(v.mRemark);
    f.mCode->SetValue(v.mCode.data(), uint16_t(v.mCode.size()));
    f.mBytes->SetValue(v.mBytes.data(), uint16_t(v.mBytes.size()));
    f.mAttachment->WriteData(v.mAttachment.data(), uint32_t(v.mAttachment.size()), 0);
    f.mBody->SetString(v.mBody);
    f.mPhoto->WriteRawPicture(v.mPhoto.data(), uint32_t(v.mPhoto.size()));
}

void ExpectValues(const OrderFields& f, const OrderValues& v) {
    EXPECT_EQ(f.mCustomer->GetValue(), v.mCustomer);
    EXPECT_EQ(f.mShipped->GetValue(), v.mShipped);
    EXPECT_EQ(f.mTiny->GetValue(), v.mTiny);
    EXPECT_EQ(f.mSmall->GetValue(), v.mSmall);
    EXPECT_EQ(f.mUSmall->GetValue(), v.mUSmall);
    EXPECT_EQ(f.mMid->GetValue(), v.mMid);
    EXPECT_EQ(f.mUMid->GetValue(), v.mUMid);
    EXPECT_EQ(f.mQty->GetValue(), v.mQty);
    EXPECT_EQ(f.mUQty->GetValue(), v.mUQty);
    EXPECT_EQ(f.mBig->GetValue(), v.mBig);
    EXPECT_EQ(f.mUBig->GetValue(), v.mUBig);
    EXPECT_EQ(f.mRatio->GetValue(), v.mRatio);
    EXPECT_EQ(f.mPrice->GetValue(), v.mPrice);
    int32_t year = 0;
    uint16_t month = 0, day = 0, hour = 99, minute = 99, second = 99;
    f.mDueDay->GetDate(year, month, day);
    EXPECT_EQ(std::vector<int32_t>({year, month, day}),
              std::vector<int32_t>({v.mYear, v.mMonth, v.mDay}));
    f.mDueTime->GetTime(hour, minute, second);
    EXPECT_EQ(std::vector<int32_t>({hour, minute, second}),
              std::vector<int32_t>({v.mHour, v.mMinute, v.mSecond}));
    year = 0;
    month = day = 0;
    hour = minute = second = 99;
    f.mStamp->GetDate(year, month, day);
    f.mStamp->GetTime(hour, minute, second);
    EXPECT_EQ(std::vector<int32_t>({year, month, day, hour, minute, second}),
              std::vector<int32_t>({v.mYear, v.mMonth, v.mDay, v.mHour, v.mMinute, v.mSecond}));
    EXPECT_STREQ(f.mNote->GetValue(), v.mNote);
    EXPECT_STREQ(f.mRemark->GetValue(), v.mRemark);
    std::vector<uint8_t> bytes(64, 0xEE);
    bytes.resize(f.mCode->GetValue(bytes.data(), uint16_t(bytes.size())));
    EXPECT_EQ(bytes, v.mCode);
    bytes.assign(64, 0xEE);
    bytes.resize(f.mBytes->GetValue(bytes.data(), uint16_t(bytes.size())));
    EXPECT_EQ(bytes, v.mBytes);
    ASSERT_EQ(f.mAttachment->GetDataSize(), v.mAttachment.size());
    bytes.assign(v.mAttachment.size(), 0xEE);
    f.mAttachment->ReadData(bytes.data(), uint32_t(bytes.size()), 0);
    EXPECT_EQ(bytes, v.mAttachment);
    std::unique_ptr<KRN_String> body(f.mBody->GetValueAsString(1000));
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body->CStr(), v.mBody);
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> photo(f.mPhoto->ReadRawPicture(&length, nullptr));
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(photo.get(), photo.get() + length), v.mPhoto);
}

// Runs one program in the child as a host program runs: the engine started
// (the kernel's caches, then ZKT_Init), the program, the engine stopped;
// then ends the child with its verdict, "ok" or what went wrong (the failed
// expectations are printed by the child itself).
template <class Program>
[[noreturn]] void RunProgram(Program program, int fd) {
    KRN_FreeCaches();
    KRN_InitCaches(kApiMainCacheSize);
    ZKT_Init();
    try {
        program();
    } catch (const xKRN_Exception& e) {
        ADD_FAILURE() << "raised " << e.GetCode() << " "
                      << (e.GetMessage() != nullptr ? e.GetMessage() : "");
    }
    ZKT_ShutDown();
    KRN_FreeCaches();
    std::string report = ::testing::Test::HasFailure() ? "failed" : "ok";
#if defined(__SANITIZE_ADDRESS__)
    // The child never reaches the end-of-process leak check.
    if (__lsan_do_recoverable_leak_check() != 0) report = "leaked";
#endif
    ztest::WriteReportAndExit(report, fd);
}

void OpenPath(ZKT_DataBase* db, const std::string& path) {
    db->Open(path.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
}

void ProgramA(const std::string& path) {
    auto* db = new ZKT_DataBase();
    const OrderFields orders = DeclareOrdersA(db);
    ZKT_BaseObject* customers = db->NewBaseObject("Customers");
    auto* name = new ZKT_String("Name", 30, "English", kFieldIndexed);
    orders.mCustomer->SetTarget(customers, false);
    db->Create(path.c_str(), kApiSegmentSize, kApiStorageMode, kApiLittleEndian);
    ASSERT_TRUE(orders.mTable->IsBound());
    ASSERT_TRUE(customers->IsBound());

    for (const char* who : {"Ada", "Bob"}) {
        customers->SetBlank();
        name->SetValue(who);
        ASSERT_NE(customers->AddRecord(), 0u);
    }
    for (const OrderValues& v : Orders()) {
        Put(orders, v);
        ASSERT_NE(orders.mTable->AddRecord(), 0u);
    }
    db->Close();
    delete db;
}

// What a host keeps for a cursor: the word that holds it.
struct HostCursor {
    void* mData = nullptr;
    int mReleased = 0;
};
HostCursor* gHostCursor = nullptr;
void CursorReleased(ZKT_Cursor*) {
    ++gHostCursor->mReleased;
}

// One refused open: the code, the name in the message, and nothing left
// open or bound.
void ExpectRefusedOpen(ZKT_DataBase* db, const std::string& path, int32_t code, const char* named) {
    SCOPED_TRACE(named);
    try {
        OpenPath(db, path);
        ADD_FAILURE() << "opened";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), code);
        ASSERT_NE(e.GetMessage(), nullptr);
        EXPECT_NE(std::string(e.GetMessage()).find(named), std::string::npos) << e.GetMessage();
    }
    EXPECT_EQ(db->GetNesting(), 0);
    EXPECT_FALSE(db->IsOpen());
    for (uint32_t i = 1; i <= db->GetBaseObjects().GetCount(); ++i)
        EXPECT_FALSE(db->GetBaseObjects().Get(i)->IsBound());
}

void ProgramB(const std::string& path) {
    const std::vector<OrderValues> expected = Orders();
    auto* db = new ZKT_DataBase();
    const OrderFields orders = DeclareOrdersB(db);
    OpenPath(db, path);
    EXPECT_EQ(db->GetNesting(), 1);
    ASSERT_TRUE(orders.mTable->IsBound());
    for (uint32_t k = 1; k <= orders.mTable->GetFieldArray().GetCount(); ++k)
        EXPECT_TRUE(orders.mTable->GetFieldArray().Get(k)->IsBound())
            << orders.mTable->GetFieldArray().Get(k)->GetName();
    EXPECT_STREQ(orders.mQty->GetEngineField()->GetName().CStr(), "Qty");
    EXPECT_EQ(orders.mNote->GetLanguage(), KRN_GetLanguage("German"));

    // Customers, not declared here, is wrapped with its stored field.
    ASSERT_EQ(db->GetBaseObjects().GetCount(), 2u);
    ZKT_BaseObject* customers = db->BaseObjectByName("customers");
    ASSERT_NE(customers, nullptr);
    ASSERT_NE(customers, orders.mTable);
    ASSERT_TRUE(customers->IsBound());
    auto* name = dynamic_cast<ZKT_String*>(customers->FieldByName("NAME"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(orders.mCustomer->GetEnginePointer(), nullptr);
    EXPECT_EQ(orders.mCustomer->GetEnginePointer()->GetTarget(), customers->GetEngineBaseObject());

    ASSERT_EQ(orders.mTable->GetRecordCount(), expected.size());
    const char* customerNames[] = {"Bob", "Ada"};
    for (uint32_t r = 1; r <= expected.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(orders.mTable->GoToRecID(r));
        ExpectValues(orders, expected[r - 1]);
        ASSERT_TRUE(customers->GoToRecID(orders.mCustomer->GetValue()));
        EXPECT_STREQ(name->GetValue(), customerNames[r - 1]);
    }

    // A SELECT's typed column writes through to the stored record.
    {
        std::unique_ptr<ZKT_Cursor> c(db->SqlSelect("SELECT Qty, Note FROM Orders WHERE Qty = 7"));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->GetRecordCount(), 1u);
        auto* qty = dynamic_cast<ZKT_Long*>(c->FieldByName("qty"));
        auto* note = dynamic_cast<ZKT_String*>(c->FieldByName("NOTE"));
        ASSERT_NE(qty, nullptr);
        ASSERT_NE(note, nullptr);
        ASSERT_TRUE(c->FirstRecord());
        EXPECT_EQ(qty->GetValue(), 7);
        EXPECT_STREQ(note->GetValue(), "first");
        qty->SetValue(70);
        note->SetValue("changed");
        EXPECT_TRUE(c->UpdateRecord());
    }
    ASSERT_TRUE(orders.mTable->GoToRecID(1));
    EXPECT_EQ(orders.mQty->GetValue(), 70);
    EXPECT_STREQ(orders.mNote->GetValue(), "changed");
    EXPECT_EQ(orders.mPrice->GetValue(), expected[0].mPrice);

    // Nested: the second open binds and wraps nothing anew, the first close
    // leaves it open.
    OpenPath(db, path);
    EXPECT_EQ(db->GetNesting(), 2);
    EXPECT_EQ(db->GetBaseObjects().GetCount(), 2u);
    EXPECT_EQ(db->BaseObjectByName("Customers"), customers);
    db->Close();
    EXPECT_TRUE(db->IsOpen());
    EXPECT_TRUE(orders.mTable->IsBound());

    // The last close deletes the live cursor and clears its host's word.
    HostCursor host;
    gHostCursor = &host;
    auto* cursor = new ZKT_Cursor(db);
    host.mData = cursor;
    cursor->SetHostLink(&host.mData, &host, &CursorReleased);
    ASSERT_EQ(cursor->Open("SELECT Note FROM Orders"), 0);
    db->Close();
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(host.mData, nullptr);
    EXPECT_EQ(host.mReleased, 1);
    EXPECT_TRUE(db->GetCursors().empty());
    EXPECT_FALSE(orders.mTable->IsBound());
    EXPECT_FALSE(orders.mQty->IsBound());
    gHostCursor = nullptr;
    db->Close();  // at nesting 0: nothing
    EXPECT_EQ(db->GetNesting(), 0);
    delete db;

    // A declared table the database lacks: 524 naming it.
    db = new ZKT_DataBase();
    db->NewBaseObject("Suppliers");
    ExpectRefusedOpen(db, path, kErrExpectedBONotFound, "Suppliers");
    delete db;
    // A view of another class over a stored field: 525 naming the field.
    db = new ZKT_DataBase();
    DeclareOrdersB(db, true);
    ExpectRefusedOpen(db, path, kErrExpectedFieldNotFound, "QTY");
    delete db;
}

TEST(ZKT_TwoPrograms, ASecondProgramBindsWhatTheFirstDeclaredAndCreated) {
    ztest::ScratchDir scratch("zendora-two-programs");
    const std::string path = (scratch.Path() / "shop.zds").string();

    const ztest::ChildResult a = ztest::RunInChild(
        [&](int fd) { RunProgram([&] { ProgramA(path); }, fd); },
        kChildMillis);
    ASSERT_TRUE(a.Exited()) << "program A: status " << a.status << (a.hung ? ", hung" : "");
    ASSERT_EQ(a.report, "ok") << "program A";

    const ztest::ChildResult b = ztest::RunInChild(
        [&](int fd) { RunProgram([&] { ProgramB(path); }, fd); },
        kChildMillis);
    ASSERT_TRUE(b.Exited()) << "program B: status " << b.status << (b.hung ? ", hung" : "");
    EXPECT_EQ(b.report, "ok") << "program B";
}

}  // namespace
