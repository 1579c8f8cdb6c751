// Field diagnostics: the base field's part of a table's integrity report
// (KRN_BaseField::Diagnose and its two checks, DiagnoseEmpty and
// DiagnoseRecords) and of a database's defragmentation (OptimizeIndex), with
// the one helper the storage classes' own checks share.
//
// A field's verbose section of the report reads:
//
//   -----> Field: "<name>" of type <type name>\n
//   All right.\n\n                          (a sound field)
//   Problems found!\n\n<details>\n\n        (otherwise)
//
// The details are the check's findings, each ending in a line end. Without
// verbose nothing is appended anywhere, whatever the answer.
//
// Relies on the field's files for their lengths and on its table for the
// live and physical record counts. Must never:
//  (1) change a file or a value: the checks only read;
//  (2) raise for a finding: problems are answered and written, and only the
//      file layer's own failures pass;
//  (3) judge a field that keeps no data file (the RecID field) or a
//      calculated one: there is nothing of theirs to disagree with the table.
#pragma once

#include <cstdint>

class KRN_EmbededFile;

// The whole values of valueSize bytes a column file holds (a remainder is
// dropped); 0 without a file or for a size of 0.
uint64_t KRN_ValuesInFile(KRN_EmbededFile* file, uint32_t valueSize);
