// Host.h: the stand-in host that loads plug-ins for tests and example programs.
//
// It offers every host service a plug-in fetches through the resolver, loads a
// plug-in .so, keeps what the plug-in registered (classes, properties, methods,
// module methods, database cursor definitions) and lets a program create
// instances, call methods and module methods and get and set properties by name
// with typed values. Each registered function is called through its exact C
// function type, never through a varargs or uniform signature.
//
// It counts references exactly and records every misuse by a plug-in (unlock
// below zero, release of a borrowed string, wrong kind, freed object, overwritten
// instance data, lock of a dying object, ...) as a Violation, never as a crash:
// services look every pointer up in the host's own table before touching it.
// Misuse of this C++ API by the program itself throws HostError instead.
//
// One Host exists at a time (the services have no context argument), and it is
// single-threaded. Quick use:
//
//   standin::Host host;
//   host.Load(pluginPath);
//   standin::Ref file = host.FolderItem("/tmp/a.csv");
//   standin::Value v = host.CallModuleMethod("OpenCSVCursor", {file});
//   for (auto& row : host.Cursor(standin::AsRef(v)).Rows()) ...
//   EXPECT_TRUE(host.Violations().empty());
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "host/Declaration.h"
#include "plugin/plugin_interface.h"

namespace standin {

class Host;
struct ObjectInfo;

// Misuse of the C++ API (unknown member, wrong argument kind, ambiguity).
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a plug-in did wrong.
enum class ViolationKind {
    RegistrationOrder,    // RegisterPluginVersion not first, or not given 5
    BadRecord,            // a registered record is malformed
    UnlockBelowZero,      // more releases than references
    BorrowedRelease,      // release of a string the host lent (a path)
    WrongKind,            // a service got an object of another kind
    UseOfFreed,           // a service got an object that was already freed
    UnknownPointer,       // a service got a pointer that is no host object
    NilArgument,          // nil where the service needs an object
    BadArgument,          // size below 0, index out of range, unknown class ...
    LengthAboveCapacity,  // a string's length word raised above its storage
    CanaryOverwritten,    // a write past a class's instance data block
    LockOfDying,          // a lock of an object whose destructors run
    ArgumentModified,     // a borrowed argument string was changed
    ArgumentRefCount,     // an argument string's count changed across a call
};

const char* ViolationKindName(ViolationKind kind);

struct Violation {
    ViolationKind kind;
    std::string detail;
    std::string Text() const;
};

// Kinds of host object.
enum class ObjectKind { String, Instance, FolderItem, StringArray, MemoryBlock, Picture, DbCursor };
const char* ObjectKindName(ObjectKind kind);

struct Nil {};
inline constexpr Nil nil{};
inline bool operator==(Nil, Nil) {
    return true;
}

// One host reference held by the program. Copying locks, destruction unlocks.
// An empty Ref is nil. A Ref can hold a string or any other object.
class Ref {
public:
    Ref() = default;
    Ref(Nil) {}
    Ref(const Ref& other);
    Ref(Ref&& other) noexcept;
    Ref& operator=(const Ref& other);
    Ref& operator=(Ref&& other) noexcept;
    ~Ref();

    bool IsNil() const { return address_ == nullptr; }
    explicit operator bool() const { return address_ != nullptr; }
    // The address the plug-in sees (a HostObject or HostString).
    void* Address() const { return address_; }
    HostObject Object() const { return static_cast<HostObject>(address_); }
    HostString String() const { return static_cast<HostString>(address_); }
    bool operator==(const Ref& other) const { return address_ == other.address_; }

