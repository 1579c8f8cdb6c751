// The structure store: the catalogue table and its repair, the item
// operations over a real database (created, closed and reopened in both byte
// orders), the refusal of ids the catalogue lacks, the removal of subtrees
// (damaged cycles included) and a read-only database.
#include "tables/RDL_SysItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/BF_TEXT.h"
#include "fields/BF_VarChar.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SysItemDescription.h"
#include "tables/RDL_SysItemPointer.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;

constexpr int32_t kKindDataBase = -1;
constexpr int32_t kKindBaseObject = -2;
constexpr int32_t kPropBaseObjectID = -202;

// A database with the real store whose structure loader and writer only
// find or make the Database item: the tables' own items are not what these
// tests are about.
class ItemStoreDataBase : public RDL_DataBase {
public:
    ~ItemStoreDataBase() override {
        try {
            Close();
        } catch (...) {
        }
    }
    void LoadStructureItems() override { mDataBaseItem = Store()->FindItem(0, kKindDataBase); }
    void SaveStructureItems() override {
        if (mDataBaseItem == 0) mDataBaseItem = Store()->AddItem(0, kKindDataBase);
        Store()->Flush();
    }
    RDL_SysItem* Store() const { return static_cast<RDL_SysItem*>(mStructureStore); }
};

using rdl_test::Members;

class SysItemTest : public datafile_test::DataFileTest,
                    public ::testing::WithParamInterface<rdl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mBase = Path("items");
        mDataBase = std::make_unique<ItemStoreDataBase>();
        mDataBase->Create(mBase.c_str(), rdl_test::kTestSegmentSize, rdl_test::kOwnFilesStorageMode,
                          GetParam().mOrder);
    }
    void TearDown() override {
        mDataBase.reset();
        DataFileTest::TearDown();
    }
    void Reopen() {
        mDataBase.reset();
        mDataBase = std::make_unique<ItemStoreDataBase>();
        mDataBase->Open(mBase.c_str(), nullptr);
    }
    RDL_SysItem& Store() { return *mDataBase->Store(); }
    RDL_SysItemDescription& Catalogue() { return *Store().GetDescription(); }
    uint32_t Db() const { return mDataBase->GetDataBaseItem(); }
    std::string Value(uint32_t item) { return Store().GetValue(item).CStr(); }
    std::string Property(uint32_t parent, int32_t id) {
        return Store().GetPropertyValue(parent, id).CStr();
    }
    // The parent item of a stored item.
    uint32_t ParentOf(uint32_t item) {
        EXPECT_TRUE(Store().GetOwnTable()->GoToRecord(item));
        return Store().GetParentPtrField()->GetValue();
    }
    // Points a stored item at another parent, as a damaged file would.
    void Reparent(uint32_t item, uint32_t parent) {
        ASSERT_TRUE(Store().GetOwnTable()->GoToRecord(item));
        Store().GetParentPtrField()->SetValue(parent);
        Store().UpdateRecord();
    }

    std::string mBase;
    std::unique_ptr<ItemStoreDataBase> mDataBase;
};

// --- the catalogue ---------------------------------------------------------------------

// The kind that owns a property id: -100 .. -199 the Database, -200 .. the
// BaseObject, ... -1000 and below the EnumItem.
int32_t OwnerOfProperty(int32_t id) {
    return id <= -1000 ? 10 : -id / 100;
}

