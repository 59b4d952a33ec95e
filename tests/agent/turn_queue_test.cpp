// The turns of the server connection's reader: every key ready when a round begins has one turn
// in it, in the order the keys became ready; a key added during a round waits for the next one,
// behind the keys that were ready before it.
#include "src/VelTarvoTurnQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The keys of one round, in turn.
std::vector<std::uint64_t> Round(VelTarvoTurnQueue& turns) {
  std::vector<std::uint64_t> keys;
  turns.BeginRound();
  for (std::uint64_t key = 0; turns.Next(key);) keys.push_back(key);
  return keys;
}

TEST(TurnQueueTest, AKeyThatComesBackWaitsBehindTheOthers) {
  VelTarvoTurnQueue turns;
  EXPECT_TRUE(Round(turns).empty());
  for (std::uint64_t key : {7, 3, 7, 5}) turns.Add(key);  // 7 once, though ready twice
  turns.BeginRound();
  std::uint64_t key = 0;
  ASSERT_TRUE(turns.Next(key));
  EXPECT_EQ(key, 7u);
  turns.Add(7);  // it had its turn and has more: next round
  turns.Add(9);  // ready during the round: next round too
  ASSERT_TRUE(turns.Next(key));
  EXPECT_EQ(key, 3u);
  turns.Add(5);  // waits already: keeps its turn in this round
  ASSERT_TRUE(turns.Next(key));
  EXPECT_EQ(key, 5u);
  EXPECT_FALSE(turns.Next(key)) << "a key added during the round had a turn in it";
  EXPECT_FALSE(turns.Empty());
  EXPECT_EQ(Round(turns), (std::vector<std::uint64_t>{7, 9}));
  EXPECT_TRUE(turns.Empty());
}

}  // namespace
