// probe_plugin.cpp: a tiny plug-in that exercises every host service, for the
// stand-in host's tests.
//
// It registers ProbeBase (a property of each type, methods up to six
// arguments, a constructor and destructor that log their calls) and its
// subclass ProbeChild, module methods, and a database cursor definition. Built
// with PROBE_BAD_REGISTRATION it misbehaves during registration instead, so
// the host's record checks can be seen. Services are fetched on first use and
// kept once found, as a real plug-in does.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/HostGlobalMemory.h"
#include "plugin/plugin_interface.h"

namespace {

// Lets a host load a plug-in whose classes, module methods and cursor call back into the host's
// services. REALPluginMain stores the resolver, announces a version and runs Register(), which
// hands over static tables of C functions cast to HostProc. From then on the host drives
// everything through those tables, and each function reaches the services through Svc accessors
// built on gResolver. Instance data sits inside the host's objects and is found through the
// offsets in the two class records. Constructors and destructors add to gEvents, which ProbeLog
// returns and empties.
HostResolver gResolver = nullptr;

// Looks the service up only while the cache is null, so a hit is kept and a failed lookup is tried
// again on the next call. Without a resolver the result is null, which the callers that test their
// accessor treat as a missing service.
template <typename F>
F Fetch(F& cache, const char* name) {
    if (!cache && gResolver) cache = reinterpret_cast<F>(gResolver(name));
    return cache;
}

// Each accessor gets its own static cache, so two services that share a function type still keep
// separate pointers.
#define PROBE_SERVICE(Type, Name, Constant) \
    Type Name() {                           \
        static Type cache = nullptr;        \
        return Fetch(cache, Constant);      \
    }
PROBE_SERVICE(HostRegisterPluginVersionFn, SvcVersion, HOST_SERVICE_REGISTER_PLUGIN_VERSION)
PROBE_SERVICE(HostPluginRegisterClassFn, SvcRegisterClass, HOST_SERVICE_REGISTER_CLASS)
PROBE_SERVICE(HostPluginRegisterMethodFn, SvcRegisterMethod, HOST_SERVICE_REGISTER_METHOD)
PROBE_SERVICE(HostGetVersionFn, SvcHostVersion, HOST_SERVICE_GET_VERSION)
PROBE_SERVICE(HostPluginNewInstanceFn, SvcNewInstance, HOST_SERVICE_NEW_INSTANCE)
PROBE_SERVICE(HostLockObjectFn, SvcLock, HOST_SERVICE_LOCK_OBJECT)
PROBE_SERVICE(HostUnlockObjectFn, SvcUnlock, HOST_SERVICE_UNLOCK_OBJECT)
PROBE_SERVICE(HostBuildStringFn, SvcBuildString, HOST_SERVICE_BUILD_STRING)
PROBE_SERVICE(HostStringGetCStringFn, SvcCString, HOST_SERVICE_STRING_GET_CSTRING)
PROBE_SERVICE(HostUnlockStringFn, SvcUnlockString, HOST_SERVICE_UNLOCK_STRING)
PROBE_SERVICE(HostPathFromFolderItemFn, SvcPath, HOST_SERVICE_PATH_FROM_FOLDER_ITEM)
PROBE_SERVICE(HostRuntimeUBoundFn, SvcUBound, HOST_SERVICE_RUNTIME_UBOUND)
PROBE_SERVICE(HostReadStringArrayFn, SvcReadArray, HOST_SERVICE_READ_STRING_ARRAY)
PROBE_SERVICE(HostNewMemoryBlockFn, SvcNewBlock, HOST_SERVICE_NEW_MEMORY_BLOCK)
PROBE_SERVICE(HostMemoryBlockGetPtrFn, SvcBlockPtr, HOST_SERVICE_MEMORY_BLOCK_GET_PTR)
PROBE_SERVICE(HostMemoryBlockGetSizeFn, SvcBlockSize, HOST_SERVICE_MEMORY_BLOCK_GET_SIZE)
PROBE_SERVICE(HostLockPictureDescriptionFn, SvcLockPicture, HOST_SERVICE_LOCK_PICTURE_DESCRIPTION)
PROBE_SERVICE(HostUnlockPictureDescriptionFn, SvcUnlockPicture,
              HOST_SERVICE_UNLOCK_PICTURE_DESCRIPTION)
PROBE_SERVICE(HostBuildPictureFromDIBFn, SvcBuildPicture, HOST_SERVICE_BUILD_PICTURE_FROM_DIB)
PROBE_SERVICE(HostInRuntimeFn, SvcInRuntime, HOST_SERVICE_IN_RUNTIME)
PROBE_SERVICE(HostPluginRegisterDBCursorFn, SvcRegisterCursor, HOST_SERVICE_REGISTER_DB_CURSOR)
PROBE_SERVICE(HostDBCursorFromDBCursorFn, SvcCursor, HOST_SERVICE_DB_CURSOR_FROM_DB_CURSOR)

std::string gEvents;    // constructor and destructor calls, in order
int gCursorCloses = 0;  // close callbacks run
// Armed by ProbeMisuse(7) and cleared by the next ChildDestructor, so one destruction is affected
// per arming.
bool gLockSelfInDestructor = false;
// Last serial handed out by BaseConstructor. It is not reset when ProbeLog empties the log, so
// serials keep rising across log reads.
int gSerials = 0;

// The length is passed explicitly, so zero bytes inside the text count as content. The caller
// holds the result and must return it to the host or release it; null means the build service was
// not found.
HostString MakeString(const std::string& s) {
    HostBuildStringFn build = SvcBuildString();
    return build ? build(s.data(), static_cast<int32_t>(s.size())) : nullptr;
}

std::string Read(HostString s) {
    return std::string(HostStringChars(s), static_cast<size_t>(HostStringLength(s)));
}

// Null is passed on to the service, which BaseDestructor and SetText rely on when no text was ever
// set.
void ReleaseString(HostString s) {
    if (HostUnlockStringFn f = SvcUnlockString()) f(s);
}

// ---- ProbeBase ------------------------------------------------------------

struct BaseData {
    int32_t value;
    float ratio;
    HostString text;  // owned copy
    double amount;
    HostObject buddy;  // one reference held
    int32_t flag;
    int32_t serial;
};

struct ChildData {
    int32_t childValue;
};

// These records stay in use after registration, because Base() and Child() read dataOffset from
// them on every access. They must therefore live as long as the plug-in.
HostClassDefinition gBaseClass;
HostClassDefinition gChildClass;

// Adds the record's byte offset to the object's address. The result is meaningful only for a
// ProbeBase or a subclass of it, and only once the host has taken the class record.
BaseData* Base(HostObject self) {
    return reinterpret_cast<BaseData*>(reinterpret_cast<char*>(self) + gBaseClass.dataOffset);
}

// Uses the child's own offset, so one ProbeChild object carries a BaseData and a ChildData block
// at different places.
ChildData* Child(HostObject self) {
    return reinterpret_cast<ChildData*>(reinterpret_cast<char*>(self) + gChildClass.dataOffset);
}

void BaseConstructor(HostObject self) {
    BaseData* d = Base(self);
    d->serial = ++gSerials;
    gEvents += "+Base#" + std::to_string(d->serial) + " ";
}

// Logs the serial first, then gives up the two things the object holds: its text copy and its
// reference to the buddy. Both fields are nulled so that nothing left in the block points at
// released data.
void BaseDestructor(HostObject self) {
    BaseData* d = Base(self);
    gEvents += "-Base#" + std::to_string(d->serial) + " ";
    ReleaseString(d->text);
    d->text = nullptr;
    if (d->buddy) {
        if (HostUnlockObjectFn f = SvcUnlock()) f(d->buddy);
        d->buddy = nullptr;
    }
}

int32_t GetValue(HostObject self, intptr_t) {
    return Base(self)->value;
}
void SetValueProp(HostObject self, intptr_t, int32_t v) {
    Base(self)->value = v;
}
float GetRatio(HostObject self, intptr_t) {
    return Base(self)->ratio;
}
void SetRatio(HostObject self, intptr_t, float v) {
    Base(self)->ratio = v;
}
double GetAmount(HostObject self, intptr_t) {
    return Base(self)->amount;
}
void SetAmount(HostObject self, intptr_t, double v) {
    Base(self)->amount = v;
}
HostBoolean GetFlag(HostObject self, intptr_t) {
    return Base(self)->flag;
}
// Any non-zero value is stored as 1, so setting 5 reads back as 1.
void SetFlag(HostObject self, intptr_t, HostBoolean v) {
    Base(self)->flag = v != 0;
}
// The parameter comes from the property's table entry. Serial's entry carries 1000, so the first
// object made reads as 1001, which shows that the host passed the value through.
int32_t GetSerial(HostObject self, intptr_t param) {
    return Base(self)->serial + int32_t(param);
}
double GetHostVersion(HostObject, intptr_t) {
    HostGetVersionFn f = SvcHostVersion();
    return f ? f() : 0.0;
}

// Returns a fresh copy, since the caller will release what it gets while the object keeps its own
// string.
HostString GetText(HostObject self, intptr_t) {
    BaseData* d = Base(self);
    return d->text ? MakeString(Read(d->text)) : nullptr;
}

void SetText(HostObject self, intptr_t, HostString v) {
    BaseData* d = Base(self);
    ReleaseString(d->text);
    d->text = v ? MakeString(Read(v)) : nullptr;  // the argument is only lent
}

// The extra lock gives the caller a reference of its own; without it, the caller's release would
// use up the one held in the buddy field.
HostObject GetBuddy(HostObject self, intptr_t) {
    BaseData* d = Base(self);
    if (d->buddy) SvcLock()(d->buddy);
    return d->buddy;
}

void SetBuddy(HostObject self, intptr_t, HostObject v) {
    BaseData* d = Base(self);
    // The new buddy is locked before the old one is released. If both are the same object and this
    // field holds its last reference, the other order would free it before it is stored again.
    if (v) SvcLock()(v);
    if (d->buddy) SvcUnlock()(d->buddy);
    d->buddy = v;
}

HostString BaseDescribe(HostObject self) {
    return MakeString("base:" + std::to_string(Base(self)->value));
}

// Puts an integer on each side of the pointer arguments, so a misplaced argument shows in the
// text. With a = 1, s = "x", no other, path "/tmp", b = 2 and a Value of 5 the result is
// "1|x|<nil>|/tmp|2|5".
HostString Combine(HostObject self, int32_t a, HostString s, HostObject other, HostObject f,
                   int32_t b) {
    std::string out = std::to_string(a);
    out += '|';
    out += s ? Read(s) : "<nil>";
    out += '|';
    out += other ? std::to_string(Base(other)->value) : "<nil>";
    // The path string is borrowed from the host, so it is read but not released here.
    HostString path = SvcPath()(f);
    out += '|';
    out += path ? SvcCString()(path) : "<nil>";
    out += '|';
    out += std::to_string(b);
    out += '|';
    out += std::to_string(Base(self)->value);
    return MakeString(out);
}

int32_t Sum(HostObject, int32_t a, int32_t b) {
    return a + b;
}
void SetValueInt(HostObject self, int32_t v) {
    Base(self)->value = v;
}
// Declared as SetValue like the integer version, but stores the text's length, so the value tells
// which overload the host picked: "hello" gives 5.
void SetValueText(HostObject self, HostString s) {
    Base(self)->value = static_cast<int32_t>(HostStringLength(s));
}

// The reference that comes with the new instance passes straight to the caller, so nothing is
// unlocked here.
HostObject NewChild(HostObject, int32_t v) {
    HostObject c = SvcNewInstance()("ProbeChild");
    if (c) Child(c)->childValue = v;
    return c;
}

// A string built with no content, filled in place, its length word lowered.
HostString BuildBlank(HostObject, int32_t n, int32_t keep) {
    HostBuildStringFn build = SvcBuildString();
    HostString s = build ? build(nullptr, n) : nullptr;
    if (!s) return nullptr;
    // Characters start at data[1], not data[0]. The letters repeat after 26, so index 26 is 'a'
    // again.
    for (int32_t i = 0; i < n; ++i) s->data[1 + i] = static_cast<unsigned char>('a' + i % 26);
    // With n = 5 and keep = 3 the storage holds "abcde" but the string reads as "abc". The length
    // goes down only, so keep should not exceed n.
    s->length = keep;
    return s;
}

HostString JoinArray(HostObject, HostObject items) {
    std::string out;
    // This is the last index, not a count, hence the <= below. An array whose bound is -1 skips
    // the loop and gives an empty string.
    int32_t last = SvcUBound()(items);
    for (int32_t i = 0; i <= last; ++i) {
        // Each element read is ours to release, unlike the lent path string in PathOf. Items "a",
        // nil, "c" join to "a,<nil>,c".
        HostString e = SvcReadArray()(items, i);
        if (i) out += ',';
        out += e ? Read(e) : std::string("<nil>");
        SvcUnlockString()(e);  // nil included: a no-op
    }
    return MakeString(out);
}

HostString PathOf(HostObject, HostObject f) {
    HostString p = SvcPath()(f);
    if (!p) return nullptr;
    // The lent path is copied into a new string, because the caller releases what this method
    // returns.
    return MakeString(SvcCString()(p));
}

HostObject MakeBlock(HostObject, int32_t n) {
    HostObject b = SvcNewBlock()(n);
    if (!b) return nullptr;
    auto* p = static_cast<unsigned char*>(SvcBlockPtr()(b));
    // The size is asked of the host rather than taken from n, so the fill follows what the block
    // reports. Bytes count up and wrap at 256: byte 257 holds 1.
    int32_t size = SvcBlockSize()(b);
    for (int32_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i);
    return b;
}

// Counterpart of MakeBlock: a block of 4 holds 0, 1, 2, 3 and sums to 6.
int32_t BlockSum(HostObject, HostObject b) {
    auto* p = static_cast<const unsigned char*>(SvcBlockPtr()(b));
    int32_t size = SvcBlockSize()(b);
    int32_t sum = 0;
    for (int32_t i = 0; i < size; ++i) sum += p[i];
    return sum;
}

// Writes the lowest byte first whatever the machine's own byte order, so 40 in 4 bytes becomes 28
// 00 00 00 in hex. At most 4 bytes make sense for a 32-bit value.
void StoreLE(unsigned char* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

HostObject MakePicture(HostObject, int32_t w, int32_t h) {
    // Rows of 24-bit pixels are padded to a multiple of 4 bytes. For w = 3 that is 72 bits, (72 +
    // 31) >> 5 = 3 words, so 12 bytes for 9 bytes of pixels.
    uint32_t stride = ((static_cast<uint32_t>(w) * 24 + 31) >> 5) * 4;
    void* handle = HostGlobalAlloc(40 + uint64_t(stride) * static_cast<uint32_t>(h));
    auto* b = static_cast<unsigned char*>(HostGlobalLock(handle));
    // Fills the 40-byte DIB header: its own size, width, height, one plane and 24 bits per pixel.
    // The pixels follow at offset 40.
    StoreLE(b, 40, 4);
    StoreLE(b + 4, static_cast<uint32_t>(w), 4);
    StoreLE(b + 8, static_cast<uint32_t>(h), 4);
    StoreLE(b + 12, 1, 2);
    StoreLE(b + 14, 24, 2);
    for (uint32_t i = 0; i < stride * static_cast<uint32_t>(h); ++i) b[40 + i] = 0x7F;
    // Unlocked before the handle is handed over, since after the next call it is no longer ours to
    // touch.
    HostGlobalUnlock(handle);
    return SvcBuildPicture()(handle, HOST_PICTURE_TAKES_DIB);  // the picture owns it now
}

HostString PictureInfo(HostObject, HostObject pic) {
    if (!pic) return nullptr;  // no lock, so no unlock either
    HostPictureDescription d{};
    SvcLockPicture()(pic, &d);
    std::string out = "kind " + std::to_string(d.kind);
    // The handle is locked separately from the picture, and released first below, in reverse
    // order. If it cannot be locked, only the kind is reported.
    if (auto* b = static_cast<const unsigned char*>(HostGlobalLock(d.dibHandle))) {
        // Reads width and height back from the offsets MakePicture writes. The top byte is widened
        // before its shift, because shifting it as an int could run into the sign bit.
        uint32_t w = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
        uint32_t h = b[8] | b[9] << 8 | b[10] << 16 | uint32_t(b[11]) << 24;
        out += " " + std::to_string(w) + "x" + std::to_string(h) + " desc " +
               std::to_string(d.width) + "x" + std::to_string(d.height) + " bits " +
               std::to_string(b[14]);
        HostGlobalUnlock(d.dibHandle);
    }
    SvcUnlockPicture()(pic);
    return MakeString(out);
}

HostBoolean InRuntime(HostObject) {
    HostInRuntimeFn f = SvcInRuntime();
    return f ? f() : 0;
}

int32_t Gated(HostObject) {
    return 40;
}

// The cast to HostProc drops the signature, so the compiler cannot check an entry: the type name
// in each row must agree with what its getter returns and its setter takes. Rows with a null
// setter are read-only.
HostPropertyEntry gBaseProperties[] = {
    {nullptr, "Value", "Integer", 0, (HostProc)GetValue, (HostProc)SetValueProp, 0, nullptr, 0,
     nullptr},
    {nullptr, "Ratio", "Single", 0, (HostProc)GetRatio, (HostProc)SetRatio, 0, nullptr, 0, nullptr},
    {nullptr, "Text", "String", 0, (HostProc)GetText, (HostProc)SetText, 0, nullptr, 0, nullptr},
    {nullptr, "Amount", "Double", 0, (HostProc)GetAmount, (HostProc)SetAmount, 0, nullptr, 0,
     nullptr},
    {nullptr, "Buddy", "ProbeBase", 0, (HostProc)GetBuddy, (HostProc)SetBuddy, 0, nullptr, 0,
     nullptr},
    {nullptr, "Flag", "Boolean", 0, (HostProc)GetFlag, (HostProc)SetFlag, 0, nullptr, 0, nullptr},
    {nullptr, "Serial", "Integer", 0, (HostProc)GetSerial, nullptr, 1000, nullptr, 0, nullptr},
    {nullptr, "HostVersion", "Double", 0, (HostProc)GetHostVersion, nullptr, 0, nullptr, 0,
     nullptr},
};

// The host works out the arguments from each declaration, so its parameters must match the
// function's in order and type, after the leading self. Case and spacing vary between rows, which
// the host's parser has to accept.
HostMethodEntry gBaseMethods[] = {
    {(HostProc)BaseDescribe, nullptr, "Describe as string"},
    {(HostProc)Combine, nullptr,
     "Combine( a as Integer,s AS string , other as ProbeBase, f as FolderItem, b as integer ) "
     "as String"},
    {(HostProc)Sum, nullptr, "Sum(a as integer, b as integer) as integer"},
    {(HostProc)SetValueInt, nullptr, "SetValue(v as integer)"},
    {(HostProc)SetValueText, nullptr, "SetValue(s as string)"},
    {(HostProc)NewChild, nullptr, "NewChild(v as integer) as ProbeChild"},
    {(HostProc)BuildBlank, nullptr, "BuildBlank(n as integer, keep as integer) as string"},
    {(HostProc)JoinArray, nullptr, "JoinArray(items() as String) as string"},
    {(HostProc)PathOf, nullptr, "PathOf(f as FolderItem) as string"},
    {(HostProc)MakeBlock, nullptr, "MakeBlock(n as integer) as MemoryBlock"},
    {(HostProc)BlockSum, nullptr, "BlockSum(m as MemoryBlock) as integer"},
    {(HostProc)MakePicture, nullptr, "MakePicture(w as integer, h as integer) as Picture"},
    {(HostProc)PictureInfo, nullptr, "PictureInfo(p as Picture) as string"},
    {(HostProc)InRuntime, nullptr, "InRuntime as Boolean"},
    {(HostProc)Gated, nullptr, "Gated as integer"},  // last: dropped under old hosts
};

// ---- ProbeChild -------------------------------------------------------------

void ChildConstructor(HostObject) {
    gEvents += "+Child ";
}

void ChildDestructor(HostObject self) {
    gEvents += "-Child ";
    // Takes a new reference to an object that is already being destroyed. The flag is cleared
    // first, so later children are destroyed normally.
    if (gLockSelfInDestructor) {
        gLockSelfInDestructor = false;
        SvcLock()(self);
    }
}

int32_t GetChildValue(HostObject self, intptr_t) {
    return Child(self)->childValue;
}
void SetChildValue(HostObject self, intptr_t, int32_t v) {
    Child(self)->childValue = v;
}

// Shares the declaration of the base's Describe, so the prefix shows which one ran. It reads both
// data blocks: Value 3 and ChildValue 7 give "child:3:7".
HostString ChildDescribe(HostObject self) {
    return MakeString("child:" + std::to_string(Base(self)->value) + ":" +
                      std::to_string(Child(self)->childValue));
}

// Declared under the class's own name and takes an argument, whereas ChildConstructor in the class
// record takes none and only logs.
void ChildConstructMethod(HostObject self, int32_t v) {
    Child(self)->childValue = v;
}

HostPropertyEntry gChildProperties[] = {
    {nullptr, "ChildValue", "integer", 0, (HostProc)GetChildValue, (HostProc)SetChildValue, 0,
     nullptr, 0, nullptr},
};

HostMethodEntry gChildMethods[] = {
    {(HostProc)ChildDescribe, nullptr, "Describe as String"},
    {(HostProc)ChildConstructMethod, nullptr, "ProbeChild(v as integer)"},
};

// ---- Cursor ---------------------------------------------------------------------

struct CursorState {
    int32_t rows;
    int32_t cols;
    int32_t row;  // 0 before the first row
    // Holds the text last produced by CursorColumnValue, so a returned pointer is good only until
    // the next in-range value is read or the cursor closes.
    char value[32];
};

void CursorClose(void* state) {
    ++gCursorCloses;
    delete static_cast<CursorState*>(state);
}
int32_t CursorColumnCount(void* state) {
    return static_cast<CursorState*>(state)->cols;
}
// Rows count from 1 and columns from 0, so the first cell reads "r1c0". An index outside the
// columns gives null, type 0 and length 0, and each output pointer may be null.
void CursorColumnValue(void* state, int32_t index, const void** value, uint8_t* type,
                       int32_t* length) {
    auto* s = static_cast<CursorState*>(state);
    bool in = index >= 0 && index < s->cols;
    int n = in ? std::snprintf(s->value, sizeof s->value, "r%dc%d", int(s->row), int(index)) : 0;
    if (value) *value = in ? s->value : nullptr;
    if (type) *type = in ? HOST_CURSOR_COLUMN_TYPE_TEXT : 0;
    if (length) *length = n;
}
HostBoolean CursorNextRow(void* state) {
    auto* s = static_cast<CursorState*>(state);
    // Stops the row at the last one, so repeated calls at the end keep returning 0. With 2 rows
    // the calls give 1, 1, 0, 0.
    if (s->row >= s->rows) return 0;
    return ++s->row <= s->rows;
}

const HostDBCursorDefinition gCursorDef = {HOST_RECORD_VERSION,
                                           0,
                                           CursorClose,
                                           CursorColumnCount,
                                           nullptr,
                                           nullptr,
                                           CursorColumnValue,
                                           nullptr,
                                           CursorNextRow,
                                           {}};
// Same contents as gCursorDef at another address, so a host can tell the two apart only by which
// record was registered.
const HostDBCursorDefinition gStrayCursorDef = gCursorDef;  // never registered

// ---- Module methods ------------------------------------------------------------

HostString ProbeLog() {
    HostString s = MakeString(gEvents);
    // Cleared after the copy is made, so each call returns just the events since the one before.
    gEvents.clear();
    return s;
}

int32_t ProbeClosed() {
    return gCursorCloses;
}

HostObject ProbeCursor(int32_t rows, int32_t cols) {
    auto* s = new CursorState{rows, cols, 0, {}};
    HostDBCursorFromDBCursorFn f = SvcCursor();
    HostObject c = f ? f(s, &gCursorDef) : nullptr;
    // No cursor took the state, so CursorClose will not run for it and it must be freed here.
    if (!c) delete s;
    return c;
}

// Deliberate misuse, one kind per code, so the host's reports can be seen.
int32_t ProbeMisuse(int32_t what, HostObject o, HostString s, HostObject f) {
    static int notAnObject = 0;
    switch (what) {
        case 1:  // one release too many
            SvcUnlock()(o);
            return 1;
        case 2: {  // release twice: the second reaches a freed object
            HostObject n = SvcNewInstance()("ProbeBase");
            SvcUnlock()(n);
            SvcUnlock()(n);
            return 2;
        }
        case 3:  // the path string is only lent
            SvcUnlockString()(SvcPath()(f));
            return 3;
        case 4:  // a string is no object
            SvcLock()(reinterpret_cast<HostObject>(s));
            return 4;
        case 5: {  // raise a length word above the storage
            HostString b = MakeString("abc");
            b->length = 100;
            SvcCString()(b);
            // The true length is put back before the release, so the string read above is the only
            // step that sees the false one.
            b->length = 3;
            ReleaseString(b);
            return 5;
        }
        case 6:  // 8 bytes into the child's 4-byte block
            // ChildData is 4 bytes, so the other 4 land beyond it. The object must really be a
            // ProbeChild, although the declaration only asks for a ProbeBase.
            std::memset(Child(o), 0x11, 8);
            return 6;
        case 7:
            // Nothing happens yet: the extra lock comes when the next ProbeChild is destroyed.
            gLockSelfInDestructor = true;
            return 7;
        case 8:  // write into a lent argument
            s->data[1] = 'X';
            return 8;
        case 9:  // a string nobody releases
            MakeString("leaked");
            return 9;
        case 10:
            return SvcCursor()(nullptr, &gStrayCursorDef) ? 1 : 10;
        case 11:
            return SvcNewInstance()("NoSuchClass") ? 1 : 11;
        case 12:
            // The address is readable memory, so it is the host's object check that is exercised,
            // not a bad pointer.
            SvcBlockSize()(reinterpret_cast<HostObject>(&notAnObject));
            return 12;
        case 13:
            return SvcNewBlock()(-1) ? 1 : 13;
        case 14:  // give a lent argument string away
            SvcUnlockString()(s);
            return 14;
        default:
            return 0;
    }
}

HostMethodEntry gModuleMethods[] = {
    {(HostProc)ProbeLog, nullptr, "ProbeLog as string"},
    {(HostProc)ProbeClosed, nullptr, "ProbeClosed as integer"},
    {(HostProc)ProbeCursor, nullptr,
     "ProbeCursor(rows as integer, cols as integer) as DatabaseCursor"},
    {(HostProc)ProbeMisuse, nullptr,
     "ProbeMisuse(what as integer, o as ProbeBase, s as string, f as FolderItem) as integer"},
};

constexpr intptr_t Count(size_t n) {
    return static_cast<intptr_t>(n);
}

void Register() {
    gBaseClass = HostClassDefinition{HOST_RECORD_VERSION,
                                     "ProbeBase",
                                     nullptr,
                                     Count(sizeof(BaseData)),
                                     0,
                                     BaseConstructor,
                                     BaseDestructor,
                                     gBaseProperties,
                                     Count(sizeof gBaseProperties / sizeof gBaseProperties[0]),
                                     gBaseMethods,
                                     Count(sizeof gBaseMethods / sizeof gBaseMethods[0]),
                                     {}};
    gChildClass = HostClassDefinition{HOST_RECORD_VERSION,
                                      "ProbeChild",
                                      "ProbeBase",
                                      Count(sizeof(ChildData)),
                                      0,
                                      ChildConstructor,
                                      ChildDestructor,
                                      gChildProperties,
                                      1,
                                      gChildMethods,
                                      2,
                                      {}};
    HostGetVersionFn version = SvcHostVersion();
    // Gated is the last of 15 entries, so lowering the count to 14 hides it and no other. A host
    // without the version service counts as 0.0 and loses it too.
    if ((version ? version() : 0.0) < 4.0) --gBaseClass.methodCount;
#ifdef PROBE_BAD_REGISTRATION
    // Each bad record is a copy of a good one with its name and one further field changed, so a
    // report can be traced to that field. They are static so that the host may keep their
    // addresses.
    static HostClassDefinition orphan = gChildClass;
    orphan.name = "Orphan";
    orphan.superName = "NoSuchBase";
    static HostClassDefinition badVersion = gChildClass;
    badVersion.name = "OldRecord";
    badVersion.version = 4;
    static HostMethodEntry badDecl = {(HostProc)ProbeClosed, nullptr, "Broken(a as) as"};
    static HostDBCursorDefinition filled = gCursorDef;
    filled.unused5 = (HostProc)ProbeClosed;
    SvcRegisterClass()(&gBaseClass);
    SvcRegisterClass()(&gBaseClass);  // the same name twice
    SvcRegisterClass()(&orphan);
    SvcRegisterClass()(&badVersion);
    SvcRegisterMethod()(&badDecl);
    SvcRegisterCursor()(&filled);
    (void)gModuleMethods;
#else
    if (HostPluginRegisterClassFn reg = SvcRegisterClass()) {
        // The base goes first, because ProbeChild names it as its superclass.
        reg(&gBaseClass);
        reg(&gChildClass);
    }
    if (HostPluginRegisterDBCursorFn reg = SvcRegisterCursor()) reg(&gCursorDef);
    // Taken by reference, so the host receives the address of the table entry itself and not of a
    // copy that ends with the loop pass.
    for (const HostMethodEntry& m : gModuleMethods) SvcRegisterMethod()(&m);
#endif
}

}  // namespace

extern "C" void REALPluginMain(HostResolver resolver) {
    // Must come first: until it is set, every accessor returns null.
    gResolver = resolver;
#ifdef PROBE_BAD_REGISTRATION
    Register();  // before announcing the version: out of order
    SvcVersion()(4);
#else
    SvcVersion()(HOST_PLUGIN_INTERFACE_VERSION);
    Register();
#endif
}
