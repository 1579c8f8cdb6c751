// Host.cpp: the stand-in host's object model, registry, reference accounting
// and typed calls.
//
// Every object the plug-ins see is a raw block whose first four words have the
// layout of HostStringRecord (tag, data, count mirror, length or serial); the
// authoritative state lives in an ObjectInfo kept in the host's table under the
// block's address. Services look an address up in that table before touching
// it, so a wrong, freed or foreign pointer becomes a violation, not a crash.
// Freed blocks stay in the table (poisoned under ASan) as tombstones, up to
// kMaxTombstones, so stale use is reported rather than undefined; a cursor's
// record stays while a DbCursorView points at it.
//
// Instances: the head, then one block per class root to most derived, each the
// class's declared size followed by canary bytes up to the next multiple of 8
// plus 8; a class's data offset is the same in every instance of it and of its
// subclasses. Never runs plug-in code for objects still alive when the Host
// dies, and never unloads a plug-in (its code may still be reachable).
#include "host/Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>

#include "plugin/HostGlobalMemory.h"
#include "host/TypedCall.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define STANDIN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define STANDIN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define STANDIN_POISON(p, n) ((void)(p), (void)(n))
#define STANDIN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

extern "C" void* StandinResolve(const char* name);  // HostServices.cpp

namespace standin {

namespace {

constexpr uintptr_t kTagMagic = 0x5A484F5300000000ull;  // "ZHOS" | kind
constexpr uintptr_t kTagFreed = 0x4652454544454144ull;  // "FREEDEAD"
constexpr size_t kHeadSize = sizeof(HostStringRecord);
constexpr size_t kDataAlign = 8;
constexpr size_t kCanaryMin = 8;
constexpr unsigned char kCanaryByte = 0xA5;
// Limit of the buried_ queue. Past it Bury drops the oldest tombstones, and a stale pointer to one
// of those is then reported as an unknown pointer instead of a freed object.
constexpr size_t kMaxTombstones = 1 << 16;
constexpr intptr_t kMaxClassDataSize = 1 << 20;  // far above any real class
constexpr size_t kDibHeaderSize = 40;
constexpr size_t kDibWidthAt = 4;
constexpr size_t kDibHeightAt = 8;
constexpr size_t kMaxPrefixLength = 255;

// The one live Host, set at the end of its constructor and cleared by its destructor. Ref::Valid
// compares against it before following host_, which is how a Ref or a cursor view can outlive its
// Host.
Host* g_current = nullptr;

size_t RoundUp(size_t n, size_t a) {
    return (n + a - 1) / a * a;
}
// Size of a class's block, data plus guard bytes. 12 data bytes round up to 16 and give 24, so 12
// canaries; 16 data bytes also give 24, leaving 8; no data gives 8. At least kCanaryMin guard
// bytes thus follow the data even when it needs no padding.
size_t CanaryEnd(size_t dataSize) {
    return RoundUp(dataSize, kDataAlign) + kCanaryMin;
}

int32_t LoadI32LE(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// The service names ResolveRequest answers for; a name outside this table is logged as not found.
// The Host constructor checks options_.missing against it too, so a misspelt name there throws
// instead of withholding nothing.
const char* const kServiceNames[] = {
    HOST_SERVICE_REGISTER_PLUGIN_VERSION,
    HOST_SERVICE_REGISTER_CLASS,
    HOST_SERVICE_REGISTER_METHOD,
    HOST_SERVICE_GET_VERSION,
    HOST_SERVICE_NEW_INSTANCE,
    HOST_SERVICE_LOCK_OBJECT,
    HOST_SERVICE_UNLOCK_OBJECT,
    HOST_SERVICE_BUILD_STRING,
    HOST_SERVICE_STRING_GET_CSTRING,
    HOST_SERVICE_UNLOCK_STRING,
    HOST_SERVICE_PATH_FROM_FOLDER_ITEM,
    HOST_SERVICE_RUNTIME_UBOUND,
    HOST_SERVICE_READ_STRING_ARRAY,
    HOST_SERVICE_NEW_MEMORY_BLOCK,
    HOST_SERVICE_MEMORY_BLOCK_GET_PTR,
    HOST_SERVICE_MEMORY_BLOCK_GET_SIZE,
    HOST_SERVICE_LOCK_PICTURE_DESCRIPTION,
    HOST_SERVICE_UNLOCK_PICTURE_DESCRIPTION,
    HOST_SERVICE_BUILD_PICTURE_FROM_DIB,
    HOST_SERVICE_IN_RUNTIME,
    HOST_SERVICE_REGISTER_DB_CURSOR,
    HOST_SERVICE_DB_CURSOR_FROM_DB_CURSOR,
};

bool IsRequiredService(std::string_view name) {
    return name == HOST_SERVICE_REGISTER_PLUGIN_VERSION || name == HOST_SERVICE_REGISTER_METHOD;
}

bool IsKnownService(std::string_view name) {
    for (const char* s : kServiceNames) {
        if (name == s) return true;
    }
    return false;
}

// Marks a value's place in the out arguments of a cursor callback that did not
// write it.
const char kUnsetValue = 0;

}  // namespace

// The host's own record of one object, kept in objects_ under the address of raw. One struct
// serves all kinds, with the fields of other kinds left at their defaults. Decisions go by these
// fields and not by the head, which the plug-in can overwrite; the exception is a string's length
// word, which StringBytes reads from the head and clamps.
struct ObjectInfo {
    ObjectKind kind = ObjectKind::String;
    uint64_t serial = 0;
    std::string origin;
    // Starts at 1, the reference of whoever asked for the object. Lock and Unlock change it and
    // copy it to the head; reaching 0 runs Destroy.
    int64_t refs = 1;
    // True from the start of Destroy, while destructors or the close callback may still use the
    // object; Lock refuses it then. freed follows in Bury, after which services refuse the
    // address.
    bool dying = false;
    bool freed = false;
    unsigned char* raw = nullptr;  // what the plug-in sees
    size_t rawSize = 0;
    // String.
    unsigned char* storage = nullptr;  // [prefix][capacity bytes][0]
    size_t capacity = 0;
    // Set for the path string of a FolderItem: the item owns it, so Unlock reports a release of it
    // and Live leaves it out.
    bool borrowed = false;
    // Instance.
    const ClassInfo* cls = nullptr;
    // FolderItem.
    std::optional<std::string> path;
    ObjectInfo* pathString = nullptr;
    // StringArray: element strings, null for nil; each holds one reference.
    std::vector<void*> elements;
    // MemoryBlock.
    unsigned char* block = nullptr;
    size_t blockSize = 0;
    // Picture.
    void* dib = nullptr;
    int32_t pictureLocks = 0;
    int32_t width = 0;
    int32_t height = 0;
    // DbCursor.
    void* state = nullptr;
    const HostDBCursorDefinition* def = nullptr;
    bool closed = false;  // set before the close callback runs, never cleared
    uint32_t views = 0;   // DbCursorViews keeping this record in the table

    HostStringRecord* Head() const { return reinterpret_cast<HostStringRecord*>(raw); }
    // The head gets a copy of the count for the plug-in to see. Writing that word does not alter
    // the host's accounting, and the next counted Lock or Unlock overwrites it.
    void MirrorRefs() const { Head()->hostWord3 = static_cast<intptr_t>(refs); }
};

// ---- Names and texts ----------------------------------------------------

const char* ViolationKindName(ViolationKind kind) {
    switch (kind) {
        case ViolationKind::RegistrationOrder:
            return "registration order";
        case ViolationKind::BadRecord:
            return "bad record";
        case ViolationKind::UnlockBelowZero:
            return "unlock below zero";
        case ViolationKind::BorrowedRelease:
            return "release of a borrowed string";
        case ViolationKind::WrongKind:
            return "wrong kind";
        case ViolationKind::UseOfFreed:
            return "use of a freed object";
        case ViolationKind::UnknownPointer:
            return "unknown pointer";
        case ViolationKind::NilArgument:
            return "nil argument";
        case ViolationKind::BadArgument:
            return "bad argument";
        case ViolationKind::LengthAboveCapacity:
            return "length above capacity";
        case ViolationKind::CanaryOverwritten:
            return "instance data overrun";
        case ViolationKind::LockOfDying:
            return "lock of a dying object";
        case ViolationKind::ArgumentModified:
            return "argument string modified";
        case ViolationKind::ArgumentRefCount:
            return "argument reference count changed";
    }
    return "?";
}

std::string Violation::Text() const {
    return std::string(ViolationKindName(kind)) + ": " + detail;
}

const char* ObjectKindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::String:
            return "String";
        case ObjectKind::Instance:
            return "Instance";
        case ObjectKind::FolderItem:
            return "FolderItem";
        case ObjectKind::StringArray:
            return "StringArray";
        case ObjectKind::MemoryBlock:
            return "MemoryBlock";
        case ObjectKind::Picture:
            return "Picture";
        case ObjectKind::DbCursor:
            return "DatabaseCursor";
    }
    return "?";
}

std::string LiveObject::Text() const {
    std::string t = ObjectKindName(kind);
    if (!className.empty()) t += " " + className;
    return t + " (refs " + std::to_string(refs) + ") from " + origin;
}

// ---- Values -------------------------------------------------------------

int32_t AsInt(const Value& v) {
    if (auto p = std::get_if<int32_t>(&v)) return *p;
    throw HostError("value is not an Integer");
}

bool AsBool(const Value& v) {
    if (auto p = std::get_if<bool>(&v)) return *p;
    throw HostError("value is not a Boolean");
}

double AsDouble(const Value& v) {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<float>(&v)) return *p;
    throw HostError("value is not a Single or Double");
}

Ref AsRef(const Value& v) {
    if (auto p = std::get_if<Ref>(&v)) return *p;
    if (std::holds_alternative<Nil>(v)) return Ref();
    throw HostError("value is not an object");
}

