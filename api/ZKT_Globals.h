// The process-wide state of the public object interface and its start and
// stop: the list of live databases, the database that new table objects and
// links join, and the table object that new public fields join.
//
// Relies on nothing but the declarations of the database and table objects.
// The state is plain (no lock): every call of the public layer comes from
// the host's thread.
#pragma once

#include <vector>

#include "kernel/KRN_Array.h"

class ZKT_BaseObject;
class ZKT_DataBase;

// Every live ZKT_DataBase, owning them; null before ZKT_Init and after
// ZKT_ShutDown. A database constructed without it is not listed.
extern KRN_Array<ZKT_DataBase*>* ZKT_OpenDataBases;
// The database that a newly constructed table object or link joins; null
// when none. Each database's constructor points it at itself, and its
// destructor clears it when it still does.
extern ZKT_DataBase* ZKT_CurrentDataBase;
// The table object that a public field constructed now belongs to and whose
// field array it joins; null when none. The table object's constructor
// points it at itself, and its destructor clears it when it still does.
extern ZKT_BaseObject* ZKT_CurrentBaseObject;

// REQUIRES: the main page cache exists (KRN_InitCaches). Makes the list when
// there is none (a second call keeps the first list), then starts the
// engine.
void ZKT_Init();
// Deletes every listed database in list order (each closes itself; a close
// error goes to the debug log), drops the list, then stops the engine.
void ZKT_ShutDown();

// Takes the first item out of a list that does not own it, so that the
// item's destructor, looking itself up there, finds nothing; null when the
// list is empty. The public objects delete what they hold this way.
template <class T>
T ZKT_TakeFirst(KRN_Array<T>& list) {
    if (list.GetCount() == 0) return nullptr;
    T item = list.Get(1);
    list.RemoveAt(1, true);
    return item;
}
template <class T>
T ZKT_TakeFirst(std::vector<T>& list) {
    if (list.empty()) return nullptr;
    T item = list.front();
    list.erase(list.begin());
    return item;
}

// The host binding's back-links of a public object: the address of the host
// object's word that holds it, the host object, and the function called
// with the object when it dies.
template <class T>
class ZKT_HostLink {
public:
    using Release = void (*)(T* object);

    void Set(void** dataWord, void* hostObject, Release release) {
        mDataWord = dataWord;
        mHostObject = hostObject;
        mRelease = release;
    }
    // The host object died first: nothing is written back into it.
    void Forget() {
        mDataWord = nullptr;
        mHostObject = nullptr;
    }
    void* GetHostObject() const { return mHostObject; }
    // At the object's death: the host's word nulled (the host no longer
    // refers to it), then the callback, then the host object forgotten.
    void Dying(T* object) {
        if (mDataWord != nullptr) {
            *mDataWord = nullptr;
            mDataWord = nullptr;
        }
        if (mRelease != nullptr) mRelease(object);
        mRelease = nullptr;
        mHostObject = nullptr;
    }

private:
    void** mDataWord = nullptr;
    void* mHostObject = nullptr;
    Release mRelease = nullptr;
};
