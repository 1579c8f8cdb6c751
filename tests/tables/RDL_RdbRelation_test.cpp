// RDL_RdbRelation and RDL_RdbRelationMult against a nested-loop oracle over
// keys of several types and widths, with NULLs, duplicates and deleted
// records, asked from both sides; Prepare and Finish.
#include "tables/RDL_RdbRelation.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_Binary.h"
#include "fields/BF_STRING.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ErrorCode.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::Members;

// The same key columns on both tables but for the widths: L's text and
// binary keys are longer than M's, so an L key that M cannot hold whole
// must find nothing (a cut key would match a mere prefix).
const std::vector<rdl_test::Column> kLeft = {{"k_long", kFieldTypeLong, kFieldNullable},
                                             {"k_double", kFieldTypeDouble, 0},
                                             {"k_text", kFieldTypeString, kFieldNullable, 8},
                                             {"k_german", kFieldTypeString, 0, 6},
                                             {"k_var", kFieldTypeVarChar, 0, 8},
                                             {"k_bin", kFieldTypeFixedBinary, 0, 4},
                                             {"k_day", kFieldTypeDate, 0},
                                             {"k_wide", kFieldTypeFixedBinary, 0, 8},
                                             {"k_vbin", kFieldTypeVarBinary, kFieldNullable, 8}};
// k_bin and k_wide swap which side is wider, so a binary key can be too long for the far field
// from either table. Here only k_long and k_day are declared indexed, and in kLeft no column is,
// so links get asked with and without an index already declared.
const std::vector<rdl_test::Column> kRight = {
    {"k_long", kFieldTypeLong, kFieldIndexed | kFieldNullable},
    {"k_double", kFieldTypeDouble, 0},
    {"k_text", kFieldTypeString, kFieldNullable, 4},
    {"k_german", kFieldTypeString, 0, 6},
    {"k_var", kFieldTypeVarChar, 0, 3},
    {"k_bin", kFieldTypeFixedBinary, 0, 8},
    {"k_day", kFieldTypeDate, kFieldIndexed},
    {"k_wide", kFieldTypeFixedBinary, 0, 4},
    {"k_vbin", kFieldTypeVarBinary, kFieldNullable, 4}};

// "ab" begins three of the other texts and "AB" differs from it by case alone; a prefix or
// case-blind match would show up as an extra partner.
const char* const kTexts[] = {"ab", "abcd", "abcdef", "b", "AB", "abc"};
const char* const kGerman[] = {"Ähre", "ähre", "Apfel", "Zebra"};
// The first key is a prefix of two others, the third is longer than the four-byte columns, and the
// last ends in a real zero byte, the same byte used as padding.
const std::vector<uint8_t> kBinary[] = {
    {1, 2}, {1, 2, 3, 4}, {10, 11, 12, 13, 14, 15, 16, 17}, {1, 2, 3, 0}};

