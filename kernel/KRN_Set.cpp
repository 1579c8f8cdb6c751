// KRN_Set and KRN_SetIterator: the parts of the abstract set and iterator
// that do not depend on a kind of storage.
#include "kernel/KRN_Set.h"

KRN_Set::~KRN_Set() = default;

bool KRN_Set::IsEmpty() const {
    return GetCount() == 0;
}

KRN_SetIterator::~KRN_SetIterator() = default;

uint32_t KRN_SetIterator::FirstItem() {
    return First() ? GetCurrent() : 0;
}

uint32_t KRN_SetIterator::LastItem() {
    return Last() ? GetCurrent() : 0;
}

uint32_t KRN_SetIterator::NextItem() {
    return Next() ? GetCurrent() : 0;
}

uint32_t KRN_SetIterator::PrevItem() {
    return Prev() ? GetCurrent() : 0;
}