bool IsNil(const Value& v) {
    if (std::holds_alternative<Nil>(v)) return true;
    if (auto p = std::get_if<Ref>(&v)) return p->IsNil();
    return false;
}

std::ostream& operator<<(std::ostream& os, Nil) {
    return os << "nil";
}

std::ostream& operator<<(std::ostream& os, const Ref& ref) {
    if (ref.IsNil()) return os << "nil";
    return os << "Ref(" << ref.Address() << ")";
}

// ---- Ref ----------------------------------------------------------------

Ref::Ref(Host* host, void* address)
    : host_(host), generation_(host->generation_), address_(address) {}

bool Ref::Valid() const {
    // The order matters: g_current is compared first, so generation_ is read through host_ only
    // while that Host exists. The generation then tells a later Host at the same address from the
    // one this Ref belonged to.
    return host_ && host_ == g_current && generation_ == host_->generation_;
}

Ref::Ref(const Ref& other)
    : host_(other.host_), generation_(other.generation_), address_(other.address_) {
    // The copy counts as one more reference while the object lives. For a freed object, or once
    // the Host is gone, just the address is copied and no count changes.
    if (address_ && Valid()) {
        ObjectInfo* o = host_->Info(address_);
        if (o && !o->freed) host_->Lock(o);
    }
}

Ref::Ref(Ref&& other) noexcept
    : host_(other.host_), generation_(other.generation_), address_(other.address_) {
    other.address_ = nullptr;
}

