// Where the places of the waits' order lie in the lock file.
#include "services/wait_order.h"

namespace {

// The remainder keeps the sign of second, so -1 gives -1 and is moved up to row 127.
std::int64_t row_of(std::int64_t second) {
  std::int64_t row = second % kSecondsInTheRing;
  return row < 0 ? row + kSecondsInTheRing : row;  // a clock set before 1970
}

std::int64_t first_byte_of_row(std::int64_t row) { return kFirstPlace + row * kPlacesInARow; }

}  // namespace

long order_kept_ms(long wait_limit_ms) { return wait_limit_ms / 2 < kOrderKeptMs ? wait_limit_ms / 2 : kOrderKeptMs; }

std::int64_t place_in_row(std::int64_t second, int place) { return first_byte_of_row(row_of(second)) + place; }

// With second at row 59 of the ring, first is row 127 and last is row 58, giving two ranges: row
// 127 alone, then rows 0 to 58. At row 60 they are 0 and 59, one range.
int rows_before(std::int64_t second, ByteRange rows[2]) {
  std::int64_t first = row_of(second - kEarlierSecondsLooked);
  std::int64_t last = row_of(second - 1);
  if (first <= last) {
    rows[0] = {first_byte_of_row(first), (last - first + 1) * kPlacesInARow};
    return 1;
  }
  rows[0] = {first_byte_of_row(first), (kSecondsInTheRing - first) * kPlacesInARow};
  rows[1] = {first_byte_of_row(0), (last + 1) * kPlacesInARow};
  return 2;
}
