// Tests of the stand-in host through the probe plug-in: registration, value
// round trips through exact function types, instance data, constructor and
// destructor order, reference counts, every service, and each kind of
// violation a plug-in can commit.
#include "host/Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "plugin/HostGlobalMemory.h"

namespace standin {
namespace {

// Loads a probe plug-in into a Host and plays the program's part: it makes objects, reads
// properties, calls methods and compares the results with the reference counts, the probe's event
// log and the host's violation list. ProbeTest gives each test its own Host, and Start replaces it
// where other options are needed. Ref variables own references, so tests set them to nil before
// they expect an empty CleanReport, which lists live objects as well as violations. The later
// tests need no fixture: they load plug-ins into a local Host or call services directly through
// Host::Resolver.
bool HasViolation(const Host& host, ViolationKind kind) {
    return host.ViolationCount(kind) > 0;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// SetUp has already started a host with default options when a test body begins; a test that wants
// other options calls Start again and discards that first host.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(HostOptions options) {
        // The old host must be gone before the next is built. Without this reset, make_unique
        // would construct the second Host while the first still lives, and that throws HostError.
        host.reset();
        host = std::make_unique<Host>(std::move(options));
        // A repeated load in one process gets a fresh copy of the plug-in with new statics, so
        // tests can count on numbering that starts over, such as Base#1.
        host->Load(PROBE_PLUGIN_PATH);
    }
    std::string Text(const Value& v) { return host->Text(v); }
    // Reading the log also empties it. Tests use this to throw away earlier events and then see
    // just what the next step caused.
    std::string Events() { return Text(host->CallModuleMethod("ProbeLog")); }
    std::unique_ptr<Host> host;
};

TEST_F(ProbeTest, RegistersClassesMethodsAndCursorInOrder) {
    const auto& log = host->RegistrationLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "RegisterPluginVersion(5)");
    EXPECT_EQ(log[1], "PluginRegisterClass(ProbeBase)");
    EXPECT_EQ(log[2], "PluginRegisterClass(ProbeChild)");
    EXPECT_EQ(log[3], "PluginRegisterDBCursor");
    EXPECT_EQ(host->ResolverLog().front().name, "RegisterPluginVersion");

    ASSERT_EQ(host->Classes().size(), 2u);
    // The lower-case spelling is deliberate: class lookup ignores case.
    const ClassInfo* base = host->FindClass("probebase");
    const ClassInfo* child = host->FindClass("ProbeChild");
    ASSERT_TRUE(base && child);
    EXPECT_EQ(child->super, base);
    EXPECT_EQ(base->properties.size(), 8u);
    EXPECT_EQ(base->methods.size(), 15u);
    EXPECT_EQ(host->ModuleMethods().size(), 4u);
    EXPECT_EQ(host->CursorDefinitions().size(), 1u);
    EXPECT_EQ(base->properties[6].setter, nullptr);  // Serial is read-only

    // The host writes the offsets into the plug-in's records: the base's data
    // follows the object's head, the child's follows the base's guarded block.
    EXPECT_EQ(base->record->dataOffset, static_cast<intptr_t>(sizeof(HostStringRecord)));
    // This is a lower bound, not an exact offset: beyond the 8 bytes kept after the base's data,
    // rounding up to the multiple of 8 checked next may add padding.
    EXPECT_GE(child->record->dataOffset, base->record->dataOffset + base->record->dataSize + 8);
    EXPECT_EQ(child->record->dataOffset % 8, 0);
    EXPECT_TRUE(host->Violations().empty()) << Joined(host->CleanReport());
}

// One method is registered from some version above 3.5 and up to 4.0, hence 15 methods or 14.
// Without the version service the plug-in reads 0.0, which fails the gate just as 3.5 does.
TEST_F(ProbeTest, VersionGateFollowsTheHostVersion) {
    struct Case {
        double version;
        bool missing;
        size_t methods;
    } cases[] = {{5.0, false, 15}, {4.0, false, 15}, {3.5, false, 14}, {5.0, true, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.missing ? " missing" : ""));
        HostOptions o;
        o.version = c.version;
        if (c.missing) o.missing.insert("REALGetRBVersion");
        Start(o);
        EXPECT_EQ(host->FindClass("ProbeBase")->methods.size(), c.methods);
        Ref b = host->NewInstance("ProbeBase");
        EXPECT_DOUBLE_EQ(AsDouble(host->Get(b, "HostVersion")), c.missing ? 0.0 : c.version);
    }
}

