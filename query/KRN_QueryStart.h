// KRN_InitQueryLayer: the query layer's part of the engine start.
//
// Registers what the fields ask of the query layer (fields/KRN_QueryHooks.h):
// the method compiler, the per-field search-string parser, the formula
// runner and the method-refresh callback. The start of the layer above
// calls it after KRN_InitEngine; the tests and benchmarks call it from their
// start code. Idempotent; runs on the caller's thread and locks nothing.
#pragma once

void KRN_InitQueryLayer();