Ref& Ref::operator=(const Ref& other) {
    if (this != &other) {
        // The copy takes its reference before the old one is dropped. If both Refs name the same
        // object, its count goes from 2 to 3 and back to 2, so assignment cannot destroy it on the
        // way.
        Ref copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Ref& Ref::operator=(Ref&& other) noexcept {
    if (this != &other) {
        Reset();
        host_ = other.host_;
        generation_ = other.generation_;
        address_ = other.address_;
        other.address_ = nullptr;
    }
    return *this;
}

Ref::~Ref() {
    Reset();
}

void* Ref::Release() {
    void* a = address_;
    address_ = nullptr;
    return a;
}

void Ref::Reset() {
    void* a = address_;
    // Cleared before Unlock, which may run a plug-in's destructor or close callback: code reached
    // from there finds this Ref already nil and cannot release it twice.
    address_ = nullptr;
    if (!a || !Valid()) return;
    ObjectInfo* o = host_->Info(a);
    if (!o) return;
    // A freed record means that someone else released the reference this Ref stood for. It is
    // reported here and not unlocked, since no count is left to lower.
    if (o->freed) {
        host_->NoteViolation(ViolationKind::UnlockBelowZero,
                             std::string(ObjectKindName(o->kind)) + " from " + o->origin +
                                 " was freed while the program still held a reference");
        return;
    }
    if (o->borrowed) return;
    host_->Unlock(o, "the program");
}

// ---- Host: life, loading, resolver -----------------------------------------

Host::Host(HostOptions options) : options_(std::move(options)) {
    static uint64_t generations = 0;
    generation_ = ++generations;
    // The checks come before g_current is set. A constructor that throws gets no destructor call,
    // so a pointer set earlier would be left dangling and keep the next Host from being made.
    if (g_current) throw HostError("only one Host may exist at a time");
    for (const auto& m : options_.missing) {
        if (!IsKnownService(m)) throw HostError("unknown service to make missing: " + m);
        if (IsRequiredService(m)) throw HostError("every host must offer " + m);
    }
    g_current = this;
}

Host::~Host() {
    // Leaked objects are freed without running plug-in code.
    for (auto& [address, o] : objects_) {
        (void)address;
        // Blocks buried earlier are still poisoned, so the poison is lifted before the memory goes
        // back. A freed object gave up its storage, block or bitmap in Destroy, which is why those
        // are released here for live objects only.
        STANDIN_UNPOISON(o->raw, o->rawSize);
        if (!o->freed) {
            std::free(o->storage);
            std::free(o->block);
            if (o->kind == ObjectKind::Picture) HostGlobalFree(o->dib);
        }
        std::free(o->raw);
    }
    objects_.clear();
    g_current = nullptr;
}

Host* Host::Current() {
    return g_current;
}

HostResolver Host::Resolver() {
    return &StandinResolve;
}

namespace {

// Opens a copy of `sharedObject` made in the temporary folder and removes the
// copy again (the mapping stays). A plug-in keeps its records and the host
// services it found in static storage, and dlopen of a file this process has
// open already hands back that load, statics and all; a copy is a new file.
void* OpenFreshCopy(const std::filesystem::path& sharedObject) {
    static std::atomic<uint64_t> counter{0};
    const std::string why = "; loading plug-in " + sharedObject.string() +
                            " again in this process needs a fresh copy of it, for fresh "
                            "static storage";
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) throw HostError("no temporary folder: " + ec.message() + why);
    std::random_device rd;
    // The random number keeps copies made by different processes apart, the counter those made by
    // this one, so two loads of one plug-in do not share a file.
    const std::filesystem::path copy =
        folder / ("standin-" + std::to_string(rd()) + "-" + std::to_string(++counter) + "-" +
                  sharedObject.filename().string());
    if (!std::filesystem::copy_file(sharedObject, copy,
                                    std::filesystem::copy_options::overwrite_existing, ec)) {
        throw HostError("cannot copy to " + copy.string() + ": " + ec.message() + why);
    }
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string error = lib ? "" : dlerror();
    std::filesystem::remove(copy, ec);
    if (!lib) throw HostError("cannot load the copy " + copy.string() + ": " + error + why);
    return lib;
}

}  // namespace

// Opens the plug-in and runs its REALPluginMain with the resolver; classes and cursor definitions
// it registers are recorded under the number plugins_, which is also the result. The per-load
// state is reset just before the call because ResolveRequest and the registration checks read it.
int Host::Load(const std::filesystem::path& sharedObject) {
    void* lib = nullptr;
    // RTLD_NOLOAD gives a handle only if the file is already open in this process and loads
    // nothing otherwise. A hit means its static storage is in use, so a private copy is opened
    // instead.
    if (void* loaded = dlopen(sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        dlclose(loaded);  // the test counted one more reference
        lib = OpenFreshCopy(sharedObject);
    } else {
        lib = dlopen(sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            throw HostError("cannot load plug-in " + sharedObject.string() + ": " + dlerror());
        }
    }
    libraries_.push_back(lib);
    auto entry = reinterpret_cast<void (*)(HostResolver)>(dlsym(lib, "REALPluginMain"));
    if (!entry) throw HostError("plug-in has no REALPluginMain: " + sharedObject.string());
    ++plugins_;
    inLoad_ = true;
    versionAnnounced_ = false;
    servicesCalledInLoad_ = 0;
    // Clears inLoad_ however entry ends, by return or by exception; a flag left on would let a
    // later RegisterPluginVersion pass as one made during a load.
    struct EndLoad {
        bool& inLoad;
        ~EndLoad() { inLoad = false; }
    } endLoad{inLoad_};
    entry(&StandinResolve);
    if (!versionAnnounced_) {
        NoteViolation(ViolationKind::RegistrationOrder, "plug-in " + std::to_string(plugins_) +
                                                            " never called RegisterPluginVersion");
    }
    return plugins_;
}

// Decides whether a name resolves and logs the request with the answer. A null name is treated as
// empty, which is not in the table. Outside a load the && skips the counter, and during one its
// old value 0 picks out the first request.
bool Host::ResolveRequest(const char* name) {
    std::string n = name ? name : "";
    bool missing = options_.missing.count(n) > 0 || !IsKnownService(n);
    resolverLog_.push_back({n, !missing});
    if (inLoad_ && servicesCalledInLoad_++ == 0 && n != HOST_SERVICE_REGISTER_PLUGIN_VERSION) {
        NoteViolation(ViolationKind::RegistrationOrder,
                      "first request was " + n + ", not RegisterPluginVersion");
    }
    return !missing;
}

void Host::NoteViolation(ViolationKind kind, std::string detail) {
    violations_.push_back({kind, std::move(detail)});
}

size_t Host::ViolationCount(ViolationKind kind) const {
    return static_cast<size_t>(std::count_if(violations_.begin(), violations_.end(),
                                             [&](const Violation& v) { return v.kind == kind; }));
}

// ---- Registration ---------------------------------------------------------

void Host::CheckRegistrationStarted(const char* service) {
    if (!versionAnnounced_) {
        NoteViolation(ViolationKind::RegistrationOrder,
                      std::string(service) + " before RegisterPluginVersion");
    }
}

void Host::SvcRegisterPluginVersion(int32_t version) {
    registrationLog_.push_back("RegisterPluginVersion(" + std::to_string(version) + ")");
    announcedVersions_.push_back(version);
    if (version != HOST_PLUGIN_INTERFACE_VERSION) {
        NoteViolation(ViolationKind::RegistrationOrder,
                      "RegisterPluginVersion given " + std::to_string(version));
    }
    if (!inLoad_) {
        NoteViolation(ViolationKind::RegistrationOrder,
                      "RegisterPluginVersion outside REALPluginMain");
    }
    // Set even after a wrong version or a call at the wrong time: those were noted above, and
    // later registrations then add no order violation of their own.
    versionAnnounced_ = true;
}

namespace {

// Member types a call can carry: methods take 32-bit integers and pointers.
bool MethodSlotType(const TypeRef& t) {
    return t.kind != TypeKind::Single && t.kind != TypeKind::Double;
}

}  // namespace

// Trouble comes in two grades: where the helper's result is returned, the class is refused before
// anything is stored; where bad is called on its own, the violation is noted and the class is
// still registered, without entries that lack what a call needs.
void Host::SvcRegisterClass(HostClassDefinition* rec) {
    CheckRegistrationStarted("PluginRegisterClass");
    if (!rec) {
        NoteViolation(ViolationKind::NilArgument, "PluginRegisterClass given nil");
        return;
    }
    std::string name = rec->name ? rec->name : "";
    registrationLog_.push_back("PluginRegisterClass(" + name + ")");
    auto bad = [&](const std::string& why) {
        NoteViolation(ViolationKind::BadRecord, "class " + name + ": " + why);
    };
    if (rec->version != HOST_RECORD_VERSION) return bad("record version not 5");
    if (name.empty()) return bad("no name");
    if (FindClass(name)) return bad("name registered twice");
    const ClassInfo* super = nullptr;
    if (rec->superName) {
        // A superclass has to be registered before its subclasses, because the layout below builds
        // on the superclass's finished offset and size.
        super = FindClass(rec->superName);
        if (!super) return bad(std::string("unknown superclass ") + rec->superName);
    }
    if (rec->dataSize < 0 || rec->dataSize > kMaxClassDataSize) {
        return bad("data size " + std::to_string(rec->dataSize) + " out of range");
    }
    for (intptr_t w : rec->hostLists) {
        if (w != 0) {
            bad("event, interface or bind lists are not empty");
            break;
        }
    }
    auto c = std::make_unique<ClassInfo>();
    c->name = name;
    c->superName = super ? super->name : "";
    c->record = rec;
    c->super = super;
    c->plugin = plugins_;
    c->dataSize = static_cast<size_t>(rec->dataSize);
    c->blockSize = CanaryEnd(c->dataSize);
    // A class's block follows its superclass's block. With a head of 32 bytes, a root class of 12
    // data bytes gets offset 32 and block size 24; a subclass of 8 data bytes then starts at 56,
    // has a block of 16 and makes instances of 72 bytes.
    c->dataOffset = super ? super->dataOffset + super->blockSize : kHeadSize;
    c->instanceSize = c->dataOffset + c->blockSize;
    // The offset is written back into the plug-in's own record, so that record must be writable.
    // It must also stay in place: SvcNewInstance and Destroy read the constructor and destructor
    // from it later.
    rec->dataOffset = static_cast<intptr_t>(c->dataOffset);

    if (rec->propertyCount < 0 || (rec->propertyCount > 0 && !rec->properties)) {
        bad("property table and count disagree");
    } else {
        for (intptr_t i = 0; i < rec->propertyCount; ++i) {
            const HostPropertyEntry& e = rec->properties[i];
            std::string pname = e.name ? e.name : "";
            auto type = e.type ? ParseTypeName(e.type) : std::nullopt;
            // A missing setter is accepted and makes the property read-only: SetWith throws for
            // it. An entry refused here is skipped by itself and the rest of the table is still
            // read.
            if (pname.empty() || !type || !e.getter) {
                bad("property " + std::to_string(i) + " (" + pname +
                    ") lacks a name, a readable type or a getter");
                continue;
            }
            c->properties.push_back({pname, *type, e.getter, e.setter, e.param, &e});
        }
    }
    if (rec->methodCount < 0 || (rec->methodCount > 0 && !rec->methods)) {
        bad("method table and count disagree");
    } else {
        for (intptr_t i = 0; i < rec->methodCount; ++i) {
            const HostMethodEntry& e = rec->methods[i];
            auto d = e.declaration ? ParseDeclaration(e.declaration) : std::nullopt;
            std::string text = e.declaration ? e.declaration : "(null)";
            if (!d || !e.function) {
                bad("method \"" + text + "\" has no function or does not parse");
                continue;
            }
            if (e.secondFunction) bad("method \"" + text + "\" has a second function");
            // The extra slot is for the object pointer passed ahead of the parameters. A method
            // that fails this test is noted yet still stored, so lookup finds it; Invoke repeats
            // the test and throws.
            bool callable =
                d->parameters.size() + 1 <= detail::kMaxMethodSlots &&
                std::all_of(d->parameters.begin(), d->parameters.end(),
                            [](const Parameter& p) { return MethodSlotType(p.type); }) &&
                (!d->result || MethodSlotType(*d->result));
            if (!callable) bad("method \"" + text + "\" cannot be called (arguments or result)");
            c->methods.push_back({*d, e.function, &e, name});
        }
    }
    // Stored last, so FindClass cannot return a half-built class. The unique_ptr keeps the
    // ClassInfo at a fixed address while the vector grows, which super and ObjectInfo::cls depend
    // on.
    classes_.push_back(std::move(c));
}

void Host::SvcRegisterMethod(const HostMethodEntry* entry) {
    CheckRegistrationStarted("PluginRegisterMethod");
    if (!entry) {
        NoteViolation(ViolationKind::NilArgument, "PluginRegisterMethod given nil");
        return;
    }
    std::string text = entry->declaration ? entry->declaration : "(null)";
    registrationLog_.push_back("PluginRegisterMethod(" + text + ")");
    auto d = entry->declaration ? ParseDeclaration(entry->declaration) : std::nullopt;
    if (!d || !entry->function) {
        NoteViolation(ViolationKind::BadRecord,
                      "module method \"" + text + "\" has no function or does not parse");
        return;
    }
    if (entry->secondFunction) {
        NoteViolation(ViolationKind::BadRecord, "module method \"" + text + "\" has a setter");
    }
    if (d->parameters.size() > detail::kMaxMethodSlots) {
        NoteViolation(ViolationKind::BadRecord, "module method \"" + text + "\" has too many");
    }
    moduleMethods_.push_back({*d, entry->function, entry, ""});
}

void Host::SvcRegisterDBCursor(const HostDBCursorDefinition* rec) {
    CheckRegistrationStarted("PluginRegisterDBCursor");
    registrationLog_.push_back("PluginRegisterDBCursor");
    if (!rec) {
        NoteViolation(ViolationKind::NilArgument, "PluginRegisterDBCursor given nil");
        return;
    }
    // The reasons are tested in turn and a later one replaces an earlier one, so a record yields
    // at most one violation here. Any reason at all keeps the definition out of cursorDefs_.
    std::string why;
    if (rec->version != HOST_RECORD_VERSION) why = "record version not 5";
    if (!rec->close || !rec->columnCount || !rec->columnValue || !rec->nextRow) {
        why = "close, column count, column value or next row slot is null";
    }
    bool unusedSet = rec->unused2 || rec->unused3 || rec->unused5;
    for (HostProc p : rec->unusedTail) unusedSet = unusedSet || p;
    if (unusedSet) why = "a slot this host does not define is filled";
    if (!why.empty()) {
        NoteViolation(ViolationKind::BadRecord, "cursor definition: " + why);
        return;
    }
    for (const auto& d : cursorDefs_) {
        if (d.record == rec) return;
    }
    cursorDefs_.push_back({rec, plugins_});
}

const ClassInfo* Host::FindClass(std::string_view name) const {
    for (const auto& c : classes_) {
        if (EqualNoCase(c->name, name)) return c.get();
    }
    return nullptr;
}

// ---- Objects ----------------------------------------------------------------

std::string Host::Origin(const std::string& service) const {
    // Gives for example "REALBuildString inside ZFoo.Open, call #12", or "REALBuildString by the
    // program" when callStack_ is empty. Invoke, GetWith and SetWith push the labels it reads.
    if (callStack_.empty()) return service + " by the program";
    return service + " inside " + callStack_.back() + ", call #" + std::to_string(callCount_);
}

ObjectInfo* Host::NewObject(ObjectKind kind, size_t rawSize, std::string origin) {
    auto o = std::make_unique<ObjectInfo>();
    o->kind = kind;
    o->serial = nextSerial_++;
    o->origin = std::move(origin);
    // Even a small request gets a full head, since the tag, count and length words are written for
    // each kind. calloc clears the rest, so instance data starts as zeros. The length word holds
    // the serial until SvcBuildString puts a string's length there.
    o->rawSize = std::max(rawSize, kHeadSize);
    o->raw = static_cast<unsigned char*>(std::calloc(1, o->rawSize));
    if (!o->raw) throw std::bad_alloc();
    HostStringRecord* h = o->Head();
    h->hostWord1 = kTagMagic | static_cast<uintptr_t>(kind);
    h->length = static_cast<intptr_t>(o->serial);
    o->MirrorRefs();
    ObjectInfo* p = o.get();
    // A tombstone's block stays allocated as long as its entry does, so calloc cannot return an
    // address that is still a key, and this assignment does not replace an older record.
    objects_[o->raw] = std::move(o);
    return p;
}

// Returns tombstones as well as live objects, and null for an address the table does not hold, so
// callers look at freed before they use the result. The address is compared and not followed.
ObjectInfo* Host::Info(const void* address) const {
    auto it = objects_.find(address);
    return it == objects_.end() ? nullptr : it->second.get();
}

// Tests for nil, then unknown, then freed; each case notes its own violation and returns null,
// which the services turn into an empty result so that the plug-in can go on. The text for a freed
// object comes from its ObjectInfo, because the block itself may be poisoned.
ObjectInfo* Host::CheckAnyObject(const void* address, const char* service) {
    if (!address) {
        NoteViolation(ViolationKind::NilArgument, std::string(service) + " given nil");
        return nullptr;
    }
    ObjectInfo* o = Info(address);
    if (!o) {
        NoteViolation(ViolationKind::UnknownPointer,
                      std::string(service) + " given a pointer that is no host object");
        return nullptr;
    }
    if (o->freed) {
        NoteViolation(ViolationKind::UseOfFreed, std::string(service) + " given a freed " +
                                                     ObjectKindName(o->kind) + " from " +
                                                     o->origin);
        return nullptr;
    }
    return o;
}

ObjectInfo* Host::Check(const void* address, ObjectKind kind, const char* service) {
    ObjectInfo* o = CheckAnyObject(address, service);
    if (o && o->kind != kind) {
        NoteViolation(ViolationKind::WrongKind, std::string(service) + " given a " +
                                                    ObjectKindName(o->kind) + ", wants a " +
                                                    ObjectKindName(kind));
        return nullptr;
    }
    return o;
}

void Host::Lock(ObjectInfo* o) {
    // The count of a dying object is left alone: Destroy goes on to Bury whatever a destructor
    // does, so a reference taken now would soon name a freed object.
    if (o->dying) {
        NoteViolation(
            ViolationKind::LockOfDying,
            std::string("lock of a dying ") + ObjectKindName(o->kind) + " from " + o->origin);
        return;
    }
    ++o->refs;
    o->MirrorRefs();
}

// Drops one reference; service just names the releaser in violation texts. A count of 1 falls to 0
// and Destroy runs before this returns, plug-in code included. Afterwards the object may be a
// tombstone, or its record may be gone if many others were buried meanwhile, so callers do not
// touch it again.
void Host::Unlock(ObjectInfo* o, const char* service) {
    if (o->borrowed) {
        NoteViolation(
            ViolationKind::BorrowedRelease,
            std::string(service) + " released a string the host lent (" + o->origin + ")");
        return;
    }
    if (o->refs <= 0) {
        NoteViolation(ViolationKind::UnlockBelowZero,
                      std::string(service) + " on a " + ObjectKindName(o->kind) +
                          " with no reference left, from " + o->origin);
        return;
    }
    --o->refs;
    o->MirrorRefs();
    if (o->refs == 0 && !o->dying) Destroy(o);
}

void Host::Destroy(ObjectInfo* o) {
    o->dying = true;
    switch (o->kind) {
        case ObjectKind::Instance: {
            // Destructors run from the most derived class to the root, the reverse of the
            // constructors, so a subclass can still use what its ancestors set up.
            for (const ClassInfo* c = o->cls; c; c = c->super) {
                if (c->record->destructor)
                    c->record->destructor(reinterpret_cast<HostObject>(o->raw));
            }
            // Checked after the destructors, so an overrun made by one of them is caught as well.
            // With 12 data bytes, bytes 12 to 23 of the block are compared; the first changed byte
            // ends the search, giving at most one violation per class.
            for (const ClassInfo* c = o->cls; c; c = c->super) {
                const unsigned char* b = o->raw + c->dataOffset;
                for (size_t i = c->dataSize; i < c->blockSize; ++i) {
                    if (b[i] != kCanaryByte) {
                        NoteViolation(ViolationKind::CanaryOverwritten,
                                      "instance data of " + c->name + " overrun in an object of " +
                                          o->cls->name + " (" + o->origin + ")");
                        break;
                    }
                }
            }
            break;
        }
        case ObjectKind::String:
            std::free(o->storage);
            o->storage = nullptr;
            break;
        case ObjectKind::FolderItem:
            if (o->pathString) {
                // The path string goes with its item whatever its count says, so it is buried
                // directly instead of being unlocked. Its storage is released here because Bury
                // handles just the raw block.
                o->pathString->borrowed = false;
                std::free(o->pathString->storage);
                o->pathString->storage = nullptr;
                Bury(o->pathString);
            }
            break;
        case ObjectKind::StringArray:
            for (void* e : o->elements) {
                if (!e) continue;
                ObjectInfo* s = Info(e);
                // Gives back the array's one reference per element. A string the plug-in read and
                // still holds survives on its remaining count; one that is freed already is passed
                // over.
                if (s && !s->freed) Unlock(s, "array release");
            }
            break;
        case ObjectKind::MemoryBlock:
            std::free(o->block);
            o->block = nullptr;
            break;
        case ObjectKind::Picture:
            if (o->pictureLocks != 0) {
                NoteViolation(ViolationKind::BadArgument,
                              "picture freed with " + std::to_string(o->pictureLocks) +
                                  " description lock(s) open (" + o->origin + ")");
            }
            HostGlobalFree(o->dib);
            o->dib = nullptr;
            break;
        case ObjectKind::DbCursor:
            if (!o->closed) {
                // Marking comes first so that a view asked for a row from inside the callback
                // throws instead of reaching a half-closed state.
                o->closed = true;
                o->def->close(o->state);
            }
            break;
    }
    // Comes last because services refuse a freed object: the destructors and the close callback
    // above can still pass this one to them.
    Bury(o);
}

void Host::Bury(ObjectInfo* o) {
    o->freed = true;
    // The tag has to be written before the next line poisons the block; under ASan a later write
    // would be reported as an error.
    o->Head()->hostWord1 = kTagFreed;
    STANDIN_POISON(o->raw, o->rawSize);
    buried_.push_back(o->raw);
    // Forget the oldest tombstones: their addresses may then be handed out again.
    // A record a DbCursorView still points at stays until the Host dies.
    while (buried_.size() > kMaxTombstones) {
        // The queue holds addresses, so the record is looked up again. One that still has views
        // leaves the queue but keeps its table entry. For the others the poison is lifted before
        // free, and the entry is erased last because it holds the pointer being freed.
        auto it = objects_.find(buried_.front());
        buried_.pop_front();
        if (it == objects_.end() || !it->second->freed || it->second->views > 0) continue;
        STANDIN_UNPOISON(it->second->raw, it->second->rawSize);
        std::free(it->second->raw);
        objects_.erase(it);
    }
}

std::string Host::StringBytes(ObjectInfo* s) {
    // The plug-in can write the length word, so it counts only within 0 to capacity. With 5 bytes
    // of storage a length of 9 is noted and read as 5, and one of -3 is noted and read as 0.
    intptr_t len = s->Head()->length;
    if (len < 0 || static_cast<size_t>(len) > s->capacity) {
        NoteViolation(ViolationKind::LengthAboveCapacity,
                      "string length word " + std::to_string(len) + " outside its storage of " +
                          std::to_string(s->capacity) + " bytes (" + s->origin + ")");
        len = len < 0 ? 0 : static_cast<intptr_t>(s->capacity);
    }
    size_t n = static_cast<size_t>(len);
    // A plug-in may lower the length word: terminate the text where it now ends.
    s->storage[0] = static_cast<unsigned char>(std::min(n, kMaxPrefixLength));
    // n is at most capacity and the storage has capacity + 2 bytes, so the terminator fits.
    // Lowering the length from 5 to 3 overwrites the fourth character with 0, and raising it again
    // does not bring that character back.
    s->storage[1 + n] = 0;
    return std::string(reinterpret_cast<const char*>(s->storage + 1), n);
}

// ---- Services -----------------------------------------------------------------

HostObject Host::SvcNewInstance(const char* className) {
    const ClassInfo* c = className ? FindClass(className) : nullptr;
    if (!c) {
        // An unknown class is not held against the plug-in when the options withhold
        // PluginRegisterClass, as it then had no way to register one.
        if (!options_.missing.count(HOST_SERVICE_REGISTER_CLASS)) {
            NoteViolation(ViolationKind::BadArgument,
                          std::string("PluginNewInstance of unknown class ") +
                              (className ? className : "(null)"));
        }
        return nullptr;
    }
    ObjectInfo* o = NewObject(ObjectKind::Instance, c->instanceSize,
                              Origin("PluginNewInstance(" + c->name + ")"));
    o->cls = c;
    for (const ClassInfo* k = c; k; k = k->super) {
        // Guard bytes are laid for each class of the chain before a constructor runs, so overruns
        // by constructors show too. Destroy compares exactly these bytes.
        std::memset(o->raw + k->dataOffset + k->dataSize, kCanaryByte, k->blockSize - k->dataSize);
    }
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* k = c; k; k = k->super) chain.push_back(k);
    HostObject self = reinterpret_cast<HostObject>(o->raw);
    // The chain was gathered from derived to root, so walking it backwards constructs the root
    // first. The object is already in the table with one reference, so constructors can pass it to
    // services; that reference then goes to the caller.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->record->constructor) (*it)->record->constructor(self);
    }
    return self;
}