TEST_F(ProbeTest, MissingServiceIsAskedForAgainAtEveryUse) {
    HostOptions o;
    o.missing.insert("REALGetRBVersion");
    Start(o);
    Ref b = host->NewInstance("ProbeBase");
    host->Get(b, "HostVersion");
    host->Get(b, "HostVersion");
    // The lambda goes through the host member at each call, so after the second Start it counts in
    // the new host's log, not the old one's.
    auto count = [&](bool found) {
        return std::count_if(host->ResolverLog().begin(), host->ResolverLog().end(),
                             [&](const ServiceRequest& r) {
                                 return r.name == "REALGetRBVersion" && r.found == found;
                             });
    };
    EXPECT_EQ(count(false), 3);  // registration and both reads
    EXPECT_EQ(count(true), 0);

    Start({});
    Ref c = host->NewInstance("ProbeBase");
    host->Get(c, "HostVersion");
    host->Get(c, "HostVersion");
    EXPECT_EQ(count(true), 1);  // found once, then kept by the plug-in
}

TEST_F(ProbeTest, RequiredServicesCannotBeMadeMissing) {
    // Without this, the fixture's host would still be alive and each construction below would
    // throw for that reason alone, whatever the option said.
    host.reset();
    // The first two are services the host insists on; the third is no service at all, so a
    // misspelt name in the option is refused instead of being ignored.
    for (const char* name : {"RegisterPluginVersion", "PluginRegisterMethod", "NoSuchService"}) {
        HostOptions o;
        o.missing.insert(name);
        EXPECT_THROW(Host h(o), HostError) << name;
    }
}

TEST_F(ProbeTest, PropertyValuesRoundTripThroughTheirExactTypes) {
    Ref b = host->NewInstance("ProbeBase");
    host->Set(b, "Value", int32_t{-123456789});
    host->Set(b, "Ratio", 1.25f);
    // Far beyond the range of a float, so a value passed through the float path would not come
    // back equal. The 1.25f above is exact in binary, which allows a plain equality check.
    host->Set(b, "Amount", 1e300);
    host->Set(b, "Flag", true);
    std::string long_text(300, 'q');  // longer than a length prefix can say
    // A zero byte inside the text: code that measured it as a C string would return 5 characters
    // instead of 300.
    long_text[5] = '\0';
    host->Set(b, "Text", long_text);
    EXPECT_EQ(AsInt(host->Get(b, "value")), -123456789);
    EXPECT_EQ(std::get<float>(host->Get(b, "Ratio")), 1.25f);
    EXPECT_EQ(std::get<double>(host->Get(b, "Amount")), 1e300);
    EXPECT_TRUE(AsBool(host->Get(b, "Flag")));
    EXPECT_EQ(Text(host->Get(b, "Text")), long_text);

    host->Set(b, "Flag", false);
    // Nil is a different value from an empty string, and the getter must give nil back.
    host->Set(b, "Text", nil);
    EXPECT_FALSE(AsBool(host->Get(b, "Flag")));
    EXPECT_TRUE(IsNil(host->Get(b, "Text")));
    // The getter receives the entry's parameter word.
    EXPECT_EQ(AsInt(host->Get(b, "Serial")), 1000 + 1);
    // Three refusals by the host itself: a property without a setter, a value of the wrong kind
    // and an unknown name.
    EXPECT_THROW(host->Set(b, "Serial", int32_t{1}), HostError);
    EXPECT_THROW(host->Set(b, "Value", std::string("x")), HostError);
    EXPECT_THROW(host->Get(b, "NoSuch"), HostError);
    b = nil;
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, ObjectPropertyHoldsOneReference) {
    Ref owner = host->NewInstance("ProbeBase");
    Ref buddy = host->NewInstance("ProbeChild");
    host->Set(owner, "Buddy", buddy);
    // One reference is the local variable's, the other the one the plug-in took when it stored the
    // buddy.
    EXPECT_EQ(host->RefCount(buddy), 2);
    {
        // The getter hands out a reference of its own, so the count is 3 while this Ref lives and
        // falls back to 2 at the end of the block.
        Ref got = AsRef(host->Get(owner, "Buddy"));
        EXPECT_EQ(got, buddy);
        EXPECT_EQ(host->RefCount(buddy), 3);
    }
    EXPECT_EQ(host->RefCount(buddy), 2);
    // The address is kept as a plain pointer because the Ref is about to be cleared, and a second
    // Ref would itself keep the object alive.
    void* buddyAddress = buddy.Address();
    buddy = nil;
    EXPECT_FALSE(host->IsFreed(buddyAddress));
    // Discards the creation events, so that the log read below holds destructor entries alone.
    Events();
    owner = nil;  // its destructor releases the buddy
    EXPECT_TRUE(host->IsFreed(buddyAddress));
    // The owner, Base#1, logs first and then releases its buddy. That was the last reference, so
    // the buddy dies within the same step, derived part before base part: -Child, then -Base#2.
    EXPECT_EQ(Events(), "-Base#1 -Child -Base#2 ");
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, ConstructorsRunRootFirstAndDestructorsDerivedFirst) {
    Ref c = host->NewInstance("ProbeChild");
    EXPECT_EQ(Events(), "+Base#1 +Child ");
    EXPECT_EQ(host->RefCount(c), 1);
    Ref copy = c;
    EXPECT_EQ(host->RefCount(c), 2);
    c = nil;
    // One of two references is gone, so no destructor may have run yet.
    EXPECT_EQ(Events(), "");
    copy = nil;
    EXPECT_EQ(Events(), "-Child -Base#1 ");

    Ref d = host->Construct("ProbeChild", {int32_t{7}});
    EXPECT_EQ(AsInt(host->Get(d, "ChildValue")), 7);
    EXPECT_THROW(host->Construct("ProbeBase", {int32_t{1}}), HostError);  // no such method
    d = nil;
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, InstanceDataSitsAtTheRegisteredOffsets) {
    Ref a = host->NewInstance("ProbeChild");
    Ref b = host->NewInstance("ProbeBase");
    // The three values share no byte, so overlapping blocks or a mix-up between the two objects
    // would show in the words read back.
    host->Set(a, "Value", int32_t{0x11223344});
    host->Set(a, "ChildValue", int32_t{0x55667788});
    host->Set(b, "Value", int32_t{0x0A0B0C0D});
    // DataWord returns a pointer-sized word, while the stored value is 32 bits wide; the cast
    // drops the upper half, which is not part of the value.
    auto low32 = [](void* w) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w)); };
    EXPECT_EQ(low32(host->DataWord(a, "ProbeBase")), 0x11223344u);
    EXPECT_EQ(low32(host->DataWord(a, "ProbeChild")), 0x55667788u);
    EXPECT_EQ(low32(host->DataWord(b, "ProbeBase")), 0x0A0B0C0Du);
    // A plain base object has no block for the derived class, so asking for one must throw rather
    // than give an address past its data.
    EXPECT_THROW(host->DataWord(b, "ProbeChild"), HostError);
}

