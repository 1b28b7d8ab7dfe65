// Work cut into stages of independent tasks, run as pool jobs: several index builds,
// sorts and passes side by side.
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
//     build_side_by_side(builds)
//         for s in stages: every task of stage s of every build, as one pool job
//
//     class ChunkedPass(n, chunk):      # a StagedBuild of one stage
//         stage 0: chunk(begin, end) for each non-empty chunk of [0, n), the chunks
//                  of parallel_for_chunks (split_into_tasks)
//
// Stages of one build run in order; a stage starts once every task of the one before
// has returned. A failure (InternalError) may come from any of the calls and ends the
// builds. The calling thread takes part in each job and polls as it does for the other
// jobs (worker_pool.hpp); an interrupted job throws Interrupted, and the builds' storage
// is released as their owners unwind. A build's result is the same whichever builds ran
// beside it.
//
// A pass whose chunks write only the outputs of their own indexes gives the outputs
// parallel_for_chunks would, so a small call can run independent passes and sorts in
// one job: each of its jobs lasts tens of microseconds, and the tasks of one job fill
// the workers that the others' few long tasks (a whole sort) would leave idle.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

#include "pool/summation_tree.hpp"

namespace velmarquist::pool {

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

void build_side_by_side(std::initializer_list<StagedBuild*> builds);
void build_side_by_side(std::span<StagedBuild* const> builds);

template <class Chunk>
class ChunkedPass final : public StagedBuild {
public:
    ChunkedPass(std::size_t n, Chunk chunk) : n_(n), chunk_(std::move(chunk)) {}

    std::size_t stage_count() const noexcept override { return 1; }
    std::size_t begin_stage(std::size_t) override {
        split_into_tasks(n_, chunks_);
        return chunks_.count;
    }
    void run_task(std::size_t, std::size_t task) override {
        const Range range = chunks_.ranges[task];
        if (range.begin != range.end) chunk_(range.begin, range.end);
    }

private:
    std::size_t n_;
    Chunk chunk_;
    TaskRanges chunks_;
};

}  // namespace velmarquist::pool
