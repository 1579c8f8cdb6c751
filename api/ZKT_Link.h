// ZKT_Link: the public face of a link between two tables, through which a
// program asks which records are linked and links or unlinks records. The
// object-pointer field (ZKT_ObjectPtr) is the one implementation.
//
// Relies on the engine link (RDL_Link), which the searches forward to; it
// is not owned and is null while the link is unbound (the engine's link
// objects go with a closed database). A link joins the link array of
// ZKT_CurrentDataBase when constructed and leaves it when destroyed; the
// array never owns it.
// Must never:
//  (1) turn an engine error into an empty answer: a failed search raises,
//      so a lost read never looks like "no links";
//  (2) search through an engine link while unbound (0 or null instead).
#pragma once

#include <cstdint>
#include <vector>

class KRN_ArraySet;
class KRN_BitSet;
class RDL_Link;
class ZKT_BaseObject;
class ZKT_DataBase;
class ZKT_Link;

// Takes link out of links when it is there (found by address, not deleted).
void ZKT_LeaveLinks(std::vector<ZKT_Link*>& links, const ZKT_Link* link);

class ZKT_Link {
public:
    ZKT_Link();
    ZKT_Link(const ZKT_Link&) = delete;
    ZKT_Link& operator=(const ZKT_Link&) = delete;

    // --- virtual operations, in slot order -----------------------------------
    // Deletes the whole object (a dying database deletes its links so).
    /* 1 */ virtual ~ZKT_Link();
    // Null; only fills its place.
    /* 2 */ virtual void* ReservedSlot();
    /* 3 */ virtual uint8_t GetLinkType() const = 0;
    // The same text as the field's name, so one override answers both.
    /* 4 */ virtual const char* GetName() const = 0;
    // Whether the current record of table may go as far as this link is
    // concerned.
    /* 5 */ virtual bool MayDeleteRecord(ZKT_BaseObject* table) = 0;
    // count: 1 one, else many.
    /* 6 */ virtual void SetBranch(uint16_t branch, uint16_t count, uint8_t third) = 0;
    /* 7 */ virtual uint16_t GetBranchCount() const = 0;
    /* 8 */ virtual void GetBranch(uint16_t branch, uint16_t& count,
                                   uint8_t& deletionControl) const = 0;
    /* 9 */ virtual const char* GetNameBetween(ZKT_BaseObject* a, ZKT_BaseObject* b) const = 0;
    /* 10 */ virtual ZKT_BaseObject* GetBranchBaseObject(uint16_t branch) const = 0;
    // pair: the record of branch 1, then the record of branch 2.
    /* 11 */ virtual bool LinkRecords(const uint32_t pair[2]) = 0;
    /* 12 */ virtual void UnlinkRecords(const uint32_t pair[2]) = 0;
    // --- added after the slots --------------------------------------------
    // table's object is being destroyed: the link stops naming it and
    // leaves its link array alone. Nothing here.
    virtual void ForgetBaseObject(const ZKT_BaseObject* table);

    // --- searches through the engine link; 0 or null while unbound --------
    // The records of b linked with record recID of a.
    uint32_t CountLinked(ZKT_BaseObject* a, uint32_t recID, ZKT_BaseObject* b);
    // New set owned by the caller (empty when none is linked); errors of
    // the engine link pass on.
    KRN_ArraySet* FindLinked(ZKT_BaseObject* a, uint32_t recID, ZKT_BaseObject* b);
    // The object-pointer link keeps no order of its own: null.
    KRN_ArraySet* FindLinkedOrdered(ZKT_BaseObject* a, uint32_t recID, ZKT_BaseObject* b);
    // New set owned by the caller: the records of b linked with any of a.
    KRN_BitSet* FindAllLinked(ZKT_BaseObject* a, ZKT_BaseObject* b);

    // --- binding ----------------------------------------------------------------
    RDL_Link* GetEngineLink() const { return mEngineLink; }
    void SetEngineLink(RDL_Link* link) { mEngineLink = link; }
    ZKT_DataBase* GetDataBase() const { return mDataBase; }

protected:
    RDL_Link* mEngineLink = nullptr;  // not owned
    ZKT_DataBase* mDataBase;          // not owned
};
