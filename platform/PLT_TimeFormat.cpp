// PLT_TimeFormat on Linux: nl_langinfo_l over a duplicate of the global
// locale, freed before returning.
#include "platform/PLT_TimeFormat.h"

#include <langinfo.h>
#include <locale.h>

namespace {

// Answers format queries through a replaceable function pointer: the installed provider if there
// is one, otherwise the locale reader. The pointer has no lock, so a swap must not overlap a
// query.
PLT_TimeFormatProvider gProvider = nullptr;  // null: the system's

}  // namespace

bool PLT_SystemTimeFormats(std::string* dateFormat, std::string* timeFormat) {
    dateFormat->clear();
    timeFormat->clear();
    const locale_t copy = duplocale(LC_GLOBAL_LOCALE);
    if (copy == static_cast<locale_t>(0)) return false;
    const char* d = nl_langinfo_l(D_FMT, copy);
    const char* t = nl_langinfo_l(T_FMT, copy);
    // Copied into the caller's string now, because the text may belong to the locale freed below.
    if (d != nullptr) dateFormat->assign(d);
    if (t != nullptr) timeFormat->assign(t);
    freelocale(copy);
    return true;
}

bool PLT_GetTimeFormats(std::string* dateFormat, std::string* timeFormat) {
    if (gProvider != nullptr) return gProvider(dateFormat, timeFormat);
    return PLT_SystemTimeFormats(dateFormat, timeFormat);
}

PLT_TimeFormatProvider PLT_SetTimeFormatProvider(PLT_TimeFormatProvider provider) {
    // May be null; passing it back restores the earlier state.
    const PLT_TimeFormatProvider previous = gProvider;
    gProvider = provider;
    return previous;
}
