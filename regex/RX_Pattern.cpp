// The regular-expression engine's shared state: the translate-table pointer,
// the word table, the fixed byte classes, instruction sizes, and the release
// of a pattern record. Uses only the C runtime's memory functions; never
// consults the runtime's locale.
#include "regex/RX_Pattern.h"

#include <cstdlib>

namespace {

// Borrowed, not owned: RX_Free and the setter release nothing here, so the caller's table must
// outlive its use through this pointer.
const uint8_t* gTranslate = nullptr;
uint8_t gWordTable[256];
bool gWordTableReady = false;

// Classes are separate bits and may combine: 'A' (0x41) passes both the upper and the hex test and
// yields 0x040 | 0x020 = 0x060, while a digit gets 0x030.
constexpr uint16_t BuildClass(int b) {
    uint16_t c = 0;
    // 0x09 to 0x0D are left out because they carry the space-control bit instead, and 0x92 because
    // it counts as punctuation.
    if ((b <= 0x08) || (b >= 0x0E && b <= 0x1F) || b == 0x7F || (b >= 0x80 && b <= 0x91) ||
        (b >= 0x93 && b <= 0x9F))
        c |= kRxClsControl;
    if (b >= 0x09 && b <= 0x0D) c |= kRxClsSpaceControl;
    if (b == 0x20) c |= kRxClsBlank;
    if ((b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
        (b >= 0x7B && b <= 0x7E) || b == 0x92 || (b >= 0xA0 && b <= 0xBF) || b == 0xD7 || b == 0xF7)
        c |= kRxClsPunct;
    if (b >= 0x30 && b <= 0x39) c |= kRxClsDigit | kRxClsHexDigit;
    if ((b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xDE))
        c |= kRxClsUpper;
    // 0xF7 is skipped here, as 0xD7 is among the capitals; both are classed as punctuation.
    if ((b >= 0x61 && b <= 0x7A) || (b >= 0xDF && b <= 0xF6) || (b >= 0xF8)) c |= kRxClsLower;
    if ((b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66)) c |= kRxClsHexDigit;
    return c;
}

struct ClassTable {
    uint16_t bits[256];
    constexpr ClassTable() : bits() {
        for (int b = 0; b < 256; ++b) bits[b] = BuildClass(b);
    }
};
// Built by the compiler, so unlike the word table it needs no ready flag and no initialisation
// call.
constexpr ClassTable kClasses;

}  // namespace

void RX_SetTranslateTable(const uint8_t* table) {
    gTranslate = table;
}
const uint8_t* RX_TranslateTable() {
    return gTranslate;
}

void RX_InitWordTable() {
    if (gWordTableReady) return;
    for (int b = 0; b < 256; ++b) {
        uint8_t c = 0;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_')
            c = 1;
        else if ((b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) || b >= 0xF8)
            c = 2;
        gWordTable[b] = c;
    }
    gWordTableReady = true;
}

// Fills the table on first use, so callers need not call RX_InitWordTable beforehand.
uint8_t RX_WordClass(uint8_t byte) {
    if (!gWordTableReady) RX_InitWordTable();
    return gWordTable[byte];
}

uint16_t RX_ByteClass(uint8_t byte) {
    return kClasses.bits[byte];
}

// Zero filling leaves every pointer null and every count 0, so RX_Free can release the record at
// any stage of its filling.
RX_Pattern* RX_NewPattern(uint32_t options, bool withMap) {
    auto* pattern = static_cast<RX_Pattern*>(std::calloc(1, sizeof(RX_Pattern)));
    if (!pattern) return nullptr;
    if (withMap) {
        pattern->first_map = static_cast<uint8_t*>(std::calloc(kRxFirstMapSize, 1));
        if (!pattern->first_map) {
            std::free(pattern);
            return nullptr;
        }
    }
    pattern->options = options;
    return pattern;
}

// prefix and start_class are not freed because they point into the program block. Blocks never
// allocated are null, which std::free ignores.
void RX_Free(RX_Pattern* pattern) {
    if (!pattern) return;
    std::free(pattern->program);
    std::free(pattern->first_map);
    std::free(pattern->prefix_skip);
    std::free(pattern->group_start);  // one block holds all seven per-register arrays
    std::free(pattern->stack);
    std::free(pattern->marks);
    std::free(pattern->trail);
    std::free(pattern->loop_pass);  // loop_kind lives in the same block
    std::free(pattern);
}

// `at` must be the offset of an opcode, not of an operand. The result is at least 1, so a walk
// that adds it always advances.
int32_t RX_InstructionSize(const uint8_t* program, int32_t at) {
    switch (program[at]) {
        case RX_exactn:
            // Opcode, count byte and the counted bytes: a count of 3 gives 5.
            return 2 + program[at + 1];
        case RX_jump:
        case RX_jump_past_alt:
        case RX_on_failure_jump:
        case RX_finalize_jump:
        case RX_maybe_finalize_jump:
        case RX_dummy_failure_jump:
        case RX_try_next:
        case RX_finalize_push:
        case RX_start_nowidth:
        case RX_stop_nowidth:
        case RX_start_memory:
        case RX_stop_memory:
            return 3;
        // Opcode plus two 16-bit operands.
        case RX_succeed_n:
        case RX_jump_n:
        case RX_finalize_push_n:
        case RX_set_number_at:
            return 5;
        case RX_charset:
        case RX_charset_not:
            // The map length varies: a full 32-byte map gives 2 + 32 + 2 = 36.
            return RX_ClassSize(program, at);
        case RX_duplicate:
            return 2;
        default:
            return 1;
    }
}
