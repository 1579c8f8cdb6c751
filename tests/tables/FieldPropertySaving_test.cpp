// Single field properties saved into the field's description item of a real
// system-item store: each setter asked to save rewrites its property in the
// field's existing item (no new item, nothing for a field never described),
// and the database closed, the engine stopped and started again, and the
// database reopened shows the new value; a flag change that fails leaves
// every item and the flags as they were; a type change rewrites the item so
// the reopened field is of the new class. In both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::Row;

// The table's columns: name, type, flags, method text (null: stored).
struct Column {
    const char* mName;
    KRN_FieldType mType;
    KRN_FieldFlags mFlags;
    const char* mMethod;
};
const Column kColumns[] = {
    {"n", kFieldTypeLong, 0, nullptr},
    {"renamed", kFieldTypeShort, 0, nullptr},
    {"code", kFieldTypeLong, kFieldIndexed, nullptr},
    {"name", kFieldTypeString, 0, nullptr},
    {"calc", kFieldTypeString, 0, "name"},
    {"memo", kFieldTypeText, 0, nullptr},
    {"blob", kFieldTypeBLOB, 0, nullptr},
};

// Everything the description keeps of a field, as one line.
std::string Describe(KRN_BaseField* f) {
    const KRN_FieldDescriptor* d = f->GetDescriptor();
    std::string line = std::string(f->GetName().CStr()) + " type " + std::to_string(f->GetType()) +
                       " flags " + std::to_string(f->GetFlags() & ~kFieldUniqueCompanion);
    if (d->mMethodText != nullptr) line += " method '" + std::string(d->mMethodText->CStr()) + "'";
    if (auto* s = dynamic_cast<BF_STRING*>(f))
        line += " max " + std::to_string(s->GetMaxLength()) + " language " +
                s->GetLanguage()->GetName().CStr();
    if (auto* t = dynamic_cast<BF_TEXT*>(f))
        line += std::string(" language ") + t->GetLanguage()->GetName().CStr();
    if (auto* b = dynamic_cast<BF_BLOB*>(f))
        line += " segment " + std::to_string(b->GetSegmentSize()) + " level " +
                std::to_string(d->mCompressor ? d->mCompressor->GetLevel() : -1);
    return line;
}

class FieldPropertySaving : public rdl_test::ChainTest,
                            public ::testing::WithParamInterface<rdl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        KRN_InitEngine();
        mPath = Path("saved");
        mDb = std::make_unique<RDL_DataBase>();
        mDb->Create(mPath.c_str(), rdl_test::kTestSegmentSize, rdl_test::kOwnFilesStorageMode,
                    GetParam().mOrder);
        mT = RDL_MakeBaseObject(mDb.get(), "T", nullptr, kRDL_NoInheritance, false);
        for (const Column& c : kColumns) {
            KRN_BaseField* f = KRN_CreateField(c.mName, c.mType);
            if (c.mFlags != 0) f->SetFlags(c.mFlags, false);
            if (c.mMethod != nullptr) f->SetMethod(c.mMethod, false, false);
            f->SetTable(mT->GetOwnTable(), true, c.mMethod != nullptr);
        }
        mT->Open();
        for (int32_t v : {7, 7, 9}) {
            mT->SetBlank();
            Field("n")->SetString(std::to_string(v).c_str());
            Field("code")->SetString(std::to_string(v * 10).c_str());
            Field("name")->SetString(("name " + std::to_string(v)).c_str());
            ASSERT_NE(mT->AddRecord(), 0u);
        }
    }
    void TearDown() override {
        mT = nullptr;
        mDb.reset();
        KRN_ShutDownEngine();
        // Other tests of this binary expect the languages as they were.
        KRN_InitLanguages();
        ChainTest::TearDown();
    }

    // Closes the database, stops the engine, starts it and opens the
    // database again.
    void Reopen() {
        mT = nullptr;
        mDb.reset();
        KRN_ShutDownEngine();
        KRN_InitEngine();
        mDb = std::make_unique<RDL_DataBase>();
        mDb->Open(mPath.c_str(), nullptr);
        mT = mDb->GetBaseObject("T");
        ASSERT_NE(mT, nullptr);
    }
    KRN_BaseField* Field(const char* name) const { return mT->GetFieldByName(name); }
    uint16_t Position(const char* name) const {
        for (uint16_t i = 1; i <= mT->GetFieldCount(kRDL_AllFields); ++i)
            if (mT->GetField(i) == Field(name)) return i;
        ADD_FAILURE() << name;
        return 0;
    }
    // The table's own fields (after the system fields), described.
    std::vector<std::string> Fields() const {
        std::vector<std::string> out;
        for (uint16_t i = 1; i <= mT->GetFieldCount(kRDL_AllFields); ++i) {
            KRN_BaseField* f = mT->GetField(i);
            if (f->GetDescriptor()->mDescriptionItem != 0) out.push_back(Describe(f));
        }
        return out;
    }
    RDL_BaseObject& Items() const {
        auto* items = dynamic_cast<RDL_BaseObject*>(mDb->GetStructureStore());
        EXPECT_NE(items, nullptr);
        return *items;
    }
    // Every stored item, field by field, in RecID order.
    std::vector<Row> AllItems() const { return Walk(&Items()); }
    // The RecIDs of the table's field items.
    std::vector<uint32_t> FieldItems() const {
        std::vector<uint32_t> out;
        std::unique_ptr<KRN_Set> set(
            mDb->GetStructureStore()->FindItems(mT->GetSystemItem(), kItemKindField));
        if (!set) return out;
        std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
        for (bool on = it->First(); on; on = it->Next()) out.push_back(it->GetCurrent());
        return out;
    }

    std::string mPath;
    std::unique_ptr<RDL_DataBase> mDb;
    RDL_BaseObject* mT = nullptr;  // the database owns it
};