TEST(SysItemCatalogue, RowsAreConsistentWithTheIdsTheOtherLayersUse) {
    // Figures the stored format depends on, stated as they are.
    ASSERT_EQ(kSysItemInfoCount, 83u);
    struct Spot {
        uint32_t mRow;
        RDL_SysItemInfo mInfo;
    };
    const Spot spots[] = {{1, {-1, "Database", 0, 0}},
                          {10, {-10, "EnumItem", 0, 0}},
                          {11, {-100, "DateFormat", 10, 1}},
                          {20, {-109, "Timer", 27, 1}},
                          {34, {-200, "Name", 26, 2}},
                          {38, {-204, "InheritanceType", 4, 2}},
                          {44, {-303, "Type", 3, 3}},
                          {61, {-325, "MethodText", 17, 3}},
                          {66, {-332, "EncryptedExample", 26, 3}},
                          {81, {-901, "ProcText", 17, 9}},
                          {83, {-1001, "EnumItemIndex", 26, 10}}};
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.mRow);
        const RDL_SysItemInfo& row = kRDL_SysItemInfo[s.mRow - 1];
        EXPECT_EQ(row.mId, s.mInfo.mId);
        EXPECT_STREQ(row.mName, s.mInfo.mName);
        EXPECT_EQ(row.mValueType, s.mInfo.mValueType);
        EXPECT_EQ(row.mOwnerKind, s.mInfo.mOwnerKind);
    }
    // Kinds first, then properties in falling ids, each owned by the kind
    // its id range names; no id twice.
    std::map<int32_t, const char*> byId;
    for (uint32_t n = 1; n <= kSysItemInfoCount; ++n) {
        const RDL_SysItemInfo& row = kRDL_SysItemInfo[n - 1];
        SCOPED_TRACE(row.mName);
        EXPECT_TRUE(byId.emplace(row.mId, row.mName).second);
        if (n <= 10) {
            EXPECT_EQ(row.mId, -int32_t(n));
            EXPECT_EQ(row.mOwnerKind, 0);
            EXPECT_EQ(row.mValueType, 0);
        } else {
            EXPECT_LT(row.mId, kRDL_SysItemInfo[n - 2].mId);
            EXPECT_EQ(row.mOwnerKind, OwnerOfProperty(row.mId));
            EXPECT_NE(row.mValueType, 0);
        }
    }
    // The ids the kernel and the fields write under must name the rows they
    // mean.
    const std::pair<int32_t, const char*> used[] = {
        {kPropDateFormat, "DateFormat"},
        {kPropDateSep, "DateSep"},
        {kPropTimeSep, "TimeSep"},
        {kPropDateCentury1, "DateCentury1"},
        {kPropDateCentury2, "DateCentury2"},
        {kPropDateBound, "DateBound"},
        {kPropEncrypted, "Encrypted"},
        {kPropStructureEncrypted, "StructureEncrypted"},
        {kPropBaseObjectLastID, "BaseObjectLastID"},
        {kPropBaseObjectName, "Name"},
        {kPropBaseObjectEncrypted, "Encrypted"},
        {kPropBaseObjectParent, "Parent"},
        {kItemKindField, "Field"},
        {kPropFieldName, "Name"},
        {kPropFieldEncrypted, "Encrypted"},
        {kPropFieldType, "Type"},
        {kPropFieldMaxLength, "MaxLength"},
        {kPropFieldLanguage, "Language"},
        {kPropFieldSegment, "Segment"},
        {kPropFieldCompression, "Compression"},
        {kPropFieldMethodText, "MethodText"},
        {kPropFieldEncryptedExample, "EncryptedExample"},
    };
    for (const auto& [id, name] : used) {
        ASSERT_EQ(byId.count(id), 1u) << id;
        EXPECT_STREQ(byId[id], name) << id;
    }
    for (const KRN_FieldFlagProperty& p : kFieldFlagProperties) {
        ASSERT_EQ(byId.count(p.mPropertyId), 1u) << p.mName;
        EXPECT_STREQ(byId[p.mPropertyId], p.mName);
    }
}

// The catalogue's records, row by row, as Fill left them.
TEST_P(SysItemTest, FillStoresTheCatalogueRowByRowAndReopeningAddsNone) {
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "created" : "reopened");
        RDL_SysItemDescription& cat = Catalogue();
        ASSERT_EQ(cat.GetRecordCount(), kSysItemInfoCount);
        for (uint32_t n = 1; n <= kSysItemInfoCount; ++n) {
            const RDL_SysItemInfo& row = kRDL_SysItemInfo[n - 1];
            SCOPED_TRACE(row.mId);
            EXPECT_EQ(cat.FindKind(row.mId), n);
            ASSERT_TRUE(cat.GetOwnTable()->GoToRecord(n));
            EXPECT_EQ(cat.GetKindField()->GetValue(), row.mId);
            EXPECT_EQ(cat.GetParentPtrField()->GetValue(), uint32_t(row.mOwnerKind));
            EXPECT_EQ(rdl_test::Text(cat.GetColumnNameField()), row.mName);
            EXPECT_EQ(cat.GetColumnTypeField()->GetValue(), row.mValueType);
        }
        EXPECT_EQ(cat.FindKind(-11), 0u);
        EXPECT_EQ(cat.FindKind(0), 0u);
        Reopen();
    }
}