// Holds two filled tables, L and M, for the tests to link. ExpectOracle then compares what a link
// finds with what Oracle works out by reading every pair of records.
class KeyRelationTest : public rdl_test::ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        MakeDataBase(rdl_test::kLittleEndian);
        mL = MakeTable("L", nullptr, kRDL_NoInheritance, kLeft);
        mM = MakeTable("M", nullptr, kRDL_NoInheritance, kRight);
        for (RDL_BaseObject* t : {mL, mM}) {
            // Set on both tables before Open and before the first record, so no k_german key is
            // stored under another language.
            dynamic_cast<BF_STRING*>(t->GetFieldByName("k_german"))
                ->SetLanguageByName("German", false);
            t->Open();
        }
        // The fixed seed gives the same records on every run. One generator serves both tables, so
        // L and M get different rows, and an added column or draw shifts all values after it.
        std::mt19937 rng(214);
        // Forty records share four values of v, so keys repeat about ten times on each side and a
        // link has to return whole sets, not single records.
        for (RDL_BaseObject* t : {mL, mM})
            for (int n = 0; n < 40; ++n) Fill(t, rng);
        // Deleted records keep their stored bytes; they must not be found.
        for (RDL_BaseObject* t : {mL, mM})
            for (uint32_t r : {3u, 17u, 30u}) {
                // DeleteRecord works on the current record, so the move has to come first. With
                // three of forty gone, 37 live records remain per table.
                ASSERT_TRUE(t->GetOwnTable()->GoToRecord(r));
                ASSERT_TRUE(t->DeleteRecord());
            }
    }
    // Fills fields by column name, which lets one function serve both tables despite their
    // different widths.
    static void Fill(RDL_BaseObject* t, std::mt19937& rng) {
        t->SetBlank();
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i) {
            KRN_BaseField* f = t->GetField(i);
            const std::string name = f->GetName().CStr();
            const unsigned v = rng() % 4;
            // About one nullable key in five becomes NULL. The second draw happens only for
            // nullable fields, and the continue keeps the setters below from putting a value over
            // the flag.
            if ((f->GetFlags() & kFieldNullable) != 0 && rng() % 5 == 0) {
                f->SetBlank();
                f->SetNullFlag(true);
                continue;
            }
            if (name == "k_long") f->SetString(std::to_string(v).c_str());
            // Halves such as "2.5" are exact in binary floating point, so equal keys compare equal
            // without a tolerance.
            if (name == "k_double") f->SetString((std::to_string(v) + ".5").c_str());
            if (name == "k_text" || name == "k_var") f->SetString(kTexts[rng() % 6]);
            if (name == "k_german") f->SetString(kGerman[v]);
            if (name == "k_bin" || name == "k_wide")
                dynamic_cast<BF_FixedBinary*>(f)->SetValue(kBinary[v].data(),
                                                           uint32_t(kBinary[v].size()));
            if (name == "k_day") SetNth(f, int(v) + 1);
            if (name == "k_vbin")
                dynamic_cast<BF_VarBinary*>(f)->SetValue(kBinary[v].data(),
                                                         uint32_t(kBinary[v].size()));
        }
        EXPECT_NE(t->AddRecord(), 0u);
    }
    // Two digits per byte, high half first: {10, 11} gives "0A0B". Strings are therefore equal
    // only when both bytes and length are.
    static std::string Hex(const uint8_t* bytes, uint32_t n) {
        std::string hex;
        for (uint32_t i = 0; i < n; ++i) {
            hex += "0123456789ABCDEF"[bytes[i] >> 4];
            hex += "0123456789ABCDEF"[bytes[i] & 15];
        }
        return hex;
    }
    // The key's text for record r of t; "" for NULL.
    static std::string Key(RDL_BaseObject* t, const char* field, uint32_t r) {
        KRN_BaseField* f = t->GetFieldByName(field);
        // Reading replaces the field's current value, so callers must not count on the key fields
        // keeping theirs.
        f->ReadValue(r, nullptr);
        if (f->IsNull()) return "";
        // The letter in front keeps a binary value of length zero from looking like the "" that
        // stands for NULL.
        if (auto* bin = dynamic_cast<BF_FixedBinary*>(f))
            return "x" + Hex(bin->GetBytes(), bin->GetValueLength());
        if (auto* bin = dynamic_cast<BF_VarBinary*>(f))
            return "v" + Hex(bin->GetBytes(), bin->GetValueLength());
        std::unique_ptr<KRN_String> text(f->GetString(0xFFFFFFFFu));
        return text ? text->CStr() : "";
    }
    // A sorted set, so that comparisons ignore the order in which records were found.
    static std::set<uint32_t> LiveOf(RDL_BaseObject* t) {
        const std::vector<uint32_t> m = Members(t->GetRecords());
        return {m.begin(), m.end()};
    }
    // The oracle: records of `to` whose keys equal those of record r of
    // `from` on every field, by the value each field holds (a key the far
    // field cannot hold whole has no partner; a shorter binary key is held
    // padded with zero bytes; NULL matches nothing).
    static std::set<uint32_t> Oracle(RDL_BaseObject* from, uint32_t r, RDL_BaseObject* to,
                                     const std::vector<const char*>& fields) {
        std::set<uint32_t> out;
        for (const uint32_t s : LiveOf(to)) {
            bool all = true;
            for (const char* name : fields) {
                const std::string a = Key(from, name, r), b = Key(to, name, s);
                const KRN_FieldType type = from->GetFieldByName(name)->GetType();
                const int32_t room = to->GetFieldByName(name)->GetMaxTextLength();
                // Two NULLs both read as "" and would compare equal; this test keeps them apart.
                bool same = !a.empty() && !b.empty();
                // Less the leading "x", the key has two digits per byte: eight bytes make 16
                // digits, while a four-byte far field has room for 8, so there is no match.
                if (same && type == kFieldTypeFixedBinary) {
                    // The bytes themselves; a key longer than the far field
                    // holds has no partner.
                    same = a.size() - 1 <= size_t(2 * to->GetFieldByName(name)->GetDataSize()) &&
                           a == b;
                } else if (same && type == kFieldTypeVarBinary) {
                    // Held as it is, never padded: equal bytes, equal length.
                    same = a == b;
                } else if (same && (type == kFieldTypeString || type == kFieldTypeVarChar)) {
                    // "abcdef" in L's k_text has six bytes and cannot fit M's column of width 4.
                    // The comparison is by byte, so case counts too.
                    same = int32_t(a.size()) <= room && a == b;
                } else {
                    same = same && a == b;
                }
                // One failing field rules the record out, which is what a link over several key
                // pairs must do as well.
                all = all && same;
            }
            if (all) out.insert(s);
        }
        return out;
    }
    // Runs the link both ways, each direction inside its own Prepare and Finish, and asks for
    // every live record of the starting table.
    void ExpectOracle(RDL_Link& link, const std::vector<const char*>& fields) {
        for (int dir = 0; dir < 2; ++dir) {
            RDL_BaseObject* from = dir == 0 ? mL : mM;
            RDL_BaseObject* to = dir == 0 ? mM : mL;
            link.Prepare(from, to);
            for (uint32_t r : LiveOf(from)) {
                // The result is copied out before Oracle runs, since Oracle reads new values into
                // the same key fields.
                const std::vector<uint32_t> got = Members(link.FindLinked(from, r));
                EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()), Oracle(from, r, to, fields))
                    << fields[0] << " from " << from->GetName().CStr() << " record " << r;
            }
            link.Finish();
        }
    }

    RDL_BaseObject* mL = nullptr;
    RDL_BaseObject* mM = nullptr;
};

