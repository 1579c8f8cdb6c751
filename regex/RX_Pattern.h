// The compiled-pattern record of the regular-expression engine, the opcodes of
// its byte program, its option bits and the engine's process-wide tables (the
// translate-table pointer, the word table, the byte classes).
//
// Relies on nothing but the C runtime's memory functions; it takes no locale
// and never classifies a byte through the runtime (its classes are fixed
// tables). The engine throws nothing: failures are returned texts or negative
// numbers.
//
// A pattern serves ONE search at a time: the matcher writes into the program
// (loop counts, look-ahead slots, self-rewriting loop ends) and into the
// per-register arrays while it runs, so a pattern must never be searched by two
// threads at once, nor re-entered from inside a search.
//
// The translate table is copied into the pattern when it is compiled
// (`translate`), and the compiler, the first-byte map and the matcher all read
// that copy, so the process-wide table may be rebuilt in place for another
// language without making an older pattern's map and program disagree.
//
// Program format: one-byte opcodes (RX_Op) followed by operands. A jump offset
// is a signed 16-bit little-endian number counted from the byte after it; a
// count is an unsigned 16-bit little-endian number. A literal run (`exactn`)
// holds a count byte and that many bytes, where 0xFF marks that the next byte
// is compared exactly (never through the translate table).
#pragma once

#include <cstdint>

// Option bits of RX_Pattern::options.
constexpr uint32_t kRxIgnoreCase = 0x01;      // literals and classes compared translated
constexpr uint32_t kRxExtended = 0x02;        // inline only: white space and # comments ignored
constexpr uint32_t kRxPosix = 0x04;           // inline only: '.' also matches a newline
constexpr uint32_t kRxCaseFoldInside = 0x10;  // the first-byte map walk met casefold_on
constexpr uint32_t kRxAnchoredScan = 0x20;    // program begins with a loop over any byte
constexpr uint32_t kRxLiteralStart = 0x40;    // every match begins with `prefix`
constexpr uint32_t kRxNoSkipSearch = 0x80;    // the prefix holds a literal marker

constexpr uint8_t kRxLiteralMarker = 0xFF;
constexpr uint8_t kRxNewline = 0x0A;
constexpr int32_t kRxMaxProgram = 65536;
constexpr int32_t kRxFirstMapSize = 256;
constexpr int32_t kRxMaxExactCount = 127;        // longest run the compiler merges
constexpr int32_t kRxMaxGroupNumber = 254;       // next group number may not exceed it
constexpr int32_t kRxMaxClassMap = 32;           // bytes of a class bit map
constexpr int32_t kRxClassReserved = 2;          // reserved bytes after a class map
constexpr int32_t kRxMaxLookaheadDepth = 32767;  // backtrack words a look-ahead may see

// Opcodes of the program.
enum RX_Op : uint8_t {
    RX_unused = 0,
    RX_exactn = 1,
    RX_begline = 2,
    RX_endline = 3,
    RX_begbuf = 4,
    RX_endbuf = 5,
    RX_endbuf2 = 6,
    RX_jump = 7,
    RX_jump_past_alt = 8,
    RX_on_failure_jump = 9,
    RX_finalize_jump = 10,
    RX_maybe_finalize_jump = 11,
    RX_dummy_failure_jump = 12,
    RX_push_dummy_failure = 13,
    RX_succeed_n = 14,
    RX_jump_n = 15,
    RX_try_next = 16,
    RX_finalize_push = 17,
    RX_finalize_push_n = 18,
    RX_set_number_at = 19,
    RX_anychar = 20,
    RX_anychar_repeat = 21,
    RX_charset = 22,
    RX_charset_not = 23,
    RX_start_memory = 24,
    RX_stop_memory = 25,
    RX_start_paren = 26,
    RX_stop_paren = 27,
    RX_casefold_on = 28,
    RX_casefold_off = 29,
    RX_posix_on = 30,
    RX_posix_off = 31,
    RX_start_nowidth = 32,
    RX_stop_nowidth = 33,
    RX_pop_and_fail = 34,
    RX_duplicate = 35,
    RX_wordchar = 36,
    RX_notwordchar = 37,
    RX_wordbeg = 38,
    RX_wordend = 39,
    RX_wordbound = 40,
    RX_notwordbound = 41,
    RX_OpCount = 42
};

