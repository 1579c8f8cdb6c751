// ZKT_Field: the public face of one column, the virtual base of every typed
// public field class, and ZKT_NewField, which makes the typed object for a
// type code.
//
// A field is unbound (no engine field: it keeps its name, flags and method
// text itself, value operations do nothing and answer 0, false or null,
// and nothing raises) or bound to a KRN_BaseField of its table, to which
// almost every operation forwards; errors of the engine field pass through
// unchanged. The engine field is never owned. A field joins the field array
// of ZKT_CurrentBaseObject when constructed and leaves it when destroyed.
// Binding checks once that the engine field's class suits the typed view,
// so the typed members can rely on the engine field's layout.
#pragma once

#include <cstdint>

#include "fields/KRN_FieldType.h"
#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"

class KRN_ApplyFormula;
class KRN_ArraySet;
class KRN_BaseField;
class KRN_BitSet;
class KRN_ConstFormula;
class KRN_EncryptionKey;
class KRN_Formula;
class KRN_Language;
class KRN_Set;
class KRN_UseFormula;
class ZKT_BaseObject;
class ZKT_Field;

// Called with the field when it dies (the host binding lets go of its host
// object there).
using ZKT_ReleaseCallback = void (*)(ZKT_Field* field);

// Bytes of a name kept at construction.
inline constexpr uint32_t kZKT_FieldNameLength = 32;

// Whether a public field of class code viewCode may view an engine field of
// code engineCode: the same code, a String view over a VarChar, a BLOB view
// over a Text or a Picture, a ULong view over the record identifier.
bool ZKT_ViewFits(KRN_FieldType viewCode, KRN_FieldType engineCode);

class ZKT_Field {
public:
    // name: at most its first 32 bytes are kept.
    ZKT_Field(const char* name, KRN_FieldType type, KRN_FieldFlags flags);
    ZKT_Field(const ZKT_Field&) = delete;
    ZKT_Field& operator=(const ZKT_Field&) = delete;

