// The update lock shared by fennwick.exe and fennwick-cli: a second holder is refused while the
// first holds it, and may take it once the first has let go. (Two processes: tests/e2e/cli.)
#include <gtest/gtest.h>

#include "host/instance_lock.h"
#include "tests/host/private_runtime_folder.h"

namespace fennwick {
namespace {

TEST(InstanceLockTest, SecondTakerIsRefusedUntilTheFirstLetsGo) {
    const PrivateRuntimeFolder runtime;
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->state(), InstanceLock::State::kHeld) << first->problem();
    {
        const InstanceLock second;
        EXPECT_EQ(second.state(), InstanceLock::State::kTakenByOther) << second.problem();
    }
    first.reset();
    const InstanceLock third;
    EXPECT_EQ(third.state(), InstanceLock::State::kHeld) << third.problem();
}

}  // namespace
}  // namespace fennwick
