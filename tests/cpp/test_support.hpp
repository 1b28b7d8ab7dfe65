// Small helpers the core tests share: the bits of a double, views over vectors, and
// a forked child to run a check in.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sample_view.hpp"

namespace test_support {

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

inline velmarquist::SampleView view(const std::vector<double>& v) {
    return velmarquist::SampleView::contiguous(v.data(), v.size());
}

inline velmarquist::BoolView view(const std::vector<std::uint8_t>& v) {
    return velmarquist::BoolView::contiguous(v.data(), v.size());
}

// A child that hangs is killed by its alarm, which the parent sees as a signal.
constexpr unsigned kChildAlarmSeconds = 30;

// Waits for the child and describes how it ended: "exit 0" is success.
inline std::string reap(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "waitpid failed";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Runs body() -> int in a forked child and returns how the child ended; the child
// leaves by _exit, so none of the parent's test machinery runs twice.
template <class Body>
std::string run_child(Body body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        alarm(kChildAlarmSeconds);
        _exit(body());
    }
    return reap(child);
}

}  // namespace test_support