TEST_F(ProbeTest, MethodsTakeUpToSixArgumentsOfMixedKinds) {
    Ref self = host->NewInstance("ProbeBase");
    Ref other = host->NewInstance("ProbeChild");
    host->Set(self, "Value", int32_t{9});
    host->Set(other, "Value", int32_t{-4});
    Ref file = host->FolderItem("/data/a b.csv");
    // Five arguments and the object itself make six. The result joins the arguments in order and
    // ends with the object's own Value, 9; the object argument appears as its Value, -4.
    Value r = host->Call(self, "combine",
                         {int32_t{-2147483647 - 1}, std::string("s1"), other, file, int32_t{77}});
    EXPECT_EQ(Text(r), "-2147483648|s1|-4|/data/a b.csv|77|9");
    // Nil is passed for a string, an object and a folder item, and each must reach the plug-in as
    // nil, not as an empty value.
    r = host->Call(self, "Combine", {int32_t{1}, nil, nil, nil, int32_t{2}});
    EXPECT_EQ(Text(r), "1|<nil>|<nil>|<nil>|2|9");
    EXPECT_EQ(AsInt(host->Call(self, "Sum", {int32_t{40}, int32_t{2}})), 42);
    EXPECT_TRUE(AsBool(host->Call(self, "InRuntime")));
    // A string argument that the program already holds is lent as it is.
    Ref s = host->String("held");
    r = host->Call(self, "Combine", {int32_t{0}, s, self, file, int32_t{0}});
    EXPECT_EQ(Text(r), "0|held|9|/data/a b.csv|0|9");
    // The call must leave the count where it was: a higher one would mean the plug-in kept the
    // lent string, a lower one that it released a reference it did not own.
    EXPECT_EQ(host->RefCount(s), 1);
    // Mistakes of the caller, here too few arguments and a wrong kind, throw HostError. They are
    // not booked as violations, as the check below confirms.
    EXPECT_THROW(host->Call(self, "Combine", {int32_t{1}}), HostError);
    EXPECT_THROW(host->Call(self, "Sum", {std::string("1"), int32_t{2}}), HostError);
    EXPECT_TRUE(host->Violations().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, OverloadsResolveByKindAndDerivedMembersHide) {
    Ref c = host->NewInstance("ProbeChild");
    host->Call(c, "SetValue", {int32_t{5}});
    EXPECT_EQ(AsInt(host->Get(c, "Value")), 5);
    // In C++ a character pointer converts to bool by a built-in conversion, so the choice of
    // overload depends on Value treating a literal as text.
    host->Call(c, "SetValue", {"four"});  // a literal is a string, not a Boolean
    EXPECT_EQ(AsInt(host->Get(c, "Value")), 4);
    host->Call(c, "SetValue", {nil});  // nil fits only the string form
    EXPECT_EQ(AsInt(host->Get(c, "Value")), 0);
    host->Set(c, "ChildValue", int32_t{3});
    // Reads as Value 0, left by the nil call, and ChildValue 3: the child's Describe hides the
    // base's when the call goes by name.
    EXPECT_EQ(Text(host->Call(c, "Describe")), "child:0:3");
    // Names the class whose method is wanted and gives a full declaration in place of a bare name.
    // The same object now answers through the base's method.
    EXPECT_EQ(Text(host->CallAs(c, "ProbeBase", "describe AS String")), "base:0");
    // The result type takes part in the match, so a right name with a wrong result finds nothing.
    EXPECT_THROW(host->CallAs(c, "ProbeBase", "Describe as integer"), HostError);
}

TEST_F(ProbeTest, ObjectsMadeByThePluginNameTheirOrigin) {
    Ref self = host->NewInstance("ProbeBase");
    Ref child = AsRef(host->Call(self, "NewChild", {int32_t{6}}));
    // The caller receives the single reference. A count of 2 would mean that the plug-in kept one
    // and the object would outlive this Ref.
    EXPECT_EQ(host->RefCount(child), 1);
    EXPECT_EQ(AsInt(host->Get(child, "ChildValue")), 6);
    auto live = host->Live();
    ASSERT_EQ(live.size(), 2u);
    // Relies on Live listing objects in the order they were made: index 0 is self, index 1 the
    // child.
    EXPECT_EQ(live[1].className, "ProbeChild");
    EXPECT_NE(live[1].origin.find("PluginNewInstance(ProbeChild) inside ProbeBase.NewChild"),
              std::string::npos)
        << live[1].origin;
    self = nil;
    child = nil;
    EXPECT_TRUE(host->Live().empty());
}

TEST_F(ProbeTest, StringsBuiltWithoutContentAndLoweredLength) {
    Ref self = host->NewInstance("ProbeBase");
    struct Case {
        // n is the length the string is built with, keep the length it is lowered to afterwards,
        // so keep must not exceed n.
        int32_t n, keep;
        std::string want;
    } cases[] = {
        {10, 10, "abcdefghij"}, {10, 4, "abcd"}, {1, 0, ""}, {0, 0, ""}, {300, 280, std::string()},
    };
    // Fills in the text of the last row, which is too long to spell out; the index 4 must follow
    // if rows are added before it. The letters repeat every 26 places, so position 26 is 'a' again
    // and position 279 is 't' (279 % 26 = 19).
    for (int i = 0; i < 280; ++i) cases[4].want += static_cast<char>('a' + i % 26);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Ref s = AsRef(host->Call(self, "BuildBlank", {c.n, c.keep}));
        EXPECT_EQ(host->Bytes(s), c.want);
        // The text is terminated where the lowered length ends.
        EXPECT_EQ(std::strlen(HostStringChars(s.String())), c.want.size());
    }
    self = nil;
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, MissingStringServiceGivesNil) {
    HostOptions o;
    o.missing.insert("REALBuildString");
    Start(o);
    Ref self = host->NewInstance("ProbeBase");
    EXPECT_TRUE(IsNil(host->Call(self, "BuildBlank", {int32_t{3}, int32_t{3}})));
    // Describe returns a string too, so it also depends on the missing service and must answer
    // nil.
    EXPECT_TRUE(IsNil(host->Call(self, "Describe")));
}

