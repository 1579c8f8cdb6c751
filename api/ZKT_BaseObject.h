// ZKT_BaseObject: the public table object. For now only the part its public
// fields rely on: the array of its columns, which every public field joins
// at construction and leaves in its own destructor.
//
// The array never owns its fields here; the record operations, binding and
// field management come with the rest of the table object.
#pragma once

#include "kernel/KRN_Array.h"

class ZKT_Field;

class ZKT_BaseObject {
public:
    ZKT_BaseObject() = default;
    ZKT_BaseObject(const ZKT_BaseObject&) = delete;
    ZKT_BaseObject& operator=(const ZKT_BaseObject&) = delete;
    virtual ~ZKT_BaseObject() = default;

    // The columns in construction order, 1-based.
    KRN_Array<ZKT_Field*>& GetFieldArray() { return mFields; }
    const KRN_Array<ZKT_Field*>& GetFieldArray() const { return mFields; }

private:
    KRN_Array<ZKT_Field*> mFields{0, false};
};
