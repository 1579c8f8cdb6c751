// The table's section of the integrity report: its frame, the verdict over
// every listed field (a child examines its ancestors' fields again through
// its copies), the quiet form that leaves the report alone, and the
// database's report over all its tables.
#include <gtest/gtest.h>

#include <string>

#include "tests/tables/RDLChainTestSupport.h"

namespace {

using rdl_test::ChainTest;

const std::string kRule(72, '*');

std::string Frame(const char* name) {
    return kRule + "\n* BaseObject: \"" + name + "\"\n" + kRule + "\n";
}

// The sections the table's fields write, in list order.
std::string FieldSections(RDL_BaseObject* t) {
    KRN_String sections;
    for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
        t->GetField(i)->Diagnose(sections, true);
    return sections.CStr();
}

class RdlBaseObjectDiagnose : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        MakeDataBase(rdl_test::kLittleEndian);
        BuildTables();
        for (int n = 1; n <= 3; ++n) Add(mC, n);
    }
    // B's b_count file loses its last value, as an interrupted write leaves
    // it.
    void DamageB() {
        KRN_EmbededFile* data = mB->GetFieldByName("b_count")->GetDescriptor()->mDataFile;
        data->Open();
        data->SetLength(data->GetLength() - 2);
        data->Close();
    }
};

TEST_F(RdlBaseObjectDiagnose, ATableFramesItsFieldsSectionsUnderItsVerdict) {
    struct Case {
        const char* what;
        bool damaged;
        int table;  // 0 A, 1 B, 2 C
        bool sound;
    };
    const Case cases[] = {
        {"sound A", false, 0, true},
        {"sound C", false, 2, true},
        {"damaged B", true, 1, false},
        // C reads B's column through its copy.
        {"C over a damaged B", true, 2, false},
        {"A beside a damaged B", true, 0, true},
    };
    bool damaged = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damaged && !damaged) {
            DamageB();
            damaged = true;
        }
        RDL_BaseObject* t = (c.table == 0 ? mA : c.table == 1 ? mB : mC);
        KRN_String report("before\n");
        EXPECT_EQ(t->Diagnose(report, true), c.sound);
        const std::string sections = FieldSections(t);
        // A field's own verdict ends in "!", the table's in ".".
        EXPECT_EQ(sections.find("Problems found!") == std::string::npos, c.sound);
        EXPECT_EQ(report.CStr(), "before\n" + Frame(t->GetName().CStr()) +
                                     (c.sound ? "All right.\n\n" : "Problems found.\n\n") +
                                     sections + "\n\n");
        // Quiet: only the answer.
        KRN_String quiet("kept");
        EXPECT_EQ(t->Diagnose(quiet, false), c.sound);
        EXPECT_STREQ(quiet.CStr(), "kept");
    }
}

TEST_F(RdlBaseObjectDiagnose, ATableWithoutFieldsIsAllRight) {
    RDL_BaseObject* lone = MakeTable("Lone", nullptr, 0, {});
    lone->Open();
    KRN_String report;
    EXPECT_TRUE(lone->Diagnose(report, true));
    EXPECT_EQ(report.CStr(), kRule + "\n* BaseObject: \"Lone\"\n" + kRule + "\nAll right.\n\n\n\n");
}

TEST_F(RdlBaseObjectDiagnose, TheDataBaseReportsEveryTableAfterOneFailed) {
    DamageB();
    KRN_String report;
    EXPECT_FALSE(mDataBase->Diagnose(report, true));
    // The system tables first, then the user tables; each one's section.
    std::string expected;
    const KRN_Array<RDL_BaseObject*>& tables = mDataBase->GetTables();
    ASSERT_EQ(tables.GetCount(), 5u);
    for (uint32_t i = 1; i <= tables.GetCount(); ++i) {
        KRN_String section;
        tables.Get(i)->Diagnose(section, true);
        expected += section.CStr();
    }
    EXPECT_EQ(report.CStr(), expected);
    const std::string text = report.CStr();
    size_t at = 0;
    for (const char* name : {"sysItemDescription", "sysItem", "A", "B", "C"}) {
        SCOPED_TRACE(name);
        at = text.find(Frame(name), at);
        ASSERT_NE(at, std::string::npos);
    }
    EXPECT_NE(text.find("Problems found."), std::string::npos);
    KRN_String quiet;
    EXPECT_FALSE(mDataBase->Diagnose(quiet, false));
    EXPECT_EQ(quiet.GetLength(), 0u);
}

}  // namespace
