// RDL_I_ParserCursor: what the SELECT parser needs of the cursor that owns
// it: the statement text, the database its names resolve against, and the
// error code it writes its status into.
//
// The cursor layer (above this one) implements it; the parser reaches the
// cursor through nothing else, so no include climbs.
//
// Must never: hand the parser a text that changes while the parser lives
// (the parser keeps pointers into it).
#pragma once

#include <cstdint>

class KRN_String;
class RDL_DataBase;

class RDL_I_ParserCursor {
public:
    RDL_I_ParserCursor() = default;
    RDL_I_ParserCursor(const RDL_I_ParserCursor&) = delete;
    RDL_I_ParserCursor& operator=(const RDL_I_ParserCursor&) = delete;
    virtual ~RDL_I_ParserCursor() = default;

    // The database whose tables the statement names.
    virtual RDL_DataBase* GetDataBase() const = 0;
    // The statement text with one blank appended; the parser turns its
    // carriage returns and line feeds into blanks in place.
    virtual KRN_String& GetSQL() = 0;
    virtual int32_t GetErrorCode() const = 0;
    virtual void SetErrorCode(int32_t code) = 0;
};
