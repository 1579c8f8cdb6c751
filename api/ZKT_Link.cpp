// ZKT_Link: membership in the database's link array and the searches
// through the engine link (see ZKT_Link.h).
#include "api/ZKT_Link.h"

#include <algorithm>
#include <memory>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "tables/RDL_Link.h"

namespace {

// A null table object comes out as a null engine table, so the searches below test one pointer for
// both cases.
RDL_BaseObject* EngineTable(ZKT_BaseObject* table) {
    return table != nullptr ? table->GetEngineBaseObject() : nullptr;
}

// The engine's answer as an array set; a set of another kind is copied.
KRN_ArraySet* AsArraySet(KRN_Set* found) {
    if (found == nullptr) return nullptr;
    // A set that already has the right kind is handed on as it is, and its ownership passes to the
    // caller.
    if (auto* array = dynamic_cast<KRN_ArraySet*>(found)) return array;
    // Frees the source set on return; declared before the iterator, so the iterator is destroyed
    // first while its set still exists.
    std::unique_ptr<KRN_Set> owned(found);
    auto* out = new KRN_ArraySet(found->GetCount());
    const std::unique_ptr<KRN_SetIterator> it(found->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) out->Append(it->GetCurrent());
    return out;
}

// The engine's answer as a bit set for records 1..bits.
KRN_BitSet* AsBitSet(KRN_Set* found, uint32_t bits) {
    if (found == nullptr) return nullptr;
    if (auto* set = dynamic_cast<KRN_BitSet*>(found)) return set;
    std::unique_ptr<KRN_Set> owned(found);
    // The set must hold the highest record found even when that exceeds bits: with bits 100 and
    // records 7 and 130, the first pass raises highest to 130. With nothing higher it stays at
    // bits.
    uint32_t highest = bits;
    const std::unique_ptr<KRN_SetIterator> it(found->MakeIterator());
    for (bool more = it->First(); more; more = it->Next())
        if (it->GetCurrent() > highest) highest = it->GetCurrent();
    auto* out = new KRN_BitSet(highest);
    // First restarts the same iterator, so this second pass visits the records again once the size
    // is known.
    for (bool more = it->First(); more; more = it->Next()) out->Add(it->GetCurrent());
    return out;
}

}  // namespace

// Remembers the database that is current now, so the destructor leaves the same array even if
// another database has become current since.
ZKT_Link::ZKT_Link() : mDataBase(ZKT_CurrentDataBase) {
    if (mDataBase != nullptr) mDataBase->GetLinks().push_back(this);
}

ZKT_Link::~ZKT_Link() {
    if (mDataBase == nullptr) return;
    ZKT_LeaveLinks(mDataBase->GetLinks(), this);
    mDataBase = nullptr;
}

// A link that is not in the array changes nothing, so one already taken out can still be destroyed
// normally. The remaining links keep their order.
void ZKT_LeaveLinks(std::vector<ZKT_Link*>& links, const ZKT_Link* link) {
    const auto at = std::find(links.begin(), links.end(), link);
    if (at != links.end()) links.erase(at);
}

void ZKT_DeleteLink(ZKT_Link* link) {
    delete link;
}

void ZKT_UnbindLink(ZKT_Link* link) {
    if (link != nullptr) link->SetEngineLink(nullptr);
}

void* ZKT_Link::ReservedSlot() {
    return nullptr;
}

void ZKT_Link::ForgetBaseObject(const ZKT_BaseObject*) {}

// Counts by building the whole linked set and freeing it here; a null answer counts as 0.
uint32_t ZKT_Link::CountLinked(ZKT_BaseObject* a, uint32_t recID, ZKT_BaseObject* b) {
    const std::unique_ptr<KRN_ArraySet> found(FindLinked(a, recID, b));
    return found ? found->GetCount() : 0;
}

KRN_ArraySet* ZKT_Link::FindLinked(ZKT_BaseObject* a, uint32_t recID, ZKT_BaseObject*) {
    RDL_BaseObject* table = EngineTable(a);
    if (mEngineLink == nullptr || table == nullptr) return nullptr;
    // No catch here: an index read that fails must not read as "no links".
    return AsArraySet(mEngineLink->FindLinked(table, recID));
}

KRN_ArraySet* ZKT_Link::FindLinkedOrdered(ZKT_BaseObject*, uint32_t, ZKT_BaseObject*) {
    return nullptr;
}

KRN_BitSet* ZKT_Link::FindAllLinked(ZKT_BaseObject* a, ZKT_BaseObject* b) {
    RDL_BaseObject* table = EngineTable(a);
    RDL_BaseObject* other = EngineTable(b);
    if (mEngineLink == nullptr || table == nullptr) return nullptr;
    // Without b the size starts at 0 and comes only from the highest record found.
    const uint32_t bits = b != nullptr ? b->GetPhysicalRecordCount() : 0;
    return AsBitSet(mEngineLink->FindLinkedAll(table, other), bits);
}
