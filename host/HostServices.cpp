// HostServices.cpp: the host services as plain C functions and the resolver
// that hands them to plug-ins.
//
// The resolver has no context argument and plug-ins keep the entry points for
// the life of the process, so every service routes to the one current Host.
// With no Host alive a service answers as a missing one would (nil, 0,
// nothing). Each function has exactly the type its typedef in
// plugin_interface.h gives.
#include <cstring>

#include "host/Host.h"

using standin::Host;

namespace {

// The Host is looked up on each call, not stored, so an entry point a plug-in fetched earlier
// reaches whichever Host is current now. The pointer is read once, so the null test and the call
// use the same value.
void RegisterPluginVersion(int32_t version) {
    if (Host* h = Host::Current()) h->SvcRegisterPluginVersion(version);
}
void RegisterClass(HostClassDefinition* definition) {
    if (Host* h = Host::Current()) h->SvcRegisterClass(definition);
}
void RegisterMethod(const HostMethodEntry* entry) {
    if (Host* h = Host::Current()) h->SvcRegisterMethod(entry);
}
// With no Host the answer 0.0 compares below any positive version a plug-in asks for.
double GetVersion() {
    Host* h = Host::Current();
    return h ? h->SvcVersion() : 0.0;
}
HostObject NewInstance(const char* className) {
    Host* h = Host::Current();
    return h ? h->SvcNewInstance(className) : nullptr;
}
void LockObject(HostObject object) {
    if (Host* h = Host::Current()) h->SvcLockObject(object);
}
void UnlockObject(HostObject object) {
    if (Host* h = Host::Current()) h->SvcUnlockObject(object);
}
HostString BuildString(const void* bytes, int32_t length) {
    Host* h = Host::Current();
    return h ? h->SvcBuildString(bytes, length) : nullptr;
}
// The result can be nullptr, so a caller must test it before passing it to C string functions such
// as strlen.
const char* StringGetCString(HostString string) {
    Host* h = Host::Current();
    return h ? h->SvcStringGetCString(string) : nullptr;
}
// The string goes to the Host that is current at this moment, which need not be the one that was
// current when the string was built.
void UnlockString(HostString string) {
    if (Host* h = Host::Current()) h->SvcUnlockString(string);
}
HostString PathFromFolderItem(HostObject item) {
    Host* h = Host::Current();
    return h ? h->SvcPathFromFolderItem(item) : nullptr;
}
// A bound of 0 is also the answer with no Host. A caller looping from 0 up to and including it
// makes one pass, in which ReadStringArray returns nullptr if there is still no Host.
int32_t RuntimeUBound(HostObject array) {
    Host* h = Host::Current();
    return h ? h->SvcUBound(array) : 0;
}
HostString ReadStringArray(HostObject array, int32_t index) {
    Host* h = Host::Current();
    return h ? h->SvcReadStringArray(array, index) : nullptr;
}
HostObject NewMemoryBlock(int32_t size) {
    Host* h = Host::Current();
    return h ? h->SvcNewMemoryBlock(size) : nullptr;
}
void* MemoryBlockGetPtr(HostObject block) {
    Host* h = Host::Current();
    return h ? h->SvcMemoryBlockPtr(block) : nullptr;
}
// With no Host the size 0 matches the nullptr from MemoryBlockGetPtr, so a copy loop bounded by
// this size never touches the pointer.
int32_t MemoryBlockGetSize(HostObject block) {
    Host* h = Host::Current();
    return h ? h->SvcMemoryBlockSize(block) : 0;
}
// With no Host the 0 comes back and the description is not written, so a caller must check the
// result before it reads any field.
int32_t LockPictureDescription(HostObject picture, HostPictureDescription* description) {
    Host* h = Host::Current();
    return h ? h->SvcLockPicture(picture, description) : 0;
}
void UnlockPictureDescription(HostObject picture) {
    if (Host* h = Host::Current()) h->SvcUnlockPicture(picture);
}
// With no Host the DIB is not touched even if takeOver is non-zero, so after that nullptr the
// memory still belongs to the caller.
HostObject BuildPictureFromDIB(void* dib, int32_t takeOver) {
    Host* h = Host::Current();
    return h ? h->SvcBuildPictureFromDIB(dib, takeOver) : nullptr;
}
HostBoolean InRuntime() {
    Host* h = Host::Current();
    return h ? h->SvcInRuntime() : 0;
}
void RegisterDBCursor(const HostDBCursorDefinition* definition) {
    if (Host* h = Host::Current()) h->SvcRegisterDBCursor(definition);
}
// With no Host neither argument is used, and the state remains the caller's to release.
HostObject CursorFromDBCursor(void* state, const HostDBCursorDefinition* definition) {
    Host* h = Host::Current();
    return h ? h->SvcCursorFromDBCursor(state, definition) : nullptr;
}

// Turns a function pointer into the void* the table stores. A static_cast can't do this; the
// reinterpret_cast depends on the platform giving code and data pointers a compatible
// representation, as POSIX and Windows do. The signature is lost here, so a plug-in must cast back
// to the exact typedef before it calls.
template <typename F>
void* Entry(F* f) {
    return reinterpret_cast<void*>(f);
}

// Pairs a service name with its type-erased entry point. The casts in the table check a function
// against a typedef but not against the name beside it, so a row with the wrong name still
// compiles.
struct Service {
    const char* name;
    void* entry;
};

// The static_casts pin each function to its typedef in plugin_interface.h.
const Service kServices[] = {
    {HOST_SERVICE_REGISTER_PLUGIN_VERSION,
     Entry(static_cast<HostRegisterPluginVersionFn>(RegisterPluginVersion))},
    {HOST_SERVICE_REGISTER_CLASS, Entry(static_cast<HostPluginRegisterClassFn>(RegisterClass))},
    {HOST_SERVICE_REGISTER_METHOD, Entry(static_cast<HostPluginRegisterMethodFn>(RegisterMethod))},
    {HOST_SERVICE_GET_VERSION, Entry(static_cast<HostGetVersionFn>(GetVersion))},
    {HOST_SERVICE_NEW_INSTANCE, Entry(static_cast<HostPluginNewInstanceFn>(NewInstance))},
    {HOST_SERVICE_LOCK_OBJECT, Entry(static_cast<HostLockObjectFn>(LockObject))},
    {HOST_SERVICE_UNLOCK_OBJECT, Entry(static_cast<HostUnlockObjectFn>(UnlockObject))},
    {HOST_SERVICE_BUILD_STRING, Entry(static_cast<HostBuildStringFn>(BuildString))},
    {HOST_SERVICE_STRING_GET_CSTRING, Entry(static_cast<HostStringGetCStringFn>(StringGetCString))},
    {HOST_SERVICE_UNLOCK_STRING, Entry(static_cast<HostUnlockStringFn>(UnlockString))},
    {HOST_SERVICE_PATH_FROM_FOLDER_ITEM,
     Entry(static_cast<HostPathFromFolderItemFn>(PathFromFolderItem))},
    {HOST_SERVICE_RUNTIME_UBOUND, Entry(static_cast<HostRuntimeUBoundFn>(RuntimeUBound))},
    {HOST_SERVICE_READ_STRING_ARRAY, Entry(static_cast<HostReadStringArrayFn>(ReadStringArray))},
    {HOST_SERVICE_NEW_MEMORY_BLOCK, Entry(static_cast<HostNewMemoryBlockFn>(NewMemoryBlock))},
    {HOST_SERVICE_MEMORY_BLOCK_GET_PTR,
     Entry(static_cast<HostMemoryBlockGetPtrFn>(MemoryBlockGetPtr))},
    {HOST_SERVICE_MEMORY_BLOCK_GET_SIZE,
     Entry(static_cast<HostMemoryBlockGetSizeFn>(MemoryBlockGetSize))},
    {HOST_SERVICE_LOCK_PICTURE_DESCRIPTION,
     Entry(static_cast<HostLockPictureDescriptionFn>(LockPictureDescription))},
    {HOST_SERVICE_UNLOCK_PICTURE_DESCRIPTION,
     Entry(static_cast<HostUnlockPictureDescriptionFn>(UnlockPictureDescription))},
    {HOST_SERVICE_BUILD_PICTURE_FROM_DIB,
     Entry(static_cast<HostBuildPictureFromDIBFn>(BuildPictureFromDIB))},
    {HOST_SERVICE_IN_RUNTIME, Entry(static_cast<HostInRuntimeFn>(InRuntime))},
    {HOST_SERVICE_REGISTER_DB_CURSOR,
     Entry(static_cast<HostPluginRegisterDBCursorFn>(RegisterDBCursor))},
    {HOST_SERVICE_DB_CURSOR_FROM_DB_CURSOR,
     Entry(static_cast<HostDBCursorFromDBCursorFn>(CursorFromDBCursor))},
};

}  // namespace

extern "C" void* StandinResolve(const char* name) {
    Host* h = Host::Current();
    // The Host is asked before the table is searched, so ResolveRequest sees unknown names too,
    // and its refusal hides a service that the table does hold. Without a Host, it is not called
    // at all.
    if (!h || !h->ResolveRequest(name)) return nullptr;
    for (const auto& s : kServices) {
        // The match is exact and case-sensitive, and the first matching row wins.
        if (std::strcmp(s.name, name) == 0) return s.entry;
    }
    // An approved name without a row ends here. The caller gets the same nullptr as for a refusal
    // or an absent Host and can't tell the three apart.
    return nullptr;
}
