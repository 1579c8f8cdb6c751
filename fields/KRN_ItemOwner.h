// KRN_ItemOwner: what a field asks of the base object that declares it.
//
// Declared here so the fields stand below the tables: the base object
// implements it and hands itself to its fields (SetBaseObject); a field
// asks it for the system item its description goes under and the cipher it
// would inherit. Relies on nothing of the tables.
#pragma once

#include <cstdint>

#include "kernel/KRN_Encryption.h"

class RDL_BaseObject;
class RDL_Object;

class KRN_ItemOwner {
public:
    // The base object's system item; 0 while it is not saved.
    virtual uint32_t GetSystemItem() const = 0;
    // The cipher of the base object's values; null without a key.
    virtual const KRN_SmartPtr<KRN_Encryption>& GetEncryptor() const = 0;
    // Its deciphering twin; null without a key.
    virtual const KRN_SmartPtr<KRN_Encryption>& GetDecryptor() const = 0;
    // The base object itself, for the layers above that name it, and as the
    // object a method resolves its names over.
    virtual RDL_BaseObject* AsBaseObject() = 0;
    virtual RDL_Object* AsObject() = 0;

protected:
    ~KRN_ItemOwner() = default;
};