TEST_P(SysItemTest, CompleteAddsMissingRowsAtTheEndAndRepointsEveryOwner) {
    RDL_SysItemDescription& cat = Catalogue();
    // A short catalogue as an older format kept it: a kind, two properties
    // and the last row never there, every owner taken as its row number
    // (wrong behind the missing kind), and one row pointing anywhere.
    const std::vector<int32_t> missing = {-2, -201, -332, -1001};
    cat.GetOwnTable()->Truncate();
    for (const RDL_SysItemInfo& row : kRDL_SysItemInfo)
        if (std::find(missing.begin(), missing.end(), row.mId) == missing.end())
            cat.AddKindRecord(row.mId, uint32_t(row.mOwnerKind), row.mName, row.mValueType);
    ASSERT_TRUE(cat.GetOwnTable()->GoToRecord(cat.FindKind(-301)));
    cat.GetParentPtrField()->SetValue(7);
    cat.UpdateRecord();
    const uint32_t last = cat.GetOwnTable()->GetPhysicalCount();
    ASSERT_EQ(last, kSysItemInfoCount - missing.size());

    cat.Complete();
    for (int pass = 0; pass < 2; ++pass) {
        RDL_SysItemDescription& c = Catalogue();
        EXPECT_EQ(c.GetRecordCount(), kSysItemInfoCount);
        // The missing rows follow every record there was, in table order.
        for (size_t i = 0; i < missing.size(); ++i)
            EXPECT_EQ(c.FindKind(missing[i]), last + 1 + i) << missing[i];
        for (const RDL_SysItemInfo& row : kRDL_SysItemInfo) {
            SCOPED_TRACE(row.mId);
            const uint32_t rec = c.FindKind(row.mId);
            ASSERT_NE(rec, 0u);
            ASSERT_TRUE(c.GetOwnTable()->GoToRecord(rec));
            const uint32_t owner =
                row.mOwnerKind == 0 ? 0 : c.FindKind(kRDL_SysItemInfo[row.mOwnerKind - 1].mId);
            EXPECT_EQ(c.GetParentPtrField()->GetValue(), owner);
        }
        Reopen();
    }
    // A whole catalogue is left as it is.
    const uint32_t physical = Catalogue().GetOwnTable()->GetPhysicalCount();
    Catalogue().Complete();
    EXPECT_EQ(Catalogue().GetOwnTable()->GetPhysicalCount(), physical);
}

// --- the tables and their place in the database --------------------------------------

TEST_P(SysItemTest, SystemTablesComeFirstAndAreFoundByNameInAnyCase) {
    const KRN_Array<RDL_BaseObject*>& tables = mDataBase->GetTables();
    ASSERT_EQ(tables.GetCount(), 2u);
    EXPECT_EQ(tables.Get(1), &Catalogue());
    EXPECT_EQ(tables.Get(2), static_cast<RDL_BaseObject*>(&Store()));
    EXPECT_EQ(mDataBase->GetStructureStore(), static_cast<KRN_StructureStore*>(&Store()));
    EXPECT_EQ(mDataBase->GetBaseObject("SYSITEM"), tables.Get(2));
    EXPECT_EQ(mDataBase->GetBaseObject("SysItemDescription"), tables.Get(1));
    EXPECT_EQ(mDataBase->GetBaseObjectByID(kSysItemNumber), tables.Get(2));
    EXPECT_EQ(mDataBase->GetBaseObjectByID(kSysItemDescriptionNumber), tables.Get(1));
    for (RDL_BaseObject* t : {tables.Get(1), tables.Get(2)}) EXPECT_TRUE(t->IsStructureStore());
    EXPECT_EQ(mDataBase->GetUserTableCount(), 0u);
    EXPECT_EQ(CodeOf([&] { mDataBase->CreateBaseObject("SYSITEM"); }), kErrBaseObject);

    // The columns, in their order, with their types and flags.
    struct Column {
        const char* mName;
        KRN_FieldType mType;
        bool mIndexed;
    };
    const Column items[] = {{"ItemDescrPtr", kFieldTypeObjectPtr, true},
                            {"Value", kFieldTypeVarChar, false},
                            {"TextValue", kFieldTypeText, false},
                            {"ParentPtr", kFieldTypeObjectPtr, true}};
    const Column catalogue[] = {{"Kind", kFieldTypeLong, true},
                                {"ParentPtr", kFieldTypeObjectPtr, true},
                                {"ColumnName", kFieldTypeVarChar, false},
                                {"ColumnType", kFieldTypeByte, false}};
    auto check = [](RDL_BaseObject* t, const Column(&columns)[4]) {
        ASSERT_EQ(t->GetFieldCount(kRDL_AllFields), 4u);
        for (uint16_t i = 1; i <= 4; ++i) {
            SCOPED_TRACE(columns[i - 1].mName);
            KRN_BaseField* f = t->GetField(i);
            EXPECT_STREQ(f->GetName().CStr(), columns[i - 1].mName);
            EXPECT_EQ(f->GetType(), columns[i - 1].mType);
            EXPECT_EQ((f->GetFlags() & kFieldIndexed) != 0, columns[i - 1].mIndexed);
        }
    };
    check(&Store(), items);
    check(&Catalogue(), catalogue);
    EXPECT_NE(Catalogue().GetKindField()->GetFlags() & kFieldUnique, 0);
    // The pointer columns stay Indexed and never become Nullable.
    RDL_SysItemPointer* parent = Store().GetParentPtrField();
    parent->ClearFlags(kFieldIndexed, false);
    parent->SetFlags(kFieldNullable, false);
    EXPECT_EQ(parent->GetFlags() & (kFieldIndexed | kFieldNullable), kFieldIndexed);
}

// --- items ---------------------------------------------------------------------------------

