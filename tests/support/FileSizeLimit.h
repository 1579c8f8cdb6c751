// A limit on the size of files this process writes (RLIMIT_FSIZE), for tests
// of writes that meet a full disk: past the limit a write or a lengthening
// fails with EFBIG instead of raising SIGXFSZ, which is ignored while the
// limit holds. The limit and the signal's disposition come back at the end
// of the scope.
#pragma once

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

namespace test_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &mOld);
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        Set(bytes);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void Set(uint64_t bytes) {
        rlimit r = mOld;
        r.rlim_cur = rlim_t(bytes);
        if (r.rlim_max != RLIM_INFINITY && r.rlim_cur > r.rlim_max) r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Back to the limit there was before the scope.
    void Lift() { setrlimit(RLIMIT_FSIZE, &mOld); }

private:
    rlimit mOld{};
    void (*mOldHandler)(int) = SIG_DFL;
};

}  // namespace test_support