TEST_F(ProbeTest, StringArraysLendElementsWithOneReferenceEach) {
    Ref self = host->NewInstance("ProbeBase");
    Ref arr = host->StringArray({"a", std::nullopt, "", "c"});
    // The nil element and the empty one must stay distinct: the second prints as <nil>, the third
    // as nothing between two commas.
    EXPECT_EQ(Text(host->Call(self, "JoinArray", {arr})), "a,<nil>,,c");
    Ref empty = host->StringArray({});
    // Reading an element of an empty array would be out of range and recorded as BadArgument, so
    // the clean report at the end also shows that the loop did not run.
    EXPECT_EQ(Text(host->Call(self, "JoinArray", {empty})), "");
    self = nil;
    arr = nil;
    empty = nil;
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, MemoryBlocksAndPictures) {
    Ref self = host->NewInstance("ProbeBase");
    Ref block = AsRef(host->Call(self, "MakeBlock", {int32_t{5}}));
    // The length 5 has to be given, since the first byte is zero and the literal alone would make
    // an empty string.
    EXPECT_EQ(host->MemoryBlockBytes(block), std::string("\0\1\2\3\4", 5));
    EXPECT_EQ(AsInt(host->Call(self, "BlockSum", {host->MemoryBlock("\x05\x06")})), 11);
    EXPECT_EQ(AsInt(host->Call(self, "BlockSum", {nil})), 0);
    Ref zero = AsRef(host->Call(self, "MakeBlock", {int32_t{0}}));
    EXPECT_EQ(host->MemoryBlockBytes(zero), "");

    // The plug-in's bitmap handle becomes the picture's; the picture hands it
    // back through the description record.
    Ref pic = AsRef(host->Call(self, "MakePicture", {int32_t{3}, int32_t{2}}));
    std::string dib = host->PictureDIB(pic);
    // A row of 3 pixels at 24 bits takes 9 bytes and is padded to a multiple of 4, so 12. Two rows
    // and the 40-byte header make 64.
    EXPECT_EQ(dib.size(), 40u + 12u * 2u);
    EXPECT_EQ(static_cast<unsigned char>(dib[40]), 0x7F);
    EXPECT_EQ(Text(host->Call(self, "PictureInfo", {pic})), "kind 1 3x2 desc 3x2 bits 24");
    // The plug-in locks the description to read it; a count above zero here would mean it returned
    // without unlocking.
    EXPECT_EQ(host->PictureLockCount(pic), 0);
    EXPECT_TRUE(IsNil(host->Call(self, "PictureInfo", {nil})));

    // A bitmap of one pixel made by hand: a 40-byte header and one row of 3 bytes padded to 4.
    // Fields are little-endian, so setting the first byte is enough for small numbers, while the
    // height of -1 needs its four bytes set.
    std::string mine(40 + 4, '\0');
    mine[0] = 40;
    mine[4] = 1;
    mine[8] = static_cast<char>(0xFF);  // height -1: top-down
    mine[9] = mine[10] = mine[11] = static_cast<char>(0xFF);
    mine[14] = 24;
    // The picture's height is printed as unsigned, so -1 shows as 4294967295, while the
    // description gives the row count, 1.
    EXPECT_EQ(Text(host->Call(self, "PictureInfo", {host->Picture(mine)})),
              "kind 1 1x4294967295 desc 1x1 bits 24");
    self = block = zero = pic = nil;
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST_F(ProbeTest, FolderItemPathsAreLentAndRuntimeFollowsTheOption) {
    Ref self = host->NewInstance("ProbeBase");
    Ref file = host->FolderItem("/tmp/x.csv");
    EXPECT_EQ(Text(host->Call(self, "PathOf", {file})), "/tmp/x.csv");
    // Asked a second time because the path is just lent: if the first call had released or altered
    // it, this one would show it.
    EXPECT_EQ(Text(host->Call(self, "PathOf", {file})), "/tmp/x.csv");
    EXPECT_TRUE(IsNil(host->Call(self, "PathOf", {host->FolderItemWithoutPath()})));
    EXPECT_TRUE(IsNil(host->Call(self, "PathOf", {nil})));
    self = file = nil;
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());

    HostOptions o;
    o.inRuntime = false;
    Start(o);
    Ref b = host->NewInstance("ProbeBase");
    EXPECT_FALSE(AsBool(host->Call(b, "InRuntime")));
}

