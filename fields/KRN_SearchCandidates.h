// KRN_SearchCandidates: the records a search of one table will keep at
// most, named for the searches made while it lives.
//
// A caller that intersects a search's answer with a small set anyway (the
// other conditions of an AND, the records carried down a chain) installs
// that set here. A range search of a field of the table may then answer a
// set that is right on the candidates only, whatever it holds elsewhere: it
// tests each candidate's stored value against the bounds instead of walking
// a range of the index that may hold most of the table. The caller's
// intersection gives the same records either way, so the answer is the
// same; only the work differs.
//
// Scopes nest per thread; the innermost one of the table answers. Must
// never outlive the set it names.
#pragma once

#include <cstdint>

#include "fields/KRN_FieldType.h"

class KRN_ArraySet;
class KRN_RecordOwner;

class KRN_SearchCandidates {
public:
    // members null: no candidates (every search of the table exact).
    KRN_SearchCandidates(const KRN_RecordOwner* table, const KRN_ArraySet* members);
    ~KRN_SearchCandidates();
    KRN_SearchCandidates(const KRN_SearchCandidates&) = delete;
    KRN_SearchCandidates& operator=(const KRN_SearchCandidates&) = delete;

    // The candidates of the innermost scope of the table; null without one.
    static const KRN_ArraySet* Of(const KRN_RecordOwner* table);

    // A set this many times smaller than a range's keys is tested record by
    // record (a stored value read costs about that many key steps).
    static constexpr uint64_t kKeysPerRecordTest = 16;
    // Record tests that cost about as much as counting a range in the index
    // and finding its bounds again to walk it (a descent each, about ten
    // record tests in a small table, more in a large one).
    static constexpr uint32_t kTestsPerBounds = 32;
    // Candidates are worth naming when at most this share of the records.
    static constexpr uint32_t kCandidateShare = 16;

private:
    const KRN_RecordOwner* mTable;
    const KRN_ArraySet* mMembers;
    KRN_SearchCandidates* mOuter;
};

// Types whose keys order as their plain numbers: a range of them is read
// as two numeric bounds (a text type's two bounds may mean a prefix) and a
// stored value can be tested against the bounds by value.
inline bool KRN_IsNumberType(KRN_FieldType t) {
    switch (t) {
        case kFieldTypeByte:
        case kFieldTypeShort:
        case kFieldTypeUShort:
        case kFieldTypeLong:
        case kFieldTypeULong:
        case kFieldTypeFloat:
        case kFieldTypeDouble:
        case kFieldTypeMedium:
        case kFieldTypeUMedium:
        case kFieldTypeLLong:
        case kFieldTypeULLong:
        case kFieldTypeLDouble:
            return true;
        default:
            return false;
    }
}
