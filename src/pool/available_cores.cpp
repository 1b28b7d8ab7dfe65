// available_cores of available_cores.hpp.
#include "pool/available_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

namespace velmarquist::pool {
namespace {

constexpr unsigned kNoLimit = std::numeric_limits<unsigned>::max();
// Masks up to this many CPUs are read.
constexpr int kMaxCpus = 8192;

unsigned affinity_cpus() noexcept {
    cpu_set_t* set = CPU_ALLOC(kMaxCpus);
    if (set == nullptr) return kNoLimit;
    const std::size_t size = CPU_ALLOC_SIZE(kMaxCpus);
    CPU_ZERO_S(size, set);
    unsigned count = kNoLimit;
    if (sched_getaffinity(0, size, set) == 0) count = static_cast<unsigned>(CPU_COUNT_S(size, set));
    CPU_FREE(set);
    return count;
}

// ceil(quota / period), or kNoLimit for a quota of "max" or a negative one.
unsigned cores_of_quota(long long quota, long long period) noexcept {
    if (quota <= 0 || period <= 0) return kNoLimit;
    const long long cores = (quota + period - 1) / period;
    return static_cast<unsigned>(std::clamp<long long>(cores, 1, kNoLimit - 1));
}

// cpu.max holds "<quota> <period>" or "max <period>".
unsigned cgroup2_limit(const std::string& folder) {
    std::ifstream file(folder + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(file >> quota >> period) || quota == "max") return kNoLimit;
    try {
        return cores_of_quota(std::stoll(quota), period);
    } catch (...) {
        return kNoLimit;
    }
}

// The tightest cpu.max from the process's cgroup up to the root of the hierarchy.
unsigned cgroup2_cores() {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(self, line)) {
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    }
    if (path.empty()) return kNoLimit;
    unsigned cores = kNoLimit;
    const std::string root = "/sys/fs/cgroup";
    for (;;) {
        cores = std::min(cores, cgroup2_limit(root + path));
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return cores;
}

unsigned cgroup1_cores() {
    std::ifstream quota_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::ifstream period_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    long long quota = 0;
    long long period = 0;
    if (!(quota_file >> quota) || !(period_file >> period)) return kNoLimit;
    return cores_of_quota(quota, period);
}

}  // namespace

unsigned available_cores() noexcept {
    unsigned cores = affinity_cpus();
    try {
        cores = std::min({cores, cgroup2_cores(), cgroup1_cores()});
    } catch (...) {   // an unreadable limit is no limit
    }
    if (cores == kNoLimit) cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, cores);
}

}  // namespace velmarquist::pool