TEST_P(SysItemTest, ItemOperationsFollowTheStoreRules) {
    RDL_SysItem& s = Store();
    ASSERT_NE(Db(), 0u);
    EXPECT_EQ(s.FindItem(0, kKindDataBase), Db());
    EXPECT_EQ(Value(Db()), "0");  // a new kind item
    const uint32_t before = s.GetRecordCount();

    // Parent 0: SetValue refuses, AddItem makes a root.
    EXPECT_EQ(s.SetValue(0, kPropDateSep, "."), 0u);
    EXPECT_EQ(s.GetRecordCount(), before);
    const uint32_t root = s.AddItem(0, kKindBaseObject);
    EXPECT_NE(root, 0u);
    EXPECT_EQ(Members(s.FindItems(0, kKindBaseObject)), std::vector<uint32_t>{root});

    // One item per property and parent, the second text kept.
    const uint32_t sep = s.SetValue(Db(), kPropDateSep, ".");
    EXPECT_EQ(s.SetValue(Db(), kPropDateSep, "/"), sep);
    const uint32_t last = s.SetIntValue(Db(), kPropBaseObjectLastID, -17);
    EXPECT_EQ(s.FindItem(Db(), kPropBaseObjectLastID), last);
    EXPECT_EQ(Property(Db(), kPropDateSep), "/");
    EXPECT_EQ(Property(Db(), kPropBaseObjectLastID), "-17");
    EXPECT_EQ(Property(Db(), kPropTimeSep), "");  // never written
    EXPECT_EQ(Value(0), "");
    EXPECT_EQ(std::string(s.GetTextValue(0).CStr()), "");

    // Children of one kind, ascending; another kind is none.
    std::vector<uint32_t> tables;
    for (int i = 0; i < 3; ++i) tables.push_back(s.AddItem(Db(), kKindBaseObject));
    EXPECT_EQ(Members(s.FindItems(Db(), kKindBaseObject)), tables);
    EXPECT_EQ(s.FindItems(Db(), kItemKindField), nullptr);
    EXPECT_EQ(s.FindItem(tables[0], kPropBaseObjectName), 0u);

    // A Value holds its first 504 bytes, added or updated; the long text
    // keeps every byte and leaves the Value empty.
    const std::string long600(600, 'v');
    const std::string cut(long600, 0, kStructureValueMaxLength);
    const uint32_t name = s.SetValue(tables[0], kPropBaseObjectName, long600.c_str());
    EXPECT_EQ(Value(name), cut);
    s.SetValue(tables[0], kPropBaseObjectName, "short");
    EXPECT_EQ(s.SetValue(tables[0], kPropBaseObjectName, (long600 + "w").c_str()), name);
    EXPECT_EQ(Value(name), cut);
    std::string method(70000, 'm');
    method[1] = '\xE9';  // a byte above 0x7F
    const uint32_t text = s.SetTextValue(tables[1], kPropFieldMethodText, method.c_str());
    EXPECT_EQ(std::string(s.GetPropertyTextValue(tables[1], kPropFieldMethodText).CStr()), method);
    EXPECT_EQ(Value(text), "");
    EXPECT_EQ(s.SetTextValue(tables[1], kPropFieldMethodText, "a+b"), text);

    Reopen();
    RDL_SysItem& r = Store();
    EXPECT_EQ(Property(Db(), kPropDateSep), "/");
    EXPECT_EQ(Property(tables[0], kPropBaseObjectName), cut);
    EXPECT_EQ(std::string(r.GetPropertyTextValue(tables[1], kPropFieldMethodText).CStr()), "a+b");
    EXPECT_EQ(Members(r.FindItems(Db(), kKindBaseObject)), tables);
    // No text: the long text becomes NULL and reads as empty.
    EXPECT_EQ(r.SetTextValue(tables[1], kPropFieldMethodText, nullptr), text);
    EXPECT_EQ(std::string(r.GetTextValue(text).CStr()), "");
    ASSERT_TRUE(r.GetOwnTable()->GoToRecord(text));
    EXPECT_EQ(r.GetTextValueField()->GetReference(), 0u);
}

