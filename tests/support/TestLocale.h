// Test helper for cases that need a system locale build.sh generates.
//
// In CI (the environment variable CI is set to a non-empty value other than
// "false" or "0") a missing locale is a failure: the build script generates
// every locale the suite uses, so its absence means the set-up is broken.
// Elsewhere the test is skipped with a message that names the locale and the
// command that generates it.
#pragma once

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace ztest {

inline bool RunningInCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 &&
           std::strcmp(ci, "0") != 0;
}

// Whether the locale exists, asked without changing the process locale.
inline bool LocaleInstalled(const char* name) {
    locale_t probe = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) return false;
    freelocale(probe);
    return true;
}

inline std::string MissingLocaleMessage(const char* name) {
    return std::string("locale ") + name +
           " is not installed; generate it with: ./build.sh test (as root or with sudo), "
           "or add it to /etc/locale.gen and run locale-gen";
}

}  // namespace ztest

// Use at the top of a test body or SetUp: fails in CI, skips elsewhere.
#define ZENDORA_REQUIRE_LOCALE(name)                                              \
    do {                                                                          \
        if (!::ztest::LocaleInstalled(name)) {                                    \
            if (::ztest::RunningInCI()) {                                         \
                FAIL() << ::ztest::MissingLocaleMessage(name);                    \
            } else {                                                              \
                GTEST_SKIP() << ::ztest::MissingLocaleMessage(name);              \
            }                                                                     \
        }                                                                         \
    } while (0)