void Host::SvcLockObject(HostObject object) {
    // Nil is ignored quietly here, where CheckAnyObject would note it. Strings are refused below
    // because they have a release service of their own, REALUnlockString.
    if (!object) return;
    ObjectInfo* o = CheckAnyObject(object, "REALLockObject");
    if (!o) return;
    if (o->kind == ObjectKind::String) {
        NoteViolation(ViolationKind::WrongKind, "REALLockObject given a String");
        return;
    }
    Lock(o);
}

void Host::SvcUnlockObject(HostObject object) {
    if (!object) return;
    ObjectInfo* o = CheckAnyObject(object, "REALUnlockObject");
    if (!o) return;
    if (o->kind == ObjectKind::String) {
        NoteViolation(ViolationKind::WrongKind, "REALUnlockObject given a String");
        return;
    }
    Unlock(o, "REALUnlockObject");
}

HostString Host::SvcBuildString(const void* bytes, int32_t length) {
    if (length < 0) {
        NoteViolation(ViolationKind::BadArgument,
                      "REALBuildString given length " + std::to_string(length));
        return nullptr;
    }
    ObjectInfo* o = NewObject(ObjectKind::String, kHeadSize, Origin("REALBuildString"));
    size_t n = static_cast<size_t>(length);
    o->capacity = n;
    // The layout is one prefix byte, n bytes and a zero. 300 bytes take 302, with the prefix held
    // at 255, the most one byte can carry; the length word gives the true size. A null source with
    // a positive length leaves that many zero bytes.
    o->storage = static_cast<unsigned char*>(std::calloc(1, n + 2));
    if (!o->storage) throw std::bad_alloc();
    if (bytes && n) std::memcpy(o->storage + 1, bytes, n);
    o->storage[0] = static_cast<unsigned char>(std::min(n, kMaxPrefixLength));
    // The data word points at the prefix byte, so the text itself begins one byte further on.
    o->Head()->data = o->storage;
    o->Head()->length = static_cast<intptr_t>(n);
    return reinterpret_cast<HostString>(o->raw);
}

