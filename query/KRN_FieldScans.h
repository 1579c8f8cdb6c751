// KRN_FieldScans: the query layer's formula runner for the fields
// (fields/KRN_QueryHooks.h): the prefix and regular-expression scans that
// run a test formula over a table's records, registered by
// KRN_InitQueryLayer.
#pragma once

class KRN_FormulaRunner;

// The one formula runner of the process.
KRN_FormulaRunner& KRN_FieldScans();
