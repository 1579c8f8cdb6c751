// ZKT_ObjectPtr and ZKT_Link: the link arrays the pointer joins and leaves,
// its branches, linking and unlinking, the deletion controls, and the
// searches through the engine link, which pass its errors on.
#include "api/ZKT_ObjectPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/ZKT_Link.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tests/api/ApiDataBaseFixture.h"

namespace {

using api_test::PublicDataBaseTest;

// Collects the members in the order the iterator gives them, so a comparison with a vector checks
// order as well as content. A null set gives an empty vector, so a search that answered null fails
// against a list with members. Only the iterator is released here; the set stays with the caller.
std::vector<uint32_t> MembersOf(const KRN_Set* set) {
    std::vector<uint32_t> out;
    if (set == nullptr) return out;
    const std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

// Counts entries instead of asking whether there is one, so an expected 1 also catches a link that
// joined an array twice. Addresses are compared and not followed, which lets a test look for a
// link it has already deleted.
uint32_t Listed(const std::vector<ZKT_Link*>& links, const ZKT_Link* link) {
    return uint32_t(std::count(links.begin(), links.end(), link));
}

class ZKT_ObjectPtrTest : public PublicDataBaseTest {};

TEST_F(ZKT_ObjectPtrTest, JoinsTheArraysOfItsDataBaseOwnerAndTarget) {
    // The address is kept apart from mCustomer, which is set to null after the delete while the
    // arrays are still searched for it.
    ZKT_Link* link = mCustomer;
    EXPECT_EQ(Listed(mDb->GetLinks(), link), 1u);
    EXPECT_EQ(Listed(mOrders->GetLinks(), link), 1u);
    EXPECT_EQ(Listed(mCustomers->GetLinks(), link), 1u);
    // Always Indexed, whatever was asked; two branches, the owner's first.
    EXPECT_EQ(mCustomer->GetLocalFlags(), kFieldIndexed);
    EXPECT_EQ(link->GetBranchCount(), 2);
    EXPECT_EQ(link->GetBranchBaseObject(1), mOrders);
    EXPECT_EQ(link->GetBranchBaseObject(2), mCustomers);
    EXPECT_STREQ(link->GetName(), "Customer");
    EXPECT_EQ(link->GetLinkType(), 0);
    // Unbound: the searches answer nothing.
    EXPECT_EQ(link->CountLinked(mCustomers, 1, mOrders), 0u);
    EXPECT_EQ(link->FindLinked(mCustomers, 1, mOrders), nullptr);
    EXPECT_EQ(link->GetNameBetween(mOrders, mCustomers), nullptr);

    // Dying, it leaves every array it was in.
    delete mCustomer;
    mCustomer = nullptr;
    EXPECT_EQ(Listed(mDb->GetLinks(), link), 0u);
    EXPECT_EQ(Listed(mOrders->GetLinks(), link), 0u);
    EXPECT_EQ(Listed(mCustomers->GetLinks(), link), 0u);
    // The owner forgets the field as well as the link: its name no longer finds anything.
    EXPECT_EQ(mOrders->FieldByName("Customer"), nullptr);
}

TEST_F(ZKT_ObjectPtrTest, SetTargetMovesTheLinkBetweenTargetArrays) {
    // Into its own table: listed once there; null then leaves that array.
    mCustomer->SetTarget(mOrders, false);
    EXPECT_EQ(Listed(mCustomers->GetLinks(), mCustomer), 0u);
    // Owner and target are now the same table, and the link still stands there once, not once for
    // each role.
    EXPECT_EQ(Listed(mOrders->GetLinks(), mCustomer), 1u);
    mCustomer->SetTarget(nullptr, false);
    // The entry that remains is the owner's: without a target the field still belongs to mOrders.
    EXPECT_EQ(Listed(mOrders->GetLinks(), mCustomer), 1u);
    EXPECT_EQ(mCustomer->GetTarget(), nullptr);
    // A second pointer lands after the first; setting the same target
    // again moves the first to the end.
    mCustomer->SetTarget(mCustomers, false);
    // The constructor is given a name, a target and a deletion control but no owner, so the owning
    // table is set through this global first.
    ZKT_CurrentBaseObject = mOrders;
    auto* second = new ZKT_ObjectPtr("Second", mCustomers, kRDL_DeletionClear);
    // Held by reference, so the later comparisons see the array as it stands after each step.
    const std::vector<ZKT_Link*>& links = mCustomers->GetLinks();
    EXPECT_EQ(links, (std::vector<ZKT_Link*>{mCustomer, second}));
    mCustomer->SetTarget(mCustomers, false);
    EXPECT_EQ(links, (std::vector<ZKT_Link*>{second, mCustomer}));
    delete second;
    EXPECT_EQ(links, (std::vector<ZKT_Link*>{mCustomer}));
}

TEST_F(ZKT_ObjectPtrTest, DeclaredBeforeItsTargetLinksAfterCreateAndReopen) {
    Create();
    ASSERT_NE(mCustomer->GetEngineLink(), nullptr);
    ASSERT_NE(mCustomer->GetEnginePointer(), nullptr);
    EXPECT_EQ(mCustomer->GetEnginePointer()->GetTarget(), mCustomers->GetEngineBaseObject());
    Fill();
    // Each pass ends in a reopen: pass 0 searches the links as Create left them, pass 1 as opening
    // bound them again. The second reopen leaves the database open for the Close below.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "created" : "reopened");
        // Orders 1 and 2 point at customer 1, order 3 at customer 2 and order 4 at nothing;
        // customer 3 has no orders, hence the 0 below.
        EXPECT_EQ(mCustomer->CountLinked(mCustomers, 1, mOrders), 2u);
        EXPECT_EQ(mCustomer->CountLinked(mCustomers, 3, mOrders), 0u);
        std::unique_ptr<KRN_ArraySet> ofAnn(mCustomer->FindLinked(mCustomers, 1, mOrders));
        EXPECT_EQ(MembersOf(ofAnn.get()), (std::vector<uint32_t>{1, 2}));
        // The same link searched from its owner's side: order 3 gives the one customer it points
        // at. The caller owns each set returned.
        std::unique_ptr<KRN_ArraySet> ofOrder(mCustomer->FindLinked(mOrders, 3, mCustomers));
        EXPECT_EQ(MembersOf(ofOrder.get()), (std::vector<uint32_t>{2}));
        // The answer holds records of the second table, the orders that have a customer. Customers
        // with orders would be 1 and 2 only.
        std::unique_ptr<KRN_BitSet> all(mCustomer->FindAllLinked(mCustomers, mOrders));
        EXPECT_EQ(MembersOf(all.get()), (std::vector<uint32_t>{1, 2, 3}));
        // Null although customer 1 has linked orders: this link gives no ordered set, and a caller
        // must be ready for that.
        EXPECT_EQ(mCustomer->FindLinkedOrdered(mCustomers, 1, mOrders), nullptr);
        EXPECT_STREQ(mCustomer->GetNameBetween(mOrders, mCustomers), "Customer");
        Reopen();
        ASSERT_NE(mCustomer->GetEngineLink(), nullptr);
    }
    // The last close unbinds the link with the field.
    mDb->Close();
    EXPECT_EQ(mCustomer->GetEngineLink(), nullptr);
    // The two orders are still in the files, but an unbound link counts 0 instead of failing.
    EXPECT_EQ(mCustomer->CountLinked(mCustomers, 1, mOrders), 0u);
}

TEST_F(ZKT_ObjectPtrTest, BranchesLinkAndUnlinkRecords) {
    // Unbound, SetBranch changes only the local flag word.
    mCustomer->SetBranch(1, 1, 0);
    EXPECT_EQ(mCustomer->GetLocalFlags(), kFieldIndexed | kFieldUnique);
    mCustomer->SetBranch(1, 0, 0);
    EXPECT_EQ(mCustomer->GetLocalFlags(), kFieldIndexed);
    Create();
    for (const char* n : {"Ann", "Bob"}) {
        mCustomers->SetBlank();
        mName->SetString(n);
        mCustomers->AddRecord();
    }
    // Order 1 points at Ann, order 2 at nothing (one 0 only: Unique
    // counts 0 as a value).
    for (uint32_t customer : {1u, 0u}) {
        mOrders->SetBlank();
        mCustomer->SetValue(customer);
        mOrders->AddRecord();
    }
    mCustomer->SetBranch(1, 1, 0);
    EXPECT_TRUE(mCustomer->GetEngineField()->GetFlags() & kFieldUnique);
    EXPECT_TRUE(mCustomer->TestFlag(kFieldIndexed | kFieldUnique));
    // Starts at a value that is not expected, so a GetBranch that writes nothing fails the checks.
    uint16_t count = 9;
    uint8_t control = 9;
    mCustomer->GetBranch(1, count, control);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(control, 0);
    mCustomer->SetDeletionControl(kRDL_DeletionRefuse, true);
    mCustomer->GetBranch(2, count, control);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(control, kRDL_DeletionRefuse);

    // Ann is taken: order 2 keeps its stored pointer.
    const uint32_t twoToAnn[2] = {2, 1};
    const uint32_t twoToBob[2] = {2, 2};
    const uint32_t oneToAnn[2] = {1, 1};
    EXPECT_FALSE(mCustomer->LinkRecords(twoToAnn));
    // The record is loaded again, so the value read is the stored one.
    ASSERT_TRUE(mOrders->GoToRecID(2));
    EXPECT_EQ(mCustomer->GetValue(), 0u);
    // Bob must be linked before order 1 is unlinked. Unlinking stores 0 in order 1, and order 2
    // would still hold the one 0 that Unique lets in.
    EXPECT_TRUE(mCustomer->LinkRecords(twoToBob));
    mCustomer->UnlinkRecords(oneToAnn);
    ASSERT_TRUE(mOrders->GoToRecID(1));
    EXPECT_EQ(mCustomer->GetValue(), 0u);
    // Ann is free now, so the same pair that was refused above goes in. It replaces order 2's
    // pointer to Bob, which is why Bob ends with no orders.
    EXPECT_TRUE(mCustomer->LinkRecords(twoToAnn));
    ASSERT_TRUE(mOrders->GoToRecID(2));
    EXPECT_EQ(mCustomer->GetValue(), 1u);
    EXPECT_EQ(mCustomer->CountLinked(mCustomers, 2, mOrders), 0u);
}

// What deleting Ann (pointed at by orders 1 and 2) does under each control.
TEST_F(ZKT_ObjectPtrTest, DeletionControls) {
    struct Case {
        uint8_t mControl;
        bool mMayDelete;
        bool mDeleted;
        std::vector<uint32_t> mOrdersLeft;
        std::vector<uint32_t> mPointingAtNothing;
    };
    // Orders 1 and 2 point at Ann, 3 at another customer, 4 at nothing. Clear keeps all four and
    // sets 1 and 2 to 0, so 1, 2 and 4 point at nothing; Cascade removes 1 and 2; Refuse changes
    // nothing, leaving only 4 without a customer.
    const Case cases[] = {
        {kRDL_DeletionClear, true, true, {1, 2, 3, 4}, {1, 2, 4}},
        {kRDL_DeletionCascade, true, true, {3, 4}, {4}},
        {kRDL_DeletionRefuse, false, false, {1, 2, 3, 4}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mControl));
        // The control is fixed when the pointer is declared, so each case drops the database
        // before it and declares a new one, under a name made from the control.
        delete mDb;
        Declare(c.mControl, ("control" + std::to_string(c.mControl)).c_str());
        Create();
        Fill();
        // Cy has no orders: any control lets it go; the own table always.
        ASSERT_TRUE(mCustomers->GoToRecID(3));
        EXPECT_TRUE(mCustomer->MayDeleteRecord(mCustomers));
        ASSERT_TRUE(mOrders->GoToRecID(1));
        EXPECT_TRUE(mCustomer->MayDeleteRecord(mOrders));
        // MayDeleteRecord takes a table and no record number: it judges the table's current
        // record, so the move to Ann must come first.
        ASSERT_TRUE(mCustomers->GoToRecID(1));
        EXPECT_EQ(mCustomer->MayDeleteRecord(mCustomers), c.mMayDelete);
        EXPECT_EQ(mCustomers->DeleteRecord(), c.mDeleted);
        EXPECT_EQ(mCustomers->RecordExists(1), !c.mDeleted);
        std::vector<uint32_t> left;
        std::vector<uint32_t> none;
        // Walks the orders that survive and notes which hold 0, so a removed order and a cleared
        // one are told apart.
        for (bool more = mOrders->FirstRecord(); more; more = mOrders->NextRecord()) {
            left.push_back(mOrders->GetRecID());
            if (mCustomer->GetValue() == 0) none.push_back(mOrders->GetRecID());
        }
        EXPECT_EQ(left, c.mOrdersLeft);
        EXPECT_EQ(none, c.mPointingAtNothing);
    }
}

