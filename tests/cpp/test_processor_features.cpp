// The run-time AVX2 question against what the run was told to expect. tools/test_sse2_lanes
// runs the lane-dispatching tests on an emulated processor without AVX and sets
// VELMARQUIST_EXPECT_AVX2=0, so that a run which silently took the AVX2 lanes after all
// fails here instead of passing as a test of the SSE2 ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/processor_features.hpp"

namespace {

TEST(ProcessorFeatures, Avx2IsWhatTheRunExpects) {
    const char* expected = std::getenv("VELMARQUIST_EXPECT_AVX2");
    if (expected == nullptr) GTEST_SKIP() << "VELMARQUIST_EXPECT_AVX2 is not set";
    ASSERT_TRUE(std::string(expected) == "0" || std::string(expected) == "1")
        << "VELMARQUIST_EXPECT_AVX2 must be 0 or 1, not " << expected;
    EXPECT_EQ(velmarquist::processor_has_avx2(), std::string(expected) == "1");
}

}  // namespace