// Lookups read the children's own catalogue RecIDs: many parents sharing
// the same property ids, a parent with children of several kinds, removed
// items and a reopen must all answer as a model of (parent, id) → item does,
// and a lookup must not move the current record of the kind column (an
// update would then take its old key from the wrong record).
TEST_P(SysItemTest, LookupsAmongManyParentsAgreeWithAModel) {
    RDL_SysItem& s = Store();
    const int32_t ids[] = {kPropBaseObjectName, kPropBaseObjectID, kPropBaseObjectParent};
    std::map<std::pair<uint32_t, int32_t>, uint32_t> model;
    std::vector<uint32_t> parents;
    for (int t = 0; t < 40; ++t) {
        const uint32_t table = s.AddItem(Db(), kKindBaseObject);
        parents.push_back(table);
        // Each table a different subset of the properties, in varying order.
        for (int k = 0; k < 3; ++k)
            if ((t + k) % 4 != 0) {
                const int32_t id = ids[(t + k) % 3];
                model[{table, id}] = s.SetIntValue(table, id, t * 10 + k);
            }
        if (t % 5 == 0) model[{table, kItemKindField}] = s.AddItem(table, kItemKindField);
    }
    model[{Db(), kPropDateSep}] = s.SetValue(Db(), kPropDateSep, "/");
    for (uint32_t i = 3; i < parents.size(); i += 7) {
        const std::pair<uint32_t, int32_t> key{parents[i], ids[i % 3]};
        if (auto it = model.find(key); it != model.end()) {
            ASSERT_TRUE(s.RemoveItem(it->second));
            model.erase(it);
        }
    }
    const auto check = [&](RDL_SysItem& store, const char* when) {
        SCOPED_TRACE(when);
        for (const uint32_t parent : parents)
            for (const int32_t id : {ids[0], ids[1], ids[2], int32_t(kItemKindField)}) {
                const auto it = model.find({parent, id});
                EXPECT_EQ(store.FindItem(parent, id), it == model.end() ? 0u : it->second)
                    << parent << " " << id;
            }
        EXPECT_EQ(store.FindItem(Db(), kPropDateSep), model.at({Db(), kPropDateSep}));
        EXPECT_EQ(Members(store.FindItems(Db(), kKindBaseObject)), parents);
    };
    check(s, "as written");
    ASSERT_TRUE(s.GetOwnTable()->GoToRecord(parents[1]));
    RDL_SysItemPointer* kind = s.GetItemDescrPtrField();
    const uint32_t current = kind->GetRecID();
    EXPECT_NE(s.FindItem(parents[2], kPropBaseObjectParent), 0u);
    EXPECT_EQ(kind->GetRecID(), current);
    Reopen();
    check(Store(), "after the reopen");
}

// The children of the last parent read, and those the open's check read,
// are kept for the next lookups: every write between two reads of one
// parent shows in the second, and a damage made through the table after a
// read is still refused.
TEST_P(SysItemTest, ReadsOfOneParentSeeEveryWriteBetweenThem) {
    RDL_SysItem& s = Store();
    const int32_t ids[] = {kPropBaseObjectName, kPropBaseObjectID, kPropBaseObjectParent};
    const uint32_t table = s.AddItem(Db(), kKindBaseObject);
    const uint32_t other = s.AddItem(Db(), kKindBaseObject);
    std::map<int32_t, std::pair<uint32_t, std::string>> model;  // id -> item, value
    std::mt19937 rng(77);
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const int32_t id = ids[rng() % 3];
        switch (rng() % 5) {
            case 0: {
                const std::string v = std::to_string(step);
                const uint32_t item = s.SetValue(table, id, v.c_str());
                model[id] = {item, v};
                break;
            }
            case 1:
                if (auto it = model.find(id); it != model.end()) {
                    ASSERT_TRUE(s.RemoveItem(it->second.first));
                    model.erase(it);
                }
                break;
            case 2:
                // The open's one pass over every item, kept for the lookups.
                s.CheckLookups();
                break;
            default:
                break;
        }
        const auto expectModel = [&] {
            for (const int32_t read : ids) {
                const auto it = model.find(read);
                EXPECT_EQ(Property(table, read), it == model.end() ? "" : it->second.second)
                    << read;
                EXPECT_EQ(s.FindItem(table, read), it == model.end() ? 0u : it->second.first)
                    << read;
            }
        };
        expectModel();
        if (step % 3 == 0) {
            s.SetIntValue(other, id, step);  // another parent between the reads
            expectModel();
        }
    }
    // An item moved under the parent after it was read: two of one property.
    s.SetValue(table, ids[0], "a");
    s.SetValue(other, ids[0], "b");
    s.CheckLookups();
    EXPECT_EQ(Property(table, ids[0]), "a");
    Reparent(s.FindItem(other, ids[0]), table);
    EXPECT_EQ(CodeOf([&] { s.GetPropertyValue(table, ids[0]); }), kErrCantReadDomain);
}

