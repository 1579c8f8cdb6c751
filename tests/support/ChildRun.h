// Test helper for the damage sweeps: runs one piece of work in a child
// process, so a crash, a sanitizer report or a hang of the engine on a
// damaged file is seen as such instead of ending the test run.
//
// The child writes its report as text to the descriptor it is given and
// ends with WriteReportAndExit; the parent collects what it wrote until the
// child closes the pipe or the time is up (then the child is killed).
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

namespace ztest {

struct ChildResult {
    std::string report;  // what the child wrote
    bool hung = false;   // killed when the time was up
    int status = 0;      // waitpid's status
    // Ended normally with exit code 0.
    bool Exited() const { return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Writes report to fd whole and ends the process (exit code 3 when the
// write fails). For the child's side.
[[noreturn]] inline void WriteReportAndExit(const std::string& report, int fd) {
    size_t done = 0;
    while (done < report.size()) {
        const ssize_t n = write(fd, report.data() + done, report.size() - done);
        if (n <= 0) _exit(3);
        done += size_t(n);
    }
    _exit(0);
}

// Forks; the child runs work(fd), which must end the process (normally
// through WriteReportAndExit). A failed pipe reports a crash-like status.
template <class Work>
ChildResult RunInChild(Work work, int hangMillis) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.status = -1;
        return result;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        work(fds[1]);
        _exit(4);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangMillis);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.report.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (result.hung) kill(child, SIGKILL);
    waitpid(child, &result.status, 0);
    return result;
}

}  // namespace ztest