const char* Host::SvcStringGetCString(HostString string) {
    ObjectInfo* o = Check(string, ObjectKind::String, "StringGetCString");
    if (!o) return nullptr;
    // Called for its effect on the storage: it puts the terminator where the length word now ends
    // the text, and the returned copy is dropped. The pointer given out leads straight into the
    // storage and lasts as long as the string does.
    StringBytes(o);
    return reinterpret_cast<const char*>(o->storage + 1);
}

void Host::SvcUnlockString(HostString string) {
    if (!string) return;
    ObjectInfo* o = Check(string, ObjectKind::String, "REALUnlockString");
    if (o) Unlock(o, "REALUnlockString");
}

HostString Host::SvcPathFromFolderItem(HostObject item) {
    if (!item) return nullptr;
    ObjectInfo* o = Check(item, ObjectKind::FolderItem, "REALpathFromFolderItem");
    if (!o || !o->path) return nullptr;
    if (!o->pathString) {
        // Built on the first request and handed out again on later ones. The plug-in borrows it:
        // no reference is added, and a release is noted as a violation.
        HostString s = SvcBuildString(o->path->data(), static_cast<int32_t>(o->path->size()));
        o->pathString = Info(s);
        o->pathString->borrowed = true;
        o->pathString->origin = "path of FolderItem #" + std::to_string(o->serial);
    }
    return reinterpret_cast<HostString>(o->pathString->raw);
}

int32_t Host::SvcUBound(HostObject array) {
    ObjectInfo* o = Check(array, ObjectKind::StringArray, "RuntimeUBound");
    if (!o) return -1;
    // The highest index, not the count: three elements give 2, and an empty array gives -1, the
    // same answer as for a wrong object.
    return static_cast<int32_t>(o->elements.size()) - 1;
}

HostString Host::SvcReadStringArray(HostObject array, int32_t index) {
    ObjectInfo* o = Check(array, ObjectKind::StringArray, "RuntimeDirectReadStringArray");
    if (!o) return nullptr;
    if (index < 0 || static_cast<size_t>(index) >= o->elements.size()) {
        NoteViolation(ViolationKind::BadArgument, "RuntimeDirectReadStringArray index " +
                                                      std::to_string(index) + " outside 0.." +
                                                      std::to_string(o->elements.size()) + "-1");
        return nullptr;
    }
    void* e = o->elements[static_cast<size_t>(index)];
    if (!e) return nullptr;
    // The caller gets a reference of its own and has to release it with REALUnlockString. If it
    // keeps the element of an array argument, Invoke sees the count go from 1 to 2 and reports it.
    Lock(Info(e));
    return static_cast<HostString>(e);
}

HostObject Host::SvcNewMemoryBlock(int32_t size) {
    if (size < 0) {
        NoteViolation(ViolationKind::BadArgument, "newMemoryBlock given " + std::to_string(size));
        return nullptr;
    }
    ObjectInfo* o = NewObject(ObjectKind::MemoryBlock, kHeadSize, Origin("newMemoryBlock"));
    o->blockSize = static_cast<size_t>(size);
    // A size of 0 still allocates one byte, because calloc may return null for an empty request
    // and the next line would take that for lack of memory. blockSize keeps the real 0.
    o->block = static_cast<unsigned char*>(std::calloc(1, std::max<size_t>(o->blockSize, 1)));
    if (!o->block) throw std::bad_alloc();
    o->Head()->data = o->block;
    return reinterpret_cast<HostObject>(o->raw);
}

void* Host::SvcMemoryBlockPtr(HostObject block) {
    if (!block) return nullptr;
    ObjectInfo* o = Check(block, ObjectKind::MemoryBlock, "memoryBlockGetPtr");
    // Gives the block's own memory, not a copy, valid until the object is destroyed. Nil was
    // answered quietly above, while a wrong or freed object is noted and gives null.
    return o ? o->block : nullptr;
}

int32_t Host::SvcMemoryBlockSize(HostObject block) {
    if (!block) return 0;
    ObjectInfo* o = Check(block, ObjectKind::MemoryBlock, "memoryBlockGetSize");
    return o ? static_cast<int32_t>(o->blockSize) : 0;
}

int32_t Host::SvcLockPicture(HostObject picture, HostPictureDescription* description) {
    ObjectInfo* o = Check(picture, ObjectKind::Picture, "lockPictureDescription");
    if (!o) return 0;
    if (!description) {
        NoteViolation(ViolationKind::NilArgument, "lockPictureDescription given no record");
        return 0;
    }
    // The record receives the picture's own bitmap handle, which Destroy frees, and the lock count
    // does not keep the picture alive. The result is 1 on success and 0 after a violation.
    description->kind = HOST_PICTURE_KIND_DIB;
    description->dibHandle = o->dib;
    description->width = o->width;
    description->height = o->height;
    ++o->pictureLocks;
    return 1;
}

void Host::SvcUnlockPicture(HostObject picture) {
    ObjectInfo* o = Check(picture, ObjectKind::Picture, "unlockPictureDescription");
    if (!o) return;
    if (o->pictureLocks == 0) {
        NoteViolation(ViolationKind::BadArgument, "unlockPictureDescription without a lock");
        return;
    }
    --o->pictureLocks;
}

namespace {

bool ReadDibSize(const void* dib, int32_t* width, int32_t* height) {
    // The size is tested before anything is read, since width and height lie inside the 40-byte
    // header. The bitmap's bytes start right behind the HostGlobalBlock that the handle points at.
    // A stored height of -20 is reported as 20.
    if (HostGlobalSize(dib) < kDibHeaderSize) return false;
    const unsigned char* b = static_cast<const unsigned char*>(dib) + sizeof(HostGlobalBlock);
    *width = LoadI32LE(b + kDibWidthAt);
    int32_t h = LoadI32LE(b + kDibHeightAt);
    *height = h < 0 ? -h : h;  // negative: top-down rows
    return true;
}

}  // namespace

HostObject Host::SvcBuildPictureFromDIB(void* dib, int32_t takeOver) {
    if (!dib) {
        NoteViolation(ViolationKind::NilArgument, "REALBuildPictureFromDIB given no handle");
        return nullptr;
    }
    // Tested before ReadDibSize follows the handle. The refusals down to the flag test leave the
    // handle with the caller; after that, a caller that set the flag has given it up, even if the
    // bitmap turns out too short.
    if (!HostGlobalIsHandle(dib)) {
        NoteViolation(ViolationKind::BadArgument,
                      "REALBuildPictureFromDIB given no global memory handle");
        return nullptr;
    }
    if (takeOver != 0 && takeOver != HOST_PICTURE_TAKES_DIB) {
        NoteViolation(ViolationKind::BadArgument,
                      "REALBuildPictureFromDIB flag " + std::to_string(takeOver));
        return nullptr;
    }
    int32_t w = 0, h = 0;
    if (!ReadDibSize(dib, &w, &h)) {
        NoteViolation(ViolationKind::BadArgument, "REALBuildPictureFromDIB: bitmap too short");
        if (takeOver) HostGlobalFree(dib);  // the caller gave it up
        return nullptr;
    }
    void* handle = dib;
    // Without the flag the caller keeps its handle, so the picture gets a copy. Either way the
    // picture ends up with a handle of its own, which Destroy can free without taking memory from
    // the caller.
    if (!takeOver) {
        uint64_t n = HostGlobalSize(dib);
        handle = HostGlobalAlloc(n);
        if (!handle) throw std::bad_alloc();
        std::memcpy(HostGlobalLock(handle), HostGlobalLock(dib), static_cast<size_t>(n));
        HostGlobalUnlock(handle);
        HostGlobalUnlock(dib);
    }
    ObjectInfo* o = NewObject(ObjectKind::Picture, kHeadSize, Origin("REALBuildPictureFromDIB"));
    o->dib = handle;
    o->width = w;
    o->height = h;
    return reinterpret_cast<HostObject>(o->raw);
}

HostObject Host::SvcCursorFromDBCursor(void* state, const HostDBCursorDefinition* rec) {
    // Definitions are recognised by address, so a copy of a registered record is not accepted. On
    // refusal close is not called and state stays with the caller; on success Destroy calls close
    // when the last reference goes.
    bool known = std::any_of(cursorDefs_.begin(), cursorDefs_.end(),
                             [&](const CursorDefInfo& d) { return d.record == rec; });
    if (!known) {
        // A host without PluginRegisterDBCursor never saw the definition: legal.
        if (!options_.missing.count(HOST_SERVICE_REGISTER_DB_CURSOR)) {
            NoteViolation(ViolationKind::BadArgument,
                          "REALdbCursorFromDBCursor given a definition that was not registered");
        }
        return nullptr;
    }
    ObjectInfo* o = NewObject(ObjectKind::DbCursor, kHeadSize, Origin("REALdbCursorFromDBCursor"));
    o->state = state;
    o->def = rec;
    return reinterpret_cast<HostObject>(o->raw);
}

// ---- Objects made by the program ------------------------------------------------

ObjectInfo* Host::InfoOf(const Ref& ref, const char* what) const {
    // Mistakes of the program throw HostError, whereas those of a plug-in are noted as violations.
    // The Host test comes before the lookup, because an address from another Host means nothing in
    // this table.
    if (ref.IsNil()) throw HostError(std::string(what) + ": nil");
    if (ref.host_ != this || !ref.Valid()) {
        throw HostError(std::string(what) + ": reference of another host");
    }
    ObjectInfo* o = Info(ref.Address());
    if (!o || o->freed) throw HostError(std::string(what) + ": object was freed");
    return o;
}