// A parent holds one item per property; a second (an item moved under it
// by damage) leaves no way to tell which is meant, so reading refuses.
// The open checks the parent index in one walk over its pages: the walk
// lists exactly the (parent, item) pairs of the live records in key order,
// what one lookup per parent finds, over a key spread across many pages
// (the Database item's tables) and after removals and moves; an entry
// taken out of the index is refused by the walk's check as by the lookups'.
TEST_P(SysItemTest, TheParentIndexWalkListsWhatEachLookupFinds) {
    RDL_SysItem& s = Store();
    const int32_t ids[] = {kPropBaseObjectName, kPropBaseObjectID, kPropBaseObjectParent};
    std::vector<uint32_t> tables;
    for (int t = 0; t < 400; ++t) {
        const uint32_t table = s.AddItem(Db(), kKindBaseObject);
        tables.push_back(table);
        for (int k = 0; k <= t % 3; ++k) s.SetIntValue(table, ids[k], t);
    }
    for (size_t i = 5; i < tables.size(); i += 11) ASSERT_TRUE(s.RemoveItem(tables[i]));
    for (size_t i = 7; i + 1 < tables.size(); i += 13) {
        const uint32_t item = s.FindItem(tables[i], ids[0]);
        if (item != 0 && s.GetOwnTable()->IsLive(tables[i + 1])) Reparent(item, tables[i + 1]);
    }
    s.Flush();
    const auto index = [](RDL_SysItem& store) {
        KRN_FieldDescriptor* d = store.GetParentPtrField()->GetDescriptor();
        EXPECT_NE(d, nullptr);
        EXPECT_NE(d->mIndex, nullptr);
        d->mIndex->SetField(store.GetParentPtrField());
        return d->mIndex;
    };
    const auto check = [&](RDL_SysItem& store, const char* when) {
        SCOPED_TRACE(when);
        std::vector<std::pair<uint32_t, uint32_t>> model;
        KRN_Table* own = store.GetOwnTable();
        for (uint32_t r = 1; r <= own->GetPhysicalCount(); ++r)
            if (own->IsLive(r)) model.emplace_back(ParentOf(r), r);
        std::sort(model.begin(), model.end());
        std::vector<std::pair<uint32_t, uint32_t>> walked;
        ASSERT_TRUE(index(store)->ListU32Pairs(walked));
        EXPECT_EQ(walked, model);
        std::map<uint32_t, std::vector<uint32_t>> byKey;
        for (const auto& [key, item] : walked) byKey[key].push_back(item);
        for (auto& [key, items] : byKey) {
            uint32_t k = key;
            EXPECT_EQ(Members(store.GetParentPtrField()->FindValue(&k)), items) << key;
        }
        EXPECT_GT(byKey.at(Db()).size(), 300u);
        store.CheckLookups();
        for (size_t i = 0; i < tables.size(); i += 3)
            for (const int32_t id : ids) {
                std::unique_ptr<KRN_Set> found(store.FindItems(tables[i], id));
                std::vector<uint32_t> expected;
                for (const auto& [parent, item] : model)
                    if (parent == tables[i] && Store().GetOwnTable()->GoToRecord(item) &&
                        store.GetItemDescrPtrField()->GetValue() == Catalogue().FindKind(id))
                        expected.push_back(item);
                EXPECT_EQ(Members(found.release()), expected) << tables[i] << " " << id;
            }
    };
    check(s, "as written");
    Reopen();
    check(Store(), "after the reopen");
    // A parent past the table's records (damage the index agrees with):
    // the records are sorted by comparison then, with the same answers.
    RDL_SysItem& r = Store();
    Reparent(r.FindItem(tables[2], ids[0]), r.GetOwnTable()->GetPhysicalCount() + 50);
    check(r, "with a parent past the records");
    // A live item whose entry is gone from the index.
    const uint32_t item = r.FindItem(tables[1], ids[0]);
    ASSERT_NE(item, 0u);
    ASSERT_TRUE(r.GetOwnTable()->GoToRecord(item));
    index(r)->RemoveKey(item);
    EXPECT_EQ(CodeOf([&] { r.CheckLookups(); }), kErrCantReadDomain);
}

TEST_P(SysItemTest, APropertyHeldTwiceIsRefused) {
    RDL_SysItem& s = Store();
    s.SetValue(Db(), kPropDateSep, ".");
    s.AddItem(Db(), kPropDateSep);
    EXPECT_EQ(CodeOf([&] { s.GetPropertyValue(Db(), kPropDateSep); }), kErrCantReadDomain);
    EXPECT_EQ(CodeOf([&] { s.GetPropertyTextValue(Db(), kPropDateSep); }), kErrCantReadDomain);
    EXPECT_EQ(Property(Db(), kPropTimeSep), "");  // none is still empty
}

// A property id the catalogue lacks would give catalogue RecID 0, and every
// such property of one parent would share, and overwrite, one item: the
// writes are refused with 308 and the reads find nothing.
TEST_P(SysItemTest, IdsTheCatalogueLacksAreRefused) {
    RDL_SysItem& s = Store();
    const uint32_t before = s.GetRecordCount();
    for (const int32_t id : {-11, -99, -123, -326, -2000, 0, 5}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(CodeOf([&] { s.AddItem(Db(), id); }), kErrAssertionNull);
        EXPECT_EQ(CodeOf([&] { s.SetValue(Db(), id, "x"); }), kErrAssertionNull);
        EXPECT_EQ(CodeOf([&] { s.SetIntValue(Db(), id, 1); }), kErrAssertionNull);
        EXPECT_EQ(CodeOf([&] { s.SetTextValue(Db(), id, "x"); }), kErrAssertionNull);
        EXPECT_EQ(s.FindItem(Db(), id), 0u);
        EXPECT_EQ(s.FindItems(Db(), id), nullptr);
        EXPECT_EQ(Property(Db(), id), "");
    }
    EXPECT_EQ(s.GetRecordCount(), before);
}

