// build_side_by_side of ksg_builds.hpp.
#include "info/ksg_builds.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "pool/worker_pool.hpp"

namespace velmarquist::info {

void build_side_by_side(std::initializer_list<neighbours::StagedBuild*> builds) {
    // The span borrows the list's array without copying it, which is enough because the array
    // outlives this call.
    build_side_by_side(std::span<neighbours::StagedBuild* const>(builds.begin(), builds.size()));
}

// Builds advance in lockstep: begin_stage and finish run on the calling thread, and only run_task
// goes to the pool.
void build_side_by_side(std::span<neighbours::StagedBuild* const> builds) {
    std::size_t stages = 0;
    for (const neighbours::StagedBuild* build : builds) stages = std::max(stages, build->stage_count());
    std::vector<std::pair<neighbours::StagedBuild*, std::size_t>> tasks;
    for (std::size_t stage = 0; stage < stages; ++stage) {
        tasks.clear();
        for (neighbours::StagedBuild* build : builds) {
            // A build with fewer stages sits out the later rounds: with 2 and 3 stages, the third
            // round holds only the second build's tasks.
            if (stage >= build->stage_count()) continue;
            const std::size_t count = build->begin_stage(stage);
            for (std::size_t t = 0; t < count; ++t) tasks.emplace_back(build, t);
        }
        if (tasks.empty()) continue;
        pool::parallel_tasks(tasks.size(), [&](std::size_t t) { tasks[t].first->run_task(stage, tasks[t].second); });
    }
    for (neighbours::StagedBuild* build : builds) build->finish();
}

}  // namespace velmarquist::info
