// KRN_InitEngine and KRN_ShutDownEngine: the engine's process-wide start and
// stop, and the table of powers of ten the SQL function ROUND reads.
//
// The start makes the collation language registry, takes the default date
// and time settings from the host's locale and fills the powers of ten; the
// stop frees the registry and puts the built-in date settings back. The
// caller (the public interface) deletes every database before it stops the
// engine; a stopped engine can be started again. Runs on the caller's thread
// and locks nothing.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPowersOfTenCount = 32;

// Entry n is the double nearest to 10 to the power n; all zero until the
// first start, left as they are by a stop.
extern double KRN_PowersOfTen[kPowersOfTenCount];

void KRN_InitEngine();
void KRN_ShutDownEngine();
