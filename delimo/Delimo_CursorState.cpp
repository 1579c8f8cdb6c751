// Delimo_CursorState: line reading and in-place splitting of a delimited-text
// file. See the header for the rules; this file must never read or write past
// mBytes of the buffer.
#include "delimo/Delimo_CursorState.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/PLT_LowFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Searching eight bytes at a time: a word whose bytes equal `b` becomes zero
// there after XOR with Repeated(b); ZeroBytes marks zero bytes by their high
// bit. Marks above the first true zero can be false, so only the lowest mark
// is used, and that one is always right.
constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
static_assert(std::endian::native == std::endian::little, "the lowest mark is the first byte");

constexpr uint64_t Repeated(uint8_t b) {
    return kLowBits * b;
}

inline uint64_t ZeroBytes(uint64_t word) {
    return (word - kLowBits) & ~word & kHighBits;
}

// The first position in [from, to) holding `a` or `b`, or `to`.
inline uint32_t FindEither(const uint8_t* buffer, uint32_t from, uint32_t to, uint8_t a,
                           uint8_t b) {
    uint32_t at = from;
    while (to - at >= sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, buffer + at, sizeof word);
        uint64_t marks = ZeroBytes(word ^ Repeated(a)) | ZeroBytes(word ^ Repeated(b));
        if (marks != 0) return at + static_cast<uint32_t>(std::countr_zero(marks) / 8);
        at += sizeof(uint64_t);
    }
    while (at < to && buffer[at] != a && buffer[at] != b) ++at;
    return at;
}

// Doubles the buffer, keeping its bytes. False at the cap or when allocation
// fails; the old buffer then stays with the state.
bool GrowBuffer(Delimo_CursorState* state) {
    if (state->mBufferSize >= kDelimo_MaxBufferSize) return false;
    uint32_t size = state->mBufferSize > kDelimo_MaxBufferSize / 2 ? kDelimo_MaxBufferSize
                                                                   : state->mBufferSize * 2;
    void* grown = std::realloc(state->mBuffer, size);
    if (grown == nullptr) return false;
    state->mBuffer = static_cast<uint8_t*>(grown);
    state->mBufferSize = size;
    return true;
}

// Finds the next non-empty line: [*begin, *end) inside the buffer, its line end
// excluded. Reads more of the file when the buffer holds no line end.
bool NextLine(Delimo_CursorState* state, uint32_t* begin, uint32_t* end) {
    uint32_t scan = state->mStart;  // bytes before it hold no line end
    for (;;) {
        const uint8_t* buffer = state->mBuffer;
        uint32_t at = FindEither(buffer, scan, state->mBytes, kDelimo_CR, kDelimo_LF);
        uint32_t lineBegin = state->mStart;
        uint32_t next;
        if (at < state->mBytes) {
            next = at + 1;
            if (buffer[at] == kDelimo_CR && next < state->mBytes && buffer[next] == kDelimo_LF) {
                ++next;
            }
        } else {
            uint32_t unread = state->mBytes - state->mStart;
            if (state->mStart > 0) {
                std::memmove(state->mBuffer, state->mBuffer + state->mStart, unread);
                state->mBytes = unread;
                state->mStart = 0;
            }
            scan = unread;
            if (state->mBytes == state->mBufferSize && !GrowBuffer(state)) return false;
            int64_t got = PLT_LowRead(state->mFile, state->mBuffer + state->mBytes,
                                      state->mBufferSize - state->mBytes);
            if (got < 0) return false;  // no error channel: the rows end here
            if (got > 0) {
                state->mBytes += static_cast<uint32_t>(got);
                continue;
            }
            if (state->mBytes == 0) return false;  // end of file, nothing left
            lineBegin = 0;                         // the rest is the last line
            at = state->mBytes;
            next = state->mBytes;
        }
        state->mStart = next;
        if (at == lineBegin) {  // empty line, or the LF of a CR LF split by a read
            scan = next;
            continue;
        }
        *begin = lineBegin;
        *end = at;
        return true;
    }
}

// Bit masks of the quotes and the commas among `count` (at most 64) bytes:
// bit i stands for p[i]; bits from `count` on are 0.
inline void BlockMasks(const uint8_t* p, uint32_t count, uint64_t* quotes, uint64_t* commas) {
    uint64_t q = 0;
    uint64_t c = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(static_cast<char>(kDelimo_Quote));
    const __m128i comma = _mm_set1_epi8(static_cast<char>(kDelimo_Separator));
    for (; i + 16 <= count; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        q |= static_cast<uint64_t>(
                 static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote))))
             << i;
        c |= static_cast<uint64_t>(
                 static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma))))
             << i;
    }
#endif
    for (; i < count; ++i) {
        q |= static_cast<uint64_t>(p[i] == kDelimo_Quote) << i;
        c |= static_cast<uint64_t>(p[i] == kDelimo_Separator) << i;
    }
    *quotes = q;
    *commas = c;
}