struct SetterCase {
    const char* mLabel;
    const char* mField;  // its name before the change
    // Sets the property with save, a different value in each round.
    std::function<void(KRN_BaseField*, bool save, int round)> mSet;
};

void ByLanguage(KRN_BaseField* f, bool save, int round) {
    const char* language = round == 0 ? "German" : "Swedish";
    if (auto* s = dynamic_cast<BF_STRING*>(f)) s->SetLanguageByName(language, save);
    if (auto* t = dynamic_cast<BF_TEXT*>(f)) t->SetLanguageByName(language, save);
}

// Each setter with save, in two rounds of different values.
const SetterCase kSetters[] = {
    {"SetName", "renamed",
     [](KRN_BaseField* f, bool save, int round) {
         f->SetName(round == 0 ? "number" : "Number2", save);
     }},
    {"SetMaxLength", "calc",
     [](KRN_BaseField* f, bool save, int round) {
         static_cast<BF_STRING*>(f)->SetMaxLength(round == 0 ? 33 : 41, save);
     }},
    {"SetLanguage (String)", "name", ByLanguage},
    {"SetLanguage (Text)", "memo", ByLanguage},
    {"SetSegmentSize", "blob",
     [](KRN_BaseField* f, bool save, int round) {
         static_cast<BF_BLOB*>(f)->SetSegmentSize(round == 0 ? 4096 : 2000, save);
     }},
    {"SetFlags Compressed (the level)", "blob",
     [](KRN_BaseField* f, bool save, int round) {
         if (round == 0)
             f->SetFlags(kFieldCompressed, save);
         else
             f->ClearFlags(kFieldCompressed, save);
     }},
    {"SetMethod", "calc",
     [](KRN_BaseField* f, bool save, int round) {
         f->SetMethod(round == 0 ? "name + 'x'" : "name + 'y'", save, true);
     }},
    {"SetFlags Indexed and Nullable", "n",
     [](KRN_BaseField* f, bool save, int round) {
         if (round == 0)
             f->SetFlags(kFieldIndexed | kFieldNullable, save);
         else
             f->ClearFlags(kFieldNullable, save);
     }},
    {"ClearFlags Indexed", "code",
     [](KRN_BaseField* f, bool save, int round) {
         if (round == 0)
             f->ClearFlags(kFieldIndexed, save);
         else
             f->SetFlags(kFieldIndexed, save);
     }},
};