// The compiled-pattern record. Allocate it zero-filled (RX_NewPattern, or
// std::calloc), give it a zero-filled 256-byte `first_map` (std::calloc) or
// none, set kRxIgnoreCase when wanted, compile with RX_Compile and release it
// with RX_Free, which frees the map and the record too.
struct RX_Pattern {
    uint8_t* program;
    int32_t capacity;
    int32_t length;
    uint8_t* first_map;
    uint8_t* prefix;       // count byte of the leading exactn, or null
    int32_t* prefix_skip;  // 256 skip distances, or null
    uint8_t* start_class;  // leading class loop's charset instruction, or null
    uint32_t options;
    int32_t group_count;
    uint8_t first_map_ready;
    uint8_t empty_match;  // 0 no, 1 anywhere, 2 only at a line end
    // The seven per-register arrays (group_count entries each) live in one
    // block that starts at group_start; RX_Free frees that block.
    int32_t* group_start;
    int32_t* group_end;
    int32_t* prev_group_start;
    int32_t* prev_group_end;
    uint32_t* group_flags;
    int32_t* best_group_start;
    int32_t* best_group_end;

    // Beyond the shared record: data of this implementation.
    uint8_t has_translate;  // `translate` holds the table in force at compile time
    uint8_t has_backref;    // the program holds a `duplicate`
    uint8_t may_fold;       // ignore case may be in force somewhere in the program
    uint8_t has_required;   // every match holds `required` (a byte compared exactly)
    uint8_t required;
    uint8_t translate[256];
    // Matcher scratch kept across matches so a search allocates once.
    int32_t* stack;
    int32_t stack_capacity;  // words
    int32_t* marks;          // trail length at each entry's push, per entry
    int32_t marks_capacity;
    int32_t* trail;          // undo trail: program offset of a 2-byte write and the
    int32_t trail_capacity;  // value it overwrote, two words per write (a negative
                             // offset -1 - h: the pass start of the loop headed at h)
    // Loops of the program, found on the first match: per program byte, the
    // kind of loop whose passes begin there (RX_LoopKind), and the start of the
    // pass in progress (its text position d, or ~d when the pass has no exit
    // entry of its own). One block of `length` words and `length` bytes, or null.
    int32_t* loop_pass;
    uint8_t* loop_kind;
};

// Loop heads: the instruction each pass of a loop starts at (the on_failure_jump
// of a * or + loop, the succeed_n of a counted one), by the loop's end.
enum RX_LoopKind : uint8_t {
    kRxNoLoop = 0,
    kRxGreedyLoop = 1,       // ended by maybe_finalize_jump or jump (finalize_jump: none)
    kRxLazyLoop = 2,         // ended by finalize_push
    kRxCountedLoop = 3,      // ended by jump_n
    kRxLazyCountedLoop = 4,  // ended by finalize_push_n
};

// Installs the process-wide translate table (256 bytes, kept by the caller),
// or none. Patterns take a copy when compiled.
void RX_SetTranslateTable(const uint8_t* table);
const uint8_t* RX_TranslateTable();

// Allocates a zero-filled record with a zero-filled first-byte map (when
// `withMap`) and the given options; null when memory is short.
RX_Pattern* RX_NewPattern(uint32_t options, bool withMap = true);

// Frees everything the record owns and the record itself; null is allowed.
void RX_Free(RX_Pattern* pattern);

// Word classes: 1 ASCII letters, digits and '_'; 2 the letters from 0xC0; 0
// the rest. Built on the first compilation.
void RX_InitWordTable();
uint8_t RX_WordClass(uint8_t byte);
inline bool RX_IsWordChar(uint8_t byte) {
    return RX_WordClass(byte) != 0;
}

// Fixed byte classes used by the class escapes and named classes.
enum RX_ByteClassBit : uint16_t {
    kRxClsControl = 0x001,
    kRxClsSpaceControl = 0x002,
    kRxClsBlank = 0x004,
    kRxClsPunct = 0x008,
    kRxClsDigit = 0x010,
    kRxClsHexDigit = 0x020,
    kRxClsUpper = 0x040,
    kRxClsLower = 0x080
};
uint16_t RX_ByteClass(uint8_t byte);

// Program helpers: little-endian 16-bit operands.
inline int16_t RX_LoadI16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline uint16_t RX_LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void RX_StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Target of a one-offset instruction at position `at`.
inline int32_t RX_JumpTarget(const uint8_t* program, int32_t at) {
    return at + 3 + RX_LoadI16(program + at + 1);
}

// Class instruction at `at` (charset or charset_not): does its map hold `byte`?
inline bool RX_ClassHas(const uint8_t* program, int32_t at, uint8_t byte) {
    const uint8_t mapLength = program[at + 1];
    const int32_t index = byte >> 3;
    return index < mapLength && (program[at + 2 + index] & (1u << (byte & 7))) != 0;
}
// Size of the class instruction at `at`, opcode, length byte and reserved bytes included.
inline int32_t RX_ClassSize(const uint8_t* program, int32_t at) {
    return 2 + program[at + 1] + kRxClassReserved;
}

// Size in bytes of the instruction at `at` (opcode and operands).
int32_t RX_InstructionSize(const uint8_t* program, int32_t at);
