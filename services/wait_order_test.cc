#include "services/wait_order.h"

#include <gtest/gtest.h>

namespace {

// Each second's row of sixteen places lies 1 MiB and 16 bytes a second
// into the lock file, in a ring of 128 rows; the 60 seconds before a
// second are one range of rows, or two where they wrap round the ring.
TEST(WaitOrder, TheRowsBeforeASecondAreTheSixtySecondsBeforeItRoundTheRing) {
  EXPECT_EQ(place_in_row(0, 0), 1048576);
  EXPECT_EQ(place_in_row(1, 15), 1048576 + 16 + 15);
  EXPECT_EQ(place_in_row(128 + 3, 2), 1048576 + 3 * 16 + 2);
  EXPECT_EQ(place_in_row(-1, 0), 1048576 + 127 * 16);
  struct Case {
    long long second;
    int count;
    ByteRange first;
    ByteRange second_range;
  };
  const Case cases[] = {
      {1000 * 128 + 60, 1, {1048576, 60 * 16}, {}},
      {1000 * 128 + 127, 1, {1048576 + 67 * 16, 60 * 16}, {}},
      {1000 * 128 + 59, 2, {1048576 + 127 * 16, 16}, {1048576, 59 * 16}},
      {1000 * 128 + 0, 1, {1048576 + 68 * 16, 60 * 16}, {}},
      {1000 * 128 + 1, 2, {1048576 + 69 * 16, 59 * 16}, {1048576, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    ByteRange rows[2];
    int count = rows_before(c.second, rows);
    ASSERT_EQ(count, c.count);
    EXPECT_EQ(rows[0].start, c.first.start);
    EXPECT_EQ(rows[0].length, c.first.length);
    if (count == 2) {
      EXPECT_EQ(rows[1].start, c.second_range.start);
      EXPECT_EQ(rows[1].length, c.second_range.length);
    }
  }
}

// A waiter lets earlier ones go first for 30 s of its wait, or for half
// of a shorter longest wait: a place that stays taken leaves it time.
TEST(WaitOrder, EarlierWaitersGoFirstForThirtySecondsOrHalfAShorterLongestWait) {
  struct Case {
    long limit_ms;
    long kept_ms;
  };
  const Case cases[] = {{60000, 30000}, {59000, 29500}, {10000, 5000}, {1000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_ms);
    EXPECT_EQ(order_kept_ms(c.limit_ms), c.kept_ms);
  }
}

}  // namespace
