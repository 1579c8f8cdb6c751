// Starts the query layer in every test and benchmark program before main:
// a field that compiles a method or runs a search asks the hooks it
// registers, also in the tests that never start the engine. Linked as an
// object (zendora_query_start), never from a static library, whose linker
// would drop an initialiser nothing names.
#include "query/KRN_QueryStart.h"

namespace {

[[maybe_unused]] const bool gQueryLayerStarted = (KRN_InitQueryLayer(), true);

}  // namespace
