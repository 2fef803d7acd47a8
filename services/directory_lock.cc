#include "services/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "services/error_numbers.h"
#include "services/io_error.h"

namespace {

int directory_handle = -1;

bool open_directory() {
  if (directory_handle >= 0) return true;
  directory_handle = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_handle < 0) {
    set_io_error(error_number_for(errno, IoDirection::read));
    return false;
  }
  return true;
}

bool lock_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

}  // namespace

void lock_current_directory() {
  if (!open_directory()) return;
  int rc;
  do {
    rc = flock(directory_handle, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && !lock_unsupported(errno)) set_io_error(error_number_for(errno, IoDirection::other));
}

void flush_current_directory() {
  if (!open_directory()) return;
  int rc;
  do {
    rc = fsync(directory_handle);
  } while (rc != 0 && errno == EINTR);
  // Some file systems cannot flush a directory; the rename is then as
  // durable as they make it, and nothing is left to report.
  if (rc != 0 && errno != EINVAL) {
    set_io_error(error_number_for(errno, IoDirection::write));
  }
}

void unlock_current_directory() {
  if (directory_handle < 0) return;
  // Closing the handle drops the lock.
  close(directory_handle);
  directory_handle = -1;
}
