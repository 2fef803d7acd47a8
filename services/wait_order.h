// The order of the waits for the save lock among the nodes of every
// machine. A wait that the file system queues (the kernel's, a lock
// server's) is granted in the order it keeps; a wait that can only ask
// again and again (over SMB) would be granted to whichever asks first
// after each save, and under load one node could lose every time until its
// longest wait was over, while the others saved.
//
// So a waiter of the asking kind takes a place in the lock file, a lock on
// one byte of the row of bytes that belongs to the second its wait began,
// and keeps it until it holds the save lock. Before any waiter waits in a
// queue, and whenever an asking waiter is granted the lock, it looks for a
// place taken in the seconds before its own wait began, and lets such a
// waiter save first. Nodes that began in the same second are in no order.
// The places are far past the lock's own byte and past any content the
// lock file might have, and every look is a request that conflicts with
// nothing but another's place, so that the save lock never waits on them.
//
// A waiter that holds a place but does not ask (a node stopped on another
// machine) would hold every later one back, so after order_kept_ms of its
// own wait a waiter no longer lets earlier ones go first. Waits of more than
// kEarlierSecondsLooked seconds are not looked for: they are past the
// longest wait.
#pragma once

#include <cstdint>

// The row of places of each second, in a ring of kSecondsInTheRing rows.
constexpr std::int64_t kFirstPlace = 1 << 20;
constexpr int kPlacesInARow = 16;
constexpr int kSecondsInTheRing = 128;
constexpr int kEarlierSecondsLooked = 60;
constexpr long kOrderKeptMs = 30 * 1000;

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// Every row of the ring, as one range: a look that finds no place there
// needs no look at the rows themselves.
constexpr ByteRange kWholeRing{kFirstPlace, std::int64_t{kSecondsInTheRing} * kPlacesInARow};

// How long of its own wait a waiter lets earlier ones go first, where its
// longest wait is wait_limit_ms: kOrderKeptMs, or half of a shorter
// longest wait, which leaves it the other half to take the lock in while a
// place stays taken.
long order_kept_ms(long wait_limit_ms);

// The byte of place number place (0 to kPlacesInARow - 1) in the row of
// the wall clock's second (seconds since 1970, UTC).
std::int64_t place_in_row(std::int64_t second, int place);

// The rows of the kEarlierSecondsLooked seconds before second, as one or
// two ranges of bytes (two where they wrap round the ring); the count of
// ranges put in rows.
int rows_before(std::int64_t second, ByteRange rows[2]);