    // Gives up the reference without releasing it; the caller now owns it.
    void* Release();

private:
    friend class Host;
    friend class DbCursorView;
    Ref(Host* host, void* address);  // adopts
    bool Valid() const;              // its Host is still the current one
    void Reset();
    Host* host_ = nullptr;
    uint64_t generation_ = 0;
    void* address_ = nullptr;
};

using Value = std::variant<Nil, int32_t, bool, float, double, std::string, Ref>;

// For test failure messages.
std::ostream& operator<<(std::ostream& os, Nil);
std::ostream& operator<<(std::ostream& os, const Ref& ref);

// Convenience accessors; they throw HostError on another alternative.
int32_t AsInt(const Value& v);
bool AsBool(const Value& v);
double AsDouble(const Value& v);  // Single or Double
Ref AsRef(const Value& v);        // nil gives an empty Ref
bool IsNil(const Value& v);

struct HostOptions {
    double version = 5.0;           // REALGetRBVersion
    bool inRuntime = true;          // REALinRuntime
    std::set<std::string> missing;  // services the resolver will not know
};

struct PropertyInfo {
    std::string name;
    TypeRef type;
    HostProc getter = nullptr;
    HostProc setter = nullptr;
    intptr_t param = 0;
    const HostPropertyEntry* entry = nullptr;
};

struct MethodInfo {
    Declaration declaration;
    HostProc function = nullptr;
    const HostMethodEntry* entry = nullptr;
    std::string ownerClass;  // empty for a module method
};

struct ClassInfo {
    std::string name;
    std::string superName;  // empty for a root
    HostClassDefinition* record = nullptr;
    const ClassInfo* super = nullptr;
    size_t dataSize = 0;    // as declared
    size_t blockSize = 0;   // rounded to 8, without the canary
    size_t dataOffset = 0;  // as written into the record
    size_t instanceSize = 0;
    std::vector<PropertyInfo> properties;
    std::vector<MethodInfo> methods;
    int plugin = 0;
};

struct CursorDefInfo {
    const HostDBCursorDefinition* record = nullptr;
    int plugin = 0;
};

struct ServiceRequest {
    std::string name;
    bool found = false;
};

struct LiveObject {
    ObjectKind kind;
    std::string className;  // instances only
    int64_t refs = 0;
    std::string origin;
    std::string Text() const;
};

// One cursor column value as a callback gave it.
struct CursorValue {
    bool hasValue = false;  // the value pointer was not null
    std::string bytes;      // copied at once: values live until the next row
    uint8_t type = 0;
    int32_t length = 0;
};

// A column value without a copy: valid until the next row or the cursor's end.
struct CursorValueView {
    const char* data = nullptr;  // null when the callback gave none
    uint8_t type = 0;
    int32_t length = 0;
    std::string_view Bytes() const {
        return data && length > 0 ? std::string_view(data, static_cast<size_t>(length))
                                  : std::string_view();
    }
};

// Walks a DatabaseCursor object: next row, column count, column value.
// Next() must come before every row, the first included.
//
// The view holds one reference to the cursor and keeps the cursor's record in
// the host's table for as long as it exists (even once freed, so a stale view
// still finds the record, never a reused address). Next() checks the cursor
// fully; ColumnCount() and ColumnView() only read the record's closed flag
// through the pointer the view keeps, so a walk costs no table lookup per
// value. Every accessor throws HostError once the cursor is closed. Like a
// Ref, a view must not be used after its Host is gone (destroying it is fine).
class DbCursorView {
public:
    DbCursorView(const DbCursorView& other);
    DbCursorView(DbCursorView&& other) noexcept;
    DbCursorView& operator=(const DbCursorView& other);
    DbCursorView& operator=(DbCursorView&& other) noexcept;
    ~DbCursorView();

    bool Next();
    int32_t ColumnCount() {
        if (*closed_) ThrowClosed();
        return def_->columnCount(state_);
    }
    CursorValue Column(int32_t index);
    // All outs, no copy.
    CursorValueView ColumnView(int32_t index) {
        if (*closed_) ThrowClosed();
        const void* value = nullptr;
        CursorValueView v;
        def_->columnValue(state_, index, &value, &v.type, &v.length);
        v.data = static_cast<const char*>(value);
        return v;
    }
    // Passes only the outs whose bit is set (1 value, 2 type, 4 length) and
    // leaves the rest null; unset outs stay at their defaults in the result.
    CursorValue ColumnRaw(int32_t index, unsigned outMask);
    // The remaining rows, each as its values' bytes; types of every value
    // are appended to `types` when given.
    std::vector<std::vector<std::string>> Rows(std::vector<uint8_t>* types = nullptr);
    const Ref& Cursor() const { return cursor_; }

private:
    friend class Host;
    DbCursorView(Ref cursor, ObjectInfo* info);
    [[noreturn]] static void ThrowClosed();
    void Pin();    // takes the record's pin, when the view has a record
    void Unpin();  // gives it back, unless the Host is gone
    void Clear();  // unpins and drops the reference: a view of nothing

