// The typed public BLOB, Text and Picture fields: local parameters while
// unbound, forwarding to BF_BLOB, BF_TEXT and BF_Picture while bound.
#include "api/ZKT_BLOBFields.h"

#include "fields/BF_BLOB.h"
#include "fields/BF_Picture.h"
#include "fields/BF_TEXT.h"

namespace {

// Each call tests mEngineField: when it is null the method uses its local state or returns an
// empty answer, otherwise the work goes to the engine field, cast to its own class. Text and
// Picture inherit one shared ZKT_BLOB and one shared ZKT_Field part, so all their views see the
// same mEngineField. Segment size and language flow both ways: ApplyParameters pushes them down,
// and a setter on a bound field reads the engine's answer back. The engine field must therefore be
// set before ApplyParameters is called.
constexpr const char* kTextLanguage = "ASCII";

}  // namespace

// --- ZKT_BLOB ------------------------------------------------------------------------

ZKT_BLOB::ZKT_BLOB(const char* name, uint32_t segmentSize)
    : ZKT_Field(name, kFieldTypeBLOB, 0), mSegmentSize(segmentSize) {}

// ZKT_Field is a virtual base, so the most derived constructor builds it. The null name and zeros
// here are ignored when Text or Picture is made.
ZKT_BLOB::ZKT_BLOB(uint32_t segmentSize) : ZKT_Field(nullptr, 0, 0), mSegmentSize(segmentSize) {}

ZKT_BLOB::~ZKT_BLOB() = default;

BF_BLOB* ZKT_BLOB::Engine() const {
    // Not checked at run time: an engine field of another class here would be undefined behaviour.
    return static_cast<BF_BLOB*>(mEngineField);
}

uint32_t ZKT_BLOB::GetDataSize() {
    return mEngineField ? Engine()->GetValueLength() : 0;
}

void ZKT_BLOB::WriteData(const void* bytes, uint32_t count, uint32_t offset) {
    if (mEngineField) Engine()->WriteData(bytes, count, offset);
}

void ZKT_BLOB::DeleteData() {
    if (mEngineField) Engine()->DeleteData();
}

uint32_t ZKT_BLOB::ReadData(void* buffer, uint32_t count, uint32_t offset) {
    return mEngineField ? Engine()->ReadData(buffer, count, offset) : 0;
}

void ZKT_BLOB::SetDataSize(uint32_t length) {
    if (mEngineField) Engine()->SetValueLength(length);
}

void ZKT_BLOB::TouchFile(bool flag) {
    if (mEngineField) Engine()->TouchFile(flag);
}

void ZKT_BLOB::ReadFromDiskFile(const char* path) {
    // A null path never reaches the engine, so the current value stays as it is.
    if (mEngineField && path != nullptr) Engine()->ReadFromDiskFile(path);
}

void ZKT_BLOB::ApplyParameters() {
    if (mEngineField) Engine()->SetSegmentSize(mSegmentSize, false);
}

void ZKT_BLOB::SetSegmentSize(uint32_t size, bool save) {
    if (mEngineField == nullptr) {
        mSegmentSize = size;
        return;
    }
    Engine()->SetSegmentSize(size, save);
    // GetSegmentSize looks only at the local copy, so it has to follow a size the engine adjusted.
    mSegmentSize = Engine()->GetSegmentSize();
}

// --- ZKT_Text ------------------------------------------------------------------------

ZKT_Text::ZKT_Text(const char* name, uint32_t segmentSize, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeText, KRN_FieldFlags(flags & kFieldByWords)),
      ZKT_BLOB(segmentSize),
      mLanguage(KRN_GetLanguage(kTextLanguage)) {}

ZKT_Text::~ZKT_Text() = default;

BF_TEXT* ZKT_Text::TextEngine() const {
    return static_cast<BF_TEXT*>(mEngineField);
}

KRN_Language* ZKT_Text::GetLanguage() const {
    return mEngineField ? TextEngine()->GetLanguage() : KRN_GetLanguage(kTextLanguage);
}

void ZKT_Text::SetLanguage(const char* languageName, bool save) {
    if (mEngineField == nullptr) {
        // Only remembered here; ApplyParameters hands it to the engine field later.
        mLanguage = KRN_GetLanguage(languageName);
        return;
    }
    TextEngine()->SetLanguageByName(languageName, save);
    // Read back rather than looked up again, so the local copy is the language the engine really
    // uses.
    mLanguage = TextEngine()->GetLanguage();
}

void ZKT_Text::SetCompareFunction(KRN_CompareFunc compare) {
    if (mEngineField) TextEngine()->SetCompareFunction(compare);
}

KRN_Set* ZKT_Text::FindLike(const char* pattern, bool caseSensitive) {
    return mEngineField ? mEngineField->FindLike(pattern, caseSensitive) : nullptr;
}

KRN_Set* ZKT_Text::FindRegEx(const char* pattern, bool caseSensitive) {
    return mEngineField ? mEngineField->FindRegEx(pattern, caseSensitive) : nullptr;
}

void ZKT_Text::ApplyParameters() {
    if (mEngineField == nullptr) return;
    // The qualified name runs the BLOB part; a plain call would come back to this override and
    // recurse.
    ZKT_BLOB::ApplyParameters();
    TextEngine()->SetLanguage(mLanguage, false);
    // Only clearing is needed: CreateEngineFields has already put the local flags on the stored
    // field before it calls this.
    if (!TestFlag(kFieldByWords)) mEngineField->ClearFlags(kFieldByWords, false);
}

// --- ZKT_Picture ---------------------------------------------------------------------

ZKT_Picture::ZKT_Picture(const char* name, uint32_t segmentSize, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypePicture, flags), ZKT_BLOB(segmentSize) {}

ZKT_Picture::~ZKT_Picture() = default;

BF_Picture* ZKT_Picture::PictureEngine() const {
    return static_cast<BF_Picture*>(mEngineField);
}

PLT_GlobalHandle ZKT_Picture::GetPicture() {
    return mEngineField ? PictureEngine()->GetPicture() : nullptr;
}

bool ZKT_Picture::SetPicture(PLT_GlobalHandle bitmap, uint16_t quality) {
    return mEngineField ? PictureEngine()->SetPicture(bitmap, quality) : false;
}

void ZKT_Picture::WriteRawPicture(const uint8_t* bytes, uint32_t length) {
    if (mEngineField) PictureEngine()->WriteRawPicture(bytes, length);
}

uint8_t* ZKT_Picture::ReadRawPicture(uint32_t* length, uint8_t* buffer) {
    return mEngineField ? PictureEngine()->ReadRawPicture(length, buffer) : nullptr;
}
