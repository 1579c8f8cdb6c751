// Delimo_CursorState: one open delimited-text file read as rows of columns.
//
// Holds the file, a read buffer and the current row's columns. Rows are found
// line by line (CR, LF or CR LF ends a line; empty lines are skipped) and split
// in place at commas into at most kDelimo_MaxColumns columns; a column value is
// a byte range inside the buffer, valid until the next row is read. The buffer
// starts at kDelimo_InitialBufferSize bytes and doubles while a line does not
// fit, up to kDelimo_MaxBufferSize; only a line that reaches that cap (or a
// failed allocation, or a read error) ends the rows early.
//
// Relies on platform/PLT_LowFile.h (header-only) and the C runtime allocator, and
// on nothing else of the project: Delimo is a plug-in that links nothing of the
// engine. Never hands out a position or length that lies outside the valid
// bytes of the buffer.
#ifndef DELIMO_DELIMO_CURSORSTATE_H
#define DELIMO_DELIMO_CURSORSTATE_H

#include <cstdint>

// The buffer a cursor starts with.
inline constexpr uint32_t kDelimo_InitialBufferSize = 8192;
// The largest buffer a cursor grows to; a line must end before it is full.
inline constexpr uint32_t kDelimo_MaxBufferSize = 64u * 1024u * 1024u;
// Columns kept per row; further values of a line are ignored.
inline constexpr int32_t kDelimo_MaxColumns = 128;
// The only special bytes of a line.
inline constexpr uint8_t kDelimo_Quote = 34;
inline constexpr uint8_t kDelimo_Separator = 44;
inline constexpr uint8_t kDelimo_CR = 13;
inline constexpr uint8_t kDelimo_LF = 10;

struct Delimo_CursorState {
    int32_t mFile;         // open read-only handle
    uint8_t* mBuffer;      // mBufferSize bytes; rows are split in place here
    uint32_t mBufferSize;  // capacity of mBuffer
    uint32_t mStart;       // where the next line begins
    uint32_t mBytes;       // valid bytes in mBuffer
    int32_t mColumnCount;  // columns of the current row; 0 when there is none
    uint32_t mColumnOffsets[kDelimo_MaxColumns];
    uint32_t mColumnLengths[kDelimo_MaxColumns];
    bool mHasRow;           // the last read found a row
    bool mFirstRowPending;  // the row read at opening has not been reported yet
};

// Opens `path`, allocates a state and reads its first row (mHasRow tells if
// there is one; mFirstRowPending is set). Null when the file cannot be opened
// (a directory is not opened: no read of it would succeed) or memory runs out;
// nothing is left open or allocated then.
Delimo_CursorState* Delimo_OpenCursorState(const char* path);

// Reads the next non-empty line and splits it into the state's columns. False
// when there is no further row (end of file, a line too long for the largest
// buffer, a failed allocation or a read error); the column count is then 0.
bool Delimo_ReadRow(Delimo_CursorState* state);

// Frees the state's buffer.
void Delimo_FreeBuffer(Delimo_CursorState* state);

// Closes the file, frees the buffer and the state itself.
void Delimo_DeleteCursorState(Delimo_CursorState* state);

#endif  // DELIMO_DELIMO_CURSORSTATE_H
