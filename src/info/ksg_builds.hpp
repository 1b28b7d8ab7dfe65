// The estimators' index builds and sorts, run as pool work.
//
//     build_side_by_side(builds)
//         for s in stages: every task of stage s of every build, as one pool job
//
// The calling thread waits for each job and polls for signals as it does for the
// passes (worker_pool.hpp); a cancelled job throws JobCancelled, and the builds'
// storage is released as their owners unwind. A build's result is the same whichever
// builds ran beside it.
#pragma once

#include <initializer_list>

#include "neighbours/staged_build.hpp"

namespace velmarquist::info {

void build_side_by_side(std::initializer_list<neighbours::StagedBuild*> builds);

}  // namespace velmarquist::info
