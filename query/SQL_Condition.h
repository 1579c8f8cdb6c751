#include "fields/SQL_Condition.h"
// SQL_Condition lives with the fields that answer its leaves
// (fields/SQL_Condition.h); this name stays for the query code that builds
// the WHERE tree.
#pragma once

