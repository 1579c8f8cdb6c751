// Deterministic stops for durability tests: a workload's file changes (each
// write, new length or reservation that reaches the operating system, seen
// through PLT_SetFileChangeHook) are counted, and a run can be ended before
// any numbered change, as a kill between two system calls would end it, or
// have that change and every later lengthening fail, as a full disk would.
//
//   const auto marks = test_support::CountFileChanges(workload);   // dry run
//   for (uint64_t k = 1; k <= marks.total; ++k)
//       test_support::RunStoppedAt(k, workload);   // in a child, ended at k
//
// A workload reports its known points (after each flush) with
// MarkFileChanges(); the marks of the dry run tell which points a stopped
// run had passed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/PLT_File.h"

namespace test_support {

struct FileChangeMarks {
    uint64_t total = 0;           // changes of the whole run
    std::vector<uint64_t> marks;  // changes made before each MarkFileChanges
    // The marks a run stopped before change `stop` had passed.
    size_t PassedBefore(uint64_t stop) const {
        size_t n = 0;
        while (n < marks.size() && marks[n] < stop) ++n;
        return n;
    }
};

enum class StopKind : uint8_t { kKill, kFullDisk };

namespace detail {
inline uint64_t gChanges = 0;
inline uint64_t gStopAt = 0;
inline StopKind gStopKind = StopKind::kKill;
inline std::vector<uint64_t>* gMarks = nullptr;
// What a stopped child exits with, so that the parent tells a stop from an
// end.
inline constexpr int kStoppedStatus = 77;

inline int32_t CountingHook(PLT_FileChange change, int handle, uint64_t position, uint64_t count) {
    (void)handle;
    (void)position;
    (void)count;
    ++gChanges;
    if (gStopAt == 0 || gChanges < gStopAt) return 0;
    if (gStopKind == StopKind::kKill) _exit(kStoppedStatus);
    // A full disk: from the stop on, every change that may need new space
    // fails (a shortening still works).
    if (change == PLT_FileChange::kSetLength) return 0;
    return kPLT_ErrDiskFull;
}
}  // namespace detail

// Notes a known point of the workload (call after each completed flush).
inline void MarkFileChanges() {
    if (detail::gMarks) detail::gMarks->push_back(detail::gChanges);
}

// Runs the workload in this process and counts its changes.
inline FileChangeMarks CountFileChanges(const std::function<void()>& workload) {
    FileChangeMarks result;
    detail::gChanges = 0;
    detail::gStopAt = 0;
    detail::gMarks = &result.marks;
    PLT_FileChangeHook old = PLT_SetFileChangeHook(detail::CountingHook);
    workload();
    PLT_SetFileChangeHook(old);
    detail::gMarks = nullptr;
    result.total = detail::gChanges;
    return result;
}

// Runs the workload in a child process stopped at change `stop`: killed
// before it, or with it and every later growth failing (the workload then
// ends as it sees fit, its cached bytes lost as if it had died). Returns true
// when the child was stopped, false when it ran to its end without meeting
// the stop; a child that fails otherwise gives false too, with *status set.
inline bool RunStoppedAt(uint64_t stop, StopKind kind, const std::function<void()>& workload,
                         int* status = nullptr) {
    const pid_t child = fork();
    if (child == 0) {
        detail::gChanges = 0;
        detail::gStopAt = stop;
        detail::gStopKind = kind;
        detail::gMarks = nullptr;
        PLT_SetFileChangeHook(detail::CountingHook);
        try {
            workload();
        } catch (...) {
            _exit(detail::gChanges >= stop ? detail::kStoppedStatus : 2);
        }
        _exit(detail::gChanges >= stop ? detail::kStoppedStatus : 0);
    }
    int st = -1;
    if (child > 0) waitpid(child, &st, 0);
    if (status) *status = st;
    return WIFEXITED(st) && WEXITSTATUS(st) == detail::kStoppedStatus;
}

}  // namespace test_support
