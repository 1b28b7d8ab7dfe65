// How many cores the process may run on, for sizing a worker pool.
//
//     available_cores() -> int >= 1
//         min(the CPUs of the thread's affinity mask (sched_getaffinity),
//             ceil(quota / period) of every cgroup cpu.max limit from the process's
//             cgroup up to the root (cgroup v2), or of cpu.cfs_quota_us /
//             cpu.cfs_period_us (cgroup v1))
//
// A limit that cannot be read counts as none. Read once per call; nothing is kept.
#pragma once

namespace velmarquist::pool {

unsigned available_cores() noexcept;

}  // namespace velmarquist::pool