    Ref cursor_;
    ObjectInfo* info_ = nullptr;  // pinned; null once moved from
    // Cached from the pinned record; a moved-from view points closed_ at a
    // constant true so that it throws instead of touching anything.
    static constexpr bool kNoCursor = true;
    const bool* closed_ = &kNoCursor;
    const HostDBCursorDefinition* def_ = nullptr;
    void* state_ = nullptr;
};

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The Host the services route to, or null.
    static Host* Current();
    // The resolver handed to plug-ins; programs may fetch services through it
    // too (each request is logged like a plug-in's).
    static HostResolver Resolver();

    // Opens the .so and calls REALPluginMain. Returns the plug-in's number.
    // Every load gets fresh static storage: the first load of a file in this
    // process opens the file itself; a later one (the same file again) opens a
    // copy made in the temporary folder, since opening a file already open
    // hands back its first load. Throws HostError when the file cannot be
    // opened, the copy cannot be made or opened (the message says why it is
    // needed), or the file has no entry point.
    int Load(const std::filesystem::path& sharedObject);

    // --- What was registered ---
    const std::vector<std::unique_ptr<ClassInfo>>& Classes() const { return classes_; }
    const ClassInfo* FindClass(std::string_view name) const;  // any letter case
    const std::vector<MethodInfo>& ModuleMethods() const { return moduleMethods_; }
    const std::vector<CursorDefInfo>& CursorDefinitions() const { return cursorDefs_; }
    const std::vector<ServiceRequest>& ResolverLog() const { return resolverLog_; }
    // Names of the registration services in call order ("RegisterPluginVersion",
    // "PluginRegisterClass(Name)", "PluginRegisterMethod(Decl)", ...).
    const std::vector<std::string>& RegistrationLog() const { return registrationLog_; }
    std::vector<int32_t> AnnouncedVersions() const { return announcedVersions_; }

    // --- Objects ---
    Ref NewInstance(std::string_view className);  // as PluginNewInstance
    // PluginNewInstance, then the method named like the class with `args`
    // (when the class has one).
    Ref Construct(std::string_view className, std::vector<Value> args = {});
    Ref String(std::string_view bytes);
    std::optional<std::string> Bytes(const Ref& string);  // nil gives nullopt
    std::string Text(const Value& v);                     // string Ref or std::string; nil gives ""
    Ref FolderItem(std::string path);
    Ref FolderItemWithoutPath();
    Ref StringArray(const std::vector<std::optional<std::string>>& elements);
    Ref MemoryBlock(std::string_view bytes);
    std::string MemoryBlockBytes(const Ref& block);
    // A picture over a copy of `dib` (a packed bitmap) in a global memory handle.
    Ref Picture(std::string_view dib);
    std::string PictureDIB(const Ref& picture);
    int32_t PictureLockCount(const Ref& picture);
    DbCursorView Cursor(const Ref& cursor);

    // --- Calls (names in any letter case; overloads by arity and kinds) ---
    Value Call(const Ref& self, std::string_view method, std::vector<Value> args = {});
    // The method of class `className` whose declaration is `declaration`
    // (spacing and letter case of the text as registered do not matter).
    Value CallAs(const Ref& self, std::string_view className, std::string_view declaration,
                 std::vector<Value> args = {});
    Value CallModuleMethod(std::string_view method, std::vector<Value> args = {});
    Value Get(const Ref& self, std::string_view property);
    void Set(const Ref& self, std::string_view property, Value value);
    Value GetAs(const Ref& self, std::string_view className, std::string_view property);
    void SetAs(const Ref& self, std::string_view className, std::string_view property, Value value);

    // --- Accounting ---
    int64_t RefCount(const Ref& object) const;  // the full count, the Ref's included
    bool IsFreed(const void* address) const;
    // White-box: the first data word of class `className` within `instance`.
    void* DataWord(const Ref& instance, std::string_view className) const;
    std::vector<LiveObject> Live() const;
    const std::vector<Violation>& Violations() const { return violations_; }
    size_t ViolationCount(ViolationKind kind) const;
    void ClearViolations() { violations_.clear(); }
    // Empty when nothing is wrong: no violation, no live object, no picture
    // still locked. Call it after dropping the program's references.
    std::vector<std::string> CleanReport() const;

    // --- Used by the service functions (not for programs) ---
    // Logs a resolver request; true when the service is offered.
    bool ResolveRequest(const char* name);
    void NoteViolation(ViolationKind kind, std::string detail);