TEST_F(KeyRelationTest, SinglePairsMatchTheNestedLoopOracleFromBothSides) {
    for (const char* name : {"k_long", "k_double", "k_text", "k_german", "k_var", "k_bin", "k_day",
                             "k_wide", "k_vbin"}) {
        SCOPED_TRACE(name);
        RDL_RdbRelation link(mL->GetFieldByName(name), mM->GetFieldByName(name), true);
        ExpectOracle(link, {name});
        // Record numbers start at 1, so 0 names no record and yields a null pointer, not an empty
        // set.
        EXPECT_EQ(link.FindLinked(mL, 0), nullptr);
    }
}

// Both keys are nullable, so a NULL in either one must leave the record without partners even
// where the other key agrees.
TEST_F(KeyRelationTest, MergedPairsMatchOnEveryPair) {
    RDL_RdbRelationMult link(true);
    link.AddKeyPair(mL->GetFieldByName("k_long"), mM->GetFieldByName("k_long"));
    link.AddKeyPair(mL->GetFieldByName("k_text"), mM->GetFieldByName("k_text"));
    ExpectOracle(link, {"k_long", "k_text"});
    EXPECT_EQ(link.FindLinked(mM, 0), nullptr);
    EXPECT_EQ(link.GetKeyPairCount(), 2u);
}

// U's key is declared unique and L's is not, so branch 1, built from L's field, is the many side
// and branch 2 the one side.
TEST_F(KeyRelationTest, BranchesTellTheUniqueSideAndAJoinLeavesTheFarKeyIndexed) {
    RDL_BaseObject* u = MakeTable("U", nullptr, kRDL_NoInheritance,
                                  {{"k_double", kFieldTypeDouble, kFieldIndexed | kFieldUnique}});
    u->Open();
    KRN_BaseField* a = mL->GetFieldByName("k_double");
    KRN_BaseField* b = u->GetFieldByName("k_double");
    RDL_RdbRelation link(a, b, true);
    // Starting at 9 shows that GetBranch really writes the control value, which is expected to be
    // 0.
    uint16_t type = 9;
    uint8_t control = 9;
    link.GetBranch(1, type, control);
    EXPECT_EQ(type, kRDL_ManySide);
    link.GetBranch(2, type, control);
    EXPECT_EQ(type, kRDL_OneSide);
    EXPECT_EQ(control, 0);
    EXPECT_EQ(link.GetLinkType(), kRDL_LinkKeyFields);
    EXPECT_TRUE(link.IsEmpty());
    // A link made from key fields refuses an added branch by raising an error.
    EXPECT_EQ(CodeOf([&] { link.AddBranch(mL, 0, 0, true); }), kErrAssertionFail);
    EXPECT_EQ(mL->GetLinks().size(), 0u);  // unregistered
    // Cleared first, so that the flag seen at the end must have been set by the join. Going from U
    // to L makes L's k_double the far key, and Finish must leave it indexed.
    a->ClearFlags(kFieldIndexed, false);
    link.Prepare(u, mL);
    link.Finish();
    EXPECT_NE(a->GetFlags() & kFieldIndexed, 0);
}

}  // namespace