    // --- virtual operations, in slot order ----------------------------------
    /* 1 */ virtual ~ZKT_Field();
    // Null; only fills its place.
    /* 2 */ virtual void* ReservedSlot();
    // Bytes of one value; 0 unbound.
    /* 3 */ virtual uint32_t GetValueSize() const;
    // The engine field's name while bound, else the local one.
    /* 4 */ virtual const char* GetName() const;
    // The whole text (no cut) becomes the local name; while bound the engine
    // field is renamed and the name saved. Null leaves it unchanged.
    /* 5 */ virtual void SetName(const char* name);
    /* 6 */ virtual void SetBlank();
    /* 7 */ virtual bool IsNull() const;
    // New string owned by the caller; NULL gives the empty text.
    /* 8 */ virtual KRN_String* GetValueAsString(uint32_t maxChars);
    // The text form into buffer (maxChars bytes, terminator included); the
    // end of the text, null unbound.
    /* 9 */ virtual char* GetString(char* buffer, uint16_t maxChars);
    /* 10 */ virtual void SetString(const char* text);
    // Values are in the field's own value form; null: open bound (current
    // value for FindValue). Every set returned is the caller's.
    /* 11 */ virtual KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                           bool highInclusive);
    /* 12 */ virtual KRN_BitSet* FindValue(const void* value);
    /* 13 */ virtual bool FindCurrentValue(uint32_t& recID);
    /* 14 */ virtual KRN_ArraySet* FindRangeOrdered(const void* low, bool lowInclusive,
                                                    const void* high, bool highInclusive);
    /* 15 */ virtual KRN_BitSet* FindNulls();
    /* 16 */ virtual KRN_BitSet* FindNotNulls();
    // New tasks owned by the caller; they take the formula (and the set when
    // ownsSet). Unbound: null, and the formula and set are left to the caller.
    /* 17 */ virtual KRN_ApplyFormula* NewApplyFormula(KRN_Formula* formula, KRN_Set* records,
                                                       bool ownsSet, const char* taskName);
    /* 18 */ virtual KRN_UseFormula* NewUseFormula(KRN_ConstFormula* formula, KRN_Set* records,
                                                   bool ownsSet, const char* taskName);
    /* 19 */ virtual uint8_t* GetValuePtr() const;
    // The NULL flag only; the value buffer is left.
    /* 20 */ virtual void SetNull(bool isNull);
    // Pushes the typed class's own parameters to a newly made engine field,
    // unsaved. Nothing here.
    /* 21 */ virtual void ApplyParameters();

    // --- non-virtual operations -----------------------------------------------
    const char* GetMethodText() const;
    void SetMethodText(const char* text);
    bool TestFlag(KRN_FieldFlags mask) const;
    void SetFlag(KRN_FieldFlags mask);
    void ClearFlag(KRN_FieldFlags mask);
    bool IsEncrypted() const;
    void SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key);
    void ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                          const KRN_SmartPtr<KRN_EncryptionKey>& newKey);
    // The record whose value the engine field holds; 0 unbound.
    uint32_t GetRecID() const;

    // --- binding (the database and table objects) -----------------------------
    KRN_BaseField* GetEngineField() const { return mEngineField; }
    bool IsBound() const { return mEngineField != nullptr; }
    // Binds to field, or unbinds with null. A field of a class this view
    // does not fit is refused with 525 naming the field, and the field
    // stays as it was. The local flag word is left as it is (TestFlag reads
    // the engine field's while bound).
    void SetEngineField(KRN_BaseField* field);
    ZKT_BaseObject* GetOwner() const { return mOwner; }
    // A cursor column answers for a table without joining its array; it
    // never reaches into the owner again, so the table may die first.
    void SetOwner(ZKT_BaseObject* owner) { mOwner = owner; }
    KRN_FieldType GetType() const { return mType; }
    // The local flag word.
    KRN_FieldFlags GetLocalFlags() const { return mFlags; }

    // --- host link (the host binding) ----------------------------------------
    // Recorded once when the host object first wraps the field.
    void SetHostLink(void** dataWord, void* hostObject, ZKT_ReleaseCallback release);
    // The host object died first: nothing is written back into it.
    void ForgetHostObject();
    void* GetHostObject() const { return mHostObject; }

protected:
    // The bound engine field's value buffer, a method field evaluated into
    // it first when evaluate is set; null unbound.
    uint8_t* ValueToRead(bool evaluate) const;
    // After a typed setter wrote the buffer: not NULL, changed.
    void ValueWritten();

    KRN_BaseField* mEngineField = nullptr;

private:
    void RereadFlags();

    ZKT_BaseObject* mOwner = nullptr;
    bool mInOwnerArray = false;  // joined mOwner's field array at construction
    KRN_String mName;
    KRN_FieldFlags mFlags;
    KRN_FieldType mType;
    KRN_String* mMethodText = nullptr;  // owned
    void** mHostDataWord = nullptr;
    void* mHostObject = nullptr;
    ZKT_ReleaseCallback mRelease = nullptr;
};

// The type parameters of a column as the creation forms hand them over: the
// pointers travel whole, never squeezed into a 32-bit word.
struct ZKT_FieldParameters {
    uint32_t mLength = 0;               // maximum length or segment size; 0: the default
    KRN_Language* mLanguage = nullptr;  // String, VarChar, Text; null: the default
    ZKT_BaseObject* mTarget = nullptr;  // object pointer
    uint8_t mDeletionControl = 0;       // object pointer
};

// The typed object for a type code with the public layer's defaults (it
// joins ZKT_CurrentBaseObject like any field); null for a code without a
// public class. The record-identifier code gives a ULong.
ZKT_Field* ZKT_NewField(const char* name, KRN_FieldType type);
// The same object with the parameters given in place of the defaults.
ZKT_Field* ZKT_NewField(const char* name, KRN_FieldType type,
                        const ZKT_FieldParameters& parameters);