// A small structure written the way the writers write it: kind items looked
// up before they are added, every property through SetValue.
struct FieldSpec {
    const char* mName;
    int32_t mType;
    const char* mMethod;  // null: none
};
struct TableSpec {
    const char* mName;
    int32_t mNumber;
    std::vector<FieldSpec> mFields;
};
const std::vector<TableSpec> kStructure = {
    {"Person", 1, {{"name", 10, nullptr}, {"age", 6, nullptr}, {"label", 26, "name + 'x'"}}},
    {"Order", 2, {{"total", 9, nullptr}}}};

// The child of parent of that kind whose Name property is name; added when
// missing.
uint32_t FindOrAddNamed(RDL_SysItem& s, uint32_t parent, int32_t kind, int32_t nameId,
                        const char* name) {
    for (const uint32_t item : Members(s.FindItems(parent, kind)))
        if (std::string(s.GetPropertyValue(item, nameId).CStr()) == name) return item;
    return s.AddItem(parent, kind);
}

void SaveStructure(RDL_SysItem& s, uint32_t db) {
    s.SetIntValue(db, kPropBaseObjectLastID, int32_t(kStructure.size()));
    for (const TableSpec& t : kStructure) {
        const uint32_t item = FindOrAddNamed(s, db, kKindBaseObject, kPropBaseObjectName, t.mName);
        s.SetValue(item, kPropBaseObjectName, t.mName);
        s.SetIntValue(item, kPropBaseObjectID, t.mNumber);
        for (const FieldSpec& f : t.mFields) {
            const uint32_t field = FindOrAddNamed(s, item, kItemKindField, kPropFieldName, f.mName);
            s.SetValue(field, kPropFieldName, f.mName);
            s.SetIntValue(field, kPropFieldType, f.mType);
            if (f.mMethod != nullptr) s.SetTextValue(field, kPropFieldMethodText, f.mMethod);
        }
    }
}

// The structure as read back: "table/field" → type and method.
std::map<std::string, std::string> LoadStructure(RDL_SysItem& s, uint32_t db) {
    std::map<std::string, std::string> out;
    out["#last"] = s.GetPropertyValue(db, kPropBaseObjectLastID).CStr();
    for (const uint32_t t : Members(s.FindItems(db, kKindBaseObject))) {
        const std::string table = s.GetPropertyValue(t, kPropBaseObjectName).CStr();
        out[table] = s.GetPropertyValue(t, kPropBaseObjectID).CStr();
        for (const uint32_t f : Members(s.FindItems(t, kItemKindField)))
            out[table + "/" + s.GetPropertyValue(f, kPropFieldName).CStr()] =
                std::string(s.GetPropertyValue(f, kPropFieldType).CStr()) + " " +
                s.GetPropertyTextValue(f, kPropFieldMethodText).CStr();
    }
    return out;
}

TEST_P(SysItemTest, SavingAStructureTwiceKeepsTheItemCount) {
    SaveStructure(Store(), Db());
    const uint32_t count = Store().GetRecordCount();
    const auto saved = LoadStructure(Store(), Db());
    const std::map<std::string, std::string> expected = {{"#last", "2"},
                                                         {"Person", "1"},
                                                         {"Person/name", "10 "},
                                                         {"Person/age", "6 "},
                                                         {"Person/label", "26 name + 'x'"},
                                                         {"Order", "2"},
                                                         {"Order/total", "9 "}};
    EXPECT_EQ(saved, expected);
    SaveStructure(Store(), Db());
    EXPECT_EQ(Store().GetRecordCount(), count);
    Reopen();
    EXPECT_EQ(LoadStructure(Store(), Db()), expected);
    SaveStructure(Store(), Db());
    EXPECT_EQ(Store().GetRecordCount(), count);
}

