// The holding policy's decision, hand-off after hand-off: a sleeping worker is held on the
// dispatcher's processor only when this hand-off and the one before it found no other body
// running.
#include "common/QorHoldingPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each case: what each hand-off in a row finds running besides the dispatcher's own body, and
// whether each would hold a sleeping worker.
TEST(HoldingPolicyTest, HoldsOnlyHandOffsOneAtATime) {
  struct Case {
    const char* name;
    std::vector<std::size_t> othersRunning;
    std::vector<bool> held;
  } cases[] = {
      {"the first hand-off has none before it", {0}, {false}},
      {"one at a time", {0, 0, 0}, {false, true, true}},
      {"another body runs now", {0, 1}, {false, false}},
      {"another body ran at the previous hand-off", {0, 2, 0, 0}, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qor_workers::HoldingPolicy policy;
    std::vector<bool> held;
    for (const std::size_t others : c.othersRunning) held.push_back(policy.AtHandOff(others));
    EXPECT_EQ(held, c.held);
  }
}

// A forked child's first hand-off is as a first one: what the parent did says nothing of it.
TEST(HoldingPolicyTest, ForgettingStartsOver) {
  qor_workers::HoldingPolicy policy;
  EXPECT_FALSE(policy.AtHandOff(0));
  policy.Forget();
  EXPECT_FALSE(policy.AtHandOff(0));
  EXPECT_TRUE(policy.AtHandOff(0));
}

}  // namespace
