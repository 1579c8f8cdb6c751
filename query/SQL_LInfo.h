// SQL_LInfo and SQL_LinkArray: the join records of a SELECT statement,
// each relating the records of two FROM entries through one link, inner or
// outer by its kind. The cursor's join execution runs them in list order.
//
// Ownership: the array owns its records; a record owns its link only when
// the parser made it (a relation over fields written in the WHERE clause).
// Links of the database and of object-pointer fields are only referred to.
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"
#include "query/SQL_Tokens.h"

class RDL_Link;
class RDL_Object;

// The join kinds are the lexer's operator codes.
inline constexpr uint8_t kSqlJoinInner = kTokEqual;         // 5:  =
inline constexpr uint8_t kSqlJoinKeepA = kTokOuterLeft;     // 16: *=
inline constexpr uint8_t kSqlJoinKeepB = kTokOuterRight;    // 17: =*
inline constexpr uint8_t kSqlJoinKeepBoth = kTokOuterFull;  // 18: *=*

struct SQL_LInfo {
    SQL_LInfo(RDL_Link* link, bool ownsLink, RDL_Object* a, RDL_Object* b, uint8_t kind)
        : mLink(link), mOwnsLink(ownsLink ? 1 : 0), mEntryA(a), mEntryB(b), mKind(kind) {}
    // Deletes the link when the record owns it.
    ~SQL_LInfo();
    SQL_LInfo(const SQL_LInfo&) = delete;
    SQL_LInfo& operator=(const SQL_LInfo&) = delete;

    // Whether the record joins these two entries, in either order.
    bool Joins(const RDL_Object* x, const RDL_Object* y) const {
        return (mEntryA == x && mEntryB == y) || (mEntryA == y && mEntryB == x);
    }
    // The kind as seen with the entries the other way round: keeping a's
    // records becomes keeping b's.
    static uint8_t Swapped(uint8_t kind) {
        if (kind == kSqlJoinKeepA) return kSqlJoinKeepB;
        if (kind == kSqlJoinKeepB) return kSqlJoinKeepA;
        return kind;
    }

    RDL_Link* mLink;
    uint8_t mOwnsLink;
    RDL_Object* mEntryA;  // the entry of the first field as written
    RDL_Object* mEntryB;
    uint8_t mKind;
    uint8_t mApplied = 0;  // set by the join execution once it used the record
};

class SQL_LinkArray : public KRN_Array<SQL_LInfo*> {
public:
    SQL_LinkArray() : KRN_Array<SQL_LInfo*>(kKRN_ArrayFirstCapacity, true) {}
    SQL_LinkArray(const SQL_LinkArray&) = delete;
    SQL_LinkArray& operator=(const SQL_LinkArray&) = delete;

    // 1-based position of the first record holding link; 0 when none.
    uint32_t FindLink(const RDL_Link* link) const;
};
