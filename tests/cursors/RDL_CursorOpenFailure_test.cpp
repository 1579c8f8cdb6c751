// A failed RDL_Cursor::Open leaves nothing behind: an allocation made to
// fail at every point of the build in turn (out of memory passes through
// Open; an engine error becomes its code), and after each the database
// holds no join-set file, and the next Open gives the full result.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "cursors/RDL_Cursor.h"
#include "tests/cursors/CursorTestSupport.h"

namespace {

// The allocation that fails: the n-th after arming (0: none).
std::atomic<uint64_t> gFailAt{0};
std::atomic<uint64_t> gCount{0};
std::atomic<bool> gFailed{false};

void* Allocate(std::size_t n) {
    if (gFailAt.load(std::memory_order_relaxed) != 0 &&
        gCount.fetch_add(1, std::memory_order_relaxed) + 1 == gFailAt.load()) {
        gFailAt = 0;
        gFailed = true;
        return nullptr;
    }
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class CursorOpenFailure : public cursor_test::EngineSuite {};

TEST_F(CursorOpenFailure, NoJoinSetFileOutlivesAFailedOpen) {
    cursor_test::ScratchDataBase scratch;
    RDL_DataBase* db = scratch.Get();
    RDL_BaseObject* a = scratch.AddTable("A", {{"a_x", kFieldTypeLong, kFieldIndexed, 0}});
    RDL_BaseObject* b = scratch.AddTable("B", {{"b_y", kFieldTypeLong, kFieldIndexed, 0}});
    RDL_BaseObject* c = scratch.AddTable("C", {{"c_z", kFieldTypeLong, kFieldIndexed, 0}});
    for (int n = 0; n < 12; ++n)
        for (RDL_BaseObject* t : {a, b, c}) {
            t->GetField(1)->SetString(std::to_string(n % 5).c_str());
            t->AddRecord();
        }
    const char* sql =
        "SELECT a_x, c_z FROM A, B, C WHERE A.a_x = B.b_y AND B.b_y = C.c_z ORDER BY c_z DESC";
    uint32_t rows = 0;
    {
        RDL_Cursor cursor(db);
        ASSERT_EQ(cursor.SetSQL(sql), 0);
        ASSERT_EQ(cursor.Open(), 0);
        rows = cursor.GetRecordCount();
    }
    ASSERT_GT(rows, 0u);
    ASSERT_EQ(cursor_test::JoinSetFiles(db), 0u);

    uint32_t failures = 0;
    for (uint64_t at = 1;; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        RDL_Cursor cursor(db);
        ASSERT_EQ(cursor.SetSQL(sql), 0);
        gFailed = false;
        gCount = 0;
        gFailAt = at;
        int32_t code = -1;
        try {
            code = cursor.Open();
        } catch (const std::bad_alloc&) {
        }
        gFailAt = 0;
        EXPECT_EQ(cursor_test::JoinSetFiles(db), 0u);
        if (!gFailed) {
            // Every allocation of the build has failed once: this one ran whole.
            EXPECT_EQ(code, 0);
            EXPECT_EQ(cursor.GetRecordCount(), rows);
            break;
        }
        ++failures;
        if (code > 0) {
            EXPECT_EQ(cursor.GetCursorTable(), nullptr);
        }
        ASSERT_LT(at, 200000u) << "the build never ran whole";
    }
    EXPECT_GT(failures, 10u);
}

}  // namespace