TEST_P(FieldPropertySaving, EachSetterRewritesItsPropertyAndTheReopenedFieldShowsIt) {
    // Before the structure is saved no field has an item: nothing is written.
    const uint32_t unsaved = Items().GetRecordCount();
    Field("renamed")->SetName("unsaved", true);
    EXPECT_EQ(Items().GetRecordCount(), unsaved);
    Field("unsaved")->SetName("renamed", false);

    mDb->SaveStructure();
    const std::vector<uint32_t> fieldItems = FieldItems();
    ASSERT_EQ(fieldItems.size(), std::size(kColumns));
    // Fields are found by position: a rename changes the name.
    std::vector<uint16_t> positions;
    for (const SetterCase& c : kSetters) positions.push_back(Position(c.mField));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t i = 0; i < std::size(kSetters); ++i) {
            SCOPED_TRACE(kSetters[i].mLabel);
            KRN_BaseField* f = mT->GetField(positions[i]);
            const uint32_t item = f->GetDescriptor()->mDescriptionItem;
            kSetters[i].mSet(f, true, round);
            EXPECT_EQ(f->GetDescriptor()->mDescriptionItem, item);
        }
        const std::vector<std::string> expected = Fields();
        const uint32_t count = Items().GetRecordCount();
        Reopen();
        EXPECT_EQ(Fields(), expected);
        EXPECT_EQ(FieldItems(), fieldItems) << "no field item made or lost";
        EXPECT_EQ(Items().GetRecordCount(), count);
        EXPECT_EQ(Walk(mT).size(), 3u);
    }
}

// A Unique flag over duplicate values cannot build its index: the change is
// undone, the description items keep every value they had, and so does the
// reopened database.
TEST_P(FieldPropertySaving, AFailedFlagChangeLeavesTheItemsAndTheFlags) {
    mDb->SaveStructure();
    const std::vector<Row> items = AllItems();
    const std::vector<std::string> fields = Fields();
    KRN_BaseField* n = Field("n");
    EXPECT_NE(CodeOf([&] { n->SetFlags(kFieldUnique | kFieldNullable, true); }), 0);
    EXPECT_EQ(AllItems(), items);
    EXPECT_EQ(Fields(), fields);
    Reopen();
    EXPECT_EQ(Fields(), fields);
    EXPECT_EQ(AllItems(), items);
    // The same change over distinct values goes through and is kept.
    n = Field("n");
    mT->FirstRecord();
    n->SetString("8");
    mT->UpdateRecord();
    n->SetFlags(kFieldUnique | kFieldNullable, true);
    const std::vector<std::string> changed = Fields();
    EXPECT_NE(changed, fields);
    Reopen();
    EXPECT_EQ(Fields(), changed);
}