TEST_F(ProbeTest, CursorWalksTheRegisteredCallbacksAndClosesOnce) {
    Ref cur = AsRef(host->CallModuleMethod("ProbeCursor", {int32_t{3}, int32_t{2}}));
    ASSERT_FALSE(cur.IsNil());
    EXPECT_EQ(host->RefCount(cur), 1);
    DbCursorView view = host->Cursor(cur);
    // A new cursor stands before its first row, so one Next is needed before a column can be read.
    ASSERT_TRUE(view.Next());
    CursorValue v = view.Column(1);
    EXPECT_EQ(v.bytes, "r1c1");
    EXPECT_EQ(v.type, HOST_CURSOR_COLUMN_TYPE_TEXT);
    EXPECT_EQ(v.length, 4);
    // Columns count from 0, so in a cursor of two columns index 2 is the first one out of range
    // and yields no value.
    CursorValue out = view.Column(2);
    EXPECT_FALSE(out.hasValue);
    EXPECT_EQ(out.type, 0);
    EXPECT_EQ(out.length, 0);
    CursorValueView fast = view.ColumnView(0);
    EXPECT_EQ(fast.Bytes(), "r1c0");
    EXPECT_EQ(fast.type, HOST_CURSOR_COLUMN_TYPE_TEXT);
    EXPECT_EQ(view.ColumnView(-1).data, nullptr);
    CursorValue lenOnly = view.ColumnRaw(0, 4);
    EXPECT_EQ(lenOnly.length, 4);
    EXPECT_EQ(lenOnly.type, 0xFF);  // left unset
    std::vector<uint8_t> types;
    // Rows continues from the current position. Row 1 was already taken by the Next above, which
    // leaves rows 2 and 3, and two columns each give the four types checked below.
    auto rows = view.Rows(&types);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"r2c0", "r2c1"}, {"r3c0", "r3c1"}}));
    EXPECT_EQ(types, std::vector<uint8_t>(4, HOST_CURSOR_COLUMN_TYPE_TEXT));
    EXPECT_FALSE(view.Next());
    EXPECT_EQ(AsInt(host->CallModuleMethod("ProbeClosed")), 0);
    cur = nil;
    view = host->Cursor(AsRef(host->CallModuleMethod("ProbeCursor", {int32_t{0}, int32_t{1}})));
    EXPECT_FALSE(view.Next());
    // Counts the first cursor alone. The second is still open, because the view keeps it alive
    // after the temporary Ref has gone.
    EXPECT_EQ(AsInt(host->CallModuleMethod("ProbeClosed")), 1);
}