// An engine link whose searches fail as an index read that went wrong.
class FailingLink : public RDL_Link {
public:
    FailingLink() : RDL_Link(true) {}
    uint8_t GetLinkType() const override { return kRDL_LinkObjectPtr; }
    KRN_String GetName() const override { return KRN_String("failing"); }
    bool CanDeleteRecord(RDL_BaseObject*) override { return true; }
    uint16_t GetBranchCount() const override { return 2; }
    RDL_BaseObject* GetBranchTable(uint16_t) const override { return nullptr; }
    void SetBranch(uint16_t, uint16_t, uint8_t) override {}
    void GetBranch(uint16_t, uint16_t&, uint8_t&) const override {}
    KRN_String GetBranchName(uint16_t) const override { return KRN_String(); }
    bool AddPair(uint32_t, uint32_t) override { return false; }
    void RemovePair(uint32_t, uint32_t) override {}
    KRN_Set* FindLinked(RDL_BaseObject*, uint32_t) override { throw xKRN_Exception(kErrIndex); }
    KRN_Set* FindLinkedAll(RDL_BaseObject*, RDL_BaseObject*) override {
        throw xKRN_Exception(kErrIndex);
    }
};

TEST_F(ZKT_ObjectPtrTest, FindLinkedPassesAnEngineErrorOn) {
    Create();
    Fill();
    FailingLink failing;
    // The real link is remembered because failing lives on the stack: it has to be back in place
    // before the test ends, or mCustomer would keep the address of a dead object.
    RDL_Link* bound = mCustomer->GetEngineLink();
    mCustomer->SetEngineLink(&failing);
    // CountLinked is among the three so that a failed search cannot pass as a count of 0.
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        try {
            if (op == 0) delete mCustomer->FindLinked(mCustomers, 1, mOrders);
            if (op == 1) mCustomer->CountLinked(mCustomers, 1, mOrders);
            if (op == 2) delete mCustomer->FindAllLinked(mCustomers, mOrders);
            // Reached only when the call returned normally, which means the error was swallowed on
            // the way.
            ADD_FAILURE() << "no error";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrIndex);
        }
    }
    mCustomer->SetEngineLink(bound);
}

}  // namespace
