/*
 * Pins the generator to exact numbers, so a change to the seed packing or the step shows at once.
 */
#include "services/random_colour.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> first_five_below_14() {
  std::vector<int> drawn;
  for (int i = 0; i < 5; ++i) drawn.push_back(random_below(14));
  return drawn;
}

TEST(RandomBelow, FollowsTheGeneratorFromAClockReading) {
  random_seed = seed_for_time(0, 0, 0, 0);
  EXPECT_EQ(random_seed, 0u);
  // The first step makes the seed 1, whose high half is 0; the second makes it 134775814, whose
  // high half 2056 leaves 12 modulo 14.
  EXPECT_EQ(first_five_below_14(), (std::vector<int>{0, 12, 9, 4, 8}));

  random_seed = seed_for_time(12, 34, 56, 78);
  EXPECT_EQ(random_seed, 944639010u);
  EXPECT_EQ(first_five_below_14(), (std::vector<int>{7, 3, 4, 13, 13}));
}

TEST(RandomBelow, ZeroGivesZeroAndStillMovesTheSeed) {
  random_seed = 0;
  EXPECT_EQ(random_below(0), 0);
  EXPECT_EQ(random_seed, 1u);
}

}  // namespace
