// The estimators' index builds and sorts, run as pool work, and the passes that can
// run beside them.
//
//     build_side_by_side(builds)
//         for s in stages: every task of stage s of every build, as one pool job
//
//     class ChunkedPass(n, chunk):      # a StagedBuild of one stage
//         stage 0: chunk(begin, end) for each non-empty chunk of [0, n), the chunks
//                  of pool::parallel_for_chunks (pool::split_into_tasks)
//
// The calling thread takes part in each job and polls for signals as it does for the
// passes (worker_pool.hpp); a cancelled job throws JobCancelled, and the builds'
// storage is released as their owners unwind. A build's result is the same whichever
// builds ran beside it.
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

#include "neighbours/staged_build.hpp"
#include "pool/summation_tree.hpp"

namespace velmarquist::info {

void build_side_by_side(std::initializer_list<neighbours::StagedBuild*> builds);
void build_side_by_side(std::span<neighbours::StagedBuild* const> builds);

template <class Chunk>
class ChunkedPass final : public neighbours::StagedBuild {
public:
    ChunkedPass(std::size_t n, Chunk chunk) : n_(n), chunk_(std::move(chunk)) {}

    std::size_t stage_count() const noexcept override { return 1; }
    std::size_t begin_stage(std::size_t) override {
        pool::split_into_tasks(n_, chunks_);
        return chunks_.count;
    }
    void run_task(std::size_t, std::size_t task) override {
        const pool::Range range = chunks_.ranges[task];
        if (range.begin != range.end) chunk_(range.begin, range.end);
    }

private:
    std::size_t n_;
    Chunk chunk_;
    pool::TaskRanges chunks_;
};

}  // namespace velmarquist::info