TEST_F(ProbeTest, CursorServicesMissing) {
    for (const char* missing : {"PluginRegisterDBCursor", "REALdbCursorFromDBCursor"}) {
        SCOPED_TRACE(missing);
        HostOptions o;
        o.missing.insert(missing);
        Start(o);
        // The cursor definition cannot be registered in one case, and the cursor object cannot be
        // made in the other. Both must end in nil with nothing left alive.
        EXPECT_TRUE(IsNil(host->CallModuleMethod("ProbeCursor", {int32_t{1}, int32_t{1}})));
        EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
    }
}

// Each misuse code of the probe, what it needs and the report it must give.
TEST_F(ProbeTest, EachMisuseIsReportedAsItsViolation) {
    // Code 9 is absent here: it leaks an object, which is not a violation and has its own test
    // below.
    struct Case {
        int code;
        const char* objectClass;  // the object argument, or nullptr for nil
        ViolationKind kind;
    } cases[] = {
        {1, "ProbeBase", ViolationKind::UnlockBelowZero},
        {2, nullptr, ViolationKind::UseOfFreed},
        {3, nullptr, ViolationKind::BorrowedRelease},
        {4, nullptr, ViolationKind::WrongKind},
        {5, nullptr, ViolationKind::LengthAboveCapacity},
        {6, "ProbeChild", ViolationKind::CanaryOverwritten},
        {7, "ProbeChild", ViolationKind::LockOfDying},
        {8, nullptr, ViolationKind::ArgumentModified},
        {10, nullptr, ViolationKind::BadArgument},
        {11, nullptr, ViolationKind::BadArgument},
        {12, nullptr, ViolationKind::UnknownPointer},
        {13, nullptr, ViolationKind::BadArgument},
        {14, nullptr, ViolationKind::ArgumentRefCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new host for each code, so that a violation from an earlier row cannot satisfy the
        // check of a later one.
        Start({});
        {
            // These Refs sit in an inner block so that the objects are destroyed before the
            // violations are checked. LockOfDying, for one, can arise only while an object is
            // being destroyed.
            Ref obj = c.objectClass ? host->NewInstance(c.objectClass) : Ref();
            Ref file = host->FolderItem("/tmp/p");
            Value r = host->CallModuleMethod("ProbeMisuse",
                                             {int32_t{c.code}, obj, std::string("arg"), file});
            // The probe returns the code it was given, which shows that the call ran through and
            // the host carried on after the misuse.
            EXPECT_EQ(AsInt(r), c.code);
        }
        EXPECT_TRUE(HasViolation(*host, c.kind)) << Joined(host->CleanReport());
    }
}

TEST_F(ProbeTest, LeakedObjectsAreListedWithTheirOrigin) {
    host->CallModuleMethod("ProbeMisuse", {int32_t{9}, nil, nil, nil});
    auto report = host->CleanReport();
    ASSERT_EQ(report.size(), 1u) << Joined(report);
    EXPECT_NE(report[0].find("live: String"), std::string::npos);
    EXPECT_NE(report[0].find("REALBuildString inside ProbeMisuse"), std::string::npos) << report[0];
    // A leaked object appears in CleanReport as a live one but adds no entry to the violation
    // list.
    EXPECT_TRUE(host->Violations().empty());
}

TEST(ProbeRegistration, MisbehavingRegistrationIsReported) {
    Host host;
    host.Load(PROBE_BAD_PLUGIN_PATH);
    EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{4});
    EXPECT_GE(host.ViolationCount(ViolationKind::RegistrationOrder), 3u)
        << Joined(host.CleanReport());  // first request, early classes, version 4
    // Duplicate name, unknown superclass, record version, declaration, cursor slot.
    EXPECT_EQ(host.ViolationCount(ViolationKind::BadRecord), 5u) << Joined(host.CleanReport());
    // A refused record leaves no trace: of the two classes with the same name the first stays, and
    // the faulty method and cursor records are not listed.
    ASSERT_EQ(host.Classes().size(), 1u);
    EXPECT_EQ(host.Classes()[0]->name, "ProbeBase");
    EXPECT_TRUE(host.ModuleMethods().empty());
    EXPECT_TRUE(host.CursorDefinitions().empty());
}

