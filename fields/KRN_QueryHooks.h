// KRN_QueryHooks: what the fields ask of the query layer, which stands above
// them: a calculated field's method compiler, the per-field search-string
// parser of slot 32, the formula runner of the LIKE, REGEX and prefix scans,
// and the refresh of the method fields that read a changed one.
//
// Declared here so no field names the query layer; query/ implements them
// and registers them once at engine start (KRN_InitQueryLayer), before any
// field compiles a method or runs a search. Must never be asked before that:
// a hook not registered raises kErrAssertionFail (307) naming the operation.
#pragma once

#include <cstdint>
#include <functional>

class KRN_BaseField;
class KRN_BitSet;
class KRN_Language;
class KRN_Set;
class KRN_String;
class RDL_Item;
class RDL_Object;

// Compiles, evaluates and frees the method tree of a calculated field (the
// descriptor's mCompiledMethod). Every evaluation takes the field's NULL
// flag from the method's NULL state.
class KRN_MethodCompiler {
public:
    // Parses the field's method text into its descriptor's tree over the
    // fields of methodOwner (the owner SetMethodOwner gave, or null for the
    // field's base object); a failure leaves the placeholder and raises.
    virtual void Compile(KRN_BaseField& field, RDL_Object* methodOwner) = 0;
    virtual void Delete(RDL_Item* tree) = 0;
    virtual bool IsChanged(KRN_BaseField& field) = 0;
    virtual int32_t Long(KRN_BaseField& field, uint32_t recID) = 0;
    virtual int64_t LLong(KRN_BaseField& field, uint32_t recID) = 0;
    virtual double Double(KRN_BaseField& field, uint32_t recID) = 0;
    // The text into buffer (size bytes, zero-filled first); false for NULL.
    virtual bool Text(KRN_BaseField& field, uint32_t recID, char* buffer, uint32_t size) = 0;
    // At most limit characters into text; false for NULL.
    virtual bool ReadText(KRN_BaseField& field, uint32_t recID, uint32_t limit,
                          KRN_String& text) = 0;

protected:
    ~KRN_MethodCompiler() = default;
};

// Runs a test formula over the records of a field's table.
class KRN_FormulaRunner {
public:
    // A new set of the records whose value the pattern matches; null for a
    // field of no table.
    virtual KRN_Set* ScanRegEx(KRN_BaseField& field, const char* pattern, bool caseSensitive,
                               const KRN_Language* language) = 0;
    // Marks in result the records whose text starts with the prefix's
    // length bytes (a text read as at most maxLength bytes).
    virtual void ScanPrefix(KRN_BaseField& field, KRN_BitSet* result, const char* prefix,
                            uint32_t length, uint32_t maxLength) = 0;
    // A test of one value against the pattern: true and the record marked
    // in marks when it matches. A bad pattern raises here, before any value.
    virtual std::function<bool(uint32_t recID, const char* text)> RegExTest(
        KRN_BitSet* marks, const char* pattern, bool caseSensitive,
        const KRN_Language* language) = 0;

protected:
    ~KRN_FormulaRunner() = default;
};

struct KRN_QueryHooks {
    KRN_MethodCompiler* mMethods = nullptr;
    // Slot 32's body: the field's query text through the search-string
    // parser; a new set, or null.
    KRN_Set* (*mParseSearch)(KRN_BaseField& field) = nullptr;
    KRN_FormulaRunner* mFormulas = nullptr;
    // Drops the index of every calculated field of owner that reads changed,
    // directly or through others: their keys came from values that no
    // longer hold.
    void (*mRefreshMethods)(const RDL_Object& owner, const KRN_BaseField& changed) = nullptr;
};

// Replaces the hooks; the query layer's start calls it.
void KRN_SetQueryHooks(const KRN_QueryHooks& hooks);

// The registered hooks, each checked: 307 naming operation when the one
// asked for is missing.
KRN_MethodCompiler& KRN_MethodHooks(const char* operation);
KRN_FormulaRunner& KRN_FormulaHooks(const char* operation);
const KRN_QueryHooks& KRN_GetQueryHooks();