// A type change rewrites Type and the new class's own properties in the
// column's item: the reopened field is of the new class over the new files.
TEST_P(FieldPropertySaving, ATypeChangeIsKeptAcrossReopening) {
    mDb->SaveStructure();
    const std::vector<uint32_t> fieldItems = FieldItems();
    KRN_BaseField* made = mT->GetOwnTable()->ChangeFieldType(Field("n"), kFieldTypeString, 12);
    ASSERT_NE(made, nullptr);
    const std::vector<std::string> fields = Fields();
    const std::vector<Row> rows = Walk(mT);
    Reopen();
    auto* s = dynamic_cast<BF_STRING*>(Field("n"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetType(), kFieldTypeString);
    EXPECT_EQ(s->GetMaxLength(), 12u);
    EXPECT_EQ(Fields(), fields);
    EXPECT_EQ(Walk(mT), rows);
    EXPECT_EQ(FieldItems(), fieldItems);
}

// An indexed Text column, on its whole text and by words, keeps its flags
// and its index across reopening: the records added, updated and deleted
// after each reopening are found by the searches as a model of the texts
// says, and the index counts every live record once.
TEST_P(FieldPropertySaving, AnIndexedTextKeepsItsIndexAcrossReopening) {
    const std::pair<const char*, KRN_FieldFlags> columns[] = {
        {"whole", kFieldIndexed}, {"words", KRN_FieldFlags(kFieldIndexed | kFieldByWords)}};
    RDL_BaseObject* w = RDL_MakeBaseObject(mDb.get(), "W", nullptr, kRDL_NoInheritance, false);
    for (const auto& [name, flags] : columns) {
        KRN_BaseField* f = KRN_CreateField(name, kFieldTypeText);
        f->SetTable(w->GetOwnTable(), true, false);
        f->SetFlags(flags, false);
    }
    w->Open();
    std::map<uint32_t, std::string> model;
    std::mt19937 rng(8);
    auto sentence = [&] {
        static const char* const kWords[] = {"alpha", "beta", "gamma", "ab", "abc", "Zeta"};
        std::string s;
        for (uint32_t n = rng() % 5; n > 0; --n) s += std::string(kWords[rng() % 6]) + " ";
        return s;
    };
    auto set = [&] {
        const std::string text = sentence();
        for (const auto& [name, flags] : columns) w->GetFieldByName(name)->SetString(text.c_str());
        return text;
    };
    auto add = [&](int n) {
        for (; n > 0; --n) {
            w->SetBlank();
            const std::string text = set();
            const uint32_t r = w->AddRecord();
            ASSERT_NE(r, 0u);
            model[r] = text;
        }
    };
    auto members = [&](auto test) {
        std::vector<uint32_t> out;
        for (const auto& [r, text] : model)
            if (test(text)) out.push_back(r);
        return out;
    };
    auto expectSearches = [&] {
        KRN_BaseField* whole = w->GetFieldByName("whole");
        KRN_BaseField* words = w->GetFieldByName("words");
        for (const auto& [name, flags] : columns)
            EXPECT_EQ(w->GetFieldByName(name)->GetFlags() & (kFieldIndexed | kFieldByWords), flags)
                << name;
        for (const std::string probe : {"alpha ", "ab ", "beta beta ", "Zeta ", ""}) {
            SCOPED_TRACE("'" + probe + "'");
            if (!probe.empty()) {
                EXPECT_EQ(field_test::Members(whole->FindValue(probe.c_str())),
                          members([&](const std::string& t) { return t == probe; }));
            }
            KRN_String bound(probe.c_str());
            EXPECT_EQ(field_test::Members(whole->FindRangeText(&bound, true, &bound, false)),
                      members([&](const std::string& t) { return t.rfind(probe, 0) == 0; }));
        }
        for (const std::string word : {"alpha", "ab", "abc", "Zeta"}) {
            SCOPED_TRACE(word);
            EXPECT_EQ(field_test::Members(words->FindValue(word.c_str())),
                      members([&](const std::string& t) {
                          return (" " + t).find(" " + word + " ") != std::string::npos;
                      }));
        }
        for (KRN_BaseField* f : {whole, words}) EXPECT_EQ(field_test::KeyCountOf(f), model.size());
        // The texts replaced by SetString and an update left no chain behind.
        KRN_String report;
        EXPECT_TRUE(w->Diagnose(report, true)) << report.CStr();
    };
    add(40);
    mDb->SaveStructure();
    expectSearches();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("reopening " + std::to_string(round));
        Reopen();
        w = mDb->GetBaseObject("W");
        ASSERT_NE(w, nullptr);
        w->Open();
        // The keys move with each change made after the reopening.
        for (uint32_t r = 3 + round; r <= 40; r += 4) {
            if (model.count(r) == 0) continue;
            ASSERT_TRUE(w->GetOwnTable()->GoToRecord(r));
            model[r] = set();
            w->UpdateRecord();
        }
        for (uint32_t r = 10 + round; r <= 40; r += 9) {
            if (model.count(r) == 0) continue;
            ASSERT_TRUE(w->GetOwnTable()->GoToRecord(r));
            ASSERT_TRUE(w->DeleteRecord());
            model.erase(r);
        }
        add(5);
        expectSearches();
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldPropertySaving,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases));

}  // namespace
