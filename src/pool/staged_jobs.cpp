// build_side_by_side of staged_jobs.hpp.
#include "pool/staged_jobs.hpp"

#include <algorithm>
#include <vector>

#include "pool/worker_pool.hpp"

namespace velmarquist::pool {

void build_side_by_side(std::initializer_list<StagedBuild*> builds) {
    build_side_by_side(std::span<StagedBuild* const>(builds.begin(), builds.size()));
}

// Builds are aligned by stage number: with 3 and 1 stages, stage 0 mixes both builds' tasks, and
// stages 1 and 2 run the first build's alone.
void build_side_by_side(std::span<StagedBuild* const> builds) {
    std::size_t stages = 0;
    for (const StagedBuild* build : builds) stages = std::max(stages, build->stage_count());
    std::vector<std::pair<StagedBuild*, std::size_t>> tasks;
    for (std::size_t stage = 0; stage < stages; ++stage) {
        tasks.clear();
        for (StagedBuild* build : builds) {
            if (stage >= build->stage_count()) continue;
            const std::size_t count = build->begin_stage(stage);
            // Counts of 2 and 3 give five entries, so one flat index t selects both the build and
            // its own task number.
            for (std::size_t t = 0; t < count; ++t) tasks.emplace_back(build, t);
        }
        if (tasks.empty()) continue;
        parallel_tasks(tasks.size(), [&](std::size_t t) { tasks[t].first->run_task(stage, tasks[t].second); });
    }
    // An exception from any stage skips this loop, so then no build is finished.
    for (StagedBuild* build : builds) build->finish();
}

}  // namespace velmarquist::pool
