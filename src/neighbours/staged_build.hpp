// An index build cut into stages of independent tasks, so that a scheduler can run
// every task of one stage at once and the stages of several builds side by side.
//
//     class StagedBuild:
//         stage_count() -> int
//         begin_stage(s) -> int          # on the scheduling thread, before stage s: prepares
//                                        # it (allocates, releases the last stage's inputs)
//                                        # and returns its number of tasks (0 skips it)
//         run_task(s, t)                 # any thread; the tasks of one stage touch
//                                        # disjoint outputs and may run concurrently
//         finish()                       # on the scheduling thread, after the last stage
//
// Stages run in order; a stage starts once every task of the one before has returned.
// A failure (InternalError) may come from any of the calls and ends the build. This
// interface knows nothing of threads: the scheduler lives with its callers.
#pragma once

#include <cstddef>

namespace velmarquist::neighbours {

class StagedBuild {
public:
    virtual ~StagedBuild() = default;
    virtual std::size_t stage_count() const noexcept = 0;
    virtual std::size_t begin_stage(std::size_t stage) = 0;
    virtual void run_task(std::size_t stage, std::size_t task) = 0;
    virtual void finish() {}

protected:
    StagedBuild() = default;
    StagedBuild(const StagedBuild&) = default;
    StagedBuild& operator=(const StagedBuild&) = default;
};

}  // namespace velmarquist::neighbours