TEST(ProbeRegistration, EachLoadGetsItsOwnCopy) {
    Host host;
    host.Load(PROBE_PLUGIN_PATH);
    host.Load(PROBE_PLUGIN_PATH);
    // The second copy registers afresh (its statics are new), so its classes
    // repeat the first copy's names.
    EXPECT_EQ(host.AnnouncedVersions(), (std::vector<int32_t>{5, 5}));
    // One for each repeated class name, ProbeBase and ProbeChild. Module methods are not refused
    // for repeating, so the four of each copy add up to 8.
    EXPECT_EQ(host.ViolationCount(ViolationKind::BadRecord), 2u);
    EXPECT_EQ(host.ModuleMethods().size(), 8u);
    EXPECT_THROW(host.Load("/nonexistent/plugin.so"), HostError);
}

// Only a repeated load needs the temporary folder; where it cannot be used,
// the error says why the copy was wanted.
TEST(ProbeRegistration, ARepeatedLoadWithoutATemporaryFolderSaysWhyItNeedsOne) {
    Host host;
    host.Load(PROBE_PLUGIN_PATH);  // the file itself, or a copy if loaded before
    const char* saved = std::getenv("TMPDIR");
    // Copied before the variable is changed, since setenv may invalidate the pointer that getenv
    // returned. The pointer itself still tells an unset variable from an empty one.
    const std::string savedValue = saved ? saved : "";
    ::setenv("TMPDIR", "/nonexistent/tmp", 1);
    std::string message;
    // Caught by hand instead of with EXPECT_THROW, to keep the message and to restore TMPDIR
    // before the checks. If nothing is thrown, the message stays empty and the search below fails.
    try {
        host.Load(PROBE_PLUGIN_PATH);
    } catch (const HostError& e) {
        message = e.what();
    }
    if (saved) {
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_NE(message.find("again in this process needs a fresh copy of it"), std::string::npos)
        << message;
    // The failed load must leave the first one as it was, with a single announced version.
    EXPECT_EQ(host.AnnouncedVersions(), (std::vector<int32_t>{5}));
}

// Has to match exactly what the probe asks for: ProbeReachesEveryService compares the two as sets,
// so a service added to the probe belongs here as well, in any position.
const char* const kAllServices[] = {
    "RegisterPluginVersion",
    "PluginRegisterClass",
    "PluginRegisterMethod",
    "REALGetRBVersion",
    "PluginNewInstance",
    "REALLockObject",
    "REALUnlockObject",
    "REALBuildString",
    "StringGetCString",
    "REALUnlockString",
    "REALpathFromFolderItem",
    "RuntimeUBound",
    "RuntimeDirectReadStringArray",
    "newMemoryBlock",
    "memoryBlockGetPtr",
    "memoryBlockGetSize",
    "lockPictureDescription",
    "unlockPictureDescription",
    "REALBuildPictureFromDIB",
    "REALinRuntime",
    "PluginRegisterDBCursor",
    "REALdbCursorFromDBCursor",
};

TEST_F(ProbeTest, ProbeReachesEveryService) {
    Ref self = host->NewInstance("ProbeBase");
    Ref other = host->NewInstance("ProbeBase");
    host->Set(self, "Buddy", other);
    host->Get(self, "HostVersion");
    host->Call(self, "JoinArray", {host->StringArray({"a"})});
    host->Call(self, "PathOf", {host->FolderItem("/p")});
    host->Call(self, "BlockSum", {AsRef(host->Call(self, "MakeBlock", {int32_t{2}}))});
    host->Call(self, "PictureInfo", {AsRef(host->Call(self, "MakePicture", {1, 1}))});
    host->Call(self, "InRuntime");
    host->Call(self, "NewChild", {int32_t{1}});
    host->CallModuleMethod("ProbeCursor", {int32_t{1}, int32_t{1}});
    // Dropping self also makes the plug-in release the stored buddy, so that the clean report
    // below can be empty.
    self = other = nil;
    std::set<std::string> asked;
    // The plug-in keeps an address once it is found, so a service may be logged a single time. The
    // log is complete because this host loaded the plug-in with new statics and saw the requests
    // from registration on.
    for (const auto& r : host->ResolverLog()) {
        if (r.found) asked.insert(r.name);
    }
    EXPECT_EQ(asked, std::set<std::string>(std::begin(kAllServices), std::end(kAllServices)));
    EXPECT_TRUE(host->CleanReport().empty()) << Joined(host->CleanReport());
}

TEST(HostServices, EachOptionalServiceCanBeMadeMissing) {
    for (const char* name : kAllServices) {
        std::string n = name;
        // The host refuses to be built without these two, so the constructor below would throw.
        if (n == "RegisterPluginVersion" || n == "PluginRegisterMethod") continue;
        SCOPED_TRACE(n);
        HostOptions o;
        o.missing.insert(n);
        Host host(o);
        for (const char* other : kAllServices) {
            // Holds in both directions: the named service resolves to null and each other one
            // still resolves.
            EXPECT_EQ(Host::Resolver()(other) == nullptr, n == other) << other;
        }
    }
}

// Turns the resolver's untyped address into a function pointer. Nothing checks that F matches the
// service's real signature, and the result is null for a missing service, so the caller must get
// both right.
template <typename F>
F Service(const char* name) {
    return reinterpret_cast<F>(Host::Resolver()(name));
}

// Which services take nil quietly and which report it; each answers its
// neutral value either way.
TEST(HostServices, NilRules) {
    Host host;
    Service<HostLockObjectFn>("REALLockObject")(nullptr);
    Service<HostUnlockObjectFn>("REALUnlockObject")(nullptr);
    Service<HostUnlockStringFn>("REALUnlockString")(nullptr);
    EXPECT_EQ(Service<HostPathFromFolderItemFn>("REALpathFromFolderItem")(nullptr), nullptr);
    EXPECT_EQ(Service<HostMemoryBlockGetPtrFn>("memoryBlockGetPtr")(nullptr), nullptr);
    EXPECT_EQ(Service<HostMemoryBlockGetSizeFn>("memoryBlockGetSize")(nullptr), 0);
    EXPECT_TRUE(host.Violations().empty()) << Joined(host.CleanReport());

    EXPECT_EQ(Service<HostStringGetCStringFn>("StringGetCString")(nullptr), nullptr);
    // The bound is the index of the last element, so 0 would mean one element; a failure has to be
    // negative.
    EXPECT_LT(Service<HostRuntimeUBoundFn>("RuntimeUBound")(nullptr), 0);
    EXPECT_EQ(Service<HostReadStringArrayFn>("RuntimeDirectReadStringArray")(nullptr, 0), nullptr);
    HostPictureDescription d{};
    EXPECT_EQ(Service<HostLockPictureDescriptionFn>("lockPictureDescription")(nullptr, &d), 0);
    Service<HostUnlockPictureDescriptionFn>("unlockPictureDescription")(nullptr);
    EXPECT_EQ(Service<HostBuildPictureFromDIBFn>("REALBuildPictureFromDIB")(nullptr, 1), nullptr);
    // One for each of the six calls since the previous check; the first group added none.
    EXPECT_EQ(host.ViolationCount(ViolationKind::NilArgument), 6u) << Joined(host.CleanReport());
}

TEST(HostServices, ArgumentChecks) {
    Host host;
    Ref arr = host.StringArray({"x", std::nullopt});
    Ref file = host.FolderItem("/f");
    auto read = Service<HostReadStringArrayFn>("RuntimeDirectReadStringArray");
    EXPECT_EQ(Service<HostRuntimeUBoundFn>("RuntimeUBound")(arr.Object()), 1);
    // A nil element is a valid answer and no violation, although it looks the same to the caller
    // as a refused index.
    EXPECT_EQ(read(arr.Object(), 1), nullptr);  // a nil element
    EXPECT_TRUE(host.Violations().empty());
    // One past the end: with two elements the last valid index is 1.
    EXPECT_EQ(read(arr.Object(), 2), nullptr);
    EXPECT_EQ(read(arr.Object(), -1), nullptr);
    EXPECT_EQ(host.ViolationCount(ViolationKind::BadArgument), 2u);
    EXPECT_LT(Service<HostRuntimeUBoundFn>("RuntimeUBound")(file.Object()), 0);
    EXPECT_EQ(host.ViolationCount(ViolationKind::WrongKind), 1u);
    // A picture handle must be one of ours and hold at least a bitmap header.
    void* small = HostGlobalAlloc(10);
    EXPECT_EQ(Service<HostBuildPictureFromDIBFn>("REALBuildPictureFromDIB")(small, 1), nullptr);
    EXPECT_EQ(host.ViolationCount(ViolationKind::BadArgument), 3u);  // and it was freed
    // An element read hands over one reference.
    HostString x = read(arr.Object(), 0);
    // Gives back the reference received from the read; without it the string would still be live
    // at the end.
    Service<HostUnlockStringFn>("REALUnlockString")(x);
    arr = file = nil;
    EXPECT_EQ(host.ViolationCount(ViolationKind::BadArgument), 3u);
    EXPECT_TRUE(host.Live().empty());
}

TEST(HostLife, ReferencesOfAnEarlierHostAreInert) {
    // Declared outside the block so that it outlives the host that made its string.
    Ref stale;
    {
        Host first;
        stale = first.String("old");
    }
    Host second;
    Ref fresh = second.String("new");
    EXPECT_THROW(second.RefCount(stale), HostError);
    stale = nil;  // must not touch the second host's objects
    // Still 1, so clearing the stale Ref did not take a reference from an object of the second
    // host.
    EXPECT_EQ(second.RefCount(fresh), 1);
    EXPECT_THROW(Host third, HostError);  // one Host at a time
    fresh = nil;
    EXPECT_TRUE(second.CleanReport().empty());
}

}  // namespace
}  // namespace standin
