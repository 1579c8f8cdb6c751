// The function table of the expression language: its 65 names, each with
// the hash it is found by, the argument counts it accepts and the item it
// builds; RDL_FindFunction recognises a name, RDL_MakeFunctionItem reads a
// call's arguments from the parser and RDL_BuildFunctionItem builds the
// item over them.
//
// A name is recognised without regard to case: its upper-cased text is
// hashed by RDL_NameHash and a row with that hash is taken only when its
// name equals the text, so a name that merely shares a hash ("HEX" has the
// hash of "COS") is no function. Argument counts are the row's minimum and
// maximum; "CONCAT" takes one or more, up to the 16-bit argument count.
// ROUND and TRUNCATE build one class, as do WEEKDAY and DAYOFWEEK; HEAD and
// TAIL over a second argument written NOT x take x itself and measure with
// the complement of its bytes.
//
// The date and time functions read date text, and FROM_DAYS writes it, in
// the settings they are built with: the owner table's database's, as the
// parser gives them (a date function over a Date, Time or DateTime field
// reads that field's database's).
//
// Relies on the function item classes. Must never leave an argument without
// an owner: every one handed to RDL_BuildFunctionItem ends in the new item
// or is deleted.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_DateTimeFormat.h"

class KRN_String;
class RDL_ExprParser;
class RDL_Item;

// Builds the item over args (positions 1 to count; a null one becomes an
// empty item). The items stay in the list until the item is built, so that
// whatever fails, each has an owner. The date settings are those the date
// and time items read and write text in; they outlive the item.
using RDL_FunctionBuilder = RDL_Item* (*)(KRN_Array<RDL_Item*>& args,
                                          const KRN_DateTimeFormat& format);

struct RDL_FunctionRow {
    const char* name;  // upper case
    int32_t hash;      // RDL_NameHash of the name
    uint16_t minArgs;
    uint16_t maxArgs;
    RDL_FunctionBuilder build;
    const char* className;
};

// Every row, in the order of the language's function table.
std::span<const RDL_FunctionRow> RDL_FunctionRows();

// The row of the name's n bytes, in any case, or null when no function has
// that name.
const RDL_FunctionRow* RDL_FindFunction(const char* name, uint32_t n);

// A new item of the row's function over the arguments (a null one stands
// for an argument position left empty), owned by the caller. Takes every
// item of args, which is left empty; on an error the items are deleted.
// Raises kErrAssertionFail (307) for a count outside the row's range (an
// invariant: RDL_MakeFunctionItem reads only counts in range). The date
// items use format (REQUIRES: it outlives the item); without a table they
// use the process default.
RDL_Item* RDL_BuildFunctionItem(const RDL_FunctionRow& row, KRN_Array<RDL_Item*>& args,
                                const KRN_DateTimeFormat& format = KRN_GetDefaultDateTimeFormat());

// The call of the function named name, whose "(" is the parser's current
// token: reads the arguments (a one-argument function one expression, a
// range through ReadArgs, "CONCAT" through ReadArgList) and returns the new
// item, owned by the caller, leaving the token after the last argument
// current (the parser requires ")"). A name that is no function gives null
// and reads nothing. The date items take the parser's date settings.
// Counts outside the row's range raise the parser's
// errors: 619 too few, 608 too many, 618 a missing comma.
RDL_Item* RDL_MakeFunctionItem(RDL_ExprParser& parser, const KRN_String& name);
