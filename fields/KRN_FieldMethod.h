// The method of a calculated field: how a field takes a method text
// (KRN_BaseField::SetMethod), compiles it into an expression tree over the
// fields of its owner object (KRN_BaseField::CompileMethod), and evaluates
// it for a record in the width its class stores (the KRN_BaseField::Method*
// helpers that each class's CalcValue calls). The member definitions live
// in fields/KRN_FieldMethod.cpp, over the method compiler the query layer
// registers (query/RDL_FieldMethod.cpp holds the parse and the evaluation).
//
// Lifecycle of a column: plain (no text) -> calculated without a tree
// (SetMethod without compiling) -> calculated and compiled (the parsed tree,
// or, after a failed compile, a placeholder whose every value is NULL). The
// tree belongs to the shared descriptor and goes with it.
//
// Relies on the owner object (RDL_Object) to resolve names and list the
// calculated fields, and on the expression items for values, IsChanged and
// UsesField. Must never:
//  (1) compile a method that reads its own field, directly or through the
//      methods of the calculated fields it reads: evaluating it, or asking
//      it whether it changed, would recurse without end;
//  (2) leave an index whose keys were computed by a method that changed,
//      its own or one it reads: the index goes and is built on next use;
//  (3) leave a calculated field without a tree after a compile that failed;
//  (4) compile a column's one tree over the fields of a child's chain: it
//      reads the fields of the object whose own table declares the column,
//      and an evaluation through a copy in a child's chain stands those
//      fields, for its duration, as the child's copies of them stand.
#pragma once

#include <cstdint>

class KRN_BaseField;
struct KRN_FieldDescriptor;
class KRN_String;
class RDL_Object;

// Frees the descriptor's compiled method (for the descriptor's end).
void KRN_DeleteCompiledMethod(KRN_FieldDescriptor& descriptor);

// Drops the index of every calculated, indexed field of owner whose method
// reads changed, and then of those that read one of them, and so on: their
// keys were computed from values that no longer hold. The next use builds
// them again. Fields without a compiled method are passed over. Runs the
// query layer's method-refresh hook (none registered: no method was ever
// compiled, so none to drop).
void KRN_RefreshMethodFields(const RDL_Object& owner, const KRN_BaseField& changed);

// The text the field's method gives for the record, at most limit
// characters (UINT32_MAX: no limit), into text; the field's NULL flag takes
// the method's NULL state. False for NULL, and for a field without a
// compiled method (which computes nothing): text is then empty. The value
// of a calculated field of the BLOB family, whose buffer holds no text.
bool KRN_MethodText(KRN_BaseField& field, uint32_t recID, uint32_t limit, KRN_String& text);