Ref Host::NewInstance(std::string_view className) {
    // Throws before SvcNewInstance could note the unknown class as a violation. The name is then
    // copied because a string_view need not end in a zero.
    if (!FindClass(className)) throw HostError("no class " + std::string(className));
    std::string n(className);
    return Adopt(SvcNewInstance(n.c_str()));
}

Ref Host::Construct(std::string_view className, std::vector<Value> args) {
    const ClassInfo* c = FindClass(className);
    if (!c) throw HostError("no class " + std::string(className));
    Ref self = NewInstance(c->name);
    // Looks among the methods of the class itself, not of its ancestors, for one named like the
    // class. Without one the instance is returned as made, provided no arguments were given. If
    // the call throws, self drops its reference on the way out.
    bool hasCtor = std::any_of(c->methods.begin(), c->methods.end(), [&](const MethodInfo& m) {
        return EqualNoCase(m.declaration.name, c->name);
    });
    if (hasCtor) {
        Call(self, c->name, std::move(args));
    } else if (!args.empty()) {
        throw HostError("class " + c->name + " has no constructor method");
    }
    return self;
}

Ref Host::String(std::string_view bytes) {
    HostString s = SvcBuildString(bytes.data(), static_cast<int32_t>(bytes.size()));
    Info(s)->origin = "string made by the program";
    return Adopt(s);
}

std::optional<std::string> Host::Bytes(const Ref& string) {
    if (string.IsNil()) return std::nullopt;
    ObjectInfo* o = InfoOf(string, "Bytes");
    if (o->kind != ObjectKind::String) throw HostError("Bytes: not a String");
    return StringBytes(o);
}

std::string Host::Text(const Value& v) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    // Nil reads as empty text here, while Bytes keeps nil and empty apart. Since nil ends here,
    // the Bytes call below returns a value and can be dereferenced.
    if (IsNil(v)) return "";
    if (auto r = std::get_if<Ref>(&v)) return *Bytes(*r);
    throw HostError("Text: value is not a string");
}

Ref Host::FolderItem(std::string path) {
    ObjectInfo* o = NewObject(ObjectKind::FolderItem, kHeadSize, "FolderItem made by the program");
    o->path = std::move(path);
    return Adopt(o->raw);
}

Ref Host::FolderItemWithoutPath() {
    ObjectInfo* o =
        NewObject(ObjectKind::FolderItem, kHeadSize, "FolderItem (no path) made by the program");
    return Adopt(o->raw);
}

Ref Host::StringArray(const std::vector<std::optional<std::string>>& elements) {
    ObjectInfo* o = NewObject(ObjectKind::StringArray, kHeadSize, "array made by the program");
    for (const auto& e : elements) {
        if (!e) {
            o->elements.push_back(nullptr);
            continue;
        }
        HostString s = SvcBuildString(e->data(), static_cast<int32_t>(e->size()));
        Info(s)->origin = "array element made by the program";
        // The array takes over the reference the string was made with and drops it in Destroy. An
        // absent element is stored as null and reaches the plug-in as nil.
        o->elements.push_back(s);
    }
    return Adopt(o->raw);
}

Ref Host::MemoryBlock(std::string_view bytes) {
    HostObject b = SvcNewMemoryBlock(static_cast<int32_t>(bytes.size()));
    ObjectInfo* o = Info(b);
    o->origin = "MemoryBlock made by the program";
    if (!bytes.empty()) std::memcpy(o->block, bytes.data(), bytes.size());
    return Adopt(b);
}

std::string Host::MemoryBlockBytes(const Ref& block) {
    ObjectInfo* o = InfoOf(block, "MemoryBlockBytes");
    if (o->kind != ObjectKind::MemoryBlock) throw HostError("MemoryBlockBytes: not a MemoryBlock");
    return std::string(reinterpret_cast<const char*>(o->block), o->blockSize);
}

Ref Host::Picture(std::string_view dib) {
    void* h = HostGlobalAlloc(dib.size());
    if (!h) throw std::bad_alloc();
    if (!dib.empty()) std::memcpy(HostGlobalLock(h), dib.data(), dib.size());
    HostGlobalUnlock(h);
    int32_t w = 0, ht = 0;
    // The bitmap is checked before an object is made, so freeing the handle is all the cleanup a
    // short one needs.
    if (!ReadDibSize(h, &w, &ht)) {
        HostGlobalFree(h);
        throw HostError("Picture: a bitmap needs its 40-byte header");
    }
    ObjectInfo* o = NewObject(ObjectKind::Picture, kHeadSize, "Picture made by the program");
    o->dib = h;
    o->width = w;
    o->height = ht;
    return Adopt(o->raw);
}

std::string Host::PictureDIB(const Ref& picture) {
    ObjectInfo* o = InfoOf(picture, "PictureDIB");
    if (o->kind != ObjectKind::Picture) throw HostError("PictureDIB: not a Picture");
    const unsigned char* b = static_cast<const unsigned char*>(o->dib) + sizeof(HostGlobalBlock);
    return std::string(reinterpret_cast<const char*>(b), HostGlobalSize(o->dib));
}

int32_t Host::PictureLockCount(const Ref& picture) {
    ObjectInfo* o = InfoOf(picture, "PictureLockCount");
    if (o->kind != ObjectKind::Picture) throw HostError("PictureLockCount: not a Picture");
    return o->pictureLocks;
}

DbCursorView Host::Cursor(const Ref& cursor) {
    ObjectInfo* o = InfoOf(cursor, "Cursor");
    if (o->kind != ObjectKind::DbCursor) throw HostError("Cursor: not a DatabaseCursor");
    return DbCursorView(cursor, o);
}

// ---- Cursor walking ------------------------------------------------------------

DbCursorView::DbCursorView(Ref cursor, ObjectInfo* info)
    : cursor_(std::move(cursor)),
      info_(info),
      closed_(&info->closed),
      def_(info->def),
      state_(info->state) {
    // The pin keeps the record in the table after the cursor itself is freed: closed_ points into
    // that record, and Bury would otherwise drop it once enough tombstones follow.
    Pin();
}

DbCursorView::DbCursorView(const DbCursorView& other)
    : cursor_(other.cursor_),
      info_(other.info_),
      closed_(other.closed_),
      def_(other.def_),
      state_(other.state_) {
    Pin();
}

DbCursorView::DbCursorView(DbCursorView&& other) noexcept
    : cursor_(std::move(other.cursor_)),
      info_(other.info_),
      closed_(other.closed_),
      def_(other.def_),
      state_(other.state_) {
    // The pin moves along with info_, so views stays the same and the source must forget it, or
    // its destructor would unpin a second time. closed_ goes to kNoCursor and not to null because
    // ColumnRaw reads through it untested.
    other.info_ = nullptr;
    other.closed_ = &kNoCursor;
    other.def_ = nullptr;
    other.state_ = nullptr;
}

