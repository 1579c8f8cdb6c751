// The typed public string and binary fields: local parameters while
// unbound, forwarding to BF_STRING and the binary engine classes while
// bound.
#include "api/ZKT_StringFields.h"

#include "fields/BF_Binary.h"
#include "fields/BF_STRING.h"
#include "kernel/KRN_Language.h"
#include "query/RDL_Item.h"

// --- ZKT_String ----------------------------------------------------------------------

ZKT_String::ZKT_String(const char* name, uint16_t maxLength, const char* languageName,
                       KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeString, flags), mMaxLength(maxLength) {
    SetLanguage(languageName, true);
}

// ZKT_Field is a virtual base, so when ZKT_VarChar is built the null name and zeros here are
// ignored and its own initializer counts.
ZKT_String::ZKT_String(uint16_t maxLength, const char* languageName)
    : ZKT_Field(nullptr, 0, 0), mMaxLength(maxLength) {
    SetLanguage(languageName, true);
}

ZKT_String::~ZKT_String() = default;

BF_STRING* ZKT_String::Engine() const {
    return static_cast<BF_STRING*>(mEngineField);
}

void ZKT_String::SetValue(const char* text) {
    // Unbound there is no buffer to hold a value, so the text is dropped without an error.
    if (mEngineField) Engine()->AssignText(text);
}

const char* ZKT_String::GetValue() {
    // ValueToRead must come before the engine's text is fetched: it evaluates a method field, and
    // its null answer keeps Engine() from being used unbound.
    if (ValueToRead(true) == nullptr) return nullptr;
    return Engine()->GetText();
}

uint16_t ZKT_String::GetMaxLength() const {
    return mEngineField ? Engine()->GetMaxLength() : mMaxLength;
}

void ZKT_String::SetMaxLength(uint16_t length) {
    // The engine field goes first, so if it throws, mMaxLength still holds the old length.
    if (mEngineField) Engine()->SetMaxLength(length, true);
    mMaxLength = length;
}

KRN_Language* ZKT_String::GetLanguage() const {
    return mEngineField ? Engine()->GetLanguage() : mLanguage;
}

void ZKT_String::SetLanguage(const char* languageName, bool save) {
    // Unbound, only the registry pointer is kept and save plays no part; ApplyParameters hands the
    // language on later.
    if (mEngineField == nullptr) {
        mLanguage = KRN_GetLanguage(languageName);
        return;
    }
    Engine()->SetLanguageByName(languageName, save);
    // Read back from the engine field rather than looked up again, so the local language is the
    // one the engine really uses.
    mLanguage = Engine()->GetLanguage();
}

uint16_t ZKT_String::ReadRawData(void* buffer, uint16_t count) const {
    return mEngineField ? uint16_t(Engine()->GetBinaryValue(buffer, count)) : 0;
}

void ZKT_String::WriteRawData(const void* bytes, uint16_t count) {
    if (mEngineField) Engine()->SetBinaryValue(bytes, count);
}

void ZKT_String::ApplyParameters() {
    if (mEngineField == nullptr) return;
    // Both calls pass false for save, unlike the public setters, because a newly made engine field
    // has no stored values to carry over.
    Engine()->SetMaxLength(mMaxLength, false);
    Engine()->SetLanguage(mLanguage, false);
    // This only ever clears the flag: when it is set on this object, the engine field's own flag
    // is left as it was.
    if (!TestFlag(kFieldByWords)) mEngineField->ClearFlags(kFieldByWords, false);
}

// --- ZKT_VarChar ---------------------------------------------------------------------

ZKT_VarChar::ZKT_VarChar(const char* name, uint16_t maxLength, const char* languageName,
                         KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeVarChar, flags), ZKT_String(maxLength, languageName) {}

ZKT_VarChar::~ZKT_VarChar() = default;

// --- the binaries --------------------------------------------------------------------

template <class E>
E* ZKT_Binary<E>::Engine() const {
    return static_cast<E*>(mEngineField);
}

template <class E>
uint32_t ZKT_Binary<E>::GetDataLength() {
    if (mEngineField == nullptr) return 0;
    const KRN_FieldDescriptor* d = mEngineField->GetDescriptor();
    // A compiled method is asked for the length at the engine field's current record ID; a method
    // field without one falls through to the stored length.
    if (mEngineField->IsMethod() && d != nullptr && d->mCompiledMethod != nullptr)
        return d->mCompiledMethod->TextLength(mEngineField->GetRecID());
    return Engine()->GetValueLength();
}

template <class E>
uint16_t ZKT_Binary<E>::GetValue(void* buffer, uint16_t count) {
    if (ValueToRead(true) == nullptr) return 0;
    // Tested after ValueToRead, so the length is that of the freshly evaluated value; for an empty
    // value the caller's buffer stays untouched.
    if (Engine()->GetValueLength() == 0) return 0;
    return uint16_t(Engine()->GetValue(buffer, count));
}

template <class E>
void ZKT_Binary<E>::SetValue(const void* bytes, uint16_t count) {
    if (mEngineField) Engine()->SetValue(bytes, count);
}

template <class E>
uint16_t ZKT_Binary<E>::GetMaxLength() const {
    return mEngineField ? Engine()->GetMaxLength() : mMaxLength;
}

template <class E>
void ZKT_Binary<E>::SetMaxLength(uint16_t length) {
    if (mEngineField) Engine()->SetMaxLength(length, true);
    mMaxLength = length;
}

template <class E>
void ZKT_Binary<E>::ApplyParameters() {
    if (mEngineField) Engine()->SetMaxLength(mMaxLength, false);
}

// The member bodies of the template are visible only in this source file, so these two
// instantiations are what other sources link to; a further engine class needs its own line here.
template class ZKT_Binary<BF_FixedBinary>;
template class ZKT_Binary<BF_VarBinary>;

// As the most derived class, this constructor initializes the virtual base ZKT_Field with the real
// name, type and flags; the empty arguments in the ZKT_Binary constructor are skipped.
ZKT_FixedBinary::ZKT_FixedBinary(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeFixedBinary, flags), ZKT_Binary(maxLength) {}
ZKT_FixedBinary::~ZKT_FixedBinary() = default;

ZKT_VarBinary::ZKT_VarBinary(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeVarBinary, flags), ZKT_Binary(maxLength) {}
ZKT_VarBinary::~ZKT_VarBinary() = default;
