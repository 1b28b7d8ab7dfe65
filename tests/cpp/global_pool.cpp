// The core tests' process configures the global pool once, before any test runs, as the
// module's exec step does: four workers.
#include <gtest/gtest.h>

#include "pool/worker_pool.hpp"

namespace {

class GlobalPool : public ::testing::Environment {
public:
    void SetUp() override { velmarquist::pool::configure_global_pool(4); }
};

[[maybe_unused]] ::testing::Environment* const global_pool = ::testing::AddGlobalTestEnvironment(new GlobalPool);

}  // namespace
