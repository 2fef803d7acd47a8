// The save lock on POSIX systems: flock on the board directory.
#include "services/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "services/error_numbers.h"

namespace {

int board_directory = -1;

bool open_board_directory() {
  if (board_directory >= 0) return true;
  board_directory = open(".", O_RDONLY | O_CLOEXEC);
  return board_directory >= 0;
}

bool lock_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

// A board directory its user may change but not list (write and search
// permission without read) cannot be opened to be locked or flushed; the
// save goes on without either, as on a file system without locks.
bool directory_unreadable(int err) { return err == EACCES; }

}  // namespace

std::uint16_t lock_board_directory(bool (*give_up)()) {
  if (!open_board_directory()) {
    return directory_unreadable(errno) ? 0 : error_number_for(errno, IoDirection::read);
  }
  // Asked before each wait as well: the signal of a break that came before
  // the wait began interrupts nothing, and the wait would last as long as
  // the other holder's.
  while (!give_up()) {
    if (flock(board_directory, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return lock_unsupported(errno) ? 0 : error_number_for(errno, IoDirection::other);
  }
  return 0;
}

void unlock_board_directory() {
  if (board_directory < 0) return;
  // Closing the handle drops the lock.
  close(board_directory);
  board_directory = -1;
}