DbCursorView& DbCursorView::operator=(const DbCursorView& other) {
    if (this != &other) {
        DbCursorView copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DbCursorView& DbCursorView::operator=(DbCursorView&& other) noexcept {
    if (this != &other) {
        // Gives up the old pin and reference before the members are overwritten. If that reference
        // was the last, the old cursor's close callback runs here.
        Clear();
        cursor_ = std::move(other.cursor_);
        info_ = other.info_;
        closed_ = other.closed_;
        def_ = other.def_;
        state_ = other.state_;
        other.info_ = nullptr;
        other.closed_ = &kNoCursor;
        other.def_ = nullptr;
        other.state_ = nullptr;
    }
    return *this;
}

DbCursorView::~DbCursorView() {
    Clear();
}

void DbCursorView::Pin() {
    if (info_ && cursor_.Valid()) ++info_->views;
}

void DbCursorView::Unpin() {
    // Once the Host is gone its records are too.
    if (info_ && cursor_.Valid()) --info_->views;
}

void DbCursorView::Clear() {
    // Unpin has to come first: it asks cursor_ whether the Host still exists, and cursor_ is
    // emptied on the next line.
    Unpin();
    cursor_ = nil;  // may free the cursor: its record stays until unpinned
    info_ = nullptr;
    closed_ = &kNoCursor;
    def_ = nullptr;
    state_ = nullptr;
}

void DbCursorView::ThrowClosed() {
    throw HostError("cursor is closed");
}

bool DbCursorView::Next() {
    // closed_ points into a record owned by the Host, so it is read after Valid has shown that
    // Host to exist. A closed, emptied or orphaned view throws.
    if (!info_ || !cursor_.Valid() || *closed_) ThrowClosed();
    return def_->nextRow(state_) != 0;
}

CursorValue DbCursorView::ColumnRaw(int32_t index, unsigned outMask) {
    if (*closed_) ThrowClosed();
    // Starting values that show what the callback left unwritten: type stays 0xFF, length stays
    // INT32_MIN, and a value still at kUnsetValue counts as no value, the same as null.
    const void* value = &kUnsetValue;
    uint8_t type = 0xFF;
    int32_t length = INT32_MIN;
    // Mask bit 1 asks for the value, 2 for the type and 4 for the length; an output not asked for
    // is passed as null. A mask of 5 thus fetches value and length, and Column asks for all three
    // with 7.
    def_->columnValue(state_, index, (outMask & 1) ? &value : nullptr,
                      (outMask & 2) ? &type : nullptr, (outMask & 4) ? &length : nullptr);
    CursorValue v;
    v.hasValue = value != nullptr && value != &kUnsetValue;
    v.type = type;
    v.length = length;
    // Bytes are copied only if the length was asked for and is positive, since nothing else tells
    // how far the value reaches. A value of length 0 has hasValue set and no bytes.
    if (v.hasValue && (outMask & 4) && length > 0) {
        v.bytes.assign(static_cast<const char*>(value), static_cast<size_t>(length));
    }
    return v;
}

CursorValue DbCursorView::Column(int32_t index) {
    return ColumnRaw(index, 7);
}

// Reads on from the cursor's present place to its end, so rows already passed with Next are not in
// the result. types grows by one entry per cell, row after row: two rows of three columns append
// six.
std::vector<std::vector<std::string>> DbCursorView::Rows(std::vector<uint8_t>* types) {
    std::vector<std::vector<std::string>> rows;
    while (Next()) {
        std::vector<std::string> row;
        int32_t n = ColumnCount();
        for (int32_t i = 0; i < n; ++i) {
            CursorValue v = Column(i);
            if (types) types->push_back(v.type);
            row.push_back(std::move(v.bytes));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- Calls --------------------------------------------------------------------

bool Host::IsA(const ClassInfo* cls, std::string_view className) const {
    for (const ClassInfo* c = cls; c; c = c->super) {
        if (EqualNoCase(c->name, className)) return true;
    }
    return false;
}

bool Host::Accepts(const TypeRef& type, const Value& v) const {
    // Nil is settled first: it fits strings and object types but not numbers or Booleans. Past
    // this point a Ref has an address, and one whose object is freed or unknown fits no type.
    if (IsNil(v)) {
        return type.kind != TypeKind::Integer && type.kind != TypeKind::Boolean &&
               type.kind != TypeKind::Single && type.kind != TypeKind::Double;
    }
    const Ref* r = std::get_if<Ref>(&v);
    ObjectInfo* o = r ? Info(r->Address()) : nullptr;
    if (r && (!o || o->freed)) return false;
    switch (type.kind) {
        case TypeKind::Integer:
            return std::holds_alternative<int32_t>(v);
        case TypeKind::Boolean:
            // A Boolean parameter also takes an int32_t, while an Integer one does not take a
            // bool. An int32_t therefore fits both f(a as integer) and f(a as boolean), which
            // ResolveMethod reports as ambiguous.
            return std::holds_alternative<bool>(v) || std::holds_alternative<int32_t>(v);
        case TypeKind::Single:
        case TypeKind::Double:
            return std::holds_alternative<float>(v) || std::holds_alternative<double>(v);
        case TypeKind::String:
            return std::holds_alternative<std::string>(v) || (o && o->kind == ObjectKind::String);
        case TypeKind::FolderItem:
            return o && o->kind == ObjectKind::FolderItem;
        case TypeKind::MemoryBlock:
            return o && o->kind == ObjectKind::MemoryBlock;
        case TypeKind::Picture:
            return o && o->kind == ObjectKind::Picture;
        case TypeKind::DatabaseCursor:
            return o && o->kind == ObjectKind::DbCursor;
        case TypeKind::StringArray:
            return o && o->kind == ObjectKind::StringArray;
        case TypeKind::Class:
            return o && o->kind == ObjectKind::Instance && IsA(o->cls, type.className);
    }
    return false;
}

ObjectInfo* Host::InstanceOf(const Ref& self, const char* what) const {
    ObjectInfo* o = InfoOf(self, what);
    if (o->kind != ObjectKind::Instance) throw HostError(std::string(what) + ": not an instance");
    return o;
}

const MethodInfo& Host::ResolveMethod(const ClassInfo* cls, std::string_view name,
                                      const std::vector<Value>& args, bool module) {
    // Gathers the methods whose name, argument count and types fit, with depth 0 for the object's
    // own class and one more per ancestor. Hidden ones are then removed and exactly one must
    // remain; there is no ranking of closer and looser fits.
    std::vector<Candidate> found;
    auto consider = [&](const std::vector<MethodInfo>& methods, int depth) {
        for (const auto& m : methods) {
            if (!EqualNoCase(m.declaration.name, name)) continue;
            if (m.declaration.parameters.size() != args.size()) continue;
            bool ok = true;
            for (size_t i = 0; i < args.size() && ok; ++i) {
                ok = Accepts(m.declaration.parameters[i].type, args[i]);
            }
            if (ok) found.push_back({&m, depth});
        }
    };
    if (module) {
        consider(moduleMethods_, 0);
    } else {
        int depth = 0;
        for (const ClassInfo* c = cls; c; c = c->super) consider(c->methods, depth++);
    }
    // A derived member hides an ancestor's member of the same signature.
    std::vector<Candidate> visible;
    for (const auto& c : found) {
        // Signatures include the result type, so a derived method that differs from its ancestor's
        // just in the result does not hide it, and the call comes out ambiguous.
        bool hidden = std::any_of(found.begin(), found.end(), [&](const Candidate& d) {
            return d.depth < c.depth && d.method->declaration.SameSignature(c.method->declaration);
        });
        if (!hidden) visible.push_back(c);
    }
    std::string where = module ? "module" : cls->name;
    if (visible.empty()) {
        throw HostError("no method " + std::string(name) + " of " + where + " takes these " +
                        std::to_string(args.size()) + " argument(s)");
    }
    // For instance, nil fits both a String and a MemoryBlock overload. The declarations listed in
    // the message are in the form CallAs takes to pick one.
    if (visible.size() > 1) {
        std::string list;
        for (const auto& c : visible) list += " \"" + c.method->declaration.text + "\"";
        throw HostError("ambiguous call of " + std::string(name) + " on " + where + ":" + list);
    }
    return *visible.front().method;
}

Value Host::Call(const Ref& self, std::string_view method, std::vector<Value> args) {
    ObjectInfo* o = InstanceOf(self, "Call");
    const MethodInfo& m = ResolveMethod(o->cls, method, args, false);
    return Invoke(m, o, args);
}

Value Host::CallAs(const Ref& self, std::string_view className, std::string_view declaration,
                   std::vector<Value> args) {
    ObjectInfo* o = InstanceOf(self, "CallAs");
    const ClassInfo* c = FindClass(className);
    if (!c) throw HostError("no class " + std::string(className));
    auto d = ParseDeclaration(declaration);
    if (!d) throw HostError("CallAs: cannot read \"" + std::string(declaration) + "\"");
    // Climbs from className comparing whole signatures, so an ancestor's method can be called
    // although the object's own class overrides it.
    for (const ClassInfo* k = c; k; k = k->super) {
        for (const auto& m : k->methods) {
            if (m.declaration.SameSignature(*d)) {
                // An ancestor's method of the same signature takes the same number of arguments,
                // so leaving this class ends in the throw at the bottom.
                if (m.declaration.parameters.size() != args.size()) break;
                for (size_t i = 0; i < args.size(); ++i) {
                    if (!Accepts(m.declaration.parameters[i].type, args[i])) {
                        throw HostError("CallAs: argument " + std::to_string(i + 1) +
                                        " does not fit \"" + m.declaration.text + "\"");
                    }
                }
                return Invoke(m, o, args);
            }
        }
    }
    throw HostError("CallAs: " + c->name + " has no \"" + std::string(declaration) + "\"");
}

Value Host::CallModuleMethod(std::string_view method, std::vector<Value> args) {
    const MethodInfo& m = ResolveMethod(nullptr, method, args, true);
    return Invoke(m, nullptr, args);
}

namespace {

// Keeps what a call lends the plug-in and checks, after it, that the plug-in
// left each borrowed string and array element as it got it.
struct Lent {
    void* address;
    int64_t refs;
    std::string bytes;
    std::string what;
};

}  // namespace

Value Host::Invoke(const MethodInfo& m, ObjectInfo* self, std::vector<Value>& args) {
    const Declaration& d = m.declaration;
    // Registration notes such methods but may still keep them, so the test is made again before
    // slots are filled. The object, when there is one, takes up a slot too.
    if (d.parameters.size() + (self ? 1 : 0) > detail::kMaxMethodSlots ||
        std::any_of(d.parameters.begin(), d.parameters.end(),
                    [](const Parameter& p) { return !MethodSlotType(p.type); }) ||
        (d.result && !MethodSlotType(*d.result))) {
        throw HostError("cannot call \"" + d.text + "\"");
    }
    std::string label = (m.ownerClass.empty() ? std::string() : m.ownerClass + ".") + d.name;
    std::vector<detail::Slot> slots;
    // Holds the strings built from std::string arguments until the checks after the call are done;
    // dropping one earlier would free it while the plug-in uses it. When the vector grows the Refs
    // are moved, which leaves counts and addresses alone.
    std::vector<Ref> holders;  // strings made for this call
    std::vector<Lent> lent;
    auto lend = [&](void* a, std::string what) {
        ObjectInfo* s = Info(a);
        lent.push_back({a, s->refs, StringBytes(s), std::move(what)});
    };
    if (self) slots.push_back(detail::Slot::OfPtr(self->raw));
    for (size_t i = 0; i < args.size(); ++i) {
        const TypeRef& t = d.parameters[i].type;
        const Value& v = args[i];
        std::string what = "argument " + std::to_string(i + 1) + " of " + label;
        if (t.kind == TypeKind::Integer) {
            slots.push_back(detail::Slot::OfInt(std::get<int32_t>(v)));
        } else if (t.kind == TypeKind::Boolean) {
            int32_t b = std::holds_alternative<bool>(v) ? (std::get<bool>(v) ? 1 : 0)
                                                        : std::get<int32_t>(v);
            slots.push_back(detail::Slot::OfInt(b));
        } else if (IsNil(v)) {
            slots.push_back(detail::Slot::OfPtr(nullptr));
        } else if (auto s = std::get_if<std::string>(&v)) {
            holders.push_back(String(*s));
            Info(holders.back().Address())->origin = what;
            lend(holders.back().Address(), what);
            slots.push_back(detail::Slot::OfPtr(holders.back().Address()));
        } else {
            const Ref& r = std::get<Ref>(v);
            ObjectInfo* o = Info(r.Address());
            // Strings, and the strings inside an array, are recorded for the comparison after the
            // call. Other objects are passed without one, so a plug-in may keep a reference to
            // them with no violation.
            if (o->kind == ObjectKind::String) lend(r.Address(), what);
            if (o->kind == ObjectKind::StringArray) {
                for (size_t k = 0; k < o->elements.size(); ++k) {
                    if (o->elements[k])
                        lend(o->elements[k], "element " + std::to_string(k) + " of " + what);
                }
            }
            slots.push_back(detail::Slot::OfPtr(r.Address()));
        }
    }

    ++callCount_;
    callStack_.push_back(label);
    // Pops the label even if the call throws, so that a later Origin does not name a call that is
    // over.
    struct Pop {
        std::vector<std::string>& s;
        ~Pop() { s.pop_back(); }
    } pop{callStack_};

    Value result = nil;
    if (!d.result) {
        detail::CallWithSlots<void>(m.function, slots.data(), slots.size());
    } else if (d.result->kind == TypeKind::Integer) {
        result = detail::CallWithSlots<int32_t>(m.function, slots.data(), slots.size());
    } else if (d.result->kind == TypeKind::Boolean) {
        result = detail::CallWithSlots<int32_t>(m.function, slots.data(), slots.size()) != 0;
    } else {
        void* p = detail::CallWithSlots<void*>(m.function, slots.data(), slots.size());
        if (p) result = Adopt(p);
    }

    for (const auto& l : lent) {
        ObjectInfo* s = Info(l.address);
        // The strings are looked up afresh: a call that buried many objects may have pushed out
        // the tombstone itself, and then Info gives null. Counts are compared before and after, so
        // a string locked and unlocked equally often passes.
        if (!s || s->freed) {
            NoteViolation(ViolationKind::ArgumentRefCount, l.what + " was freed by the call");
            continue;
        }
        if (s->refs != l.refs) {
            NoteViolation(ViolationKind::ArgumentRefCount, l.what + " count went from " +
                                                               std::to_string(l.refs) + " to " +
                                                               std::to_string(s->refs));
        }
        // Reading through StringBytes again notes a length word pushed out of range, and a text
        // the plug-in shortened shows up here as changed.
        if (StringBytes(s) != l.bytes) {
            NoteViolation(ViolationKind::ArgumentModified, l.what + " was changed by the call");
        }
    }
    return result;
}

const PropertyInfo& Host::FindProperty(const ClassInfo* cls, std::string_view name) const {
    // The nearest class wins, so a subclass's property hides an ancestor's of the same name. cls
    // must not be null, as the error text names it.
    for (const ClassInfo* c = cls; c; c = c->super) {
        for (const auto& p : c->properties) {
            if (EqualNoCase(p.name, name)) return p;
        }
    }
    throw HostError("no property " + std::string(name) + " in " + cls->name);
}

Value Host::GetWith(ObjectInfo* self, const PropertyInfo& p, const std::string& label) {
    HostObject s = reinterpret_cast<HostObject>(self->raw);
    ++callCount_;
    callStack_.push_back(label);
    struct Pop {
        std::vector<std::string>& s;
        ~Pop() { s.pop_back(); }
    } pop{callStack_};
    // Single and Double are allowed here, unlike in methods, because a getter is called with its
    // exact result type and not through slots. For the object types a null result becomes nil.
    switch (p.type.kind) {
        case TypeKind::Integer:
            return detail::CallGetter<int32_t>(p.getter, s, p.param);
        case TypeKind::Boolean:
            return detail::CallGetter<int32_t>(p.getter, s, p.param) != 0;
        case TypeKind::Single:
            return detail::CallGetter<float>(p.getter, s, p.param);
        case TypeKind::Double:
            return detail::CallGetter<double>(p.getter, s, p.param);
        default: {
            void* r = detail::CallGetter<void*>(p.getter, s, p.param);
            return r ? Value(Adopt(r)) : Value(nil);
        }
    }
}

void Host::SetWith(ObjectInfo* self, const PropertyInfo& p, Value& value,
                   const std::string& label) {
    if (!p.setter) throw HostError("property " + p.name + " is read-only");
    // Both refusals come before callCount_ and callStack_ change, so a refused value leaves no
    // trace there. The std::get calls in the switch rely on this test having passed.
    if (!Accepts(p.type, value)) throw HostError("value does not fit property " + p.name);
    HostObject s = reinterpret_cast<HostObject>(self->raw);
    Ref holder;
    ++callCount_;
    callStack_.push_back(label);
    struct Pop {
        std::vector<std::string>& s;
        ~Pop() { s.pop_back(); }
    } pop{callStack_};
    switch (p.type.kind) {
        case TypeKind::Integer:
            detail::CallSetter<int32_t>(p.setter, s, p.param, std::get<int32_t>(value));
            return;
        case TypeKind::Boolean: {
            int32_t b = std::holds_alternative<bool>(value) ? (std::get<bool>(value) ? 1 : 0)
                                                            : std::get<int32_t>(value);
            detail::CallSetter<HostBoolean>(p.setter, s, p.param, b);
            return;
        }
        case TypeKind::Single:
            // Accepts lets float and double through for both types, so a double such as 0.1 is
            // narrowed to the nearest float at this point.
            detail::CallSetter<float>(p.setter, s, p.param, static_cast<float>(AsDouble(value)));
            return;
        case TypeKind::Double:
            detail::CallSetter<double>(p.setter, s, p.param, AsDouble(value));
            return;
        default: {
            void* a = nullptr;
            if (auto str = std::get_if<std::string>(&value)) {
                // holder is declared outside the switch, so the string keeps its reference until
                // the setter has returned; the program's reference is dropped after that.
                holder = String(*str);
                Info(holder.Address())->origin = "value of " + label;
                a = holder.Address();
            } else if (auto r = std::get_if<Ref>(&value)) {
                a = r->Address();
            }
            detail::CallSetter<void*>(p.setter, s, p.param, a);
            return;
        }
    }
}

Value Host::Get(const Ref& self, std::string_view property) {
    ObjectInfo* o = InstanceOf(self, "Get");
    const PropertyInfo& p = FindProperty(o->cls, property);
    return GetWith(o, p, o->cls->name + "." + p.name + " (get)");
}

void Host::Set(const Ref& self, std::string_view property, Value value) {
    ObjectInfo* o = InstanceOf(self, "Set");
    const PropertyInfo& p = FindProperty(o->cls, property);
    SetWith(o, p, value, o->cls->name + "." + p.name + " (set)");
}

Value Host::GetAs(const Ref& self, std::string_view className, std::string_view property) {
    ObjectInfo* o = InstanceOf(self, "GetAs");
    const ClassInfo* c = FindClass(className);
    if (!c) throw HostError("no class " + std::string(className));
    // The search starts at the named class, so an ancestor's property can be read even if the
    // object's own class has one of the same name.
    const PropertyInfo& p = FindProperty(c, property);
    return GetWith(o, p, c->name + "." + p.name + " (get)");
}

void Host::SetAs(const Ref& self, std::string_view className, std::string_view property,
                 Value value) {
    ObjectInfo* o = InstanceOf(self, "SetAs");
    const ClassInfo* c = FindClass(className);
    if (!c) throw HostError("no class " + std::string(className));
    const PropertyInfo& p = FindProperty(c, property);
    SetWith(o, p, value, c->name + "." + p.name + " (set)");
}

// ---- Accounting --------------------------------------------------------------------

int64_t Host::RefCount(const Ref& object) const {
    return InfoOf(object, "RefCount")->refs;
}

bool Host::IsFreed(const void* address) const {
    // Also false for an address whose tombstone has been dropped, so a true answer lasts just as
    // long as the record is kept.
    ObjectInfo* o = Info(address);
    return o && o->freed;
}

void* Host::DataWord(const Ref& instance, std::string_view className) const {
    ObjectInfo* o = InstanceOf(instance, "DataWord");
    const ClassInfo* c = FindClass(className);
    if (!c || !IsA(o->cls, c->name))
        throw HostError("DataWord: not of class " + std::string(className));
    void* word;
    // Copies one pointer-sized word from the start of the class's data. A block has at least 8
    // bytes with its canaries, so the copy stays inside the object; if the class declares less
    // data than a word, canary bytes are part of the result.
    std::memcpy(&word, o->raw + c->dataOffset, sizeof word);
    return word;
}

std::vector<LiveObject> Host::Live() const {
    std::vector<std::pair<uint64_t, LiveObject>> live;
    for (const auto& [address, o] : objects_) {
        (void)address;
        // A lent path string is left out because it goes with its FolderItem, which is listed
        // itself while it lives.
        if (o->freed || o->borrowed) continue;
        live.push_back({o->serial, {o->kind, o->cls ? o->cls->name : "", o->refs, o->origin}});
    }
    // The table is keyed by address, which says nothing about age; sorting by serial lists the
    // objects in the order they were made.
    std::sort(live.begin(), live.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LiveObject> out;
    for (auto& l : live) out.push_back(std::move(l.second));
    return out;
}

std::vector<std::string> Host::CleanReport() const {
    // An empty result means no violation noted, no object alive and no picture lock open. A live
    // picture that is still locked appears twice, once as live and once for its lock.
    std::vector<std::string> r;
    for (const auto& v : violations_) r.push_back(v.Text());
    for (const auto& l : Live()) r.push_back("live: " + l.Text());
    for (const auto& [address, o] : objects_) {
        (void)address;
        if (!o->freed && o->kind == ObjectKind::Picture && o->pictureLocks != 0) {
            r.push_back("picture still locked: " + o->origin);
        }
    }
    return r;
}

}  // namespace standin