// Bit i of the result is the parity of the bits 0..i of `x`.
inline uint64_t PrefixParity(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The value of a column that holds quotes, from its raw text [begin, end),
// which holds no comma outside quotes: every quote is dropped, except that of
// two quotes in a row (after the column's opening one) one is kept. The value
// is compacted in place; sets its offset and returns its length.
uint32_t UnquoteColumn(uint8_t* buffer, uint32_t begin, uint32_t end, uint32_t* offset) {
    // The usual form, quotes around the whole value and none inside, needs no move.
    uint32_t size = end - begin;
    if (size >= 2 && buffer[begin] == kDelimo_Quote && buffer[end - 1] == kDelimo_Quote &&
        std::memchr(buffer + begin + 1, kDelimo_Quote, size - 2) == nullptr) {
        *offset = begin + 1;
        return size - 2;
    }
    uint32_t read = begin;
    uint32_t write = begin;
    if (buffer[read] == kDelimo_Quote) ++read;
    while (read < end) {
        uint8_t byte = buffer[read++];
        if (byte != kDelimo_Quote) {
            buffer[write++] = byte;
        } else if (read < end && buffer[read] == kDelimo_Quote) {
            buffer[write++] = kDelimo_Quote;
            ++read;
        }
    }
    *offset = begin;
    return write - begin;
}

// Splits [begin, end) into columns at commas outside quotes, keeping at most
// kDelimo_MaxColumns. Every quote toggles quoting, so a comma separates when an
// even number of quotes precedes it in the line; a column without quotes is
// its raw text, one with quotes is compacted in place.
void SplitLine(Delimo_CursorState* state, uint32_t begin, uint32_t end) {
    uint8_t* buffer = state->mBuffer;
    int32_t count = 0;
    uint32_t columnBegin = begin;
    bool columnQuoted = false;  // a quote seen in the current column
    uint64_t carry = 0;         // all ones when an odd number of quotes came before
    auto addColumn = [&](uint32_t columnEnd) {
        if (columnQuoted) {
            state->mColumnLengths[count] =
                UnquoteColumn(buffer, columnBegin, columnEnd, &state->mColumnOffsets[count]);
        } else {
            state->mColumnOffsets[count] = columnBegin;
            state->mColumnLengths[count] = columnEnd - columnBegin;
        }
        ++count;
    };
    for (uint32_t block = begin; block < end; block += 64) {
        uint64_t quotes = 0;
        uint64_t commas = 0;
        BlockMasks(buffer + block, end - block < 64 ? end - block : 64, &quotes, &commas);
        uint64_t inQuotes = PrefixParity(quotes) ^ carry;
        carry = 0 - (inQuotes >> 63);
        uint64_t separators = commas & ~inQuotes;
        while (separators != 0) {
            int bit = std::countr_zero(separators);
            uint64_t before = (uint64_t{1} << bit) - 1;
            columnQuoted = columnQuoted || (quotes & before) != 0;
            quotes &= ~before;
            addColumn(block + static_cast<uint32_t>(bit));
            if (count == kDelimo_MaxColumns) {
                state->mColumnCount = count;
                return;
            }
            columnBegin = block + static_cast<uint32_t>(bit) + 1;
            columnQuoted = false;
            separators &= separators - 1;
        }
        columnQuoted = columnQuoted || quotes != 0;
    }
    addColumn(end);
    state->mColumnCount = count;
}

}  // namespace

Delimo_CursorState* Delimo_OpenCursorState(const char* path) {
    int file = PLT_LowOpenRead(path);
    if (file == kPLT_LowFileInvalid) return nullptr;
    auto* state = static_cast<Delimo_CursorState*>(std::calloc(1, sizeof(Delimo_CursorState)));
    if (state == nullptr) {
        PLT_LowClose(file);
        return nullptr;
    }
    state->mFile = file;
    state->mBuffer = static_cast<uint8_t*>(std::malloc(kDelimo_InitialBufferSize));
    if (state->mBuffer == nullptr) {
        Delimo_DeleteCursorState(state);
        return nullptr;
    }
    state->mBufferSize = kDelimo_InitialBufferSize;
    state->mHasRow = Delimo_ReadRow(state);
    state->mFirstRowPending = true;
    return state;
}

bool Delimo_ReadRow(Delimo_CursorState* state) {
    uint32_t begin = 0;
    uint32_t end = 0;
    if (!NextLine(state, &begin, &end)) {
        state->mColumnCount = 0;
        return false;
    }
    SplitLine(state, begin, end);
    return true;
}

void Delimo_FreeBuffer(Delimo_CursorState* state) {
    std::free(state->mBuffer);
    state->mBuffer = nullptr;
    state->mBufferSize = 0;
    state->mBytes = 0;
    state->mStart = 0;
    state->mColumnCount = 0;
}

void Delimo_DeleteCursorState(Delimo_CursorState* state) {
    if (state == nullptr) return;
    PLT_LowClose(state->mFile);
    Delimo_FreeBuffer(state);
    std::free(state);
}