TEST_P(SysItemTest, RemoveItemTakesTheSubtreeAndSurvivesACycle) {
    RDL_SysItem& s = Store();
    SaveStructure(s, Db());
    const std::vector<uint32_t> tables = Members(s.FindItems(Db(), kKindBaseObject));
    ASSERT_EQ(tables.size(), 2u);
    const uint32_t order = tables[1];
    const auto orderFields = Members(s.FindItems(order, kItemKindField));
    const uint32_t count = s.GetRecordCount();

    // The first table: its item, 3 fields, their 7 properties, its 2.
    EXPECT_TRUE(s.RemoveItem(tables[0]));
    EXPECT_EQ(s.GetRecordCount(), count - 13);
    EXPECT_FALSE(s.RemoveItem(tables[0]));
    EXPECT_FALSE(s.RemoveItem(0));
    EXPECT_FALSE(s.RemoveItem(s.GetOwnTable()->GetPhysicalCount() + 1));
    EXPECT_EQ(Members(s.FindItems(Db(), kKindBaseObject)), std::vector<uint32_t>{order});
    EXPECT_EQ(Property(order, kPropBaseObjectName), "Order");

    // A damaged file: the table's item names its own field as parent, and a
    // field property names itself.
    Reparent(order, orderFields[0]);
    const uint32_t type = s.FindItem(orderFields[0], kPropFieldType);
    Reparent(type, type);
    const uint32_t left = s.GetRecordCount();
    EXPECT_TRUE(s.RemoveItem(orderFields[0]));
    // The field, its name, the table item and its two properties; the self
    // parented property hangs under nothing that went.
    EXPECT_EQ(s.GetRecordCount(), left - 5);
    EXPECT_EQ(ParentOf(type), type);
    EXPECT_TRUE(s.RemoveItem(type));
    EXPECT_EQ(Property(Db(), kPropBaseObjectLastID), "2");
    EXPECT_EQ(s.FindItem(0, kKindDataBase), Db());

    Reopen();
    EXPECT_EQ(Store().GetRecordCount(), left - 6);
    EXPECT_EQ(Store().FindItems(Db(), kKindBaseObject), nullptr);
}

TEST_P(SysItemTest, ReadOnlyDatabaseWritesNothing) {
    SaveStructure(Store(), Db());
    const auto saved = LoadStructure(Store(), Db());
    const uint32_t table = Members(Store().FindItems(Db(), kKindBaseObject))[0];
    mDataBase.reset();
    for (const auto& file : std::filesystem::directory_iterator(mDir))
        std::filesystem::permissions(file.path(),
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    const auto zds = datafile_test::ReadDisk(mBase + ".zds");
    Reopen();
    ASSERT_TRUE(mDataBase->IsReadOnly());
    RDL_SysItem& s = Store();
    EXPECT_EQ(LoadStructure(s, Db()), saved);
    EXPECT_EQ(s.AddItem(Db(), kKindBaseObject), 0u);
    EXPECT_EQ(s.SetValue(table, kPropBaseObjectName, "Renamed"), 0u);
    EXPECT_EQ(s.SetValue(table, kPropBaseObjectParent, "New"), 0u);
    EXPECT_EQ(s.SetIntValue(Db(), kPropDateFormat, 2), 0u);
    EXPECT_EQ(s.SetTextValue(table, kPropFieldMethodText, "x"), 0u);
    EXPECT_FALSE(s.RemoveItem(table));
    s.Flush();  // silent
    EXPECT_EQ(LoadStructure(s, Db()), saved);
    mDataBase.reset();
    EXPECT_EQ(datafile_test::ReadDisk(mBase + ".zds"), zds);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SysItemTest, ::testing::ValuesIn(rdl_test::kByteOrderCases),
                         [](const ::testing::TestParamInfo<rdl_test::ByteOrderCase>& info) {
                             return std::string(rdl_test::ByteOrderName(info.param.mOrder));
                         });

}  // namespace

namespace {

// A structure key goes to the store's fields; a data key leaves the
// structure alone.
class SysItemKeys : public datafile_test::DataFileTest {};

TEST_F(SysItemKeys, AStructureKeyEnciphersTheStoreAndADataKeyDoesNot) {
    auto db = std::make_unique<ItemStoreDataBase>();
    KRN_SmartPtr<KRN_EncryptionKey> key = new KRN_EncryptionKey("struct", 6);
    db->SetStructureEncryption(key);
    const std::string base = Path("keyed");
    db->Create(base.c_str(), rdl_test::kTestSegmentSize, rdl_test::kOwnFilesStorageMode,
               rdl_test::kLittleEndian);
    ASSERT_NE(db->GetBaseObject(kSysItemName), nullptr);
    ASSERT_TRUE(db->Store()->GetEncryption());
    EXPECT_TRUE(db->Store()->GetEncryption()->IsEqual(db->GetStructureDecryptor()));
    // A data key alone leaves the structure alone: it is never kept under it.
    auto plain = std::make_unique<ItemStoreDataBase>();
    plain->SetEncryption(key);
    plain->Create(Path("data-keyed").c_str(), rdl_test::kTestSegmentSize,
                  rdl_test::kOwnFilesStorageMode, rdl_test::kLittleEndian);
    EXPECT_FALSE(plain->Store()->GetEncryption());
    EXPECT_EQ(plain->Store()->GetEncryptionKey().Get(), nullptr);
}

}  // namespace
