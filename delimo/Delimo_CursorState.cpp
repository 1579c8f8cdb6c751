// Delimo_CursorState: line reading and in-place splitting of a delimited-text
// file. See the header for the rules; this file must never read or write past
// mBytes of the buffer.
#include "delimo/Delimo_CursorState.h"

#include <cstdlib>
#include <cstring>

#include "platform/PLT_LowFile.h"

namespace {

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
        uint32_t at = scan;
        while (at < state->mBytes && buffer[at] != kDelimo_CR && buffer[at] != kDelimo_LF) ++at;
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

// Splits [begin, end) at commas outside quotes. Any quote toggles quoting and is
// dropped, except that a doubled quote yields one quote; each value is
// compacted over its own raw text.
void SplitLine(Delimo_CursorState* state, uint32_t begin, uint32_t end) {
    uint8_t* buffer = state->mBuffer;
    uint32_t read = begin;
    int32_t count = 0;
    for (;;) {
        uint32_t offset = read;
        uint32_t write = read;
        bool inQuotes = false;
        if (read < end && buffer[read] == kDelimo_Quote) {
            inQuotes = true;
            ++read;
        }
        while (read < end) {
            uint8_t byte = buffer[read];
            if (byte == kDelimo_Quote) {
                inQuotes = !inQuotes;
                ++read;
                if (read < end && buffer[read] == kDelimo_Quote) {
                    buffer[write++] = kDelimo_Quote;
                    ++read;
                    inQuotes = !inQuotes;
                }
            } else if (byte == kDelimo_Separator && !inQuotes) {
                break;
            } else {
                buffer[write++] = byte;
                ++read;
            }
        }
        state->mColumnOffsets[count] = offset;
        state->mColumnLengths[count] = write - offset;
        ++count;
        if (read >= end) break;
        ++read;  // the comma
        if (count == kDelimo_MaxColumns) break;
    }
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
