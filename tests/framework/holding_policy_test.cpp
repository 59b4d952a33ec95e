// The holding policy's decision, hand-off after hand-off: a worker is held on the dispatcher's
// processor only when this hand-off and the one before it found no other body running, and the
// body goes to a worker asleep.
#include "common/QorHoldingPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct HandOff {
  std::size_t othersRunning;
  bool toSleepingWorker;
};

TEST(HoldingPolicyTest, HoldsOnlyHandOffsOneAtATimeToASleepingWorker) {
  struct Case {
    const char* name;
    std::vector<HandOff> handOffs;
    std::vector<bool> held;
  } cases[] = {
      {"the first hand-off has none before it", {{0, true}}, {false}},
      {"one at a time", {{0, true}, {0, true}, {0, true}}, {false, true, true}},
      {"another body runs now", {{0, true}, {1, true}}, {false, false}},
      {"another body ran at the previous hand-off",
       {{0, true}, {2, true}, {0, true}, {0, true}},
       {false, false, false, true}},
      {"a new or awake worker is not held, but its hand-off counts",
       {{0, false}, {0, true}, {0, false}},
       {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qor_workers::HoldingPolicy policy;
    std::vector<bool> held;
    for (const HandOff& h : c.handOffs)
      held.push_back(policy.AtHandOff(h.othersRunning, h.toSleepingWorker));
    EXPECT_EQ(held, c.held);
  }
}

// A forked child's first hand-off is as a first one: what the parent did says nothing of it.
TEST(HoldingPolicyTest, ForgettingStartsOver) {
  qor_workers::HoldingPolicy policy;
  EXPECT_FALSE(policy.AtHandOff(0, true));
  policy.Forget();
  EXPECT_FALSE(policy.AtHandOff(0, true));
  EXPECT_TRUE(policy.AtHandOff(0, true));
}

}  // namespace