    // Services, with the host's checks; names follow the services.
    void SvcRegisterPluginVersion(int32_t version);
    void SvcRegisterClass(HostClassDefinition* record);
    void SvcRegisterMethod(const HostMethodEntry* entry);
    void SvcRegisterDBCursor(const HostDBCursorDefinition* record);
    double SvcVersion() const { return options_.version; }
    HostBoolean SvcInRuntime() const { return options_.inRuntime ? 1 : 0; }
    HostObject SvcNewInstance(const char* className);
    void SvcLockObject(HostObject object);
    void SvcUnlockObject(HostObject object);
    HostString SvcBuildString(const void* bytes, int32_t length);
    const char* SvcStringGetCString(HostString string);
    void SvcUnlockString(HostString string);
    HostString SvcPathFromFolderItem(HostObject item);
    int32_t SvcUBound(HostObject array);
    HostString SvcReadStringArray(HostObject array, int32_t index);
    HostObject SvcNewMemoryBlock(int32_t size);
    void* SvcMemoryBlockPtr(HostObject block);
    int32_t SvcMemoryBlockSize(HostObject block);
    int32_t SvcLockPicture(HostObject picture, HostPictureDescription* description);
    void SvcUnlockPicture(HostObject picture);
    HostObject SvcBuildPictureFromDIB(void* dib, int32_t takeOver);
    HostObject SvcCursorFromDBCursor(void* state, const HostDBCursorDefinition* record);

private:
    friend class Ref;
    friend class DbCursorView;

    enum class Use { Any, Nil, NoNil };
    ObjectInfo* NewObject(ObjectKind kind, size_t rawSize, std::string origin);
    // The live object at `address` of kind `kind`, or null after noting why not.
    ObjectInfo* Check(const void* address, ObjectKind kind, const char* service);
    ObjectInfo* CheckAnyObject(const void* address, const char* service);
    ObjectInfo* Info(const void* address) const;
    ObjectInfo* InfoOf(const Ref& ref, const char* what) const;
    void Lock(ObjectInfo* o);
    void Unlock(ObjectInfo* o, const char* service);
    void Destroy(ObjectInfo* o);
    void Bury(ObjectInfo* o);
    std::string StringBytes(ObjectInfo* s);  // checks the length word
    std::string Origin(const std::string& service) const;
    Ref Adopt(void* address) { return Ref(this, address); }
    void CheckRegistrationStarted(const char* service);

    // Calls.
    struct Candidate {
        const MethodInfo* method;
        int depth;
    };
    const MethodInfo& ResolveMethod(const ClassInfo* cls, std::string_view name,
                                    const std::vector<Value>& args, bool module);
    Value Invoke(const MethodInfo& m, ObjectInfo* self, std::vector<Value>& args);
    const PropertyInfo& FindProperty(const ClassInfo* cls, std::string_view name) const;
    Value GetWith(ObjectInfo* self, const PropertyInfo& p, const std::string& label);
    void SetWith(ObjectInfo* self, const PropertyInfo& p, Value& value, const std::string& label);
    bool Accepts(const TypeRef& type, const Value& v) const;
    bool IsA(const ClassInfo* cls, std::string_view className) const;
    ObjectInfo* InstanceOf(const Ref& self, const char* what) const;

    HostOptions options_;
    uint64_t generation_;  // tells a Ref of an earlier Host at the same address apart
    std::vector<void*> libraries_;
    int plugins_ = 0;
    bool inLoad_ = false;
    bool versionAnnounced_ = false;
    int servicesCalledInLoad_ = 0;
    std::vector<std::unique_ptr<ClassInfo>> classes_;
    std::vector<MethodInfo> moduleMethods_;
    std::vector<CursorDefInfo> cursorDefs_;
    std::vector<ServiceRequest> resolverLog_;
    std::vector<std::string> registrationLog_;
    std::vector<int32_t> announcedVersions_;
    std::vector<Violation> violations_;

    std::unordered_map<const void*, std::unique_ptr<ObjectInfo>> objects_;  // live and buried
    std::deque<const void*> buried_;                                        // oldest first
    uint64_t nextSerial_ = 1;
    uint64_t callCount_ = 0;
    std::vector<std::string> callStack_;
};

}  // namespace standin
